import math
import sys
import types
import warnings

import pytest

from kelvane import _typecheck
from kelvane.suites.thermal.furnace import combustion, fuel_ledger as fl
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput


def design(**kw):
    return FurnaceDesignInput(**kw)


def fake_parts(monkeypatch, lhv=50.0, air=19.0, flux=2000.0):
    """Stand-in combustion and wall models with fixed figures."""
    comb = {"fuel_lhv_mj_kg": lhv, "actual_air": air}
    monkeypatch.setattr(fl, "run_combustion", lambda d: comb)

    class Wall:
        def __init__(self, d):
            pass

        def run(self):
            return types.SimpleNamespace(heat_flux=flux)

    monkeypatch.setattr(fl, "FurnaceWall", Wall)
    return comb


def test_module_load():
    assert fl.__all__ == ["FurnaceFuelLedger", "run_fuel_ledger", "furnace_design"]
    for name, key in [("_CP_FLUE", "furnace_cp_flue_kj_kgk"), ("_CP_AIR", "furnace_cp_air_kj_kgk"),
                      ("_OTHER_FRACTION", "furnace_other_loss_fraction"),
                      ("_PREHEAT_TEMP", "furnace_air_preheat_ref_c")]:
        assert getattr(fl, name) == float(fl._FUR_ENG[key])
        assert type(getattr(fl, name)) is float


def test_default_design_closes():
    d = design()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = fl.run_fuel_ledger(d)
    assert list(r) == ["fuel_ledger", "thermal_efficiency", "fuel_ledger_residual", "fuel_input_kw",
                       "fuel_lhv_mj_kg", "mdot_fuel_kg_s", "mdot_flue_kg_s", "flue_gas_temp", "wall", "combustion"]
    b = r["fuel_ledger"]
    assert list(b) == ["fuel_input", "useful", "flue_gas", "wall_loss", "other"]
    assert b["fuel_input"] == pytest.approx(b["useful"] + b["flue_gas"] + b["wall_loss"] + b["other"], rel=1e-12)
    assert b["other"] == pytest.approx(fl._OTHER_FRACTION * b["fuel_input"])
    assert r["fuel_input_kw"] == b["fuel_input"]
    assert r["flue_gas_temp"] == 0.7 * d.operating_temperature
    assert r["mdot_flue_kg_s"] == pytest.approx(r["mdot_fuel_kg_s"] * (r["combustion"]["actual_air"] + 1.0))
    assert r["fuel_ledger"]["wall_loss"] == pytest.approx(
        r["wall"].heat_flux * d.wall_area_m2 / 1000.0)
    assert r["fuel_ledger_residual"] < 1e-12
    assert r["thermal_efficiency"] == pytest.approx(b["useful"] / b["fuel_input"] * 100.0)


def test_balance_by_hand(monkeypatch):
    # LHV 50 MJ/kg, 19 kg air per kg fuel (20 kg flue gas), flue 500 K above ambient at
    # 1.26 kJ/(kg K): 12,600 kJ of flue loss per kg fuel; other losses 3 % of the fuel input;
    # 2 kW/m2 through 10 m2 of wall. mdot = (480 + 20) / (50,000 x 0.97 - 12,600) kg/s.
    comb = fake_parts(monkeypatch)
    d = design(flue_gas_temp=520.0, ambient_temp=20.0, useful_heat_load=480.0, wall_area_m2=10.0)
    assert (fl._CP_FLUE, fl._OTHER_FRACTION) == (1.26, 0.03)
    r = fl.FurnaceFuelLedger(d).run()
    assert r["combustion"] is comb
    assert r["fuel_ledger"]["wall_loss"] == 20.0
    assert r["mdot_fuel_kg_s"] == pytest.approx(0.0139275766016713, rel=1e-13)
    assert r["fuel_input_kw"] == pytest.approx(696.378830083565, rel=1e-13)
    assert r["fuel_ledger"]["flue_gas"] == pytest.approx(175.487465181058, rel=1e-13)
    assert r["fuel_ledger"]["other"] == pytest.approx(20.8913649025070, rel=1e-13)
    assert r["thermal_efficiency"] == pytest.approx(68.928, rel=1e-13)
    assert r["fuel_lhv_mj_kg"] == 50.0 and r["flue_gas_temp"] == 520.0


