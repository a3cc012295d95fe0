"""Hostile input over every public callable: no child dies, hangs or shows C++ text;
finite inputs to the building, furnace and section-solver targets give finite results.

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
    n = int(os.environ.get("KELVANE_FUZZ_FINITE_CASES", "600"))
    seed = int(os.environ.get("KELVANE_FUZZ_SEED", "0"))
    report = fuzz_harness.run(n, seed, timeout=20.0, workers=3, batch=100, mode="finite")
    assert report["done"] == report["cases"] == n
    assert report["targets"] >= 20
    assert not report["faults"], "\n".join(fuzz_harness.describe(f) for f in report["faults"][:20])


class _Rec:
    """Stands in for a record: fields listed in model_fields, read as attributes."""
    model_fields = {"a": None, "b": None}

    def __init__(self, a, b):
        self.a, self.b = a, b


@pytest.mark.parametrize("result, found", [
    ({"x": [1.0, 2.0], "y": {"z": 3}}, None),
    ({"x": [1.0, float("nan")]}, ("result['x'][1]", "nan")),
    ([_Rec(1.0, __import__("numpy").array([[0.0, 1.0], [float("inf"), 2.0]]))], ("result[0].b[1, 0]", "inf")),
    ((True, "inf", 10 ** 400), None),
])
def test_the_finite_check_walks_results(result, found):
    r = fuzz_harness.non_finite(result)
    assert (r if r is None else (r[0], repr(r[1]))) == found
