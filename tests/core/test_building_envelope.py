"""Layered constructions, the Crank-Nicolson slab step and the internal-gain schedules."""
import math

import numpy as np
import pytest

from kelvane.core import building_envelope as be
from kelvane.core.building_envelope import Construction, EnvelopeModel, Layer

# The default external wall, outside first: mortar, EPS, concrete, plaster.
WALL = [(0.02, 0.93, 1800.0, 1050.0), (0.07, 0.039, 20.0, 1380.0), (0.20, 1.74, 2500.0, 920.0),
        (0.02, 0.87, 1700.0, 1050.0)]


def construction(rows, name="wall"):
    return Construction(name, [Layer(*r) for r in rows])


@pytest.fixture
def wall():
    return construction(WALL)


@pytest.fixture
def env():
    return EnvelopeModel(None)


def cells(rows):
    """Cell widths, conductivities and capacities per m² as the slab is cut."""
    dx, k, cap = [], [], []
    for d, kk, rho, cp in rows:
        n = min(50, max(2, math.ceil(d / 0.02 - 1e-9)))
        dx += [d / n] * n
        k += [kk] * n
        cap += [rho * cp * d / n] * n
    return np.array(dx), np.array(k), np.array(cap)


# ---------------------------------------------------------------- U value

def test_two_layer_wall_u_value_by_hand():
    # 200 mm concrete (k 1.4) outside, 100 mm mineral wool (k 0.04) inside, ISO 6946
    # horizontal flow: R = 0.04 + 0.2/1.4 + 0.1/0.04 + 0.13 = 2.8128571 m²K/W.
    c = construction([(0.2, 1.4, 2300.0, 880.0), (0.1, 0.04, 30.0, 1030.0)])
    assert c.u_value() == pytest.approx(1.0 / 2.8128571428571, rel=1e-12)
    assert c.r_value() == pytest.approx(2.8128571428571, rel=1e-12)
    assert (be.RSI, be.RSE) == (0.13, 0.04)


def test_single_concrete_layer_check_value():
    assert round(construction([(0.2, 1.4, 2300.0, 880.0)]).u_value(), 3) == 3.196


def test_record_formula_is_the_construction_formula(wall):
    assert be._u_value_of_layers([(d, k) for d, k, _, _ in WALL]) == wall.u_value()
    assert be._u_value_of_layers([]) == 1.0 / 0.17
    with pytest.raises(ZeroDivisionError):
        be._u_value_of_layers([(0.1, 0.0)])


# ------------------------------------------------------- layers and constructions

@pytest.mark.parametrize("field,index", [("thickness", 0), ("k", 1), ("rho", 2), ("cp", 3)])
@pytest.mark.parametrize("bad", [0.0, -1.0, math.inf, math.nan])
def test_layer_values_must_be_finite_and_positive(field, index, bad):
    args = [0.1, 1.0, 1000.0, 900.0]
    args[index] = bad
    with pytest.raises(ValueError, match=f"^layer {field} = {bad!r} must be > 0$"):
        Layer(*args)


@pytest.mark.parametrize("bad", ["0.1", None])
def test_layer_type_errors_name_the_argument(bad):
    with pytest.raises(TypeError, match="Argument 'k' has incorrect type"):
        Layer(0.1, bad, 1000.0, 900.0)


def test_layer_takes_keywords_and_number_protocols():
    class Thick:
        def __float__(self):
            return 0.25

    layer = Layer(thickness=Thick(), k=2, rho=np.float32(1000.0), cp=900.0)
    assert (layer.thickness, layer.k, layer.rho, layer.cp) == (0.25, 2.0, 1000.0, 900.0)
    with pytest.raises(AttributeError):
        layer.k = 3.0


def test_construction_keeps_name_and_layers_as_a_tuple():
    c = Construction(name="roof", layers=(Layer(0.1, 1.0, 1000.0, 900.0) for _ in range(2)))
    assert c.name == "roof"
    assert isinstance(c.layers, tuple) and len(c.layers) == 2
    assert c.layers[0].thickness == 0.1


@pytest.mark.parametrize("name,layers,exc,msg", [
    ("w", [], ValueError, "construction needs at least one layer"),
    ("w", [(0.1, 1.0, 1.0, 1.0)], TypeError, "Layer"),
    ("w", None, TypeError, None),
    (3, [Layer(0.1, 1.0, 1.0, 1.0)], TypeError, "Argument 'name'"),
])
def test_construction_errors(name, layers, exc, msg):
    with pytest.raises(exc, match=msg):
        Construction(name, layers)


# --------------------------------------------------------------- discretisation

def test_discretize_default_wall(env, wall):
    assert env._discretize(wall) == ([2, 4, 10, 2], 18)


