"""Freezing stage: freezing point from solids and the recipe-driven freezing trajectory."""
import dataclasses
import inspect
import math
from types import SimpleNamespace

import numpy as np
import pytest

from kelvane.config import pharma_schemas
from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput
from kelvane.suites.pharma.lyophilization import freezing
from kelvane.suites.pharma.lyophilization.freezing import freeze_point_from_solids, freeze_trajectory


def test_public_names_and_shared_recipe_class():
    assert freezing.__all__ == ["FreezeRecipe", "FreezeTrajectory", "freeze_trajectory", "freeze_point_from_solids"]
    assert freezing.FreezeRecipe is pharma_schemas.FreezeRecipe
    assert freezing._KF == 1.86 and freezing._SUCROSE_MOLAR_MASS == 0.3423
    assert callable(freezing._validate_recipe)
    sig = inspect.signature(freeze_trajectory)
    assert list(sig.parameters) == ["recipe", "T_start", "t_end", "dt", "solids_concentration",
                                    "eutectic_temperature_C", "molar_mass"]
    assert [p.default for p in sig.parameters.values()][3:] == [1.0, 0.05, -21.0, 0.3423]
    assert inspect.signature(freeze_point_from_solids).parameters["molar_mass"].default == 0.3423


@pytest.mark.parametrize("x,molar_mass,expected", [
    (0.05, 0.3423, -0.2860),   # 5 % sucrose
    (0.05, 0.18217, -0.5374),  # 5 % mannitol
    (0.10, 0.3423, -0.6037),
])
def test_cryoscopic_depression(x, molar_mass, expected):
    assert freeze_point_from_solids(x, molar_mass) == pytest.approx(expected, abs=1e-4)


def test_freezing_point_default_and_constant_read_at_call(monkeypatch):
    base = freeze_point_from_solids(0.05)
    assert base == pytest.approx(-0.2860, abs=1e-4)
    monkeypatch.setattr(freezing, "_KF", 3.72)
    assert freeze_point_from_solids(0.05) == pytest.approx(2.0 * base, rel=1e-15)


@pytest.mark.parametrize("args,message", [
    ((0.0,), "Solids concentration must be in (0, 1); got 0.0."),
    ((1,), "Solids concentration must be in (0, 1); got 1.0."),
    ((float("nan"),), "Solids concentration must be in (0, 1); got nan."),
    ((1.5, -1.0), "Solids concentration must be in (0, 1); got 1.5."),
    ((0.5, 0.0), "Molar mass must be > 0 kg/mol; got 0.0."),
    ((0.5, -1e-05), "Molar mass must be > 0 kg/mol; got -1e-05."),
    ((0.5, float("nan")), "Molar mass must be > 0 kg/mol; got nan."),
])
def test_freezing_point_errors(args, message):
    with pytest.raises(ValueError) as err:
        freeze_point_from_solids(*args)
    assert str(err.value) == message


@pytest.mark.parametrize("x, molar_mass, shown", [
    (0.99, 0.3423, "solids_concentration = 0.99 with molar_mass = 0.3423 kg/mol"),
    (0.05, 1e-06, "solids_concentration = 0.05 with molar_mass = 1e-06 kg/mol"),
    (1 - 2**-53, 0.3423, "solids_concentration = 0.9999999999999999 with molar_mass = 0.3423 kg/mol"),
])
def test_freezing_point_beyond_the_dilute_range(x, molar_mass, shown):
    # These came back as freezing points of -538 °C, -97,895 °C and -4.9e16 °C.
    with pytest.raises(ValueError) as err:
        freeze_point_from_solids(x, molar_mass)
    assert str(err.value).startswith(shown + " puts the freezing point at -")
    assert str(err.value).endswith(", at or below absolute zero (-273.15 °C): the dilute-solution freezing-point "
                                   "depression does not hold there.")


