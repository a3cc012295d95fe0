"""Hostile input over every public callable: no child dies, hangs or shows C++ text;
finite inputs to every public callable give finite, possible results (or an error).

A bounded, seeded run of the harness (tests/fuzz); KELVANE_FUZZ_CASES,
KELVANE_FUZZ_FINITE_CASES and KELVANE_FUZZ_SEED make it longer or different (`python
tests/fuzz` is the long manual run).
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import fuzz  # noqa: E402
import pytest  # noqa: E402
from fuzz import allowances  # noqa: E402


def test_hostile_arguments_never_crash_hang_or_leak_cxx_text():
    n = int(os.environ.get("KELVANE_FUZZ_CASES", "2000"))
    seed = int(os.environ.get("KELVANE_FUZZ_SEED", "0"))
    report = fuzz.run(n, seed, timeout=20.0, workers=3, batch=250)
    assert report["done"] == n
    assert report["targets"] > 200
    assert not report["faults"], "\n".join(fuzz.describe(f) for f in report["faults"][:20])


def test_the_harness_sees_a_dying_child():
    # A case that kills its worker is reported and the run goes on with the next case.
    cases = [{"id": 0, "target": "os:kill", "kwargs": {"pid": ["benign", "self"], "sig": ["benign", "segv"]}},
             {"id": 1, "target": "math:sqrt", "kwargs": {"x": ["benign", "one"]}}]
    faults, done = fuzz.run_cases_forked(cases, timeout=10.0)
    assert done == 2
    assert [f["case"]["id"] for f in faults] == [0] and "signal 11" in faults[0]["fault"]


def test_finite_inputs_give_finite_results():
    # The first cases visit every target once, so the default must not fall below their number;
    # then one case per target makes the percent mistake in each of its percent-named numbers.
    n = int(os.environ.get("KELVANE_FUZZ_FINITE_CASES", "700"))
    seed = int(os.environ.get("KELVANE_FUZZ_SEED", "0"))
    report = fuzz.run(n, seed, timeout=20.0, workers=3, batch=100, mode="finite", percent=True)
    assert report["done"] == report["cases"] == n + report["callables"]
    assert not report["uncovered"], "public callables without a valid call: %s" % report["uncovered"]
    assert report["targets"] == report["callables"] > 200
    assert not report["faults"], "\n".join(fuzz.describe(f) for f in report["faults"][:20])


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


class _Run:
    """A freeze-drying result whose largest product temperature is NaN."""
    model_fields = {"primary_drying_end_time": None, "max_product_temperature": None}

    def __init__(self, end):
        self.primary_drying_end_time, self.max_product_temperature = end, float("nan")


LYO_RUN = "kelvane.suites.pharma.lyophilization.models:LyophilizationModel.run"
# What a case that leaves no time for a primary-drying step sets.
SHORT_RUN = ("max_primary_drying_time", (5e-324,))


class _Nan(float):
    """Equal to any NaN, so that a finding's NaN can be written in a table."""
    def __eq__(self, other):
        return isinstance(other, float) and other != other

    __hash__ = float.__hash__


NAN = _Nan("nan")


