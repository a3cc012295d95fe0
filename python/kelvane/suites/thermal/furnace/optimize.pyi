"""
Search of the furnace excess-air ratio and heat recovery for the highest effective efficiency.
"""

from typing import Any, Literal

from kelvane.suites.thermal.furnace.fuel_ledger import (
    furnace_design as furnace_design
)
import kelvane.suites.thermal.furnace.models
from kelvane.suites.thermal.furnace.models import (
    FurnaceDesignInput as FurnaceDesignInput
)


__all__: list[str] = ['FurnaceOptimizer', 'optimize_furnace']

class FurnaceOptimizer:
    """
    Searches the excess-air ratio (1.05 to 1.3) and whether an air preheater is fitted for
    the highest effective thermal efficiency of one furnace design.
    """

    def __init__(self, design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> None: ...

    def optimize(self, objective: Literal['max_efficiency'] = 'max_efficiency', n_trials: int = 100, seed: int = 42) -> dict[str, Any]:
        """
        Runs a seeded TPE study of n_trials furnace designs and returns a mapping:
        best_efficiency_pct and base_efficiency_pct (%, useful plus recovered heat over fuel input;
        -1e9 marks a design that could not be balanced), best_params (excess_air_ratio,
        include_heat_recovery), n_trials (the 0-based number of the best trial, not the count run)
        and best_result (the FurnaceDesignResult of the best settings).
        """

def optimize_furnace(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, n_trials: int = 100) -> dict[str, Any]:
    """
    FurnaceOptimizer(design_input).optimize(n_trials=n_trials): the max_efficiency search, seed 42.
    """
