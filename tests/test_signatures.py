"""The Python-level signatures of the extension modules' functions, classes and methods: annotations and
frames."""
import importlib
import importlib.machinery
import inspect
import pathlib
import traceback
import types

import pytest

import kelvane
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization import feasible_region


def test_annotations_are_objects_a_type_checker_reads():
    sig = inspect.signature(feasible_region.compute_feasible_region)
    assert sig.parameters["base"].annotation is LyophilizationInput
    assert sig.parameters["coarse"].annotation is bool
    assert sig.return_annotation is feasible_region.FeasibleRegionResult
    assert "base: kelvane.config.pharma_schemas.LyophilizationInput" in str(sig)


def test_a_traceback_names_the_module_of_the_call():
    with pytest.raises(Exception) as info:
        feasible_region.compute_feasible_region(None)
    frames = traceback.extract_tb(info.tb)
    names = [(f.filename, f.name) for f in frames]
    assert ("<kelvane.suites.pharma.lyophilization.feasible_region>", "compute_feasible_region") in names
    assert all(f.filename != "<string>" for f in frames)


def _extension_modules():
    root = pathlib.Path(kelvane.__path__[0])
    paths = {p for s in importlib.machinery.EXTENSION_SUFFIXES for p in root.rglob("*" + s)}
    return sorted({".".join(p.relative_to(root.parent).with_name(p.name.split(".", 1)[0]).parts)
                   for p in paths} - {"kelvane._selfcheck"})


def _public_callables(module):
    """(name, callable, whether a return annotation is due) of the module's public functions,
    its public classes (their constructors) and their classes' public methods, static and class
    methods and property accessors, whatever made them (Python, data classes, nanobind)."""
    for name, value in sorted(vars(module).items()):
        if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
            continue
        if isinstance(value, type):
            if issubclass(value, BaseException):
                continue  # error classes take (*args), checked with the docstrings
            yield name, value, False
            for attr, member in vars(value).items():
                if attr.startswith("_") and not (attr == "__init__" and isinstance(member, types.FunctionType)):
                    continue
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if isinstance(member, property):
                    yield from ((f"{name}.{attr}", fn, True) for fn in (member.fget, member.fset) if fn is not None)
                elif callable(member) and not isinstance(member, type):
                    yield f"{name}.{attr}", member, True
        elif callable(value):
            yield name, value, True


def _signature(target):
    """inspect.signature(target); None for a class without a constructor (its instances come
    from the module's functions), which must refuse to be called."""
    try:
        return inspect.signature(target)
    except ValueError:
        if not isinstance(target, type):
            raise
        with pytest.raises(TypeError, match="no constructor defined"):
            target()
        return None


@pytest.mark.parametrize("name", _extension_modules())
def test_every_public_function_is_annotated(name):
    module = importlib.import_module(name)
    missing = []
    for qualname, target, returns in _public_callables(module):
        try:
            sig = _signature(target)
        except (TypeError, ValueError) as e:
            missing.append(f"{qualname}: {e}")
            continue
        if sig is None:
            continue
        bare = [p for p, v in sig.parameters.items() if v.annotation is v.empty and p not in ("self", "cls")]
        if bare or (returns and sig.return_annotation is sig.empty):
            missing.append(f"{qualname}{sig}")
    assert not missing


@pytest.mark.parametrize("target, text", [
    (lambda: importlib.import_module("kelvane.core.chiller_loop").VaporCompressionCycle, "(refrigerant: str)"),
    (lambda: importlib.import_module("kelvane.core.chiller_loop").TranscriticalCycle,
     "(refrigerant: str = 'R744')"),
    (lambda: importlib.import_module("kelvane.core.phase_equilibrium").PhaseEquilibrium.ice_saturation_pressure,
     "(T_C: float | NestedRealArrayLike) -> float | NDArray[numpy.float64]"),
    (lambda: importlib.import_module("kelvane.analysis.uncertainty").Distribution, "(kind: str, **params: float)"),
    (lambda: importlib.import_module("kelvane.analysis.uncertainty").Distribution.uniform,
     "(low: float, high: float) -> kelvane.analysis.uncertainty.Distribution"),
    (lambda: importlib.import_module("kelvane.core.weather_data").WeatherYear.temperature_series,
     "(self) -> NDArray[numpy.float64]"),
    (lambda: importlib.import_module("kelvane.core.heat_transfer").BoundaryCondition.value.fset,
     "(self, value: float) -> None"),
    (lambda: importlib.import_module("kelvane.suites.pharma.lyophilization.energy").BatchEnergyResult.to_dict,
     "(self) -> dict[str, float]"),
])
def test_native_classes_and_static_methods_answer_signature(target, text):
    assert str(inspect.signature(target())) == text


def test_a_native_method_checks_its_self():
    from kelvane.analysis.uncertainty import Distribution

    with pytest.raises(TypeError) as e:
        Distribution.ppf(0.5, 0.5)
    assert str(e.value) == "Argument 'self' has incorrect type (expected Distribution, got float)"

    class Unset(Distribution):
        def __init__(self):
            pass

    with pytest.raises(TypeError) as e:
        Unset().mean()
    assert str(e.value) == "Unset object is not initialised: Distribution.__init__ has not run on it"

    class Shifted(Distribution):
        def mean(self):
            return super().mean() + 1.0

    assert Shifted("uniform", low=0.0, high=2.0).mean() == 2.0


def test_a_faulthandler_dump_names_the_module(tmp_path):
    import faulthandler

    import numpy as np

    from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain

    dump = tmp_path / "dump.txt"
    with dump.open("w") as out:
        def callback(t, T):
            faulthandler.dump_traceback(out, all_threads=False)

        solver = HeatTransferSolver2D(RectangularDomain(1.0, 1.0, 3, 3))
        solver.solve(np.zeros((3, 3)), BC2D("neumann", "neumann", 0.0, 0.0), (0.0, 1.0), 1.0, callback=callback)
    text = dump.read_text()
    assert 'File "<kelvane.core.plate_conduction_2d>", line 3 in solve' in text
    assert "<string>" not in text