@pytest.mark.parametrize("given, operating, expected", [(None, 1000.0, 700.0), (0, 1000.0, 0.0), (650, 1000.0, 650.0)])
def test_flue_gas_temperature(given, operating, expected):
    t = fl.FurnaceFuelLedger(design(flue_gas_temp=given, operating_temperature=operating))._flue_gas_temp()
    assert t == expected and type(t) is float


@pytest.mark.parametrize("diameter, length, expected", [
    (2.0, 3.0, 2000.0 * math.pi * 6.0 / 1000.0),
    (None, 3.0, 0.0),
    (0.0, 3.0, 0.0),
    (2.0, None, 2000.0 * math.pi * 2.0 / 1000.0),
    (2.0, 0.0, 2000.0 * math.pi * 2.0 / 1000.0),
])
def test_cylinder_wall_loss(diameter, length, expected):
    led = fl.FurnaceFuelLedger(types.SimpleNamespace(wall_diameter_m=diameter, wall_length_m=length))
    assert led._cyl_wall_loss_kw(types.SimpleNamespace(heat_flux=2000.0)) == pytest.approx(expected, rel=1e-15)


def test_cylindrical_geometry_uses_shell_area(monkeypatch):
    fake_parts(monkeypatch)
    d = design(wall_geometry="cylindrical", wall_diameter_m=2.0, wall_length_m=3.0)
    r = fl.run_fuel_ledger(d)
    assert r["fuel_ledger"]["wall_loss"] == pytest.approx(2000.0 * math.pi * 6.0 / 1000.0)


INFEASIBLE = ("heat balance infeasible: flue + other losses exceed fuel LHV (denominator = {} kJ/kg). "
              "Check flue temp / excess air.")


@pytest.mark.parametrize("lhv, cp, other, message", [
    # cp 1.0 and no other losses: D = LHV * 1000 - 20 * 500 kJ/kg, zero or just below it.
    (10.0, 1.0, 0.0, INFEASIBLE.format("0.0")),
    (1.0, 1.0, 0.0, INFEASIBLE.format("-9000.0")),
    (9.9999, 1.0, 0.0, INFEASIBLE.format("-0.1")),
    # A wet sludge, and a fuel with no heat at all: with a flue gas hotter than the air the
    # denominator is negative, so the balance is infeasible. cp 1.26 and 3 % other losses:
    # D = -287 * 0.97 - 20 * 1.26 * 500 = -12878.39 and 0 - 12600 kJ/kg.
    (-0.287, 1.26, 0.03, INFEASIBLE.format("-12878.4")),  # a large negative fuel flow before
    (0.0, 1.26, 0.03, INFEASIBLE.format("-12600.0")),
    (-1e300, 1.26, 0.03, INFEASIBLE.format(f"{-1e303 * 0.97 - 12600.0:.1f}")),
    (math.nan, 1.26, 0.03, "fuel_lhv_mj_kg must be a number; got nan."),
    (-math.inf, 1.26, 0.03, "fuel_lhv_mj_kg must be a finite number; got -inf."),
])
def test_a_balance_with_no_positive_denominator_is_refused(monkeypatch, lhv, cp, other, message):
    fake_parts(monkeypatch, lhv=lhv)
    monkeypatch.setattr(fl, "_CP_FLUE", cp)
    monkeypatch.setattr(fl, "_OTHER_FRACTION", other)
    with pytest.raises(ValueError) as e:
        fl.run_fuel_ledger(design(flue_gas_temp=520.0, ambient_temp=20.0))
    assert str(e.value) == message


@pytest.mark.parametrize("name, fake", [
    ("combustion['actual_air']", dict(air=math.nan)), ("_CP_FLUE", dict(cp=math.nan)),
    ("_OTHER_FRACTION", dict(other=math.nan)),
])
def test_a_nan_term_of_the_denominator_is_refused_by_name(monkeypatch, name, fake):
    # It passed the infeasibility test and came out as a NaN fuel flow.
    fake_parts(monkeypatch, air=fake.get("air", 19.0))
    monkeypatch.setattr(fl, "_CP_FLUE", fake.get("cp", 1.26))
    monkeypatch.setattr(fl, "_OTHER_FRACTION", fake.get("other", 0.03))
    with pytest.raises(ValueError) as e:
        fl.run_fuel_ledger(design(flue_gas_temp=520.0, ambient_temp=20.0))
    assert str(e.value) == f"{name} must be a number; got nan."


