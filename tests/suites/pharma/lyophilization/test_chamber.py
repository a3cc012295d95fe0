"""Chamber pressure loop: the vapour balance, its integration and the trajectory."""
import dataclasses
import inspect
import math

import numpy as np
import pytest

from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.suites.pharma.lyophilization import chamber as ch
from kelvane.suites.pharma.lyophilization.chamber import ChamberModel, ChamberTrajectory, trajectory_interp

P_SAT_DEFAULT = PhaseEquilibrium.ice_saturation_pressure(-60.0)


@pytest.fixture
def model():
    return ChamberModel()


def closed_form(m, m_dot, P0, t):
    """Pressure and captured ice for a constant source with P above P_sat throughout."""
    G, k, Ps = m._gas_factor, m.condenser_pumping_effective, m.P_sat_condenser
    tau = 1.0 / (G * k)
    P_ss = Ps + m_dot / k + m.leak_rate / (G * k)
    decay = np.exp(-t / tau)
    P = P_ss + (P0 - P_ss) * decay
    ice = k * ((P_ss - Ps) * t + (P0 - P_ss) * tau * (1.0 - decay))
    return P, ice, tau, P_ss


# ------------------------------------------------------------------ the model

def test_module_surface():
    assert ch.__all__ == ["ChamberModel", "ChamberTrajectory", "trajectory_interp"]
    assert ChamberModel.__mro__ == (ChamberModel, object)
    assert ch.PhaseEquilibrium is PhaseEquilibrium
    sig = inspect.signature(ChamberModel)
    assert {n: p.default for n, p in sig.parameters.items()} == {
        "V_chamber": 0.5, "n_vials": 1000, "A_vial": 3.66e-4, "T_chamber": 25.0, "leak_rate": 0.0,
        "condenser_capacity": 50.0, "condenser_temperature": -60.0, "condenser_pumping_coefficient": 3.5e-6,
        "rtol": 1e-6, "atol": 1e-9}
    assert list(vars(ChamberModel())) == list(sig.parameters)
    run = inspect.signature(ChamberModel.run_from_rates).parameters
    assert run["P0"].default is None and run["n_points"].default == 400
    assert [f.name for f in dataclasses.fields(ChamberTrajectory)] == ["t", "P_chamber", "ice_load", "dPdt"]


def test_default_rates(model):
    assert model._gas_factor == pytest.approx(8.314462618 * 298.16 / (0.5 * 0.018015), rel=1e-15)
    assert model._gas_factor == pytest.approx(2.7522e5, rel=1e-4)
    assert model.source_rate(1e-5) == pytest.approx(2.752, rel=1e-3)
    assert model.P_sat_condenser == P_SAT_DEFAULT
    P = P_SAT_DEFAULT + 1.0
    assert model.removal_rate_kg_s(P) == pytest.approx(3.5e-6, rel=1e-12)
    assert model.removal_rate(P) == pytest.approx(0.9633, rel=1e-4)
    tau = 1.0 / (model._gas_factor * model.condenser_pumping_effective)
    assert tau == pytest.approx(1.04, abs=0.01)


@pytest.mark.parametrize("n_vials,k", [(500, 3.5e-6), (1000, 3.5e-6), (2000, 7e-6), (1500, 5.25e-6)])
def test_pumping_scales_with_batch_above_reference(n_vials, k):
    m = ChamberModel(n_vials=n_vials)
    assert m.condenser_pumping_effective == pytest.approx(k, rel=1e-15)
    # With a source proportional to the vial count the steady pressure is the same from 1000 vials up.
    if n_vials >= 1000:
        _, _, _, P_ss = closed_form(m, 1e-8 * n_vials, 10.0, np.array([0.0]))
        assert P_ss == pytest.approx(P_SAT_DEFAULT + 1e-5 / 3.5e-6, rel=1e-12)


def test_condenser_limits(model):
    Ps = model.P_sat_condenser
    assert model.removal_rate(Ps) == 0.0 and model.removal_rate_kg_s(Ps) == 0.0
    assert model.is_condenser_overloaded(0.0, Ps) is True
    assert model.is_condenser_overloaded(0.0, Ps + 1e-9) is False
    assert model.is_condenser_overloaded(50.0, 100.0) is True
    assert model.is_condenser_overloaded(49.999, 100.0) is False
    below = Ps - 0.5
    assert model.removal_rate(below) == 0.0
    assert model.pressure_rhs(0.0, below, 2e-5) == model.source_rate(2e-5)
    leaky = ChamberModel(leak_rate=0.02)
    assert leaky.pressure_rhs(0.0, below, 2e-5) == leaky.source_rate(2e-5) + 0.02
    assert model.pressure_rhs(0.0, 3.0, 1e-5) == model.pressure_rhs(1e6, 3.0, 1e-5)
    assert model.source_rate(-1e-5) < 0.0


