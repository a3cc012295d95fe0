"""Outcomes that the finite mode of the harness finds and keeps: each is what the
component states it returns for that input.

A finding is the target id, the call as text, the place in the result, the value, what the value
is ("not finite" or one of the harness's quantity rules) and the argument it comes from: the name
of the number the case set (an argument, a field of a record, an attribute of the instance;
"*args" for a positional one). An entry of ALLOWED answers a finding by
- "target": a regular expression over the target id;
- "args": the names of the numbers whose findings it answers; its reason names each of them;
- "what": the kind of finding, or a tuple of kinds;
- and, where given, regular expressions over the call's text ("text") and the place ("place"),
  and a condition ("when", one of CONDITIONS) of the record or object that holds the number.
Every entry carries its reason and its examples: finite cases that the harness runs, each giving
a finding the entry answers. problems() holds an entry to what its examples show
(tests/test_fuzz_smoke.py runs them all): every target its pattern matches, every argument and
kind it names, and every combination of the three, is shown by an example; its text admits no
call of its targets that no example makes, nor one that sets an example's attribute or record
field as a plain argument of that name; its place admits no place of its examples' results at
which no example's finding sits; each filter lets its examples' findings through; and a condition
of CONDITIONS that holds for every result its examples' findings sit in is its own "when". So an entry answers only
findings of its own targets, arguments, kinds, calls, places and results, and none goes dead.
"""
import numbers
import re

# A number handed back exactly as it was given, under the name it was given as (a record or an
# object keeping its fields, a result that repeats an argument), is the caller's own number,
# not one the calculation made; whatever reads it is a target of its own.
ECHO = "the value is handed back as it was given"

# Target patterns, kinds of finding, and the target ids the examples use.
C, S = r"^kelvane\.core\.", r"^kelvane\.suites\.pharma\.lyophilization\."
RL, BH = C + r"rate_laws:", r"^kelvane\.suites\.thermal\.heatpump\.borehole_field:"
NOT_FINITE, BELOW_ZERO, NEG_P = "not finite", "a temperature below absolute zero", "a negative absolute pressure"
NEG_E = "a negative energy or heating value"
K, LYO = "kelvane.core.", "kelvane.suites.pharma.lyophilization."
RLK, HPB = K + "rate_laws:", "kelvane.suites.thermal.heatpump.borehole_field:"
FU = "kelvane.suites.thermal.furnace."
# Reasons that several entries share.
RATE_LAW_FIELDS = ("the fields of a rate law are ordinary attributes: a value assigned after construction is used "
                   "as it is")
CHAMBER_RATES = "the chamber's rate operations raise nothing of their own and clamp nothing"
VALVE_FIT = "the fit's confidence is 1 - ss_res/ss_tot as the arithmetic gives it, not clamped,"


# The conditions an entry's "when" can state: tests of the record or object that holds a finding's
# number. Every finding is tested against each of them, not only against those that entries state,
# so that an entry whose examples all sit in results of one condition is held to state it even
# when no entry does.
CONDITIONS = []


def _condition(test):
    CONDITIONS.append(test)
    return test


@_condition
def _no_primary_step(result):
    """Whether a freeze-drying result is of a run in which primary drying did not run."""
    end = getattr(result, "primary_drying_end_time", None)
    return isinstance(end, (int, float)) and end <= 0


def _case(target, where, place, number):
    """A finite case that sets the number at `place` (where: "arg", "field", "record" or "self")."""
    return {"target": target, "where": where, "place": place, "number": number}


