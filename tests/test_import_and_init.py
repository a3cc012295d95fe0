"""Loading the package again, reloading its records and initialising native objects twice.

Each case runs in a fresh interpreter: reloads and removals from sys.modules would otherwise
change the modules the rest of the suite uses.
"""
import json
import subprocess
import sys
import textwrap

import pytest


def _run(code, *args):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout


def test_a_record_of_the_reloaded_schemas_runs():
    # What an autoreloading notebook does: the schemas module is executed again, so its record
    # classes are new classes of the same names.
    out = json.loads(_run("""
        import importlib, json
        import kelvane.config.pharma_schemas as schemas
        from kelvane.suites.pharma.lyophilization.models import LyophilizationModel
        before = schemas.LyophilizationInput(n_nodes=12, dt_max=300.0)
        importlib.reload(schemas)
        after = schemas.LyophilizationInput(n_nodes=12, dt_max=300.0)
        runs = [LyophilizationModel(r).run().total_cycle_time for r in (after, before)]
        importlib.reload(schemas)  # `after` is now of an earlier definition the model never knew
        refused = []
        class LyophilizationInput:
            pass
        for inp in (after, LyophilizationInput(), 3):
            try:
                LyophilizationModel(inp)
            except TypeError as e:
                refused.append(str(e))
        print(json.dumps({"new_class": type(after) is not type(before), "runs": runs, "refused": refused}))
    """))
    assert out["new_class"] and out["runs"][0] == out["runs"][1] > 0
    assert out["refused"] == [
        "LyophilizationModel requires a LyophilizationInput; got a record of an earlier "
        "kelvane.config.pharma_schemas.LyophilizationInput: the class was defined again (module reloaded?) "
        "after the record was made; make the record from the module as it is now.",
        "LyophilizationModel requires a LyophilizationInput; got __main__.LyophilizationInput, another class "
        "of that name.",
        "LyophilizationModel requires a LyophilizationInput; got int.",
    ]


@pytest.mark.parametrize("again", ["reload", "import again"])
def test_records_built_after_the_schemas_are_defined_again(again):
    # Every native builder of a schemas record builds it of the classes the schemas module
    # defines now ("current"), from a record made after the schemas were defined again and from
    # one made before; a recipe written into a record made before is of that record's own
    # definitions ("earlier"), as it was before the schemas were defined again.
    out = json.loads(_run("""
        import importlib, json, pickle, sys
        import kelvane.config.pharma_schemas as schemas
        from kelvane.analysis.uncertainty import Distribution
        from kelvane.suites.pharma.lyophilization import feasible_region as fr, sensitivity as ls
        from kelvane.suites.pharma.lyophilization.models import LyophilizationModel
        before = schemas.LyophilizationInput(n_nodes=12, dt_max=300.0)
        if sys.argv[1] == "reload":
            importlib.reload(schemas)
        else:  # the scans' functions keep looking their collaborators up on these first modules
            for name in [n for n in sys.modules if n == "kelvane" or n.startswith("kelvane.")]:
                del sys.modules[name]
            import kelvane.config.pharma_schemas as schemas
        after = schemas.LyophilizationInput(n_nodes=12, dt_max=300.0)
        seen = []

        class Seeing(LyophilizationModel):
            def __init__(self, inp):
                seen.append(inp)
                super().__init__(inp)

        fr.LyophilizationModel = ls.LyophilizationModel = Seeing
        grid = dict(T_shelf_range=(-25.0, -24.0, 5.0), P_range=(10.0, 11.0, 5.0))
        dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
        builders = {
            "run": lambda inp: [LyophilizationModel(inp).run()],
            "recipe": lambda inp: [ls._apply_parameters(inp, {"nucleation_T": -15.0}).freeze_recipe],
            "grid scan": lambda inp: fr.compute_feasible_region(inp, **grid) and seen,
            "robust scan": lambda inp: fr.robust_feasible_region(inp, dists, n_mc=1, seed=1, **grid) and seen,
            "study": lambda inp: ls.lyo_sensitivity(inp, parameters=("T_shelf",), n_trajectories=1, seed=1) and seen,
            "_worker_region_point": lambda inp: fr._worker_region_point(inp.model_dump(mode="json"), -25.0, 10.0,
                                                                        True) and seen,
            "_worker_robust_point": lambda inp: fr._worker_robust_point(inp.model_dump(mode="json"), -25.0, 10.0,
                                                                        True, {}) and seen,
            "_worker_evaluate": lambda inp: ls._worker_evaluate(inp.model_dump(mode="json"), "cycle_time", {}) and seen,
        }
        found = {}
        for name, build in builders.items():
            for inp in (after, before):
                seen.clear()
                built = build(inp)
                kinds = {"current" if type(r) is getattr(schemas, type(r).__name__) else "earlier" for r in built}
                found.setdefault(name, []).append(sorted(kinds))
        result = LyophilizationModel(after).run()
        found["result kept"] = [pickle.loads(pickle.dumps(result)) == result,
                                schemas.LyophilizationResult.model_validate(result) is result]
        print(json.dumps(found))
    """, again))
    assert out == {"run": [["current"], ["current"]], "recipe": [["current"], ["earlier"]],
                   **{name: [["current"], ["current"]] for name in (
                       "grid scan", "robust scan", "study", "_worker_region_point", "_worker_robust_point",
                       "_worker_evaluate")},
                   "result kept": [True, True]}


