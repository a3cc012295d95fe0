#include "suites/pharma/lyophilization/chamber/chamber.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/sizes.hpp"
#include "common/temperature.hpp"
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
  // The gas temperature of the ideal-gas factor: below absolute zero the factor, and with it
  // every pressure rate, turns negative.
  require_above_absolute_zero("T_chamber", p.T_chamber);
}

ChamberModel::ChamberModel(const ChamberParams& p, SaturationPressure p_sat)
    : ChamberModel(unchecked, p, std::move(p_sat)) {
  validate(p);
}

ChamberModel::ChamberModel(unchecked_t, const ChamberParams& p, SaturationPressure p_sat)
    : params(p),
      native_p_sat_(!p_sat),
      p_sat_(p_sat ? std::move(p_sat) : SaturationPressure([](double T_C) {
        return phase_equilibrium::ice_saturation_pressure(T_C, "condenser_temperature");
      })) {}

double ChamberModel::P_sat_condenser() const {
  const double T = params.condenser_temperature;
  if (!native_p_sat_) return p_sat_(T);
  // The integration reads the condenser pressure several times per right-hand side at one
  // temperature: the native correlation's last value is kept (per thread; it depends on T only).
  thread_local double last_T = std::numeric_limits<double>::quiet_NaN();
  thread_local double last_P = std::numeric_limits<double>::quiet_NaN();
  if (T == last_T) return last_P;
  const double P = phase_equilibrium::ice_saturation_pressure(T, "condenser_temperature");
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

void validate_rates(std::span<const double> t_rates, std::span<const double> m_dot_rates, long long n_points,
                    std::optional<double> P0) {
  if (t_rates.size() != m_dot_rates.size())
    throw ValueError(format_msg("t_rates and m_dot_rates must have the same length; got {} and {}.",
                                t_rates.size(), m_dot_rates.size()));
  if (t_rates.size() < 2) throw ValueError("t_rates must contain at least two points.");
  for (size_t k = 0; k + 1 < t_rates.size(); ++k)
    if (!(t_rates[k + 1] - t_rates[k] > 0.0)) {
      // A NaN is no time at all, not one out of order: refused naming its place.
      for (const size_t j : {k, k + 1})
        require_in_interval(t_rates[j], [j] { return "t_rates[" + std::to_string(j) + "]"; }, any_number());
      throw ValueError("t_rates must be strictly ascending.");
    }
  for (double m : m_dot_rates)
    if (!(m >= 0.0)) throw ValueError("m_dot_rates must be non-negative.");
  require_at_least(n_points, "n_points", 2);
  if (P0) require_in_interval(*P0, "P0", at_least(0.0), "Pa");
  // Times strictly ascending: only the first or the last can be infinite.
  require_in_interval(t_rates.front(), "t_rates[0]", finite_number());
  require_in_interval(t_rates.back(), [n = t_rates.size()] { return "t_rates[" + std::to_string(n - 1) + "]"; },
                      finite_number());
  // Time, pressure, ice load and the removed-mass histories, before the integration starts.
  checked_count(static_cast<double>(n_points), 4 * sizeof(double), "n_points");
}

ChamberTrajectory run_from_rates(const ChamberModel& model, std::span<const double> t_rates,
                                 std::span<const double> m_dot_rates, std::optional<double> P0,
                                 long long n_points) {
  validate_rates(t_rates, m_dot_rates, n_points, P0);
  require_above_absolute_zero("T_chamber", model.params.T_chamber);  // assignable after construction
  // The native correlation takes a NaN to NaN, from which no integration starts.
  if (model.native_saturation_pressure())
    require_above_absolute_zero("condenser_temperature", model.params.condenser_temperature);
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

namespace {

// φ1(z) = (1 − e^−z)/z, φ2(z) = (z − 1 + e^−z)/z², φ3(z) = (z²/2 − z + 1 − e^−z)/z³ for z ≥ 0,
// by their series where the closed forms cancel.
struct Phi {
  double e, p1, p2, p3;
};
Phi phi(double z) {
  Phi f;
  f.e = std::exp(-z);
  if (z < 0.5) {
    // φk(z) = Σ_j (−z)^j / (j + k)!, 14 terms: below 1e-17 relative at z = 0.5.
    double* out[3] = {&f.p1, &f.p2, &f.p3};
    double first = 1.0;  // 1/k!
    for (int k = 1; k <= 3; ++k) {
      first /= static_cast<double>(k);
      double term = first, sum = 0.0;
      for (int j = 0; j < 14; ++j) {
        sum += term;
        term *= -z / static_cast<double>(j + k + 1);
      }
      *out[k - 1] = sum;
    }
    return f;
  }
  const double em = std::expm1(-z);
  f.p1 = -em / z;
  f.p2 = (z + em) / (z * z);
  f.p3 = (z * z / 2.0 - z - em) / (z * z * z);
  return f;
}

}  // namespace

ChamberTrajectory exact_from_rates(const ChamberModel& model, std::span<const double> t_rates,
                                   std::span<const double> m_dot_rates, std::optional<double> P0,
                                   long long n_points) {
  validate_rates(t_rates, m_dot_rates, n_points, P0);
  const double Ps = model.P_sat_condenser();
  const double p0 = P0 ? *P0 : Ps + 5.0;
  const double g = model.gas_factor(), c = model.condenser_pumping_effective(), leak = model.params.leak_rate;
  const double a = c * g;  // 1/s: dP/dt = g m + leak − a (P − Ps) above Ps
  if (!(std::isfinite(Ps) && std::isfinite(p0) && p0 > Ps && std::isfinite(a) && a > 0.0 && std::isfinite(g) &&
        std::isfinite(leak)))
    return run_from_rates(model, t_rates, m_dot_rates, P0, n_points);
  for (double m : m_dot_rates)
    if (!std::isfinite(m)) return run_from_rates(model, t_rates, m_dot_rates, P0, n_points);

  // v = P − Ps on an interval from state (v0, load0) at its start, τ into it, with the rate
  // m0 + s τ: v = v0 e^−aτ + f0 τ φ1 + f1 τ² φ2, f0 = g m0 + leak, f1 = g s; the ice captured
  // is c ∫v = c (v0 τ φ1 + f0 τ² φ2 + f1 τ³ φ3).
  struct State {
    double v, load;
  };
  auto advance = [&](const State& st, std::size_t i, double tau) {
    const double m0 = m_dot_rates[i], s = (m_dot_rates[i + 1] - m0) / (t_rates[i + 1] - t_rates[i]);
    const double f0 = g * m0 + leak, f1 = g * s;
    const Phi f = phi(a * tau);
    State out;
    out.v = st.v * f.e + f0 * tau * f.p1 + f1 * tau * tau * f.p2;
    out.load = st.load + c * (st.v * tau * f.p1 + f0 * tau * tau * f.p2 + f1 * tau * tau * tau * f.p3);
    return out;
  };

  ChamberTrajectory traj;
  traj.t = num::linspace(t_rates.front(), t_rates.back(), static_cast<long>(n_points));
  const std::size_t n = traj.t.size(), last = t_rates.size() - 1;
  traj.P_chamber.resize(n);
  traj.ice_load.resize(n);
  traj.dPdt.resize(n);
  State at_start{p0 - Ps, 0.0};
  std::size_t i = 0;  // interval [t_rates[i], t_rates[i + 1]] holding the sample
  for (std::size_t k = 0; k < n; ++k) {
    const double t = traj.t[k];
    while (i + 1 < last && t > t_rates[i + 1]) {
      at_start = advance(at_start, i, t_rates[i + 1] - t_rates[i]);
      ++i;
    }
    const State st = advance(at_start, i, t - t_rates[i]);
    traj.P_chamber[k] = Ps + st.v;
    traj.ice_load[k] = st.load;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const double t = traj.t[k];
    traj.dPdt[k] = model.pressure_rhs(t, traj.P_chamber[k], num::interp(t, t_rates, m_dot_rates));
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
