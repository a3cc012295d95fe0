"""The Python-level signatures of the extension modules' functions: annotations and frames."""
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


def _public_functions(module):
    for name, value in sorted(vars(module).items()):
        if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
            continue
        if isinstance(value, type):
            for attr, member in vars(value).items():
                if attr.startswith("_") and attr != "__init__":
                    continue
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if isinstance(member, property):
                    member = member.fget
                if isinstance(member, types.FunctionType):
                    yield f"{name}.{attr}", member
        elif isinstance(value, types.FunctionType):
            yield name, value


@pytest.mark.parametrize("name", _extension_modules())
def test_every_public_function_is_annotated(name):
    module = importlib.import_module(name)
    missing = []
    for qualname, fn in _public_functions(module):
        sig = inspect.signature(fn)
        bare = [p for p, v in sig.parameters.items() if v.annotation is v.empty and p not in ("self", "cls")]
        if bare or sig.return_annotation is sig.empty:
            missing.append(f"{qualname}{sig}")
    assert not missing


@pytest.mark.parametrize("target, text", [
    (lambda: importlib.import_module("kelvane.core.chiller_loop").VaporCompressionCycle, "(refrigerant: str)"),
    (lambda: importlib.import_module("kelvane.core.chiller_loop").TranscriticalCycle,
     "(refrigerant: str = 'R744')"),
    (lambda: importlib.import_module("kelvane.core.phase_equilibrium").PhaseEquilibrium.ice_saturation_pressure,
     "(T_C: float | NDArray[numpy.float64]) -> float | NDArray[numpy.float64]"),
])
def test_native_classes_and_static_methods_answer_signature(target, text):
    assert str(inspect.signature(target())) == text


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