@pytest.mark.parametrize("again", ["reload", "import again"])
def test_design_records_built_after_the_records_are_defined_again(again):
    # Every native builder of a suite's design records builds them of the classes its records
    # module defines now ("current"), from an input made after the module was defined again and
    # from one made before; a design variant is a copy of its input, so a variant of an input made
    # before is, with every record it holds, of that input's own definitions ("earlier"). The
    # third entry: a record built from the new input is an instance of the current class, pickles
    # and passes its model_validate.
    out = json.loads(_run("""
        import importlib, json, pickle, sys
        from pydantic import BaseModel
        sources = {"furnace": ("kelvane.suites.thermal.furnace.models", "FurnaceDesignInput"),
                   "building": ("kelvane.suites.thermal.building_hvac.models", "BuildingHVACInput")}
        models = {suite: importlib.import_module(name) for suite, (name, _) in sources.items()}
        from kelvane.suites.thermal.building_hvac import design, param_sweep as ps
        from kelvane.suites.thermal.furnace.fuel_ledger import furnace_design
        before = {suite: getattr(models[suite], cls)() for suite, (_, cls) in sources.items()}
        if sys.argv[1] == "reload":
            for module in models.values():
                importlib.reload(module)
        else:
            for name in [n for n in sys.modules if n == "kelvane" or n.startswith("kelvane.")]:
                del sys.modules[name]
            models = {suite: importlib.import_module(name) for suite, (name, _) in sources.items()}
        after = {suite: getattr(models[suite], cls)() for suite, (_, cls) in sources.items()}

        def records(obj):  # a record and the records its fields hold
            if isinstance(obj, BaseModel):
                yield obj
                for v in obj.__dict__.values():
                    yield from records(v)
            elif isinstance(obj, list):
                for v in obj:
                    yield from records(v)

        builders = {
            "furnace_design": ("furnace", furnace_design),
            "hvac_design": ("building", lambda inp: design.hvac_design(inp, standards=None)),
            "_set_wall_u": ("building", lambda inp: ps._set_wall_u(inp, 0.4)),
            "_set_shgc": ("building", lambda inp: ps._set_shgc(inp, 0.3)),
            "_set_cop": ("building", lambda inp: ps._set_cop(inp, 4.0)),
            "_make_candidate": ("building", lambda inp: ps._make_candidate(inp, 0.4, 0.3, 4.0)),
        }
        found = {}
        for name, (suite, build) in builders.items():
            module = models[suite]
            kinds = lambda built: sorted({"current" if type(r) is getattr(module, type(r).__name__) else "earlier"
                                          for r in records(built)})
            found[name] = [kinds(build(after[suite])), kinds(build(before[suite]))]
            built = build(after[suite])
            cls = getattr(module, type(built).__name__)
            found[name].append([isinstance(built, cls), pickle.loads(pickle.dumps(built)) == built,
                                cls.model_validate(built) is built])
        print(json.dumps(found))
    """, again))
    kept = [True, True, True]
    assert out == {"furnace_design": [["current"], ["current"], kept], "hvac_design": [["current"], ["current"], kept],
                   **{name: [["current"], ["earlier"], kept] for name in (
                       "_set_wall_u", "_set_shgc", "_set_cop", "_make_candidate")}}


def test_the_package_imported_again_has_every_name():
    out = json.loads(_run("""
        import importlib, json, sys
        import kelvane.core.building_envelope as first
        import kelvane.suites.thermal.building_hvac.loads
        names = sorted(vars(first))
        for name in [n for n in sys.modules if n == "kelvane" or n.startswith("kelvane.")]:
            del sys.modules[name]
        import kelvane.core.building_envelope as again
        import kelvane.suites.thermal.building_hvac.loads as loads
        importlib.reload(again)  # executing the extension once more changes nothing either
        layer = again.Layer(0.2, 0.8, 1800.0, 900.0)
        print(json.dumps({
            "same_names": sorted(vars(again)) == names, "new_module": again is not first,
            "own_spec": again.__spec__ is not first.__spec__, "loads": loads.__name__,
            "u": again.Construction("wall", [layer]).u_value() == first.Construction("wall", [layer]).u_value(),
        }))
    """))
    assert out == {"same_names": True, "new_module": True, "own_spec": True,
                   "loads": "kelvane.suites.thermal.building_hvac.loads", "u": True}


