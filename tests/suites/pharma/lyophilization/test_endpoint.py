"""Endpoint detection on small sensor series."""
import dataclasses
import math

import numpy as np
import pytest

from kelvane.suites.pharma.lyophilization import endpoint as ep
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel
from kelvane.suites.pharma.lyophilization.sensors import SimulatedPATResult, simulate_pat


def pat(ratio, T_probe=None, T_iface=None, t=None):
    ratio = np.asarray(ratio, float)
    n = len(ratio)
    t = np.arange(n, dtype=float) * 100.0 if t is None else np.asarray(t, float)
    T_probe = np.full(n, -30.0) if T_probe is None else np.asarray(T_probe, float)
    T_iface = T_probe.copy() if T_iface is None else np.asarray(T_iface, float)
    return SimulatedPATResult(t, ratio, T_probe, T_iface)


def test_public_names_constants_and_defaults():
    assert ep.__all__ == ["EndpointDetection", "ratio_endpoint", "temperature_endpoint", "pressure_rise_endpoint",
                          "fuse_endpoints", "detect_primary_end", "detect_secondary_end"]
    assert ep._CONFIDENCE == {"ratio": 0.9, "temperature": 0.7, "pressure_rise": 0.7}
    assert ep.ratio_endpoint.__defaults__ == (0.05,)
    assert ep.temperature_endpoint.__defaults__ == (5.0, 0.05) == ep.pressure_rise_endpoint.__defaults__
    a = ep.EndpointDetection(1.0, 0.5, "ratio")
    assert dataclasses.is_dataclass(a) and a.metadata == {} and a.metadata is not ep.EndpointDetection(1, 0, "x").metadata


@pytest.mark.parametrize("ratio,eps,t_end,n_above", [
    ([1.4, 1.4, 1.0, 1.3, 1.2, 1.0], 0.05, 400.0, 4),   # the last excursion counts
    ([1.4, 1.3, 1.2], 0.05, 200.0, 3),                  # still above at the end
    ([1.4, 1.05, 1.0], 0.05, 0.0, 1),                   # equal to the threshold is not above
    ([3.0, 2.5, 1.5], 1, 100.0, 2),                     # an integer eps is a real
])
def test_ratio_endpoint(ratio, eps, t_end, n_above):
    d = ep.ratio_endpoint(pat(ratio), eps)
    assert (d.t_end_est, d.confidence, d.method) == (t_end, 0.9, "ratio")
    assert d.metadata == {"eps": float(eps), "ratio_max": max(ratio), "n_points_above": n_above}
    assert list(d.metadata) == ["eps", "ratio_max", "n_points_above"]


