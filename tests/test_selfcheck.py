"""The shared C++ helpers, checked against the interpreter, NumPy and SciPy."""
import dataclasses
import gc
import inspect
import logging
import math
import sys
import warnings

import numpy as np
import pytest
import scipy.linalg
import scipy.optimize
from scipy.integrate import cumulative_trapezoid

from kelvane import _selfcheck as sc

FLOATS = [0.0, -0.0, 1.0, -2.5, 1e-05, 1.5e-05, 0.0001, 1e16, 1e15, 1000000000000000.0,
          123456789012345678.0, 0.1, 1 / 3, 2 / 3, 5e-324, 1.7976931348623157e308, math.pi * 1e-7,
          12.0, 100.0, 0.011, -1e-300, float("nan"), float("inf"), float("-inf"), 0.30000000000000004]


@pytest.mark.parametrize("x", FLOATS + list(np.random.default_rng(7).standard_normal(40) * 10.0 ** np.arange(-20, 20)))
def test_repr_matches_python(x):
    assert sc.repr_float(float(x)) == repr(float(x))


SPECS = [".1f", ".2f", ".3f", ".6g", ".4g", "e", ".3e", "g", ".0f", "+.2f", "10.3f", "<10.2f", "^9.1f",
         "08.2f", ".1%", ",.2f", ".3", ".2E", ".12g", "", "z.1f"]


@pytest.mark.parametrize("spec", SPECS)
@pytest.mark.parametrize("x", [0.0, -0.0, 2.5, -2.45, 1234.5678, 1e-05, 123456789.0, 0.999951, 1e16, -0.04,
                               float("nan"), float("inf"), -float("inf")])
def test_format_matches_python(x, spec):
    assert sc.format_float(x, spec) == format(x, spec)


@pytest.mark.parametrize("n,spec", [(0, ""), (-42, "d"), (7, "03d"), (1234567, ","), (5, ">4"), (255, "x")])
def test_int_format(n, spec):
    assert sc.format_int(n, spec) == format(n, spec)


@pytest.mark.parametrize("fmt,args", [
    ("[%s] %s at t=%.1f s", ("error", "collapse", 3600.0)),
    ("Front velocity negative (%e m/s); clamping to 0.", (-1.234e-7,)),
    ("fallback (t in [%.1f, %.1f] C) T=%.2f", (-50.0, -10.0, -32.5)),
    ("%d of %s, %g%%", (3, 2.5, 0.125)),
])
def test_percent_format(fmt, args):
    assert sc.percent_format(fmt, *args) == fmt % args


@pytest.mark.parametrize("f,a,b", [
    (lambda x: x ** 3 - 2 * x - 5, 2.0, 3.0),
    (lambda x: math.cos(x) - x, 0.0, 1.0),
    (lambda x: math.exp(x) - 1e3, 0.0, 10.0),
    (lambda x: x, -1.0, 3.0),
    (lambda x: (x - 1.0) ** 3, 0.0, 2.5),
])
@pytest.mark.parametrize("xtol", [2e-12, 1e-6, 0.3])
def test_brentq_matches_scipy(f, a, b, xtol):
    try:
        root, r = scipy.optimize.brentq(f, a, b, xtol=xtol, full_output=True)
    except RuntimeError as theirs:  # both give up after the same 100 iterations
        with pytest.raises(RuntimeError, match=str(theirs)):
            sc.brentq(f, a, b, xtol=xtol)
        return
    mine = sc.brentq(f, a, b, xtol=xtol)
    assert mine[0] == root
    assert mine[1] == r.iterations and mine[2] == r.function_calls


def test_brentq_errors_match_scipy():
    with pytest.raises(ValueError, match=r"^f\(a\) and f\(b\) must have different signs$"):
        sc.brentq(lambda x: x * x + 1.0, -1.0, 1.0)
    assert sc.brentq(lambda x: x - 2.0, 2.0, 5.0)[0] == 2.0  # exact zero at an end is the root
    f = lambda x: x ** 3 - 2 * x - 5  # noqa: E731
    with pytest.raises(RuntimeError) as theirs:
        scipy.optimize.brentq(f, 2.0, 3.0, maxiter=3)
    with pytest.raises(RuntimeError) as mine:
        sc.brentq(f, 2.0, 3.0, maxiter=3)
    assert str(mine.value) == str(theirs.value)
    with pytest.raises(ValueError) as theirs:
        scipy.optimize.brentq(lambda x: math.nan if x > 0.5 else -1.0, 0.0, 1.0)
    with pytest.raises(ValueError) as mine:
        sc.brentq(lambda x: math.nan if x > 0.5 else -1.0, 0.0, 1.0)
    assert str(mine.value) == str(theirs.value)