ALLOWED = [
    {"target": RL + r"(MicrobialInactivation\.(rate|D_value|log_reduction|F_value)|compute_(F0|Pu|cook_value))$",
     "args": ("T", "T_history"), "what": NOT_FINITE,
     "reason": "10^x of the microbial rate laws overflows to infinity for extreme temperatures (T, T_history), as "
               "the array arithmetic gives it",
     "examples": [_case(RLK + "MicrobialInactivation.D_value", "arg", "T", -1e300),
                  _case(RLK + "MicrobialInactivation.rate", "arg", "T", 1e6),
                  _case(RLK + "MicrobialInactivation.F_value", "arg", "T_history[:]", 1e6),
                  _case(RLK + "MicrobialInactivation.log_reduction", "arg", "T_history[:]", 1e6),
                  _case(RLK + "compute_F0", "arg", "T_history[:]", 1e6),
                  _case(RLK + "compute_Pu", "arg", "T_history[:]", 1e6),
                  _case(RLK + "compute_cook_value", "arg", "T_history[k]", 1e6)]},
    {"target": RL + r"(MicrobialInactivation\.F_value|compute_F0)$", "text": r"\(T_ref=", "args": ("T_ref",),
     "what": NOT_FINITE,
     "reason": "the reference temperature T_ref of the lethality values is not validated: an extreme T_ref gives "
               "infinite rates",
     "examples": [_case(RLK + "MicrobialInactivation.F_value", "arg", "T_ref", -1e300),
                  _case(RLK + "compute_F0", "arg", "T_ref", -1e300)]},
    {"target": RL + r"compute_(Pu|cook_value)$", "text": r"\((T_ref|z)=", "args": ("T_ref", "z"), "what": NOT_FINITE,
     "reason": "the reference temperature T_ref and the z-value z of the pasteurisation and cook values are not "
               "validated: a zero z or an extreme T_ref gives infinite or undefined rates",
     "examples": [_case(RLK + "compute_Pu", "arg", "z", 0.0),
                  _case(RLK + "compute_cook_value", "arg", "z", 0.0),
                  _case(RLK + "compute_Pu", "arg", "T_ref", -1e300),
                  _case(RLK + "compute_cook_value", "arg", "T_ref", -1e300)]},
    {"target": RL + r"(QualityDegradation\.(retention|retention_percent)|compute_Pu)$", "args": ("t",),
     "what": NOT_FINITE,
     "reason": "the times t are not sorted or tested: a decreasing stretch contributes negatively to the integral (a "
               "retention above 1, unclipped), and one that overflows gives an infinite value",
     "examples": [_case(RLK + "QualityDegradation.retention", "arg", "t[k]", 1e9),
                  _case(RLK + "QualityDegradation.retention_percent", "arg", "t[k]", 1e9),
                  _case(RLK + "compute_Pu", "arg", "t[k]", -1e308)]},
    {"target": RL + r"MicrobialInactivation\.survival_probability$", "args": ("N0",), "what": NOT_FINITE,
     "reason": "the initial count N0 is not validated: a negative count gives a negative value",
     "examples": [_case(RLK + "MicrobialInactivation.survival_probability", "arg", "N0", -1e308)]},
    {"target": RL + r"MicrobialInactivation\.D_value$", "text": r"with self\.", "args": ("D_ref", "T_ref", "z"),
     "what": NOT_FINITE,
     "reason": RATE_LAW_FIELDS + " (D_value reads D_ref, T_ref and z at each call)",
     "examples": [_case(RLK + "MicrobialInactivation.D_value", "self", "D_ref", 1e308),
                  _case(RLK + "MicrobialInactivation.D_value", "self", "z", 0.0),
                  _case(RLK + "MicrobialInactivation.D_value", "self", "T_ref", 1e6)]},
    {"target": RL + r"MicrobialInactivation\.(rate|log_reduction)$", "text": r"with self\.", "args": ("T_ref",),
     "what": NOT_FINITE,
     "reason": RATE_LAW_FIELDS + " (rate and log_reduction read T_ref at each call)",
     "examples": [_case(RLK + "MicrobialInactivation.rate", "self", "T_ref", -1e300),
                  _case(RLK + "MicrobialInactivation.log_reduction", "self", "T_ref", -1e300)]},
    {"target": RL + r"QualityDegradation\.rate$", "text": r"with self\.", "args": ("Ea",), "what": NOT_FINITE,
     "reason": RATE_LAW_FIELDS + " (the rate reads the activation energy Ea at each call)",
     "examples": [_case(RLK + "QualityDegradation.rate", "self", "Ea", -1e300)]},
    {"target": RL + r"QualityDegradation\.(retention|retention_percent)$", "text": r"with self\.", "args": ("k_ref",),
     "what": NOT_FINITE,
     "reason": RATE_LAW_FIELDS + " (the retention reads the reference rate k_ref at each call)",
     "examples": [_case(RLK + "QualityDegradation.retention", "self", "k_ref", -50.0),
                  _case(RLK + "QualityDegradation.retention_percent", "self", "k_ref", -50.0)]},
    {"target": C + r"energy_carbon:carbon_cost_summary$",
     "args": ("peak_demand_kw", "grid_factor_kg_per_kwh", "energy_price_yuan_per_kwh",
              "demand_charge_yuan_per_kw_month"), "what": NOT_FINITE,
     "reason": "the carbon and cost summary takes floats with no range checks (peak_demand_kw, "
               "grid_factor_kg_per_kwh, energy_price_yuan_per_kwh, demand_charge_yuan_per_kw_month): its figures are "
               "the formulas' values",
     "examples": [_case(K + "energy_carbon:carbon_cost_summary", "arg", name, 1e308) for name in (
         "peak_demand_kw", "grid_factor_kg_per_kwh", "energy_price_yuan_per_kwh", "demand_charge_yuan_per_kw_month")]},
    {"target": C + r"psychrometrics:(enthalpy|specific_volume)$", "args": ("T_db", "w", "P"), "what": NOT_FINITE,
     "reason": "moist-air enthalpy and specific volume validate nothing (T_db, w, P): the formulas' values are "
               "returned",
     "examples": [_case(K + "psychrometrics:enthalpy", "arg", "w", 1e308),
                  _case(K + "psychrometrics:enthalpy", "arg", "T_db", 1e308),
                  _case(K + "psychrometrics:specific_volume", "arg", "P", 5e-324),
                  _case(K + "psychrometrics:specific_volume", "arg", "T_db", 1e308),
                  _case(K + "psychrometrics:specific_volume", "arg", "w", 1e308)]},
    {"target": C + r"psychrometrics:latent_heat_vaporization$", "args": ("T",), "what": NOT_FINITE,
     "reason": "the latent-heat polynomial has no range check on T",
     "examples": [_case(K + "psychrometrics:latent_heat_vaporization", "arg", "T", 1e308)]},
    {"target": C + r"psychrometrics:vapor_pressure_from_mixing_ratio$", "args": ("P",), "what": NEG_P,
     "reason": "only a negative humidity ratio is refused: a negative total pressure P gives the negative "
               "P·w/(0.622 + w)",
     "examples": [_case(K + "psychrometrics:vapor_pressure_from_mixing_ratio", "arg", "P", -1.0)]},
    {"target": C + r"psychrometrics:vapor_pressure_from_mixing_ratio$", "args": ("w",), "what": NOT_FINITE,
     "reason": "the humidity ratio w has no upper bound: a huge w overflows P·w/(0.622 + w) to infinity",
     "examples": [_case(K + "psychrometrics:vapor_pressure_from_mixing_ratio", "arg", "w", 1e308)]},
    {"target": C + r"chiller_loop:co2_optimal_pressure$", "args": ("t_gc_out_c",), "what": (NEG_P, NOT_FINITE),
     "reason": "a gas-cooler outlet temperature t_gc_out_c outside the correlation's range gives whatever the "
               "formula yields, negative and infinite values included",
     "examples": [_case(K + "chiller_loop:co2_optimal_pressure", "arg", "t_gc_out_c", 2.0),
                  _case(K + "chiller_loop:co2_optimal_pressure", "arg", "t_gc_out_c", 1e308)]},
    {"target": C + r"chiller_loop:co2_optimal_pressure$", "args": ("t_evap_c",), "what": NEG_P,
     "reason": "an evaporating temperature t_evap_c outside the correlation's range gives whatever the formula "
               "yields, negative values included",
     "examples": [_case(K + "chiller_loop:co2_optimal_pressure", "arg", "t_evap_c", 1e6)]},
    {"target": C + r"stefan_front:neumann_stefan_solution$", "args": ("*args",), "what": NOT_FINITE,
     "reason": "the diffusivity and the time of the analytic front position (positional, *args) are not validated",
     "examples": [_case(K + "stefan_front:neumann_stefan_solution", "arg", "['*args'][k]", 1e308)]},
    {"target": C + r"weather_data:WeatherYear\.to_bin_table$", "args": ("edges",), "place": r"\.t_out$",
     "what": BELOW_ZERO,
     "reason": "bin edges are any finite ascending numbers; a bin's t_out is the mean of the caller's two edges",
     "examples": [_case(K + "weather_data:WeatherYear.to_bin_table", "arg", "edges[k]", -1e300)]},
    {"target": S + r"chamber:ChamberModel\.source_rate$", "text": r"\(m_dot_total=|with self\.",
     "args": ("m_dot_total", "T_chamber"), "what": NOT_FINITE,
     "reason": CHAMBER_RATES + ": a huge m_dot_total, or a T_chamber assigned after construction (it is not "
               "validated), gives the arithmetic's value",
     "examples": [_case(LYO + "chamber:ChamberModel.source_rate", "arg", "m_dot_total", 1e308),
                  _case(LYO + "chamber:ChamberModel.source_rate", "self", "T_chamber", 1e308)]},
    {"target": S + r"chamber:ChamberModel\.(removal_rate|pressure_rhs)$", "text": r"\(m_dot_total=|with self\.",
     "args": ("m_dot_total", "T_chamber", "condenser_pumping_coefficient"), "what": NOT_FINITE,
     "reason": CHAMBER_RATES + ": a huge m_dot_total, or a T_chamber or condenser_pumping_coefficient assigned after "
               "construction (T_chamber is not validated), gives the arithmetic's value",
     "examples": [_case(LYO + "chamber:ChamberModel.pressure_rhs", "self", "T_chamber", 1e308),
                  _case(LYO + "chamber:ChamberModel.removal_rate", "self", "condenser_pumping_coefficient", 1e308),
                  _case(LYO + "chamber:ChamberModel.pressure_rhs", "self", "condenser_pumping_coefficient", 1e308),
                  _case(LYO + "chamber:ChamberModel.pressure_rhs", "arg", "m_dot_total", 1e308),
                  _case(LYO + "chamber:ChamberModel.removal_rate", "self", "T_chamber", 1e308)]},
    {"target": S + r"chamber:ChamberModel\.removal_rate_kg_s$", "text": r"with self\.",
     "args": ("condenser_pumping_coefficient",),
     "what": NOT_FINITE,
     "reason": CHAMBER_RATES + ": a condenser_pumping_coefficient assigned after construction gives the "
               "arithmetic's value",
     "examples": [_case(LYO + "chamber:ChamberModel.removal_rate_kg_s", "self", "condenser_pumping_coefficient",
                        1e308)]},
    {"target": S + r"chamber:ChamberModel\.ice_load_from_rates$", "args": ("m_dot_total",), "what": NOT_FINITE,
     "reason": "the condenser ice load makes no sign test: negative rates m_dot_total subtract",
     "examples": [_case(LYO + "chamber:ChamberModel.ice_load_from_rates", "arg", "m_dot_total[k]", -1e308)]},
    {"target": S + r"chamber:ChamberModel\.run_from_rates$", "text": r"with self\.", "place": r"\.P_chamber\[",
     "args": ("leak_rate", "n_vials", "rtol", "atol"), "what": NEG_P,
     "reason": "the chamber validates its attributes in the constructor only: one assigned afterwards (a negative "
               "leak_rate, a huge n_vials) takes effect as it is, and the integrator's tolerances rtol and atol are "
               "never validated (one of that size gives the integrator's coarse answer, negative pressures included)",
     "examples": [_case(LYO + "chamber:ChamberModel.run_from_rates", "self", "atol", 2 ** 63),
                  _case(LYO + "chamber:ChamberModel.run_from_rates", "self", "rtol", 1e6),
                  _case(LYO + "chamber:ChamberModel.run_from_rates", "self", "leak_rate", -50.0),
                  _case(LYO + "chamber:ChamberModel.run_from_rates", "self", "n_vials", 1e300)]},
    {"target": S + r"calibration:(calibrate|fit_lyo)$",
     "place": r"\.(cov|covariance|stderr|r2_T|r2_m|residual_norm)\b",
     "args": ("t", "T_product_meas", "sublimation_rate_meas", "kv_scale", "frozen_thermal_conductivity",
              "max_primary_drying_time"), "what": NOT_FINITE,
     "reason": "a singular or overflowing least-squares Jacobian (observations t, T_product_meas, "
               "sublimation_rate_meas at extremes, or a model that the fitted parameter no longer moves: a kv_scale, "
               "frozen_thermal_conductivity or max_primary_drying_time near zero) gives a NaN or infinite covariance "
               "(and NaN standard errors), and R² (1 - ss_res/ss_tot) and the residual norm are the arithmetic's "
               "values; the fit still returns",
     "examples": [_case(LYO + "calibration:fit_lyo", "field", "t[:]", 5e-324),
                  _case(LYO + "calibration:calibrate", "field", "T_product_meas[:]", 1e300),
                  _case(LYO + "calibration:fit_lyo", "field", "sublimation_rate_meas[:]", 1e300),
                  _case(LYO + "calibration:calibrate", "field", "kv_scale", 5e-324),
                  _case(LYO + "calibration:fit_lyo", "field", "frozen_thermal_conductivity", 1e-300),
                  _case(LYO + "calibration:calibrate", "field", "max_primary_drying_time", 5e-324),
                  _case(LYO + "calibration:calibrate", "field", "t[:]", 5e-324),
                  _case(LYO + "calibration:calibrate", "field", "sublimation_rate_meas[:]", 1e300),
                  _case(LYO + "calibration:calibrate", "field", "frozen_thermal_conductivity", 1e-300),
                  _case(LYO + "calibration:fit_lyo", "field", "T_product_meas[:]", 1e300),
                  _case(LYO + "calibration:fit_lyo", "field", "kv_scale", 5e-324),
                  _case(LYO + "calibration:fit_lyo", "field", "max_primary_drying_time", 5e-324)]},
    {"target": S + r"calibration:synthetic_multivial_observations$", "args": ("noise_C",),
     "place": r"\.(T_product_meas|vial_T_product)\[", "what": BELOW_ZERO,
     "reason": "the vial noise is additive: noise_C times standard normal draws added to the noise-free temperature",
     "examples": [_case(LYO + "calibration:synthetic_multivial_observations", "arg", "noise_C", 1e6)]},
    {"target": S + r"calibration:synthetic_observations$", "args": ("t_start_fraction", "t_end_fraction"),
     "place": r"\.(t|T_product_meas|sublimation_rate_meas)\[", "what": NOT_FINITE,
     "reason": "the observation grid runs from the start fraction t_start_fraction to the end fraction "
               "t_end_fraction of the primary-drying time, the end with no floor: a fraction whose product overflows "
               "gives the grid's arithmetic",
     "examples": [_case(LYO + "calibration:synthetic_observations", "arg", "t_end_fraction", -1e308),
                  _case(LYO + "calibration:synthetic_observations", "arg", "t_start_fraction", 1e308)]},
    {"target": S + r"sensors:simulate_pat$", "args": ("noise_ratio_sd",), "place": r"\.(ratio|P_pirani)\[",
     "what": (NEG_P, NOT_FINITE),
     "reason": "the ratio noise is normal draws of the given standard deviation noise_ratio_sd added to the "
               "Pirani/capacitance ratio, unclipped, and the Pirani pressure is the ratio's multiple",
     "examples": [_case(LYO + "sensors:simulate_pat", "arg", "noise_ratio_sd", 2.0),
                  _case(LYO + "sensors:simulate_pat", "arg", "noise_ratio_sd", 1e308)]},
    {"target": S + r"sensors:simulate_pat$", "args": ("noise_temperature_sd_C",),
     "place": r"\.(T_probe|T_interface_est)\[", "what": (BELOW_ZERO, NOT_FINITE),
     "reason": "the temperature noise is normal draws of the given standard deviation noise_temperature_sd_C "
               "added to the probe and interface temperatures, unclipped",
     "examples": [_case(LYO + "sensors:simulate_pat", "arg", "noise_temperature_sd_C", 1e6),
                  _case(LYO + "sensors:simulate_pat", "arg", "noise_temperature_sd_C", 1e308)]},
    {"target": S + r"crystallization:collapse_temperature_from_crystallinity$",
     "args": ("T_collapse_amorphous", "T_collapse_crystalline"), "what": BELOW_ZERO,
     "reason": "the collapse temperature is the crystallinity's weighting of the caller's two limits "
               "(T_collapse_amorphous, T_collapse_crystalline), in no required order",
     "examples": [_case(LYO + "crystallization:collapse_temperature_from_crystallinity", "arg",
                        "T_collapse_amorphous", -1e308),
                  _case(LYO + "crystallization:collapse_temperature_from_crystallinity", "arg",
                        "T_collapse_crystalline", -1e300)]},
    {"target": S + r"endpoint:pressure_rise_endpoint$", "place": r"primary_plateau_C", "args": ("T_interface_est",),
     "what": BELOW_ZERO,
     "reason": "the plateau is a percentile of the caller's interface temperatures T_interface_est; the "
               "confirmation validates nothing",
     "examples": [_case(LYO + "endpoint:pressure_rise_endpoint", "field", "T_interface_est[:]", -1e308)]},
    {"target": S + r"endpoint:temperature_endpoint$", "place": r"primary_plateau_C", "args": ("T_probe",),
     "what": BELOW_ZERO,
     "reason": "the plateau is a percentile of the caller's probe temperatures T_probe; the confirmation validates "
               "nothing",
     "examples": [_case(LYO + "endpoint:temperature_endpoint", "field", "T_probe[:]", -300.0)]},
    {"target": BH + r"(ground_resistance_ils|ground_resistance_cs|short_pulse_resistance|g_factor)$",
     "args": ("ground_k_w_mk", "ground_alpha_m2_s", "short_pulse_s", "fo"), "what": NOT_FINITE,
     "reason": "the ground-response closed forms validate only the signs of the time, the Fourier number fo and the "
               "pulse order: a conductivity ground_k_w_mk near zero, a huge diffusivity ground_alpha_m2_s or Fourier "
               "number fo, or a short pulse short_pulse_s near zero gives what the arithmetic gives",
     "examples": [_case(HPB + "ground_resistance_ils", "arg", "ground_k_w_mk", 5e-324),
                  _case(HPB + "ground_resistance_cs", "arg", "ground_alpha_m2_s", 1e300),
                  _case(HPB + "short_pulse_resistance", "arg", "ground_k_w_mk", 5e-324),
                  _case(HPB + "short_pulse_resistance", "arg", "short_pulse_s", 5e-324),
                  _case(HPB + "g_factor", "arg", "fo", 1e308),
                  _case(HPB + "ground_resistance_cs", "arg", "ground_k_w_mk", 5e-324),
                  _case(HPB + "ground_resistance_ils", "arg", "ground_alpha_m2_s", 1e300)]},
    {"target": BH + r"borehole_resistance$", "args": ("borehole_radius_m", "pipe_k_w_mk", "grout_k_w_mk"),
     "what": NOT_FINITE,
     "reason": "the borehole resistance validates only that the pipe fits inside the borehole: the radius "
               "borehole_radius_m and the conductivities pipe_k_w_mk and grout_k_w_mk are used as given, and the sum "
               "of its terms is returned unchanged",
     "examples": [_case(HPB + "borehole_resistance", "arg", "borehole_radius_m", 1e308),
                  _case(HPB + "borehole_resistance", "arg", "pipe_k_w_mk", 5e-324),
                  _case(HPB + "borehole_resistance", "arg", "grout_k_w_mk", 5e-324)]},
    {"target": BH + r"borefield_length$",
     "args": ("qlc_kw", "qlh_kw", "cop_c", "cop_h", "k_ground_w_mk", "alpha_m2_day", "fsc", "eflh_c_h", "eflh_h_h",
              "month_days", "peak_hours", "rb"),
     "what": NOT_FINITE,
     "reason": "the three-pulse length checks only the lower bounds of its block loads (qlc_kw, qlh_kw), COPs "
               "(cop_c, cop_h), ground properties (k_ground_w_mk, alpha_m2_day) and Fsc (fsc), and uses the "
               "equivalent full-load hours (eflh_c_h, eflh_h_h), the pulse lengths (month_days, peak_hours) and the "
               "borehole resistance rb unchanged: values at the ends of the double range give the arithmetic's "
               "infinite lengths",
     "examples": [_case(HPB + "borefield_length", "arg", name, 1e308) for name in (
         "qlc_kw", "qlh_kw", "cop_c", "cop_h", "alpha_m2_day", "fsc", "eflh_c_h", "eflh_h_h", "month_days",
         "peak_hours", "rb")] + [_case(HPB + "borefield_length", "arg", "k_ground_w_mk", 5e-324)]},
    {"target": r"^kelvane\.suites\.thermal\.furnace\.(fuel_ledger:(furnace_design|run_fuel_ledger)|optimize:"
               r"(optimize_furnace|FurnaceOptimizer\.optimize)|transient:run_transient_cycle|wall:wall_heat_loss)$",
     "text": r"wall_layers\[", "place": r"temp_profile\[|\['wall_loss_kwh'\]$", "args": ("thickness_m",),
     "what": (BELOW_ZERO, NEG_E),
     "reason": "the furnace wall uses layer thicknesses (thickness_m) of either sign unchanged",
     "examples": [_case(FU + "transient:run_transient_cycle", "record", "wall_layers[0].thickness_m", -300.0)] + [
         _case(FU + target, "record", "wall_layers[1].thickness_m", -1.0) for target in (
             "wall:wall_heat_loss", "fuel_ledger:furnace_design", "fuel_ledger:run_fuel_ledger",
             "optimize:optimize_furnace", "optimize:FurnaceOptimizer.optimize")]},
    {"target": S + r"models:LyophilizationModel\.run$", "place": r"\.max_product_temperature$",
     "args": ("max_primary_drying_time",), "what": NOT_FINITE, "when": _no_primary_step,
     "reason": "the largest interface temperature is NaN when no primary-drying step ran (a max_primary_drying_time "
               "shorter than any step), the result's default",
     "examples": [_case(LYO + "models:LyophilizationModel.run", "record", "max_primary_drying_time", 5e-324)]},
    {"target": S + r"evidence:build_calibration_evidence$", "place": r"\['(rmse|mae)'\]$",
     "args": ("T_product_meas", "sublimation_rate_meas"), "what": NOT_FINITE,
     "reason": "the channel statistics are the formulas' values over the observations (T_product_meas, "
               "sublimation_rate_meas): NaN and infinities pass through unchanged",
     "examples": [_case(LYO + "evidence:build_calibration_evidence", "field", "sublimation_rate_meas[k]", 1e300),
                  _case(LYO + "evidence:build_calibration_evidence", "field", "T_product_meas[:]", 1e300),
                  _case(LYO + "evidence:build_calibration_evidence", "field", "sublimation_rate_meas[:]", 1e308),
                  _case(LYO + "evidence:build_calibration_evidence", "field", "T_product_meas[:]", -1e308)]},
    {"target": S + r"valvetest:invert_pressure_rise$", "text": r"\(curve=ValvetestCurve\(", "place": r"\.confidence$",
     "args": ("t", "P_chamber", "P0"),
     "what": NOT_FINITE,
     "reason": VALVE_FIT + " for any curve (t, P_chamber, P0)",
     "examples": [_case(LYO + "valvetest:invert_pressure_rise", "field", "context.P0", 1e300),
                  _case(LYO + "valvetest:invert_pressure_rise", "field", "P_chamber[:]", 1e308),
                  _case(LYO + "valvetest:invert_pressure_rise", "field", "t[:]", -1e300)]},
    {"target": S + r"valvetest:invert_from_synthetic$", "place": r"\.confidence$", "args": ("leak_rate",),
     "what": NOT_FINITE,
     "reason": VALVE_FIT + " for any simulated leak_rate",
     "examples": [_case(LYO + "valvetest:invert_from_synthetic", "arg", "leak_rate", 1e300)]},
    {"target": C + r"combustion_model:lhv_from_composition$", "args": ("fuel_hf_kj_per_kg",), "what": NEG_E,
     "reason": "the lower heating value has no sign rule: a wet fuel's, or one formed with much heat (a large "
               "negative fuel_hf_kj_per_kg), is negative",
     "examples": [_case(K + "combustion_model:lhv_from_composition", "arg", "fuel_hf_kj_per_kg", -1e6)]},
]


