"""
Annual simulation of a heat pump over outdoor-temperature bins (AnnualSimulation): bin COPs from the measured map or the cycle, defrost, seasonal metrics (IPLV, SCOP, SEER/HSPF), annual energy (kWh) and the GWP check.
"""

from typing import Any, Literal, TypeAlias

from kelvane.core.chiller_loop import (
    RefrigerantError as RefrigerantError,
    VaporCompressionCycle as VaporCompressionCycle
)
from kelvane.core.hvac_system import (
    HVACSystemModel as HVACSystemModel
)
from kelvane.core.seasonal_performance import (
    SeasonalPerformance as SeasonalPerformance
)
from kelvane.core.weather_data import (
    Bin as Bin,
    load_city as load_city
)
from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
from kelvane.suites.thermal.heatpump.cop_surface import (
    CopMap as CopMap
)
import kelvane.suites.thermal.heatpump.models
from kelvane.suites.thermal.heatpump.models import (
    HeatPumpDesignInput as HeatPumpDesignInput
)


StandardName: TypeAlias = Literal['gb_iplv', 'eu_erp', 'us_ahri']

__all__: list[str] = ['AnnualSimulation', 'annual_simulation']

class AnnualSimulation:
    """
    A heat pump run through a year of outdoor-temperature bins: bin COPs from the
    measured map or the cycle, seasonal metrics, annual energy and the GWP check.
    """

    def __init__(self, design_input: kelvane.suites.thermal.heatpump.models.HeatPumpDesignInput) -> None: ...

    def run(self) -> dict[str, Any]:
        """
        Runs the year: the seasonal metrics the input asks for, seasonal COP, annual electricity and delivered heat (kWh), hours and skipped bins; returns a dict.
        """

def annual_simulation(design_input: kelvane.suites.thermal.heatpump.models.HeatPumpDesignInput) -> dict[str, Any]:
    """
    Build an AnnualSimulation from the design input and run it; returns the result dictionary.
    """
