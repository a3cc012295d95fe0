"""One mistake, one answer on every path: a temperature at or below absolute zero, a NaN where a
range is asked for, and a fuel that releases no net heat where a heat release is needed, each
refused with a message that names the argument or field the caller set (a test that matched
only "absolute zero" could not tell "T" from "T_C")."""
import math

import numpy as np
import pytest

from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput
from kelvane.core import combustion_model as cm
from kelvane.core.fem_thermal_2d import JunctionLoss2D
from kelvane.core.hvac_system import HVACSystemModel
from kelvane.core.ventilation import breathing_zone_outdoor_air, dcv_people_term_l_s
from kelvane.core.phase_equilibrium import PhaseEquilibrium as PE
from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain
from kelvane.core.seasonal_performance import SeasonalPerformance as SP
from kelvane.suites.pharma.lyophilization import crystallization as cr
from kelvane.suites.pharma.lyophilization import desorption_stage as ds
from kelvane.suites.pharma.lyophilization.chamber import ChamberModel
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel, mass_transfer_rate
from kelvane.suites.thermal.furnace import combustion, fuel_ledger, optimize, transient, wall
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput

GAB = {"Xm": 0.06, "C": 10.0, "K": 0.9}
WET_SLUDGE = {"C": 0.04, "H": 0.005, "O": 0.03, "N": 0.005, "ash": 0.02, "moisture": 0.9}
OWN_OXYGEN = {"C": 0.1, "O": 0.3, "moisture": 0.6}  # more oxygen than its carbon burns with
LAYERS = [{"thickness_m": 0.23, "k_W_mK": 1.1}, {"thickness_m": 0.1, "k_W_mK": 0.1}]


def below_zero(name, value=-300.0):
    return f"{name} = {value!r} °C is at or below absolute zero (-273.15 °C)."


def infeasible(denominator):
    return (f"heat balance infeasible: flue + other losses exceed fuel LHV (denominator = {denominator:.1f} kJ/kg). "
            "Check flue temp / excess air.")


def assigned(obj, **fields):
    """`obj` with fields set after validation, as a caller may."""
    for k, v in fields.items():
        object.__setattr__(obj, k, v)
    return obj


def furnace(**fields):
    return FurnaceDesignInput(**fields)


def plate_solve(T_initial):
    solver = HeatTransferSolver2D(RectangularDomain(0.1, 0.1, 4, 3))
    bc = BC2D(type_x="dirichlet", value_x=20.0, type_y="dirichlet", value_y=20.0)
    return solver.solve(T_initial, bc, (0.0, 10.0), 5.0)


def field_with(index, value, shape=(4, 3)):
    T = np.full(shape, 20.0)
    T[index] = value
    return T


def closed_loop_run():
    inp = LyophilizationInput(chamber_pressure_mode="closed_loop", n_nodes=12, dt_max=300.0)
    return LyophilizationModel(assigned(inp, chamber_gas_temperature=-300.0)).run()


def radiation_with_a_balance():
    # With a balance handed in, the operating temperature is read by the assessment alone.
    balance = fuel_ledger.run_fuel_ledger(furnace())
    return fuel_ledger.radiation_assessment(furnace(operating_temperature=-300.0), balance)


# --- ice-pressure callers: the correlation's checks name the caller's argument or field
def underflows(name, value):
    return (f"{name} must be >= -265.65 °C; got {value!r}: to five significant digits, below it the ice saturation "
            "pressure correlation underflows to 0 Pa.")


def resistance_at(temperature):
    from kelvane.suites.pharma.lyophilization.resistance import specific_resistance_from_pore_radius
    return specific_resistance_from_pore_radius(2e-5, 0.85, 2.0, temperature=temperature, pressure=10.0)


def condenser_check(temperature):
    """The condenser-overload check of a record whose condenser_temperature was set past its validator."""
    from kelvane.suites.pharma.lyophilization.safety import build_lyo_safety_checks
    inp = assigned(LyophilizationInput(), condenser_temperature=temperature)
    check = build_lyo_safety_checks(inp, 5)[2]
    return check.check_fn(np.full(10, -40.0), 0.005, 0.0)


