import dataclasses
import math
import re
import sys
import types
import warnings

import numpy as np
import pytest

from kelvane.suites.thermal.furnace import wall
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput

SIGMA = 5.670374419e-8
TWO_LAYERS = [{"thickness_m": 0.1, "k_W_mK": 1.0}, {"thickness_m": 0.2, "k_W_mK": 0.25}]
CYL_LAYERS = [{"thickness_m": 0.2, "k_W_mK": 1.0}, {"thickness_m": 0.1, "k_W_mK": 0.2}]
UNAVAILABLE = ("use_fem_wall=true but FEniCSx is unavailable: falling back to 1D wall analysis "
               "(install kelvane[fem] for 2D FEM)")


@pytest.fixture
def h100(monkeypatch):
    """Inner film of exactly 100 W/(m²·K): no radiation, convection 100."""
    monkeypatch.setattr(wall, "_H_CONV_INNER", 100.0)
    return dict(inner_emissivity=0.0, operating_temperature=1000.0, ambient_temp=20.0,
                outer_heat_transfer_coeff=10.0)


def design(**kw):
    return FurnaceDesignInput.model_construct(**{**FurnaceDesignInput().model_dump(), **kw})


def run_quiet(d):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = wall.FurnaceWall(d).run()
    return result, caught


@pytest.fixture
def solver(monkeypatch):
    """A section solver module recording its calls; .flux, .error and .available steer it."""
    mod = types.ModuleType("kelvane.core.fem_thermal_2d")
    mod.calls, mod.flux, mod.error, mod.available = [], 363.0, None, True

    class JunctionLoss2D:
        @staticmethod
        def is_available():
            return mod.available

        def compute_psi_value(self, geometry, materials, **kw):
            mod.calls.append((geometry, materials, kw))
            if mod.error is not None:
                raise mod.error
            return types.SimpleNamespace(heat_flux_2d=mod.flux)

    mod.JunctionLoss2D = JunctionLoss2D
    monkeypatch.setitem(sys.modules, "kelvane.core.fem_thermal_2d", mod)
    return mod


def test_module_surface():
    assert wall.__all__ == ["WallResult", "FurnaceWall", "wall_heat_loss"]
    assert wall.WallError.__bases__ == (ValueError,)
    assert wall._SIGMA == SIGMA
    assert wall._H_CONV_INNER == wall._FUR_ENG["furnace_inner_h_conv_w_m2k"] == 15.0
    names = [f.name for f in dataclasses.fields(wall.WallResult)]
    assert names == ["outer_surface_temp", "heat_flux", "inner_surface_temp", "temp_profile", "used_fem"]
    r = wall.wall_heat_loss(FurnaceDesignInput())
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.heat_flux = 0.0


def test_inner_film_is_radiation_at_the_furnace_temperature_plus_convection():
    h_rad = 0.8 * SIGMA * 1273.15 ** 3
    assert h_rad == pytest.approx(93.614, abs=1e-3)
    assert wall._inner_combined_h(1000, 0.8) == pytest.approx(h_rad + 15.0, rel=1e-15)
    with pytest.raises(TypeError):
        wall._inner_combined_h(1000.0, None)


def emissivity_refused(value):
    return (rf"^inner_emissivity must be in \[0, 1\]; got {re.escape(repr(float(value)))}: an emissivity is a fraction, "
            r"not percent\.$")


@pytest.mark.parametrize("value", [80, 1.0000001, -0.1, math.nan])
@pytest.mark.parametrize("path", [
    {},
    {"wall_geometry": "cylindrical", "wall_diameter_m": 2.0, "wall_length_m": 3.0, "wall_layers": CYL_LAYERS},
    {"use_fem_wall": True, "wall_layers": CYL_LAYERS},
])
def test_an_emissivity_outside_0_to_1_is_refused_on_every_path(path, value):
    # 80 (percent) gave a plausible wall loss
    with pytest.raises(ValueError, match=emissivity_refused(value)):
        wall.FurnaceWall(design(inner_emissivity=value, **path)).run()
    with pytest.raises(ValueError, match=emissivity_refused(value)):
        wall._inner_combined_h(1000.0, value)


@pytest.mark.parametrize("value, h_rad", [(0, 0.0), (1.0, SIGMA * 1273.15 ** 3)])
def test_the_ends_of_the_emissivity_range_are_worked(value, h_rad):
    assert wall._inner_combined_h(1000.0, value) == pytest.approx(h_rad + 15.0, rel=1e-15)


