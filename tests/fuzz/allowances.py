"""Outcomes that the finite mode of the harness finds and keeps: each is what the
component states it returns for that input.

A finding is the target id, the call as text, the place in the result, the value and what the
value is ("not finite" or one of the harness's quantity rules). An entry of ALLOWED matches by
regular expressions over the target id and, where given, the call's text and the place, by what
was found (any when left out) and, where given, by a test ("when") of the record or object that
holds the number; every entry carries its reason and an example, a finite case that gives a
finding the entry answers (tests/test_fuzz_smoke.py runs them all).
"""
import re

# A number handed back exactly as it was given, under the name it was given as (a record or an
# object keeping its fields, a result that repeats an argument), is the caller's own number,
# not one the calculation made; whatever reads it is a target of its own.
ECHO = "the value is handed back as it was given"

# Target patterns, kinds of finding, and the target ids the examples use.
C, S = r"^kelvane\.core\.", r"^kelvane\.suites\.pharma\.lyophilization\."
RL, BH = C + r"rate_laws:", r"^kelvane\.suites\.thermal\.heatpump\.borehole_field:"
NOT_FINITE, BELOW_ZERO, NEG_P = "not finite", "a temperature below absolute zero", "a negative absolute pressure"
K, LYO = "kelvane.core.", "kelvane.suites.pharma.lyophilization."
HPB = "kelvane.suites.thermal.heatpump.borehole_field:"


class _Run:
    """A freeze-drying result of a run in which no primary-drying step ran."""
    def __init__(self, end):
        self.primary_drying_end_time, self.max_product_temperature = end, float("nan")


def _no_primary_step(result):
    """Whether a freeze-drying result is of a run in which primary drying did not run."""
    end = getattr(result, "primary_drying_end_time", None)
    return isinstance(end, (int, float)) and end <= 0


def _case(target, where, place, number):
    """A finite case that sets the number at `place` (where: "arg", "field", "record" or "self")."""
    return {"target": target, "where": where, "place": place, "number": number}


