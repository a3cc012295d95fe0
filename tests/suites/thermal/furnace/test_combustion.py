import sys
import types

import pytest

from kelvane.core import combustion_model as cm
from kelvane.data import thermal_data_loader
from kelvane.suites.thermal.furnace import combustion
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput

LEDGER = "kelvane.suites.thermal.furnace.fuel_ledger"
MODEL_NAMES = ["lhv_from_composition", "stoichiometric_air", "actual_air", "flue_gas_composition",
               "adiabatic_flame_temperature"]


def design(**kw):
    return FurnaceDesignInput(**kw)


# ------------------------------------------------------------ module surface

def test_public_names_and_tables():
    assert combustion.__all__ == ["FurnaceCombustion", "run_combustion"]
    assert list(combustion._FUEL_HF.items()) == [
        ("natural_gas", -4666.0), ("hydrogen", 0.0), ("ammonia", -2712.0), ("coal", 0.0), ("oil", 0.0),
        ("biomass", 0.0)]
    comps = combustion._FUEL_COMPOSITIONS
    assert list(comps) == ["natural_gas", "hydrogen", "ammonia", "coal", "oil"]
    assert list(comps["natural_gas"].items()) == [("C", 0.749), ("H", 0.251), ("O", 0.0), ("N", 0.0), ("S", 0.0),
                                                  ("ash", 0.0), ("moisture", 0.0)]
    assert list(comps["hydrogen"].items()) == [("H", 1.0)]
    assert list(comps["ammonia"].items()) == [("N", 0.8235), ("H", 0.1765)]
    assert list(comps["coal"].items()) == [("C", 0.8), ("H", 0.05), ("O", 0.05), ("N", 0.01), ("S", 0.01),
                                           ("ash", 0.06), ("moisture", 0.02)]
    assert list(comps["oil"].items()) == [("C", 0.87), ("H", 0.11), ("O", 0.01), ("S", 0.01), ("ash", 0.0),
                                          ("moisture", 0.0)]
    assert "biomass" not in comps
    assert combustion.FurnaceDesignInput is FurnaceDesignInput
    for name in MODEL_NAMES:
        assert getattr(combustion, name) is getattr(cm, name)


# ------------------------------------------------------------ run

def test_default_design_runs_against_the_model():
    d = design()
    r = combustion.run_combustion(d)
    comp = dict(d.fuel_composition)
    assert list(r) == ["theoretical_air", "actual_air", "flue_gas_composition", "adiabatic_flame_temp",
                       "fuel_lhv_mj_kg"]
    assert r["theoretical_air"] == cm.stoichiometric_air(comp)
    assert r["actual_air"] == cm.actual_air(comp, 1.15)
    assert r["flue_gas_composition"] == cm.flue_gas_composition(comp, 1.15)
    assert r["adiabatic_flame_temp"] == cm.adiabatic_flame_temperature(comp, 1.15, T_air=20.0,
                                                                         fuel_hf_kj_per_kg=-4666.0)
    assert r["fuel_lhv_mj_kg"] == pytest.approx(49.98, rel=5e-3)
    assert 1700.0 < r["adiabatic_flame_temp"] < 2000.0
    assert d.fuel_composition == FurnaceDesignInput().fuel_composition


def test_class_holds_input_by_reference_and_reruns():
    d = design()
    fc = combustion.FurnaceCombustion(design_input=d)
    assert fc._input is d
    a, b = fc.run(), fc.run()
    assert a == b and a is not b and a["flue_gas_composition"] is not b["flue_gas_composition"]


@pytest.mark.parametrize("fuel, hf", [
    ("natural_gas", -4666.0), ("ammonia", -2712.0), ("hydrogen", 0.0), ("coal", 0.0), ("oil", 0.0),
    ("biomass", 0.0), ("electric", 0.0),
])
def test_calls_the_model_in_order_with_converted_composition(monkeypatch, fuel, hf):
    calls = []

    def recorder(name, result):
        def fn(*args, **kwargs):
            calls.append((name, args, kwargs))
            return result
        return fn

    flue = {"CO2": 1, "N2": "0.5", "O2": 0.25}
    for name, res in zip(MODEL_NAMES, [40, 10, 12, flue, 1800]):
        monkeypatch.setattr(combustion, name, recorder(name, res))
    d = design(fuel_type=fuel, fuel_composition={"C": 0.7, "H": 0.3}, excess_air_ratio=1.3, ambient_temp=20)
    r = combustion.run_combustion(d)
    assert [c[0] for c in calls] == MODEL_NAMES
    comp = calls[0][1][0]
    assert comp == {"C": 0.7, "H": 0.3} and comp is not d.fuel_composition
    assert all(c[1][0] is comp for c in calls)
    assert calls[0][1:] == ((comp,), {"fuel_hf_kj_per_kg": hf})
    assert calls[1][1:] == ((comp,), {})
    assert calls[2][1:] == ((comp, 1.3), {}) and calls[3][1:] == ((comp, 1.3), {})
    assert calls[4][1:] == ((comp, 1.3), {"T_air": 20.0, "fuel_hf_kj_per_kg": hf})
    assert r == {"theoretical_air": 10.0, "actual_air": 12.0,
                 "flue_gas_composition": {"CO2": 1.0, "N2": 0.5, "O2": 0.25},
                 "adiabatic_flame_temp": 1800.0, "fuel_lhv_mj_kg": 40.0}
    assert all(type(v) is float for v in r["flue_gas_composition"].values())
    assert r["flue_gas_composition"] is not flue
    assert type(r["theoretical_air"]) is float