@pytest.mark.parametrize("options, message", [
    ({"xtol": 0.0}, "xtol too small (0 <= 0)"),
    ({"xtol": math.nan}, "xtol too small (nan <= 0)"),
    ({"rtol": 1e-17}, "rtol too small (1e-17 < 8.88178e-16)"),
    ({"rtol": math.nan}, "rtol too small (nan < 8.88178e-16)"),
    ({"maxiter": -1}, "maxiter must be >= 0; got -1."),
])
def test_brentq_refuses_unusable_options(options, message):
    with pytest.raises(ValueError) as err:
        sc.brentq(lambda x: x - 2.5, 2.0, 3.0, **options)
    assert str(err.value) == message


def test_brentq_callback_error_passes_through():
    class Boom(ValueError):
        pass

    def f(x):
        raise Boom("from callback")

    with pytest.raises(Boom, match="from callback"):
        sc.brentq(f, 0.0, 1.0)
    assert sc.is_value_error_in_callback(f)
    assert not sc.is_value_error_in_callback(lambda x: 1 / 0)


def _tridiag(rng, n, dominant=True):
    ab = rng.standard_normal((3, n))
    if dominant:
        ab[1] += 4.0
    ab[0, 0] = 0.0
    ab[2, -1] = 0.0
    return ab


@pytest.mark.parametrize("n,dominant", [(2, True), (3, True), (7, False), (50, True), (50, False)])
def test_solve_banded_matches_scipy(n, dominant):
    rng = np.random.default_rng(n)
    ab = _tridiag(rng, n, dominant)
    b = rng.standard_normal(n)
    np.testing.assert_allclose(sc.solve_banded(ab, b), scipy.linalg.solve_banded((1, 1), ab, b), rtol=1e-13,
                               atol=1e-13)


def test_solve_banded_errors_match_scipy():
    ab = np.array([[0.0, 1.0, 1.0], [1.0, np.nan, 1.0], [1.0, 1.0, 0.0]])
    with pytest.raises(ValueError, match="array must not contain infs or NaNs"):
        sc.solve_banded(ab, np.ones(3))
    singular = np.zeros((3, 3))
    with pytest.raises(np.linalg.LinAlgError, match="singular matrix"):
        scipy.linalg.solve_banded((1, 1), singular, np.ones(3))
    with pytest.raises(np.linalg.LinAlgError, match="singular matrix"):
        sc.solve_banded(singular, np.ones(3))


def test_interp_linspace_trapezoid_match_numpy():
    rng = np.random.default_rng(3)
    xp = np.cumsum(rng.uniform(0.1, 1.0, 30))
    fp = rng.standard_normal(30)
    x = np.concatenate([rng.uniform(xp[0] - 2, xp[-1] + 2, 200), xp, [np.nan]])
    np.testing.assert_array_equal(sc.interp(x, xp, fp), np.interp(x, xp, fp))
    np.testing.assert_array_equal(sc.interp([0.5, 3.0], [1.0], [7.0]), np.interp([0.5, 3.0], [1.0], [7.0]))
    for a, b, n in [(0.0, 1.0, 11), (-40.0, 20.0, 7), (0.0, 0.0, 5), (1e-310, 3e-310, 4), (2.0, 3.0, 1),
                    (0.0, 1.0, 0), (0.0, 0.03, 20)]:
        np.testing.assert_array_equal(sc.linspace(a, b, n), np.linspace(a, b, n))
    for n in [1, 2, 9, 130, 1000]:
        y = rng.standard_normal(n) * 1e3
        t = np.sort(rng.uniform(0, 100, n))
        assert sc.trapezoid(y, t) == np.trapezoid(y, t)
        np.testing.assert_array_equal(sc.cumulative_trapezoid(y, t), cumulative_trapezoid(y, t, initial=0))
    with pytest.raises(ValueError, match="array of sample points is empty"):
        sc.interp([1.0], [], [])
    with pytest.raises(ValueError, match="fp and xp are not of the same length."):
        sc.interp([1.0], [1.0, 2.0], [1.0])


