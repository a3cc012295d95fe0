"""
Heat loss through a layered furnace wall, flat or cylindrical: temperature profile, outer surface temperature and heat flux (FurnaceWall), optionally by the 2-D section solver.
"""

from dataclasses import dataclass

from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
import kelvane.suites.thermal.furnace.models
from kelvane.suites.thermal.furnace.models import (
    FurnaceDesignInput as FurnaceDesignInput
)
from numpy.typing import NDArray
import numpy as np


__all__: list[str] = ['WallResult', 'FurnaceWall', 'wall_heat_loss']

class WallError(ValueError):
    """
    A wall definition that is not physical (film coefficient, cylinder size, layer values).
    """

@dataclass(frozen=True)
class WallResult:
    outer_surface_temp: float
    heat_flux: float
    inner_surface_temp: float
    temp_profile: NDArray[np.float64]
    used_fem: bool

class FurnaceWall:
    """
    Steady heat loss through the multilayer wall of one furnace design:
    flat, cylindrical or two-dimensional section model.
    """

    def __init__(self, design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> None: ...

    def run(self) -> WallResult:
        """
        Steady conduction through the wall layers from the inner to the ambient temperature; returns a WallResult (heat flux W/m², surface temperatures °C, profile).
        """

def wall_heat_loss(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> WallResult:
    """
    FurnaceWall(design_input).run(): the wall heat loss of a furnace design as a WallResult.
    """
