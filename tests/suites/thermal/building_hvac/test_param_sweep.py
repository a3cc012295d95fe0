import gc
import inspect
import logging
import math
import sys
import warnings
import weakref
from types import SimpleNamespace

import pytest

from kelvane.core import energy_carbon
from kelvane.suites.thermal.building_hvac import design as design_module
from kelvane.suites.thermal.building_hvac import param_sweep
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput, ConstructionLayer, WallConstruction
from helpers import RaisingNumber


@pytest.fixture
def ps():
    return param_sweep


def factor(src, out):
    return out.layers[0].k_w_mk / src.layers[0].k_w_mk


def brick_wall(k=0.8):
    return WallConstruction(name="brick", layers=[
        ConstructionLayer(thickness_m=0.24, k_w_mk=k, rho_kg_m3=1800.0, cp_j_kgk=1050.0)])


# ---------------------------------------------------------------- variants


def test_module_face(ps, ps_design):
    assert ps.__all__ == ["scan_design", "optimize_design"]
    assert ps._U_TOL == 1e-6
    assert ps.hvac_design is ps_design.hvac_design
    assert "optuna" not in vars(ps)
    sig = inspect.signature(ps.optimize_design)
    assert [(p.name, p.default) for p in sig.parameters.values()][1:] == [
        ("objective", "min_annual_energy"), ("constraint_peak_load_kw", None), ("n_trials", 100), ("seed", 42)]
    for name in ("scan_design", "optimize_design", "_set_wall_u", "_make_candidate", "_pareto_objectives"):
        assert getattr(ps, name).__doc__


@pytest.fixture
def ps_design():
    return design_module


def test_default_wall_reaches_target_and_source_is_untouched(ps):
    di = BuildingHVACInput()
    before = di.model_copy(deep=True)
    out = ps._set_wall_u(di, 0.35)
    assert di == before and di.walls[0].u_value() == pytest.approx(0.4707, abs=1e-4)
    assert type(out.walls) is list and len(out.walls) == 1
    assert abs(out.walls[0].u_value() - 0.35) < 1e-6
    f = factor(di.walls[0], out.walls[0])
    for a, b in zip(di.walls[0].layers, out.walls[0].layers):
        assert b.k_w_mk == a.k_w_mk * f and b.thickness_m == a.thickness_m and b.material == a.material
    assert out.windows == di.windows and out.roof == di.roof


def test_walls_get_factors_of_their_own(ps):
    di = BuildingHVACInput(walls=[WallConstruction(), brick_wall()])
    out = ps._set_wall_u(di, 0.5)
    assert [abs(w.u_value() - 0.5) < 1e-6 for w in out.walls] == [True, True]
    f0, f1 = factor(di.walls[0], out.walls[0]), factor(di.walls[1], out.walls[1])
    assert f0 != pytest.approx(f1, rel=0.1)
    # a wall already at the target is still rescaled, by a factor near 1
    same = ps._set_wall_u(out, out.walls[1].u_value())
    assert factor(out.walls[1], same.walls[1]) == pytest.approx(1.0, abs=1e-4)


@pytest.mark.parametrize("target, u_end, f_end", [(6.0, 5.276, 100.0), (0.001, 0.00511, 0.01)])
def test_unreachable_target_ends_at_the_bracket_and_warns(ps, target, u_end, f_end):
    # ISO 6946 with Rsi 0.13 and Rse 0.04 bounds every wall below 1/0.17 = 5.882 W/(m²·K).
    di = BuildingHVACInput()
    with pytest.warns(UserWarning) as rec:
        out = ps._set_wall_u(di, target)
    assert len(rec) == 1 and rec[0].filename == __file__
    msg = str(rec[0].message)
    assert "external_wall" in msg and repr(target) in msg and repr(out.walls[0].u_value()) in msg
    assert out.walls[0].u_value() == pytest.approx(u_end, abs=1e-3)
    assert factor(di.walls[0], out.walls[0]) == pytest.approx(f_end, rel=1e-12)


@pytest.mark.parametrize("target, message", [
    (float("nan"), "target_u must be a number; got nan."),
    (float("inf"), "target_u must be a finite number; got inf."),
    (-float("inf"), "target_u must be a finite number; got -inf."),
])
def test_target_must_be_finite(ps, target, message):
    with pytest.raises(ValueError) as err:
        ps._set_wall_u(BuildingHVACInput(), target)
    assert str(err.value) == message


@pytest.mark.parametrize("fn, arg, name", [
    ("_set_wall_u", "0.35", "target_u"), ("_set_shgc", None, "shgc"), ("_set_cop", "4", "cop")])
def test_setter_arguments_are_floats(ps, fn, arg, name):
    with pytest.raises(TypeError) as e:
        getattr(ps, fn)(BuildingHVACInput(), arg)
    assert str(e.value) == f"Argument '{name}' has incorrect type (expected float, got {type(arg).__name__})"


