"""The result rules: what makes a call's outcome a fault.

A hostile call may raise any Python error except SystemError; the error (its notes, its cause
and its context included) may carry no C++ text, an interrupt or exit may not escape, and an
allocation failure must be named. A finite call may raise, but what it returns may hold no NaN
or infinity, and, by the name a number sits under (QUANTITY_RULES), no temperature below
absolute zero, negative absolute pressure or negative energy or heating value, unless the
outcome is one that fuzz.allowances lists with its reason.
"""
import re

from . import allowances
from .targets import attr_names as _attr_names

# Texts that only C++ puts in a message.
CXX_MARKERS = ("std::", "vector::", "basic_string", "bad_cast", "bad_alloc", "max_size()", "_M_",
               "bad_optional_access", "nanobind", "nb::", "unordered_map::at", "map::at")


def error_fault(e):
    """The fault an error raised by a hostile call shows, or None."""
    if isinstance(e, SystemError):
        return "SystemError: %s" % e
    if isinstance(e, (KeyboardInterrupt, SystemExit)):
        return "%s escaped" % type(e).__name__
    if isinstance(e, MemoryError) and "this call asks for" in str(e):
        # The translator's fallback: a size taken from the arguments went unchecked.
        return "unnamed allocation failure: %s" % e
    for text in _texts(e):
        for marker in CXX_MARKERS:
            if marker in text:
                return "C++ text in %s: %s" % (type(e).__name__, text[:300])
    return None


def _texts(e, depth=0):
    try:
        yield str(e)
    except Exception:
        yield ""
    for note in getattr(e, "__notes__", []) or []:
        yield str(note)
    for nxt in (e.__cause__, e.__context__):
        if nxt is not None and depth < 5:
            yield from _texts(nxt, depth + 1)


def _walk(obj, path="result", name="", depth=0, owner=None):
    """(place, name, value, owner) of every number in a result (floats, arrays, lists, dicts, record
    fields, the public attributes of the package's objects); `name` is the nearest key, field or
    attribute, `owner` the record, object or dict that holds it under that name."""
    import dataclasses
    import numpy as np
    if depth > 8 or obj is None or isinstance(obj, (bool, np.bool_, str, bytes)):
        return
    if isinstance(obj, (int, float, np.integer, np.floating)):
        yield path, name, obj, owner
        return
    if isinstance(obj, (complex, np.complexfloating)):
        yield path, name, obj, owner
        return
    if isinstance(obj, np.ndarray):
        if obj.dtype.kind in "fciu":
            flat = obj.reshape(-1)
            for i in range(flat.size):
                idx = np.unravel_index(i, obj.shape) if obj.ndim else ()
                yield "%s[%s]" % (path, ", ".join(map(str, idx))), name, flat[i].item(), owner
        elif obj.dtype == object:
            for i, v in enumerate(obj.flat):
                yield from _walk(v, "%s.flat[%d]" % (path, i), name, depth + 1, owner)
        return
    if isinstance(obj, dict):
        items = ((k, v, k if isinstance(k, str) else name) for k, v in obj.items())
    elif isinstance(obj, (list, tuple)):
        items = ((i, v, name) for i, v in enumerate(obj))
    elif hasattr(type(obj), "model_fields"):
        items = ((k, getattr(obj, k, None), k) for k in type(obj).model_fields)
    elif dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        items = ((f.name, getattr(obj, f.name, None), f.name) for f in dataclasses.fields(obj))
    elif type(obj).__module__.startswith("kelvane") and not isinstance(obj, type) and not callable(obj):
        items = []
        for k in _attr_names(obj):
            try:
                items.append((k, getattr(obj, k), k))
            except Exception:  # an attribute that cannot be read is not part of the result
                continue
    else:
        return
    for k, v, sub_name in items:
        if isinstance(obj, dict) or not isinstance(k, str):
            sub = "%s[%r]" % (path, k)
        else:
            sub = "%s.%s" % (path, k)
        yield from _walk(v, sub, sub_name, depth + 1, owner if isinstance(obj, (list, tuple)) else obj)


def non_finite(obj, path="result", depth=0):
    """(place, value) of the first NaN or infinity in a result, else None."""
    import cmath
    for place, _, v, _ in _walk(obj, path, "", depth):
        if not isinstance(v, int) and not cmath.isfinite(v):
            return place, v
    return None


# What a number may not be, by the name of the key, field or attribute it sits under (a list's or
# an array's items take its name): (what, names, names left out, lowest value). The first rule
# whose names match and whose left-out names do not match decides. Temperatures are in °C at
# every interface (T, T_*, *_temp*, *temperature*, *_c, *_C, t_out, t_init); differences,
# spreads, thresholds and rates in °C are not temperatures, nor are the (minutes, value) pairs of
# the setpoint programmes. Rates of pressure change (a right-hand side dP/dt) are not pressures.
QUANTITY_RULES = [
    ("a temperature below absolute zero", re.compile(r"^T($|_|[a-z])|temp|_[cC]$|^t_(out|init)$"),
     re.compile(r"correction|delta|sigma|threshold|rise|noise|^scop|^shelf_temperature_profile$", re.I), -273.15),
    ("a temperature below 0 K", re.compile(r"(^|_)T_K$|kelvin"), None, 0.0),
    ("a negative absolute pressure", re.compile(r"^P($|_|\d)|^p_|pressure|_Pa$"),
     re.compile(r"^chamber_pressure_profile$|conductance|_rhs$|rate", re.I), 0.0),
    ("a negative energy or heating value", re.compile(r"_kwh|energy|(^|_)[lh]hv(_|$)|heating_value", re.I),
     re.compile(r"residual|_per_kwh|cost|price|yuan", re.I), 0.0),
]
_QUANTITY_OF = {}


def _quantity(name):
    """(what, lowest value) for a number stored under `name`, or None."""
    if name not in _QUANTITY_OF:
        _QUANTITY_OF[name] = next(((what, low) for what, names, left_out, low in QUANTITY_RULES
                                   if names.search(name) and not (left_out and left_out.search(name))), None)
    return _QUANTITY_OF[name]


def finite_findings(result, target, text, given=None):
    """Numbers of a result that a finite input must not give: (place, value, what), the outcomes
    listed in the allowed table left out."""
    import cmath
    out = []
    # A bare number takes the callable's own name (ice_saturation_pressure, lhv_from_composition).
    for place, name, v, owner in _walk(result, name=target.split(":")[1].split(".")[-1]):
        if allowances.PLACES is not None:
            allowances.result_place(place, name, v, given, _quantity(name))
        if isinstance(v, complex):
            if cmath.isfinite(v):
                continue
            what = "not finite"
        elif not isinstance(v, int) and not cmath.isfinite(v):
            what = "not finite"
        else:
            q = _quantity(name)
            if q is None or v >= q[1]:
                continue
            what = q[0]
        if allowances.allowed(target, text, place, v, what, given, owner) is None:
            out.append((place, v, what))
    return out
