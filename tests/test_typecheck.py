"""The checked mode: calls that return normally are held against the annotations of the
function called (kelvane._typecheck; the suite runs with it on, see conftest.py)."""
import inspect
import subprocess
import sys
import textwrap
import types
import typing
from typing import Literal

import numpy as np
import pandas as pd
import pytest
from numpy.typing import NDArray

from kelvane import _typecheck
from kelvane import _selfcheck
from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput


def _wrappers(module):
    """The generated wrappers of an extension module: its functions and its classes' methods that
    call the native code (checked or not)."""
    for value in vars(module).values():
        owners = [value] if isinstance(value, type) and value.__module__ == module.__name__ else []
        for fn in [value] + [v for owner in owners for v in vars(owner).values()]:
            code = getattr(fn, "__code__", None)
            if code is not None and {"__kv_impl", "__kv_check"} & set(code.co_names):
                yield fn


def test_the_suite_runs_checked():
    # conftest.py switched the mode on before any extension module loaded, so every wrapper of
    # every extension module loaded since holds the check (one made while the mode is off calls
    # only __kv_impl).
    import importlib

    for name in ("kelvane.core.psychrometrics", "kelvane.core.rate_laws", "kelvane.suites.thermal.furnace.wall",
                 "kelvane.suites.pharma.lyophilization.models"):
        importlib.import_module(name)
    loaded = [m for name, m in sorted(sys.modules.items()) if name.startswith("kelvane.") and m is not None
              and not str(getattr(m, "__file__", None) or ".py").endswith(".py")]
    wrappers = [fn for m in loaded for fn in _wrappers(m)]
    assert len(loaded) >= 4 and len(wrappers) > 20
    assert [fn.__qualname__ for fn in wrappers if "__kv_check" not in fn.__code__.co_names] == []


def _run(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=True).stdout.split()


def test_off_by_default_the_wrappers_hold_no_check():
    # A fresh interpreter that does not switch the mode on: the wrapper only calls the native code.
    names, = _run("""
        from kelvane.core import psychrometrics
        print(",".join(psychrometrics.enthalpy.__code__.co_names))
    """)
    assert names == "__kv_impl"


def test_enable_after_an_extension_module_is_loaded_is_refused():
    out = _run("""
        import kelvane.core.psychrometrics
        from kelvane import _typecheck
        try:
            _typecheck.enable()
        except RuntimeError as e:
            print("refused" if "kelvane.core.psychrometrics" in str(e) else e)
        print(_typecheck.is_enabled())
    """)
    assert out == ["refused", "False"]


class _Real:
    def __float__(self):
        return 2.0


class _Text(str):
    pass


@pytest.mark.parametrize("args, kwargs", [
    ((2.5,), {}),
    ((3,), {}),
    ((np.float64(1.5),), {"flag": object()}),  # a flag takes any object's truth value
])
def test_calls_that_hold_their_annotations_pass(args, kwargs):
    assert _selfcheck.echo(*args, **kwargs) == args[0]


@pytest.mark.parametrize("args, text", [
    (("2.5",), "kelvane._selfcheck.echo: argument value = '2.5' contradicts its annotation: str is not a real number"),
    ((np.float32(2.5),), "kelvane._selfcheck.echo: the result np.float32(2.5) contradicts its annotation"),
    ((_Real(),), "kelvane._selfcheck.echo: the result <"),
])
def test_a_contradiction_raises_and_is_kept(args, text):
    seen = len(_typecheck.mismatches)
    with pytest.raises(_typecheck.AnnotationMismatch) as info:
        _selfcheck.echo(*args)
    assert str(info.value).startswith(text)
    # Kept, so that one a caller swallowed is still seen; cleared here, this test expects it.
    assert _typecheck.mismatches[seen:] == [str(info.value)]
    del _typecheck.mismatches[seen:]


def test_a_call_that_raises_is_not_checked():
    with pytest.raises(ValueError, match="echo needs a value"):
        _selfcheck.echo(None)


def _declared(recipe: FreezeRecipe, method: Literal["gab", "bet"], n: int, x: float, strict: bool) -> None:
    """Stands for a function of the package (check() takes any annotated function)."""


