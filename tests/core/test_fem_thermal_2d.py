"""Steady 2-D section solver and Psi after EN ISO 10211."""
import dataclasses
import inspect
import math

import pytest

from kelvane.core import fem_thermal_2d as fem
from kelvane.core.fem_thermal_2d import JunctionLoss2D

# The default external wall, indoor side first (plaster, concrete, EPS, mortar).
WALL = [("plaster", 0.02, 0.87), ("concrete", 0.20, 1.74), ("eps", 0.07, 0.039), ("mortar", 0.02, 0.93)]


def wall(layers=WALL, **geo):
    g = {"wall_layers": [{"thickness": d, "material": n} for n, d, _ in layers], **geo}
    return g, [{"name": n, "k": k} for n, _, k in layers]


def slab(n, k_slab=2.3):
    """A 200 mm concrete slab through 100 mm EPS on a 200 mm concrete wall, edges on cell faces."""
    g = {"width": 1.0, "nx": n, "ny": n,
         "wall_layers": [{"thickness": 0.2, "material": "concrete"}, {"thickness": 0.1, "material": "eps"}],
         "inclusions": [{"x0": 0.4, "x1": 0.6, "y0": 0.0, "y1": 0.3, "material": "slab"}]}
    return g, [{"name": "concrete", "k": 2.3}, {"name": "eps", "k": 0.035}, {"name": "slab", "k": k_slab}]


def psi(geometry, materials, **kw):
    return JunctionLoss2D().compute_psi_value(geometry, materials, **kw)


def test_plain_section_is_one_dimensional():
    r = psi(*wall())
    assert round(r.u_1d, 4) == 0.4707  # ISO 6946 with Rsi 0.13 and Rse 0.04
    assert r.heat_flow_w_per_m == pytest.approx(r.u_1d * 1.0 * 20.0, rel=1e-10)
    assert abs(r.psi) < 1e-9
    assert r.heat_flux_2d == pytest.approx(r.heat_flow_w_per_m * 0.31, rel=1e-12)
    assert (r.method, r.nx, r.ny, r.delta_t) == ("fvm_2d", 40, 40, 20.0)
    flat = psi(*wall(), use_fem=False)
    assert (flat.method, flat.psi) == ("1d", 0.0)
    assert flat.heat_flow_w_per_m == r.u_1d * 1.0 * 20.0


def test_full_thickness_strip_has_the_linear_solution():
    # With both films near infinite every column is 1-D: Q' = ΔT·Σ k_i·w_i/t.
    g = {"width": 1.0, "ny": 10, "wall_layers": [{"thickness": 0.2, "material": "a"}],
         "inclusions": [{"x0": 0.4, "x1": 0.6, "y0": 0.0, "y1": 0.2, "material": "b"}]}
    r = psi(g, [{"name": "a", "k": 1.0}, {"name": "b", "k": 5.0}], h_inner=1e9, h_outer=1e9)
    assert r.heat_flow_w_per_m == pytest.approx(180.0, rel=1e-7)
    assert r.psi == pytest.approx(4.0, rel=1e-7)


def test_inclusion_across_the_width_makes_another_layered_wall():
    layers = [("a", 0.1, 1.0), ("b", 0.1, 0.2)]
    g, mats = wall(layers, width=1.5, nx=6, ny=8,
                   inclusions=[{"x0": 0.0, "x1": 1.5, "y0": 0.1, "y1": 0.2, "material": "c"}])
    r = psi(g, mats + [{"name": "c", "k": 0.05}], T_indoor=5.0, T_outdoor=-15.0)
    u_new = 1.0 / (0.13 + 0.1 / 1.0 + 0.1 / 0.05 + 0.04)
    assert r.psi == pytest.approx((u_new - r.u_1d) * 1.5, rel=1e-10)


def test_grid_criterion_and_slab_psi():
    q = {n: psi(*slab(n)).heat_flow_w_per_m for n in (30, 60, 120)}
    assert abs(q[60] / q[30] - 1) < 0.01 and abs(q[120] / q[60] - 1) < 0.01
    p = psi(*slab(60)).psi
    assert p == pytest.approx(1.08, abs=0.01)  # next to the 0.95 of a catalogue balcony slab
    # Edges off the cell faces: the cell-centre rule captures 0.20 m of a 0.18 m slab
    # on 20 columns and 0.175 m on 40, so Psi moves by several per cent.
    off = []
    for n in (20, 40):
        g, mats = slab(n)
        g["inclusions"][0]["x1"] = 0.58
        off.append(psi(g, mats).psi)
    assert off[0] / off[1] > 1.05
    rising = [psi(*slab(40, k)).psi for k in (0.1, 0.5, 1.0, 2.3, 50.0)]
    assert rising == sorted(rising) and rising[0] > 0


def test_inputs_may_come_in_other_number_types():
    g, mats = wall(nx=20, ny=10, width=2)
    g["wall_layers"][1]["thickness"] = 1 / 5
    r = psi(g, mats, T_indoor=20, T_outdoor=-5)
    assert (r.delta_t, r.nx) == (25.0, 20)
    assert psi({**g, "thickness": 0.31}, mats).psi == pytest.approx(0.0, abs=1e-9)