@pytest.mark.parametrize("call,message", [
    (lambda: ep.ratio_endpoint(pat([]), 0), r"^eps must be > 0; got 0\.0\.$"),
    (lambda: ep.ratio_endpoint(object(), -1), r"^eps must be > 0; got -1\.0\.$"),   # before the series are read
    (lambda: ep.ratio_endpoint(SimulatedPATResult([1.0], [], [1.0], [1.0])), "^Empty PAT data — cannot detect"),
    (lambda: ep.ratio_endpoint(pat([1.0, 1.01])), r"never exceeds 1 \+ eps — no primary-drying endpoint"),
    (lambda: ep.ratio_endpoint(pat([1.5]), math.nan), r"never exceeds 1 \+ eps"),
    (lambda: ep.temperature_endpoint(pat([]), 0), r"^rise_threshold must be > 0 °C; got 0\.0\.$"),
    (lambda: ep.pressure_rise_endpoint(pat([1.5]), -1), r"^rise_threshold must be > 0 °C; got -1\.0\.$"),
    (lambda: ep._validate_method("Ratio"), r"^Unknown endpoint method 'Ratio'\. Supported: \['fusion', "
                                          r"'pressure_rise', 'ratio', 'temperature'\]\.$"),
    (lambda: ep.detect_primary_end(pat([]), method="nope"), "Unknown endpoint method 'nope'"),
    (lambda: ep.detect_primary_end(pat([])), "^Empty PAT data"),
    (lambda: ep.fuse_endpoints([]), r"^No endpoint detections to fuse\.$"),
])
def test_messages(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_type_errors():
    with pytest.raises(TypeError, match="'eps'"):
        ep.ratio_endpoint(pat([1.5]), "0.1")
    with pytest.raises(TypeError, match="'method'"):
        ep._validate_method(3)
    with pytest.raises(TypeError, match="'threshold'"):
        ep.detect_primary_end(pat([1.5]), threshold="x", method="nope")
    with pytest.raises(TypeError):
        ep.fuse_endpoints((ep.EndpointDetection(1.0, 1.0, "ratio"),))


def test_temperature_confirmation():
    sig = np.arange(10, dtype=float)
    assert ep._temperature_confirmation(pat(np.ones(10)), 900.0, sig, 100.0) == (900.0, 0.9)
    # plateau of the window up to the anchor, first strictly higher sample at or after it
    ratio = [1.4] * 5 + [1.0] * 5
    T = [-30, -30, -30, -30, -30, -28, -25.0, -24.9, -20, -10]
    d = ep.temperature_endpoint(pat(ratio, T_probe=T))
    assert d.metadata == {"rise_threshold_C": 5.0, "anchor_ratio_endpoint_s": 400.0, "primary_plateau_C": -30.0,
                          "eps": 0.05}
    assert d.t_end_est == 700.0 and d.method == "temperature" and d.confidence == 0.7
    p = ep.pressure_rise_endpoint(pat(ratio, T_probe=T))
    assert (p.t_end_est, p.metadata, p.method) == (d.t_end_est, d.metadata, "pressure_rise")
    assert ep.temperature_endpoint(pat(ratio, T_probe=[-30.0] * 10)).t_end_est == 400.0   # no rise: candidate
    # A NaN threshold passes its check and leaves no sample above it: the candidate again.
    assert ep.temperature_endpoint(pat(ratio, T_probe=T), math.nan).t_end_est == 400.0
    assert ep._temperature_confirmation(pat(np.ones(3)), 1e9, np.array([1.0, 2.0, 3.0]), 1.0) == (1e9, 1.2)
    nan_t = ep._temperature_confirmation(pat(np.ones(3)), 100.0, np.array([np.nan, 2.0, 30.0]), 1.0)
    assert nan_t[0] == 100.0 and math.isnan(nan_t[1])


def test_fusion():
    f = ep.fuse_endpoints([ep.EndpointDetection(100.0, 0.75, "a"), ep.EndpointDetection(200.0, 0.25, "b")])
    assert (f.t_end_est, f.confidence, f.method) == (125.0, 0.75, "fusion")
    assert f.metadata == {"components": ["a", "b"], "component_times_s": [100.0, 200.0],
                          "component_confidences": [0.75, 0.25], "weighted_mean": 125.0, "spread_s": 50.0}
    z = ep.fuse_endpoints([ep.EndpointDetection(100.0, 0.0, "a"), ep.EndpointDetection(300.0, -1.0, "b")])
    assert z.t_end_est == 200.0 and z.confidence == 1e-9 and z.metadata["component_confidences"] == [0.0, -1.0]
    one = ep.fuse_endpoints([ep.EndpointDetection(50.0, 0.0, "a")])
    assert (one.t_end_est, one.confidence, one.metadata["spread_s"]) == (50.0, 1e-9, 0.0)


def test_detect_primary_end_dispatch():
    ratio = [1.4] * 5 + [1.0] * 5
    T = [-30, -30, -30, -30, -30, -28, -25.0, -24.9, -20, -10]
    p = pat(ratio, T_probe=T, T_iface=[-31.0] * 5 + [-20.0] * 5)
    assert ep.detect_primary_end(p, method="ratio", threshold=0.1) == ep.ratio_endpoint(p, 0.1)
    assert ep.detect_primary_end(p, method="temperature", threshold=3).metadata["rise_threshold_C"] == 3.0
    fused = ep.detect_primary_end(p, "anything", "fusion", 123.0)
    assert fused == ep.detect_primary_end(p, method="fusion")
    r, t, pr = ep.ratio_endpoint(p), ep.temperature_endpoint(p), ep.pressure_rise_endpoint(p)
    assert fused.t_end_est == pytest.approx((0.9 * r.t_end_est + 0.7 * t.t_end_est + 0.7 * pr.t_end_est) / 2.3)
    assert fused.confidence == 0.9 and fused.metadata["components"] == ["ratio", "temperature", "pressure_rise"]


@pytest.mark.parametrize("ratio,kwargs,t_end,criterion,t_moist", [
    ([1.0, 1.2, 1.011, 1.01, 1.0], {}, 300.0, "ratio_relaxed", None),
    ([1.2, 1.0, 1.0], {}, 100.0, "ratio_relaxed", None),
    ([1.0, 1.2, 1.0, 1.0], {"moisture_target": 0.02, "moisture": [0.05, 0.03, 0.019, 0.0],
                            "t_moisture": [0, 100, 200, 300]}, 200.0, "moisture", 200.0),
    ([1.0, 1.2, 1.0, 1.0], {"moisture_target": 0.02, "moisture": [0.05, 0.03, 0.021, 0.0],
                            "t_moisture": [0, 100, 200, 300]}, 200.0, "ratio_relaxed", 300.0),
    ([1.0, 1.2, 1.0, 1.0], {"moisture_target": 0.02, "moisture": [0.05, 0.03]}, 200.0, "ratio_relaxed", None),
])
def test_secondary_end(ratio, kwargs, t_end, criterion, t_moist):
    d = ep.detect_secondary_end(pat(ratio), **kwargs)
    assert (d.t_end_est, d.method, d.confidence) == (t_end, "secondary", 0.8)
    assert d.metadata["criterion"] == criterion and d.metadata["t_moisture_target_s"] == t_moist
    assert list(d.metadata) == ["criterion", "eps", "t_ratio_relaxed_s", "t_moisture_target_s", "moisture_target_kgkg"]


@pytest.mark.parametrize("ratio,kwargs,message", [
    ([], {"eps": 0}, r"^eps must be > 0; got 0\.0\.$"),
    ([1.0, 1.0], {}, r"never rises above 1 \+ eps — no secondary endpoint\.$"),
    ([1.0, 1.2, 1.0], {"eps": math.nan}, r"never rises above 1 \+ eps — no secondary endpoint\.$"),  # NaN margin passes
    ([1.0, 1.2, 1.0, 1.2], {}, r"never relaxes to ~1 — no secondary endpoint\.$"),
    ([1.0, 1.2, 1.0], {"moisture_target": 0, "moisture": [], "t_moisture": []},
     r"^moisture and t_moisture must be equal-length arrays\.$"),
])
def test_secondary_errors(ratio, kwargs, message):
    with pytest.raises(ValueError, match=message):
        ep.detect_secondary_end(pat(ratio), **kwargs)


@pytest.fixture(scope="module")
def model_run():
    inp = LyophilizationInput()
    res = LyophilizationModel(inp).run()
    assert res.metadata["primary_drying_complete"] and res.metadata["secondary_drying_complete"]
    return inp, res


@pytest.mark.parametrize("interval", [None, 600.0])
def test_endpoints_on_simulated_sensors(model_run, interval):
    inp, res = model_run
    pat = simulate_pat(res, inp, sample_interval_s=interval)
    step = float(np.diff(pat.t).max())
    t_primary = res.primary_drying_end_time
    for method in ("ratio", "temperature", "pressure_rise", "fusion"):
        d = ep.detect_primary_end(pat, method=method)
        assert t_primary - step <= d.t_end_est <= t_primary + 10 * step, method
    fused = ep.detect_primary_end(pat, method="fusion")
    assert fused.metadata["component_confidences"] == [0.9, 0.7, 0.7] and fused.confidence == 0.9
    # The ratio relaxes below 1 + 0.01 late in secondary drying, before the model's end; the moisture
    # series falls below a target 5 % above the model's own within a quarter of an hour of that end.
    s = ep.detect_secondary_end(pat, inp.target_residual_moisture * 1.05, pat.residual_moisture, pat.t)
    assert t_primary < s.t_end_est <= res.total_cycle_time
    assert 0.0 <= res.total_cycle_time - s.metadata["t_moisture_target_s"] <= 900.0


@pytest.mark.parametrize("method", ["\ud800", "ratio\udcff"])
def test_method_utf8_cannot_hold_is_unknown(method):
    with pytest.raises(ValueError, match="^Unknown endpoint method '.*'. Supported: "):
        ep.detect_primary_end(pat([1.0, 0.5, 0.1]), method=method)
