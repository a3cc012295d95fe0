"""
Feasible shelf-temperature by chamber-pressure region of a freeze-drying cycle.
"""

from dataclasses import dataclass
from typing import Any

import numpy

import kelvane._typing
import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    LyophilizationInput as LyophilizationInput
)
from kelvane.suites.pharma.lyophilization.models import (
    LyophilizationModel as LyophilizationModel
)
from numpy.typing import NDArray
import numpy as np


@dataclass
class FeasibleRegionResult:
    T_grid: NDArray[np.float64]
    P_grid: NDArray[np.float64]
    feasible: NDArray[np.bool_]
    collapse_boundary: list[tuple[float, float]] = ...
    meltback_boundary: list[tuple[float, float]] = ...
    choked_boundary: list[tuple[float, float]] = ...
    condenser_boundary: list[tuple[float, float]] = ...
    metadata: dict[str, Any] = ...

    def to_dict(self) -> dict[str, Any]:
        """
        Summary as a plain dict: grid sizes, feasible fraction (rounded), the first and last shelf temperature (°C) and pressure (Pa), the four boundaries and the metadata.
        """

    @property
    def feasible_fraction(self) -> float:
        """Share of the grid's points that are feasible, 0..1."""

def boundary_from_mask(safe: NDArray[numpy.bool], axis: int = 1) -> list[tuple[float, float]]:
    """
    First safe-to-unsafe crossing of each line of the 2-D boolean mask `safe` (true = safe): rows scanned along the second axis for axis 1, columns along the first otherwise; returns (line index, crossing position) pairs in index units.
    """

def compute_feasible_region(base: kelvane.config.pharma_schemas.LyophilizationInput, T_shelf_range: tuple[float, float, float] | list[float] | list[int] | kelvane._typing.NumberArray = (-40.0, 0.0, 0.5), P_range: tuple[float, float, float] | list[float] | list[int] | kelvane._typing.NumberArray = (5.0, 30.0, 0.5), coarse: bool = True, parallel: int = 0) -> FeasibleRegionResult:
    """
    Scans shelf temperature (°C, (lo, hi, step)) against chamber pressure (Pa, (lo, hi, step)) with one process-model run of `base` per point (in `parallel` worker processes when > 0); returns a FeasibleRegionResult with the feasible mask and one boundary per constraint.

    Every point runs its own programme, not the shelf and pressure programmes of `base`: the shelf is held at the point's temperature for 3000 min (50 h) and then stepped to 20 °C, at the point's chamber pressure throughout (with `coarse`, 12 nodes and a 300 s maximum step). A point whose primary drying takes longer than the 50-hour hold meets the 20 °C shelf with ice left and shows as unsafe, even where it would keep every limit with a longer hold: the cold rows of the plane read as unsafe for that reason.

    With `parallel` > 0 the worker processes start by the start method set with multiprocessing.set_start_method where it is not the platform's default ("forkserver" or "spawn" on Linux). Otherwise ("fork" set included: it cannot be told from the default, which any use of multiprocessing fixes) they start by fork while this process runs one thread, else by a fork server of kelvane's own, so that a process with other threads running is never forked. They run nothing of the caller's main script, so a script read from standard input or one without the `if __name__ == "__main__":` guard works too. Fork-server and spawned workers import the package afresh: where an attribute of one of its modules or classes has been replaced in this process since it was loaded (a stand-in model, a patched method or service) and the workers are not forked, the evaluations run serially instead, with a warning naming it, and give the serial result. A failing evaluation's error is raised once every submitted evaluation has finished; an interrupt (Ctrl-C) ends the workers at once.
    """

def result_feasible_fraction(feasible: NDArray[numpy.bool]) -> float:
    """Share of true cells in the boolean mask `feasible`, 0..1."""

@dataclass
class RobustFeasibleRegionResult:
    T_grid: NDArray[np.float64]
    P_grid: NDArray[np.float64]
    feasible_probability: NDArray[np.float64]
    robust_boundary: list[tuple[float, float]] = ...
    metadata: dict[str, Any] = ...

    def to_dict(self) -> dict[str, Any]:
        """
        Summary as a plain dict: grid sizes, the robust threshold, the first and last shelf temperature (°C) and pressure (Pa), the robust boundary and the metadata.
        """

def robust_feasible_region(base: kelvane.config.pharma_schemas.LyophilizationInput, parameter_distributions: dict[str, Any], n_mc: int = 100, T_shelf_range: tuple[float, float, float] | list[float] | list[int] | kelvane._typing.NumberArray = (-40.0, 0.0, 2.0), P_range: tuple[float, float, float] | list[float] | list[int] | kelvane._typing.NumberArray = (5.0, 30.0, 5.0), coarse: bool = True, seed: int | None = None, parallel: int = 0) -> RobustFeasibleRegionResult:
    """
    Monte-Carlo scan: n_mc runs per grid point (shelf temperature °C by chamber pressure Pa) with the fields of parameter_distributions drawn by their ppf; returns a RobustFeasibleRegionResult with each point's feasibility probability and the last pressure before it falls below 0.95.

    With `parallel` > 0 the worker processes start by the start method set with multiprocessing.set_start_method where it is not the platform's default ("forkserver" or "spawn" on Linux). Otherwise ("fork" set included: it cannot be told from the default, which any use of multiprocessing fixes) they start by fork while this process runs one thread, else by a fork server of kelvane's own, so that a process with other threads running is never forked. They run nothing of the caller's main script, so a script read from standard input or one without the `if __name__ == "__main__":` guard works too. Fork-server and spawned workers import the package afresh: where an attribute of one of its modules or classes has been replaced in this process since it was loaded (a stand-in model, a patched method or service) and the workers are not forked, the evaluations run serially instead, with a warning naming it, and give the serial result. A failing evaluation's error is raised once every submitted evaluation has finished; an interrupt (Ctrl-C) ends the workers at once.
    """

__all__: list[str] = ['FeasibleRegionResult', 'RobustFeasibleRegionResult', 'boundary_from_mask', 'compute_feasible_region', 'robust_feasible_region']
