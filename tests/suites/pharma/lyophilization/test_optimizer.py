"""Cycle optimiser: constraint texts, the trial's cycle programme, pruning, the run
summary, on small stand-in models and on the real process model."""
import dataclasses
import inspect
import logging
from types import SimpleNamespace

import optuna
import pytest

from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.suites.pharma.lyophilization import energy as lyo_energy
from kelvane.suites.pharma.lyophilization import optimizer as om
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel

LOGGER = "kelvane.suites.pharma.lyophilization.optimizer"
PROGRAMME = [(0, -40), (60, -20), (600, -20), (1200, 20)]


@pytest.fixture(autouse=True)
def quiet_optuna():
    level = optuna.logging.get_verbosity()
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    yield
    optuna.logging.set_verbosity(level)


class StandIn:
    """Cycle time falls with h_shelf, the product warms with pressure; records every input it runs."""

    inputs = []
    fail = False
    fixed = None  # (max product temperature, cycle time) when set

    def __init__(self, inp):
        self.inp = inp

    def run(self):
        StandIn.inputs.append(self.inp)
        if StandIn.fail:
            raise RuntimeError("solver diverged")
        if StandIn.fixed is not None:
            t_max, cycle = StandIn.fixed
        else:
            p = self.inp.chamber_pressure_profile[0][1]
            t_max, cycle = -40.0 + p, 3.6e6 / self.inp.h_shelf
        return SimpleNamespace(max_product_temperature=t_max, total_cycle_time=cycle)


@pytest.fixture
def stand_in(monkeypatch):
    StandIn.inputs, StandIn.fail, StandIn.fixed = [], False, None
    monkeypatch.setattr(om, "LyophilizationModel", StandIn)
    return StandIn


def trial(h_shelf=30.0, chamber_pressure=10.0, secondary_T=25.0, ramp_minutes=600.0):
    return optuna.trial.FixedTrial({"h_shelf": h_shelf, "chamber_pressure": chamber_pressure,
                                    "secondary_T": secondary_T, "ramp_minutes": ramp_minutes})


def test_module_frame():
    assert om.__all__ == ["LyophilizationOptimizer", "OptimizationResult", "OptimizationError"]
    assert om.OptimizationError.__bases__ == (RuntimeError,)
    assert om.logger is logging.getLogger(LOGGER) and om.logger.handlers == []
    assert om.LyophilizationOptimizer._VALID_OBJECTIVES == {"min_cycle_time", "min_energy"}
    sig = inspect.signature(om.LyophilizationOptimizer)
    assert [(p.name, p.default) for p in list(sig.parameters.values())[1:]] == [
        ("objective", "min_cycle_time"), ("constraint", "max_T_product < collapse_T"), ("n_trials", 200),
        ("rtol", 1e-06), ("atol", 1e-09)]
    res = om.OptimizationResult({"h_shelf": 1.0}, 2.0)
    assert [f.name for f in dataclasses.fields(res)] == ["best_params", "best_value", "study", "n_trials",
                                                          "n_pruned", "metadata"]
    assert (res.study, res.n_trials, res.n_pruned, res.metadata) == (None, 0, 0, {})
    assert res == om.OptimizationResult(best_params={"h_shelf": 1.0}, best_value=2.0)


@pytest.mark.parametrize("text,limit", [
    (None, None),
    ("max_T_product < collapse_T", None),
    ("   max_T_product < collapse_T \t", None),
    ("max_T_product < -30", -30.0),
    ("max_T_product < -30°C", -30.0),
    ("max_T_product < -30 degC", -30.0),
    ("max_T_product < -30.5degC", -30.5),
    ("max_T_product < 5 < 7", 7.0),
])
def test_constraint_limits(text, limit):
    assert om.LyophilizationOptimizer._parse_constraint(text) == limit
    opt = om.LyophilizationOptimizer(LyophilizationInput(), constraint=text)
    assert opt._max_t_product == limit and opt._parse_constraint(text) == limit


