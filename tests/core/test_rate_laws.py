"""Thermal-process kinetics: Bigelow inactivation, Arrhenius quality loss, F0, PU and cook values."""
import inspect
import math

import numpy as np
import pandas as pd
import pytest
from scipy.integrate import cumulative_trapezoid, quad

from kelvane.core import rate_laws as rl
from kelvane.core.rate_laws import (LN10, R_GAS, MicrobialInactivation, QualityDegradation, compute_cook_value,
                                    compute_F0, compute_Pu)


def test_module_contents():
    assert not hasattr(rl, "__all__")
    assert R_GAS == 8.314462618 and type(LN10) is np.float64 and LN10 == np.log(10.0)
    assert rl.cumulative_trapezoid is cumulative_trapezoid
    for name in ("MicrobialInactivation", "QualityDegradation", "compute_F0", "compute_Pu", "compute_cook_value"):
        assert getattr(rl, name).__module__ == "kelvane.core.rate_laws"
    assert str(inspect.signature(MicrobialInactivation)) == (
        "(D_ref: float, T_ref: float = 121.1, z: float = 10.0) -> None")
    assert str(inspect.signature(QualityDegradation)) == "(k_ref: float, T_ref: float, Ea: float) -> None"
    for fn, defaults in ((compute_F0, (121.1, 10.0)), (compute_Pu, (60.0, 7.0)), (compute_cook_value, (100.0, 33.0))):
        assert list(inspect.signature(fn).parameters) == ["T_history", "t", "T_ref", "z"]
        assert fn.__defaults__ == defaults


# ---------------------------------------------------------------- lethality values


@pytest.mark.parametrize("fn, T, t, expected", [
    (compute_F0, [121.1, 121.1], [0, 600], 10.0),      # a 10 min hold at 121.1 C
    (compute_F0, [121.1, 121.1], [0, 60], 1.0),
    (compute_F0, [131.1, 131.1], [0, 60], 10.0),
    (compute_F0, [111.1, 121.1], [0, 60], 0.55),       # trapezoid of 0.1 and 1.0 over one minute
    (compute_Pu, [60.0, 60.0], [0, 600], 10.0),
    (compute_Pu, [67.0, 67.0], [0, 60], 10.0),
    (compute_cook_value, [100.0, 100.0], [0, 60], 1.0),
    (compute_cook_value, [133.0, 133.0], [0, 60], 10.0),
    (compute_F0, [125.0], [0.0], 0.0),
    (compute_Pu, [80.0], [3.0], 0.0),
    (compute_cook_value, [90.0], [1.0], 0.0),
])
def test_equivalent_times(fn, T, t, expected):
    value = fn(T, t)
    assert type(value) is float and value == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("fn, T_ref, z", [(compute_F0, 121.1, 10.0), (compute_Pu, 60.0, 7.0),
                                          (compute_cook_value, 100.0, 33.0)])
def test_equivalent_time_is_the_integral_of_the_lethal_rate(fn, T_ref, z):
    """Textbook definition: F = integral of 10^((T(t) - T_ref)/z) dt in minutes."""
    def profile(t_s):  # come-up, hold above the reference, cooling
        return T_ref - 25.0 + 30.0 * np.sin(np.pi * t_s / 1800.0) ** 2

    exact = quad(lambda s: 10.0 ** ((profile(s) - T_ref) / z) / 60.0, 0.0, 1800.0, limit=200)[0]
    t = np.linspace(0.0, 1800.0, 20001)
    assert fn(profile(t), t) == pytest.approx(exact, rel=1e-7)
    # A linear ramp has the closed form z/(b ln 10) (10^((T1-Tr)/z) - 10^((T0-Tr)/z)).
    t = np.linspace(0.0, 1200.0, 40001)
    b = 20.0 / 20.0  # C per minute
    ramp = T_ref - 10.0 + b * t / 60.0
    closed = z / (b * math.log(10)) * (10.0 ** (10.0 / z) - 10.0 ** (-10.0 / z))
    assert fn(ramp, t) == pytest.approx(closed, rel=1e-8)


