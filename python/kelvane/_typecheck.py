"""Checked mode: the package's functions hold their calls against their annotations.

The functions and methods of kelvane's extension modules are Python wrappers with
annotated signatures over native code. With the checked mode on, every call of
such a wrapper that returns normally has its arguments and its result checked
against those annotations by typeguard; a contradiction raises AnnotationMismatch
and is also kept in `mismatches` (so one that a caller's ``except`` swallows is
still seen). Calls that raise are left alone, and so are the calls they made on
the way: refusing an argument is the runtime's own answer. The constructors of the
classes bound in native code are checked too, against the signature that
inspect.signature(cls) shows (see `constructor`).

Arguments are read as the package declares them: a parameter annotated ``float``
takes any real number (anything with a float or index conversion, text refused), one
annotated ``int`` also a real that the runtime truncates toward zero, a ``bool`` flag
whatever is passed (its truth value is taken), a ``Literal`` text an equal text of a
``str`` subclass, and a parameter annotated with one of the package's classes (a
design record, a boundary condition) also a stand-in object of the caller's own that
carries the attributes read (records are not type-tested), though neither None, a
built-in value nor an object of another of the package's classes, and one annotated with
a NumPy array any array. Results are held to their annotations as they stand, an array
result also to its element kind; a function with overloads (typing.overload) has its
result held also to the first overload whose parameters the arguments fit as a type
checker reads them. Type aliases (NumPy's NDArray, the package's RealArrayLike) are
resolved before checking: typeguard alone passes anything for a parameterised one. Each
annotation is read once into a matcher that decides most values without typeguard (see
`_compile`), so that a checked call costs a few microseconds and its overload is chosen
without trying each in turn.

Arguments are thus held to their declared kinds, not to their exact types: an argument
annotation narrower than what callers pass and the runtime takes is a type checker's
finding, not this mode's.

The mode is off unless `enable()` runs before the first kelvane extension module
is imported. Modules loaded while it is off hold wrappers without any check and
classes with their native constructors, so the mode costs nothing when off. The
test suite switches it on (tests/conftest.py). typeguard is needed only when the
mode is on.
"""
from __future__ import annotations

import collections.abc
import contextlib
import inspect
import sys
import types
import typing
import weakref

__all__ = ["AnnotationMismatch", "enable", "is_enabled", "mismatches", "check", "call", "suspended"]

# An annotation read once (see `_compile`): True when a value holds it, False when not, None when
# it cannot tell (typeguard then decides).
_Matcher = typing.Callable[[object], "bool | None"]

_enabled = False

# Texts of the contradictions seen since the list was last cleared.
mismatches: list[str] = []


class AnnotationMismatch(AssertionError):
    """A call that returned normally contradicts the annotations of the function called."""


def enable() -> None:
    """Switches the checked mode on for the extension modules imported from now on."""
    global _enabled
    loaded = sorted(name for name, mod in sys.modules.items()
                    if name.startswith("kelvane.") and mod is not None
                    and not str(getattr(mod, "__file__", None) or ".py").endswith(".py"))
    if loaded:
        raise RuntimeError("the checked mode must be enabled before kelvane's extension modules are "
                           "imported; already imported: " + ", ".join(loaded))
    import typeguard

    if _argument_checker not in typeguard.checker_lookup_functions:
        typeguard.checker_lookup_functions.insert(0, _argument_checker)
    _enabled = True


def is_enabled() -> bool:
    return _enabled


# Weakly keyed: a function made for one call (an objective handed to a search) goes with it.
_signatures: weakref.WeakKeyDictionary[typing.Any, tuple[inspect.Signature, dict[str, object]]] = \
    weakref.WeakKeyDictionary()