@pytest.mark.parametrize("result, target, given, found", [
    ({"T_front": [-20.0, -300.0]}, "m:f", None,
     [("result['T_front'][1]", -300.0, "a temperature below absolute zero")]),
    ({"chamber_pressure_actual": -1.0, "pressure_ratio": 2.0}, "m:f", None,
     [("result['chamber_pressure_actual']", -1.0, "a negative absolute pressure")]),
    (-2.5, "m:lhv_from_composition", None, [("result", -2.5, "a negative energy or heating value")]),
    ({"E_total_kWh": float("inf"), "delta_T_C": -500.0}, "m:f", None, [("result['E_total_kWh']", float("inf"),
                                                                          "not finite")]),
    # A number handed back as it was given is the caller's own.
    (_Wall(-300.0), "m:Wall", ("T_inner", (-300.0,)), []),
    (_Wall(-300.0), "m:Wall", ("T_inner", (-299.0,)), [("result.T_inner", -300.0, "a temperature below absolute zero")]),
    # A rate of pressure change may be negative; a pressure may not.
    (-0.5, "m:ChamberModel.pressure_rhs", None, []),
    ({"dP_dt": -0.5, "P_chamber": -0.5}, "m:f", None, [("result['P_chamber']", -0.5, "a negative absolute pressure")]),
    # The largest product temperature is NaN only for a run in which primary drying did not run.
    (_Run(0.0), LYO_RUN, SHORT_RUN, []),
    (_Run(3600.0), LYO_RUN, SHORT_RUN, [("result.max_product_temperature", NAN, "not finite")]),
    (_Run(0.0), "m:f", SHORT_RUN, [("result.max_product_temperature", NAN, "not finite")]),
    (_Run(0.0), LYO_RUN, ("h_shelf", (5e-324,)), [("result.max_product_temperature", NAN, "not finite")]),
])
def test_the_finite_check_names_impossible_quantities(result, target, given, found):
    assert fuzz.finite_findings(result, target, "f(...)", given) == found


@pytest.mark.parametrize("result, found", [
    ({"x": [1.0, 2.0], "y": {"z": 3}}, None),
    ({"x": [1.0, float("nan")]}, ("result['x'][1]", "nan")),
    ([_Rec(1.0, __import__("numpy").array([[0.0, 1.0], [float("inf"), 2.0]]))], ("result[0].b[1, 0]", "inf")),
    ((True, "inf", 10 ** 400), None),
])
def test_the_finite_check_walks_results(result, found):
    r = fuzz.non_finite(result)
    assert (r if r is None else (r[0], repr(r[1]))) == found


@pytest.mark.parametrize("name, percent", [
    ("inner_emissivity", True), ("contact_fraction", True), ("isentropic_efficiency", True),
    ("part_load_factor", True), ("shgc", True), ("rh", True), ("running_fraction_cooling", True),
    ("plr", True), ("dried_layer_porosity", True),
    # Coefficients, effective properties and ratios of pressures are not fractions.
    ("outer_heat_transfer_coeff", False), ("effective_diffusivity", False), ("pressure_ratio", False),
    ("T_shelf", False), ("", False),
])
def test_percent_names(name, percent):
    assert fuzz.is_percent_name(name) is percent


@pytest.mark.parametrize("case, text, arg", [
    # A parameter the base call leaves at its default is set too.
    ({"target": "kelvane.core.seasonal_performance:SeasonalPerformance.scop", "where": "arg",
      "place": "part_load_factor", "value": fuzz.PERCENT},
     "SeasonalPerformance.scop(part_load_factor=90.0)", ("part_load_factor", 90.0)),
    ({"target": "kelvane.core.seasonal_performance:SeasonalPerformance.scop", "where": "arg",
      "place": "design_capacity_kw", "number": 1e6},
     "SeasonalPerformance.scop(design_capacity_kw=1000000.0)", ("design_capacity_kw", 1e6)),
    # A field of the call's record, validated through the record.
    ({"target": "kelvane.suites.thermal.heatpump.borehole_field:borehole_field_sizing", "where": "record",
      "place": "ground_k_w_mk", "number": 1e6},
     "borehole_field_sizing(BoreholeFieldInput(ground_k_w_mk=1000000.0))", None),
])
def test_a_finite_case_names_the_number_it_sets(case, text, arg):
    built = fuzz.finite_statement(case)
    assert built is not None and built[0] == text
    if arg:
        assert built[2][arg[0]] == arg[1] and built[3] == (arg[0], (arg[1],))


