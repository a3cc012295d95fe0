"""Two-layer moving-front solver: construction, layer conduction, interface balance,
front-tracking step, full transient solve, enthalpy fallback and the Neumann solution."""
import dataclasses
import logging
import math

import numpy as np
import pytest
import scipy.linalg
from scipy.special import erf

from kelvane import _typecheck
from kelvane.core import stefan_front as sf
from kelvane.core.heat_transfer import BoundaryCondition as BC, MaterialProperty as MP

LOGGER = "kelvane.core.stefan_front"


def solver(L=0.03, n_dried=11, n_frozen=11, dried=None, frozen=None, latent_heat=2.0e6, **interface):
    interface.setdefault("interface_temperature", -25.0)
    ic = sf.InterfaceCondition(latent_heat=latent_heat, **interface)
    return sf.StefanFrontSolver(L, n_dried, n_frozen, dried or MP(0.1, 1000.0, 200.0),
                                frozen or MP(2.0, 2000.0, 900.0), latent_heat, ic)


def const(value):
    return lambda t: value


@pytest.fixture
def records():
    """Records of the solver's logger at every level."""
    out = []

    class Keep(logging.Handler):
        def emit(self, record):
            out.append(record)

    lg = logging.getLogger(LOGGER)
    handler, level = Keep(), lg.level
    lg.addHandler(handler)
    lg.setLevel(logging.DEBUG)
    yield out
    lg.removeHandler(handler)
    lg.setLevel(level)


# ------------------------------------------------------------------ module vocabulary

def test_public_names_constants_and_logger():
    assert sf.__all__ == ["StefanFrontSolver", "InterfaceCondition", "SafetyCheck", "SafetyViolationError",
                          "StefanFrontStepResult", "StefanFrontSolution", "neumann_stefan_lambda",
                          "neumann_stefan_solution"]
    assert (sf._T_INT_MIN, sf._T_INT_MAX, sf._R_VAPOUR) == (-100.0, 30.0, 461.5)
    for name in ("SafetyViolationError", "StabilityError", "ConvergenceError"):
        cls = getattr(sf, name)
        assert cls.__bases__ == (RuntimeError,) and cls.__module__ == "kelvane.core.stefan_front"
    assert "StabilityError" not in sf.__all__ and "ConvergenceError" not in sf.__all__
    assert any(isinstance(h, logging.NullHandler) for h in logging.getLogger(LOGGER).handlers)
    assert sf.MassTransferModel is not None and sf._DirBC is not None and sf._Boundary is not None


def test_records():
    for name, fields in [
        ("InterfaceCondition", ["latent_heat", "mass_transfer_model", "energy_jump", "interface_temperature",
                                "rho_consumed", "solid_fraction"]),
        ("SafetyCheck", ["name", "check_fn", "severity", "message_template"]),
        ("StefanFrontStepResult", ["T_dried_new", "T_frozen_new", "X_front_new", "dXdt", "interface_fluxes",
                                   "dt_used"]),
        ("StefanFrontSolution", ["time", "X_front", "dXdt", "m_dot_sub", "T_dried_history", "T_frozen_history",
                                 "safety_violations", "metadata"]),
    ]:
        cls = getattr(sf, name)
        assert dataclasses.is_dataclass(cls) and cls.__module__ == "kelvane.core.stefan_front"
        assert [f.name for f in dataclasses.fields(cls)] == fields
    ic = sf.InterfaceCondition(3.3e5)
    assert (ic.mass_transfer_model, ic.energy_jump, ic.interface_temperature, ic.rho_consumed,
            ic.solid_fraction) == (None, True, None, 917.0, 1.0)
    a = sf.StefanFrontSolution(*[np.zeros(1)] * 6)
    b = sf.StefanFrontSolution(*[np.zeros(1)] * 6)
    a.safety_violations.append({})
    a.metadata["x"] = 1
    assert b.safety_violations == [] and b.metadata == {}
    ic.energy_jump = False  # mutable
    assert sf.SafetyCheck(name="c", check_fn=None, severity="abort", message_template="{T:.1f}").name == "c"


# ------------------------------------------------------------------ construction

@pytest.mark.parametrize("args,message", [
    ((0, 11, 11, 2e6), "Domain length must be > 0; got 0.0 m."),
    ((-0.5, 2, 2, -1.0), "Domain length must be > 0; got -0.5 m."),
    ((0.01, 2, 3, 2e6), "Node counts must be >= 3; got n_dried=2, n_frozen=3."),
    ((0.01, 3, 2.9, 2e6), "Node counts must be >= 3; got n_dried=3, n_frozen=2."),
    ((0.01, 3, 3, -2.5), "Latent heat must be > 0; got -2.5 J/kg."),
    # A NaN lies in no range: it fails the check with the same words.
    ((float("nan"), 11, 11, 2e6), "Domain length must be > 0; got nan m."),
    ((0.01, 3, 3, float("nan")), "Latent heat must be > 0; got nan J/kg."),
])
def test_constructor_rules(args, message):
    L, nd, nf, lh = args
    ic = sf.InterfaceCondition(lh, interface_temperature=0.0)
    with pytest.raises(ValueError) as e:
        sf.StefanFrontSolver(L, nd, nf, MP(1.0, 1.0, 1.0), MP(1.0, 1.0, 1.0), lh, ic)
    assert str(e.value) == message


def test_constructor_conversions_and_interface_rule():
    m = MP(1.0, 1.0, 1.0)
    s = sf.StefanFrontSolver(domain_length=1, n_nodes_dried=3.7, n_nodes_frozen=3, material_dried=m,
                             material_frozen=m, latent_heat=5, interface_bc=sf.InterfaceCondition(5, interface_temperature=0.0))
    assert (s.L, s.n_dried, s.n_frozen, s.latent_heat) == (1.0, 3, 3, 5.0)
    assert type(s.n_dried) is int and type(s.L) is float and s.material_dried is m
    with pytest.raises(TypeError) as e:
        sf.StefanFrontSolver(1.0, "3", 3, m, m, 5.0, sf.InterfaceCondition(5.0, interface_temperature=0.0))
    assert str(e.value) == "Argument 'n_nodes_dried' has incorrect type (expected int, got str)"
    with pytest.raises(ValueError) as e:
        sf.StefanFrontSolver(1.0, 3, 3, m, m, 5.0, sf.InterfaceCondition(5.0))
    assert str(e.value) == ("InterfaceCondition requires either a mass_transfer_model or a fixed "
                            "interface_temperature.")
    both = sf.InterfaceCondition(5.0, mass_transfer_model=lambda T, P, X: 0.0, interface_temperature=-30.0)
    assert sf.StefanFrontSolver(1.0, 3, 3, m, m, 5.0, both).interface_bc is both


# ------------------------------------------------------------------ layer conduction

def banded_reference(T_old, dx, alpha, dt):
    """The interior rows of the implicit step, built as the banded layout."""
    n = len(T_old)
    r = alpha * dt / (dx * dx)
    ab = np.zeros((3, n))
    ab[1, :] = 1 + 2 * r
    ab[0, 1:] = -r
    ab[2, :-1] = -r
    return ab, np.array(T_old, dtype=float)


def test_conduction_matches_banded_solve():
    s = solver()
    T_old = np.array([-30.0, -28.0, -25.0, -24.0, -22.5, -21.0])
    dx, alpha, dt, k = 0.002, 5e-7, 30.0, 0.4
    left = BC("convection", 15.0, T_inf=-10.0)
    right = BC("neumann", 120.0)
    ab, b = banded_reference(T_old, dx, alpha, dt)
    s._apply_dirichlet_or_bc(ab, b, 0, 6, dx, left, k)
    s._apply_dirichlet_or_bc(ab, b, 5, 6, dx, right, k)
    expected = scipy.linalg.solve_banded((1, 1), ab, b)
    got = s._solve_conduction(T_old, dx, alpha, dt, left, right, k)
    np.testing.assert_allclose(got, expected, rtol=1e-14)
    assert np.array_equal(T_old, [-30.0, -28.0, -25.0, -24.0, -22.5, -21.0])