def test_slightly_positive_denominator_passes(monkeypatch):
    fake_parts(monkeypatch, lhv=10.000001)
    monkeypatch.setattr(fl, "_CP_FLUE", 1.0)
    monkeypatch.setattr(fl, "_OTHER_FRACTION", 0.0)
    r = fl.run_fuel_ledger(design(flue_gas_temp=520.0, ambient_temp=20.0))
    assert r["mdot_fuel_kg_s"] > 100.0


def test_closure_warning(monkeypatch):
    # A huge useful load nearly cancelled by a negative wall loss: the left-to-right sum
    # drops the flue loss, so the closure check sees a residual far above 1 %.
    fake_parts(monkeypatch, flux=-1e22 + 4e6)
    d = design(useful_heat_load=1e19, wall_area_m2=1.0, flue_gas_temp=520.0, ambient_temp=20.0)
    with pytest.warns(UserWarning) as rec:
        r = fl.FurnaceFuelLedger(d).run()
    assert r["fuel_ledger_residual"] > 0.01
    assert len(rec) == 1 and rec[0].filename == __file__
    assert str(rec[0].message) == (f"heat-balance closure residual = {r['fuel_ledger_residual']:.3f} (> 1%): "
                                   "check furnace inputs (operating temp, wall layers, useful load)")


def test_negative_and_zero_loads(monkeypatch):
    fake_parts(monkeypatch, flux=2000.0)
    # A negative useful load is refused, not balanced into a negative fuel input.
    with pytest.raises(ValueError, match=r"^useful_heat_load must be >= 0 kW; got -100\.0: "):
        fl.run_fuel_ledger(design(useful_heat_load=-100.0, wall_area_m2=10.0, flue_gas_temp=520.0))
    # No useful load and no wall: the fuel input is zero and the residual divides by it.
    with pytest.raises(ZeroDivisionError):
        fl.run_fuel_ledger(design(useful_heat_load=0.0, wall_area_m2=0.0, flue_gas_temp=520.0))


HOTTER = ": the furnace must be hotter than its surroundings (ambient_temp)."
FLUE = ": the flue gas must leave hotter than the air it came from (ambient_temp)."


@pytest.mark.parametrize("fields, text", [
    # 100.48 % efficiency and negative flue and wall losses if balanced
    (dict(operating_temperature=-50.0), "operating_temperature must be > 20 °C; got -50.0" + HOTTER),
    (dict(operating_temperature=20), "operating_temperature must be > 20 °C; got 20.0" + HOTTER),
    (dict(operating_temperature=25.0), "flue_gas_temp (0.7 x operating_temperature) must be > 20 °C; got 17.5" + FLUE),
    (dict(flue_gas_temp=15.0), "flue_gas_temp must be > 20 °C; got 15.0" + FLUE),
    (dict(flue_gas_temp=0), "flue_gas_temp must be > 20 °C; got 0.0" + FLUE),
    (dict(ambient_temp=18.5, flue_gas_temp=18.5), "flue_gas_temp must be > 18.5 °C; got 18.5" + FLUE),
    (dict(useful_heat_load=-500.0), "useful_heat_load must be >= 0 kW; got -500.0: a useful load cannot be negative."),
    # unvalidated copies can still carry what the record refuses
    (dict(useful_heat_load=math.nan), "useful_heat_load must be a number; got nan."),
    (dict(operating_temperature=math.inf), "operating_temperature must be a finite number; got inf."),
    (dict(flue_gas_temp=math.nan), "flue_gas_temp must be a number; got nan."),
    # the combustion air's temperature is the record's field, not the flame model's T_air
    (dict(ambient_temp=math.inf), "ambient_temp must be a finite number; got inf."),
    (dict(ambient_temp=math.nan), "ambient_temp = nan °C is not a temperature."),
])
def test_impossible_operating_points(monkeypatch, fields, text):
    walls = []
    monkeypatch.setattr(fl, "FurnaceWall", lambda d: walls.append(d))
    d = design().model_copy(update=fields)
    for run in (fl.run_fuel_ledger, fl.furnace_design):
        with pytest.raises(ValueError) as err:
            run(d)
        assert type(err.value) is ValueError and str(err.value) == text
    assert walls == []  # refused before the wall is worked out


@pytest.mark.parametrize("area, text", [(-60.0, "wall_area_m2 must be >= 0 m²; got -60.0."),
                                        (math.nan, "wall_area_m2 must be >= 0 m²; got nan."),
                                        (math.inf, "wall_area_m2 must be a finite number >= 0 m²; got inf.")])
