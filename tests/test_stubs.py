"""The type stubs built beside every extension module."""
import ast
import importlib
import importlib.machinery
import importlib.util
import inspect
import pathlib
import typing

import pytest

import kelvane

ROOT = pathlib.Path(kelvane.__path__[0])


def _extension_modules():
    found = []
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        for path in ROOT.rglob("*" + suffix):
            rel = path.relative_to(ROOT.parent).with_name(path.name.split(".", 1)[0])
            found.append(".".join(rel.parts))
    return sorted(set(found))


MODULES = _extension_modules()


def _stub(name):
    module = importlib.import_module(name)
    path = pathlib.Path(module.__file__)
    stub = path.with_name(path.name.split(".", 1)[0] + ".pyi")
    assert stub.is_file(), f"no stub beside {path}"
    tree = ast.parse(stub.read_text(), filename=str(stub))
    compile(tree, str(stub), "exec")
    return module, tree


def _bound_names(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.TypeAlias):
            names.add(node.name.id)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update((a.asname or a.name).split(".")[0] for a in node.names)
    return names


def test_the_package_is_typed():
    assert (ROOT / "py.typed").is_file()
    assert len(MODULES) > 40


def _own(value):
    """False for what a module only imports from outside the package: other
    libraries' modules, functions and classes (stubs leave those out)."""
    if inspect.ismodule(value):
        return value.__name__.startswith("kelvane.")
    if callable(value) or isinstance(value, type) or typing.get_origin(value) is not None:
        owner = getattr(value, "__module__", None) or ""
        return owner == "kelvane" or owner.startswith("kelvane.")
    return True


@pytest.mark.parametrize("name", MODULES)
def test_stub_names_every_public_attribute(name):
    module, tree = _stub(name)
    public = {n for n in dir(module) if not n.startswith("_") and _own(getattr(module, n))}
    assert public - _bound_names(tree.body) == set()
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and isinstance(getattr(module, node.name, None), type):
            cls = getattr(module, node.name)
            if cls.__module__ != name:
                continue
            own = {n for n in vars(cls) if not n.startswith("_")}
            assert own - _bound_names(node.body) == set(), node.name


# Annotation text of a record's fields that names NumPy by its usual alias.
ALIAS_IMPORTS = {"np"}


@pytest.mark.parametrize("name", MODULES)
def test_stub_imports_resolve(name):
    _, tree = _stub(name)
    for node in tree.body:
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name in ALIAS_IMPORTS:
                    continue
                assert importlib.util.find_spec(alias.name) is not None, alias.name
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            source = importlib.import_module(node.module)
            for alias in node.names:
                assert hasattr(source, alias.name) or importlib.util.find_spec(
                    f"{node.module}.{alias.name}") is not None, (node.module, alias.name)
