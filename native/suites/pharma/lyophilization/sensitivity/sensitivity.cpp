/*
 * Supplies the plain C++ rules of the sensitivity study: limits on its counts, setpoint profiles
 * that hold one sampled value, and the clipping, ranking and rounding of results. The functions
 * share no state and can be called in any order. Ranking returns positions rather than values, so
 * a caller can apply them to a parallel list of names.
 */
#include "suites/pharma/lyophilization/sensitivity/sensitivity.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "numerics/rounding.hpp"

namespace kv::lyo::sensitivity {

void check_study_counts(std::size_t n_parameters, long long n_trajectories, long long parallel) {
  if (n_parameters == 0) throw ValueError("parameters must be non-empty.");
  require_at_least(n_trajectories, "n_trajectories", 1);
  require_at_least(parallel, "parallel", 0);
}

std::vector<ProfilePoint> chamber_pressure_profile(double P_Pa) { return {{0.0, P_Pa}}; }

std::vector<ProfilePoint> shelf_temperature_profile(double T_C) {
  return {{0.0, T_C}, {kShelfHoldEnd_min, T_C}};
}

double clip_index(double mean) {
  if (mean < 0.0) return 0.0;
  if (mean > 1.0) return 1.0;
  return mean;
}

std::vector<std::size_t> rank_descending(std::span<const double> means) {
  std::vector<std::size_t> order(means.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = means[a], y = means[b];
    // NaN means sort last, and testing them first keeps the ordering consistent: {0.2, NaN, 0.7}
    // gives 2, 0, 1.
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x > y;
  });
  return order;
}

double summary_round(double x) { return kv::num::round_decimal(x, 6); }

}  // namespace kv::lyo::sensitivity
