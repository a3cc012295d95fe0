"""Batch energy of a freeze-drying run."""

from dataclasses import dataclass

import kelvane.config.pharma_schemas


@dataclass(frozen=True)
class BatchEnergyResult:
    E_total_kWh: float
    E_shelf_heating_kWh: float
    E_condenser_kWh: float
    E_freezing_kWh: float
    E_vacuum_kWh: float
    E_auxiliary_kWh: float
    water_removed_kg: float
    cycle_time_h: float

    def to_dict(self) -> dict[str, float]:
        """The result's fields as a plain dict (dataclasses.asdict)."""

def batch_energy(result: kelvane.config.pharma_schemas.LyophilizationResult, inp: kelvane.config.pharma_schemas.LyophilizationInput, *, vacuum_pump_power_kW: float = 1.5, auxiliary_power_kW: float = 0.5, heater_efficiency: float = 0.9, carnot_fraction: float = 0.45, heat_rejection_temperature_C: float = 35.0, approach_K: float = 5.0) -> BatchEnergyResult:
    """
    Energy balance of a freeze-drying batch from a process result and its input: shelf heating, condenser refrigeration (Carnot fraction), vacuum pump and auxiliaries, kWh; returns a BatchEnergyResult.
    """

__all__: list[str] = ['BatchEnergyResult', 'batch_energy']
