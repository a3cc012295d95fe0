"""Freeze-drying safety checks: setpoint readers, the four checks of primary drying and formatted violations."""
import dataclasses
import inspect
import math
from types import SimpleNamespace

import numpy as np
import pytest

from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput
from kelvane.core.heat_transfer import BoundaryCondition, MaterialProperty
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.core.stefan_front import InterfaceCondition, SafetyCheck, SafetyViolationError, StefanFrontSolver
from kelvane.suites.pharma.lyophilization import crystallization, safety
from kelvane.suites.pharma.lyophilization.safety import (
    LyoSafetyViolation,
    build_lyo_safety_checks,
    chamber_pressure_at,
    format_violation,
    shelf_temperature_at,
)

NAMES = ["collapse", "meltback", "condenser_overload", "choked_flow"]
TEMPLATES = [
    "Collapse risk: T_product ({T_product:.1f}°C) > T_collapse ({T_collapse:.1f}°C) at t={t:.0f}s",
    "Meltback risk: T_front ({T_front:.1f}°C) >= T_eutectic ({T_eutectic:.1f}°C) at t={t:.0f}s",
    "Condenser overload: P_sat(T_cond={T:.1f}°C)={P_lim:.1f} Pa >= P_chamber ({P:.1f} Pa) at t={t:.0f}s",
    "Sonic flow warning: m_dot ({m_dot:.2e} kg/(m²·s)) >= sonic limit ({m_dot_sonic:.2e} kg/(m²·s)) at t={t:.0f}s",
]
N = 11  # dried-layer nodes of the profiles below


def ice(T):
    return PhaseEquilibrium.ice_saturation_pressure(T)


def sonic_limit(t_front):
    """Hertz–Knudsen maximum flux at the front temperature, as the rule states it."""
    return ice(t_front) * (0.018015 / (6.283185307179586 * 8.314462618 * (t_front + 273.16))) ** 0.5


def profile(t_front, neighbour=None, n=N):
    """Dried then frozen profile with the front node at index n - 1 and its neighbour at n - 2."""
    p = np.full(2 * n, -40.0)
    p[n - 1] = t_front
    if n >= 2:
        p[n - 2] = t_front if neighbour is None else neighbour
    return p


def checks_of(inp, n=N):
    return dict(zip(NAMES, build_lyo_safety_checks(inp, n)))


def reference_values(inp, n, prof, x, t):
    """The ten quantities a message may show, read straight from the rules."""
    idx = n - 1
    tf = float(prof[idx])
    m_dot = 0.0
    if x > 0 and idx >= 1:
        m_dot = abs(inp.dried_layer_thermal_conductivity * (tf - float(prof[idx - 1])) / (x / idx)) \
            / inp.sublimation_enthalpy
    return dict(T_product=tf, T_collapse=crystallization.effective_collapse_temperature(inp), T_front=tf,
                T_eutectic=inp.eutectic_temperature, P=chamber_pressure_at(inp, t), T=inp.condenser_temperature,
                P_lim=ice(inp.condenser_temperature), t=t, m_dot=m_dot, m_dot_sonic=sonic_limit(tf))


def reference_verdicts(inp, n, prof, x, t):
    """The four verdicts read straight from the rules, on the record as it is now."""
    idx = n - 1
    tf = float(prof[idx])
    limit = crystallization.effective_collapse_temperature(inp)
    choked = True
    if x > 0 and idx >= 1:
        q = inp.dried_layer_thermal_conductivity * (tf - float(prof[idx - 1])) / (x / idx)
        choked = abs(q) / inp.sublimation_enthalpy < sonic_limit(tf)
    return [tf < limit, tf < inp.eutectic_temperature,
            ice(inp.condenser_temperature) < chamber_pressure_at(inp, t), choked]


# ---------------------------------------------------------------- module surface

