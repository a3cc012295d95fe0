"""Calibration of the freeze-drying model: records, residual vector, least squares, Laplace
posterior, the unified fitting call, synthetic observations, and twin experiments on the
real process model."""

import inspect
import logging
import math
import warnings
from decimal import Decimal
from types import SimpleNamespace

import numpy as np
import pytest

from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization import calibration as cal
from kelvane.suites.pharma.lyophilization import reference, valvetest

SUPPORTED = "['contact_fraction', 'desorption_A', 'desorption_Ea', 'gap_distance', 'h_shelf', 'rp']"
WEAK = (
    "Fitting h_shelf and rp together without a VALVETEST channel can be poorly identified (shelf heat "
    "transfer vs dried-layer resistance). Add a pressure-rise observation or fit them separately."
)

# ---------------------------------------------------------------- stand-ins

GRID = np.linspace(0.0, 1000.0, 21)
T_DESIGN = np.linspace(0.02, 0.08, 21)  # dT/dh_shelf along the run, °C per W/(m²·K)
R_DESIGN = np.linspace(-1.0e5, -3.0e5, 21)  # dT/drp, °C per m
TRUE = {"h_shelf": 30.0, "rp": 4e-5}


def affine_series(h, rp):
    """Front temperature and flux, affine in (h_shelf, rp)."""
    T = -40.0 + 0.005 * GRID + T_DESIGN * h + R_DESIGN * rp
    m = 1e-4 + 1e-6 * h * (1.0 + GRID / 1000.0) + 0.5 * rp * (2.0 - GRID / 1000.0)
    return T, m


class AffineModel:
    """A process model whose outputs are affine in h_shelf and the pore radius."""

    runs = []

    def __init__(self, inp):
        self.inp = inp

    def run(self):
        AffineModel.runs.append(self.inp)
        T, m = affine_series(self.inp.h_shelf, self.inp.dried_layer_pore_radius)
        return SimpleNamespace(time=GRID, T_front=T, sublimation_rate=m, primary_drying_end_time=800.0)


class ForbiddenModel:
    def __init__(self, inp):
        raise AssertionError("the model must not run")


def fake_pressure_rise(calls):
    def simulate(result, t_start, t_window=30.0, V_chamber=0.5, T_chamber=25.0, leak_rate=0.0, n_vials=1000):
        calls.append((t_start, t_window, n_vials))
        n = max(int(t_window), 20)
        p = 10.0 + np.linspace(0.0, 1.0, n) * (result.T_front[-1] + 60.0)
        return valvetest.ValvetestCurve(
            t=np.linspace(0.0, t_window, n), P_chamber=p, dPdt=np.zeros(n), sublimation_rate=np.zeros(n),
            T_interface_est=np.zeros(n))

    return simulate


def curve_of(p):
    p = np.asarray(p, dtype=float)
    z = np.zeros(p.size)
    return valvetest.ValvetestCurve(t=np.arange(p.size, dtype=float), P_chamber=p, dPdt=z, sublimation_rate=z,
                                    T_interface_est=z)


@pytest.fixture
def affine(monkeypatch):
    AffineModel.runs.clear()
    monkeypatch.setattr(cal, "LyophilizationModel", AffineModel)
    return AffineModel


def affine_observations(h=TRUE["h_shelf"], rp=TRUE["rp"], t=GRID[2:19], noise=None, **extra):
    T, m = affine_series(h, rp)
    T_obs, m_obs = np.interp(t, GRID, T), np.interp(t, GRID, m)
    if noise is not None:
        rng = np.random.default_rng(noise)
        T_obs = T_obs + 0.3 * rng.standard_normal(t.size)
        m_obs = m_obs + 2e-6 * rng.standard_normal(t.size)
    return cal.CalibrationData(t=np.asarray(t, float), T_product_meas=T_obs, sublimation_rate_meas=m_obs, **extra)


class Capture:
    """A least-squares solver that hands back its start point and keeps the residual function."""

    def __init__(self):
        self.calls = []

    def least_squares(self, fun, x0, **kw):
        self.calls.append((fun, np.array(x0), kw))
        r = fun(x0)
        return SimpleNamespace(x=np.array(x0), fun=r, jac=np.ones((r.size, len(x0))), nfev=1, success=True)


@pytest.fixture
def capture(monkeypatch):
    c = Capture()
    monkeypatch.setattr(cal, "scipy", SimpleNamespace(optimize=c))
    return c


# ---------------------------------------------------------------- module surface and records


def test_module_tables_and_names():
    assert cal.__all__ == [
        "CalibrationData", "CalibrationResult", "BayesianCalibrationResult", "CalibrationFitResult", "calibrate",
        "calibrate_bayesian", "fit_lyo", "synthetic_observations", "synthetic_pressure_rise",
        "synthetic_multivial_observations"]
    assert cal._SILENCED_LOGGERS == ("kelvane.core.stefan_front", "kelvane.suites.pharma.lyophilization.models")
    assert cal._PARAM_FIELDS == {
        "h_shelf": "h_shelf", "rp": "dried_layer_pore_radius", "contact_fraction": "contact_fraction",
        "gap_distance": "gap_distance", "desorption_A": "desorption_A", "desorption_Ea": "desorption_Ea"}
    assert list(cal._DEFAULT_DOMAIN) == list(cal._PARAM_FIELDS)
    assert cal._DEFAULT_DOMAIN["h_shelf"] == (1.0, 200.0) and cal._DEFAULT_DOMAIN["desorption_A"] == (1000.0, 1e9)
    assert cal.scipy.optimize.least_squares.__module__.startswith("scipy.optimize")
    assert inspect.signature(cal.fit_lyo).parameters["params"].default == ("h_shelf",)
    assert cal.CalibrationData.__module__ == cal.__name__


