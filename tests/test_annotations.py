"""The type refusals of the extension modules' faces against the annotations a caller reads.

A face that refuses everything but one type (``check_exact_type``, or ``raise_arg_type``
after a type test such as ``PyList_CheckExact``) must be annotated with that type where
the refused value comes in: ``list[...]`` for a list, not ``Sequence[...]``, so that a
type checker flags the call the runtime refuses. The refusals are found in the face
sources; a refusal inside a helper is followed to the helper's call sites.
"""
import ast
import dataclasses
import importlib
import inspect
import pathlib
import re
import types

import pytest

REPO = pathlib.Path(__file__).resolve().parents[1]
NATIVE = REPO / "native"

CALL = re.compile(r"\b(check_exact_type|raise_arg_type)\s*\(")
# A top-level function definition: `type name(params) {` at the start of a line.
DEFINITION = re.compile(r"^[A-Za-z_][\w:<>,*& ]*?[\s*&](\w+)\(([^()]*)\)\s*(?:const\s*)?\{", re.M)
TYPE_OBJECT = re.compile(r"\bPy(\w+?)_Type\b")
# Type tests that admit what they name when negated in a refusal's condition.
TYPE_TEST = re.compile(r"!\s*Py(\w+?)_Check(?:Exact)?\s*\(")
MAPPING_TEST = re.compile(r"!\s*(?:\w+::)*is_(?:instance\(\s*\w+\s*,\s*\w*mapping\w*\s*\)|mapping\s*\()", re.I)
KINDS = {"List": "list", "Dict": "dict", "Tuple": "tuple", "Unicode": "str", "Bool": "bool", "Float": "float"}

# Refusals that guard no one parameter of one type, and what they guard instead. (A
# refusal of `self`, the receiver of a method checked against its own class, is no
# parameter a caller annotates either.)
NOT_A_PARAMETER = {
    ("kelvane.core.fem_thermal_2d", "nx"): "an entry of the mapping `geometry`",
    ("kelvane.core.fem_thermal_2d", "ny"): "an entry of the mapping `geometry`",
    ("kelvane.core.fem_thermal_2d", "wall_layers"): "an entry of the mapping `geometry`",
    ("kelvane.core.fem_thermal_2d", "wall_layers[i]"): "an entry of the mapping `geometry`",
    ("kelvane.core.fem_thermal_2d", "inclusions"): "an entry of the mapping `geometry`",
    ("kelvane.core.fem_thermal_2d", "inclusions[i]"): "an entry of the mapping `geometry`",
    ("kelvane.core.heat_transfer", "T_inf"): "a number, a callable or None, told apart by their protocols",
    ("kelvane.core.heat_transfer", "k"): "a number, a (T_points, values) pair or a callable",
    ("kelvane.core.heat_transfer", "cp"): "a number, a (T_points, values) pair or a callable",
    ("kelvane._selfcheck", "value"): "the binding helpers' own test module, called untyped",
    ("kelvane.suites.thermal.building_hvac.loads", "name"): "the name attribute of a construction record",
    ("kelvane.suites.thermal.building_hvac.loads", "category"): "a value of the ventilation-category table",
}
# Parameters of the same name that the refusal does not guard.
ELSEWHERE = {
    ("kelvane.suites.pharma.lyophilization.safety", "profile", "format_violation"):
        "the profile of a violation record, an array; the programme list is read by _interp_profile",
}


# ------------------------------------------------------------------ the face sources


def _arguments(text, start):
    """The argument texts of the call whose opening parenthesis ends at `start`."""
    depth, args, current, i, quote = 0, [], [], start, None
    while i < len(text):
        c = text[i]
        current.append(c)
        if quote:
            if c == "\\":
                current.append(text[i + 1])
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                current.pop()
                args.append("".join(current).strip())
                return args
            depth -= 1
        elif c == "," and depth == 0:
            current.pop()
            args.append("".join(current).strip())
            current = []
        i += 1
    raise AssertionError(f"unbalanced call at {text[start - 40:start]!r}")


def _literal(arg):
    m = re.fullmatch(r'"((?:[^"\\]|\\.)*)"', arg)
    return m.group(1) if m else None


def _line(text, pos):
    return text.count("\n", 0, pos) + 1