def test_public_names_bindings_and_signatures():
    assert safety.__all__ == ["build_lyo_safety_checks", "format_violation", "LyoSafetyViolation",
                              "chamber_pressure_at", "shelf_temperature_at"]
    assert (safety._R_GAS, safety._M_WATER) == (8.314462618, 0.018015)
    assert safety.LyophilizationInput is LyophilizationInput
    assert safety.SafetyCheck is SafetyCheck
    assert safety.PhaseEquilibrium is PhaseEquilibrium
    assert safety.effective_collapse_temperature is crystallization.effective_collapse_temperature
    params = {f: list(inspect.signature(getattr(safety, f)).parameters) for f in
              ["_interp_profile", "chamber_pressure_at", "shelf_temperature_at", "build_lyo_safety_checks",
               "format_violation"]}
    assert params == {"_interp_profile": ["profile", "t"], "chamber_pressure_at": ["formulation", "t"],
                      "shelf_temperature_at": ["formulation", "t"],
                      "build_lyo_safety_checks": ["formulation", "n_nodes_dried"],
                      "format_violation": ["check", "profile", "x", "t", "formulation", "n_nodes_dried"]}


# ---------------------------------------------------------------- setpoint interpolation

STEP = [(0, -40), (60, -40), (60, -20), (120, -20)]
HOLD_THEN_RAMP = [(0, -15.0), (3000, -15.0), (3001, 20.0)]


@pytest.mark.parametrize("prog,t,expected", [
    ([(0, -40), (60, -10)], 1800.0, -25.0),
    ([(0, -40), (60, -10)], 0.0, -40),            # first value as stored (an int stays an int)
    ([(0, -40), (60, -10)], -500.0, -40),
    ([(0, -40), (60, -10)], 3600.0, -10),
    ([(0, -40), (60, -10)], 1e7, -10),
    ([(0, 5.0)], -1.0, 5.0),
    ([(0, 5.0)], 1e9, 5.0),
    (STEP, 3600.0, -40.0),                        # the pair ending at 60 min brackets first: frac = 1
    (STEP, 3600.000001, -20.0),
    (HOLD_THEN_RAMP, 180000.0, -15.0),
    (HOLD_THEN_RAMP, 180030.0, 2.5),
    (HOLD_THEN_RAMP, 180060.0, 20.0),
    ([(0, 5), (10, 5), (10, 9)], 600.0, 9),       # the last-entry test runs before the search
    ([(0, 0), (100, 10), (50, 20)], 2700.0, 4.5),  # unsorted: pair (0, 100) brackets 45 min
    ([(0, 0), (100, 10), (50, 20)], 4200.0, 20),   # 70 min >= last entry's 50 min
    ([(0, 0), (50, 10), (40, 5), (100, 20)], 2700.0, 9.0),  # first bracketing pair wins
    ([(0, 0), (100, 10), (20, 30), (200, 40)], 9000.0, 30 + (130 / 180) * 10),  # falling pair passed over
    ([(0, 1.0), (10, 2.0)], math.nan, 2.0),       # NaN brackets nothing: last value
    ([(0, 1.0), (math.nan, 7.0), (10, 2.0)], 300.0, 2.0),
    ([(0, 1.0, "note")], 0.0, 1.0),               # the ends read only two items
    ([(0, 0.0), (10, 1.0), (20, 2.0, "x"), (30, 3.0)], 300.0, 0.5),  # entries past the bracket not read
])
def test_interp_profile(prog, t, expected):
    got = safety._interp_profile(prog, t)
    assert got == expected and type(got) is type(expected)
    assert safety._interp_profile(profile=prog, t=t) == expected


@pytest.mark.parametrize("prog,t,exc,match", [
    ([], 0.0, IndexError, "list index out of range"),
    (((0, 1.0),), 0.0, TypeError, "'profile'"),
    (np.array([[0.0, 1.0]]), 0.0, TypeError, "'profile'"),
    (None, 0.0, TypeError, "'profile'"),
    ([(0, 1.0)], "abc", TypeError, "'t'"),
    ([(0, 0.0), (10, 1.0, 2.0), (20, 3.0)], 300.0, ValueError, "too many values to unpack"),
    ([(0, 0.0), (10,), (20, 3.0)], 300.0, ValueError, "not enough values to unpack"),
])
def test_interp_profile_errors(prog, t, exc, match):
    with pytest.raises(exc, match=match):
        safety._interp_profile(prog, t)


