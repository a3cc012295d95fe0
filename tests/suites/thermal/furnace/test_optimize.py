import inspect
import math
import os
import subprocess
import sys
import types

import optuna
import pydantic
import pytest

from kelvane.suites.thermal.furnace import fuel_ledger, optimize as op, recovery
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput, FurnaceDesignResult


@pytest.fixture(scope="module")
def furnace():
    return FurnaceDesignInput(operating_temperature=1200, excess_air_ratio=1.10, flue_gas_temp=900,
                              useful_heat_load=200, wall_area_m2=60)


@pytest.fixture(scope="module")
def searched(furnace):
    return op.optimize_furnace(furnace, 100)


def effective(d, alpha, rec):
    r = fuel_ledger.furnace_design(d.model_copy(update=dict(excess_air_ratio=alpha, include_heat_recovery=rec,
                                                            heat_recovery_type="air_preheater")))
    return r.thermal_efficiency + (100.0 * r.recovery_heat / r.fuel_input_kw if rec else 0.0)


class FakeDesign:
    """Stand-in furnace_design: efficiency falls with excess air, recovery returns 10 of 50 kW."""

    def __init__(self, fail=None):
        self.seen = []
        self.fail = fail

    def __call__(self, d):
        self.seen.append(d)
        if self.fail:
            self.fail(d)
        rec = 10.0 if d.include_heat_recovery else None
        return types.SimpleNamespace(thermal_efficiency=100.0 - 10.0 * d.excess_air_ratio, recovery_heat=rec,
                                     fuel_input_kw=50.0)


@pytest.fixture
def fake(monkeypatch):
    f = FakeDesign()
    monkeypatch.setattr(op, "furnace_design", f)
    return f


@pytest.fixture
def studies(monkeypatch):
    made = []
    real = optuna.create_study

    def spy(**kw):
        made.append(real(**kw))
        return made[-1]

    monkeypatch.setattr(optuna, "create_study", spy)
    return made


def test_module_surface():
    assert op.__all__ == ["FurnaceOptimizer", "optimize_furnace"]
    assert op.furnace_design is fuel_ledger.furnace_design
    assert str(inspect.signature(op.FurnaceOptimizer)) == (
        "(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput) -> None")
    assert str(inspect.signature(op.FurnaceOptimizer.optimize)) == (
        "(self, objective: Literal['max_efficiency'] = 'max_efficiency', "
        "n_trials: int = 100, seed: int = 42) -> dict[str, typing.Any]")
    assert str(inspect.signature(op.optimize_furnace)) == (
        "(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, "
        "n_trials: int = 100) -> dict[str, typing.Any]")
    assert "0-based" in op.FurnaceOptimizer.optimize.__doc__
    assert op.__doc__ and op.FurnaceOptimizer.__doc__ and op.optimize_furnace.__doc__
    held = types.SimpleNamespace(excess_air_ratio=1.1)
    assert vars(op.FurnaceOptimizer(design_input=held)) == {"_input": held}


def test_search_on_the_fixture(furnace, searched):
    before = furnace.model_dump()
    r = searched
    assert list(r) == ["best_efficiency_pct", "base_efficiency_pct", "best_params", "n_trials", "best_result"]
    p = r["best_params"]
    assert list(p) == ["excess_air_ratio", "include_heat_recovery"]
    assert 1.05 <= p["excess_air_ratio"] <= 1.3 and p["include_heat_recovery"] is True
    assert type(r["n_trials"]) is int and 0 <= r["n_trials"] < 100
    assert isinstance(r["best_result"], FurnaceDesignResult) and r["best_result"].recovery_type == "air_preheater"
    # The score falls with excess air and recovery only adds, so the corner is the optimum.
    corner = effective(furnace, 1.05, True)
    assert effective(furnace, 1.05, False) < corner and effective(furnace, 1.3, True) < corner
    assert effective(furnace, 1.2, True) < effective(furnace, 1.1, True)
    assert r["base_efficiency_pct"] <= r["best_efficiency_pct"] <= corner
    assert r["best_efficiency_pct"] == pytest.approx(corner, abs=0.05)
    assert corner == pytest.approx(64.431, abs=1e-3)
    assert r["base_efficiency_pct"] == fuel_ledger.furnace_design(furnace).thermal_efficiency
    assert r["base_efficiency_pct"] == pytest.approx(43.645, abs=1e-3)
    assert furnace.model_dump() == before
    # With recovery the score adds the recovered heat over the fuel input.
    br = r["best_result"]
    assert r["best_efficiency_pct"] == pytest.approx(
        br.thermal_efficiency + 100.0 * br.recovery_heat / br.fuel_input_kw, rel=1e-14)


def test_repeatable(furnace, searched):
    assert op.FurnaceOptimizer(furnace).optimize(n_trials=100) == searched
    assert op.optimize_furnace(furnace, 12) == op.FurnaceOptimizer(furnace).optimize(n_trials=12)