def test_tolerance_is_read_at_every_test(ps, monkeypatch):
    monkeypatch.setattr(ps, "_U_TOL", 10.0)
    out = ps._set_wall_u(BuildingHVACInput(), 0.35)
    assert factor(BuildingHVACInput().walls[0], out.walls[0]) == 50.005  # the first midpoint ends it


def test_sequences_become_lists_and_empty_walls(ps):
    di = BuildingHVACInput().model_copy(update={"walls": (), "windows": tuple(BuildingHVACInput().windows)})
    out = ps._set_wall_u(di, 0.35)
    assert out.walls == [] and type(out.walls) is list
    out = ps._set_shgc(di, 0.3)
    assert type(out.windows) is list and [w.shgc for w in out.windows] == [0.3] * 4


def test_shgc_cop_and_candidate(ps):
    di = BuildingHVACInput()
    before = di.model_copy(deep=True)
    class Quarter:
        def __float__(self):
            return 0.25

    out = ps._set_shgc(di, Quarter())
    assert [w.shgc for w in out.windows] == [0.25] * 4
    assert [(w.name, w.area, w.u_value, w.orientation) for w in out.windows] == [
        (w.name, w.area, w.u_value, w.orientation) for w in di.windows]
    assert ps._set_cop(di, 5).system_cop == 5.0 and type(ps._set_cop(di, 5).system_cop) is float
    c = ps._make_candidate(di, 0.35, 0.4, 4)
    assert abs(c.walls[0].u_value() - 0.35) < 1e-6 and [w.shgc for w in c.windows] == [0.4] * 4
    assert c.system_cop == 4.0 and type(c.system_cop) is float
    assert di == before


def test_candidate_uses_the_module_setters(ps, monkeypatch):
    seen = []
    monkeypatch.setattr(ps, "_set_wall_u", lambda d, u: seen.append(("u", u)) or d)
    monkeypatch.setattr(ps, "_set_shgc", lambda d, s: seen.append(("s", s)) or d)
    monkeypatch.setattr(ps, "_set_cop", lambda d, c: seen.append(("c", c)) or d)
    ps._make_candidate(BuildingHVACInput(), 1, 0.5, True)
    assert seen == [("u", 1.0), ("s", 0.5), ("c", 1.0)] and all(type(v) is float for _, v in seen)
    with pytest.raises(TypeError, match="Argument 'cop'"):
        ps._make_candidate(BuildingHVACInput(), 1, 0.5, "3")
    assert len(seen) == 3


# ---------------------------------------------------------------- a stand-in pipeline


def fake_result(d):
    """A design result from the candidate alone: energy falls with COP and rises with wall U."""
    u = max((w.u_value() for w in d.walls), default=0.0)
    shgc = d.windows[0].shgc if d.windows else 0.0
    energy = 40000.0 + 20000.0 * u + 10000.0 * shgc + 60000.0 / d.system_cop
    return SimpleNamespace(annual_total_energy_kwh=energy, eui_kwh_m2=energy / 1000.0,
                           peak_cooling_load_kw=60.0 + 100.0 * shgc, peak_heating_load_kw=40.0 + 50.0 * u)


@pytest.fixture
def pipeline(ps, monkeypatch):
    runs = []

    def hvac_design(d, *rest):
        assert rest == ()
        runs.append(d)
        return fake_result(d)

    monkeypatch.setattr(ps, "hvac_design", hvac_design)
    return runs


# ---------------------------------------------------------------- scan


def test_scan_row_order_and_values(ps, pipeline):
    di, vary = BuildingHVACInput(), {"system_cop": [3.0, 4], "wall_u": [0.3, "0.5"]}
    rows = ps.scan_design(di, vary)
    assert di == BuildingHVACInput() and vary == {"system_cop": [3.0, 4], "wall_u": [0.3, "0.5"]}
    assert [(r["system_cop"], r["wall_u"]) for r in rows] == [(3.0, 0.3), (3.0, "0.5"), (4, 0.3), (4, "0.5")]
    assert [list(r) for r in rows] == [
        ["system_cop", "wall_u", "annual_total_energy_kwh", "eui_kwh_m2", "peak_cooling_load_kw"]] * 4
    assert [d.system_cop for d in pipeline] == [3.0, 3.0, 4.0, 4.0]
    assert type(pipeline[2].system_cop) is float
    assert [round(d.walls[0].u_value(), 5) for d in pipeline] == [0.3, 0.5, 0.3, 0.5]
    assert rows[1]["annual_total_energy_kwh"] == fake_result(pipeline[1]).annual_total_energy_kwh


def test_scan_edge_grids(ps, pipeline):
    di = BuildingHVACInput()
    assert ps.scan_design(di, {}) == [
        {k: getattr(fake_result(di), k) for k in ("annual_total_energy_kwh", "eui_kwh_m2", "peak_cooling_load_kw")}]
    assert pipeline == [di]
    assert ps.scan_design(di, {"wall_u": []}) == []
    assert ps.scan_design(di, {"roof_u": [], "system_cop": [3.0]}) == []
    assert len(pipeline) == 1