def test_records_defaults():
    a = cal.CalibrationData(np.zeros(2), np.zeros(2), np.zeros(2))
    b = cal.CalibrationResult({}, np.zeros(0), 0.0, 0.0, np.zeros((0, 0)))
    assert (a.valvetest, a.vial_T_product, a.vial_sublimation_rate) == (None, None, None)
    assert b.metadata == {} and b.metadata is not cal.CalibrationResult({}, None, 0, 0, None).metadata
    with pytest.raises(TypeError):
        hash(b)
    with pytest.raises(TypeError):
        cal.CalibrationFitResult({}, None, {}, None, 0.0, 0.0, 0.0)  # method is required


def fit_record(**kw):
    base = dict(best_params={"h_shelf": np.float64(12.3456789), "rp": 3}, covariance=np.array([[3.5e-9, np.nan],
                [1.25e-7, 2.0]]), stderr={"h_shelf": 0.1234565, "rp": 1.5e-6}, credible_intervals=None,
                residual_norm=np.float64(0.5), r2_T=1, r2_m=0.25, method="lsq")
    base.update(kw)
    return cal.CalibrationFitResult(**base)


def test_fit_summary():
    rec = fit_record(credible_intervals=None, posterior_samples={"h_shelf": np.zeros(3)})
    d = rec.to_dict()
    assert list(d) == ["method", "best_params", "stderr", "credible_intervals", "covariance", "residual_norm",
                       "r2_T", "r2_m", "metadata"]
    assert d["best_params"] == {"h_shelf": 12.345679, "rp": 3.0}
    assert all(type(v) is float for v in d["best_params"].values())
    assert d["stderr"] == {"h_shelf": 0.123456, "rp": 2e-06}
    assert d["credible_intervals"] is None
    assert d["covariance"][0][0] == 0.0 and math.isnan(d["covariance"][0][1]) and d["covariance"][1] == [1.2e-07, 2.0]
    assert (d["residual_norm"], d["r2_T"], d["r2_m"]) == (0.5, 1.0, 0.25)
    d["metadata"]["seen"] = True
    assert rec.metadata == {"seen": True}

    bayes = fit_record(method="bayesian", credible_intervals={"h_shelf": (1, 2.0000004, 9)}, best_params={}).to_dict()
    assert bayes["credible_intervals"] == {"h_shelf": [1.0, 2.0]} and bayes["best_params"] == {}


# ---------------------------------------------------------------- model evaluation


@pytest.mark.parametrize("names, params, written", [
    (["h_shelf", "rp", "contact_fraction"], [25.0, 2e-5], {"h_shelf": 25.0, "dried_layer_pore_radius": 2e-5}),
    (["h_shelf", "rp"], np.array([25.0, 2e-5, 7.0]), {"h_shelf": 25.0, "dried_layer_pore_radius": 2e-5}),
    (["h_shelf", "h_shelf"], [25.0, 40], {"h_shelf": 40.0}),
    ([], [1.0], {}),
    (["gap_distance"], ["0.001"], {"gap_distance": 0.001}),
])
def test_apply_params(names, params, written):
    base = LyophilizationInput()
    inp = cal._apply_params(base, params, names)
    assert inp is not base and base == LyophilizationInput()
    expected = LyophilizationInput(**written)
    assert inp == expected
    assert all(type(getattr(inp, f)) is float for f in written)


def test_apply_params_refusals():
    base = LyophilizationInput()
    with pytest.raises(TypeError, match=r"Argument 'names' has incorrect type \(expected list, got tuple\)"):
        cal._apply_params(base, [1.0], ("h_shelf",))
    with pytest.raises(KeyError, match="kv"):
        cal._apply_params(base, [1.0], ["kv"])
    with pytest.raises(ValueError):  # the record's own validation
        cal._apply_params(base, [-1.0], ["h_shelf"])
    assert base == LyophilizationInput()


def test_silence_loggers_raises_both_every_time():
    loggers = [logging.getLogger(n) for n in cal._SILENCED_LOGGERS]
    for lg in loggers:
        lg.setLevel(logging.DEBUG)
    assert cal._silence_loggers() is None
    assert [lg.level for lg in loggers] == [logging.CRITICAL] * 2
    loggers[0].setLevel(logging.INFO)
    cal._silence_loggers()
    assert loggers[0].level == logging.CRITICAL


def test_run_model_samples_with_held_ends(affine):
    logging.getLogger(cal._SILENCED_LOGGERS[1]).setLevel(logging.DEBUG)
    obs = SimpleNamespace(t=np.array([-50.0, 500.0, 5000.0]))
    T, m, result = cal._run_model(LyophilizationInput(), [20.0], ["h_shelf"], obs)
    T_ref, m_ref = affine_series(20.0, 3e-5)
    np.testing.assert_array_equal(T, [T_ref[0], T_ref[10], T_ref[-1]])
    np.testing.assert_array_equal(m, [m_ref[0], m_ref[10], m_ref[-1]])
    assert result.primary_drying_end_time == 800.0
    assert logging.getLogger(cal._SILENCED_LOGGERS[1]).level == logging.CRITICAL


# ---------------------------------------------------------------- residual vector


