import functools
import inspect
import math
import operator
import random
import re

import pytest

from kelvane.core import combustion_model as cm

METHANE = {"C": 0.749, "H": 0.251, "O": 0.0, "N": 0.0, "S": 0.0, "ash": 0.0, "moisture": 0.0}
HF_METHANE = -4666.0
COAL = {"C": 0.8, "H": 0.05, "O": 0.05, "N": 0.01, "S": 0.01, "ash": 0.06, "moisture": 0.02}
OIL = {"C": 0.87, "H": 0.11, "O": 0.01, "S": 0.01}
AMMONIA = {"N": 0.8235, "H": 0.1765}

AIR_PER_KMOL_O2 = 28.965 / 0.2095


def n_o2(c):
    return max(0.0, c.get("C", 0) / 12.011 + c.get("H", 0) / 4.032 + c.get("S", 0) / 32.06 - c.get("O", 0) / 31.998)


def dry_pct(flue, key):
    return 100.0 * flue[key] / (flue["CO2"] + flue["SO2"] + flue["N2"] + flue["O2"])


@pytest.mark.parametrize("comp, expected", [
    (METHANE, 17.23), ({"H": 1.0}, 34.29), (AMMONIA, 6.05),
])
def test_stoichiometric_air_reference_values(comp, expected):
    assert cm.stoichiometric_air(comp) == pytest.approx(expected, rel=5e-3)


@pytest.mark.parametrize("comp", [METHANE, COAL, OIL, AMMONIA, {"H": 1.0}])
def test_stoichiometric_air_is_oxygen_demand_times_air_per_o2(comp):
    # Methane by hand: 0.749/12.011 + 0.251/4.032 = 0.12461 kmol O2 = 3.987 kg O2 per kg fuel.
    assert cm.stoichiometric_air(comp) == pytest.approx(n_o2(comp) * AIR_PER_KMOL_O2, rel=1e-12)


def test_methane_oxygen_per_kg_by_hand():
    o2_kg = cm.stoichiometric_air(METHANE) * 0.2095 * 31.998 / 28.965
    assert o2_kg == pytest.approx(0.749 / 12.011 * 31.998 + 0.251 / 4.032 * 31.998, rel=1e-12)
    assert o2_kg == pytest.approx(3.987, abs=1e-3)


def test_oxygen_rich_fuel_needs_no_air():
    assert cm.stoichiometric_air({"O": 1.0}) == 0.0


@pytest.mark.parametrize("alpha", [0.5, 1.0, 1.15, 3])
def test_actual_air_is_alpha_times_stoichiometric(alpha):
    assert cm.actual_air(COAL, alpha) == alpha * cm.stoichiometric_air(COAL)


@pytest.mark.parametrize("alpha", [0.0, -1.0, math.nan, math.inf])
def test_actual_air_rejects_non_positive_alpha(alpha):
    with pytest.raises(ValueError, match="excess_air_ratio"):
        cm.actual_air(METHANE, alpha)


@pytest.mark.parametrize("fn, what", [(cm.actual_air, r"the actual air \(kg/kg fuel\)"),
                                      (cm.flue_gas_composition, r"the flue-gas amount \(kmol/kg fuel\)")])
def test_an_excess_air_ratio_out_of_the_double_range_is_named(fn, what):
    # It gave an infinite air flow and NaN flue fractions.
    with pytest.raises(ValueError, match=rf"^excess_air_ratio = 1e\+308 takes {what} out of the floating-point "):
        fn(METHANE, 1e308)


@pytest.mark.parametrize("comp", [METHANE, COAL, OIL, AMMONIA, {"H": 1.0}])
@pytest.mark.parametrize("alpha", [1.0, 1.15, 2.5])
def test_flue_composition_sums_to_one_in_fixed_order(comp, alpha):
    flue = cm.flue_gas_composition(comp, alpha)
    assert type(flue) is dict
    assert list(flue) == ["CO2", "H2O", "SO2", "N2", "O2"]
    assert math.fsum(flue.values()) == pytest.approx(1.0, abs=1e-12)


def test_flue_moles_by_hand_for_coal():
    alpha = 1.2
    n = n_o2(COAL)
    moles = {"CO2": 0.8 / 12.011, "H2O": 0.05 / 2.016 + 0.02 / 18.015, "SO2": 0.01 / 32.06,
             "N2": 3.7733 * alpha * n + 0.01 / 28.013, "O2": (alpha - 1) * n}
    total = sum(moles.values())
    flue = cm.flue_gas_composition(COAL, alpha)
    for k, v in moles.items():
        assert flue[k] == pytest.approx(v / total, rel=1e-12)


