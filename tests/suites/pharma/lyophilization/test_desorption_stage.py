"""Secondary drying: Thomas solve, the desorption solver and its water-activity endpoint."""
import dataclasses
import math

import numpy as np
import pytest
from scipy.linalg import solve_banded

from kelvane import _typecheck
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.suites.pharma.lyophilization import desorption_stage as ds
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel


def test_public_names():
    assert ds.__all__ == ["DesorptionStageResult", "distributed_desorption_stage", "moisture_to_water_activity",
                          "endpoint_from_water_activity"]
    assert ds._R_GAS == 8.314462618 and ds.LyophilizationInput is LyophilizationInput


@pytest.mark.parametrize("a,b,c,d,x", [
    ([np.nan, 1, 1], [4, 4, 4], [1, 1, np.nan], [5, 6, 5], [1.0, 1.0, 1.0]),
    ([0, 1], [2, 4], [1, 0], [4, 9], [1.0, 2.0]),
    ([7], [2], [9], [3], [1.5]),
])
def test_tridiagonal_exact_rows(a, b, c, d, x):
    args = [np.array(v, float) for v in (a, b, c, d)]
    copies = [v.copy() for v in args]
    np.testing.assert_array_equal(ds._tridiagonal_solve(*args), x)
    for v, w in zip(args, copies):
        np.testing.assert_array_equal(v, w)


def test_tridiagonal_against_banded_and_edges():
    rng = np.random.default_rng(0)
    n = 30
    a, c = rng.standard_normal(n), rng.standard_normal(n)
    b = 4 + rng.random(n)
    d = rng.standard_normal(n)
    ab = np.vstack([np.r_[0, c[:-1]], b, np.r_[a[1:], 0]])
    np.testing.assert_allclose(ds._tridiagonal_solve(a, b, c, d), solve_banded((1, 1), ab, d), rtol=1e-12)
    zero = ds._tridiagonal_solve([0, 1.0], [0.0, 1.0], [1.0, 0], [1.0, 1.0])
    assert not math.isfinite(zero[0])
    with pytest.raises(IndexError):
        ds._tridiagonal_solve([], [], [], [])


def base(**kw):
    inp = LyophilizationInput(**kw)
    return inp


@pytest.mark.parametrize("d_eff,dt", [(0.0, 60.0), (1e-9, 60.0), (5e-9, 0.5 * (0.01 / 19) ** 2 / 5e-9), (1e-7, 5.0)])
def test_time_step_rule(d_eff, dt):
    res = ds.distributed_desorption_stage(base(effective_diffusivity=d_eff, target_residual_moisture=0.059), 100.0,
                                          -20.0)
    assert res.t[0] == pytest.approx(100.0 + dt, rel=1e-12) and res.t_end == res.t[-1]


def test_no_diffusion_first_order_decay_and_mass_balance():
    # Uniform temperature equal to the shelf, no desorption heat: T stays put and each node decays as 1/(1 + dt k).
    inp = base(effective_diffusivity=0.0, desorption_enthalpy=0.0, shelf_temperature_profile=[(0.0, 20.0), (10.0, 50.0)],
               target_residual_moisture=0.0)
    res = ds.distributed_desorption_stage(inp, 0.0, 20.0, n_nodes=8)
    assert res.C_b_profile.shape == (len(res.t), 8) and np.all(res.C_b_profile[:, -1] == 0.0)
    np.testing.assert_allclose(res.T_profile, 20.0, atol=1e-12)
    k = 2.0e6 * math.exp(-6.0e4 / (8.314462618 * (20.0 + 273.16)))
    steps = np.arange(1, len(res.t) + 1)
    np.testing.assert_allclose(res.C_b_profile[:, 0], 0.06 / (1 + 60.0 * k) ** steps, rtol=1e-10)
    # trapezoid mean of a profile that is uniform except the top node held at 0
    np.testing.assert_allclose(res.mean_moisture, res.C_b_profile[:, 0] * (1 - 1 / (2 * 7)), rtol=1e-12)
    # the mean decays as the first-order law over the run (with the open-top node)
    assert res.mean_moisture[-1] < res.mean_moisture[0]
    assert len(res.t) == 4320 and res.t_end == 259200.0 and res.endpoint_reached is False