def _enclosing(text, pos):
    """(name, parameter names) of the top-level function whose body holds `pos`."""
    found = None
    for m in DEFINITION.finditer(text, 0, pos):
        found = m
    if found is None:
        return None, []
    params = [re.findall(r"\w+", p)[-1] if re.findall(r"\w+", p) else "" for p in found.group(2).split(",")]
    return found.group(1), params


def _bindings(text, pos, args, relevant, depth=0):
    """Every way the arguments of the call at `pos` read once the parameters of its
    helper are replaced by the arguments of the helper's call sites (the same file);
    only the arguments at the `relevant` positions are followed."""
    helper, params = _enclosing(text, pos)
    followed = [args[i] for i in relevant if _literal(args[i]) is None]
    own = [p for p in params if p and any(re.search(r"\b%s\b" % p, a) for a in followed)]
    if not helper or depth > 4 or not own:
        yield pos, args
        return
    defined = {d.start(1) for d in DEFINITION.finditer(text)}
    sites = [m for m in re.finditer(r"\b%s\s*\(" % re.escape(helper), text)
             if m.start() not in defined and _enclosing(text, m.start())[0] != helper]
    if not sites:
        yield pos, args
        return
    for site in sites:
        site_args = _arguments(text, site.end())
        bound = list(args)
        for p in own:
            if params.index(p) < len(site_args):
                bound = [re.sub(r"\b%s\b" % p, lambda _: site_args[params.index(p)], a) for a in bound]
        yield from _bindings(text, site.start(), bound, relevant, depth + 1)


def _modules_of(path):
    """The extension modules a face source belongs to: its folder's, or those including it."""
    if path.name == "module.cpp":
        return [".".join(["kelvane", *path.parent.relative_to(NATIVE).parts])]
    include = str(path.relative_to(NATIVE))
    return sorted(m for p in NATIVE.rglob("module.cpp") if f'#include "{include}"' in p.read_text()
                  for m in _modules_of(p))


@dataclasses.dataclass(frozen=True)
class Refusal:
    where: str                 # file:line of the check
    module: str
    name: str                  # the name in the message: a parameter, or `param[i]` for its elements
    kinds: frozenset | None    # what passes the check: "list", "dict", "str", "Mapping", ...

    def __str__(self):
        return f"{self.where}: {self.module} {self.name!r} {sorted(self.kinds or ())}"


def _kinds(call, args, text, pos):
    if call == "check_exact_type":
        m = TYPE_OBJECT.search(args[1])
        return frozenset({KINDS[m.group(1)]}) if m and m.group(1) in KINDS else None
    statement = text[max(text.rfind(c, 0, pos) for c in ";{}") + 1:pos]
    if not re.search(r"\bif\s*\(", statement):
        return None
    kinds = {KINDS.get(k, k) for k in TYPE_TEST.findall(statement)}
    if MAPPING_TEST.search(statement):
        kinds.add("Mapping")
    return frozenset(kinds) or None


def scan(text):
    """(line, name, kinds) of every refusal in a face source, once per name it reports."""
    for m in CALL.finditer(text):
        args = _arguments(text, m.end())
        exact = m.group(1) == "check_exact_type"
        name_at, relevant = (2, (1, 2)) if exact else (0, (0,))
        kinds_of = {}
        for _, bound in _bindings(text, m.start(), args, relevant):
            name = _literal(bound[name_at]) or bound[name_at]
            kinds_of.setdefault(name, _kinds(m.group(1), bound, text, m.start()))
        for name, kinds in kinds_of.items():
            yield _line(text, m.start()), name, kinds


def _refusals():
    found = []
    for path in sorted(NATIVE.rglob("*.[ch]pp")):
        if path.relative_to(NATIVE).parts[0] == "bind":
            continue
        refusals = list(scan(path.read_text()))
        for module in _modules_of(path) if refusals else ():
            found += [Refusal(f"{path.relative_to(NATIVE)}:{line}", module, name, kinds)
                      for line, name, kinds in refusals]
    return found


REFUSALS = _refusals()


# ------------------------------------------------------------------ the annotations