def test_methane_dry_flue_reference_values():
    assert cm.flue_gas_composition(METHANE, 1.0)["O2"] == 0.0
    assert dry_pct(cm.flue_gas_composition(METHANE, 1.0), "CO2") == pytest.approx(11.71, rel=5e-3)
    assert dry_pct(cm.flue_gas_composition(METHANE, 1.15), "O2") == pytest.approx(3.01, rel=5e-3)
    assert dry_pct(cm.flue_gas_composition(METHANE, 3.0), "O2") == pytest.approx(14.47, rel=5e-3)
    assert dry_pct(cm.flue_gas_composition(METHANE, 1.1496), "O2") == pytest.approx(3.0, rel=5e-3)


def test_dry_o2_rises_monotonically_with_excess_air():
    values = [dry_pct(cm.flue_gas_composition(METHANE, 1.0 + 0.05 * i), "O2") for i in range(41)]
    assert values[0] == 0.0
    assert all(b > a for a, b in zip(values, values[1:]))


@pytest.mark.parametrize("comp, hf, expected", [
    (METHANE, HF_METHANE, 49.98), ({"H": 1.0}, 0.0, 119.95), (AMMONIA, -2712.0, 18.46),
    (COAL, 0.0, 32.25), (OIL, 0.0, 41.79),
])
def test_lhv_reference_values(comp, hf, expected):
    assert cm.lhv_from_composition(comp, fuel_hf_kj_per_kg=hf) == pytest.approx(expected, rel=5e-3)


def test_lhv_moisture_and_formation_enthalpy_terms():
    base = cm.lhv_from_composition({"C": 1.0})
    assert base == pytest.approx(393522.0 / 12.011 / 1000.0, rel=1e-12)
    assert cm.lhv_from_composition({"C": 0.9, "moisture": 0.1}) == pytest.approx(0.9 * base - 0.2442, rel=1e-12)
    assert cm.lhv_from_composition({"C": 1.0}, 1000.0) == pytest.approx(base + 1.0, rel=1e-12)


WET_SLUDGE = {"C": 0.04, "H": 0.005, "O": 0.03, "N": 0.005, "ash": 0.02, "moisture": 0.9}


def test_a_wet_fuel_has_a_negative_heating_value():
    # As received, the sludge's water takes more heat to evaporate than its combustibles give.
    # By hand: carbon 0.003330 kmol/kg x 393.5 MJ/kmol = 1.3105 MJ/kg, hydrogen 0.002480 kmol/kg
    # x 241.8 = 0.5998 MJ/kg, against 0.9 kg of water x 2.442 MJ/kg = 2.1978 MJ/kg: -0.2875 MJ/kg.
    lhv = cm.lhv_from_composition(WET_SLUDGE)
    assert lhv < 0.0
    assert lhv == pytest.approx(-0.2875, abs=1e-4)


@pytest.mark.parametrize("comp, hf, lhv", [
    (WET_SLUDGE, 0.0, "-0.28749"),
    (METHANE, HF_METHANE * 1000.0, "-4611.35"),  # the heat of formation in J/kg instead of kJ/kg
    ({"C": 0.05, "moisture": 0.95}, 0.0, "-0.68"),  # almost all water
])
def test_a_fuel_that_releases_no_heat_has_no_flame_temperature(comp, hf, lhv):
    with pytest.raises(ValueError, match=r"fuel_hf_kj_per_kg = .* has a lower heating value of %s.* MJ/kg: the fuel "
                                         r"releases no net heat on burning" % re.escape(lhv)):
        cm.adiabatic_flame_temperature(comp, 1.2, fuel_hf_kj_per_kg=hf)
    assert cm.lhv_from_composition(comp, fuel_hf_kj_per_kg=hf) < 0.0


@pytest.mark.parametrize("hf, message", [
    (math.nan, "fuel_hf_kj_per_kg must be a number; got nan."),
    # it gave a heating value of +-inf MJ/kg
    (math.inf, "fuel_hf_kj_per_kg must be a finite number; got inf."),
    (-math.inf, "fuel_hf_kj_per_kg must be a finite number; got -inf."),
])
def test_a_heat_of_formation_that_is_not_a_finite_number_is_refused_by_name(hf, message):
    for call in (lambda: cm.lhv_from_composition(METHANE, fuel_hf_kj_per_kg=hf),
                 lambda: cm.adiabatic_flame_temperature(METHANE, 1.15, fuel_hf_kj_per_kg=hf)):
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == message


