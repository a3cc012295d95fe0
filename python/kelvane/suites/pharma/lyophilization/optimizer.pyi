"""Freeze-drying cycle optimisation under a product-temperature limit."""

from dataclasses import dataclass
import logging
from typing import Literal

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    LyophilizationInput as LyophilizationInput
)
from kelvane.suites.pharma.lyophilization.models import (
    LyophilizationModel as LyophilizationModel
)
from typing import Any
import optuna


logger: logging.Logger = ...

class OptimizationError(RuntimeError):
    """No feasible cycle was found by the search."""

@dataclass
class OptimizationResult:
    best_params: dict[str, float]
    best_value: float | None
    study: optuna.Study | None = None
    n_trials: int = 0
    n_pruned: int = 0
    metadata: dict[str, Any] = ...

class LyophilizationOptimizer:
    """
    Searches shelf heat transfer, chamber pressure, secondary-drying temperature and ramp time for the shortest cycle or the lowest batch energy under a product-temperature limit.

    The search space is fixed: h_shelf 15 to 60 W/(m²·K), chamber_pressure 5 to 30 Pa (constant over the cycle), secondary_T 10 to 30 °C and ramp_minutes 300 to 900 min. Each trial keeps the input's shelf programme up to ramp_minutes and reaches secondary_T there, so the ramp to secondary drying always comes by minute 900. A formulation whose primary drying takes longer (the default formulation: about 1660 min) ramps during primary drying on every trial, every trial breaks the limit and is pruned, and run raises OptimizationError after its n_trials trials (200 by default) although the base cycle itself is feasible.
    """

    def __init__(self, base_config: kelvane.config.pharma_schemas.LyophilizationInput, objective: Literal['min_cycle_time', 'min_energy'] = 'min_cycle_time', constraint: str | None = 'max_T_product < collapse_T', n_trials: int = 200, rtol: float = 1e-06, atol: float = 1e-09) -> None: ...

    def run(self, show_progress: bool = False) -> OptimizationResult:
        """
        Runs n_trials trials of the seeded Optuna search over the four variables of the class (h_shelf, chamber_pressure, secondary_T, ramp_minutes) for the best objective under the product-temperature limit; returns an OptimizationResult whose best_params hold those four values and whose best_value is in s (min_cycle_time) or kWh (min_energy). Raises OptimizationError when no trial completed. show_progress shows Optuna's progress bar.
        """

__all__: list[str] = ['LyophilizationOptimizer', 'OptimizationResult', 'OptimizationError']
