"""Freeze-drying sensitivity study: sample writing, Morris and Sobol records, the
parallel plan and its cached replay, on a linear stand-in model and on the real one."""
import dataclasses
import math
from types import SimpleNamespace

import pytest
from pydantic import ValidationError

from helpers import Annotated, Counted, await_lone_thread
from kelvane.analysis.sensitivity import MorrisSensitivity, SobolSensitivity
from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput
from kelvane.suites.pharma.lyophilization import sensitivity as ls

NAMES = ("kv_scale", "rp", "P_chamber", "T_shelf", "nucleation_T")
RANGES = {"kv_scale": (0.8, 1.2), "rp": (5e-06, 6e-05), "P_chamber": (5.0, 30.0), "T_shelf": (-35.0, -10.0),
          "nucleation_T": (-30.0, -10.0)}
# Cycle time of the stand-in, linear in the five written fields. Weight times range gives the
# Morris mu*: 40 (kv_scale), 550 (rp), 2500 (P_chamber), 7500 (T_shelf), 1000 (nucleation_T).
WEIGHTS = {"kv_scale": -100.0, "rp": 1e7, "P_chamber": 100.0, "T_shelf": -300.0, "nucleation_T": 50.0}
LINEAR_RANKING = ["T_shelf", "P_chamber", "nucleation_T", "rp", "kv_scale"]


def _fields(inp):
    recipe = inp.freeze_recipe
    return {"kv_scale": inp.kv_scale, "rp": inp.dried_layer_pore_radius,
            "P_chamber": inp.chamber_pressure_profile[0][1], "T_shelf": inp.shelf_temperature_profile[0][1],
            "nucleation_T": -20.0 if recipe is None else recipe.nucleation_temperature_C}


class StandInModel:
    """Deterministic linear process model; fails for shelf temperatures above `fail_above`."""

    runs = []
    fail_above = math.inf

    def __init__(self, inp):
        self.inp = inp

    def run(self):
        x = _fields(self.inp)
        StandInModel.runs.append((self.inp.n_nodes, self.inp.dt_max))
        if x["T_shelf"] > StandInModel.fail_above:
            raise ValueError(f"stand-in failure at T_shelf={x['T_shelf']!r}")
        cycle = 1e5 + sum(WEIGHTS[k] * x[k] for k in NAMES)
        return SimpleNamespace(total_cycle_time=cycle, max_product_temperature=x["T_shelf"] / 2.0,
                               collapse_risk=x["T_shelf"] > -20.0)


@pytest.fixture
def stand_in(monkeypatch):
    StandInModel.runs = []
    StandInModel.fail_above = math.inf
    monkeypatch.setattr(ls, "LyophilizationModel", StandInModel)
    await_lone_thread()  # the pooled studies fork, so their workers run the stand-in too
    return StandInModel


@pytest.fixture
def base():
    return LyophilizationInput()


def test_module_frame():
    assert ls.__all__ == ["LyoSensitivityResult", "lyo_sensitivity"]
    assert ls._DEFAULT_PARAMETERS == NAMES
    assert list(ls._DEFAULT_PARAM_BOUNDS.items()) == list(RANGES.items())
    assert ls._VALID_TARGETS == {"cycle_time", "max_T_product", "collapse_probability"}
    assert ls._VALID_METHODS == {"morris", "sobol"}
    assert ls.lyo_sensitivity.__defaults__ == (("cycle_time",), NAMES, "morris", None, 10, None, 0)
    assert ls.MorrisSensitivity is MorrisSensitivity and ls.FreezeRecipe is FreezeRecipe
    assert ls._worker_evaluate.__module__ == "kelvane.suites.pharma.lyophilization.sensitivity"
    rec = ls.LyoSensitivityResult("cycle_time", "morris", [])
    assert [f.name for f in dataclasses.fields(rec)] == ["target", "method", "rankings", "mu_star", "sigma", "S1",
                                                          "ST", "n_evaluations", "metadata"]
    assert (rec.mu_star, rec.S1, rec.n_evaluations, rec.metadata) == (None, None, 0, {})
    assert rec.metadata is not ls.LyoSensitivityResult("a", "b", []).metadata
    assert rec == ls.LyoSensitivityResult(target="cycle_time", method="morris", rankings=[])


# ------------------------------------------------------------- sample to model run