@pytest.mark.parametrize("comp, alpha, hf, expected", [
    (METHANE, 1.0, HF_METHANE, 2049.0), (METHANE, 1.15, HF_METHANE, 1849.0),
    ({"H": 1.0}, 1.0, 0.0, 2248.0), (AMMONIA, 1.0, -2712.0, 1827.0),
])
def test_adiabatic_flame_temperature_reference_values(comp, alpha, hf, expected):
    t = cm.adiabatic_flame_temperature(comp, alpha, fuel_hf_kj_per_kg=hf)
    assert t == pytest.approx(expected, rel=5e-3)


def test_flame_temperature_plausibility():
    temps = [cm.adiabatic_flame_temperature(METHANE, a, fuel_hf_kj_per_kg=HF_METHANE) for a in (1.0, 1.5, 2.0, 3.0)]
    assert all(b < a for a, b in zip(temps, temps[1:]))
    assert 700.0 < temps[-1] < temps[0] < 2300.0
    cold = cm.adiabatic_flame_temperature(METHANE, 1.15, T_air=0.0, fuel_hf_kj_per_kg=HF_METHANE)
    hot = cm.adiabatic_flame_temperature(METHANE, 1.15, T_air=400.0, fuel_hf_kj_per_kg=HF_METHANE)
    assert cold < 1849.5 < hot


def test_flame_temperature_closes_the_energy_balance():
    # Pure carbon in stoichiometric air: products CO2 and N2 only, read against the enthalpy table.
    t_k = cm.adiabatic_flame_temperature({"C": 1.0}, 1.0) + 273.15
    assert 2000.0 < t_k < 2500.0
    n = 1.0 / 12.011
    frac = (t_k - 2000.0) / 500.0
    dh_co2 = 91439.0 + frac * (121926.0 - 91439.0)
    dh_n2 = 56137.0 + frac * (74312.0 - 56137.0)
    # Air at 25 °C carries no sensible enthalpy above 298.15 K.
    lhs = n * dh_co2 + 3.7733 * n * dh_n2
    assert lhs == pytest.approx(cm.lhv_from_composition({"C": 1.0}) * 1000.0, rel=1e-9)


def test_signatures_and_defaults():
    assert str(inspect.signature(cm.lhv_from_composition)) == (
        "(composition: Mapping[str, float], fuel_hf_kj_per_kg: float = 0.0) -> float")
    assert str(inspect.signature(cm.adiabatic_flame_temperature)) == (
        "(composition: Mapping[str, float], excess_air_ratio: float, T_air: float = 25.0, "
        "fuel_hf_kj_per_kg: float = 0.0) -> float")