@pytest.mark.parametrize("text,has_cause", [
    ("max_T_product<-30", False),
    ("T_max < -30 degC", False),
    ("", False),
    ("max_T_product < -30 K", True),
    ("max_T_product < warm", True),
    # a limit that is not a finite temperature would switch the check off (NaN, +inf) or prune every
    # candidate (-inf): refused
    ("max_T_product < nan degC", False),
    ("max_T_product < inf", False),
    ("max_T_product < -infinity°C", False),
])
def test_invalid_constraints(text, has_cause):
    message = (f"Invalid constraint '{text}'. Supported syntax: 'max_T_product < collapse_T' or "
               "'max_T_product < <value>degC'.")
    with pytest.raises(ValueError) as info:
        om.LyophilizationOptimizer(LyophilizationInput(), constraint=text)
    assert str(info.value) == message
    assert isinstance(info.value.__cause__, ValueError) == has_cause
    if has_cause:
        assert "could not convert string to float" in str(info.value.__cause__)


@pytest.mark.parametrize("kwargs,error,message", [
    ({"objective": "max_yield"}, ValueError,
     r"^Unknown objective 'max_yield'\. Supported: \['min_cycle_time', 'min_energy'\]\.$"),
    ({"objective": "MIN_ENERGY"}, ValueError, r"^Unknown objective 'MIN_ENERGY'\."),
    ({"constraint": 5}, TypeError, "'constraint'"),
    ({"n_trials": "10"}, TypeError, "'n_trials'"),
    ({"rtol": "tight"}, TypeError, "'rtol'"),
    ({"atol": None}, TypeError, "'atol'"),
])
def test_constructor_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        om.LyophilizationOptimizer(LyophilizationInput(), **kwargs)


def test_constructor_stores_arguments():
    inp = LyophilizationInput()
    opt = om.LyophilizationOptimizer(inp, "min_energy", None, 12.9, 1, atol=2)
    assert opt.base is inp
    assert (opt.objective, opt.constraint, opt.n_trials, opt.rtol, opt.atol, opt._max_t_product) == (
        "min_energy", None, 12, 1.0, 2.0, None)
    assert type(opt.rtol) is float and type(opt.n_trials) is int


# ------------------------------------------------------------------ one trial

@pytest.mark.parametrize("programme,ramp,expected", [
    (PROGRAMME, 600.0, [(0, -40), (60, -20), (600, -20), (600.0, 25.0), (601.0, 25.0)]),
    (PROGRAMME, 450.0, [(0, -40), (60, -20), (450.0, 25.0), (451.0, 25.0)]),
    ([(1000, -30), (2000, -10)], 900.0, [(900.0, 25.0), (901.0, 25.0)]),
])
def test_trial_cycle_programme(stand_in, programme, ramp, expected):
    inp = LyophilizationInput(shelf_temperature_profile=programme)
    before = inp.model_dump()
    value = om.LyophilizationOptimizer(inp)._objective(trial(h_shelf=40.0, chamber_pressure=8.0, ramp_minutes=ramp))
    (ran,) = stand_in.inputs
    assert ran.shelf_temperature_profile == expected
    assert (ran.h_shelf, ran.chamber_pressure_profile) == (40.0, [(0.0, 8.0)])
    assert value == 3.6e6 / 40.0 and type(value) is float
    assert inp.model_dump() == before and ran is not inp


def test_limit_is_inclusive(stand_in):
    inp = LyophilizationInput(collapse_temperature=-25.0)
    opt = om.LyophilizationOptimizer(inp, constraint=None)
    assert opt._objective(trial(chamber_pressure=15.0)) == 3.6e6 / 30.0  # exactly at -25 C
    with pytest.raises(optuna.TrialPruned) as info:
        opt._objective(trial(chamber_pressure=15.000001))
    assert info.value.__cause__ is None
    numeric = om.LyophilizationOptimizer(inp, constraint="max_T_product < -35 degC")
    with pytest.raises(optuna.TrialPruned):
        numeric._objective(trial(chamber_pressure=6.0))


def test_failed_run_is_pruned_with_a_warning(stand_in, caplog):
    stand_in.fail = True
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(optuna.TrialPruned) as info:
            om.LyophilizationOptimizer(LyophilizationInput())._objective(trial())
    assert isinstance(info.value.__cause__, RuntimeError) and info.value.args == ()
    (record,) = caplog.records
    assert (record.name, record.levelno, record.msg) == (LOGGER, logging.WARNING, "Trial failed: %s")
    assert record.args == (info.value.__cause__,) and record.getMessage() == "Trial failed: solver diverged"