def test_empty_sample_only_coarsens(base):
    before = base.model_dump()
    out = ls._apply_parameters(base, {})
    assert out is not base and base.model_dump() == before
    assert out.model_dump() == {**before, "n_nodes": 12, "dt_max": 300.0}
    assert type(out.n_nodes) is int


@pytest.mark.parametrize("sample,field,expected", [
    ({"T_shelf": -20}, "shelf_temperature_profile", [(0.0, -20.0), (7200.0, -20.0)]),
    ({"P_chamber": 10}, "chamber_pressure_profile", [(0.0, 10.0)]),
    ({"kv_scale": 1}, "kv_scale", 1.0),
    ({"rp": 2e-05}, "dried_layer_pore_radius", 2e-05),
    ({"h_shelf": 99.0}, "h_shelf", 20.0),  # not a study parameter: ignored
])
def test_sample_fields(base, sample, field, expected):
    before = base.model_dump()
    out = ls._apply_parameters(base, sample)
    got = getattr(out, field)
    assert got == expected and all(type(v) is float for pair in (got if isinstance(got, list) else []) for v in pair)
    assert base.model_dump() == before


def test_nucleation_sample_makes_or_edits_the_recipe(base):
    made = ls._apply_parameters(base, {"nucleation_T": -15.0}).freeze_recipe
    assert (made.nucleation_temperature_C, made.cool_rate_C_per_min) == (-15.0, 1.0)
    assert made == FreezeRecipe(nucleation_temperature_C=-15.0, cool_rate_C_per_min=1.0)
    assert base.freeze_recipe is None
    with_recipe = base.model_copy(update={"freeze_recipe": FreezeRecipe(cool_rate_C_per_min=0.5, hold_min=30.0)})
    edited = ls._apply_parameters(with_recipe, {"nucleation_T": -12}).freeze_recipe
    assert (edited.nucleation_temperature_C, edited.cool_rate_C_per_min, edited.hold_min) == (-12.0, 0.5, 30.0)
    assert with_recipe.freeze_recipe.nucleation_temperature_C is None


@pytest.mark.parametrize("call,error,match", [
    (lambda b: ls._apply_parameters(b, [("rp", 1e-5)]), TypeError, "'params'"),
    (lambda b: ls._apply_parameters(b, {"rp": "small"}), ValueError, "could not convert"),
    (lambda b: ls._apply_parameters(b, {"kv_scale": None}), TypeError, "NoneType"),
    (lambda b: ls._apply_parameters(b, {"rp": -1.0}), ValueError, "dried_layer_pore_radius"),
    (lambda b: ls._build_model(b, 1), TypeError, "'target'"),
    (lambda b: ls._worker_evaluate(b.model_dump(mode="json"), "cycle_time", (1,)), TypeError, "'params'"),
])
def test_sample_errors(base, call, error, match):
    before = base.model_dump()
    with pytest.raises(error, match=match):
        call(base)
    assert base.model_dump() == before


@pytest.mark.parametrize("target,result,expected", [
    ("cycle_time", SimpleNamespace(total_cycle_time=3600), 3600.0),
    ("max_T_product", SimpleNamespace(max_product_temperature=-31.5), -31.5),
    ("collapse_probability", SimpleNamespace(collapse_risk=True), 1.0),
    ("collapse_probability", SimpleNamespace(collapse_risk=0), 0.0),
])
def test_target_value(target, result, expected):
    got = ls._target_value(result, target)
    assert got == expected and type(got) is float


def test_target_value_errors():
    with pytest.raises(ValueError, match=r"^Unknown target 'yield'\.$"):
        ls._target_value(SimpleNamespace(), "yield")
    with pytest.raises(TypeError, match="'target'"):
        ls._target_value(SimpleNamespace(), None)


def test_eval_key_ignores_insertion_order():
    assert ls._eval_key({"rp": 2e-05, "kv_scale": 1.0}) == (("kv_scale", 1.0), ("rp", 2e-05))
    assert ls._eval_key({"kv_scale": 1.0, "rp": 2e-05}) == ls._eval_key({"rp": 2e-05, "kv_scale": 1.0})
    assert ls._eval_key({"rp": 2e-05}) != ls._eval_key({"rp": 2e-05 * (1 + 1e-15)})
    with pytest.raises(TypeError, match="'params'"):
        ls._eval_key([("rp", 1.0)])


