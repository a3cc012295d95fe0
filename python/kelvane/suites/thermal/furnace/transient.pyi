"""
Warm-up, soak and cool-down of one batch in a batch furnace, step by step on the steady heat balance.
"""

from typing import Any

from kelvane.suites.thermal.furnace.fuel_ledger import (
    FurnaceFuelLedger as FurnaceFuelLedger
)
import kelvane.suites.thermal.furnace.models
from kelvane.suites.thermal.furnace.models import (
    FurnaceDesignInput as FurnaceDesignInput
)


__all__: list[str] = ['FurnaceTransientCycle', 'run_transient_cycle']

class FurnaceTransientCycle:
    """
    One batch of a batch furnace: the load (batch_load_kg in kg, load_cp_kj_kgk in kJ/(kg K))
    is heated from t_init to the operating temperature (deg C) over warmup_hours in steps
    of about step_hours, each a quasi-steady heat balance; then held for soak_hours (none:
    the warm-up time, 0: no soak) and cooled for cooldown_hours (reported only).
    """

    def __init__(self, design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, *, batch_load_kg: float, load_cp_kj_kgk: float, warmup_hours: float, step_hours: float = 0.25, t_init: float = 20.0, soak_hours: float | None = None, cooldown_hours: float = 2.0) -> None: ...

    def run(self) -> dict[str, Any]:
        """
        Simulates the batch; returns the cycle mapping: fuel energies in kWh, fuel rates in kW,
        the temperature (deg C) and fuel (kW) series of the warm-up steps and the warm-up energy balance.
        """

def run_transient_cycle(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, *, batch_load_kg: float, load_cp_kj_kgk: float, warmup_hours: float, step_hours: float = 0.25, t_init: float = 20.0, soak_hours: float | None = None, cooldown_hours: float = 2.0) -> dict[str, Any]:
    """
    Runs FurnaceTransientCycle(design_input, ...) with the same keywords; returns its run() mapping.
    """
