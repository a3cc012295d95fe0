"""Batch cycle and best settings of a gas-fired batch furnace.

A 10 t steel batch is heated from 20 °C to 1200 °C in 4 h and held for a 4 h soak.
cp = 0.6685 kJ/(kg K) is the mean heat of steel from 70 °F to 2200 °F, 0.68 MMBtu
per short ton (0.789 GJ/t). The warm-up energy balance splits the fuel into the heat
taken up by the steel and the wall, flue-gas and other losses; the specific energy
consumption (SEC) is the fuel per tonne. The optimiser then searches the excess-air
ratio and an air preheater for the highest effective efficiency of the steady furnace.
"""
import optuna

from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
from kelvane.suites.thermal.furnace.optimize import optimize_furnace
from kelvane.suites.thermal.furnace.transient import run_transient_cycle

optuna.logging.set_verbosity(optuna.logging.WARNING)

furnace = FurnaceDesignInput(operating_temperature=1200, excess_air_ratio=1.10, flue_gas_temp=900,
                             useful_heat_load=200, wall_area_m2=60)
mass_t = 10.0
cycle = run_transient_cycle(furnace, batch_load_kg=mass_t * 1000, load_cp_kj_kgk=0.6685, warmup_hours=4.0)

eb = cycle["warmup_energy_balance"]
print(f"warm-up in {len(cycle['fuel_series'])} steps, fuel {cycle['fuel_series'][0]:.0f} -> "
      f"{cycle['peak_fuel_kw']:.0f} kW")
for key, label in [("fuel_kwh", "fuel"), ("product_heat_kwh", "steel"), ("wall_loss_kwh", "wall"),
                   ("flue_loss_kwh", "flue gas"), ("other_loss_kwh", "other")]:
    print(f"  {label:9s} {eb[key]:8.1f} kWh")
print(f"  closure residual {eb['closure_residual']:.1e}")
print(f"soak {cycle['soak_hours']:.1f} h at {cycle['steady_fuel_kw']:.1f} kW: {cycle['soak_fuel_kwh']:.1f} kWh")
sec_warmup = cycle["warmup_fuel_kwh"] * 3.6e-3 / mass_t
sec_batch = cycle["total_batch_fuel_kwh"] * 3.6e-3 / mass_t
print(f"SEC: {sec_warmup:.2f} GJ/t for the warm-up, {sec_batch:.2f} GJ/t with the soak")

best = optimize_furnace(furnace, n_trials=100)
p = best["best_params"]
print(f"best settings: excess air {p['excess_air_ratio']:.3f}, heat recovery {p['include_heat_recovery']}")
print(f"effective efficiency {best['best_efficiency_pct']:.2f} % (as designed {best['base_efficiency_pct']:.2f} %), "
      f"best of trial {best['n_trials']}")
