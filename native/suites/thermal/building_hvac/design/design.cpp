#include "suites/thermal/building_hvac/design/design.hpp"

namespace kv::design {

double recommended_capacity_kw(double peak_kw, double margin) {
  const double demand = peak_kw <= 0.0 ? 0.0 : peak_kw;  // NaN stays NaN
  return demand * margin;
}

}  // namespace kv::design