def test_freezing_point_near_the_end_of_its_range():
    # The largest solids fraction of sucrose whose freezing point is still a temperature.
    x = 0.9804
    assert -273.15 < freeze_point_from_solids(x) < -270.0


def test_freezing_point_argument_kind():
    with pytest.raises(TypeError, match="Argument 'solids_concentration' has incorrect type"):
        freeze_point_from_solids("0.05")


def _recipe(**changes):
    fields = dict(cool_rate_C_per_min=60.0, freeze_point_C=-1.0, nucleation_temperature_C=-5.0,
                  final_temperature_C=-8.0, hold_min=0.05)
    fields.update(changes)
    return FreezeRecipe(**fields)


def test_worked_trajectory():
    tr = freeze_trajectory(_recipe(), 5.0, 100.0)
    np.testing.assert_array_equal(tr.t, np.arange(17.0))
    np.testing.assert_array_equal(tr.T_product, [5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -7, -8, -8, -8, -8])
    np.testing.assert_allclose(tr.frozen_fraction, [0.0] * 10 + [0.2, 0.25, 0.3] + [0.35] * 4, rtol=1e-15)
    assert tr.nucleation_time == 10.0
    assert tr.phases == [("cool_to_nucleation", 0.0, 10.0), ("nucleation", 10.0, 10.0),
                         ("cool_to_final", 10.0, 13.0), ("final_hold", 13.0, 16.0)]
    assert tr.metadata == {"freeze_point_C": -1.0, "nucleation_temperature_C": -5.0,
                           "nucleation_method": "spontaneous", "final_temperature_C": -8.0,
                           "anneal_temperature_C": None}
    assert list(tr.metadata) == ["freeze_point_C", "nucleation_temperature_C", "nucleation_method",
                                 "final_temperature_C", "anneal_temperature_C"]
    assert all(a.dtype == np.float64 for a in (tr.t, tr.T_product, tr.frozen_fraction))
    assert dataclasses.is_dataclass(tr) and type(tr).__module__ == freezing.__name__


def test_ice_fraction_rises_from_zero_to_final_value():
    recipe = FreezeRecipe(cool_rate_C_per_min=1.0, freeze_point_C=-0.5, nucleation_temperature_C=-6.0,
                          final_temperature_C=-40.0, hold_min=30.0)
    tr = freeze_trajectory(recipe, 5.0, 86400.0, dt=30.0, eutectic_temperature_C=-30.0)
    before = tr.t < tr.nucleation_time
    assert np.all(tr.frozen_fraction[before] == 0.0)
    after = tr.frozen_fraction[~before]
    assert after[0] == pytest.approx(5.5 / 29.5)  # the nucleation sample counts
    assert np.all(np.diff(after) >= 0.0)
    assert after[-1] == 1.0  # the final temperature lies below the eutectic
    assert tr.T_product[-1] == -40.0


def test_horizon_cuts_cooling():
    tr = freeze_trajectory(_recipe(), 5.0, 7.0)
    np.testing.assert_array_equal(tr.t, np.arange(8.0))
    np.testing.assert_array_equal(tr.T_product, [5, 4, 3, 2, 1, 0, -1, -2])
    assert tr.nucleation_time == 7.0
    assert tr.phases == [("cool_to_nucleation", 0.0, 7.0), ("nucleation", 7.0, 7.0),
                         ("cool_to_final", 7.0, 7.0), ("final_hold", 7.0, 7.0)]
    np.testing.assert_allclose(tr.frozen_fraction, [0.0] * 7 + [0.05], rtol=1e-15)


def test_last_step_is_shortened_to_the_horizon():
    tr = freeze_trajectory(_recipe(cool_rate_C_per_min=6.0), 5.0, 2.0, dt=0.7)
    np.testing.assert_array_equal(tr.t, [0.0, 0.7, 1.4, 2.0])
    assert np.all(np.diff(tr.t) > 0.0)
    # every step cools by rate * dt, the shortened one too
    assert tr.T_product[-1] == pytest.approx(5.0 - 3 * 0.07, rel=1e-14)
    assert [p[2] for p in tr.phases] == [2.0, 2.0, 2.0, 2.0]


