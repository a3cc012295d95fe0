"""Parameter distributions: quantiles against the standard library and SciPy."""
import gc
import math
import statistics
import subprocess
import sys

import numpy as np
import pytest
from scipy import stats

from kelvane.analysis.uncertainty import Distribution

STD = statistics.NormalDist()


@pytest.mark.parametrize("q", [1e-300, 1e-20, 1e-10, 0.001, 0.02425, 0.1, 0.3, 0.5, 0.575, 0.7, 0.9, 0.975,
                               0.999, 1 - 1e-10, 1 - 1e-16])
def test_normal_quantile_matches_statistics(q):
    assert Distribution.normal(0.0, 1.0).ppf(q) == pytest.approx(STD.inv_cdf(q), rel=1e-15, abs=1e-300)
    assert Distribution.normal(2.0, 3.0).ppf(q) == pytest.approx(2.0 + 3.0 * STD.inv_cdf(q), rel=1e-14)


DISTS = [
    (Distribution.normal(1.0, 2.0), stats.norm(1.0, 2.0)),
    (Distribution.normal(0.0, 1.0, low=-1.0, high=2.0), stats.truncnorm(-1.0, 2.0)),
    (Distribution.normal(0.0, 1.0, low=3.0), stats.truncnorm(3.0, np.inf)),
    (Distribution.normal(5.0, 0.5, high=4.0), stats.truncnorm(-np.inf, -2.0, loc=5.0, scale=0.5)),
    (Distribution.uniform(-2.0, 6.0), stats.uniform(-2.0, 8.0)),
    (Distribution.triangular(0.0, 1.0, 4.0), stats.triang(0.25, 0.0, 4.0)),
    (Distribution.triangular(0.0, 0.0, 4.0), stats.triang(0.0, 0.0, 4.0)),
    (Distribution.lognormal(0.5, 0.3), stats.lognorm(0.3, scale=math.exp(0.5))),
]


@pytest.mark.parametrize("dist,ref", DISTS, ids=[repr(d) for d, _ in DISTS])
def test_against_scipy(dist, ref):
    q = np.linspace(0.001, 0.999, 37)
    x = dist.ppf(q)
    np.testing.assert_allclose(x, ref.ppf(q), rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(dist.cdf(x), q, rtol=1e-9)
    np.testing.assert_allclose(dist.pdf(x), ref.pdf(x), rtol=1e-9)
    assert dist.mean() == pytest.approx(ref.mean(), rel=1e-9, abs=1e-12)
    assert dist.std() == pytest.approx(ref.std(), rel=1e-9)


def test_ppf_shapes_and_edges():
    d = Distribution.normal(0.0, 1.0)
    assert d.ppf(0.0) == -math.inf and d.ppf(1.0) == math.inf and math.isnan(d.ppf(math.nan))
    assert isinstance(d.ppf(0.5), float) and d.ppf(0) == -math.inf
    block = np.random.default_rng(0).random((4, 6, 5))[:, ::2, 1:4]
    out = Distribution.uniform(1.0, 3.0).ppf(block)
    assert out.shape == block.shape and out.dtype == np.float64
    np.testing.assert_array_equal(out, 1.0 + block * 2.0)
    assert out.base is not block
    for bad in (-0.1, 1.5, [0.2, 1.01]):
        with pytest.raises(ValueError, match=r"^ppf requires probabilities in \[0, 1\]\.$"):
            d.ppf(bad)


def test_constructors_and_records():
    assert repr(Distribution.normal(0.0, 1.0)) == "Distribution.normal(mean=0.0, std=1.0)"
    assert Distribution("normal", mean=0.0, std=1.0) == Distribution.normal(0, 1)
    assert Distribution("triangular", low=0, mode=1, high=2).params == {"low": 0.0, "mode": 1.0, "high": 2.0}
    assert Distribution.uniform(0, 1).kind == "uniform"
    assert Distribution.lognormal(0.0, 1.0).to_dict() == {"kind": "lognormal", "params": {"mu": 0.0, "sigma": 1.0}}
    a = Distribution.uniform(0, 1).sample(5, seed=3)
    np.testing.assert_array_equal(a, np.random.default_rng(3).random(5))


@pytest.mark.parametrize("make,message", [
    (lambda: Distribution("beta", a=1), "Unknown distribution 'beta'. Expected: lognormal, normal, triangular, uniform."),
    (lambda: Distribution.normal(0.0, 0.0), "std must be > 0; got 0.0."),
    (lambda: Distribution.lognormal(0.0, -1.0), "sigma must be > 0; got -1.0."),
    (lambda: Distribution.uniform(1.0, 1.0), "low must be < high; got low=1.0, high=1.0."),
    (lambda: Distribution.normal(0.0, 1.0, low=2.0, high=1.0), "low must be < high; got low=2.0, high=1.0."),
    (lambda: Distribution.triangular(0.0, 3.0, 2.0), "mode must be in [0, 2]; got 3.0."),
    (lambda: Distribution("triangular", low=0.0, mode=-0.5, high=2.0), "mode must be in [0, 2]; got -0.5."),
    (lambda: Distribution.uniform(0.0, math.inf), "Distribution parameters must be finite; got high=inf."),
    # A NaN where a number is checked is refused, naming the parameter.
    (lambda: Distribution.normal(0.0, math.nan), "Distribution parameters must be finite; got std=nan."),
    (lambda: Distribution.lognormal(0.0, math.nan), "Distribution parameters must be finite; got sigma=nan."),
    (lambda: Distribution.triangular(0.0, math.nan, 2.0), "Distribution parameters must be finite; got mode=nan."),
])
def test_invalid_parameters(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message


def test_params_are_copies_and_sampling_agrees():
    d = Distribution.uniform(0.0, 1.0)
    d.params["high"] = 100.0
    d.to_dict()["params"]["high"] = 100.0
    assert d.params == {"low": 0.0, "high": 1.0} and d.to_dict() == {"kind": "uniform", "params": d.params}
    assert repr(d) == "Distribution.uniform(low=0.0, high=1.0)" and d == Distribution.uniform(0.0, 1.0)
    assert d.params is not d.params
    assert float(np.max(d.sample(1000, seed=1))) < 1.0


def test_a_cycle_through_params_is_freed():
    # The parameters the object hands out are copies, so a cycle through them (and through an
    # object that keeps the distribution) is the collector's to free; the class takes part in it.
    assert gc.is_tracked(Distribution.uniform(0.0, 1.0))
    code = """if True:
        import gc, weakref
        from kelvane.analysis.uncertainty import Distribution
        class Holder:
            pass
        h = Holder()
        d = Distribution.uniform(0.0, 1.0)
        p = d.params
        p["d"] = d
        h.dist, h.params, h.dump = d, p, d.to_dict()
        h.dump["params"]["d"] = h
        gone = weakref.ref(h)
        del h, d, p
        gc.collect()
        print(gone() is None)
    """
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"
    assert "leak" not in out.stderr, out.stderr


@pytest.mark.parametrize("args, kwargs, exc, message", [
    (("\ud800",), {}, ValueError, "^Unknown distribution '.*'. Expected: lognormal, normal, triangular, uniform.$"),
    (("uniform",), {"\ud800": 1.0}, TypeError, "^Distribution 'uniform' got an unexpected parameter"),
])
def test_names_utf8_cannot_hold_are_unknown(args, kwargs, exc, message):
    with pytest.raises(exc, match=message):
        Distribution(*args, **kwargs)
