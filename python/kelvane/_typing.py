"""Annotation names the extension modules share.

``RealArrayLike`` is what a parameter that reads a series of numbers takes: a
sequence of numbers (ints among them), a NumPy array of integers or floats, or
any object that NumPy reads as an array of numbers through ``__array__`` (a
pandas Series or column, for one). The functions that take it convert it with
``numpy.asarray(..., dtype=float64)``; text and arrays of text are not such series.

``NestedRealArrayLike`` is what a function applied element by element takes for
an array of any shape, as NumPy's ``ArrayLike`` does but for numbers only:
numbers nested in sequences to any depth (a list of lists, a tuple of ranges,
a list of NumPy scalars or arrays), a NumPy array of numbers, or an object with
``__array__``. A number alone is none: those functions give a float for it.
"""
from __future__ import annotations

from collections.abc import Iterator, Sequence
from typing import Any, Protocol

import numpy as np
from numpy.typing import NDArray

__all__ = ["NestedRealArrayLike", "NestedSequence", "NumberArray", "RealArrayLike"]


class NumberArray(Protocol):
    """An object that NumPy reads as an array of numbers (a pandas Series, a pandas column)."""

    def __array__(self) -> np.ndarray[Any, np.dtype[np.bool | np.integer[Any] | np.floating[Any]]]: ...


class NestedSequence[T](Protocol):
    """A sequence of T or of such sequences, to any depth: a list, a tuple, a range, a list of
    tuples. Text is none (its ``in`` takes only text), nor is a NumPy array (no ``count``)."""

    def __len__(self, /) -> int: ...
    def __getitem__(self, index: int, /) -> T | NestedSequence[T]: ...
    def __contains__(self, x: object, /) -> bool: ...
    def __iter__(self, /) -> Iterator[T | NestedSequence[T]]: ...
    def __reversed__(self, /) -> Iterator[T | NestedSequence[T]]: ...
    def count(self, value: Any, /) -> int: ...
    def index(self, value: Any, /) -> int: ...


type RealArrayLike = Sequence[float] | NDArray[np.integer[Any] | np.floating[Any]] | NumberArray

type NestedRealArrayLike = (NestedSequence[float | NumberArray] | NDArray[np.bool | np.integer[Any] | np.floating[Any]]
                            | NumberArray)
