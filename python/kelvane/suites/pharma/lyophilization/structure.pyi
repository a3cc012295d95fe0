"""
Ice structure from freezing: nucleation temperature distribution, supercooling, mean pore size of the dried cake and its resistance.
"""

from typing import Any, Literal

import numpy

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    FreezeRecipe as FreezeRecipe
)
from kelvane.suites.pharma.lyophilization.freezing import (
    freeze_point_from_solids as freeze_point_from_solids
)
from numpy.typing import NDArray


def ice_crystal_size_from_nucleation(T_nuc: float, cool_rate: float = 1.0, model: Literal['nakagawa', 'power_law'] = 'nakagawa', solids_concentration: float = 0.05, freeze_point_C: float | None = None, molar_mass: float = 0.3423) -> float:
    """
    Mean ice crystal size (m) for nucleation at T_nuc (°C) and cooling at cool_rate (°C/min).
    """

def pore_radius_from_nucleation(T_nuc: float, solids_concentration: float, model: Literal['nakagawa', 'power_law'] = 'nakagawa', cool_rate: float = 1.0, freeze_point_C: float | None = None, molar_mass: float = 0.3423) -> float:
    """
    Dried-cake pore radius (m) left by the ice crystals of nucleation at T_nuc (°C).
    """

def structure_linked_rp(recipe: kelvane.config.pharma_schemas.FreezeRecipe, solids_concentration: float, base_rp: float | None = None, model: Literal['nakagawa', 'power_law'] = 'nakagawa', molar_mass: float = 0.3423) -> float:
    """
    Dried-cake pore radius (m) for a freeze recipe; base_rp without a cooling rate.
    """

def nucleation_temperature_distribution(T_nuc_mean: float, sigma: float, n: int = 1000, seed: int | None = None) -> NDArray[numpy.float64]:
    """
    Per-vial nucleation temperatures (°C): n seeded normal draws clipped to the mean ± 4 sigma.
    """

def structure_linked_batch(layout: kelvane.config.pharma_schemas.BatchLayout, recipe: kelvane.config.pharma_schemas.FreezeRecipe, solids_concentration: float, model: Literal['nakagawa', 'power_law'] = 'nakagawa', sigma_nuc: float = 3.0, seed: int | None = None) -> dict[Any, float]:
    """
    Pore radius (m) per batch zone, each zone drawing its own nucleation temperature.
    """

__all__: list[str] = ['ice_crystal_size_from_nucleation', 'pore_radius_from_nucleation', 'structure_linked_rp', 'nucleation_temperature_distribution', 'structure_linked_batch']
