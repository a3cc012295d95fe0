"""Batch cycle and optimiser of a furnace against the cost of what they call.

The batch cycle of a 10 t steel batch (16 steps, and 1600 steps of 0.0025 h) is
compared with n + 1 times the cost of one scaled copy of the design input plus
one steady heat balance on it (target: at most 1.2 x). The optimiser's
100-trial search is compared with a bare seeded TPE study with the same two
suggestions and a constant objective (target: at most 1.25 x). Medians of a
few repeats, wall time.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_furnace.py
"""
import statistics
import time

import optuna

from kelvane.suites.thermal.furnace.fuel_ledger import FurnaceFuelLedger
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
from kelvane.suites.thermal.furnace.optimize import optimize_furnace
from kelvane.suites.thermal.furnace.transient import run_transient_cycle

optuna.logging.set_verbosity(optuna.logging.WARNING)
DESIGN = FurnaceDesignInput(operating_temperature=1200, excess_air_ratio=1.10, flue_gas_temp=900,
                            useful_heat_load=200, wall_area_m2=60)
BATCH = dict(batch_load_kg=10000.0, load_cp_kj_kgk=0.6685, warmup_hours=4.0)


def median_time(fn, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def one_balance():
    for i in range(200):
        t = 50.0 + 5.0 * i
        copy = DESIGN.model_copy(update={"operating_temperature": t, "useful_heat_load": 547.8,
                                         "flue_gas_temp": 20.0 + 880.0 * (t - 20.0) / 1180.0})
        FurnaceFuelLedger(copy).run()


def bare_study():
    def fn(trial):
        trial.suggest_float("excess_air_ratio", 1.05, 1.3)
        trial.suggest_categorical("include_heat_recovery", [False, True])
        return 1.0

    study = optuna.create_study(direction="maximize", sampler=optuna.samplers.TPESampler(seed=42))
    study.optimize(fn, n_trials=100, show_progress_bar=False)


def main():
    unit = median_time(one_balance, 7) / 200
    print(f"one copy + balance: {unit * 1e6:.1f} us")
    for step, repeats in ((0.25, 15), (0.0025, 3)):
        n = round(4.0 / step)
        t = median_time(lambda: run_transient_cycle(DESIGN, **BATCH, step_hours=step), repeats)
        budget = 1.2 * (n + 1) * unit
        print(f"batch cycle, {n} steps: {t * 1e3:.2f} ms ({t / ((n + 1) * unit):.3f} x (n + 1) balances; "
              f"target <= 1.2 x, {budget * 1e3:.2f} ms)")
    bare = median_time(bare_study, 5)
    search = median_time(lambda: optimize_furnace(DESIGN, 100), 5)
    print(f"bare TPE study, 100 trials: {bare:.3f} s")
    print(f"optimize_furnace, 100 trials: {search:.3f} s ({search / bare:.3f} x; target <= 1.25 x)")


if __name__ == "__main__":
    main()