def test_scan_unknown_key_fails_before_any_run(ps, pipeline, monkeypatch):
    cops = []
    monkeypatch.setattr(ps, "_set_cop", lambda d, c: cops.append(c) or d)
    for vary, key in (({"roof_u": [0.3]}, "roof_u"), ({"system_cop": [3], 7: [1]}, "7")):
        with pytest.raises(ValueError) as e:
            ps.scan_design(BuildingHVACInput(), vary)
        assert str(e.value) == f"unknown scan parameter '{key}' (supported: wall_u, window_shgc, system_cop)"
    assert pipeline == [] and cops == [3.0]


def test_scan_argument_rules(ps, pipeline):
    class Vary(dict):
        pass

    for vary, got in ((Vary(wall_u=[0.3]), "Vary"), ([("wall_u", [0.3])], "list"), (None, "NoneType")):
        with pytest.raises(TypeError) as e:
            ps.scan_design(BuildingHVACInput(), vary)
        assert str(e.value) == f"Argument 'vary' has incorrect type (expected dict, got {got})"
    with pytest.raises(TypeError, match="not iterable"):
        ps.scan_design(BuildingHVACInput(), {"system_cop": [3.0], "wall_u": 0.3})
    with pytest.raises(ValueError, match="could not convert string to float"):
        ps.scan_design(BuildingHVACInput(), {"system_cop": ["high"]})
    assert pipeline == []


def test_scan_stops_at_the_first_failing_point(ps, monkeypatch):
    calls = []

    def hvac_design(d):
        calls.append(d.system_cop)
        if d.system_cop == 4.0:
            raise RuntimeError("plant model failed")
        return fake_result(d)

    monkeypatch.setattr(ps, "hvac_design", hvac_design)
    with pytest.raises(RuntimeError, match="plant model failed"):
        ps.scan_design(BuildingHVACInput(), {"system_cop": [3.0, 4.0, 5.0]})
    assert calls == [3.0, 4.0]


# ---------------------------------------------------------------- optimiser pieces


class Trial:
    def __init__(self, values=(0.4, 0.3, 3.5)):
        self.calls, self.values = [], list(values)

    def suggest_float(self, name, low, high):
        self.calls.append((name, low, high))
        return self.values[len(self.calls) - 1]


@pytest.mark.parametrize("base, low, high", [
    (0.1, 0.1, 0.3), (0.25, 0.25, 0.375), (1.0, 0.3, 1.5), (0.5, 0.3, 0.75), (0.2, 0.2, 1.5 * 0.2)])
def test_suggestion_ranges(ps, base, low, high):
    t = Trial()
    assert ps._suggest_params(t, base) == (0.4, 0.3, 3.5)
    assert t.calls == [("wall_u", low, high), ("window_shgc", 0.2, 0.6), ("system_cop", 2.5, 6.0)]
    assert all(type(v) is float for c in t.calls for v in c[1:])
    if base == 0.2:
        assert t.calls[0][2] > 0.3  # 1.5 x 0.2 rounds above 0.3 and is the high bound


def test_energy_penalty(ps):
    r = SimpleNamespace(peak_cooling_load_kw=150.0)
    assert ps._energy_penalty(r, None, 50000) == 50000.0
    assert ps._energy_penalty(r, 150.0, 50000.0) == 50000.0
    assert ps._energy_penalty(r, 100.0, 50000.0) == 50000.0 + 1.5e9
    assert ps._energy_penalty(r, math.inf, 50000.0) == 50000.0
    r.peak_cooling_load_kw = 1e-9
    assert ps._energy_penalty(r, 1e-12, 1.0) == 1.0 + 1e9 * (1e-9 / 1e-12)


@pytest.fixture
def summary(monkeypatch):
    calls = []
    real = energy_carbon.carbon_cost_summary

    def spy(*args, **kw):
        calls.append((args, kw))
        return real(*args, **kw)

    monkeypatch.setattr(energy_carbon, "carbon_cost_summary", spy)
    return calls


@pytest.mark.parametrize("cop, demand", [(3.0, 10.0), (0.5, 30.0), (1.0, 30.0), (6.0, 5.0)])
def test_pareto_objectives(ps, summary, cop, demand):
    r = SimpleNamespace(annual_total_energy_kwh=50000.0, peak_cooling_load_kw=20.0, peak_heating_load_kw=30.0)
    e, c, k = ps._pareto_objectives(r, SimpleNamespace(system_cop=cop))
    assert summary == [((50000.0, demand), {})]
    assert (e, c, k) == (50000.0, 50000.0 * 0.5703 / 1000.0, 0.80 * 50000.0 + demand * 35.0 * 12)


# ---------------------------------------------------------------- optimiser studies