def test_bound_water_balance():
    # Nodes 0 .. n-2 (unit weights; the top node is held at 0) lose each step exactly what desorbed
    # at the start-of-step rate plus what diffused out through the open top: the implicit rows conserve it.
    inp = base(effective_diffusivity=2e-9, target_residual_moisture=0.03)
    res = ds.distributed_desorption_stage(inp, 0.0, -15.0, n_nodes=10)
    dx, dt = 0.01 / 9, res.t[0]
    r = 2e-9 * dt / dx**2
    C = np.vstack([np.full(10, 0.06), res.C_b_profile])
    T = np.vstack([np.full(10, -15.0), res.T_profile])
    kd = 2.0e6 * np.exp(-6.0e4 / (8.314462618 * (T[:-1] + 273.16)))
    lost = C[:-1, :-1].sum(axis=1) - C[1:, :-1].sum(axis=1)
    desorbed = dt * (kd[:, :-1] * C[1:, :-1]).sum(axis=1)
    out_top = r * C[1:, -2]
    assert res.endpoint_reached and len(res.t) > 100 and np.all(np.diff(T[:, 0]) != 0)
    np.testing.assert_allclose(lost, desorbed + out_top, rtol=1e-9)


def test_stops_at_residual_target_and_water_activity():
    r1 = ds.distributed_desorption_stage(base(target_residual_moisture=0.06), 0.0, -10.0)
    assert len(r1.t) == 1 and r1.endpoint_reached is True
    inp = base(endpoint_mode="water_activity", target_water_activity=0.2)
    r2 = ds.distributed_desorption_stage(inp, 0.0, 10.0)
    aw = [PhaseEquilibrium.water_activity_sorption(m, "gab", inp.sorption_params, float(np.mean(T)))
          for m, T in zip(r2.mean_moisture, r2.T_profile)]
    assert aw[-1] <= 0.2 < aw[-2] and r2.endpoint_reached


def test_replaced_isotherm_is_called(monkeypatch):
    calls = []

    def fake(X, model, params, T):
        calls.append((X, model, T))
        return 0.0

    monkeypatch.setattr(ds.PhaseEquilibrium, "water_activity_sorption", staticmethod(fake))
    res = ds.distributed_desorption_stage(base(endpoint_mode="water_activity"), 0.0, 10.0)
    assert len(res.t) == 1 and calls[0][1] == "gab"
    assert ds.moisture_to_water_activity(0.03, {}, "oswin") == 0.0 and calls[-1] == (0.03, "oswin", 25.0)


def test_non_finite_start_takes_no_step():
    res = ds.distributed_desorption_stage(base(), math.inf, 0.0, n_nodes=6)
    assert res.t.size == 0 and res.C_b_profile.shape == (0, 6) and res.t_end == math.inf
    assert res.endpoint_reached is False


@pytest.mark.parametrize("t0,n_steps,t_end", [
    (1e20, 0, 1e20),                  # t + 60 s rounds back to t: no step at all
    (2.0**59 - 640.0, 10, 2.0**59),  # steps of 64 s up to 2**59, where the spacing of doubles becomes 128 s
])
def test_start_time_beyond_step_resolution_ends(t0, n_steps, t_end):
    # A cold cake with no diffusion never reaches the target, so only the clock could end the run.
    inp = base(effective_diffusivity=0.0, desorption_A=1e3, desorption_Ea=1.5e5, target_residual_moisture=0.0,
               shelf_temperature_profile=[(0.0, -90.0)])
    res = ds.distributed_desorption_stage(inp, t0, -90.0, n_nodes=5)
    assert len(res.t) == n_steps and res.t_end == t_end and res.endpoint_reached is False


def test_endpoint_reached_field():
    assert [f.name for f in dataclasses.fields(ds.DesorptionStageResult)][-1] == "endpoint_reached"
    assert ds.DesorptionStageResult(np.zeros(0), np.zeros((0, 5)), np.zeros((0, 5)), np.zeros(0), 0.0).endpoint_reached


@pytest.mark.parametrize("kwargs,call,message", [
    ({"effective_diffusivity": -1e-12}, {}, r"^Effective diffusivity must be >= 0 m²/s; got -1e-12\.$"),
    ({}, {"n_nodes": 4}, r"^n_nodes must be >= 5; got 4\.$"),
])
def test_validation(kwargs, call, message):
    inp = base()
    for k, v in kwargs.items():
        object.__setattr__(inp, k, v) if k == "effective_diffusivity" else None
    with pytest.raises(ValueError, match=message):
        ds.distributed_desorption_stage(inp, 0.0, 0.0, **call)


