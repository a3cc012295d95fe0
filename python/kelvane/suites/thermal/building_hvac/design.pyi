"""
One building design run through loads, annual energy, thermal bridges and compliance.
"""

from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
from kelvane.suites.thermal.building_hvac.compliance import (
    run_compliance as run_compliance
)
from kelvane.suites.thermal.building_hvac.energy import (
    run_energy as run_energy
)
from kelvane.suites.thermal.building_hvac.junction_loss import (
    run_junction_loss as run_junction_loss
)
from kelvane.suites.thermal.building_hvac.loads import (
    run_loads as run_loads
)
import kelvane.suites.thermal.building_hvac.models
from kelvane.suites.thermal.building_hvac.models import (
    BuildingHVACInput as BuildingHVACInput,
    BuildingHVACResult as BuildingHVACResult
)


__all__: list[str] = ['hvac_design']

def hvac_design(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, standards: list[str] | None = None) -> kelvane.suites.thermal.building_hvac.models.BuildingHVACResult:
    """
    Run loads, annual energy, thermal bridges and compliance (standards: a list of names, or None for
    the design's own) on the design input; returns the validated BuildingHVACResult with peaks (kW),
    annual energies (kWh), EUI (kWh/m²), the verdicts and the recommended chiller and boiler capacities
    (kW): the peak, 0 when negative, times equipment_sizing_margin of hvac_design_conditions.
    """