def _kinds(entry):
    """The kinds of finding an entry names, as a tuple."""
    what = entry.get("what")
    return (what,) if isinstance(what, str) else tuple(what or ())


def _compiled(entry):
    return (re.compile(entry["target"]), re.compile(entry.get("text", "")), re.compile(entry.get("place", "")),
            frozenset(_kinds(entry)), frozenset(entry.get("args", ())), entry.get("when"))


def _matches(c, target, text, place, what, arg, when_holds):
    t, x, p, kinds, args, when = c
    return (bool(t.search(target)) and bool(x.search(text)) and bool(p.search(place)) and what in kinds
            and arg in args and (when is None or when_holds(when)))


_ENTRIES = []
# How often each entry of ALLOWED (by index) answered a finding in this process, and the first
# few of those findings (call text, place, value).
HITS = {}
EXAMPLES = {}
# When a list, every finding allowed() is handed is appended to it as a dict (see found()).
FOUND = None
# When a dict, every place of a result that the finite check reads is entered in it (see
# result_place()).
PLACES = None


def _entries():
    if not _ENTRIES:
        _ENTRIES.extend(_compiled(e) for e in ALLOWED)
    return _ENTRIES


def _echoes(place, value, given):
    """Whether the number at `place` is one the case set, under the name it set it as."""
    if given is None or not given[0] or not re.search(r"(\.|\[')%s(')?\]?(\[[^\]]*\])*$" % re.escape(given[0]),
                                                      place):
        return False
    try:
        return any(value == g for g in given[1])
    except Exception:  # noqa: BLE001 - a value that cannot be compared is no echo
        return False