def test_flat_worked_wall(h100):
    r, caught = run_quiet(design(wall_layers=TWO_LAYERS, **h100))
    # r_total = 1/100 + (0.1/1 + 0.2/0.25) + 1/10 = 1.01
    q = 980.0 / 1.01
    assert r.heat_flux == pytest.approx(q, rel=1e-12) == pytest.approx(970.297, abs=1e-3)
    assert r.inner_surface_temp == pytest.approx(1000.0 - q / 100.0, rel=1e-12)
    np.testing.assert_allclose(r.temp_profile, [990.297, 893.267, 117.030], atol=1e-3)
    assert r.temp_profile.dtype == np.float64
    assert r.outer_surface_temp == pytest.approx(20.0 + q / 10.0, rel=1e-12)
    assert r.used_fem is False and not caught


def test_default_design_matches_a_series_resistance_hand_calculation():
    d = FurnaceDesignInput()
    h_in = 0.8 * SIGMA * 1273.15 ** 3 + 15.0
    r_total = 1 / h_in + 0.23 / 1.1 + 0.115 / 0.3 + 0.10 / 0.10 + 1 / 10.0
    q = 980.0 / r_total
    r = wall.wall_heat_loss(d)
    assert r.heat_flux == pytest.approx(q, rel=1e-12) == pytest.approx(575.9, abs=0.1)
    t_s = 1000.0 - q / h_in
    expected = [t_s, t_s - q * 0.23 / 1.1, t_s - q * (0.23 / 1.1 + 0.115 / 0.3), 20.0 + q / 10.0]
    np.testing.assert_allclose(r.temp_profile, expected, rtol=1e-12)
    assert r.outer_surface_temp == pytest.approx(77.59, abs=0.01)


@pytest.mark.parametrize("layers, t_inner, expected_profile_len", [
    ([], 1000.0, 1),          # films only
    (TWO_LAYERS, 20.0, 3),    # no temperature difference
])
def test_flat_edge_cases(h100, layers, t_inner, expected_profile_len):
    h100["operating_temperature"] = t_inner
    r = wall.FurnaceWall(design(wall_layers=layers, **h100)).run()
    assert len(r.temp_profile) == expected_profile_len
    if not layers:
        assert r.heat_flux == pytest.approx(980.0 / (0.01 + 0.1))
        assert r.temp_profile[0] == r.inner_surface_temp
    else:
        assert r.heat_flux == 0.0
        assert list(r.temp_profile) == [20.0] * 3 and r.outer_surface_temp == 20.0


def test_numeric_text_in_layers_and_other_geometries_take_the_flat_path(h100):
    text_layers = [{"thickness_m": "0.1", "k_W_mK": "1.0"}, {"thickness_m": 0.2, "k_W_mK": "0.25"}]
    ref = wall.FurnaceWall(design(wall_layers=TWO_LAYERS, **h100)).run()
    for geometry in ("flat", "Cylindrical", "shell", None):
        r = wall.FurnaceWall(design(wall_layers=text_layers, wall_geometry=geometry, **h100)).run()
        assert r.heat_flux == ref.heat_flux
        np.testing.assert_array_equal(r.temp_profile, ref.temp_profile)


def test_cylindrical_worked_wall(h100):
    d = design(wall_geometry="cylindrical", wall_layers=CYL_LAYERS, wall_diameter_m=2.0, wall_length_m=5.0, **h100)
    r = wall.FurnaceWall(d).run()
    r_in, r_mid, r_out = 0.7, 0.9, 1.0
    r_cond = math.log(r_mid / r_in) / (2 * math.pi * 1.0) + math.log(r_out / r_mid) / (2 * math.pi * 0.2)
    assert wall._cyl_resistances(CYL_LAYERS, r_in) == pytest.approx(r_cond, rel=1e-14)
    assert r_cond == pytest.approx(0.123841, abs=1e-6)
    r_total = 1 / (100 * 2 * math.pi * r_in) + r_cond + 1 / (10 * 2 * math.pi * r_out)
    q_w_m = 980.0 / r_total
    assert q_w_m == pytest.approx(6899.936, abs=1e-3)
    assert r.heat_flux == pytest.approx(q_w_m / (2 * math.pi * r_out), rel=1e-12)
    assert r.heat_flux == pytest.approx(1098.159, abs=1e-3)
    assert r.outer_surface_temp == pytest.approx(129.816, abs=1e-3)
    np.testing.assert_allclose(r.temp_profile, [1000.0, 708.329, 129.816, 129.816], atol=1e-3)
    assert r.inner_surface_temp == 1000.0 and r.used_fem is False
    for length in (None, 0, 1.0):
        other = wall.FurnaceWall(design(**{**d.model_dump(), "wall_length_m": length})).run()
        assert other.heat_flux == pytest.approx(r.heat_flux, rel=1e-12)