@pytest.mark.parametrize("idx,bc,row", [
    # (A[i][i], A[i][neighbour], b[i]) after the fold, with dx = 0.5, k = 2.0, r = 1
    (0, ("dirichlet", 7.0), (1.0, 0.0, 7.0)),
    (3, BC("dirichlet", -4.0), (1.0, 0.0, -4.0)),
    (0, BC("neumann", 8.0), (1.0, -1.0, 2.0)),
    (3, BC("neumann", 8.0), (1.0, -1.0, -2.0)),
    (0, BC("convection", 12.0, T_inf=5), (4.0, -1.0, 15.0)),
    (3, BC("convection", 12.0, T_inf=5.0), (4.0, -1.0, 15.0)),
])
def test_boundary_fold_rows(idx, bc, row):
    s = solver()
    ab, b = banded_reference([1.0, 2.0, 3.0, 4.0], 0.5, 0.25, 1.0)
    s._apply_dirichlet_or_bc(ab, b, idx, 4, 0.5, bc, 2.0)
    if idx == 0:
        got = (ab[1, 0], ab[0, 1], b[0])
        assert ab[2, 0] == -1.0  # the neighbour keeps its coupling to the boundary node
    else:
        got = (ab[1, 3], ab[2, 2], b[3])
        assert ab[0, 3] == -1.0
    assert got == row


def test_conduction_rows():
    s = solver()
    n, dx, k = 5, 0.001, 0.5
    uniform = np.full(n, -12.0)
    held = s._solve_conduction(uniform, dx, 1e-6, 60.0, ("dirichlet", -12.0), ("dirichlet", -12.0), k)
    np.testing.assert_allclose(held, -12.0, rtol=1e-14)
    # dt = 0: interior nodes keep their values while the boundary rows apply.
    T = np.array([1.0, 2.0, 4.0, 8.0, 16.0])
    frozen_in_time = s._solve_conduction(T, dx, 1e-6, 0.0, ("dirichlet", 0.0), BC("neumann", 0.0), k)
    assert list(frozen_in_time[1:4]) == [2.0, 4.0, 8.0]
    assert frozen_in_time[0] == 0.0 and frozen_in_time[4] == frozen_in_time[3]
    drawn = s._solve_conduction(T, dx, 1e-6, 10.0, ("dirichlet", 0.0), BC("neumann", 200.0), k)
    assert drawn[4] == pytest.approx(drawn[3] - 200.0 * dx / k, abs=1e-12)
    insulated = s._solve_conduction(T, dx, 1e-6, 10.0, BC("convection", 0.0, T_inf=50.0), ("dirichlet", 0.0), k)
    assert insulated[0] == pytest.approx(insulated[1], abs=1e-12)
    pinned = s._solve_conduction(T, dx, 1e-6, 10.0, BC("convection", 1e12, T_inf=50.0), ("dirichlet", 0.0), k)
    assert pinned[0] == pytest.approx(50.0, rel=1e-6)


def test_callable_ambient_is_taken_at_time_zero_once_per_fold():
    s = solver()
    seen = []
    bc = BC("convection", 10.0, T_inf=lambda t: seen.append(t) or -5.0)
    s._solve_conduction(np.zeros(4), 0.001, 1e-6, 30.0, bc, bc, 0.5)
    assert seen == [0.0, 0.0]


with _typecheck.suspended():  # a kind outside the annotation's words, which the condition stores as given
    MISSPELT_KIND = BC("Dirichlet", 1.0)


@pytest.mark.parametrize("bc,exc,message", [
    (MISSPELT_KIND, ValueError, "Unsupported boundary condition type 'Dirichlet'."),
    (BC("convection", 5.0), ValueError, "Convection BC requires T_inf (ambient temperature)."),
    (("neumann", 5.0), AssertionError, ""),
    (5.0, AssertionError, ""),
    (BC("dirichlet", float("nan")), ValueError, "array must not contain infs or NaNs"),
])
def test_conduction_errors(bc, exc, message):
    s = solver()
    T = np.array([1.0, 2.0, 3.0])
    with pytest.raises(exc) as e:
        s._solve_conduction(T, 0.001, 1e-6, 1.0, bc, ("dirichlet", 0.0), 0.5)
    assert str(e.value) == message
    assert list(T) == [1.0, 2.0, 3.0]


def test_singular_layer_system():
    s = solver()
    with pytest.raises(np.linalg.LinAlgError, match="^singular matrix$"):
        s._solve_conduction(np.zeros(2), 0.001, 1e-6, 1.0, BC("neumann", 1.0), BC("neumann", 1.0), 0.5)


def test_layer_solves():
    s = solver()
    Td = np.linspace(-10.0, -25.0, 11)
    Tf = np.linspace(-25.0, -30.0, 11)
    bottom, top = BC("convection", 20.0, T_inf=-5.0), BC("dirichlet", -30.0)
    dried = s._solve_conduction_dried(Td, 0.01, 60.0, bottom, -24.0)
    frozen = s._solve_conduction_frozen(Tf, 0.01, 60.0, top, -24.0)
    assert dried[-1] == pytest.approx(-24.0, abs=1e-12) and frozen[0] == pytest.approx(-24.0, abs=1e-12)
    # Properties are taken at the interface temperature: the dried layer's diffusivity 0.1/(200*1000).
    ref = s._solve_conduction(Td, 0.001, 0.1 / (200.0 * 1000.0), 60.0, bottom, ("dirichlet", -24.0), 0.1)
    assert np.array_equal(dried, ref)
    for call in (lambda: s._solve_conduction_dried(Td, 0.0, 60.0, bottom, -24.0),
                 lambda: s._solve_conduction_frozen(Tf, 0.03, 60.0, top, -24.0),
                 lambda: solver(dried=MP(0.1, 1000.0, 0.0))._solve_conduction_dried(Td, 0.01, 60.0, bottom, -24.0)):
        with pytest.raises(ZeroDivisionError, match="^float division$"):
            call()


# ------------------------------------------------------------------ interface balance

def flux_profiles():
    Td = np.linspace(-10.0, -25.0, 11)
    Td[-2] = -20.0
    Tf = np.linspace(-25.0, -45.0, 11)
    Tf[1] = -24.0
    return Td, Tf


def test_interface_fluxes_velocity_and_mass():
    s = solver()  # X = 0.01: dx_d = 0.001, dx_f = 0.002; k_d = 0.1, k_f = 2.0
    Td, Tf = flux_profiles()
    q_d, q_f = s._interface_fluxes(Td, Tf, 0.01, -25.0)
    assert q_d == pytest.approx(500.0, rel=1e-12) and q_f == pytest.approx(-1000.0, rel=1e-12)
    Td[-1], Tf[0] = 99.0, 99.0  # the front values of the profiles are not read
    assert s._interface_fluxes(Td, Tf, 0.01, -25.0) == (q_d, q_f)
    v = s._front_velocity(q_d, q_f)
    assert v == pytest.approx(1500.0 / (917.0 * 2.0e6), rel=1e-12) and v == pytest.approx(8.1788e-7, rel=1e-4)
    assert s._mass_from_velocity(v) == pytest.approx(7.5e-4, rel=1e-12)
    half = solver(solid_fraction=0.5)
    assert half._front_velocity(q_d, q_f) == pytest.approx(2 * v, rel=1e-12)
    assert half._mass_from_velocity(half._front_velocity(q_d, q_f)) == pytest.approx(7.5e-4, rel=1e-12)
    assert solver(energy_jump=False)._front_velocity(q_d, q_f) == 0.0
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        solver(rho_consumed=0.0)._front_velocity(q_d, q_f)


