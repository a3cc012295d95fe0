"""Building design records: defaults, U values, validation and copies."""
import math

import pytest
from pydantic import ValidationError

from kelvane.core.building_envelope import Construction, Layer
from kelvane.core.ventilation import OCCUPANCY_CATEGORIES
from kelvane.suites.thermal.building_hvac import models as m


def core(record):
    return Construction(record.name, [Layer(l.thickness_m, l.k_w_mk, l.rho_kg_m3, l.cp_j_kgk)
                                      for l in record.layers])


@pytest.mark.parametrize("cls,u", [(m.WallConstruction, 0.4707), (m.RoofConstruction, 0.3390),
                                   (m.FloorConstruction, 0.516)])
def test_default_constructions_and_their_u_values(cls, u):
    c = cls()
    assert c.u_value() == pytest.approx(u, abs=6e-5)
    # the record and its core construction share one formula: equal bit for bit
    assert c.u_value() == core(c).u_value()


def test_concrete_check_value_and_the_empty_bound():
    c = m.ConstructionRecord(name="slab", area=1.0,
                             layers=[m.ConstructionLayer(thickness_m=0.2, k_w_mk=1.4, rho_kg_m3=2300, cp_j_kgk=880)])
    assert round(c.u_value(), 3) == 3.196
    assert c.u_value() == core(c).u_value()
    assert m.ConstructionRecord(name="none", area=0.0, layers=[]).u_value() == pytest.approx(5.882, abs=1e-3)


def test_u_value_follows_the_current_layers_of_a_copy():
    wall = m.WallConstruction()
    insulation = wall.layers[1].model_copy(update={"k_w_mk": 0.078})
    worse = wall.model_copy(update={"layers": [wall.layers[0], insulation, *wall.layers[2:]]})
    assert worse.u_value() > wall.u_value()
    assert wall.layers[1].k_w_mk == 0.039  # the source is unchanged
    broken = wall.model_copy(update={"layers": [wall.layers[0].model_copy(update={"k_w_mk": 0.0})]})
    with pytest.raises(ZeroDivisionError):
        broken.u_value()


def test_design_input_defaults():
    i = m.BuildingHVACInput()
    assert (i.city, i.climate_scenario, i.building_type, i.floor_area_m2) == ("Beijing", "baseline", "office", 1000.0)
    assert [(w.orientation, w.area) for w in i.windows] == [("S", 50.0), ("N", 40.0), ("E", 23.0), ("W", 23.0)]
    assert len(i.walls) == 1 and i.walls[0].area == 320.0
    assert i.standards == ["gb50189", "ashrae_901", "eu_erp"]
    assert i.junction_losses is None
    j = m.BuildingHVACInput()
    assert j.walls[0].layers is not i.walls[0].layers and j.windows is not i.windows


def test_ventilation_map_yields_known_categories():
    assert m.BUILDING_TO_VENTILATION_CATEGORY["office"] == "office"
    assert set(m.BUILDING_TO_VENTILATION_CATEGORY.values()) <= set(OCCUPANCY_CATEGORIES)


def test_lax_numbers_and_schedules():
    i = m.BuildingHVACInput(floor_area_m2="850", comfort_met="1.1", schedule_template=[0.5] * 168,
                            occupancy_category=None, climate_scenario=None)
    assert i.floor_area_m2 == 850.0 and i.comfort_met == 1.1
    assert m.BuildingHVACInput(schedule_template="hotel").schedule_template == "hotel"
    assert m.Window(orientation="135").orientation == "135"
    assert m.Window(orientation=247.5).orientation == 247.5


@pytest.mark.parametrize("cls,kwargs,fragment", [
    (m.ConstructionLayer, {"thickness_m": 0.0, "k_w_mk": 1, "rho_kg_m3": 1, "cp_j_kgk": 1}, "greater than 0"),
    (m.ConstructionLayer, {"thickness_m": 0.1, "k_w_mk": math.nan, "rho_kg_m3": 1, "cp_j_kgk": 1}, "finite number"),
    (m.ConstructionLayer, {"k_w_mk": 1, "rho_kg_m3": 1, "cp_j_kgk": 1}, "Field required"),
    (m.WallConstruction, {"area": -1.0}, "greater than or equal to 0"),
    (m.Window, {"shgc": 1.2}, "less than or equal to 1"),
    (m.Window, {"u_value": 0.0}, "greater than 0"),
    (m.Window, {"tilt_deg": 181.0}, "less than or equal to 180"),
    (m.Window, {"orientation": "s"}, "orientation must be 'N', 'S', 'E', 'W' or an azimuth in degrees, got 's'"),
    (m.Window, {"orientation": "SE"}, "got 'SE'"),
    (m.Window, {"orientation": math.inf}, "orientation azimuth must be finite"),
    (m.Window, {"orientation": "nan"}, "orientation azimuth must be finite"),
    (m.JunctionDefinition, {}, "Field required"),
    (m.BuildingHVACInput, {"schedule_template": "weekend"}, "unknown schedule template 'weekend'; known: office"),
    (m.BuildingHVACInput, {"schedule_template": [0.5] * 23}, "needs 24 or 168 fractions, got 23"),
    (m.BuildingHVACInput, {"schedule_template": [-0.1] + [0.5] * 23}, "fractions must be finite and >= 0, got -0.1 at hour 0"),
    (m.BuildingHVACInput, {"system_cop": 0.0}, "greater than 0"),
    (m.BuildingHVACInput, {"occupancy_density": -0.01}, "greater than or equal to 0"),
    (m.BuildingHVACInput, {"floor_area": 10.0}, "Extra inputs are not permitted"),
])
def test_validation_messages(cls, kwargs, fragment):
    with pytest.raises(ValidationError, match=fragment.replace("(", r"\(").replace(")", r"\)")):
        cls(**kwargs)