def test_readers_read_their_own_programme_at_each_call():
    inp = LyophilizationInput(shelf_temperature_profile=[(0.0, -40.0), (60.0, -10.0)],
                              chamber_pressure_profile=[(0.0, 10.0), (60.0, 20.0)])
    assert (shelf_temperature_at(inp, 1800.0), chamber_pressure_at(formulation=inp, t=1800)) == (-25.0, 15.0)
    inp.shelf_temperature_profile = [(0.0, 0.0)]
    assert (shelf_temperature_at(inp, 1800.0), chamber_pressure_at(inp, 1800.0)) == (0.0, 15.0)
    inp.chamber_pressure_profile.append((90.0, 50.0))   # a change in place counts too
    assert chamber_pressure_at(inp, 4500.0) == 35.0
    # t is converted before the record is read; a missing field is the record's attribute error
    with pytest.raises(TypeError, match="'t'"):
        chamber_pressure_at(SimpleNamespace(), "abc")
    with pytest.raises(AttributeError):
        shelf_temperature_at(SimpleNamespace(), 0.0)
    with pytest.raises(TypeError, match="'profile'"):
        chamber_pressure_at(SimpleNamespace(chamber_pressure_profile=((0, 1.0),)), 0.0)


# ---------------------------------------------------------------- building the checks

def test_build_gives_four_records_in_fixed_order():
    inp = LyophilizationInput(condenser_overload_severity="abort")
    checks = build_lyo_safety_checks(inp, 11)
    assert type(checks) is list and all(type(c) is SafetyCheck for c in checks)
    assert [(c.name, c.severity, c.message_template) for c in checks] == list(
        zip(NAMES, ["error", "error", "abort", "warning"], TEMPLATES))
    assert all(callable(c.check_fn) for c in checks)
    assert build_lyo_safety_checks(formulation=inp, n_nodes_dried=11) is not checks


@pytest.mark.parametrize("n,exc,match", [
    ("abc", TypeError, "'n_nodes_dried'"),
    (None, TypeError, "'n_nodes_dried'"),
    (0, ValueError, r"^n_nodes_dried must be >= 1; got 0\.$"),
    (-3, ValueError, r"^n_nodes_dried must be >= 1; got -3\.$"),
    (0.9, ValueError, r"^n_nodes_dried must be >= 1; got 0\.$"),   # truncated toward zero before the test
    (math.nan, ValueError, r"^cannot convert float NaN to integer$"),   # no count at all
])
def test_build_rejects_bad_node_counts(n, exc, match):
    # A count below 1 would make the front index count from the far end of the profile; the
    # builder of the process model's route refuses it with the same words.
    for build in (build_lyo_safety_checks, safety._checks_from_snapshot):
        with pytest.raises(exc, match=match):
            build(LyophilizationInput(), n)


def test_build_truncates_node_count_and_propagates_errors(monkeypatch):
    checks = checks_of(LyophilizationInput(), 11.9)     # read as 11: front at index 10
    p = profile(-50.0)
    p[10], p[11] = -20.0, -50.0
    assert checks["collapse"].check_fn(p, 0.005, 0.0) is False
    with pytest.raises(AttributeError, match="condenser_overload_severity"):
        build_lyo_safety_checks(SimpleNamespace(collapse_temperature=-32.0, crystallizing_excipient=False), 5)

    def broken(inp):
        raise RuntimeError("no collapse limit")
    monkeypatch.setattr(safety, "effective_collapse_temperature", broken)
    with pytest.raises(RuntimeError, match="no collapse limit"):
        build_lyo_safety_checks(LyophilizationInput(), 5)


# ---------------------------------------------------------------- the checks at their boundaries

def _choked_state():
    """A state whose flux equals the sonic limit exactly: x = 0.005 m, 11 nodes, q_d = 50 W/m²."""
    dH = 50.0 / sonic_limit(-30.0)
    assert 50.0 / dH == sonic_limit(-30.0)
    return dH