def test_given_lhv_is_used_without_calling_the_model(monkeypatch):
    def forbidden(*a, **k):
        raise AssertionError("lhv_from_composition called")
    monkeypatch.setattr(combustion, "lhv_from_composition", forbidden)
    r = combustion.run_combustion(design(fuel_lhv=46.0))
    assert r["fuel_lhv_mj_kg"] == 46.0


def test_integer_fractions_become_floats(monkeypatch):
    seen = []
    monkeypatch.setattr(combustion, "stoichiometric_air", lambda c: seen.append(c) or 34.0)
    combustion.run_combustion(design(fuel_type="hydrogen", fuel_composition={"H": 1}))
    assert seen == [{"H": 1.0}] and type(seen[0]["H"]) is float


def test_run_errors_pass_through():
    with pytest.raises(ValueError, match="sub-stoichiometric combustion is not modelled"):
        combustion.run_combustion(design(excess_air_ratio=0.9))
    broken = design().model_copy(update={"fuel_composition": None})
    with pytest.raises((AttributeError, TypeError)):
        combustion.run_combustion(broken)
    with pytest.raises(ValueError):
        combustion.run_combustion(design().model_copy(update={"fuel_composition": {"C": "x"}}))
    # A methane analysis in percent, with or without a stated heating value.
    for kw in ({}, {"fuel_lhv": 50.0}):
        with pytest.raises(ValueError, match=r"^composition\['C'\] must be in \[0, 1\]; got 74\.9: the analysis is in mass "):
            combustion.run_combustion(design(fuel_composition={"C": 74.9, "H": 25.1}, **kw))


def test_a_coal_analysis_typed_to_sum_to_1_01_runs():
    # Added up one by one its fractions give 1.0100000000000002; 1.011 stays refused.
    coal = {"C": 0.81, "H": 0.05, "O": 0.05, "N": 0.01, "S": 0.01, "ash": 0.06, "moisture": 0.02}
    out = combustion.run_combustion(design(fuel_type="coal", fuel_composition=coal))
    assert out["fuel_lhv_mj_kg"] > 0.0
    with pytest.raises(ValueError, match=r"^sum\(composition\.values\(\)\) must be <= 1\.01; got 1\.011\d*: "):
        combustion.run_combustion(design(fuel_type="coal", fuel_composition={**coal, "C": 0.811}))


# ------------------------------------------------------------ reference table

@pytest.fixture
def table_rows(monkeypatch):
    rows = []
    monkeypatch.setattr(thermal_data_loader, "load_thermal_table", lambda name: rows if name == "combustion_coefficients"
                        else pytest.fail(name))
    return rows


def row(fuel, lhv="50", co2="0.2", price="0.3", tad="1900", **extra):
    return {"fuel_type": fuel, "lhv_mj_kg": lhv, "co2_factor_kg_per_kwh": co2, "price_yuan_per_kwh": price,
            "tad_ref_c": tad, **extra}


def test_reference_table_parsing(table_rows):
    table_rows += [row("natural_gas", source="a"), row("electric", lhv="", co2=" 0.57 ", price="0", tad=None),
                   row("coal", price="", source="c"), row("natural_gas", lhv="49", source="b")]
    t = combustion._fuel_reference_table()
    assert list(t) == ["natural_gas", "electric", "coal"]
    assert t["natural_gas"] == {"lhv_mj_kg": 49.0, "co2_factor_kg_per_kwh": 0.2, "price_yuan_per_kwh": 0.3,
                                "tad_ref_c": 1900.0, "source": "b"}
    assert list(t["electric"].items()) == [("lhv_mj_kg", None), ("co2_factor_kg_per_kwh", 0.57),
                                           ("price_yuan_per_kwh", 0.0), ("tad_ref_c", None), ("source", "")]
    assert t["coal"]["price_yuan_per_kwh"] == 0.0