def test_cylindrical_edge_cases(h100):
    # no layers: only the films, profile [t_inner, t_outer]
    r = wall.FurnaceWall(design(wall_geometry="cylindrical", wall_layers=[], wall_diameter_m=2.0, **h100)).run()
    r_total = 1 / (100 * 2 * math.pi) + 1 / (10 * 2 * math.pi)
    assert r.heat_flux == pytest.approx(980.0 / r_total / (2 * math.pi), rel=1e-12)
    np.testing.assert_allclose(r.temp_profile, [1000.0, r.outer_surface_temp])
    # no temperature difference
    h100["operating_temperature"] = 20.0
    r = wall.FurnaceWall(design(wall_geometry="cylindrical", wall_layers=CYL_LAYERS, wall_diameter_m=2.0, **h100)).run()
    assert r.heat_flux == 0.0 and list(r.temp_profile) == [20.0] * 4
    assert wall._cyl_resistances([], 0.5) == 0.0
    one = [{"thickness_m": 0.1, "k_W_mK": 1.0}]
    assert wall._cyl_resistances(one, 0.5) == pytest.approx(math.log(1.2) / (2 * math.pi), rel=1e-14)
    assert wall._cyl_resistances(one, 0.5) == pytest.approx(0.0290174, abs=1e-7)


CYL_SMALL = "cylindrical wall: wall_diameter_m too small for the layer stack"


@pytest.mark.parametrize("fields, exc, message", [
    ({"outer_heat_transfer_coeff": 0}, wall.WallError, "outer_heat_transfer_coeff = 0 <= 0"),
    ({"outer_heat_transfer_coeff": -2.5, "use_fem_wall": True, "wall_layers": None},
     wall.WallError, "outer_heat_transfer_coeff = -2.5 <= 0"),
    ({"outer_heat_transfer_coeff": None}, TypeError, None),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 0.6,
      "wall_layers": [{"thickness_m": 0.3}]}, wall.WallError, CYL_SMALL),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": None, "wall_layers": []}, wall.WallError, CYL_SMALL),
    ({"wall_layers": [{"thickness_m": 0.1, "k_W_mK": 0}]}, wall.WallError,
     "wall_layers[0]['k_W_mK'] must be > 0 W/(m·K); got 0.0."),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 2.0, "wall_layers": [{"thickness_m": 0.1, "k_W_mK": 0.0}]},
     wall.WallError, "wall_layers[0]['k_W_mK'] must be > 0 W/(m·K); got 0.0."),
    # Layer values no wall can have, refused where the layer is read.
    ({"wall_layers": [{"thickness_m": 0.23, "k_W_mK": -1.1}]}, wall.WallError,
     "wall_layers[0]['k_W_mK'] must be > 0 W/(m·K); got -1.1."),
    ({"wall_layers": [TWO_LAYERS[0], {"thickness_m": 0.2, "k_W_mK": "nan"}]}, wall.WallError,
     "wall_layers[1]['k_W_mK'] must be > 0 W/(m·K); got nan."),
    ({"wall_layers": [{"thickness_m": 0.2, "k_W_mK": "inf"}]}, wall.WallError,
     "wall_layers[0]['k_W_mK'] must be a finite number > 0 W/(m·K); got inf."),
    ({"wall_layers": [{"thickness_m": "inf", "k_W_mK": 1.0}]}, wall.WallError,
     "wall_layers[0]['thickness_m'] must be a finite number; got inf."),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 2.0, "wall_layers": [{"thickness_m": "nan"}]},
     wall.WallError, "wall_layers[0]['thickness_m'] must be a number; got nan."),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 2.0, "wall_length_m": -5.0, "wall_layers": CYL_LAYERS},
     wall.WallError, "wall_length_m must be >= 0 m; got -5.0."),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 2.0, "wall_length_m": math.nan, "wall_layers": CYL_LAYERS},
     wall.WallError, "wall_length_m must be >= 0 m; got nan."),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 2.0, "wall_length_m": math.inf, "wall_layers": CYL_LAYERS},
     wall.WallError, "wall_length_m must be a finite number >= 0 m; got inf."),
    ({"outer_heat_transfer_coeff": math.nan}, wall.WallError,
     "outer_heat_transfer_coeff must be > 0 W/(m²·K); got nan."),
    ({"wall_layers": [{"thickness_m": 0.1}]}, KeyError, None),
    ({"wall_layers": [{"thickness_m": "thin", "k_W_mK": 1.0}]}, ValueError, None),
    ({"wall_layers": tuple(TWO_LAYERS)}, TypeError, None),
    ({"operating_temperature": None}, TypeError, None),
    ({"inner_emissivity": None}, TypeError, None),
])
def test_failures(fields, exc, message):
    with pytest.raises(exc) as info:
        wall.FurnaceWall(design(**fields)).run()
    if message is not None:
        assert str(info.value) == message
        assert type(info.value) is exc


