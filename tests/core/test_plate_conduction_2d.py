"""Two-dimensional theta-method conduction on the symmetric quarter of a rectangle."""
import collections.abc
import dataclasses
import math
import re

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla
from scipy.optimize import brentq

from kelvane import _typecheck
from kelvane.core import plate_conduction_2d as pc
from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain, Solution2D

K, RHO, CP = 0.5, 1000.0, 4180.0
ALPHA = K / (RHO * CP)
METHODS = ["implicit", "crank_nicolson"]


def slab_theta(xi, fourier, biot=None, terms=100):
    """(T - T_s)/(T_i - T_s) in a slab -L..L from a uniform start: the eigenfunction series
    with zeta tan(zeta) = Bi (a fixed-temperature face when Bi is None)."""
    if biot is None:
        z = (2 * np.arange(terms) + 1) * np.pi / 2
    else:
        z = np.array([brentq(lambda s: s * np.sin(s) - biot * np.cos(s), n * np.pi + 1e-12,
                             n * np.pi + np.pi / 2 - 1e-12) for n in range(terms)])
    c = 4 * np.sin(z) / (2 * z + np.sin(2 * z))
    xi = np.asarray(xi)
    terms_ = c[:, None] * np.cos(np.outer(z, xi.ravel())) * np.exp(-z ** 2 * fourier)[:, None]
    return terms_.sum(axis=0).reshape(xi.shape)


def rectangle_exact(domain, t, T_i, T_s, biot_x=None, biot_y=None):
    X, Y = domain.meshgrid()
    theta = (slab_theta(X / domain.Lx, ALPHA * t / domain.Lx ** 2, biot_x)
             * slab_theta(Y / domain.Ly, ALPHA * t / domain.Ly ** 2, biot_y))
    return T_s + (T_i - T_s) * theta


def small_solver(nx=3, ny=3, **kw):
    return HeatTransferSolver2D(RectangularDomain(1.0, 1.0, nx, ny), **kw)


# ---------------------------------------------------------------- records


def test_domain_derived_values():
    d = RectangularDomain(0.05, 0.02)
    assert (d.nx, d.ny, d.n_nodes) == (50, 50, 2500)
    assert d.dx == 0.05 / 49 and d.dy == 0.02 / 49
    small = RectangularDomain(1.0, 1.0, nx=3, ny=3)
    assert small.dx == small.dy == 0.5
    x, y = RectangularDomain(1.0, 2.0, 3, 5).grid()
    np.testing.assert_array_equal(x, [0.0, 0.5, 1.0])
    np.testing.assert_array_equal(y, [0.0, 0.5, 1.0, 1.5, 2.0])
    X, Y = RectangularDomain(1.0, 2.0, 3, 5).meshgrid()
    assert X.shape == Y.shape == (3, 5) and X[2, 0] == 1.0 and Y[0, 4] == 2.0


