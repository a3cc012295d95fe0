"""The type stubs kept beside every extension module: complete, current, and clean for mypy."""
import ast
import dataclasses
import importlib
import importlib.machinery
import importlib.util
import inspect
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import typing

import pytest

import kelvane

ROOT = pathlib.Path(kelvane.__path__[0])
REPO = pathlib.Path(__file__).resolve().parents[1]


def _extension_modules():
    found = []
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        for path in ROOT.rglob("*" + suffix):
            rel = path.relative_to(ROOT.parent).with_name(path.name.split(".", 1)[0])
            found.append(".".join(rel.parts))
    return sorted(set(found))


MODULES = _extension_modules()


def _stub(name):
    module = importlib.import_module(name)
    path = pathlib.Path(module.__file__)
    stub = path.with_name(path.name.split(".", 1)[0] + ".pyi")
    assert stub.is_file(), f"no stub beside {path}"
    tree = ast.parse(stub.read_text(), filename=str(stub))
    return module, tree


def _bound_names(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.TypeAlias):
            names.add(node.name.id)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update((a.asname or a.name).split(".")[0] for a in node.names)
    return names


def test_the_package_is_typed():
    assert (ROOT / "py.typed").is_file()
    assert len(MODULES) > 40


def _own(value):
    """False for what a module only imports from outside the package: other
    libraries' modules, functions and classes (stubs leave those out)."""
    if inspect.ismodule(value):
        return value.__name__.startswith("kelvane.")
    if callable(value) or isinstance(value, type) or typing.get_origin(value) is not None:
        owner = getattr(value, "__module__", None) or ""
        return owner == "kelvane" or owner.startswith("kelvane.")
    return True


@pytest.mark.parametrize("name", MODULES)
def test_stub_names_every_public_attribute(name):
    module, tree = _stub(name)
    public = {n for n in dir(module) if not n.startswith("_") and _own(getattr(module, n))}
    assert public - _bound_names(tree.body) == set()
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and isinstance(getattr(module, node.name, None), type):
            cls = getattr(module, node.name)
            if cls.__module__ != name:
                continue
            # Attributes a base class declares too (pydantic's model_config) are its stub's.
            own = {n for n in vars(cls) if not n.startswith("_")
                   and not any(hasattr(base, n) for base in cls.__mro__[1:])}
            assert own - _bound_names(node.body) == set(), node.name


# Generic types that say nothing of their elements without parameters.
BARE_GENERICS = {
    "list", "dict", "tuple", "set", "frozenset", "type", "List", "Dict", "Tuple", "Set", "FrozenSet", "Type",
    "Sequence", "MutableSequence", "Mapping", "MutableMapping", "Iterable", "Iterator", "Collection",
    "Callable", "ndarray", "NDArray",
}


def _bare_generics(annotation):
    """The bare generics an annotation names (`dict`, `numpy.ndarray`, `Callable`), not the ones it
    gives parameters (`dict[str, float]`, `NDArray[np.float64]`, `Callable[..., float]`)."""
    found = []

    def walk(node, subscripted=False):
        if isinstance(node, ast.Subscript):
            walk(node.value, True)
            walk(node.slice)
        elif isinstance(node, (ast.Name, ast.Attribute)):
            last = node.id if isinstance(node, ast.Name) else node.attr
            if last in BARE_GENERICS and not subscripted:
                found.append(ast.unparse(node))
        else:
            for child in ast.iter_child_nodes(node):
                walk(child)

    walk(annotation)
    return found


@pytest.mark.parametrize("text, bare", [
    ("dict", ["dict"]),
    ("numpy.ndarray | float", ["numpy.ndarray"]),
    ("dict[str, list] | None", ["list"]),
    ("Callable", ["Callable"]),
    ("collections.abc.Sequence[float] | NDArray[np.float64]", []),
    ("Callable[..., float]", []),
    ("tuple[()]", []),
])
def test_the_bare_generic_check_reads_annotations(text, bare):
    assert _bare_generics(ast.parse(text, mode="eval").body) == bare


