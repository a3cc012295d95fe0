"""
Freezing of the product in the vial: supercooling and nucleation, the freezing-point depression of the solids, the shelf recipe's ramps and holds, and annealing.
"""

from dataclasses import dataclass

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    FreezeRecipe as FreezeRecipe
)
import numpy


@dataclass
class FreezeTrajectory:
    t: numpy.ndarray
    T_product: numpy.ndarray
    frozen_fraction: numpy.ndarray
    nucleation_time: float
    phases: list = ...
    metadata: dict = ...

def freeze_point_from_solids(solids_concentration: float, molar_mass: float = 0.3423) -> float:
    """
    Freezing point (°C) of a solution from its solids mass fraction and solute molar mass (kg/mol).
    """

def freeze_trajectory(recipe: kelvane.config.pharma_schemas.FreezeRecipe, T_start: float, t_end: float, dt: float = 1.0, solids_concentration: float = 0.05, eutectic_temperature_C: float = -21.0, molar_mass: float = 0.3423) -> FreezeTrajectory:
    """
    Product temperature (°C) and equilibrium ice fraction of a freeze recipe from T_start up to t_end (s).
    """

__all__: list = ['FreezeRecipe', 'FreezeTrajectory', 'freeze_trajectory', 'freeze_point_from_solids']