def test_impossible_wall_area(area, text):
    d = design().model_copy(update={"wall_area_m2": area})
    for call in (fl.run_fuel_ledger, fl.furnace_chamber_volume_m3, fl.radiation_assessment):
        with pytest.raises(ValueError) as err:
            call(d)
        assert str(err.value) == text
    # a given chamber volume still leaves the area to the radiation figures
    with pytest.raises(ValueError, match="wall_area_m2"):
        fl.radiation_assessment(d.model_copy(update={"chamber_volume_m3": 8.0}))


@pytest.mark.parametrize("fields, text", [
    (dict(wall_area_m2=1e308), "the wall loss = inf kW is not a finite number: the wall area or its heat flux is too large"),
    (dict(useful_heat_load=1.7e308, wall_area_m2=0.0),
     "the fuel input = inf kW is not a finite number: useful_heat_load = 1.7e+308 kW plus the wall loss = 0.0 kW "
     "is too large"),
])
def test_overflowing_balance(fields, text):
    # finite inputs that pass the record, whose balance would come out infinite
    with pytest.raises(ValueError) as err:
        fl.run_fuel_ledger(design(**fields))
    assert str(err.value) == text


def test_errors_pass_through_in_order(monkeypatch):
    def bad_combustion(d):
        raise RuntimeError("combustion failed")

    monkeypatch.setattr(fl, "run_combustion", bad_combustion)
    with pytest.raises(RuntimeError, match="combustion failed"):
        fl.run_fuel_ledger(design())
    monkeypatch.setattr(fl, "run_combustion", lambda d: {"actual_air": 19.0})
    with pytest.raises(KeyError):
        fl.run_fuel_ledger(design())


def test_flat_wall_without_area_is_a_type_error(monkeypatch):
    fake_parts(monkeypatch)
    d = types.SimpleNamespace(**{**design().__dict__, "wall_area_m2": None})
    with pytest.raises(TypeError):
        fl.run_fuel_ledger(d)


def test_fuel_switching_assessment_end_to_end():
    d = design(annual_operating_hours=8000)
    out = combustion.fuel_switching_assessment(d, ["hydrogen", "natural_gas", "electric"])
    rows = {r["fuel"]: r for r in out["scenarios"]}
    ng = fl.run_fuel_ledger(d)
    assert rows["natural_gas"]["fuel_input_kw"] == ng["fuel_input_kw"]
    b = ng["fuel_ledger"]
    assert rows["electric"]["fuel_input_kw"] == b["useful"] + b["wall_loss"]
    assert rows["hydrogen"]["fuel_input_kw"] > 0
    assert out["current_fuel"] == "natural_gas"


# ------------------------------------------------------------ design result

RECOVERY = "kelvane.suites.thermal.furnace.recovery"

RESULT_KEYS = ["fuel_ledger", "thermal_efficiency", "fuel_ledger_residual", "theoretical_air", "actual_air",
               "flue_gas_composition", "adiabatic_flame_temp", "flue_gas_temp", "fuel_input_kw", "fuel_lhv_mj_kg",
               "wall_outer_surface_temp", "wall_heat_flux", "wall_temp_profile", "wall_used_fem",
               "energy_saving_potential"]


def test_design_without_recovery_never_loads_it(monkeypatch):
    monkeypatch.setitem(sys.modules, RECOVERY, None)  # any import attempt would fail
    d = design(include_heat_recovery=False)
    r = fl.furnace_design(d)
    b = fl.run_fuel_ledger(d)
    assert type(r).__name__ == "FurnaceDesignResult"
    assert r.fuel_input_kw == b["fuel_input_kw"] and r.thermal_efficiency == b["thermal_efficiency"]
    assert r.recovery_heat is None
    assert [e["measure"] for e in r.energy_saving_potential] == ["combustion_air_preheat", "oxygen_enrichment"]
    assert r.wall_temp_profile == [float(t) for t in b["wall"].temp_profile]
    assert len(r.wall_temp_profile) == len(d.wall_layers) + 1
    assert r.wall_used_fem is False
    assert r.flue_gas_composition == b["combustion"]["flue_gas_composition"]


def test_design_mapping_keys(monkeypatch):
    seen = {}
    monkeypatch.setattr(fl.FurnaceDesignResult, "model_validate",
                        classmethod(lambda cls, m: seen.setdefault("m", m)))
    with _typecheck.suspended():  # the result is the stand-in's mapping
        m = fl.furnace_design(design())
    assert list(m) == RESULT_KEYS
    assert list(m["fuel_ledger"]) == ["fuel_input", "useful", "flue_gas", "wall_loss", "other"]