def boundary_cases():
    lo, hi = (lambda v: np.nextafter(v, -np.inf)), (lambda v: np.nextafter(v, np.inf))
    p_sat = ice(-60.0)
    dH = _choked_state()
    base = {}
    return [
        # name, record fields, profile, x, t, safe
        ("collapse", base, profile(lo(-32.0)), 0.005, 0.0, True),
        ("collapse", base, profile(-32.0), 0.005, 0.0, False),
        ("collapse", base, profile(hi(-32.0)), 0.005, 0.0, False),
        ("meltback", base, profile(lo(-21.0)), 0.005, 0.0, True),
        ("meltback", base, profile(-21.0), 0.005, 0.0, False),
        ("meltback", base, profile(hi(-21.0)), 0.005, 0.0, False),
        ("condenser_overload", {"chamber_pressure_profile": [(0.0, hi(p_sat))]}, profile(-35.0), 0.005, 0.0, True),
        ("condenser_overload", {"chamber_pressure_profile": [(0.0, p_sat)]}, profile(-35.0), 0.005, 0.0, False),
        ("condenser_overload", {"chamber_pressure_profile": [(0.0, lo(p_sat))]}, profile(-35.0), 0.005, 0.0, False),
        ("choked_flow", {"sublimation_enthalpy": hi(dH)}, profile(-30.0, -30.5), 0.005, 0.0, True),
        ("choked_flow", {"sublimation_enthalpy": dH}, profile(-30.0, -30.5), 0.005, 0.0, False),
        ("choked_flow", {"sublimation_enthalpy": lo(dH)}, profile(-30.0, -30.5), 0.005, 0.0, False),
        ("choked_flow", {"sublimation_enthalpy": dH}, profile(-30.0, -29.5), 0.005, 0.0, False),  # sign ignored
        ("choked_flow", {"sublimation_enthalpy": hi(dH)}, profile(-30.0, -29.5), 0.005, 0.0, True),
    ]


@pytest.mark.parametrize("name,fields,prof,x,t,safe", boundary_cases())
def test_check_boundary(name, fields, prof, x, t, safe):
    inp = LyophilizationInput(**fields)
    check = checks_of(inp)[name]
    assert check.check_fn(prof, x, t) is safe
    assert reference_verdicts(inp, N, prof, x, t)[NAMES.index(name)] is safe
    # the message shows the quantities the check compared, each in its template's format
    v = format_violation(check, prof, x, t, inp, N)
    assert v == LyoSafetyViolation(name=name, severity=check.severity, t=t,
                                   message=check.message_template.format(**reference_values(inp, N, prof, x, t)))


def test_condenser_check_uses_the_interpolated_setpoint():
    p_sat = ice(-60.0)
    inp = LyophilizationInput(chamber_pressure_profile=[(0.0, 0.5), (60.0, 2 * p_sat - 0.5)])
    fn = checks_of(inp)["condenser_overload"].check_fn
    # p(t) = 0.5 + (t / 3600)·2·(p_sat − 0.5): equal to p_sat at t = 1800 s
    assert [fn(profile(-35.0), 0.005, t) for t in (-60.0, 1790.0, 1810.0, 3600.0, 1e6)] == \
        [False, False, True, True, True]


@pytest.mark.parametrize("name,prof,x,n,safe", [
    ("collapse", profile(math.nan), 0.005, N, False),
    ("meltback", profile(math.nan), 0.005, N, False),
    ("choked_flow", profile(math.nan), 0.005, N, False),   # flux NaN past the early pass
    ("choked_flow", profile(math.nan), 0.0, N, True),      # early pass
    ("choked_flow", profile(-30.0, -80.0), math.nan, N, False),
    ("choked_flow", profile(-30.0, -80.0), 0.0, N, True),
    ("choked_flow", profile(-30.0, -80.0), -1.0, N, True),
    ("choked_flow", profile(-30.0, n=1), 1e-9, 1, True),    # one dried node: no flux at any x
])
def test_nan_and_early_pass(name, prof, x, n, safe):
    inp = LyophilizationInput(sublimation_enthalpy=1.0)     # any flux would be far above the limit
    assert checks_of(inp, n)[name].check_fn(prof, x, 0.0) is safe


def test_condenser_check_at_nan_time_reads_the_last_setpoint():
    inp = LyophilizationInput(chamber_pressure_profile=[(0.0, 0.5), (60.0, 10.0)])
    assert checks_of(inp)["condenser_overload"].check_fn(profile(-35.0), 0.005, math.nan) is True


