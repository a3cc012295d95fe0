"""Parameter distributions: quantiles against the standard library, SciPy and mpmath."""
import gc
import itertools
import math
import statistics
import subprocess
import sys

import mpmath
import numpy as np
import pytest
from scipy import integrate, stats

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


# Truncated normals whose interval lies far from the mean, where the masses of the standard normal
# underflow or lose their digits, beside intervals at moderate distance and one across the mean:
# (mean, std, low, high).
FAR = [
    (-30.0, 0.1, -20.0, -10.0),  # 100 to 200 std above the mean
    (0.0, 1.0, 38.0, 40.0),
    (0.0, 1.0, -40.0, -38.0),
    (2.0, 0.5, 24.5, None),  # 45 std out, no upper bound
    (0.0, 1.0, None, -60.0),
    (0.0, 1.0, 6.0, 9.0),  # both ends at moderate distance
    (1.0, 1.0, -7.0, -4.5),
    (10.0, 2.0, 7.0, 90.0),  # straddles the mean, far upper end
]


class ExactTruncatedNormal:
    """The normal of `mean` and `std` truncated to [low, high] (None: unbounded) in mpmath, at a
    working precision that outlasts the cancellations of its closed forms: the interval's mass
    against 1 (narrow intervals), and the variance against the squared mean (far tails) and
    against 1 (narrow intervals)."""

    def __init__(self, mean, std, low, high):
        self.mean, self.std, self.low, self.high = mean, std, low, high
        self.dps = 40
        a, b = self.bounds()
        scale = max([abs(v) for v in (a, b) if mpmath.isfinite(v)] + [mpmath.mpf(1)])
        narrowness = 0.0
        if low is not None and high is not None:
            with mpmath.workdps(self.dps):
                narrowness = max(0.0, float(mpmath.log10(scale * self.std / (mpmath.mpf(high) - low))))
        self.dps += int(2 * float(mpmath.log10(scale)) + narrowness)
        self.moment_dps = self.dps + int(2 * narrowness)

    def bounds(self):
        """The standardised bounds at the working precision."""
        a = mpmath.ninf if self.low is None else (mpmath.mpf(self.low) - self.mean) / self.std
        b = mpmath.inf if self.high is None else (mpmath.mpf(self.high) - self.mean) / self.std
        return a, b

    def _side(self):
        # Tail probabilities on the side of the bound nearer to the mean, as cdf or as sf, and the bounds.
        a, b = self.bounds()
        return ((lambda z: mpmath.ncdf(-z)) if a > 0 else mpmath.ncdf), a, b

    def moments(self):
        """(mean, std) as floats."""
        with mpmath.workdps(self.moment_dps):
            P, a, b = self._side()
            mass = abs(P(b) - P(a))
            phi = [mpmath.npdf(v) if mpmath.isfinite(v) else mpmath.mpf(0) for v in (a, b)]
            zphi = [v * p if mpmath.isfinite(v) else mpmath.mpf(0) for v, p in zip((a, b), phi)]
            m = (phi[0] - phi[1]) / mass
            var = 1 + (zphi[0] - zphi[1]) / mass - m * m
            return float(self.mean + self.std * m), float(self.std * mpmath.sqrt(var))

    def at(self, t):
        """(cdf, pdf) at low + t (high - low), and that point rounded to a float."""
        with mpmath.workdps(self.dps):
            P, a, b = self._side()
            x = float(mpmath.mpf(self.low) + t * (mpmath.mpf(self.high) - self.low))
            z = (mpmath.mpf(x) - self.mean) / self.std
            mass = abs(P(b) - P(a))
            return x, float(abs(P(z) - P(a)) / mass), float(mpmath.npdf(z) / (self.std * mass))

    def cdf(self, x):
        """The distribution function at the float x as an mpf, at 50 digits or more."""
        if x <= self.low or x >= self.high:
            return mpmath.mpf(0 if x <= self.low else 1)
        with mpmath.workdps(max(self.dps, 50)):
            P, a, b = self._side()
            z = (mpmath.mpf(x) - self.mean) / self.std
            return abs(P(z) - P(a)) / abs(P(b) - P(a))

    def ppf(self, q):
        """The quantile at q as an mpf, found as the share t of the interval below it by Newton's
        method to 1e-30."""
        if q in (0.0, 1.0):
            return mpmath.mpf(self.low if q == 0.0 else self.high)
        with mpmath.workdps(self.dps):
            P, a, b = self._side()
            mass = abs(P(b) - P(a))
            t = mpmath.mpf(q)
            for _ in range(100):
                step = (abs(P(a + t * (b - a)) - P(a)) / mass - q) / (mpmath.npdf(a + t * (b - a)) * (b - a) / mass)
                t -= step
                if abs(step) < 1e-30:
                    return mpmath.mpf(self.low) + t * (mpmath.mpf(self.high) - self.low)
            raise AssertionError(f"no quantile at q = {q}")