def _namespace(fn: typing.Any) -> dict[str, object]:
    import numpy
    import numpy.typing

    import kelvane

    from kelvane._typing import NestedRealArrayLike, NestedSequence, NumberArray, RealArrayLike

    ns: dict[str, object] = {n: getattr(typing, n) for n in typing.__all__ if hasattr(typing, n)}
    ns.update(numpy=numpy, np=numpy, NDArray=numpy.typing.NDArray, ArrayLike=numpy.typing.ArrayLike,
              RealArrayLike=RealArrayLike, NumberArray=NumberArray, NestedRealArrayLike=NestedRealArrayLike,
              NestedSequence=NestedSequence, kelvane=kelvane)
    module = sys.modules.get(fn.__module__)
    if module is not None:
        ns.update(vars(module))
    return ns


def _import_named_modules(text: str) -> None:
    """Imports the package modules an annotation text names by their dotted path
    ("kelvane.config.pharma_schemas.LyophilizationInput"), so that the text evaluates whichever
    modules the caller has imported so far."""
    import importlib
    import re

    for dotted in re.findall(r"\bkelvane(?:\.\w+)+", text):
        parts = dotted.split(".")
        for end in range(len(parts), 1, -1):
            if ".".join(parts[:end]) in sys.modules:
                break
            try:
                importlib.import_module(".".join(parts[:end]))
                break
            except ImportError:
                continue


def _resolved(ann: typing.Any) -> typing.Any:
    """`ann` with its type aliases replaced by what they stand for, at any depth. typeguard passes
    anything for a parameterised alias (NumPy's ``NDArray[np.float64]`` is a generic alias of a
    TypeAliasType): resolved, it reads ``numpy.ndarray[..., numpy.dtype[numpy.float64]]``.
    NumPy's ``ArrayLike`` stays what it means, anything NumPy converts (the runtime's conversion
    decides): it is made of NumPy's private protocols, which typeguard cannot hold a value to."""
    if isinstance(ann, typing.TypeAliasType):
        numpy_typing = sys.modules.get("numpy.typing")
        if numpy_typing is not None and ann is getattr(numpy_typing, "ArrayLike", None):
            return typing.Any
        return _resolved(ann.__value__)
    origin, args = typing.get_origin(ann), typing.get_args(ann)
    if isinstance(origin, typing.TypeAliasType):
        value = origin.__value__
        if origin.__type_params__:
            value = value[args if len(args) > 1 else args[0]]
        return _resolved(value)
    if not args or origin in (typing.Literal, typing.Annotated) or origin is collections.abc.Callable:
        return ann
    resolved = tuple(_resolved(a) for a in args)
    if resolved == args:
        return ann
    if origin in (typing.Union, types.UnionType):
        return typing.Union[resolved]
    return ann.copy_with(resolved) if hasattr(ann, "copy_with") else origin[resolved]


def _hints(fn: typing.Any) -> tuple[inspect.Signature, dict[str, object]]:
    """The signature of fn and its annotations as objects, type aliases resolved (texts of names
    defined after the function, such as a class whose methods name it, are resolved at the first
    call)."""
    found = _signatures.get(fn)
    if found is None:
        sig = inspect.signature(fn)
        ns = None
        hints: dict[str, object] = {}
        for name, ann in fn.__annotations__.items():
            if isinstance(ann, str):
                ns = ns if ns is not None else _namespace(fn)
                _import_named_modules(ann)
                ann = eval(ann, ns)  # noqa: S307 - the package's own annotation texts
            hints[name] = _resolved(ann)
        found = _signatures[fn] = (sig, hints)
    return found