def test_fixed_temperature_mode():
    s = solver(interface_temperature=-25.0)
    Td, Tf = np.full(11, -20.0), np.full(11, -30.0)
    bottom, top = BC("dirichlet", -10.0), BC("dirichlet", -30.0)
    T_int, v, m, n_iter = s._resolve_interface_temperature(Td, Tf, 0.01, 60.0, bottom, top, 7.0, 123.0)
    assert (T_int, n_iter) == (-25.0, 0)
    q = s._interface_fluxes(s._solve_conduction_dried(Td, 0.01, 60.0, bottom, -25.0),
                            s._solve_conduction_frozen(Tf, 0.01, 60.0, top, -25.0), 0.01, -25.0)
    assert v == s._front_velocity(*q) and m == s._mass_from_velocity(v)
    assert s._resolve_interface_temperature(Td, Tf, 0.01, 60.0, bottom, top, 0.0, -99.0) == (T_int, v, m, 0)
    still = solver(energy_jump=False)
    assert still._resolve_interface_temperature(Td, Tf, 0.01, 60.0, bottom, top, 0.0, 0.0)[1:3] == (0.0, 0.0)
    s.interface_bc.interface_temperature = None
    with pytest.raises(ValueError, match=r"^Interface temperature is not defined\.$"):
        s._resolve_interface_temperature(Td, Tf, 0.01, 60.0, bottom, top, 0.0, -30.0)


class RecordingModel:
    """Vapour transport rising with temperature, recording the trial temperatures."""

    def __init__(self, scale=1e-4, fail_inside=None, except_at=None):
        self.trials, self.scale, self.fail_inside, self.except_at = [], scale, fail_inside, except_at

    def __call__(self, T, P, X):
        self.trials.append(T)
        if self.fail_inside and self.fail_inside[0] < T < self.fail_inside[1] and T != self.except_at:
            raise ValueError("outside the model's range")
        return self.scale * math.exp(0.1 * (T + 30.0)) - 1e-6 * P


def mass_mode(model, **kw):
    return solver(mass_transfer_model=model, interface_temperature=kw.pop("interface_temperature", None), **kw)


BOTTOM, TOP = BC("convection", 10.0, T_inf=-10.0), BC("convection", 20.0, T_inf=-10.0)


@pytest.mark.parametrize("lo,hi,bracket", [
    (-40.0, -20.0, (-50.0, -10.0)),
    (-95.0, 25.0, (-100.0, 30.0)),    # both ends limited
    (40.0, 45.0, (-100.0, 30.0)),     # t_low >= t_high: the full bracket
    (39.9, 45.0, (29.9, 30.0)),
])
def test_search_bracket(lo, hi, bracket):
    model = RecordingModel()
    s = mass_mode(model)
    Td, Tf = np.linspace(lo, hi, 11), np.linspace(hi, lo, 11)
    s._resolve_interface_temperature(Td, Tf, 0.01, 60.0, BOTTOM, TOP, 5.0, -30.0)
    assert (model.trials[0], model.trials[1]) == pytest.approx(bracket, abs=1e-12)


def test_mass_transfer_mode_balances_energy_and_vapour():
    model = RecordingModel()
    s = mass_mode(model, interface_temperature=-80.0)  # the fixed temperature is not read in this mode
    Td, Tf = np.linspace(-25.0, -35.0, 11), np.full(11, -35.0)
    T_int, v, m, n_iter = s._resolve_interface_temperature(Td, Tf, 0.01, 60.0, BOTTOM, TOP, 5.0, -30.0)
    assert n_iter == 1 and -45.0 < T_int < -15.0
    assert m == model(T_int, 5.0, 0.01)
    assert s._mass_from_velocity(v) == pytest.approx(m, rel=1e-3)


@pytest.mark.parametrize("scale,end", [(10.0, 0), (1e-12, 1)])
def test_unbracketed_search_takes_an_end(scale, end, records):
    model = RecordingModel(scale=scale)
    s = mass_mode(model)
    Td, Tf = np.linspace(-40.0, -20.0, 11), np.full(11, -40.0)
    # Warm ends and a long step: the front draws heat at every trial temperature.
    hot = BC("dirichlet", 30.0)
    T_int, v, m, n_iter = s._resolve_interface_temperature(Td, Tf, 0.01, 1e5, hot, hot, 0.0, -30.0)
    assert T_int == (-50.0, -10.0)[end] and n_iter == 1
    assert m == model(T_int, 0.0, 0.01)
    assert records == []


def test_search_falls_back_on_a_value_error(records):
    s = mass_mode(RecordingModel(fail_inside=(-50.0, -10.0), except_at=-32.5))
    Td, Tf = np.linspace(-40.0, -20.0, 11), np.full(11, -40.0)
    result = s._resolve_interface_temperature(Td, Tf, 0.01, 60.0, BOTTOM, TOP, 0.0, -32.5)
    assert result[0] == -32.5 and result[3] == 1
    assert [r.getMessage() for r in records] == [
        "Interface fixed-point bracketed but failed (t in [-50.0, -10.0] °C); falling back to previous "
        "T_int=-32.50 °C."]
    assert records[0].levelno == logging.WARNING and records[0].args == (-50.0, -10.0, -32.5)
    # The same error at an end of the bracket reaches the caller.
    at_end = mass_mode(RecordingModel(fail_inside=(-51.0, -49.0)))
    with pytest.raises(ValueError, match="outside the model's range"):
        at_end._resolve_interface_temperature(Td, Tf, 0.01, 60.0, BOTTOM, TOP, 0.0, -32.5)


def test_root_finder_value_error_falls_back_too(records):
    """A NaN inside the bracket stops the root finder with its own ValueError."""
    def model(T, P, X):
        return math.nan if -45.0 < T < -15.0 else 1e-4 * math.exp(0.1 * (T + 30.0))

    s = mass_mode(model)
    Td, Tf = np.linspace(-40.0, -20.0, 11), np.full(11, -40.0)
    assert s._resolve_interface_temperature(Td, Tf, 0.01, 60.0, BOTTOM, TOP, 0.0, -31.0)[0] == -31.0
    assert len(records) == 1


def test_other_errors_of_the_model_pass_through_unchanged():
    class Broken(Exception):
        pass

    err = Broken("model failed")

    def model(T, P, X):
        if T > -45.0:
            raise err
        return 1e-4

    s = mass_mode(model)
    with pytest.raises(Broken) as e:
        s._resolve_interface_temperature(np.full(11, -40.0), np.full(11, -40.0), 0.01, 60.0, BOTTOM, TOP, 0.0, -30.0)
    assert e.value is err


# ------------------------------------------------------------------ front-tracking step

def melt_step_solver(**kw):
    m = MP(0.5, 2000.0, 1000.0)
    kw.setdefault("interface_temperature", 0.0)
    return solver(L=0.02, dried=m, frozen=m, latent_heat=1e5, rho_consumed=1000.0, **kw)


def test_step_result():
    s = melt_step_solver()
    Td, Tf = np.linspace(10.0, 0.0, 11), np.zeros(11)
    r = s.solve_step(Td, Tf, 0.005, 20.0, BC("dirichlet", 10.0), BC("neumann", 0.0))
    assert isinstance(r, sf.StefanFrontStepResult)
    assert list(r.interface_fluxes) == ["q_dried", "q_frozen", "T_int", "m_dot"]
    assert r.interface_fluxes["T_int"] == 0.0 and r.dt_used == 20.0
    assert r.dXdt > 0 and r.X_front_new == pytest.approx(0.005 + r.dXdt * 20.0, rel=1e-15)
    assert r.interface_fluxes["m_dot"] == pytest.approx(1000.0 * r.dXdt, rel=1e-15)
    q_d, q_f = r.interface_fluxes["q_dried"], r.interface_fluxes["q_frozen"]
    assert r.dXdt == pytest.approx((q_d - q_f) / (1000.0 * 1e5), rel=1e-14)
    assert r.T_dried_new.shape == (11,) and r.T_frozen_new.shape == (11,)
    assert r.T_dried_new[-1] == pytest.approx(0.0, abs=1e-12)
    assert list(Td) == list(np.linspace(10.0, 0.0, 11))


