"""Every public module, class, function and method carries a docstring, and the
error classes a signature for inspect."""
import importlib
import inspect
import pkgutil

import pytest

import kelvane

# Modules whose documentation is completed together with their pending rework.
PENDING = set()

MODULES = sorted(m.name for m in pkgutil.walk_packages(kelvane.__path__, "kelvane.")
                 if not m.name.startswith("kelvane._") and m.name not in PENDING)


def _public(module):
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in dir(module) if not n.startswith("_")]
    for name in names:
        value = getattr(module, name)
        if (callable(value) or isinstance(value, type)) and getattr(value, "__module__", None) == module.__name__:
            yield name, value


def _documented(obj):
    doc = (getattr(obj, "__doc__", None) or "").strip()
    if type(obj).__name__ in ("nb_func", "nb_method"):
        return "\n\n" in doc  # nanobind puts the signature line first
    return bool(doc)


@pytest.mark.parametrize("name", MODULES)
def test_public_members_have_docstrings(name):
    module = importlib.import_module(name)
    missing = [] if _documented(module) else [name]
    for attr, value in _public(module):
        if not _documented(value):
            missing.append(attr)
        if isinstance(value, type):
            for member, raw in vars(value).items():
                if member.startswith("_"):
                    continue
                target = raw.__func__ if isinstance(raw, (staticmethod, classmethod)) else raw
                if (callable(target) or isinstance(target, property)) and not _documented(target):
                    missing.append(f"{attr}.{member}")
    assert missing == []


@pytest.mark.parametrize("name", MODULES)
def test_error_classes_have_signatures(name):
    module = importlib.import_module(name)
    for attr, value in _public(module):
        if isinstance(value, type) and issubclass(value, BaseException):
            assert str(inspect.signature(value)) == "(*args)", attr