def check(fn: typing.Any, args: dict[str, object], result: object) -> str | None:
    """Holds one call of fn (its arguments by name and its result) against fn's annotations:
    None when they hold, else the text of the first contradiction."""
    def failure(what: str, error: str) -> str:
        return "%s.%s: %s contradicts its annotation: %s" % (fn.__module__, fn.__qualname__, what, error)

    sig, hints = _hints(fn)
    matchers = _matchers(fn)
    for name, value in args.items():
        hint = hints.get(name, _MISSING)
        if hint is _MISSING:
            continue
        fits = _matcher(matchers, name, hint, True)
        kind = sig.parameters[name].kind
        if kind is inspect.Parameter.VAR_POSITIONAL:
            items = [("*%s[%d]" % (name, k), item) for k, item in enumerate(typing.cast(tuple, value))]
        elif kind is inspect.Parameter.VAR_KEYWORD:
            items = list(typing.cast(dict, value).items())
        else:
            items = [(name, value)]
        for label, item in items:
            error = None if fits(item) else _holds(item, hint, True)
            if error:
                return failure("argument %s = %s" % (label, _short(item)), error)
    hint = hints.get("return", _MISSING)
    if hint is not _MISSING:
        error = None if _matcher(matchers, "return", hint, False)(result) else _holds(result, hint, False)
        if error:
            return failure("the result %s" % _short(result), error)
    # The overload a type checker picks for these arguments answers for the result too.
    for declared_sig, parameters, returned in _overloads(fn):
        if all(_fits(fits, args[name], hint) for name, hint, fits in parameters if name in args):
            if returned is None or returned[1](result):
                break
            error = _holds(result, returned[0], False)
            if error:
                return "%s.%s: the result %s contradicts its overload %s: %s" % (
                    fn.__module__, fn.__qualname__, _short(result), declared_sig, error)
            break
    return None


_MISSING = object()


def _holds(value: object, ann: object, arguments: bool) -> str | None:
    """typeguard's verdict on value against ann (None when it holds, else its text); `arguments`
    reads it as an argument of its declared kind."""
    from typeguard import CollectionCheckStrategy, TypeCheckError, check_type

    global _arguments
    _arguments = arguments
    try:
        check_type(value, ann, collection_check_strategy=CollectionCheckStrategy.ALL_ITEMS)
    except TypeCheckError as e:
        return str(e)
    finally:
        _arguments = False
    return None


def _fits(fits: _Matcher, value: object, ann: object) -> bool:
    """Whether value fits the parameter annotation ann of an overload, as a type checker reads it."""
    verdict = fits(value)
    return verdict if verdict is not None else _holds(value, ann, False) is None


# An overload: its signature, its annotated parameters (name, annotation, matcher) and its result
# (annotation, matcher), or None where it declares none.
_Overload = tuple[inspect.Signature, list[tuple[str, object, _Matcher]], tuple[object, _Matcher] | None]
_overloads_of: weakref.WeakKeyDictionary[typing.Any, list[_Overload]] = weakref.WeakKeyDictionary()


def _overloads(fn: typing.Any) -> list[_Overload]:
    """fn's overloads (typing.get_overloads) in their order, read once: a call is held to the first
    whose parameters its arguments fit as a type checker reads them (a float parameter takes a
    float or an int, not any object with a float conversion)."""
    found = _overloads_of.get(fn)
    if found is None:
        found = []
        for declared in typing.get_overloads(fn):
            sig, hints = _hints(declared)
            parameters = [(name, hints[name], _compile(hints[name], False)) for name in sig.parameters
                          if name in hints]
            returned = (hints["return"], _compile(hints["return"], False)) if "return" in hints else None
            found.append((sig, parameters, returned))
        _overloads_of[fn] = found
    return found


# ------------------------------------------------------------------ matchers
#
# An annotation read once into a matcher: a function of a value that answers True when the value
# holds the annotation, False when it does not, and None where it cannot tell (typeguard then
# decides, and words the contradiction). The matchers answer for the forms the package's
# annotations are made of (numbers, flags, text, None, Literal words, NumPy arrays and scalars,
# the package's classes and protocols, lists, tuples, sequences, mappings and unions of them) as
# typeguard with this module's argument kinds does, without its machinery: a call is checked,
# and its overload chosen, without trying each overload in turn through typeguard.

_matchers_of: weakref.WeakKeyDictionary[typing.Any, dict[str, tuple[object, _Matcher]]] = \
    weakref.WeakKeyDictionary()


def _matchers(fn: typing.Any) -> dict[str, tuple[object, _Matcher]]:
    found = _matchers_of.get(fn)
    if found is None:
        found = _matchers_of[fn] = {}
    return found


