#include "optimize.hpp"

#include "common/errors.hpp"

namespace kv::furnace {

double effective_efficiency(double thermal_efficiency_pct, std::optional<double> recovery_kw, double fuel_input_kw) {
  if (!recovery_kw) return thermal_efficiency_pct;
  return thermal_efficiency_pct + kv::checked_div(*recovery_kw, fuel_input_kw) * 100.0;
}

}  // namespace kv::furnace
