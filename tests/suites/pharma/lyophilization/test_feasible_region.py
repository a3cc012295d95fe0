"""Feasible-region scans with a small deterministic stand-in model, and one real run."""
import logging
import math
import threading
from types import SimpleNamespace

import numpy as np
import pytest
from pydantic import ValidationError

from helpers import Annotated, Counted, await_lone_thread, process_alive
from kelvane.analysis.uncertainty import Distribution
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization import feasible_region as fr
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel


class StandInModel:
    """Collapse above a pressure-dependent shelf limit, choked flow below 8 Pa, meltback above -5 C."""

    seen_levels = []

    def __init__(self, inp):
        self.inp = inp

    def run(self):
        t = self.inp.shelf_temperature_profile[0][1]
        p = self.inp.chamber_pressure_profile[0][1]
        StandInModel.seen_levels.append(logging.getLogger("kelvane.core.stefan_front").level)
        limit = self.inp.collapse_temperature + 12.0 - 0.5 * p
        summary = {"choked_flow": 2.9 if p < 8.0 else 0, "collapse": 3 if t > limit else 0, "extra": 7}
        if t > -5.0:
            summary["meltback"] = 1
        return SimpleNamespace(metadata={"primary_safety_summary": summary})


@pytest.fixture
def stand_in(monkeypatch):
    StandInModel.seen_levels = []
    monkeypatch.setattr(fr, "LyophilizationModel", StandInModel)
    await_lone_thread()  # the pooled scans fork, so their workers run the stand-in too
    return StandInModel


def test_module_frame():
    assert fr.__all__ == ["FeasibleRegionResult", "RobustFeasibleRegionResult", "boundary_from_mask",
                          "compute_feasible_region", "robust_feasible_region"]
    assert fr._CONSTRAINT_NAMES == ("collapse", "meltback", "condenser_overload", "choked_flow")
    assert fr._SILENCED_LOGGERS == ("kelvane.core.stefan_front", "kelvane.suites.pharma.lyophilization.models")
    assert fr.compute_feasible_region.__defaults__ == ((-40.0, 0.0, 0.5), (5.0, 30.0, 0.5), True, 0)
    assert fr.FeasibleRegionResult.__module__ == "kelvane.suites.pharma.lyophilization.feasible_region"


@pytest.mark.parametrize("args,expect", [
    ((0, 0.3, 0.1), [0.0, 0.1, 0.2, 0.30000000000000004]),
    ((0, 1, 0.3), [0.0, 0.3, 0.6, 0.8999999999999999]),
    ((0, 1, 5), [0.0]),
    ((-40.0, 0.0, 0.5), list(np.arange(-40.0, 0.0 + 0.5e-9, 0.5))),
])
def test_grid_values(args, expect):
    np.testing.assert_array_equal(fr._grid_values(*args), expect)


def test_boundary_from_mask():
    safe = np.array([[True, True, False, True], [False, True, True, True], [True, True, True, True],
                     [True, False, False, False]])
    assert fr.boundary_from_mask(safe) == [(0.0, 1.5), (3.0, 0.5)]
    assert fr.boundary_from_mask(safe, axis=0) == [(0.0, 0.5), (1.0, 2.5), (3.0, 2.5)]
    with pytest.raises(ValueError):
        fr.boundary_from_mask(np.ones(3, bool))
    with pytest.raises(TypeError, match="'axis'"):
        fr.boundary_from_mask(safe, axis="1")


def test_fraction_of_any_shape_and_plain_ranges():
    assert fr.result_feasible_fraction(np.array([[[True, False], [False, False]]])) == 0.25
    res = fr.FeasibleRegionResult(np.array([3.0, 1.0]), np.array([5.0]), np.ones((2, 1), bool))
    for key in ("T_range_C", "P_range_Pa"):
        assert all(type(v) is float for v in res.to_dict()[key])
    assert res.to_dict()["T_range_C"] == [3.0, 1.0]