def test_choked_flow_worked_example(monkeypatch):
    assert (0.018015 / (6.283185307179586 * 8.314462618 * 243.16)) ** 0.5 == pytest.approx(0.00119086913451918,
                                                                                           rel=1e-14)
    monkeypatch.setattr(PhaseEquilibrium, "ice_saturation_pressure", staticmethod(lambda T: 40.0))
    inp = LyophilizationInput()
    check = checks_of(inp)["choked_flow"]
    p = profile(-30.0, -30.5)
    assert check.check_fn(p, 0.005, 0.0) is True
    v = format_violation(SafetyCheck(name="choked_flow", check_fn=None, severity="warning",
                                     message_template="{m_dot!r} {m_dot_sonic!r}"), p, 0.005, 0.0, inp, 11)
    m_dot, sonic = map(float, v.message.split())
    assert m_dot == 1.7605633802816902e-05
    assert sonic == pytest.approx(0.0476347653807672, rel=1e-14)


@pytest.mark.parametrize("name", NAMES)
def test_check_arguments_are_converted_and_indexed(name):
    fn = checks_of(LyophilizationInput())[name].check_fn
    with pytest.raises(TypeError):
        fn(profile(-35.0), "abc", 0.0)
    with pytest.raises(TypeError):
        fn(profile(-35.0), 0.005, None)
    assert fn(profile(-35.0), np.float32(0.005), 7) in (True, False)
    if name != "condenser_overload":
        with pytest.raises(IndexError):
            fn(np.full(N - 1, -35.0), 0.005, 0.0)


@pytest.mark.parametrize("name", NAMES)
def test_check_functions_take_profile_x_t_by_keyword(name):
    fn = checks_of(LyophilizationInput())[name].check_fn
    assert fn(profile=profile(-35.0), x=0.005, t=0.0) is fn(profile(-35.0), 0.005, 0.0)
    with pytest.raises(TypeError):
        fn(T_profile=profile(-35.0), X_front=0.005, t=0.0)


def test_choked_flow_errors_follow_the_order_of_the_rule():
    rec = SimpleNamespace(collapse_temperature=-32.0, crystallizing_excipient=False, condenser_overload_severity="x",
                          dried_layer_thermal_conductivity=0.05, sublimation_enthalpy=0.0)
    fn = checks_of(rec)["choked_flow"].check_fn
    with pytest.raises(ZeroDivisionError):
        fn(profile(-30.0, -30.5), 0.005, 0.0)
    assert fn(profile(-30.0, -30.5), 0.0, 0.0) is True        # the early pass reads neither field
    with pytest.raises(ValueError, match="at or below absolute zero"):
        fn(profile(-300.0), 0.0, 0.0)                          # the vapour pressure comes before the early pass


# ---------------------------------------------------------------- fields read at build and at each call

def _set(field, value):
    return lambda inp: setattr(inp, field, value)


@pytest.mark.parametrize("name,change,prof,before,after", [
    ("meltback", _set("eutectic_temperature", -40.0), profile(-35.0), True, False),
    ("condenser_overload", _set("chamber_pressure_profile", [(0.0, 0.5)]), profile(-35.0), True, False),
    ("condenser_overload", lambda inp: inp.chamber_pressure_profile.__setitem__(0, (0.0, 0.5)),
     profile(-35.0), True, False),
    ("condenser_overload", _set("condenser_temperature", 0.0), profile(-35.0), True, False),
    ("choked_flow", _set("dried_layer_thermal_conductivity", 1e4), profile(-30.0, -30.5), True, False),
    ("choked_flow", _set("sublimation_enthalpy", 1.0), profile(-30.0, -30.5), True, False),
    # fixed when the list was built
    ("collapse", _set("collapse_temperature", -40.0), profile(-35.0), True, True),
    ("collapse", lambda inp: (setattr(inp, "crystallizing_excipient", True),
                              setattr(inp, "freeze_recipe", FreezeRecipe(anneal_temperature_C=-20.0,
                                                                         anneal_hold_min=240.0))),
     profile(-31.0), False, False),
])
def test_record_fields_read_live_or_at_build(name, change, prof, before, after):
    inp = LyophilizationInput()
    check = checks_of(inp)[name]
    assert check.check_fn(prof, 0.005, 0.0) is before
    change(inp)
    assert check.check_fn(prof, 0.005, 0.0) is after
    if name == "collapse":   # read afresh, the changed inputs would have moved the verdict
        assert reference_verdicts(inp, N, prof, 0.005, 0.0)[0] is not after


