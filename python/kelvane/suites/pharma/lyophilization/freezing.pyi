"""
Freezing of the product in the vial: supercooling and nucleation, the freezing-point depression of the solids, the shelf recipe's ramps and holds, and annealing.
"""

from dataclasses import dataclass

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    FreezeRecipe as FreezeRecipe
)
from numpy.typing import NDArray
from typing import Any
import numpy as np


@dataclass
class FreezeTrajectory:
    t: NDArray[np.float64]
    T_product: NDArray[np.float64]
    frozen_fraction: NDArray[np.float64]
    nucleation_time: float
    phases: list[tuple[str, float, float]] = ...
    metadata: dict[str, Any] = ...

def freeze_point_from_solids(solids_concentration: float, molar_mass: float = 0.3423) -> float:
    """
    Freezing point (°C) of a solution from its solids mass fraction and solute molar mass (kg/mol).
    """

def freeze_trajectory(recipe: kelvane.config.pharma_schemas.FreezeRecipe, T_start: float, t_end: float, dt: float = 1.0, solids_concentration: float = 0.05, eutectic_temperature_C: float = -21.0, molar_mass: float = 0.3423) -> FreezeTrajectory:
    """
    Product temperature (°C) and equilibrium ice fraction of a freeze recipe from T_start up to t_end (s).
    """

__all__: list[str] = ['FreezeRecipe', 'FreezeTrajectory', 'freeze_trajectory', 'freeze_point_from_solids']
