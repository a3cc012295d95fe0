"""The checked mode: calls that return normally are held against the annotations of the
function called (kelvane._typecheck; the suite runs with it on, see conftest.py)."""
import subprocess
import sys
import textwrap
import types
from typing import Literal

import numpy as np
import pytest

from kelvane import _typecheck
from kelvane import _selfcheck
from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput


def test_the_suite_runs_checked():
    assert _typecheck.is_enabled()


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