@pytest.mark.parametrize("name", MODULES)
def test_function_annotations_give_element_types(name):
    _, tree = _stub(name)
    bare = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            a = node.args
            params = a.posonlyargs + a.args + a.kwonlyargs + [p for p in (a.vararg, a.kwarg) if p]
            for p in params:
                bare += [f"{node.name}({p.arg}: {b})" for b in _bare_generics(p.annotation)] if p.annotation else []
            if node.returns:
                bare += [f"{node.name}() -> {b}" for b in _bare_generics(node.returns)]
    assert not bare


# Fields and constants whose bare generic is what they are, with the reason.
BARE_KEPT = {
    ("kelvane.config.pharma_schemas", "FloatArray"):
        "a pydantic field type: the records validate an ndarray by isinstance, which an element type would change",
}

SOURCES = sorted(p for p in ROOT.rglob("*.py") if p.name != "conftest.py")


def _declared(tree, module):
    """(module, qualified name, annotation node) of the public fields and constants a module
    source or stub declares, type aliases among them; None for a pydantic model_config left
    without its annotation."""
    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
                yield from visit(node.body, prefix + node.name + ".")
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                if not node.target.id.startswith("_") or node.target.id == "__all__":
                    yield module, prefix + node.target.id, node.annotation
            elif isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
                name = node.targets[0].id
                if prefix and name == "model_config":
                    yield module, prefix + name, None
                elif not prefix and not name.startswith("_") and isinstance(node.value, ast.Subscript):
                    yield module, name, node.value  # a type alias
    yield from visit(tree.body, "")


def _all_declared():
    found = []
    for name in MODULES:
        found += _declared(_stub(name)[1], name)
    for path in SOURCES:
        rel = path.relative_to(ROOT.parent).with_suffix("")
        module = ".".join(rel.parts[:-1] if rel.name == "__init__" else rel.parts)
        found += _declared(ast.parse(path.read_text(), filename=str(path)), module)
    return found


def test_fields_and_constants_give_element_types():
    """Record fields, model fields and module constants of the stubs and the package sources name
    their element types (`dict[str, Any]`, `NDArray[np.float64]`, `tuple[str, ...]`), and every
    pydantic model_config is annotated, except the listed bare generics."""
    bare, unannotated, kept = [], [], set()
    for module, name, annotation in _all_declared():
        if annotation is None:
            unannotated.append(f"{module}.{name}")
        elif _bare_generics(annotation):
            if (module, name) in BARE_KEPT:
                kept.add((module, name))
            else:
                bare.append(f"{module}.{name}: {ast.unparse(annotation)}")
    assert not bare
    assert not unannotated
    assert kept == set(BARE_KEPT)


def test_the_kept_stubs_are_current(tmp_path):
    """The stubs in python/kelvane are what the generator makes of the built modules."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT.parent), os.environ.get("PYTHONPATH", "")]))
    subprocess.run([sys.executable, str(REPO / "scripts" / "stubgen.py"), "--out", str(tmp_path / "kelvane")],
                   env=env, check=True)
    made = {p.relative_to(tmp_path / "kelvane") for p in (tmp_path / "kelvane").rglob("*.pyi")}
    kept = {p.relative_to(REPO / "python" / "kelvane") for p in (REPO / "python" / "kelvane").rglob("*.pyi")}
    stale = sorted(str(p) for p in made ^ kept)
    stale += sorted(str(p) for p in made & kept
                    if (tmp_path / "kelvane" / p).read_text() != (REPO / "python" / "kelvane" / p).read_text())
    assert not stale, ("stubs out of date: " + ", ".join(stale) +
                       "; regenerate them with `scripts/dev stubs NAME` after `JOBS=3 scripts/dev build NAME`")


def _mypy(*args, cache):
    from mypy import api

    out, err, status = api.run(["--cache-dir", str(cache), "--no-error-summary", "--hide-error-context",
                                "--show-error-codes", "--no-pretty", *args])
    return status, out + err


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy-cache")


def test_mypy_finds_no_error_in_the_package(mypy_cache):
    status, out = _mypy("-p", "kelvane", cache=mypy_cache)
    assert status == 0, out


USER_SCRIPT = """\
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.core import psychrometrics
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel

