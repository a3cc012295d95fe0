"""System-level HVAC annual energy (fan / pump / reheat / thermal split)."""

from dataclasses import dataclass
from typing import Any

from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
import kelvane.suites.thermal.building_hvac.models
from kelvane.suites.thermal.building_hvac.models import (
    BuildingHVACInput as BuildingHVACInput
)


__all__: list[str] = ['HVACSystemEnergyModel', 'SystemComponentEnergy']

@dataclass(frozen=True)
class SystemComponentEnergy:
    """Annual system component energy split."""
    topology: str
    fan_kwh: float
    pump_kwh: float
    reheat_delivered_kwh: float
    thermal_elec_kwh: float
    total_elec_kwh: float
    hr_effectiveness: float = 0.0

    def to_dict(self) -> dict[str, Any]:
        """The seven fields as a new dictionary, in field order."""

class HVACSystemEnergyModel:
    """Component-level annual energy for a VAV / DOAS system topology."""

    def __init__(self, design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, hourly_loads: dict[str, Any], thermal_elec_kwh: float) -> None:
        """
        Model of a design input, the full-year hourly loads dictionary and the thermal-plant
        electricity in kWh; reads the system_* design conditions.
        """

    def run(self) -> SystemComponentEnergy:
        """
        Component energy (SystemComponentEnergy) of the design input's system_type.
        """

def system_annual_energy(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, hourly_loads: dict[str, Any], thermal_elec_kwh: float) -> dict[str, Any]:
    """Convenience: component-level annual energy as a dict."""
