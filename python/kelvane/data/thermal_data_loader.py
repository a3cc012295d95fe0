"""Named engineering data sets of the thermal suite.

Each data set is a UTF-8 CSV file ``<name>.csv`` with a header row in the folder
``_DATA_DIR``, read at every call (so a caller may repoint the folder):

* key-value sets (header ``key,value,unit,source``) load as ``{key: float}``;
  unit and source document each value and are not returned;
* tables load as a list of row dicts, cells as text exactly as read.

Every call returns new objects. A set that cannot be supplied raises
:class:`ThermalDataError`, chained to the error that stopped the read (a name
too long for the file system, a file that is not UTF-8, an oversize field).
"""
from __future__ import annotations

import csv
import inspect
import pathlib
import re
from collections.abc import Sequence
from typing import Any, ClassVar

__all__ = ["ThermalDataError", "load_key_values", "load_thermal_table", "load_optional_table"]

_DATA_DIR = pathlib.Path(__file__).with_name("thermal")

_NAME_RE = re.compile(r"[a-z][a-z0-9_]*")
_KEY_VALUE_HEADER = ["key", "value", "unit", "source"]


class ThermalDataError(LookupError):
    """A thermal data set is missing or malformed."""

    __signature__: ClassVar[inspect.Signature] = inspect.Signature(
        [inspect.Parameter("args", inspect.Parameter.VAR_POSITIONAL)])


def _path(name: object) -> pathlib.Path:
    # Only a plain identifier becomes a file name: no caller text reaches a path otherwise.
    if not isinstance(name, str):
        raise TypeError(f"data set name must be str, not {type(name).__name__}")
    if not _NAME_RE.fullmatch(name):
        raise ThermalDataError(f"invalid data set name {name!r}: expected [a-z][a-z0-9_]*")
    return pathlib.Path(_DATA_DIR) / f"{name}.csv"


def _is_file(path: pathlib.Path, name: str) -> bool:
    try:
        return path.is_file()
    except OSError as err:  # a name the file system cannot hold (too long) names no installed set
        raise ThermalDataError(f"thermal data set '{name}' not found: {err.strerror}") from err


def _read_rows(path: pathlib.Path, name: str) -> tuple[Sequence[str] | None, list[dict[str, Any]]]:
    try:
        with path.open(encoding="utf-8-sig", newline="") as fh:
            reader = csv.DictReader(fh)
            rows = list(reader)
            return reader.fieldnames, rows
    except (OSError, UnicodeDecodeError, csv.Error) as err:
        raise ThermalDataError(f"thermal data set '{name}' cannot be read: {err}") from err


def load_key_values(name: str, /) -> dict[str, float]:
    """The key-value data set `name` as a new dict of floats, keys in file order."""
    path = _path(name)
    if not _is_file(path, name):
        raise ThermalDataError(f"thermal data set '{name}' not found")
    header, rows = _read_rows(path, name)
    if header != _KEY_VALUE_HEADER:
        raise ThermalDataError(
            f"thermal data set '{name}': header must be {','.join(_KEY_VALUE_HEADER)}, got "
            f"{','.join(header) if header else '(none)'}")
    out: dict[str, float] = {}
    for line, row in enumerate(rows, start=2):
        if None in row:
            raise ThermalDataError(f"thermal data set '{name}' line {line}: more cells than the header has")
        key, text = row["key"], row["value"]
        if key is None or key == "":
            raise ThermalDataError(f"thermal data set '{name}' line {line}: empty key")
        if key in out:
            raise ThermalDataError(f"thermal data set '{name}' line {line}: duplicate key '{key}'")
        try:
            out[key] = float(text)  # type: ignore[arg-type]
        except (TypeError, ValueError):
            raise ThermalDataError(
                f"thermal data set '{name}' line {line}: value {text!r} of '{key}' is not a number") from None
    return out


def load_thermal_table(name: str, /) -> list[dict[str, str | None]]:
    """The table `name` as a new list of row dicts (cells as read; a short row gives None)."""
    path = _path(name)
    if not _is_file(path, name):
        raise ThermalDataError(f"thermal data set '{name}' not found")
    return _read_rows(path, name)[1]


def load_optional_table(name: str, /) -> list[dict[str, str | None]] | None:
    """Like :func:`load_thermal_table`, but None when the table is not installed."""
    path = _path(name)
    if not _is_file(path, name):
        return None
    return list(_read_rows(path, name)[1])
