#include "optimize.hpp"

#include <string>

#include "common/errors.hpp"

namespace kv::furnace {

void check_trial_count(long long n_trials) {
  if (n_trials < 1)
    throw kv::ValueError("n_trials = " + std::to_string(n_trials) + " < 1: the search needs at least one trial");
}

double effective_efficiency(double thermal_efficiency_pct, std::optional<double> recovery_kw, double fuel_input_kw) {
  if (!recovery_kw) return thermal_efficiency_pct;
  return thermal_efficiency_pct + kv::checked_div(*recovery_kw, fuel_input_kw) * 100.0;
}

}  // namespace kv::furnace
