"""Morris and Sobol analyses on models with known answers."""
import gc
import math

import numpy as np
import pytest

from kelvane.analysis.sensitivity import MorrisSensitivity, SobolSensitivity


def ishigami(p, a=7.0, b=0.1):
    x1, x2, x3 = p["x1"], p["x2"], p["x3"]
    return math.sin(x1) + a * math.sin(x2) ** 2 + b * x3 ** 4 * math.sin(x1)


PI_BOUNDS = {"x1": (-math.pi, math.pi), "x2": (-math.pi, math.pi), "x3": (-math.pi, math.pi)}

# Analytic indices of the Ishigami function with a = 7, b = 0.1.
_A, _B = 7.0, 0.1
_V1 = 0.5 * (1 + _B * math.pi ** 4 / 5) ** 2
_V2 = _A ** 2 / 8
_V13 = _B ** 2 * math.pi ** 8 * (1 / 18 - 1 / 50)
_V = _V1 + _V2 + _V13
S1_EXACT = {"x1": _V1 / _V, "x2": _V2 / _V, "x3": 0.0}
ST_EXACT = {"x1": (_V1 + _V13) / _V, "x2": _V2 / _V, "x3": _V13 / _V}


def test_sobol_ishigami_within_confidence():
    res = SobolSensitivity(ishigami, PI_BOUNDS, n_samples=4096, seed=11).analyze()
    assert res.n_evaluations == 4096 * 5
    for name in PI_BOUNDS:
        for got, exact in ((res.S1[name], S1_EXACT[name]), (res.ST[name], ST_EXACT[name])):
            mean, half = got
            assert abs(mean - exact) < 0.03
            assert 0.0 < half < 0.1
            assert abs(mean - exact) <= half  # the analytic value lies inside the confidence interval
    assert res.metadata == {"n_samples": 4096, "n_bootstrap": 100, "confidence": 0.95, "seed": 11}


def test_sobol_indices_ignore_a_constant_added_to_the_output():
    # The first-order sum once carried the output's mean times a zero-mean difference: at +1000
    # S1 of "a" came out 26 +- 470 where it is 0.8.
    bounds = {"a": (0.0, 1.0), "b": (0.0, 1.0)}

    def study(c):
        return SobolSensitivity(lambda p: p["a"] + 0.5 * p["b"] + c, bounds, n_samples=256, seed=1).analyze()

    base, shifted = study(0.0), study(1000.0)
    for name, exact in (("a", 0.8), ("b", 0.2)):
        for key in ("S1", "ST"):
            assert getattr(shifted, key)[name] == pytest.approx(getattr(base, key)[name], rel=0.0, abs=1e-9)
        mean, half = base.S1[name]
        assert abs(mean - exact) <= half < 0.15
    assert shifted.variance == pytest.approx(base.variance, rel=1e-12)
    assert base.variance == pytest.approx(1.25 / 12, rel=0.1)


@pytest.mark.parametrize("factor", [2.0 ** 560, 2.0 ** -560, -(2.0 ** 900)])
def test_sobol_indices_of_outputs_far_from_one(factor):
    # Outputs near 1e170 once gave NaN indices (their variance overflows) and near 1e-170 zeros
    # (it underflows); a power of two scales the outputs exactly, so the indices are the same.
    bounds = {"a": (0.0, 1.0), "b": (0.0, 1.0)}

    def study(f):
        return SobolSensitivity(lambda p: f * (p["a"] + 0.5 * p["b"] ** 2), bounds, n_samples=64, seed=4).analyze()

    base, scaled = study(1.0), study(factor)
    assert scaled.S1 == base.S1 and scaled.ST == base.ST
    assert scaled.variance == base.variance * factor * factor  # inf beyond the double range


