"""Writes the type stubs (.pyi) of kelvane's extension modules.

    python scripts/stubgen.py [--out DIR]

imports every extension module of the kelvane package found on sys.path (a
development stage: `scripts/dev stubs NAME` runs this with build/dev-NAME/stage)
and writes `<module>.pyi` below DIR (python/kelvane by default, where the
stubs are kept with the package sources), one file per module at its package
path. The stubs are nanobind's stub generator's, with what a type checker
needs on top: quoted Literal strings, NDArray written as such, one-element
tuples with their comma, data classes and pydantic models as their class
statements (fields and own methods, no private machinery), overloads of static
methods each marked static, defaults that are
numbers, text, flags or None written as their values, module constants
annotated with their element types (or with the annotation the module declares
for them in its ``__annotations__``) and an import for every name the stub uses.
"""
import argparse
import ast
import builtins
import dataclasses
import enum
import importlib
import importlib.machinery
import importlib.util
import inspect
import os
import pathlib
import re
import sys
import types
import typing

from nanobind import stubgen

# Names a stub may use without defining them, and the import that binds each.
IMPORTS = {
    "np": "import numpy as np",
    "numpy": "import numpy",
    "NDArray": "from numpy.typing import NDArray",
    "ArrayLike": "from numpy.typing import ArrayLike",
    "RealArrayLike": "from kelvane._typing import RealArrayLike",
    "NumberArray": "from kelvane._typing import NumberArray",
    "NestedRealArrayLike": "from kelvane._typing import NestedRealArrayLike",
    "mappingproxy": "from types import MappingProxyType as mappingproxy",
    "pydantic": "import pydantic",
    "dataclasses": "import dataclasses",
    "collections": "import collections.abc",
    **{n: f"from typing import {n}" for n in (
        "Any", "Optional", "Union", "Literal", "Callable", "Sequence", "Mapping", "Iterable",
        "Iterator", "Tuple", "List", "Dict", "ClassVar", "TypeAlias")},
}

# Private names of a module that the package's own Python sources import.
KEEP_PRIVATE = {
    "kelvane.core.building_envelope": {"_u_value_of_layers"},
}

# Members that dataclasses and pydantic make; a type checker derives them itself.
DATACLASS_MADE = {
    "__init__", "__repr__", "__eq__", "__hash__", "__match_args__", "__dataclass_params__",
    "__dataclass_fields__", "__setattr__", "__delattr__", "__getstate__", "__setstate__",
    "__lt__", "__le__", "__gt__", "__ge__", "__replace__", "__slots__",
}


# Values a stub writes out in full, however long: numbers, text, flags and None, and
# tuples or lists of them (longer values are nanobind's to abbreviate as `...`).
PLAIN = (bool, int, float, str, type(None))


def _plain(value, containers=True):
    if type(value) in PLAIN:
        return True
    return containers and type(value) in (tuple, list) and all(type(v) in PLAIN for v in value)


CONTAINERS = (tuple, list, dict, types.MappingProxyType)


def _join(texts):
    """The union of element types, in order of appearance (an int beside a float is a float)."""
    found = list(dict.fromkeys(texts))
    if "int" in found and "float" in found:
        found.remove("int")
    return " | ".join(found) if len(found) <= 3 else "Any"


def _value_type(gen, value, top=True):
    """The annotation of a constant, with its element types: `tuple[str, ...]` for a tuple of names,
    `dict[str, tuple[float, float]]` for a table of pairs; a short tuple inside another value
    (up to three items) keeps its length."""
    kind = type(value)
    if value is None:
        return "None"
    if kind in (tuple, list):
        items = [_value_type(gen, v, False) for v in value]
        if kind is tuple and not items:
            return "tuple[()]"
        if kind is tuple and not top and len(items) <= 3:
            return f"tuple[{', '.join(items)}]"
        inner = _join(items) if items else gen.bind("typing", "Any")
        return f"tuple[{inner}, ...]" if kind is tuple else f"list[{inner}]"
    if kind in (dict, types.MappingProxyType):
        keys = _join([_value_type(gen, k, False) for k in value]) if value else gen.bind("typing", "Any")
        values = _join([_value_type(gen, v, False) for v in value.values()]) if value else gen.bind("typing", "Any")
        head = "dict" if kind is dict else gen.type_str(kind)
        return f"{head}[{keys}, {values}]"
    return gen.type_str(kind)


def _is_model(tp):
    pydantic = sys.modules.get("pydantic")
    return pydantic is not None and isinstance(tp, type) and issubclass(tp, pydantic.BaseModel)