def condenser_run(temperature, mode="setpoint"):
    inp = LyophilizationInput(chamber_pressure_mode=mode, n_nodes=12, dt_max=300.0)
    return LyophilizationModel(assigned(inp, condenser_temperature=temperature)).run()


ROWS = [
    # --- crystallisation: T + 273.16 was unchecked (1.0 for any hold)
    ("mannitol T", "T", lambda: cr.mannitol_crystallization_fraction(-300.0, 3600.0), below_zero("T")),
    ("anneal recipe", "anneal_temperature_C",
     lambda: cr.crystallinity_after_anneal(FreezeRecipe(anneal_temperature_C=-300.0, anneal_hold_min=60.0)),
     below_zero("anneal_temperature_C")),
    # --- chamber: a negative gas factor and negative pressure rates
    ("ChamberModel", "T_chamber", lambda: ChamberModel(T_chamber=-300.0), below_zero("T_chamber")),
    ("run_from_rates", "T_chamber",
     lambda: assigned(ChamberModel(), T_chamber=-300.0).run_from_rates([0.0, 10.0], [1e-5, 1e-5]),
     below_zero("T_chamber")),
    ("closed-loop run", "chamber_gas_temperature", closed_loop_run, below_zero("chamber_gas_temperature")),
    ("run_from_rates P0 nan", "P0",
     lambda: ChamberModel().run_from_rates([0.0, 10.0], [1e-5, 1e-5], P0=math.nan), "P0 must be >= 0 Pa; got nan."),
    # --- furnace wall: an inner surface at -287.9 °C; every path that reads the two temperatures
    ("wall_heat_loss operating", "operating_temperature",
     lambda: wall.wall_heat_loss(furnace(operating_temperature=-300.0)), below_zero("operating_temperature")),
    ("wall_heat_loss ambient", "ambient_temp",
     lambda: wall.wall_heat_loss(furnace(ambient_temp=-300.0)), below_zero("ambient_temp")),
    ("cylindrical wall", "ambient_temp",
     lambda: wall.wall_heat_loss(furnace(ambient_temp=-300.0, wall_geometry="cylindrical", wall_diameter_m=2.0)),
     below_zero("ambient_temp")),
    ("flat path t_inner", "t_inner",
     lambda: wall.FurnaceWall(furnace())._flat(LAYERS, -300.0, 20.0, 10.0), below_zero("t_inner")),
    ("flat path t_amb", "t_amb",
     lambda: wall.FurnaceWall(furnace())._flat(LAYERS, 1000.0, -300.0, 10.0), below_zero("t_amb")),
    ("section path t_amb", "t_amb",
     lambda: wall.FurnaceWall(furnace())._fem_analysis(LAYERS, 1000.0, -300.0, 10.0), below_zero("t_amb")),
    ("inner film T_inner", "T_inner", lambda: wall._inner_combined_h(-300.0, 0.8), below_zero("T_inner")),
    # ... and through the combustion air, the balance and the tools built on it
    ("run_combustion ambient", "ambient_temp",
     lambda: combustion.run_combustion(furnace(ambient_temp=-300.0)), below_zero("ambient_temp")),
    ("flame temperature T_air", "T_air",
     lambda: cm.adiabatic_flame_temperature({"C": 0.749, "H": 0.251}, 1.1, T_air=-300.0), below_zero("T_air")),
    ("run_fuel_ledger ambient", "ambient_temp",
     lambda: fuel_ledger.run_fuel_ledger(furnace(ambient_temp=-300.0)), below_zero("ambient_temp")),
    ("run_fuel_ledger operating", "operating_temperature",
     lambda: fuel_ledger.run_fuel_ledger(furnace(operating_temperature=-300.0)), below_zero("operating_temperature")),
    ("furnace_design operating", "operating_temperature",
     lambda: fuel_ledger.furnace_design(furnace(operating_temperature=-300.0)), below_zero("operating_temperature")),
    ("radiation with a balance", "operating_temperature", radiation_with_a_balance, below_zero("operating_temperature")),
    ("transient cycle ambient", "ambient_temp",
     lambda: transient.run_transient_cycle(furnace(ambient_temp=-300.0), batch_load_kg=1000.0, load_cp_kj_kgk=0.5,
                                           warmup_hours=2.0),
     below_zero("ambient_temp")),
    ("zonal_uniformity", "zone_temperatures_c[1]",
     lambda: fuel_ledger.zonal_uniformity([950.0, -300.0, 1050.0], 1000.0), below_zero("zone_temperatures_c[1]")),
    # --- 2-D plate: the field's element as the caller indexes it
    ("plate T_initial", "T_initial[1, 2]", lambda: plate_solve(field_with((1, 2), -300.0)),
     below_zero("T_initial[1, 2]")),
    ("plate T_initial nan", "T_initial[3, 0]", lambda: plate_solve(field_with((3, 0), math.nan)),
     "T_initial[3, 0] = nan °C is not a temperature."),
    ("plate flat T_initial", "T_initial[7]", lambda: plate_solve(field_with(7, -300.0, shape=(12,))),
     below_zero("T_initial[7]")),
    # --- sorption without a temperature shift (Qst), and the callers that name it otherwise
    ("water_activity_sorption", "T_C", lambda: PE.water_activity_sorption(0.05, "gab", GAB, -300.0),
     below_zero("T_C")),
    ("moisture_from_water_activity", "T_C", lambda: PE.moisture_from_water_activity(0.3, "gab", GAB, -300.0),
     below_zero("T_C")),
    ("moisture_to_water_activity", "temperature",
     lambda: ds.moisture_to_water_activity(0.05, GAB, "gab", temperature=-300.0), below_zero("temperature")),
    ("endpoint_from_water_activity", "temperature",
     lambda: ds.endpoint_from_water_activity(object(), 0.3, GAB, "gab", temperature=-300.0),
     below_zero("temperature")),
    # --- the ice pressure and its inverse stay where every value is possible
    ("ice pressure underflow", "T_C", lambda: PE.ice_saturation_pressure(-273.0), None),
    # --- the model's mass-transfer rate names its own parameter T, not the helper's T_C
    ("mass_transfer_rate T", "T", lambda: mass_transfer_rate(-300.0, 10.0, 1e-3, 2e-5, 0.85, 2.0), below_zero("T")),
    ("mass_transfer_rate T nan", "T", lambda: mass_transfer_rate(math.nan, 10.0, 1e-3, 2e-5, 0.85, 2.0),
     "T = nan °C is not a temperature."),
    # --- ice-pressure callers (named as each caller's parameter or field), and the correlation's
    #     bounds written as a reader reads them (they were printed to 17 digits)
    ("mass_transfer_rate T underflow", "T", lambda: mass_transfer_rate(-270.0, 10.0, 1e-3, 2e-5, 0.85, 2.0),
     underflows("T", -270.0)),
    ("specific resistance temperature", "temperature", lambda: resistance_at(-300.0), below_zero("temperature")),
    ("specific resistance underflow", "temperature", lambda: resistance_at(-270.0), underflows("temperature", -270.0)),
    ("chamber condenser_temperature", "condenser_temperature",
     lambda: ChamberModel(condenser_temperature=-300.0).run_from_rates([0.0, 10.0], [1e-5, 1e-5]),
     below_zero("condenser_temperature")),
    ("chamber condenser underflow", "condenser_temperature",
     lambda: ChamberModel(condenser_temperature=-270.0).run_from_rates([0.0, 10.0], [1e-5, 1e-5]),
     underflows("condenser_temperature", -270.0)),
    ("chamber condenser nan", "condenser_temperature",
     lambda: ChamberModel(condenser_temperature=math.nan).run_from_rates([0.0, 10.0], [1e-5, 1e-5]),
     "condenser_temperature = nan °C is not a temperature."),
    ("chamber P_sat_condenser", "condenser_temperature",
     lambda: ChamberModel(condenser_temperature=-300.0).P_sat_condenser, below_zero("condenser_temperature")),
    ("run condenser_temperature", "condenser_temperature", lambda: condenser_run(-300.0),
     below_zero("condenser_temperature")),
    ("closed-loop condenser_temperature", "condenser_temperature", lambda: condenser_run(-300.0, "closed_loop"),
     below_zero("condenser_temperature")),
    ("run condenser underflow", "condenser_temperature", lambda: condenser_run(-270.0),
     underflows("condenser_temperature", -270.0)),
    ("run condenser nan", "condenser_temperature", lambda: condenser_run(math.nan),
     "condenser_temperature = nan °C is not a temperature."),
    ("safety check condenser_temperature", "condenser_temperature", lambda: condenser_check(-300.0),
     below_zero("condenser_temperature")),
    ("safety check condenser underflow", "condenser_temperature", lambda: condenser_check(-270.0),
     underflows("condenser_temperature", -270.0)),
    ("ice pressure underflow text", "T_C", lambda: PE.ice_saturation_pressure(-273.0), underflows("T_C", -273.0)),
    ("ice pressure beyond the peak", "T_C", lambda: PE.ice_saturation_pressure(2000.0),
     "T_C must be <= 962.08 °C; got 2000.0: to five significant digits, above it the continued ice saturation "
     "pressure correlation falls."),
    ("ice temperature P <= 0", "P", lambda: PE.ice_temperature_from_pressure(0.0), "P must be > 0 Pa; got 0.0."),
    ("ice temperature P beyond the peak", "P", lambda: PE.ice_temperature_from_pressure(1e10),
     "P must be <= 1913910532.3624926 Pa; got 10000000000.0: the ice saturation pressure at 962.08 °C, the "
     "highest temperature of the correlation."),
    # --- range checks refuse a NaN by name
    ("scop capacity nan", "design_capacity_kw",
     lambda: SP.scop([], design_capacity_kw=math.nan), "design_capacity_kw must be >= 0 kW; got nan."),
    ("heat of formation nan", "fuel_hf_kj_per_kg",
     lambda: cm.lhv_from_composition(WET_SLUDGE, fuel_hf_kj_per_kg=math.nan),
     "fuel_hf_kj_per_kg must be a number; got nan."),
    # --- freeze-drying tools: a NaN target water activity
    ("a_w_target nan", "a_w_target",
     lambda: ds.endpoint_from_water_activity(object(), math.nan, GAB, "gab"), "a_w_target must be in (0, 1); got nan."),
    # --- a wet fuel: its heating value is returned, but it has no flame and no fuel flow
    ("wet fuel flame", "fuel_hf_kj_per_kg", lambda: cm.adiabatic_flame_temperature(WET_SLUDGE, 1.2),
     "the composition (moisture = 0.9) with fuel_hf_kj_per_kg = 0.0 has a lower heating value of "
     f"{cm.lhv_from_composition(WET_SLUDGE)!r} MJ/kg: the fuel releases no net heat on burning, so it has no "
     "adiabatic flame temperature"),
    # --- the heat balance (furnace): a heating value too small for the flue and other losses, one <= 0
    #     among them, has no fuel flow, in the balance's own words (which name no field) wherever the
    #     balance is reached. D = LHV x 970 - (actual air + 1) x 1.26 x (flue - ambient) kJ/kg; methane
    #     at 1.15 takes 19.81 kg air, 700 °C flue: -278.4 - 20.81 x 1.26 x 680 = -18110.8 for the sludge.
    ("balance wet fuel", None, lambda: fuel_ledger.run_fuel_ledger(furnace(fuel_lhv=-0.287)), infeasible(-18110.8)),
    ("balance no heat", None, lambda: fuel_ledger.run_fuel_ledger(furnace(fuel_lhv=0.0)), infeasible(-17832.4)),
    ("balance poor fuel", None, lambda: fuel_ledger.run_fuel_ledger(furnace(fuel_lhv=10.0)), infeasible(-8132.4)),
    ("design wet fuel", None, lambda: fuel_ledger.furnace_design(furnace(fuel_lhv=-0.287)), infeasible(-18110.8)),
    ("O2 trim wet fuel", None, lambda: fuel_ledger.o2_trim_assessment(furnace(fuel_lhv=-0.287), 2.0),
     infeasible(-18110.8)),
    # the first warm-up step, at 81.25 °C: flue 20 + 680 x 61.25 / 980 = 62.5 °C
    ("transient wet fuel", None,
     lambda: transient.run_transient_cycle(furnace(fuel_lhv=-0.287), batch_load_kg=1000.0, load_cp_kj_kgk=0.5,
                                           warmup_hours=2.0),
     infeasible(-1392.9)),
    # every trial scores the penalty, then the best design is refused; a fuel burning on its own
    # oxygen takes no air at any excess-air ratio: -278.4 - 1 x 1.26 x 680 = -1135.2
    ("optimiser wet fuel", None,
     lambda: optimize.optimize_furnace(furnace(fuel_type="coal", fuel_composition=OWN_OXYGEN, fuel_lhv=-0.287), 2),
     infeasible(-1135.2)),
    # ... while the heat of formation must be finite to give a heating value at all (it gave +-inf)
    ("heat of formation inf", "fuel_hf_kj_per_kg", lambda: cm.lhv_from_composition(WET_SLUDGE, fuel_hf_kj_per_kg=math.inf),
     "fuel_hf_kj_per_kg must be a finite number; got inf."),
    ("heat of formation -inf", "fuel_hf_kj_per_kg",
     lambda: cm.lhv_from_composition(WET_SLUDGE, fuel_hf_kj_per_kg=-math.inf),
     "fuel_hf_kj_per_kg must be a finite number; got -inf."),
    # --- building components: a NaN where a range is checked is refused naming the argument or field
    ("cycling loss nan", "cycling_loss_coefficient", lambda: HVACSystemModel(cycling_loss_coefficient=math.nan),
     "cycling_loss_coefficient must be in [0, 1]; got nan."),
    ("breathing zone people nan", "people", lambda: breathing_zone_outdoor_air("office", math.nan, 100.0),
     "people must be >= 0; got nan."),
    ("dcv occupants nan", "occupants_now", lambda: dcv_people_term_l_s(math.nan, 50.0, 2.5),
     "occupants_now must be a number; got nan."),
    ("section film nan", "h_outer",
     lambda: JunctionLoss2D().compute_psi_value({"wall_layers": [{"thickness": 0.2, "material": "c"}]},
                                                [{"name": "c", "k": 1.0}], h_outer=math.nan),
     "h_outer must be > 0 W/(m²·K); got nan."),
    ("section material k nan", "materials[0]['k']",
     lambda: JunctionLoss2D().compute_psi_value({"wall_layers": [{"thickness": 0.2, "material": "c"}]},
                                                [{"name": "c", "k": math.nan}]),
     "materials[0]['k'] must be > 0 W/(m·K); got nan."),
]