def test_morris_linear_effects():
    coeffs = {"a": 2.0, "b": -5.0, "c": 0.5}
    bounds = {"a": (0.0, 1.0), "b": (10.0, 12.0), "c": (-4.0, 4.0)}
    lin = MorrisSensitivity(lambda p: sum(coeffs[k] * v for k, v in p.items()), bounds, n_trajectories=6,
                            seed=1).analyze()
    for k in coeffs:
        np.testing.assert_allclose(np.abs(lin.elementary_effects[:, list(coeffs).index(k)]),
                                   abs(coeffs[k]) * (bounds[k][1] - bounds[k][0]), rtol=1e-12)
        assert lin.sigma[k] == pytest.approx(0.0, abs=1e-9)
    assert [n for n, _ in lin.rankings] == ["b", "c", "a"]
    assert lin.n_evaluations == 6 * 4 and lin.elementary_effects.shape == (6, 3)
    assert lin.metadata == {"num_levels": 4, "delta": 2 / 3, "n_trajectories": 6, "seed": 1}


# Expected mu* of the Ishigami function on the 4-level grid over [-pi, pi] (delta = 2/3): every
# x2 step changes 7 sin^2 by 5.25; an x1 step changes sin x1 by sin(pi/3) times (1 + 0.1 x3^4), x3
# on one of the levels +-pi, +-pi/3; an x3 step changes x3^4 by pi^4 (1 - 1/81), times 0.1 sin x1,
# which vanishes on half the x1 levels.
_SIN = math.sin(math.pi / 3)
MU_STAR_EXACT = {"x1": _SIN * (1 + 0.1 * math.pi ** 4 * (1 + 1 / 81) / 2) / (2 / 3),
                 "x2": 5.25 / (2 / 3),
                 "x3": 0.5 * 0.1 * math.pi ** 4 * (1 - 1 / 81) * _SIN / (2 / 3)}


def test_morris_ishigami_ranking():
    # x2 and x1 dominate the Ishigami function; x3 acts only through its interaction.
    res = MorrisSensitivity(ishigami, PI_BOUNDS, n_trajectories=400, seed=3).analyze()
    assert [n for n, _ in res.rankings] == ["x2", "x1", "x3"]
    assert res.mu_star["x2"] == pytest.approx(MU_STAR_EXACT["x2"], rel=1e-12)
    for name in ("x1", "x3"):
        assert res.mu_star[name] == pytest.approx(MU_STAR_EXACT[name], abs=1.0)
    assert res.rankings == sorted(res.rankings, key=lambda kv: -kv[1])
    nan_model = MorrisSensitivity(lambda p: math.nan if p["x1"] > 0 else 0.0, PI_BOUNDS, n_trajectories=2,
                                  seed=3).analyze()
    flags = [math.isnan(v) for _, v in nan_model.rankings]
    assert any(flags) and flags == sorted(flags)  # NaN importances come last


@pytest.mark.parametrize("cls,kwargs", [(MorrisSensitivity, {"n_trajectories": 3}),
                                        (SobolSensitivity, {"n_samples": 8})])
def test_plans_depend_only_on_arguments(cls, kwargs):
    bounds = {"u": (0.0, 1.0), "v": (-1.0, 2.0)}
    calls = []
    a = cls(lambda p: calls.append(dict(p)) or 0.0, bounds, seed=7, **kwargs)
    b = cls(lambda p: 1.0, bounds, seed=7, **kwargs)
    assert a.samples == b.samples and all(type(s) is dict and list(s) == ["u", "v"] for s in a.samples)
    res = a.analyze()  # a model returning 0.0 everywhere completes
    assert calls == a.samples and len(a.samples) == res.n_evaluations
    assert cls(lambda p: 0.0, bounds, seed=8, **kwargs).samples != a.samples
    if cls is SobolSensitivity:
        assert res.variance == 0.0 and res.S1 == {"u": (0.0, 0.0), "v": (0.0, 0.0)}


def test_sobol_plan_layout():
    bounds = {"u": (0.0, 1.0), "v": (10.0, 20.0)}
    s = SobolSensitivity(lambda p: 0.0, bounds, n_samples=3, seed=2)
    u = np.random.default_rng(2).random((3, 4))
    pts = np.array([[p["u"], p["v"]] for p in s.samples])
    A = np.column_stack([u[:, 0], 10 + 10 * u[:, 1]])
    B = np.column_stack([u[:, 2], 10 + 10 * u[:, 3]])
    AB0 = A.copy(); AB0[:, 0] = B[:, 0]
    AB1 = A.copy(); AB1[:, 1] = B[:, 1]
    np.testing.assert_allclose(pts, np.vstack([A, B, AB0, AB1]), rtol=1e-15)


