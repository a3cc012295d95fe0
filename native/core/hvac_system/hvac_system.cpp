#include "core/hvac_system/hvac_system.hpp"

#include <cmath>
#include <utility>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "numerics/reductions.hpp"

namespace kv::hvac {

namespace {
using kv::num::py_max;
using kv::num::py_min;
// max(a, b) and min(a, b) as the interpreter evaluates them (NaN included).
}  // namespace

HVACSystemModel::HVACSystemModel(std::string system_type, double rated_cop, double cycling_loss_coefficient,
                                 double temp_correction_k)
    : system_type_(std::move(system_type)),
      rated_cop_(rated_cop),
      c_(cycling_loss_coefficient),
      temp_correction_k_(temp_correction_k) {
  require_in_interval(c_, "cycling_loss_coefficient", closed(0.0, 1.0));
}

double HVACSystemModel::part_load_factor(double plr) const {
  const double r = py_min(py_max(plr, 0.0), 1.0);
  return c_ + (1.0 - c_) * r;
}

double HVACSystemModel::system_efficiency(double plr, double /*t_out*/) const {
  if (plr <= 0.0 || std::isnan(plr)) return 0.0;
  const double r = py_min(plr, 1.0);
  const double f_t = temp_correction_k_ == 0.0 ? 1.0 : py_max(0.1, 1.0 - 0.025 * temp_correction_k_);
  return rated_cop_ * checked_div(r, part_load_factor(r)) * f_t;
}

}  // namespace kv::hvac
