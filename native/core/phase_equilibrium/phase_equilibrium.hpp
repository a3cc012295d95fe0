#pragma once
// Phase equilibrium of water: the vapour pressure over ice (IAPWS R14-08 sublimation
// curve, continued analytically above the triple point) and its inverse, and the
// sorption isotherms (GAB, BET, Oswin) linking bound moisture and water activity.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/range.hpp"

namespace kv::phase_equilibrium {

namespace detail {
// The temperatures (°C) the correlation is used at, [-265.65, 962.08]: the bounds the refusals
// print, exactly. Below about -265.656 °C the pressure underflows to 0; above about 962.08 °C,
// the peak of the continued curve (about 1.914e9 Pa), it falls. Each bound is the limit to five
// significant digits, rounded inward, so that every temperature accepted has a finite, positive
// and rising pressure.
extern const double kIceLowestT_C, kIceHighestT_C;
// The correlation at a T_C within those bounds, at most its value at the upper bound.
double ice_pressure_within_bounds(double T_C);
// A T_C outside them: NaN for a NaN, else ValueError naming `name`.
[[gnu::cold]] double ice_pressure_outside_bounds(double T_C, std::string_view name);
}  // namespace detail

// Saturation vapour pressure of water over ice in Pa at T_C in °C (T/K = T_C + 273.15).
// Throws ValueError, naming the temperature `name` (the caller's argument or field), for a T_C
// at or below absolute zero (the one absolute-zero text), below -265.65 °C where the pressure
// underflows to 0, and above 962.08 °C where the continued curve falls ("T_C must be <= 962.08
// °C; got ...: ..."), so every value is finite, positive and rising; NaN gives NaN. Inline: a
// call within the bounds is two comparisons and the correlation; `name`, a name maker of
// common/range.hpp (a C string, as from a table of argument names, or a callable), is made
// only outside them.
template <NameMaker N>
inline double ice_saturation_pressure(double T_C, const N& name) {
  if (T_C >= detail::kIceLowestT_C && T_C <= detail::kIceHighestT_C) [[likely]]
    return detail::ice_pressure_within_bounds(T_C);
  return detail::ice_pressure_outside_bounds(T_C, make_name(name));
}
// The same for a name held as a text.
inline double ice_saturation_pressure(double T_C, std::string_view name = "T_C") {
  return ice_saturation_pressure(T_C, [name] { return name; });
}

// Temperature in °C at which the vapour pressure over ice equals P in Pa (the inverse of
// ice_saturation_pressure, to 1e-12 relative), within the bounds of ice_saturation_pressure.
// Throws ValueError naming P for P <= 0 and for a P above the correlation's value at its upper
// bound, 1913910532.3624926 Pa, applied and printed as it is; at its lower bound the correlation
// gives the smallest positive double. So every value ice_saturation_pressure returns has a
// temperature. NaN gives NaN.
double ice_temperature_from_pressure(double P);

// Vapour pressure over ice in Pa at T_C in °C by Clausius-Clapeyron from the triple point
// (611.657 Pa at 273.16 K) with a constant sublimation enthalpy of 2.838e6 J/kg and the
// triple-point Celsius offset: p = 611.657·exp((2.838e6/461.5)·(1/273.16 − 1/(T_C + 273.16))).
// A closed form for the simple front-solver models; ice_saturation_pressure is the reference.
double ice_pressure_clausius_clapeyron(double T_C);

enum class SorptionModel { Gab, Bet, Oswin };

// One isotherm with checked constants. Moisture X in kg water per kg dry solid.
// GAB: X = Xm C K a / ((1 - K a)(1 - K a + C K a)); BET: GAB with K = 1;
// Oswin: X = A (a / (1 - a))^B. With Qst (J/mol) and T_ref (°C) the activity is shifted
// in temperature: a(T) = a_ref exp(Qst/R (1/(T_ref + 273.16) - 1/(T + 273.16))).
struct SorptionIsotherm {
  SorptionModel model = SorptionModel::Gab;
  std::string name = "gab";
  double Xm = 0.0, C = 0.0, K = 1.0;  // GAB, BET
  double A = 0.0, B = 0.0;            // Oswin
  bool temperature_shift = false;
  double Qst_J_mol = 0.0, T_ref_C = 0.0;
};

// Value of a named constant, or nothing when the caller's constants lack it.
using ParameterLookup = std::function<std::optional<double>(const std::string& key)>;

// Builds an isotherm from a model name ("gab", "bet", "oswin") and its constants.
// Throws ValueError for an unknown model, missing constants, or Xm, C, A, B <= 0, K outside (0, 1).
SorptionIsotherm make_isotherm(std::string_view model, const ParameterLookup& params);
SorptionIsotherm make_isotherm(std::string_view model, const std::map<std::string, double>& params);

// Water activity of moisture X at T_C (closed-form inverse of the isotherm), unclipped.
// Throws ValueError for X < 0, a T_C at or below absolute zero (with or without a temperature
// shift) or a moisture the isotherm cannot reach; NaN X gives NaN.
double water_activity(const SorptionIsotherm& iso, double X, double T_C);
// Moisture at water activity a_w (in [0, 1]) and T_C (above absolute zero): the isotherm itself.
// NaN a_w gives NaN.
double moisture_content(const SorptionIsotherm& iso, double a_w, double T_C);

// The same from a model name and a table of constants.
double water_activity_sorption(double X, std::string_view model, const std::map<std::string, double>& params,
                               double T_C);
double moisture_from_water_activity(double a_w, std::string_view model,
                                    const std::map<std::string, double>& params, double T_C);

}  // namespace kv::phase_equilibrium
