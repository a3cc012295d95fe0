"""Morris screening and Sobol indices of a model over box bounds."""

from collections.abc import Callable
from dataclasses import dataclass
from kelvane._typing import NumberArray
from numpy.typing import NDArray
from typing import Any
from typing import Mapping
from typing import Sequence
import numpy as np


@dataclass
class MorrisResult:
    rankings: list[tuple[str, float]]
    mu_star: dict[str, float]
    mu: dict[str, float]
    sigma: dict[str, float]
    n_evaluations: int
    elementary_effects: NDArray[np.float64]
    metadata: dict[str, Any] = ...

@dataclass
class SobolResult:
    S1: dict[str, tuple[float, float]]
    ST: dict[str, tuple[float, float]]
    n_evaluations: int
    variance: float
    metadata: dict[str, Any] = ...

class MorrisSensitivity:
    """
    Morris elementary effects over r trajectories on a p-level grid; the plan is drawn at construction from numpy.random.default_rng(seed).
    """

    def __init__(self, model: Callable[[dict[str, float]], float], bounds: Mapping[str, tuple[float, float] | Sequence[float] | NumberArray], n_trajectories: int = 10, seed: int | None = None, num_levels: int = 4) -> None:
        """The Morris plan for model(params) over bounds (name -> (lo, hi))."""

    @property
    def samples(self) -> list[dict[str, float]]:
        """The evaluation plan: one dict per model call, in call order."""

    @property
    def model(self) -> Callable[[dict[str, float]], float]:
        """
        The model callable, called with one dict of parameter values per point.
        """

    @property
    def bounds(self) -> dict[str, tuple[float, float]]:
        """A new dict name -> (lo, hi) of the bounds, in declaration order."""

    @property
    def seed(self) -> int | None:
        """The seed of the plan's draws."""

    @property
    def n_trajectories(self) -> int:
        """Number of trajectories r."""

    @property
    def num_levels(self) -> int:
        """Number of grid levels p."""

    def analyze(self) -> MorrisResult:
        """Evaluates the plan in order and returns a MorrisResult."""

class SobolSensitivity:
    """
    Sobol first-order and total indices from a Saltelli design with bootstrap half-widths; the plan is drawn at construction from numpy.random.default_rng(seed).
    """

    def __init__(self, model: Callable[[dict[str, float]], float], bounds: Mapping[str, tuple[float, float] | Sequence[float] | NumberArray], n_samples: int = 32, seed: int | None = None, n_bootstrap: int = 100, confidence: float = 0.95) -> None:
        """The Saltelli plan for model(params) over bounds (name -> (lo, hi))."""

    @property
    def samples(self) -> list[dict[str, float]]:
        """The evaluation plan: one dict per model call, in call order."""

    @property
    def model(self) -> Callable[[dict[str, float]], float]:
        """
        The model callable, called with one dict of parameter values per point.
        """

    @property
    def bounds(self) -> dict[str, tuple[float, float]]:
        """A new dict name -> (lo, hi) of the bounds, in declaration order."""

    @property
    def seed(self) -> int | None:
        """The seed of the plan's draws."""

    @property
    def n_samples(self) -> int:
        """Base sample size N of the Saltelli design."""

    def analyze(self) -> SobolResult:
        """Evaluates the plan in order and returns a SobolResult."""