def test_residual_blocks(affine, capture, monkeypatch):
    calls = []
    monkeypatch.setattr(cal, "simulate_pressure_rise", fake_pressure_rise(calls))
    T, m = affine_series(20.0, 3e-5)
    t = GRID[[3, 7, 12]]
    base = dict(t=t, T_product_meas=np.interp(t, GRID, T) - 1.0, sublimation_rate_meas=np.interp(t, GRID, m))
    obs = cal.CalibrationData(**base)
    cal.calibrate(obs, LyophilizationInput(), {"h_shelf": (10.0, 30.0)}, sigma_T=0.5)
    fun = capture.calls[0][0]
    np.testing.assert_array_equal(fun(np.array([20.0])), [2.0, 2.0, 2.0, 0.0, 0.0, 0.0])
    assert calls == []

    p_sim = fake_pressure_rise([])(SimpleNamespace(T_front=T), 0.0).P_chamber
    for p_meas, n in [(np.linspace(5.0, 45.0, 40), 30), (np.full(10, 12.0), 10)]:
        obs.valvetest = curve_of(p_meas)
        r = fun(np.array([20.0]))
        sigma_p = max(np.ptp(p_meas), 1e-6)
        assert r.size == 6 + n
        np.testing.assert_allclose(r[6:], (p_sim[:n] - p_meas[:n]) / sigma_p, rtol=1e-15)
    assert calls[-1] == (t[-1], 30.0, 1000)

    obs_desc = cal.CalibrationData(t=t[::-1].copy(), T_product_meas=base["T_product_meas"][::-1].copy(),
                                   sublimation_rate_meas=base["sublimation_rate_meas"][::-1].copy(),
                                   valvetest=curve_of(np.full(3, 1.0)))
    cal.calibrate(obs_desc, LyophilizationInput(), {"h_shelf": (10.0, 30.0)})
    assert calls[-1][0] == t[0]
    obs_desc.valvetest = curve_of([])
    with pytest.raises(ValueError, match="zero-size array"):
        capture.calls[-1][0](np.array([20.0]))


def test_exact_model_gives_zero_residuals(affine, capture):
    obs = affine_observations(h=20.0, rp=3e-5)
    cal.calibrate(obs, LyophilizationInput(), {"h_shelf": (10.0, 30.0), "rp": (1e-5, 5e-5)})
    np.testing.assert_array_equal(capture.calls[0][0](np.array([20.0, 3e-5])), np.zeros(2 * obs.t.size))


# ---------------------------------------------------------------- least squares


@pytest.mark.parametrize("space, obs_kw, error, message", [
    ({}, {}, ValueError, "param_space must declare at least one parameter to fit."),
    ({"h_shelf": (200.0, 1), "kv": (0, 1)}, {}, ValueError,
     f"Unknown calibration parameter(s) ['kv']. Supported: {SUPPORTED}."),
    ({"h_shelf": (200.0, 1)}, {}, ValueError, "Parameter 'h_shelf' bounds must satisfy lo < hi; got (200.0, 1)."),
    ({"rp": (1e-06, 1e-06)}, {}, ValueError, "Parameter 'rp' bounds must satisfy lo < hi; got (1e-06, 1e-06)."),
    ({"h_shelf": (1.0, 2.0, 3.0)}, {}, ValueError, "too many values to unpack (expected 2)"),
    ({"h_shelf": [1.0]}, {}, ValueError, "need more than 1 value to unpack"),
    ({"h_shelf": iter(())}, {}, ValueError, "need more than 0 values to unpack"),
    ({"h_shelf": 5.0}, {}, TypeError, "'float' object is not iterable"),
    ({"h_shelf": (1.0, 2.0)}, {"t": np.zeros(0)}, ValueError, "Observation arrays must be non-empty and equal length."),
    ({"h_shelf": (1.0, 2.0)}, {"sublimation_rate_meas": np.zeros(16)}, ValueError,
     "Observation arrays must be non-empty and equal length."),
])
def test_calibrate_refusals(monkeypatch, space, obs_kw, error, message):
    monkeypatch.setattr(cal, "LyophilizationModel", ForbiddenModel)
    obs = affine_observations()
    for k, v in obs_kw.items():
        setattr(obs, k, v)
    with pytest.raises(error) as e:
        cal.calibrate(obs, LyophilizationInput(), space)
    assert str(e.value) == message


@pytest.mark.parametrize("kw, name, expected", [
    ({"param_space": [("h_shelf", (1, 2))]}, "param_space", "list"),
    ({"param_space": None}, "param_space", "NoneType"),
    ({"param_space": type("D", (dict,), {})(h_shelf=(1, 2))}, "param_space", "D"),
    ({"param_space": {"h_shelf": (1, 2)}, "x0": [1.0]}, "x0", "list"),
])
def test_calibrate_argument_types(monkeypatch, kw, name, expected):
    monkeypatch.setattr(cal, "LyophilizationModel", ForbiddenModel)
    with pytest.raises(TypeError, match=rf"Argument '{name}' has incorrect type \(expected dict, got {expected}\)"):
        cal.calibrate(affine_observations(), LyophilizationInput(), **kw)
    with pytest.raises(TypeError):
        cal.calibrate(affine_observations(), LyophilizationInput(), {"h_shelf": (1, 2)}, sigma_T="1.0")


