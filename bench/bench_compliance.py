"""run_compliance of the default Beijing office against the three shipped standards.

Four standards records are loaded per run (climate zones and one per standard).
Target: under 1 ms. Prints the median wall time.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_compliance.py
"""
import statistics
import time

from kelvane.suites.thermal.building_hvac.compliance import run_compliance
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput


def energy_of(design):
    """The annual-energy dictionary: from the energy module when it is built, else the bin-method figures."""
    try:
        from kelvane.suites.thermal.building_hvac.energy import run_energy
        from kelvane.suites.thermal.building_hvac.loads import run_loads
    except ImportError:
        return {}, {"eui_kwh_m2": 63.0, "scop_heating": 3.26}, "hand-made (EUI 63.0, SCOP 3.26)"
    loads = run_loads(design)
    return loads, run_energy(design, loads), "from run_loads and run_energy"


def main():
    design = BuildingHVACInput()
    loads, energy, origin = energy_of(design)
    times = []
    for _ in range(2000):
        t0 = time.perf_counter()
        run_compliance(design, loads, energy)
        times.append(time.perf_counter() - t0)
    print(f"run_compliance, default office, energy {origin}: median {statistics.median(times) * 1e6:.1f} µs "
          f"(target 1000 µs)")


if __name__ == "__main__":
    main()