@pytest.mark.parametrize("kwargs, t_cake_start, message", [
    ({}, -300.0, r"^t_cake_start = -300\.0 °C is at or below absolute zero \(-273\.15 °C\)\.$"),
    ({}, -273.15, r"^t_cake_start = -273\.15 °C is at or below absolute zero \(-273\.15 °C\)\.$"),
    # These gave an infinite cake temperature and one far below absolute zero.
    ({}, 1e308, r"^the cake's starting temperature = 1e\+308 takes the cake temperature and moisture out of the "),
    ({"initial_bound_water": 1e4}, 20.0, r"^the cake temperature falls to -\d+\.\d+ °C at t = 60\.0 s, at or below "
                                         r"absolute zero \(-273\.15 °C\): the rate constants desorption_A = 2000000\.0 "
                                         r"1/s and desorption_Ea = 60000\.0 J/mol desorb the bound water "
                                         r"\(initial_bound_water = 10000\.0\) within one step of 60\.0 s, faster than "
                                         r"the cake's faces can heat it\.$"),
])
def test_impossible_cake_temperatures(kwargs, t_cake_start, message):
    with pytest.raises(ValueError, match=message):
        ds.distributed_desorption_stage(base(**kwargs), 0.0, t_cake_start)


# Fast kinetics at the ends of the calibration ranges desorb 0.2 kg/kg within one step.
FAST = dict(initial_bound_water=0.2, desorption_A=1e9, desorption_Ea=2e4)


@pytest.mark.parametrize("run", [
    lambda: ds.distributed_desorption_stage(base(**FAST), 0.0, -20.0),
    lambda: LyophilizationModel(base(**FAST)).run(),  # the process model's own secondary stage
])
def test_a_cake_cooled_below_absolute_zero_names_the_kinetics_the_water_and_the_step(run):
    with pytest.raises(ValueError) as err:
        run()
    message = str(err.value)
    assert message.startswith("the cake temperature falls to -")
    assert message.endswith(", at or below absolute zero (-273.15 °C): the rate constants desorption_A = "
                            "1000000000.0 1/s and desorption_Ea = 20000.0 J/mol desorb the bound water "
                            "(initial_bound_water = 0.2) within one step of 60.0 s, faster than the cake's faces can "
                            "heat it.")


def test_water_activity_helpers():
    params = {"Xm": 0.05, "C": 10.0, "K": 0.9}
    aw = ds.moisture_to_water_activity(0.03, params)
    assert aw == PhaseEquilibrium.water_activity_sorption(0.03, "gab", params, 25.0)
    with pytest.raises(TypeError):
        ds.moisture_to_water_activity([0.03, 0.04], params)
    with pytest.raises(TypeError, match="'params'"):
        ds.moisture_to_water_activity(0.03, [1, 2])
    hist = ds.DesorptionStageResult(np.array([10.0, 20.0, 30.0, 40.0]), np.zeros((4, 1)), np.zeros((4, 1)),
                                    np.array([0.05, 0.02, 0.03, 0.001]), 40.0)
    target = ds.moisture_to_water_activity(0.02, params)
    assert ds.endpoint_from_water_activity(hist, target, params) == 20.0
    assert ds.endpoint_from_water_activity(hist, 1e-9, params) == 40.0
    empty = ds.DesorptionStageResult(np.array([]), np.zeros((0, 1)), np.zeros((0, 1)), np.array([1.0]), 0.0)
    with _typecheck.suspended():  # a model outside the annotation's words, never asked for an empty result
        assert ds.endpoint_from_water_activity(empty, 0.3, params, model="nonsense") == 0.0
    for bad in (0, 1, -0.5, math.nan):
        with pytest.raises(ValueError, match=r"^a_w_target must be in \(0, 1\); got "):
            ds.endpoint_from_water_activity(hist, bad, params)
    with pytest.raises(ValueError, match=r"got 1\.0\.$"):
        ds.endpoint_from_water_activity(hist, 1, params)
    with pytest.raises(ValueError, match=r"^a_w_target must be in \(0, 1\); got nan\.$"):
        ds.endpoint_from_water_activity(hist, math.nan, params)