def test_feasible_fraction_and_summary():
    mask = np.zeros((4, 8), bool)
    mask[0, 0] = True
    res = fr.FeasibleRegionResult(np.arange(4.0), np.arange(8.0), mask)
    assert res.feasible_fraction == 1 / 32 and fr.result_feasible_fraction(mask) == 1 / 32
    d = res.to_dict()
    assert d["feasible_fraction"] == 0.0312 and list(d) == ["n_T", "n_P", "feasible_fraction", "T_range_C",
                                                           "P_range_Pa", "collapse_boundary", "meltback_boundary",
                                                           "choked_boundary", "condenser_boundary", "metadata"]
    assert fr.result_feasible_fraction(np.zeros((0, 3), bool)) == 0.0
    assert fr.FeasibleRegionResult(1, 2, 3).collapse_boundary is not fr.FeasibleRegionResult(1, 2, 3).collapse_boundary
    with pytest.raises(AttributeError):
        res.feasible_fraction = 0.5


@pytest.mark.parametrize("kwargs,message", [
    ({"T_shelf_range": (0, -40, 0)}, r"^Scan steps must be > 0; got T step 0\.0, P step 0\.5\.$"),
    ({"T_shelf_range": (0, -40, 0.5)}, r"^Scan ranges must satisfy hi > lo; got T \(0\.0,-40\.0\), P \(5\.0,30\.0\)\.$"),
    ({"parallel": -1}, r"^parallel must be >= 0; got -1\.$"),
])
def test_scan_messages(stand_in, kwargs, message):
    with pytest.raises(ValueError, match=message):
        fr.compute_feasible_region(LyophilizationInput(), **kwargs)
    assert stand_in.seen_levels == []


def test_scan_classifies_and_reports_boundaries(stand_in):
    base = LyophilizationInput()
    before = base.model_dump()
    logging.getLogger("kelvane.core.stefan_front").setLevel(logging.INFO)
    res = fr.compute_feasible_region(base, (-40.0, 0.0, 2.5), (5.0, 30.0, 1.0))
    assert base.model_dump() == before
    assert set(stand_in.seen_levels) == {logging.CRITICAL}
    assert logging.getLogger("kelvane.core.stefan_front").level == logging.INFO
    T, P = res.T_grid, res.P_grid
    TT, PP = np.meshgrid(T, P, indexing="ij")
    choked = PP < 8.0
    collapse = TT > base.collapse_temperature + 12.0 - 0.5 * PP
    melt = TT > -5.0
    np.testing.assert_array_equal(res.feasible, ~(choked | collapse | melt))
    assert res.choked_boundary == []  # unsafe at the lowest pressure of every row
    # The collapse limit falls with pressure: rows safe at 5 Pa turn unsafe further up, and the
    # report is the last safe grid pressure p[c - 1] before the first unsafe index c, odd or even.
    expected = []
    for i, row in enumerate(collapse):
        if not row[0] and row.any():
            c = int(np.argmax(row))
            expected.append((T[i], P[c - 1]))
    assert res.collapse_boundary == expected and {int(np.argmax(r)) % 2 for r in collapse if r.any()} == {0, 1}
    for t, p in res.collapse_boundary:  # every reported point is itself safe for collapse
        assert not collapse[list(T).index(t), list(P).index(p)]
    md = res.metadata
    assert (md["n_T"], md["n_P"], md["n_runs"], md["coarse"], md["parallel"]) == (17, 26, 442, True, 0)
    assert md["constraints"] == list(fr._CONSTRAINT_NAMES) and md["formulation"] == base.formulation_name


def test_evaluate_point_copies_and_counts(stand_in):
    base = LyophilizationInput()
    counts = fr._evaluate_point(base, 0.0, 6.0, True)
    assert counts == {"collapse": 3, "meltback": 1, "condenser_overload": 0, "choked_flow": 2}
    assert list(counts) == list(fr._CONSTRAINT_NAMES)
    assert fr._evaluate_point_overrides(base, 0.0, 6.0, True, {}) == counts
    assert fr._evaluate_point_overrides(base, -20.0, 10.0, True, {"collapse_temperature": -40}) == \
        {"collapse": 3, "meltback": 0, "condenser_overload": 0, "choked_flow": 0}
    with pytest.raises(ValueError, match=r"^Unknown robust parameter 'no_such_field'\.$"):
        fr._evaluate_point_overrides(base, 0.0, 6.0, True, {"h_shelf": 30, "no_such_field": 1.0})
    assert base.h_shelf == 20.0
    assert fr._worker_region_point(base.model_dump(mode="json"), 0.0, 6.0, True) == counts


