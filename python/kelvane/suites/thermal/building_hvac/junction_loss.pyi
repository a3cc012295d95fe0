"""
Thermal-bridge Psi values (W/(m·K)) from the 2-D section solver, with EN ISO 14683 defaults.
"""

from typing import Any

from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
import kelvane.suites.thermal.building_hvac.models
from kelvane.suites.thermal.building_hvac.models import (
    BuildingHVACInput as BuildingHVACInput
)


__all__: list[str] = ['BuildingJunctionLoss', 'run_junction_loss']

class BuildingJunctionLoss:
    """Evaluate thermal-bridge linear transmittances."""

    def __init__(self, design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput) -> None: ...

    def run(self) -> dict[str, Any]:
        """
        Psi (W/(m·K)) of every bridge of the design: {'junction_loss_psi_values':
        {type: psi}, 'used_fem': whether the 2-D path was requested and available}.
        """

def run_junction_loss(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput) -> dict[str, Any]:
    """
    Psi values of the design's thermal bridges (BuildingJunctionLoss(design_input).run()).
    """