def _matcher(matchers: dict[str, tuple[object, _Matcher]], name: str, ann: object, arguments: bool) -> _Matcher:
    """The matcher of fn's annotation `name` (made again if the annotation was replaced)."""
    entry = matchers.get(name)
    if entry is None or entry[0] is not ann:
        entry = matchers[name] = (ann, _compile(ann, arguments))
    return entry[1]


def _unsure(value: object) -> bool | None:
    return None


def _yes(value: object) -> bool | None:
    return True


def _no(value: object) -> bool | None:
    """False, except for a unittest Mock, which typeguard passes for any annotation."""
    mock = sys.modules.get("unittest.mock")
    return None if mock is not None and isinstance(value, mock.Mock) else False


def _instance_of(classes: tuple[type, ...]) -> _Matcher:
    def matcher(value: object) -> bool | None:
        return True if isinstance(value, classes) else _no(value)
    matcher.classes = classes  # type: ignore[attr-defined]
    return matcher


def _is_sequence(value: object) -> bool:
    """A sequence that is not text: what a NestedSequence holds at each level."""
    kind = type(value)
    if kind is list or kind is tuple:
        return True
    return isinstance(value, collections.abc.Sequence) and not isinstance(value, (str, bytes, bytearray, memoryview))


def _every(verdicts: typing.Iterable[bool | None]) -> bool | None:
    """True when every verdict is True, False when one is False, else None."""
    unsure = False
    for verdict in verdicts:
        if not verdict:
            if verdict is not None:
                return False
            unsure = True
    return None if unsure else True


def _union(members: list[_Matcher]) -> _Matcher:
    classes = tuple(c for m in members for c in getattr(m, "classes", ()))
    rest = [m for m in members if not hasattr(m, "classes")]
    if not rest:
        return _instance_of(classes)
    if classes:
        rest.insert(0, _instance_of(classes))

    def matcher(value: object) -> bool | None:
        unsure = False
        for m in rest:
            verdict = m(value)
            if verdict:
                return True
            if verdict is None:
                unsure = True
        return None if unsure else False
    return matcher


def _nested(leaf: _Matcher) -> _Matcher:
    def matcher(value: object) -> bool | None:
        if not _is_sequence(value):
            return _no(value)
        return _every(map(item, typing.cast(typing.Iterable[object], value)))

    def item(value: object) -> bool | None:
        """An item: of the element kind, or a nested sequence of it."""
        verdict = leaf(value)
        if verdict or not _is_sequence(value):
            return verdict
        inner = matcher(value)
        return inner if inner or verdict is False else None
    return matcher


def _number_array(value: object) -> bool | None:
    return True if hasattr(type(value), "__array__") else _no(value)


