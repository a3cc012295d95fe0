/*
 * Turns temperature histories into rates, equivalent minutes and survival figures, element by
 * element into new vectors. The range checks sit in the two parameter builders; the array
 * functions take their parameters as passed. Equivalent time runs from lethal rate and
 * seconds-to-minutes conversion into a trapezoid whose last value is the answer. A caller
 * integrates a rate itself and hands the result to the log-reduction or retention functions, and a
 * log reduction leads on to the survival probability.
 */
#include "core/rate_laws/rate_laws.hpp"

#include <cmath>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "numerics/trapezoid_shapes.hpp"

namespace kv::rate_laws {

const double kLn10 = std::log(10.0);

Bigelow bigelow(double D_ref, double T_ref, double z) {
  if (D_ref <= 0) throw ValueError("D_ref must be positive (min), got " + text::repr(D_ref));
  if (z <= 0) throw ValueError("z-value must be positive (\u00b0C), got " + text::repr(z));
  // The 60 turns minutes into seconds: D_ref = 1 min gives 2.302585 / 60 = 0.03838 1/s.
  return {D_ref, T_ref, z, kLn10 / (D_ref * 60.0)};
}

Arrhenius arrhenius(double k_ref, double T_ref, double Ea) {
  if (k_ref <= 0) throw ValueError("k_ref must be positive (1/s), got " + text::repr(k_ref));
  if (Ea <= 0) throw ValueError("Activation energy Ea must be positive (J/mol), got " + text::repr(Ea));
  return {k_ref, T_ref, Ea, T_ref + kv::constants::kCelsiusOffset};
}

std::vector<double> bigelow_rate(std::span<const double> T, double k_ref_per_s, double T_ref, double z) {
  std::vector<double> out(T.size());
  for (size_t i = 0; i < T.size(); ++i) out[i] = k_ref_per_s * std::pow(10.0, (T[i] - T_ref) / z);
  return out;
}

std::vector<double> d_value_min(std::span<const double> T, double D_ref_min, double T_ref, double z) {
  std::vector<double> out(T.size());
  // The exponent has the opposite sign to bigelow_rate, so D falls tenfold where the rate rises
  // tenfold.
  for (size_t i = 0; i < T.size(); ++i) out[i] = D_ref_min * std::pow(10.0, (T_ref - T[i]) / z);
  return out;
}

std::vector<double> arrhenius_rate(std::span<const double> T, double k_ref, double T_ref_K, double Ea) {
  const double ea_over_r = Ea / kRGas;
  // Divided ahead of the loop, so a zero T_ref_K raises even for an empty T.
  const double inv_ref = checked_div(1.0, T_ref_K);
  std::vector<double> out(T.size());
  for (size_t i = 0; i < T.size(); ++i) {
    const double T_K = T[i] + kv::constants::kCelsiusOffset;
    out[i] = k_ref * std::exp(ea_over_r * (inv_ref - 1.0 / T_K));
  }
  return out;
}

std::vector<double> lethal_rate(std::span<const double> T, double T_ref, double z) {
  std::vector<double> out(T.size());
  for (size_t i = 0; i < T.size(); ++i) out[i] = std::pow(10.0, (T[i] - T_ref) / z);
  return out;
}

Series lethal_rate(const Series& T, double T_ref, double z) { return {lethal_rate(T.values, T_ref, z), T.shape}; }

Series minutes(const Series& t_s) {
  Series t_min{std::vector<double>(t_s.values.size()), t_s.shape};
  for (size_t i = 0; i < t_min.values.size(); ++i) t_min.values[i] = t_s.values[i] / 60.0;
  return t_min;
}

double running_trapezoid_last(const Series& y, const Series& x) {
  // Shapes are compared first, so a mismatch is reported before a wrong number of dimensions.
  num::check_cumulative_trapezoid_shapes(y.shape, x.shape);
  if (y.shape.size() != 1) throw TypeError("only 0-dimensional arrays can be converted to Python scalars");
  return num::cumulative_trapezoid(y.values, x.values).back();
}

double equivalent_minutes(const Series& T, const Series& t_s, double T_ref, double z) {
  return running_trapezoid_last(lethal_rate(T, T_ref, z), minutes(t_s));
}

double log_reduction(double rate_integral) { return rate_integral / kLn10; }

double retention(double rate_integral) { return std::exp(-rate_integral); }

double retention_percent(double retention) { return retention * 100.0; }

double survival_probability(double log_reduction, double N0) {
  const double e = -log_reduction;
  const double p = std::pow(10.0, e);
  // An infinite log_reduction is not an overflow and passes through: minus infinity gives p = inf
  // and, for a positive N0, a probability of 1. An ordinary case is log_reduction 6 with N0 = 1e6:
  // p = 1e-6 and the result is 1 - exp(-1) = 0.632.
  if (std::isinf(p) && std::isfinite(e)) throw OverflowError("(34, 'Numerical result out of range')");
  return 1.0 - std::exp(-N0 * p);
}

}  // namespace kv::rate_laws