# Every number of the records is finite: a building has no infinite area, a NaN
# clothing level or a schedule at infinite occupancy.
@pytest.mark.parametrize("cls,kwargs,field", [
    (m.BuildingHVACInput, {"floor_area_m2": math.inf}, "floor_area_m2"),
    (m.BuildingHVACInput, {"occupancy_density": math.inf}, "occupancy_density"),
    (m.BuildingHVACInput, {"lighting_power_density": math.inf}, "lighting_power_density"),
    (m.BuildingHVACInput, {"equipment_power_density": math.nan}, "equipment_power_density"),
    (m.BuildingHVACInput, {"fresh_air_rate": math.inf}, "fresh_air_rate"),
    (m.BuildingHVACInput, {"system_cop": math.inf}, "system_cop"),
    (m.BuildingHVACInput, {"comfort_air_speed": math.nan}, "comfort_air_speed"),
    (m.BuildingHVACInput, {"comfort_clo": math.inf}, "comfort_clo"),
    (m.BuildingHVACInput, {"comfort_met": math.nan}, "comfort_met"),
    (m.BuildingHVACInput, {"comfort_met": -math.inf}, "comfort_met"),
    (m.Window, {"area": math.inf}, "area"),
    (m.Window, {"u_value": math.inf}, "u_value"),
    (m.Window, {"shgc": math.nan}, "shgc"),
    (m.Window, {"tilt_deg": math.nan}, "tilt_deg"),
    (m.WallConstruction, {"area": math.inf}, "area"),
    (m.RoofConstruction, {"area": math.nan}, "area"),
    (m.ConstructionLayer, {"thickness_m": math.inf, "k_w_mk": 1, "rho_kg_m3": 1, "cp_j_kgk": 1}, "thickness_m"),
    (m.ConstructionLayer, {"thickness_m": 0.1, "k_w_mk": 1, "rho_kg_m3": 1, "cp_j_kgk": math.inf}, "cp_j_kgk"),
    (m.JunctionDefinition, {"type": "balcony_slab", "length_m": math.inf}, "length_m"),
])
def test_non_finite_numbers_are_refused_naming_the_field(cls, kwargs, field):
    with pytest.raises(ValidationError, match=rf"(?s){field}\n.*finite number") as e:
        cls(**kwargs)
    assert isinstance(e.value, ValueError)


@pytest.mark.parametrize("fractions, text", [
    ([math.inf] * 24, "got inf at hour 0"),
    ([0.5] * 100 + [math.nan] + [0.5] * 67, "got nan at hour 100"),
    ([0.5] * 23 + [-math.inf], "got -inf at hour 23"),
])
def test_schedule_fractions_are_finite(fractions, text):
    with pytest.raises(ValidationError, match=rf"schedule_template\n.*fractions must be finite and >= 0, {text}"):
        m.BuildingHVACInput(schedule_template=fractions)


def test_assignment_is_validated():
    i = m.BuildingHVACInput()
    with pytest.raises(ValidationError, match="greater than 0"):
        i.system_cop = -1.0
    with pytest.raises(ValidationError, match="finite number"):
        i.floor_area_m2 = math.inf
    assert i.system_cop == 3.5 and i.floor_area_m2 == 1000.0


def test_model_copy_leaves_the_source_unchanged():
    i = m.BuildingHVACInput()
    c = i.model_copy(update={"system_cop": 5.0, "windows": []})
    assert (c.system_cop, c.windows) == (5.0, [])
    assert (i.system_cop, len(i.windows)) == (3.5, 4)


def test_design_result_record():
    fields = dict(peak_cooling_load_kw=-1.0, peak_heating_load_kw=80.0, hourly_cooling_load=[1.0] * 24,
                  hourly_heating_load=[], load_breakdown={"envelope": 1.0}, annual_cooling_energy_kwh=1.0,
                  annual_heating_energy_kwh=2.0, annual_total_energy_kwh=3.0, eui_kwh_m2=0.003,
                  recommended_chiller_capacity_kw=1.1, recommended_boiler_capacity_kw=88.0,
                  compliance={"gb50189": {"wall_u_ok": True}}, compliance_meta={"gb50189": {"version": "2015"}})
    r = m.BuildingHVACResult(**fields)
    assert r.junction_loss_psi_values is None and r.peak_cooling_load_kw == -1.0
    assert len(m.BuildingHVACResult.model_fields) == 14
    del fields["eui_kwh_m2"]
    with pytest.raises(ValidationError, match="eui_kwh_m2"):
        m.BuildingHVACResult(**fields)