class KelvaneStubGen(stubgen.StubGen):
    def put(self, value, name=None, parent=None):
        if name == "__signature__":  # for inspect at run time; the stub has the signature itself
            return
        if isinstance(value, types.FunctionType) and hasattr(value, "__kv_native__"):
            # The guard a class puts before its native __init__ or special method: the stub
            # gives the native method's own signature.
            value = value.__kv_native__
        if name == "__init__" and isinstance(value, types.WrapperDescriptorType) \
                and type(parent).__name__ == "nb_type":
            # A class bound without a constructor: a call of it is a type error too.
            self.write_ln(f"def __init__(self, _no_constructor: {self.bind('typing', 'Never')}, /) -> None:")
            self.depth += 1
            self.put_docstr("No constructor: the module's functions make these objects; calling the class "
                            "raises TypeError (\"no constructor defined\").")
            self.depth -= 1
            self.write("\n")
            return
        keep = len(self.stack) == 1 and name in KEEP_PRIVATE.get(self.module.__name__, ())
        self.include_private = keep
        try:
            super().put(value, name, parent)
        finally:
            self.include_private = False

    def put_function(self, fn, name=None, parent=None):
        func = fn.__func__ if isinstance(fn, staticmethod) else None
        overloads = typing.get_overloads(func) if isinstance(func, types.FunctionType) else []
        if not overloads:
            return super().put_function(fn, name, parent)
        # A static method with overloads: each overload is a static method too (nanobind's
        # generator marks only the first), the first with the function's docstring.
        for i, declared in enumerate(overloads):
            self.write_ln("@staticmethod")
            self.write_ln(f"@{self.bind('typing', 'overload')}")
            head = f"def {name or func.__name__}{self.signature_str(inspect.signature(declared))}:"
            doc = declared.__doc__ or (func.__doc__ if i == 0 else None)
            if doc and self.include_docstrings:
                self.write_ln(head)
                self.depth += 1
                self.put_docstr(doc)
                self.depth -= 1
            else:
                self.write_ln(head + " ...")
            self.write("\n")

    def type_str(self, tp):
        origin, args = typing.get_origin(tp), typing.get_args(tp)
        if origin is typing.Literal:
            return f"{self.bind('typing', 'Literal')}[{', '.join(repr(a) for a in args)}]"
        if origin in (typing.Union, types.UnionType):
            return " | ".join("None" if a is type(None) else self.type_str(a) for a in args)
        np = sys.modules.get("numpy")
        if np is not None and origin is np.ndarray and len(args) == 2 \
                and typing.get_origin(args[1]) is np.dtype:
            (scalar,) = typing.get_args(args[1])
            return f"{self.bind('numpy.typing', 'NDArray')}[{self.type_str(scalar)}]"
        return super().type_str(tp)

    def expr_str(self, e, abbrev=True):
        if type(e) is tuple and len(e) == 1:
            inner = self.expr_str(e[0], abbrev)
            return None if inner is None else f"({inner},)"
        return super().expr_str(e, abbrev and not _plain(e))

    def _default_str(self, value):
        """A field's default as the stub writes it: a plain value in full, anything else `...`."""
        return self.expr_str(value) if _plain(value, containers=False) else "..."

    def put_value(self, value, name, parent=None, abbrev=True):
        # A module constant whose annotation the module declares (GROUND_TYPES: its soil names).
        declared = getattr(self.module, "__annotations__", {}).get(name) if parent is self.module else None
        if isinstance(declared, str):
            self.write_ln(f"{name}: {declared} = {self.expr_str(value, abbrev) or '...'}\n")
            return
        # A member of another library's enumeration: its type (its text is not an expression).
        if isinstance(value, enum.Enum) and type(value).__module__ != self.module.__name__:
            self.write_ln(f"{name}: {self.type_str(type(value))}\n")
            return
        # Another library's type alias (NDArray) that the module holds: the stub imports it where used.
        if isinstance(value, typing.TypeAliasType) and value.__module__.split(".")[0] != "kelvane":
            return
        # A table or a tuple of names: annotated with its element types.
        if type(value) in CONTAINERS:
            text = self.expr_str(value, abbrev) or "..."
            self.write_ln(f"{name}: {_value_type(self, value)} = {text}\n")
            return
        super().put_value(value, name, parent, abbrev)

    def put_type(self, tp, name):
        own = (not name or name == tp.__name__) and tp.__module__ == self.module.__name__
        if own and dataclasses.is_dataclass(tp):
            return self._put_record(tp, tp.__name__, self._dataclass_fields(tp))
        if own and _is_model(tp):
            return self._put_record(tp, tp.__name__, self._model_fields(tp))
        return super().put_type(tp, name)

    def _field_type(self, t):
        return t if isinstance(t, str) else self.type_str(t)

    def _dataclass_fields(self, tp):
        out = []
        for f in dataclasses.fields(tp):
            default = None
            if f.default is not dataclasses.MISSING:
                default = self._default_str(f.default)
            elif f.default_factory is not dataclasses.MISSING:
                default = "..."
            out.append((f.name, self._field_type(f.type), default))
        return out

    def _model_fields(self, tp):
        out = []
        for n, f in tp.model_fields.items():
            default = None
            if not f.is_required():
                default = "..." if f.default_factory is not None else self._default_str(f.default)
            out.append((n, self._field_type(f.annotation), default))
        return out

    def _put_record(self, tp, name, fields):
        if dataclasses.is_dataclass(tp):
            frozen = tp.__dataclass_params__.frozen
            self.write_ln(f"@{self.bind('dataclasses', 'dataclass')}" + ("(frozen=True)" if frozen else ""))
            bases = [b for b in tp.__bases__ if b is not object]
        else:
            bases = list(tp.__bases__)
        head = f"class {name}"
        if bases:
            head += "(" + ", ".join(self.type_str(b) for b in bases) + ")"
        self.write_ln(head + ":")
        self.depth += 1
        if tp.__doc__ and self.include_docstrings and not tp.__doc__.startswith(name + "("):
            self.put_docstr(tp.__doc__)
        for n, t, default in fields:
            self.write_ln(f"{n}: {t}" + ("" if default is None else f" = {default}"))
        self.write("\n")
        names = {f[0] for f in fields}
        for k, v in tp.__dict__.items():
            if k in names or k in DATACLASS_MADE or k in stubgen.SKIP_LIST:
                continue
            if k.startswith(("__pydantic", "model_", "_abc")) or k in (
                    "__class_vars__", "__private_attributes__", "__signature__", "__abstractmethods__",
                    "__parameters__"):
                continue
            if _is_model(tp) and not isinstance(v, (types.FunctionType, property, staticmethod, classmethod)):
                continue
            self.put(v, k, tp)
        self.depth -= 1