def _nb_parameters(fn):
    """{parameter name: annotation text} of a nanobind function, "return" for its result."""
    out = {}
    for text, *_ in getattr(fn, "__nb_signature__", None) or ():
        text = re.sub(r"^def \(", "def _(", text.strip())
        text = re.sub(r"\\\d+", "...", text)                  # default placeholders
        text = re.sub(r"\[[^\[\]]*=[^\[\]]*\]", "", text)     # ndarray[dtype=float64, shape=(*)]
        node = ast.parse(text + ": ...").body[0]
        for a in [*node.args.posonlyargs, *node.args.args, *node.args.kwonlyargs]:
            out.setdefault(a.arg, ast.unparse(a.annotation) if a.annotation else None)
        out.setdefault("return", ast.unparse(node.returns) if node.returns else None)
    return out


def _parameters(fn):
    """{parameter name: annotation text, or None where there is none} of a function."""
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return _nb_parameters(fn)
    return {n: None if p.annotation is p.empty else
            p.annotation if isinstance(p.annotation, str) else inspect.formatannotation(p.annotation)
            for n, p in sig.parameters.items()}


def _callables(module):
    """(qualified name, function, property name or None) of every callable the module defines."""
    for name, value in sorted(vars(module).items()):
        if getattr(value, "__module__", None) != module.__name__:
            continue
        if isinstance(value, type):
            try:
                inspect.signature(value)
                yield name, value, None
            except (TypeError, ValueError):
                yield name, vars(value).get("__init__"), None
            for attr, member in vars(value).items():
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if isinstance(member, property):
                    if member.fset is not None:
                        yield f"{name}.{attr}", member, attr
                elif callable(member) and attr != "__init__" and not isinstance(member, type):
                    yield f"{name}.{attr}", member, None
        elif callable(value):
            yield name, value, None


def annotations_of(module, name):
    """(where, annotation text) of every parameter `name` among the module's callables. A
    settable property stands for a parameter named after it: the value of a Python setter,
    or what the getter of a native one gives (as the stub declares its setter)."""
    found = []
    for qualname, fn, prop in _callables(module):
        if prop is None:
            texts = _parameters(fn)
            if name in texts:
                found.append((qualname, texts[name]))
        elif prop == name:
            if isinstance(fn.fset, types.FunctionType):
                value = [t for n, t in _parameters(fn.fset).items() if n != "self"]
                found.append((qualname + " (setter)", value[0] if value else None))
            else:
                found.append((qualname + " (getter)", _nb_parameters(fn.fget).get("return")))
    return found


def _members(node):
    """The members of a union annotation, None and Optional set aside."""
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
        return _members(node.left) + _members(node.right)
    if isinstance(node, ast.Constant) and node.value is None or isinstance(node, ast.Name) and node.id in (
            "None", "NoneType"):  # NoneType: how typing writes None among three or more members
        return []
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return _members(ast.parse(node.value, mode="eval").body)
    if isinstance(node, ast.Subscript) and _base(node.value) in ("Optional", "Union"):
        inner = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
        return [m for e in inner for m in _members(e)]
    return [node]


def _base(node):
    if isinstance(node, ast.Subscript):
        node = node.value
    if isinstance(node, ast.Attribute):
        return node.attr
    return node.id if isinstance(node, ast.Name) else ast.unparse(node)


def _kind(node):
    base = _base(node)
    if base == "Literal":
        values = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
        if all(isinstance(v, ast.Constant) and isinstance(v.value, str) for v in values):
            return "str"
    return base


# Kinds that a broader member of the same union already admits (a list of dicts beside a
# list of mappings, written out so that a list[dict[str, float]] variable passes).
WITHIN = {"dict": {"Mapping", "MutableMapping"}, "list": {"Sequence", "MutableSequence"}, "tuple": {"Sequence"}}


def annotation_kinds(text, element=False):
    """What an annotation admits, by the base names of its members ({"list"} for
    Optional[list[float]]); of its elements' annotation with `element`."""
    members = _members(ast.parse(text, mode="eval").body)
    if element:
        members = [m.slice.elts[0] if isinstance(m.slice, ast.Tuple) else m.slice
                   for m in members if isinstance(m, ast.Subscript)]
        members = [e for m in members for e in _members(m)]
    kinds = {_kind(m) for m in members}
    return frozenset(k for k in kinds if not WITHIN.get(k, set()) & kinds)