def test_argument_conversion():
    assert sc.to_float(3) == 3.0 and sc.to_float(np.float32(1.5)) == 1.5
    with pytest.raises(TypeError, match=r"^Argument 'value' has incorrect type \(expected float, got str\)$"):
        sc.to_float("1.0")
    assert sc.to_int(3.7) == 3 and sc.to_int(-2.9) == -2 and sc.to_int(True) == 1 and sc.to_int(np.int64(5)) == 5
    with pytest.raises(TypeError, match=r"^Argument 'count' has incorrect type \(expected int, got str\)$"):
        sc.to_int("3")
    with pytest.raises(ValueError, match="cannot convert float NaN to integer"):
        sc.to_int(float("nan"))
    with pytest.raises(OverflowError, match="cannot convert float infinity to integer"):
        sc.to_int(float("inf"))
    sc.check_exact_float(1.0)
    with pytest.raises(TypeError, match=r"^Argument 'value' has incorrect type \(expected float, got int\)$"):
        sc.check_exact_float(1)


@pytest.mark.parametrize("kind,exc", [("value", ValueError), ("type", TypeError), ("key", KeyError),
                                      ("index", IndexError), ("zero", ZeroDivisionError),
                                      ("overflow", OverflowError), ("runtime", RuntimeError),
                                      ("assertion", AssertionError), ("linalg", np.linalg.LinAlgError),
                                      ("module", sc.SelfCheckError)])
def test_error_translation(kind, exc):
    with pytest.raises(exc) as info:
        sc.raise_kind(kind, "the message")
    assert type(info.value) is exc
    assert info.value.args == ("the message",)


def test_module_error_class():
    assert sc.SelfCheckError.__bases__ == (RuntimeError,)
    assert sc.SelfCheckError.__module__ == "kelvane._selfcheck"


@pytest.mark.parametrize("kind", ["module", "value"])
def test_raising_errors_keeps_memory_flat(kind):
    def raise_many(n):
        for _ in range(n):
            try:
                sc.raise_kind(kind, "the message")
            except Exception:
                pass

    raise_many(1000)  # warm up caches and free lists
    gc.collect()
    before = sys.getallocatedblocks()
    raise_many(100_000)
    gc.collect()
    assert sys.getallocatedblocks() - before < 1000


def test_warning_points_at_caller():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sc.warn("advice")
    assert len(caught) == 1 and caught[0].category is UserWarning
    assert caught[0].filename == __file__ and str(caught[0].message) == "advice"


def test_logging_bridge(caplog):
    assert any(isinstance(h, logging.NullHandler) for h in sc.logger.handlers)
    with caplog.at_level(logging.DEBUG, logger="kelvane._selfcheck"):
        sc.log("kelvane._selfcheck", logging.WARNING, "value %.2f here", 1.2345)
    rec = caplog.records[-1]
    assert rec.name == "kelvane._selfcheck" and rec.levelno == logging.WARNING
    assert rec.msg == "value %.2f here" and rec.args == (1.2345,) and rec.getMessage() == "value 1.23 here"


def test_records_are_dataclasses():
    s = sc.make_sample(1.5)
    assert dataclasses.is_dataclass(s) and type(s).__module__ == "kelvane._selfcheck"
    assert [f.name for f in dataclasses.fields(s)] == ["x", "n", "values", "table", "extra", "notes"]
    assert isinstance(s.values, np.ndarray) and s.values.dtype == np.float64
    assert s.table.shape == (2, 3)
    assert s.to_dict() == {"x": 1.5, "n": 3} and s.twice == 3.0
    a = sc.Sample(1.0, 2, np.zeros(2), np.zeros((1, 1)))
    b = sc.Sample(1.0, 2, np.zeros(2), np.zeros((1, 1)))
    assert a.extra is not b.extra and a.notes is not b.notes
    r = sc.sample_roundtrip(sc.Sample(1.0, 2, [1.0, 2.0], [[1.0]]))
    assert r.x == 2.0 and list(r.values) == [2.0, 4.0] and r.n == 2


def test_queryable_defaults():
    f = sc.with_defaults
    assert f.__defaults__ == (2.5,)
    assert f.__kwdefaults__ == {"c": None, "d": (1, 2)}
    assert str(inspect.signature(f)) == "(a, b=2.5, *, c=None, d=(1, 2))"
    assert f(1) == (1, 2.5, None, (1, 2)) and f(1, 3, c=4) == (1, 3, 4, (1, 2))
    with pytest.raises(TypeError):
        f()