def test_n_trials_is_the_best_trial_number(furnace):
    # The same seeded study, scored with furnace_design directly.
    def fn(trial):
        a = trial.suggest_float("excess_air_ratio", 1.05, 1.3)
        rec = trial.suggest_categorical("include_heat_recovery", [False, True])
        return effective(furnace, a, rec)

    study = optuna.create_study(direction="maximize", sampler=optuna.samplers.TPESampler(seed=7))
    study.optimize(fn, n_trials=30, show_progress_bar=False)
    r = op.FurnaceOptimizer(furnace).optimize("max_efficiency", 30.9, 7.2)  # truncated to 30 and 7
    assert r["n_trials"] == study.best_trial.number
    assert r["best_params"] == study.best_params
    assert r["best_efficiency_pct"] == pytest.approx(study.best_value, rel=1e-14)


def test_score_and_candidates(monkeypatch, fake, studies):
    base = FurnaceDesignInput(heat_recovery_type=None, excess_air_ratio=1.2)
    r = op.FurnaceOptimizer(base).optimize(n_trials=8)
    assert len(fake.seen) == 10
    trials, final, base_seen = fake.seen[:8], fake.seen[8], fake.seen[9]
    for d, t in zip(trials, studies[0].trials):
        assert (d.excess_air_ratio, d.include_heat_recovery) == tuple(t.params.values())
        assert d.heat_recovery_type == ("air_preheater" if d.include_heat_recovery else None)
        expected = 100.0 - 10.0 * d.excess_air_ratio + (10.0 / 50.0 * 100.0 if d.include_heat_recovery else 0.0)
        assert t.value == expected
    assert base_seen is base
    # Without recovery the score is thermal_efficiency exactly.
    assert r["base_efficiency_pct"] == 100.0 - 10.0 * 1.2
    best = r["best_params"]
    assert (final.excess_air_ratio, final.include_heat_recovery) == (best["excess_air_ratio"],
                                                                     best["include_heat_recovery"])
    assert final.heat_recovery_type == ("air_preheater" if best["include_heat_recovery"] else None)
    assert r["best_efficiency_pct"] == studies[0].best_value
    assert base.heat_recovery_type is None and base.include_heat_recovery is False


def test_ties_keep_the_first_trial(monkeypatch):
    monkeypatch.setattr(op, "furnace_design",
                        lambda d: types.SimpleNamespace(thermal_efficiency=50.0, recovery_heat=None, fuel_input_kw=1.0))
    r = op.optimize_furnace(FurnaceDesignInput(), 5)
    assert r["n_trials"] == 0 and r["best_efficiency_pct"] == 50.0


@pytest.mark.parametrize("objective", [None, 1, b"max_efficiency", ["max_efficiency"]])
def test_objective_must_be_text(objective):
    with pytest.raises(TypeError, match="objective"):
        op.FurnaceOptimizer(FurnaceDesignInput()).optimize(objective)


@pytest.mark.parametrize("objective", ["Max_efficiency", "max_efficiency ", "", "min_cost\ud800"])
def test_unknown_objective_before_the_library(monkeypatch, objective):
    monkeypatch.setitem(sys.modules, "optuna", None)
    with pytest.raises(ValueError) as err:
        op.FurnaceOptimizer(FurnaceDesignInput()).optimize(objective=objective)
    assert str(err.value) == f"unknown objective '{objective}' (only max_efficiency)"
    with pytest.raises(ImportError):
        op.FurnaceOptimizer(FurnaceDesignInput()).optimize()


@pytest.mark.parametrize("kw", [dict(n_trials="5"), dict(n_trials=None), dict(seed=None), dict(seed="1")])
def test_integer_arguments(kw):
    with pytest.raises(TypeError, match=next(iter(kw))):
        op.FurnaceOptimizer(FurnaceDesignInput()).optimize(**kw)
    with pytest.raises(TypeError, match="n_trials"):
        op.optimize_furnace(FurnaceDesignInput(), None)


@pytest.mark.parametrize("n, shown", [(0, "0"), (-3, "-3"), (0.9, "0")])
def test_no_trials(fake, studies, n, shown):
    with pytest.raises(ValueError) as err:
        op.optimize_furnace(FurnaceDesignInput(), n)
    assert str(err.value) == f"n_trials must be >= 1; got {shown}."
    assert fake.seen == [] and studies == []