def test_attributes_live(model, monkeypatch):
    model.condenser_temperature = -40.0
    assert model.P_sat_condenser == PhaseEquilibrium.ice_saturation_pressure(-40.0)
    model.V_chamber = -1.0  # assignments after construction are not validated
    assert model._gas_factor < 0.0
    calls = []

    def fake(T_C):
        calls.append(T_C)
        return 2.0

    monkeypatch.setattr(PhaseEquilibrium, "ice_saturation_pressure", staticmethod(fake))
    assert model.P_sat_condenser == 2.0 and model.P_sat_condenser == 2.0
    assert calls == [-40.0, -40.0]  # evaluated afresh at every read
    calls.clear()
    model.removal_rate(3.0)
    assert len(calls) == 2  # one read for the test, one for the difference


@pytest.mark.parametrize("kwargs,message", [
    ({"V_chamber": 0.0}, "Chamber volume must be > 0 m³; got 0.0."),
    ({"V_chamber": 0.0, "n_vials": 0}, "Chamber volume must be > 0 m³; got 0.0."),
    ({"n_vials": 0}, "Vial count must be > 0; got 0."),
    ({"n_vials": 0.9}, "Vial count must be > 0; got 0."),
    ({"n_vials": -3}, "Vial count must be > 0; got -3."),
    ({"A_vial": -1e-5}, "Vial area must be > 0 m²; got -1e-05."),
    ({"condenser_capacity": 0}, "Condenser capacity must be > 0 kg; got 0.0."),
    ({"condenser_pumping_coefficient": -1.0}, "Condenser pumping coefficient must be > 0 kg/(s·Pa); got -1.0."),
    ({"leak_rate": -0.0001}, "Leak rate must be >= 0 Pa/s; got -0.0001."),
])
def test_constructor_messages(kwargs, message):
    with pytest.raises(ValueError) as err:
        ChamberModel(**kwargs)
    assert str(err.value) == message


def test_constructor_conversions():
    m = ChamberModel(1, 12.9, leak_rate=0)
    assert m.n_vials == 12 and type(m.n_vials) is int
    assert type(m.V_chamber) is float and type(m.leak_rate) is float
    with pytest.raises(TypeError, match=r"^Argument 'n_vials' has incorrect type \(expected int, got str\)$"):
        ChamberModel(n_vials="many")
    with pytest.raises(TypeError, match=r"^Argument 'T_chamber' has incorrect type \(expected float, got str\)$"):
        ChamberModel(T_chamber="warm")
    # NaN passes every check.
    nan = ChamberModel(V_chamber=math.nan, A_vial=math.nan, leak_rate=math.nan, condenser_capacity=math.nan)
    assert math.isnan(nan._gas_factor)


# --------------------------------------------------------------- integration

@pytest.mark.parametrize("kwargs,m_dot,P0", [
    ({}, 1e-5, None),
    ({"leak_rate": 0.01}, 2e-5, 20.0),
    ({"n_vials": 4000, "V_chamber": 2.0, "condenser_temperature": -75.0}, 6e-5, 2.0),
])
def test_constant_source_matches_closed_form(kwargs, m_dot, P0):
    m = ChamberModel(**kwargs)
    traj = m.run_from_rates([0.0, 30.0], [m_dot, m_dot], P0=P0, n_points=301)
    P0_used = m.P_sat_condenser + 5.0 if P0 is None else P0
    P, ice, tau, P_ss = closed_form(m, m_dot, P0_used, traj.t)
    assert np.allclose(traj.P_chamber, P, rtol=2e-5, atol=0.0)
    assert np.allclose(traj.ice_load, ice, rtol=1e-5, atol=1e-9)
    # After many time constants the pressure sits at its steady value.
    assert traj.P_chamber[-1] == pytest.approx(P_ss, rel=1e-6)
    assert traj.P_chamber[0] == pytest.approx(P0_used, rel=1e-12)
    # Tighter tolerances bring the solution closer to the closed form.
    m.rtol, m.atol = 1e-10, 1e-14
    tight = m.run_from_rates([0.0, 30.0], [m_dot, m_dot], P0=P0, n_points=301)
    assert np.allclose(tight.P_chamber, P, rtol=1e-8, atol=0.0)