def test_built_model_runs_every_call_on_coarse_copies(stand_in, base):
    model = ls._build_model(base, "cycle_time")
    sample = {"T_shelf": -20.0, "rp": 1e-05}
    assert model(sample) == model(sample) == pytest.approx(1e5 + WEIGHTS["T_shelf"] * -20 + WEIGHTS["rp"] * 1e-05
                                                           + WEIGHTS["kv_scale"] + WEIGHTS["P_chamber"] * 10
                                                           + WEIGHTS["nucleation_T"] * -20)
    assert stand_in.runs == [(12, 300.0), (12, 300.0)]


# ------------------------------------------------------ recorder, cache, dry run

def test_recording_model_copies_samples_in_call_order():
    rec = ls._RecordingModel()
    first = {"rp": 1e-05}
    assert rec(first) == 0.0 and rec({"rp": 2e-05}) == 0.0
    first["rp"] = 9.0
    assert rec.points == [{"rp": 1e-05}, {"rp": 2e-05}]


def test_cache_model_answers_and_reports_a_miss():
    values = {ls._eval_key({"rp": 1e-05, "kv_scale": 1.0}): 5.0}
    cache = ls._CacheModel(values)
    assert cache._values is values and cache({"kv_scale": 1.0, "rp": 1e-05}) == 5.0
    with pytest.raises(KeyError) as info:
        ls._CacheModel({})({"rp": 2e-05})
    assert info.value.args == ("Parallel replay cache miss for params {'rp': 2e-05}; the parallel evaluation "
                               "plan diverged from the serial one.",)
    assert info.value.__cause__ is None and info.value.__context__ is None
    with pytest.raises(TypeError):
        cache({"rp": [1.0]})  # unhashable values pass their own error


@pytest.mark.parametrize("method,analysis,kwargs", [
    ("morris", MorrisSensitivity, {"n_trajectories": 3}),
    ("sobol", SobolSensitivity, {"n_samples": 4}),
])
def test_dry_run_plan_is_the_analysis_plan(method, analysis, kwargs):
    bounds = {"rp": RANGES["rp"], "T_shelf": RANGES["T_shelf"]}
    plan = ls._collect_evaluation_points(bounds, method, 4.9, 3.2, 7.0)
    assert plan == analysis(lambda p: 0.0, bounds, seed=7, **kwargs).samples
    values = {ls._eval_key(p): float(i) for i, p in enumerate(plan)}
    other = ls._collect_evaluation_points(bounds, method, 4, 3, 8)
    first_new = next(p for p in other if ls._eval_key(p) not in values)
    with pytest.raises(KeyError, match="cache miss") as info:
        analysis(ls._CacheModel(values), bounds, seed=8, **kwargs).analyze()
    assert repr(first_new) in info.value.args[0]


# ----------------------------------------------------------------- the study

@pytest.mark.parametrize("kwargs,error,message", [
    ({"method": "fast", "targets": ("bogus",)}, ValueError, r"^Unknown method 'fast'; supported: \['morris', 'sobol'\]\.$"),
    ({"targets": ("cycle_time", "bogus", "bogus")}, ValueError,
     r"^Unknown target\(s\) \['bogus', 'bogus'\]\. Supported: \['collapse_probability', 'cycle_time', "
     r"'max_T_product'\]\.$"),
    ({"parameters": ("rp", "Tshelf")}, ValueError,
     r"^Unknown parameter\(s\) \['Tshelf'\]\. Supported: \['P_chamber', 'T_shelf', 'kv_scale', 'nucleation_T', "
     r"'rp'\]\.$"),
    ({"parameters": ()}, ValueError, r"^parameters must be non-empty\.$"),
    ({"n_trajectories": 0, "method": "sobol"}, ValueError, r"^n_trajectories must be >= 1; got 0\.$"),
    ({"parallel": -1}, ValueError, r"^parallel must be >= 0; got -1\.$"),
    ({"targets": ["cycle_time"]}, TypeError, "'targets'"),
    ({"parameters": ["rp"]}, TypeError, "'parameters'"),
    ({"n_samples": "8"}, TypeError, "'n_samples'"),
    ({"n_trajectories": None}, TypeError, "'n_trajectories'"),
    ({"seed": "1"}, TypeError, "'seed'"),
    ({"parallel": "2"}, TypeError, "'parallel'"),
])
def test_study_rejects_before_any_run(stand_in, base, kwargs, error, message):
    with pytest.raises(error, match=message):
        ls.lyo_sensitivity(base, **kwargs)
    assert stand_in.runs == []


