"""Loads, annual energy and standards compliance of an office in Shanghai, and a sweep of its system COP."""
from typing import Any

from kelvane.suites.thermal.building_hvac.compliance import run_compliance
from kelvane.suites.thermal.building_hvac.design import hvac_design
from kelvane.suites.thermal.building_hvac.energy import run_energy
from kelvane.suites.thermal.building_hvac.loads import run_loads
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput, BuildingHVACResult, Window
from kelvane.suites.thermal.building_hvac.param_sweep import scan_design

windows: list[Window] = [Window(orientation="S", area=24.0, shgc=0.35), Window(orientation="W", area=12.0),
                         Window(orientation=135, area=6.0)]
occupancy = [0] * 7 + [1] * 11 + [0] * 6
design = BuildingHVACInput(city="Shanghai", windows=windows, schedule_template=occupancy, system_cop=4.0,
                           fresh_air_unit="per_area", fresh_air_rate=3.6)

loads: dict[str, Any] = run_loads(design)
energy: dict[str, Any] = run_energy(design, loads)
standards: list[str] = ["gb50189", "ashrae_901"]
compliance: dict[str, Any] = run_compliance(design, loads, energy, standards)
verdicts: dict[str, dict[str, bool]] = compliance["compliance"]
print(f"peak cooling {loads['peak_cooling_load_kw']:.1f} kW, EUI {energy['eui_kwh_m2']:.1f} kWh/m²")
for name, checks in verdicts.items():
    print(f"  {name}: " + ", ".join(f"{check} {'ok' if ok else 'FAILS'}" for check, ok in checks.items()))

result: BuildingHVACResult = hvac_design(design, standards=standards)
print(f"design: {result.peak_cooling_load_kw:.1f} kW cooling, {result.annual_total_energy_kwh:.0f} kWh a year")

vary = {"system_cop": [3, 5]}
rows: list[dict[str, Any]] = scan_design(design, vary)
for row in rows:
    print(f"  COP {row['system_cop']}: {row['annual_total_energy_kwh']:.0f} kWh")