def test_zero_tolerances():
    # rtol = 0 is held at 100 machine epsilons; atol = 0 is refused, the captured ice starting at 0.
    m = ChamberModel(rtol=0.0, atol=1e-9)
    traj = m.run_from_rates([0.0, 30.0], [2e-5, 2e-5], n_points=31)
    P, _, _, _ = closed_form(m, 2e-5, m.P_sat_condenser + 5.0, traj.t)
    assert np.allclose(traj.P_chamber, P, rtol=1e-8, atol=0.0)
    for rtol in (0.0, 1e-6):
        with pytest.raises(ValueError, match=r"^atol must be > 0; got 0\.0: component 1 of the initial state is 0\.0, "
                                             r"where a relative tolerance alone bounds no error\.$"):
            ChamberModel(rtol=rtol, atol=0.0).run_from_rates([0.0, 30.0], [2e-5, 2e-5])


def test_tolerances_near_the_smallest_doubles():
    # atol = 1e-300 with rtol = 0: error weights near 1e300 at the captured ice (0 at the start),
    # whose squares overflowed the integrator's error norms: "the corrector iteration failed to
    # converge". The pressure follows the closed form, also from a subnormal start below the
    # condenser's ice pressure, where it rises at the source rate alone.
    m = ChamberModel(rtol=0.0, atol=1e-300)
    traj = m.run_from_rates([0.0, 30.0], [2e-5, 2e-5], n_points=31)
    P, ice, _, _ = closed_form(m, 2e-5, m.P_sat_condenser + 5.0, traj.t)
    np.testing.assert_allclose(traj.P_chamber, P, rtol=1e-11, atol=0.0)
    np.testing.assert_allclose(traj.ice_load, ice, rtol=1e-9, atol=0.0)
    warm = ChamberModel(rtol=0.0, atol=1e-300, condenser_temperature=0.0)
    traj = warm.run_from_rates([0.0, 100.0], [1e-5, 1e-5], P0=5e-324, n_points=11)
    np.testing.assert_allclose(traj.P_chamber, warm.source_rate(1e-5) * traj.t, rtol=1e-12, atol=1e-300)
    assert np.all(traj.ice_load == 0.0)
    # An error bound below the smallest normal number has no finite weight: atol is refused.
    with pytest.raises(ValueError) as err:
        ChamberModel(atol=1e-310).run_from_rates([0.0, 30.0], [2e-5, 2e-5])
    assert str(err.value) == ("atol must be >= 2.2250738585072014e-308; got 1e-310: component 1 of the initial "
                              "state is 0.0, where the error allowed, rtol * |y| + atol = 1e-310, is below the "
                              "smallest normal number.")


RATE_T = np.array([0.0, 600.0, 1800.0, 3600.0, 7200.0, 36000.0, 100000.0])
RATE_M = np.array([0.0, 2e-5, 3e-5, 3.5e-5, 2e-5, 1e-5, 0.0])


@pytest.mark.parametrize("rtol,atol,bound", [(1e-6, 1e-9, 1e-5), (1e-9, 1e-12, 1e-8)])
def test_mass_balance(rtol, atol, bound):
    m = ChamberModel(n_vials=2000, rtol=rtol, atol=atol)
    traj = m.run_from_rates(RATE_T, RATE_M)
    source = m.ice_load_from_rates(RATE_T, RATE_M)
    in_chamber = (traj.P_chamber[-1] - traj.P_chamber[0]) / m._gas_factor
    assert traj.ice_load[-1] == pytest.approx(source - in_chamber, rel=bound)
    assert traj.t[-1] == RATE_T[-1] and traj.t.size == 400
    assert np.all(np.diff(traj.ice_load) >= -atol)


