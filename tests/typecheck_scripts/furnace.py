"""A gas-fired batch furnace: its fuel ledger, a heat-up cycle of a steel batch, the zone uniformity, a
cylindrical shell and the best excess-air setting."""
from typing import Any

import optuna

from kelvane.suites.thermal.furnace.fuel_ledger import run_fuel_ledger, zonal_uniformity
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
from kelvane.suites.thermal.furnace.optimize import optimize_furnace
from kelvane.suites.thermal.furnace.transient import run_transient_cycle

optuna.logging.set_verbosity(optuna.logging.WARNING)

natural_gas: dict[str, float] = {"C": 0.74, "H": 0.24, "N": 0.02}
lining: list[dict[str, float]] = [{"thickness_m": 0.23, "k_W_mK": 0.35}, {"thickness_m": 0.10, "k_W_mK": 0.08}]
furnace = FurnaceDesignInput(fuel_composition=natural_gas, wall_layers=lining, operating_temperature=1100.0,
                             excess_air_ratio=1.1, flue_gas_temp=850.0, useful_heat_load=200.0, wall_area_m2=60.0)

ledger: dict[str, Any] = run_fuel_ledger(furnace)
print(f"thermal efficiency {ledger['thermal_efficiency']:.1f} %")

cycle: dict[str, Any] = run_transient_cycle(furnace, batch_load_kg=5000.0, load_cp_kj_kgk=0.6685, warmup_hours=2.0,
                                            step_hours=0.5, soak_hours=1.0)
fuel_series: list[float] = cycle["fuel_series"]
print(f"heat-up in {len(fuel_series)} steps, {cycle['total_batch_fuel_kwh']:.0f} kWh for the batch")

zone_temperatures: list[float] = [1098.0, 1104.0, 1091.0, 1102.0]
uniformity: dict[str, Any] = zonal_uniformity(zone_temperatures, 1100.0)
print(f"zone spread {uniformity['spread_c']:.1f} K")
thermocouples = [1195, 1203, 1188]
print(f"thermocouple spread {zonal_uniformity(thermocouples, 1200.0)['spread_c']:.1f} K")

drum = FurnaceDesignInput(wall_geometry="cylindrical", wall_diameter_m=2.0, wall_length_m=6.0)
print(f"cylindrical shell: {run_fuel_ledger(drum)['thermal_efficiency']:.1f} %")

best: dict[str, Any] = optimize_furnace(furnace, n_trials=5)
settings: dict[str, Any] = best["best_params"]
print(f"best excess air {settings['excess_air_ratio']:.3f}: {best['best_efficiency_pct']:.1f} %")