@pytest.mark.parametrize("fields, text", [
    # 100.48 % efficiency if searched: the flue and the wall would bring heat in
    (dict(operating_temperature=-50.0),
     "operating_temperature must be > 20 °C; got -50.0: the furnace must be hotter than its surroundings (ambient_temp)."),
    (dict(flue_gas_temp=20.0),
     "flue_gas_temp must be > 20 °C; got 20.0: the flue gas must leave hotter than the air it came from (ambient_temp)."),
    (dict(useful_heat_load=-1.0), "useful_heat_load must be >= 0 kW; got -1.0: a useful load cannot be negative."),
    (dict(operating_temperature=math.nan), "operating_temperature must be a number; got nan."),
    # in percent: every trial would score the penalty before the best design was refused
    (dict(inner_emissivity=80.0), "inner_emissivity must be in [0, 1]; got 80.0: an emissivity is a fraction, not percent."),
])
def test_impossible_design_before_the_first_trial(fake, studies, fields, text):
    with pytest.raises(ValueError) as err:
        op.optimize_furnace(FurnaceDesignInput().model_copy(update=fields), n_trials=2)
    assert str(err.value) == text
    assert fake.seen == [] and studies == []
    # the record itself refuses the NaN
    with pytest.raises(pydantic.ValidationError, match="operating_temperature"):
        FurnaceDesignInput(operating_temperature=math.nan)


def test_module_loads_without_the_library():
    code = ("import sys; sys.modules['optuna'] = None\n"
            "from kelvane.suites.thermal.furnace import optimize as op\n"
            "assert 'optuna' not in dir(op)\n"
            "op.FurnaceOptimizer(None)\n")
    subprocess.run([sys.executable, "-c", code], check=True, env=dict(os.environ))


def infeasible_above(limit):
    def fail(d):
        if d.excess_air_ratio > limit:
            raise ValueError("heat balance infeasible: flue + other losses exceed fuel LHV")
    return fail


def test_infeasible_candidates_score_the_penalty(monkeypatch, studies):
    f = FakeDesign(fail=infeasible_above(1.2))
    monkeypatch.setattr(op, "furnace_design", f)
    r = op.FurnaceOptimizer(FurnaceDesignInput(excess_air_ratio=1.1)).optimize(n_trials=30)
    values = {t.number: t.value for t in studies[0].trials}
    assert len(values) == 30 and all(t.state == optuna.trial.TrialState.COMPLETE for t in studies[0].trials)
    high = [t for t in studies[0].trials if t.params["excess_air_ratio"] > 1.2]
    assert high and all(t.value == -1e9 for t in high)
    assert r["best_params"]["excess_air_ratio"] <= 1.2 and r["best_efficiency_pct"] > 0


def test_zero_fuel_with_recovery_scores_the_penalty(monkeypatch, studies):
    def design(d):
        return types.SimpleNamespace(thermal_efficiency=30.0, recovery_heat=1.0 if d.include_heat_recovery else None,
                                     fuel_input_kw=0.0)

    monkeypatch.setattr(op, "furnace_design", design)
    r = op.optimize_furnace(FurnaceDesignInput(), 10)
    for t in studies[0].trials:
        assert t.value == (-1e9 if t.params["include_heat_recovery"] else 30.0)
    assert r["best_params"]["include_heat_recovery"] is False


def test_broken_recovery_ends_the_search(furnace, monkeypatch, studies):
    class Broken:
        def __init__(self, *a):
            raise AttributeError("'NoneType' object has no attribute 'effectiveness'")

    monkeypatch.setattr(recovery, "FurnaceRecovery", Broken)
    with pytest.raises(AttributeError, match="effectiveness"):
        op.optimize_furnace(furnace, 20)
    last = studies[0].trials[-1]
    assert last.state == optuna.trial.TrialState.FAIL and last.params["include_heat_recovery"] is True


def test_validation_error_is_not_infeasible(monkeypatch):
    def design(d):
        return FurnaceDesignResult.model_validate({"thermal_efficiency": "high"})

    monkeypatch.setattr(op, "furnace_design", design)
    with pytest.raises(pydantic.ValidationError):
        op.optimize_furnace(FurnaceDesignInput(), 3)


def test_every_trial_infeasible(furnace):
    with pytest.raises(ValueError, match="heat balance infeasible"):
        op.optimize_furnace(furnace.model_copy(update={"fuel_lhv": 10.0}), 3)


def test_real_design_infeasible_above_a_limit(furnace, monkeypatch, studies):
    real = fuel_ledger.furnace_design

    def design(d):
        if d.excess_air_ratio > 1.2:
            raise ValueError("heat balance infeasible: flue + other losses exceed fuel LHV (denominator = -1.0 kJ/kg)")
        return real(d)

    monkeypatch.setattr(op, "furnace_design", design)
    r = op.optimize_furnace(furnace, 25)
    assert any(t.value == -1e9 for t in studies[0].trials) and len(studies[0].trials) == 25
    assert r["best_params"]["excess_air_ratio"] <= 1.2
    assert r["best_efficiency_pct"] == pytest.approx(effective(furnace, r["best_params"]["excess_air_ratio"], True))
