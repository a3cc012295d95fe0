/*
 * Turns an anneal hold into a crystalline fraction, and a fraction into a collapse temperature or
 * a pore-radius multiplier. effective_collapse_temperature runs the chain: a supplied fraction
 * goes straight to the linear interpolation, otherwise the hold is first converted to seconds and
 * put through the rate law. The functions share no state and report invalid input by throwing.
 */
#include "suites/pharma/lyophilization/crystallization/crystallization.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "common/constants.hpp"

namespace kv::lyo::crystallization {

using kv::text::format_msg;

double mannitol_crystallization_fraction(double T, double t, double A, double Ea, double n, const char* T_name) {
  // NaN fails none of these comparisons; it travels through the formula and is returned as NaN.
  if (A <= 0.0 || Ea <= 0.0 || n <= 0.0)
    throw kv::ValueError(format_msg("A, Ea, n must all be > 0; got A={}, Ea={}, n={}.", A, Ea, n));
  if (t < 0.0) throw kv::ValueError(format_msg("Time must be >= 0 s; got {}.", t));
  // Below absolute zero the Arrhenius factor's kelvin temperature turns negative and any hold
  // reads as complete crystallisation.
  require_above_absolute_zero(T_name, T);
  const double T_K = T + kv::constants::kTriplePointOffset;
  // With the mannitol constants at -20 °C, k is about 7.5e-4 per second; one hour gives k t of
  // about 2.7 and a fraction near 0.99.
  const double k = A * std::exp(kv::checked_div(-Ea, R_GAS * T_K));
  const double X = 1.0 - std::exp(-std::pow(k * t, n));
  if (std::isnan(X)) return X;
  return std::min(std::max(X, 0.0), 1.0);
}

double crystallinity_after_anneal(const std::optional<AnnealHold>& anneal, double A, double Ea, double n) {
  if (!anneal) return 0.0;
  // Words the error as Python does when None is multiplied by a float.
  if (!anneal->hold_min) throw kv::TypeError("unsupported operand type(s) for *: 'NoneType' and 'float'");
  return mannitol_crystallization_fraction(anneal->temperature_C, *anneal->hold_min * 60.0, A, Ea, n,
                                           "anneal_temperature_C");
}

double collapse_temperature_from_crystallinity(double X_cryst, double T_collapse_amorphous,
                                               double T_collapse_crystalline) {
  require_in_interval(X_cryst, "X_cryst", closed(0.0, 1.0));
  // Halfway between -35 and 10 °C, X_cryst = 0.5 gives 45 * 0.5 - 35 = -12.5 °C.
  return (T_collapse_crystalline - T_collapse_amorphous) * X_cryst + T_collapse_amorphous;
}

double rp_modifier_from_crystallinity(double X_cryst) {
  require_in_interval(X_cryst, "X_cryst", closed(0.0, 1.0));
  return 1.0 + 0.5 * X_cryst;
}

double effective_collapse_temperature(bool crystallizing_excipient, double collapse_temperature_C,
                                      std::optional<double> X_cryst, const std::optional<AnnealHold>& anneal) {
  if (!crystallizing_excipient) return collapse_temperature_C;
  // A supplied fraction wins and the anneal is then not evaluated. With neither, X is 0 and the
  // configured temperature comes back.
  const double X = X_cryst ? *X_cryst : crystallinity_after_anneal(anneal);
  return collapse_temperature_from_crystallinity(X, collapse_temperature_C, T_COLLAPSE_CRYSTALLINE);
}

}  // namespace kv::lyo::crystallization