def test_lethality_functions_agree_with_each_other():
    t = np.array([0.0, 30.0, 75.0, 200.0, 260.0])  # uneven spacing
    T = np.array([95.0, 110.0, 121.0, 124.0, 100.0])
    assert compute_F0(T, t) == MicrobialInactivation(3.7, T_ref=100.0, z=7.0).F_value(T, t)
    assert compute_F0(T, t, T_ref=60.0, z=7.0) == compute_Pu(T, t)
    assert compute_F0(T, t, 100.0, 33.0) == compute_cook_value(T, t)
    steps = np.diff(t / 60.0) * (10 ** ((T[1:] - 121.1) / 10) + 10 ** ((T[:-1] - 121.1) / 10)) / 2
    assert compute_F0(T, t) == pytest.approx(steps.sum(), rel=1e-14)
    assert compute_F0(T[::-1], t[::-1]) == pytest.approx(-compute_F0(T, t), rel=1e-14)  # not sorted
    assert compute_F0(list(T), tuple(t)) == compute_F0(T, t)


def test_lethality_argument_conversion():
    assert compute_F0([121.1, 121.1], [0, 60], T_ref=np.float32(121.1), z=10) == pytest.approx(1.0, rel=1e-6)
    with pytest.raises(TypeError, match=r"^Argument 'z' has incorrect type \(expected float, got str\)$"):
        compute_Pu([60.0, 60.0], [0, 60], z="7")
    with np.errstate(divide="ignore"):
        assert compute_F0([121.2, 121.2], [0, 60], z=0) == math.inf


# ---------------------------------------------------------------- Bigelow model


@pytest.mark.parametrize("args, message", [
    ((0,), "D_ref must be positive (min), got 0.0"),
    ((-1e-05,), "D_ref must be positive (min), got -1e-05"),
    ((2.0, 121.1, -5), "z-value must be positive (\u00b0C), got -5.0"),
    ((2.0, 121.1, 0), "z-value must be positive (\u00b0C), got 0.0"),
    ((0.0, 121.1, -5), "D_ref must be positive (min), got 0.0"),
])
def test_microbial_inactivation_validation(args, message):
    with pytest.raises(ValueError) as err:
        MicrobialInactivation(*args)
    assert str(err.value) == message


def test_microbial_inactivation_fields_and_conversion():
    m = MicrobialInactivation(2, T_ref=-300.0, z=np.float64(8))
    assert (m.D_ref, m.T_ref, m.z) == (2.0, -300.0, 8.0) and all(type(v) is float for v in (m.D_ref, m.z))
    assert m._k_ref == LN10 / (2.0 * 60.0)
    assert MicrobialInactivation(float("nan")).D_ref != MicrobialInactivation(float("nan")).D_ref
    with pytest.raises(TypeError, match=r"^Argument 'D_ref' has incorrect type \(expected float, got str\)$"):
        MicrobialInactivation("2.0")
    with pytest.raises(TypeError):
        MicrobialInactivation()


def test_bigelow_relations():
    m = MicrobialInactivation(2.5, T_ref=121.1, z=10.0)
    assert m.rate(121.1) == LN10 / (2.5 * 60.0) and m.D_value(121.1) == 2.5
    assert m.rate(131.1) == pytest.approx(10 * m.rate(121.1), rel=1e-14)
    assert m.D_value(131.1) == pytest.approx(0.25, rel=1e-14)
    T = np.linspace(90.0, 140.0, 11)
    np.testing.assert_allclose(m.rate(T) * 60.0 * m.D_value(T), math.log(10), rtol=1e-14)
    # z is the rise that shortens D tenfold: log10 D falls linearly with slope -1/z.
    slope = np.polyfit(T, np.log10(m.D_value(T)), 1)[0]
    assert slope == pytest.approx(-1 / 10.0, rel=1e-12)
    assert type(m.rate(121.1)) is np.float64 and type(m.D_value(100)) is np.float64
    assert m.rate([110.0, 121.1]).shape == (2,) and m.D_value([[100.0, 110.0]]).shape == (1, 2)