class _RaisingFloat:
    def __float__(self):
        raise ZeroDivisionError("broken")


@pytest.mark.parametrize("make,exc,message", [
    (lambda: MorrisSensitivity(lambda p: 0, {}), ValueError, r"^bounds must declare at least one parameter\.$"),
    (lambda: SobolSensitivity(lambda p: 0, {"x": (1.0, 1.0)}), ValueError,
     r"^Bounds for 'x' must satisfy low < high; got \(1\.0, 1\.0\)\.$"),
    (lambda: MorrisSensitivity(lambda p: 0, {"x": (0, 1)}, n_trajectories=0), ValueError,
     r"^n_trajectories must be >= 1; got 0\.$"),
    (lambda: MorrisSensitivity(lambda p: 0, {"x": (0, 1)}, num_levels=3), ValueError,
     r"^num_levels must be an even integer >= 2; got 3\.$"),
    (lambda: SobolSensitivity(lambda p: 0, {"x": (0, 1)}, n_samples=1), ValueError, r"^n_samples must be >= 2; got 1\.$"),
    (lambda: SobolSensitivity(lambda p: 0, {"x": (0, 1)}, confidence=1.0), ValueError,
     r"^confidence must be in \(0, 1\); got 1\.0\.$"),
    (lambda: SobolSensitivity(lambda p: 0, {"x": (0, 1)}, confidence=float("nan")), ValueError,
     r"^confidence must be in \(0, 1\); got nan\.$"),
    (lambda: SobolSensitivity(42, {"x": (0, 1)}), TypeError, "model must be callable"),
    (lambda: MorrisSensitivity(lambda p: 0, {"x": ("low", 1)}), TypeError,
     r"^Bounds for 'x' must be a pair \(low, high\); got str for low\.$"),
    # A conversion that fails otherwise than by its kind passes its own error.
    (lambda: SobolSensitivity(lambda p: 0, {"x": (0.0, _RaisingFloat())}), ZeroDivisionError, "^broken$"),
    # A bound is a pair: one number is not, and a third is not dropped.
    (lambda: SobolSensitivity(lambda p: 0, {"x": (0, 1), "y": (0.5,)}), TypeError,
     r"^Bounds for 'y' must be a pair \(low, high\); got 1 value\.$"),
    (lambda: MorrisSensitivity(lambda p: 0, {"x": (0, 1), "y": [0.0, 1.0, 2.0]}), TypeError,
     r"^Bounds for 'y' must be a pair \(low, high\); got 3 values\.$"),
    (lambda: SobolSensitivity(lambda p: 0, {"x": np.array([0.0, 1.0, 2.0])}), TypeError,
     r"^Bounds for 'x' must be a pair \(low, high\); got 3 values\.$"),
    (lambda: MorrisSensitivity(lambda p: 0, {"x": 1.0}), TypeError,
     r"^Bounds for 'x' must be a pair \(low, high\); got float\.$"),
    (lambda: SobolSensitivity(lambda p: 0, {"x": {"low": 0, "high": 1}}), TypeError,
     r"^Bounds for 'x' must be a pair \(low, high\); got dict\.$"),
])
def test_invalid_arguments(make, exc, message):
    with pytest.raises(exc, match=message):
        make()


# Every malformed bound gets the one rule's words in both analyses: an array of another shape,
# texts, complex numbers and a text beside a number once got the type error of a float argument
# "Argument 'bounds' has incorrect type (expected float, got ndarray)", which named neither.
@pytest.mark.parametrize("cls", [MorrisSensitivity, SobolSensitivity])
@pytest.mark.parametrize("bound,got", [
    (np.array([[0.0], [1.0]]), "an array of shape (2, 1)"),
    (np.array([[0.0, 1.0]]), "an array of shape (1, 2)"),
    (np.array(0.5), "an array of shape ()"),
    (("0", "1"), "str for low"),
    (("a", "b"), "str for low"),
    ((0j, 1 + 0j), "complex for low"),
    ((0.0, "1"), "str for high"),
    ([[0.0], [1.0]], "list for low"),
])
def test_malformed_bounds_get_the_one_rule(cls, bound, got):
    with pytest.raises(TypeError) as err:
        cls(lambda p: 0.0, {"x": (0.0, 1.0), "y": bound})
    assert str(err.value) == f"Bounds for 'y' must be a pair (low, high); got {got}."