def test_single_objective_study(ps, pipeline):
    di = BuildingHVACInput()
    before = di.model_copy(deep=True)
    a = ps.optimize_design(di, n_trials=12, seed=3)
    assert list(a) == ["best_annual_energy_kwh", "best_params", "n_trials"]
    assert ps.optimize_design(di, n_trials=12, seed=3) == a
    assert ps.optimize_design(di, n_trials=12, seed=4) != a
    assert di == before and len(pipeline) == 36
    p = a["best_params"]
    assert list(p) == ["wall_u", "window_shgc", "system_cop"] and type(p) is dict
    assert 0.3 <= p["wall_u"] <= 1.5 * 0.4707 + 1e-4 and 0.2 <= p["window_shgc"] <= 0.6
    assert 2.5 <= p["system_cop"] <= 6.0
    best = ps._make_candidate(di, p["wall_u"], p["window_shgc"], p["system_cop"])
    assert a["best_annual_energy_kwh"] == fake_result(best).annual_total_energy_kwh
    assert type(a["n_trials"]) is int and 0 <= a["n_trials"] < 12
    energies = [fake_result(d).annual_total_energy_kwh for d in pipeline[:12]]
    assert a["n_trials"] == energies.index(min(energies))


def test_pareto_study(ps, pipeline):
    di = BuildingHVACInput()
    out = ps.optimize_design(di, "pareto", n_trials=15.9, seed=1)
    assert list(out) == ["front", "n_pareto", "n_trials"] and out["n_trials"] == 15
    front = out["front"]
    assert out["n_pareto"] == len(front) > 0
    energies = [f["annual_energy_kwh"] for f in front]
    assert energies == sorted(energies)
    values = [(f["annual_energy_kwh"], f["annual_carbon_tonne"], f["annual_cost_yuan"]) for f in front]
    for a in values:
        assert not any(all(x <= y for x, y in zip(b, a)) and b != a for b in values)
    for f in front:
        assert list(f) == ["params", "annual_energy_kwh", "annual_carbon_tonne", "annual_cost_yuan"]
        p = f["params"]
        c = ps._make_candidate(di, p["wall_u"], p["window_shgc"], p["system_cop"])
        r = fake_result(c)
        assert f["annual_energy_kwh"] == r.annual_total_energy_kwh
        assert f["annual_carbon_tonne"] == pytest.approx(r.annual_total_energy_kwh * 0.5703 / 1000, rel=1e-12)
        demand = max(r.peak_cooling_load_kw, r.peak_heating_load_kw) / max(p["system_cop"], 1.0)
        assert f["annual_cost_yuan"] == pytest.approx(0.80 * r.annual_total_energy_kwh + 35 * 12 * demand, rel=1e-12)
    assert ps.optimize_design(di, "pareto", n_trials=15, seed=1) == out


def test_cap_keeps_capped_candidates_out(ps, pipeline):
    # peak cooling = 60 + 100 x SHGC: a cap of 95 kW admits SHGC up to 0.35 only
    a = ps.optimize_design(BuildingHVACInput(), constraint_peak_load_kw=95, n_trials=20, seed=5)
    assert a["best_params"]["window_shgc"] <= 0.35 and a["best_annual_energy_kwh"] < 1e9
    b = ps.optimize_design(BuildingHVACInput(), "pareto", 95.0, 20, 5)
    assert b["front"] and all(f["params"]["window_shgc"] <= 0.35 for f in b["front"])
    assert ps.optimize_design(BuildingHVACInput(), constraint_peak_load_kw=math.inf, n_trials=20, seed=5) == \
        ps.optimize_design(BuildingHVACInput(), n_trials=20, seed=5)


@pytest.mark.parametrize("cap", [0, -100.0, float("nan"), -math.inf])
def test_unusable_cap_fails_before_the_study(ps, pipeline, cap):
    for objective in ("min_annual_energy", "pareto"):
        with pytest.raises(ValueError) as e:
            ps.optimize_design(BuildingHVACInput(), objective, cap, n_trials=3)
        assert str(e.value) == (f"constraint_peak_load_kw must be > 0 kW; got {float(cap)!r}: "
                                "None (or inf) sets no cap.")
    assert pipeline == []


def test_cap_never_met(ps, pipeline):
    for objective in ("min_annual_energy", "pareto"):
        with pytest.raises(RuntimeError) as e:
            ps.optimize_design(BuildingHVACInput(), objective, 50.0, n_trials=6)
        msg = str(e.value)
        assert "cap of 50.0 kW" in msg and "6 trials" in msg
        lowest = min(fake_result(d).peak_cooling_load_kw for d in pipeline)
        assert repr(lowest) in msg
        pipeline.clear()