def test_default_study_is_one_morris_record(stand_in, base):
    before = base.model_dump()
    (rec,) = ls.lyo_sensitivity(base)
    assert base.model_dump() == before
    assert (rec.target, rec.method, rec.S1, rec.ST, rec.n_evaluations) == ("cycle_time", "morris", None, None, 60)
    assert rec.metadata == {"parameters": list(NAMES), "bounds": {k: list(v) for k, v in RANGES.items()},
                            "n_trajectories": 10, "seed": None}
    assert [name for name, _ in rec.rankings] == LINEAR_RANKING
    for name in NAMES:  # a linear model has one elementary effect per factor
        assert rec.mu_star[name] == pytest.approx(abs(WEIGHTS[name]) * (RANGES[name][1] - RANGES[name][0]))
        assert rec.sigma[name] == pytest.approx(0.0, abs=1e-6 * rec.mu_star[name])
    assert len(stand_in.runs) == 60 and set(stand_in.runs) == {(12, 300.0)}


def test_sobol_study_counts_and_ranks(stand_in, base):
    rec, again = ls.lyo_sensitivity(base, targets=("cycle_time", "cycle_time"), method="sobol", seed=3)
    assert rec == again and len(stand_in.runs) == 2 * 32 * 7
    assert (rec.mu_star, rec.sigma, rec.n_evaluations, rec.metadata["n_samples"]) == (None, None, 224, 32)
    assert list(rec.metadata) == ["parameters", "bounds", "n_samples", "seed"]
    assert [name for name, _ in rec.rankings] == LINEAR_RANKING
    assert rec.rankings == sorted(((k, v[0]) for k, v in rec.ST.items()), key=lambda kv: -kv[1])
    (rec,) = ls.lyo_sensitivity(base, parameters=("rp", "rp", "kv_scale"), method="sobol", n_samples=8.7,
                                n_trajectories=2.9, seed=True)
    assert rec.metadata == {"parameters": ["rp", "rp", "kv_scale"],
                            "bounds": {"rp": [5e-06, 6e-05], "kv_scale": [0.8, 1.2]}, "n_samples": 8, "seed": 1}
    assert rec.n_evaluations == 8 * 4 and ls.lyo_sensitivity(base, targets=()) == []


class _FakeAnalysis:
    """Returns a fixed answer; records how it was built."""

    answer = None
    built = []

    def __init__(self, model, bounds, **kwargs):
        _FakeAnalysis.built.append((model, bounds, kwargs))

    def analyze(self):
        return _FakeAnalysis.answer


def test_sobol_answer_is_clipped_and_ranked(monkeypatch):
    monkeypatch.setattr(ls, "SobolSensitivity", _FakeAnalysis)
    _FakeAnalysis.built = []
    _FakeAnalysis.answer = SimpleNamespace(
        S1={"a": (-0.03, 0.05), "b": (1.2, 0.1), "c": (float("nan"), 0.2)},
        ST={"a": (0.4, 0.01), "b": (1.7, 0.02), "c": (0.4, 0.03), "d": (float("nan"), 0.0), "e": (-1.0, 0.1)},
        n_evaluations=12.0)
    model = object()
    rec = ls._analyze_target(model, ("a", "b"), {"a": (0, 1)}, "other", None, 3, None, "t")
    assert _FakeAnalysis.built == [(model, {"a": (0, 1)}, {"n_samples": 32, "seed": None})]
    assert rec.S1["a"] == (0.0, 0.05) and rec.S1["b"] == (1.0, 0.1) and math.isnan(rec.S1["c"][0])
    assert rec.ST["b"] == (1.0, 0.02) and rec.ST["e"] == (0.0, 0.1)
    assert [n for n, _ in rec.rankings] == ["b", "a", "c", "e", "d"]  # equal means keep ST order, NaN last
    assert rec.method == "sobol" and rec.n_evaluations == 12 and type(rec.n_evaluations) is int
    _FakeAnalysis.answer = SimpleNamespace(S1=None, ST={}, n_evaluations=0)
    with pytest.raises(AttributeError):
        ls._analyze_target(model, ("a",), {"a": (0, 1)}, "sobol", 4, 3, None, "t")


