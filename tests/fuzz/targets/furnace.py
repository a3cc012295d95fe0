"""Targets of the furnace suite (kelvane.suites.thermal.furnace): the hand-made valid calls and
the constructor calls of the records and classes (the hostile mode starts from the defaults)."""
from .bases import rebuilt as rec

fu = "kelvane.suites.thermal.furnace."

# A valid call of the furnace search runs a whole Optuna study, as long as a hostile count asks.
SKIP = {fu + "optimize:optimize_furnace", fu + "optimize:FurnaceOptimizer.optimize"}


def _balance():
    return {"mdot_fuel_kg_s": 0.01, "mdot_flue_kg_s": 0.19, "flue_gas_temp": 700.0,
            "combustion": {"actual_air": 18.0}}


def seeds():
    """Valid keyword arguments per target: none beyond the defaults."""
    return {}


def hand_made_calls():
    """Valid calls built around the furnace's design input ("furnace")."""
    from kelvane.suites.thermal.furnace import combustion, fuel_ledger, optimize, recovery, transient, wall

    F = "furnace"
    batch = dict(batch_load_kg=1000.0, load_cp_kj_kgk=0.5, warmup_hours=2.0, step_hours=0.25, t_init=20.0,
                 cooldown_hours=2.0)
    return {
        fu + "combustion:run_combustion": (F, lambda f: (combustion.run_combustion, {"design_input": f})),
        fu + "fuel_ledger:run_fuel_ledger": (F, lambda f: (fuel_ledger.run_fuel_ledger, {"design_input": f})),
        fu + "fuel_ledger:furnace_design": (F, lambda f: (fuel_ledger.furnace_design, {"design_input": f})),
        fu + "wall:wall_heat_loss": (F, lambda f: (wall.wall_heat_loss, {"design_input": f})),
        fu + "recovery:FurnaceRecovery.run": (F, lambda f: (
            recovery.FurnaceRecovery(f.model_copy(update={"include_heat_recovery": True}), _balance()).run, {})),
        fu + "transient:run_transient_cycle": (F, lambda f: (transient.run_transient_cycle,
                                                             {"design_input": f, **batch})),
        fu + "optimize:optimize_furnace": (F, lambda f: (optimize.optimize_furnace, {"design_input": f,
                                                                                     "n_trials": 2})),
        fu + "optimize:FurnaceOptimizer.optimize": (F, lambda f: (optimize.FurnaceOptimizer(f).optimize,
                                                                  {"n_trials": 2})),
    }


def record_calls():
    """Constructor calls of the records and of the classes that take a design input."""
    from kelvane.suites.thermal.furnace import combustion, fuel_ledger, optimize, recovery, transient, wall

    F = "furnace"
    return {
        fu + "combustion:FurnaceCombustion": (F, lambda f: (combustion.FurnaceCombustion, {"design_input": f})),
        fu + "fuel_ledger:FurnaceFuelLedger": (F, lambda f: (fuel_ledger.FurnaceFuelLedger, {"design_input": f})),
        fu + "models:FurnaceDesignResult": rec(lambda: fuel_ledger.furnace_design(
            __import__(fu + "models", fromlist=["x"]).FurnaceDesignInput())),
        fu + "optimize:FurnaceOptimizer": (F, lambda f: (optimize.FurnaceOptimizer, {"design_input": f})),
        fu + "recovery:FurnaceRecovery": (F, lambda f: (recovery.FurnaceRecovery, {"design_input": f,
                                                                                   "balance": _balance()})),
        fu + "transient:FurnaceTransientCycle": (F, lambda f: (transient.FurnaceTransientCycle, {
            "design_input": f, "batch_load_kg": 1000.0, "load_cp_kj_kgk": 0.5, "warmup_hours": 2.0})),
        fu + "wall:WallResult": rec(lambda: wall.wall_heat_loss(
            __import__(fu + "models", fromlist=["x"]).FurnaceDesignInput())),
        fu + "wall:FurnaceWall": (F, lambda f: (wall.FurnaceWall, {"design_input": f})),
    }