def _compile(ann: object, arguments: bool) -> _Matcher:
    """The matcher of a resolved annotation; `arguments` reads it as an argument of its declared kind."""
    from kelvane._typing import NestedSequence, NumberArray

    if ann is typing.Any:
        return _yes
    if ann is None or ann is type(None):
        return _instance_of((type(None),))
    origin, args = typing.get_origin(ann), typing.get_args(ann)
    if origin in (typing.Union, types.UnionType):
        return _union([_compile(a, arguments) for a in args])
    if origin is typing.Literal:
        return _literal_matcher(args, arguments)
    if origin is None:
        origin = ann
    if not isinstance(origin, type) or origin is typing.Any:
        return _unsure  # a name not resolved, a type variable, a callable, Annotated
    numpy = sys.modules.get("numpy")
    if numpy is not None and origin is numpy.ndarray:
        return _array_matcher(origin, args, arguments) if args else _instance_of((origin,))
    if numpy is not None and issubclass(origin, numpy.generic):
        return _instance_of((origin,))  # NumPy's scalars, generic ones (np.floating[Any]) alike
    if origin is NestedSequence:
        return _nested(_compile(args[0], arguments) if args else _yes)
    if origin is NumberArray:
        return _number_array
    if arguments and origin in (float, int, bool):
        conversions = {float: ("__float__", "__index__"), int: ("__index__", "__int__", "__float__")}.get(origin)

        def number(value: object) -> bool | None:
            if conversions is None:
                return True  # a flag takes any object's truth value
            kind = type(value)
            if isinstance(value, (str, bytes, bytearray)) or not any(hasattr(kind, c) for c in conversions):
                return _no(value)
            return True
        return number
    if origin is float:
        return _instance_of((float, int))
    if origin in (int, bool, str):
        return _instance_of((origin,))
    if origin in (list, collections.abc.Sequence) and args and args != (typing.Any,):
        item = _compile(args[0], arguments)
        return lambda value: _every(map(item, value)) if isinstance(value, origin) else _no(value)
    if origin is tuple and ann is not tuple and ann is not typing.Tuple:
        return _tuple_matcher(args, arguments)
    if origin in (dict, collections.abc.Mapping) and args and args != (typing.Any, typing.Any):
        key, item = _compile(args[0], arguments), _compile(args[1], arguments)

        def mapping(value: object) -> bool | None:
            if not isinstance(value, origin):
                return _no(value)
            keys, values = _every(map(key, value.keys())), _every(map(item, value.values()))
            return False if keys is False or values is False else (None if keys is None or values is None else True)
        return mapping
    if origin in (list, tuple, dict, collections.abc.Sequence, collections.abc.Mapping):
        return _instance_of((origin,))
    if _own_class(origin) and not typing.is_typeddict(origin) and not issubclass(origin, tuple):
        if arguments:
            return lambda value: True if isinstance(value, origin) else _stand_in_verdict(value)
        return _instance_of((origin,))
    return _unsure


def _stand_in_verdict(value: object) -> bool | None:
    kind = type(value)
    return _no(value) if value is None or kind.__module__ == "builtins" or _own_class(kind) else True


def _tuple_matcher(args: tuple, arguments: bool) -> _Matcher:
    if not args or args == ((),):  # tuple[()]
        return lambda value: (value == ()) if isinstance(value, tuple) else _no(value)
    if args[-1] is Ellipsis:
        item = _compile(args[0], arguments)
        return lambda value: _every(map(item, value)) if isinstance(value, tuple) else _no(value)
    items = [_compile(a, arguments) for a in args]

    def matcher(value: object) -> bool | None:
        if not isinstance(value, tuple) or len(value) != len(items):
            return _no(value)
        return _every(item(v) for item, v in zip(items, value))
    return matcher


def _literal_matcher(args: tuple, arguments: bool) -> _Matcher:
    members: list[object] = []
    for arg in args:
        members.extend(typing.get_args(arg) if typing.get_origin(arg) is typing.Literal else (arg,))
    if any(not (a is None or isinstance(a, (int, str, bytes))) for a in members):
        return _unsure

    def matcher(value: object) -> bool | None:
        for arg in members:
            if arguments:
                same = isinstance(value, type(arg)) and (type(arg) is not int or not isinstance(value, bool))
            else:
                same = type(arg) is type(value)
            if same and arg == value:
                return True
        return _no(value)
    return matcher


def _array_matcher(origin: type, args: tuple, arguments: bool) -> _Matcher:
    """As `_array`: any array as an argument, an array of the annotated element kind as a result."""
    dtype = typing.get_args(args[1]) if len(args) == 2 else ()
    if arguments or not dtype or dtype[0] is typing.Any:
        return _instance_of((origin,))
    kinds = _element_kinds(dtype[0])

    def matcher(value: object) -> bool | None:
        if not isinstance(value, origin):
            return _no(value)
        return True if issubclass(typing.cast(typing.Any, value).dtype.type, kinds) else False
    return matcher


# The checked wrappers' frames and this module's count alike for warnings, which
# point past them at the caller (the native side skips frames whose globals hold this name).
__kv_impl = None

# Contradictions of the calls made inside the outermost call under way: they are
# reported when it returns normally and dropped when it raises (a call that refuses
# its input is not checked, nor are the calls it made with that input).
_pending: list[str] = []
_depth = 0
_suspended = 0


