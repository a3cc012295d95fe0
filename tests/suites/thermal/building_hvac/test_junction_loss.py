"""Thermal-bridge Psi values with the 2-D section solver and their tabulated fallback."""
import inspect
import subprocess
import sys
import types
import warnings

import pytest

from kelvane.core.fem_thermal_2d import JunctionLoss2D
from kelvane.suites.thermal.building_hvac import junction_loss as jl
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput, JunctionDefinition

UNAVAILABLE = "use_fem_junction_loss=true but FEniCSx is unavailable: using EN ISO 14683 default Psi values"
SLAB_GEOMETRY = {"width": 1.0, "nx": 20, "ny": 20,
                 "wall_layers": [{"thickness": 0.2, "material": "concrete"}, {"thickness": 0.1, "material": "eps"}],
                 "inclusions": [{"x0": 0.4, "x1": 0.6, "y0": 0.0, "y1": 0.3, "material": "concrete"}]}
SLAB_MATERIALS = [{"name": "concrete", "k": 2.3}, {"name": "eps", "k": 0.035}]


def bridge(kind, geometry=None, materials=None):
    return JunctionDefinition(type=kind, geometry_params=geometry or {}, materials=materials or [])


def design(bridges, fem):
    return BuildingHVACInput(junction_losses=bridges, use_fem_junction_loss=fem)


def run(d):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = jl.run_junction_loss(d)
    return result, caught


@pytest.fixture
def fake_solver(monkeypatch):
    """A stand-in solver module whose psi values are taken from `values` in call order."""
    values = []
    mod = types.ModuleType("kelvane.core.fem_thermal_2d")

    class Solver:
        @staticmethod
        def is_available():
            return True

        def compute_psi_value(self, geometry, materials, use_fem):
            v = values.pop(0)
            if isinstance(v, BaseException):
                raise v
            return types.SimpleNamespace(psi=v)

    mod.JunctionLoss2D = Solver
    monkeypatch.setitem(sys.modules, "kelvane.core.fem_thermal_2d", mod)
    return values


def test_module_constants_and_names():
    assert jl.__all__ == ["BuildingJunctionLoss", "run_junction_loss"]
    assert jl._DEFAULT_PSI == {"window_frame": 0.15, "balcony_slab": 0.95, "beam_column": 0.90}
    assert list(jl._DEFAULT_PSI) == ["window_frame", "balcony_slab", "beam_column"]
    assert jl._ENG == jl.load_key_values("junction_loss_psi_defaults")
    assert jl.BuildingJunctionLoss.__doc__ == "Evaluate thermal-bridge linear transmittances."
    assert list(inspect.signature(jl.run_junction_loss).parameters) == ["design_input"]
    code = ("import sys, kelvane.suites.thermal.building_hvac.junction_loss; "
            "print('kelvane.core.fem_thermal_2d' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


def test_not_requested_uses_the_data_set_without_asking(monkeypatch):
    def boom():
        raise AssertionError("availability asked")

    monkeypatch.setattr(jl.BuildingJunctionLoss, "_fem_available", staticmethod(boom))
    bridges = [bridge("window_frame"), bridge("balcony_slab"), bridge("beam_column"), bridge("parapet")]
    r, caught = run(design(bridges, False))
    assert r == {"junction_loss_psi_values": {"window_frame": 0.15, "balcony_slab": 0.95, "beam_column": 0.90,
                                              "parapet": 0.1},
                 "used_fem": False}
    assert list(r) == ["junction_loss_psi_values", "used_fem"] and not caught


@pytest.mark.parametrize("bridges", [None, []])
def test_no_bridges(bridges, section_backend):
    assert run(design(bridges, True)) == ({"junction_loss_psi_values": {}, "used_fem": False}, [])
    section_backend("unavailable")
    r, caught = run(design(bridges, True))
    assert r == {"junction_loss_psi_values": {}, "used_fem": False}
    assert [str(w.message) for w in caught] == [UNAVAILABLE]


def test_requested_but_unavailable_warns_once(section_backend):
    section_backend("unavailable")
    r, caught = run(design([bridge("window_frame"), bridge("balcony_slab"), bridge("other")], True))
    assert r == {"junction_loss_psi_values": {"window_frame": 0.15, "balcony_slab": 0.95, "other": 0.1},
                 "used_fem": False}
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, UNAVAILABLE)]
    assert caught[0].filename == __file__


def test_real_solver_psi_and_one_failing_bridge():
    good = bridge("beam_column", SLAB_GEOMETRY, SLAB_MATERIALS)
    expected = JunctionLoss2D().compute_psi_value(SLAB_GEOMETRY, SLAB_MATERIALS, use_fem=True).psi
    r, caught = run(design([bridge("balcony_slab"), good, bridge("parapet")], True))
    assert r["junction_loss_psi_values"] == {"balcony_slab": 0.95, "beam_column": expected, "parapet": 0.1}
    assert r["used_fem"] is True and expected > 0.9
    # The empty section of the design record makes the solver name its missing key.
    assert [str(w.message) for w in caught] == [
        "FEM Psi failed for 'balcony_slab' ('wall_layers'); using EN ISO 14683 default",
        "FEM Psi failed for 'parapet' ('wall_layers'); using EN ISO 14683 default"]
    assert all(w.filename == __file__ for w in caught)


