"""Cake structure: ice crystal size and pore radius from nucleation, per recipe, vial and batch zone."""
import inspect
from types import SimpleNamespace

import numpy as np
import pytest

from kelvane import _typecheck
from kelvane.config import pharma_schemas
from kelvane.config.pharma_schemas import BatchLayout, BatchZone, FreezeRecipe
from kelvane.suites.pharma.lyophilization import freezing
from kelvane.suites.pharma.lyophilization import structure as st
from kelvane.suites.pharma.lyophilization.structure import (
    ice_crystal_size_from_nucleation,
    nucleation_temperature_distribution,
    pore_radius_from_nucleation,
    structure_linked_batch,
    structure_linked_rp,
)

FLOOR_SIZE = {"nakagawa": 6e-5 * 10.0 ** 0.8, "power_law": 6e-4}  # supercooling held at 0.5 °C


def test_module_bindings():
    assert st.__all__ == ["ice_crystal_size_from_nucleation", "pore_radius_from_nucleation", "structure_linked_rp",
                          "nucleation_temperature_distribution", "structure_linked_batch"]
    assert st.freeze_point_from_solids is freezing.freeze_point_from_solids
    assert st.FreezeRecipe is pharma_schemas.FreezeRecipe
    assert st.np is np
    assert (st._D_REF, st._DT_REF) == (6e-5, 5.0)
    sig = inspect.signature(pore_radius_from_nucleation)
    assert [(p.name, p.default) for p in sig.parameters.values()][2:] == [
        ("model", "nakagawa"), ("cool_rate", 1.0), ("freeze_point_C", None), ("molar_mass", 0.3423)]
    assert list(inspect.signature(st._supercooling).parameters) == ["T_nuc", "solids_concentration",
                                                                   "freeze_point_C", "molar_mass"]


@pytest.mark.parametrize("T_nuc,rate,model,expected", [
    (-5.0, 1.0, "nakagawa", 6e-5),
    (-5.0, 1.0, "power_law", 6e-5),
    (-10.0, 1.0, "nakagawa", 3.446095e-5),
    (-10.0, 1.0, "power_law", 3e-5),
    (-5.0, 10.0, "nakagawa", 4.247675e-5),
    (-5.0, 0.1, "nakagawa", 8.475225e-5),
    (-5.0, 0.05, "nakagawa", 8.475225e-5),  # the rate floor
    (-0.2, 1.0, "nakagawa", 3.785744e-4),   # the supercooling floor
    (-0.2, 1.0, "power_law", 6e-4),
])
def test_crystal_size(T_nuc, rate, model, expected):
    assert ice_crystal_size_from_nucleation(T_nuc, rate, model, freeze_point_C=0.0) == pytest.approx(expected,
                                                                                                    rel=1e-6)


def test_colder_nucleation_gives_smaller_pores():
    radii = [pore_radius_from_nucleation(T, 0.05) for T in (-3.0, -6.0, -12.0, -20.0)]
    assert radii == sorted(radii, reverse=True)
    assert pore_radius_from_nucleation(-5.0, 0.05, freeze_point_C=0.0) == pytest.approx(2.85e-5, rel=1e-15)
    assert pore_radius_from_nucleation(-5, 0.2, "power_law", 1, 0) == pytest.approx(0.5 * 6e-5 * 0.8, rel=1e-15)


def test_supercooling():
    t_f = freezing.freeze_point_from_solids(0.05)
    assert st._supercooling(-5.0, 0.05, None, 0.3423) == pytest.approx(t_f + 5.0, rel=1e-15)
    assert st._supercooling(-0.1, 0.05, 0.0, 0.3423) == 0.5
    assert st._supercooling(-3.0, 0.9, -1.0, -5.0) == 2.0  # the solids are not looked at with a freezing point


