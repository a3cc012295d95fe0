"""An R32 heat pump: its cycle at the design point, a COP map from measured rows and one from a grid, the
seasonal performance over the Beijing bin table, the annual simulation, a load profile of its own and the soils
of a ground loop."""
from typing import Any

import numpy as np

from kelvane.core.chiller_loop import CycleResult, VaporCompressionCycle
from kelvane.core.seasonal_performance import SeasonalPerformance, SeasonalResult
from kelvane.core.weather_data import Bin, load_city
from kelvane.suites.thermal.heatpump.annual import annual_simulation
from kelvane.suites.thermal.heatpump.borehole_field import GROUND_TYPES, load_ground_properties
from kelvane.suites.thermal.heatpump.cop_surface import CopMap
from kelvane.suites.thermal.heatpump.models import HeatPumpDesignInput

cycle = VaporCompressionCycle("R32")
design_point: CycleResult = cycle.solve(T_evap=-5.0, T_cond=45.0, superheat=5.0, subcooling=3.0, Q_evap=8.0)
print(f"COP {design_point.cop:.2f}, compressor {design_point.compressor_power_kw:.2f} kW, "
      f"pressure ratio {design_point.pressure_ratio:.1f}")

rows: list[dict[str, float]] = [
    {"t_out": t_out, "plr": plr, "cop": 2.2 + 0.05 * t_out + 0.4 * plr} for t_out in (-10.0, 0.0, 10.0)
    for plr in (0.5, 1.0)
]
cop_map = CopMap.from_rows(rows)
print(f"mapped COP at 5 °C, 75 % load: {cop_map.interp(5.0, 0.75)}")

edges: list[float] = [-15.0, -10.0, -5.0, 0.0, 5.0, 10.0, 15.0]
bins: list[Bin] = load_city("Beijing").to_bin_table(edges, lambda t: max(0.0, min(1.0, (16.0 - t) / 26.0)))
heating_bins = [Bin(b.t_out, b.hours, b.load_fraction, cop_at_bin=cop_map.interp(b.t_out, b.load_fraction) or 2.5)
                for b in bins]
seasonal: SeasonalResult = SeasonalPerformance.scop(heating_bins, design_capacity_kw=8.0)
part_load_cops: dict[float, float] = {1.0: 3.1, 0.75: 3.6, 0.5: 4.0, 0.25: 3.8}
iplv: float = SeasonalPerformance.ipvl(part_load_cops, standard="gb")
print(f"SCOP {seasonal.scop_h:.2f} ({seasonal.eu_energy_label}), IPLV {iplv:.2f}")

heat_pump = HeatPumpDesignInput(refrigerant="R32", city="Beijing", cooling_capacity=8.0,
                                seasonal_standards=["gb_iplv", "eu_erp"])
annual: dict[str, Any] = annual_simulation(heat_pump)
print(f"annual energy {annual['annual_energy_kwh']:.0f} kWh")
rated_only = HeatPumpDesignInput(refrigerant="R32", city="Beijing", seasonal_standards=("gb_iplv", "us_ahri"))
print(f"standards {', '.join(rated_only.seasonal_standards)}")

outdoor = [-10, 0, 10]
part_loads = [0.5, 1]
grid = np.array([[2.0, 1.8], [2.9, 2.6], [3.8, 3.4]])
measured = CopMap(outdoor, part_loads, grid)
print(f"grid COP at 5 °C, 75 % load: {measured.interp(5.0, 0.75)}")

site_profile = [(-5, 400), (5, 1200), (15, 800)]
own_site = HeatPumpDesignInput(refrigerant="R32", city=None, load_profile=site_profile, cooling_capacity=8.0)
print(f"{len(own_site.load_profile or [])} bins of the site's own load profile")

for soil in GROUND_TYPES:
    ground: dict[str, Any] = load_ground_properties(soil)
    print(f"  {soil}: k {ground['k_w_mk']} W/(m·K)")
print(f"granite: {load_ground_properties('granite')['diffusivity_m2_day']} m²/day")