def test_affine_fit_reaches_least_squares_solution(affine):
    obs = affine_observations(noise=3)
    base = LyophilizationInput()
    res = cal.calibrate(obs, base, {"h_shelf": (1.0, 200.0), "rp": (1e-6, 1e-4)}, sigma_T=0.3, sigma_m_rel=0.05)
    assert base == LyophilizationInput()
    # Weighted design by hand: the model is affine, so the residual is A p + c over the scales.
    sigma_m = 0.05 * np.max(np.abs(obs.sublimation_rate_meas))
    T0, m0 = (np.interp(obs.t, GRID, s) for s in affine_series(0.0, 0.0))
    T1, m1 = (np.interp(obs.t, GRID, s) for s in affine_series(1.0, 0.0))
    T2, m2 = (np.interp(obs.t, GRID, s) for s in affine_series(0.0, 1.0))
    A = np.vstack([np.column_stack([T1 - T0, T2 - T0]) / 0.3, np.column_stack([m1 - m0, m2 - m0]) / sigma_m])
    y = np.concatenate([(obs.T_product_meas - T0) / 0.3, (obs.sublimation_rate_meas - m0) / sigma_m])
    p_hat = np.linalg.lstsq(A, y, rcond=None)[0]
    np.testing.assert_allclose([res.best_params["h_shelf"], res.best_params["rp"]], p_hat, rtol=1e-6)
    r = A @ p_hat - y
    np.testing.assert_allclose(res.residuals, r, rtol=1e-5, atol=1e-9)
    cov = np.linalg.inv(A.T @ A) * (r @ r) / (r.size - 2)
    np.testing.assert_allclose(res.cov, cov, rtol=1e-5)
    assert list(res.metadata) == ["n_evals", "success", "sigma_T_C", "sigma_T_eff_C", "sigma_m_rel", "n_parameters"]
    assert res.metadata["success"] is True and res.metadata["n_parameters"] == 2
    assert res.metadata["sigma_T_C"] == res.metadata["sigma_T_eff_C"] == 0.3
    T_fit, m_fit = (np.interp(obs.t, GRID, s) for s in affine_series(*p_hat))
    for r2, fit, meas in [(res.r2_T, T_fit, obs.T_product_meas), (res.r2_m, m_fit, obs.sublimation_rate_meas)]:
        assert r2 == pytest.approx(1.0 - np.sum((fit - meas) ** 2) / np.sum((meas - meas.mean()) ** 2), rel=1e-6)
    assert all(inp.n_nodes == 12 and inp.dt_max == 120.0 for inp in affine.runs)


def test_start_point_and_coarse_flag(affine, capture):
    obs = affine_observations()
    space = {"h_shelf": (10.0, 30.0), "rp": (1e-5, 5e-5)}
    cal.calibrate(obs, LyophilizationInput(), space)
    cal.calibrate(obs, LyophilizationInput(), space, x0={"h_shelf": 99.0, "gap_distance": 1.0})
    cal.calibrate(obs, LyophilizationInput(n_nodes=30, dt_max=10.0), space, x0={"rp": Decimal("2e-5")}, coarse=False, rtol=1e-3,
                  atol=1e-4)
    starts = [c[1] for c in capture.calls]
    np.testing.assert_array_equal(starts, [[20.0, 3e-5], [30.0, 3e-5], [20.0, 2e-5]])
    kw = capture.calls[2][2]
    assert kw["method"] == "trf" and (kw["xtol"], kw["ftol"], kw["gtol"]) == (1e-3, 1e-3, 1e-4)
    np.testing.assert_array_equal(kw["bounds"][0], [10.0, 1e-5])
    assert (affine.runs[-1].n_nodes, affine.runs[-1].dt_max) == (30, 10.0)


def test_noise_scales(affine, capture):
    obs = affine_observations()
    obs.sublimation_rate_meas = np.zeros(obs.t.size)
    cal.calibrate(obs, LyophilizationInput(), {"h_shelf": (10.0, 30.0)}, sigma_m_rel=0.5)
    r = capture.calls[-1][0](np.array([20.0]))
    m_model = np.interp(obs.t, GRID, affine_series(20.0, 3e-5)[1])
    np.testing.assert_allclose(r[obs.t.size:], m_model / 0.5e-12)

    one_row = cal.calibrate(affine_observations(vial_T_product=np.ones((1, 17))), LyophilizationInput(),
                            {"h_shelf": (10.0, 30.0)}, sigma_T=2.0)
    assert one_row.metadata["sigma_T_eff_C"] == 2.0
    vial = np.random.default_rng(1).normal(size=(5, 17))
    several = cal.calibrate(affine_observations(vial_T_product=vial), LyophilizationInput(),
                            {"h_shelf": (10.0, 30.0)}, sigma_T=2.0)
    assert several.metadata["sigma_T_eff_C"] == pytest.approx(math.sqrt(4.0 + np.var(vial, axis=0).mean()), rel=1e-14)


class FlatModel(AffineModel):
    """Outputs constant in time; the front temperature still moves with h_shelf."""

    def run(self):
        T = np.full(GRID.size, -30.0 + 0.1 * (self.inp.h_shelf - 20.0))
        return SimpleNamespace(time=GRID, T_front=T, sublimation_rate=np.full(GRID.size, 2.0 ** -13),
                               primary_drying_end_time=800.0)


def test_goodness_of_fit_and_covariance_edge_cases(affine, monkeypatch):
    monkeypatch.setattr(cal, "LyophilizationModel", FlatModel)
    flat = cal.CalibrationData(t=GRID[2:9], T_product_meas=np.full(7, -30.0), sublimation_rate_meas=np.full(7, 2.0 ** -13))
    res = cal.calibrate(flat, LyophilizationInput(), {"h_shelf": (1.0, 200.0)})
    assert res.best_params["h_shelf"] == pytest.approx(20.0, rel=1e-9)
    assert (res.r2_T, res.r2_m) == (0.0, 0.0)
    monkeypatch.setattr(cal, "LyophilizationModel", AffineModel)

    # A parameter that moves no residual: singular normal matrix, NaN covariance, the fit still returns.
    res = cal.calibrate(affine_observations(), LyophilizationInput(), {"h_shelf": (1.0, 200.0), "gap_distance": (1e-4, 2e-3)})
    assert np.isnan(res.cov).all() and res.metadata["success"] is True

    # No spare residual (two residuals, two parameters): the uncertainty is unknown, not zero.
    single = affine_observations(t=GRID[5:6])
    res = cal.calibrate(single, LyophilizationInput(), {"h_shelf": (1.0, 200.0), "rp": (1e-6, 1e-4)})
    assert res.residuals.size == 2 and res.cov.shape == (2, 2) and np.isnan(res.cov).all()