def call(fn: typing.Any, args: dict[str, object] | typing.Callable[[], dict[str, object] | str],
         run: typing.Callable[[], object]) -> object:
    """One call of a checked wrapper: run() gives the result of fn's native code. `args` are the
    arguments by name, or a function giving them once run() has returned (or the text of why
    the call does not fit fn's signature)."""
    global _depth
    if _suspended:
        return run()
    mark = len(_pending)
    _depth += 1
    try:
        result = run()
    except BaseException:
        del _pending[mark:]
        raise
    finally:
        _depth -= 1
    named = args() if callable(args) else args
    found = named if isinstance(named, str) else check(fn, named, result)
    if found:
        _pending.append(found)
    if _depth == 0 and _pending:
        found_all = list(_pending)
        del _pending[:]
        mismatches.extend(found_all)
        raise AnnotationMismatch("\n".join(found_all))
    return result


def constructor(cls: type, signature: typing.Any) -> None:
    """Makes the constructor of a class bound in native code a checked one. `signature` is the
    function whose parameters inspect.signature(cls) shows (its qualified name that of the
    constructor). The native constructor still takes the caller's arguments as they are passed,
    so what it refuses, and with which text, is unchanged; once it returns, those arguments, bound
    to that signature with its defaults, are checked like those of any other call."""
    native = vars(cls)["__init__"]
    sig = inspect.signature(signature)

    def __init__(self: object, *args: object, **kwargs: object) -> None:
        def named() -> dict[str, object] | str:
            try:
                bound = sig.bind(*args, **kwargs)
            except TypeError as e:
                return "%s.%s: a call it takes does not fit its signature %s: %s" % (
                    signature.__module__, signature.__qualname__, sig, e)
            bound.apply_defaults()
            return dict(bound.arguments)

        call(signature, named, lambda: native(self, *args, **kwargs))

    __init__.__module__ = cls.__module__
    __init__.__qualname__ = signature.__qualname__
    __init__.__doc__ = native.__doc__
    self_parameter = inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    __init__.__signature__ = sig.replace(  # type: ignore[attr-defined]
        parameters=[self_parameter, *sig.parameters.values()], return_annotation=None)
    typing.cast(typing.Any, cls).__init__ = __init__


@contextlib.contextmanager
def suspended() -> typing.Iterator[None]:
    """No check within: for a caller that replaced a collaborator or a method of the package
    with a stand-in of another type, so that what a call returns is the stand-in's."""
    global _suspended
    _suspended += 1
    try:
        yield
    finally:
        _suspended -= 1


def _short(value: object) -> str:
    try:
        text = repr(value)
    except Exception:  # noqa: BLE001 - a repr that fails still names the type
        text = "<%s>" % type(value).__name__
    return text if len(text) <= 80 else text[:77] + "..."


# ------------------------------------------------------------------ arguments as declared

# True while the arguments of a call are checked (results are held to the annotations as they stand).
_arguments = False


def _own_class(cls: object) -> bool:
    """One of the package's classes (records, boundary conditions), not an error class nor one of
    its protocols (which typeguard checks by their members)."""
    return isinstance(cls, type) and cls.__module__.split(".")[0] == "kelvane" \
        and not issubclass(cls, BaseException) and not getattr(cls, "_is_protocol", False)


def _number(*conversions: str, refusal: str) -> typing.Callable[..., None]:
    """A checker that takes what has one of `conversions` (text refused)."""
    def checker(value: object, origin: object, args: tuple, memo: object) -> None:
        kind = type(value)
        if isinstance(value, (str, bytes, bytearray)) or not any(hasattr(kind, c) for c in conversions):
            from typeguard import TypeCheckError
            raise TypeCheckError(refusal)
    return checker


_real = _number("__float__", "__index__", refusal="is not a real number")
_integer = _number("__index__", "__int__", "__float__", refusal="is not a number")


def _flag(value: object, origin: object, args: tuple, memo: object) -> None:
    return None