def far_pair(mean, std, low, high):
    lo = -np.inf if low is None else (low - mean) / std
    hi = np.inf if high is None else (high - mean) / std
    return Distribution.normal(mean, std, low=low, high=high), stats.truncnorm(lo, hi, loc=mean, scale=std)


@pytest.mark.parametrize("case", FAR, ids=[str(c) for c in FAR])
def test_far_tails_against_scipy(case):
    dist, ref = far_pair(*case)
    low = -np.inf if case[2] is None else case[2]
    high = np.inf if case[3] is None else case[3]
    # The moments to rounding, against their closed forms in mpmath (truncnorm's std is 9e-6 off
    # at 100 std out).
    mean, sd = ExactTruncatedNormal(*case).moments()
    assert dist.mean() == pytest.approx(mean, rel=4e-16, abs=1e-14 * sd)
    assert dist.std() == pytest.approx(sd, rel=1e-14)
    assert dist.ppf(0.5) == pytest.approx(ref.ppf(0.5), abs=1e-6 * sd)
    q = np.linspace(0.0, 1.0, 2001)
    x = dist.ppf(q)
    assert np.all(np.diff(x) >= 0.0) and np.all((x >= low) & (x <= high))
    assert [x[0], x[-1]] == pytest.approx([low, high], abs=1e-9 * sd)
    inner = x[2:-2]
    np.testing.assert_allclose(dist.cdf(inner), q[2:-2], rtol=1e-6)
    np.testing.assert_allclose(dist.pdf(inner), ref.pdf(inner), rtol=1e-6)
    # Draws spread over the interval as the distribution does, none at a bound.
    draws = dist.sample(4000, seed=5)
    assert np.all((draws > low) & (draws < high))
    assert abs(draws.mean() - ref.mean()) < 5.0 * sd / np.sqrt(draws.size)
    assert draws.std() == pytest.approx(sd, rel=0.1)


def shifted_moments(a, width):
    """Mean and std, in std units, of the distance beyond the near bound a of a standard normal
    truncated to [a, a + width], a > 0, by quadrature of its density, e^(-y (a + y/2)) up to a factor."""
    top = min(width, 60.0 / a)
    m = [integrate.quad(lambda y, k=k: y**k * math.exp(-y * (a + 0.5 * y)), 0.0, top, epsabs=0.0, epsrel=1e-13,
                        limit=200)[0] for k in range(3)]
    return m[1] / m[0], math.sqrt(m[2] / m[0] - (m[1] / m[0]) ** 2)


# Beyond what truncnorm resolves: very far out, and intervals so narrow that the density hardly
# changes across them: (mean, std, low, high).
FARTHER = [
    (0.0, 1.0, 1e4, None),
    (3.0, 2.0, None, 3.0 - 2e6),
    (0.0, 1.0, 8.0, 8.00001),
    (0.0, 1.0, -40.000001, -40.0),
]


@pytest.mark.parametrize("case", FARTHER, ids=[str(c) for c in FARTHER])
def test_farther_than_scipy_against_quadrature(case):
    mean, std, low, high = case
    dist = Distribution.normal(mean, std, low=low, high=high)
    near, sign, far = (low, 1.0, high) if low is not None and low > mean else (high, -1.0, low)
    width = math.inf if far is None else abs(far - near) / std
    m, s = shifted_moments(sign * (near - mean) / std, width)
    assert dist.std() == pytest.approx(std * s, rel=1e-9)
    assert dist.mean() == pytest.approx(near + sign * std * m, abs=1e-9 * std * s)
    x = dist.ppf(np.linspace(0.0, 1.0, 201))
    assert np.all(np.diff(x) >= 0.0) and np.all(sign * (x - near) >= 0.0)
    draws = dist.sample(1000, seed=2)
    assert abs(draws.mean() - dist.mean()) < 5.0 * std * s / math.sqrt(draws.size)


# Intervals from 1e-20 to 1 wide under std from 1e4 to 1e300, where the masses of the standard
# normal cannot tell the interval's points apart: (std, width, placement) with the placements as
# (mean, low) in units of (std, width): about the mean, from it, 2 std above, 3 std below, and
# 1000 std out.
PLACEMENTS = {"centred": (0.0, -0.5), "from the mean": (0.0, 0.0), "2 std above": (-2.0, 0.0),
              "3 std below": (3.0, -1.0), "1000 std out": (-1000.0, 0.0)}
