"""
Flue-gas heat recovery of a furnace: air preheater, waste-heat boiler or regenerator on the heat balance (FurnaceRecovery).
"""

from collections.abc import Mapping
from typing import Any

from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
import kelvane.suites.thermal.furnace.models


__all__: list[str] = ['FurnaceRecovery', 'SUPPORTED_RECOVERY_TYPES']

SUPPORTED_RECOVERY_TYPES: tuple[str, ...] = ('air_preheater',)

class FurnaceRecovery:
    """
    Flue-gas heat recovery of one furnace design: a counter-flow recuperator
    preheating the combustion air.
    """

    def __init__(self, design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, balance: Mapping[str, Any]) -> None: ...

    def run(self) -> dict[str, Any]:
        """
        Heat recovered from the flue gas (kW), the outlet temperatures (°C) and the fuel saving of the chosen recovery type; returns a dict.
        """
