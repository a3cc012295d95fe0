"""The recipes: how a case is drawn (a JSON-able dict, made with a seeded generator) and how the
worker builds its call again.

A hostile case names its target and, per argument, a recipe: a value of the library
("hostile", "benign"), a record ("record"), a record with one field (or one field of a record in
it) replaced unchecked ("construct", "construct_deep"), or the parameter's default with one
element replaced ("mutate"); a case of a target with a seed changes one argument of the seed's
valid call, and a case of a method may first set one attribute of the instance ("setattr").

A finite case sets one number (or every item of one list) of its target's valid call to a finite
value: of its record kind ("record"), of an argument ("arg", the number defaults the call leaves
out included), of a record among the arguments ("field") or of the method's instance ("self").
Its "where" and "place" name it, or its picks choose it; a record reads the number back through
its own validation.
"""
import inspect
import random
import warnings

from .allowances import place_name
from .targets import attr_names as _attr_names, finite_calls, finite_kinds as _finite_kinds
from .values import BENIGN, FINITE_VALUES, NUMERIC, PERCENT, SEQ_NAMES, SEQ_RECIPES, hostile_values
from .values import is_percent_name, misbehaving


# ------------------------------------------------------------------ hostile cases

def _near_records(tid, records):
    """Records defined closest to the target's module (most shared leading package names)."""
    mod = tid.split(":")[0].split(".")

    def shared(rec):
        other = records[rec].__module__.split(".")
        k = 0
        while k < min(len(mod), len(other)) and mod[k] == other[k]:
            k += 1
        if other[-1].split("_")[0] in mod[1:]:  # kelvane.config.pharma_schemas for kelvane.suites.pharma...
            k = max(k, 3)
        return k

    if not records:
        return []
    best = max(shared(r) for r in records)
    if best < 2:  # only "kelvane" in common
        return []
    return sorted(r for r in records if shared(r) == best)


def make_cases(targets, records, n, seed, seeds=None):
    """n cases as JSON-able dicts, drawn with a seeded generator."""
    rng = random.Random(seed)
    seeds = seeds or {}
    seed_params = {}
    for tid, make in seeds.items():
        try:
            seed_params[tid] = sorted(k for k in make() if k != "__self__") or ["*args"]
        except Exception:  # a seed that no longer builds is left out
            continue
    hostile = sorted(hostile_values())
    benign = sorted(BENIGN)
    rec_names = sorted(records)
    rec_fields = {r: sorted(records[r].model_fields) for r in rec_names}
    cases = []
    for i in range(n):
        tid, params = targets[i % len(targets)] if i < len(targets) else rng.choice(targets)
        if params is None:
            params = [("a%d" % k, False) for k in range(rng.randint(0, 3))]

        def value():
            r = rng.random()
            if r < 0.2 and rec_names:
                rec = rng.choice(near) if near and r < 0.15 else rng.choice(rec_names)
                if rng.random() < 0.3 or not rec_fields[rec]:
                    return ["record", rec]
                bad = rng.choice(SEQ_NAMES) if rng.random() < 0.2 else rng.choice(hostile)
                if rng.random() < 0.3:  # one field of a record inside the record
                    return ["construct_deep", rec, rng.random(), rng.random(), bad]
                return ["construct", rec, rng.choice(rec_fields[rec]), bad]
            return ["hostile", rng.choice(hostile)]

        near = _near_records(tid, records)

        def plain(first=False):
            r = rng.random()
            if near and r < (0.7 if first else 0.3):  # the module's own input record
                return ["record", rng.choice(near)]
            if rec_names and r < 0.35:
                return ["record", rng.choice(rec_names)]
            if r < 0.55:  # most parameters are reals
                return ["benign", rng.choice(["one", "twenty", "half"])]
            return ["benign", rng.choice(benign)]

        def stand_in():
            r = rng.random()
            return rng.choice(SEQ_NAMES if r < 0.25 else NUMERIC if r < 0.775 else hostile)

        if tid in seed_params and rng.random() < 0.7:  # a valid call with one argument changed
            p = rng.choice(seed_params[tid])
            bad = ["mutate", rng.random(), stand_in()] if rng.random() < 0.6 else value()
            case = {"id": i, "target": tid, "seed": True, "kwargs": {p: bad}}
            if "." in tid.split(":")[1] and rng.random() < 0.35:
                case["setattr"] = value()
                case["setattr_pick"] = rng.random()
            cases.append(case)
            continue
        args = {}
        mode = rng.random()
        required = [p for p, has_default in params if not has_default]
        optional = [p for p, has_default in params if has_default]
        for k, p in enumerate(required):
            args[p] = plain(first=k == 0)
        if params:
            if optional and mode < 0.3:  # one default changed in one place
                args[rng.choice(optional)] = ["mutate", rng.random(), stand_in()]
            elif mode < 0.6:  # one hostile argument, the rest plain
                args[rng.choice([p for p, _ in params])] = value()
            else:  # every required argument and some optional ones hostile
                for p in required:
                    args[p] = value()
                for p in optional:
                    if rng.random() < 0.3:
                        args[p] = value()
        case = {"id": i, "target": tid, "kwargs": args}
        if "." in tid.split(":")[1] and rng.random() < 0.35:
            case["setattr"] = value()
            case["setattr_pick"] = rng.random()
        cases.append(case)
    return cases