def test_trajectory_samples(model):
    traj = model.run_from_rates(RATE_T, RATE_M, n_points=50)
    assert np.array_equal(traj.t, np.linspace(0.0, 1e5, 50))
    for a in (traj.t, traj.P_chamber, traj.ice_load, traj.dPdt):
        assert isinstance(a, np.ndarray) and a.dtype == np.float64 and a.shape == (50,)
    m_at = np.interp(traj.t, RATE_T, RATE_M)
    expected = [model.pressure_rhs(t, P, md) for t, P, md in zip(traj.t, traj.P_chamber, m_at)]
    assert traj.dPdt.tolist() == expected  # the model's rate at the samples, not a difference quotient
    assert traj.P_chamber[0] == pytest.approx(P_SAT_DEFAULT + 5.0, rel=1e-12)
    assert traj.ice_load[0] == pytest.approx(0.0, abs=1e-15)
    two = model.run_from_rates([5.0, 9.0], [1e-5, 3e-5], n_points=2)
    assert two.t.tolist() == [5.0, 9.0]


def test_relaxation_without_source(model):
    Ps = model.P_sat_condenser
    falling = model.run_from_rates([0.0, 5.0], [0.0, 0.0], P0=Ps + 3.0, n_points=20)
    assert np.all(np.diff(falling.P_chamber) < 0) and np.all(falling.dPdt < 0)
    assert np.all(np.diff(falling.ice_load) > 0)
    still = model.run_from_rates([0.0, 1e4], [0.0, 0.0], P0=Ps, n_points=20)
    assert np.all(still.P_chamber == Ps) and np.all(still.dPdt == 0.0) and np.all(still.ice_load == 0.0)
    below = model.run_from_rates([0.0, 10.0], [0.0, 0.0], P0=0.0, n_points=5)
    assert np.all(below.P_chamber == 0.0)  # no removal below P_sat, no source: the given P0 stays


def test_span_of_a_few_ulps(model):
    t1 = np.nextafter(np.nextafter(1e5, np.inf), np.inf)
    traj = model.run_from_rates([1e5, t1], [1e-5, 1e-5], P0=4.0, n_points=2)
    assert traj.t.tolist() == [1e5, t1]
    assert traj.P_chamber[-1] == pytest.approx(4.0, rel=1e-12)


def test_long_noisy_span_within_step_limit():
    t = np.linspace(0.0, 1e5, 5001)
    m = 2e-5 * (1.0 + 0.5 * np.sin(t / 700.0)) * (np.arange(t.size) % 7 != 0)
    traj = ChamberModel().run_from_rates(t, m, n_points=1000)
    assert traj.t[-1] == 1e5 and np.all(np.isfinite(traj.P_chamber))


@pytest.mark.parametrize("t,m,n_points,message", [
    (np.zeros((2, 2)), [1.0, 2.0, 3.0], 400, "t_rates and m_dot_rates must be 1-D arrays."),
    (5.0, 1.0, 400, "t_rates and m_dot_rates must be 1-D arrays."),
    ([0.0, 1.0, 2.0], [1.0, 2.0], 400, "t_rates and m_dot_rates must have the same length; got 3 and 2."),
    ([0.0], [1.0], 400, "t_rates must contain at least two points."),
    ([], [], 400, "t_rates must contain at least two points."),
    ([0.0, 1.0, 1.0], [1e-5, 1e-5, 1e-5], 400, "t_rates must be strictly ascending."),
    ([0.0, 2.0, 1.0], [-1.0, 1e-5, 1e-5], 400, "t_rates must be strictly ascending."),
    # A NaN is told as a NaN, by its place, where the order breaks.
    ([0.0, math.nan], [1e-5, 1e-5], 400, "t_rates[1] must be a number; got nan."),
    ([math.nan, 1.0, 2.0], [1e-5, 1e-5, 1e-5], 400, "t_rates[0] must be a number; got nan."),
    ([0.0, 1.0, math.nan], [1e-5, -1.0, 1e-5], 400, "t_rates[2] must be a number; got nan."),
    ([0.0, 2.0, 1.0, math.nan], [1e-5] * 4, 400, "t_rates must be strictly ascending."),
    ([0.0, 1.0], [1e-5, -1e-9], 400, "m_dot_rates must be non-negative."),
    ([0.0, 1.0], [1e-5, 0.0], 1, "n_points must be >= 2; got 1."),
    ([0.0, 1.0], [1e-5, 0.0], -7.9, "n_points must be >= 2; got -7."),
    ([0.0], [1e-5], 1, "t_rates must contain at least two points."),
    # An infinite end is refused naming the series, not the integrator's span, after the rules above.
    ([0.0, math.inf], [1e-5, 1e-5], 400, "t_rates[1] must be a finite number; got inf."),
    ([-math.inf, 0.0, 5.0], [1e-5, 1e-5, 0.0], 400, "t_rates[0] must be a finite number; got -inf."),
    ([0.0, math.inf], [1e-5, -1.0], 400, "m_dot_rates must be non-negative."),
])
def test_run_messages(model, t, m, n_points, message):
    with pytest.raises(ValueError) as err:
        model.run_from_rates(t, m, n_points=n_points)
    assert str(err.value) == message