def test_discretize_bounds_per_layer(env):
    c = construction([(0.001, 1.0, 1000.0, 900.0), (1.5, 1.0, 1000.0, 900.0), (0.05, 1.0, 1000.0, 900.0)])
    assert env._discretize(c) == ([2, 50, 3], 55)
    with pytest.raises(TypeError):
        env._discretize([Layer(0.1, 1.0, 1.0, 1.0)])


def test_envelope_model_keeps_its_weather():
    w = object()
    assert EnvelopeModel(w).weather is w
    assert EnvelopeModel(weather=w).weather is w


# ------------------------------------------------------------- Crank-Nicolson step

def steady_profile(rows, t_in, t_out):
    """Cell-centre temperatures of steady conduction, from the series resistances."""
    dx, k, _ = cells(rows)
    u = 1.0 / (0.13 + sum(d / kk for d, kk, _, _ in rows) + 0.04)
    r_centre = 0.04 + np.cumsum(dx / k) - dx / (2 * k)
    return t_out + u * (t_in - t_out) * r_centre, u


@pytest.mark.parametrize("rows", [WALL, [(0.2, 1.4, 2300.0, 880.0), (0.1, 0.04, 30.0, 1030.0)]])
def test_steady_profile_is_a_fixed_point_with_flux_u_delta_t(env, rows):
    c = construction(rows)
    npl, n = env._discretize(c)
    T, u = steady_profile(rows, 21.0, -9.0)
    T0 = T.copy()
    q = env._advance_cn(c, npl, n, T, 21.0, -9.0, 300.0)
    assert q == pytest.approx(c.u_value() * 30.0, rel=1e-12)
    assert c.u_value() == pytest.approx(u, rel=1e-15)
    np.testing.assert_allclose(T, T0, rtol=0, atol=1e-11)


def test_run_from_cold_converges_to_u_delta_t(env, wall):
    npl, n = env._discretize(wall)
    T = np.zeros(n)
    for _ in range(20000):
        q = env._advance_cn(wall, npl, n, T, 20.0, 0.0, 300.0)
    assert q == pytest.approx(wall.u_value() * 20.0, rel=1e-10)


def test_energy_is_conserved_over_156_steps(env, wall):
    # Heat in through both surfaces equals the heat stored: dt·Σ(q_in + q_out) = Σ C_j ΔT_j.
    dx, k, cap = cells(WALL)
    g_out = 1.0 / (0.04 + dx[0] / (2 * k[0]))
    npl, n = env._discretize(wall)
    T = np.zeros(n)
    dt, total = 300.0, 0.0
    for s in range(156):
        t_out = 5.0 + 10.0 * math.sin(2 * math.pi * s / 288.0)
        before = T[0]
        q_in = env._advance_cn(wall, npl, n, T, 22.0, t_out, dt)
        q_out = g_out * (t_out - 0.5 * (before + T[0]))
        total += (q_in + q_out) * dt
    assert total == pytest.approx(float(np.sum(cap * T)), rel=1e-10)


def test_step_size_changes_do_not_leak_between_steps(env, wall):
    # The factorised matrix is kept per construction and step size: alternating step
    # sizes on one construction equal the same steps on fresh constructions.
    npl, n = env._discretize(wall)
    T, T2 = np.zeros(n), np.zeros(n)
    for s in range(6):
        dt = 300.0 if s % 2 == 0 else 600.0
        q = env._advance_cn(wall, npl, n, T, 20.0, float(s), dt)
        assert q == env._advance_cn(construction(WALL), npl, n, T2, 20.0, float(s), dt)
    np.testing.assert_array_equal(T, T2)


def test_native_series_equals_repeated_steps(env, wall):
    npl, n = env._discretize(wall)
    t_out = 5.0 + 8.0 * np.cos(np.arange(48) * 2 * math.pi / 24.0)
    T1, T2 = np.zeros(n), np.zeros(n)
    q1 = [env._advance_cn(wall, npl, n, T1, 20.0, float(t), 3600.0) for t in t_out]
    q2 = be._advance_series(wall, T2, 20.0, t_out, 3600.0)
    np.testing.assert_array_equal(q1, q2)
    np.testing.assert_array_equal(T1, T2)