def test_the_analyses_load_without_numpy():
    out = _run("""
        import sys
        import kelvane.analysis.sensitivity as sa
        print("numpy" in sys.modules)
        import inspect
        print(list(inspect.signature(sa.SobolSensitivity).parameters)[:2])
        print(sa.MorrisSensitivity(lambda p: p["x"], {"x": (0.0, 1.0)}, seed=1).analyze().mu_star)
    """)
    assert out.splitlines() == ["False", "['model', 'bounds']", "{'x': 1.0}"]


CLASSES = """
from kelvane.analysis.sensitivity import MorrisSensitivity, SobolSensitivity
from kelvane.analysis.uncertainty import Distribution
from kelvane.core.building_envelope import Construction, EnvelopeModel, Layer
from kelvane.core.chiller_loop import TranscriticalCycle, VaporCompressionCycle
from kelvane.core.heat_transfer import BoundaryCondition, MaterialProperty
from kelvane.core.hvac_system import HVACSystemModel
from kelvane.core.stefan_front import InterfaceCondition, StefanFrontSolver

dried, frozen = MaterialProperty(0.05, 1250.0, 150.0), MaterialProperty(2.3, 1950.0, 950.0)
CALLS = [
    (Distribution, ("normal",), {"mean": 0.0, "std": 1.0}),
    (MorrisSensitivity, (lambda p: p["a"], {"a": (0.0, 1.0)}), {"seed": 1}),
    (SobolSensitivity, (lambda p: p["a"], {"a": (0.0, 1.0)}), {"n_samples": 4, "seed": 1}),
    (Layer, (0.2, 0.8, 1800.0, 900.0), {}),
    (Construction, ("wall", [Layer(0.2, 0.8, 1800.0, 900.0)]), {}),
    (EnvelopeModel, (None,), {}),
    (BoundaryCondition, ("convection", 10.0), {"T_inf": 20.0}),
    (MaterialProperty, (0.05, 1250.0, 150.0), {}),
    (HVACSystemModel, (), {"rated_cop": 4.0}),
    (VaporCompressionCycle, ("R134a",), {}),
    (TranscriticalCycle, (), {}),
    (StefanFrontSolver, (0.01, 6, 6, dried, frozen, 2.84e6, InterfaceCondition(2.84e6, interface_temperature=-25.0)),
     {}),
]
"""


@pytest.mark.parametrize("mode", ["off", "on"])
def test_native_objects_initialise_once_with_plain_messages(mode):
    # "on": the checked mode the suite runs in, whose constructors are Python functions too.
    out = json.loads(_run(textwrap.dedent("""
        import json, sys, warnings
        from kelvane import _typecheck
        if sys.argv[1] == "on":
            _typecheck.enable()
    """) + CLASSES + textwrap.dedent("""
        warnings.simplefilter("error")  # nanobind's own warnings would be errors
        found = {}
        for cls, args, kwargs in CALLS:
            obj = cls(*args, **kwargs)
            texts = []
            try:
                obj.__init__(*args, **kwargs)
            except TypeError as e:
                texts.append(str(e))
            sub = type("Sub", (cls,), {"__init__": lambda self: None})()
            for step in (repr, lambda o: o == o):
                try:
                    step(sub)
                except TypeError as e:
                    texts.append(str(e))
            try:
                cls.__init__(sub, *args, **kwargs)  # initialising it later works
                texts.append(type(repr(sub)).__name__)
            except Exception as e:
                texts.append(repr(e))
            found[cls.__name__] = texts
        print(json.dumps(found))
    """), mode))
    assert len(out) == 12
    native_repr = {"Distribution", "Layer", "Construction", "BoundaryCondition", "MaterialProperty",
                   "HVACSystemModel"}
    for name, texts in out.items():
        again = f"{name} object is already initialised: {name}.__init__ runs once per object"
        not_yet = f"Sub object is not initialised: {name}.__init__ has not run on it"
        # A class without a native __repr__ or __eq__ answers with object's own, no error.
        assert texts[0] == again and texts[-1] == "str", (name, texts)
        assert set(texts[1:-1]) <= {not_yet} and (name not in native_repr or texts[1] == not_yet), (name, texts)


# A Ctrl-C while an extension's body runs, here while it imports the pools' module.
INTERRUPTED_LOAD = """
import sys
class Interrupting:
    def find_spec(self, name, path=None, target=None):
        if name == "concurrent.futures":
            raise KeyboardInterrupt
sys.meta_path.insert(0, Interrupting())
try:
    import kelvane.suites.pharma.lyophilization.feasible_region
except BaseException as e:
    print(type(e).__name__)
"""


def test_an_interrupt_while_an_extension_loads_leaves_as_itself():
    proc = subprocess.run([sys.executable, "-c", INTERRUPTED_LOAD], capture_output=True, text=True, timeout=120)
    assert (proc.stdout, proc.stderr) == ("KeyboardInterrupt\n", "")
