"""
Furnace combustion figures and fuel switching: air demand, flue gas, flame temperature and heating value of a furnace design (FurnaceCombustion), the fuel reference table and the annual energy, CO2 and cost of alternative fuels.
"""

from typing import Any

from kelvane.core.combustion_model import (
    actual_air as actual_air,
    adiabatic_flame_temperature as adiabatic_flame_temperature,
    flue_gas_composition as flue_gas_composition,
    lhv_from_composition as lhv_from_composition,
    stoichiometric_air as stoichiometric_air
)
import kelvane.suites.thermal.furnace.models
from kelvane.suites.thermal.furnace.models import (
    FurnaceDesignInput as FurnaceDesignInput
)


__all__: list[str] = ['FurnaceCombustion', 'run_combustion']

class FurnaceCombustion:
    """
    Combustion figures of one furnace design: theoretical and actual air, flue-gas
    composition, adiabatic flame temperature and the fuel's lower heating value.
    """

    def __init__(self, design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> None: ...

    def run(self) -> dict[str, Any]:
        """
        Combustion figures of the design: theoretical and actual air (kg/kg fuel), flue-gas composition, adiabatic flame temperature (°C) and LHV (MJ/kg); returns a dict.
        """

def run_combustion(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> dict[str, Any]:
    """
    FurnaceCombustion(design_input).run(): the combustion figures of a furnace design as a dict.
    """

def fuel_switching_assessment(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, alternatives: list[str] | None = None) -> dict[str, Any]: ...