def test_morris_answer_passes_through_and_summary_rounds(monkeypatch):
    monkeypatch.setattr(ls, "MorrisSensitivity", _FakeAnalysis)
    ranked = [("b", 0.0234375), ("a", 0.0078125)]
    _FakeAnalysis.answer = SimpleNamespace(rankings=ranked, mu_star={"a": 0.0078125, "b": 0.0234375},
                                           sigma={"a": 2.5e-06, "b": float("inf")}, n_evaluations=6)
    rec = ls._analyze_target(None, ("a", "b"), {"a": (0, 1), "b": (0, 2)}, "morris", 5, 2, 9, "cycle_time")
    assert rec.rankings == ranked and rec.rankings is not ranked and rec.mu_star == {"a": 0.0078125, "b": 0.0234375}
    assert list(rec.metadata) == ["parameters", "bounds", "n_trajectories", "seed"]
    d = rec.to_dict()
    assert list(d) == ["target", "method", "ranking", "mu_star", "sigma", "S1", "ST", "n_evaluations", "metadata"]
    assert d["ranking"] == [{"parameter": "b", "importance": 0.023438}, {"parameter": "a", "importance": 0.007812}]
    assert d["sigma"] == {"a": 3e-06, "b": float("inf")} and d["S1"] is None and d["ST"] is None
    d["metadata"]["note"] = 1
    assert rec.metadata["note"] == 1
    _FakeAnalysis.answer = SimpleNamespace(rankings=[], mu_star=None, sigma={}, n_evaluations=0)
    with pytest.raises(TypeError):
        ls._analyze_target(None, ("a",), {"a": (0, 1)}, "morris", None, 2, None, "t")


def test_sobol_summary_lists():
    rec = ls.LyoSensitivityResult("t", "sobol", [("a", 0.5)], S1={"a": (0.1234567, 0.0000004)},
                                  ST={"a": (float("nan"), 1)}, n_evaluations=7)
    d = rec.to_dict()
    assert d["S1"] == {"a": [0.123457, 0.0]} and math.isnan(d["ST"]["a"][0]) and d["ST"]["a"][1] == 1.0
    assert d["mu_star"] is None and d["n_evaluations"] == 7


# ------------------------------------------------------------- parallel road

@pytest.mark.parametrize("method,parallel", [("morris", 2), ("sobol", 2), ("morris", 1)])
def test_parallel_equals_serial_for_a_seed(stand_in, base, method, parallel):
    kwargs = {"targets": ("cycle_time", "collapse_probability"), "method": method, "n_samples": 6, "seed": 5}
    serial = ls.lyo_sensitivity(base, **kwargs)
    pooled = ls.lyo_sensitivity(base, parallel=parallel, **kwargs)
    for s, p in zip(serial, pooled, strict=True):
        assert p.metadata.pop("parallel") == parallel and type(p.metadata) is dict
        assert p == s
    assert len(stand_in.runs) == len(serial) * serial[0].n_evaluations  # pooled runs happen in the workers


@pytest.mark.parametrize("field, value", [("h_shelf", -5.0), ("n_nodes", 2)])
def test_a_record_changed_after_validation_gets_one_answer_on_both_paths(stand_in, base, field, value):
    # Assigned past the record's validator: refused before any run, serial or pooled alike.
    object.__setattr__(base, field, value)
    texts = set()
    for parallel in (0, 2):
        with pytest.raises(ValidationError, match=field) as refused:
            ls.lyo_sensitivity(base, targets=("cycle_time",), n_trajectories=1, seed=5, parallel=parallel)
        texts.add(str(refused.value))
    assert len(texts) == 1
    assert stand_in.runs == []


@pytest.mark.parametrize("parallel", [0, 2])
def test_a_study_checks_and_runs_one_record_rebuilt_once(stand_in, monkeypatch, parallel):
    rebuilds, seen = [], []

    class Rebuilt(LyophilizationInput):
        @classmethod
        def model_validate(cls, obj, **kwargs):
            rebuilds.append(obj)
            return LyophilizationInput.model_validate(obj, **kwargs)

    class Seeing(StandInModel):
        def __init__(self, inp):
            seen.append(type(inp))
            super().__init__(inp)

    monkeypatch.setattr(ls, "LyophilizationInput", Rebuilt)
    monkeypatch.setattr(ls, "LyophilizationModel", Seeing)
    Counted.dumps = []
    out = ls.lyo_sensitivity(Counted(h_shelf=25.0), targets=("cycle_time", "max_T_product", "cycle_time"),
                             n_trajectories=1, seed=3, parallel=parallel)
    # One dump of the input fields and one rebuild here for the three targets, on either road.
    assert Counted.dumps == [{"mode": "json", "include": set(LyophilizationInput.model_fields)}]
    assert len(rebuilds) == 1
    # Serially every run is a copy of that rebuild, never of the caller's own record; pooled,
    # the runs happen in the workers, on the same mapping rebuilt there.
    assert seen == ([] if parallel else [LyophilizationInput] * 3 * out[0].n_evaluations)