@pytest.mark.parametrize("objective", ["min_annual_energy", "pareto"])
def test_every_run_failed(ps, monkeypatch, objective):
    errors = []

    def hvac_design(d):
        errors.append(ValueError(f"unknown city 'Atlantis' ({len(errors)})"))
        raise errors[-1]

    monkeypatch.setattr(ps, "hvac_design", hvac_design)
    with pytest.raises(RuntimeError, match="no design run succeeded in 4 trials") as e:
        ps.optimize_design(BuildingHVACInput(), objective, n_trials=4)
    assert e.value.__cause__ is errors[0] and len(errors) == 4


def test_failed_runs_score_and_other_errors_reach_the_study(ps, monkeypatch):
    runs = []

    def hvac_design(d):
        runs.append(d)
        if len(runs) % 2:
            raise ArithmeticError("solver diverged")
        return fake_result(d)

    monkeypatch.setattr(ps, "hvac_design", hvac_design)
    out = ps.optimize_design(BuildingHVACInput(), n_trials=6, seed=2)
    assert out["best_annual_energy_kwh"] < 1e9 and out["n_trials"] % 2 == 1

    class Stop(BaseException):
        pass

    monkeypatch.setattr(ps, "hvac_design", lambda d: (_ for _ in ()).throw(Stop()))
    with pytest.raises(Stop):
        ps.optimize_design(BuildingHVACInput(), n_trials=3)
    monkeypatch.setattr(ps, "hvac_design", fake_result)
    monkeypatch.setattr(ps, "_pareto_objectives", lambda r, d: (1.0, "x", 2.0))
    with pytest.raises(TypeError):
        ps.optimize_design(BuildingHVACInput(), "pareto", n_trials=3)


@pytest.mark.parametrize("objective", ["min_annual_energy", "pareto"])
@pytest.mark.parametrize("n_trials", [0, -3])
def test_a_study_runs_at_least_one_trial(ps, pipeline, objective, n_trials):
    with pytest.raises(ValueError, match=f"^n_trials must be >= 1; got {n_trials}\\.$"):
        ps.optimize_design(BuildingHVACInput(), objective, n_trials=n_trials)
    assert pipeline == []


def test_optimiser_argument_rules(ps, pipeline):
    di = BuildingHVACInput()
    with pytest.raises(ValueError) as e:
        ps.optimize_design(di, "Pareto")
    assert str(e.value) == "unknown objective 'Pareto' (supported: min_annual_energy, pareto)"
    for kw, name, expected, got in (
        ({"objective": None}, "objective", "str", "NoneType"),
        ({"constraint_peak_load_kw": "100"}, "constraint_peak_load_kw", "float", "str"),
        ({"n_trials": "5"}, "n_trials", "int", "str"),
        ({"seed": None}, "seed", "int", "NoneType"),
    ):
        with pytest.raises(TypeError) as e:
            ps.optimize_design(di, **kw)
        assert str(e.value) == f"Argument '{name}' has incorrect type (expected {expected}, got {got})"
    with pytest.raises(ValueError, match="empty"):
        ps.optimize_design(di.model_copy(update={"walls": []}), n_trials=2)
    assert pipeline == []


class FakeOptuna:
    """Records the library calls of a study and plays given trial values."""

    def __init__(self, draws):
        self.calls, self.draws, self.scores = [], draws, []
        self.samplers = SimpleNamespace(TPESampler=self.sampler)

    def sampler(self, **kw):
        self.calls.append(("TPESampler", kw))
        return "sampler"

    def create_study(self, **kw):
        self.calls.append(("create_study", kw))
        fake = self

        class Study:
            def optimize(self, objective, **kw):
                fake.calls.append(("optimize", objective.__name__, kw))
                for d in fake.draws:
                    fake.scores.append(objective(Trial(d)))
                if isinstance(fake.scores[0], tuple):
                    self.best_trials = [SimpleNamespace(params={"k": 1}, values=list(s)) for s in fake.scores]
                else:
                    self.best_value, self.best_params = min(fake.scores), {"wall_u": 0.5}
                    self.best_trial = SimpleNamespace(number=1)

        return Study()


def test_exact_library_calls_and_pareto_penalty(ps, monkeypatch):
    peaks = {3.0: 150.0, 4.0: 100.0, 5.0: 90.0}
    monkeypatch.setattr(ps, "hvac_design", lambda d: SimpleNamespace(
        annual_total_energy_kwh=50000.0, peak_cooling_load_kw=peaks[d.system_cop], peak_heating_load_kw=1e4))
    monkeypatch.setattr(ps, "_pareto_objectives", lambda r, d: (50000.0, 30.0, 40000.0))
    draws = [(0.4, 0.3, 3.0), (0.4, 0.3, 4.0), (0.4, 0.3, 5.0)]
    fake = FakeOptuna(draws)
    monkeypatch.setitem(sys.modules, "optuna", fake)
    out = ps.optimize_design(BuildingHVACInput(), "pareto", 100, 3, 7)
    assert fake.calls == [("TPESampler", {"seed": 7}),
                          ("create_study", {"directions": ["minimize"] * 3, "sampler": "sampler"}),
                          ("optimize", "evaluate", {"n_trials": 3, "show_progress_bar": False})]
    assert fake.scores == [(50000.0 + 1.5e9, 30.0 + 1.5e6, 40000.0 + 1.5e9), (50000.0, 30.0, 40000.0),
                           (50000.0, 30.0, 40000.0)]
    assert [f["annual_energy_kwh"] for f in out["front"]] == [50000.0, 50000.0, 50000.0 + 1.5e9]
    fake = FakeOptuna(draws)
    monkeypatch.setitem(sys.modules, "optuna", fake)
    out = ps.optimize_design(BuildingHVACInput(), constraint_peak_load_kw=100, n_trials=3, seed=7)
    assert fake.calls[1] == ("create_study", {"direction": "minimize", "sampler": "sampler"})
    assert fake.scores == [50000.0 + 1.5e9, 50000.0, 50000.0]
    assert out == {"best_annual_energy_kwh": 50000.0, "best_params": {"wall_u": 0.5}, "n_trials": 1}