class NoSummaryModel(StandInModel):
    """A model whose result carries metadata but no safety summary."""

    def run(self):
        super().run()
        return SimpleNamespace(metadata={"other": 1})


def test_result_without_summary_is_not_feasible(monkeypatch):
    monkeypatch.setattr(fr, "LyophilizationModel", NoSummaryModel)
    base = LyophilizationInput()
    with pytest.raises(ValueError, match="no 'primary_safety_summary'"):
        fr._evaluate_point(base, -30.0, 10.0, True)
    with pytest.raises(ValueError, match="no 'primary_safety_summary'"):
        fr.compute_feasible_region(base, (-30.0, -20.0, 10.0), (5.0, 10.0, 5.0))
    with pytest.raises(ValueError, match="no 'primary_safety_summary'"):
        fr.robust_feasible_region(base, {"h_shelf": Distribution.uniform(10, 30)}, n_mc=1,
                                  T_shelf_range=(-30.0, -20.0, 10.0), P_range=(5.0, 10.0, 5.0))


class Unnamed:
    """An input that can be copied and dumped but has no formulation name."""

    def model_copy(self, deep):
        return LyophilizationInput()

    def model_dump(self, mode):
        return LyophilizationInput().model_dump(mode=mode)


@pytest.mark.parametrize("scan", [
    lambda: fr.compute_feasible_region(Unnamed(), (-30.0, -20.0, 10.0), (5.0, 10.0, 5.0)),
    lambda: fr.robust_feasible_region(Unnamed(), {"h_shelf": Distribution.uniform(10, 30)}, n_mc=1),
])
def test_missing_formulation_fails_before_any_run(stand_in, scan):
    with pytest.raises(AttributeError, match="formulation_name"):
        scan()
    assert stand_in.seen_levels == []


def test_pooled_scan_equals_serial(stand_in):
    base = LyophilizationInput()
    serial = fr.compute_feasible_region(base, (-30.0, 0.0, 10.0), (5.0, 20.0, 5.0))
    pooled = fr.compute_feasible_region(base, (-30.0, 0.0, 10.0), (5.0, 20.0, 5.0), parallel=2)
    np.testing.assert_array_equal(serial.feasible, pooled.feasible)
    assert serial.collapse_boundary == pooled.collapse_boundary and pooled.metadata["parallel"] == 2
    assert {k: v for k, v in serial.metadata.items() if k != "parallel"} == \
        {k: v for k, v in pooled.metadata.items() if k != "parallel"}


@pytest.mark.parametrize("field, value", [("h_shelf", -5.0), ("n_nodes", 2), ("dried_layer_porosity", 1.5)])
def test_a_record_changed_after_validation_gets_one_answer_on_both_paths(stand_in, field, value):
    # Assigned past the record's validator: refused before any run, with the same error and text
    # whether the points would run here or in worker processes.
    base = LyophilizationInput()
    object.__setattr__(base, field, value)
    dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
    scans = [
        lambda parallel: fr.compute_feasible_region(base, (-30.0, -20.0, 5.0), (10.0, 20.0, 5.0), parallel=parallel),
        lambda parallel: fr.robust_feasible_region(base, dists, n_mc=1, T_shelf_range=(-30.0, -20.0, 5.0),
                                                   P_range=(10.0, 20.0, 5.0), parallel=parallel),
    ]
    texts = set()
    for scan in scans:
        for parallel in (0, 2):
            with pytest.raises(ValidationError, match=field) as refused:
                scan(parallel)
            texts.add(str(refused.value))
    assert len(texts) == 1
    assert stand_in.seen_levels == []