# ---------------------------------------------------------------- Laplace posterior


# Observations and input that calibrate_bayesian hands to the replaced least-squares fit unread.
PASSED_ON = (cal.CalibrationData(np.zeros(2), np.zeros(2), np.zeros(2)), LyophilizationInput())


def fixed_least_squares(best, cov):
    def calibrate(observations, base_config, param_space, **kw):
        return cal.CalibrationResult(best_params=dict(best), residuals=np.array([3.0, 4.0]), r2_T=0.5, r2_m=0.25,
                                     cov=np.asarray(cov, float), metadata={"n_evals": 7, "success": True})
    return calibrate


@pytest.mark.parametrize("n, space, message", [
    (0, {"h_shelf": (1.0, 2.0)}, "n_samples must be > 0; got 0."),
    (-3, {"h_shelf": (1.0, 2.0)}, "n_samples must be > 0; got -3."),
    (0.5, {}, "n_samples must be > 0; got 0."),
    (10, {}, "param_space must declare at least one parameter."),
])
def test_bayesian_refusals(monkeypatch, n, space, message):
    monkeypatch.setattr(cal, "LyophilizationModel", ForbiddenModel)
    with pytest.raises(ValueError) as e:
        cal.calibrate_bayesian(affine_observations(), LyophilizationInput(), space, n_samples=n)
    assert str(e.value) == message
    with pytest.raises(TypeError, match=r"Argument 'n_samples' has incorrect type \(expected int, got str\)"):
        cal.calibrate_bayesian(affine_observations(), LyophilizationInput(), space, n_samples="5")


def test_bayesian_sampling(monkeypatch):
    cov = [[4.0, 1.0], [1.0, 1.0]]
    monkeypatch.setattr(cal, "calibrate", fixed_least_squares({"h_shelf": 20.0, "rp": 5.0}, cov))
    space = {"h_shelf": (10.0, 30.0), "rp": (0.0, 10.0)}
    a = cal.calibrate_bayesian(*PASSED_ON, space, n_samples=2.9, seed=7.5)
    b = cal.calibrate_bayesian(*PASSED_ON, space, n_samples=2, seed=7)
    assert list(a.metadata) == ["method", "n_samples", "seed", "n_evals", "r2_T", "r2_m", "names", "success",
                                "residual_norm"]
    assert a.metadata == {"method": "laplace", "n_samples": 2, "seed": 7, "n_evals": 7, "r2_T": 0.5, "r2_m": 0.25,
                          "names": ["h_shelf", "rp"], "success": True, "residual_norm": 5.0}
    assert all(np.array_equal(a.posterior_samples[k], b.posterior_samples[k]) for k in space)
    assert list(a.posterior_samples) == list(a.credible_intervals) == ["h_shelf", "rp"]

    # The same draws as NumPy's generator gives, filtered to the box.
    draws = np.random.default_rng(11).multivariate_normal([20.0, 5.0], cov, size=2000)
    inside = draws[np.all((draws >= [10.0, 0.0]) & (draws <= [30.0, 10.0]), axis=1)][:500]
    big = cal.calibrate_bayesian(*PASSED_ON, space, seed=11)
    np.testing.assert_array_equal(big.posterior_samples["rp"], inside[:, 1])
    assert big.credible_intervals["h_shelf"] == (np.percentile(inside[:, 0], 2.5), np.percentile(inside[:, 0], 97.5))
    np.testing.assert_allclose(big.corr_matrix, np.corrcoef(inside.T), rtol=1e-14)
    assert big.best_params == {"h_shelf": 20.0, "rp": 5.0}
    unseeded = [cal.calibrate_bayesian(*PASSED_ON, space, n_samples=3).posterior_samples["rp"] for _ in range(2)]
    assert not np.array_equal(*unseeded)


def test_bayesian_covariance_fallbacks(monkeypatch):
    monkeypatch.setattr(cal, "calibrate", fixed_least_squares({"h_shelf": 20.0}, [[np.nan]]))
    res = cal.calibrate_bayesian(*PASSED_ON, {"h_shelf": (0.0, 40.0)}, n_samples=4000, seed=1)
    # A normal of standard deviation 0.25 · range, truncated at two standard deviations.
    phi, inside = math.exp(-2.0) / math.sqrt(2.0 * math.pi), math.erf(2.0 / math.sqrt(2.0))
    assert np.std(res.posterior_samples["h_shelf"]) == pytest.approx(10.0 * math.sqrt(1 - 4 * phi / inside), rel=0.03)
    assert res.corr_matrix.tolist() == [[1.0]]

    monkeypatch.setattr(cal, "calibrate", fixed_least_squares({"h_shelf": 20.0, "rp": 5.0}, np.zeros((2, 2))))
    with pytest.warns(RuntimeWarning):
        res = cal.calibrate_bayesian(*PASSED_ON, {"h_shelf": (10.0, 30.0), "rp": (5.0, 6.0)}, n_samples=10, seed=2)
    assert res.credible_intervals == {"h_shelf": (20.0, 20.0), "rp": (5.0, 5.0)}
    assert np.isnan(res.corr_matrix).all()

    monkeypatch.setattr(cal, "calibrate", fixed_least_squares({"h_shelf": 500.0}, [[1e-6]]))
    with pytest.raises(RuntimeError, match=r"^Rejection sampling produced no in-bounds posterior samples\.$"):
        cal.calibrate_bayesian(*PASSED_ON, {"h_shelf": (10.0, 30.0)}, n_samples=1, seed=3)