@pytest.mark.parametrize("target, where, place", [
    # Work sizes: the time step of the plate solver, the vials simulated, and the sublimation
    # enthalpy of the fits, whose small values drive every run of a fit to its smallest steps.
    ("kelvane.core.plate_conduction_2d:HeatTransferSolver2D.solve", "arg", "dt"),
    ("kelvane.suites.pharma.lyophilization.calibration:synthetic_multivial_observations", "arg", "n_vials"),
    ("kelvane.suites.pharma.lyophilization.calibration:fit_lyo", "field", "sublimation_enthalpy"),
    ("kelvane.suites.pharma.lyophilization.calibration:calibrate", "field", "sublimation_enthalpy"),
])
def test_a_finite_case_leaves_work_sizes_as_they_are(target, where, place):
    assert (where, place) not in fuzz.recipes.finite_places(target)
    assert fuzz.finite_statement({"target": target, "where": where, "place": place, "number": 1e-6}) is None


@pytest.fixture(scope="module")
def examples():
    """Every example of every entry of ALLOWED, run by the harness: (the cases, the findings of
    each case, the places of each one's result, every finite case of every target)."""
    listed = [case for e in allowances.ALLOWED for case in e["examples"]]
    report = fuzz.run(0, 0, timeout=60.0, workers=3, batch=10, mode="finite", listed=listed)
    assert report["done"] == len(listed) and not report["faults"], [fuzz.describe(f) for f in report["faults"]]
    assert sorted(report["calls"]) == report["finite_targets"]
    return (listed, [report["found"].get(str(k), []) for k in range(len(listed))],
            [report["places"].get(str(k), {}) for k in range(len(listed))], report["calls"])


def _problems(entry, examples):
    listed, found, places, calls = examples
    cases = [listed.index(case) for case in entry["examples"]]
    return allowances.problems(entry, [found[k] for k in cases], [places[k] for k in cases], calls)


def test_every_allowance_answers_only_what_its_examples_show(examples):
    # Each example is a real call whose finding its entry answers; the entry's target pattern,
    # arguments and kinds, each combination of them, the calls its text admits and the places its
    # place admits reach no further than its examples show, and its reason names its arguments.
    # An entry that answers nothing is dead and must go.
    assert not _table_problems(examples), "\n".join(_table_problems(examples))


def _table_problems(examples):
    return ["ALLOWED[%d] (%s...): %s" % (i, e["reason"][:50], text)
            for i, e in enumerate(allowances.ALLOWED) for text in _problems(e, examples)]


# The three-pulse length's entry cut down to the numbers it uses unchanged, with the examples of
# those and the places of its results they move: the entry the over-wide variants below widen.
_UNCHANGED = ("eflh_c_h", "eflh_h_h", "month_days", "peak_hours", "rb")
_LIVE = next(e for e in allowances.ALLOWED if e["target"].endswith("borefield_length$"))
BOREFIELD = dict(_LIVE, args=_UNCHANGED, place=r"\['(\w+_length_m|qa_kw|fo_[1f]|g_[12f]|rg(a|m|st))'\]$",
                 reason="the three-pulse length uses the equivalent full-load hours (eflh_c_h, eflh_h_h), the pulse "
                        "lengths (month_days, peak_hours) and the borehole resistance rb unchanged",
                 examples=[c for c in _LIVE["examples"] if c["place"] in _UNCHANGED])


def _live(target):
    """The entry of ALLOWED whose target pattern holds `target` (the first, where several do)."""
    return next(e for e in allowances.ALLOWED if target in e["target"])


def _without(entry, name):
    return {k: v for k, v in entry.items() if k != name}


def _merged(prefix):
    """The entries whose target pattern starts with `prefix`, as one entry: their targets, arguments,
    kinds, reasons and examples together, with no text (theirs differ)."""
    entries = [e for e in allowances.ALLOWED if e["target"].startswith(prefix)]
    return {"target": prefix + "(%s)" % "|".join(e["target"][len(prefix):] for e in entries),
            "args": tuple(dict.fromkeys(a for e in entries for a in e["args"])),
            "what": tuple(dict.fromkeys(k for e in entries for k in allowances._kinds(e))),
            "reason": "; ".join(e["reason"] for e in entries),
            "examples": [c for e in entries for c in e["examples"]]}