@pytest.fixture
def rebuilds(monkeypatch):
    """The rebuilds of the scan's input in this process (a pool's workers rebuild in theirs)."""
    made = []

    class Rebuilt(LyophilizationInput):
        @classmethod
        def model_validate(cls, obj, **kwargs):
            made.append(obj)
            return LyophilizationInput.model_validate(obj, **kwargs)

    monkeypatch.setattr(fr, "LyophilizationInput", Rebuilt)
    Counted.dumps = []
    return made


@pytest.mark.parametrize("parallel", [0, 2])
@pytest.mark.parametrize("robust", [False, True])
def test_a_scan_checks_and_runs_one_record_rebuilt_once(stand_in, rebuilds, monkeypatch, parallel, robust):
    base = Counted(h_shelf=25.0)
    evaluator = "_evaluate_point_overrides" if robust else "_evaluate_point"
    real, seen = getattr(fr, evaluator), []
    monkeypatch.setattr(fr, evaluator, lambda inp, *args: seen.append(inp) or real(inp, *args))
    ranges = dict(T_shelf_range=(-30.0, -20.0, 5.0), P_range=(10.0, 20.0, 5.0), parallel=parallel)
    if robust:
        res = fr.robust_feasible_region(base, {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}, n_mc=2,
                                        seed=1, **ranges)
    else:
        res = fr.compute_feasible_region(base, **ranges)
    # One dump of the input fields and one rebuild here, whichever path and however many points.
    assert Counted.dumps == [{"mode": "json", "include": set(LyophilizationInput.model_fields)}]
    assert len(rebuilds) == 1
    if parallel:
        assert seen == []  # the points ran in the workers, on the same mapping rebuilt there
    else:
        assert len(seen) == res.metadata["n_runs"] == (18 if robust else 9)
        assert all(inp is seen[0] for inp in seen)
        assert type(seen[0]) is LyophilizationInput and seen[0].model_dump() == base.model_dump()


@pytest.mark.parametrize("parallel", [0, 2])
def test_a_subclass_with_a_field_of_its_own_is_scanned(stand_in, parallel):
    # The process model runs such a record as it runs any input record; so does every scan.
    plain, own = LyophilizationInput(h_shelf=25.0), Annotated(h_shelf=25.0)
    ranges = dict(T_shelf_range=(-30.0, 0.0, 10.0), P_range=(5.0, 20.0, 5.0), parallel=parallel)
    dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
    for scan in (lambda b: fr.compute_feasible_region(b, **ranges),
                 lambda b: fr.robust_feasible_region(b, dists, n_mc=3, seed=2, **ranges)):
        a, b = scan(plain), scan(own)
        assert a.to_dict() == b.to_dict()
        np.testing.assert_array_equal(getattr(a, "feasible", None), getattr(b, "feasible", None))
        np.testing.assert_array_equal(getattr(a, "feasible_probability", None),
                                      getattr(b, "feasible_probability", None))


def test_a_subclass_with_a_field_of_its_own_runs_on_the_real_model():
    own = Annotated(h_shelf=25.0)
    LyophilizationModel(own)  # the model takes it as it is
    res = fr.compute_feasible_region(own, (-25.0, -24.0, 5.0), (10.0, 11.0, 5.0))
    assert res.metadata["n_runs"] == 1
    assert res.feasible.tolist() == [[all(v == 0 for v in fr._evaluate_point(
        LyophilizationInput(h_shelf=25.0), -25.0, 10.0, True).values())]]


@pytest.mark.parametrize("rng", [(math.nan, 0.0, 2.0), (-40.0, math.nan, 2.0), (-40.0, 0.0, math.nan)])
def test_a_nan_in_a_scan_range(stand_in, rng):
    # The Monte-Carlo scan refuses it with its range message; the grid scan's checks let it
    # through to the grid, which cannot be built from it.
    dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
    for name in ("T_shelf_range", "P_range"):
        with pytest.raises(ValueError, match=r"^Scan ranges must satisfy lo < hi with positive steps\.$"):
            fr.robust_feasible_region(LyophilizationInput(), dists, n_mc=1, **{name: rng})
        with pytest.raises(ValueError, match="^arange: cannot compute length$"):
            fr.compute_feasible_region(LyophilizationInput(), **{name: rng})
    assert stand_in.seen_levels == []