@pytest.mark.parametrize("args, message", [
    ((0.0, 1.0), "Lx and Ly must be positive."),
    ((1.0, -1.0), "Lx and Ly must be positive."),
    ((1.0, 1.0, 2), "nx and ny must be >= 3."),
    ((1.0, 1.0, 3, 2), "nx and ny must be >= 3."),
    ((0.0, 1.0, 2), "Lx and Ly must be positive."),
])
def test_domain_validation(args, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        RectangularDomain(*args)


def test_domain_keeps_objects_and_derives_afresh():
    d = RectangularDomain(1, 2, 3, 5)
    assert type(d.Lx) is int and d.dx == 0.5 and type(d.dx) is float
    d.nx = 5  # not validated again; derived values follow
    assert d.dx == 0.25 and d.n_nodes == 25
    assert RectangularDomain(float("nan"), 1.0).Lx != RectangularDomain(float("nan"), 1.0).Lx
    d = RectangularDomain(1.0, 1.0, 3.0, 3)
    assert d.n_nodes == 9 and type(d.n_nodes) is int
    with pytest.raises(TypeError):
        d.grid()
    with pytest.raises(TypeError):
        HeatTransferSolver2D(d)


def test_record_defaults_and_fields():
    assert [f.name for f in dataclasses.fields(RectangularDomain)] == ["Lx", "Ly", "nx", "ny"]
    bc = BC2D()
    assert (bc.type_x, bc.type_y, bc.value_x, bc.value_y, bc.T_inf_x, bc.T_inf_y) == (
        "convection", "convection", 500.0, 500.0, None, None)
    assert [f.name for f in dataclasses.fields(BC2D)] == ["type_x", "type_y", "value_x", "value_y",
                                                          "T_inf_x", "T_inf_y"]
    a = Solution2D(np.zeros(2), None, np.zeros((3, 3)), np.zeros(2), np.zeros(2), "implicit", 1)
    b = Solution2D(t=np.zeros(2), T_history=None, T_final=np.zeros((3, 3)), T_center=np.zeros(2),
                   T_corner=np.zeros(2), method="implicit", n_steps=1)
    assert a.metadata == {} and b.metadata == {} and a.metadata is not b.metadata
    for cls in (RectangularDomain, BC2D, Solution2D, HeatTransferSolver2D):
        assert cls.__module__ == "kelvane.core.plate_conduction_2d"
    assert not hasattr(pc, "__all__")


# ---------------------------------------------------------------- operator


def test_laplacian_rows_and_symmetry_planes():
    s = small_solver()
    A = s._A
    assert isinstance(A, sp.csr_matrix) and A.shape == (9, 9)
    dense = A.toarray()
    np.testing.assert_array_equal(dense[0], [-16, 8, 0, 8, 0, 0, 0, 0, 0])
    np.testing.assert_array_equal(dense[4], [0, 4, 0, 4, -16, 4, 0, 4, 0])
    # Face rows are one-sided differences; every row sums to zero.
    np.testing.assert_array_equal(dense[8], [0, 0, 0, 0, 0, 4, 0, 4, -8])
    np.testing.assert_array_equal(A @ np.ones(9), np.zeros(9))
    B = HeatTransferSolver2D(RectangularDomain(0.3, 0.2, 4, 5))._build_laplacian_2d()
    assert B.shape == (20, 20)
    np.testing.assert_allclose(B @ np.full(20, 3.0), 0.0, atol=1e-9)


def test_solver_copies_the_grid():
    d = RectangularDomain(1.0, 1.0, 3, 3)
    s = HeatTransferSolver2D(d, k=1.0, rho=2, method="implicit")
    d.nx = 7
    assert (s._nx, s._ny, s._N, s._dx, s._rho, s._domain) == (3, 3, 9, 0.5, 2.0, d)
    assert s.solve(np.zeros((3, 3)), BC2D("neumann", "neumann", 0.0, 0.0), (0, 1), 1).T_final.shape == (3, 3)
    with pytest.raises(TypeError, match="Argument 'rho' has incorrect type"):
        HeatTransferSolver2D(d, rho="dense")


# ---------------------------------------------------------------- time stepping


@pytest.mark.parametrize("span, dt, n, times", [
    ((0, 10), 3, 4, [0.0, 2.5, 5.0, 7.5, 10.0]),
    ((0, 1), 0.1, 10, None),
    ((0, 0.3), 0.1, 3, None),
    ([5.0, 6.0], 2.0, 1, [5.0, 6.0]),
])
def test_step_count(span, dt, n, times):
    sol = small_solver().solve(np.zeros((3, 3)), BC2D("neumann", "neumann", 0.0, 0.0), span, dt)
    assert sol.n_steps == n and len(sol.t) == len(sol.T_center) == len(sol.T_corner) == n + 1
    if times is not None:
        np.testing.assert_array_equal(sol.t, times)
    assert sol.T_history is None and sol.metadata == {}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("bc, biot, tol, ratios", [
    # faces held at 120 C: product of two slab series; second order in space
    (BC2D("dirichlet", "dirichlet", 120.0, 120.0), (None, None), 0.05, (3.5, 4.5)),
    # h = 50 W/m2K toward 120 C (Bi 2 and 1): eigenvalue series; the face balance is a
    # one-sided difference without a half cell, first order: the error halves, no more
    (BC2D("convection", "convection", 50.0, 50.0, 120.0, 120.0), (50.0 * 0.02 / K, 50.0 * 0.01 / K), 1.0, (1.7, 2.3)),
], ids=["fixed-temperature", "convection"])
def test_rectangle_matches_series_and_converges(method, bc, biot, tol, ratios):
    """Rectangle 2Lx x 2Ly from a uniform 20 C; the grid and step refined together."""
    errors = []
    for m, dt in ((9, 8.0), (17, 2.0), (33, 0.5)):
        d = RectangularDomain(0.02, 0.01, m, m)
        sol = HeatTransferSolver2D(d, K, RHO, CP, method).solve(np.full((m, m), 20.0), bc, (0.0, 400.0), dt)
        exact = rectangle_exact(d, 400.0, 20.0, 120.0, *biot)
        errors.append(np.max(np.abs(sol.T_final - exact)))
    assert errors[2] < tol
    low, high = ratios
    assert low < errors[0] / errors[1] < high and low < errors[1] / errors[2] < high


def test_time_accuracy_of_the_two_methods():
    d = RectangularDomain(0.02, 0.01, 17, 17)
    T0 = rectangle_exact(d, 100.0, 20.0, 120.0)
    bc = BC2D("dirichlet", "dirichlet", 120.0, 120.0)
    orders = {}
    for method in METHODS:
        s = HeatTransferSolver2D(d, K, RHO, CP, method)
        ref = s.solve(T0, bc, (100.0, 400.0), 0.01).T_final
        e = [np.max(np.abs(s.solve(T0, bc, (100.0, 400.0), dt).T_final - ref)) for dt in (20.0, 10.0, 5.0)]
        orders[method] = (e[0] / e[1], e[1] / e[2])
    assert all(1.9 < r < 2.1 for r in orders["implicit"])
    assert all(3.9 < r < 4.1 for r in orders["crank_nicolson"])


def quarter_weights(nx, ny):
    """Cell weights of the conserved sum: half cells on the centre planes, face nodes excluded."""
    w = lambda n: np.r_[0.5, np.ones(n - 2), 0.0]  # noqa: E731
    return np.outer(w(nx), w(ny))


@pytest.mark.parametrize("method", METHODS)
def test_insulated_body_conserves_energy(method):
    nx, ny = 12, 9
    d = RectangularDomain(0.03, 0.02, nx, ny)
    X, Y = d.meshgrid()
    T0 = 20.0 + 80.0 * np.exp(-((X / 0.01) ** 2 + (Y / 0.008) ** 2))
    T0[-1, :] = T0[-2, :]  # start from a field that meets the face conditions
    T0[:, -1] = T0[:, -2]
    w = quarter_weights(nx, ny)
    energies = []
    HeatTransferSolver2D(d, K, RHO, CP, method).solve(
        T0, BC2D("neumann", "neumann", 0.0, 0.0), (0.0, 600.0), 5.0,
        callback=lambda t, T: energies.append(RHO * CP * d.dx * d.dy * np.sum(w * T)))
    e0 = RHO * CP * d.dx * d.dy * np.sum(w * T0)
    np.testing.assert_allclose(energies, e0, rtol=1e-12)
    assert len(energies) == 120


def test_insulated_body_conserves_energy_with_temperature_dependent_heat_capacity():
    nx, ny = 10, 8
    d = RectangularDomain(0.03, 0.02, nx, ny)
    X, Y = d.meshgrid()
    T0 = 20.0 + 60.0 * np.cos(np.pi * X / 0.03) * np.cos(np.pi * Y / 0.02) ** 2
    T0[-1, :] = T0[-2, :]
    T0[:, -1] = T0[:, -2]
    cp = lambda T: 3000.0 + 10.0 * T  # noqa: E731
    w = quarter_weights(nx, ny)
    state = {"T": T0.copy(), "heat": 0.0}

    def callback(t, T):  # heat taken up this step with cp frozen at its start, as the solver does
        state["heat"] += np.sum(w * RHO * np.vectorize(cp)(state["T"]) * (T - state["T"]))
        state["T"] = T.copy()

    HeatTransferSolver2D(d, K, RHO, cp, "implicit").solve(
        T0, BC2D("neumann", "neumann", 0.0, 0.0), (0.0, 300.0), 10.0, callback=callback)
    assert abs(state["heat"]) < 1e-9 * np.sum(w * RHO * 3000.0 * T0)
    assert np.ptp(state["T"]) < np.ptp(T0)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("bc", [BC2D("dirichlet", "dirichlet", 37.0, 37.0), BC2D("neumann", "neumann", 0.0, 0.0)])
def test_uniform_field_stays_uniform(method, bc):
    seen = []
    small_solver(nx=4, ny=5, method=method).solve(
        np.full((4, 5), 37.0), bc, (0, 100), 10, callback=lambda t, T: seen.append(T.copy()))
    np.testing.assert_allclose(seen, 37.0, rtol=0, atol=1e-12)


def test_neumann_face_sits_below_its_inner_neighbour():
    q, k = 2000.0, 0.8
    d = RectangularDomain(0.02, 0.01, 6, 5)
    gaps = []
    HeatTransferSolver2D(d, k=k, method="implicit").solve(
        np.full((6, 5), 80.0), BC2D("neumann", "neumann", q, q), (0, 50), 5,
        callback=lambda t, T: gaps.append((T[-2, :-1] - T[-1, :-1], T[:, -2] - T[:, -1])))
    for gx, gy in gaps:
        np.testing.assert_allclose(gx, q * d.dx / k, rtol=1e-9)
        np.testing.assert_allclose(gy, q * d.dy / k, rtol=1e-9)


def test_first_axis_is_x_and_corner_follows_y_face():
    s = small_solver(nx=5, ny=3)
    sol = s.solve(np.full((5, 3), 20.0), BC2D("dirichlet", "neumann", 100.0, 0.0), (0, 10), 1)
    np.testing.assert_allclose(sol.T_final[4, :], 100.0, rtol=1e-12)
    np.testing.assert_allclose(sol.T_corner[1:], 100.0, rtol=1e-12)
    assert sol.T_corner[0] == 20.0
    sol = s.solve(np.full((5, 3), 20.0), BC2D("dirichlet", "dirichlet", 100.0, 20.0), (0, 10), 1)
    assert sol.T_final[4, 2] == 20.0
    np.testing.assert_array_equal(sol.T_final[4, :2], 100.0)
    np.testing.assert_array_equal(sol.T_final[:, 2], 20.0)


def test_clip_band_is_applied_and_recorded():
    s = small_solver()
    sol = s.solve(np.full((3, 3), 700.0), BC2D("dirichlet", "dirichlet", 600.0, -250.0), (0, 10), 2.5)
    assert sol.T_center[0] == 700.0 and sol.T_corner[0] == 700.0  # initial values are not clipped
    assert sol.T_final[2, 0] == 500.0 and np.all(sol.T_final[:, 2] == -200.0)
    assert np.all(sol.T_final <= 500.0) and np.all(sol.T_final >= -200.0)
    md = sol.metadata
    assert md["clipped"] is True and md["clip_band"] == (-200.0, 500.0)
    assert md["clipped_steps"] == 4 and md["first_clip_time"] == 2.5 and md["clipped_values"] >= 4 * 5
    sol = s.solve(np.full((3, 3), 20.0), BC2D("dirichlet", "dirichlet", 100.0, 20.0), (0, 10), 2.5)
    assert sol.metadata == {}


@pytest.mark.parametrize("bc", [BC2D(), BC2D(type_x="dirichlet", value_x=50.0),
                                BC2D("dirichlet", "convection", 50.0, 10.0, None, None)])
def test_convection_face_needs_ambient(bc):
    calls = []
    with pytest.raises(ValueError, match=r"^Convection BC requires T_inf \(ambient temperature\)$"):
        small_solver().solve(np.zeros((3, 3)), bc, (0, 10), 1, callback=lambda t, T: calls.append(t))
    assert calls == []


@pytest.mark.parametrize("bc, name", [(BC2D("Dirichlet", "neumann", 1.0, 0.0), "type_x"),
                                      (BC2D("neumann", "robin", 0.0, 0.0), "type_y"),
                                      (BC2D(None, "neumann"), "type_x")])
def test_unknown_face_kind_is_rejected(bc, name):
    # An unrecognised kind would leave the face rows empty and the system singular.
    with pytest.raises(ValueError, match=rf"^{name} must be 'dirichlet', 'neumann' or 'convection', got "):
        small_solver().solve(np.zeros((3, 3)), bc, (0, 10), 1)


def test_callable_ambient_is_asked_once_per_face_node_at_step_end():
    calls = []

    def T_inf(t):
        calls.append(t)
        return 80.0

    s = small_solver(nx=4, ny=6)
    s.solve(np.zeros((4, 6)), BC2D("convection", "neumann", 10.0, 0.0, T_inf, None), (1.0, 4.0), 1.5)
    assert calls == [2.5] * 6 + [4.0] * 6
    # A ramped ambient reaches the body through the face equation.
    a = s.solve(np.zeros((4, 6)), BC2D("convection", "convection", 10.0, 10.0, lambda t: 5.0 * t, 0.0), (0, 20), 1)
    b = s.solve(np.zeros((4, 6)), BC2D("convection", "convection", 10.0, 10.0, 0.0, 0.0), (0, 20), 1)
    assert np.all(a.T_final[-1, :-1] > b.T_final[-1, :-1])


def test_method_name_selects_theta():
    T0 = np.linspace(0.0, 90.0, 16).reshape(4, 4)
    bc = BC2D("convection", "dirichlet", 200.0, 40.0, 20.0)
    d = RectangularDomain(0.01, 0.01, 4, 4)
    with _typecheck.suspended():  # any other text runs Crank-Nicolson, outside the annotation's words
        runs = {m: HeatTransferSolver2D(d, method=m).solve(T0, bc, (0, 30), 10) for m in
                ("implicit", "crank_nicolson", "anything else")}
    assert runs["anything else"].method == "anything else"
    np.testing.assert_array_equal(runs["anything else"].T_final, runs["crank_nicolson"].T_final)
    assert not np.allclose(runs["implicit"].T_final, runs["crank_nicolson"].T_final)
    s = HeatTransferSolver2D(d, method="crank_nicolson")
    s.method = "implicit"  # read at each solve
    np.testing.assert_array_equal(s.solve(T0, bc, (0, 30), 10).T_final, runs["implicit"].T_final)


def test_callback_sees_each_step_and_may_change_the_state():
    s = small_solver(nx=4, ny=3, k=200.0, rho=1.0, cp=1.0, method="implicit")
    seen = []
    sol = s.solve(np.full((4, 3), 50.0), BC2D("dirichlet", "neumann", 10.0, 0.0), (0, 1), 0.25,
                  callback=lambda t, T: seen.append((t, T.shape, T[0, 0])))
    assert len(seen) == 4 and seen[-1][0] == pytest.approx(1.0) and all(sh == (4, 3) for _, sh, _ in seen)
    assert [c for _, _, c in seen] == list(sol.T_center[1:])

    kept = []

    def reset(t, T):
        kept.append(T)
        T[:] = 50.0  # the next step starts from here

    sol = s.solve(np.full((4, 3), 50.0), BC2D("neumann", "neumann", 0.0, 0.0), (0, 1), 0.25, callback=reset)
    np.testing.assert_array_equal(sol.T_final, 50.0)
    assert sol.T_final is kept[-1] and kept[0] is not kept[1]


def test_initial_field_layouts():
    s = small_solver(nx=4, ny=3)
    field = np.arange(12.0).reshape(4, 3)
    original = field.copy()
    bc = BC2D("convection", "convection", 5.0, 7.0, 30.0, 10.0)
    a = s.solve(field, bc, (0, 5), 1)
    b = s.solve(field.ravel(order="F").tolist(), bc, (0, 5), 1)
    np.testing.assert_array_equal(a.T_final, b.T_final)
    np.testing.assert_array_equal(field, original)
    assert a.T_center[0] == field[0, 0] and a.T_corner[0] == field[3, 2]


@pytest.mark.parametrize("T0, span, dt, exc, message", [
    (np.zeros(9), (0, 1), 0, ZeroDivisionError, "^float division$"),
    (np.zeros(9), (2.0, 2.0), 0.5, ZeroDivisionError, "^float division$"),
    (np.zeros(9), (0, 1, 2), 0.5, TypeError, "t_span"),
    (np.zeros(9), 1.0, 0.5, TypeError, "t_span"),
    (np.zeros(9), (0, 1), "0.1", TypeError, r"^Argument 'dt' has incorrect type \(expected float, got str\)$"),
    (np.zeros(9), (0, 1), float("nan"), ValueError, "^cannot convert float NaN to integer$"),
    (np.zeros(9), (0, -10), 3, ValueError, r"^Number of samples, -2, must be non-negative\.$"),
    (np.zeros(9), (0, -4), 3, IndexError, "^index 0 is out of bounds for axis 0 with size 0$"),
    (np.zeros(4), (0, 1), 0.5, IndexError, "^index 8 is out of bounds for axis 0 with size 4$"),
    (np.zeros(10), (0, 1), 0.5, ValueError, r"dimension mismatch .*\(n,k=9\),\(k=10,1\?\)"),
])
def test_span_step_and_field_errors(T0, span, dt, exc, message):
    with pytest.raises(exc, match=message):
        small_solver().solve(T0, BC2D("neumann", "neumann", 0.0, 0.0), span, dt)


@pytest.mark.parametrize("T0, bc, message", [
    (1e308, BC2D("dirichlet", "neumann", 80.0, 0.0), r"^the largest field temperature = 1e\+308 takes "),
    (20.0, BC2D("dirichlet", "neumann", 1e308, 0.0), r"^the largest face value = 1e\+308 takes "),
])
def test_a_step_that_overflows_names_its_largest_input(T0, bc, message):
    # Such steps left NaN in the field, which the clipping band cannot catch.
    solver = HeatTransferSolver2D(RectangularDomain(0.05, 0.02, 5, 5))
    with pytest.raises(ValueError, match=message + r"the temperature field out of the floating-point range \(nan\)"):
        solver.solve(np.full((5, 5), T0), bc, (0.0, 30.0), 3.0)


def ambient_from(t_bad, value):
    """An ambient of 20 C that gives `value` from time t_bad on."""
    return lambda t: value if t >= t_bad else 20.0


@pytest.mark.parametrize("bc, message", [
    (BC2D("dirichlet", "neumann", math.nan, 0.0),
     "value_x must be a number; got nan: the x face's fixed temperature (dirichlet)."),
    (BC2D("neumann", "dirichlet", 0.0, -math.inf),
     "value_y must be a finite number; got -inf: the y face's fixed temperature (dirichlet)."),
    (BC2D("neumann", "neumann", math.nan, 0.0), "value_x must be a number; got nan: the x face's heat flux (neumann)."),
    (BC2D("convection", "neumann", math.nan, 0.0, 20.0),
     "value_x must be a number; got nan: the x face's heat-transfer coefficient (convection)."),
    (BC2D("neumann", "convection", 0.0, math.inf, None, 20.0),
     "value_y must be a finite number; got inf: the y face's heat-transfer coefficient (convection)."),
    (BC2D("convection", "neumann", 10.0, 0.0, math.nan),
     "T_inf_x must be a number; got nan: the x face's ambient temperature (convection)."),
    (BC2D("convection", "dirichlet", 10.0, 50.0, math.inf, math.nan),  # a Dirichlet face reads no ambient
     "T_inf_x must be a finite number; got inf: the x face's ambient temperature (convection)."),
    (BC2D("neumann", "convection", 0.0, 10.0, None, ambient_from(12.0, math.nan)),
     "T_inf_y(t) must be a number; got nan: the y face's ambient temperature at t = 12.0 s."),
    (BC2D("convection", "neumann", 10.0, 0.0, ambient_from(9.0, -math.inf)),
     "T_inf_x(t) must be a finite number; got -inf: the x face's ambient temperature at t = 9.0 s."),
])
@pytest.mark.parametrize("fast_path", [True, False])
def test_a_face_value_that_is_no_finite_number_is_refused_by_name(bc, message, fast_path):
    # A NaN gave an all-NaN field or an overflow text naming rho; an infinity a clipped field.
    solver = HeatTransferSolver2D(RectangularDomain(0.05, 0.02, 5, 5))
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        pc._solve_profiled(solver, np.full((5, 5), 20.0), bc, (0.0, 30.0), 3.0, fast_path=fast_path)


@pytest.mark.parametrize("kw, bc, exc, message", [
    ({"k": lambda T: math.nan}, None, ValueError, "k(T) must be a number; got nan: the thermal conductivity at T = 20.0 °C."),
    ({"cp": lambda T: math.nan}, None, ValueError,
     "cp(T) must be a number; got nan: the specific heat capacity at T = 20.0 °C."),
    # the face nodes reach 80.0 in the first step: the second step's calls meet it
    ({"k": lambda T: -math.inf if T == 80.0 else 0.5}, None, ValueError,
     "k(T) must be a finite number; got -inf: the thermal conductivity at T = 80.0 °C."),
    ({"k": math.inf}, None, ValueError, "k must be a finite number; got inf: the thermal conductivity."),
    ({"rho": math.nan}, None, ValueError, "rho must be a number; got nan: the density."),
    ({"cp": -math.inf}, None, ValueError, "cp must be a finite number; got -inf: the specific heat capacity."),
    ({"cp": lambda T: "3500"}, None, TypeError,
     "cp(T) must be a number; got '3500': the specific heat capacity at T = 20.0 °C."),
    ({}, BC2D("convection", "neumann", 10.0, 0.0, lambda t: "90"), TypeError,
     "T_inf_x(t) must be a number; got '90': the x face's ambient temperature at t = 3.0 s."),
    ({}, BC2D("neumann", "convection", 0.0, 10.0, None, lambda t: None), TypeError,
     "T_inf_y(t) must be a number; got None: the y face's ambient temperature at t = 3.0 s."),
])
@pytest.mark.parametrize("fast_path", [True, False])
@pytest.mark.filterwarnings("error")
def test_a_property_or_ambient_that_is_no_finite_number_is_refused_by_name(kw, bc, exc, message, fast_path):
    # A NaN property gave an all-NaN field (with a singular-matrix warning a step), an infinite
    # one a clipped field; an ambient function's text or None the interpreter's bare
    # "must be real number, not str".
    solver = HeatTransferSolver2D(RectangularDomain(0.05, 0.02, 5, 5), **kw)
    with pytest.raises(exc, match="^" + re.escape(message) + "$"):
        pc._solve_profiled(solver, np.full((5, 5), 20.0), bc or BC2D("dirichlet", "neumann", 80.0, 0.0), (0.0, 30.0),
                           3.0, fast_path=fast_path)


@pytest.mark.parametrize("kw, span, dt, message", [
    ({"cp": 0.0}, (0.0, 60.0), 6.0, "cp must be > 0; got 0.0: the specific heat capacity."),
    ({"rho": 0.0}, (0.0, 60.0), 6.0, "rho must be > 0; got 0.0: the density."),
    ({"cp": -500.0}, (0.0, 60.0), 6.0, "cp must be > 0; got -500.0: the specific heat capacity."),
    ({"k": -5.0}, (0.0, 60.0), 6.0, "k must be >= 0; got -5.0: the thermal conductivity."),
    # a property table read past its range: the face nodes reach 80.0 in the first step
    ({"cp": lambda T: 0.0 if T > 30.0 else 4180.0}, (0.0, 60.0), 6.0,
     "cp(T) must be > 0; got 0.0: the specific heat capacity at T = 80.0 °C."),
    ({"k": lambda T: -0.5 if T > 30.0 else 0.5}, (0.0, 60.0), 6.0,
     "k(T) must be >= 0; got -0.5: the thermal conductivity at T = 80.0 °C."),
    ({"cp": 5e-324}, (0.0, 60.0), 6.0,
     "cp = 5e-324 takes the thermal diffusivity k/(rho·cp) out of the floating-point range (inf)."),
    ({"k": lambda T: 0.5, "cp": 5e-324}, (0.0, 60.0), 6.0,
     "cp = 5e-324 takes the thermal diffusivity k/(rho·cp) at T = 20.0 °C out of the floating-point range (inf)."),
    ({"rho": 1e200, "cp": 1e200}, (0.0, 60.0), 6.0,
     "rho = 1e+200 takes the volumetric heat capacity rho·cp out of the floating-point range (inf)."),
    ({"k": 1e308}, (0.0, 60.0), 6.0, "k = 1e+308 takes the y face's conductance k/dy out of the floating-point range (inf)."),
    ({"k": 1e250}, (0.0, 1e61), 1e60,
     "k = 1e+250 takes the step's coefficients dt·k/(rho·cp)·A out of the floating-point range (inf)."),
])
@pytest.mark.parametrize("fast_path", [True, False])
@pytest.mark.filterwarnings("error")
def test_a_property_for_which_the_step_has_no_meaning_is_refused_by_name(kw, span, dt, message, fast_path):
    # A zero, subnormal or overflowing property gave an all-NaN field with a singular-matrix
    # warning a step; a negative one a field pinned to the clipping band.
    solver = HeatTransferSolver2D(RectangularDomain(0.02, 0.015, 8, 6), **kw)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        pc._solve_profiled(solver, np.full((8, 6), 20.0), BC2D("dirichlet", "convection", 80.0, 150.0, None, 60.0),
                           span, dt, fast_path=fast_path)


def test_a_conductivity_near_the_double_range_is_solved_or_refused_alike_by_both_paths():
    # With k = 1e307 the implicit step is near the steady state; a Crank-Nicolson step's
    # explicit half leaves the double range. The fast path's face terms did so for both.
    bc = BC2D("dirichlet", "dirichlet", 80.0, 60.0)
    run = lambda method, fast: pc._solve_profiled(
        HeatTransferSolver2D(RectangularDomain(0.02, 0.015, 8, 6), k=1e307, method=method), np.full((8, 6), 20.0), bc,
        (0.0, 60.0), 6.0, fast_path=fast)[0].T_final
    fast, general = run("implicit", True), run("implicit", False)
    np.testing.assert_allclose(fast, general, rtol=0, atol=1e-9)
    assert 60.0 <= general.min() and general.max() <= 80.0
    for fast_path in (True, False):
        with pytest.raises(ValueError, match=r"^k = 1e\+307 takes the temperature field out of the floating-point "
                                             r"range \(nan\)\.$"):
            run("crank_nicolson", fast_path)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("fast_path", [True, False])
@pytest.mark.parametrize("where, when, refused", [
    ((1, 2), 12.0, True),
    ((4, 2), 12.0, True),   # a face node, which the inner nodes' rows read
    ((1, 2), 30.0, False),  # after the last step: it is the final field's
    ((4, 4), 12.0, False),  # the corner: no step reads it, its own face row sets it again
])
@pytest.mark.parametrize("value, written", [(math.nan, "a NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_a_nan_or_infinity_the_callback_writes_is_refused_where_a_step_starts_from_it(method, fast_path, where, when,
                                                                                      refused, value, written):
    # An infinity was reported as "the largest field temperature = inf takes the temperature
    # field out of the floating-point range (nan)", which did not say where it came from.
    def callback(t, T):
        if t == when:
            T[where] = value

    solver = HeatTransferSolver2D(RectangularDomain(0.05, 0.02, 5, 5), method=method)
    run = lambda: pc._solve_profiled(solver, np.full((5, 5), 20.0), BC2D("dirichlet", "neumann", 80.0, 0.0),
                                     (0.0, 30.0), 3.0, callback=callback, fast_path=fast_path)[0]
    if refused:
        message = (f"the field came back from the callback at t = 12.0 s with {written} at field[{where[0]}, "
                   f"{where[1]}]; the next step cannot start from it.")
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            run()
    else:
        sol = run()
        assert np.isfinite(sol.T_final[where]) == (when != 30.0)
        assert np.isfinite(np.delete(sol.T_final.ravel(), np.ravel_multi_index(where, (5, 5)))).all()


class Boom(Exception):
    pass


def boom(*args):
    raise Boom("from the caller")


class SpanWithoutLength:
    def __len__(self):
        raise Boom("no length")

    def __getitem__(self, i):
        return 1.0


class LabelledSpan(collections.abc.Sequence):
    """len() and iteration work; an integer index is a KeyError (a labelled series)."""

    def __len__(self):
        return 2

    def __iter__(self):
        return iter((0.0, 1.0))

    def __getitem__(self, key):
        raise KeyError(key)


def test_a_span_whose_own_length_fails_raises_that_error():
    with pytest.raises(Boom, match="^no length$"):
        small_solver().solve(np.zeros(9), BC2D("neumann", "neumann", 0.0, 0.0), SpanWithoutLength(), 0.5)


def test_a_span_is_read_by_iteration_as_tuple_reads_it():
    # Its integer index raises KeyError, so a run at all means it was iterated: over (0.0, 1.0).
    bc = BC2D("dirichlet", "neumann", 80.0, 0.0)
    start = np.full((3, 3), 20.0)
    labelled = small_solver().solve(start, bc, LabelledSpan(), 0.5)
    plain = small_solver().solve(start, bc, (0.0, 1.0), 0.5)
    np.testing.assert_array_equal(labelled.t, [0.0, 0.5, 1.0])
    assert labelled.n_steps == 2
    np.testing.assert_array_equal(labelled.T_final, plain.T_final)
    np.testing.assert_array_equal(labelled.T_center, plain.T_center)


@pytest.mark.parametrize("T0, exc, message", [
    (np.array([math.nan] * 4), IndexError, "^index 8 is out of bounds for axis 0 with size 4$"),
    (np.array([20.0] * 9 + [math.nan]), ValueError, r"dimension mismatch .*\(n,k=9\),\(k=10,1\?\)"),
    (np.full((4, 3), -300.0), ValueError, r"dimension mismatch .*\(n,k=9\),\(k=12,1\?\)"),
    (np.array([20.0] * 8 + [math.nan]), ValueError, r"^T_initial\[8\] = nan °C is not a temperature\.$"),
])
def test_a_field_of_the_wrong_size_gets_the_size_error_whatever_it_holds(T0, exc, message):
    with pytest.raises(exc, match=message):
        small_solver().solve(T0, BC2D("neumann", "neumann", 0.0, 0.0), (0, 1), 0.5)


@pytest.mark.parametrize("kw, bc, callback", [
    ({"k": boom}, BC2D("neumann", "neumann"), None),
    ({"cp": boom}, BC2D("neumann", "neumann"), None),
    ({}, BC2D("convection", "neumann", 5.0, 0.0, boom), None),
    ({}, BC2D("neumann", "neumann"), boom),
])
def test_caller_errors_pass_through(kw, bc, callback):
    with pytest.raises(Boom, match="from the caller"):
        small_solver(**kw).solve(np.zeros((3, 3)), bc, (0, 1), 0.5, callback=callback)


def theta_steps_with_scipy(domain, k, cp, rho, theta, T0, bc, t0, tf, n, A=None):
    """Independent route: the theta step assembled with SciPy sparse algebra and spsolve."""
    nx, ny, N = domain.nx, domain.ny, domain.n_nodes
    A = HeatTransferSolver2D(domain)._A if A is None else A
    T = np.asarray(T0, float).ravel(order="F")
    dt = (tf - t0) / n
    I = sp.identity(N, format="csr")
    for step in range(n):
        kv = np.array([k(x) for x in T])
        alpha = kv / (rho * np.array([cp(x) for x in T]))
        D = sp.diags(alpha) @ A
        L = (I - dt * theta * D).tolil()
        rhs = (I + (1 - theta) * dt * D) @ T
        x_face = [(j * nx + nx - 1, j * nx + nx - 2, domain.dx, bc.value_x, bc.T_inf_x) for j in range(ny)]
        y_face = [((ny - 1) * nx + i, (ny - 2) * nx + i, domain.dy, bc.value_y, bc.T_inf_y) for i in range(nx)]
        for node, inner, delta, h, T_inf in x_face + y_face:  # convection faces only
            L[node, :] = 0.0
            c = kv[node] / delta
            L[node, node], L[node, inner], rhs[node] = 1.0, -c / (c + h), h * T_inf / (c + h)
        T = np.clip(spla.spsolve(L.tocsr(), rhs), -200.0, 500.0)
    return T.reshape((nx, ny), order="F")


@pytest.mark.parametrize("method, theta", [("implicit", 1.0), ("crank_nicolson", 0.5)])
def test_temperature_dependent_properties_match_scipy_route(method, theta):
    d = RectangularDomain(0.02, 0.015, 5, 4)
    k = lambda T: 0.4 + 0.004 * T  # noqa: E731
    cp = lambda T: 3500.0 + 5.0 * T  # noqa: E731
    T0 = np.linspace(10.0, 90.0, 20).reshape(5, 4)
    bc = BC2D("convection", "convection", 80.0, 40.0, 150.0, 5.0)
    sol = HeatTransferSolver2D(d, k, 1100.0, cp, method).solve(T0, bc, (0.0, 60.0), 6.0)
    expected = theta_steps_with_scipy(d, k, cp, 1100.0, theta, T0, bc, 0.0, 60.0, 10)
    np.testing.assert_allclose(sol.T_final, expected, rtol=1e-11, atol=1e-10)


@pytest.mark.parametrize("method, theta", [("implicit", 1.0), ("crank_nicolson", 0.5)])
@pytest.mark.parametrize("skew", [1.0, 1.5, -1.0])
def test_symmetric_and_general_solves_match_scipy_route(method, theta, skew):
    # The quarter-grid system is solved as a symmetric one; a Laplacian that no diagonal row
    # scaling makes symmetric (one coupling changed) takes the general LU solve.
    d = RectangularDomain(0.02, 0.015, 6, 5)
    s = HeatTransferSolver2D(d, 0.5, 1100.0, 3500.0, method)
    A = s._A.tolil()
    A[1, 2] *= skew
    s._A = A.tocsr()
    T0 = np.linspace(10.0, 90.0, 30).reshape(6, 5)
    bc = BC2D("convection", "convection", 80.0, 40.0, 150.0, 5.0)
    sol = s.solve(T0, bc, (0.0, 60.0), 6.0)
    expected = theta_steps_with_scipy(d, lambda T: 0.5, lambda T: 3500.0, 1100.0, theta, T0, bc, 0.0, 60.0, 10,
                                      A=s._A)
    np.testing.assert_allclose(sol.T_final, expected, rtol=1e-11, atol=1e-10)


def test_factorisation_is_reused_while_the_system_is_unchanged():
    # The general solve (the fast path off): one factorisation while the system stays as it is.
    d = RectangularDomain(0.02, 0.02, 8, 8)
    T0 = np.full((8, 8), 20.0)
    bc = BC2D("convection", "dirichlet", 30.0, 90.0, lambda t: 100.0 + t, None)
    s = HeatTransferSolver2D(d, method="implicit")
    reused, t1 = pc._solve_profiled(s, T0, bc, (0, 100), 5, fast_path=False)
    fresh, t2 = pc._solve_profiled(s, T0, bc, (0, 100), 5, reuse_factorization=False, fast_path=False)
    assert (t1["factorizations"], t2["factorizations"]) == (1, 20)
    assert t1["fast_steps"] == t2["fast_steps"] == 0
    np.testing.assert_allclose(reused.T_final, fresh.T_final, rtol=1e-13)
    varying = HeatTransferSolver2D(d, k=lambda T: 0.5 + 0.001 * T, method="implicit")
    _, tv = pc._solve_profiled(varying, T0, bc, (0, 100), 5)
    assert (tv["factorizations"], tv["fast_steps"]) == (20, 0)


# ---------------------------------------------------------------- the fast path
# Constant properties, a Laplacian that splits into an x and a y part and face rows alike
# along each face take the fast path; _solve_profiled(fast_path=False) runs the same input
# through the general sparse solve, the reference here.


def both_paths(solver, T0, bc_of, span, dt, callback_of=None, long_double=True):
    """(fast run, general run), each as (solution, timings, what the callback saw); bc_of and
    callback_of make a fresh record and callback per run (a callback may change either)."""
    runs = []
    for fast in (True, False):
        bc, seen = bc_of(), []
        inner = callback_of(bc) if callback_of else None

        def callback(t, T):
            seen.append((t, T.copy()))
            inner(t, T)

        sol, tm = pc._solve_profiled(solver, T0, bc, span, dt, callback=callback if inner else None, fast_path=fast,
                                     long_double=long_double)
        runs.append((sol, tm, seen))
    return runs


def assert_same_run(fast, general, atol=1e-9):
    (a, ta, sa), (b, tb, sb) = fast, general
    for field in ("t", "T_final", "T_center", "T_corner"):
        np.testing.assert_allclose(getattr(a, field), getattr(b, field), rtol=0, atol=atol, err_msg=field)
    assert a.metadata == b.metadata and a.n_steps == b.n_steps
    assert [t for t, _ in sa] == [t for t, _ in sb]
    for (_, x), (_, y) in zip(sa, sb):
        np.testing.assert_allclose(x, y, rtol=0, atol=atol)
    assert tb["fast_steps"] == 0


def nudge_every_third(bc):
    count = [0]

    def callback(t, T):  # the next step starts from the changed field
        count[0] += 1
        if count[0] % 3 == 0:
            T[1, 2] += 4.0
            T[-1, 0] -= 2.0
    return callback


FACES = [
    BC2D("dirichlet", "dirichlet", 100.0, 20.0),
    BC2D("neumann", "neumann", 0.0, 0.0),
    BC2D("neumann", "neumann", 2000.0, -500.0),
    BC2D("convection", "convection", 80.0, 40.0, 150.0, 5.0),
    BC2D("dirichlet", "convection", 60.0, 30.0, None, 90.0),
    BC2D("convection", "neumann", 50.0, 300.0, 10.0, None),
    BC2D("neumann", "dirichlet", -800.0, 45.0),
    BC2D("convection", "convection", 25.0, 400.0, lambda t: 20.0 + 0.5 * t, 70.0),  # a ramped ambient
    BC2D("dirichlet", "dirichlet", 600.0, -250.0),  # the clip holds both faces
]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("bc", FACES, ids=lambda bc: f"{bc.type_x}-{bc.type_y}")
@pytest.mark.parametrize("callback_of", [None, lambda bc: lambda t, T: None, nudge_every_third],
                         ids=["no-callback", "reading", "writing"])
@pytest.mark.parametrize("dt", [2.0, 40.0])
def test_fast_path_gives_the_general_solve(method, bc, callback_of, dt):
    d = RectangularDomain(0.02, 0.015, 9, 7)
    s = HeatTransferSolver2D(d, k=0.5, rho=1100.0, cp=3500.0, method=method)
    T0 = np.random.default_rng(7).uniform(10.0, 90.0, (9, 7))
    T0[2, 3] = 700.0  # clipped by the first step
    fast, general = both_paths(s, T0, lambda: dataclasses.replace(bc), (0.0, 400.0), dt, callback_of)
    assert_same_run(fast, general)
    assert fast[1]["fast_steps"] > 0


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("nx, ny, steps, long_double", [
    (100, 100, 1000, True),
    (400, 400, 60, True),
    (400, 400, 60, False),   # bases found in double, as where long double is double
    (1500, 30, 20, True),    # 1500 points along x
    (1500, 30, 20, False),
])
def test_fast_path_keeps_to_the_general_solve_over_long_runs(method, nx, ny, steps, long_double):
    d = RectangularDomain(0.05, 0.03, nx, ny)
    s = HeatTransferSolver2D(d, k=0.6, rho=1050.0, cp=3600.0, method=method)
    fast, general = both_paths(s, np.full((nx, ny), 20.0), lambda: BC2D("convection", "convection", 250.0, 250.0,
                                                                        121.1, 121.1), (0.0, float(steps)), 1.0,
                               long_double=long_double)
    assert_same_run(fast, general)
    assert fast[1]["fast_steps"] == steps and fast[1]["fields_formed"] == 1


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("nx, ny, steps, fast", [
    (600, 20, 10, False),   # long and thin, few steps: the eigenbases cost more than the whole solve
    (20, 600, 10, False),
    (600, 20, 1000, True),  # over many steps the fast path's cheap steps repay its set-up
    (120, 120, 10, True),
])
def test_a_run_takes_the_path_estimated_to_cost_less(method, nx, ny, steps, fast):
    d = RectangularDomain(0.05, 0.03, nx, ny)
    s = HeatTransferSolver2D(d, k=0.6, rho=1050.0, cp=3600.0, method=method)
    bc = BC2D("convection", "convection", 250.0, 250.0, 121.1, 121.1)
    T0 = np.full((nx, ny), 20.0)
    chosen, tm = pc._solve_profiled(s, T0, bc, (0.0, float(steps)), 1.0)
    assert tm["fast_steps"] == (steps if fast else 0)
    assert (tm["fast_estimate_s"] < tm["general_estimate_s"]) == fast
    forced, _ = pc._solve_profiled(s, T0, bc, (0.0, float(steps)), 1.0, fast_path=fast)
    np.testing.assert_array_equal(chosen.T_final, forced.T_final)
    np.testing.assert_array_equal(chosen.T_center, forced.T_center)
    if not fast:
        assert np.array_equal(s.solve(T0, bc, (0.0, float(steps)), 1.0).T_final, chosen.T_final)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("nx, ny, long_double, grams", [
    (9, 7, True, 0),
    (9, 7, False, 0),
    (300, 40, True, 0),   # both bases shown orthonormal by their bound
    (300, 40, False, 2),  # in double the bound is too loose: Q^T Q is formed for both
    (70, 1200, True, 0),
])
def test_a_basis_shown_orthonormal_by_its_bound_is_the_one_its_gram_matrix_accepts(method, nx, ny, long_double, grams):
    # The check of a basis bounds Q^T Q - I without forming it where it can; the step is then
    # the one that the check by Q^T Q (and its correction, where that asks for one) gives.
    d = RectangularDomain(0.05, 0.03, nx, ny)
    s = HeatTransferSolver2D(d, k=0.6, rho=1050.0, cp=3600.0, method=method)
    bc = BC2D("convection", "convection", 250.0, 250.0, 121.1, lambda t: 121.1 - 0.1 * t)
    runs = [pc._solve_profiled(s, np.full((nx, ny), 20.0), bc, (0.0, 4.0), 1.0, fast_path=True,
                               long_double=long_double, form_gram=form_gram) for form_gram in (False, True)]
    (bounded, tb), (formed, tf) = runs
    assert (tb["grams_formed"], tf["grams_formed"]) == (grams, 2)
    assert tb["fast_steps"] == tf["fast_steps"] == 4
    for field in ("T_final", "T_center", "T_corner"):
        np.testing.assert_array_equal(getattr(bounded, field), getattr(formed, field))


def test_fast_path_reads_the_faces_at_every_step():
    # A callback that changes a face's transfer coefficient changes the operator: from then on
    # the run takes the general solve; one that changes a Dirichlet value changes only the
    # source and keeps the fast path.
    d = RectangularDomain(0.02, 0.015, 10, 8)
    s = HeatTransferSolver2D(d, method="crank_nicolson")

    def changing(field, value):
        def of(bc):
            def callback(t, T):
                if t >= 100.0:
                    setattr(bc, field, value)
            return callback
        return of

    for bc, field, value, steps in [(BC2D("convection", "dirichlet", 30.0, 90.0, 15.0), "value_x", 300.0, 10),
                                    (BC2D("convection", "dirichlet", 30.0, 90.0, 15.0), "type_x", "dirichlet", 10),
                                    (BC2D("convection", "dirichlet", 30.0, 90.0, 15.0), "value_y", 10.0, 30)]:
        fast, general = both_paths(s, np.full((10, 8), 40.0), lambda: dataclasses.replace(bc), (0.0, 300.0), 10.0,
                                   changing(field, value))
        assert_same_run(fast, general)
        assert fast[1]["fast_steps"] == steps


@pytest.mark.parametrize("change, fast_steps", [
    (lambda A: 2.0 * A, 10),          # both parts scaled: still a Kronecker sum
    (lambda A: A + sp.identity(A.shape[0]) * -3.0, 10),  # a diagonal term of its own
    (lambda A: A + sp.csr_matrix(([1e-3], ([14], [15])), shape=A.shape), 0),  # one coupling off
    (lambda A: A + sp.csr_matrix(([5.0], ([14], [26])), shape=A.shape), 0),  # outside the stencil
])
@pytest.mark.parametrize("method", METHODS)
def test_fast_path_is_taken_where_the_laplacian_separates(change, fast_steps, method):
    d = RectangularDomain(0.02, 0.015, 6, 5)
    s = HeatTransferSolver2D(d, 0.5, 1100.0, 3500.0, method)
    s._A = change(s._A).tocsr()
    fast, general = both_paths(s, np.linspace(10.0, 90.0, 30).reshape(6, 5),
                               lambda: BC2D("convection", "neumann", 80.0, 0.0, 150.0), (0.0, 60.0), 6.0)
    assert_same_run(fast, general)
    assert fast[1]["fast_steps"] == fast_steps


def stored_otherwise(A):
    """A as SciPy may hold it without sorting or summing: every row's entries in reverse order,
    its diagonal stored as two halves."""
    A = A.tocsr()
    data, indices, indptr = [], [], [0]
    for r in range(A.shape[0]):
        cols, vals = A.indices[A.indptr[r]:A.indptr[r + 1]], A.data[A.indptr[r]:A.indptr[r + 1]]
        for c, v in zip(cols[::-1], vals[::-1]):
            parts = [v / 2, v / 2] if c == r else [v]
            data += parts
            indices += [c] * len(parts)
        indptr.append(len(indices))
    return sp.csr_matrix((np.array(data), np.array(indices, np.int32), np.array(indptr, np.int32)), shape=A.shape)


def wide_indices(A):
    A = A.tocsr().copy()
    A.indices, A.indptr = A.indices.astype(np.int64), A.indptr.astype(np.int64)
    return A


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("store", [stored_otherwise, wide_indices, lambda A: A.tocsc()],
                         ids=["unsorted-duplicates", "64-bit-indices", "csc"])
def test_the_operator_is_read_as_stored(method, store):
    # The operator is read in place, whatever its index width; one that is not canonical is
    # summed and sorted first, to the same matrix.
    d = RectangularDomain(0.02, 0.015, 8, 6)
    s = HeatTransferSolver2D(d, 0.5, 1100.0, 3500.0, method)
    T0 = np.linspace(10.0, 90.0, 48).reshape(8, 6)
    bc = BC2D("convection", "dirichlet", 80.0, 40.0, 150.0)
    expected = [pc._solve_profiled(s, T0, bc, (0.0, 60.0), 6.0, fast_path=fast)[0].T_final for fast in (True, False)]
    s._A = store(s._A)
    for fast, T in zip((True, False), expected):
        np.testing.assert_array_equal(pc._solve_profiled(s, T0, bc, (0.0, 60.0), 6.0, fast_path=fast)[0].T_final, T)
    LHS = sp.identity(48, format="csr") - 0.1 * s._A
    rows, _ = s._apply_bc(store(LHS), np.zeros(48), None, bc, 6.0, np.full(48, 0.5), 6.0)
    np.testing.assert_array_equal(rows.toarray(), s._apply_bc(LHS, np.zeros(48), None, bc, 6.0, np.full(48, 0.5),
                                                              6.0)[0].toarray())


def reverse_every_row(A):
    """A's entries stored in reverse order in every row, in place: the same matrix, unsorted."""
    for r in range(A.shape[0]):
        a, b = A.indptr[r], A.indptr[r + 1]
        A.indices[a:b] = A.indices[a:b][::-1].copy()
        A.data[a:b] = A.data[a:b][::-1].copy()


def operator_arrays(s):
    return s._A.data, s._A.indices, s._A.indptr


@pytest.mark.parametrize("fast_path", [None, True, False])
def test_the_operator_cannot_change_under_a_run(fast_path):
    # Read in place, the operator's arrays are read-only while a run reads them: a callback that
    # stored every row in reverse and raised a face's coefficient gave a field 480 K off, where
    # the same change before the run gives the same field.
    s = HeatTransferSolver2D(RectangularDomain(0.02, 0.015, 8, 6), 0.5, 1100.0, 3500.0, "implicit")

    def run(reorder):
        bc = BC2D("convection", "dirichlet", 80.0, 40.0, 150.0)

        def callback(t, T):
            if t == 30.0:
                if reorder:
                    reverse_every_row(s._A)
                bc.value_x = 300.0

        return pc._solve_profiled(s, np.full((8, 6), 20.0), bc, (0.0, 60.0), 6.0, callback=callback,
                                  fast_path=fast_path)[0].T_final

    before = [a.copy() for a in operator_arrays(s)]
    with pytest.raises(ValueError, match="^assignment destination is read-only$"):
        run(True)
    for a, b in zip(operator_arrays(s), before):
        assert a.flags.writeable
        np.testing.assert_array_equal(a, b)
    expected = run(False)
    reverse_every_row(s._A)  # between runs the operator is the caller's to change
    np.testing.assert_array_equal(run(False), expected)
    assert all(a.flags.writeable for a in operator_arrays(s))


def write_operator(s):
    s._A.data[0] += 1.0


@pytest.mark.parametrize("writer", ["k", "ambient", "apply_bc"])
def test_property_and_ambient_functions_cannot_change_the_operator_either(writer):
    s = small_solver()
    if writer == "k":
        s._k = lambda T: write_operator(s) or 0.5
    bc = BC2D("convection", "neumann", 10.0, 0.0, lambda t: write_operator(s) or 20.0)
    with pytest.raises(ValueError, match="^assignment destination is read-only$"):
        if writer == "apply_bc":
            s._A = sp.identity(9, format="csr") - 0.1 * s._A
            s._apply_bc(s._A, np.zeros(9), None, bc, 1.0, np.full(9, 0.5), 1.0)
        else:
            s.solve(np.zeros((3, 3)), bc, (0, 1), 0.5)
    assert all(a.flags.writeable for a in operator_arrays(s))


def test_runs_sharing_a_solver_hold_its_operator_read_only_until_the_last_ends():
    s = small_solver()
    bc = BC2D("neumann", "neumann", 0.0, 0.0)
    seen = []

    def outer(t, T):
        s.solve(np.zeros((3, 3)), bc, (0, 1), 0.5, callback=lambda t, T: seen.append(s._A.data.flags.writeable))
        seen.append(s._A.data.flags.writeable)

    s.solve(np.zeros((3, 3)), bc, (0, 1), 0.5, callback=outer)
    assert seen == [False] * 6 and all(a.flags.writeable for a in operator_arrays(s))


def test_an_operator_numpy_cannot_make_writeable_again_is_read_from_a_copy():
    # NumPy does not let a strided view made by as_strided be made writeable again once it is
    # read-only: such an array is left writeable and the run reads a copy of it.
    from numpy.lib.stride_tricks import as_strided
    s = small_solver()
    T0, bc = np.linspace(10.0, 90.0, 9).reshape(3, 3), BC2D("dirichlet", "neumann", 80.0, 0.0)
    expected = s.solve(T0, bc, (0, 1), 0.25).T_final
    s._A.data = as_strided(s._A.data.copy())
    sol = s.solve(T0, bc, (0, 1), 0.25, callback=lambda t, T: s._A.data.__imul__(2.0))
    np.testing.assert_array_equal(sol.T_final, expected)
    assert s._A.data.flags.writeable


def spoil(attr, change):
    def of(A):
        setattr(A, attr, change(getattr(A, attr).copy()))
        return A
    return of


def spoiled_entry(array, k, value):
    array[k] = value
    return array


@pytest.mark.parametrize("change, exc, message", [
    (spoil("indptr", lambda p: p[:-1]), ValueError,
     "the operator has 9 row pointers for 9 rows; a matrix in compressed sparse rows has one more than its rows."),
    (spoil("indptr", lambda p: spoiled_entry(p, 0, 1)), ValueError, "the operator's row pointers start at 1, not at 0."),
    (spoil("indptr", lambda p: spoiled_entry(p, 4, 2)), ValueError,
     "the operator's row pointer 4 is 2: row pointers run up from 0, never down, to at most the 33 stored entries."),
    (spoil("indptr", lambda p: spoiled_entry(p, 9, 40)), ValueError,
     "the operator's row pointer 9 is 40: row pointers run up from 0, never down, to at most the 33 stored entries."),
    (spoil("indices", lambda i: spoiled_entry(i, 4, 9)), ValueError,
     "the operator's row 1 has an entry in column 9, outside its 9 columns."),
    (spoil("indices", lambda i: spoiled_entry(i.astype(np.int64), 4, -1)), ValueError,
     "the operator's row 1 has an entry in column -1, outside its 9 columns."),
    (spoil("data", lambda v: v[:-1]), ValueError, "the operator stores 32 values for 33 column indices."),
    (spoil("indices", lambda i: np.vstack([i, i])), TypeError,
     "the operator's column indices must be a one-dimensional array, got (2, 33)"),
])
@pytest.mark.parametrize("fast_path", [True, False])
def test_an_operator_whose_arrays_are_no_matrix_is_refused(change, exc, message, fast_path):
    # Read in place, the arrays are checked before any is indexed by another.
    s = small_solver()
    s._A = change(s._A)
    with pytest.raises(exc, match="^" + re.escape(message) + "$"):
        pc._solve_profiled(s, np.zeros((3, 3)), BC2D("neumann", "neumann", 0.0, 0.0), (0, 1), 0.5, fast_path=fast_path)


def test_apply_bc_replaces_face_rows_only():
    s = small_solver(nx=4, ny=3)
    N = 12
    LHS = (sp.identity(N, format="csr") - 0.1 * s._A).tocsr()
    before = LHS.toarray().copy()
    RHS = np.arange(N, dtype=float)
    bc = BC2D("neumann", "convection", 300.0, 20.0, None, lambda t: t)
    k = np.full(N, 2.0)
    new, rhs = s._apply_bc(LHS, RHS, np.zeros(N), bc, 7, k, 0.5)
    assert isinstance(new, sp.csr_matrix) and rhs is RHS
    np.testing.assert_array_equal(LHS.toarray(), before)
    M = new.toarray()
    faces = {3, 7, 8, 9, 10, 11}
    for n in range(N):
        if n not in faces:
            np.testing.assert_array_equal(M[n], before[n])
            assert RHS[n] == n
    c = 2.0 / s._dy
    for n in (8, 9, 10, 11):  # the y face, the corner included
        expected = np.zeros(N)
        expected[n], expected[n - 4] = 1.0, -c / (c + 20.0)
        np.testing.assert_allclose(M[n], expected)
        assert RHS[n] == pytest.approx(20.0 * 7.0 / (c + 20.0))
    for n in (3, 7):
        expected = np.zeros(N)
        expected[n], expected[n - 1] = 1.0, -1.0
        np.testing.assert_array_equal(M[n], expected)
        assert RHS[n] == pytest.approx(-300.0 * s._dx / 2.0)


def test_singular_system_warns_and_gives_nan():
    # A convection face with neither conduction (k = 0) nor transfer (h = 0) has no equation:
    # the direct solve reports it as SciPy's does.
    s = small_solver(k=0.0)
    with pytest.warns(spla.MatrixRankWarning, match="Matrix is exactly singular"):
        sol = s.solve(np.full((3, 3), 20.0), BC2D("convection", "neumann", 0.0, 0.0, 50.0), (0, 2), 1)
    assert np.all(np.isnan(sol.T_final)) and sol.T_center[0] == 20.0


class RaisingTruth:
    def __bool__(self):
        raise ArithmeticError("no truth value")


@pytest.mark.parametrize("change, exc, message", [
    ({"ny": 0}, ValueError, "^nx and ny must be >= 3.$"),
    ({"nx": -1}, ValueError, "^nx and ny must be >= 3.$"),
    ({"nx": 2}, ValueError, "^nx and ny must be >= 3.$"),
    ({"Lx": -1.0}, ValueError, "^Lx and Ly must be positive.$"),
    ({"nx": 10 ** 10}, MemoryError, "values of the nx by ny grid"),
    ({"nx": 2 ** 62}, ValueError, "^Maximum allowed size exceeded$"),
])
def test_domain_changed_after_construction_is_checked_by_the_solver(change, exc, message):
    d = RectangularDomain(0.05, 0.02, 5, 5)
    for k, v in change.items():
        setattr(d, k, v)
    with pytest.raises(exc, match=message):
        HeatTransferSolver2D(d).solve(np.full((5, 5), 20.0), BC2D("dirichlet", "neumann", 80.0, 0.0), (0.0, 30.0), 3.0)


def test_solver_grid_changed_after_construction_is_checked_at_solve():
    s = small_solver()
    s._ny = 0
    with pytest.raises(ValueError, match="^nx and ny must be >= 3.$"):
        s.solve(np.zeros(9), BC2D("neumann", "neumann", 0.0, 0.0), (0, 1), 0.5)


@pytest.mark.parametrize("dt, exc, message", [
    (6e-11, MemoryError, r"^Unable to allocate .* for the 500000000001 values of the time steps of t_span by dt\.$"),
    (1e-300, OverflowError, "too large"),
])
def test_step_counts_no_array_can_hold(dt, exc, message):
    with pytest.raises(exc, match=message):
        small_solver().solve(np.zeros(9), BC2D("neumann", "neumann", 0.0, 0.0), (0.0, 30.0), dt)


@pytest.mark.parametrize("reuse, exc, message", [
    (RaisingTruth(), ArithmeticError, "no truth value"),
    (np.array([True, False]), ValueError, "truth value of an array"),
])
def test_profiled_solve_propagates_truth_errors(reuse, exc, message):
    with pytest.raises(exc, match=message):
        pc._solve_profiled(small_solver(), np.zeros(9), BC2D("neumann", "neumann", 0.0, 0.0), (0, 1), 0.5,
                           reuse_factorization=reuse)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("fast_path, span", [(True, 1e6), (False, 2e4)])
def test_a_long_solve_stops_at_ctrl_c(interrupt_after, method, fast_path, span):
    d = RectangularDomain(0.05, 0.03, 60, 60)
    s = HeatTransferSolver2D(d, k=0.6, rho=1050.0, cp=3600.0, method=method)
    bc = BC2D("convection", "convection", 250.0, 250.0, 121.1, 121.1)
    assert interrupt_after(0.5, pc._solve_profiled, s, np.full((60, 60), 20.0), bc, (0.0, span), 1.0,
                           fast_path=fast_path) < 1.0