@pytest.mark.parametrize("call, message", [
    (lambda: cm.flue_gas_composition(METHANE, math.nan), "excess_air_ratio must be a number; got nan."),
    (lambda: cm.adiabatic_flame_temperature(METHANE, math.nan), "excess_air_ratio must be a number; got nan."),
    (lambda: cm.flue_gas_composition(METHANE, math.inf), "excess_air_ratio must be a finite number; got inf."),
    (lambda: cm.actual_air(METHANE, math.nan), "excess_air_ratio must be > 0; got nan."),
    (lambda: cm.adiabatic_flame_temperature(METHANE, 1.15, T_air=math.nan), "T_air = nan °C is not a temperature."),
    (lambda: cm.adiabatic_flame_temperature(METHANE, 1.15, T_air=math.inf), "T_air must be a finite number; got inf."),
])
def test_a_nan_or_infinite_argument_is_refused_by_name(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == message


@pytest.mark.parametrize("fn", [cm.flue_gas_composition, cm.adiabatic_flame_temperature])
def test_sub_stoichiometric_alpha_rejected(fn):
    with pytest.raises(ValueError) as e:
        fn(METHANE, 0.9)
    assert str(e.value) == "excess_air_ratio = 0.9 < 1: sub-stoichiometric combustion is not modelled"


@pytest.mark.parametrize("bad, pattern", [
    ({"C": 0.5, "Fe": 0.1}, "unknown constituent 'Fe'"),
    ({"C": -0.1}, r"^composition\['C'\] must be in \[0, 1\]; got -0\.1\.$"),
    ({"H": math.nan}, r"^composition\['H'\] must be in \[0, 1\]; got nan\.$"),
    ({"H": math.inf}, r"^composition\['H'\] must be in \[0, 1\]; got inf\.$"),
    # An analysis in percent: one fraction above 1, or a sum above 1.01.
    ({"C": 80, "H": 10, "O": 5, "moisture": 5},
     r"^composition\['C'\] must be in \[0, 1\]; got 80\.0: the analysis is in mass fractions \(kg per kg of fuel\), "
     r"not percent\.$"),
    ({"C": 0.9, "H": 0.1, "moisture": 0.02},
     r"^sum\(composition\.values\(\)\) must be <= 1\.01; got 1\.02: the analysis is in mass fractions \(kg per kg "
     r"of fuel\), not percent\.$"),
])
def test_bad_compositions_raise_value_error(bad, pattern):
    for call in (lambda: cm.stoichiometric_air(bad), lambda: cm.lhv_from_composition(bad),
                 lambda: cm.flue_gas_composition(bad, 1.2)):
        with pytest.raises(ValueError, match=pattern):
            call()


def test_rounded_analysis_up_to_the_slack_is_accepted():
    # Rounded analyses may sum a little above 1; results stay per kg of the given composition.
    assert cm.lhv_from_composition({"C": 0.75, "H": 0.26}) == pytest.approx(
        cm.lhv_from_composition({"C": 0.75}) + cm.lhv_from_composition({"H": 0.26}), rel=1e-12)
    assert cm.stoichiometric_air({"H": 1.0}) > 0.0


def one_by_one(values):
    # Plain float additions in order (the built-in sum() compensates).
    return functools.reduce(operator.add, values, 0.0)


def random_analyses(total_units, scale, count, seed):
    """`count` seeded analyses of seven constituents whose decimal fractions (whole
    multiples of 1/scale, none above 1) sum to total_units/scale, as a user types them."""
    rng = random.Random(seed)
    keys = ["C", "H", "O", "N", "S", "ash", "moisture"]
    out = []
    while len(out) < count:
        cuts = sorted(rng.randint(0, total_units) for _ in range(len(keys) - 1))
        units = [b - a for a, b in zip([0] + cuts, cuts + [total_units])]
        if max(units) <= scale:
            rng.shuffle(units)
            out.append({k: u / scale for k, u in zip(keys, units)})
    return out


def test_an_analysis_typed_to_sum_to_the_limit_is_accepted():
    # Added up one by one these fractions give 1.0100000000000002: it was refused.
    coal = {"C": 0.81, "H": 0.05, "O": 0.05, "N": 0.01, "S": 0.01, "ash": 0.06, "moisture": 0.02}
    assert one_by_one(coal.values()) > 1.01
    assert cm.stoichiometric_air(coal) > 0.0
    analyses = random_analyses(101, 100, 2000, seed=31)
    assert sum(one_by_one(a.values()) > 1.01 for a in analyses) > 100  # the case above is common
    assert all(cm.stoichiometric_air(a) >= 0.0 for a in analyses)


def test_an_analysis_typed_to_sum_past_the_limit_is_refused():
    for a in random_analyses(1011, 1000, 300, seed=32):
        with pytest.raises(ValueError, match=r"^sum\(composition\.values\(\)\) must be <= 1\.01; got 1\.01(1|09999)\d*: "):
            cm.stoichiometric_air(a)


def test_zero_flue_gas_raises_value_error():
    with pytest.raises(ValueError, match="zero total moles"):
        cm.flue_gas_composition({"ash": 1.0}, 1.0)
    with pytest.raises(ValueError):
        cm.adiabatic_flame_temperature({}, 1.0)


def test_argument_conversion():
    assert cm.stoichiometric_air({"H": 1}) == cm.stoichiometric_air({"H": 1.0})
    with pytest.raises(TypeError, match="excess_air_ratio"):
        cm.actual_air(METHANE, "1.1")
    with pytest.raises(TypeError, match="T_air"):
        cm.adiabatic_flame_temperature(METHANE, 1.1, T_air=None)
    with pytest.raises(TypeError, match="composition"):
        cm.stoichiometric_air({"C": "0.5"})


def test_results_are_fresh():
    a = cm.flue_gas_composition(METHANE, 1.2)
    a["CO2"] = 99.0
    assert cm.flue_gas_composition(METHANE, 1.2)["CO2"] < 1.0


def test_constituent_utf8_cannot_hold_is_unknown():
    with pytest.raises(ValueError, match="^unknown constituent '.*' in composition"):
        cm.lhv_from_composition({"\ud800": 1.0})