@pytest.mark.parametrize("change, refusal", [
    # Every finding of every thermal target, shown by one borefield example.
    ({"target": r"^kelvane\.suites\.thermal\."}, "its target matches"),
    # The three-pulse length widened to the loads and COPs, which its reason does not name and
    # its examples do not show.
    ({"args": BOREFIELD["args"] + ("cop_c", "qlh_kw")}, "its reason does not name cop_c"),
    ({"args": BOREFIELD["args"] + ("cop_c", "qlh_kw"), "reason": BOREFIELD["reason"] + " (cop_c, qlh_kw)"},
     "no example shows a finding of qlh_kw"),
    ({"args": ()}, "it names no argument"),
    ({"what": (allowances.NOT_FINITE, allowances.BELOW_ZERO)}, "no example shows 'a temperature below"),
    # An example whose finding is of another argument than the entry names.
    ({"args": ("rb",), "examples": BOREFIELD["examples"][:1]}, "gives no finding it answers"),
    # A place that lets none of the example's findings through.
    ({"place": r"\['fsc'\]"}, "gives no finding it answers (its place lets none of its findings through)"),
    # Live entries made wider. The rate laws' entries as one: each target, argument and kind is
    # shown by some example, but not each combination (the survival probability's T_history).
    (lambda: _merged(allowances.RL), "combinations of target, argument and kind that no example shows"),
    # The sensor simulation without its place: the capacitance pressure, the moisture, the times.
    (lambda: _without(_live("simulate_pat"), "place"), "its place is not given: it answers"),
    # The chamber run without "with self.": a leak_rate given as an argument would pass too.
    (lambda: _without(_live("run_from_rates"), "text"), "its text does not tell"),
    # The furnace wall without its text: so would a thickness_m given as an argument.
    (lambda: _without(_live("wall_heat_loss"), "text"), "its text does not tell thickness_m set as its example"),
    # The process model's NaN temperature without its when: it would answer runs in which primary
    # drying ran.
    (lambda: _without(_live("LyophilizationModel"), "when"), "_no_primary_step holds, and its when does not"),
    # A when that is none of the conditions every finding is tested against.
    (lambda: dict(_live("LyophilizationModel"), when=lambda result: True), "is not one of CONDITIONS"),
])
def test_the_allowance_check_refuses_an_entry_wider_than_its_examples(examples, change, refusal):
    # Each row widens a sound entry: the three-pulse length's cut down to the numbers it uses
    # unchanged, or (a function) one made from the live entries.
    assert not _problems(BOREFIELD, examples)
    wide = change() if callable(change) else dict(BOREFIELD, **change)
    assert any(refusal in text for text in _problems(wide, examples)), _problems(wide, examples)


def test_a_when_deleted_from_the_table_is_missed(examples, monkeypatch):
    # The one entry that states a condition, its "when" deleted from the table itself: no entry
    # states the condition any more, and every finding of its examples still sits in a run in
    # which primary drying did not run, so the check over the table asks for it back.
    [i] = [i for i, e in enumerate(allowances.ALLOWED) if e.get("when") is allowances._no_primary_step]
    table = list(allowances.ALLOWED)
    table[i] = _without(table[i], "when")
    monkeypatch.setattr(allowances, "ALLOWED", table)
    head = "ALLOWED[%d] (%s...): " % (i, allowances.ALLOWED[i]["reason"][:50])
    assert [text for text in _table_problems(examples) if text.startswith(head)] == [
        head + "its examples' findings all sit in results for which _no_primary_step holds, and its when does not "
        "say so: it answers the results for which it does not"]