@pytest.mark.parametrize("name, call, message", [row[1:] for row in ROWS], ids=[row[0] for row in ROWS])
def test_the_mistake_is_refused_naming_what_the_caller_set(name, call, message):
    with pytest.raises(ValueError) as err:
        call()
    text = str(err.value)
    if message is not None:
        assert text == message
    if name is not None:  # None: a text of its own that names no field
        assert text.startswith(name + " ") or f" {name} = " in text


def test_the_ice_pressure_and_its_inverse_refuse_what_leaves_their_range():
    # -273.0 °C gave 0.0 Pa, and 5e-324 Pa gave -273.15 °C (611.657 Pa divided into it underflowed).
    with pytest.raises(ValueError, match=r"^T_C must be >= -265\.65 °C; got -273\.0: to five significant digits, "
                                         r"below it the ice saturation pressure correlation underflows to 0 Pa\.$"):
        PE.ice_saturation_pressure(-273.0)
    # Near the ends of what each takes, each gives a value the other takes back.
    p = PE.ice_saturation_pressure(-265.5)
    assert p > 0.0 and PE.ice_temperature_from_pressure(p) == pytest.approx(-265.5, abs=1e-9)
    T = PE.ice_temperature_from_pressure(5e-324)
    assert -265.66 < T < -265.64 and PE.ice_saturation_pressure(T) == 5e-324
