#include "transient.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/compensated_sum.hpp"
#include "suites/thermal/furnace/fuel_ledger/fuel_ledger.hpp"

namespace kv::furnace {

namespace {

std::string shown(double v) { return kv::text::repr(v); }

}  // namespace

double checked_soak(double mass_kg, double cp_kj_kgk, double warmup_h, double step_h, double t_init_c,
                    std::optional<double> soak_h, double cooldown_h) {
  // The cycle's own words for the three quantities a batch is made of; a NaN passes these
  // comparisons and is refused just after, as not finite, by name.
  if (mass_kg <= 0.0) throw kv::ValueError("batch_load_kg = " + shown(mass_kg) + " <= 0: set the batch mass");
  if (cp_kj_kgk <= 0.0) throw kv::ValueError("load_cp_kj_kgk = " + shown(cp_kj_kgk) + " <= 0");
  if (warmup_h <= 0.0) throw kv::ValueError("warmup_hours = " + shown(warmup_h) + " <= 0");
  kv::require_in_interval(mass_kg, "batch_load_kg", kv::finite_number());
  kv::require_in_interval(cp_kj_kgk, "load_cp_kj_kgk", kv::finite_number());
  kv::require_in_interval(warmup_h, "warmup_hours", kv::finite_number());
  kv::require_in_interval(step_h, "step_hours", kv::finite(kv::above(0.0)), "h");
  kv::require_in_interval(t_init_c, "t_init", kv::finite_number());
  kv::require_above_absolute_zero("t_init", t_init_c);
  if (soak_h) kv::require_in_interval(*soak_h, "soak_hours", kv::finite(kv::at_least(0.0)), "h");
  kv::require_in_interval(cooldown_h, "cooldown_hours", kv::finite(kv::at_least(0.0)), "h");
  return soak_h ? *soak_h : warmup_h;
}

long long step_count(double warmup_h, double step_h) {
  if (step_h == 0.0) throw kv::ZeroDivisionError("float division by zero");
  const double q = std::nearbyint(warmup_h / step_h);  // ties to even
  const std::string ratio = "warmup_hours / step_hours = " + shown(warmup_h) + " / " + shown(step_h);
  if (std::isnan(q)) throw kv::ValueError(ratio + ": cannot convert float NaN to integer");
  if (std::isinf(q)) throw kv::OverflowError(ratio + ": cannot convert float infinity to integer");
  if (q > static_cast<double>(kMaxWarmupSteps))
    throw kv::ValueError(ratio + kv::text::format_msg(": {:.0f} warm-up steps, more than {}", q, kMaxWarmupSteps));
  return q < 1.0 ? 1 : static_cast<long long>(q);
}

double scaled_flue_temp(double t_op, double t_amb, std::optional<double> design_flue, double t_furnace) {
  const double base = design_flue ? *design_flue : 0.7 * t_op;
  const double flue = t_op > t_amb ? t_amb + (base - t_amb) * (t_furnace - t_amb) / (t_op - t_amb) : base;
  const double floor = t_amb + 1.0;
  return floor > flue ? floor : flue;
}

CycleResult run_cycle(const CycleSettings& s, const DesignPoint& design,
                      const std::function<StepBalance(double t_mid, double useful_kw)>& step,
                      const std::function<double()>& steady) {
  const double t_op = design.t_op_c;
  kv::require_in_interval(t_op, "operating_temperature", kv::finite_number());
  kv::require_in_interval(s.t_init_c, "t_init", kv::at_most(t_op), "°C",
                          "the batch cycle only heats, up to operating_temperature");
  check_operating_point(t_op, design_flue_temp(t_op, design.flue_c), design.flue_c.has_value(), design.t_amb_c,
                        design.useful_kw);
  const long long n = step_count(s.warmup_h, s.step_h);
  const double dt_h = s.warmup_h / static_cast<double>(n);
  const double heat_kj = (s.mass_kg * s.cp_kj_kgk) * (t_op - s.t_init_c);
  const double useful_kw = heat_kj / (s.warmup_h * 3600.0);
  if (!std::isfinite(heat_kj) || !std::isfinite(useful_kw))
    throw kv::ValueError("the batch heat m*cp*(operating_temperature - t_init) = " + shown(heat_kj) +
                         " kJ over warmup_hours = " + shown(s.warmup_h) + " is not a finite number");
  const double rise = t_op - s.t_init_c;
  // Furnace temperature at the end of step i and at its middle (the balance point).
  const auto t_end = [&](long long i) {
    return s.t_init_c + rise * static_cast<double>(i + 1) / static_cast<double>(n);
  };
  const auto t_middle = [&](long long i) {
    return (s.t_init_c + rise * static_cast<double>(i) / static_cast<double>(n) + t_end(i)) / 2.0;
  };
  // The furnace only heats, so the first step is the coldest balance.
  if (t_middle(0) <= design.t_amb_c)
    throw kv::ValueError("t_init = " + shown(s.t_init_c) + ": the first warm-up step would be balanced at " +
                         shown(t_middle(0)) + " <= ambient_temp = " + shown(design.t_amb_c) +
                         ", and the steady heat balance needs a furnace hotter than its surroundings");

  CycleResult r{};
  // The series grow with the steps; a huge step count is not reserved up front.
  const auto reserve = static_cast<std::size_t>(n < (1 << 16) ? n : (1 << 16));
  r.temperatures.reserve(reserve);
  r.fuel.reserve(reserve);
  double wall = 0.0, flue = 0.0, other = 0.0;
  kv::num::CompensatedSum fuel_sum;
  for (long long i = 0; i < n; ++i) {
    const double t_next = t_end(i);
    const double t_mid = t_middle(i);
    const StepBalance b = step(t_mid, useful_kw);
    r.temperatures.push_back(t_next);
    r.fuel.push_back(b.fuel);
    fuel_sum.add(b.fuel);
    wall += b.wall * dt_h;
    flue += b.flue * dt_h;
    other += b.other * dt_h;
  }
  r.warmup_fuel_kwh = fuel_sum.value() * dt_h;
  r.product_kwh = heat_kj / 3600.0;
  r.steady_kw = steady();
  r.soak_fuel_kwh = r.steady_kw * s.soak_h;
  r.total_kwh = r.warmup_fuel_kwh + r.soak_fuel_kwh;
  r.wall_kwh = wall;
  r.flue_kwh = flue;
  r.other_kwh = other;
  for (const auto& [name, v] : {std::pair<const char*, double>{"warmup_fuel_kwh", r.warmup_fuel_kwh},
                                {"soak_fuel_kwh", r.soak_fuel_kwh}, {"total_batch_fuel_kwh", r.total_kwh},
                                {"wall_loss_kwh", wall}, {"flue_loss_kwh", flue}, {"other_loss_kwh", other}})
    if (!std::isfinite(v))
      throw kv::ValueError(std::string("the cycle's ") + name + " = " + shown(v) +
                           " is not a finite number: the batch energies are too large");
  kv::num::CompensatedSum losses;
  for (double v : {wall, flue, other}) losses.add(v);
  const double fuel = r.warmup_fuel_kwh;
  r.closure = std::fabs(fuel - (r.product_kwh + losses.value())) / (fuel < 1e-9 ? 1e-9 : fuel);
  r.peak_kw = r.fuel.front();
  for (double f : r.fuel)
    if (f > r.peak_kw) r.peak_kw = f;
  return r;
}

}  // namespace kv::furnace