@pytest.mark.parametrize("kind, exc, message", [
    ("memory", MemoryError, "^the message$"),
    ("bad_alloc", MemoryError, "^Unable to allocate the memory this call asks for.$"),
    ("length", MemoryError, "the size exceeds the largest possible array"),
    ("bad_cast", TypeError, "incorrect type or a value that cannot be converted"),
])
def test_standard_library_failures_become_python_errors(kind, exc, message):
    with pytest.raises(exc, match=message) as info:
        sc.raise_kind(kind, "the message")
    assert "std::" not in str(info.value) and "bad_" not in str(info.value)


@pytest.mark.parametrize("value, text, name", [
    ("water", "water", "water"),
    ("", "", ""),
    ("\u00b0C", "\u00b0C", "\u00b0C"),
    ("\ud800", UnicodeEncodeError, "\\ud800"),
    ("R134a\udcff", UnicodeEncodeError, "R134a\\udcff"),
    (None, TypeError, TypeError),
    (b"water", TypeError, TypeError),
])
def test_shared_text_conversion(value, text, name):
    for convert, expected in ((sc.to_text, text), (sc.to_name, name)):
        if isinstance(expected, type):
            with pytest.raises(expected) as info:
                convert(value)
            if expected is TypeError:
                assert str(info.value) == ("Argument 'value' has incorrect type (expected str, got "
                                           f"{type(value).__name__})")
            if expected is UnicodeEncodeError:  # the reason names the argument and its text
                assert str(info.value).endswith(f"surrogates not allowed (in value {value!r})")
        else:
            assert convert(value) == expected


@pytest.mark.parametrize("n, exc, message", [
    (2.0 ** 63, ValueError, "^Maximum allowed size exceeded$"),
    (1e300, ValueError, "^Maximum allowed size exceeded$"),
    (float("inf"), ValueError, "^Maximum allowed size exceeded$"),
    (2.0 ** 62, ValueError, r"^array is too big; `arr.size \* arr.dtype.itemsize` is larger than"),
    (1e13, MemoryError, r"^Unable to allocate 72.8 TiB for the 10000000000000 values of n_points\.$"),
])
def test_requested_sizes_fail_before_allocating(n, exc, message):
    with pytest.raises(exc, match=message):
        sc.checked_count(n, 8, "n_points")
    assert sc.checked_count(1000.0, 8, "n_points") == 1000


# A check whose name costs a text to build takes a name maker, called only for a refusal, whose
# words are those of the same check with the name given as it is.
@pytest.mark.parametrize("check, value, message", [
    ("fraction", 0.25, None),
    ("fraction", 1.0, None),
    ("fraction", 1.5, "x[3] must be in [0, 1]; got 1.5."),
    ("fraction", math.nan, "x[3] must be in [0, 1]; got nan."),
    ("temperature", -273.0, None),
    ("temperature", -273.15, "x[3] = -273.15 °C is at or below absolute zero (-273.15 °C)."),
    ("temperature", math.nan, "x[3] = nan °C is not a temperature."),
])
def test_a_name_maker_is_called_only_to_refuse(check, value, message):
    calls = []

    def name():
        calls.append(value)
        return "x[3]"

    if message is None:
        sc.check_named_by(check, value, name)
        assert calls == []
        return
    with pytest.raises(ValueError) as err:
        sc.check_named_by(check, value, name)
    assert str(err.value) == message and len(calls) == 1


def test_percent_format_of_an_int_beyond_64_bits():
    with pytest.raises(OverflowError):
        sc.percent_format("%d", 2 ** 70)
    assert sc.percent_format("%d", 2 ** 62) == str(2 ** 62)


# ---- shared integrators and the normal quantile, against SciPy --------------------------------

def _lotka_volterra(t, y):
    return [1.5 * y[0] - y[0] * y[1], -3.0 * y[1] + y[0] * y[1]]


def _robertson(t, y):
    return [-0.04 * y[0] + 1e4 * y[1] * y[2],
            0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] ** 2,
            3e7 * y[1] ** 2]


def test_rk45_matches_scipy_on_a_non_stiff_problem():
    from scipy.integrate import solve_ivp
    times = np.linspace(0.0, 10.0, 41)
    ours, steps = sc.rk45_solve(_lotka_volterra, 0.0, 10.0, [10.0, 5.0], 1e-8, 1e-10, times)
    ref = solve_ivp(_lotka_volterra, (0.0, 10.0), [10.0, 5.0], method="RK45", rtol=1e-8, atol=1e-10,
                    dense_output=True)
    assert steps == ref.t.size - 1
    np.testing.assert_allclose(ours, ref.sol(times).T, rtol=1e-12, atol=1e-12)