NARROW = [(std, width, where) for std, width, where in
          itertools.product([1e4, 1e8, 1e16, 1e100, 1e300], [1e-20, 1e-10, 1e-3, 1.0], PLACEMENTS)]


@pytest.mark.parametrize("std, width, where", NARROW, ids=[f"std={s:g}, width={w:g}, {p}" for s, w, p in NARROW])
def test_intervals_much_narrower_than_std_against_mpmath(std, width, where):
    # The quantile was the midpoint or a bound for every q once std passed 1e16 times the width,
    # the cdf nan and the density inf.
    m, lo = PLACEMENTS[where]
    mean, low = m * std, lo * width
    high = low + width
    dist, exact = Distribution.normal(mean, std, low=low, high=high), ExactTruncatedNormal(mean, std, low, high)
    q = np.array([0.0, 1e-12, 1e-3, 0.1, 0.37, 0.5, 0.9, 1.0 - 1e-9, 1.0])
    x = dist.ppf(q)
    assert np.all(np.diff(x) > 0.0)
    for qi, xi in zip(q, x):
        assert abs(xi - exact.ppf(float(qi))) <= 1e-13 * width + math.ulp(xi)
    for t in (0.0, 0.01, 0.3, 0.5, 0.77, 1.0):
        xt, cdf, pdf = exact.at(t)
        assert dist.cdf(xt) == pytest.approx(cdf, rel=0.0, abs=1e-14)
        assert dist.pdf(xt) == pytest.approx(pdf, rel=1e-13)
    mean_exact, sd = exact.moments()
    assert dist.std() == pytest.approx(sd, rel=1e-13)
    assert dist.mean() == pytest.approx(mean_exact, rel=4e-16, abs=1e-13 * sd)


def random_intervals(kind, n=75, seed=49):
    """n truncated normals (mean, std, low, high) of one kind, drawn with the bounds in std units
    from the mean: "ordinary" (a in [-3, 2], 0.2 to 5 std wide), "narrow" (a in [-5, 5], 1e-14 to
    0.1 std wide), "deep tail" (a 2.5 to 40 std out on either side, 1e-3 to 20 std wide) and
    "mean far outside" (10 to 1e6 std out, 1e-4 to 100 std wide)."""
    rng = np.random.default_rng([seed, ["ordinary", "narrow", "deep tail", "mean far outside"].index(kind)])
    out = []
    while len(out) < n:
        mean, std = rng.uniform(-10.0, 10.0), 10.0 ** rng.uniform(-3.0, 3.0)
        if kind == "ordinary":
            a, h = rng.uniform(-3.0, 2.0), rng.uniform(0.2, 5.0)
        elif kind == "narrow":
            a, h = rng.uniform(-5.0, 5.0), 10.0 ** rng.uniform(-14.0, -1.0)
        else:
            a, h = (10.0 ** rng.uniform(1.0, 6.0), 10.0 ** rng.uniform(-4.0, 2.0)) if kind == "mean far outside" \
                else (rng.uniform(2.5, 40.0), 10.0 ** rng.uniform(-3.0, 1.3))
            if rng.random() < 0.5:
                a = -a - h
        low, high = float(mean + std * a), float(mean + std * (a + h))
        if low < high:
            out.append((float(mean), float(std), low, high))
    return out


def cdf_error_beyond_two_ulps(exact, x, q):
    """How far the exact distribution function at x is from q beyond what two ulps of x move it."""
    c = exact.cdf(x)
    slack = max(abs(exact.cdf(x + 2.0 * math.ulp(x)) - c), abs(exact.cdf(x - 2.0 * math.ulp(x)) - c))
    return float(max(abs(c - q) - slack, 0))


# Probabilities from the smallest double to the last below 1, with the ends.
QUANTILE_GRID = np.array([0.0, 5e-324, 1e-300, 1e-30, 1e-17, 1e-12, 1e-6, 0.01, 0.3, 0.5, 0.7, 0.99, 1.0 - 1e-6,
                          1.0 - 1e-12, 1.0 - 2.0**-52, 1.0 - 2.0**-53, 1.0])


