"""Versioned standards records: limits and tables of the building and refrigerant standards.

Each record is a JSON file ``standards_records/<name>.json`` holding ``version``,
``source``, ``reference`` and ``data``. :func:`load_standard` returns a new
:class:`StandardRecord` per call whose ``data`` is the caller's own deep copy, so
nothing a caller changes reaches the next call.
"""
from __future__ import annotations

import copy
import dataclasses
import json
import pathlib
import re
from typing import Any

__all__ = ["StandardRecord", "load_standard", "available_standards"]

_RECORDS_DIR = pathlib.Path(__file__).with_name("standards_records")
_NAME_RE = re.compile(r"[a-z][a-z0-9_]*")
_FIELDS = ("version", "source", "reference", "data")

# Parsed files, keyed by path; callers only ever see deep copies.
_cache: dict[pathlib.Path, dict[str, Any]] = {}


@dataclasses.dataclass(frozen=True)
class StandardRecord:
    """One standards record: its data and where the data come from."""

    name: str
    version: str
    source: str
    reference: str
    data: dict[str, Any]


def _read(name: str) -> dict[str, Any]:
    if not _NAME_RE.fullmatch(name):
        raise KeyError(name)
    path = _RECORDS_DIR / f"{name}.json"
    raw = _cache.get(path)
    if raw is None:
        try:
            found = path.is_file()
        except OSError as err:  # a name the file system cannot hold (too long) names no record
            raise KeyError(name) from err
        if not found:
            raise KeyError(name)
        try:
            with path.open(encoding="utf-8") as fh:
                raw = json.load(fh)
        except (OSError, ValueError) as err:  # unreadable, not UTF-8, not JSON
            raise ValueError(f"standards record '{name}' cannot be read: {err}") from err
        missing = [k for k in _FIELDS if k not in raw]
        if missing:
            raise ValueError(f"standards record '{name}' lacks {', '.join(missing)}")
        if not isinstance(raw["data"], dict):
            raise ValueError(f"standards record '{name}': data must be an object")
        _cache[path] = raw
    return raw


def load_standard(name: str, /) -> StandardRecord:
    """The standards record `name` (e.g. "gwp_limits"); an unknown name raises KeyError(name)."""
    if type(name) is not str:
        raise TypeError(f"standard name must be str, not {type(name).__name__}")
    raw = _read(name)
    return StandardRecord(
        name=name,
        version=str(raw["version"]),
        source=str(raw["source"]),
        reference=str(raw["reference"]),
        data=copy.deepcopy(raw["data"]),
    )


def available_standards() -> tuple[str, ...]:
    """Names of the shipped records, sorted."""
    return tuple(sorted(p.stem for p in _RECORDS_DIR.glob("*.json") if _NAME_RE.fullmatch(p.stem)))