# Each entry: target, and where given text, place, what and when (see above); its reason; and an
# example: a finite case whose call gives a finding the entry answers, or (for an outcome no
# finite call reaches) a finding as allowed() receives it.
ALLOWED = [
    {"target": RL + r"(MicrobialInactivation\.(rate|D_value|log_reduction|F_value)|QualityDegradation\.(rate|retention"
                    r"|retention_percent)|compute_(F0|Pu|cook_value))$",
     "text": r"\((T|T_history\[[:k]\])=", "what": NOT_FINITE,
     "reason": "10^x of the rate laws and the Arrhenius factor overflow to infinity for extreme temperatures, as the "
               "array arithmetic gives them",
     "example": _case(K + "rate_laws:compute_F0", "arg", "T_history[k]", 1e308)},
    {"target": RL + r"(MicrobialInactivation\.F_value|compute_(F0|Pu|cook_value))$", "text": r"\((T_ref|z)=",
     "what": NOT_FINITE,
     "reason": "the reference temperature and the z-value of the lethality values are not validated: a zero z gives "
               "infinite or undefined rates",
     "example": _case(K + "rate_laws:compute_cook_value", "arg", "z", 0.0)},
    {"target": RL + r"(MicrobialInactivation\.(log_reduction|F_value|survival_probability)|QualityDegradation\."
                    r"(retention|retention_percent)|compute_(F0|Pu|cook_value))$",
     "text": r"\(t\[[:k]\]=", "what": NOT_FINITE,
     "reason": "times are not sorted or tested: a decreasing stretch contributes negatively to the integral (a "
               "retention above 1, unclipped), and one that overflows gives an infinite value",
     "example": _case(K + "rate_laws:compute_Pu", "arg", "t[k]", -1e308)},
    {"target": RL + r"MicrobialInactivation\.survival_probability$", "text": r"\(N0=", "what": NOT_FINITE,
     "reason": "the initial count N0 is not validated: a negative count gives a negative value",
     "example": _case(K + "rate_laws:MicrobialInactivation.survival_probability", "arg", "N0", -1e308)},
    {"target": RL + r"(MicrobialInactivation|QualityDegradation)\.", "text": r"with self\.", "what": NOT_FINITE,
     "reason": "the fields of a rate law are ordinary attributes: a value assigned after construction is used as it "
               "is (rate and D_value read T_ref and z at each call)",
     "example": _case(K + "rate_laws:MicrobialInactivation.D_value", "self", "D_ref", 1e308)},
    {"target": C + r"energy_carbon:carbon_cost_summary$", "what": NOT_FINITE,
     "reason": "the carbon and cost summary takes floats with no range checks: its figures are the formulas' values",
     "example": _case(K + "energy_carbon:carbon_cost_summary", "arg", "energy_price_yuan_per_kwh", 1e308)},
    {"target": C + r"psychrometrics:(enthalpy|specific_volume)$", "what": NOT_FINITE,
     "reason": "moist-air enthalpy and specific volume validate nothing: the formulas' values are returned",
     "example": _case(K + "psychrometrics:enthalpy", "arg", "w", 1e308)},
    {"target": C + r"psychrometrics:latent_heat_vaporization$", "what": NOT_FINITE,
     "reason": "the latent-heat polynomial has no range check",
     "example": _case(K + "psychrometrics:latent_heat_vaporization", "arg", "T", 1e308)},
    {"target": C + r"psychrometrics:vapor_pressure_from_mixing_ratio$", "text": r"\((P|w)=",
     "reason": "only a negative humidity ratio is refused; P·w/(0.622 + w) is returned as the arithmetic gives it",
     "example": _case(K + "psychrometrics:vapor_pressure_from_mixing_ratio", "arg", "P", -1.0)},
    {"target": C + r"chiller_loop:co2_optimal_pressure$", "text": r"\(t_(gc_out|evap)_c=",
     "reason": "temperatures outside the correlations' range give whatever the formula yields, negative values "
               "included",
     "example": _case(K + "chiller_loop:co2_optimal_pressure", "arg", "t_gc_out_c", 2.0)},
    {"target": C + r"stefan_front:neumann_stefan_solution$", "what": NOT_FINITE,
     "reason": "the diffusivity and the time of the analytic front position are not validated",
     "example": _case(K + "stefan_front:neumann_stefan_solution", "arg", "['*args'][k]", 1e308)},
    {"target": C + r"weather_data:WeatherYear\.to_bin_table$", "text": r"\(edges\[", "place": r"\.t_out$",
     "what": BELOW_ZERO,
     "reason": "bin edges are any finite ascending numbers; a bin's t_out is the mean of the caller's two edges",
     "example": _case(K + "weather_data:WeatherYear.to_bin_table", "arg", "edges[k]", -1e300)},
    {"target": S + r"chamber:ChamberModel\.(source_rate|removal_rate|removal_rate_kg_s|pressure_rhs)$",
     "what": NOT_FINITE,
     "reason": "the chamber's rate operations raise nothing of their own and clamp nothing; T_chamber is not "
               "validated",
     "example": _case(LYO + "chamber:ChamberModel.source_rate", "arg", "m_dot_total", 1e308)},
    {"target": S + r"chamber:ChamberModel\.ice_load_from_rates$", "text": r"\(m_dot_total\[", "what": NOT_FINITE,
     "reason": "the condenser ice load makes no sign test: negative rates subtract",
     "example": _case(LYO + "chamber:ChamberModel.ice_load_from_rates", "arg", "m_dot_total[k]", -1e308)},
    {"target": S + r"chamber:ChamberModel\.run_from_rates$", "text": r"with self\.", "place": r"\.P_chamber\[",
     "reason": "the chamber validates its attributes in the constructor only: one assigned afterwards (a negative "
               "leak rate) takes effect as it is, and the integrator's tolerances rtol and atol are never validated "
               "(one of that size gives the integrator's coarse answer, negative pressures included)",
     "example": _case(LYO + "chamber:ChamberModel.run_from_rates", "self", "atol", 2 ** 63)},
    {"target": S + r"calibration:(calibrate|fit_lyo|CalibrationResult|CalibrationFitResult)$",
     "place": r"\.(cov|covariance|stderr|r2_T|r2_m|residual_norm)\b", "what": NOT_FINITE,
     "reason": "a singular or overflowing least-squares Jacobian gives a NaN or infinite covariance (and NaN standard "
               "errors), and R² (1 - ss_res/ss_tot) and the residual norm are the arithmetic's values; the fit still "
               "returns",
     "example": _case(LYO + "calibration:fit_lyo", "field", "t[:]", 5e-324)},
    {"target": S + r"calibration:synthetic_multivial_observations$", "text": r"\(noise_C=",
     "place": r"\.(T_product_meas|vial_T_product)\[", "what": BELOW_ZERO,
     "reason": "the vial noise is additive: noise_C times standard normal draws added to the noise-free temperature",
     "example": _case(LYO + "calibration:synthetic_multivial_observations", "arg", "noise_C", 1e6)},
    {"target": S + r"calibration:synthetic_observations$", "text": r"\(t_(start|end)_fraction=",
     "place": r"\.(t|T_product_meas|sublimation_rate_meas)\[", "what": NOT_FINITE,
     "reason": "the observation grid runs from the start fraction to the end fraction of the primary-drying time, "
               "the end with no floor: a fraction whose product overflows gives the grid's arithmetic",
     "example": _case(LYO + "calibration:synthetic_observations", "arg", "t_end_fraction", -1e308)},
    {"target": S + r"sensors:simulate_pat$", "text": r"\(noise_(ratio_sd|temperature_sd_C)=",
     "place": r"\.(ratio|P_pirani|T_probe|T_interface_est)\[",
     "reason": "the sensor noise is normal draws of the given standard deviation added to the ratio and the "
               "temperatures, unclipped",
     "example": _case(LYO + "sensors:simulate_pat", "arg", "noise_ratio_sd", 2.0)},
    {"target": S + r"crystallization:collapse_temperature_from_crystallinity$",
     "text": r"\(T_collapse_(amorphous|crystalline)=", "what": BELOW_ZERO,
     "reason": "the collapse temperature is the crystallinity's weighting of the caller's two limits, in no "
               "required order",
     "example": _case(LYO + "crystallization:collapse_temperature_from_crystallinity", "arg",
                      "T_collapse_amorphous", -1e308)},
    {"target": S + r"endpoint:(temperature_endpoint|pressure_rise_endpoint)$", "place": r"primary_plateau_C",
     "what": BELOW_ZERO,
     "reason": "the plateau is a percentile of the caller's temperature series; the confirmation validates nothing",
     "example": _case(LYO + "endpoint:pressure_rise_endpoint", "field", "T_interface_est[:]", -1e308)},
    {"target": BH + r"(g_factor|ground_resistance_ils|ground_resistance_cs|short_pulse_resistance)$",
     "what": NOT_FINITE,
     "reason": "the ground-response closed forms validate only the time, the Fourier number and the pulse order: a "
               "conductivity near zero or a huge diffusivity gives what the arithmetic gives",
     "example": _case(HPB + "ground_resistance_ils", "arg", "ground_k_w_mk", 5e-324)},
    {"target": BH + r"borehole_resistance$", "what": NOT_FINITE,
     "reason": "the borehole resistance validates only that the pipe fits inside the borehole; the sum of its terms "
               "is returned unchanged",
     "example": _case(HPB + "borehole_resistance", "arg", "borehole_radius_m", 1e308)},
    {"target": BH + r"borefield_length$", "what": NOT_FINITE,
     "reason": "the three-pulse length validates its loads, COPs, PLFm, ground properties and Fsc only; the "
               "full-load hours and the rest are used unchanged, and the lengths are the arithmetic's",
     "example": _case(HPB + "borefield_length", "arg", "k_ground_w_mk", 5e-324)},
    {"target": r"^kelvane\.suites\.thermal\.furnace\.", "text": r"wall_layers\[",
     "reason": "the furnace wall uses layer thicknesses and conductivities of either sign unchanged",
     "example": _case("kelvane.suites.thermal.furnace.transient:run_transient_cycle", "record",
                      "wall_layers[0].thickness_m", -300.0)},
    {"target": S, "place": r"\.max_product_temperature$", "what": NOT_FINITE, "when": _no_primary_step,
     "reason": "the largest interface temperature is NaN when no primary-drying step ran (the result's default)",
     "example": (LYO + "models:LyophilizationModel.run", "LyophilizationModel.run(...)", "result.max_product_temperature",
                 float("nan"), NOT_FINITE, _Run(0.0))},
    {"target": S + r"evidence:", "place": r"\['(rmse|mae)'\]$", "what": NOT_FINITE,
     "reason": "the channel statistics are the formulas' values: NaN and infinities pass through unchanged",
     "example": _case(LYO + "evidence:build_calibration_evidence", "field", "sublimation_rate_meas[k]", 1e300)},
    {"target": S + r"valvetest:(invert_pressure_rise|invert_from_synthetic)$", "place": r"\.confidence$",
     "what": NOT_FINITE,
     "reason": "the fit's confidence is 1 - ss_res/ss_tot as the arithmetic gives it, not clamped",
     "example": _case(LYO + "valvetest:invert_from_synthetic", "arg", "leak_rate", 1e300)},
    {"target": C + r"combustion_model:lhv_from_composition$", "what": "a negative energy or heating value",
     "reason": "the lower heating value has no sign rule: a wet fuel's (or one formed with much heat) is negative",
     "example": _case(K + "combustion_model:lhv_from_composition", "arg", "fuel_hf_kj_per_kg", -1e6)},
]