@pytest.mark.parametrize("kind", ["ordinary", "narrow", "deep tail", "mean far outside"])
def test_truncated_quantiles_reach_their_ends_against_mpmath(kind):
    # ppf(0) and ppf(1) were a few ulps off the bounds in one interval in fifteen, and 0.032 off
    # where the far bound lies deep in a tail: Phi(b) was lost in Phi(a) - q (Phi(a) - Phi(b)).
    cases = random_intervals(kind)
    if kind == "deep tail":
        cases.append((0.0, 1.0, 2.8754233093046313, 8.805147296315164))
    for mean, std, low, high in cases:
        dist, exact = Distribution.normal(mean, std, low=low, high=high), ExactTruncatedNormal(mean, std, low, high)
        x = dist.ppf(QUANTILE_GRID)
        assert (x[0], x[-1]) == (low, high)
        assert np.all(np.diff(x) >= 0.0)
        for q, xi in zip(QUANTILE_GRID, x):
            assert cdf_error_beyond_two_ulps(exact, xi, q) <= 1e-12, (mean, std, low, high, q, xi)


@pytest.mark.parametrize("low, high, q", [(-40.0, -38.0, 1e-30), (-40.0, -38.0, 1e-40), (2.8754233093046313,
                                          8.805147296315164, 1.0 - 2.0**-53)])
def test_quantiles_near_the_far_bound(low, high, q):
    # Below the mean a far-tail quantile under 2^-54 was the far bound itself, 1 - q being 1.
    dist, exact = Distribution.normal(0.0, 1.0, low=low, high=high), ExactTruncatedNormal(0.0, 1.0, low, high)
    x = dist.ppf(q)
    assert low < x < high
    assert cdf_error_beyond_two_ulps(exact, x, q) <= 1e-12 * min(q, 1.0 - q)


# Intervals where the log-density changes by just under 0.01 across them, the widest that the
# quantile's power series is taken on: from the mean, about it, 100 std out and 5 std below.
SERIES_EDGE = [(0.0, 0.0707), (-0.0408, 0.0408), (100.0, 100.0000999), (-5.0019, -5.0), (1.0, 1.0095)]


@pytest.mark.parametrize("low, high", SERIES_EDGE)
def test_narrow_quantiles_at_the_widest_against_mpmath(low, high):
    dist, exact = Distribution.normal(0.0, 1.0, low=low, high=high), ExactTruncatedNormal(0.0, 1.0, low, high)
    for q in (1e-9, 0.05, 0.25, 0.5, 0.75, 0.95, 1.0 - 1e-9):
        x = dist.ppf(q)
        assert abs(x - exact.ppf(q)) <= 1e-15 * (high - low) + math.ulp(x)


def exact_density(mean, std, low, high, x):
    """The density of the normal of `mean` and `std` truncated to [low, high] (None: unbounded) at x,
    in mpmath, as the float it rounds to (0 below the smallest double, inf beyond the largest)."""
    with mpmath.workdps(60):
        a = mpmath.ninf if low is None else (mpmath.mpf(low) - mean) / std
        b = mpmath.inf if high is None else (mpmath.mpf(high) - mean) / std
        P = (lambda z: mpmath.ncdf(-z)) if a > 0 else mpmath.ncdf
        value = mpmath.npdf((mpmath.mpf(x) - mean) / std) / (std * abs(P(b) - P(a)))
        if value != 0 and abs(mpmath.log10(value)) > 330:  # beyond the doubles either way
            return 0.0 if value < 1 else math.inf
        return float(value)


# Densities of a std near the smallest doubles, where the density's numerator or denominator lies
# below the normal doubles: (mean, std, low, high, x, the density where mpmath's masses overflow).
TINY_STD = [
    (1.0, 1e-310, 0.0, 0.01, 0.005, 0.0),  # the mean outside the interval: 0/0 gave nan
    (1.0, 1e-310, 0.0, 0.01, 0.01, math.inf),  # about 1e620 at the bound nearer to the mean
    (0.0, 1e-310, 1e-309, 1e-308, 2e-309, None),  # 10 std out: representable 10 std past the bound
    (0.0, 5e-324, 0.0, 0.01, 1e-320, None),
    (0.0, 1e-320, 0.0, None, 3.9e-319, None),  # 39 std out: the standard density underflows, this one does not
    (0.0, 1e-100, None, None, 4e-99, None),
]


@pytest.mark.parametrize("mean, std, low, high, x, density", TINY_STD)
def test_densities_of_a_tiny_std_against_mpmath(mean, std, low, high, x, density):
    dist = Distribution.normal(mean, std, low=low, high=high)
    expected = exact_density(mean, std, low, high, x) if density is None else density
    assert dist.pdf(x) == pytest.approx(expected, rel=1e-12, abs=0.0)
    q = np.linspace(0.0, 1.0, 11)
    assert not np.isnan(dist.cdf(dist.ppf(q))).any()