def build(spec, records, hv, default=None):
    kind = spec[0]
    if kind == "hostile":
        return hv[spec[1]]()
    if kind == "benign":
        return BENIGN[spec[1]]()
    if kind == "record":
        return records[spec[1]]()
    if kind == "construct":  # the default record with one field replaced, unchecked
        rec = records[spec[1]]
        fields = dict(rec())
        fields[spec[2]] = _stand_in(spec[3], fields.get(spec[2]), hv)
        return rec.model_construct(**fields)
    if kind == "construct_deep":  # the default record with one field of a nested record replaced
        rec = records[spec[1]]
        fields = dict(rec())
        nested = {}
        for k, info in rec.model_fields.items():
            if hasattr(type(fields.get(k)), "model_construct"):
                nested[k] = type(fields[k])
                continue
            for arg in getattr(info.annotation, "__args__", ()) or (info.annotation,):
                if isinstance(arg, type) and hasattr(arg, "model_construct"):
                    nested[k] = arg  # an optional record left out by default
        if not nested:
            return build(["construct", spec[1], sorted(fields)[int(spec[2] * len(fields))], spec[4]], records, hv)
        name = sorted(nested)[int(spec[2] * len(nested))]
        try:
            inner = dict(fields[name] if fields[name] is not None else nested[name]())
        except Exception:  # a nested record with required fields
            inner = {}
        if not inner:
            fields[name] = _stand_in(spec[4], fields[name], hv)
            return rec.model_construct(**fields)
        inner_name = sorted(inner)[int(spec[3] * len(inner))]
        inner[inner_name] = _stand_in(spec[4], inner[inner_name], hv)
        fields[name] = nested[name].model_construct(**inner)
        return rec.model_construct(**fields)
    if kind == "mutate":  # the parameter's default with one element (or itself) replaced
        dflt = default
        if spec[2] in SEQ_RECIPES:
            return misbehaving(spec[2], dflt, spec[1])
        bad = hv[spec[2]]()
        if isinstance(dflt, (tuple, list)) and dflt:
            items = list(dflt)
            items[int(spec[1] * len(items))] = bad
            return type(dflt)(items)
        if isinstance(dflt, dict) and dflt:
            out = dict(dflt)
            out[sorted(out, key=repr)[int(spec[1] * len(out))]] = bad
            return out
        if type(dflt).__name__ == "ndarray" and dflt.size:
            out = dflt.astype(float)
            try:
                out.flat[int(spec[1] * out.size)] = bad
            except Exception:
                return bad
            return out
        import copy
        import dataclasses
        if dataclasses.is_dataclass(dflt) and not isinstance(dflt, type):
            names = [f.name for f in dataclasses.fields(dflt)]
            out = copy.copy(dflt)
            try:
                object.__setattr__(out, names[int(spec[1] * len(names))], bad)
            except Exception:
                return bad
            return out
        if hasattr(type(dflt), "model_construct") and hasattr(type(dflt), "model_fields"):
            fields = dict(dflt)
            names = sorted(fields)
            fields[names[int(spec[1] * len(names))]] = bad
            return type(dflt).model_construct(**fields)
        return bad
    raise AssertionError(spec)


def _stand_in(name, current, hv):
    """The hostile value `name`; a sequence recipe wraps the current value when it is a sequence."""
    if name in SEQ_RECIPES:
        return misbehaving(name, current, 0.5)
    return hv[name]()


# ------------------------------------------------------------------ finite cases

# Arguments, fields and attributes whose size is the amount of work asked for (trials, grid
# nodes, samples, draws, time steps, the pressure-rise window's samples): left as they are.
FINITE_FIXED = {"n_trials", "n_nodes", "nx", "ny", "n_mc", "n_samples", "n_bootstrap", "n_trajectories", "dt_max",
                "num_levels", "n", "n_points", "size", "n_nodes_dried", "n_nodes_frozen", "maxiter", "t_window", "dt"}