def test_wall_u_through_the_records_method(ps, monkeypatch):
    from kelvane.suites.thermal.building_hvac import models

    di = BuildingHVACInput(walls=[WallConstruction(), brick_wall()])
    fast = ps._set_wall_u(di, 0.42)
    calls = []
    real = models._u_value_of_layers
    monkeypatch.setattr(models, "_u_value_of_layers", lambda pairs: calls.append(1) or real(pairs))
    slow = ps._set_wall_u(di, 0.42)
    assert calls and slow == fast  # the same factors, bit for bit

    class Doubled(WallConstruction):
        def u_value(self):
            return 2.0 * super().u_value()

    out = ps._set_wall_u(di.model_copy(update={"walls": [Doubled()]}), 0.42)
    assert type(out.walls[0]) is Doubled and abs(out.walls[0].u_value() - 0.42) < 1e-6


# ---------------------------------------------------------------- the real pipeline

@pytest.fixture
def recorded(ps, monkeypatch):
    """The real hvac_design, keeping each result."""
    results = []
    real = ps.hvac_design

    def hvac_design(d):
        results.append(real(d))
        return results[-1]

    monkeypatch.setattr(ps, "hvac_design", hvac_design)
    return results


def test_scan_physics(ps, recorded):
    di = BuildingHVACInput()
    rows = ps.scan_design(di, {"wall_u": [0.3, 0.5, 0.7]})
    energy = [r["annual_total_energy_kwh"] for r in rows]
    heating = [r.peak_heating_load_kw for r in recorded]
    assert energy == sorted(energy) and len(set(energy)) == 3
    assert heating == sorted(heating) and len(set(heating)) == 3
    assert [r["peak_cooling_load_kw"] for r in rows] == [r.peak_cooling_load_kw for r in recorded]
    rows = ps.scan_design(di, {"system_cop": [3, 4, 6]})
    assert [r["system_cop"] for r in rows] == [3, 4, 6]
    products = [r["annual_total_energy_kwh"] * r["system_cop"] for r in rows]
    assert products == pytest.approx([products[0]] * 3, rel=1e-9)


def test_optimiser_on_the_real_pipeline(ps, recorded):
    di = BuildingHVACInput()
    a = ps.optimize_design(di, n_trials=8, seed=11)
    assert ps.optimize_design(di, n_trials=8, seed=11) == a
    p = a["best_params"]
    assert 0.3 <= p["wall_u"] <= 1.5 * di.walls[0].u_value()
    best = ps.hvac_design(ps._make_candidate(di, p["wall_u"], p["window_shgc"], p["system_cop"]))
    assert a["best_annual_energy_kwh"] == best.annual_total_energy_kwh
    recorded.clear()
    out = ps.optimize_design(di, "pareto", n_trials=8, seed=11)
    assert out["n_pareto"] == len(out["front"]) > 0
    for f in out["front"]:
        e = f["annual_energy_kwh"]
        r = next(r for r in recorded if r.annual_total_energy_kwh == e)
        demand = max(r.peak_cooling_load_kw, r.peak_heating_load_kw) / max(f["params"]["system_cop"], 1.0)
        assert f["annual_carbon_tonne"] == pytest.approx(e * 0.5703 / 1000, rel=1e-12)
        assert f["annual_cost_yuan"] == pytest.approx(0.80 * e + 35 * 12 * demand, rel=1e-12)


def test_unknown_city_fails_every_run(ps):
    with pytest.raises(RuntimeError, match="no design run succeeded in 3 trials") as e:
        ps.optimize_design(BuildingHVACInput(city="Atlantis"), n_trials=3)
    assert isinstance(e.value.__cause__, ValueError)