@pytest.mark.parametrize("name, value, holds", [
    ("x", np.float32(1.0), True),       # a real by the float conversion
    ("x", _Real(), True),
    ("x", "1.0", False),                # text is refused by the float conversion
    ("n", 3.7, True),                   # an integer parameter truncates a real
    ("n", "3", False),
    ("strict", [], True),               # a flag takes any object's truth value
    ("method", _Text("gab"), True),     # a text equal to one of the names
    ("method", "oswin", False),
    ("recipe", types.SimpleNamespace(T_nucleation=-10.0), True),  # records are read by attribute
    ("recipe", None, False),
    ("recipe", {"T_nucleation": -10.0}, False),
    ("recipe", LyophilizationInput(), False),  # another of the package's records
])
def test_arguments_are_read_as_declared(name, value, holds):
    args = {"recipe": FreezeRecipe(), "method": "bet", "n": 1, "x": 1.0, "strict": False, name: value}
    found = _typecheck.check(_declared, args, None)
    assert (found is None) == holds, found
    if not holds:
        assert found.startswith("%s._declared: argument %s = " % (__name__, name))


def test_results_are_held_as_annotated():
    def f() -> dict[str, float]:
        """A result of the wrong kind of value."""

    assert "value of key 'name' of dict" in _typecheck.check(f, {}, {"value": 1.0, "name": "x"})
    assert _typecheck.check(f, {}, {"value": 1}) is None


@typing.overload
def _scaled(x: float) -> float: ...
@typing.overload
def _scaled(x: NDArray[np.float64]) -> NDArray[np.float64]: ...
def _scaled(x: float | NDArray[np.float64]) -> float | NDArray[np.float64]:
    """Stands for a function of the package with overloads (add_overloads of native/bind)."""
    return x


@pytest.mark.parametrize("x, result, fault", [
    (2.0, 1.0, None),
    (2, 1.0, None),  # an int is a float to a type checker
    (2.0, np.array([1.0]), "(x: float) -> float"),
    (np.array([2.0]), np.array([1.0]), None),
    (np.array([2.0]), 1.0, "(x: NDArray[numpy.float64]) -> NDArray[numpy.float64]: float is not"),
    # A real that is neither a float nor an array to a type checker fits no overload: held to the
    # function's own annotations only.
    (np.float32(2.0), np.array([1.0]), None),
    (_Real(), 1.0, None),
])
def test_results_are_held_to_the_overload_their_arguments_pick(x, result, fault):
    found = _typecheck.check(_scaled, {"x": x}, result)
    if fault is None:
        assert found is None, found
    else:
        assert found.startswith("%s._scaled: the result %r contradicts its overload %s" % (__name__, result, fault)), \
            found


# ------------------------------------------------------------------ array annotations

VIAL = {"h_shelf": 20.0, "kv_scale": 1.0, "contact_fraction": 0.02, "gap_distance": 3e-4}


def _vial():
    from kelvane.suites.pharma.lyophilization.models import vial_heat_transfer_coefficient
    return vial_heat_transfer_coefficient


def _f0():
    from kelvane.core.rate_laws import compute_F0
    return compute_F0


# (function, arguments, result, the start of the contradiction or None): NumPy's NDArray and the
# package's RealArrayLike are type aliases, held to what they stand for.
ARRAY_CALLS = [
    (_vial, {**VIAL, "P": "abc"}, 20.0, "argument P = 'abc' contradicts its annotation: str did not match"),
    (_vial, {**VIAL, "P": [10, 20]}, np.array([20.0, 24.6]), None),
    (_vial, {**VIAL, "P": np.arange(3)}, np.array([17.0, 18.0, 19.0]), None),  # an array argument of ints
    (_vial, {**VIAL, "P": 10.0}, {"P": 10.0}, "the result {'P': 10.0} contradicts its annotation"),
    (_vial, {**VIAL, "P": 10.0}, "text", "the result 'text' contradicts its annotation"),
    (_vial, {**VIAL, "P": [10.0]}, np.array([20]), "the result array([20]) contradicts its annotation"),
    (_f0, {"T_history": pd.Series([110.0, 121.0]), "t": pd.Series([0.0, 60.0]), "T_ref": 121.1, "z": 10.0}, 0.5,
     None),
    (_f0, {"T_history": ["a", "b"], "t": [0.0, 60.0], "T_ref": 121.1, "z": 10.0}, 0.5,
     "argument T_history = ['a', 'b'] contradicts"),
    (_f0, {"T_history": types.SimpleNamespace(), "t": [0.0], "T_ref": 121.1, "z": 10.0}, 0.5,
     "argument T_history = namespace() contradicts"),  # no stand-in: an object NumPy cannot read
]