@pytest.mark.parametrize("anneal_rate", [1.0, -1.0])  # no ramp runs, so its rate plays no part
def test_anneal_phases(anneal_rate):
    tr = freeze_trajectory(_recipe(anneal_temperature_C=-3.0, anneal_hold_min=0.05, anneal_rate_C_per_min=anneal_rate),
                           5.0, 100.0)
    assert tr.phases == [("cool_to_nucleation", 0.0, 10.0), ("nucleation", 10.0, 10.0),
                         ("ramp_to_anneal", 10.0, 10.0), ("anneal_hold", 10.0, 13.0),
                         ("cool_to_final", 13.0, 16.0), ("final_hold", 16.0, 19.0)]
    np.testing.assert_array_equal(tr.T_product[10:14], [-5.0] * 4)
    assert tr.metadata["anneal_temperature_C"] == -3.0


def test_no_anneal_ramp_below_a_start_colder_than_the_anneal():
    # Nucleation at -6 °C (derived) from a start at -8 °C: the product is already below the
    # anneal temperature, so the ramp is empty and its negative rate is never used.
    tr = freeze_trajectory(_recipe(nucleation_temperature_C=None, anneal_temperature_C=-7.0, anneal_hold_min=0.05,
                                   anneal_rate_C_per_min=-1.0), -8.0, 100.0)
    assert tr.phases[:3] == [("cool_to_nucleation", 0.0, 0.0), ("nucleation", 0.0, 0.0), ("ramp_to_anneal", 0.0, 0.0)]
    assert tr.T_product[3] == -8.0


def test_anneal_ramp_and_truncated_hold_count():
    # 0.05 min at dt = 2 s is 1.5 steps: one step.
    tr = freeze_trajectory(_recipe(anneal_temperature_C=-9.0, anneal_hold_min=0.05, anneal_rate_C_per_min=30.0,
                                   final_temperature_C=-10.0, hold_min=0.0), 5.0, 100.0, dt=2.0)
    names = [p[0] for p in tr.phases]
    seg = dict((p[0], p[1:]) for p in tr.phases)
    assert names == ["cool_to_nucleation", "nucleation", "ramp_to_anneal", "anneal_hold", "cool_to_final",
                     "final_hold"]
    assert seg["ramp_to_anneal"] == (10.0, 18.0)  # 1 °C per 2 s step from -5 to -9
    assert seg["anneal_hold"] == (18.0, 20.0)
    assert seg["cool_to_final"] == (20.0, 22.0)  # one 2 °C step, landing on -10
    assert seg["final_hold"] == (22.0, 22.0)
    np.testing.assert_array_equal(tr.T_product[5:], [-5.0, -6.0, -7.0, -8.0, -9.0, -9.0, -10.0])


@pytest.mark.parametrize("changes,expected", [
    ({}, -26.0),                              # eutectic - 5 below the nucleation temperature
    ({"nucleation_temperature_C": -30}, -30.0),
    ({"anneal_temperature_C": -30.0}, -30.0),
])
def test_final_temperature_without_recipe_value(changes, expected):
    tr = freeze_trajectory(_recipe(final_temperature_C=None, **changes), 5.0, 1.0)
    assert tr.metadata["final_temperature_C"] == expected
    assert type(tr.metadata["final_temperature_C"]) is float