@pytest.mark.parametrize("constraint,n_trials,shown", [
    ("max_T_product < collapse_T", 4, "max_T_product < collapse_T"),
    (None, 3, "None"),
    ("max_T_product < -30degC", 0, "max_T_product < -30degC"),
])
def test_no_feasible_trial(stand_in, caplog, constraint, n_trials, shown):
    stand_in.fail = True
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(om.OptimizationError) as info:
            om.LyophilizationOptimizer(LyophilizationInput(), constraint=constraint, n_trials=n_trials).run()
    assert str(info.value) == (f"No feasible trial found in {n_trials} trials — relax the constraint '{shown}' "
                               "or widen the decision space.")
    assert [r.msg for r in caplog.records] == ["Trial failed: %s"] * n_trials


def test_other_errors_end_the_search(stand_in):
    class NotAnInput:
        """Stored by the constructor, which reads nothing of it; the first trial cannot copy it."""

    with pytest.raises(AttributeError, match="model_copy"):
        om.LyophilizationOptimizer(NotAnInput(), n_trials=3).run()
    stand_in.fixed = (None, 1.0)
    with pytest.raises(TypeError):  # a maximum that cannot be compared with the limit
        om.LyophilizationOptimizer(LyophilizationInput(), n_trials=3).run()


def test_run_summary_rounds_as_numpy(stand_in):
    stand_in.fixed = (-40.0, 812.345678)
    res = om.LyophilizationOptimizer(LyophilizationInput(), n_trials=3).run()
    assert (res.best_value, res.n_trials, res.n_pruned) == (812.345678, 3, 0)
    assert res.metadata == {"objective": "min_cycle_time", "constraint": "max_T_product < collapse_T",
                            "n_trials": 3, "n_pruned": 0, "best_value": 812.3457, "best_value_units": "s",
                            "best_cycle_time_h": 0.23}
    assert set(res.best_params) == {"h_shelf", "chamber_pressure", "secondary_T", "ramp_minutes"}
    assert isinstance(res.study, optuna.Study) and len(res.study.trials) == 3


def test_energy_objective(stand_in, monkeypatch):
    calls = []

    def batch_energy(result, inp):
        calls.append(inp.h_shelf)
        return SimpleNamespace(E_total_kWh=result.total_cycle_time / 3600.0 + inp.chamber_pressure_profile[0][1])

    monkeypatch.setattr(lyo_energy, "batch_energy", batch_energy)
    res = om.LyophilizationOptimizer(LyophilizationInput(), "min_energy", n_trials=12).run()
    feasible = [t for t in res.study.trials if t.state == optuna.trial.TrialState.COMPLETE]
    assert len(calls) == len(feasible) == 12 - res.n_pruned and res.n_pruned > 0
    assert res.best_value == min(t.value for t in feasible)
    assert res.metadata["best_value_units"] == "kWh" and res.metadata["best_cycle_time_h"] is None


# ------------------------------------------------------------ the real model

def real_input(**kwargs):
    # Collapse at -17 C lets the fixed decision space reach feasible cycles; a condenser at -40 C with
    # abort severity makes every trial below its ice vapour pressure (12.8 Pa) a failed run.
    return LyophilizationInput(n_nodes=12, dt_max=300.0, collapse_temperature=-17.0, **kwargs)


def test_real_model_finds_a_shorter_safe_cycle(caplog):
    base = real_input(condenser_temperature=-40.0, condenser_overload_severity="abort")
    start = LyophilizationModel(real_input()).run()
    before = base.model_dump()
    opt = om.LyophilizationOptimizer(base, n_trials=25)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        res = opt.run()
    assert base.model_dump() == before
    assert res.best_value < 0.5 * start.total_cycle_time
    assert opt._objective(optuna.trial.FixedTrial(res.best_params)) == res.best_value  # meets the limit
    p_cond = PhaseEquilibrium.ice_saturation_pressure(-40.0)
    states = optuna.trial.TrialState
    failed = [t for t in res.study.trials if t.params["chamber_pressure"] <= p_cond]
    too_warm = [t for t in res.study.trials if t.params["chamber_pressure"] > p_cond and t.state == states.PRUNED]
    assert failed and too_warm and all(t.state == states.PRUNED for t in failed)
    assert res.n_pruned == len(failed) + len(too_warm)
    assert sum(r.name == LOGGER for r in caplog.records) == len(failed)
    again = om.LyophilizationOptimizer(base, n_trials=25).run()
    assert (again.best_params, again.best_value, again.study.best_trial.number) == (
        res.best_params, res.best_value, res.study.best_trial.number)
