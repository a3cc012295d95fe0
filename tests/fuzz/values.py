"""The value library: hostile values (None, NaN, inf, huge and negative integers, empty and
non-contiguous arrays, lone surrogates, objects whose conversions raise), the misbehaving
sequences a sequence argument is also given as, the benign values of plain arguments, and the
finite values (extremes, mid-scale values, the percent mistake) of the finite mode.

Every factory makes a fresh object per call; a case names its values, so that it stays
JSON-able and is built again in the worker that runs it.
"""
import os
import signal


# ------------------------------------------------------------------ hostile values

class _Raises:
    def __init__(self, *what):
        self.what = what

    def _raise(self, *a, **k):
        raise ArithmeticError("hostile conversion")

    def __repr__(self):
        return "<hostile %s>" % ",".join(self.what)


def _raising(*methods):
    ns = {m: _Raises._raise for m in methods}
    return type("Hostile_" + "_".join(m.strip("_") for m in methods), (_Raises,), ns)(*methods)


# ------------------------------------------------------------------ misbehaving sequences

class HostileLookup(LookupError):
    """The error of a sequence stand-in whose own lookup or iteration fails."""


class LabelledSeries:
    """A series with labels (as pandas has them): len() and iteration work, an
    integer index is a KeyError; its items are read by label."""

    def __init__(self, items):
        self._items = list(items)
        self.index = ["i%d" % k for k in range(len(self._items))]

    def __len__(self):
        return len(self._items)

    def __iter__(self):
        return iter(self._items)

    def __getitem__(self, key):
        if isinstance(key, str) and key in self.index:
            return self._items[self.index.index(key)]
        raise KeyError(key)

    def __repr__(self):
        return "LabelledSeries(%r)" % (self._items,)


class GetitemRaises(LabelledSeries):
    """len() and iteration work; every item lookup raises."""

    def __getitem__(self, key):
        raise HostileLookup("hostile __getitem__ (%r)" % (key,))


class LenLies(LabelledSeries):
    """len() reports two items more than there are; lookups past the end are IndexError."""

    def __len__(self):
        return len(self._items) + 2

    def __getitem__(self, key):
        return self._items[key]


class IterRaisesHalfWay(LabelledSeries):
    """Iteration and lookups raise at the middle item; len() is right."""

    def _check(self, k):
        if k >= len(self._items) // 2:
            raise HostileLookup("hostile iteration at item %d" % k)

    def __iter__(self):
        for k, item in enumerate(self._items):
            self._check(k)
            yield item

    def __getitem__(self, key):
        if isinstance(key, int):
            self._check(key if key >= 0 else len(self._items) + key)
        return self._items[key]


def _raising_iterator(items):
    """A bare iterator (no len) that yields the first half and then raises."""
    for k, item in enumerate(items):
        if k >= len(items) // 2:
            raise HostileLookup("hostile iterator at item %d" % k)
        yield item


def _seq_items(base):
    """The items of a sequence-like default (list, tuple, 1-D or deeper array), else None."""
    if isinstance(base, (list, tuple)):
        return list(base)
    if type(base).__name__ == "ndarray" and getattr(base, "ndim", 0) >= 1 and base.size:
        return base.tolist()
    return None


def _bad_item(items, pick, methods):
    out = list(items) or [1.0, 2.0, 3.0]
    k = int(pick * len(out))
    inner = _seq_items(out[k])
    if inner:  # one number of a nested entry, e.g. the value of a (time, value) pair
        inner[int(pick * 7919) % len(inner)] = _raising(*methods)
        out[k] = type(out[k])(inner) if isinstance(out[k], (list, tuple)) else inner
    else:
        out[k] = _raising(*methods)
    return out


SEQ_RECIPES = {
    "seq_labelled": lambda items, pick: LabelledSeries(items),
    "seq_getitem_raises": lambda items, pick: GetitemRaises(items),
    "seq_len_lies": lambda items, pick: LenLies(items),
    "seq_iter_raises": lambda items, pick: IterRaisesHalfWay(items),
    "seq_iterator_raises": lambda items, pick: _raising_iterator(items),
    "seq_item_bad_float": lambda items, pick: _bad_item(items, pick, ("__float__",)),
    "seq_item_bad_index": lambda items, pick: _bad_item(items, pick, ("__index__", "__int__")),
}


def misbehaving(recipe, base, pick=0.5):
    """`base` (a sequence default, else three floats) as the misbehaving sequence `recipe`.
    With a low pick, a nested entry of `base` (a pair of a programme) misbehaves instead."""
    items = _seq_items(base) or [1.0, 2.0, 3.0]
    if pick < 0.3 and recipe not in ("seq_item_bad_float", "seq_item_bad_index"):
        nested = [k for k, it in enumerate(items) if _seq_items(it)]
        if nested:
            k = nested[int(pick / 0.3 * len(nested))]
            items[k] = SEQ_RECIPES[recipe](_seq_items(items[k]), pick)
            return type(base)(items) if isinstance(base, (list, tuple)) else items
    return SEQ_RECIPES[recipe](items, pick)


