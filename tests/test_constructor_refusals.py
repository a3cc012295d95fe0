"""A native class whose constructor refuses an argument leaves the caller's objects as they were.

Python allocates an instance before its __init__ runs; when the C++ constructor refuses, the
instance stays behind unconstructed for as long as the error's traceback holds the frame of a
subclass's __init__ (or of the checked mode's Python __init__). The collector must then neither
read nor release what the failed constructor left in its storage. Each case runs in its own
interpreter, since the fault it guards against ends the process: the refusal is provoked again
and again with the error kept alive in a frame and left in a reference cycle, the collector
runs many times, and the objects the caller passed must still work and hold exactly the
references they held before.
"""
import gc
import importlib
import pathlib
import subprocess
import sys
from dataclasses import dataclass
from typing import Any, Callable

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
ROUNDS = 20


def _stefan_front_arguments() -> dict[str, Any]:
    from kelvane.core import heat_transfer, stefan_front

    k = lambda T: 0.05 + 0.0 * T  # noqa: E731
    return {"dried": heat_transfer.MaterialProperty(k, 1000.0, 200.0),
            "frozen": heat_transfer.MaterialProperty(2.2, 2000.0, 917.0),
            "k": k,
            # neither a mass-transfer model nor an interface temperature: refused after the
            # materials were taken
            "interface": stefan_front.InterfaceCondition(latent_heat=2.84e6)}


def _uses_stefan_front(o: dict[str, Any]) -> bool:
    return (o["dried"].get_k(-20.0) == 0.05 and o["frozen"].get_k(-20.0) == 2.2 and o["k"](1.0) == 0.05
            and o["interface"].latent_heat == 2.84e6)


def _layer() -> Any:
    from kelvane.core import building_envelope

    return building_envelope.Layer(0.2, 1.0, 2000.0, 900.0)


def _fresh_text(*parts: str) -> str:
    return "".join(parts)  # a new str object, not an interned constant


@dataclass(frozen=True)
class Case:
    module: str
    cls: str
    error: type[BaseException]
    make: Callable[[], dict[str, Any]]  # fresh objects the caller passes
    call: Callable[[dict[str, Any]], tuple[tuple[Any, ...], dict[str, Any]]]  # (args, kwargs) of them
    use: Callable[[dict[str, Any]], bool]  # the objects still do what they did


CASES = {
    "MorrisSensitivity-reversed-bounds": Case(
        "kelvane.analysis.sensitivity", "MorrisSensitivity", ValueError,
        lambda: {"model": lambda p: 2.0 * p["a"], "bounds": {"a": (1.0, 0.0)}},
        lambda o: ((o["model"], o["bounds"]), {}),
        lambda o: o["model"]({"a": 1.5}) == 3.0 and list(o["bounds"]) == ["a"]),
    "MorrisSensitivity-text-seed": Case(
        "kelvane.analysis.sensitivity", "MorrisSensitivity", TypeError,
        lambda: {"model": lambda p: 2.0 * p["a"], "bounds": {"a": (0.0, 1.0)}, "seed": _fresh_text("x", "y")},
        lambda o: ((o["model"], o["bounds"]), {"seed": o["seed"]}),
        lambda o: o["model"]({"a": 1.5}) == 3.0 and o["seed"] == "xy"),
    "MorrisSensitivity-no-trajectories": Case(
        "kelvane.analysis.sensitivity", "MorrisSensitivity", ValueError,
        lambda: {"model": lambda p: 2.0 * p["a"], "bounds": {"a": (0.0, 1.0)}},
        lambda o: ((o["model"], o["bounds"]), {"n_trajectories": 0, "seed": 3}),
        lambda o: o["model"]({"a": 1.5}) == 3.0),
    "SobolSensitivity-reversed-bounds": Case(
        "kelvane.analysis.sensitivity", "SobolSensitivity", ValueError,
        lambda: {"model": lambda p: p["a"] + p["b"], "bounds": {"a": (0.0, 1.0), "b": (2.0, 2.0)}},
        lambda o: ((o["model"], o["bounds"]), {}),
        lambda o: o["model"]({"a": 1.0, "b": 2.0}) == 3.0),
    "SobolSensitivity-confidence": Case(
        "kelvane.analysis.sensitivity", "SobolSensitivity", ValueError,
        lambda: {"model": lambda p: p["a"], "bounds": {"a": (0.0, 1.0)}},
        lambda o: ((o["model"], o["bounds"]), {"n_samples": 4, "seed": 1, "confidence": 2.0}),
        lambda o: o["model"]({"a": 0.25}) == 0.25),
    "Distribution": Case(
        "kelvane.analysis.uncertainty", "Distribution", ValueError,
        lambda: {"kind": _fresh_text("uni", "forn"), "low": float("0.5")},
        lambda o: ((o["kind"],), {"low": o["low"]}),
        lambda o: o["kind"] == "uniforn" and o["low"] == 0.5),
    "BoundaryCondition": Case(
        "kelvane.core.heat_transfer", "BoundaryCondition", TypeError,
        lambda: {"type": _fresh_text("convec", "tion"), "value": _fresh_text("5"), "T_inf": lambda t: 20.0 + t},
        lambda o: ((o["type"], o["value"], o["T_inf"]), {}),
        lambda o: o["T_inf"](1.0) == 21.0),
    "MaterialProperty": Case(
        "kelvane.core.heat_transfer", "MaterialProperty", ValueError,
        lambda: {"k": lambda T: 0.1, "cp": lambda T: 1500.0},
        lambda o: ((o["k"], o["cp"], -1.0), {}),  # a negative density, refused after k and cp were taken
        lambda o: o["k"](0.0) == 0.1 and o["cp"](0.0) == 1500.0),
    "StefanFrontSolver": Case(
        "kelvane.core.stefan_front", "StefanFrontSolver", ValueError, _stefan_front_arguments,
        lambda o: ((0.01, 5, 5, o["dried"], o["frozen"], 2.84e6, o["interface"]), {}),
        _uses_stefan_front),
    "VaporCompressionCycle": Case(
        "kelvane.core.chiller_loop", "VaporCompressionCycle", ValueError,
        lambda: {"refrigerant": _fresh_text("R", "999")},
        lambda o: ((o["refrigerant"],), {}),
        lambda o: o["refrigerant"] == "R999"),
    "TranscriticalCycle": Case(
        "kelvane.core.chiller_loop", "TranscriticalCycle", ValueError,
        lambda: {"refrigerant": _fresh_text("R", "999")},
        lambda o: ((), {"refrigerant": o["refrigerant"]}),
        lambda o: o["refrigerant"] == "R999"),
    "HVACSystemModel": Case(
        "kelvane.core.hvac_system", "HVACSystemModel", TypeError,
        lambda: {"system_type": [_fresh_text("heat_", "pump")]},
        lambda o: ((), {"system_type": o["system_type"]}),
        lambda o: o["system_type"] == ["heat_pump"]),
    "Layer": Case(
        "kelvane.core.building_envelope", "Layer", ValueError,
        lambda: {"thickness": float("-0.1")},
        lambda o: ((o["thickness"], 1.0, 2000.0, 900.0), {}),
        lambda o: o["thickness"] == -0.1),
    "Construction": Case(
        "kelvane.core.building_envelope", "Construction", TypeError,
        lambda: {"layer": _layer(), "stranger": lambda: "kept"},
        lambda o: ((_fresh_text("wa", "ll"), [o["layer"], o["stranger"]]), {}),
        lambda o: abs(o["layer"].thickness - 0.2) < 1e-15 and o["stranger"]() == "kept"),
    "WeatherYear": Case(  # made by load_city only: no constructor at all
        "kelvane.core.weather_data", "WeatherYear", TypeError,
        lambda: {"city": _fresh_text("Bei", "jing")},
        lambda o: ((o["city"],), {}),
        lambda o: o["city"] == "Beijing"),
}