@pytest.mark.parametrize("function, args, result, fault", ARRAY_CALLS)
def test_array_annotations_are_checked(function, args, result, fault):
    fn = function()
    found = _typecheck.check(fn, args, result)
    if fault is None:
        assert found is None, found
    else:
        assert found.startswith("%s.%s: %s" % (fn.__module__, fn.__qualname__, fault)), found


def _plate_run(span):
    from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain
    solver = HeatTransferSolver2D(RectangularDomain(0.02, 0.01, 4, 3))
    return solver.solve(np.full((4, 3), 20.0), BC2D("dirichlet", "neumann", 80.0, 0.0), span, 5.0).T_final


def _front_run(span):
    from kelvane.core.heat_transfer import BoundaryCondition, MaterialProperty
    from kelvane.core.stefan_front import InterfaceCondition, StefanFrontSolver
    cake = MaterialProperty(0.05, 1200.0, 200.0)
    solver = StefanFrontSolver(0.03, 6, 6, cake, cake, 2.84e6, InterfaceCondition(2.84e6, interface_temperature=-25.0))
    face, far_end = BoundaryCondition("dirichlet", 20.0), BoundaryCondition("dirichlet", -25.0)
    return solver.solve_full(np.linspace(20.0, -25.0, 6), np.full(6, -25.0), 1e-3, span, lambda t: face,
                             lambda t: far_end).X_front


@pytest.mark.parametrize("run", [_plate_run, _front_run])
def test_a_time_span_may_be_a_labelled_pandas_series(run):
    # The span is read by iteration, as NumPy reads it, so its labels play no part; the checked
    # mode holds the call to the span's annotation.
    np.testing.assert_array_equal(run(pd.Series([0.0, 30.0], index=["start", "end"])), run((0.0, 30.0)))


def test_an_array_result_of_another_kind_raises():
    # A wrapper whose native code answers a dict where its annotation says float or an array.
    fn = _vial()
    seen = len(_typecheck.mismatches)
    with pytest.raises(_typecheck.AnnotationMismatch, match=r"the result \{'P': 10.0\} contradicts its annotation: "
                                                            r"dict did not match any element in the union"):
        _typecheck.call(fn, {**VIAL, "P": 10.0}, lambda: {"P": 10.0})
    assert len(_typecheck.mismatches) == seen + 1
    del _typecheck.mismatches[seen:]


def test_the_calls_made_by_a_call_that_raises_are_not_checked():
    from kelvane.suites.thermal.building_hvac import junction_loss

    # run_junction_loss(None) makes BuildingJunctionLoss(None), which returns, and then fails
    # reading the record: the inner call's None is part of a refused input.
    seen = len(_typecheck.mismatches)
    with pytest.raises(AttributeError):
        junction_loss.run_junction_loss(None)
    assert _typecheck.mismatches[seen:] == []
    with pytest.raises(_typecheck.AnnotationMismatch, match="BuildingJunctionLoss.__init__: argument design_input"):
        junction_loss.BuildingJunctionLoss(None)
    del _typecheck.mismatches[seen:]


def test_nothing_is_checked_while_suspended():
    with _typecheck.suspended():
        assert _selfcheck.echo("text") == "text"


# ------------------------------------------------------------ constructors of native classes

def _model(params):
    return params["a"]


def _stefan_solver_args():
    from kelvane.core.heat_transfer import MaterialProperty
    from kelvane.core.stefan_front import InterfaceCondition
    dried, frozen = MaterialProperty(0.05, 1250.0, 150.0), MaterialProperty(2.3, 1950.0, 950.0)
    return (0.01, 6, 6, dried, frozen, 2.84e6, InterfaceCondition(2.84e6, interface_temperature=-25.0)), {}


def _construction_args():
    from kelvane.core.building_envelope import Layer
    return ("wall", [Layer(0.2, 0.8, 1800.0, 900.0)]), {}


