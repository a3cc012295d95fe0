"""
Annual heating and cooling electricity of a building: the bin method on the design-day
peaks of the loads step (run_energy) and the walk over a full-year hourly load profile
(run_energy_hourly), both with the part-load COP of HVACSystemModel.
"""

from typing import Any

from kelvane.core.hvac_system import (
    HVACSystemModel as HVACSystemModel
)
from kelvane.core.weather_data import (
    Bin as Bin,
    load_city as load_city
)
from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
import kelvane.suites.thermal.building_hvac.models
from kelvane.suites.thermal.building_hvac.models import (
    BuildingHVACInput as BuildingHVACInput
)


__all__: list[str] = ['BuildingEnergy', 'run_energy']

class BuildingEnergy:
    """Bin-method annual energy estimator."""

    def __init__(self, design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, loads: dict[str, Any]) -> None:
        """
        Estimator on a design input and the loads dictionary of the loads step (peaks required).
        """

    def run(self) -> dict[str, Any]:
        """Compute annual energy use and EUI."""

def run_energy(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, loads: dict[str, Any]) -> dict[str, Any]:
    """
    Convenience function: run the annual energy estimate (bin method).

    `loads` is the dict of run_loads (it needs 'peak_cooling_load_kw', 'peak_heating_load_kw', 'cooling_design_day' and 'heating_design_day'). Returns a dict of nine floats: 'annual_cooling_energy_kwh', 'annual_heating_energy_kwh' and 'annual_total_energy_kwh' (HVAC electricity, kWh), 'eui_kwh_m2' (that total per m² of floor area, kWh/m²), 'scop_heating' (heat delivered over heating electricity), 'cooling_design_temp' and 'heating_design_temp' (mean outdoor temperature of the design days, °C), 'peak_cooling_load_kw' and 'peak_heating_load_kw' (the design peaks of `loads`, kW).
    """

def run_energy_hourly(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, hourly_loads: dict[str, Any]) -> dict[str, Any]:
    """
    Annual energy from the full-year hourly load profile.

    Hourly electricity is the hour's load in kW divided by the COP of that hour; the part-load
    COP comes from the same HVACSystemModel as the bin path (rated COP, part-load factor, zero
    temperature correction for parity with the bin path).
    """