BAD_VALUES = [
    ({"width": float("nan")}, "width"),
    ({"width": 0.0}, "width"),
    ({"nx": 0}, "nx"),
    ({"ny": 401}, "ny"),
    ({"ny": 3}, "fewer than the 4 layers"),
    ({"thickness": 0.3}, "sum of the layer thicknesses"),
    ({"inclusions": [{"x0": 0.5, "x1": 1.5, "y0": 0.0, "y1": 0.1, "material": "eps"}]}, "outside the section"),
    ({"inclusions": [{"x0": 0.5, "x1": 0.4, "y0": 0.0, "y1": 0.1, "material": "eps"}]}, "x0 < x1"),
    ({"inclusions": [{"x0": 0.5, "x1": 0.51, "y0": 0.0, "y1": 0.1, "material": "eps"}]}, "covers no cell centre"),
    ({"inclusions": [{"x0": 0.0, "x1": 0.5, "y0": 0.0, "y1": math.inf, "material": "eps"}]}, "y1"),
    ({"inclusions": [{"x0": 0.0, "x1": 0.5, "y0": 0.0, "y1": 0.1, "material": "steel"}]}, "'steel'"),
    ({"wall_layers": []}, "at least one layer"),
]


@pytest.mark.parametrize("geo, text", BAD_VALUES)
def test_bad_geometry_raises_value_error(geo, text):
    g, mats = wall()
    with pytest.raises(ValueError, match=text.replace("(", r"\(")):
        psi({**g, **geo}, mats)


@pytest.mark.parametrize("kw, text", [
    ({"T_indoor": math.nan}, "T_indoor"), ({"T_outdoor": -math.inf}, "T_outdoor"),
    ({"h_inner": 0.0}, "h_inner"), ({"h_outer": -1.0}, "h_outer"), ({"h_outer": math.inf}, "h_outer"),
    ({"T_indoor": 3.0, "T_outdoor": 3.0}, "Psi is undefined"),
])
def test_bad_films_raise_value_error(kw, text):
    with pytest.raises(ValueError, match=text):
        psi(*wall(), **kw)


def test_bad_layers_and_materials():
    g, mats = wall()
    for k, got in ((0.0, "0.0"), (math.nan, "nan")):
        with pytest.raises(ValueError, match=rf"^materials\[0\]\['k'\] must be > 0 W/\(m·K\); got {got}\.$"):
            psi(g, [{**mats[0], "k": k}] + mats[1:])
    with pytest.raises(ValueError, match=r"^materials\[4\]\['k'\] must be > 0 W/\(m·K\); got -inf\.$"):
        psi(g, mats + [{"name": "spare", "k": -math.inf}])
    with pytest.raises(ValueError, match=r"^materials\[4\]\['k'\] must be a finite number > 0 W/\(m·K\); got inf\.$"):
        psi(g, mats + [{"name": "spare", "k": math.inf}])
    assert psi({**g, "inclusions": None}, mats).psi == psi(g, mats).psi
    with pytest.raises(ValueError, match="duplicate material name 'eps'"):
        psi(g, mats + [{"name": "eps", "k": 1.0}])
    with pytest.raises(ValueError, match="'eps' is not among the materials"):
        psi(g, mats[:2] + mats[3:])
    layer = g["wall_layers"][0]
    for thickness in (0.0, -0.1, math.nan):
        with pytest.raises(ValueError, match=rf"^geometry\['wall_layers'\]\[0\]\['thickness'\] must be > 0 m; "
                                             rf"got {thickness!r}\.$"):
            psi({**g, "wall_layers": [{**layer, "thickness": thickness}] + g["wall_layers"][1:]}, mats)


@pytest.mark.parametrize("args, kw, exc, text", [
    (([], []), {}, TypeError, "Argument 'geometry' has incorrect type (expected mapping, got list)"),
    (({"wall_layers": [{"thickness": 0.1, "material": "a"}]}, {"name": "a", "k": 1.0}), {}, TypeError,
     "Argument 'materials' has incorrect type (expected list, got dict)"),
    (wall(), {"T_indoor": "20"}, TypeError, "Argument 'T_indoor' has incorrect type (expected float, got str)"),
    (wall(), {"h_outer": None}, TypeError, "Argument 'h_outer' has incorrect type"),
    (wall(nx=True), {}, TypeError, "Argument 'nx' has incorrect type (expected int, got bool)"),
    (wall(ny=40.0), {}, TypeError, "Argument 'ny' has incorrect type (expected int, got float)"),
    (({"width": 1.0}, []), {}, KeyError, "wall_layers"),
    (({"wall_layers": [{"thickness": "0.1", "material": "a"}]}, [{"name": "a", "k": 1.0}]), {}, TypeError,
     "Argument 'thickness' has incorrect type (expected float, got str)"),
    (({"wall_layers": [{"thickness": 0.1, "material": 1}]}, [{"name": "a", "k": 1.0}]), {}, TypeError,
     "Argument 'material' has incorrect type (expected str, got int)"),
])
def test_wrong_types_and_missing_keys(args, kw, exc, text):
    with pytest.raises(exc) as err:
        psi(*args, **kw)
    assert text in str(err.value)