@pytest.mark.parametrize("P0, t, message", [
    # An absolute pressure: a negative start gave negative chamber pressures; a vacuum (0) runs.
    (-1.0, [0.0, 10.0], "P0 must be >= 0 Pa; got -1.0."),
    (-5e-324, [0.0, 10.0], "P0 must be >= 0 Pa; got -5e-324."),
    (-math.inf, [0.0, 10.0], "P0 must be >= 0 Pa; got -inf."),
    (math.nan, [0.0, 10.0], "P0 must be >= 0 Pa; got nan."),  # the integration's initial-state failure before
    (-1.0, [0.0], "t_rates must contain at least two points."),  # the series first
])
def test_negative_start_pressure_is_refused(model, P0, t, message):
    with pytest.raises(ValueError) as err:
        model.run_from_rates(t, [1e-5] * len(t), P0=P0)
    assert str(err.value) == message


@pytest.mark.parametrize("field,value", [("rtol", "tight"), ("condenser_temperature", None), ("leak_rate", "x")])
def test_series_is_validated_before_the_model_is_read(model, field, value):
    setattr(model, field, value)  # assignments after construction are not validated
    for t, m, message in [([0.0], [1.0], "t_rates must contain at least two points."),
                          ([0.0, 1.0], [1e-5, -1.0], "m_dot_rates must be non-negative.")]:
        with pytest.raises(ValueError) as err:
            model.run_from_rates(t, m, P0=5.0)
        assert str(err.value) == message
    with pytest.raises(TypeError):  # a valid series then reaches the model's bad attribute
        model.run_from_rates([0.0, 1.0], [1e-5, 1e-5], P0=5.0)


def test_run_argument_types(model):
    with pytest.raises(TypeError, match=r"^Argument 'P0' has incorrect type \(expected float, got str\)$"):
        model.run_from_rates(np.zeros((3, 3)), [1.0], P0="high")
    with pytest.raises(TypeError, match=r"^Argument 'n_points' has incorrect type \(expected int, got str\)$"):
        model.run_from_rates([], [], n_points="many")
    with pytest.raises(ValueError, match="could not convert string to float"):
        model.run_from_rates(["a", "b"], [1.0, 2.0])
    assert model.run_from_rates([0.0, 1.0], [0.0, 0.0], P0=3, n_points=2.9).P_chamber.size == 2


class _FailsAfter50(ChamberModel):
    def pressure_rhs(self, t, P, m_dot_total):
        return math.nan if t > 50.0 else super().pressure_rhs(t, P, m_dot_total)


def test_integration_failure_raises(model):
    with pytest.raises(RuntimeError, match=r"^Chamber pressure integration failed at t=0\.0 s of the span "
                                           r"\[0\.0, 10\.0\] s: the derivative is not finite at the initial state\.$"):
        ChamberModel(leak_rate=math.nan).run_from_rates([0.0, 10.0], [1e-5, 1e-5])
    with pytest.raises(RuntimeError, match=r"^Chamber pressure integration failed at t=(49\.9+\d*|50\.0) s of the "
                                           r"span \[0\.0, 100\.0\] s: "):
        _FailsAfter50().run_from_rates([0.0, 100.0], [1e-5, 1e-5])
    # A NaN rate or time lies in no range: refused with the series' words before anything runs.
    with pytest.raises(ValueError, match=r"^m_dot_rates must be non-negative\.$"):
        model.run_from_rates([0.0, 10.0], [1e-5, math.nan])
    with pytest.raises(ValueError, match=r"^t_rates\[1\] must be a number; got nan\.$"):
        model.run_from_rates([0.0, math.nan], [1e-5, 1e-5])


