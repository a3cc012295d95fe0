"""Wall time per run of the freeze-drying process model (medians over repeats), at the coarse
settings the calibration, feasible-region and sensitivity tools use and at the default
resolution, with the figures of each run; with --old, side by side against another build.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_models.py [--old OLD_STAGE] [--rounds 7]

OLD_STAGE is the package stage of the build to compare with (for example a build of main made
with `scripts/dev build old` in a worktree of main: build/dev-old/stage there).
"""
import argparse
import time

import _sides

# A 30 h cycle of the feasible-region scan: shelf held, then warmed for secondary drying.
SCAN = dict(shelf_temperature_profile=[(0.0, -25.0), (1800.0, -25.0), (1801.0, 20.0)],
            chamber_pressure_profile=[(0.0, 10.0)])

# (name, input fields, runs per sample)
CASES = [
    ("default, 12 nodes, dt_max 300 s", dict(n_nodes=12, dt_max=300.0), 20),
    ("default, 12 nodes, dt_max 120 s", dict(n_nodes=12, dt_max=120.0), 10),
    ("30 h scan cycle, 12 nodes, 300 s", dict(SCAN, n_nodes=12, dt_max=300.0), 10),
    ("30 h scan cycle, 12 nodes, 120 s", dict(SCAN, n_nodes=12, dt_max=120.0), 10),
    ("never dries (100 h horizon), 12, 300 s",
     dict(n_nodes=12, dt_max=300.0, shelf_temperature_profile=[(0.0, -35.0)],
          chamber_pressure_profile=[(0.0, 30.0)]), 5),
    ("closed loop, 12 nodes, 300 s", dict(n_nodes=12, dt_max=300.0, chamber_pressure_mode="closed_loop"), 5),
    ("default resolution (20 nodes, 60 s)", dict(), 2),
]
_models = {}


def measure(index, runs):
    """Seconds of `runs` single runs of case `index` (after one warm-up), and the run's figures."""
    from kelvane.suites.pharma.lyophilization.models import LyophilizationInput, LyophilizationModel
    if index not in _models:
        _models[index] = LyophilizationModel(LyophilizationInput(**CASES[index][1]))
        _models[index].run()
    model = _models[index]
    seconds = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = model.run()
        seconds.append(time.perf_counter() - t0)
    md = r.metadata
    info = dict(primary_h=r.primary_drying_end_time / 3600, total_h=r.total_cycle_time / 3600,
                steps=f"{md['n_primary_steps']}+{md['n_secondary_steps']}", max_T=r.max_product_temperature)
    return {"seconds": seconds, "info": info}


def main():
    ap = argparse.ArgumentParser()
    _sides.add_arguments(ap)
    args = ap.parse_args()
    samples, info = _sides.compare(args, "bench_models", [(i, [i, c[2]]) for i, c in enumerate(CASES)])
    print("process-model run, median wall time per run")
    for i, (name, _, _) in enumerate(CASES):
        print(_sides.ratio_line(name, samples[i]))
        for label, figures in info[i].items():
            print(f"    {label}: primary {figures['primary_h']:.4f} h, total {figures['total_h']:.4f} h, "
                  f"steps {figures['steps']}, max T_front {figures['max_T']:.6f} C")


if __name__ == "__main__":
    main()
