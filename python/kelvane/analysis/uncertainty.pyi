"""Parameter distributions for uncertainty propagation."""

from typing import Any, overload

import numpy
from kelvane._typing import NestedRealArrayLike
from numpy.typing import NDArray
from typing import ClassVar


class Distribution:
    """
    A parameter distribution: normal (optionally truncated), uniform, triangular or lognormal, with a vectorised quantile function.
    """

    def __init__(self, kind: str, **params: float) -> None:
        """
        A distribution of `kind` ('normal', 'uniform', 'triangular', 'lognormal') from its parameters.
        """

    def __eq__(self, arg: object, /) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: ClassVar[None]  # type: ignore[assignment]

    @staticmethod
    def normal(mean: float, std: float, *, low: float | None = None, high: float | None = None) -> Distribution:
        """Normal distribution, truncated to [low, high] when a bound is given."""

    @staticmethod
    def uniform(low: float, high: float) -> Distribution:
        """Uniform distribution on [low, high]."""

    @staticmethod
    def triangular(low: float, mode: float, high: float) -> Distribution:
        """Triangular distribution on [low, high] with its peak at mode."""

    @staticmethod
    def lognormal(mu: float, sigma: float) -> Distribution:
        """Lognormal distribution; mu and sigma are those of ln X."""

    @property
    def kind(self) -> str:
        """'normal', 'uniform', 'triangular' or 'lognormal'."""

    @property
    def params(self) -> dict[str, float]:
        """A new dict of the parameters the distribution was made with."""

    @overload
    def ppf(self, q: float | numpy.bool | numpy.integer[Any] | numpy.floating[Any]) -> float:
        """Quantile function; q in [0, 1], scalar or array of any shape."""

    @overload
    def ppf(self, q: NestedRealArrayLike) -> NDArray[numpy.float64]: ...

    @overload
    def cdf(self, x: float | numpy.bool | numpy.integer[Any] | numpy.floating[Any]) -> float:
        """Distribution function P(X <= x); x scalar or array of any shape."""

    @overload
    def cdf(self, x: NestedRealArrayLike) -> NDArray[numpy.float64]: ...

    @overload
    def pdf(self, x: float | numpy.bool | numpy.integer[Any] | numpy.floating[Any]) -> float:
        """Probability density at x; x scalar or array of any shape."""

    @overload
    def pdf(self, x: NestedRealArrayLike) -> NDArray[numpy.float64]: ...

    def mean(self) -> float:
        """The distribution's mean, a float."""

    def std(self) -> float:
        """The distribution's standard deviation, a float."""

    @overload
    def sample(self, size: None = None, seed: int | None = None) -> float:
        """Draws ppf(default_rng(seed).random(size))."""

    @overload
    def sample(self, size: int | tuple[int, ...], seed: int | None = None) -> NDArray[numpy.float64]: ...

    def to_dict(self) -> dict[str, Any]:
        """
        {'kind': ..., 'params': {...}}: the kind and the parameters it was made with.
        """