def _literal(value: object, origin: object, args: tuple, memo: object) -> None:
    members: list[object] = []
    for arg in args:
        members.extend(typing.get_args(arg) if typing.get_origin(arg) is typing.Literal else (arg,))
    for arg in members:
        if isinstance(value, type(arg)) and (type(arg) is not int or not isinstance(value, bool)) \
                and arg == value:
            return
    from typeguard import TypeCheckError
    raise TypeCheckError("is not any of (%s)" % ", ".join(repr(a) for a in members))


def _stand_in(value: object, origin: type, args: tuple, memo: object) -> None:
    if isinstance(value, origin):
        return
    kind = type(value)
    if value is None or kind.__module__ == "builtins" or _own_class(kind):
        from typeguard import TypeCheckError
        raise TypeCheckError("is not an instance of %s.%s" % (origin.__module__, origin.__qualname__))


def _array(value: object, origin: type, args: tuple, memo: object) -> None:
    """An array argument is any array (the runtime converts its elements); an array result holds
    elements of the annotated kind (``NDArray[np.float64]`` a float64 array, not an int or text one)."""
    from typeguard import TypeCheckError

    if not isinstance(value, origin):
        raise TypeCheckError("is not a NumPy array")
    dtype = typing.get_args(args[1]) if len(args) == 2 else ()
    if _arguments or not dtype or dtype[0] is typing.Any:
        return
    kinds = _element_kinds(dtype[0])
    element = typing.cast(typing.Any, value).dtype
    if not issubclass(element.type, kinds):
        raise TypeCheckError("is an array of %s, not of %s" % (element, " | ".join(k.__name__ for k in kinds)))


def _element_kinds(scalar: object) -> tuple[type, ...]:
    """The scalar classes of an array's element annotation (``np.float64``, ``np.integer[Any] |
    np.floating[Any]``: a generic one stands for its class)."""
    kinds = typing.get_args(scalar) if typing.get_origin(scalar) in (typing.Union, types.UnionType) else (scalar,)
    found = (typing.get_origin(k) or k for k in kinds)
    return tuple(k for k in found if isinstance(k, type))


def _nested_sequence(value: object, origin: object, args: tuple, memo: typing.Any) -> None:
    """A NestedSequence: a sequence that is not text whose items are of its element kind or such
    sequences themselves, to any depth."""
    from typeguard import TypeCheckError, check_type_internal

    if not _is_sequence(value):
        raise TypeCheckError("is not a sequence")
    for i, item in enumerate(typing.cast(typing.Iterable[object], value)):
        try:
            check_type_internal(item, args[0] if args else typing.Any, memo)
        except TypeCheckError as e:
            error = e
            if _is_sequence(item):
                try:
                    _nested_sequence(item, origin, args, memo)
                    continue
                except TypeCheckError as inner:
                    error = inner
            error.append_path_element("item %d" % i)
            raise error from None


def _number_array_check(value: object, origin: object, args: tuple, memo: typing.Any) -> None:
    if not hasattr(type(value), "__array__"):
        from typeguard import TypeCheckError
        raise TypeCheckError("has no __array__ (NumPy does not read it as an array)")


def _argument_checker(origin: object, args: tuple, extras: tuple) -> typing.Any:
    """typeguard lookup: the element kinds of NumPy arrays, the package's protocols (read by what
    NumPy reads, not by the signatures of their methods), and the checks of declared argument
    kinds while arguments are checked."""
    numpy = sys.modules.get("numpy")
    if numpy is not None and origin is numpy.ndarray and args:
        return _array
    typing_names = sys.modules.get("kelvane._typing")
    if typing_names is not None:
        if origin is typing_names.NestedSequence:
            return _nested_sequence
        if origin is typing_names.NumberArray:
            return _number_array_check
    if not _arguments:
        return None
    if origin is float:
        return _real
    if origin is int:
        return _integer
    if origin is bool:
        return _flag
    if origin is typing.Literal:
        return _literal
    if _own_class(origin):
        return _stand_in
    return None