def test_worker_error_is_raised_again(stand_in):
    with pytest.raises(ValueError, match="Unknown robust parameter 'nope'"):
        fr.robust_feasible_region(LyophilizationInput(), {"nope": Distribution.uniform(0, 1)}, n_mc=2,
                                  T_shelf_range=(-10.0, 0.0, 10.0), P_range=(5.0, 10.0, 5.0), parallel=2)


def test_robust_region(stand_in):
    base = LyophilizationInput()
    dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
    a = fr.robust_feasible_region(base, dists, n_mc=20, seed=3, T_shelf_range=(-40.0, -20.0, 5.0))
    b = fr.robust_feasible_region(base, dists, n_mc=20, seed=3, T_shelf_range=(-40.0, -20.0, 5.0), parallel=2)
    np.testing.assert_array_equal(a.feasible_probability, b.feasible_probability)
    assert a.robust_boundary == b.robust_boundary
    assert a.metadata["n_runs"] == 5 * 6 * 20 and a.metadata["parameter_fields"] == ["collapse_temperature"]
    assert a.to_dict()["robust_threshold"] == 0.95
    # where every draw is safe the probability is exactly 1
    safe_everywhere = fr.robust_feasible_region(base, {"h_shelf": Distribution.uniform(10, 30)}, n_mc=5, seed=1,
                                                T_shelf_range=(-40.0, -30.0, 5.0), P_range=(10.0, 20.0, 5.0))
    np.testing.assert_array_equal(safe_everywhere.feasible_probability, 1.0)
    assert safe_everywhere.robust_boundary == []


@pytest.mark.parametrize("args,exc,message", [
    (({}, 0), ValueError, r"^n_mc must be > 0; got 0\.$"),
    (({}, 5), ValueError, r"^parameter_distributions must declare at least one field\.$"),
    (({"h_shelf": object()}, 5), ValueError, r"^Distribution for 'h_shelf' must expose ppf"),
    (([("h_shelf", 1)], 5), TypeError, "parameter_distributions"),
])
def test_robust_messages(stand_in, args, exc, message):
    with pytest.raises(exc, match=message):
        fr.robust_feasible_region(LyophilizationInput(), *args)


def test_real_model_point():
    counts = fr._evaluate_point(LyophilizationInput(), -10.0, 10.0, True)
    assert list(counts) == list(fr._CONSTRAINT_NAMES) and all(isinstance(v, int) for v in counts.values())


class RaisingTruth:
    def __bool__(self):
        raise ArithmeticError("no truth value")


@pytest.mark.parametrize("args, exc, message, as_numpy", [
    ((-40.0, 0.0, 1e-300), ValueError, "^Maximum allowed size exceeded$", True),
    ((-40.0, 2 ** 64, 1.0), ValueError, "^Maximum allowed size exceeded$", True),
    ((-1e300, 30.0, 0.5), ValueError, "^Maximum allowed size exceeded$", True),
    ((-40.0, 0.0, 1e-9), MemoryError, r"^Unable to allocate 298 GiB for the 40000000000 values of arange\.$", True),
    # 2**63 + 40 points: NumPy's count wraps round to an empty array here; the grid refuses it
    ((-40.0, 2 ** 63, 1.0), ValueError, "^Maximum allowed size exceeded$", False),
])
def test_grid_sizes_fail_as_numpy_arange_does(args, exc, message, as_numpy):
    with pytest.raises(exc, match=message):
        fr._grid_values(*args)
    if as_numpy:
        with pytest.raises(exc):
            np.arange(args[0], args[1] + args[2] * 1e-9, args[2])


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"P_range": (5.0, 30.0, 1e-300)}, ValueError, "^Maximum allowed size exceeded$"),
    ({"P_range": (-1e300, 30.0, 0.5)}, ValueError, "^Maximum allowed size exceeded$"),
    ({"T_shelf_range": (-40.0, 0.0, 1e-70)}, ValueError, "^Maximum allowed size exceeded$"),
    ({"T_shelf_range": (-40.0, 0.0, 1e-9)}, MemoryError, "values of T_shelf_range"),
    ({"T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0), "coarse": RaisingTruth()},
     ArithmeticError, "no truth value"),
    ({"T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0), "coarse": np.array([True, False])},
     ValueError, "truth value of an array"),
])
def test_hostile_scan_arguments(stand_in, kwargs, exc, message):
    with pytest.raises(exc, match=message):
        fr.compute_feasible_region(LyophilizationInput(), **kwargs)
    dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
    with pytest.raises(exc, match=message):
        fr.robust_feasible_region(LyophilizationInput(), dists, n_mc=1, **kwargs)


