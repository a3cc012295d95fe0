"""Annotation names the extension modules share.

``RealArrayLike`` is what a parameter that reads a series of numbers takes: a
sequence of numbers (ints among them), a NumPy array of integers or floats, or
any object that NumPy reads as an array of numbers through ``__array__`` (a
pandas Series or column, for one). The functions that take it convert it with
``numpy.asarray(..., dtype=float64)``; text and arrays of text are not such series.
"""
from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Protocol

import numpy as np
from numpy.typing import NDArray

__all__ = ["NumberArray", "RealArrayLike"]


class NumberArray(Protocol):
    """An object that NumPy reads as an array of numbers (a pandas Series, a pandas column)."""

    def __array__(self) -> np.ndarray[Any, np.dtype[np.bool | np.integer[Any] | np.floating[Any]]]: ...


type RealArrayLike = Sequence[float] | NDArray[np.integer[Any] | np.floating[Any]] | NumberArray