def test_saving_potential_by_hand():
    balance = {"fuel_ledger": {"fuel_input": 1000.0, "flue_gas": 190.0}, "mdot_fuel_kg_s": 0.02,
               "combustion": {"actual_air": 18.0, "theoretical_air": 15.0}}
    d = types.SimpleNamespace(ambient_temp=20.0, excess_air_ratio=1.2)
    air, oxy = fl._saving_potential(d, balance)
    s_air = 0.02 * 18.0 * fl._CP_AIR * (fl._PREHEAT_TEMP - 20.0)
    assert air == {"measure": "combustion_air_preheat", "saving_kw": s_air, "saving_pct": s_air / 1000.0 * 100}
    assert oxy["measure"] == "oxygen_enrichment"
    assert oxy["saving_kw"] == pytest.approx(190.0 * 1.5 / 19.0, rel=1e-12)
    assert oxy["saving_pct"] == pytest.approx(oxy["saving_kw"] / 10.0, rel=1e-12)


@pytest.mark.parametrize("alpha, ambient", [(1.05, None), (1.0, None), (0.9, None), (1.2, "hot")])
def test_saving_potential_clamps_at_zero(alpha, ambient):
    balance = {"fuel_ledger": {"fuel_input": 1000.0, "flue_gas": 190.0}, "mdot_fuel_kg_s": 0.02,
               "combustion": {"actual_air": 18.0, "theoretical_air": 15.0}}
    t = fl._PREHEAT_TEMP + 10.0 if ambient else 20.0
    air, oxy = fl._saving_potential(types.SimpleNamespace(ambient_temp=t, excess_air_ratio=alpha), balance)
    if ambient:
        assert air["saving_kw"] == 0.0 and air["saving_pct"] == 0.0
    else:
        ratio = (1 + 1.0 * 15.0) / (1 + alpha * 15.0)
        assert oxy["saving_kw"] == pytest.approx(max(190.0 * (1 - ratio), 0.0), abs=1e-12)


@pytest.mark.parametrize("heat, expected", [(None, 0.0), (0, 0.0), (50.0, 50.0)])
def test_design_with_recovery_merges_figures(monkeypatch, heat, expected):
    calls = []

    class FurnaceRecovery:
        def __init__(self, design_input, balance):
            calls.append((design_input, balance))

        def run(self):
            return {"recovery_heat": heat, "recovery_type": "air_preheater"}

    mod = types.ModuleType(RECOVERY)
    mod.FurnaceRecovery = FurnaceRecovery
    monkeypatch.setitem(sys.modules, RECOVERY, mod)
    d = design(include_heat_recovery=True, heat_recovery_type="air_preheater")
    r = fl.furnace_design(d)
    assert calls[0][0] is d and list(calls[0][1])[0] == "fuel_ledger"
    last = r.energy_saving_potential[-1]
    assert len(r.energy_saving_potential) == 3
    assert last == {"measure": "heat_recovery_air_preheater", "saving_kw": expected,
                    "saving_pct": expected / r.fuel_ledger["fuel_input"] * 100}
    assert r.recovery_heat == heat and r.recovery_type == "air_preheater"


def test_design_with_real_recovery():
    r = fl.furnace_design(design(include_heat_recovery=True))
    assert r.recovery_heat > 0
    assert r.energy_saving_potential[-1]["saving_kw"] == r.recovery_heat


def test_recovery_without_heat_key_is_a_key_error(monkeypatch):
    mod = types.ModuleType(RECOVERY)
    mod.FurnaceRecovery = lambda d, b: types.SimpleNamespace(run=lambda: {})
    monkeypatch.setitem(sys.modules, RECOVERY, mod)
    with pytest.raises(KeyError):
        fl.furnace_design(design(include_heat_recovery=True))


# ------------------------------------------------------------ flue oxygen and O2 trim