# Arguments, and fields of the records among them, that are a work size of one callable only
# (by its name): the vials simulated, the (lo, hi, step) scans whose grid the two ends and the
# step make, and the sublimation enthalpy of the fits: each evaluation of a fit runs the model in
# its coarse steps, and an enthalpy near 1e-6 J/kg drives those runs to their smallest steps
# (fit_lyo at 1e-6 takes 16 s on an idle core).
FINITE_FIXED_OF = {"synthetic_multivial_observations": {"n_vials"},
                   "compute_feasible_region": {"T_shelf_range", "P_range"},
                   "robust_feasible_region": {"T_shelf_range", "P_range"},
                   "fit_lyo": {"sublimation_enthalpy"},
                   "calibrate": {"sublimation_enthalpy"}}


def _is_real(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool)


def _is_record(v):
    import dataclasses
    return (hasattr(type(v), "model_fields") and hasattr(type(v), "model_validate")) or (
        dataclasses.is_dataclass(v) and not isinstance(v, type))


def _is_number_array(obj):
    return type(obj).__name__ == "ndarray" and obj.dtype.kind in "fiu" and obj.size > 0


def _leaves(obj, path=()):
    """Places of the numbers in plain data: (path, "leaf") for a number, (path, "all") and
    (path, "one") for a list or array of numbers (every item, or one item, set)."""
    if _is_real(obj):
        return [(path, "leaf")]
    if _is_number_array(obj):
        return [(path, "all"), (path, "one")]
    if type(obj).__name__ == "ndarray" and obj.dtype == object:
        obj = obj.tolist()
    if isinstance(obj, dict):
        return [leaf for k, v in obj.items() if k not in FINITE_FIXED for leaf in _leaves(v, path + (k,))]
    if isinstance(obj, (list, tuple)):
        if obj and all(_is_real(x) for x in obj):
            return [(path, "all"), (path, "one")]
        return [leaf for i, v in enumerate(obj) for leaf in _leaves(v, path + (i,))]
    return []


def _set_leaf(obj, path, mode, value, pick, written=None):
    """A copy of `obj` with the number(s) at `path` set to `value` (PERCENT: 100 times what they
    were); the numbers set are appended to `written`."""
    def new(old):
        v = 100 * old if value == PERCENT else value
        if written is not None:
            written.append(v)
        return v

    if not path:
        if mode == "leaf":
            return new(obj)
        if type(obj).__name__ == "ndarray":
            import numpy as np
            out = np.array(obj, dtype=float)
            if mode == "all":
                out.flat[:] = [new(x) for x in out.flat]
            else:
                i = int(pick * out.size)
                out.flat[i] = float(new(out.flat[i]))
            return out
        items = list(obj)
        if mode == "all":
            items = [new(x) for x in items]
        else:
            i = int(pick * len(items))
            items[i] = new(items[i])
        return type(obj)(items) if isinstance(obj, (list, tuple)) else items
    k = path[0]
    if isinstance(obj, dict):
        out = dict(obj)
    else:
        out = list(obj.tolist() if type(obj).__name__ == "ndarray" else obj)
    out[k] = _set_leaf(obj[k], path[1:], mode, value, pick, written)
    return out if isinstance(obj, (dict, list)) or type(obj).__name__ == "ndarray" else type(obj)(out)


def _place(path, mode):
    text = "".join(".%s" % p if isinstance(p, str) and p.isidentifier() else "[%r]" % (p,) for p in path)
    return text.lstrip(".") + {"leaf": "", "all": "[:]", "one": "[k]", "list24": ""}[mode]


def _record_leaves(rec, fixed=()):
    """Places of the numbers of a record, its fields named in `fixed` left out."""
    import dataclasses
    if hasattr(type(rec), "model_fields"):
        return [(p, m) for p, m in _leaves(rec.model_dump()) if not p or p[0] not in fixed]
    return [leaf for f in dataclasses.fields(rec) if f.init and f.name not in FINITE_FIXED and f.name not in fixed
            for leaf in _leaves(getattr(rec, f.name), (f.name,))]


def _replaced(rec, path, mode, value, pick, written=None):
    """`rec` with one number set, validated through the record (its constructor or model_validate)."""
    import dataclasses
    if hasattr(type(rec), "model_fields"):
        return type(rec).model_validate(_set_leaf(rec.model_dump(), path, mode, value, pick, written))
    name = path[0]
    return dataclasses.replace(rec, **{name: _set_leaf(getattr(rec, name), path[1:], mode, value, pick, written)})