@pytest.mark.parametrize("call,message", [
    (lambda: ice_crystal_size_from_nucleation(0.0), "Nucleation temperature must be below the freezing point "
                                                    "(-0.29 °C); got 0.0 °C."),
    (lambda: ice_crystal_size_from_nucleation(-1, freeze_point_C=-1), "Nucleation temperature must be below the "
                                                                      "freezing point (-1.00 °C); got -1.0 °C."),
    (lambda: ice_crystal_size_from_nucleation(5.0, 0, "bogus"), "Cooling rate must be > 0 °C/min; got 0.0."),
    (lambda: ice_crystal_size_from_nucleation(-5.0, -2.5), "Cooling rate must be > 0 °C/min; got -2.5."),
    (lambda: ice_crystal_size_from_nucleation(-5.0, float("nan")), "Cooling rate must be > 0 °C/min; got nan."),
    (lambda: ice_crystal_size_from_nucleation(5.0, 1.0, "bogus"), "Nucleation temperature must be below the "
                                                                  "freezing point (-0.29 °C); got 5.0 °C."),
    (lambda: ice_crystal_size_from_nucleation(-5.0, 1.0, "Nakagawa"), "Unknown crystal-size model 'Nakagawa'. "
                                                                      "Expected: nakagawa, power_law."),
    (lambda: pore_radius_from_nucleation(-5.0, 0.05, None), "Unknown crystal-size model 'None'. "
                                                            "Expected: nakagawa, power_law."),
    (lambda: pore_radius_from_nucleation(-5.0, 1.2), "Solids concentration must be in (0, 1); got 1.2."),
    (lambda: pore_radius_from_nucleation(-5.0, 0.05, molar_mass=0.0), "Molar mass must be > 0 kg/mol; got 0.0."),
])
def test_messages_and_their_order(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == message


def test_argument_kinds():
    with pytest.raises(TypeError, match="Argument 'T_nuc' has incorrect type"):
        ice_crystal_size_from_nucleation("cold")
    assert pore_radius_from_nucleation(np.float32(-5.0), 0.05, freeze_point_C=0) == pytest.approx(2.85e-5)


def test_freezing_point_function_is_looked_up_at_call(monkeypatch):
    calls = []

    def fake(x, molar_mass=0.3423):
        calls.append((x, molar_mass))
        return -2.0

    monkeypatch.setattr(st, "freeze_point_from_solids", fake)
    assert st._supercooling(-7.0, 0.1, None, 0.18) == 5.0
    layout = BatchLayout(zones=[BatchZone(name="a")])
    structure_linked_batch(layout, FreezeRecipe(), 0.1, sigma_nuc=0.0)
    assert calls == [(0.1, 0.18), (0.1, 0.3423)]


def test_freezing_constant_reaches_the_native_path(monkeypatch):
    before = pore_radius_from_nucleation(-3.0, 0.05)
    monkeypatch.setattr(freezing, "_KF", 2 * 1.86)
    assert pore_radius_from_nucleation(-3.0, 0.05) != before
    t_f = freezing.freeze_point_from_solids(0.05)
    assert pore_radius_from_nucleation(-3.0, 0.05) == pore_radius_from_nucleation(-3.0, 0.05, freeze_point_C=t_f)


def test_recipe_pore_radius():
    recipe = FreezeRecipe(freeze_point_C=-1.0, nucleation_temperature_C=-11.0, cool_rate_C_per_min=0.5)
    assert structure_linked_rp(recipe, 0.05, model="power_law") == pore_radius_from_nucleation(
        -11.0, 0.05, "power_law", 0.5, -1.0)
    # the default recipe freezes at the reference supercooling and rate: the reference crystal size
    assert structure_linked_rp(FreezeRecipe(), 0.05) == pytest.approx(0.5 * 6e-5 * 0.95, rel=1e-14)
    floored = FreezeRecipe(freeze_point_C=0.0, supercooling_delta_C=0.3)
    assert structure_linked_rp(floored, 0.05) == pytest.approx(0.5 * FLOOR_SIZE["nakagawa"] * 0.95, rel=1e-12)


def test_recipe_without_cooling_rate_falls_back():
    recipe = FreezeRecipe(cool_rate_C_per_min=None)
    assert structure_linked_rp(recipe, 0.05) == 2e-5
    result = structure_linked_rp(recipe, 0.05, base_rp=3)
    assert result == 3.0 and type(result) is float
    with pytest.raises(ValueError, match=r"Solids concentration must be in \(0, 1\); got 1.5."):
        structure_linked_rp(recipe, 1.5)
    with pytest.raises(ValueError, match="Cooling rate must be > 0"):
        structure_linked_rp(FreezeRecipe(cool_rate_C_per_min=0), 0.05)
    with pytest.raises(ValueError, match="Nucleation temperature must be below the freezing point"):
        structure_linked_rp(FreezeRecipe(supercooling_delta_C=0), 0.05)


def test_nucleation_distribution_is_numpys_seeded_stream():
    a = nucleation_temperature_distribution(-10.0, 2.0, 5, seed=42)
    b = nucleation_temperature_distribution(-10.0, 2.0, n=5, seed=42)
    assert a.dtype == np.float64 and a.shape == (5,)
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(a, np.random.default_rng(42).normal(-10.0, 2.0, 5))
    assert np.all((a >= -18.0) & (a <= -2.0))
    wide = nucleation_temperature_distribution(-10.0, 2.0, 200000, seed=7.9)
    expected = np.clip(np.random.default_rng(7).normal(-10.0, 2.0, 200000), -18.0, -2.0)
    np.testing.assert_array_equal(wide, expected)
    assert wide.min() == -18.0 or wide.max() == -2.0  # the clip is reached in a large sample
    assert not np.array_equal(nucleation_temperature_distribution(-10.0, 2.0, 5),
                              nucleation_temperature_distribution(-10.0, 2.0, 5))


@pytest.mark.parametrize("seed", [2**63, 2**128 - 1, np.uint64(2**64 - 1), True])
def test_any_integer_seed_reaches_the_generator(seed):
    expected = np.clip(np.random.default_rng(int(seed)).normal(-10.0, 2.0, 3), -18.0, -2.0)
    np.testing.assert_array_equal(nucleation_temperature_distribution(-10.0, 2.0, 3, seed=seed), expected)
    rng = np.random.default_rng(int(seed))
    zone = max(float(rng.normal(-10.0, 2.0)), -18.0)
    assert structure_linked_batch(_layout("a"), FreezeRecipe(nucleation_temperature_C=-10.0), 0.05,
                                  sigma_nuc=2.0, seed=seed) == {"a": pore_radius_from_nucleation(zone, 0.05)}


@pytest.mark.parametrize("args,message", [
    ((-10.0, 2.0, 0), "n must be > 0; got 0."),
    ((-10.0, 2.0, -3.7), "n must be > 0; got -3."),
    ((-10.0, 0.0, 0), "sigma must be > 0 °C; got 0.0."),
    ((-10.0, -1, 5), "sigma must be > 0 °C; got -1.0."),
    ((-10.0, float("nan"), 5), "sigma must be > 0 °C; got nan."),
    # Clipped draws reaching below absolute zero came back as temperatures.
    ((-300.0, 2.0, 5),
     "T_nuc_mean - 4 sigma = -300.0 - 4 * 2.0 = -308.0 °C is at or below absolute zero (-273.15 °C)."),
    ((-10.0, 100.0, 5),
     "T_nuc_mean - 4 sigma = -10.0 - 4 * 100.0 = -410.0 °C is at or below absolute zero (-273.15 °C)."),
])
def test_nucleation_distribution_messages(args, message):
    with pytest.raises(ValueError) as err:
        nucleation_temperature_distribution(*args, seed=-1)  # checked before the generator is made
    assert str(err.value) == message


def _layout(*names):
    return BatchLayout(zones=[BatchZone(name=n) for n in names])


@pytest.mark.parametrize("call, message", [
    # The batch draws with the distribution's lower bound; both came back as pore radii.
    (lambda: structure_linked_batch(_layout("a"), FreezeRecipe(nucleation_temperature_C=-40.0), 0.05, sigma_nuc=59.0,
                                    seed=1),
     "nucleation_temperature_C - 4 sigma_nuc = -40.0 - 4 * 59.0 = -276.0 °C is at or below absolute zero "
     "(-273.15 °C)."),
    (lambda: structure_linked_batch(_layout("a"), FreezeRecipe(freeze_point_C=-1.0, supercooling_delta_C=300.0), 0.05,
                                    sigma_nuc=0.0),
     "freezing point - supercooling_delta_C = -301.0 °C is at or below absolute zero (-273.15 °C)."),
    (lambda: pore_radius_from_nucleation(-300.0, 0.05),
     "T_nuc = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    (lambda: ice_crystal_size_from_nucleation(-273.15, freeze_point_C=0.0),
     "T_nuc = -273.15 °C is at or below absolute zero (-273.15 °C)."),
    (lambda: structure_linked_rp(FreezeRecipe(nucleation_temperature_C=-300.0), 0.05),
     "nucleation_temperature_C = -300.0 °C is at or below absolute zero (-273.15 °C)."),
])
def test_nucleation_below_absolute_zero_is_refused_on_every_path(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == message


def test_an_impossible_nucleation_comes_after_the_cooling_rate_and_only_where_used():
    with pytest.raises(ValueError, match=r"^Cooling rate must be > 0 °C/min; got 0\.0\.$"):
        structure_linked_rp(FreezeRecipe(nucleation_temperature_C=-300.0, cool_rate_C_per_min=0.0), 0.05)
    # A batch draws nothing without zones, so its spread is not looked at.
    empty = structure_linked_batch(BatchLayout(), FreezeRecipe(nucleation_temperature_C=-40.0), 0.05, sigma_nuc=59.0)
    assert empty == {}


def _expected_batch(names, recipe, x, sigma, seed, model="nakagawa"):
    """Zone values from NumPy's own draws, for a recipe whose draws all land below the freezing point."""
    t_f = recipe.freeze_point_C if recipe.freeze_point_C is not None else freezing.freeze_point_from_solids(x)
    mean = recipe.nucleation_temperature_C if recipe.nucleation_temperature_C is not None \
        else t_f - recipe.supercooling_delta_C
    rng = np.random.default_rng(seed)
    out = {}
    for name in names:
        t = max(float(rng.normal(mean, sigma)), mean - 4 * sigma)
        out[name] = pore_radius_from_nucleation(t, x, model, cool_rate=recipe.cool_rate_C_per_min or 1.0,
                                                freeze_point_C=t_f)
    return out


def test_batch_follows_numpys_stream_in_zone_order():
    recipe = FreezeRecipe(nucleation_temperature_C=-15.0, cool_rate_C_per_min=0.5)
    names = ["front", "middle", "back", "door"]
    got = structure_linked_batch(_layout(*names), recipe, 0.05, sigma_nuc=2.0, seed=11)
    assert list(got) == names
    assert got == _expected_batch(names, recipe, 0.05, 2.0, 11)
    assert got == structure_linked_batch(_layout(*names), recipe, 0.05, sigma_nuc=2.0, seed=11)
    reordered = structure_linked_batch(_layout(*names[::-1]), recipe, 0.05, sigma_nuc=2.0, seed=11)
    assert list(reordered.values()) == list(got.values())
    assert reordered != got


def test_batch_edge_cases():
    recipe = FreezeRecipe(nucleation_temperature_C=-9.0)
    with _typecheck.suspended():  # a model outside the annotation's words, never asked without zones
        assert structure_linked_batch(BatchLayout(), recipe, 0.05, model="bogus", seed=1) == {}
    flat = structure_linked_batch(_layout("a", "b", "c"), recipe, 0.05, sigma_nuc=0)
    assert set(flat.values()) == {pore_radius_from_nucleation(-9.0, 0.05)}
    # a repeated name keeps its first place and the later value
    dup = structure_linked_batch(_layout("a", "b", "a"), recipe, 0.05, seed=5)
    ref = _expected_batch(["a1", "b", "a2"], recipe, 0.05, 3.0, 5)
    assert dup == {"a": ref["a2"], "b": ref["b"]} and list(dup) == ["a", "b"]
    # any object with zones of named items serves
    zones = SimpleNamespace(zones=(SimpleNamespace(name=1), SimpleNamespace(name=("shelf", 2))))
    assert list(structure_linked_batch(zones, recipe, 0.05, seed=5)) == [1, ("shelf", 2)]


@pytest.mark.parametrize("rate", [None, 0, 0.0])
def test_batch_uses_one_degree_per_minute_without_a_rate(rate):
    recipe = FreezeRecipe(nucleation_temperature_C=-9.0, cool_rate_C_per_min=rate)
    got = structure_linked_batch(_layout("a"), recipe, 0.05, sigma_nuc=0.0)
    assert got == {"a": pore_radius_from_nucleation(-9.0, 0.05, cool_rate=1.0)}


def test_batch_errors_surface_at_the_first_zone():
    recipe = FreezeRecipe(nucleation_temperature_C=-9.0)
    with pytest.raises(ValueError, match="Unknown crystal-size model 'Power_Law'"):
        structure_linked_batch(_layout("a"), recipe, 0.05, model="Power_Law")
    with pytest.raises(ValueError, match="Cooling rate must be > 0 °C/min; got -1.0."):
        structure_linked_batch(_layout("a"), FreezeRecipe(cool_rate_C_per_min=-1.0), 0.05)
    with pytest.raises(ValueError, match="scale < 0"):
        structure_linked_batch(_layout("a"), recipe, 0.05, sigma_nuc=-1.0)
    with pytest.raises(AttributeError):
        structure_linked_batch(SimpleNamespace(), recipe, 0.05)


def _zone_draws(mean, sigma, seed, n):
    rng = np.random.default_rng(seed)
    return [max(float(rng.normal(mean, sigma)), mean - 4 * sigma) for _ in range(n)]


@pytest.mark.parametrize("model", ["nakagawa", "power_law"])
def test_draws_at_or_above_the_freezing_point_are_held_at_the_floor(model):
    # Default recipe: nucleation 5 K below the freezing point of 5 % sucrose, spread 3 K. About one
    # zone in twenty draws a temperature at or above the freezing point.
    recipe = FreezeRecipe()
    t_f = freezing.freeze_point_from_solids(0.05)
    mean = t_f - 5.0
    names = [f"z{i}" for i in range(12)]
    floor_radius = 0.5 * FLOOR_SIZE[model] * 0.95
    held_seen = 0
    for seed in range(60):
        got = structure_linked_batch(_layout(*names), recipe, 0.05, model=model, seed=seed)
        draws = _zone_draws(mean, 3.0, seed, len(names))
        for name, t in zip(names, draws):
            if t >= t_f:
                held_seen += 1
                assert got[name] == pytest.approx(floor_radius, rel=1e-14)
            else:
                assert got[name] == pore_radius_from_nucleation(t, 0.05, model, freeze_point_C=t_f)
            assert got[name] <= floor_radius * (1 + 1e-14)
    assert held_seen > 10


def test_held_draw_matches_a_draw_just_inside_the_floor():
    recipe = FreezeRecipe(freeze_point_C=-1.0, nucleation_temperature_C=-2.0)
    seed = next(s for s in range(1000) if _zone_draws(-2.0, 3.0, s, 1)[0] >= -1.0)
    got = structure_linked_batch(_layout("a"), recipe, 0.05, seed=seed)
    assert got["a"] == pore_radius_from_nucleation(-1.2, 0.05, freeze_point_C=-1.0)


def test_batch_rejects_a_mean_at_or_above_the_freezing_point():
    recipe = FreezeRecipe(freeze_point_C=-1.0, nucleation_temperature_C=-1.0)
    for seed in range(5):
        with pytest.raises(ValueError) as err:
            structure_linked_batch(_layout("a", "b"), recipe, 0.05, seed=seed)
        assert str(err.value) == ("Nucleation temperature must be below the freezing point (-1.00 °C); "
                                  "got -1.0 °C.")
    assert structure_linked_batch(BatchLayout(), recipe, 0.05) == {}


def test_model_name_utf8_cannot_hold_is_unknown():
    with pytest.raises(ValueError, match="^Unknown crystal-size model '.*'. Expected: nakagawa, power_law.$"):
        st.pore_radius_from_nucleation(-10.0, 0.05, model="\ud800")