def test_overridden_members_are_used():
    class Doubled(ChamberModel):
        def source_rate(self, m_dot_total):
            return 2.0 * super().source_rate(m_dot_total)

    class Broken(ChamberModel):
        def removal_rate_kg_s(self, P):
            raise KeyError("sensor")

    d = Doubled()
    assert d.pressure_rhs(0.0, 1.0, 1e-5) == 2.0 * ChamberModel().pressure_rhs(0.0, 1.0, 1e-5)
    traj = d.run_from_rates([0.0, 30.0], [1e-5, 1e-5])
    assert traj.P_chamber[-1] == pytest.approx(P_SAT_DEFAULT + 2e-5 / 3.5e-6, rel=1e-5)
    with pytest.raises(KeyError, match="sensor"):
        Broken().run_from_rates([0.0, 30.0], [1e-5, 1e-5])


def test_replaced_saturation_pressure_is_used(monkeypatch):
    monkeypatch.setattr(PhaseEquilibrium, "ice_saturation_pressure", staticmethod(lambda T_C: 2.0))
    traj = ChamberModel().run_from_rates([0.0, 30.0], [0.0, 0.0])
    assert traj.P_chamber[0] == pytest.approx(7.0, rel=1e-12)
    assert traj.P_chamber[-1] == pytest.approx(2.0, abs=1e-4)


# ------------------------------------------------------- ice load and lookup

@pytest.mark.parametrize("t,m,expected", [
    ([0.0, 10.0], [1.0, 3.0], 20.0),
    ([0.0], [1.0], 0.0),
    ([], [], 0.0),
    ([10.0, 0.0], [1.0, 3.0], -20.0),
    ([0.0, 1.0, 3.0], [-1.0, -1.0, 1.0], -1.0),
])
def test_ice_load_from_rates(model, t, m, expected):
    assert model.ice_load_from_rates(t, m) == expected


@pytest.mark.parametrize("t,m,message", [
    (np.zeros((2, 2)), [1.0, 2.0, 3.0], "t_rates and m_dot_total must be 1-D arrays."),
    ([0.0, 1.0, 2.0], [1.0, 2.0], "t_rates and m_dot_total must have the same length; got 3 and 2."),
])
def test_ice_load_messages(model, t, m, message):
    with pytest.raises(ValueError) as err:
        model.ice_load_from_rates(t, m)
    assert str(err.value) == message


def test_trajectory_interp():
    traj = ChamberTrajectory(t=np.array([0.0, 10.0, 20.0]), P_chamber=np.array([5.0, 3.0, 4.0]),
                             ice_load=np.zeros(3), dPdt=np.zeros(3))
    p = trajectory_interp(traj)
    assert p(-100.0) == 5.0 and p(1e9) == 4.0 and p(10) == 3.0
    assert p(5.0) == 4.0 and p(15.0) == 3.5
    assert type(p(15)) is float and math.isnan(p(math.nan))
    traj.P_chamber = np.array([0.0, 0.0, 0.0])  # the arrays were read when the callable was made
    assert p(15.0) == 3.5
    empty = trajectory_interp(ChamberTrajectory(t=np.array([]), P_chamber=np.array([]), ice_load=None, dPdt=None))
    for _ in range(2):
        with pytest.raises(IndexError):
            empty(0.0)
    ragged = trajectory_interp(ChamberTrajectory(t=[0.0, 1.0, 2.0], P_chamber=[1.0, 2.0], ice_load=None, dPdt=None))
    with pytest.raises(ValueError):
        ragged(0.5)


def test_trajectory_interp_holds_last_pressure_after_run(model):
    traj = model.run_from_rates(RATE_T, RATE_M)
    p = trajectory_interp(traj)
    assert p(2e5) == traj.P_chamber[-1] and p(-1.0) == traj.P_chamber[0]


@pytest.mark.parametrize("n_points, exc, message", [
    (10 ** 13, MemoryError, r"^Unable to allocate .* for the 10000000000000 values of n_points\.$"),
    (2 ** 63 - 1, ValueError, "^Maximum allowed size exceeded$"),
    (2 ** 64, OverflowError, None),
])
def test_point_counts_no_array_can_hold(model, n_points, exc, message):
    with pytest.raises(exc, match=message):
        model.run_from_rates([0.0, 600.0], [1e-5, 1e-5], n_points=n_points)


def test_a_long_integration_stops_at_ctrl_c(interrupt_after):
    # 16,000 kinks of a square-wave rate: about 8 s of BDF steps.
    t = np.linspace(0.0, 4e4, 16001)
    rates = np.where(np.arange(t.size) % 2 == 0, 0.0, 1e-4)
    assert interrupt_after(0.5, ChamberModel().run_from_rates, t, rates) < 1.0
