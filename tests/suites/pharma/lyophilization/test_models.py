"""Freeze-drying process model: vial heat transfer, dried-layer mass transfer,
effective pore radius, and whole runs of one vial checked against the physics
(heat and vapour balances, mass conservation), monotone responses, smoothness,
determinism across processes and the stage horizons."""
import logging
import math
import multiprocessing
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

from kelvane.config import pharma_schemas
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.core.porous_media import PorousMediaTransport
from kelvane.core.stefan_front import SafetyViolationError
from kelvane.suites.pharma.lyophilization import models
from kelvane.suites.pharma.lyophilization.chamber import ChamberModel
from kelvane.suites.pharma.lyophilization.energy import batch_energy
from kelvane.suites.pharma.lyophilization.models import (
    FreezeRecipe,
    LyophilizationInput,
    LyophilizationModel,
    effective_pore_radius,
    mass_transfer_rate,
    vial_heat_transfer_coefficient,
)

CHECKS = ("collapse", "meltback", "condenser_overload", "choked_flow")
METADATA_KEYS = (
    "primary_safety_summary", "primary_first_violation_s", "vial_cross_section_m2", "dried_layer_pore_radius_m",
    "dried_layer_porosity", "dried_layer_tortuosity", "fill_height_m", "n_vials", "collapse_temperature_C",
    "primary_drying_complete", "secondary_drying_complete", "freezing_duration_s", "initial_product_temperature_C",
    "n_primary_steps", "n_secondary_steps", "chamber_pressure_mode", "kv_reference_W_m2K", "condenser_ice_load_kg",
    "condenser_capacity_exceeded", "max_secondary_temperature_C",
)
ARRAYS = ("time", "T_front", "sublimation_rate", "X_front", "chamber_pressure_actual", "T_bottom", "T_shelf",
          "residual_moisture")
# A typical 2 mL vial: 5 % sucrose, 1 cm fill, shelf ramped to -25 °C, 10 Pa.
TYPICAL = dict(shelf_temperature_profile=[(0.0, -40.0), (60.0, -25.0), (3000.0, -25.0)])


def coarse(**fields):
    return LyophilizationInput(n_nodes=12, dt_max=300.0, **fields)


def run(inp):
    return LyophilizationModel(inp).run()


def primary(r):
    """Index slice of the primary-drying samples (the end sample included)."""
    return slice(0, r.metadata["n_primary_steps"] + 1)


@pytest.fixture(scope="module")
def typical():
    return run(LyophilizationInput(**TYPICAL))


# ---------------------------------------------------------------- physics anchors

def test_module_frame():
    assert models.__all__ == ["LyophilizationModel", "LyophilizationInput", "FreezeRecipe", "LyophilizationResult",
                              "vial_heat_transfer_coefficient", "mass_transfer_rate", "effective_pore_radius"]
    for name in ("LyophilizationInput", "FreezeRecipe", "LyophilizationResult"):
        assert getattr(models, name) is getattr(pharma_schemas, name)
    assert any(isinstance(h, logging.NullHandler)
               for h in logging.getLogger("kelvane.suites.pharma.lyophilization.models").handlers)
    inp = LyophilizationInput()
    assert LyophilizationModel(inp=inp).inp is inp
    with pytest.raises(TypeError, match=r"^LyophilizationModel requires a LyophilizationInput; got dict\.$"):
        LyophilizationModel({})


@pytest.mark.parametrize("P,S", [(5.0, 0.846330), (10.0, 1.0), (20.0, 1.232086), (30.0, 1.399034)])
def test_kv_pressure_dependence(P, S):
    assert vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, P) == pytest.approx(20.0 * S, rel=2e-6)
    assert vial_heat_transfer_coefficient(20.0, 1.5, 0.02, 3e-4, P) == pytest.approx(30.0 * S, rel=2e-6)


def test_kv_vectorised_and_exact_at_reference():
    assert vial_heat_transfer_coefficient(33.0, 1.0, 0.1, 1e-3, 10.0) == 33.0
    P = np.array([[5.0, 10.0], [20.0, 30.0]])
    kv = vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, P)
    assert kv.shape == (2, 2)
    assert np.all(np.diff(kv.ravel()) > 0)
    assert kv[0, 1] == 20.0
    # A list or a tuple of pressures, ints among them, as the annotation says.
    for pressures in ([5, 10, 20], (5.0, 10.0, 20.0)):
        np.testing.assert_array_equal(vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, pressures),
                                      vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, np.array([5.0, 10.0, 20.0])))


