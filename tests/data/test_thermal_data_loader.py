"""Thermal engineering data sets: contents, fresh copies, and the loader's errors."""
import csv
import inspect
import pathlib

import pytest

from kelvane.data import thermal_data_loader as tdl

KEY_VALUE_SETS = {
    "hvac_design_conditions": [
        "indoor_cooling_setpoint_c", "indoor_heating_setpoint_c", "indoor_relative_humidity_pct",
        "ground_temperature_c", "cooling_balance_temperature_c", "heating_balance_temperature_c",
        "equipment_sizing_margin", "system_supply_dt_c", "system_vav_sfp_w_m3s", "system_doas_sfp_w_m3s",
        "system_fan_min_ratio", "system_pump_w_per_kw", "system_doas_hr_effectiveness"],
    "heat_pump_engineering": [
        "annual_dt_evap_slide_k", "annual_dt_cond_slide_k", "annual_design_t_heat_c", "annual_design_t_cool_c",
        "defrost_frost_t_min_c", "defrost_frost_t_max_c", "defrost_fraction_per_hour", "defrost_recovery_ratio",
        "annual_cycling_loss_coefficient", "ground_k_w_mk", "ground_alpha_m2_s", "ground_temp_c",
        "borehole_radius_m", "borehole_pipe_d_out_m", "borehole_pipe_d_in_m", "borehole_pipe_k_w_mk",
        "borehole_grout_k_w_mk", "borehole_fluid_h_w_m2k", "borehole_design_pulse_days",
        "borehole_short_pulse_hours", "gshp_default_borehole_resistance_w_mk", "gshp_bore_diameter_m"],
    "furnace_engineering": [
        "furnace_inner_h_conv_w_m2k", "furnace_cp_flue_kj_kgk", "furnace_cp_air_kj_kgk",
        "furnace_other_loss_fraction", "furnace_air_preheat_ref_c", "furnace_recuperator_effectiveness"],
    "junction_loss_psi_defaults": ["psi_window_frame", "psi_balcony_slab", "psi_beam_column"],
}
TABLES = {
    "ground_properties": ["soil_type", "k_w_mk", "k_range_w_mk", "rho_kg_m3", "diffusivity_m2_day", "source"],
    "combustion_coefficients": ["fuel_type", "lhv_mj_kg", "co2_factor_kg_per_kwh", "price_yuan_per_kwh",
                                "tad_ref_c", "source"],
}
SPOT_VALUES = [
    ("hvac_design_conditions", "equipment_sizing_margin", 1.1),
    ("hvac_design_conditions", "system_doas_hr_effectiveness", 0.6),
    ("heat_pump_engineering", "annual_design_t_heat_c", -10.0),
    ("heat_pump_engineering", "ground_alpha_m2_s", 1.0e-6),
    ("heat_pump_engineering", "annual_cycling_loss_coefficient", 0.1),
    ("furnace_engineering", "furnace_cp_air_kj_kgk", 1.005),
    ("furnace_engineering", "furnace_cp_flue_kj_kgk", 1.26),
    ("junction_loss_psi_defaults", "psi_balcony_slab", 0.95),
]


@pytest.mark.parametrize("name", sorted(KEY_VALUE_SETS))
def test_key_value_sets_load_as_floats_in_file_order(name):
    values = tdl.load_key_values(name)
    assert type(values) is dict
    assert list(values) == KEY_VALUE_SETS[name]
    assert all(type(v) is float for v in values.values())


@pytest.mark.parametrize("name,key,value", SPOT_VALUES)
def test_spot_values(name, key, value):
    assert tdl.load_key_values(name)[key] == value


@pytest.mark.parametrize("name", sorted(TABLES))
def test_tables_load_rows_of_text(name):
    rows = tdl.load_thermal_table(name)
    assert type(rows) is list and rows
    for row in rows:
        assert list(row) == TABLES[name]
        assert all(type(cell) is str for cell in row.values())


def test_ground_properties():
    rows = tdl.load_thermal_table("ground_properties")
    assert [r["soil_type"] for r in rows] == [
        "heavy_clay_15pct_water", "heavy_clay_5pct_water", "light_clay_15pct_water", "heavy_sand_15pct_water",
        "light_sand_15pct_water", "granite", "limestone", "sandstone", "shale_wet"]
    for r in rows:
        lo, hi = (float(x) for x in r["k_range_w_mk"].split("-"))
        assert lo <= float(r["k_w_mk"]) <= hi  # conductivity inside its handbook range
        assert float(r["rho_kg_m3"]) > 0 and float(r["diffusivity_m2_day"]) > 0
        assert r["source"] == "ASHRAE HVAC Applications ch.35 (representative)"