# ---------------------------------------------------------------- unified fitting call


@pytest.mark.parametrize("kw, error, message", [
    ({"params": ()}, ValueError, "params must declare at least one parameter to fit."),
    ({"params": ("h_shelf", "kv", "kv"), "method": "MCMC"}, ValueError,
     f"Unknown calibration parameter(s) ['kv', 'kv']. Supported: {SUPPORTED}."),
    ({"method": "LSQ"}, ValueError, "Unknown method 'LSQ'; supported: lsq, bayesian."),
    ({"domain": {"h_shelf": (200.0, 1.0)}}, ValueError,
     "Parameter 'h_shelf' bounds must satisfy lo < hi; got (200.0, 1.0)."),
    ({"domain": {"h_shelf": (5, 5)}}, ValueError, "Parameter 'h_shelf' bounds must satisfy lo < hi; got (5, 5)."),
    ({"domain": {"h_shelf": (1, 2, 3)}}, ValueError, "too many values to unpack (expected 2)"),
    ({"params": ["h_shelf"]}, TypeError, "Argument 'params' has incorrect type (expected tuple, got list)"),
    ({"domain": []}, TypeError, "Argument 'domain' has incorrect type (expected dict, got list)"),
    ({"from_excipient": 3}, TypeError, "Argument 'from_excipient' has incorrect type (expected str, got int)"),
    ({"method": None}, TypeError, "Argument 'method' has incorrect type (expected str, got NoneType)"),
    ({"seed": "1"}, TypeError, "Argument 'seed' has incorrect type (expected int, got str)"),
])
def test_fit_lyo_refusals(monkeypatch, kw, error, message):
    monkeypatch.setattr(cal, "LyophilizationModel", ForbiddenModel)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(error) as e:
            cal.fit_lyo(affine_observations(), LyophilizationInput(), **kw)
    assert str(e.value) == message
    with pytest.raises(TypeError):
        cal.fit_lyo(affine_observations(), LyophilizationInput(), ("h_shelf",))


class Spy:
    def __init__(self, real):
        self.real, self.calls = real, []

    def __call__(self, *args, **kw):
        self.calls.append((args, kw))
        return self.real(*args, **kw)


def test_fit_lyo_least_squares(affine, monkeypatch):
    spy = Spy(cal.calibrate)
    monkeypatch.setattr(cal, "calibrate", spy)
    obs = affine_observations(noise=5)
    domain = {"h_shelf": (1, 200), "contact_fraction": (1.0, 0.5)}
    with pytest.warns(UserWarning) as w:
        fit = cal.fit_lyo(obs, LyophilizationInput(), params=("h_shelf", "rp", "h_shelf"), domain=domain, sigma_T=0.3)
    assert [str(x.message) for x in w] == [WEAK] and w[0].filename == __file__
    args, kw = spy.calls[0]
    assert args[2] == {"h_shelf": (1, 200), "rp": (1e-6, 1e-4)}
    assert kw == {"sigma_T": 0.3, "sigma_m_rel": 0.2, "coarse": True, "x0": None}
    ls = cal.calibrate(*args, **kw)
    assert fit.method == "lsq" and fit.best_params == ls.best_params and list(fit.stderr) == ["h_shelf", "rp"]
    np.testing.assert_array_equal(fit.covariance, ls.cov)
    assert fit.stderr["rp"] == math.sqrt(ls.cov[1, 1])
    assert fit.residual_norm == pytest.approx(np.sqrt(np.sum(ls.residuals ** 2)), rel=1e-14)
    assert fit.credible_intervals is None and fit.posterior_samples is None
    assert fit.metadata == {"params": ["h_shelf", "rp"], "domain": {"h_shelf": [1, 200], "rp": [1e-6, 1e-4]},
                            "from_excipient": None, "n_evals": ls.metadata["n_evals"], "success": True,
                            "sigma_T_eff_C": 0.3}
    assert domain == {"h_shelf": (1, 200), "contact_fraction": (1.0, 0.5)}

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        cal.fit_lyo(obs, LyophilizationInput(), params=("rp",))
        obs.valvetest = curve_of(np.linspace(10.0, 20.0, 30))
        monkeypatch.setattr(cal, "simulate_pressure_rise", fake_pressure_rise([]))
        cal.fit_lyo(obs, LyophilizationInput(), params=("h_shelf", "rp"))


def test_fit_lyo_without_spare_residuals_reports_unknown_uncertainty(affine):
    with pytest.warns(UserWarning):
        fit = cal.fit_lyo(affine_observations(t=GRID[5:6]), LyophilizationInput(), params=("h_shelf", "rp"))
    assert all(math.isnan(v) for v in fit.stderr.values())


def test_fit_lyo_excipient_start_values(affine, monkeypatch):
    spy = Spy(cal.calibrate)
    monkeypatch.setattr(cal, "calibrate", spy)
    entry = reference.ExcipientEntry(name="x", kv_initial_W_m2K=18, rp_initial_m=None)
    looked = []
    monkeypatch.setattr(reference, "lookup_excipient", lambda name, strict=False: looked.append((name, strict)) or entry)
    obs = affine_observations(valvetest=None)
    with pytest.warns(UserWarning):
        fit = cal.fit_lyo(obs, LyophilizationInput(), params=("h_shelf", "rp"), from_excipient="X-1")
    fit2 = cal.fit_lyo(obs, LyophilizationInput(), params=("contact_fraction",), from_excipient="X-1")
    assert looked == [("X-1", True)] * 2
    assert spy.calls[0][1]["x0"] == {"h_shelf": 18.0} and type(spy.calls[0][1]["x0"]["h_shelf"]) is float
    assert spy.calls[1][1]["x0"] is None
    assert fit.metadata["from_excipient"] == "X-1" and fit2.metadata["from_excipient"] == "X-1"