@pytest.mark.parametrize("flue, expected", [
    ({"CO2": 0.08, "N2": 0.72, "O2": 0.04}, 0.04 / 0.84 * 100),
    ({"CO2": 0.08, "N2": 0.72, "O2": 0.04, "H2O": 0.15, "SO2": 0.01}, 0.04 / 0.84 * 100),
    ({"CO2": 8, "N2": 72, "O2": 4}, 0.04 / 0.84 * 100),
    ({"O2": 1.0}, 100.0),
])
def test_flue_o2_dry(flue, expected):
    assert fl.flue_o2_dry_pct(flue) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("flue", [{}, {"H2O": 1.0}, {"CO2": -1.0, "O2": 0.5}])
def test_flue_o2_without_dry_gas(flue):
    with pytest.raises(ValueError, match="^flue composition has no dry-gas species$"):
        fl.flue_o2_dry_pct(flue)


@pytest.mark.parametrize("key", ["O2", "CO2", "N2"])
def test_flue_o2_with_a_nan_amount_names_the_species(key):
    # A NaN amount gave a NaN percentage.
    flue = {"CO2": 0.1, "N2": 0.7, "O2": 0.03, key: math.nan}
    with pytest.raises(ValueError) as err:
        fl.flue_o2_dry_pct(flue)
    assert str(err.value) == f"flue_composition['{key}'] must be a number; got nan."


class D(dict):
    pass


@pytest.mark.parametrize("bad", [None, D(O2=1.0), [("O2", 1.0)]])
def test_plain_dict_arguments(bad):
    with pytest.raises(TypeError, match="flue_composition"):
        fl.flue_o2_dry_pct(bad)
    with pytest.raises(TypeError, match="fuel_composition"):
        fl.excess_air_for_flue_o2(bad, 3.0)


def test_excess_air_inverts_the_flue_oxygen():
    fuel = design().fuel_composition
    from kelvane.core.combustion_model import flue_gas_composition
    for target in (0.5, 3.0, 10.0):
        alpha = fl.excess_air_for_flue_o2(fuel, target)
        assert 1.0 <= alpha <= 3.0
        assert fl.flue_o2_dry_pct(flue_gas_composition(fuel, alpha)) == pytest.approx(target, abs=1e-6)


@pytest.mark.parametrize("target, shown", [(0, "0.0"), (21, "21.0"), (25.0, "25.0"), (float("nan"), "nan")])
def test_excess_air_target_range(target, shown):
    with pytest.raises(ValueError) as e:
        fl.excess_air_for_flue_o2({"C": 1.0}, target)
    assert str(e.value) == f"target O2 = {shown} outside (0, 21) vol%"


def test_excess_air_search_error_keeps_its_cause():
    with pytest.raises(ValueError) as e:
        fl.excess_air_for_flue_o2(design().fuel_composition, 20.9)
    assert str(e.value) == ("cannot solve excess air for O2 = 20.9 vol% (alpha range [1, 3]): "
                            "check fuel composition")
    assert isinstance(e.value.__cause__, ValueError)
    with pytest.raises(TypeError, match="target_o2_dry_pct"):
        fl.excess_air_for_flue_o2({"C": 1.0}, "x")


def test_o2_trim_assessment():
    d = design(excess_air_ratio=1.3, annual_operating_hours=6000.0, fuel_price=0.35)
    out = fl.o2_trim_assessment(d, 2.0)
    assert list(out) == ["o2_before_dry_pct", "o2_after_dry_pct", "alpha_before", "alpha_after",
                         "efficiency_before_pct", "efficiency_after_pct", "efficiency_gain_pct",
                         "fuel_input_before_kw", "fuel_input_after_kw", "fuel_saving_kw", "fuel_saving_pct",
                         "annual_saving_kwh", "annual_saving_yuan"]
    assert d.excess_air_ratio == 1.3
    base = fl.run_fuel_ledger(d)
    trim = fl.run_fuel_ledger(d.model_copy(update={"excess_air_ratio": out["alpha_after"]}))
    assert out["o2_after_dry_pct"] == 2.0
    assert out["o2_before_dry_pct"] == fl.flue_o2_dry_pct(base["combustion"]["flue_gas_composition"])
    assert out["fuel_input_before_kw"] == base["fuel_input_kw"]
    assert out["fuel_input_after_kw"] == trim["fuel_input_kw"]
    saving = base["fuel_input_kw"] - trim["fuel_input_kw"]
    assert saving > 0 and out["fuel_saving_kw"] == saving
    assert out["fuel_saving_pct"] == saving / base["fuel_input_kw"] * 100
    assert out["annual_saving_yuan"] == saving * 6000.0 * 0.35
    assert out["efficiency_gain_pct"] == trim["thermal_efficiency"] - base["thermal_efficiency"]