def test_log_reduction_and_survival():
    m = MicrobialInactivation(2.0)
    assert m.log_reduction([121.1, 121.1], [0.0, 120.0]) == pytest.approx(1.0, rel=1e-14)
    # log reduction = F(T_ref, z) / D_ref for any history.
    t = np.linspace(0.0, 900.0, 301)
    T = 100.0 + 25.0 * np.sin(np.pi * t / 900.0)
    own = MicrobialInactivation(1.3, T_ref=115.0, z=8.0)
    assert own.log_reduction(T, t) == pytest.approx(own.F_value(T, t, 115.0, 8.0) / 1.3, rel=1e-12)
    assert m.log_reduction([125.0], [0.0]) == 0.0
    assert m.survival_probability([125.0], [0.0]) == pytest.approx(1 - math.exp(-1.0), rel=1e-15)
    assert m.survival_probability([125.0], [0.0], N0=0) == 0.0
    # 12 log reductions of a population of 100 leave a survivor with probability ~1e-10.
    hold = [0.0, 12 * 2.0 * 60.0]
    assert m.survival_probability([121.1, 121.1], hold, N0=100) == pytest.approx(1e-10, rel=1e-6)
    assert m.survival_probability([121.1, 121.1], hold, N0=-1.0) < 0.0
    assert m.log_reduction([121.1, 121.1], [120.0, 0.0]) == pytest.approx(-1.0)  # decreasing times


def test_survival_probability_overflow():
    m = MicrobialInactivation(1.0)
    with pytest.raises(OverflowError, match=r"Numerical result out of range"):
        m.survival_probability([121.1, 121.1], [60.0 * 400.0, 0.0])


def test_f_value_ignores_instance_reference():
    for m in (MicrobialInactivation(1.0), MicrobialInactivation(4.0, T_ref=90.0, z=5.0)):
        assert m.F_value([121.1, 121.1], [0, 60]) == pytest.approx(1.0, rel=1e-14)
        assert m.F_value([121.1, 121.1], [0, 60], T_ref=111.1) == pytest.approx(10.0, rel=1e-14)
    assert inspect.signature(MicrobialInactivation.F_value).parameters["T_ref"].default == 121.1


def test_fields_are_read_as_the_model_defines():
    m = MicrobialInactivation(2.0)
    m.D_ref = 4.0  # D_value follows; the rate keeps the constant derived at construction
    assert m.D_value(121.1) == 4.0 and m.rate(121.1) == LN10 / 120.0
    m.z = 5.0
    assert m.rate(126.1) == pytest.approx(10 * LN10 / 120.0)
    q = QualityDegradation(1e-4, 121.1, 1e5)
    q.T_ref = 0.0  # the kelvin reference was fixed at construction
    assert q.rate(121.1) == 1e-4
    q.k_ref = 2e-4
    assert q.rate(121.1) == 2e-4


# ---------------------------------------------------------------- Arrhenius model


@pytest.mark.parametrize("args, message", [
    ((0, 121.1, 1e5), "k_ref must be positive (1/s), got 0.0"),
    ((1e-05 * -1, 121.1, 1e5), "k_ref must be positive (1/s), got -1e-05"),
    ((1e-4, 121.1, -1), "Activation energy Ea must be positive (J/mol), got -1.0"),
    ((-1.0, 121.1, -1), "k_ref must be positive (1/s), got -1.0"),
])
def test_quality_degradation_validation(args, message):
    with pytest.raises(ValueError) as err:
        QualityDegradation(*args)
    assert str(err.value) == message


def test_quality_degradation_construction():
    q = QualityDegradation(k_ref=1e-4, T_ref=121, Ea=80000)
    assert (q.k_ref, q.T_ref, q.Ea, q._T_ref_K) == (1e-4, 121.0, 80000.0, 121 + 273.15)
    with pytest.raises(TypeError):
        QualityDegradation(1e-4, 121.1)
    with pytest.raises(TypeError, match="Argument 'Ea' has incorrect type"):
        QualityDegradation(1e-4, 121.1, None)