def test_bdf_matches_scipy_on_a_stiff_problem():
    from scipy.integrate import solve_ivp
    times = np.array([0.0, 0.4, 4.0, 40.0, 400.0, 4000.0, 4e4])
    ours, steps = sc.bdf_solve(_robertson, 0.0, 4e4, [1.0, 0.0, 0.0], 1e-8, 1e-12, times)
    ref = solve_ivp(_robertson, (0.0, 4e4), [1.0, 0.0, 0.0], method="BDF", rtol=1e-8, atol=1e-12,
                    dense_output=True)
    # Two different BDF codes: they agree to the tolerance asked, not bit for bit.
    np.testing.assert_allclose(ours, ref.sol(times).T, rtol=1e-5, atol=1e-10)
    np.testing.assert_allclose(ours.sum(axis=1), 1.0, rtol=0, atol=1e-8)   # mass is conserved
    assert 0 < steps < 2000                                                # stiffness handled


def test_normal_quantile_matches_scipy():
    from scipy.stats import norm
    p = np.concatenate([np.logspace(-300, -1, 120), np.linspace(0.01, 0.99, 99), 1.0 - np.logspace(-16, -1, 40)])
    ours = np.array([sc.normal_ppf(float(v)) for v in p])
    np.testing.assert_allclose(ours, norm.ppf(p), rtol=1e-13, atol=0)
    assert sc.normal_ppf(0.0) == -np.inf and sc.normal_ppf(1.0) == np.inf


@pytest.mark.parametrize("solve", ["rk45_solve", "bdf_solve"])
@pytest.mark.parametrize("rtol, atol, message", [
    (-1e-6, 1e-9, "rtol must be >= 0; got -1e-06."),
    (math.nan, 1e-9, "rtol must be >= 0; got nan."),
    (1e-6, -1.0, "atol must be >= 0; got -1.0."),
    (1e-6, math.nan, "atol must be >= 0; got nan."),
])
def test_integrators_refuse_unusable_tolerances(solve, rtol, atol, message):
    with pytest.raises(ValueError) as err:
        getattr(sc, solve)(lambda t, y: -y, 0.0, 1.0, [1.0], rtol, atol, [0.0, 1.0])
    assert str(err.value) == message


# Tolerances of zero: one rule for both integrators. The relative tolerance is held at 100
# machine epsilons at least (as solve_ivp does), so rtol = 0 runs to that accuracy; atol = 0
# leaves a relative tolerance alone, refused before stepping where a component starts at 0
# (its error would have no bound; the BDF integrator failed there in its library's words).
@pytest.mark.parametrize("solve", ["rk45_solve", "bdf_solve"])
@pytest.mark.parametrize("rtol, atol, y0, error", [
    (0.0, 0.0, [1.0, 2.0], None),
    (1e-20, 0.0, [1.0, -2.0], None),
    (0.0, 1e-12, [1.0, 0.0], None),
    (0.0, 0.0, [1.0, 0.0], "atol must be > 0; got 0.0: component 1 of the initial state is 0.0, where a relative "
                           "tolerance alone bounds no error."),
    (1e-6, 0.0, [0.0], "atol must be > 0; got 0.0: component 0 of the initial state is 0.0, where a relative "
                       "tolerance alone bounds no error."),
    # A subnormal component whose rtol * |y| underflows to 0 has no error bound either.
    (1e-6, 0.0, [1.0, 5e-324], "atol must be > 0; got 0.0: component 1 of the initial state is 5e-324, where a "
                               "relative tolerance alone bounds no error."),
    (0.0, 0.0, [-1e-310], "atol must be > 0; got 0.0: component 0 of the initial state is -1e-310, where a "
                          "relative tolerance alone bounds no error."),
    (1e-6, 0.0, [1e-300], None),
    # Below the smallest normal number the error allowed has no finite error weight: atol must
    # make it up; a subnormal atol is taken where rtol * |y| is large enough.
    (0.0, 1e-310, [1.0, 0.0], "atol must be >= 2.2250738585072014e-308; got 1e-310: component 1 of the initial "
                              "state is 0.0, where the error allowed, rtol * |y| + atol = 1e-310, is below the "
                              "smallest normal number."),
    (1e-6, 0.0, [1e-303], "atol must be >= 2.2250738585072014e-308; got 0.0: component 0 of the initial state is "
                          "1e-303, where the error allowed, rtol * |y| + atol = 1e-309, is below the smallest "
                          "normal number."),
    (0.0, 1e-310, [1.0, -2.0], None),
])
def test_integrators_take_zero_tolerances_by_one_rule(solve, rtol, atol, y0, error):
    called = []

    def decay(t, y):
        called.append(t)
        return -y

    if error is not None:
        with pytest.raises(ValueError) as err:
            getattr(sc, solve)(decay, 0.0, 1.0, y0, rtol, atol, [1.0])
        assert str(err.value) == error and not called
        return
    out, _ = getattr(sc, solve)(decay, 0.0, 1.0, y0, rtol, atol, [1.0])
    np.testing.assert_allclose(out[0], np.asarray(y0) * math.exp(-1.0), rtol=1e-9 if atol else 1e-11, atol=1e-11)