class Misread(LookupError):
    pass


class OwnLookupFails:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise Misread("item %d" % i)


class LenFails:
    def __len__(self):
        raise Misread("no length")

    def __getitem__(self, i):
        return 1.0


class LongerThanItIs:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        return [-30.0, -20.0][i]


@pytest.mark.parametrize("name", ["T_shelf_range", "P_range"])
@pytest.mark.parametrize("make, exc, message", [
    (OwnLookupFails, Misread, "^item 0$"),
    (LenFails, Misread, "^no length$"),
    (LongerThanItIs, IndexError, "^LongerThanItIs index out of range$"),
])
def test_a_range_whose_own_lookup_fails_raises_that_error(stand_in, name, make, exc, message):
    with pytest.raises(exc, match=message):
        fr.compute_feasible_region(LyophilizationInput(), **{name: make()})
    dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
    with pytest.raises(exc, match=message):
        fr.robust_feasible_region(LyophilizationInput(), dists, n_mc=1, **{name: make()})


# ---------------------------------------------------------------- worker pools

class SlowStandIn(StandInModel):
    """The stand-in taking 50 ms a run; a run at -40 C fails."""

    def run(self):
        import time
        if self.inp.shelf_temperature_profile[0][1] == -40.0 and self.inp.chamber_pressure_profile[0][1] == 5.0:
            raise ValueError("stand-in failure")
        time.sleep(0.05)
        return super().run()


@pytest.mark.parametrize("t_range, p_range, parallel, workers", [
    ((-10.0, 0.0, 20.0), (5.0, 6.0, 5.0), 32, 1),   # one point
    ((-10.0, 0.0, 20.0), (5.0, 10.0, 5.0), 32, 2),  # two points
    ((-30.0, 0.0, 10.0), (5.0, 20.0, 5.0), 3, 3),
])
def test_a_pool_has_no_more_workers_than_tasks(stand_in, monkeypatch, t_range, p_range, parallel, workers):
    import concurrent.futures
    started = []

    class Recording(concurrent.futures.ProcessPoolExecutor):
        def __init__(self, max_workers=None, *args, **kwargs):
            started.append(max_workers)
            super().__init__(max_workers, *args, **kwargs)

    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", Recording)
    res = fr.compute_feasible_region(LyophilizationInput(), t_range, p_range, parallel=parallel)
    assert started == [workers] and res.metadata["parallel"] == parallel


def test_ctrl_c_leaves_a_pooled_scan_at_once(monkeypatch, interrupt_after):
    # 400 runs of 50 ms on 2 workers would take 10 s.
    monkeypatch.setattr(fr, "LyophilizationModel", SlowStandIn)
    await_lone_thread()
    scan = lambda: fr.compute_feasible_region(LyophilizationInput(), (-30.0, 0.0, 1.5), (10.0, 30.0, 1.0),  # noqa: E731
                                              parallel=2)
    assert interrupt_after(1.0, scan) < 1.0


class FinishingStandIn(StandInModel):
    """The stand-in taking 0.2 s a run, each finished run noted in the file `finished` (the runs
    are in worker processes); the run at -40 C fails at once."""

    finished = None

    def run(self):
        import time
        if self.inp.shelf_temperature_profile[0][1] == -40.0:
            raise ValueError("stand-in failure")
        time.sleep(0.2)
        with open(FinishingStandIn.finished, "a") as f:
            f.write("finished\n")
        return super().run()