def _general(place):
    """A place with its indices left out: every item of a list or an array is one place."""
    return re.sub(r"\[(\d+(, \d+)*|:|k)\]", "[i]", place)


def result_place(place, name, value, given, quantity):
    """Enters a place of a result in PLACES, with the kinds of finding it can hold: any number but an
    integer can be not finite, and one under a quantity's name (`quantity`: the rule's kind and
    lowest value, or None) can lie below it; a number handed back as it was given holds none."""
    if _echoes(place, value, given):
        return
    kinds = ([] if isinstance(value, numbers.Integral) else [NOT_FINITE]) + ([quantity[0]] if quantity else [])
    if kinds:
        known = PLACES.setdefault(_general(place), [])
        known += [k for k in kinds if k not in known]


def allowed(target, text, place, value, what, given=None, owner=None):
    """The reason a finding is a stated outcome, or None. `given` is (name, numbers) of what the
    case set; `owner` is the record, object or dict that holds the number (an entry's "when" tests
    it)."""
    if _echoes(place, value, given):
        return ECHO
    arg = given[0] if given is not None else None
    if FOUND is not None:
        FOUND.append(found(target, text, place, value, what, arg, owner))
    for i, c in enumerate(_entries()):
        if _matches(c, target, text, place, what, arg, lambda when: when(owner)):
            HITS[i] = HITS.get(i, 0) + 1
            key = (re.sub(r"=[^()]*", "=", text), re.sub(r"\[[\d, ]+\]", "[i]", place))
            seen = EXAMPLES.setdefault(i, {})
            if len(seen) < 40 and "%s %s" % key not in seen:
                seen["%s %s" % key] = (text, place, repr(value))
            return ALLOWED[i]["reason"]
    return None


