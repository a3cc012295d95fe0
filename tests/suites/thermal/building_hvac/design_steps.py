"""The design module imports the four building steps when it loads. Where a step
module is not present in this tree, a stand-in that refuses to run is put in
sys.modules so the pipeline can be loaded and tested with replaced steps."""
import importlib
import sys
import types

PKG = "kelvane.suites.thermal.building_hvac"
STEPS = {"loads": "run_loads", "energy": "run_energy", "junction_loss": "run_junction_loss",
         "compliance": "run_compliance"}


def _refuse(*args, **kwargs):
    raise NotImplementedError("stand-in step: replace it in the test")


def missing_steps():
    out = []
    for mod in STEPS:
        try:
            importlib.import_module(f"{PKG}.{mod}")
        except ModuleNotFoundError as e:
            if e.name != f"{PKG}.{mod}":
                raise
            out.append(mod)
    return out


def load(name):
    """Import PKG.name with stand-ins for missing steps; returns (module, cleanup)."""
    injected = []
    for mod in missing_steps():
        stub = types.ModuleType(f"{PKG}.{mod}")
        setattr(stub, STEPS[mod], _refuse)
        sys.modules[stub.__name__] = stub
        injected.append(stub.__name__)
    module = importlib.import_module(f"{PKG}.{name}")

    def cleanup():
        if injected:
            for n in injected + [f"{PKG}.design", f"{PKG}.param_sweep"]:
                sys.modules.pop(n, None)

    return module, cleanup


def requires_steps():
    """Skip mark for tests that run the real pipeline."""
    import pytest

    missing = missing_steps()
    return pytest.mark.skipif(bool(missing), reason=f"building steps not in this tree: {', '.join(missing)}")