def test_condenser_severity_is_read_once_and_service_replacement_is_seen(monkeypatch):
    inp = LyophilizationInput()
    checks = checks_of(inp)
    inp.condenser_overload_severity = "abort"
    assert checks["condenser_overload"].severity == "error"
    fn = checks["condenser_overload"].check_fn
    assert fn(profile(-35.0), 0.005, 0.0) is True
    monkeypatch.setattr(PhaseEquilibrium, "ice_saturation_pressure", staticmethod(lambda T: 1e6))
    assert fn(profile(-35.0), 0.005, 0.0) is False


# ---------------------------------------------------------------- formatted violations

def test_violation_record():
    fields = [(f.name, f.type) for f in dataclasses.fields(LyoSafetyViolation)]
    assert [f for f, _ in fields] == ["name", "severity", "t", "message"]
    assert LyoSafetyViolation.__doc__ == "A formatted lyophilization safety violation."
    assert LyoSafetyViolation.__module__ == "kelvane.suites.pharma.lyophilization.safety"
    a = LyoSafetyViolation(name="collapse", severity="error", t=1.0, message="m")
    assert a == LyoSafetyViolation(name="collapse", severity="error", t=1.0, message="m")
    a.message = "changed"
    assert a != LyoSafetyViolation(name="collapse", severity="error", t=1.0, message="m")
    with pytest.raises(TypeError):
        LyoSafetyViolation(name="collapse", severity="error", t=1.0)


def test_collapse_message_rounds_ties_to_even():
    inp = LyophilizationInput()
    check = checks_of(inp)["collapse"]
    v = format_violation(check, profile(-31.25), 0.005, 900.5, inp, N)
    assert v == LyoSafetyViolation(name="collapse", severity="error", t=900.5,
                                   message="Collapse risk: T_product (-31.2°C) > T_collapse (-32.0°C) at t=900s")
    v = format_violation(check=check, profile=profile(-0.04).tolist(), x=0.005, t=0.0, formulation=inp,
                         n_nodes_dried=N)
    assert v.message.startswith("Collapse risk: T_product (-0.0°C)")


def test_condenser_and_meltback_messages():
    inp = LyophilizationInput(chamber_pressure_profile=[(0.0, 10.0), (60.0, 20.0)], eutectic_temperature=-21.0)
    c = checks_of(inp)
    v = format_violation(c["condenser_overload"], profile(-35.0), 0.005, 1800.0, inp, N)
    assert v.message == f"Condenser overload: P_sat(T_cond=-60.0°C)={ice(-60.0):.1f} Pa >= P_chamber (15.0 Pa) at t=1800s"
    assert f"{ice(-60.0):.1f}" == "1.1"
    v = format_violation(c["meltback"], profile(-20.96), 0.005, 59.5, inp, N)
    assert v.message == "Meltback risk: T_front (-21.0°C) >= T_eutectic (-21.0°C) at t=60s"


def test_choked_flow_message_for_a_failing_state():
    inp = LyophilizationInput(sublimation_enthalpy=10.0, dried_layer_thermal_conductivity=1.2345)
    check = checks_of(inp)["choked_flow"]
    p = profile(-30.0, -31.0)   # with x = 10 m and 11 nodes the spacing is 1 m: q_d = 1.2345 W/m²
    assert check.check_fn(p, 10.0, 0.0) is False
    v = format_violation(check, p, 10.0, 0.0, inp, N)
    assert v.message == ("Sonic flow warning: m_dot (1.23e-01 kg/(m²·s)) >= sonic limit "
                         f"({sonic_limit(-30.0):.2e} kg/(m²·s)) at t=0s")
    assert f"{sonic_limit(-30.0):.2e}" == "4.53e-02"
    inp.sublimation_enthalpy = 1e4          # a flux of 1.2345e-4 kg/(m²·s), shown in the same form
    assert "m_dot (1.23e-04 kg/(m²·s))" in format_violation(check, p, 10.0, 0.0, inp, N).message