# (module, class, the arguments of a call it takes, a parameter of that call)
CONSTRUCTORS = [
    ("kelvane.analysis.uncertainty", "Distribution", lambda: (("normal",), {"mean": 0.0, "std": 1.0}), "params"),
    ("kelvane.core.building_envelope", "Layer", lambda: ((0.2, 0.8, 1800.0, 900.0), {}), "rho"),
    ("kelvane.core.building_envelope", "Construction", _construction_args, "layers"),
    ("kelvane.core.building_envelope", "EnvelopeModel", lambda: ((None,), {}), "weather"),
    ("kelvane.core.heat_transfer", "BoundaryCondition", lambda: (("convection", 10.0), {"T_inf": 20.0}), "T_inf"),
    ("kelvane.core.heat_transfer", "MaterialProperty", lambda: ((0.05, 1250.0, 150.0), {}), "name"),
    ("kelvane.core.hvac_system", "HVACSystemModel", lambda: ((), {"rated_cop": 4.0}), "cycling_loss_coefficient"),
    ("kelvane.core.stefan_front", "StefanFrontSolver", _stefan_solver_args, "interface_bc"),
    ("kelvane.core.chiller_loop", "VaporCompressionCycle", lambda: (("R134a",), {}), "refrigerant"),
    ("kelvane.core.chiller_loop", "TranscriticalCycle", lambda: ((), {}), "refrigerant"),
    ("kelvane.analysis.sensitivity", "MorrisSensitivity",
     lambda: ((_model, {"a": (0.0, 1.0)}), {"n_trajectories": 2, "seed": 1}), "num_levels"),
    ("kelvane.analysis.sensitivity", "SobolSensitivity",
     lambda: ((_model, {"a": (0.0, 1.0)}), {"n_samples": 4, "seed": 1}), "bounds"),
]


def _class(module, name):
    import importlib
    return getattr(importlib.import_module(module), name)


@pytest.mark.parametrize("module, name, make_args, parameter", CONSTRUCTORS, ids=[c[1] for c in CONSTRUCTORS])
def test_native_constructors_are_checked_against_their_signature(monkeypatch, module, name, make_args, parameter):
    cls = _class(module, name)
    args, kwargs = make_args()
    expected = inspect.signature(cls).bind(*args, **kwargs)
    expected.apply_defaults()
    checked = []
    real_check, real_hints = _typecheck.check, _typecheck._hints

    def recording_check(fn, named, result):
        if fn.__qualname__ == name + ".__init__":
            checked.append(dict(named))
        return real_check(fn, named, result)

    monkeypatch.setattr(_typecheck, "check", recording_check)
    assert isinstance(cls(*args, **kwargs), cls)
    # The arguments by the names inspect.signature(cls) shows, its defaults filled in.
    assert checked == [dict(expected.arguments)]

    # The same call against that signature with one annotation that its argument contradicts.
    def narrowed_hints(fn):
        sig, hints = real_hints(fn)
        return (sig, {**hints, parameter: bytes}) if fn.__qualname__ == name + ".__init__" else (sig, hints)

    monkeypatch.setattr(_typecheck, "_hints", narrowed_hints)
    seen = len(_typecheck.mismatches)
    with pytest.raises(_typecheck.AnnotationMismatch) as info:
        cls(*args, **kwargs)
    del _typecheck.mismatches[seen:]
    # A keyword of **params is named itself.
    label = next(iter(kwargs)) if expected.signature.parameters[parameter].kind is inspect.Parameter.VAR_KEYWORD \
        else parameter
    assert str(info.value).startswith("%s.%s.__init__: argument %s = " % (module, name, label))


def _narrowed_bounds(monkeypatch):
    """MorrisSensitivity's bounds declared as bytes: every real call contradicts it."""
    real_hints = _typecheck._hints

    def narrowed(fn):
        sig, hints = real_hints(fn)
        return (sig, {**hints, "bounds": bytes}) if fn.__qualname__ == "MorrisSensitivity.__init__" else (sig, hints)

    monkeypatch.setattr(_typecheck, "_hints", narrowed)


def test_a_subclass_constructor_is_checked_as_its_native_class(monkeypatch):
    from kelvane.analysis.sensitivity import MorrisSensitivity

    class Screening(MorrisSensitivity):
        pass

    _narrowed_bounds(monkeypatch)
    for cls in (MorrisSensitivity, Screening):
        seen = len(_typecheck.mismatches)
        with pytest.raises(_typecheck.AnnotationMismatch, match=r"MorrisSensitivity.__init__: argument bounds = "
                                                                 r"\{'a': \(0.0, 1.0\)\} contradicts"):
            cls(_model, {"a": (0.0, 1.0)}, n_trajectories=2, seed=1)
        del _typecheck.mismatches[seen:]


