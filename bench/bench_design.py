"""The building design road: hvac_design of the default office and of a
four-wall, eight-window office; optimize_design with 20 trials (single
objective and Pareto) and the default 100-trial run; a 3 x 3 x 3 scan; and the
wall U-value bisection by itself. Prints median wall times over several repeats.

Targets: hvac_design under 5 ms; 20 trials under 0.3 s (single) and 0.4 s
(Pareto); 100 trials under 1.5 s; the scan under 0.2 s.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_design.py
"""
import warnings

import optuna

from bench_loads import design as four_wall_office  # the loads bench's office

from kelvane.suites.thermal.building_hvac import param_sweep
from kelvane.suites.thermal.building_hvac.design import hvac_design
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
from kelvane.suites.thermal.building_hvac.param_sweep import optimize_design, scan_design
from _timing import median_time


def main():
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    office = BuildingHVACInput()
    big = four_wall_office()
    vary = {"wall_u": [0.3, 0.5, 0.7], "window_shgc": [0.3, 0.4, 0.5], "system_cop": [3.0, 4.0, 5.0]}
    rows = [
        ("hvac_design, default office", lambda: hvac_design(office), 51, 5e-3),
        ("hvac_design, 4 walls, 8 windows", lambda: hvac_design(big), 51, 5e-3),
        ("_set_wall_u 0.35, default wall", lambda: param_sweep._set_wall_u(office, 0.35), 51, None),
        ("optimize_design, 20 trials, single", lambda: optimize_design(office, n_trials=20), 7, 0.3),
        ("optimize_design, 20 trials, pareto", lambda: optimize_design(office, "pareto", n_trials=20), 7, 0.4),
        ("optimize_design, 100 trials, single", lambda: optimize_design(office), 3, 1.5),
        ("scan_design, 3 x 3 x 3", lambda: scan_design(office, vary), 5, 0.2),
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, fn, repeats, target in rows:
            fn()  # warm-up: imports, data sets, the study library
            t = median_time(fn, repeats)
            verdict = "" if target is None else f"  target < {target * 1e3:.0f} ms: {'ok' if t < target else 'MISSED'}"
            print(f"{name:40s} {t * 1e3:9.2f} ms{verdict}")


if __name__ == "__main__":
    main()