def test_combustion_coefficients():
    rows = {r["fuel_type"]: r for r in tdl.load_thermal_table("combustion_coefficients")}
    assert list(rows) == ["natural_gas", "hydrogen", "ammonia", "coal", "oil", "electric"]
    assert rows["electric"]["lhv_mj_kg"] == "" and rows["electric"]["tad_ref_c"] == ""
    for fuel in ("natural_gas", "hydrogen", "ammonia", "coal", "oil"):
        assert float(rows[fuel]["lhv_mj_kg"]) > 0 and float(rows[fuel]["tad_ref_c"]) > 1000
    # IPCC 2006 default factors in kg/TJ converted to kg CO2 per kWh (1 kWh = 3.6e-6 TJ).
    for fuel, kg_per_tj in [("natural_gas", 56100), ("coal", 94600), ("oil", 74100)]:
        assert float(rows[fuel]["co2_factor_kg_per_kwh"]) == pytest.approx(kg_per_tj * 3.6e-6, abs=5e-4)


def test_electricity_factor_and_tariff_match_the_carbon_summary():
    ec = pytest.importorskip("kelvane.core.energy_carbon")
    electric = [r for r in tdl.load_thermal_table("combustion_coefficients") if r["fuel_type"] == "electric"][0]
    params = inspect.signature(ec.carbon_cost_summary).parameters
    assert float(electric["co2_factor_kg_per_kwh"]) == params["grid_factor_kg_per_kwh"].default
    assert float(electric["price_yuan_per_kwh"]) == params["energy_price_yuan_per_kwh"].default


def test_design_condition_constraints():
    eng = tdl.load_key_values("hvac_design_conditions")
    heat, cool = eng["heating_balance_temperature_c"], eng["cooling_balance_temperature_c"]
    assert heat <= 16.0 and heat < cool and cool >= 20.0
    assert eng["system_supply_dt_c"] != 0.0


def test_borehole_defaults_keep_the_line_source_valid():
    hp = tdl.load_key_values("heat_pump_engineering")
    t = hp["borehole_design_pulse_days"] * 86400.0
    assert 4.0 * hp["ground_alpha_m2_s"] * t / hp["borehole_radius_m"] ** 2 == pytest.approx(1843.2)
    assert hp["gshp_bore_diameter_m"] == 2.0 * hp["borehole_radius_m"]
    assert hp["borehole_pipe_d_in_m"] < hp["borehole_pipe_d_out_m"] < 2.0 * hp["borehole_radius_m"]


def test_every_shipped_value_names_its_source():
    for path in sorted(pathlib.Path(tdl._DATA_DIR).glob("*.csv")):
        with path.open(encoding="utf-8", newline="") as fh:
            for row in csv.DictReader(fh):
                assert row["source"].strip(), (path.name, row)


def test_optional_cop_map_is_absent():
    assert tdl.load_optional_table("cop_map") is None


def test_calls_return_fresh_copies():
    first = tdl.load_key_values("furnace_engineering")
    first["furnace_cp_air_kj_kgk"] = -1.0
    first["extra"] = 0.0
    assert tdl.load_key_values("furnace_engineering")["furnace_cp_air_kj_kgk"] == 1.005
    rows = tdl.load_thermal_table("ground_properties")
    rows[0]["k_w_mk"] = "0"
    rows.clear()
    assert tdl.load_thermal_table("ground_properties")[0]["k_w_mk"] == "1.6"


@pytest.mark.parametrize("loader", [tdl.load_key_values, tdl.load_thermal_table])
def test_missing_set_raises(loader):
    with pytest.raises(tdl.ThermalDataError) as info:
        loader("no_such_set")
    assert str(info.value) == "thermal data set 'no_such_set' not found"
    assert isinstance(info.value, LookupError)


@pytest.mark.parametrize("loader", [tdl.load_key_values, tdl.load_thermal_table, tdl.load_optional_table])
@pytest.mark.parametrize("name", ["", "../hvac_design_conditions", "Hvac", "hvac-design", "hvac.csv", "1set",
                                  "/etc/passwd", "ground_properties "])
