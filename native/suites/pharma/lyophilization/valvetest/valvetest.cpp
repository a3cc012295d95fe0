#include "suites/pharma/lyophilization/valvetest/valvetest.hpp"

#include <cfloat>
#include <cmath>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/sizes.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "core/porous_media/porous_media.hpp"
#include "numerics/interp.hpp"
#include "numerics/rk45.hpp"
#include "numerics/roots.hpp"

namespace kv::lyo::valvetest {

using text::format_msg;

double Services::ice_pressure(double T_C) const {
  return p_sat ? p_sat(T_C) : phase_equilibrium::ice_saturation_pressure(T_C);
}

double Services::permeability(double r, double eps, double tau, double T_C, double P_low, double P_up) const {
  // The overflow errors name the cake as the curve's context does.
  static constexpr porous_media::ArgumentNames kNames{"pore_radius", "porosity", "tortuosity", "T", "P0", "p_ice(T)"};
  return k_eff ? k_eff(r, eps, tau, T_C, P_low, P_up)
               : porous_media::effective_vapor_permeability(r, eps, tau, T_C, P_low, P_up, kNames);
}

double series_at(std::span<const double> time, std::span<const double> series, double t) {
  if (series.empty()) return 0.0;
  return num::interp(t, time, series);
}

void validate(const TestSettings& s) {
  if (s.t_window <= 0) throw ValueError(format_msg("Pressure-rise window must be > 0 s; got {} s.", s.t_window));
  if (s.V_chamber <= 0) throw ValueError(format_msg("Chamber volume must be > 0 m³; got {} m³.", s.V_chamber));
  if (s.n_vials <= 0) throw ValueError(format_msg("Vial count must be > 0; got {}.", s.n_vials));
  if (s.leak_rate < 0) throw ValueError(format_msg("Leak rate must be >= 0 Pa/s; got {}.", s.leak_rate));
  // Below absolute zero the ideal-gas rise per flux turns negative, and so would the pressures.
  require_above_absolute_zero("T_chamber", s.T_chamber);
}

double rise_per_flux(double A_vial, const TestSettings& s, double R_gas, double M_water) {
  const double numerator = A_vial * static_cast<double>(s.n_vials) * R_gas * (s.T_chamber + kKelvinOffset);
  return checked_div(numerator, s.V_chamber * M_water);
}

namespace {

// int(x) of the interpreter for a double: truncation, with its errors for NaN and infinities.
double truncated(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
  return std::trunc(x);
}

// m_dot0 (p_w0 - P) / driving, never negative (NaN passes).
struct FluxLaw {
  double m_dot0, p_w0, driving;
  double operator()(double P) const {
    double r = (p_w0 - P) / driving;
    if (0.0 > r) r = 0.0;
    return m_dot0 * r;
  }
};

}  // namespace

Curve simulate(const RiseState& rise, const TestSettings& s, double T_front0) {
  const double dp = rise.p_w0 - rise.P0;
  const FluxLaw flux{rise.m_dot0, rise.p_w0, kMinDrivingForce > dp ? kMinDrivingForce : dp};
  const double d_p0 = rise.d_p0, leak = s.leak_rate;

  const double whole = truncated(s.t_window);
  const double count = whole > kMinSamples ? whole : static_cast<double>(kMinSamples);
  // A count no array can hold (and no integer type either) is refused before anything runs.
  if (count > kMaxSamples) throw ValueError("Maximum allowed size exceeded");
  checked_count(count, 5 * sizeof(double), "the samples of t_window");

  const num::OdeRhs rhs = [&](double, std::span<const double> y, std::span<double> dydt) {
    dydt[0] = flux(y[0]) * d_p0 + leak;
  };
  num::Rk45Options opt;
  opt.rtol = 1e-6;
  opt.atol = 1e-9;
  const double y0[1] = {rise.P0};
  const num::Rk45Solution sol = num::rk45_solve(rhs, 0.0, s.t_window, y0, opt);

  Curve c;
  c.t = num::linspace(0.0, s.t_window, static_cast<long>(count));
  const size_t n = c.t.size();
  c.P_chamber.resize(n);
  c.sublimation_rate.resize(n);
  c.dPdt.resize(n);
  c.T_interface_est.assign(n, T_front0);
  for (size_t i = 0; i < n; ++i) {
    sol.eval(c.t[i], std::span<double>(&c.P_chamber[i], 1));
    require_finite(c.P_chamber[i], "the chamber pressure", {{"leak_rate", leak}, {"t_window", s.t_window}});
    c.sublimation_rate[i] = flux(c.P_chamber[i]);
    c.dPdt[i] = c.sublimation_rate[i] * d_p0 + leak;
  }
  return c;
}

double window_count(double linear_fraction, size_t n) {
  const double k = truncated(linear_fraction * static_cast<double>(n));
  return k > 3.0 ? k : 3.0;
}

std::vector<double> exp_model(std::span<const double> t, double P0, double p_w, double beta) {
  std::vector<double> out(t.size());
  for (size_t i = 0; i < t.size(); ++i) out[i] = p_w - (p_w - P0) * std::exp(-beta * t[i]);
  return out;
}

std::vector<double> polyval(std::span<const double> coeffs, std::span<const double> t) {
  std::vector<double> y(t.size(), 0.0);
  for (double c : coeffs)
    for (size_t i = 0; i < t.size(); ++i) y[i] = y[i] * t[i] + c;
  return y;
}

double fit_confidence(std::span<const double> p, std::span<const double> p_pred) {
  std::vector<double> sq(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const double d = p[i] - p_pred[i];
    sq[i] = d * d;
  }
  const double ss_res = num::pairwise_sum(sq);
  const double mean = num::pairwise_sum(p) / static_cast<double>(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const double d = p[i] - mean;
    sq[i] = d * d;
  }
  const double ss_tot = num::pairwise_sum(sq);
  return ss_tot > 0 ? 1.0 - ss_res / ss_tot : 0.0;
}

double flux_from_slope(double slope, double leak_rate, double V_chamber, double A_vial, long long n_vials,
                       double T_chamber, double R_gas, double M_water) {
  const double num = V_chamber * (slope - leak_rate) * M_water;
  const double den = A_vial * static_cast<double>(n_vials) * R_gas * (T_chamber + kKelvinOffset);
  const double m_dot = checked_div(num, den);
  require_finite(m_dot, "the sublimation flux (kg/(m²·s))",
                 {{"A_vial", A_vial}, {"V_chamber", V_chamber}, {"slope", slope}, {"leak_rate", leak_rate},
                  {"T_chamber", T_chamber}});
  return 0.0 > m_dot ? 0.0 : m_dot;
}

std::pair<double, double> search_bracket(double T_front0) {
  const double a = T_front0 - 20.0, b = T_front0 + 10.0;
  const double lo = -80.0 > a ? -80.0 : a;
  const double hi = 0.0 < b ? 0.0 : b;
  if (lo > hi)
    throw ValueError(format_msg(
        "Front temperature at isolation {} °C is outside the range the interface-temperature search "
        "covers (-90 °C to 20 °C): its bracket [{}, {}] °C is empty.",
        T_front0, lo, hi));
  return {lo, hi};
}

namespace {

double lower_pressure(double P0) { return kPressureFloor > P0 ? kPressureFloor : P0; }

}  // namespace

double interface_temperature(double p_w_fit, double m_dot, const Cake& cake, double T_front0,
                             const Services& services) {
  const auto [lo, hi] = search_bracket(T_front0);
  const num::BrentOptions brent{2e-12, 4.0 * DBL_EPSILON, 100};
  auto sat_residual = [&](double T) { return services.ice_pressure(T) - p_w_fit; };
  if (sat_residual(lo) * sat_residual(hi) < 0) return num::brentq(sat_residual, lo, hi, brent);

  const double P_low = lower_pressure(cake.P0);
  auto residual = [&](double T) {
    const double p_ice = services.ice_pressure(T);
    const double k = services.permeability(cake.pore_radius, cake.porosity, cake.tortuosity, T, P_low, p_ice);
    return checked_div(k * (p_ice - cake.P0), (T + kKelvinOffset) * kVapourGasConstant * cake.X) - m_dot;
  };
  if (residual(lo) * residual(hi) < 0) return num::brentq(residual, lo, hi, brent);
  return T_front0;
}

double resistance_at(double T_int, const Cake& cake, const Services& services) {
  const double p_w = services.ice_pressure(T_int);
  const double k = services.permeability(cake.pore_radius, cake.porosity, cake.tortuosity, T_int,
                                         lower_pressure(cake.P0), p_w);
  const double Rp = checked_div((T_int + kKelvinOffset) * kVapourGasConstant * cake.X, k);
  require_finite(Rp, "the dried-layer resistance", {{"X", cake.X}, {"pore_radius", cake.pore_radius}});
  return Rp;
}

}  // namespace kv::lyo::valvetest