def test_a_failing_task_leaves_a_pooled_scan_once_every_submitted_task_has_finished(monkeypatch, tmp_path):
    monkeypatch.setattr(FinishingStandIn, "finished", tmp_path / "finished")
    monkeypatch.setattr(fr, "LyophilizationModel", FinishingStandIn)
    await_lone_thread()
    # 20 points on 4 workers: the first fails, the other 19 still run to their end.
    with pytest.raises(ValueError, match="^stand-in failure$"):
        fr.compute_feasible_region(LyophilizationInput(), (-40.0, -21.0, 1.0), (5.0, 6.0, 5.0), parallel=4)
    assert FinishingStandIn.finished.read_text().count("finished") == 19


def test_workers_end_with_their_parent(tmp_path):
    import os
    import signal
    import subprocess
    import sys
    import time
    pids = tmp_path / "pids"
    script = tmp_path / "parent.py"
    script.write_text(f"""
import os, time
from types import SimpleNamespace
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization import feasible_region as fr

class Forever:
    def __init__(self, inp):
        pass
    def run(self):
        with open({str(pids)!r}, "a") as f:
            f.write(f"{{os.getpid()}}\\n")
        time.sleep(0.2)
        return SimpleNamespace(metadata={{"primary_safety_summary": {{}}}})

fr.LyophilizationModel = Forever
fr.compute_feasible_region(LyophilizationInput(), (-40.0, 0.0, 0.5), (5.0, 30.0, 0.5), parallel=2)
""")
    parent = subprocess.Popen([sys.executable, str(script)])
    try:
        deadline = time.time() + 60
        workers = set()
        while len(workers) < 2 and time.time() < deadline and parent.poll() is None:
            time.sleep(0.1)
            if pids.exists():
                workers = {int(p) for p in pids.read_text().split()}
        assert len(workers) == 2
    finally:
        parent.send_signal(signal.SIGKILL)
        parent.wait()

    deadline = time.time() + 5
    while any(process_alive(p) for p in workers) and time.time() < deadline:
        time.sleep(0.1)
    left = [p for p in workers if process_alive(p)]
    for p in left:
        os.kill(p, signal.SIGKILL)
    assert not left


class Unpicklable(Exception):
    """An error that holds a lock, as errors that keep a connection or a file do."""

    def __init__(self, message):
        super().__init__(message)
        self.lock = threading.Lock()


class Unsendable(Exception):
    """An error no form of which pickles."""

    def __reduce__(self):
        raise TypeError("this error stays where it was raised")


class FailingStandIn(StandInModel):
    error = Unpicklable

    def run(self):
        raise self.error("the run met a locked resource")


def test_a_task_error_that_cannot_be_pickled_reaches_the_caller_as_itself(monkeypatch):
    monkeypatch.setattr(fr, "LyophilizationModel", FailingStandIn)
    await_lone_thread()
    for parallel in (0, 2):
        with pytest.raises(Unpicklable, match="^the run met a locked resource$") as caught:
            fr.compute_feasible_region(LyophilizationInput(), (-30.0, -20.0, 5.0), (10.0, 20.0, 5.0),
                                       parallel=parallel)
        assert isinstance(caught.value.lock, type(threading.Lock()))


def test_a_task_error_that_cannot_travel_at_all_is_named_with_its_text(monkeypatch):
    monkeypatch.setattr(FailingStandIn, "error", Unsendable)
    monkeypatch.setattr(fr, "LyophilizationModel", FailingStandIn)
    await_lone_thread()
    with pytest.raises(RuntimeError) as caught:
        fr.compute_feasible_region(LyophilizationInput(), (-30.0, -20.0, 5.0), (10.0, 20.0, 5.0), parallel=2)
    assert str(caught.value) == (
        f"{__name__}.Unsendable: the run met a locked resource (the error could not be sent from the worker "
        "process: this error stays where it was raised)")