def _self_leaves(fn):
    """Places of the numbers among the public attributes of a bound method's instance."""
    inst = getattr(fn, "__self__", None)
    if inst is None or isinstance(inst, type) or not type(inst).__module__.startswith("kelvane"):
        return []
    out = []
    for name in _attr_names(inst):
        if name in FINITE_FIXED:
            continue
        try:
            v = getattr(inst, name)
        except Exception:
            continue
        out += _leaves(v, (name,)) if not _is_record(v) else []
    return out


def _case_value(case):
    """The number a finite case sets: FINITE_VALUES by index, PERCENT, or the case's own "number"."""
    if "number" in case:
        return case["number"]
    return PERCENT if case["value"] == PERCENT else FINITE_VALUES[case["value"]]


def _shown(value, written, mode):
    if value != PERCENT or (mode != "all" and len(written) == 1):
        return repr(written[0] if value == PERCENT else value)
    return "100 * %s" % ("its values" if len(written) > 4 else repr(written))


def _record_places(kind, base):
    places = [(None, p, m) for p, m in _leaves(base.model_dump())]
    if kind == "building":
        places.append((None, ("schedule_template",), "list24"))
    return places


def _pick_place(case, places, value, pick):
    """One of `places`: the one named by the case's "place", else by `pick` among them (among the
    percent-named ones for PERCENT)."""
    if value == PERCENT:
        places = [pl for pl in places if pl[2] != "list24" and is_percent_name(_last_name(pl[1]))]
    if "place" in case:
        places = [pl for pl in places if _place(pl[1], pl[2]) == case["place"]]
    return places[int(pick * len(places))] if places else None


def finite_places(target):
    """Every place a finite case of `target` can set, as (where, place text): where is "record"
    (the call's record kind), "arg", "field" (a record among the arguments) or "self"."""
    kind, make = finite_calls()[target]
    out = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        base = _finite_kinds()[kind][1]() if kind else None
        if kind:
            out += [("record", _place(p, m)) for _, p, m in _record_places(kind, base)]
        fn, kwargs = make(base)
        for where, places in _call_places(kind, fn, kwargs).items():
            out += [(where, _place(p, m)) for _, p, m in places]
    return out


# Numbers tried, in turn, to write a finite case's call as text (a record may refuse one of them).
_TEXT_NUMBERS = (1.0, 0.5, 2.0, 1e-3, 1e3, -1.0)


def finite_calls_of(target):
    """Every finite case of `target`: [where, place, the name of the number it sets, the call as
    text with a plain number set there (None where every number tried is refused)]."""
    out = []
    for where, place in finite_places(target):
        text, name = None, place_name(place)
        for number in _TEXT_NUMBERS:
            try:
                built = finite_statement({"target": target, "where": where, "place": place, "number": number})
            except Exception:  # noqa: BLE001 - a call that cannot be built is written as unknown
                built = None
            if built is not None:
                text, name = built[0], built[3][0] if built[3] else name
                break
        out.append([where, place, name, text])
    return out


def _numeric_defaults(fn, kwargs):
    """The parameters of `fn` that the call leaves at a number default, with their defaults."""
    try:
        params = inspect.signature(fn).parameters.values()
    except (TypeError, ValueError):
        return {}
    return {p.name: p.default for p in params if p.name not in kwargs and p.name not in FINITE_FIXED
            and p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY) and _is_real(p.default)}


def _plain_args(fn, kwargs):
    """The call's arguments that are not records, with the number defaults it leaves out (work
    sizes of the callable left out)."""
    fixed = FINITE_FIXED_OF.get(getattr(fn, "__name__", ""), ())
    return {k: v for k, v in dict(_numeric_defaults(fn, kwargs), **kwargs).items()
            if not _is_record(v) and k not in fixed}


def _call_places(kind, fn, kwargs):
    plain = _plain_args(fn, kwargs)
    groups = {"arg": [(None, p, m) for p, m in _leaves(plain)],
              "self": [(None, p, m) for p, m in _self_leaves(fn)]}
    if not kind:
        fixed = FINITE_FIXED_OF.get(getattr(fn, "__name__", ""), ())
        groups["field"] = [(k, p, m) for k, v in kwargs.items() if _is_record(v) for p, m in _record_leaves(v, fixed)]
    return {g: places for g, places in groups.items() if places}