def test_fit_lyo_unknown_excipient(monkeypatch):
    monkeypatch.setattr(cal, "LyophilizationModel", ForbiddenModel)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(KeyError, match="Unknown excipient ''"):
            cal.fit_lyo(affine_observations(), LyophilizationInput(), params=("h_shelf", "rp"), from_excipient="")


def test_fit_lyo_bayesian(affine):
    obs = affine_observations(noise=9)
    ls = cal.calibrate(obs, LyophilizationInput(), {"h_shelf": (1.0, 200.0), "rp": (1e-6, 1e-4)})
    with pytest.warns(UserWarning):
        fit = cal.fit_lyo(obs, LyophilizationInput(), params=("h_shelf", "rp"), method="bayesian", n_samples=4000,
                          seed=4, from_excipient="sucrose")
    assert fit.method == "bayesian" and fit.best_params == ls.best_params
    assert list(fit.metadata) == ["params", "domain", "from_excipient", "n_samples", "seed", "success"]
    assert fit.metadata["n_samples"] == 4000 and fit.metadata["seed"] == 4 and fit.metadata["success"] is True
    # The posterior sample covariance approaches the least-squares covariance.
    scale = np.outer(*[np.sqrt(np.diag(ls.cov))] * 2)
    np.testing.assert_allclose(fit.covariance / scale, ls.cov / scale, atol=0.08)
    stacked = np.column_stack([fit.posterior_samples["h_shelf"], fit.posterior_samples["rp"]])
    np.testing.assert_array_equal(fit.covariance, np.cov(stacked.T))
    assert fit.stderr["h_shelf"] == math.sqrt(fit.covariance[0, 0])
    assert list(fit.credible_intervals) == ["h_shelf", "rp"]
    # The residual norm is the least-squares fit's, not a placeholder.
    assert fit.residual_norm == pytest.approx(np.linalg.norm(ls.residuals), rel=1e-12) and fit.residual_norm > 0

    one = cal.fit_lyo(obs, LyophilizationInput(), method="bayesian", n_samples=1, seed=2)
    assert one.covariance.shape == (1, 1) and one.stderr == {"h_shelf": 0.0}
    with pytest.warns(RuntimeWarning):
        two = cal.fit_lyo(obs, LyophilizationInput(), params=("h_shelf", "gap_distance"), method="bayesian",
                          n_samples=1, seed=2)
    assert all(math.isnan(v) for v in two.stderr.values())


def test_fit_that_stops_early_says_so(affine, monkeypatch):
    real = cal.scipy.optimize.least_squares
    monkeypatch.setattr(cal, "scipy", SimpleNamespace(optimize=SimpleNamespace(
        least_squares=lambda *a, **kw: real(*a, max_nfev=1, **kw))))
    obs = affine_observations(noise=1)
    assert cal.fit_lyo(obs, LyophilizationInput()).metadata["success"] is False
    assert cal.fit_lyo(obs, LyophilizationInput(), method="bayesian", n_samples=5).metadata["success"] is False


# ---------------------------------------------------------------- synthetic observations


def ending_at(t_end):
    class Model(AffineModel):
        def run(self):
            r = super().run()
            r.primary_drying_end_time = t_end
            return r
    return Model


@pytest.mark.parametrize("t_end, n_points, first, last, size", [
    (100.0, 10, 15.0, 85.0, 10),
    (5.0, 10, 1.0, 4.25, 10),
    (1.0, 10, 1.0, 0.85, 10),
    (100.0, 1, 15.0, 15.0, 1),
    (100.0, 10.9, 15.0, 85.0, 10),
    (100.0, 0, None, None, 0),
])
def test_synthetic_observation_grid(monkeypatch, t_end, n_points, first, last, size):
    monkeypatch.setattr(cal, "LyophilizationModel", ending_at(t_end))
    obs = cal.synthetic_observations(LyophilizationInput(), n_points=n_points)
    assert obs.t.size == obs.T_product_meas.size == obs.sublimation_rate_meas.size == size
    if size:
        assert (obs.t[0], obs.t[-1]) == (first, last)
        T, m = affine_series(20.0, 3e-5)
        np.testing.assert_array_equal(obs.T_product_meas, np.interp(obs.t, GRID, T))
    assert (obs.valvetest, obs.vial_T_product) == (None, None)


def test_synthetic_refusals(monkeypatch):
    for t_end in (0.0, -5.0, math.nan):  # a NaN end time is no run of primary drying either
        monkeypatch.setattr(cal, "LyophilizationModel", ending_at(t_end))
        for gen in (cal.synthetic_observations, cal.synthetic_multivial_observations):
            with pytest.raises(ValueError, match=r"^Primary drying did not run; check the configuration\.$"):
                gen(LyophilizationInput())
    with pytest.raises(TypeError, match=r"Argument 'n_points' has incorrect type \(expected int, got str\)"):
        cal.synthetic_observations(LyophilizationInput(), n_points="10")
    with pytest.raises(TypeError, match=r"Argument 't_start' has incorrect type \(expected float, got str\)"):
        cal.synthetic_pressure_rise(LyophilizationInput(), t_start="1")
    with pytest.raises(ValueError):
        cal.synthetic_multivial_observations(LyophilizationInput(), seed=-1)