def test_o2_trim_only_reduces_excess_air(monkeypatch):
    monkeypatch.setattr(fl, "excess_air_for_flue_o2", lambda f, t: 1.3)
    monkeypatch.setattr(fl, "run_fuel_ledger", lambda d: pytest.fail("balance solved"))
    with pytest.raises(ValueError) as e:
        fl.o2_trim_assessment(design(excess_air_ratio=1.3), 5.0)
    assert str(e.value) == ("target O2 5.0 vol% implies alpha 1.300 >= current 1.300: "
                            "trim only reduces excess air")


def test_o2_trim_with_zero_base_fuel(monkeypatch):
    monkeypatch.setattr(fl, "excess_air_for_flue_o2", lambda f, t: 1.1)
    monkeypatch.setattr(fl, "run_fuel_ledger", lambda d: {
        "fuel_ledger": {"fuel_input": 0.0}, "thermal_efficiency": 0.0,
        "combustion": {"flue_gas_composition": {"O2": 1.0}}})
    out = fl.o2_trim_assessment(design(excess_air_ratio=1.3), 2.0)
    assert out["fuel_saving_pct"] == 0.0 and out["fuel_saving_kw"] == 0.0


# ------------------------------------------------------------ gas radiation

RAD_KEYS = ["chamber_volume_m3", "mean_beam_length_m", "p_h2o_L", "p_co2_L", "gas_emissivity", "wall_emissivity",
            "effective_emissivity", "radiation_flux_w_m2", "radiation_kw", "radiation_htc_w_m2k",
            "convection_htc_w_m2k", "radiation_share_of_gas_heat_transfer", "gas_temperature_k",
            "load_temperature_k"]


@pytest.mark.parametrize("volume, area, expected", [(None, 24.0, 8.0), (0, 24.0, 0.0), (5, None, 5.0)])
def test_chamber_volume(volume, area, expected):
    v = fl.furnace_chamber_volume_m3(types.SimpleNamespace(chamber_volume_m3=volume, wall_area_m2=area))
    assert v == expected and type(v) is float


@pytest.mark.parametrize("area, exc, text", [(None, TypeError, "NoneType"), (-6.0, ValueError, r"^wall_area_m2 must be >= 0 m²; got -6\.0\.$")])
def test_chamber_volume_bad_area(area, exc, text):
    with pytest.raises(exc, match=text):
        fl.furnace_chamber_volume_m3(types.SimpleNamespace(chamber_volume_m3=None, wall_area_m2=area))


def test_radiation_assessment_by_hand():
    # Figures worked once from the formulas with the default design's combustion (flame
    # 1845.978 C, flue 16.68 % H2O and 8.36 % CO2): L = 3.6 V/A = 1.2 m, pL = 0.300 atm m,
    # three-grey-gas emissivity (H2O/CO2 = 2) 0.17174, wall 0.8, load at 1000 C.
    d = design(chamber_volume_m3=8.0, wall_area_m2=24.0)
    bal = fl.run_fuel_ledger(d)
    assert bal["combustion"]["adiabatic_flame_temp"] == pytest.approx(1845.97794532557, rel=1e-12)
    out = fl.radiation_assessment(d, bal)
    assert list(out) == RAD_KEYS and all(type(v) is float for v in out.values())
    expected = {
        "chamber_volume_m3": 8.0, "mean_beam_length_m": 1.2, "p_h2o_L": 0.200199015556014,
        "p_co2_L": 0.100272396486929, "gas_emissivity": 0.171744351169411, "wall_emissivity": 0.8,
        "effective_emissivity": 0.164673898218397, "radiation_flux_w_m2": 163773.225387539,
        "radiation_kw": 3930.55740930094, "radiation_htc_w_m2k": 193.590419575906,
        "convection_htc_w_m2k": 15.0, "radiation_share_of_gas_heat_transfer": 92.8088739499652,
        "gas_temperature_k": 2119.12794532557, "load_temperature_k": 1273.15,
    }
    assert out == pytest.approx(expected, rel=1e-11)
    # Without a balance it solves one itself and gives the same figures.
    assert fl.radiation_assessment(d) == out


def fake_balance(flame):
    return {"combustion": {"flue_gas_composition": {"CO2": 0.1, "H2O": 0.2, "N2": 0.7}, "adiabatic_flame_temp": flame}}