def finite_statement(case):
    """The call of a finite case, or None when a record or attribute refuses its input or the case
    finds no place to set (no call to make): (text, callable, kwargs, (name, numbers set)). A case
    sets one number (or every item of one list) of the target's base call: of its record kind, of an
    argument, of a record among the arguments, or of the method's instance; the case's "where" and
    "place" name it, or its picks choose it."""
    case = dict({"pick0": 0.0, "pick": 0.0, "pick2": 0.0}, **case)
    kind, make = finite_calls()[case["target"]]
    value = _case_value(case)
    name = case["target"].split(":")[1]
    where = case.get("where")
    written = []
    if kind and (where == "record" or (where is None and case["pick0"] < 0.6)):
        base = _finite_kinds()[kind][1]()
        chosen = _pick_place(case, _record_places(kind, base), value, case["pick"])
        if chosen is None and where is None and value == PERCENT:
            where = "call"  # no percent-named field: one of the call's own numbers
        elif chosen is None:
            return None
        else:
            _, path, mode = chosen
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    if mode == "list24":
                        data = dict(base.model_dump(), schedule_template=[value] * 24)
                        written = [value]
                    else:
                        data = _set_leaf(base.model_dump(), path, mode, value, case["pick2"], written)
                    rec = type(base).model_validate(data)
            except Exception:  # the record refuses it: not a call with valid inputs
                return None
            shown = "[%r] * 24" % (value,) if mode == "list24" else _shown(value, written, mode)
            fn, kwargs = make(rec)
            return ("%s(%s(%s=%s))" % (name, type(rec).__name__, _place(path, mode), shown), fn, kwargs,
                    (_last_name(path), tuple(written)))
    fn, kwargs = make(_finite_kinds()[kind][1]() if kind else None)
    groups = _call_places(kind, fn, kwargs)
    if where in groups:
        groups = {where: groups[where]}
    elif where not in (None, "call"):
        return None
    if value == PERCENT:
        groups = {g: places for g, places in groups.items() if _pick_place(case, places, value, 0.0)}
    if not groups:  # nothing to set: the base call itself
        return ("%s(...)" % name, fn, kwargs, None) if value != PERCENT and "place" not in case else None
    p0 = case.get("pick0", 0.0)
    if kind:  # the part of pick0 that did not choose the record
        p0 = (p0 - 0.6) / 0.4 if p0 >= 0.6 else p0 / 0.6
    where = sorted(groups)[min(int(p0 * len(groups)), len(groups) - 1)]
    key, path, mode = _pick_place(case, groups[where], value, case["pick"]) or (None, None, None)
    if path is None:
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if where == "arg":
                kwargs = dict(kwargs, **_set_leaf(_plain_args(fn, kwargs), path, mode, value, case["pick2"], written))
                text = "%s(%s=%s)" % (name, _place(path, mode), _shown(value, written, mode))
            elif where == "field":
                rec = _replaced(kwargs[key], path, mode, value, case["pick2"], written)
                kwargs = dict(kwargs, **{key: rec})
                text = "%s(%s=%s(%s=%s))" % (name, key, type(rec).__name__, _place(path, mode),
                                             _shown(value, written, mode))
            else:
                inst = fn.__self__
                setattr(inst, path[0], _set_leaf(getattr(inst, path[0]), path[1:], mode, value, case["pick2"],
                                                 written))
                text = "%s(...) with self.%s = %s" % (name, _place(path, mode), _shown(value, written, mode))
            return text, fn, kwargs, (_last_name(path), tuple(written))
    except Exception:  # the record or the attribute refuses it: not a call with valid inputs
        return None


def _last_name(path):
    """The name a number at `path` is set under: the last key, field or attribute on the path
    ("*args" for one of the positional arguments)."""
    names = [p for p in path if isinstance(p, str) and p != "*args"]
    return names[-1] if names else "*args" if "*args" in path else None


def make_finite_cases(n, seed, percent=False):
    """`n` drawn cases (the first visit every target once; a value is one of FINITE_VALUES or
    PERCENT), then, with `percent`, one case per target that makes the percent mistake in each of its
    percent-named numbers."""
    rng = random.Random(seed)
    targets = sorted(finite_calls())
    cases = []
    for i in range(n):
        tid = targets[i % len(targets)] if i < len(targets) else rng.choice(targets)
        v = rng.randrange(len(FINITE_VALUES) + 1)
        cases.append({"id": i, "target": tid, "finite": True, "pick0": rng.random(), "pick": rng.random(),
                      "pick2": rng.random(), "value": PERCENT if v == len(FINITE_VALUES) else v})
    if percent:
        cases += [{"id": n + k, "target": tid, "finite": True, "percent_pass": True} for k, tid in enumerate(targets)]
    return cases