def test_integers_keep_their_kind_in_metadata():
    recipe = FreezeRecipe(cool_rate_C_per_min=1, freeze_point_C=-1, nucleation_temperature_C=None,
                          supercooling_delta_C=4, anneal_temperature_C=-20, anneal_hold_min=1, final_temperature_C=-40,
                          hold_min=1, nucleation_method=None)
    meta = freeze_trajectory(recipe, 5, 100).metadata
    assert meta == {"freeze_point_C": -1, "nucleation_temperature_C": -5, "nucleation_method": None,
                    "final_temperature_C": -40.0, "anneal_temperature_C": -20}
    assert [type(meta[k]) for k in meta] == [int, int, type(None), float, int]
    meta = freeze_trajectory(FreezeRecipe(supercooling_delta_C=4), 5.0, 100.0).metadata
    assert type(meta["freeze_point_C"]) is float
    assert meta["nucleation_temperature_C"] == pytest.approx(freeze_point_from_solids(0.05) - 4)


def test_nucleation_at_start_without_recipe_value():
    recipe = FreezeRecipe(cool_rate_C_per_min=1.0, freeze_point_C=-1.0, supercooling_delta_C=4.0,
                          final_temperature_C=-6.0, hold_min=0.0)
    tr = freeze_trajectory(recipe, -5.0, 600.0, dt=60.0)
    assert tr.phases[:2] == [("cool_to_nucleation", 0.0, 0.0), ("nucleation", 0.0, 0.0)]
    assert tr.nucleation_time == 0.0
    assert tr.frozen_fraction[0] == pytest.approx(0.2)