def test_all_ten_values():
    inp = LyophilizationInput(chamber_pressure_profile=[(0, 10)], condenser_temperature=-50.0,
                              collapse_temperature=-30.0)
    checks_of(inp)                                   # building does not fix what the message shows
    inp.collapse_temperature = -28.0
    keys = ["T_product", "T_collapse", "T_front", "T_eutectic", "P", "T", "P_lim", "t", "m_dot", "m_dot_sonic"]
    tmpl = " ".join("{%s!r}" % k for k in keys)
    check = SafetyCheck(name="anything", check_fn=None, severity="info", message_template=tmpl)
    p = profile(-30.0, -30.5)
    v = format_violation(check, p, 0.005, 120.0, inp, N)
    assert (v.name, v.severity, v.t) == ("anything", "info", 120.0)
    expected = [-30.0, -28.0, -30.0, -21.0, 10, -50.0, ice(-50.0), 120.0, 0.05 * 0.5 / 0.0005 / 2.84e6,
                sonic_limit(-30.0)]
    assert v.message == " ".join(repr(e) for e in expected)   # P keeps the stored int
    for x, n in [(0.0, N), (-1.0, N), (0.005, 1)]:
        v = format_violation(check, profile(-30.0, -30.5, n=max(n, 2)), x, 120.0, inp, n)
        assert v.message.split()[8] == "0.0"


@pytest.mark.parametrize("tmpl,expected", [
    ("Shelf at {T_shelf:.1f}°C, t={t:.0f}s", "Shelf at {T_shelf:.1f}°C, t={t:.0f}s"),  # unknown key
    ("closing } alone {t}", "closing } alone {t}"),
    ("open {t", "open {t"),
    ("{t:.1d}", "{t:.1d}"),                     # presentation type that does not apply to a float
    ("{t:zz}", "{t:zz}"),
    ("no fields", "no fields"),
    ("{{literal}} {t} {T_front:+08.2f}", "{literal} 900.5 -0031.25"),
])
def test_rendering_and_fallback_to_the_raw_template(tmpl, expected):
    inp = LyophilizationInput()
    check = SafetyCheck(name="collapse", check_fn=None, severity="error", message_template=tmpl)
    assert format_violation(check, profile(-31.25), 0.005, 900.5, inp, N).message == expected


@pytest.mark.parametrize("tmpl,exc", [("{}", IndexError), ("{0}", IndexError), ("{t[0]}", TypeError)])
def test_rendering_errors_other_than_key_and_value_propagate(tmpl, exc):
    check = SafetyCheck(name="collapse", check_fn=None, severity="error", message_template=tmpl)
    with pytest.raises(exc):
        format_violation(check, profile(-31.25), 0.005, 900.5, LyophilizationInput(), N)


def _rec(**kw):
    base = dict(collapse_temperature=-32.0, crystallizing_excipient=False, chamber_pressure_profile=[(0.0, 10.0)],
                condenser_temperature=-60.0, eutectic_temperature=-21.0, dried_layer_thermal_conductivity=0.05,
                sublimation_enthalpy=2.84e6)
    base.update(kw)
    return SimpleNamespace(**base)


@pytest.mark.parametrize("args,exc,match", [
    (dict(x="abc"), TypeError, "'x'"),
    (dict(t=None), TypeError, "'t'"),
    (dict(n_nodes_dried="abc"), TypeError, "'n_nodes_dried'"),
    (dict(n_nodes_dried=0), ValueError, r"^n_nodes_dried must be >= 1; got 0\.$"),
    (dict(n_nodes_dried=2 * N + 1), IndexError, "out of bounds"),
    (dict(formulation=_rec(chamber_pressure_profile=[])), IndexError, "list index out of range"),
    (dict(formulation=_rec(sublimation_enthalpy=0.0)), ZeroDivisionError, None),
    (dict(formulation=SimpleNamespace(chamber_pressure_profile=[(0.0, 10.0)])), AttributeError, None),
])
def test_format_violation_errors(args, exc, match):
    call = dict(check=checks_of(LyophilizationInput())["collapse"], profile=profile(-30.0, -30.5), x=0.005, t=0.0,
                formulation=LyophilizationInput(), n_nodes_dried=N)
    call.update(args)
    with pytest.raises(exc, match=match):
        format_violation(**call)