h: float = psychrometrics.enthalpy("20", 0.008)
model = LyophilizationModel({"formulation": {}})
dp = psychrometrics.dew_point(20.0, 0.5, Pressure=101325.0)
state = psychrometrics.from_db_rh(20.0, 0.5)
print(state.enthalpie)
result = LyophilizationModel(LyophilizationInput()).run()
print(result.primary_drying_end_time + 1.0)
print(result.primary_drying_end)
"""

EXPECTED = [
    (5, "arg-type", 'Argument 1 to "enthalpy" has incompatible type "str"; expected "float"'),
    (6, "arg-type", 'Argument 1 to "LyophilizationModel" has incompatible type "dict[str, dict[Never, Never]]"'),
    (7, "call-arg", 'Unexpected keyword argument "Pressure" for "dew_point"'),
    (9, "attr-defined", '"PsychrometricState" has no attribute "enthalpie"'),
    (12, "attr-defined", '"LyophilizationResult" has no attribute "primary_drying_end"'),
]

# Containers the faces take only as exactly a list or a dict, a keyword misspelt, and the
# calls the same faces accept (a record's to_dict indexed by key among them, and arguments
# held in variables whose element types are inferred or declared plainly).
CONTAINER_SCRIPT = """\
from types import MappingProxyType
from typing import Any

import numpy as np
from numpy.typing import NDArray

from kelvane.analysis.sensitivity import MorrisSensitivity
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.core.fem_thermal_2d import JunctionLoss2D
from kelvane.core.heat_transfer import MaterialProperty
from kelvane.suites.pharma.lyophilization.calibration import CalibrationData, calibrate
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
from kelvane.suites.thermal.building_hvac.param_sweep import scan_design
from kelvane.suites.thermal.heatpump.cop_surface import CopMap

from kelvane.core.seasonal_performance import SeasonalPerformance
from kelvane.suites.pharma.lyophilization.energy import BatchEnergyResult
from kelvane.suites.thermal.building_hvac.design import hvac_design
from kelvane.suites.thermal.building_hvac.energy import run_energy_hourly
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
from kelvane.suites.thermal.furnace import fuel_ledger, transient
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput

hvac_design(BuildingHVACInput(), standards=("gb50189",))
fuel_ledger.zonal_uniformity((1200.0, 1190.0), 1200.0)
run_energy_hourly(BuildingHVACInput(), MappingProxyType({"peak_cooling_load_kw": 1.0}))
transient.run_transient_cycle(FurnaceDesignInput(), batch_load_kg=1.0, load_cp_kj_kgk=0.5, warmup_hours=1.0,
                              step_hour=0.5)
hvac_design(BuildingHVACInput(), standards=["gb50189"])
fuel_ledger.zonal_uniformity([1200.0, 1190.0], 1200.0)
run_energy_hourly(BuildingHVACInput(), {"peak_cooling_load_kw": 1.0})
transient.run_transient_cycle(FurnaceDesignInput(), batch_load_kg=1.0, load_cp_kj_kgk=0.5, warmup_hours=1.0,
                              step_hours=0.5)
iplv: float = SeasonalPerformance.ipvl({1.0: 3.1, 0.75: 3.6, 0.5: 4.0, 0.25: 3.8})


def total_kwh(energy: BatchEnergyResult) -> float:
    return energy.to_dict()["E_total_kWh"]


def typed_variables(design: BuildingHVACInput, base: LyophilizationInput, data: CalibrationData,
                    geometry: dict[str, Any], layers: list[dict[str, Any]], rows: list[dict[str, float]],
                    temps: list[float], k_table: list[list[float]], cp_table: tuple[NDArray[np.float64], ...]) -> None:
    fuel_ledger.zonal_uniformity(temps, 1200.0)
    MaterialProperty(k_table, (cp_table[0], cp_table[1]), 900.0)
    CopMap.from_rows(rows)
    vary = {"system_cop": [3.0, 4.0]}
    scan_design(design, vary)
    JunctionLoss2D().compute_psi_value(geometry, layers)
    t_range = [-30.0, -20.0, 10.0]
    compute_feasible_region(base, T_shelf_range=t_range, P_range=(10.0, 20.0, 10.0))
    bounds = {"h_shelf": [10.0, 30.0]}
    calibrate(data, base, bounds)
    MorrisSensitivity(lambda p: p["x"], bounds)