FAILING_RECIPES = [
    # (recipe changes, T_start, message)
    ({"cool_rate_C_per_min": None}, 5.0, "FreezeRecipe requires cool_rate_C_per_min > 0."),
    ({"cool_rate_C_per_min": 0}, 5.0, "FreezeRecipe requires cool_rate_C_per_min > 0."),
    ({"cool_rate_C_per_min": -0.5}, 5.0, "FreezeRecipe requires cool_rate_C_per_min > 0."),
    ({"anneal_temperature_C": -1.0}, 5.0,
     "Annealing temperature must be below the freezing point (-1.00 °C); got -1.0 °C."),
    ({"anneal_temperature_C": 0, "nucleation_temperature_C": 3}, 5.0,
     "Annealing temperature must be below the freezing point (-1.00 °C); got 0 °C."),
    ({"nucleation_temperature_C": -1}, 5.0,
     "Nucleation temperature must be below the freezing point (-1.00 °C); got -1 °C."),
    ({"freeze_point_C": 2, "nucleation_temperature_C": 1.5}, 1.5,
     "Nucleation temperature must be below the initial product temperature (1.50 °C); got 1.5 °C."),
    ({"nucleation_temperature_C": -6}, -6.25,
     "Nucleation temperature must be below the initial product temperature (-6.25 °C); got -6 °C."),
    ({"freeze_point_C": None, "nucleation_temperature_C": 0.0}, 5.0,
     "Nucleation temperature must be below the freezing point (-0.29 °C); got 0.0 °C."),
    # Temperatures the trajectory would pass through that cannot be (they came back as numbers).
    ({"nucleation_temperature_C": None}, -300.0, "T_start = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    ({"nucleation_temperature_C": None, "supercooling_delta_C": 1e30}, 5.0,
     "freezing point - supercooling_delta_C = -1e+30 °C is at or below absolute zero (-273.15 °C)."),
    ({"nucleation_temperature_C": -273.15}, 5.0,
     "nucleation_temperature_C = -273.15 °C is at or below absolute zero (-273.15 °C)."),
    ({"anneal_temperature_C": -300.0}, 5.0,
     "anneal_temperature_C = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    ({"final_temperature_C": -300.0}, 5.0,
     "final_temperature_C = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    # An anneal ramp at a negative rate warmed the product without end: refused where the ramp runs,
    # below the nucleation temperature, or below a start colder than it.
    ({"anneal_temperature_C": -6.0, "anneal_rate_C_per_min": -1.0}, 5.0, "Anneal rate must be >= 0 °C/min; got -1.0."),
    ({"anneal_temperature_C": -9.0, "nucleation_temperature_C": None, "anneal_rate_C_per_min": -1.0}, -8.0,
     "Anneal rate must be >= 0 °C/min; got -1.0."),
]


@pytest.mark.parametrize("changes,T_start,message", FAILING_RECIPES)
def test_recipe_messages(changes, T_start, message):
    with pytest.raises(ValueError) as err:
        freeze_trajectory(_recipe(**changes), T_start, 100.0)
    assert str(err.value) == message


@pytest.mark.parametrize("changes,t_f,t_start,message", [
    ({"cool_rate_C_per_min": 0.0}, -1.0, 5.0, "FreezeRecipe requires cool_rate_C_per_min > 0."),
    ({"anneal_temperature_C": -2}, -2.5, 5.0,
     "Annealing temperature must be below the freezing point (-2.50 °C); got -2 °C."),
    ({}, -6.0, 5.0, "Nucleation temperature must be below the freezing point (-6.00 °C); got -5.0 °C."),
])
def test_validate_recipe(changes, t_f, t_start, message):
    with pytest.raises(ValueError) as err:
        freezing._validate_recipe(_recipe(**changes), t_f, t_start)
    assert str(err.value) == message
    assert freezing._validate_recipe(_recipe(), -1.0, 5.0) is None


@pytest.mark.parametrize("recipe,kwargs,message", [
    (_recipe(), {"dt": 0.0}, "Time step must be > 0 s; got 0.0."),
    (_recipe(), {"dt": -1}, "Time step must be > 0 s; got -1.0."),
    (_recipe(), {"t_end": 0.0}, "Trajectory horizon must be > 0 s; got 0.0."),
    # A NaN step or horizon lies in no range (a NaN step ran no step, a NaN horizon none either).
    (_recipe(), {"dt": float("nan")}, "Time step must be > 0 s; got nan."),
    (_recipe(), {"t_end": float("nan")}, "Trajectory horizon must be > 0 s; got nan."),
    (_recipe(cool_rate_C_per_min=None), {"dt": 0.0, "t_end": 0.0}, "FreezeRecipe requires cool_rate_C_per_min > 0."),
    (_recipe(freeze_point_C=None), {"solids_concentration": 1.0},
     "Solids concentration must be in (0, 1); got 1.0."),
    (_recipe(freeze_point_C=None), {"molar_mass": 0.0}, "Molar mass must be > 0 kg/mol; got 0.0."),
])
def test_argument_messages(recipe, kwargs, message):
    args = {"T_start": 5.0, "t_end": 100.0}
    args.update(kwargs)
    with pytest.raises(ValueError) as err:
        freeze_trajectory(recipe, **args)
    assert str(err.value) == message


def _duck(**changes):
    fields = dict(cool_rate_C_per_min=60.0, freeze_point_C=-1.0, nucleation_temperature_C=-5.0,
                  supercooling_delta_C=5.0, anneal_rate_C_per_min=1.0, anneal_temperature_C=None,
                  anneal_hold_min=1.0, final_temperature_C=-8.0, hold_min=0.05, nucleation_method="ice fog")
    fields.update(changes)
    return SimpleNamespace(**fields)


def test_any_record_with_the_fields_serves():
    tr = freeze_trajectory(_duck(), 5.0, 100.0)
    ref = freeze_trajectory(_recipe(), 5.0, 100.0)
    np.testing.assert_array_equal(tr.T_product, ref.T_product)
    assert tr.metadata["nucleation_method"] == "ice fog"
    # fields that the path does not read may be missing
    recipe = _duck()
    del recipe.supercooling_delta_C, recipe.anneal_hold_min
    assert freeze_trajectory(recipe, 5.0, 100.0).phases == ref.phases


@pytest.mark.parametrize("changes,error", [
    ({"anneal_rate_C_per_min": None}, TypeError),
    ({"hold_min": None}, TypeError),
    ({"nucleation_temperature_C": None, "supercooling_delta_C": None}, TypeError),
    ({"anneal_temperature_C": -3.0, "anneal_hold_min": None}, TypeError),
])
def test_missing_numbers_raise_type_errors(changes, error):
    with pytest.raises(error, match="unsupported operand type"):
        freeze_trajectory(_duck(**changes), 5.0, 100.0)


def test_a_nan_cooling_rate_is_no_cooling_rate():
    # A record of another kind may hold a NaN rate: it lies in no range, so the recipe has none.
    with pytest.raises(ValueError, match=r"^FreezeRecipe requires cool_rate_C_per_min > 0\.$"):
        freeze_trajectory(_duck(cool_rate_C_per_min=math.nan), 5.0, 100.0)


def test_missing_field_raises_attribute_error():
    recipe = _duck()
    del recipe.hold_min
    with pytest.raises(AttributeError):
        freeze_trajectory(recipe, 5.0, 100.0)
    with pytest.raises(AttributeError):
        freeze_trajectory(None, 5.0, 100.0)


def test_revalidated_input_gives_identical_trajectory():
    inp = LyophilizationInput(freeze_recipe=FreezeRecipe(cool_rate_C_per_min=1, supercooling_delta_C=3,
                                                         anneal_temperature_C=-22, anneal_hold_min=120))
    back = LyophilizationInput.model_validate(inp.model_dump(mode="json"))
    runs = [freeze_trajectory(i.freeze_recipe, T_start=i.loading_temperature, t_end=604800.0, dt=30.0,
                              solids_concentration=i.solids_concentration,
                              eutectic_temperature_C=i.eutectic_temperature) for i in (inp, back)]
    for name in ("t", "T_product", "frozen_fraction"):
        assert np.array_equal(getattr(runs[0], name), getattr(runs[1], name))
    assert runs[0].phases == runs[1].phases
    assert runs[0].metadata == runs[1].metadata
    assert [type(v) for v in runs[0].metadata.values()] == [type(v) for v in runs[1].metadata.values()]


def test_equal_inputs_equal_outputs_and_no_state():
    recipe = FreezeRecipe(anneal_temperature_C=-25.0)
    a = freeze_trajectory(recipe, 5.0, 3e5, dt=30.0)
    b = freeze_trajectory(recipe, 5.0, 3e5, dt=30.0)
    assert np.array_equal(a.T_product, b.T_product) and a.phases == b.phases
    assert recipe == FreezeRecipe(anneal_temperature_C=-25.0)


@pytest.mark.parametrize("changes, t_end, dt, exc, message", [
    ({}, 20.0, 1e-300, ValueError, "^Maximum allowed size exceeded$"),
    ({}, math.inf, 1e-300, ValueError, "^Maximum allowed size exceeded$"),
    ({}, 3600.0, 1e-9, MemoryError, r"^Unable to allocate .* values of the steps of dt = 1e-09 s in the ramp\.$"),
    ({"cool_rate_C_per_min": 5e-324}, math.inf, 1.0, ValueError, "^Maximum allowed size exceeded$"),
    ({"hold_min": 1e12}, math.inf, 1.0, MemoryError, r"values of the steps of dt = 1.0 s in the hold\.$"),
])
def test_steps_no_array_can_hold_fail_before_the_run(changes, t_end, dt, exc, message):
    recipe = FreezeRecipe.model_construct(**{**dict(FreezeRecipe()), **changes})
    with pytest.raises(exc, match=message):
        freezing.freeze_trajectory(recipe, 20.0, t_end, dt=dt)


def test_unbounded_horizon_ends_with_the_recipe():
    a = freezing.freeze_trajectory(FreezeRecipe(), 20.0, math.inf)
    b = freezing.freeze_trajectory(FreezeRecipe(), 20.0, 1e30)
    np.testing.assert_array_equal(a.t, b.t)
    assert a.t[-1] < 1e5