def test_failing_backend_falls_back_for_every_bridge(section_backend):
    section_backend("failing")
    r, caught = run(design([bridge("window_frame", SLAB_GEOMETRY, SLAB_MATERIALS)], True))
    assert r == {"junction_loss_psi_values": {"window_frame": 0.15}, "used_fem": True}
    assert [str(w.message) for w in caught] == [
        "FEM Psi failed for 'window_frame' (2-D section solver failed (test mode)); using EN ISO 14683 default"]


def test_solver_results_are_floats_and_repeats_keep_the_first_place(fake_solver):
    fake_solver.extend([1, 0.05, "0.5", 0.08])
    r, caught = run(design([bridge("a"), bridge("window_frame"), bridge("b"), bridge("window_frame")], True))
    assert r["junction_loss_psi_values"] == {"a": 1.0, "window_frame": 0.08, "b": 0.5}
    assert list(r["junction_loss_psi_values"]) == ["a", "window_frame", "b"]
    assert type(r["junction_loss_psi_values"]["a"]) is float and not caught


def test_what_passes_through(fake_solver, monkeypatch):
    fake_solver.append(ValueError("bad slab"))
    r, caught = run(design([bridge("balcony_slab")], True))
    assert r["junction_loss_psi_values"] == {"balcony_slab": 0.95} and r["used_fem"] is True
    assert [str(w.message) for w in caught] == ["FEM Psi failed for 'balcony_slab' (bad slab); using EN ISO 14683 default"]
    fake_solver.append(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        jl.run_junction_loss(design([bridge("balcony_slab")], True))
    fake_solver.append(types.SimpleNamespace())  # a psi that float() refuses
    r, caught = run(design([bridge("x")], True))
    assert r["junction_loss_psi_values"] == {"x": 0.1} and len(caught) == 1
    # A solver that cannot be imported is an error, not an unavailable path.
    monkeypatch.setitem(sys.modules, "kelvane.core.fem_thermal_2d", None)
    with pytest.raises(ModuleNotFoundError):
        jl.run_junction_loss(design([], True))
    with pytest.raises(ModuleNotFoundError):
        jl.BuildingJunctionLoss(design([], True))._bridge_psi(bridge("x"), True)
    assert jl.BuildingJunctionLoss(design([], True))._bridge_psi(bridge("x"), 0) == 0.1


def test_used_fem_is_the_availability_answer(monkeypatch):
    monkeypatch.setattr(jl.BuildingJunctionLoss, "_fem_available", staticmethod(lambda: 1))
    monkeypatch.setattr(jl.BuildingJunctionLoss, "_bridge_psi", lambda self, b, fem: 0.2)
    d = design([bridge("a")], True)
    assert jl.BuildingJunctionLoss(d).run() == {"junction_loss_psi_values": {"a": 0.2}, "used_fem": 1}
    assert d.junction_losses == [bridge("a")]


def test_failure_text_is_shown_as_str_gives_it(fake_solver):
    # Any text, lone surrogates included, reaches the warning unchanged.
    fake_solver.append(ValueError("bad \udcff section"))
    r, caught = run(types.SimpleNamespace(
        junction_losses=[types.SimpleNamespace(type="ledge\ud800", geometry_params={}, materials=[])],
        use_fem_junction_loss=True))
    assert r == {"junction_loss_psi_values": {"ledge\ud800": 0.1}, "used_fem": True}
    assert [str(w.message) for w in caught] == [
        "FEM Psi failed for 'ledge\ud800' (bad \udcff section); using EN ISO 14683 default"]
    assert caught[0].category is UserWarning and caught[0].filename == __file__


class Raises:
    def __bool__(self):
        raise RuntimeError("no truth")

    def __iter__(self):
        raise RuntimeError("no iteration")


@pytest.mark.parametrize("inp, exc, text", [
    (None, AttributeError, "junction_losses"),
    (types.SimpleNamespace(junction_losses=[], use_fem_junction_loss=Raises()), RuntimeError, "no truth"),
    (types.SimpleNamespace(junction_losses=Raises(), use_fem_junction_loss=False), RuntimeError, "no truth"),
    (types.SimpleNamespace(junction_losses=[types.SimpleNamespace(type=[1])], use_fem_junction_loss=False),
     TypeError, "unhashable"),
    (types.SimpleNamespace(junction_losses=[object()], use_fem_junction_loss=False), AttributeError, "type"),
])
def test_hostile_inputs_pass_through(inp, exc, text):
    with pytest.raises(exc, match=text):
        jl.run_junction_loss(inp)