def test_zero_enthalpy_is_harmless_without_a_flux():
    check = checks_of(LyophilizationInput())["collapse"]
    v = format_violation(check, profile(-30.0), 0.0, 0.0, _rec(sublimation_enthalpy=0.0), N)
    assert v.message == "Collapse risk: T_product (-30.0°C) > T_collapse (-32.0°C) at t=0s"


# ---------------------------------------------------------------- in the front solver

def _solve(checks, inp_kw=None):
    n = 6
    solver = StefanFrontSolver(
        0.01, n, n, MaterialProperty(0.05, 1250.0, 150.0), MaterialProperty(2.3, 1950.0, 950.0), 2.84e6,
        InterfaceCondition(latent_heat=2.84e6, solid_fraction=0.1,
                           mass_transfer_model=lambda T, P, X: (ice(T) - P) / (1e5 * X)))
    return solver.solve_full(np.linspace(-45.0, -30.0, n), [-30.0] * n, 0.003, (0.0, 3600.0),
                             lambda t: BoundaryCondition("convection", 5.0, T_inf=-50.0 + t / 60.0),
                             lambda t: BoundaryCondition("convection", 20.0, T_inf=-20.0),
                             P_chamber=lambda t: 10.0, dt_max=60.0, safety_checks=checks)


def _through_python(checks):
    return [SafetyCheck(name=c.name, check_fn=lambda p, x, t, f=c.check_fn: f(p, x, t), severity=c.severity,
                        message_template=c.message_template) for c in checks]


@pytest.fixture
def run_input():
    return LyophilizationInput(collapse_temperature=-37.0, eutectic_temperature=-35.0, sublimation_enthalpy=1e3,
                               chamber_pressure_profile=[(0.0, 10.0), (50.0, 0.5)])


def test_solver_native_and_python_paths_agree(run_input):
    n = 6
    checks = build_lyo_safety_checks(run_input, n)
    native = _solve(checks)
    assert {v["name"] for v in native.safety_violations} == set(NAMES)
    assert _solve(_through_python(checks)).safety_violations == native.safety_violations
    assert _solve(safety._checks_from_snapshot(run_input, n)).safety_violations == native.safety_violations
    # every step's verdicts, replayed from the histories through check_fn and through the rules
    replay, reference = [], []
    for k in range(1, len(native.time)):
        p = np.concatenate([native.T_dried_history[k], native.T_frozen_history[k]])
        x, t = native.X_front[k], native.time[k - 1]
        verdicts = [c.check_fn(p, x, t) for c in checks]
        assert verdicts == reference_verdicts(run_input, n, p, x, t)
        replay += [(c.name, t) for c, ok in zip(checks, verdicts) if not ok]
    assert replay == [(v["name"], v["t"]) for v in native.safety_violations]


def test_snapshot_checks_match_record_checks(run_input):
    from_record = build_lyo_safety_checks(run_input, 3)
    snap = safety._checks_from_snapshot(run_input, 3)
    assert [(c.name, c.severity, c.message_template) for c in snap] == \
        [(c.name, c.severity, c.message_template) for c in from_record]
    rng = np.random.default_rng(7)
    for _ in range(200):
        p = rng.uniform(-50.0, -10.0, 6)
        x, t = rng.uniform(-1e-3, 5e-3), rng.uniform(-100.0, 4000.0)
        assert [c.check_fn(p, x, t) for c in snap] == [c.check_fn(p, x, t) for c in from_record]


def test_solver_sees_record_changes_between_runs_and_aborts_alike(run_input):
    checks = build_lyo_safety_checks(run_input, 6)
    before = sum(v["name"] == "meltback" for v in _solve(checks).safety_violations)
    run_input.eutectic_temperature = -20.0
    assert sum(v["name"] == "meltback" for v in _solve(checks).safety_violations) == 0 < before

    run_input.condenser_overload_severity = "abort"
    run_input.chamber_pressure_profile = [(0.0, 0.5)]
    aborting = build_lyo_safety_checks(run_input, 6)
    messages = []
    for cs in (aborting, _through_python(aborting)):
        with pytest.raises(SafetyViolationError) as err:
            _solve(cs)
        messages.append(str(err.value))
    assert messages[0] == messages[1]
    assert messages[0].startswith("Safety abort 'condenser_overload' at t=")
    assert messages[0].endswith(": " + TEMPLATES[2])