def test_arrhenius_relations():
    q = QualityDegradation(2e-4, 100.0, 90e3)
    assert q.rate(100.0) == 2e-4 and type(q.rate(100.0)) is np.float64
    T = np.array([60.0, 80.0, 100.0, 120.0])
    k = q.rate(T)
    assert np.all(np.diff(k) > 0)
    # ln(k2/k1) = Ea/R (1/T1 - 1/T2)
    np.testing.assert_allclose(np.log(k[3] / k[0]), 90e3 / 8.314462618 * (1 / 333.15 - 1 / 393.15), rtol=1e-12)
    doubled = QualityDegradation(2e-4, 100.0, 180e3)
    np.testing.assert_allclose(doubled.rate(T) / 2e-4, (k / 2e-4) ** 2, rtol=1e-12)
    assert q.rate([[60.0], [70.0]]).shape == (2, 1)


def test_retention():
    q = QualityDegradation(1e-4, 121.1, 1e5)
    assert q.retention([121.1, 121.1], [0, 3600]) == pytest.approx(math.exp(-0.36), rel=1e-14)
    assert q.retention_percent([121.1, 121.1], [0, 3600]) == pytest.approx(100 * math.exp(-0.36), rel=1e-14)
    assert q.retention([150.0], [0.0]) == 1.0 and q.retention_percent([150.0], [0.0]) == 100.0
    assert q.retention([121.1, 121.1], [3600, 0]) > 1.0 and q.retention_percent([121.1, 121.1], [3600, 0]) > 100.0
    # First order: two halves of a process multiply.
    t = np.linspace(0.0, 1200.0, 61)
    T = 90.0 + 0.02 * t
    whole = q.retention(T, t)
    assert whole == pytest.approx(q.retention(T[:31], t[:31]) * q.retention(T[30:], t[30:]), rel=1e-13)


def test_absolute_zero_reference():
    q = QualityDegradation(1e-4, -273.15, 1e5)
    assert q._T_ref_K == 0.0
    for call in (lambda: q.rate(20.0), lambda: q.retention([20.0, 20.0], [0, 1]),
                 lambda: q.retention_percent([20.0, 20.0], [0, 1])):
        with pytest.raises(ZeroDivisionError, match="^float division$"):
            call()


# ---------------------------------------------------------------- overrides


def test_subclass_rate_reaches_the_history_operations():
    class Faster(MicrobialInactivation):
        def rate(self, T):
            return 3.0 * super().rate(T)

    base, fast = MicrobialInactivation(2.0), Faster(2.0)
    T, t = [121.1, 121.1], [0.0, 120.0]
    assert fast.log_reduction(T, t) == pytest.approx(3.0 * base.log_reduction(T, t), rel=1e-14)
    assert fast.survival_probability(T, t) == pytest.approx(1 - math.exp(-1e-3), rel=1e-10)
    assert fast.F_value(T, t) == base.F_value(T, t)  # uses no rate

    class Fixed(MicrobialInactivation):
        def log_reduction(self, T_history, t):
            return 2.0

    assert Fixed(2.0).survival_probability([0.0], [0.0], N0=10.0) == pytest.approx(1 - math.exp(-0.1))

    class Slow(QualityDegradation):
        def rate(self, T):
            return np.full(np.shape(T), 1e-3)

    assert Slow(1.0, 20.0, 1e5).retention([0.0, 0.0], [0, 1000]) == pytest.approx(math.exp(-1.0), rel=1e-14)
    assert Slow(1.0, 20.0, 1e5).retention_percent([0.0, 0.0], [0, 1000]) == pytest.approx(100 * math.exp(-1.0))

    class Half(QualityDegradation):
        def retention(self, T_history, t):
            return np.float64(0.5)

    value = Half(1.0, 20.0, 1e5).retention_percent([0.0], [0.0])
    assert value == 50.0 and type(value) is float


def test_override_on_the_instance_is_honoured():
    m = MicrobialInactivation(2.0)
    m.rate = lambda T: np.full(np.shape(T), LN10)  # one decade per second
    assert m.log_reduction([0.0, 0.0], [0.0, 4.0]) == pytest.approx(4.0)


