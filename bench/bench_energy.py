"""Wall time of the annual-energy estimates and the HVAC system energy on the default office.

run_energy (bin method) on the design-day loads of run_loads, run_energy_hourly and
system_annual_energy (VAV and DOAS) on the full-year profile of run_hourly, and the
hourly walk with the system model called through Python for comparison. Targets:
run_energy under 1 ms, run_energy_hourly under 3 ms, VAV under 1 ms, DOAS under 2 ms.

Run with the package importable, e.g.
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_energy.py
"""
from _timing import median_time

from kelvane.core.hvac_system import HVACSystemModel
from kelvane.suites.thermal.building_hvac import energy
from kelvane.suites.thermal.building_hvac.energy import run_energy, run_energy_hourly
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
from kelvane.suites.thermal.building_hvac.plant_models import system_annual_energy

REPEAT = 30


def median_ms(fn, repeat=REPEAT):
    fn()
    return median_time(fn, repeat) * 1e3


class PythonModel:
    """The package's model behind a Python object: the walk then calls system_efficiency through Python."""

    def __init__(self, **kw):
        self.model = HVACSystemModel(**kw)

    def system_efficiency(self, plr, t_out):
        return self.model.system_efficiency(plr, t_out)


def office_loads(di):
    from kelvane.suites.thermal.building_hvac.loads import BuildingLoads

    b = BuildingLoads(di)
    return b.run(), b.run_hourly()


def main():
    di = BuildingHVACInput()
    design_loads, hourly = office_loads(di)
    doas = di.model_copy(update={"system_type": "doas"})
    thermal = run_energy_hourly(di, hourly)["annual_total_energy_kwh"]

    rows = [
        ("run_energy (bin method)", 1.0, lambda: run_energy(di, design_loads)),
        ("run_energy_hourly", 3.0, lambda: run_energy_hourly(di, hourly)),
        ("system_annual_energy vav", 1.0, lambda: system_annual_energy(di, hourly, thermal)),
        ("system_annual_energy doas", 2.0, lambda: system_annual_energy(doas, hourly, thermal)),
    ]
    print(f"default Beijing office, median of {REPEAT} runs")
    print(f"{'call':32s} {'ms':>8s} {'target':>8s}")
    for name, target, fn in rows:
        print(f"{name:32s} {median_ms(fn):8.3f} {target:8.1f}")
    energy.HVACSystemModel = PythonModel
    try:
        print(f"{'run_energy_hourly, Python model':32s} {median_ms(lambda: run_energy_hourly(di, hourly)):8.3f}")
    finally:
        energy.HVACSystemModel = HVACSystemModel

    bins = run_energy(di, design_loads)
    walk = run_energy_hourly(di, hourly)
    vav = system_annual_energy(di, hourly, walk["annual_total_energy_kwh"])
    print("figures (MWh, kWh/m²):")
    print(f"  bin method: heating {bins['annual_heating_energy_kwh'] / 1e3:.1f}, cooling "
          f"{bins['annual_cooling_energy_kwh'] / 1e3:.1f}, EUI {bins['eui_kwh_m2']:.1f}, SCOP {bins['scop_heating']:.2f}")
    print(f"  hourly: heating {walk['annual_heating_energy_kwh'] / 1e3:.1f}, cooling "
          f"{walk['annual_cooling_energy_kwh'] / 1e3:.1f}, EUI {walk['eui_kwh_m2']:.1f}")
    print(f"  VAV: fan {vav['fan_kwh'] / 1e3:.1f}, pump {vav['pump_kwh'] / 1e3:.1f}, "
          f"reheat {vav['reheat_delivered_kwh'] / 1e3:.1f}")


if __name__ == "__main__":
    main()