@pytest.mark.parametrize("parallel", [0, 2])
def test_a_subclass_with_a_field_of_its_own_is_studied(stand_in, parallel):
    # The process model runs such a record as it runs any input record; so does the study.
    kwargs = {"targets": ("cycle_time",), "n_trajectories": 2, "seed": 7, "parallel": parallel}
    assert ls.lyo_sensitivity(Annotated(h_shelf=25.0), **kwargs) == \
        ls.lyo_sensitivity(LyophilizationInput(h_shelf=25.0), **kwargs)


def test_parallel_study_without_seed_replays_one_plan(stand_in, base, monkeypatch):
    dry_runs = []

    class CountingRecorder(ls._RecordingModel):
        def __call__(self, params):
            if not self.points:
                dry_runs.append(1)
            return super().__call__(params)

    monkeypatch.setattr(ls, "_RecordingModel", CountingRecorder)
    first, second = ls.lyo_sensitivity(base, targets=("cycle_time", "cycle_time"), parallel=2)
    assert len(dry_runs) == 2
    assert first.metadata["seed"] is None and first.metadata["parallel"] == 2
    for rec in (first, second):  # a linear model has the same mu* whatever the plan
        assert [name for name, _ in rec.rankings] == LINEAR_RANKING and rec.n_evaluations == 60


def test_first_failing_point_in_plan_order_is_raised(stand_in, base):
    stand_in.fail_above = -20.0
    plan = ls._collect_evaluation_points(dict(RANGES), "morris", 32, 10, 4)
    first_bad = next(p["T_shelf"] for p in plan if p["T_shelf"] > -20.0)
    for parallel in (0, 2):
        with pytest.raises(ValueError, match=rf"^stand-in failure at T_shelf={first_bad!r}$"):
            ls.lyo_sensitivity(base, targets=("max_T_product",), seed=4, parallel=parallel)


# ------------------------------------------------------------- the real model

def test_worker_matches_the_built_model_on_the_real_model(base):
    sample = {"T_shelf": -22.5, "rp": 2e-05, "nucleation_T": -12.0}
    for target in ("cycle_time", "max_T_product"):
        assert ls._worker_evaluate(base.model_dump(mode="json"), target, sample) == \
            ls._build_model(base, target)(sample)


def test_real_model_serial_and_parallel_identical(base):
    kwargs = {"targets": ("cycle_time", "max_T_product"), "n_trajectories": 4, "seed": 11}
    serial = ls.lyo_sensitivity(base, **kwargs)
    pooled = ls.lyo_sensitivity(base, parallel=2, **kwargs)
    assert [p.to_dict() == {**s.to_dict(), "metadata": {**s.metadata, "parallel": 2}}
            for s, p in zip(serial, pooled)] == [True, True]
    sobol = dict(targets=("max_T_product",), method="sobol", n_samples=6, seed=2)
    (s,), (p,) = ls.lyo_sensitivity(base, **sobol), ls.lyo_sensitivity(base, parallel=2, **sobol)
    assert (p.S1, p.ST, p.rankings, p.n_evaluations) == (s.S1, s.ST, s.rankings, s.n_evaluations)


def test_real_model_rankings_are_stable(base):
    for seed in (0, 1):
        cycle, temperature = ([n for n, _ in rec.rankings]
                              for rec in ls.lyo_sensitivity(base, targets=("cycle_time", "max_T_product"), seed=seed))
        assert cycle[:2] == ["T_shelf", "rp"]  # a warmer shelf and a more open cake dry fastest
        assert temperature == ["T_shelf", "rp", "P_chamber", "nucleation_T", "kv_scale"]
    (sobol,) = ls.lyo_sensitivity(base, targets=("max_T_product",), method="sobol", n_samples=8, seed=0)
    assert [n for n, _ in sobol.rankings][:3] == ["T_shelf", "rp", "P_chamber"]