"""

CONTAINER_EXPECTED = [
    (24, "arg-type", 'Argument "standards" to "hvac_design" has incompatible type "tuple[str]"'),
    (25, "arg-type", 'Argument 1 to "zonal_uniformity" has incompatible type "tuple[float, float]"'),
    (26, "arg-type", 'Argument 2 to "run_energy_hourly" has incompatible type "MappingProxyType[str, float]"'),
    (27, "call-arg", 'Unexpected keyword argument "step_hour" for "run_transient_cycle"'),
]


@pytest.mark.parametrize("script, expected", [(USER_SCRIPT, EXPECTED), (CONTAINER_SCRIPT, CONTAINER_EXPECTED)],
                         ids=["mistakes", "containers"])
def test_mypy_reports_the_typed_mistakes_of_a_user_script(script, expected, tmp_path, mypy_cache):
    path = tmp_path / "user_script.py"
    path.write_text(script)
    status, out = _mypy(str(path), cache=mypy_cache)
    errors = re.findall(r"user_script\.py:(\d+): error: (.*)  \[([\w-]+)\]", out)
    found = [(int(line), code, text) for line, text, code in errors]
    assert status == 1
    assert len(found) == len(expected), out
    for (line, code, text), (want_line, want_code, want_text) in zip(found, expected):
        assert (line, code) == (want_line, want_code), out
        assert text.startswith(want_text), out


PLAIN_DEFAULTS = (bool, int, float, str, type(None))


def _runtime_defaults(module, path, node):
    """{name: default} of what the stub node at `path` (a function, or a record's fields)
    stands for at run time; {} where the runtime object has no such defaults."""
    obj = module
    for part in path:
        obj = getattr(obj, part, None)
    if isinstance(node, ast.ClassDef):
        if dataclasses.is_dataclass(obj):
            return {f.name: f.default for f in dataclasses.fields(obj) if f.default is not dataclasses.MISSING}
        fields = getattr(obj, "model_fields", None)
        return {n: f.default for n, f in (fields or {}).items() if not f.is_required() and f.default_factory is None}
    try:
        return {n: p.default for n, p in inspect.signature(obj).parameters.items() if p.default is not p.empty}
    except (TypeError, ValueError):
        return {}


def _elided(node):
    """Names of the stub node's defaults written `...`: parameters of a function, fields of a class."""
    if isinstance(node, ast.ClassDef):
        return [s.target.id for s in node.body if isinstance(s, ast.AnnAssign) and isinstance(s.target, ast.Name)
                and isinstance(s.value, ast.Constant) and s.value.value is Ellipsis]
    a = node.args
    positional = a.posonlyargs + a.args
    pairs = list(zip(positional[len(positional) - len(a.defaults):], a.defaults)) + list(zip(a.kwonlyargs,
                                                                                              a.kw_defaults))
    return [p.arg for p, d in pairs if isinstance(d, ast.Constant) and d.value is Ellipsis]


@pytest.mark.parametrize("name", MODULES)
def test_stubs_write_plain_defaults(name):
    """A default that is a number, text, flag or None is written as its value, as the runtime
    signature shows it, not as `...`."""
    module, tree = _stub(name)
    elided = []

    def visit(body, path):
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                names = _elided(node)
                if names:
                    runtime = _runtime_defaults(module, [*path, node.name], node)
                    elided.extend(f"{'.'.join([*path, node.name])}({n})" for n in names
                                  if type(runtime.get(n, ...)) in PLAIN_DEFAULTS)
                if isinstance(node, ast.ClassDef):
                    visit(node.body, [*path, node.name])

    visit(tree.body, [])
    assert not elided