def hostile_values():
    """name -> factory of one hostile value (a fresh object per call)."""
    import numpy as np
    v = {
        "none": lambda: None,
        "nan": lambda: float("nan"),
        "inf": lambda: float("inf"),
        "-inf": lambda: float("-inf"),
        "zero": lambda: 0,
        "neg": lambda: -1,
        "negf": lambda: -1.0,
        "tiny": lambda: 5e-324,
        "1e-300": lambda: 1e-300,
        "1e300": lambda: 1e300,
        "-1e300": lambda: -1e300,
        "2**31": lambda: 2 ** 31,
        "2**63-1": lambda: 2 ** 63 - 1,
        "2**63": lambda: 2 ** 63,
        "2**64": lambda: 2 ** 64,
        "-2**63": lambda: -2 ** 63,
        "10**30": lambda: 10 ** 30,
        "true": lambda: True,
        "empty_str": lambda: "",
        "surrogate": lambda: "\ud800",
        "surrogate_mix": lambda: "water\udcff",
        "nul": lambda: "a\x00b",
        "long_str": lambda: "x" * 300,
        "bytes": lambda: b"\xff\xfe",
        "empty_list": lambda: [],
        "empty_tuple": lambda: (),
        "empty_dict": lambda: {},
        "list_none": lambda: [None, None, None],
        "list_nan": lambda: [float("nan")] * 3,
        "nested": lambda: [[1.0, 2.0], [3.0]],
        "empty_arr": lambda: np.array([]),
        "empty_2d": lambda: np.empty((0, 0)),
        "empty_cols": lambda: np.empty((3, 0)),
        "noncontig": lambda: np.arange(20.0)[::2],
        "noncontig2d": lambda: np.arange(30.0).reshape(5, 6).T,
        "nan_arr": lambda: np.array([1.0, np.nan, 3.0]),
        "inf_arr": lambda: np.array([np.inf, 1.0, 2.0]),
        "int_arr": lambda: np.arange(5),
        "bool_arr": lambda: np.array([True, False]),
        "obj_arr": lambda: np.array([None, "a", 1.0], dtype=object),
        "str_arr": lambda: np.array(["a", "b"]),
        "cplx_arr": lambda: np.array([1 + 1j, 2.0]),
        "arr3d": lambda: np.ones((2, 2, 2)),
        "scalar_arr": lambda: np.array(3.0),
        "np_nan": lambda: np.float64("nan"),
        "np_int_big": lambda: np.uint64(2 ** 64 - 1),
        "bad_float": lambda: _raising("__float__"),
        "bad_index": lambda: _raising("__index__", "__int__"),
        "bad_bool": lambda: _raising("__bool__"),
        "bad_len": lambda: _raising("__len__", "__iter__"),
        "bad_all": lambda: _raising("__float__", "__index__", "__int__", "__bool__", "__len__", "__iter__",
                                    "__getitem__", "__eq__", "__lt__", "__hash__", "__str__", "__repr__"),
        "object": lambda: object(),
        "raising_callable": lambda: _raising("__call__"),
        "callable_nan": lambda: (lambda *a, **k: float("nan")),
        "callable_none": lambda: (lambda *a, **k: None),
    }
    for name in SEQ_RECIPES:
        v[name] = (lambda name: lambda: misbehaving(name, None))(name)
    return v


SEQ_NAMES = sorted(SEQ_RECIPES)

# Hostile stand-ins for one number inside a default.
NUMERIC = ["nan", "inf", "-inf", "zero", "neg", "negf", "tiny", "1e-300", "1e300", "-1e300", "2**63", "2**64",
           "-2**63", "10**30", "bad_float", "bad_index", "bad_bool", "none", "surrogate"]

BENIGN = {
    "one": lambda: 1.0,
    "twenty": lambda: 20.0,
    "half": lambda: 0.5,
    "ten": lambda: 10,
    "three": lambda: 3,
    "water": lambda: "water",
    "linspace": lambda: __import__("numpy").linspace(0.0, 1.0, 5),
    "pair": lambda: [1.0, 2.0],
    "truth": lambda: True,
    "grid": lambda: __import__("numpy").full((5, 5), 20.0),
    "self": os.getpid,
    "segv": lambda: signal.SIGSEGV,
}


# ------------------------------------------------------------------ finite values

# Finite extremes that one number of a valid call is set to.
FINITE_VALUES = [0, 0.0, -1.0, -50.0, -300.0, 5e-324, 1e-300, 1e-9, 1e-6, 0.5, 2.0, 1e6, 1e9, 1e300, -1e300, 1e308,
                 -1e308, 2 ** 63, 10 ** 30]
# The value of a case that sets a number to 100 times what it was: a fraction, factor, efficiency
# or emissivity given in percent.
PERCENT = "x100"
# Words of a name (split at "_", any case) that mark a fraction, factor, efficiency or emissivity.
PERCENT_WORDS = frozenset({
    "fraction", "fractions", "frac", "factor", "factors", "efficiency", "efficiencies", "eff", "eta",
    "emissivity", "emissivities", "porosity", "shgc", "rh", "absorptance", "absorptivity", "transmittance",
    "reflectance", "albedo", "crystallinity", "cd", "plr"})


def is_percent_name(name):
    """Whether a name marks a fraction, factor, efficiency or emissivity (PERCENT_WORDS)."""
    return bool(name) and any(w in PERCENT_WORDS for w in name.lower().split("_"))
