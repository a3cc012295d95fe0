"""
Steady-state heat balance of a fuel-fired furnace (FurnaceFuelLedger) and the assessments built on it: the design result with saving potentials, flue O2 and O2 trim, gas radiation and zonal temperature uniformity. Powers kW, temperatures °C.
"""

from typing import Any

from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
from kelvane.suites.thermal.furnace.combustion import (
    run_combustion as run_combustion
)
import kelvane.suites.thermal.furnace.models
from kelvane.suites.thermal.furnace.models import (
    FurnaceDesignInput as FurnaceDesignInput,
    FurnaceDesignResult as FurnaceDesignResult
)
from kelvane.suites.thermal.furnace.wall import (
    FurnaceWall as FurnaceWall
)


__all__: list[str] = ['FurnaceFuelLedger', 'run_fuel_ledger', 'furnace_design']

class FurnaceFuelLedger:
    """
    Steady-state heat balance of one furnace design: fuel input split into useful
    heat, flue-gas, wall and other losses, with thermal efficiency.
    """

    def __init__(self, design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> None: ...

    def run(self) -> dict[str, Any]:
        """
        Heat balance of the design: fuel input split into useful heat, flue-gas, wall and other losses (kW), thermal efficiency (%), fuel and flue mass flows (kg/s); returns a dict.
        """

def run_fuel_ledger(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> dict[str, Any]:
    """
    FurnaceFuelLedger(design_input).run(): the heat balance of a furnace design as a dict.
    """

def furnace_design(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> kelvane.suites.thermal.furnace.models.FurnaceDesignResult:
    """
    The full design result of a furnace: heat balance, combustion, wall, saving potentials and, when asked, heat recovery; returns a FurnaceDesignResult.
    """

def flue_o2_dry_pct(flue_composition: dict[str, float]) -> float: ...

def excess_air_for_flue_o2(fuel_composition: dict[str, float], target_o2_dry_pct: float) -> float: ...

def o2_trim_assessment(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, target_o2_dry_pct: float) -> dict[str, Any]: ...

def furnace_chamber_volume_m3(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> float: ...

def radiation_assessment(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, balance: dict[str, Any] | None = None) -> dict[str, Any]: ...

def zonal_uniformity(zone_temperatures_c: list[float] | list[int] | list[str] | list[float | str], target_temperature_c: float) -> dict[str, Any]: ...