def test_replaced_module_integration_is_used(monkeypatch):
    calls = []

    def trapz(y, x, initial=None):
        calls.append(initial)
        return cumulative_trapezoid(y, x, initial=initial) * 2.0

    monkeypatch.setattr(rl, "cumulative_trapezoid", trapz)
    assert compute_F0([121.1, 121.1], [0, 60]) == pytest.approx(2.0)
    assert MicrobialInactivation(2.0).log_reduction([121.1, 121.1], [0, 120]) == pytest.approx(2.0)
    assert QualityDegradation(1e-3, 20.0, 1e5).retention([20.0, 20.0], [0, 500]) == pytest.approx(math.exp(-1.0))
    assert calls == [0, 0, 0]


# ---------------------------------------------------------------- integration errors


def scipy_error(y, x):
    try:
        float(cumulative_trapezoid(np.asarray(y, float), np.asarray(x, float), initial=0)[-1])
    except Exception as e:  # noqa: BLE001 - the reference outcome, whatever it is
        return type(e), str(e)
    raise AssertionError("SciPy accepted the shapes")


BAD_SHAPES = [
    ([120.0, 121.0, 122.0], [0.0, 60.0]),        # lengths differ
    ([120.0], [0.0, 60.0]),
    ([], []),                                    # no point
    ([], [0.0]),
    (121.1, [0.0, 60.0]),                        # 0-d history
    ([120.0, 121.0], 5.0),                       # 0-d times
    ([120.0, 121.0], [[0.0, 60.0]]),             # times of another dimension
    ([[120.0, 121.0]], [0.0, 60.0]),             # a 2-d history has no single last value
    ([[120.0, 121.0], [1.0, 2.0]], [[0.0, 60.0], [0.0, 60.0]]),
]

OPERATIONS = [
    ("compute_F0", lambda T, t: compute_F0(T, t)),
    ("compute_Pu", lambda T, t: compute_Pu(T, t)),
    ("compute_cook_value", lambda T, t: compute_cook_value(T, t)),
    ("F_value", lambda T, t: MicrobialInactivation(1.0).F_value(T, t)),
    ("log_reduction", lambda T, t: MicrobialInactivation(1.0).log_reduction(T, t)),
    ("survival_probability", lambda T, t: MicrobialInactivation(1.0).survival_probability(T, t)),
    ("retention", lambda T, t: QualityDegradation(1e-4, 100.0, 1e5).retention(T, t)),
    ("retention_percent", lambda T, t: QualityDegradation(1e-4, 100.0, 1e5).retention_percent(T, t)),
]


@pytest.mark.parametrize("T, t", BAD_SHAPES)
@pytest.mark.parametrize("name, op", OPERATIONS, ids=[n for n, _ in OPERATIONS])
def test_integration_errors_are_scipys(name, op, T, t):
    exc, message = scipy_error(T, t)
    with pytest.raises(exc) as err:
        op(T, t)
    assert str(err.value) == message


@pytest.mark.parametrize("name, op", OPERATIONS, ids=[n for n, _ in OPERATIONS])
def test_histories_are_read_from_any_series_of_numbers(name, op):
    # Lists of ints and the columns of a pandas table, as their annotations say (the suite runs checked).
    T, t = np.array([110.0, 121.0, 121.0, 100.0]), np.array([0.0, 60.0, 120.0, 180.0])
    log = pd.DataFrame({"T": T, "t": t})
    assert op(log["T"], log["t"]) == op(T, t)
    assert op([110, 121, 121, 100], [0, 60, 120, 180]) == op(T, t)


@pytest.mark.parametrize("rate", [MicrobialInactivation(1.0).rate, MicrobialInactivation(1.0).D_value,
                                  QualityDegradation(1e-4, 100.0, 1e5).rate], ids=["rate", "D_value", "qd_rate"])
def test_rates_are_element_wise_on_any_series_of_numbers(rate):
    expected = rate(np.array([110.0, 121.1]))
    for T in ([110, 121.1], (110.0, 121.1), pd.Series([110.0, 121.1])):
        np.testing.assert_array_equal(rate(T), expected)


def test_one_point_without_times_is_accepted_as_scipy_does():
    assert float(cumulative_trapezoid([121.1], [], initial=0)[-1]) == 0.0
    assert compute_F0([121.1], []) == 0.0