def test_invalid_names_never_reach_the_file_system(loader, name):
    with pytest.raises(tdl.ThermalDataError, match="invalid data set name"):
        loader(name)


@pytest.mark.parametrize("loader", [tdl.load_key_values, tdl.load_thermal_table, tdl.load_optional_table])
@pytest.mark.parametrize("name", [None, 3, b"furnace_engineering", pathlib.Path("furnace_engineering")])
def test_names_must_be_text(loader, name):
    with pytest.raises(TypeError):
        loader(name)


@pytest.fixture
def data_dir(tmp_path, monkeypatch):
    monkeypatch.setattr(tdl, "_DATA_DIR", tmp_path)
    return tmp_path


@pytest.mark.parametrize("text,match", [
    ("key,value,unit\na,1.0,K\n", "header"),
    ("name,value,unit,source\na,1.0,K,x\n", "header"),
    ("", "header"),
    ("key,value,unit,source\na,warm,K,x\n", "not a number"),
    ("key,value,unit,source\na,,K,x\n", "not a number"),
    ("key,value,unit,source\na\n", "not a number"),
    ("key,value,unit,source\na,1.0,K,x\na,2.0,K,y\n", "duplicate key 'a'"),
    ("key,value,unit,source\na,1.0,K,x, with an unquoted comma\n", "more cells"),
    ("key,value,unit,source\n,1.0,K,x\n", "empty key"),
])
def test_malformed_key_value_files(data_dir, text, match):
    (data_dir / "broken.csv").write_text(text, encoding="utf-8")
    with pytest.raises(tdl.ThermalDataError, match=match):
        tdl.load_key_values("broken")


def test_key_value_parsing(data_dir):
    (data_dir / "tiny.csv").write_text(
        'key,value,unit,source\nb, 2.5 ,K,"handbook, table 1"\na,-1e-3,–,chosen default\n', encoding="utf-8")
    assert list(tdl.load_key_values("tiny").items()) == [("b", 2.5), ("a", -0.001)]


def test_table_cells_as_read(data_dir):
    (data_dir / "grid.csv").write_text("t_out,plr,cop\n -5 ,0.5,3.1\n7,1.0\n", encoding="utf-8")
    rows = tdl.load_thermal_table("grid")
    assert rows == [{"t_out": " -5 ", "plr": "0.5", "cop": "3.1"}, {"t_out": "7", "plr": "1.0", "cop": None}]
    assert tdl.load_optional_table("grid") == rows


def test_optional_table_header_only_is_an_empty_list(data_dir):
    (data_dir / "cop_map.csv").write_text("t_out,plr,cop\n", encoding="utf-8")
    assert type(tdl.load_optional_table("cop_map")) is list
    assert tdl.load_optional_table("cop_map") == []
    assert tdl.load_optional_table("absent") is None


def test_data_dir_is_read_at_every_call(data_dir, monkeypatch):
    with pytest.raises(tdl.ThermalDataError, match="not found"):
        tdl.load_key_values("furnace_engineering")
    monkeypatch.undo()
    assert tdl.load_key_values("furnace_engineering")["furnace_inner_h_conv_w_m2k"] == 15.0


@pytest.mark.parametrize("loader", [tdl.load_key_values, tdl.load_thermal_table, tdl.load_optional_table])
@pytest.mark.parametrize("name, content, cause", [
    ("a" * 300, None, OSError),  # longer than a file name may be
    ("latin", "key,value,unit,source\nt,1.0,\xb0C,x\n".encode("latin-1"), UnicodeDecodeError),
    ("wide", ("t_out,note\n1," + "x" * 131_073 + "\n").encode(), csv.Error),
])
def test_unreadable_sets_raise_thermal_data_error_from_the_cause(data_dir, loader, name, content, cause):
    if content is not None:
        (data_dir / f"{name}.csv").write_bytes(content)
    with pytest.raises(tdl.ThermalDataError, match=f"thermal data set '{name[:20]}") as info:
        loader(name)
    assert isinstance(info.value.__cause__, cause)


@pytest.mark.parametrize("loader", [tdl.load_key_values, tdl.load_thermal_table, tdl.load_optional_table])
def test_paths_out_of_the_folder_stay_refused(data_dir, loader):
    with pytest.raises(tdl.ThermalDataError, match="invalid data set name"):
        loader("../../etc/passwd")
