#include "suites/pharma/lyophilization/chamber/chamber.hpp"

#include <array>
#include <limits>

#include "common/errors.hpp"
#include "common/sizes.hpp"
#include "common/text.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "numerics/bdf.hpp"
#include "numerics/interp.hpp"

namespace kv::chamber {

using text::format_msg;

void validate(const ChamberParams& p) {
  if (p.V_chamber <= 0.0) throw ValueError(format_msg("Chamber volume must be > 0 m³; got {}.", p.V_chamber));
  if (p.n_vials <= 0.0)
    throw ValueError(format_msg("Vial count must be > 0; got {}.", static_cast<long long>(p.n_vials)));
  if (p.A_vial <= 0.0) throw ValueError(format_msg("Vial area must be > 0 m²; got {}.", p.A_vial));
  if (p.condenser_capacity <= 0.0)
    throw ValueError(format_msg("Condenser capacity must be > 0 kg; got {}.", p.condenser_capacity));
  if (p.condenser_pumping_coefficient <= 0.0)
    throw ValueError(format_msg("Condenser pumping coefficient must be > 0 kg/(s·Pa); got {}.",
                                p.condenser_pumping_coefficient));
  if (p.leak_rate < 0.0) throw ValueError(format_msg("Leak rate must be >= 0 Pa/s; got {}.", p.leak_rate));
}

ChamberModel::ChamberModel(const ChamberParams& p, SaturationPressure p_sat)
    : ChamberModel(unchecked, p, std::move(p_sat)) {
  validate(p);
}

ChamberModel::ChamberModel(unchecked_t, const ChamberParams& p, SaturationPressure p_sat)
    : params(p),
      native_p_sat_(!p_sat),
      p_sat_(p_sat ? std::move(p_sat) : SaturationPressure(phase_equilibrium::ice_saturation_pressure)) {}

double ChamberModel::P_sat_condenser() const {
  const double T = params.condenser_temperature;
  if (!native_p_sat_) return p_sat_(T);
  // The integration reads the condenser pressure several times per right-hand side at one
  // temperature: the native correlation's last value is kept (per thread; it depends on T only).
  thread_local double last_T = std::numeric_limits<double>::quiet_NaN();
  thread_local double last_P = std::numeric_limits<double>::quiet_NaN();
  if (T == last_T) return last_P;
  const double P = phase_equilibrium::ice_saturation_pressure(T);
  last_T = T;
  last_P = P;
  return P;
}

double ChamberModel::gas_factor() const {
  return checked_div(kGasConstant * (params.T_chamber + kKelvinOffset), params.V_chamber * kMolarMassWater);
}

double ChamberModel::condenser_pumping_effective() const {
  const double ratio = params.n_vials / 1000.0;
  return params.condenser_pumping_coefficient * (ratio > 1.0 ? ratio : 1.0);
}

double ChamberModel::source_rate(double m_dot_total) const { return m_dot_total * gas_factor(); }

double ChamberModel::removal_rate(double P) const {
  if (P_sat_condenser() >= P) return 0.0;
  return ((P - P_sat_condenser()) * condenser_pumping_effective()) * gas_factor();
}

double ChamberModel::removal_rate_kg_s(double P) const {
  if (P_sat_condenser() >= P) return 0.0;
  return (P - P_sat_condenser()) * condenser_pumping_effective();
}

double ChamberModel::pressure_rhs(double /*t*/, double P, double m_dot_total) const {
  return (source_rate(m_dot_total) + params.leak_rate) - removal_rate(P);
}

bool ChamberModel::is_condenser_overloaded(double ice_load, double P) const {
  if (ice_load >= params.condenser_capacity) return true;
  return P_sat_condenser() >= P;
}

void validate_rates(std::span<const double> t_rates, std::span<const double> m_dot_rates, long long n_points) {
  if (t_rates.size() != m_dot_rates.size())
    throw ValueError(format_msg("t_rates and m_dot_rates must have the same length; got {} and {}.",
                                t_rates.size(), m_dot_rates.size()));
  if (t_rates.size() < 2) throw ValueError("t_rates must contain at least two points.");
  for (size_t k = 0; k + 1 < t_rates.size(); ++k)
    if (t_rates[k + 1] - t_rates[k] <= 0.0) throw ValueError("t_rates must be strictly ascending.");
  for (double m : m_dot_rates)
    if (m < 0.0) throw ValueError("m_dot_rates must be non-negative.");
  if (n_points < 2) throw ValueError(format_msg("n_points must be >= 2; got {}.", n_points));
  // Time, pressure, ice load and the removed-mass histories, before the integration starts.
  checked_count(static_cast<double>(n_points), 4 * sizeof(double), "n_points");
}

ChamberTrajectory run_from_rates(const ChamberModel& model, std::span<const double> t_rates,
                                 std::span<const double> m_dot_rates, std::optional<double> P0,
                                 long long n_points) {
  validate_rates(t_rates, m_dot_rates, n_points);
  const double p0 = P0 ? *P0 : model.P_sat_condenser() + 5.0;
  const double t0 = t_rates.front(), t1 = t_rates.back();
  auto m_dot = [&](double t) { return num::interp(t, t_rates, m_dot_rates); };
  num::OdeRhs rhs = [&](double t, std::span<const double> y, std::span<double> dy) {
    const double P = y[0];
    const double m = m_dot(t);
    dy[0] = model.pressure_rhs(t, P, m);
    dy[1] = model.removal_rate_kg_s(P);
  };
  num::BdfOptions opt;
  opt.rtol = model.params.rtol;
  opt.atol = model.params.atol;
  opt.max_steps = kMaxIntegrationSteps;
  const std::array<double, 2> y0{p0, 0.0};
  num::DenseSolution sol;
  try {
    sol = num::bdf_solve(rhs, t0, t1, y0, opt);
  } catch (const num::IntegrationError& e) {
    throw RuntimeError(format_msg("Chamber pressure integration failed at t={} s of the span [{}, {}] s: {}.",
                                  e.t_reached(), t0, t1, e.reason()));
  }

  ChamberTrajectory traj;
  traj.t = num::linspace(t0, t1, static_cast<long>(n_points));
  const size_t n = traj.t.size();
  traj.P_chamber.resize(n);
  traj.ice_load.resize(n);
  traj.dPdt.resize(n);
  std::array<double, 2> y{};
  for (size_t k = 0; k < n; ++k) {
    sol.eval(traj.t[k], y);
    traj.P_chamber[k] = y[0];
    traj.ice_load[k] = y[1];
  }
  for (size_t k = 0; k < n; ++k) {
    const double t = traj.t[k];
    traj.dPdt[k] = model.pressure_rhs(t, traj.P_chamber[k], m_dot(t));
  }
  return traj;
}

double ice_load_from_rates(std::span<const double> t_rates, std::span<const double> m_dot_total) {
  if (t_rates.size() != m_dot_total.size())
    throw ValueError(format_msg("t_rates and m_dot_total must have the same length; got {} and {}.",
                                t_rates.size(), m_dot_total.size()));
  if (t_rates.size() < 2) return 0.0;
  return num::trapezoid(m_dot_total, t_rates);
}

double trajectory_pressure(std::span<const double> t, std::span<const double> P_chamber, double t_eval) {
  if (P_chamber.empty()) throw IndexError("index 0 is out of bounds for axis 0 with size 0");
  return num::interp(t_eval, t, P_chamber);
}

std::function<double(double)> trajectory_interp(const ChamberTrajectory& traj) {
  return [t = traj.t, P = traj.P_chamber](double t_eval) { return trajectory_pressure(t, P, t_eval); };
}

}  // namespace kv::chamber