def _unbound_names(tree):
    bound, used = set(dir(builtins)), set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            bound.add(node.name)
            if isinstance(node, ast.FunctionDef):
                bound.update(a.arg for a in ast.walk(node.args) if isinstance(a, ast.arg))
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            bound.update((a.asname or a.name).split(".")[0] for a in node.names)
        elif isinstance(node, ast.Name):
            (bound if isinstance(node.ctx, ast.Store) else used).add(node.id)
    return used - bound


GETTER = re.compile(r"def (\w+)\(self\) -> (.+):")
SETTER = re.compile(r"def (\w+)\(self, (\w+): object(?: \| None)?(, /)?\) -> None")


def _fix_lines(text):
    out, getters, prev = [], {}, ""
    for line in text.splitlines(keepends=True):
        stripped = line.strip()
        # A setter bound with an untyped argument takes what its getter gives.
        if prev == "@property" and (m := GETTER.match(stripped)):
            getters[m.group(1)] = m.group(2)
        m = SETTER.match(stripped)
        if m and prev == f"@{m.group(1)}.setter" and getters.get(m.group(1), "object") != "object":
            typed = f"def {m.group(1)}(self, {m.group(2)}: {getters[m.group(1)]}{m.group(3) or ''}) -> None"
            line = line.replace(m.group(0), typed)
        prev = stripped
        # Comparison operators of bound classes answer a bool.
        if stripped.startswith(("def __eq__(", "def __ne__(")) and stripped.endswith("-> object: ..."):
            line = line.replace("-> object: ...", "-> bool: ...")
        # An unhashable class, written as typeshed writes it.
        if stripped == "__hash__: None = None":
            line = line.replace("__hash__: None = None", "__hash__: ClassVar[None]  # type: ignore[assignment]")
        out.append(line)
    return "".join(out)


def finish(text, module):
    """The stub with an import for every name it uses but does not bind."""
    text = _fix_lines(text)
    missing = _unbound_names(ast.parse(text))
    imports = dict(IMPORTS)
    for n in missing - IMPORTS.keys():  # a library named in a field's annotation text
        if importlib.util.find_spec(n) is None:
            raise SystemExit(f"stubgen: {module}: no import known for {n!r}")
        imports[n] = f"import {n}"
    lines = sorted({imports[n] for n in missing})
    if not lines:
        return text
    body = text.splitlines(keepends=True)
    # After the module docstring and the generator's imports.
    at = 0
    tree = ast.parse(text)
    for node in tree.body:
        if isinstance(node, (ast.Import, ast.ImportFrom)) or (
                isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) and node is tree.body[0]):
            at = node.end_lineno
        else:
            break
    return "".join(body[:at]) + "".join(l + "\n" for l in lines) + "".join(body[at:])


def extension_modules(package):
    root = pathlib.Path(package.__path__[0])
    found = set()
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        for path in root.rglob("*" + suffix):
            rel = path.relative_to(root.parent).with_name(path.name.split(".", 1)[0])
            found.add(".".join(rel.parts))
    return sorted(found)


def main(argv=None):
    here = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=here / "python" / "kelvane",
                        help="folder of the kelvane package to write the stubs into")
    opt = parser.parse_args(argv)
    os.environ["NB_STUBGEN"] = "1"
    import kelvane

    for name in extension_modules(kelvane):
        module = importlib.import_module(name)
        gen = KelvaneStubGen(module, quiet=True)
        gen.put(module)
        path = opt.out.joinpath(*name.split(".")[1:]).with_suffix(".pyi")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(finish(gen.get(), name), encoding="utf-8")


if __name__ == "__main__":
    main()