def test_a_constructor_called_inside_a_call_is_reported_only_when_that_call_returns(monkeypatch):
    from kelvane.analysis.sensitivity import MorrisSensitivity

    def model(params, fail):
        MorrisSensitivity(_model, {"a": (0.0, 1.0)}, n_trajectories=2, seed=1)
        if fail:
            raise ArithmeticError("model failed")
        return params["a"]

    failing = MorrisSensitivity(lambda p: model(p, True), {"a": (0.0, 1.0)}, n_trajectories=2, seed=1)
    passing = MorrisSensitivity(lambda p: model(p, False), {"a": (0.0, 1.0)}, n_trajectories=2, seed=1)
    _narrowed_bounds(monkeypatch)
    seen = len(_typecheck.mismatches)
    with pytest.raises(ArithmeticError, match="model failed"):
        failing.analyze()
    assert _typecheck.mismatches[seen:] == []
    with pytest.raises(_typecheck.AnnotationMismatch, match="MorrisSensitivity.__init__: argument bounds"):
        passing.analyze()
    del _typecheck.mismatches[seen:]


def test_a_constructor_call_that_does_not_fit_the_signature_is_a_mismatch():
    class Lenient:
        """Stands for a native class whose constructor takes more than its signature says."""
        def __init__(self, *args, **kwargs):
            self.args = args

    def signature(width: float) -> None:
        """The signature the class declares."""

    signature.__qualname__ = "Lenient.__init__"
    _typecheck.constructor(Lenient, signature)
    assert Lenient(2.0).args == (2.0,)
    assert str(inspect.signature(Lenient.__init__)) == "(self, width: float) -> None"
    seen = len(_typecheck.mismatches)
    with pytest.raises(_typecheck.AnnotationMismatch, match=r"Lenient.__init__: a call it takes does not fit its "
                                                            r"signature \(width: float\) -> None: too many"):
        Lenient(2.0, 3.0)
    del _typecheck.mismatches[seen:]


def test_a_refused_constructor_call_reads_the_same_checked_or_not():
    code = """
        import sys
        from kelvane import _typecheck
        if sys.argv[1] == "on":
            _typecheck.enable()
        from kelvane.core.building_envelope import Layer
        from kelvane.core.hvac_system import HVACSystemModel
        for call in (lambda: Layer(0.2, 0.8, 1800.0), lambda: Layer(0.2, 0.8, "x", 900.0),
                     lambda: HVACSystemModel("heat_pump"), lambda: Layer(0.2, 0.8, 1800.0, 900.0, cp=1.0)):
            try:
                call()
            except TypeError as e:
                print(repr(str(e)))
    """
    texts = [subprocess.run([sys.executable, "-c", textwrap.dedent(code), mode], capture_output=True, text=True,
                            check=True).stdout for mode in ("off", "on")]
    assert texts[0].count("\n") == 4
    assert texts[0] == texts[1]


def test_off_by_default_the_constructors_hold_no_check():
    # Without the mode, a native class keeps nanobind's own constructor and its fast call path:
    # its __init__ is only the guard against a second initialisation over the native one, and
    # calling the class does not pass through it.
    classes = ", ".join("(%r, %r)" % (module, name) for module, name, *_ in CONSTRUCTORS)
    kinds, direct = _run("""
        import importlib
        kinds = {type(vars(getattr(importlib.import_module(m), n))["__init__"].__kv_native__).__name__
                 for m, n in [%s]}
        print(sorted(kinds))
        from kelvane.core.building_envelope import Layer
        def through_init(self, *args, **kwargs):
            raise AssertionError("the call went through __init__")
        Layer.__init__ = through_init
        print(Layer(0.2, 0.8, 1800.0, 900.0).rho)
    """ % classes)
    assert kinds == "['nb_method']" and direct == "1800.0"


# ------------------------------------------------------------ matchers and overload choice

def _matcher_annotations():
    from collections.abc import Mapping, Sequence
    from kelvane._typing import NestedRealArrayLike, NestedSequence, NumberArray, RealArrayLike

    # Resolved, as the annotations of the functions are before they are checked.
    return [_typecheck._resolved(ann) for ann in (
        float, int, bool, str, None, Literal["gab", "bet"], list[float], Sequence[float], tuple[int, ...],
        tuple[float, float], tuple[()], dict[str, float], Mapping[str, float], NDArray[np.float64],
        NDArray[np.integer[typing.Any] | np.floating[typing.Any]], np.floating[typing.Any], NestedSequence[float],
        NumberArray, FreezeRecipe, int | None, float | np.bool | np.integer[typing.Any] | np.floating[typing.Any],
        RealArrayLike, NestedRealArrayLike, float | NDArray[np.float64])]