def test_synthetic_multivial(affine):
    inp = LyophilizationInput()
    a = cal.synthetic_multivial_observations(inp, n_vials=4, n_points=6, noise_C=0.5, seed=3)
    b = cal.synthetic_multivial_observations(inp, n_vials=4, n_points=6, noise_C=0.5, seed=3)
    t = np.linspace(160.0, 680.0, 6)
    T, m = (np.interp(t, GRID, s) for s in affine_series(20.0, 3e-5))
    np.testing.assert_array_equal(a.t, t)
    np.testing.assert_array_equal(a.vial_T_product, T + 0.5 * np.random.default_rng(3).standard_normal((4, 6)))
    np.testing.assert_array_equal(a.T_product_meas, a.vial_T_product.mean(axis=0))
    np.testing.assert_array_equal(a.vial_sublimation_rate, np.tile(m, (4, 1)))
    assert np.array_equal(a.vial_T_product, b.vial_T_product) and a.valvetest is None
    c = cal.synthetic_multivial_observations(inp, n_vials=4, n_points=6)
    assert not np.array_equal(a.vial_T_product, c.vial_T_product)
    np.testing.assert_array_equal(c.sublimation_rate_meas, a.sublimation_rate_meas)

    clean = cal.synthetic_multivial_observations(inp, n_vials=3, n_points=6, noise_C=0.0, seed=1)
    assert all(np.array_equal(row, T) for row in clean.vial_T_product)
    single = cal.synthetic_multivial_observations(inp, n_vials=1, n_points=6, seed=1)
    np.testing.assert_array_equal(single.T_product_meas, single.vial_T_product[0])
    with pytest.warns(RuntimeWarning):
        empty = cal.synthetic_multivial_observations(inp, n_vials=0, n_points=6, seed=1)
    assert empty.vial_T_product.shape == (0, 6) and np.isnan(empty.T_product_meas).all()


def test_synthetic_pressure_rise_start(monkeypatch):
    monkeypatch.setattr(cal, "LyophilizationModel", ending_at(100.0))
    calls = []
    monkeypatch.setattr(cal, "simulate_pressure_rise", fake_pressure_rise(calls))
    cal.synthetic_pressure_rise(LyophilizationInput())
    cal.synthetic_pressure_rise(LyophilizationInput(), t_start=5000, t_window=12, n_vials=20.7)
    assert calls == [(50.0, 30.0, 1000), (5000.0, 12.0, 20)]


# ---------------------------------------------------------------- twin experiments on the process model


@pytest.fixture(scope="module")
def twin():
    truth = LyophilizationInput(h_shelf=24.0, dried_layer_pore_radius=2.2e-5)
    obs = cal.synthetic_observations(truth, n_points=8)
    obs.valvetest = cal.synthetic_pressure_rise(truth, t_start=float(obs.t[-1]))
    return truth, obs


def test_twin_experiment_recovers_parameters(twin):
    truth, obs = twin
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fit = cal.fit_lyo(obs, LyophilizationInput(), params=("h_shelf", "rp"))
    assert fit.best_params["h_shelf"] == pytest.approx(24.0, rel=1e-3)
    assert fit.best_params["rp"] == pytest.approx(2.2e-5, rel=1e-3)
    assert fit.metadata["success"] is True and fit.r2_T > 0.999999 and fit.residual_norm < 1e-3


def test_twin_experiment_with_noise_matches_reported_errors(twin):
    truth, clean = twin
    space = {"h_shelf": (1.0, 200.0), "rp": (1e-6, 1e-4)}
    rng = np.random.default_rng(2024)
    level = 0.05  # noise in units of each channel's scale, so every residual has one variance
    sigma_m = 0.2 * np.max(np.abs(clean.sublimation_rate_meas))
    p = clean.valvetest.P_chamber
    inside, n_fits = 0, 30
    for _ in range(n_fits):
        obs = cal.CalibrationData(
            t=clean.t, T_product_meas=clean.T_product_meas + level * rng.standard_normal(clean.t.size),
            sublimation_rate_meas=clean.sublimation_rate_meas + level * sigma_m * rng.standard_normal(clean.t.size),
            valvetest=curve_of(p + level * np.ptp(p) * rng.standard_normal(p.size)))
        res = cal.calibrate(obs, LyophilizationInput(), space, x0={"h_shelf": 24.0, "rp": 2.2e-5})
        se = np.sqrt(np.diag(res.cov))
        inside += abs(res.best_params["h_shelf"] - 24.0) < se[0]
        inside += abs(res.best_params["rp"] - 2.2e-5) < se[1]
    # One standard error covers about 68 % of the estimates.
    assert 0.5 <= inside / (2 * n_fits) <= 0.85


@pytest.mark.parametrize("make, kwargs, exc, message", [
    ("synthetic_observations", {"n_points": 2 ** 31 * 100}, MemoryError, r"values of n_points\.$"),
    ("synthetic_observations", {"n_points": 2 ** 63 - 1}, ValueError, "^Maximum allowed size exceeded$"),
    ("synthetic_multivial_observations", {"n_points": 2 ** 40}, MemoryError, r"values of n_vials by n_points\.$"),
    ("synthetic_pressure_rise", {"t_window": 2.0 ** 45}, MemoryError, r"values of the samples of t_window\.$"),
])
def test_synthetic_sizes_no_array_can_hold(make, kwargs, exc, message):
    with pytest.raises(exc, match=message):
        getattr(cal, make)(LyophilizationInput(), **kwargs)