@pytest.mark.parametrize("base, lo, hi", [(0.1, 0.1, 0.3), (1.0, 0.3, 1.5), (0.4707, 0.3, 1.5 * 0.4707)])
def test_drawn_values_stay_in_range(ps, monkeypatch, base, lo, hi):
    wall = ps._set_wall_u(BuildingHVACInput(), base).walls[0]
    drawn = []
    monkeypatch.setattr(ps, "_make_candidate", lambda d, u, s, c: drawn.append((u, s, c)) or d)
    monkeypatch.setattr(ps, "hvac_design", fake_result)
    ps.optimize_design(BuildingHVACInput(walls=[wall]), n_trials=25, seed=9)
    assert len(drawn) == 25
    assert all(lo - 1e-6 <= u <= hi + 1e-5 and 0.2 <= s <= 0.6 and 2.5 <= c <= 6.0 for u, s, c in drawn)
    assert all(type(v) is float for t in drawn for v in t)


def test_replaced_helpers_are_unpacked_as_the_interpreter_does(ps, pipeline, monkeypatch):
    monkeypatch.setattr(ps, "_suggest_params", lambda trial, base: [0.4, 0.3])
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 3, got 2\)"):
        ps.optimize_design(BuildingHVACInput(), n_trials=2)
    monkeypatch.setattr(ps, "_suggest_params", lambda trial, base: [0.4, 0.3, 3.5])
    monkeypatch.setattr(ps, "_pareto_objectives", lambda r, d: (1.0, 2.0, 3.0, 4.0))
    with pytest.raises(ValueError, match=r"too many values to unpack \(expected 3\)"):
        ps.optimize_design(BuildingHVACInput(), "pareto", n_trials=2)
    monkeypatch.setattr(ps, "_pareto_objectives", lambda r, d: iter([1.0, 2.0, 3.0]))
    out = ps.optimize_design(BuildingHVACInput(), "pareto", n_trials=2)
    assert [(f["annual_energy_kwh"], f["annual_cost_yuan"]) for f in out["front"]] == [(1.0, 3.0)] * 2


def test_caller_text_with_a_lone_surrogate(ps, pipeline):
    with pytest.raises(ValueError) as e:
        ps.scan_design(BuildingHVACInput(), {"\ud800": [1]})
    assert str(e.value) == "unknown scan parameter '\ud800' (supported: wall_u, window_shgc, system_cop)"
    with pytest.raises(ValueError) as e:
        ps.optimize_design(BuildingHVACInput(), "\ud800")
    assert str(e.value) == "unknown objective '\ud800' (supported: min_annual_energy, pareto)"
    wall = WallConstruction(name="w\ud800")
    with pytest.warns(UserWarning, match=r"wall 'w\\ud800' cannot reach"):
        ps._set_wall_u(BuildingHVACInput(walls=[wall]), 6.0)
    with pytest.raises(OverflowError):
        ps.optimize_design(BuildingHVACInput(), n_trials=10**30)
    assert pipeline == []


# ---------------------------------------------------------------- nothing outlives a study


class Marker:
    """Held by the frames of a design run, so its weak reference shows whether they were freed."""


def study_pipeline(mode, marks):
    runs = []

    def hvac_design(d):
        runs.append(None)
        mark = Marker()  # a local of this frame: alive as long as a traceback holds the frame
        marks.append(weakref.ref(mark))
        if mode == "stop":
            raise KeyboardInterrupt
        if mode == "all" or len(runs) % 2:
            raise ValueError("unknown city")
        return fake_result(d)

    return hvac_design


@pytest.mark.parametrize("objective", ["min_annual_energy", "pareto"])
@pytest.mark.parametrize("mode, cap", [("all", None), ("half", None), ("half", 1.0), ("stop", None)])
def test_a_study_leaves_nothing_behind(ps, monkeypatch, objective, mode, cap):
    # The objective is a C++ function holding Python objects, which the collector cannot look
    # through: a failed run kept past the study would keep its frames, the objective and the
    # input alive for ever.
    import optuna  # noqa: F401 - its first import keeps the importing frames; not a study's doing

    # The library logs an error that ends a study with its traceback; a handler that keeps
    # records (pytest's) would keep the frames, so the record is not made here.
    monkeypatch.setattr(logging.getLogger("optuna.study._optimize"), "disabled", True)
    marks = []
    monkeypatch.setattr(ps, "hvac_design", study_pipeline(mode, marks))
    di = BuildingHVACInput()
    held = weakref.ref(di)
    try:
        ps.optimize_design(di, objective, constraint_peak_load_kw=cap, n_trials=4)
    except (RuntimeError, KeyboardInterrupt) as e:
        assert mode != "half" or cap is not None, e
    else:
        assert mode == "half" and cap is None
    del di
    gc.collect()
    assert marks and all(m() is None for m in marks)
    assert held() is None


BAD = RaisingNumber()