def test_radiation_cold_flame_and_emissivity_limits(monkeypatch):
    monkeypatch.setattr(fl, "run_fuel_ledger", lambda d: pytest.fail("balance solved"))
    d = design(operating_temperature=1000.0, inner_emissivity=1.0)
    out = fl.radiation_assessment(d, fake_balance(900.0))
    assert out["radiation_htc_w_m2k"] == 0.0 and out["radiation_share_of_gas_heat_transfer"] == 0.0
    assert out["radiation_flux_w_m2"] < 0
    assert out["effective_emissivity"] == pytest.approx(out["gas_emissivity"], rel=1e-15)
    monkeypatch.setitem(fl._FUR_ENG, "furnace_inner_h_conv_w_m2k", 0.0)
    assert fl.radiation_assessment(d, fake_balance(1000.0))["radiation_share_of_gas_heat_transfer"] == 0.0
    monkeypatch.delitem(fl._FUR_ENG, "furnace_inner_h_conv_w_m2k")
    with pytest.raises(KeyError):
        fl.radiation_assessment(d, fake_balance(1800.0))


PERCENT_EMISSIVITY = "inner_emissivity must be in [0, 1]; got 80.0: an emissivity is a fraction, not percent."


@pytest.mark.parametrize("call", [
    fl.run_fuel_ledger, fl.furnace_design, lambda d: fl.o2_trim_assessment(d, 3.0), fl.radiation_assessment,
    lambda d: fl.radiation_assessment(d, fake_balance(1800.0)),  # no balance solved: the gas figures refuse it
    combustion.fuel_switching_assessment,
])
def test_an_emissivity_in_percent_is_refused_on_every_path(call):
    # 80 gave a plausible balance and radiation figures
    d = design().model_copy(update={"inner_emissivity": 80})
    with pytest.raises(ValueError) as err:
        call(d)
    assert str(err.value) == PERCENT_EMISSIVITY


def test_radiation_rejects_a_dict_subclass_and_zero_emissivities():
    with pytest.raises(TypeError, match="balance"):
        fl.radiation_assessment(design(), D(fake_balance(1800.0)))
    with pytest.raises(ZeroDivisionError):
        fl.radiation_assessment(design(inner_emissivity=0.0),
                                {"combustion": {"flue_gas_composition": {"N2": 1.0}, "adiabatic_flame_temp": 1800.0}})


# ------------------------------------------------------------ zonal uniformity

@pytest.mark.parametrize("zones, target, expected", [
    ([950, 1000, 1050], 1000, dict(mean_temperature_c=1000.0, spread_c=100.0, std_c=pytest.approx(40.8248, abs=1e-4),
                                   uniformity_index=0.975, max_deviation_from_target_c=50.0, meets_band=False)),
    ([975, 1025], 1000, dict(std_c=25.0, uniformity_index=0.9875, max_deviation_from_target_c=25.0, meets_band=True)),
    ([0], 0, dict(spread_c=0.0, std_c=0.0, uniformity_index=1.0, meets_band=True)),
    ([800, 800.0, "800"], 800, dict(spread_c=0.0, uniformity_index=1.0)),
])
def test_zonal_uniformity(zones, target, expected):
    given = list(zones)
    out = fl.zonal_uniformity(zones, target)
    assert list(out) == ["n_zones", "target_temperature_c", "zone_temperatures_c", "max_temperature_c",
                         "min_temperature_c", "mean_temperature_c", "spread_c", "std_c", "uniformity_index",
                         "max_deviation_from_target_c", "meets_band"]
    assert out["n_zones"] == len(zones) and zones == given
    assert out["zone_temperatures_c"] == [float(z) for z in zones]
    assert all(type(z) is float for z in out["zone_temperatures_c"])
    for k, v in expected.items():
        assert out[k] == v, k


@pytest.mark.parametrize("zones, target, error, match", [
    ([], 1000, ValueError, "^zone_temperatures_c must be non-empty$"),
    ((900, 1000), 1000, TypeError, "zone_temperatures_c"),
    (None, 1000, TypeError, "zone_temperatures_c"),
    ([900, "hot"], 1000, ValueError, None),
    ([900], "x", TypeError, "target_temperature_c"),
    ([-10, 10], 0, ZeroDivisionError, None),
    ([0, 0], 0, ZeroDivisionError, None),
])
def test_zonal_uniformity_errors(zones, target, error, match):
    with pytest.raises(error, match=match):
        fl.zonal_uniformity(zones, target)