def test_unimportable_section_solver_is_an_error(h100, monkeypatch):
    monkeypatch.setitem(sys.modules, "kelvane.core.fem_thermal_2d", None)  # import raises ModuleNotFoundError
    with pytest.raises(ModuleNotFoundError):
        wall.FurnaceWall._fem_available()
    d = design(wall_layers=CYL_LAYERS, use_fem_wall=True, **h100)
    with pytest.raises(ModuleNotFoundError):
        wall.FurnaceWall(d).run()
    with pytest.raises(ModuleNotFoundError):
        wall.FurnaceWall(d)._fem_analysis(CYL_LAYERS, 1000.0, 20.0, 10.0)


@pytest.mark.parametrize("geometry", ["flat", "cylindrical"])
def test_real_section_solver_matches_the_flat_wall(geometry):
    # A flat section with adiabatic edges is one-dimensional: the 2-D path's flux and
    # outer surface temperature are the flat path's (radiant inner film included).
    layers = [{"thickness_m": 0.23, "k_W_mK": 1.1}, {"thickness_m": 0.115, "k_W_mK": 0.3},
              {"thickness_m": 0.05, "k_W_mK": 0.08}]
    d = design(wall_layers=layers, use_fem_wall=True, wall_geometry=geometry, wall_diameter_m=3.0,
               operating_temperature=1150.0, ambient_temp=25.0, outer_heat_transfer_coeff=12.0)
    r, caught = run_quiet(d)
    flat = wall.FurnaceWall(design(**{**d.model_dump(), "use_fem_wall": False, "wall_geometry": "flat"})).run()
    assert not caught and r.used_fem is True and flat.used_fem is False
    assert r.heat_flux == pytest.approx(flat.heat_flux, rel=1e-9)
    assert r.outer_surface_temp == pytest.approx(flat.outer_surface_temp, rel=1e-9)
    assert r.inner_surface_temp == 1150.0 and len(r.temp_profile) == 4


def test_real_section_solver_fallbacks(h100, section_backend):
    # An empty stack is refused by the solver, so the wall takes its flat path.
    r, caught = run_quiet(design(wall_layers=[], use_fem_wall=True, **h100))
    assert [str(w.message) for w in caught] == [
        "2D FEM wall analysis failed (geometry['wall_layers'] must hold at least one layer); falling back to 1D"]
    assert r.used_fem is False and list(r.temp_profile) == [r.inner_surface_temp]
    d = design(wall_layers=CYL_LAYERS, use_fem_wall=True, **h100)
    flat = wall.FurnaceWall(design(**{**d.model_dump(), "use_fem_wall": False})).run()
    section_backend("failing")
    r, caught = run_quiet(d)
    assert [str(w.message) for w in caught] == [
        "2D FEM wall analysis failed (2-D section solver failed (test mode)); falling back to 1D"]
    assert (r.used_fem, r.heat_flux) == (False, flat.heat_flux)
    section_backend("unavailable")
    r, caught = run_quiet(d)
    assert [str(w.message) for w in caught] == [UNAVAILABLE] and caught[0].filename == __file__
    assert (r.used_fem, r.heat_flux) == (False, flat.heat_flux)


def test_solver_reporting_unavailable_is_not_called(solver, h100):
    solver.available = False
    r, caught = run_quiet(design(wall_layers=CYL_LAYERS, use_fem_wall=True, **h100))
    assert [str(w.message) for w in caught] == [UNAVAILABLE]
    assert solver.calls == [] and r.used_fem is False


def test_no_request_never_asks_for_the_solver(monkeypatch):
    def boom():
        raise AssertionError("asked")
    monkeypatch.setattr(wall.FurnaceWall, "_fem_available", staticmethod(boom))
    r, caught = run_quiet(FurnaceDesignInput())
    assert not caught and r.used_fem is False


