"""Building loads of a 1000 m² Beijing office with four walls (N/E/S/W), the roof,
the floor and eight windows: the full-year hourly profile (run_hourly), the
design-day loads (run) and the fixed/DCV ventilation comparison
(dcv_ventilation_savings). Prints median wall times over several repeats and
the targets they are held to.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_loads.py
"""
from _timing import median_time

from kelvane.suites.thermal.building_hvac.loads import BuildingLoads
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput, WallConstruction, Window

TARGETS_MS = {"run_hourly": 15.0, "run": 2.0, "dcv_ventilation_savings": 5.0}


def design():
    walls = [WallConstruction(name=f"wall_{o}", area=80.0) for o in "NESW"]
    windows = [Window(name=f"window_{o}{i}", orientation=o, area=a) for o in "NESW" for i, a in enumerate((12.0, 8.0))]
    return BuildingHVACInput(walls=walls, windows=windows)


def median_ms(fn, repeats):
    fn()  # warm up (loads the solar module, builds the slab matrices)
    return median_time(fn, repeats) * 1e3


def main():
    calc = BuildingLoads(design())
    rows = [("run_hourly", median_ms(calc.run_hourly, 31)), ("run", median_ms(calc.run, 51)),
            ("dcv_ventilation_savings", median_ms(calc.dcv_ventilation_savings, 51))]
    for name, ms in rows:
        target = TARGETS_MS[name]
        print(f"{name:<26s} {ms:8.2f} ms   target < {target:.0f} ms   {'ok' if ms < target else 'SLOW'}")


if __name__ == "__main__":
    main()
