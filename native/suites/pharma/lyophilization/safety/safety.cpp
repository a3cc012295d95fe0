/*
 * Decides at each solver state whether the product and the equipment stay within four limits:
 * collapse, meltback, condenser capacity and choked flow. Physical inputs come through the
 * SafetyInputs interface, so the same check functions run on a C++ record or on any other source.
 * check_functions makes the bare functions in a fixed order, and build_lyo_safety_checks attaches
 * name, severity and message template by that position. The functions share ownership of their
 * inputs and keep no state between calls.
 */
#include "suites/pharma/lyophilization/safety/safety.hpp"

#include <cmath>

#include "common/range.hpp"
#include "common/text.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"

namespace kv::lyo::safety {

double interp_profile(std::span<const Setpoint> profile, double t_s) {
  // Wraps the span so that pick_setpoint, which also serves other programme types, can search it.
  // When the pick is not between two entries, its index names the entry whose value is held.
  const SetpointList p{profile};
  const SetpointPick pick = pick_setpoint(p, t_s);
  if (pick.kind == SetpointPick::Kind::Between) return pick.value;
  return profile[pick.index].value;
}

RecordInputs::RecordInputs(std::shared_ptr<const LyoSafetyRecord> rec, IcePressure p_ice)
    : rec_(std::move(rec)), p_ice_(std::move(p_ice)) {}

double RecordInputs::chamber_pressure_at(double t_s) const {
  return interp_profile(rec_->chamber_pressure_profile, t_s);
}

double RecordInputs::ice_saturation_pressure(double T_C, std::string_view name) const {
  // An empty p_ice selects the native correlation, the only one of the two that is told the
  // argument's name.
  return p_ice_ ? p_ice_(T_C) : phase_equilibrium::ice_saturation_pressure(T_C, name);
}

double profile_at(std::span<const double> profile, long long i) {
  // The size is made signed so that it can be compared with a negative index. Indices count from
  // the end as in Python: for size 5, -1 reads entry 4, while -6 and 5 throw.
  const long long n = static_cast<long long>(profile.size());
  if (i < -n || i >= n)
    throw IndexError(text::format_msg("index {} is out of bounds for axis 0 with size {}", i, n));
  return profile[static_cast<std::size_t>(i < 0 ? i + n : i)];
}

CondenserState condenser_state(const SafetyInputs& in, double t_s) {
  CondenserState s;
  s.p_chamber = in.chamber_pressure_at(t_s);
  s.p_sat_condenser = condenser_ice_pressure(in);
  return s;
}

double condenser_ice_pressure(const SafetyInputs& in) {
  // The name makes an error from the correlation point at the record's field and not at a generic
  // temperature.
  return in.ice_saturation_pressure(in.condenser_temperature(), "condenser_temperature");
}

ChokedFlow choked_flow(const SafetyInputs& in, std::span<const double> profile, long long idx_front, double x) {
  ChokedFlow c;
  const double t_front = profile_at(profile, idx_front);
  const double p_w = in.ice_saturation_pressure(t_front);
  const double t_front_k = t_front + KELVIN;
  // Set before the early return, so the sonic limit is available to messages even when no dried
  // layer exists yet.
  c.m_dot_sonic = p_w * std::pow(M_WATER / ((TWO_PI * R_GAS) * t_front_k), 0.5);
  // Without this exit, x = 0 would give a zero spacing, and idx_front = 0 would divide by zero and
  // then ask profile_at for index -1, which it accepts as the last entry.
  if (x <= 0.0 || idx_front < 1) {
    c.early = true;
    return c;
  }
  // idx_front + 1 nodes span idx_front intervals: x = 0.01 m with idx_front = 10 gives 0.001 m.
  const double dx_d = x / static_cast<double>(idx_front);
  const double k_d = in.dried_layer_thermal_conductivity();
  const double t_prev = profile_at(profile, idx_front - 1);
  const double q_d = checked_div(k_d * (t_front - t_prev), dx_d);
  // The magnitude is used, so the direction of the heat flow does not matter. With k_d = 0.02, 1 K
  // across 0.001 m gives 20 W/m², and an enthalpy of 2.5e6 J/kg turns that into 8e-6 kg/(m² s).
  c.m_dot = checked_div(std::fabs(q_d), in.sublimation_enthalpy());
  return c;
}

std::vector<CheckFunction> check_functions(std::shared_ptr<const SafetyInputs> inputs, long long n_nodes_dried,
                                           double collapse_limit) {
  require_at_least(n_nodes_dried, "n_nodes_dried", 1);
  const long long idx_front = n_nodes_dried - 1;
  std::vector<CheckFunction> fns;
  fns.reserve(4);
  // Captures two numbers and no inputs, so later changes to the source do not move the collapse
  // limit.
  fns.emplace_back([idx_front, collapse_limit](std::span<const double> profile, double, double) {
    return collapse_safe(profile_at(profile, idx_front), collapse_limit);
  });
  // The shared pointer is captured by value, which keeps the inputs alive as long as any of these
  // functions exists. The eutectic limit is read at each evaluation.
  fns.emplace_back([inputs, idx_front](std::span<const double> profile, double, double) {
    const double t_front = profile_at(profile, idx_front);
    return meltback_safe(t_front, inputs->eutectic_temperature());
  });
  // Depends on time alone; the profile and x are ignored.
  fns.emplace_back([inputs](std::span<const double>, double, double t) {
    return condenser_state(*inputs, t).safe();
  });
  fns.emplace_back([inputs, idx_front](std::span<const double> profile, double x, double) {
    return choked_flow(*inputs, profile, idx_front, x).safe();
  });
  return fns;
}

std::vector<SafetyCheck> build_lyo_safety_checks(std::shared_ptr<const LyoSafetyRecord> rec,
                                                 long long n_nodes_dried, IcePressure p_ice) {
  require_at_least(n_nodes_dried, "n_nodes_dried", 1);
  const double collapse_limit = rec->collapse_temperature;
  const std::string condenser_severity = rec->condenser_overload_severity;
  auto inputs = std::make_shared<const RecordInputs>(rec, std::move(p_ice));
  std::vector<CheckFunction> fns = check_functions(std::move(inputs), n_nodes_dried, collapse_limit);
  // The pairing below is positional, so a change of order in check_functions must be repeated
  // here.
  std::vector<SafetyCheck> checks(4);
  checks[0] = {std::string(COLLAPSE), std::string(COLLAPSE_SEVERITY), std::string(COLLAPSE_TEMPLATE), fns[0]};
  checks[1] = {std::string(MELTBACK), std::string(MELTBACK_SEVERITY), std::string(MELTBACK_TEMPLATE), fns[1]};
  checks[2] = {std::string(CONDENSER_OVERLOAD), condenser_severity, std::string(CONDENSER_OVERLOAD_TEMPLATE), fns[2]};
  checks[3] = {std::string(CHOKED_FLOW), std::string(CHOKED_FLOW_SEVERITY), std::string(CHOKED_FLOW_TEMPLATE),
               fns[3]};
  return checks;
}

std::vector<SafetyCheck> build_lyo_safety_checks(const LyoSafetyRecord& rec, long long n_nodes_dried,
                                                 IcePressure p_ice) {
  // Copies the record, so the checks neither depend on the lifetime of the caller's object nor
  // follow later edits to it.
  return build_lyo_safety_checks(std::make_shared<const LyoSafetyRecord>(rec), n_nodes_dried, std::move(p_ice));
}

}  // namespace kv::lyo::safety