def test_section_solution(solver, h100):
    d = design(wall_layers=CYL_LAYERS, use_fem_wall=True, wall_geometry="cylindrical", **h100)
    r, caught = run_quiet(d)
    assert not caught
    assert r.used_fem is True and r.inner_surface_temp == 1000.0
    assert r.heat_flux == pytest.approx(1210.0, rel=1e-12)
    assert r.outer_surface_temp == pytest.approx(141.0, rel=1e-12)
    np.testing.assert_allclose(r.temp_profile, [1000.0, 758.0, 153.0], rtol=1e-12)
    [(geometry, materials, kw)] = solver.calls
    assert geometry == {"width": 1.0, "thickness": 0.2 + 0.1, "nx": 40, "ny": 40,
                        "wall_layers": [{"thickness": 0.2, "material": "__layer_0__"},
                                        {"thickness": 0.1, "material": "__layer_1__"}]}
    assert list(geometry) == ["width", "thickness", "nx", "ny", "wall_layers"]
    assert materials == [{"name": "__layer_0__", "k": 1.0}, {"name": "__layer_1__", "k": 0.2}]
    assert kw == {"T_indoor": 1000.0, "T_outdoor": 20.0, "h_inner": 100.0, "h_outer": 10.0, "use_fem": True}


def test_section_of_an_empty_stack(solver, h100):
    solver.flux = 1e-9
    r = wall.FurnaceWall(design(wall_layers=[], use_fem_wall=True, **h100)).run()
    geometry, materials, _ = solver.calls[0]
    assert geometry["thickness"] == 0 and type(geometry["thickness"]) is int
    assert geometry["wall_layers"] == [] and materials == []
    assert r.heat_flux == pytest.approx(1e-9 / 1e-12) and list(r.temp_profile) == [1000.0]


@pytest.mark.parametrize("error, text", [
    (RuntimeError("2-D section solver failed (test mode)"), "2-D section solver failed (test mode)"),
    (ValueError(), ""),
    (KeyError("wall_layers"), "'wall_layers'"),
])
@pytest.mark.parametrize("geometry", ["flat", "cylindrical"])
def test_solver_failure_warns_and_returns_the_flat_result(solver, h100, error, text, geometry):
    solver.error = error
    d = design(wall_layers=CYL_LAYERS, use_fem_wall=True, wall_geometry=geometry, wall_diameter_m=2.0, **h100)
    r, caught = run_quiet(d)
    assert [str(w.message) for w in caught] == [f"2D FEM wall analysis failed ({text}); falling back to 1D"]
    assert caught[0].category is UserWarning and caught[0].filename == __file__
    flat = wall.FurnaceWall(design(**{**d.model_dump(), "use_fem_wall": False, "wall_geometry": "flat"})).run()
    assert r.used_fem is False
    assert (r.heat_flux, r.outer_surface_temp, r.inner_surface_temp) == (
        flat.heat_flux, flat.outer_surface_temp, flat.inner_surface_temp)
    np.testing.assert_array_equal(r.temp_profile, flat.temp_profile)


def test_section_errors_outside_the_solver_call_pass_through(solver, h100):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(KeyError):
            wall.FurnaceWall(design(wall_layers=[{"thickness_m": 0.2}], use_fem_wall=True, **h100)).run()
        with pytest.raises(TypeError):
            wall.FurnaceWall(design(wall_layers=CYL_LAYERS, use_fem_wall=True)).  \
                _fem_analysis(tuple(CYL_LAYERS), 1000.0, 20.0, 10.0)
    assert solver.calls == []
    # the warning stands even when the flat fallback then fails
    solver.error = RuntimeError("boom")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(wall.WallError, match="k_W_mK"):
            wall.FurnaceWall(design(wall_layers=[{"thickness_m": 0.1, "k_W_mK": 0}], use_fem_wall=True, **h100)).run()
    assert len(caught) == 1


def test_every_run_reads_the_design_afresh(h100):
    d = design(wall_layers=TWO_LAYERS, **h100)
    fw = wall.FurnaceWall(d)
    first = fw.run()
    d.wall_layers = TWO_LAYERS[:1]
    assert fw.run().heat_flux > first.heat_flux
    assert fw._input is d


def test_a_failing_availability_test_passes_through(solver, h100):
    def broken():
        raise RuntimeError("probe failed")
    solver.JunctionLoss2D.is_available = staticmethod(broken)
    with pytest.raises(RuntimeError, match="probe failed"):
        wall.FurnaceWall(design(wall_layers=CYL_LAYERS, use_fem_wall=True, **h100)).run()
