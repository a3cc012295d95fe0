#include "suites/pharma/lyophilization/models/models.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>
#include <memory>
#include <span>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/interrupt.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "core/heat_transfer/heat_transfer.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "core/porous_media/porous_media.hpp"
#include "core/stefan_front/stefan_front.hpp"
#include "numerics/interp.hpp"
#include "suites/pharma/lyophilization/chamber/chamber.hpp"
#include "suites/pharma/lyophilization/desorption_stage/desorption_stage.hpp"

namespace kv::lyo::models {

namespace {

double gas_conductance(double f, double gap, double P) {
  return (1.0 - f) * FREE_MOLECULAR_CONDUCTANCE * P / (1.0 + gap * FREE_MOLECULAR_CONDUCTANCE * P / VAPOUR_CONDUCTIVITY);
}

double lerp(double a, double b, double phi) { return a + phi * (b - a); }

double at(const Programme& programme, double t_s) { return safety::interp_profile(programme, t_s); }

// A function of time (s) giving the chamber pressure (Pa) of one pass.
using PressureFn = std::function<double(double)>;

// Histories of one primary-drying pass, the end sample already interpolated.
struct Primary {
  std::vector<double> time, X, T_front, T_bottom, rate, P, T_sh;
  std::vector<double> end_dried;  // dried-layer profile of the last sample (cake top first)
  bool complete = false;
  long long n_steps = 0;
  double max_T = std::nan("");
  std::array<long long, 4> counts{};
  std::array<std::optional<double>, 4> first_t{};
};

// Samples of one secondary-drying stage after the end of primary drying.
struct Secondary {
  std::vector<double> time, T_bottom, rate, P, T_sh, moisture;
  bool complete = false;
};

// The four checks of one pass; `pressure` is the chamber-pressure programme the condenser
// check compares with (the setpoint, or the closed-loop trajectory of the first pass).
std::vector<sf::SafetyCheck> build_checks(const Params& p, const Services& s, const Programme& pressure) {
  safety::LyoSafetyRecord rec;
  rec.chamber_pressure_profile = pressure;
  rec.condenser_overload_severity = p.condenser_overload_severity;
  rec.eutectic_temperature = p.eutectic_temperature;
  rec.condenser_temperature = p.condenser_temperature;
  rec.dried_layer_thermal_conductivity = p.k_dried;
  rec.sublimation_enthalpy = p.sublimation_enthalpy;
  rec.collapse_temperature = p.collapse_temperature;
  return safety::build_lyo_safety_checks(rec, p.n_nodes, s.vapour.p_sat);
}

// The last two values of a pure function of temperature.
struct Memo2 {
  double T[2] = {std::nan(""), std::nan("")}, P[2] = {0.0, 0.0};
  int next = 0;
  template <class F>
  double get(double T_C, F&& compute) {
    if (T_C == T[0]) return P[0];
    if (T_C == T[1]) return P[1];
    const double v = compute(T_C);
    T[next] = T_C;
    P[next] = v;
    next = 1 - next;
    return v;
  }
};

// (p_w − P) / (s_r · X): the flux through a dried layer of specific resistance s_r.
double flux_through(double p_w, double P, double X, double s_r) { return checked_div(p_w - P, s_r * X); }

// The cake the pre-run check accepted (no permeability service replaces the native one), or none.
using Cake = std::optional<porous_media::AcceptedCake>;

// The sublimation flux of a run's step at interface temperature T_C (°C), chamber pressure P (Pa)
// and dried thickness X (m): mass_transfer_rate with the record's cake, whose arguments and
// specific resistance (up to the warmest interface temperature the front solver tries) the
// pre-run check proved, so that the step loop does not check them again.
double run_mass_transfer_rate(const Services& s, const porous_media::AcceptedCake& cake, double T_C, double P,
                              double X) {
  const double p_w = s.p_ice(T_C);
  require_in_interval(X, "X", above(0.0), "m");
  return flux_through(p_w, P, X, resistance::specific_resistance_at(cake, T_C, P, p_w));
}

Primary run_primary(const Params& p, const Services& s_in, const PressureFn& P_of_t, const Programme& check_pressure,
                    const Cake& cake, const Logs& logs) {
  // The native ice saturation pressure through two memos (a caller's service is called every
  // time): the interface search's, whose last temperature the final evaluation repeats, and
  // the checks', which read the condenser temperature and then the front temperature the
  // search ended on.
  Services s = s_in, s_checks = s_in;
  if (!s.vapour.p_sat) {
    auto search = std::make_shared<Memo2>();
    auto checks = std::make_shared<Memo2>();
    const auto native = [](double T) { return phase_equilibrium::ice_saturation_pressure(T); };
    s.vapour.p_sat = [search, native](double T_C) { return search->get(T_C, native); };
    s_checks.vapour.p_sat = [search, checks, native](double T_C) {
      return checks->get(T_C, [&](double T) { return search->get(T, native); });
    };
  }
  const double L = p.fill_height;
  const long long n = p.n_nodes;
  const double x_end = X_END_FRACTION * L;

  sf::InterfaceCondition ic;
  ic.latent_heat = p.sublimation_enthalpy;
  if (cake) {
    ic.mass_transfer_model = [&s, c = *cake](double T, double P, double X) {
      return run_mass_transfer_rate(s, c, T, P, X);
    };
  } else {
    ic.mass_transfer_model = [&s, r = p.pore_radius, eps = p.porosity, tau = p.tortuosity](double T, double P,
                                                                                           double X) {
      return mass_transfer_rate(s, T, P, X, r, eps, tau, RUN_CAKE_NAMES);
    };
  }
  ic.energy_jump = true;
  ic.interface_temperature = std::nullopt;
  ic.rho_consumed = ICE_DENSITY;
  ic.solid_fraction = p.porosity;
  const auto solver = sf::StefanFrontSolver::make(
      L, n, n, ht::MaterialProperty::constant(p.k_dried, p.cp_dried, (1.0 - p.porosity) * p.rho_solid),
      ht::MaterialProperty::constant(p.k_frozen, p.cp_frozen, p.rho_frozen), p.sublimation_enthalpy, std::move(ic),
      logs.solver);

  // The front solver's axis starts at the sublimation surface: its "bottom" boundary
  // (x = 0, the dried layer's outer face) is the TOP of the cake, open to the chamber and
  // heated from above (h_top); its "top" boundary (x = L, the frozen layer's outer face) is
  // the vial BOTTOM on the shelf (the vial heat-transfer coefficient Kv). The front moves
  // from x = 0 towards L as the ice sublimes downwards.
  auto bc_bottom = [&p](double t) { return ht::BoundaryCondition::convection(p.h_top, at(p.shelf, t)); };
  auto bc_top = [&p, &P_of_t](double t) {
    const double kv = vial_heat_transfer_coefficient(p.h_shelf, p.kv_scale, p.contact_fraction, p.gap_distance,
                                                     P_of_t(t));
    return ht::BoundaryCondition::convection(kv, at(p.shelf, t));
  };
  auto stop = [x_end](double, double x) { return x >= x_end; };

  const std::vector<double> T0(static_cast<std::size_t>(n), p.initial_product_temperature);
  sf::Solution sol = solver.solve_full(T0, T0, X_START_FRACTION * L, 0.0, p.max_primary_drying_time, bc_bottom,
                                       bc_top, P_of_t, p.dt_max, true, build_checks(p, s_checks, check_pressure), 1e-6,
                                       1e-9, stop, "initial_product_temperature");

  Primary out;
  const std::size_t rows = sol.time.size(), last = rows - 1, nn = static_cast<std::size_t>(n);
  out.n_steps = static_cast<long long>(last);
  out.time = std::move(sol.time);
  out.X = std::move(sol.X_front);
  // The sublimation rate reported (kg/(m²·s)) is the front solver's energy balance:
  // ρ_ice·ε·dX/dt from the heat-flux jump at the front (StefanFrontSolver::solve_step),
  // clamped at zero. mass_transfer_rate enters only through the interface temperature
  // (the root where the two rates agree); its own value at that temperature is not reported.
  out.rate = std::move(sol.m_dot_sub);
  out.T_front.resize(rows);
  out.T_bottom.resize(rows);
  out.P.resize(rows);
  out.T_sh.resize(rows);
  for (std::size_t k = 0; k < rows; ++k) {
    out.T_front[k] = sol.T_dried_history(k, nn - 1);
    out.T_bottom[k] = sol.T_frozen_history(k, nn - 1);
    out.P[k] = P_of_t(out.time[k]);
    out.T_sh[k] = at(p.shelf, out.time[k]);
  }
  // The largest interface temperature the checks compared (step rows, before the end interpolation).
  if (rows > 1) out.max_T = out.T_front[1];
  for (std::size_t k = 2; k < rows && !std::isnan(out.max_T); ++k) {
    const double T = out.T_front[k];
    if (std::isnan(T) || T > out.max_T) out.max_T = T;
  }
  for (const auto& v : sol.safety_violations) {
    for (std::size_t c = 0; c < CHECK_NAMES.size(); ++c) {
      if (v.name != CHECK_NAMES[c]) continue;
      ++out.counts[c];
      if (!out.first_t[c]) out.first_t[c] = v.t;
    }
  }

  auto dried_row = sol.T_dried_history.row(last);
  out.end_dried.assign(dried_row.begin(), dried_row.end());
  out.complete = last > 0 && out.X[last] >= x_end;
  if (out.complete) {
    // The stop fired at the last step: move its sample back to where the front crossed x_end.
    const double phi = (x_end - out.X[last - 1]) / (out.X[last] - out.X[last - 1]);
    out.time[last] = lerp(out.time[last - 1], out.time[last], phi);
    out.X[last] = x_end;
    for (auto* series : {&out.T_front, &out.T_bottom, &out.rate, &out.P, &out.T_sh})
      (*series)[last] = lerp((*series)[last - 1], (*series)[last], phi);
    auto prev = sol.T_dried_history.row(last - 1);
    for (std::size_t i = 0; i < nn; ++i) out.end_dried[i] = lerp(prev[i], out.end_dried[i], phi);
  }
  return out;
}

// The last primary sample, from which the first secondary step starts.
struct EndSample {
  double t, rate, P, T_sh;
};

// Secondary drying from the end sample of a complete primary stage; T holds the cake
// temperatures from the vial bottom up.
Secondary run_secondary(const Params& p, const Services& s, const PressureFn& P_of_t, const EndSample& end,
                        std::vector<double> T, const Logs& logs) {
  const auto n = static_cast<std::size_t>(p.n_nodes);
  const double L = p.fill_height, D = p.effective_diffusivity, k_cake = p.k_dried;
  const double rho_cp = (1.0 - p.porosity) * p.rho_solid * p.cp_dried;
  const double source_scale = checked_div(p.desorption_enthalpy, rho_cp);
  const double solid_load = (1.0 - p.porosity) * p.rho_solid * L;
  const std::vector<double> x = num::linspace(0.0, L, static_cast<long>(n));
  const double dx = x[1] - x[0];
  const double dt_s = p.dt_max < SECONDARY_STEP_MAX ? p.dt_max : SECONDARY_STEP_MAX;
  const double biot_top = p.h_top * dx / std::max(k_cake, 1e-9);
  const double target = p.water_activity_mode ? p.target_water_activity : p.target_residual_moisture;

  std::vector<double> C(n, p.initial_bound_water);
  const desorption::RunStart start{p.initial_bound_water, p.desorption_enthalpy, T.empty() ? 0.0 : T[0]};
  desorption::StepWork work(n);
  auto tested = [&](double mean) {
    if (!p.water_activity_mode) return mean;
    return s.water_activity(mean, num::pairwise_sum(T) / static_cast<double>(n));
  };

  Secondary out;
  double mean_prev = num::trapezoid(C, x) / L;
  double q_prev = tested(mean_prev);
  if (q_prev <= target) {
    out.complete = true;  // nothing to desorb
    return out;
  }
  double t = end.t;
  double prev_T = T[0], prev_P = end.P, prev_sh = end.T_sh, prev_flux = end.rate;
  const double t_max = end.t + p.max_secondary_drying_time;
  while (t < t_max - 1e-9) {
    poll_interrupt();
    const double dt = dt_s < t_max - t ? dt_s : t_max - t;
    const double T_sh = at(p.shelf, t);
    const double kv = vial_heat_transfer_coefficient(p.h_shelf, p.kv_scale, p.contact_fraction, p.gap_distance,
                                                     P_of_t(t));
    // Shelf exchange through Kv(P) at the bottom and h_top at the top.
    const desorption::StepCoefficients k{dt, dx, D, k_cake, rho_cp, source_scale, p.desorption_A, p.desorption_Ea,
                                         T_sh, kv * dx / std::max(k_cake, 1e-9), biot_top};
    desorption::implicit_step(C, T, k, work);
    t = t + dt;
    desorption::check_step(C, T, t, k, start);
    const double mean = num::trapezoid(C, x) / L;
    const double flux = solid_load * (mean_prev - mean) / dt;
    out.time.push_back(t);
    out.T_bottom.push_back(T[0]);
    out.rate.push_back(flux);
    out.P.push_back(P_of_t(t));
    out.T_sh.push_back(at(p.shelf, t));
    out.moisture.push_back(mean);
    const double q = tested(mean);
    if (q <= target) {
      // Endpoint crossed within this step: move the sample back to the crossing.
      const double phi = (q_prev - target) / (q_prev - q);
      const double t_prev = out.time.size() > 1 ? out.time[out.time.size() - 2] : end.t;
      out.time.back() = lerp(t_prev, t, phi);
      out.T_bottom.back() = lerp(prev_T, T[0], phi);
      out.rate.back() = lerp(prev_flux, flux, phi);
      out.P.back() = lerp(prev_P, out.P.back(), phi);
      out.T_sh.back() = lerp(prev_sh, out.T_sh.back(), phi);
      out.moisture.back() = lerp(mean_prev, mean, phi);
      out.complete = true;
      break;
    }
    prev_T = T[0];
    prev_P = out.P.back();
    prev_sh = out.T_sh.back();
    prev_flux = flux;
    mean_prev = mean;
    q_prev = q;
  }
  if (!out.complete)
    logs.model.log(LOG_WARNING, "Secondary drying did not reach its endpoint within %.1f h.",
                   {p.max_secondary_drying_time / 3600.0});
  return out;
}

// ---- inputs the run cannot compute with

using Named = NamedValue;

// The run's words for a quantity it forms from the record's fields, naming the most extreme
// field: the record has refused NaN for them, so a NaN among them is no excuse.
constexpr RangeWording kRunWithoutFinite{"{}={} leaves the run without a finite {} (got {}).", false};
constexpr RangeWording kRunWithoutPositive{"{}={} leaves the run without a finite, positive {} (got {}).", false};

// ValueError naming the culprit unless `value` (what the run forms from `fields`) is finite and positive.
void require_computable(double value, const char* what, std::initializer_list<Named> fields) {
  require_in_range(std::isfinite(value) && value > 0.0, value, what, fields, kRunWithoutPositive);
}

// Primary and (after a complete primary stage) secondary drying under one pressure history.
Result run_cycle(const Params& p, const Services& s, const PressureFn& P_of_t, const Programme& check_pressure,
                 const Cake& cake, const Logs& logs) {
  Primary pr = run_primary(p, s, P_of_t, check_pressure, cake, logs);
  Result r;
  const double L = p.fill_height;
  const std::size_t last = pr.time.size() - 1;
  r.n_primary_steps = pr.n_steps;
  r.max_product_temperature = pr.max_T;
  r.violation_counts = pr.counts;
  r.first_violation_t = pr.first_t;
  r.collapse_risk = pr.counts[0] > 0;
  r.primary_drying_complete = pr.complete;
  r.primary_drying_end_time = pr.time[last];
  if (pr.complete) {
    logs.model.log(LOG_INFO, "Primary drying ended at %.2f h after %d steps (max interface %.2f °C).",
                   {r.primary_drying_end_time / 3600.0, pr.n_steps, pr.max_T});
  } else {
    logs.model.log(LOG_WARNING, "Primary drying incomplete after %.1f h: front at %.1f %% of the fill height.",
                   {pr.time[last] / 3600.0, 100.0 * pr.X[last] / L});
  }

  Secondary se;
  if (pr.complete) {
    std::vector<double> T_init(pr.end_dried.rbegin(), pr.end_dried.rend());
    const EndSample end{pr.time[last], pr.rate[last], pr.P[last], pr.T_sh[last]};
    se = run_secondary(p, s, P_of_t, end, std::move(T_init), logs);
  }
  r.secondary_drying_complete = pr.complete && se.complete;
  r.n_secondary_steps = static_cast<long long>(se.time.size());

  r.time = std::move(pr.time);
  r.T_front = std::move(pr.T_front);
  r.T_bottom = std::move(pr.T_bottom);
  r.sublimation_rate = std::move(pr.rate);
  r.X_front = std::move(pr.X);
  r.chamber_pressure = std::move(pr.P);
  r.T_shelf = std::move(pr.T_sh);
  r.residual_moisture.assign(r.time.size(), p.initial_bound_water);
  auto append = [](std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(r.time, se.time);
  append(r.T_front, se.T_bottom);
  append(r.T_bottom, se.T_bottom);
  append(r.sublimation_rate, se.rate);
  r.X_front.insert(r.X_front.end(), se.time.size(), L);
  append(r.chamber_pressure, se.P);
  append(r.T_shelf, se.T_sh);
  append(r.residual_moisture, se.moisture);
  if (!se.T_bottom.empty()) {
    double m = se.T_bottom[0];
    for (double T : se.T_bottom)
      if (T > m) m = T;
    r.max_secondary_temperature = m;
  }
  r.total_cycle_time = r.time.back();
  // What the checks before the run cannot foresee (a front velocity of heat flux over a latent
  // heat near zero, say): a result that left the double range names the most extreme field.
  double total = r.total_cycle_time;
  for (const std::vector<double>* series : {&r.T_front, &r.T_bottom, &r.sublimation_rate, &r.X_front,
                                            &r.chamber_pressure, &r.T_shelf, &r.residual_moisture})
    total = num::pairwise_sum(*series) + total;
  if (!std::isfinite(total))
    require_finite(total, "result",
                   {{"sublimation_enthalpy", p.sublimation_enthalpy}, {"h_shelf", p.h_shelf},
                    {"kv_scale", p.kv_scale}, {"h_top", p.h_top}, {"dried_layer_pore_radius", p.pore_radius},
                    {"dried_layer_porosity", p.porosity}, {"dried_layer_tortuosity", p.tortuosity},
                    {"dried_layer_thermal_conductivity", p.k_dried}, {"frozen_thermal_conductivity", p.k_frozen},
                    {"desorption_A", p.desorption_A}, {"desorption_enthalpy", p.desorption_enthalpy},
                    {"initial_bound_water", p.initial_bound_water}, {"fill_height", p.fill_height}},
                   kRunWithoutFinite);
  return r;
}

std::vector<double> batch_rates(const Result& r, const Params& p) {
  std::vector<double> out(r.sublimation_rate.size());
  const double scale = p.vial_cross_section * static_cast<double>(p.n_vials);
  double total = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = r.sublimation_rate[i] * scale;
    total += out[i];
  }
  // A batch too large for the double range would leave the condenser ice load and the
  // chamber pressure without a number.
  require_finite(total, "batch sublimation rate",
                 {{"vial_cross_section", p.vial_cross_section}, {"n_vials", static_cast<double>(p.n_vials)}},
                 kRunWithoutFinite);
  return out;
}

// Largest |a(t) − b(t)| over the sample times.
double largest_change(const std::vector<double>& t, const PressureFn& a, const PressureFn& b) {
  double m = 0.0;
  for (double ti : t) {
    const double d = std::fabs(a(ti) - b(ti));
    if (d > m) m = d;
  }
  return m;
}

// Checks that every quantity the stepping forms from the record stays finite and positive,
// so that an extreme but valid field fails with its name instead of deep inside a step, and
// that the run can end: the front starts at X_START_FRACTION of the fill, and the front
// solver tracks a front from 1e-9 m on; the programme horizon needs at most 1e9 steps. Returns
// the cake it accepted for the native permeability (none when a service replaces it).
Cake validate_computable(const Params& p, const Services& s) {
  const double L = p.fill_height;
  if (!(X_START_FRACTION * L >= 1e-9))
    refuse_out_of_range(L, "fill_height", at_least(1e-9 / X_START_FRACTION), "m",
                        text::format_msg("the first dried layer is {} of it and the front solver needs 1e-09 m",
                                         X_START_FRACTION));
  const double horizon = p.max_primary_drying_time + p.max_secondary_drying_time;
  if (!(horizon / p.dt_max <= 1e9))
    refuse_out_of_range(p.dt_max, "dt_max", at_least(horizon / 1e9), "s",
                        text::format_msg("the drying horizon of {} s would take more than 1e9 steps", horizon));
  const double dx_min = X_START_FRACTION * L / static_cast<double>(p.n_nodes - 1);
  const double dx_max = L / static_cast<double>(p.n_nodes - 1);
  const Named k_d{"dried_layer_thermal_conductivity", p.k_dried}, rho_s{"dried_layer_solid_density", p.rho_solid},
      cp_d{"dried_layer_specific_heat", p.cp_dried}, eps{"dried_layer_porosity", p.porosity},
      k_f{"frozen_thermal_conductivity", p.k_frozen}, rho_f{"frozen_density", p.rho_frozen},
      cp_f{"frozen_specific_heat", p.cp_frozen}, dt{"dt_max", p.dt_max}, fill{"fill_height", L};
  // Dried layer: heat capacity, diffusivity, Fourier and Biot numbers of its finest grid.
  const double rho_d = (1.0 - p.porosity) * p.rho_solid;
  require_computable(rho_d * p.cp_dried, "dried-layer heat capacity", {rho_s, cp_d});
  const double alpha_d = p.k_dried / (rho_d * p.cp_dried);
  require_computable(alpha_d, "dried-layer diffusivity", {k_d, rho_s, cp_d});
  require_computable(alpha_d * p.dt_max / (dx_min * dx_min), "dried-layer Fourier number", {k_d, rho_s, cp_d, dt, fill});
  if (p.h_top > 0.0) require_computable(p.h_top * dx_max / p.k_dried, "top Biot number", {k_d, fill});
  require_computable(1.0 / p.k_dried, "dried-layer thermal resistance", {k_d});
  // Frozen layer, heated through the vial coefficient (at most kv_scale · h_shelf · S(∞)).
  require_computable(p.rho_frozen * p.cp_frozen, "frozen-layer heat capacity", {rho_f, cp_f});
  const double alpha_f = p.k_frozen / (p.rho_frozen * p.cp_frozen);
  require_computable(alpha_f, "frozen-layer diffusivity", {k_f, rho_f, cp_f});
  require_computable(alpha_f * p.dt_max / (dx_max * dx_max), "frozen-layer Fourier number", {k_f, rho_f, cp_f, dt, fill});
  require_computable(1.0 / p.k_frozen, "frozen-layer thermal resistance", {k_f});
  // The ice the front consumes and the vapour flow through the cake.
  require_computable(ICE_DENSITY * p.porosity * p.sublimation_enthalpy, "latent heat per volume of the front",
                     {eps, {"sublimation_enthalpy", p.sublimation_enthalpy}});
  // The cake's specific resistance, which the flux divides by, is largest for Knudsen flow alone
  // (no pressure) at the warmest interface temperature the front solver tries: where that one
  // is finite, so is every one the run forms. A caller's permeability service answers for itself.
  // The condenser temperature, which the condenser check and the closed loop read, named as the
  // record has it (the native correlation would take a NaN to NaN).
  if (!s.vapour.p_sat) {
    require_above_absolute_zero("condenser_temperature", p.condenser_temperature);
    phase_equilibrium::ice_saturation_pressure(p.condenser_temperature, "condenser_temperature");
  }
  Cake cake;
  if (!s.vapour.k_eff)
    cake = porous_media::accept_cake(p.pore_radius, p.porosity, p.tortuosity, sf::T_INT_MAX, RUN_CAKE_NAMES);
  // Secondary drying: the moisture Fourier number of its steps, and the desorption heat of one
  // step at the fastest rate (the Arrhenius factor is at most 1).
  const double dt_s = p.dt_max < SECONDARY_STEP_MAX ? p.dt_max : SECONDARY_STEP_MAX;
  require_finite(p.effective_diffusivity * dt_s / (dx_max * dx_max), "secondary-drying Fourier number",
                 {{"effective_diffusivity", p.effective_diffusivity}, dt, fill}, kRunWithoutFinite);
  require_finite(p.desorption_enthalpy / (rho_d * p.cp_dried) * dt_s * p.desorption_A * p.initial_bound_water,
                 "desorption heat per step",
                 {{"desorption_enthalpy", p.desorption_enthalpy}, {"desorption_A", p.desorption_A},
                  {"initial_bound_water", p.initial_bound_water}, rho_s, cp_d, eps},
                 kRunWithoutFinite);
  return cake;
}

}  // namespace

double vial_heat_transfer_coefficient(double h_shelf, double kv_scale, double contact_fraction, double gap_distance,
                                      double P) {
  // The share of the vial base touching the shelf; the gas conducts across the rest.
  require_in_interval(contact_fraction, "contact_fraction", open(0.0, 1.0));
  const double K_c = contact_fraction * CONTACT_CONDUCTANCE;
  const double S = (K_c + gas_conductance(contact_fraction, gap_distance, P)) /
                   (K_c + gas_conductance(contact_fraction, gap_distance, KV_REFERENCE_PRESSURE_PA));
  return kv_scale * h_shelf * S;
}

double checked_vial_heat_transfer_coefficient(double h_shelf, double kv_scale, double contact_fraction,
                                              double gap_distance, double P) {
  const double kv = vial_heat_transfer_coefficient(h_shelf, kv_scale, contact_fraction, gap_distance, P);
  require_finite(kv, "the vial heat-transfer coefficient",
                 {{"h_shelf", h_shelf}, {"kv_scale", kv_scale}, {"contact_fraction", contact_fraction},
                  {"gap_distance", gap_distance}, {"P", P}});
  return kv;
}

double Services::p_ice(double T_C, const char* name) const {
  return vapour.p_sat ? vapour.p_sat(T_C) : phase_equilibrium::ice_saturation_pressure(T_C, name);
}

double mass_transfer_rate(const Services& s, double T_C, double P, double X, double pore_radius, double porosity,
                          double tortuosity, const porous_media::ArgumentNames& names) {
  const double p_w = s.p_ice(T_C, names.T_C);
  require_in_interval(X, "X", above(0.0), "m");
  return flux_through(p_w, P, X,
                      resistance::specific_resistance_from_pore_radius_at(s.vapour, pore_radius, porosity, tortuosity,
                                                                          T_C, P, p_w, names));
}

double checked_mass_transfer_rate(const Services& s, double T_C, double P, double X, double pore_radius,
                                  double porosity, double tortuosity) {
  require_above_absolute_zero("T", T_C);  // named as the caller's argument, before the ice pressure reads it
  const double m = mass_transfer_rate(s, T_C, P, X, pore_radius, porosity, tortuosity);
  require_finite(m, "the sublimation flux", {{"T", T_C}, {"P", P}, {"X", X}, {"pore_radius", pore_radius},
                                             {"porosity", porosity}, {"tortuosity", tortuosity}});
  return m;
}

Result run(const Params& p, const Services& s, const Logs& logs) {
  const Cake cake = validate_computable(p, s);
  const PressureFn setpoint = [&p](double t) { return at(p.pressure, t); };
  Result r;
  std::vector<double> rates;
  if (!p.closed_loop) {
    r = run_cycle(p, s, setpoint, p.pressure, cake, logs);
    rates = batch_rates(r, p);
  } else {
    chamber::ChamberParams cp;
    cp.V_chamber = p.chamber_volume;
    cp.n_vials = static_cast<double>(p.n_vials);
    cp.A_vial = p.vial_cross_section;
    cp.T_chamber = p.chamber_gas_temperature;
    cp.leak_rate = p.chamber_leak_rate;
    cp.condenser_capacity = p.condenser_capacity;
    cp.condenser_temperature = p.condenser_temperature;
    cp.condenser_pumping_coefficient = p.condenser_pumping_coefficient;
    require_above_absolute_zero("chamber_gas_temperature", cp.T_chamber);  // named as the record has it
    const chamber::ChamberModel model(cp, s.vapour.p_sat);
    // Pass 1 under the programme; pass 2 under the chamber pressure that pass 1's rates produce.
    Result first = run_cycle(p, s, setpoint, p.pressure, cake, logs);
    const auto traj1 = chamber::exact_from_rates(model, first.time, batch_rates(first, p), std::nullopt, 400);
    const PressureFn P1 = chamber::trajectory_interp(traj1);
    if (logs.model.enabled && logs.model.enabled(LOG_DEBUG))
      logs.model.log(LOG_DEBUG, "Closed-loop chamber pass %d: largest pressure change %.3g Pa.",
                     {1, largest_change(first.time, P1, setpoint)});
    Programme traj_programme(traj1.t.size());
    for (std::size_t i = 0; i < traj1.t.size(); ++i) traj_programme[i] = {traj1.t[i] / 60.0, traj1.P_chamber[i]};
    r = run_cycle(p, s, P1, traj_programme, cake, logs);
    rates = batch_rates(r, p);
    const auto traj2 = chamber::exact_from_rates(model, r.time, rates, std::nullopt, 400);
    for (std::size_t i = 0; i < r.time.size(); ++i)
      r.chamber_pressure[i] = chamber::trajectory_pressure(traj2.t, traj2.P_chamber, r.time[i]);
    if (logs.model.enabled && logs.model.enabled(LOG_DEBUG)) {
      const PressureFn P2 = chamber::trajectory_interp(traj2);
      logs.model.log(LOG_DEBUG, "Closed-loop chamber pass %d: largest pressure change %.3g Pa.",
                     {2, largest_change(r.time, P2, P1)});
    }
  }
  r.condenser_ice_load = chamber::ice_load_from_rates(r.time, rates);
  require_finite(r.condenser_ice_load, "condenser ice load",
                 {{"vial_cross_section", p.vial_cross_section}, {"n_vials", static_cast<double>(p.n_vials)}},
                 kRunWithoutFinite);
  r.condenser_capacity_exceeded = r.condenser_ice_load >= p.condenser_capacity;
  logs.model.log(LOG_INFO, "Cycle finished: total %.2f h.", {r.total_cycle_time / 3600.0});
  return r;
}

}  // namespace kv::lyo::models