MODES = ["plain", "subclass", "checked"]


def _refused_in_a_cycle(cls, args, kwargs, error):
    try:
        cls(*args, **kwargs)
    except error as e:
        err = e  # noqa: F841 - frame -> err -> traceback -> frame: a cycle only the collector frees
        return
    raise AssertionError("the constructor accepted the arguments")


def _refused_and_kept(cls, args, kwargs, error, keep):
    try:
        cls(*args, **kwargs)
    except error as e:
        keep.append(e)  # alive: its traceback holds every frame down to the refused __init__
        return
    raise AssertionError("the constructor accepted the arguments")


def run_case(case_id: str, mode: str) -> None:
    """One case in this interpreter; ends with "ok" on stdout."""
    if mode == "checked":
        from kelvane import _typecheck

        _typecheck.enable()
    case = CASES[case_id]
    cls = getattr(importlib.import_module(case.module), case.cls)
    if mode == "subclass":
        native = cls

        class Derived(native):  # type: ignore[misc, valid-type]
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)

        cls = Derived
    kept: list[BaseException] = []
    passed = []
    for _ in range(ROUNDS):
        objects = case.make()
        counts = {name: sys.getrefcount(obj) for name, obj in objects.items()}
        args, kwargs = case.call(objects)
        _refused_in_a_cycle(cls, args, kwargs, case.error)
        _refused_and_kept(cls, args, kwargs, case.error, kept)
        del args, kwargs
        for _ in range(3):
            gc.collect()
        assert case.use(objects), "a passed object no longer works while the error is alive"
        passed.append((objects, counts))
    del kept[:]
    for _ in range(10):
        gc.collect()
    for objects, counts in passed:
        assert case.use(objects), "a passed object no longer works"
        now = {name: sys.getrefcount(obj) for name, obj in objects.items()}
        assert now == counts, ("the references to the passed objects changed", counts, now)
    print("ok")


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case_id", sorted(CASES))
def test_a_refused_constructor_leaves_the_callers_objects_intact(case_id, mode):
    code = ("import sys; sys.path.insert(0, %r)\nimport test_constructor_refusals as t\nt.run_case(%r, %r)"
            % (str(TESTS), case_id, mode))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode >= 0, "the interpreter died of signal %d" % -proc.returncode
    assert proc.returncode == 0 and proc.stdout.strip().endswith("ok"), proc.stderr[-3000:]


def test_the_table_holds_every_native_class_with_a_constructor():
    # Every public nanobind class of the package that Python code can call to build one (its own
    # __init__, or none at all for one that only the package makes) is a row of the table above.
    import pkgutil

    import kelvane
    from kelvane.core import heat_transfer

    nb_type = type(heat_transfer.MaterialProperty)
    found = set()
    for info in pkgutil.walk_packages(kelvane.__path__, "kelvane."):
        module = importlib.import_module(info.name)
        for attr, obj in vars(module).items():
            if type(obj) is nb_type and not attr.startswith("_") and obj.__module__ == info.name:
                found.add((info.name, attr))
    in_table = {(c.module, c.cls) for c in CASES.values()}
    # EnvelopeModel takes any object as its weather: it has no refusal to provoke.
    assert found - in_table == {("kelvane.core.building_envelope", "EnvelopeModel")}
    assert in_table <= found