def test_reference_table_errors(table_rows):
    r = row("oil")
    del r["tad_ref_c"]
    table_rows.append(r)
    with pytest.raises(KeyError, match="tad_ref_c"):
        combustion._fuel_reference_table()
    table_rows[:] = [row("oil", co2="abc")]
    with pytest.raises(ValueError):
        combustion._fuel_reference_table()


def test_shipped_reference_table_is_read_afresh():
    a, b = combustion._fuel_reference_table(), combustion._fuel_reference_table()
    assert a == b and a is not b
    assert set(a) <= set(combustion._FUEL_COMPOSITIONS) | {"electric"}
    assert "electric" in a and a["electric"]["lhv_mj_kg"] is None


# ------------------------------------------------------------ fuel switching

def test_assessment_without_fuel_ledger_raises_import_error(monkeypatch):
    # The heat balance is imported inside the call; with it unavailable the call fails with the import error.
    monkeypatch.setitem(sys.modules, LEDGER, None)
    with pytest.raises(ImportError) as e:
        combustion.fuel_switching_assessment(design())
    assert LEDGER in str(e.value)


FUEL_INPUT = {"natural_gas": 600.0, "hydrogen": 580.0, "ammonia": 650.0, "coal": 700.0, "oil": 620.0}


@pytest.fixture
def ledger(monkeypatch):
    """A stand-in heat balance: fuel input by fuel type, useful 500 kW, wall loss 30 kW."""
    seen = []

    def run_fuel_ledger(d):
        seen.append(d)
        return {"fuel_ledger": {"fuel_input": FUEL_INPUT[d.fuel_type], "useful": 500.0, "wall_loss": 30}}

    mod = types.ModuleType(LEDGER)
    mod.run_fuel_ledger = run_fuel_ledger
    monkeypatch.setitem(sys.modules, LEDGER, mod)
    return seen


@pytest.fixture
def table(monkeypatch):
    t = {"natural_gas": {"co2_factor_kg_per_kwh": 0.2, "price_yuan_per_kwh": 0.35, "source": "ng"},
         "hydrogen": {"co2_factor_kg_per_kwh": 0.0, "price_yuan_per_kwh": 0.9, "source": "h2"},
         "ammonia": {"co2_factor_kg_per_kwh": 0.0, "price_yuan_per_kwh": 0.77, "source": "nh3"},
         "electric": {"co2_factor_kg_per_kwh": 0.5703, "price_yuan_per_kwh": 0.8, "source": "grid"}}
    monkeypatch.setattr(combustion, "_fuel_reference_table", lambda: t)
    return t


def test_assessment_rows_and_baseline(ledger, table):
    d = design(annual_operating_hours=8000)
    out = combustion.fuel_switching_assessment(d, ["hydrogen", "natural_gas"])
    assert list(out) == ["scenarios", "current_fuel", "current_annual_co2_tonne", "current_annual_cost_yuan"]
    rows = out["scenarios"]
    assert [r["fuel"] for r in rows] == ["natural_gas", "hydrogen"]
    ng = rows[0]
    assert list(ng) == ["fuel", "is_current", "lhv_mj_kg", "fuel_input_kw", "annual_energy_kwh",
                        "co2_factor_kg_per_kwh", "annual_co2_tonne", "price_yuan_per_kwh", "annual_cost_yuan",
                        "source"]
    assert ng["is_current"] is True and rows[1]["is_current"] is False
    assert ng["annual_energy_kwh"] == 600.0 * 8000.0
    assert ng["annual_co2_tonne"] == 600.0 * 8000.0 / 1000.0 * 0.2
    assert ng["annual_cost_yuan"] == 600.0 * 8000.0 * 0.35
    assert ng["source"] == "ng"
    assert ng["lhv_mj_kg"] == pytest.approx(49.98, rel=5e-3)
    assert rows[1]["lhv_mj_kg"] == pytest.approx(119.95, rel=5e-3)
    assert out["current_fuel"] == "natural_gas"
    assert out["current_annual_cost_yuan"] == ng["annual_cost_yuan"]
    assert out["current_annual_co2_tonne"] == ng["annual_co2_tonne"]
    # Each candidate balances on a copy carrying its reference composition; the input is unchanged.
    assert [x.fuel_type for x in ledger] == ["hydrogen", "natural_gas"]
    assert ledger[0].fuel_composition == {"H": 1.0}
    assert d.fuel_type == "natural_gas" and d == design(annual_operating_hours=8000)