def found(target, text, place, value, what, arg, owner=None):
    """A finding as the listed runs report it: its target, call text, place, value (as text), kind
    and argument, and the names of the conditions of CONDITIONS that hold for its owner."""
    return {"target": target, "text": text, "place": place, "value": repr(value), "what": what, "arg": arg,
            "when": [c.__name__ for c in CONDITIONS if c(owner)]}


def answers(entry, finding):
    """Whether `entry` answers `finding` (a dict as found() makes it)."""
    return _matches(_compiled(entry), finding["target"], finding["text"], finding["place"], finding["what"],
                    finding["arg"], lambda when: when.__name__ in finding["when"])


def _named(name, text):
    return re.search(r"(?<![\w*])%s(?!\w)" % re.escape(name), text) is not None


def _last_name(place):
    """The last key or attribute name of a place of a result."""
    names = re.findall(r"\.(\w+)|\['([^']*)'\]", place)
    return (names[-1][0] or names[-1][1]) if names else None


def place_name(place):
    """The name a finite case's place sets its number under (its last name, "*args" for one of the
    positional arguments)."""
    names = re.findall(r"[A-Za-z_]\w*|\*args", re.sub(r"\[(\d+|:|k)\]", "", place))
    return names[-1] if names else place


def _short(target):
    return target.split(":")[1]