_ENTRIES = []
# How often each entry of ALLOWED (by index) answered a finding in this process, and the first
# few of those findings (call text, place, value).
HITS = {}
EXAMPLES = {}


def allowed(target, text, place, value, what, given=None, owner=None):
    """The reason a finding is a stated outcome, or None. `given` is (name, numbers) of what the
    case set; `owner` is the record, object or dict that holds the number (an entry's "when" tests
    it)."""
    if given is not None and given[0] and re.search(r"(\.|\[')%s(')?\]?(\[[^\]]*\])*$" % re.escape(given[0]),
                                                    place):
        try:
            if any(value == g for g in given[1]):
                return ECHO
        except Exception:  # noqa: BLE001 - a value that cannot be compared is no echo
            pass
    if not _ENTRIES:
        _ENTRIES.extend((re.compile(e["target"]), re.compile(e.get("text", "")), re.compile(e.get("place", "")),
                         e.get("what"), e.get("when"), e["reason"]) for e in ALLOWED)
    for i, (t, x, p, w, when, reason) in enumerate(_ENTRIES):
        if t.search(target) and x.search(text) and p.search(place) and (w is None or w == what) and (
                when is None or when(owner)):
            HITS[i] = HITS.get(i, 0) + 1
            key = (re.sub(r"=[^()]*", "=", text), re.sub(r"\[[\d, ]+\]", "[i]", place))
            seen = EXAMPLES.setdefault(i, {})
            if len(seen) < 40 and "%s %s" % key not in seen:
                seen["%s %s" % key] = (text, place, repr(value))
            return reason
    return None
