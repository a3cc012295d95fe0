#include "suites/pharma/lyophilization/desorption_stage/desorption_stage.hpp"

#include <algorithm>
#include <cmath>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/finite.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "numerics/linalg.hpp"

namespace kv::desorption {

constexpr double kCelsiusToKelvin = ::kv::constants::kTriplePointOffset;

void implicit_step(std::vector<double>& C, std::vector<double>& T, const StepCoefficients& k, StepWork& w) {
  const std::size_t n = C.size();
  const double dt = k.dt, dx = k.dx;
  for (std::size_t i = 0; i < n; ++i) w.kd[i] = k.A * std::exp(-k.Ea / (kRGas * (T[i] + kCelsiusToKelvin)));
  // Moisture: no flux at the bottom, bound water held at 0 at the open top.
  const double r = k.d_eff * dt / (dx * dx);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    w.a[i] = -r;
    w.b[i] = 1.0 + 2.0 * r + dt * w.kd[i];
    w.c[i] = -r;
    w.d[i] = C[i];
  }
  w.a[0] = 0.0;
  w.b[0] = 1.0 + r + dt * w.kd[0];
  w.c[0] = -r;
  w.d[0] = C[0];
  w.a[n - 1] = 0.0;
  w.b[n - 1] = 1.0;
  w.c[n - 1] = 0.0;
  w.d[n - 1] = 0.0;
  kv::num::thomas_solve_into(w.a.data(), w.b.data(), w.c.data(), w.d.data(), w.bw.data(), w.dw.data(), w.C_new.data(), n);
  // Heat: exchange with the shelf temperature at both faces, desorption heat as a source.
  const double r_t = k.k_cake * dt / (k.rho_cp * dx * dx);
  const double ss = k.source_scale;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    w.a[i] = -r_t;
    w.b[i] = 1.0 + 2.0 * r_t;
    w.c[i] = -r_t;
    w.d[i] = T[i] + ss * dt * w.kd[i] * w.C_new[i];
  }
  w.a[0] = 0.0;
  w.b[0] = 1.0 + 2.0 * r_t * (1.0 + k.biot);
  w.c[0] = -2.0 * r_t;
  w.d[0] = T[0] + ss * dt * w.kd[0] * w.C_new[0] + 2.0 * r_t * k.biot * k.t_shelf;
  w.a[n - 1] = -r_t;
  w.b[n - 1] = 1.0 + r_t * (1.0 + k.biot_top);
  w.c[n - 1] = 0.0;
  w.d[n - 1] = T[n - 1] + ss * dt * w.kd[n - 1] * w.C_new[n - 1] + r_t * k.biot_top * k.t_shelf;
  kv::num::thomas_solve_into(w.a.data(), w.b.data(), w.c.data(), w.d.data(), w.bw.data(), w.dw.data(), w.T_new.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    C[i] = w.C_new[i] < 0.0 ? 0.0 : w.C_new[i];
    T[i] = w.T_new[i];
  }
}

void check_step(std::span<const double> C, std::span<const double> T, double t, const StepCoefficients& k,
                const RunStart& start) {
  double total = 0.0, coldest = 0.0;
  for (std::size_t i = 0; i < T.size(); ++i) {
    total += C[i] + T[i];
    if (T[i] < coldest) coldest = T[i];
  }
  const NamedValue inputs[] = {{"effective_diffusivity", k.d_eff},
                               {"desorption_A", k.A},
                               {"desorption_enthalpy", start.desorption_enthalpy},
                               {"initial_bound_water", start.initial_bound_water},
                               {"the shelf temperature", k.t_shelf},
                               {"dried_layer_thermal_conductivity", k.k_cake},
                               {"the cake's starting temperature", start.T_start}};
  for (const NamedValue& f : inputs)
    if (std::isnan(f.second)) return;
  if (!std::isfinite(total))
    require_finite(total, "the cake temperature and moisture",
                   {inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5], inputs[6]});
  // The rates are taken at the start-of-step temperatures: when they are fast enough to desorb
  // the bound water within one step, the step removes its whole desorption heat at once.
  if (at_or_below_absolute_zero(coldest))
    throw ValueError(text::format_msg(
        "the cake temperature falls to {} °C at t = {} s, at or below absolute zero ({} °C): the rate "
        "constants desorption_A = {} 1/s and desorption_Ea = {} J/mol desorb the bound water "
        "(initial_bound_water = {}) within one step of {} s, faster than the cake's faces can heat it.",
        coldest, t, kAbsoluteZeroC, k.A, k.Ea, start.initial_bound_water, k.dt));
}

void validate(double effective_diffusivity, long long n_nodes) {
  if (effective_diffusivity < 0)
    throw ValueError("Effective diffusivity must be >= 0 m\u00b2/s; got " + text::repr(effective_diffusivity) + ".");
  require_at_least(n_nodes, "n_nodes", 5);
}

Result run(const Params& p, double t_primary_end, double t_cake_start, long long n_nodes) {
  validate(p.effective_diffusivity, n_nodes);
  require_above_absolute_zero("t_cake_start", t_cake_start);
  const auto n = static_cast<std::size_t>(n_nodes);
  const double d_eff = p.effective_diffusivity, L = p.fill_height, k_cake = p.k_cake;
  const double rho_cp = (1.0 - p.porosity) * p.solid_density * p.specific_heat;
  const double source_scale = checked_div(p.desorption_enthalpy, rho_cp);
  const std::vector<double> x = num::linspace(0.0, L, static_cast<long>(n));
  const double dx = x[1] - x[0];
  const double dt = std::max(5.0, std::min(60.0, 0.5 * dx * dx / std::max(d_eff, 1e-12)));
  const double ibw = std::max(p.initial_bound_water, 1e-12);
  const double target_ratio = p.target_residual_moisture / ibw;

  std::vector<double> C(n, p.initial_bound_water), T(n, t_cake_start);
  const RunStart start{p.initial_bound_water, p.desorption_enthalpy, t_cake_start};
  StepWork work(n);
  Result out;
  out.C_b_profile = RowMatrix(0, n);
  out.T_profile = RowMatrix(0, n);
  double t = t_primary_end;
  const double t_max = t_primary_end + 259200.0;
  while (t < t_max) {
    if (!(t + dt > t)) break;  // the step is lost in rounding at this time magnitude
    const StepCoefficients k{dt, dx, d_eff, k_cake, rho_cp, source_scale, p.desorption_A, p.desorption_Ea,
                             p.t_shelf, p.h_shelf * dx / std::max(k_cake, 1e-9), p.h_top * dx / std::max(k_cake, 1e-9)};
    implicit_step(C, T, k, work);
    t = t + dt;
    check_step(C, T, t, k, start);
    out.t.push_back(t);
    out.C_b_profile.push_row(C);
    out.T_profile.push_row(T);
    const double mean = num::trapezoid(C, x) / L;
    out.mean_moisture.push_back(mean);
    bool done;
    if (p.water_activity_mode) {
      const double t_mean = num::pairwise_sum(T) / static_cast<double>(n);
      done = p.water_activity(mean, t_mean) <= p.target_water_activity;
    } else {
      done = mean <= target_ratio * ibw;
    }
    if (done) {
      out.endpoint_reached = true;
      break;
    }
    if (t >= t_max - 1e-9) break;
  }
  out.t_end = out.t.empty() ? t_primary_end : out.t.back();
  return out;
}

}  // namespace kv::desorption
