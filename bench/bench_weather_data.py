"""Wall time of building one reference weather year (8760 hours), natively and through Python.

Run with the package importable, e.g.
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_weather_data.py
"""
import statistics

from _timing import median_time
from kelvane.core import weather_data as wd

REPEAT = 50
HEAT_EDGES = [float(e) for e in range(-26, 17, 2)]


def median_seconds(fn, repeat=REPEAT):
    return median_time(fn, repeat)


def cold_load(city, scenario):
    wd._clear_cache()
    return wd.load_city(city, climate_scenario=scenario)


def series(city, scenario):
    year = wd.load_city(city, climate_scenario=scenario)
    return year.temperature_series(), year.humidity_series(), year.solar_series()


def main():
    print(f"weather year build, median of {REPEAT} runs (ms)")
    print(f"{'city':10s} {'scenario':12s} {'C++ build':>10s} {'py cold':>10s} {'py cached':>10s} "
          f"{'3 series':>10s} {'bins (21)':>10s}")
    for city in wd.CITIES:
        for scenario in ("baseline", "ssp585_2080"):
            native = statistics.median(wd._synthetic_year_seconds(city, scenario, REPEAT))
            cold = median_seconds(lambda: cold_load(city, scenario))
            cached = median_seconds(lambda: wd.load_city(city, climate_scenario=scenario))
            copies = median_seconds(lambda: series(city, scenario))
            year = wd.load_city(city, climate_scenario=scenario)
            bins = median_seconds(lambda: year.to_bin_table(HEAT_EDGES, load_fraction_fn=lambda t: 0.5))
            print(f"{city:10s} {scenario:12s} {native * 1e3:10.3f} {cold * 1e3:10.3f} {cached * 1e3:10.4f} "
                  f"{copies * 1e3:10.4f} {bins * 1e3:10.4f}")


if __name__ == "__main__":
    main()