@pytest.mark.parametrize("call, error, msg", [
    (lambda ps: ps._set_wall_u(BuildingHVACInput(), BAD), ArithmeticError, "no float"),
    (lambda ps: ps._set_wall_u(BuildingHVACInput(), 10**400), OverflowError, "too large"),
    (lambda ps: ps._set_shgc(BuildingHVACInput(), "\ud800"), TypeError, "Argument 'shgc'"),
    (lambda ps: ps._set_cop(BuildingHVACInput(), BAD), ArithmeticError, "no float"),
    (lambda ps: ps._make_candidate(BuildingHVACInput(), 0.35, 0.4, None), TypeError, "Argument 'cop'"),
    (lambda ps: ps.scan_design(BuildingHVACInput(), {"wall_u": [BAD]}), ArithmeticError, "no float"),
    (lambda ps: ps.scan_design(BuildingHVACInput(), {"wall_u": ["\ud800"]}), ValueError, "could not convert"),
    (lambda ps: ps.scan_design(BuildingHVACInput(), {"\ud800": [1.0]}), ValueError,
     "unknown scan parameter '\ud800' (supported: wall_u, window_shgc, system_cop)"),
    (lambda ps: ps.scan_design(BuildingHVACInput(), {"wall_u": [math.nan]}), ValueError,
     "scan value of 'wall_u' must be a number; got nan."),
    (lambda ps: ps.optimize_design(BuildingHVACInput(), "\ud800"), ValueError,
     "unknown objective '\ud800' (supported: min_annual_energy, pareto)"),
    (lambda ps: ps.optimize_design(BuildingHVACInput(), constraint_peak_load_kw=BAD), ArithmeticError, "no float"),
    (lambda ps: ps.optimize_design(BuildingHVACInput(), constraint_peak_load_kw=math.nan), ValueError,
     "constraint_peak_load_kw"),
    (lambda ps: ps.optimize_design(BuildingHVACInput(), n_trials=BAD), ArithmeticError, "no int"),
    (lambda ps: ps.optimize_design(BuildingHVACInput(), n_trials=10**400), OverflowError, "too big"),
    (lambda ps: ps.optimize_design(BuildingHVACInput(), seed=math.inf), OverflowError, "infinity"),
    (lambda ps: ps.optimize_design(BuildingHVACInput(), n_trials=math.nan), ValueError, "NaN"),
    (lambda ps: ps._energy_penalty(SimpleNamespace(peak_cooling_load_kw=BAD), 1.0, 1.0), ArithmeticError,
     "no float"),
    (lambda ps: ps._suggest_params(None, "\ud800"), TypeError, "Argument 'base_wall_u'"),
])
def test_hostile_input_gets_a_python_error(ps, pipeline, call, error, msg):
    with pytest.raises(error) as e:
        call(ps)
    assert msg in str(e.value) and "std::" not in str(e.value)
    assert pipeline == []


# A scan value that float() refuses is refused before the first run with float()'s kind of
# error, naming the key and the value, float()'s error as the cause.
@pytest.mark.parametrize("vary, error, text", [
    ({"system_cop": [3.0, "x"]}, ValueError,
     "scan value 'x' of 'system_cop' is not a number: could not convert string to float: 'x'"),
    ({"window_shgc": [0.4], "wall_u": [None]}, TypeError,
     "scan value None of 'wall_u' is not a number: float() argument must be a string or a real number, "
     "not 'NoneType'"),
])
def test_a_scan_value_that_is_no_number_is_named(ps, pipeline, vary, error, text):
    with pytest.raises(error) as e:
        ps.scan_design(BuildingHVACInput(), vary)
    assert str(e.value) == text
    assert type(e.value.__cause__) is error
    assert pipeline == []


# A scan value that the record's own field rule refuses is refused before the first run,
# naming the key and the value, the rule's error as the cause.
@pytest.mark.parametrize("vary, fragment", [
    ({"system_cop": [0.0, -3.0, math.inf, math.nan]}, "scan value 0.0 of 'system_cop'"),
    ({"system_cop": [3.0, -3.0]}, "scan value -3.0 of 'system_cop'"),
    ({"system_cop": [3.0, math.inf]}, "scan value inf of 'system_cop'"),
    ({"system_cop": [3.0, math.nan]}, "scan value nan of 'system_cop'"),
    ({"window_shgc": [2.0, -1.0, math.nan]}, "scan value 2.0 of 'window_shgc'"),
    ({"window_shgc": [0.3], "system_cop": [4.0, -1.0]}, "scan value -1.0 of 'system_cop'"),
    ({"window_shgc": [0.4, math.nan]}, "scan value nan of 'window_shgc'"),
    ({"wall_u": [0.4, math.inf]}, r"^scan value of 'wall_u' must be a finite number; got inf\.$"),
    ({"wall_u": [0.4, -math.inf]}, r"^scan value of 'wall_u' must be a finite number; got -inf\.$"),
])
def test_scan_values_follow_the_record_rules(ps, pipeline, vary, fragment):
    with pytest.raises(ValueError, match=fragment) as e:
        ps.scan_design(BuildingHVACInput(), vary)
    assert pipeline == []
    assert vary.get("wall_u") or isinstance(e.value.__cause__, ValueError)