MATCHED_VALUES = [1.0, 3, True, "gab", _Text("bet"), None, np.float32(1.0), np.int64(2), np.array([1.0]),
                  np.array([1, 2]), np.array(["a"]), [1.0, 2], [[1.0, 2.0], [3.0]], [[[0.5]]], [["a"]], (1, 2), (),
                  ((1, 2), (3, 4)), {"a": 1.0}, {"a": "b"}, range(3), pd.Series([1.0, 2.0]), b"ab",
                  types.SimpleNamespace(), FreezeRecipe(), _Real()]


@pytest.mark.parametrize("arguments", [True, False], ids=["argument", "result"])
def test_the_matchers_decide_as_typeguard_does(arguments):
    # Every annotation form of the package against every kind of value, read as an argument and
    # as a result: the matcher that decides a call without typeguard gives typeguard's verdict.
    differ = []
    for ann in _matcher_annotations():
        matcher = _typecheck._compile(ann, arguments)
        for value in MATCHED_VALUES:
            verdict = matcher(value)
            assert verdict is not None, (ann, value)
            if verdict != (_typecheck._holds(value, ann, arguments) is None):
                differ.append((ann, value, verdict))
    assert differ == []


# Each argument form of the element-wise functions and what it gives: a number of any kind a
# float, numbers nested to any depth, an array, a pandas column or frame an array of its shape.
ELEMENTWISE_FORMS = [
    (0.5, float), (1, float), (True, float), (np.float32(0.5), float), (np.int64(1), float), (np.bool(True), float),
    ([0.25, 0.5], np.ndarray), ([[0.25, 0.5], [0.75, 1.0]], np.ndarray), ([[[0.5]]], np.ndarray),
    (((1, 1), (1, 1)), np.ndarray), (range(1, 2), np.ndarray), ([np.float32(0.5), np.array(0.5)], np.ndarray),
    (np.array(0.5), np.ndarray), (np.full((2, 3), 0.5, dtype=np.float32), np.ndarray),
    (pd.Series([0.25, 0.5]), np.ndarray), (pd.DataFrame({"a": [0.25], "b": [0.5]}), np.ndarray),
]


def _elementwise_functions():
    from kelvane.analysis.uncertainty import Distribution
    from kelvane.core.phase_equilibrium import PhaseEquilibrium

    spread = Distribution.normal(0.0, 1.0)
    return [PhaseEquilibrium.ice_saturation_pressure, PhaseEquilibrium.ice_temperature_from_pressure, spread.ppf,
            spread.cdf, spread.pdf]


@pytest.mark.parametrize("value, kind", ELEMENTWISE_FORMS)
def test_the_overloads_give_the_type_of_each_argument_form_without_typeguard(monkeypatch, value, kind):
    # The checked mode holds each result to the overload its argument picks (a contradiction
    # raises), and chooses it, and checks the call, without typeguard.
    def no_typeguard(value, ann, arguments):
        raise AssertionError("typeguard asked about %r against %s" % (value, ann))

    monkeypatch.setattr(_typecheck, "_holds", no_typeguard)
    for fn in _elementwise_functions():
        out = fn(value)
        assert type(out) is kind
        if kind is np.ndarray:
            assert out.shape == np.shape(value) and out.dtype == np.float64


def test_a_result_that_contradicts_the_overload_its_nested_argument_picks_is_reported():
    from kelvane.core.phase_equilibrium import PhaseEquilibrium

    fn = PhaseEquilibrium.ice_saturation_pressure
    found = _typecheck.check(fn, {"T_C": [[0.5]]}, 611.0)
    assert found.startswith("kelvane.core.phase_equilibrium.PhaseEquilibrium.ice_saturation_pressure: the result "
                            "611.0 contradicts its overload (T_C: NestedRealArrayLike) -> NDArray[numpy.float64]"), \
        found
    assert _typecheck.check(fn, {"T_C": [["-20"]]}, np.array([[1.0]])).startswith(
        "kelvane.core.phase_equilibrium.PhaseEquilibrium.ice_saturation_pressure: argument T_C = [['-20']] "
        "contradicts its annotation")