@pytest.mark.parametrize("X,dt,message", [
    (0.0, 1.0, "Front position must be in (0, 0.02) m; got X=0.0 m."),
    (0.02, 1.0, "Front position must be in (0, 0.02) m; got X=0.02 m."),
    (float("nan"), 0.0, "Front position must be in (0, 0.02) m; got X=nan m."),
    (0.01, 0.0, "Time step must be > 0; got dt=0.0 s."),
    (0.01, -1e-5, "Time step must be > 0; got dt=-1e-05 s."),
    (0.01, float("nan"), "Time step must be > 0; got dt=nan s."),
])
def test_step_rules(X, dt, message):
    s = melt_step_solver()
    with pytest.raises(ValueError) as e:
        s.solve_step(np.zeros(11), np.zeros(11), X, dt, BC("dirichlet", 1.0), BC("dirichlet", 0.0))
    assert str(e.value) == message


COLD_FROZEN = np.r_[np.zeros(10), -300.0]


@pytest.mark.parametrize("T_dried, T_frozen, message", [
    (np.zeros(11), COLD_FROZEN, "T_frozen[10] = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    (np.full(11, -273.15), np.zeros(11), "T_dried[0] = -273.15 °C is at or below absolute zero (-273.15 °C)."),
])
def test_step_profiles_must_be_possible_temperatures(T_dried, T_frozen, message):
    with pytest.raises(ValueError) as e:
        melt_step_solver().solve_step(T_dried, T_frozen, 0.01, 1.0, BC("dirichlet", 1.0), BC("dirichlet", 0.0))
    assert str(e.value) == message
    np.testing.assert_array_equal(  # just above 0 K is a temperature
        melt_step_solver().solve_step(np.full(11, -273.14), np.zeros(11), 0.01, 1.0, BC("dirichlet", 1.0),
                                      BC("dirichlet", 0.0)).T_dried_new.shape, (11,))


@pytest.mark.parametrize("X,dt,message", [
    (0.0, 1.0, "Front position must be in (0, 0.02) m; got X=0.0 m."),
    (0.01, 0.0, "Time step must be > 0; got dt=0.0 s."),
])
def test_front_and_step_come_before_the_profiles(X, dt, message):
    with pytest.raises(ValueError) as e:
        melt_step_solver().solve_step(np.zeros(11), COLD_FROZEN, X, dt, BC("dirichlet", 1.0), BC("dirichlet", 0.0))
    assert str(e.value) == message


def test_a_step_that_overflows_names_its_largest_input():
    # A frozen node at 1e308 °C: the step's arithmetic left NaN and -inf in the profiles.
    s = solver(L=0.01, n_dried=6, n_frozen=6, dried=MP(0.05, 1250.0, 150.0), frozen=MP(2.3, 1950.0, 950.0),
               latent_heat=2.84e6)
    T_frozen = np.r_[np.full(3, -30.0), 1e308, np.full(2, -30.0)]
    with pytest.raises(ValueError, match=r"^the largest profile temperature = 1e\+308 takes the step out of the "
                                         r"floating-point range \(nan\)\.$"):
        s.solve_step(np.full(6, -25.0), T_frozen, 2e-3, 60.0, BC("convection", 2.0, -10.0), BC("dirichlet", -20.0))


@pytest.mark.parametrize("guess,fixed,last,expected", [
    (-12.0, -30.0, -20.0, -12.0),
    (None, -30.0, -20.0, -30.0),
    (None, None, -20.0, -20.0),
    (None, None, float("nan"), -40.0),
])
def test_step_starting_guess(guess, fixed, last, expected, records):
    """The guess shows where the interface search falls back."""
    def model(T, P, X):  # fails everywhere inside the bracket except at the guess
        if T not in (-50.0, -10.0, -100.0, 30.0, expected):
            raise ValueError("outside the model's range")
        return 1e-4 * math.exp(0.1 * (T + 30.0))

    s = mass_mode(model, interface_temperature=fixed)
    Td = np.linspace(-40.0, -20.0, 11)
    Td[-1] = last
    r = s.solve_step(Td, np.full(11, -40.0), 0.01, 60.0, BOTTOM, TOP, 0.0, guess)
    assert r.interface_fluxes["T_int"] == expected


def test_negative_velocity_is_clamped(records):
    s = melt_step_solver()
    Td, Tf = np.linspace(-5.0, 0.0, 11), np.zeros(11)  # the dried side draws heat from the front
    r = s.solve_step(Td, Tf, 0.005, 20.0, BC("dirichlet", -5.0), BC("dirichlet", 0.0))
    assert (r.dXdt, r.X_front_new, r.interface_fluxes["m_dot"]) == (0.0, 0.005, 0.0)
    debug = [rec for rec in records if rec.levelno == logging.DEBUG]
    assert len(debug) == 1 and debug[0].getMessage().startswith("Front velocity negative (-")
    assert debug[0].getMessage().endswith(" m/s); clamping to 0.")
    assert debug[0].msg == "Front velocity negative (%e m/s); clamping to 0."


def test_step_bounds_of_the_front():
    s = melt_step_solver()
    hot = BC("dirichlet", 500.0)
    r = s.solve_step(np.linspace(500.0, 0.0, 11), np.zeros(11), 0.0199, 1e4, hot, BC("dirichlet", 0.0))
    assert r.X_front_new == 0.02 - 1e-12
    still = melt_step_solver(energy_jump=False)
    r = still.solve_step(np.zeros(11), np.zeros(11), 1e-13, 1.0, BC("dirichlet", 0.0), BC("dirichlet", 0.0))
    assert r.X_front_new == 1e-12


def test_step_argument_conversions():
    s = melt_step_solver()
    with pytest.raises(TypeError, match=r"Argument 'T_int_guess' has incorrect type \(expected float, got str\)"):
        s.solve_step(np.zeros(11), np.zeros(11), 0.01, 1.0, BC("dirichlet", 0.0), BC("dirichlet", 0.0), 0.0, "-30")
    with pytest.raises(TypeError, match=r"Argument 'dt' has incorrect type"):
        s.solve_step(np.zeros(11), np.zeros(11), 0.01, "1", BC("dirichlet", 0.0), BC("dirichlet", 0.0))


def test_remap():
    T = np.array([5.0, 3.0, 2.0, 1.5, 1.0])
    assert np.array_equal(sf.StefanFrontSolver._remap(T, 0.004, 0.004, 0.01, 5, True), T)
    grown = sf.StefanFrontSolver._remap(T, 0.004, 0.006, 0.01, 5.9, 1)
    assert np.array_equal(grown, np.interp(np.linspace(0, 0.006, 5), np.linspace(0, 0.004, 5), T))
    assert list(grown[np.linspace(0, 0.006, 5) >= 0.004]) == [1.0, 1.0]
    shrunk = sf.StefanFrontSolver._remap(T, 0.004, 0.006, 0.01, 5, False)
    assert np.array_equal(shrunk, np.interp(np.linspace(0.006, 0.01, 5), np.linspace(0.004, 0.01, 5), T))
    with pytest.raises(ValueError):
        sf.StefanFrontSolver._remap(T, 0.004, 0.006, 0.01, 4, True)
    with pytest.raises(TypeError, match=r"Argument 'n' has incorrect type \(expected int, got str\)"):
        sf.StefanFrontSolver._remap(T, 0.004, 0.006, 0.01, "5", True)


# ------------------------------------------------------------------ enthalpy fallback

def enthalpy_solver(k=0.5, rho=500.0, cp=800.0, latent_heat=3e5, **kw):
    m = MP(k, cp, rho)
    return solver(L=0.01, n_dried=6, n_frozen=6, dried=m, frozen=m, latent_heat=latent_heat, **kw)


def enthalpy_of(T, t_m, rho=500.0, cp=800.0, latent_heat=3e5):
    h_sens, lat = rho * cp, rho * latent_heat
    return np.where(T <= t_m, h_sens * T,
                    np.where(T >= t_m + 0.5, h_sens * T + lat, h_sens * T + lat * (T - t_m) / 0.5))


def test_enthalpy_step_conserves_energy_with_two_neumann_ends():
    s = enthalpy_solver(interface_temperature=0.0)
    dx, dt = 0.001, 0.3
    T = np.array([4.0, 2.5, 0.3, 0.1, -0.5, -1.0, -2.0, -3.0, -3.5, -4.0, -6.0])
    q0, q1 = 1500.0, -400.0  # into the domain at each end
    T_new, front = s._enthalpy_step(T, dt, BC("neumann", q0), BC("neumann", q1), 0.0)
    weights = np.full(11, dx)
    weights[[0, -1]] = dx / 2
    energy = lambda T: float(np.sum(weights * enthalpy_of(T, 0.0)))  # noqa: E731
    assert energy(T_new) - energy(T) == pytest.approx(dt * (q0 + q1), rel=1e-9)
    assert 0.001 < front < 0.004


def test_enthalpy_step_stability():
    s = enthalpy_solver()  # alpha = 1.25e-6, dx = 0.001: r = 0.875 at dt = 0.7
    T = np.full(11, -5.0)
    with pytest.raises(sf.StabilityError) as e:
        s._enthalpy_step(T, 0.7, BC("dirichlet", 0.0), 42, -40.0)  # nothing else is read before the test
    assert str(e.value) == "Enthalpy scheme unstable: Fourier number r=0.875 > 0.5 \u2014 reduce dt (dt < 0.40 s)."
    r_half = 0.39999999999999997  # alpha * dt / dx**2 == 0.5 exactly
    assert 1.25e-6 * r_half / (0.001 * 0.001) == 0.5
    s._enthalpy_step(T, r_half, BC("dirichlet", 0.0), BC("dirichlet", 0.0), -40.0)
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        enthalpy_solver(rho=0.0)._enthalpy_step(T, 0.1, BC("dirichlet", 0.0), BC("dirichlet", 0.0), -40.0)


@pytest.mark.parametrize("T,front", [(-9.7, 0.01), (-9.8, 0.0)])
def test_enthalpy_melting_temperature_from_the_boundary_values(T, front):
    s = enthalpy_solver(interface_temperature=None, mass_transfer_model=lambda T, P, X: 0.0)
    profile = np.full(11, T)
    T_new, got = s._enthalpy_step(profile, 0.1, BC("dirichlet", 10.0), BC("dirichlet", -30.0), -40.0)
    np.testing.assert_allclose(T_new, profile, rtol=1e-14)  # t_m = -10: inside the band, round trip h -> T
    assert got == front


@pytest.mark.parametrize("T", [-3.0, 0.0, 0.2, 0.5, 2.0])
def test_enthalpy_round_trip_on_every_branch(T):
    s = enthalpy_solver(interface_temperature=0.0)
    profile = np.full(11, T)
    T_new, front = s._enthalpy_step(profile, 0.1, BC("dirichlet", 0.0), BC("dirichlet", 0.0), 0.0)
    np.testing.assert_allclose(T_new, profile, rtol=1e-14, atol=1e-15)
    assert front == (0.01 if T >= 0.5 else 0.0)  # exactly t_m is solid, exactly t_m + 0.5 liquid


def test_enthalpy_boundary_nodes():
    s = enthalpy_solver(interface_temperature=0.0)
    T = np.array([-1.0, -2.0, -3.0, -4.0, -5.0])
    h0 = enthalpy_of(T, 0.0)
    dx, k, dt = 0.001, 0.5, 0.1
    for bc in (BC("dirichlet", 50.0), MISSPELT_KIND, ("dirichlet", 3.0), None):
        h = h0.copy()
        s._enthalpy_bc(h, T, 0, dx, k, dt, bc, True)
        assert h[0] == h0[0]
    for q in (0.0, 700.0):
        h = h0.copy()
        s._enthalpy_bc(h, T, 4, dx, k, dt, BC("neumann", q), False)
        conduction = dt * (k * (T[3] - T[4]) / dx) * 2.0 / dx
        assert h[4] - h0[4] == pytest.approx(conduction + dt * q * 2.0 / dx, rel=1e-12)
    seen = []
    h = h0.copy()
    s._enthalpy_bc(h, T, 0, dx, k, dt, BC("convection", 10.0, T_inf=lambda t: seen.append(t) or 20.0), True)
    assert seen == [0.0]
    assert h[0] - h0[0] == pytest.approx(dt * (k * (T[1] - T[0]) / dx + 10.0 * (20.0 + 1.0)) * 2.0 / dx)
    with pytest.raises(ValueError, match=r"^Convection BC requires T_inf\.$"):
        s._enthalpy_bc(h, T, 0, dx, k, dt, BC("convection", 10.0), True)
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        s._enthalpy_bc(h, T, 4, 0.0, k, dt, BC("neumann", 1.0), False)


def test_enthalpy_melting_temperature_reads_both_boundary_values():
    """Any object's value counts towards the melting temperature; one without a value fails."""
    class Plain:  # not a BoundaryCondition: its node is left alone, its value still read
        type, value = "neumann", 10.0

    s = enthalpy_solver(interface_temperature=None, mass_transfer_model=lambda T, P, X: 0.0)
    profile = np.full(11, -9.7)
    T_new, front = s._enthalpy_step(profile, 0.1, Plain(), BC("dirichlet", -30.0), -40.0)
    np.testing.assert_allclose(T_new, profile, rtol=1e-14)  # t_m = -10.0
    assert front == 0.01
    for bottom, top, missing in [(("dirichlet", 10.0), BC("dirichlet", -30.0), "tuple"),
                                 (BC("dirichlet", 10.0), 42, "int")]:
        with pytest.raises(AttributeError, match=f"^'{missing}' object has no attribute 'value'$"):
            s._enthalpy_step(profile, 0.1, bottom, top, -40.0)


@pytest.mark.parametrize("theta,expected", [
    ([0.2, 0.3, 0.0], 0.0),
    ([], 0.0),
    ([0.5, 0.9, 1.0], 0.002),
    ([0.2, 1.0, 1.0], 0.0),
    ([1.0, 1.0, 0.0], 0.0015),
    ([1.0, 1.0, 0.9, 0.3, 0.0], (2 + 0.4 / 0.6) * 0.001),
    ([1.0, 0.49999], 0.001 * 0.5 / 0.50001),
])
def test_theta_contour(theta, expected):
    assert sf.StefanFrontSolver._theta_contour(np.array(theta), 0.001) == pytest.approx(expected, rel=1e-12)


# ------------------------------------------------------------------ helpers of the transient solve

def test_transient_helpers():
    s = solver(interface_temperature=None, mass_transfer_model=lambda T, P, X: 0.0)
    T = np.array([1.0, 2.0, 3.0])
    assert sf.StefanFrontSolver._resize(T, 3.0) is T
    assert np.array_equal(sf.StefanFrontSolver._resize(T, 5), [1.0, 1.5, 2.0, 2.5, 3.0])
    seen = []
    for bc, expected in [(BC("dirichlet", 20), 20.0), (BC("convection", 5.0, T_inf=True), 1.0),
                         (BC("convection", 5.0, T_inf=lambda t: seen.append(t) or -t), -7.0),
                         (BC("neumann", 9.0), 0.0), (BC("convection", 5.0), 0.0)]:
        got = sf.StefanFrontSolver._bc_temperature(bc, 7.0)
        assert got == expected and type(got) is float
    assert seen == [7.0]
    Td, Tf = flux_profiles()
    Td[-1] = -25.0  # without a fixed temperature the last dried value stands for it
    q_d, q_f = s._interface_fluxes(Td, Tf, 0.01, -25.0)
    assert s._front_velocity_cap(Td, Tf, 0.01, None, None, 0.0) == s._front_velocity(q_d, q_f)


# ------------------------------------------------------------------ full transient solve: the Neumann problem

K, CP, RHO, LATENT = 0.5, 2000.0, 1000.0, 1.0e5
ALPHA, T_HOT, T_MELT = K / (RHO * CP), 10.0, 0.0
STE = CP * (T_HOT - T_MELT) / LATENT


def neumann_run(n, dt_max, t0=600.0, t1=7200.0):
    """Melting from a Dirichlet end, started from the analytic profile at t0 > 0."""
    m = MP(K, CP, RHO)
    s = solver(L=0.05, n_dried=n, n_frozen=n, dried=m, frozen=m, latent_heat=LATENT,
               interface_temperature=T_MELT, rho_consumed=RHO)
    lam = sf.neumann_stefan_lambda(STE)
    X0 = sf.neumann_stefan_solution(ALPHA, STE, t0)
    x = np.linspace(0.0, X0, n)
    Td = T_HOT - (T_HOT - T_MELT) * erf(x / (2.0 * math.sqrt(ALPHA * t0))) / erf(lam)
    sol = s.solve_full(Td, np.full(n, T_MELT), X0, (t0, t1), const(BC("dirichlet", T_HOT)),
                       const(BC("dirichlet", T_MELT)), dt_max=dt_max)
    exact = np.array([sf.neumann_stefan_solution(ALPHA, STE, t) for t in sol.time])
    return sol, float(np.max(np.abs(sol.X_front - exact)))


def test_front_tracks_the_neumann_solution_at_first_order():
    errors = []
    for n, dt_max in [(11, 40.0), (21, 20.0), (41, 10.0)]:
        sol, err = neumann_run(n, dt_max)
        assert sol.time[-1] == 7200.0 and np.all(np.diff(sol.X_front) > 0)
        assert err < 0.01 * sol.X_front[-1]
        errors.append(err)
    for coarse, fine in zip(errors, errors[1:]):
        assert 0.4 < fine / coarse < 0.6


def test_solution_record():
    sol, _ = neumann_run(11, 40.0)
    n_steps = sol.metadata["n_steps"]
    assert list(sol.metadata) == ["interface_temperature", "n_steps"]
    assert sol.metadata["interface_temperature"] == 0.0 and n_steps == len(sol.time) - 1
    assert sol.time[0] == 600.0 and sol.dXdt[0] == 0.0 and sol.m_dot_sub[0] == 0.0
    assert sol.T_dried_history.shape == (n_steps + 1, 11) and sol.T_frozen_history.shape == (n_steps + 1, 11)
    assert np.all(np.diff(sol.time) <= 40.0 + 1e-12)
    np.testing.assert_allclose(sol.m_dot_sub, RHO * sol.dXdt, rtol=1e-15)
    assert sol.safety_violations == []


# ------------------------------------------------------------------ full transient solve: rules and faults

def run_full(s=None, **kw):
    s = s or melt_step_solver()
    args = dict(T_initial_dried=np.linspace(10.0, 0.0, 11), T_initial_frozen=np.zeros(11), X_initial=0.005,
                t_span=(0.0, 100.0), BC_bottom=const(BC("dirichlet", 10.0)), BC_top=const(BC("dirichlet", 0.0)))
    args.update(kw)
    return s.solve_full(**args)


@pytest.mark.parametrize("kw,message", [
    (dict(X_initial=0.0), "Initial front position must be in (0, 0.02) m; got 0.0 m."),
    (dict(X_initial=0.02, t_span=(5.0, 5.0)), "Initial front position must be in (0, 0.02) m; got 0.02 m."),
    (dict(t_span=(100, 50)), "t_span must satisfy t1 > t0; got (100.0, 50.0)."),
    (dict(T_initial_frozen=np.zeros(12)), "Initial profiles must be (11,) and (11,); got (11,) and (12,)."),
    (dict(T_initial_dried=5.0), "Initial profiles must be (11,) and (11,); got () and (11,)."),
    (dict(dt_max=0.0), "dt_max must be > 0 s; got 0.0."),
    (dict(dt_max=-10.0), "dt_max must be > 0 s; got -10.0."),
    (dict(dt_max=float("inf")), "dt_max must be a finite number > 0 s; got inf."),
    (dict(dt_max=float("nan")), "dt_max must be > 0 s; got nan."),
    # The rules come before the profiles are converted, the shapes before the checks are read.
    (dict(X_initial=0.0, T_initial_frozen="cold"), "Initial front position must be in (0, 0.02) m; got 0.0 m."),
    (dict(t_span=(5.0, 5.0), T_initial_frozen="cold"), "t_span must satisfy t1 > t0; got (5.0, 5.0)."),
    (dict(dt_max=0.0, T_initial_frozen="cold"), "dt_max must be > 0 s; got 0.0."),
    (dict(T_initial_frozen=np.zeros(12), safety_checks=[object()]),
     "Initial profiles must be (11,) and (11,); got (11,) and (12,)."),
    # Initial profiles below absolute zero ran.
    (dict(T_initial_frozen=COLD_FROZEN),
     "T_initial_frozen[10] = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    (dict(T_initial_dried=np.full(11, -300.0)),
     "T_initial_dried[0] = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    (dict(T_initial_dried=np.full(11, -300.0), T_initial_frozen=np.zeros(12)),
     "Initial profiles must be (11,) and (11,); got (11,) and (12,)."),
])
def test_full_solve_rules(kw, message):
    with pytest.raises(ValueError) as e:
        run_full(**kw)
    assert str(e.value) == message


@pytest.mark.parametrize("kw,message", [
    (dict(safety_checks=(), X_initial=0.0), "Argument 'safety_checks' has incorrect type (expected list, got tuple)"),
    (dict(X_initial="0.01"), "Argument 'X_initial' has incorrect type (expected float, got str)"),
    (dict(dt_max=None), "Argument 'dt_max' has incorrect type (expected float, got NoneType)"),
    (dict(rtol="tight"), "Argument 'rtol' has incorrect type (expected float, got str)"),
    (dict(t_span=(0.0, 1.0, 2.0)), "Argument 't_span' must be a sequence of two numbers (t0, t1); got (0.0, 1.0, 2.0)."),
])
def test_full_solve_argument_kinds(kw, message):
    with pytest.raises(TypeError) as e:
        run_full(**kw)
    assert str(e.value) == message


class SpanMisread(LookupError):
    pass


class Labelled:
    """len() and iteration work; an integer index is a KeyError (a labelled series)."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __iter__(self):
        return iter(self.items)

    def __getitem__(self, key):
        raise KeyError(key)


class LenMisread(Labelled):
    def __len__(self):
        raise SpanMisread("no length")


def test_a_span_whose_own_length_fails_raises_that_error():
    with pytest.raises(SpanMisread, match="^no length$"):
        run_full(t_span=LenMisread(0.0, 100.0))


def test_a_labelled_span_is_read_by_position():
    expected = run_full(t_span=(0.0, 100.0))
    with _typecheck.suspended():  # a stand-in of no sequence type the annotation names
        got = run_full(t_span=Labelled(0.0, 100.0))
    np.testing.assert_array_equal(got.time, expected.time)
    np.testing.assert_array_equal(got.X_front, expected.X_front)


def test_default_initial_profile():
    s = mass_mode(lambda T, P, X: 0.0)
    seen = []
    bottom = lambda t: seen.append(t) or BC("dirichlet", 20.0)  # noqa: E731
    sol = run_full(s, T_initial_dried=None, T_initial_frozen=np.full(11, -40.0), t_span=(3.0, 3.0 + 1e-13),
                   BC_bottom=bottom, stop_condition=lambda t, x: True)
    assert np.array_equal(sol.T_dried_history[0], np.linspace(20.0, -40.0, 11))
    assert sol.metadata == {"interface_temperature": -40.0, "n_steps": 0} and seen == [3.0]
    sol = run_full(s, T_initial_dried=None, T_initial_frozen=np.full(11, -40.0), t_span=(0.0, 1e-13),
                   BC_bottom=const(BC("neumann", 50.0)))
    assert sol.T_dried_history[0][0] == 0.0 and len(sol.time) == 1
    # The bottom condition at t0 is asked for before the frozen profile is converted.
    seen.clear()
    with pytest.raises(ValueError, match="could not convert string to float"):
        run_full(s, T_initial_dried=None, T_initial_frozen="cold", t_span=(3.0, 4.0), BC_bottom=bottom)
    assert seen == [3.0]
    with pytest.raises(AttributeError, match="'tuple' object has no attribute 'type'"):
        run_full(s, T_initial_dried=None, BC_bottom=const(("dirichlet", 20.0)))


def test_stop_condition_and_the_end_of_the_span():
    calls = []
    sol = run_full(stop_condition=lambda t, x: calls.append((t, x)) or True)
    assert sol.metadata["n_steps"] == 1 and len(sol.time) == 2 and calls == [(sol.time[1], sol.X_front[1])]
    short = run_full(t_span=(0.0, 3.0))
    assert list(short.time) == [0.0, 3.0]  # one step over the whole span
    assert run_full(t_span=(0.0, 95.0), dt_max=10.0).time[-1] == 95.0


def test_stalled_front_grows_the_step_by_half():
    """A hot start halves the step; once the bottom turns cold the front stalls and the step grows."""
    s = melt_step_solver()
    bottom = lambda t: BC("dirichlet", 100.0 if t < 20.0 else -20.0)  # noqa: E731
    sol = run_full(s, T_initial_dried=np.linspace(100.0, 0.0, 11), X_initial=0.002, t_span=(0.0, 200.0),
                   BC_bottom=bottom, dt_max=10.0, adaptive=False)
    steps = np.diff(sol.time)
    stalled = np.flatnonzero(sol.dXdt[1:] == 0.0)
    assert steps[0] < 10.0 and len(stalled) > 4
    grown = [(steps[i], steps[i + 1]) for i in stalled if i + 2 < len(steps)]  # the last step ends at t1
    assert grown and all(after == min(1.5 * before, 10.0) for before, after in grown)
    assert any(after == 1.5 * before for before, after in grown) and steps.max() == 10.0


def test_enthalpy_fallback_retries_with_half_the_step():
    """A front within 1e-9 m of x = 0 takes enthalpy steps; an unstable step is retried at half size."""
    s = enthalpy_solver(interface_temperature=0.0)  # largest stable step 0.40 s
    T0 = np.full(6, -2.0)
    sol = s.solve_full(T0, T0, 1e-10, (0.0, 2.0), const(BC("neumann", 2000.0)), const(BC("neumann", 0.0)),
                       dt_max=1.0)
    steps = np.diff(sol.time)
    assert steps[0] == 0.25 and np.all(steps <= 0.4)
    assert sol.time[-1] == 2.0
    # Before melting the front stays at 0; the layers are the full profile split by index.
    assert sol.X_front[1] == 0.0
    assert np.array_equal(sol.T_dried_history[1][-1], sol.T_frozen_history[1][0])


@pytest.mark.parametrize("t_span", [(0.0, 100.0), (0.0, 5e-7)])
def test_a_step_that_cannot_shrink_ends_the_run(t_span):
    """A front so fast that even the smallest step moves it too far: an error, never an endless loop."""
    m = MP(K, CP, RHO)
    s = solver(L=0.02, dried=m, frozen=m, latent_heat=1e-3, interface_temperature=0.0, rho_consumed=1.0)
    with pytest.raises(sf.ConvergenceError, match=r"^Adaptive time step cannot shrink below dt="):
        run_full(s, t_span=t_span)


@pytest.mark.parametrize("X_initial,adaptive", [(0.005, True), (0.005, False), (1e-10, True)])
def test_a_step_that_cannot_advance_the_clock_ends_the_run(X_initial, adaptive):
    """At t = 1e12 s a step of 1e-5 s leaves the clock where it is: an error, never an endless loop."""
    with pytest.raises(sf.ConvergenceError) as e:
        run_full(X_initial=X_initial, t_span=(1e12, 1e12 + 1.0), dt_max=1e-5, adaptive=adaptive)
    assert str(e.value) == "Time step dt=1e-05 s is too small to advance the clock at t=1000000000000.0 s."


# ------------------------------------------------------------------ safety checks

def check(name, severity, fn, template="{T_product:.1f} too warm"):
    return sf.SafetyCheck(name=name, check_fn=fn, severity=severity, message_template=template)


def test_failures_are_recorded_every_step_and_logged_once_per_run(records):
    seen = []
    always = check("collapse", "error", lambda T, x, t: seen.append((T.copy(), x, t)) and False)
    sol = run_full(safety_checks=[always], t_span=(0.0, 50.0), dt_max=10.0)
    n = sol.metadata["n_steps"]
    assert len(sol.safety_violations) == n == len(seen)
    first = sol.safety_violations[0]
    assert list(first) == ["name", "severity", "t", "message"]
    assert first == {"name": "collapse", "severity": "error", "t": 0.0, "message": "{T_product:.1f} too warm"}
    assert [v["t"] for v in sol.safety_violations] == list(sol.time[:-1])  # the start time of each step
    profile, x, t = seen[0]
    assert profile.shape == (22,) and x == sol.X_front[1] and t == 0.0
    assert np.array_equal(profile, np.concatenate([sol.T_dried_history[1], sol.T_frozen_history[1]]))
    warnings = [r for r in records if r.levelno == logging.WARNING]
    assert [r.getMessage() for r in warnings] == ["[error] collapse at t=0.0 s"]
    assert warnings[0].msg == "[%s] %s at t=%.1f s"
    run_full(safety_checks=[always], t_span=(0.0, 50.0), dt_max=10.0)
    assert len([r for r in records if r.levelno == logging.WARNING]) == 2  # logged again in the next run


def test_fourth_abort_level_failure_raises(records):
    later = lambda T, x, t: t < 25.0  # noqa: E731
    sol = run_full(safety_checks=[check("meltback", "abort", later)], t_span=(0.0, 60.0), dt_max=10.0)
    assert [v["t"] for v in sol.safety_violations] == [30.0, 40.0, 50.0]
    with pytest.raises(sf.SafetyViolationError) as e:
        run_full(safety_checks=[check("meltback", "abort", later)], t_span=(0.0, 70.0), dt_max=10.0)
    assert str(e.value) == "Safety abort 'meltback' at t=60.0 s: {T_product:.1f} too warm"
    # Failures of several checks count together; checks after the failing one are not evaluated.
    evaluated = []
    checks = [check("choked_flow", "abort", lambda T, x, t: t < 15.0, "choked"),
              check("condenser_overload", "abort", lambda T, x, t: t < 25.0, "overload"),
              check("collapse", "warning", lambda T, x, t: evaluated.append(t) or False)]
    with pytest.raises(sf.SafetyViolationError) as e:
        run_full(safety_checks=checks, t_span=(0.0, 100.0), dt_max=10.0)
    assert str(e.value) == "Safety abort 'choked_flow' at t=40.0 s: choked"  # 20, 30 (twice), 40
    assert evaluated == [0.0, 10.0, 20.0, 30.0]
    assert [r.getMessage() for r in records if r.levelno == logging.WARNING][-3:] == [
        "[warning] collapse at t=0.0 s", "[abort] choked_flow at t=20.0 s", "[abort] condenser_overload at t=30.0 s"]


def test_errors_of_callbacks_pass_through_unchanged():
    class Boom(Exception):
        pass

    err = Boom()

    def raising(*args):
        raise err

    for kw in (dict(safety_checks=[check("c", "error", raising)]), dict(BC_top=raising),
               dict(P_chamber=raising), dict(stop_condition=raising)):
        with pytest.raises(Boom) as e:
            run_full(**kw)
        assert e.value is err


# ------------------------------------------------------------------ sublimation with a mass-transfer model

RP0, RP1 = 5e4, 2e7


def ice_vapour(T, P, X):
    """The same model as _NativeMassTransfer._ice_vapour, in Python."""
    p_ice = 611.657 * math.exp((2.838e6 / 461.5) * (1.0 / 273.16 - 1.0 / (T + 273.16)))
    return (p_ice - P) / (RP0 + RP1 * X)


class PlainMaterial:
    def __init__(self, k, cp, rho):
        self.k, self.cp, self.rho = k, cp, rho

    def get_k(self, T):
        return self.k

    def get_cp(self, T):
        return self.cp


def sublimation(native, checks=(), hours=20.0, n=20):
    mat = MP if native else PlainMaterial
    model = sf._NativeMassTransfer._ice_vapour(RP0, RP1) if native else ice_vapour
    ic = sf.InterfaceCondition(latent_heat=2.84e6, mass_transfer_model=model, rho_consumed=917.0,
                               solid_fraction=0.9)
    s = sf.StefanFrontSolver(0.01, n, n, mat(0.05, 1200.0, 200.0), mat(2.2, 1800.0, 920.0), 2.84e6, ic)
    T0 = np.full(n, -40.0)
    top_shelf = BC("convection", 5.0, T_inf=-10.0)
    bottom_shelf = BC("convection", 20.0, T_inf=-10.0)
    return s, s.solve_full(T0, T0, 1e-5, (0.0, hours * 3600.0), const(top_shelf), const(bottom_shelf),
                           P_chamber=const(10.0), dt_max=60.0, safety_checks=list(checks),
                           stop_condition=lambda t, x: x >= 0.999 * 0.01)


def test_sublimation_front_advances_and_balances_energy():
    s, sol = sublimation(native=True)
    assert sol.metadata["n_steps"] > 100 and sol.X_front[-1] >= 0.999 * 0.01
    assert np.all(np.diff(sol.X_front) >= 0) and np.all(sol.m_dot_sub >= 0)
    # The velocity-derived flux integrates to the ice consumed.
    consumed = np.sum(sol.m_dot_sub[1:] * np.diff(sol.time))
    assert consumed == pytest.approx(917.0 * 0.9 * (sol.X_front[-1] - sol.X_front[0]), rel=1e-12)
    # At the front, the conducted heat feeds the vapour flux the model carries away.
    k = len(sol.time) // 2
    Td, Tf = sol.T_dried_history[k], sol.T_frozen_history[k]
    r = s.solve_step(Td, Tf, sol.X_front[k], 60.0, BC("convection", 5.0, T_inf=-10.0),
                     BC("convection", 20.0, T_inf=-10.0), 10.0, Td[-1])
    f = r.interface_fluxes
    assert list(f) == ["q_dried", "q_frozen", "T_int", "m_dot"]
    assert f["m_dot"] == pytest.approx((f["q_dried"] - f["q_frozen"]) / 2.84e6, rel=1e-12)
    assert f["m_dot"] == pytest.approx(ice_vapour(f["T_int"], 10.0, sol.X_front[k]), rel=1e-4)
    assert -45.0 < f["T_int"] < -10.0


def test_native_and_python_callables_give_the_same_runs(records):
    native_checks = [check("front_warm", "warning", sf._NativeCheck._node_below(19, -33.0)),
                     check("bottom_warm", "error", sf._NativeCheck._node_below(-1, -31.5))]
    python_checks = [check("front_warm", "warning", lambda T, x, t: T[19] < -33.0),
                     check("bottom_warm", "error", lambda T, x, t: T[-1] < -31.5)]
    _, a = sublimation(True, native_checks, hours=6.0)
    native_log = [r.getMessage() for r in records]
    _, b = sublimation(False, python_checks, hours=6.0)
    # Native materials take the affine interface search, Python ones re-solve per trial: the
    # two agree to rounding.
    assert np.allclose(a.time, b.time, rtol=1e-12, atol=0.0)
    for field in ("X_front", "dXdt", "m_dot_sub"):
        assert np.allclose(getattr(a, field), getattr(b, field), rtol=1e-9, atol=0.0), field
    for field in ("T_dried_history", "T_frozen_history"):
        assert np.max(np.abs(getattr(a, field) - getattr(b, field))) <= 1e-9, field
    assert [{**v, "t": 0.0} for v in a.safety_violations] == [{**v, "t": 0.0} for v in b.safety_violations]
    assert np.allclose([v["t"] for v in a.safety_violations], [v["t"] for v in b.safety_violations],
                       rtol=1e-12, atol=0.0)
    assert len(a.safety_violations) > 10
    assert {v["name"] for v in a.safety_violations} == {"front_warm", "bottom_warm"}
    assert native_log == [r.getMessage() for r in records][len(native_log):]


def test_native_callables_called_from_python():
    model = sf._NativeMassTransfer._ice_vapour(RP0, RP1)
    assert model(-30.0, 10.0, 0.004) == ice_vapour(-30.0, 10.0, 0.004)
    warm = sf._NativeCheck._node_below(1, 0.0)
    assert warm(np.array([5.0, -1.0]), 0.001, 0.0) is True and warm([5.0, 1.0], 0.001, 0.0) is False
    with pytest.raises(IndexError):
        warm([5.0], 0.001, 0.0)


# ------------------------------------------------------------------ Neumann solution

@pytest.mark.parametrize("Ste", np.logspace(-2, 2, 13))
def test_neumann_lambda_solves_its_equation(Ste):
    lam = sf.neumann_stefan_lambda(Ste)
    assert lam * math.sqrt(math.pi) * math.exp(lam * lam) * math.erf(lam) == pytest.approx(Ste, rel=1e-10)


@pytest.mark.parametrize("Ste,lam", [(0.1, 0.220016), (1.0, 0.620063), (10.0, 1.256972), (100, 1.850946)])
def test_neumann_reference_roots(Ste, lam):
    assert round(sf.neumann_stefan_lambda(Ste), 6) == lam


@pytest.mark.parametrize("Ste,message", [
    (0, "Stefan number must be > 0; got Ste=0.0."),
    (-1, "Stefan number must be > 0; got Ste=-1.0."),
    (-0.00001, "Stefan number must be > 0; got Ste=-1e-05."),
    (float("nan"), "Stefan number must be > 0; got Ste=nan."),
    (200.0, "f(a) and f(b) must have different signs"),
])
def test_neumann_lambda_errors(Ste, message):
    with pytest.raises(ValueError) as e:
        sf.neumann_stefan_lambda(Ste)
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        sf.neumann_stefan_solution(-1.0, Ste, 10.0)  # the Stefan number fails first
    assert str(e.value) == message


def test_neumann_front_position():
    assert sf.neumann_stefan_solution(1e-6, 1.0, 100.0) == pytest.approx(0.0124013, abs=1e-7)
    assert sf.neumann_stefan_solution(1e-6, 1.0, -5.0) == 0.0 and sf.neumann_stefan_solution(1e-6, 1.0, 0.0) == 0.0
    assert sf.neumann_stefan_solution(0.0, 1.0, 100.0) == 0.0
    with pytest.raises(ValueError, match="math domain error"):
        sf.neumann_stefan_solution(-1e-6, 1.0, 100.0)
    with pytest.raises(TypeError, match=r"Argument 'Ste' has incorrect type \(expected float, got str\)"):
        sf.neumann_stefan_lambda("1.0")


def test_native_runs_repeat_bit_for_bit():
    _, a = sublimation(True, hours=3.0)
    _, b = sublimation(True, hours=3.0)
    for field in ("time", "X_front", "dXdt", "m_dot_sub", "T_dried_history", "T_frozen_history"):
        assert np.array_equal(getattr(a, field), getattr(b, field)), field
