#include "core/rate_laws/rate_laws.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "numerics/interp.hpp"
#include "numerics/trapezoid_shapes.hpp"
#include "common/constants.hpp"

namespace kv::rate_laws {

const double kLn10 = std::log(10.0);

std::vector<double> bigelow_rate(std::span<const double> T, double k_ref_per_s, double T_ref, double z) {
  std::vector<double> out(T.size());
  for (size_t i = 0; i < T.size(); ++i) out[i] = k_ref_per_s * std::pow(10.0, (T[i] - T_ref) / z);
  return out;
}

std::vector<double> d_value_min(std::span<const double> T, double D_ref_min, double T_ref, double z) {
  std::vector<double> out(T.size());
  for (size_t i = 0; i < T.size(); ++i) out[i] = D_ref_min * std::pow(10.0, (T_ref - T[i]) / z);
  return out;
}

std::vector<double> arrhenius_rate(std::span<const double> T, double k_ref, double T_ref_K, double Ea) {
  const double ea_over_r = Ea / kRGas;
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

double running_trapezoid_last(const Series& y, const Series& x) {
  num::check_cumulative_trapezoid_shapes(y.shape, x.shape);
  if (y.shape.size() != 1) throw TypeError("only 0-dimensional arrays can be converted to Python scalars");
  return num::cumulative_trapezoid(y.values, x.values).back();
}

double equivalent_minutes(const Series& T, const Series& t_s, double T_ref, double z) {
  Series t_min{std::vector<double>(t_s.values.size()), t_s.shape};
  for (size_t i = 0; i < t_min.values.size(); ++i) t_min.values[i] = t_s.values[i] / 60.0;
  const Series L{lethal_rate(T.values, T_ref, z), T.shape};
  return running_trapezoid_last(L, t_min);
}

double survival_probability(double log_reduction, double N0) {
  const double e = -log_reduction;
  const double p = std::pow(10.0, e);
  if (std::isinf(p) && std::isfinite(e)) throw OverflowError("(34, 'Numerical result out of range')");
  return 1.0 - std::exp(-N0 * p);
}

}  // namespace kv::rate_laws
