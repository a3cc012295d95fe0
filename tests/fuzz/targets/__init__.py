"""The targets, grouped by suite: every public callable of the package (module functions,
classes, methods of default instances) and, per suite module, the valid calls a case starts from.

Each suite module (core, lyophilization, building_hvac, furnace, heatpump, shared) gives
- seeds(): target id -> make() -> keyword arguments of a valid call, the base that the hostile
  mode makes one change to ("__self__" is the instance of a method, "*args" positional arguments);
- hand_made_calls() and record_calls(): target id -> (record kind or None, make(record) ->
  (callable, keyword arguments)), the valid calls of the finite mode (record_calls() wins where
  both name a target; a record kind is a key of finite_kinds());
- and, where it has them, SKIP (targets left out), SMALL (arguments that keep a valid call of a
  callable cheap, by its name) and NO_FINITE_CALL (public callables without a valid call, with
  the reason).
A target id is "module:qualified name". To add a callable, add its valid call to the suite's
tables; the finite smoke test fails while a public callable has none.
"""
import importlib
import inspect
import pkgutil
import warnings

from . import building_hvac, core, furnace, heatpump, lyophilization, shared
from .bases import WARM, finite_kinds  # noqa: F401 - the bases, as the runner and the recipes see them

SUITES = (core, lyophilization, building_hvac, furnace, heatpump, shared)

# Callables left out (each suite says why).
SKIP = set().union(*(getattr(s, "SKIP", ()) for s in SUITES))
# Arguments that make a valid call too expensive for a fuzz case, by callable name.
SMALL = {name: args for s in SUITES for name, args in getattr(s, "SMALL", {}).items()}
# Public callables without a valid call of their own.
NO_FINITE_CALL = {tid: why for s in SUITES for tid, why in getattr(s, "NO_FINITE_CALL", {}).items()}


def public_modules():
    """Every module of the package that imports."""
    import kelvane
    out = []
    for info in pkgutil.walk_packages(kelvane.__path__, "kelvane."):
        try:
            out.append(importlib.import_module(info.name))
        except Exception:  # a module that does not import is reported by its own tests
            continue
    return out


def records_of(modules):
    """Pydantic models of the package: name -> class."""
    recs = {}
    for mod in modules:
        for k, obj in vars(mod).items():
            if (isinstance(obj, type) and hasattr(obj, "model_construct") and hasattr(obj, "model_fields")
                    and obj.__module__.startswith("kelvane")):
                try:
                    obj()  # records with required fields are left to model_construct
                except Exception:
                    continue
                recs[obj.__qualname__] = obj
    return recs


def _params(fn):
    """[(name, has a default)] of a callable's named parameters, or None without a signature."""
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return None
    ps = []
    for p in sig.parameters.values():
        if p.name == "self" or p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        ps.append((p.name, p.default is not p.empty))
    return ps


def collect_targets(modules):
    """[(target id, parameter list or None)]: module callables, classes, methods of default instances."""
    targets = []
    seen = set()
    try:  # the record library's own methods are not the package's
        import pydantic
        inherited = set(dir(pydantic.BaseModel))
    except ImportError:
        inherited = set()
    for mod in modules:
        names = getattr(mod, "__all__", None) or [k for k in dir(mod) if not k.startswith("_")]
        for name in names:
            obj = getattr(mod, name, None)
            if not callable(obj) or getattr(obj, "__module__", "") != mod.__name__:
                continue
            if isinstance(obj, type) and issubclass(obj, BaseException):
                continue
            tid = "%s:%s" % (mod.__name__, name)
            if tid in seen or tid in SKIP:
                continue
            seen.add(tid)
            targets.append((tid, _params(obj)))
            if isinstance(obj, type):
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        inst = obj()
                except Exception:
                    continue
                for mname in dir(obj):
                    if mname.startswith("_") or mname in inherited:
                        continue
                    try:
                        attr = getattr(inst, mname)
                    except Exception:
                        continue
                    mid = "%s.%s" % (tid, mname)
                    if callable(attr) and not isinstance(attr, type) and mid not in SKIP:
                        targets.append((mid, _params(attr)))
    return targets


def attr_names(inst):
    """The public data attributes of an instance: a record's fields, a dataclass's, else every
    public attribute that is not callable."""
    out = []
    fields = getattr(type(inst), "model_fields", None)
    if fields:
        return list(fields)
    fields = getattr(type(inst), "__dataclass_fields__", None)
    if fields:
        return list(fields)
    for k in dir(inst):
        if k.startswith("_"):
            continue
        try:
            if not callable(getattr(inst, k)):
                out.append(k)
        except Exception:
            continue
    return out


def is_public(tid):
    modname, path = tid.split(":")
    return not any(p.startswith("_") for p in modname.split(".")[1:] + path.split("."))


def resolve(tid):
    """(the module attribute a target id names, the rest of its qualified name)."""
    modname, path = tid.split(":")
    obj = importlib.import_module(modname)
    parts = path.split(".")
    obj = getattr(obj, parts[0])
    return obj, parts[1:]


def seeds():
    """Valid keyword arguments per target, the base that one hostile change is made to."""
    out = {}
    for s in SUITES:
        out.update(s.seeds())
    return out


def _call_of(tid, kwargs):
    """(callable, kwargs) of a hostile seed's keyword arguments (a "__self__" entry is the instance)."""
    obj, rest = resolve(tid)
    if rest:
        inst = kwargs.pop("__self__") if "__self__" in kwargs else obj()
        obj = getattr(inst, rest[0])
    return obj, kwargs


_FINITE = {}


def finite_calls():
    """target id -> (record kind or None, make(record) -> (callable, kwargs)): a valid call of every
    public callable, made afresh for each case: the hand-made calls, the hostile mode's seeds, and
    the callables (module functions, classes, methods of default instances) whose parameters all
    have defaults."""
    if _FINITE:
        return _FINITE
    hand, records = {}, {}
    for s in SUITES:
        hand.update(s.hand_made_calls())
        records.update(s.record_calls())
    calls = dict(hand, **records)
    for tid, make in seeds().items():
        if is_public(tid) and tid not in calls:
            calls[tid] = (None, lambda _, tid=tid, make=make: _call_of(tid, make()))
    for tid, params in collect_targets(public_modules()):
        if is_public(tid) and tid not in calls and params is not None and all(d for _, d in params):
            calls[tid] = (None, lambda _, tid=tid: _call_of(tid, {}))
    _FINITE.update(calls)
    return _FINITE


def finite_uncovered():
    """Public targets of the hostile mode that the finite mode has no valid call for."""
    calls = finite_calls()
    targets = [t for t, _ in collect_targets(public_modules())] + sorted(seeds())
    return sorted({t for t in targets if is_public(t) and t not in calls and t not in NO_FINITE_CALL})
