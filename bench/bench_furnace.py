"""Batch cycle and optimiser of a furnace against the cost of what they call.

The batch cycle of a 10 t steel batch (16 steps, and 1600 steps of 0.0025 h) is
compared with n + 1 times the cost of one scaled copy of the design input plus
one steady heat balance on it (target: at most 1.2 x). The optimiser's
100-trial search is compared with a bare seeded TPE study with the same two
suggestions and a constant objective (target: at most 1.25 x). Each pair is timed
in alternation and the median ratio printed, since the machine may be shared.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_furnace.py
"""
import statistics

import optuna

from kelvane.suites.thermal.furnace.fuel_ledger import FurnaceFuelLedger
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
from kelvane.suites.thermal.furnace.optimize import optimize_furnace
from kelvane.suites.thermal.furnace.transient import run_transient_cycle
from _timing import median_time

optuna.logging.set_verbosity(optuna.logging.WARNING)
DESIGN = FurnaceDesignInput(operating_temperature=1200, excess_air_ratio=1.10, flue_gas_temp=900,
                            useful_heat_load=200, wall_area_m2=60)
BATCH = dict(batch_load_kg=10000.0, load_cp_kj_kgk=0.6685, warmup_hours=4.0)


def bare_balances(n):
    """The n + 1 copies and balances of a batch cycle, made directly: the n mid-step
    furnace temperatures with their scaled stack temperatures, then the soak."""
    useful = 10000.0 * 0.6685 * 1180.0 / (4.0 * 3600.0)
    points = []
    for i in range(n):
        t = 20.0 + 1180.0 * (i + 0.5) / n
        points.append((t, useful, 20.0 + 880.0 * (t - 20.0) / 1180.0))
    points.append((1200.0, 200.0, 900.0))

    def run():
        for t, u, flue in points:
            copy = DESIGN.model_copy(update={"operating_temperature": t, "useful_heat_load": u, "flue_gas_temp": flue})
            FurnaceFuelLedger(copy).run()
    return run


def bare_study():
    def fn(trial):
        trial.suggest_float("excess_air_ratio", 1.05, 1.3)
        trial.suggest_categorical("include_heat_recovery", [False, True])
        return 1.0

    study = optuna.create_study(direction="maximize", sampler=optuna.samplers.TPESampler(seed=42))
    study.optimize(fn, n_trials=100, show_progress_bar=False)


def paired(fn, base, repeats):
    """Medians of fn and base timed in alternation (the machine is shared), and the median ratio."""
    a, b = [], []
    for _ in range(repeats):
        b.append(median_time(base, 1))
        a.append(median_time(fn, 1))
    return statistics.median(a), statistics.median(b), statistics.median(x / y for x, y in zip(a, b))


def main():
    for step, repeats in ((0.25, 31), (0.0025, 5)):
        n = round(4.0 / step)
        t, base, ratio = paired(lambda: run_transient_cycle(DESIGN, **BATCH, step_hours=step), bare_balances(n),
                                repeats)
        print(f"batch cycle, {n} steps: {t * 1e3:.2f} ms; {n + 1} bare copies + balances: {base * 1e3:.2f} ms "
              f"({base / (n + 1) * 1e6:.1f} us each); ratio {ratio:.3f} (target <= 1.2)")
    t, base, ratio = paired(lambda: optimize_furnace(DESIGN, 100), bare_study, 5)
    print(f"optimize_furnace, 100 trials: {t:.3f} s; bare TPE study: {base:.3f} s; ratio {ratio:.3f} "
          f"(target <= 1.25)")


if __name__ == "__main__":
    main()
