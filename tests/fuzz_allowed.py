"""Outcomes that the finite mode of tests/fuzz_harness.py finds and keeps: each is what the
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

C, S = r"^kelvane\.core\.", r"^kelvane\.suites\.pharma\.lyophilization\."


def _no_primary_step(result):
    """Whether a freeze-drying result is of a run in which primary drying did not run."""
    end = getattr(result, "primary_drying_end_time", None)
    return isinstance(end, (int, float)) and end <= 0

ALLOWED = [
    {"target": C + r"rate_laws:",
     "reason": "the rate laws follow the array arithmetic: 10^x and the Arrhenius factor overflow to infinity for "
               "extreme temperatures, a zero or negative z-value and the reference temperatures are not validated, "
               "attributes reassigned after construction are used as they are, and decreasing times give a "
               "retention above 1, unclipped"},
    {"target": C + r"energy_carbon:carbon_cost_summary$",
     "reason": "the carbon and cost summary takes floats with no range checks: its figures are the formulas' values"},
    {"target": C + r"psychrometrics:(enthalpy|specific_volume)$",
     "reason": "moist-air enthalpy and specific volume validate nothing: the formulas' values are returned"},
    {"target": C + r"psychrometrics:latent_heat_vaporization$",
     "reason": "the latent-heat polynomial has no range check"},
    {"target": C + r"psychrometrics:vapor_pressure_from_mixing_ratio$",
     "reason": "only a negative humidity ratio is refused; P·w/(0.622 + w) is returned as the arithmetic gives it"},
    {"target": C + r"chiller_loop:co2_optimal_pressure$",
     "reason": "temperatures outside the correlations' range give whatever the formula yields, negative values "
               "included"},
    {"target": C + r"stefan_front:neumann_stefan_solution$",
     "reason": "the diffusivity and the time of the analytic front position are not validated"},
    {"target": C + r"plate_conduction_2d:HeatTransferSolver2D\.solve$", "place": r"\.T_(center|corner)\[0\]$",
     "reason": "element 0 of T_center and T_corner holds the initial value, even outside the clipping band"},
    {"target": C + r"weather_data:WeatherYear\.to_bin_table$", "place": r"\.t_out$",
     "reason": "bin edges are any finite ascending numbers; a bin's t_out is the mean of the caller's two edges"},
    {"target": S + r"chamber:ChamberModel\.(source_rate|removal_rate|removal_rate_kg_s|pressure_rhs)$",
     "reason": "the chamber's rate operations raise nothing of their own and clamp nothing"},
    {"target": S + r"chamber:ChamberModel\.ice_load_from_rates$",
     "reason": "the condenser ice load makes no sign test: negative rates subtract"},
    {"target": S + r"chamber:ChamberModel\.run_from_rates$", "text": r"with self\.",
     "reason": "the chamber's attributes are not validated when assigned after construction (a negative leak rate, "
               "an rtol of 1e9)"},
    {"target": S + r"calibration:(calibrate|fit_lyo|CalibrationResult|CalibrationFitResult)$",
     "place": r"\.(cov|covariance|stderr|r2_T|r2_m|residual_norm)\b",
     "reason": "a singular or overflowing least-squares Jacobian gives a NaN or infinite covariance (and NaN standard "
               "errors), and R² (1 - ss_res/ss_tot) and the residual norm are the arithmetic's values; the fit still "
               "returns"},
    {"target": S + r"calibration:synthetic_multivial_observations$", "text": r"n_vials=",
     "reason": "counts are not validated: fewer than one vial gives the mean of no vials"},
    {"target": S + r"endpoint:(temperature_endpoint|pressure_rise_endpoint)$", "place": r"primary_plateau_C",
     "reason": "the plateau is a percentile of the caller's temperature series; the confirmation validates nothing"},
    {"target": r"^kelvane\.suites\.thermal\.heatpump\.borehole_field:(g_factor|ground_resistance_ils|"
               r"ground_resistance_cs|short_pulse_resistance|borehole_resistance|borefield_length)$",
     "reason": "the ground-response, borehole-resistance and bore-length formulas validate only their listed "
               "arguments; their closed forms give what the arithmetic gives"},
    {"target": r"^kelvane\.suites\.thermal\.furnace\.", "text": r"wall_layers\[",
     "reason": "the furnace wall uses layer thicknesses and conductivities of either sign unchanged"},
    {"target": r"^kelvane\.suites\.thermal\.furnace\.", "text": r"\((operating_temperature|ambient_temp)=",
     "reason": "the furnace wall uses its two temperatures unchanged (a furnace colder than ambient included): its "
               "surface temperatures lie between the caller's"},
    {"target": S, "place": r"\.max_product_temperature$", "what": "not finite", "when": _no_primary_step,
     "reason": "the largest interface temperature is NaN when no primary-drying step ran (the result's default)"},
    {"target": S + r"evidence:", "place": r"\['(rmse|mae)'\]$",
     "reason": "the channel statistics are the formulas' values: NaN and infinities pass through unchanged"},
    {"target": S + r"valvetest:(invert_pressure_rise|invert_from_synthetic)$", "place": r"\.confidence$",
     "reason": "the fit's confidence is 1 - ss_res/ss_tot as the arithmetic gives it, not clamped"},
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
            if len(EXAMPLES.setdefault(i, [])) < 3 and (text, place) not in [e[:2] for e in EXAMPLES[i]]:
                EXAMPLES[i].append((text, place, repr(value)))
            return reason
    return None