def test_signature_and_frozen_result():
    params = inspect.signature(JunctionLoss2D.compute_psi_value).parameters
    assert {n: p.default for n, p in params.items() if p.default is not p.empty} == {
        "T_indoor": 20.0, "T_outdoor": 0.0, "h_inner": 1 / 0.13, "h_outer": 25.0, "use_fem": True}
    assert inspect.signature(JunctionLoss2D).parameters == {}
    r = psi(*wall(nx=2, ny=4))
    assert [f.name for f in dataclasses.fields(r)] == [
        "psi", "heat_flux_2d", "heat_flow_w_per_m", "u_1d", "delta_t", "method", "nx", "ny"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.psi = 1.0
    assert isinstance(r.nx, int) and isinstance(r.psi, float)


def test_backend_switch(section_backend):
    assert fem.get_backend() == "native" and JunctionLoss2D.is_available() is True
    section_backend("unavailable")
    assert fem.get_backend() == "unavailable" and JunctionLoss2D.is_available() is False
    with pytest.raises(RuntimeError, match=r"^2-D section solver unavailable$"):
        psi(*wall())
    section_backend("failing")
    assert JunctionLoss2D.is_available() is True
    with pytest.raises(RuntimeError, match=r"^2-D section solver failed \(test mode\)$"):
        psi({}, [])
    with pytest.raises(ValueError, match="unknown backend 'fast'"):
        section_backend("fast")
    with pytest.raises(TypeError, match="Argument 'mode'"):
        section_backend(None)
    section_backend("native")
    assert psi(*wall()).method == "fvm_2d"


class Raises:
    """A number whose conversions raise."""

    def __float__(self):
        raise RuntimeError("no float")

    def __index__(self):
        raise RuntimeError("no index")

    def __bool__(self):
        raise RuntimeError("no truth")


ONE = ({"wall_layers": [{"thickness": 0.2, "material": "c"}]}, [{"name": "c", "k": 1.0}])


@pytest.mark.parametrize("args, kw, exc, text", [
    # A material name UTF-8 cannot hold is the interpreter's encoding error, not C++ text.
    (({"wall_layers": [{"thickness": 0.2, "material": "\ud800"}]}, [{"name": "\ud800", "k": 1.0}]), {},
     UnicodeEncodeError, "surrogates not allowed (in materials[0]['name'] '\\ud800')"),
    # Air below absolute zero.
    (ONE, {"T_indoor": -273.15}, ValueError, "T_indoor = -273.15 °C is at or below absolute zero (-273.15 °C)."),
    (ONE, {"T_outdoor": -300.0}, ValueError, "T_outdoor = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    (ONE, {"T_outdoor": -1e308}, ValueError, "T_outdoor = -1e+308 °C is at or below absolute zero"),
    # Finite inputs whose heat flow overflows the double range.
    ((ONE[0], [{"name": "c", "k": 1e308}]), {}, ValueError, "heat flow overflows"),
    (({**ONE[0], "width": 1e308}, ONE[1]), {}, ValueError, "heat flow overflows"),
    (ONE, {"T_indoor": 1e308, "T_outdoor": 0.0, "h_inner": 1e10}, ValueError, "heat flow overflows"),
    (ONE, {"h_inner": Raises()}, RuntimeError, "no float"),
    (ONE, {"use_fem": Raises()}, RuntimeError, "no truth"),
    (({**ONE[0], "nx": Raises()}, ONE[1]), {}, RuntimeError, "no index"),
    (({**ONE[0], "nx": 10**30}, ONE[1]), {}, OverflowError, ""),
    (({**ONE[0], "ny": -5}, ONE[1]), {}, ValueError, "geometry['ny'] must be in [1, 400]; got -5."),
    (({**ONE[0], "nx": 401}, ONE[1]), {}, ValueError, "geometry['nx'] must be in [1, 400]; got 401."),
    ((None, ONE[1]), {}, TypeError, "Argument 'geometry' has incorrect type (expected mapping, got NoneType)"),
    ((ONE[0], None), {}, TypeError, "Argument 'materials' has incorrect type (expected list, got NoneType)"),
    (ONE, {"T_outdoor": math.nan}, ValueError, "T_outdoor must be a number; got nan."),
    (ONE, {"h_outer": -math.inf}, ValueError, "h_outer must be > 0 W/(m²·K); got -inf."),
    (ONE, {"h_outer": math.inf}, ValueError, "h_outer must be a finite number > 0 W/(m²·K); got inf."),
    # A NaN is refused naming what holds it.
    (ONE, {"h_inner": math.nan}, ValueError, "h_inner must be > 0 W/(m²·K); got nan."),
    (({**ONE[0], "width": math.nan}, ONE[1]), {}, ValueError, "geometry['width'] must be > 0 m; got nan."),
])
def test_hostile_input(args, kw, exc, text):
    with pytest.raises(exc) as err:
        psi(*args, **kw)
    assert text in str(err.value)