@pytest.mark.parametrize("change,exc,msg", [
    ({"npl": [2, 4, 10]}, ValueError, "nodes_per_layer"),
    ({"npl": None}, ValueError, "nodes_per_layer"),
    ({"nodes": 17}, ValueError, "nodes"),
    ({"T": np.zeros(17)}, ValueError, r"T has shape \(17,\), expected \(18,\)"),
    ({"T": np.zeros((18, 1))}, ValueError, "T has shape"),
    ({"T": np.zeros(18, dtype=np.float32)}, TypeError, "float64"),
    ({"T": np.zeros(36)[::2]}, TypeError, "C-contiguous"),
    ({"T": [0.0] * 18}, TypeError, "writable"),
    ({"T": "readonly"}, TypeError, "writable"),
    ({"dt": 0.0}, ValueError, r"^dt must be > 0 s; got 0\.0\.$"),
    ({"dt": -300.0}, ValueError, r"^dt must be > 0 s; got -300\.0\.$"),
    ({"dt": math.nan}, ValueError, r"^dt must be > 0 s; got nan\.$"),
    ({"dt": -math.inf}, ValueError, r"^dt must be > 0 s; got -inf\.$"),
    ({"dt": math.inf}, ValueError, r"^dt must be a finite number > 0 s; got inf\.$"),
    ({"t_in": "20"}, TypeError, "Argument 't_in'"),
    ({"c": "wall"}, TypeError, "Construction"),
])
def test_advance_cn_argument_errors(env, wall, change, exc, msg):
    args = {"c": wall, "npl": [2, 4, 10, 2], "nodes": 18, "T": np.zeros(18), "t_in": 20.0, "t_out": 0.0,
            "dt": 300.0}
    args.update(change)
    if isinstance(args["T"], str):
        args["T"] = np.zeros(18)
        args["T"].flags.writeable = False
    with pytest.raises(exc, match=msg):
        env._advance_cn(args["c"], args["npl"], args["nodes"], args["T"], args["t_in"], args["t_out"],
                        args["dt"])


# ------------------------------------------------------------------- schedules

MON, SAT, SUN = 0, 5 * 24, 6 * 24


@pytest.mark.parametrize("template,hour,f", [
    ("office", 0, 0.0),            # hour 0 of the year is a Monday night
    ("office", MON + 9, 0.95),
    ("office", MON + 12, 0.5),
    ("office", 4 * 24 + 17, 0.3),  # Friday
    ("office", SAT + 10, 0.3),
    ("office", SAT + 19, 0.0),
    ("office", SUN + 9, 0.0),
    ("office", 7 * 24 + 9, 0.95),  # the next Monday
    ("retail", SUN + 12, 0.9),
    ("school", SAT + 9, 0.0),
    ("school", MON + 12, 0.7),
    ("hotel", MON + 3, 0.9),
    ("residential", MON + 12, 0.3),
    ("restaurant", MON + 12, 0.9),
    ("always_on", 8759, 1.0),
])
def test_schedule_spot_values(env, template, hour, f):
    assert env.internal_loads(template, hour) == {"lighting": 10.0 * f, "equipment": 10.0 * f, "occupancy": f}


def test_schedule_lists_by_hour_of_day_and_of_week(env):
    daily = [h / 100.0 for h in range(24)]
    weekly = [i / 1000.0 for i in range(168)]
    assert env.internal_loads(daily, 3 * 24 + 5)["occupancy"] == 0.05
    assert env.internal_loads(weekly, 3 * 24 + 5)["occupancy"] == (24 * 3 + 5) / 1000.0
    assert env.internal_loads(weekly, 7 * 24 + 5)["occupancy"] == 5 / 1000.0
    assert env.internal_loads("office", np.int64(9))["occupancy"] == 0.95


def test_schedule_results_are_fresh(env):
    a = env.internal_loads("office", 9)
    a["lighting"] = -1.0
    assert env.internal_loads("office", 9)["lighting"] == 9.5


@pytest.mark.parametrize("template,hour,exc,msg", [
    ("warehouse", 0, ValueError, "^unknown schedule template 'warehouse'$"),
    ("Office", 0, ValueError, "unknown schedule template 'Office'"),
    ([0.5] * 23, 0, ValueError, "24 or 168"),
    (None, 0, TypeError, "schedule_template"),
    ("office", 9.0, TypeError, "Argument 'hour' has incorrect type"),
    ("office", "9", TypeError, "Argument 'hour'"),
    ("office", -1, ValueError, r"^hour must be >= 0; got -1\.$"),
    ([1e308] * 24, 3, ValueError, r"^the schedule fraction = 1e\+308 takes the internal gains \(W/m²\) out of the "),
])
def test_schedule_errors(env, template, hour, exc, msg):
    with pytest.raises(exc, match=msg):
        env.internal_loads(template, hour)


def test_schedule_templates_table():
    t = be.SCHEDULE_TEMPLATES
    assert list(t) == ["office", "retail", "school", "hotel", "residential", "restaurant", "always_on"]
    for days in t.values():
        assert set(days) == {"weekday", "saturday", "sunday"}
        assert all(len(row) == 24 and all(0.0 <= f <= 1.0 for f in row) for row in days.values())
    assert t["office"]["weekday"] == (0.0,) * 6 + (0.1, 0.2) + (0.95,) * 4 + (0.5,) + (0.95,) * 4 + (0.3,) \
        + (0.1,) * 4 + (0.05,) * 2
    with pytest.raises(TypeError):
        t["custom"] = t["office"]


def test_construction_name_utf8_cannot_hold_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError):
        Construction("\ud800", [Layer(0.1, 1.0, 1000.0, 900.0)])