# ------------------------------------------------------------------ the tests


HELPERS = """\
void check_list(nb::handle obj, const char* name) {
  kb::check_exact_type(obj, reinterpret_cast<PyObject*>(&PyList_Type), name, "list");
}
void check_dict_or_none(nb::handle obj, const char* name) {
  if (!obj.is_none() && !PyDict_CheckExact(obj.ptr())) kb::raise_arg_type(name, "dict", obj);
}
void init(nb::handle self, nb::handle t_outs, nb::handle plrs, nb::handle x0, nb::handle params) {
  check_list(t_outs, "t_outs");
  check_list(plrs, "plrs");
  check_dict_or_none(x0, "x0");
  if (!kb::is_instance(params, g_mapping)) kb::raise_arg_type("params", "mapping", params);
  if (PyBool_Check(x0.ptr())) kb::raise_arg_type("x0", "dict", x0);
}
"""


def test_the_scan_follows_helpers_to_the_names_their_callers_give():
    assert list(scan(HELPERS)) == [
        (2, "t_outs", {"list"}), (2, "plrs", {"list"}), (5, "x0", {"dict"}),
        (11, "params", {"Mapping"}),
        (12, "x0", None),  # a refusal of one type, not an admission of one: read by hand
    ]


@pytest.mark.parametrize("text, element, kinds", [
    ("typing.Optional[collections.abc.Sequence[str]]", False, {"Sequence"}),
    ("list[float] | tuple[float, ...] | None", False, {"list", "tuple"}),
    ("Literal['gb', 'ahri']", False, {"str"}),
    ("Union[dict[str, int], dict[str, Optional[int]], NoneType]", False, {"dict"}),
    ("Sequence[collections.abc.Mapping[str, typing.Any]]", True, {"Mapping"}),
    ("list[float] | list[str] | list[float | str]", False, {"list"}),
    ("list[dict[str, Any]] | list[Mapping[str, Any]] | tuple[Mapping[str, Any], ...]", True, {"Mapping"}),
    ("tuple[float, float, float] | Sequence[float]", False, {"Sequence"}),
])
def test_annotation_kinds(text, element, kinds):
    assert annotation_kinds(text, element) == kinds


def test_the_scan_finds_the_refusals_of_the_faces():
    names = {(r.module.rsplit(".", 1)[1], r.name) for r in REFUSALS}
    assert {("design", "standards"), ("compliance", "standards"), ("energy", "hourly_loads"),
            ("fuel_ledger", "zone_temperatures_c"), ("cop_surface", "t_outs"), ("calibration", "x0"),
            ("sensitivity", "targets"), ("fem_thermal_2d", "materials[i]")} <= names


def _guards_a_parameter(refusal):
    return refusal.name != "self" and (refusal.module, refusal.name) not in NOT_A_PARAMETER


def test_every_refusal_is_read():
    """A refusal whose name or admitted type the scan cannot read fails here (read it, or
    list it in NOT_A_PARAMETER), and so does a listed one that no longer exists."""
    unread = [str(r) for r in REFUSALS if _guards_a_parameter(r)
              and (r.kinds is None or not re.fullmatch(r"\w+(\[i\])?", r.name))]
    assert not unread
    assert set(NOT_A_PARAMETER) <= {(r.module, r.name) for r in REFUSALS}
    assert {k[:2] for k in ELSEWHERE} <= {(r.module, r.name) for r in REFUSALS}


@pytest.mark.parametrize("refusal", [r for r in REFUSALS if _guards_a_parameter(r)], ids=str)
def test_the_annotation_admits_what_the_refusal_admits(refusal):
    module = importlib.import_module(refusal.module)
    param = refusal.name.removesuffix("[i]")
    found = annotations_of(module, param)
    assert found, f"no callable of {refusal.module} has a parameter {param!r}"
    # An unannotated parameter (of a private helper) claims nothing a checker could hold.
    wrong = [(where, text) for where, text in found
             if text is not None and (refusal.module, param, where) not in ELSEWHERE
             and annotation_kinds(text, element=refusal.name.endswith("[i]")) != refusal.kinds]
    assert not wrong, f"{refusal}: annotations {wrong}"