def _listed(items, n=4):
    items = sorted(items)
    return "%s%s" % (", ".join(items[:n]), ", ..." if len(items) > n else "")


def _unfiltered(entry, what):
    """`entry` without its filter `what` ("text", "place" or "when")."""
    return {k: v for k, v in entry.items() if k != what}


def problems(entry, findings, places, calls):
    """Where `entry` is wider than its examples show, as texts (none for a sound entry).

    `findings` holds, per example of the entry, the findings its call gave (as found() makes them),
    `places` the places of its result (as result_place() enters them), and `calls` every finite
    case of every target of the finite mode ([where, place, name, call text], as
    recipes.finite_calls_of() lists them). Every example must give a finding the entry answers,
    and each of its filters (text, place, when) must let its examples' findings through. What the
    entry answers may reach no further than its examples show:
    - each target its pattern matches, each argument and each kind it names, and each combination
      of the three (a kind where the target's results hold a number it can be said of), is one of
      its examples' findings;
    - each call of its targets that sets one of its arguments and that its text admits is one its
      examples make (the same place, an item of a list or an array standing for every item);
    - each place of its examples' results that its place admits, and that can hold one of its
      kinds, is one at which an example's finding sits (a place under the name of a number the
      target's calls set holds the caller's number, not one the calculation makes);
    - a condition of CONDITIONS that holds for every result its examples' findings sit in is its
      own "when", whether or not another entry states it; and its "when" is one of CONDITIONS;
    - an argument that an example sets as an attribute of the instance or inside a record
      (wall_layers[1].thickness_m) is read by its name alone, which an argument of that name
      would give too: its text tells the example's number from one given as an argument;
    and its reason names each of its arguments."""
    out = []
    args, kinds = tuple(entry.get("args", ())), _kinds(entry)
    examples = entry.get("examples", ())
    if not args:
        out.append("it names no argument")
    if not kinds:
        out.append("it names no kind of finding")
    if len(findings) != len(examples) or len(places) != len(examples) or not findings:
        out.append("it has %d examples and %d results" % (len(examples), len(findings)))
    shown, shown_calls, at = [], set(), {}
    for example, case_findings, case_places in zip(examples, findings, places):
        hits = [f for f in case_findings if answers(entry, f)]
        if not hits:
            refusing = [w for w in ("text", "place", "when") if w in entry
                        and any(answers(_unfiltered(entry, w), f) for f in case_findings)]
            out.append("its example %s(%s=%r) gives no finding it answers%s" % (
                _short(example["target"]), example["place"], example["number"],
                "".join(" (its %s lets none of its findings through)" % w for w in refusing)))
        shown += hits
        shown_calls.add((example["target"], example["where"], _general(example["place"])))
        reached = at.setdefault(example["target"], [{}, set()])
        for p, can in case_places.items():
            reached[0].setdefault(p, set()).update(k for k in can if k in kinds)
        reached[1].update(_general(f["place"]) for f in hits)
    pattern = re.compile(entry["target"])
    matched = sorted(t for t in calls if pattern.search(t))
    shown_targets = {f["target"] for f in shown}
    unshown = [t for t in matched if t not in shown_targets]
    if unshown:
        out.append("its target matches %d targets no example shows (%s)" % (
            len(unshown), _listed(map(_short, unshown))))
    for name in args:
        if not _named(name, entry["reason"]):
            out.append("its reason does not name %s" % name)
        if name not in {f["arg"] for f in shown}:
            out.append("no example shows a finding of %s" % name)
    for what in kinds:
        if what not in {f["what"] for f in shown}:
            out.append("no example shows %r" % what)
    text = re.compile(entry.get("text", ""))
    admitted = {t: [c for c in calls[t] if c[2] in args and (c[3] is None and "text" not in entry
                                                              or c[3] is not None and text.search(c[3]))]
                for t in matched if t in shown_targets}
    # Target, argument and kind together.
    where = re.compile(entry.get("place", ""))
    combos = {(f["target"], f["arg"], f["what"]) for f in shown}
    can = {t: set().union(*[k for p, k in at.get(t, [{}])[0].items() if where.search(p)]) for t in admitted}
    wide = ["%s %s %r" % (_short(t), name, what) for t, cs in admitted.items() for name in sorted({c[2] for c in cs})
            for what in kinds if what in can[t] and (t, name, what) not in combos]
    if wide:
        out.append("it answers %d combinations of target, argument and kind that no example shows (%s)" % (
            len(wide), _listed(wide)))
    # The calls its text admits.
    wide = ["%s(%s%s)" % (_short(t), "self." if c[0] == "self" else "", c[1]) for t, cs in admitted.items()
            for c in cs if (t, c[0], _general(c[1])) not in shown_calls]
    if wide:
        out.append("its text %s %d calls that no example makes (%s)" % (
            "admits" if "text" in entry else "is not given: it answers", len(wide), _listed(wide)))
    # The places of its results its place admits.
    wide = ["%s: %s" % (_short(t), p) for t, (can_hold, hit) in sorted(at.items()) for p, k in can_hold.items()
            if k and where.search(p) and p not in hit and _last_name(p) not in {c[2] for c in calls.get(t, ())}]
    if wide:
        out.append("its place %s %d places of its results at which no example's finding sits (%s)" % (
            "admits" if "place" in entry else "is not given: it answers", len(wide), _listed(wide)))
    # The results its examples' findings sit in: a condition that holds for all of them is a "when"
    # the entry must carry, as its text and place carry what its examples' calls and places share.
    if entry.get("when") is not None and entry["when"] not in CONDITIONS:
        out.append("its when %s is not one of CONDITIONS, which every finding is tested against" % (
            getattr(entry["when"], "__name__", repr(entry["when"]))))
    for when in CONDITIONS:
        if shown and entry.get("when") is not when and all(when.__name__ in f["when"] for f in shown):
            out.append("its examples' findings all sit in results for which %s holds, and its when does not say "
                       "so: it answers the results for which it does not" % when.__name__)
    # A number set as an attribute or inside a record, read by its name alone.
    for example in examples:
        nested = re.search(r"[.\]]", _general(example["place"]).replace("[i]", "").replace("['*args']", ""))
        name = place_name(example["place"])
        plain = "%s(%s=%r)" % (_short(example["target"]), name, example["number"])
        if (example["where"] == "self" or nested) and text.search(plain):
            out.append("its text does not tell %s set as its example %s(%s%s) sets it from %s given as an argument "
                       "(%s)" % (name, _short(example["target"]), "self." if example["where"] == "self" else "",
                                 example["place"], name, plain))
            break
    return out