def test_bounds_spanning_the_double_range():
    # The width of (-1e308, 1e308) overflows: the points were NaN and inf, and so S1 and mu*.
    # Formed on halves, they are 1e308 times those of (-1, 1), and the indices of a model of
    # x / 1e308 those of the same model of x over (-1, 1).
    wide, unit = {"x": (-1e308, 1e308), "y": (0.0, 1.0)}, {"x": (-1.0, 1.0), "y": (0.0, 1.0)}

    def model(c):
        return lambda p: math.sin(p["x"] / c) + 0.3 * p["y"]

    for cls, kwargs in ((SobolSensitivity, {"n_samples": 256}), (MorrisSensitivity, {"n_trajectories": 20})):
        big, small = cls(model(1e308), wide, seed=5, **kwargs), cls(model(1.0), unit, seed=5, **kwargs)
        x_big = np.array([p["x"] for p in big.samples])
        np.testing.assert_allclose(x_big, 1e308 * np.array([p["x"] for p in small.samples]), rtol=0, atol=1e293)
        assert np.all(np.abs(x_big) <= 1e308)
        a, b = big.analyze(), small.analyze()
        for key in (("S1", "ST") if cls is SobolSensitivity else ("mu_star", "mu", "sigma")):
            np.testing.assert_allclose(np.array(list(getattr(a, key).values()), dtype=float),
                                       np.array(list(getattr(b, key).values()), dtype=float), rtol=1e-12, atol=1e-14)
    # Morris effects are in the model's units: x / 4 changes by a quarter of the width, 5e307; the
    # identity's 2e308 lies beyond the double range.
    quarter = MorrisSensitivity(lambda p: p["x"] / 4, {"x": (-1e308, 1e308)}, n_trajectories=5, seed=1).analyze()
    assert quarter.mu_star == {"x": 5e307}
    whole = MorrisSensitivity(lambda p: p["x"], {"x": (-1e308, 1e308)}, n_trajectories=5, seed=1).analyze()
    assert whole.mu_star == {"x": math.inf}


@pytest.mark.parametrize("factor", [2.0 ** 560, 2.0 ** -560, -(2.0 ** 900)])
def test_morris_estimates_of_outputs_far_from_one(factor):
    # Outputs near 1e168 once gave sigma inf (the squared deviations overflow) and near 1e-168 a
    # sigma of 0 (they underflow); estimates on outputs scaled by a power of two are exact.
    bounds = {"a": (0.0, 1.0), "b": (0.0, 1.0)}

    def study(f):
        return MorrisSensitivity(lambda p: f * (p["a"] + 0.5 * p["b"] ** 2), bounds, n_trajectories=8,
                                 seed=4).analyze()

    base, scaled = study(1.0), study(factor)
    for name in bounds:
        assert scaled.mu[name] == factor * base.mu[name]
        assert scaled.mu_star[name] == abs(factor) * base.mu_star[name]
        assert scaled.sigma[name] == abs(factor) * base.sigma[name] and base.sigma[name] > 0.0
    np.testing.assert_array_equal(scaled.elementary_effects, factor * base.elementary_effects)


@pytest.mark.parametrize("cls", [MorrisSensitivity, SobolSensitivity])
def test_analysis_in_a_reference_cycle_is_collected(cls):
    freed = []

    class Study:
        def __init__(self):
            self.analysis = cls(self.evaluate, {"x": (0.0, 1.0)}, seed=1)

        def evaluate(self, p):
            return p["x"]

        def __del__(self):
            freed.append(True)

    Study().analysis.analyze()
    gc.collect()
    assert freed == [True]


def test_model_errors_propagate():
    def boom(p):
        raise KeyError("nope")

    with pytest.raises(KeyError):
        MorrisSensitivity(boom, {"x": (0, 1)}, seed=1).analyze()
