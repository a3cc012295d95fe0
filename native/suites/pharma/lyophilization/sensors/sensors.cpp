/*
 * Turns the histories of a drying run into noise-free sensor signals. Settings and history lengths
 * are checked first, then the time grid is set, and the histories are brought onto it before the
 * loop derives the Pirani ratio from the vapour share of the chamber gas. The grid must be filled
 * before on_grid is called, since the interpolation reads it from the result being built.
 */
#include "suites/pharma/lyophilization/sensors/sensors.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"

namespace kv::lyo {

PatSignals simulate_pat(const PatSeries& s, const PatSettings& cfg) {
  require_in_interval(cfg.pirani_gas_factor, "pirani_gas_factor", at_least(1.0));
  if (cfg.sample_interval_s) require_in_interval(*cfg.sample_interval_s, "sample_interval_s", above(0.0));
  // Every history is one value per result time.
  auto same_length = [&](const std::vector<double>& v, const char* name) {
    if (v.size() != s.time.size())
      throw ValueError(text::format_msg("result.{} has {} values for {} times.", name, v.size(), s.time.size()));
  };
  same_length(s.T_front, "T_front");
  same_length(s.sublimation_rate, "sublimation_rate");
  same_length(s.chamber_pressure, "chamber_pressure_actual");
  if (s.T_bottom) same_length(*s.T_bottom, "T_bottom");
  if (s.residual_moisture) same_length(*s.residual_moisture, "residual_moisture");
  PatSignals out;
  const auto& t_src = s.time;
  auto on_grid = [&](const std::vector<double>& v) {
    return cfg.sample_interval_s ? num::interp(out.t, t_src, v) : v;
  };
  if (cfg.sample_interval_s && !t_src.empty()) {
    const double dt = *cfg.sample_interval_s, t0 = t_src.front(), t1 = t_src.back();
    // The 1e-9 keeps the last sample when rounding puts the quotient just under a whole number:
    // 0.3 / 0.1 gives 2.9999999999999996, which still counts as 3 steps and 4 samples. Times 0 to
    // 100 at 30 give 0, 30, 60 and 90.
    const auto n = static_cast<std::size_t>(std::floor((t1 - t0) / dt + 1e-9)) + 1;
    out.t.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.t[i] = t0 + dt * static_cast<double>(i);
  } else {
    out.t = t_src;
  }
  const auto rate = on_grid(s.sublimation_rate);
  const auto pressure = on_grid(s.chamber_pressure);
  // Batches of up to 1000 vials use the coefficient unscaled; 4000 vials multiply it by 4.
  out.condenser_conductance = cfg.condenser_pumping_coefficient * std::max(1.0, cfg.n_vials / 1000.0);
  const double kappa = cfg.pirani_gas_factor;
  out.ratio.resize(out.t.size());
  out.P_pirani.resize(out.t.size());
  for (std::size_t i = 0; i < out.t.size(); ++i) {
    const double P = pressure[i];
    const double batch = rate[i] * cfg.vial_cross_section_m2 * cfg.n_vials;
    // The cap at P keeps the vapour share y at or below 1 and so the ratio at or below kappa. With
    // kappa 1.6 and a share of 0.5 the ratio is 1.3, and 10 Pa reads as 13 Pa.
    const double p_w = std::min(P, batch / out.condenser_conductance);
    const double y = P > 0.0 ? p_w / P : 0.0;
    out.ratio[i] = 1.0 + (kappa - 1.0) * y;
    out.P_pirani[i] = out.ratio[i] * P;
    require_finite(out.P_pirani[i], "the Pirani reading", {{"pirani_gas_factor", kappa},
                                                          {"result.chamber_pressure_actual", P}});
  }
  out.P_capacitance = pressure;
  out.T_interface_est = on_grid(s.T_front);
  out.T_probe = s.T_bottom ? on_grid(*s.T_bottom) : out.T_interface_est;
  if (s.residual_moisture) out.residual_moisture = on_grid(*s.residual_moisture);
  return out;
}

}  // namespace kv::lyo