def test_annual_co2_by_hand(ledger, monkeypatch):
    monkeypatch.setattr(combustion, "_fuel_reference_table",
                        lambda: {"coal": {"co2_factor_kg_per_kwh": 0.2, "price_yuan_per_kwh": 0.1, "source": ""}})
    FUEL = dict(FUEL_INPUT, coal=1000.0)
    monkeypatch.setattr(sys.modules[LEDGER], "run_fuel_ledger",
                        lambda d: {"fuel_ledger": {"fuel_input": FUEL[d.fuel_type]}})
    r = combustion.fuel_switching_assessment(design(annual_operating_hours=8000.0), ["coal"])["scenarios"][0]
    assert r["annual_energy_kwh"] == 8000000.0 and r["annual_co2_tonne"] == 1600.0


def test_no_current_row_takes_the_cheapest(ledger, table):
    out = combustion.fuel_switching_assessment(design(), ["hydrogen", "ammonia"])
    cheapest = out["scenarios"][0]
    assert cheapest["fuel"] == "ammonia"  # 650 * 0.77 < 580 * 0.9
    assert out["current_annual_cost_yuan"] == cheapest["annual_cost_yuan"]
    assert out["current_annual_co2_tonne"] == cheapest["annual_co2_tonne"]


def test_electric_scenario(ledger, table):
    d = design(annual_operating_hours=1000.0)
    out = combustion.fuel_switching_assessment(d, ["electric"])
    (r,) = out["scenarios"]
    assert r == {"fuel": "electric", "is_current": False, "lhv_mj_kg": None, "fuel_input_kw": 530.0,
                 "annual_energy_kwh": 530000.0, "co2_factor_kg_per_kwh": 0.5703,
                 "annual_co2_tonne": 530000.0 / 1000.0 * 0.5703, "price_yuan_per_kwh": 0.8,
                 "annual_cost_yuan": 530000.0 * 0.8, "source": "grid"}
    assert ledger == [d] and ledger[0] is d
    del table["electric"]
    with pytest.raises(KeyError, match="electric"):
        combustion.fuel_switching_assessment(d, ["electric"])


def test_missing_table_entry_gives_zero_cost_and_sorts_first(ledger, table):
    out = combustion.fuel_switching_assessment(design(), ["natural_gas", "oil", "oil"])
    rows = out["scenarios"]
    assert [r["fuel"] for r in rows] == ["oil", "oil", "natural_gas"]
    assert rows[0]["co2_factor_kg_per_kwh"] == 0.0 and rows[0]["price_yuan_per_kwh"] == 0.0
    assert rows[0]["source"] == "" and rows[0]["annual_cost_yuan"] == 0.0


def test_duplicate_current_fuel_baseline_is_first_in_sorted_order(ledger, table):
    out = combustion.fuel_switching_assessment(design(), ["natural_gas", "natural_gas"])
    assert len(out["scenarios"]) == 2
    assert out["current_annual_cost_yuan"] == out["scenarios"][0]["annual_cost_yuan"]


def test_given_lhv_applies_to_every_candidate(ledger, table):
    out = combustion.fuel_switching_assessment(design(fuel_lhv=50.0), ["hydrogen", "ammonia"])
    assert [r["lhv_mj_kg"] for r in out["scenarios"]] == [50.0, 50.0]


def test_default_candidates_follow_table_order(ledger, table):
    table["biomass"] = {"co2_factor_kg_per_kwh": 0.0, "price_yuan_per_kwh": 0.1, "source": ""}
    with pytest.raises(ValueError) as e:
        combustion.fuel_switching_assessment(design())
    assert str(e.value) == "no composition defined for fuel 'biomass'"
    del table["biomass"]
    out = combustion.fuel_switching_assessment(design())
    assert sorted(r["fuel"] for r in out["scenarios"]) == sorted(table)


@pytest.mark.parametrize("alternatives, error, text", [
    (["Electric"], ValueError, "no composition defined for fuel 'Electric'"),
    ([], IndexError, "list index out of range"),
    (("natural_gas",), TypeError, "Argument 'alternatives' has incorrect type (expected list, got tuple)"),
    ({"natural_gas"}, TypeError, "Argument 'alternatives' has incorrect type (expected list, got set)"),
])
def test_assessment_errors(ledger, table, alternatives, error, text):
    with pytest.raises(error) as e:
        combustion.fuel_switching_assessment(design(), alternatives)
    assert str(e.value) == text


def test_hours_must_be_a_number(ledger, table):
    bad = design().model_copy(update={"annual_operating_hours": None})
    with pytest.raises(TypeError):
        combustion.fuel_switching_assessment(bad, ["natural_gas"])
    assert ledger == []