def test_the_uniform_limit():
    d = Distribution("normal", mean=25.0, std=1e17, low=20.0, high=30.0)
    np.testing.assert_allclose(d.ppf([0.1, 0.5, 0.9, 1.0]), [21.0, 25.0, 29.0, 30.0], rtol=1e-15)
    assert (d.cdf(25.0), d.pdf(25.0), d.mean()) == (0.5, 0.1, 25.0)
    assert d.std() == pytest.approx(10.0 / math.sqrt(12.0), rel=1e-15)


@pytest.mark.parametrize("low, high", [(0.0, 1e-6), (4.0, 4.00001), (-3.0, -2.95), (-0.05, 0.04)])
def test_narrow_intervals_near_the_mean_against_quadrature(low, high):
    # The closed-form moments cancel on such intervals: the std came out nan or several times too large.
    dist = Distribution.normal(0.0, 1.0, low=low, high=high)
    # About the midpoint the density is e^(-u^2/2) (cosh(mid u) - sinh(mid u)) up to a factor: its
    # moments as integrals over [0, half] of terms of one sign.
    mid, half = 0.5 * (low + high), 0.5 * (high - low)
    parts = [(k, math.cosh if k % 2 == 0 else math.sinh) for k in range(3)]
    m = [(-1) ** k * integrate.quad(lambda u, k=k, f=f: u**k * math.exp(-0.5 * u * u) * f(mid * u), 0.0, half,
                                    epsabs=0.0, epsrel=1e-13)[0] for k, f in parts]
    d = m[1] / m[0]
    s = math.sqrt(m[2] / m[0] - d * d)
    assert dist.mean() == pytest.approx(mid + d, abs=1e-9 * s)
    assert dist.std() == pytest.approx(s, rel=1e-6)


def test_ppf_shapes_and_edges():
    d = Distribution.normal(0.0, 1.0)
    assert d.ppf(0.0) == -math.inf and d.ppf(1.0) == math.inf and math.isnan(d.ppf(math.nan))
    assert isinstance(d.ppf(0.5), float) and d.ppf(0) == -math.inf
    # A NumPy scalar is a number; a 0-d array is an array of its shape, as NumPy's functions give.
    assert type(d.ppf(np.float32(0.5))) is float and d.ppf(np.array(0.5)).shape == ()
    assert d.sample((), seed=1).shape == ()
    block = np.random.default_rng(0).random((4, 6, 5))[:, ::2, 1:4]
    out = Distribution.uniform(1.0, 3.0).ppf(block)
    assert out.shape == block.shape and out.dtype == np.float64
    np.testing.assert_array_equal(out, 1.0 + block * 2.0)
    assert out.base is not block
    for bad in (-0.1, 1.5, [0.2, 1.01]):
        with pytest.raises(ValueError, match=r"^ppf requires probabilities in \[0, 1\]\.$"):
            d.ppf(bad)


@pytest.mark.parametrize("value, kind", [
    (0.5, float), (1, float), (True, float), (np.float32(0.5), float), (np.float64(0.5), float),
    ([0.2, 0.5], np.ndarray), ([[0.2], [0.5]], np.ndarray), (np.array(0.5), np.ndarray),
    (np.full((2, 3), 0.5), np.ndarray),
])
def test_a_number_gives_a_float_and_an_array_an_array(value, kind):
    # As the overloads of the stubs say (the checked mode holds the calls to them).
    dist = Distribution.normal(0.0, 1.0, low=-1.0, high=2.0)
    for method in (dist.ppf, dist.cdf, dist.pdf):
        out = method(value)
        assert type(out) is kind
        if kind is np.ndarray:
            assert out.shape == np.shape(value) and out.dtype == np.float64
    assert type(dist.sample(seed=1)) is float
    assert [dist.sample(size, seed=1).shape for size in (3, (2, 2), ())] == [(3,), (2, 2), ()]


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
    (lambda: Distribution.uniform(0.0, math.inf), "high must be a finite number; got inf."),
    (lambda: Distribution.normal(-math.inf, 1.0), "mean must be a finite number; got -inf."),
    (lambda: Distribution.normal(0.0, math.inf), "std must be a finite number > 0; got inf."),
    # A NaN where a number is checked is refused, naming the parameter.
    (lambda: Distribution.normal(0.0, math.nan), "std must be > 0; got nan."),
    (lambda: Distribution.lognormal(0.0, math.nan), "sigma must be > 0; got nan."),
    (lambda: Distribution.triangular(0.0, math.nan, 2.0), "mode must be a number; got nan."),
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