# atol = 1e-300 makes error weights near 1e300 where a component is near 0. The BDF integrator's
# Jacobian increment for a subnormal component then underflowed to 0 ("the derivative was not
# finite at repeated trial steps") and the squares of its error norms overflowed ("the corrector
# iteration failed to converge"); both integrators now meet the tolerance asked.
@pytest.mark.parametrize("solve", ["rk45_solve", "bdf_solve"])
@pytest.mark.parametrize("f, y0, exact", [
    (lambda t, y: -y, [5e-324], lambda t: np.zeros((t.size, 1))),
    (lambda t, y: [1.0], [5e-324], lambda t: t[:, None]),
    (lambda t, y: y + 1.0, [0.0], lambda t: np.expm1(t)[:, None]),
])
def test_integrators_meet_an_atol_near_the_smallest_doubles(solve, f, y0, exact):
    times = np.linspace(0.0, 1.0, 11)
    out, _ = getattr(sc, solve)(f, 0.0, 1.0, y0, 0.0, 1e-300, times)
    np.testing.assert_allclose(out, exact(times), rtol=1e-11, atol=1e-300)


# A state too large for the BDF integrator's storage (two dense n by n matrices, 16 TB for a
# million components) is refused before anything is allocated; RK45 holds no matrix.
@pytest.mark.parametrize("solve, message", [
    ("bdf_solve", r"^Unable to allocate 14\.6 TiB for the 2000000000000 values of the two 1000000 by 1000000 "
                  r"iteration matrices of the BDF integrator\.$"),
    ("rk45_solve", None),
])
def test_integrators_on_a_state_too_large_for_a_dense_jacobian(solve, message):
    y0 = np.ones(1_000_000)
    if message is not None:
        with pytest.raises(MemoryError, match=message):
            getattr(sc, solve)(lambda t, y: -y, 0.0, 1.0, y0, 1e-3, 1e-6, [1.0])
        return
    out, _ = getattr(sc, solve)(lambda t, y: -y, 0.0, 1.0, y0, 1e-3, 1e-6, [1.0])
    np.testing.assert_allclose(out[0], math.exp(-1.0), rtol=1e-3)


# The two integrators check a problem with one rule and one text.
@pytest.mark.parametrize("solve", ["rk45_solve", "bdf_solve"])
@pytest.mark.parametrize("t0, t1, y0, rtol, message", [
    (0.0, math.inf, [1.0], 1e-6, "t1 must be a finite number; got inf."),
    (-math.inf, 1.0, [1.0], 1e-6, "t0 must be a finite number; got -inf."),
    (0.0, math.nan, [1.0], 1e-6, "t1 must be a number; got nan."),
    (1.0, 0.0, [1.0], 1e-6, "Integration span must not run backwards; got t0=1.0, t1=0.0."),
    (0.0, 1.0, [], 1e-6, "Initial state must have at least one component."),
    (0.0, 1.0, [1.0], math.inf, "rtol must be a finite number >= 0; got inf."),
])
def test_integrators_refuse_a_problem_in_the_same_words(solve, t0, t1, y0, rtol, message):
    with pytest.raises(ValueError) as err:
        getattr(sc, solve)(lambda t, y: -y, t0, t1, y0, rtol, 1e-9, [0.0])
    assert str(err.value) == message


# -- item by position
class _Listed(list):
    pass


@pytest.mark.parametrize("obj", [(1.0, 2.0), [1.0, 2.0], _Listed([1.0, 2.0]), range(2)])
def test_item_by_position_is_bounded_on_both_sides(obj):
    assert sc.item_at(obj, 1) == obj[1]
    for i in (-1, -3, 2, 2**40):
        with pytest.raises(IndexError, match="index out of range$"):
            sc.item_at(obj, i)
