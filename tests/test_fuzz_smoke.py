"""Hostile input over every public callable: no child dies, hangs or shows C++ text;
finite inputs to every public callable give finite, possible results (or an error).

A bounded, seeded run of tests/fuzz_harness.py; KELVANE_FUZZ_CASES,
KELVANE_FUZZ_FINITE_CASES and KELVANE_FUZZ_SEED make it longer or different (the
harness's __main__ is the long manual run).
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import fuzz_harness  # noqa: E402
import pytest  # noqa: E402


def test_hostile_arguments_never_crash_hang_or_leak_cxx_text():
    n = int(os.environ.get("KELVANE_FUZZ_CASES", "2000"))
    seed = int(os.environ.get("KELVANE_FUZZ_SEED", "0"))
    report = fuzz_harness.run(n, seed, timeout=20.0, workers=3, batch=250)
    assert report["done"] == n
    assert report["targets"] > 200
    assert not report["faults"], "\n".join(fuzz_harness.describe(f) for f in report["faults"][:20])


def test_the_harness_sees_a_dying_child():
    # A case that kills its worker is reported and the run goes on with the next case.
    cases = [{"id": 0, "target": "os:kill", "kwargs": {"pid": ["benign", "self"], "sig": ["benign", "segv"]}},
             {"id": 1, "target": "math:sqrt", "kwargs": {"x": ["benign", "one"]}}]
    faults, done = fuzz_harness.run_cases_forked(cases, timeout=10.0)
    assert done == 2
    assert [f["case"]["id"] for f in faults] == [0] and "signal 11" in faults[0]["fault"]


def test_finite_inputs_give_finite_results():
    # The first cases visit every target once, so the default must not fall below their number.
    n = int(os.environ.get("KELVANE_FUZZ_FINITE_CASES", "700"))
    seed = int(os.environ.get("KELVANE_FUZZ_SEED", "0"))
    report = fuzz_harness.run(n, seed, timeout=20.0, workers=3, batch=100, mode="finite")
    assert report["done"] == report["cases"] == n
    assert not report["uncovered"], "public callables without a valid call: %s" % report["uncovered"]
    assert report["targets"] == report["callables"] > 200
    assert not report["faults"], "\n".join(fuzz_harness.describe(f) for f in report["faults"][:20])


class _Rec:
    """Stands in for a record: fields listed in model_fields, read as attributes."""
    model_fields = {"a": None, "b": None}

    def __init__(self, a, b):
        self.a, self.b = a, b


class _Wall:
    """A record with one temperature field."""
    model_fields = {"T_inner": None}

    def __init__(self, T_inner):
        self.T_inner = T_inner


@pytest.mark.parametrize("result, target, given, found", [
    ({"T_front": [-20.0, -300.0]}, "m:f", None,
     [("result['T_front'][1]", -300.0, "a temperature below absolute zero")]),
    ({"chamber_pressure_actual": -1.0, "pressure_ratio": 2.0}, "m:f", None,
     [("result['chamber_pressure_actual']", -1.0, "a negative absolute pressure")]),
    (-2.5, "m:lhv_from_composition", None, [("result", -2.5, "a negative energy or heating value")]),
    ({"E_total_kWh": float("inf"), "delta_T_C": -500.0}, "m:f", None, [("result['E_total_kWh']", float("inf"),
                                                                          "not finite")]),
    # A number handed back as it was given is the caller's own.
    (_Wall(-300.0), "m:Wall", ("T_inner", -300.0), []),
    (_Wall(-300.0), "m:Wall", ("T_inner", -299.0), [("result.T_inner", -300.0, "a temperature below absolute zero")]),
])
def test_the_finite_check_names_impossible_quantities(result, target, given, found):
    assert fuzz_harness.finite_findings(result, target, "f(...)", given) == found


@pytest.mark.parametrize("result, found", [
    ({"x": [1.0, 2.0], "y": {"z": 3}}, None),
    ({"x": [1.0, float("nan")]}, ("result['x'][1]", "nan")),
    ([_Rec(1.0, __import__("numpy").array([[0.0, 1.0], [float("inf"), 2.0]]))], ("result[0].b[1, 0]", "inf")),
    ((True, "inf", 10 ** 400), None),
])
def test_the_finite_check_walks_results(result, found):
    r = fuzz_harness.non_finite(result)
    assert (r if r is None else (r[0], repr(r[1]))) == found