@pytest.mark.parametrize("T,P,X,r,eps,tau", [
    (-30.0, 10.0, 0.005, 3e-5, 0.9, 2.0),
    (-40.0, 5.0, 1e-4, 1e-5, 0.7, 1.5),
    (-20.0, 0.5, 0.009, 6e-5, 0.95, 3.0),   # pressure below the 1 Pa floor
    (-45.0, 20.0, 0.002, 3e-5, 0.9, 2.0),   # deposition: negative rate
])
def test_mass_transfer_rate_formula(T, P, X, r, eps, tau):
    p_ice = PhaseEquilibrium.ice_saturation_pressure(T)
    k_eff = PorousMediaTransport.effective_vapor_permeability(r, eps, tau, T, max(P, 1.0), p_ice)
    expected = (p_ice - P) * k_eff / (461.5 * (T + 273.16) * X)
    assert mass_transfer_rate(T, P, X, r, eps, tau) == pytest.approx(expected, rel=1e-12)


def test_mass_transfer_errors_pass_through():
    with pytest.raises(ValueError, match="Pore radius must be > 0 m"):
        mass_transfer_rate(-30.0, 10.0, 0.005, -1e-5, 0.9, 2.0)


@pytest.mark.parametrize("call, message", [
    # A dried layer of no thickness (a bare ZeroDivisionError before) or of a negative one.
    (lambda: mass_transfer_rate(-30.0, 10.0, 0.0, 3e-5, 0.9, 2.0), "X must be > 0 m; got 0.0."),
    (lambda: mass_transfer_rate(-30.0, 10.0, -1e-3, 3e-5, 0.9, 2.0),
     "X must be > 0 m; got -0.001."),
    (lambda: mass_transfer_rate(-30.0, 10.0, math.nan, 3e-5, 0.9, 2.0), "X must be > 0 m; got nan."),
    # The temperature is read first, the cake after the thickness.
    (lambda: mass_transfer_rate(-300.0, 10.0, 0.0, 3e-5, 0.9, 2.0), "absolute zero"),
    (lambda: mass_transfer_rate(-30.0, 10.0, 0.0, -1e-5, 0.9, 2.0), "X must be > 0 m; got 0.0."),
    # The input record's rule 0 < f < 1 (2.0 gave a coefficient before), on scalars and arrays.
    (lambda: vial_heat_transfer_coefficient(20.0, 1.0, 2.0, 3e-4, 10.0), "contact_fraction must be in (0, 1); got 2.0."),
    (lambda: vial_heat_transfer_coefficient(20.0, 1.0, 1.0, 3e-4, 10.0), "contact_fraction must be in (0, 1); got 1.0."),
    (lambda: vial_heat_transfer_coefficient(20.0, 1.0, 0.0, 3e-4, np.array([5.0, 10.0])),
     "contact_fraction must be in (0, 1); got 0.0."),
    (lambda: vial_heat_transfer_coefficient(20.0, 1.0, math.nan, 3e-4, 10.0),
     "contact_fraction must be in (0, 1); got nan."),
])
def test_arguments_outside_their_domain(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert message in str(err.value)


def test_contact_fraction_outside_the_record_rule_fails_the_run_alike():
    # The record refuses it; an unchecked record reaches the same core rule as the function.
    with pytest.raises(ValueError, match="contact_fraction"):
        LyophilizationInput(contact_fraction=2.0)
    inp = LyophilizationInput.model_construct(**{**dict(coarse()), "contact_fraction": 2.0})
    with pytest.raises(ValueError, match=r"^contact_fraction must be in \(0, 1\); got 2\.0\.$"):
        LyophilizationModel(inp).run()


@pytest.mark.parametrize("call, message", [
    (lambda: mass_transfer_rate(-30.0, 10.0, 5e-324, 3e-5, 0.9, 2.0), r"^X = 5e-324 takes the sublimation flux out "),
    (lambda: mass_transfer_rate(-30.0, 1e300, 1e-3, 3e-5, 0.9, 2.0), r"^P = 1e\+300 takes the sublimation flux out "),
    (lambda: vial_heat_transfer_coefficient(20.0, 1e308, 0.02, 3e-4, 10.0),
     r"^kv_scale = 1e\+308 takes the vial heat-transfer coefficient out of the floating-point range \(inf\)\.$"),
    (lambda: vial_heat_transfer_coefficient(1e308, 10.0, 0.02, 3e-4, np.array([5.0, 10.0])),
     r"^h_shelf = 1e\+308 takes the vial heat-transfer coefficient out of the floating-point range "),
])
def test_arguments_out_of_the_double_range_are_named(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_effective_pore_radius():
    rp = 3e-5
    assert effective_pore_radius(LyophilizationInput(dried_layer_pore_radius=rp)) == rp
    assert effective_pore_radius(LyophilizationInput(freeze_recipe=FreezeRecipe())) == pytest.approx(rp, rel=1e-12)
    cold = LyophilizationInput(freeze_recipe=FreezeRecipe(nucleation_temperature_C=-15.0))
    assert effective_pore_radius(cold) < 0.7 * rp
    annealed = LyophilizationInput(crystallizing_excipient=True, collapse_temperature=-30.0,
                                   freeze_recipe=FreezeRecipe(anneal_temperature_C=-20.0, anneal_hold_min=240.0))
    assert effective_pore_radius(annealed) == pytest.approx(1.5 * rp, rel=1e-6)
    no_rate = LyophilizationInput(freeze_recipe=FreezeRecipe(cool_rate_C_per_min=None))
    assert effective_pore_radius(no_rate) == rp


# ---------------------------------------------------------------- one typical run

def test_typical_vial_dries_in_tens_of_hours(typical):
    r, md = typical, typical.metadata
    assert md["primary_drying_complete"] and md["secondary_drying_complete"]
    assert 10.0 < r.primary_drying_end_time / 3600.0 < 60.0
    assert r.primary_drying_end_time < r.total_cycle_time == r.time[-1]
    mid = np.searchsorted(r.time, 0.5 * r.primary_drying_end_time)
    below = r.T_shelf[mid] - r.T_bottom[mid]
    assert 2.0 < below < 15.0  # product a few kelvin below the shelf
    assert r.T_front[mid] < r.T_bottom[mid]  # the front is the coldest point
    # secondary drying ends where the mean bound water crosses its target
    assert r.residual_moisture[-1] == pytest.approx(0.01, rel=1e-9)


def test_invariants_and_metadata(typical):
    r, md = typical, typical.metadata
    L = 0.01
    p = primary(r)
    assert np.all(np.diff(r.time) > 0)
    assert np.all(np.diff(r.X_front[p]) >= 0) and r.X_front[p][-1] == 0.999 * L
    assert np.all(r.X_front[p] <= 0.999 * L) and np.all(r.X_front[p.stop:] == L)
    assert r.time[p][-1] == r.primary_drying_end_time
    assert tuple(md) == METADATA_KEYS
    assert tuple(md["primary_safety_summary"]) == CHECKS
    assert all(type(v) is int for v in md["primary_safety_summary"].values())
    assert tuple(md["primary_first_violation_s"]) == CHECKS
    assert type(md["n_vials"]) is int and type(md["n_primary_steps"]) is int
    assert md["collapse_temperature_C"] == -32.0 and md["kv_reference_W_m2K"] == 20.0
    assert md["chamber_pressure_mode"] == "setpoint" and md["freezing_duration_s"] == 0.0
    assert r.collapse_risk == (r.max_product_temperature >= md["collapse_temperature_C"])
    # the end sample is moved back to the crossing, so it never exceeds the steps' maximum
    assert 0.0 <= r.max_product_temperature - r.T_front[p][1:].max() < 0.5
    ice = np.trapezoid(r.sublimation_rate, r.time) * 3.66e-4 * 1000
    assert md["condenser_ice_load_kg"] == pytest.approx(ice, rel=1e-12)
    assert md["max_secondary_temperature_C"] == r.T_front[p.stop:].max()
    for name in ARRAYS:
        assert getattr(r, name).shape == r.time.shape


def test_sublimation_rate_integrates_to_the_ice_of_the_fill(typical):
    r = typical
    p = primary(r)
    water = np.trapezoid(r.sublimation_rate[p], r.time[p])
    ice = 917.0 * 0.9 * (0.999 - 0.001) * 0.01
    assert water == pytest.approx(ice, rel=1e-2)


def test_quasi_steady_heat_and_vapour_balances():
    # Heat from the shelf alone (no exchange through the cake top) at constant shelf and pressure.
    inp = LyophilizationInput(h_top=0.0, shelf_temperature_profile=[(0.0, -25.0)])
    r = run(inp)
    i = np.searchsorted(r.time, 0.5 * r.primary_drying_end_time)
    kv = vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, 10.0)
    heat = kv * (r.T_shelf[i] - r.T_bottom[i]) / inp.sublimation_enthalpy
    vapour = mass_transfer_rate(r.T_front[i], 10.0, r.X_front[i], 3e-5, 0.9, 2.0)
    assert r.sublimation_rate[i] == pytest.approx(heat, rel=0.05)
    assert r.sublimation_rate[i] == pytest.approx(vapour, rel=0.05)


# ---------------------------------------------------------------- responses

def summary(r):
    return r.primary_drying_end_time, r.max_product_temperature


@pytest.mark.parametrize("field,low,high,faster,warmer", [
    ("h_shelf", 15.0, 30.0, True, True),
    ("kv_scale", 0.8, 1.3, True, True),
    ("dried_layer_pore_radius", 2e-5, 5e-5, True, False),
    ("chamber_pressure_profile", [(0.0, 5.0)], [(0.0, 20.0)], None, True),
    ("shelf_temperature_profile", [(0.0, -30.0)], [(0.0, -20.0)], True, True),
])
def test_monotone_responses(field, low, high, faster, warmer):
    t_lo, T_lo = summary(run(coarse(**{field: low})))
    t_hi, T_hi = summary(run(coarse(**{field: high})))
    if faster is not None:
        assert (t_hi < t_lo) == faster
    assert (T_hi > T_lo) == warmer


def test_shelf_above_collapse_gives_collapse_violations():
    r = run(coarse(shelf_temperature_profile=[(0.0, -40.0), (60.0, 0.0), (3000.0, 0.0)]))
    md = r.metadata
    assert md["primary_safety_summary"]["collapse"] > 0 and r.collapse_risk
    assert r.max_product_temperature >= md["collapse_temperature_C"]
    assert md["primary_first_violation_s"]["collapse"] > 0.0


def test_abort_severity_stops_the_run():
    inp = coarse(condenser_temperature=-10.0, condenser_overload_severity="abort")
    with pytest.raises(SafetyViolationError, match=r"^Safety abort 'condenser_overload' at t=900\.0 s"):
        run(inp)


def test_recipe_errors_pass_through():
    inp = LyophilizationInput(freeze_recipe=FreezeRecipe(nucleation_temperature_C=1.0))
    with pytest.raises(ValueError, match="Nucleation temperature must be below the freezing point"):
        run(inp)


def test_freezing_stage_and_desorption_kinetics():
    base = coarse(freeze_recipe=FreezeRecipe())
    r = run(base)
    assert r.metadata["freezing_duration_s"] > 0.0
    assert r.metadata["initial_product_temperature_C"] == -45.0
    other = base.model_copy(deep=True)
    other.desorption_A = 4.0e6
    s = run(other)
    p = primary(r)
    for name in ARRAYS:
        assert np.array_equal(getattr(r, name)[p], getattr(s, name)[p])
    assert s.total_cycle_time < r.total_cycle_time


def test_steps_honour_dt_max():
    for dt in (120.0, 300.0):
        r = run(LyophilizationInput(n_nodes=12, dt_max=dt))
        assert np.diff(r.time).max() <= dt * (1 + 1e-12)


# ---------------------------------------------------------------- smoothness and determinism

def front_at_observations(h_shelf, rp):
    inp = LyophilizationInput(n_nodes=12, dt_max=120.0, h_shelf=h_shelf, dried_layer_pore_radius=rp)
    r = run(inp)
    return np.interp([5 * 3600.0, 15 * 3600.0, 25 * 3600.0], r.time, r.T_front)


@pytest.mark.parametrize("which", ["h_shelf", "rp"])
def test_finite_differences_are_smooth(which):
    h, rp = 20.0, 3e-5

    def derivative(rel):
        if which == "h_shelf":
            d = h * rel
            return (front_at_observations(h + d, rp) - front_at_observations(h - d, rp)) / (2 * d)
        d = rp * rel
        return (front_at_observations(h, rp + d) - front_at_observations(h, rp - d)) / (2 * d)

    coarse_step, fine_step = derivative(1e-4), derivative(1e-6)
    assert np.all(coarse_step != 0.0)
    np.testing.assert_allclose(fine_step, coarse_step, rtol=1e-2)


def _run_dumped(dump):
    r = LyophilizationModel(LyophilizationInput.model_validate(dump)).run()
    return {name: getattr(r, name) for name in ARRAYS}, r.metadata


def test_dump_and_revalidation_in_another_process_is_bit_identical():
    inputs = [coarse(), coarse(chamber_pressure_mode="closed_loop", freeze_recipe=FreezeRecipe(hold_min=30))]
    dumps = [inp.model_dump(mode="json") for inp in inputs]
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        remote = list(pool.map(_run_dumped, dumps))
    for inp, (arrays, metadata) in zip(inputs, remote):
        here = run(inp)
        assert run(inp) == here
        for name in ARRAYS:
            assert np.array_equal(getattr(here, name), arrays[name])
        assert here.metadata == metadata


# ---------------------------------------------------------------- horizons, loop, services, logging

def test_never_drying_setpoint_ends_incomplete(caplog):
    inp = coarse(shelf_temperature_profile=[(0.0, -35.0)], chamber_pressure_profile=[(0.0, 30.0)])
    with caplog.at_level(logging.WARNING, logger="kelvane.suites.pharma.lyophilization.models"):
        r = run(inp)
    md = r.metadata
    assert not md["primary_drying_complete"] and not md["secondary_drying_complete"]
    assert md["n_secondary_steps"] == 0 and md["max_secondary_temperature_C"] is None
    assert r.primary_drying_end_time == r.total_cycle_time == r.time[-1] == inp.max_primary_drying_time
    assert np.all(r.sublimation_rate >= 0.0)
    [rec] = [rec for rec in caplog.records if rec.name == "kelvane.suites.pharma.lyophilization.models"]
    assert rec.msg == "Primary drying incomplete after %.1f h: front at %.1f %% of the fill height."
    assert rec.args[0] == pytest.approx(100.0)


def test_info_records_keep_their_arguments(caplog):
    with caplog.at_level(logging.INFO, logger="kelvane.suites.pharma.lyophilization.models"):
        r = run(coarse())
    msgs = [(rec.msg, rec.args) for rec in caplog.records if rec.name.endswith(".models")]
    assert msgs[0][0] == "Primary drying ended at %.2f h after %d steps (max interface %.2f °C)."
    assert msgs[0][1] == (r.primary_drying_end_time / 3600.0, r.metadata["n_primary_steps"],
                          r.max_product_temperature)
    assert msgs[-1] == ("Cycle finished: total %.2f h.", (r.total_cycle_time / 3600.0,))


def test_closed_loop_follows_the_chamber(caplog):
    with caplog.at_level(logging.DEBUG, logger="kelvane.suites.pharma.lyophilization.models"):
        r = run(coarse(chamber_pressure_mode="closed_loop"))
    assert r.metadata["chamber_pressure_mode"] == "closed_loop"
    assert np.all(r.chamber_pressure_actual > 0.0)
    assert not np.allclose(r.chamber_pressure_actual, 10.0)
    passes = [rec.args[0] for rec in caplog.records if rec.msg.startswith("Closed-loop chamber pass")]
    assert passes == [1, 2]


@pytest.mark.parametrize("fields, rtol", [
    (dict(), 0.0),
    (dict(n_nodes=12, dt_max=300.0), 0.0),
    # A weak condenser and a leak: the pressure climbs to about 1.5 kPa, compared with a BDF
    # integration at rtol 1e-9 (the exact solution is the BDF's limit).
    (dict(chamber_leak_rate=0.01, condenser_pumping_coefficient=1e-9), 1e-9),
])
def test_closed_loop_pressure_is_the_chamber_integration_of_its_rates(fields, rtol):
    # The closed loop solves the chamber balance exactly on each interval of the rate series;
    # ChamberModel.run_from_rates integrates the same balance with BDF.
    inp = LyophilizationInput(chamber_pressure_mode="closed_loop", **fields)
    r = run(inp)
    chamber = ChamberModel(V_chamber=inp.chamber_volume, n_vials=inp.n_vials, A_vial=inp.vial_cross_section,
                           T_chamber=inp.chamber_gas_temperature, leak_rate=inp.chamber_leak_rate,
                           condenser_capacity=inp.condenser_capacity,
                           condenser_temperature=inp.condenser_temperature,
                           condenser_pumping_coefficient=inp.condenser_pumping_coefficient)
    if rtol:
        chamber.rtol, chamber.atol = rtol, 1e-12
    rates = r.sublimation_rate * inp.vial_cross_section * inp.n_vials
    traj = chamber.run_from_rates(r.time, rates, n_points=400)
    bdf = np.interp(r.time, traj.t, traj.P_chamber)
    assert np.all(np.abs(r.chamber_pressure_actual - bdf) <= 1e-4 + 1e3 * rtol * bdf)
    assert np.ptp(r.chamber_pressure_actual) > 1.0


def test_secondary_water_activity_endpoint():
    inp = coarse(endpoint_mode="water_activity", target_water_activity=0.2)
    r = run(inp)
    assert r.metadata["secondary_drying_complete"]
    T_mean_end = r.T_front[-1]  # the cake is nearly isothermal at the end
    a_w = PhaseEquilibrium.water_activity_sorption(r.residual_moisture[-1], "gab", inp.sorption_params, T_mean_end)
    assert a_w == pytest.approx(0.2, abs=5e-3)


def test_replaced_services_are_called_through_python(monkeypatch):
    inp = coarse()
    native = run(inp)
    rate = mass_transfer_rate(-30.0, 10.0, 0.005, 3e-5, 0.9, 2.0)
    original = PorousMediaTransport.effective_vapor_permeability
    monkeypatch.setattr(PorousMediaTransport, "effective_vapor_permeability",
                        staticmethod(lambda *a: 2.0 * original(*a)))
    assert mass_transfer_rate(-30.0, 10.0, 0.005, 3e-5, 0.9, 2.0) == pytest.approx(2.0 * rate, rel=1e-12)
    assert run(inp).primary_drying_end_time < native.primary_drying_end_time
    monkeypatch.undo()
    assert run(inp) == native


@pytest.mark.parametrize("fields", [
    {},
    {"chamber_pressure_mode": "closed_loop"},
    {"dried_layer_pore_radius": 1e-162},
    # A specific resistance at 30 °C within a factor 4 of the double range: checked at every step.
    {"dried_layer_pore_radius": 1e-305, "max_primary_drying_time": 36000.0},
])
def test_a_run_through_the_native_permeability_equals_one_through_python(monkeypatch, fields):
    # The step loop skips the cake checks its pre-run check proved; the same function called
    # through Python runs every check at every step, and gives the same run.
    inp = coarse(**fields)
    native = run(inp)
    original = PorousMediaTransport.effective_vapor_permeability
    monkeypatch.setattr(PorousMediaTransport, "effective_vapor_permeability", staticmethod(lambda *a: original(*a)))
    assert run(inp) == native


@pytest.mark.parametrize("fields", [
    {"chamber_pressure_mode": None},
    {"condenser_overload_severity": None},
    {"endpoint_mode": "water_activity", "sorption_model": None},
])
def test_unchecked_record_with_none_text_gets_the_shared_type_error(fields):
    inp = LyophilizationInput.model_construct(**{**dict(coarse()), **fields})
    name = [k for k, v in fields.items() if v is None][0]
    with pytest.raises(TypeError, match=rf"^Argument '{name}' has incorrect type \(expected str, got NoneType\)$"):
        LyophilizationModel(inp).run()


def test_an_unchecked_start_below_absolute_zero_is_refused_by_the_primary_stage():
    # The record bounds the field; an unchecked record reached the front solver and ran.
    inp = LyophilizationInput.model_construct(**{**dict(coarse()), "initial_product_temperature": -300.0})
    with pytest.raises(ValueError) as err:
        LyophilizationModel(inp).run()
    assert str(err.value) == "initial_product_temperature = -300.0 °C is at or below absolute zero (-273.15 °C)."


def test_secondary_stage_matches_the_desorption_solver():
    # Constant shelf at 10 Pa with kv_scale 1, so the model's bottom coefficient Kv(P) is h_shelf
    # exactly and both solvers take 60 s steps; h_top differs from h_shelf, so exchanging the two
    # faces' coefficients shows. The desorption solver starts from a uniform temperature, the model
    # from the end-of-primary profile: the temperatures agree once that start has diffused away.
    from kelvane.suites.pharma.lyophilization.desorption_stage import distributed_desorption_stage
    inp = LyophilizationInput(shelf_temperature_profile=[(0.0, -10.0)], chamber_pressure_profile=[(0.0, 10.0)],
                              dt_max=60.0, h_shelf=20.0, h_top=2.0, initial_product_temperature=-12.0,
                              collapse_temperature=0.0)
    r = LyophilizationModel(inp).run()
    tp = r.primary_drying_end_time
    start = int(np.flatnonzero(r.time == tp)[0])
    after = r.time > tp
    t_model, c_model, T_model = r.time[after], r.residual_moisture[after], r.T_bottom[after]
    assert r.metadata["secondary_drying_complete"]

    def reference(**swap):
        d = distributed_desorption_stage(inp.model_copy(update=swap), tp, float(r.T_front[start]), n_nodes=20)
        return np.asarray(d.t), np.asarray(d.mean_moisture), np.asarray(d.T_profile)[:, 0]

    t_ref, c_ref, T_ref = reference()
    n = min(len(t_ref), len(t_model)) - 1          # the model interpolates its last sample
    assert abs(len(t_ref) - len(t_model)) <= 1
    np.testing.assert_array_equal(t_ref[:n], t_model[:n])
    late = t_model[:n] >= tp + 3600.0
    np.testing.assert_allclose(T_model[:n][late], T_ref[:n][late], rtol=0, atol=1e-5)
    np.testing.assert_allclose(c_model[:n], c_ref[:n], rtol=2e-4)

    _, c_swap, T_swap = reference(h_shelf=2.0, h_top=20.0)
    assert np.max(np.abs(T_swap[:n][late] - T_model[:n][late])) > 1e-2


def test_end_of_primary_sample_is_interpolated_in_every_history():
    # Ramps in both programmes across the end of primary drying, so that every history moves in
    # the step that crosses the end; steps are dt_max long there.
    inp = LyophilizationInput(shelf_temperature_profile=[(0.0, -40.0), (60.0, -20.0), (600.0, -20.0), (6000.0, 10.0)],
                              chamber_pressure_profile=[(0.0, 8.0), (6000.0, 14.0)], dt_max=300.0, n_nodes=12,
                              initial_bound_water=0.0)
    r = LyophilizationModel(inp).run()
    tp = r.primary_drying_end_time
    N = int(np.flatnonzero(r.time == tp)[0])
    assert r.time[N - 1] < tp < r.time[N - 1] + inp.dt_max
    assert r.X_front[N] == 0.999 * inp.fill_height
    t_min = tp / 60.0
    np.testing.assert_allclose(r.T_shelf[N], -20.0 + 30.0 * (t_min - 600.0) / 5400.0, rtol=0, atol=1e-9)
    np.testing.assert_allclose(r.chamber_pressure_actual[N], 8.0 + 6.0 * t_min / 6000.0, rtol=0, atol=1e-9)
    for name in ("time", "T_front", "T_bottom", "sublimation_rate", "X_front", "chamber_pressure_actual", "T_shelf"):
        y = np.asarray(getattr(r, name))
        step, last = y[N] - y[N - 1], y[N - 1] - y[N - 2]
        assert step != 0.0, name                     # not left at the previous step
        if name != "sublimation_rate":               # the rate turns in the last step
            assert np.sign(step) == np.sign(last) and abs(step) < 2.0 * abs(last), name


# ---------------------------------------------------------------- ends of the valid ranges

@pytest.mark.parametrize("field, value, message", [
    ("fill_height", 1e-7, r"^fill_height must be >= 1e-06 m; got 1e-07: the first dried layer is 0\.001 of it .*\.$"),
    ("fill_height", 5e-324, r"^fill_height must be >= 1e-06 m; got 5e-324: .*\.$"),
    ("dt_max", 5e-324, r"^dt_max must be >= 0\.0006192 s; got 5e-324: the drying horizon of 619200\.0 s would take more than "),
    ("dried_layer_thermal_conductivity", 5e-324, r"^dried_layer_thermal_conductivity=5e-324 leaves the run "),
    ("dried_layer_thermal_conductivity", 1e300, r"^dried_layer_thermal_conductivity=1e\+300 leaves the run "),
    ("dried_layer_specific_heat", 5e-324, r"^dried_layer_specific_heat=5e-324 leaves"),
    ("dried_layer_solid_density", 5e-324, r"^dried_layer_solid_density=5e-324 leaves"),
    # The cake's specific resistance, which the flux divides by, leaves the double range (its
    # permeability, 1.12e-321 for the pore radius, does not).
    ("dried_layer_porosity", 5e-324, r"^dried_layer_porosity = 5e-324 takes the specific resistance \(1/s\) out of "
                                     r"the floating-point range \(inf\)\.$"),
    ("dried_layer_pore_radius", 5e-324, r"^dried_layer_pore_radius = 5e-324 takes the specific resistance "),
    ("dried_layer_tortuosity", 1e308, r"^dried_layer_tortuosity = 1e\+308 takes the specific resistance "),
    ("frozen_thermal_conductivity", 5e-324, r"^frozen_thermal_conductivity=5e-324 leaves"),
    ("frozen_specific_heat", 5e-324, r"^frozen_specific_heat=5e-324 leaves"),
    ("frozen_density", 5e-324, r"^frozen_density=5e-324 leaves"),
    # Secondary drying: these left NaN and -inf cake temperatures in the result.
    ("effective_diffusivity", 1e300, r"^effective_diffusivity=1e\+300 leaves the run without a finite "
                                     r"secondary-drying Fourier number"),
    ("initial_bound_water", 1e300, r"^initial_bound_water=1e\+300 leaves the run without a finite desorption heat"),
    # A latent heat this small makes the front velocity overflow: an infinite sublimation rate.
    ("sublimation_enthalpy", 5e-324, r"^sublimation_enthalpy=5e-324 leaves the run without a finite result"),
    # A batch this large leaves the double range: the condenser ice load was NaN.
    ("vial_cross_section", 1e308, r"^vial_cross_section=1e\+308 leaves the run without a finite batch sublimation "),
    ("vial_cross_section", 1e305, r"^vial_cross_section=1e\+305 leaves the run without a finite condenser ice load"),
])
def test_inputs_the_run_cannot_compute_with_name_their_field(field, value, message):
    with pytest.raises(ValueError, match=message):
        run(LyophilizationInput(**{"n_nodes": 12, "dt_max": 300.0, field: value}))


@pytest.mark.parametrize("field, message", [
    ("fill_height", r"^fill_height must be >= 1e-06 m; got nan: the first dried layer is 0\.001 of it "),
    ("dt_max", r"^dt_max must be >= 0\.0006192 s; got nan: the drying horizon of 619200\.0 s "),
])
def test_a_nan_the_record_was_not_asked_about_is_refused_by_name(field, message):
    # The record refuses NaN; one built without its checks meets the run's own range.
    inp = LyophilizationInput.model_construct(**{**dict(LyophilizationInput(n_nodes=12)), field: math.nan})
    with pytest.raises(ValueError, match=message):
        run(inp)


def test_batch_energy_of_a_batch_too_large_names_the_vial_cross_section():
    # The run's own figures stay finite; its batch heat of sublimation does not (E_total_kWh was inf).
    inp = LyophilizationInput(n_nodes=12, dt_max=300.0, vial_cross_section=1e300)
    r = run(inp)
    assert np.isfinite(r.metadata["condenser_ice_load_kg"])
    with pytest.raises(ValueError, match=r"^vial_cross_section = 1e\+300 takes the shelf heating energy \(kWh\) out "):
        batch_energy(r, inp)


@pytest.mark.parametrize("field, value", [
    ("fill_height", 1e-6), ("fill_height", 0.1), ("dt_max", 3600.0), ("n_nodes", 5), ("h_top", 0.0),
    ("h_top", 1e300), ("dried_layer_tortuosity", 1e300), ("dried_layer_specific_heat", 1e300),
    ("dried_layer_pore_radius", 1e-162),
    ("dried_layer_solid_density", 1e300), ("frozen_thermal_conductivity", 1e300), ("frozen_density", 1e300),
    ("sublimation_enthalpy", 1e-300), ("sublimation_enthalpy", 1e300), ("effective_diffusivity", 1e250),
    ("initial_bound_water", 1.0), ("vial_cross_section", 5e-324), ("condenser_pumping_coefficient", 5e-324),
    ("chamber_volume", 1e300), ("max_primary_drying_time", 5e-324),
])
def test_inputs_at_the_ends_of_their_ranges_give_a_result(field, value):
    r = run(LyophilizationInput(**{"n_nodes": 12, "dt_max": 300.0, field: value}))
    assert np.isfinite(r.total_cycle_time) and r.total_cycle_time >= r.primary_drying_end_time >= 0.0


LONG = dict(n_nodes=400, dt_max=1e-2, max_primary_drying_time=600.0)  # about 6 s of front-solver steps


@pytest.mark.parametrize("fields", [
    LONG,
    dict(LONG, chamber_pressure_mode="closed_loop"),
    # secondary drying: 2e6 steps of 0.01 s after a short primary stage
    dict(fill_height=1e-6, n_nodes=50, dt_max=1e-2, max_secondary_drying_time=20000.0, effective_diffusivity=1e-20),
])
def test_a_long_run_stops_at_ctrl_c(interrupt_after, fields):
    assert interrupt_after(0.5, run, LyophilizationInput(**fields)) < 1.0
