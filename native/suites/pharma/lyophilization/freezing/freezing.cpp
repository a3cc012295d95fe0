#include "suites/pharma/lyophilization/freezing/freezing.hpp"

#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/sizes.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/reductions.hpp"

namespace kv::lyo {

using kv::text::format_msg;

std::string RecipeNumber::text() const {
  return integral ? std::to_string(integer) : kv::text::repr(value);
}

RecipeNumber operator-(const RecipeNumber& a, const RecipeNumber& b) {
  if (a.integral && b.integral) return RecipeNumber::whole(a.integer - b.integer);
  return RecipeNumber::real(a.value - b.value);
}

const char* recipe_field_name(RecipeField f) {
  switch (f) {
    case RecipeField::cool_rate_C_per_min: return "cool_rate_C_per_min";
    case RecipeField::nucleation_temperature_C: return "nucleation_temperature_C";
    case RecipeField::supercooling_delta_C: return "supercooling_delta_C";
    case RecipeField::freeze_point_C: return "freeze_point_C";
    case RecipeField::anneal_rate_C_per_min: return "anneal_rate_C_per_min";
    case RecipeField::anneal_temperature_C: return "anneal_temperature_C";
    case RecipeField::anneal_hold_min: return "anneal_hold_min";
    case RecipeField::final_temperature_C: return "final_temperature_C";
    case RecipeField::hold_min: return "hold_min";
  }
  return "";
}

RecipeReader FreezeRecipeValues::reader() const {
  return [this](RecipeField f) { return (*this)[f]; };
}

void throw_none_operand(char op, const char* left_type, const char* right_type) {
  throw kv::TypeError(format_msg("unsupported operand type(s) for {}: '{}' and '{}'", std::string(1, op),
                                 left_type, right_type));
}

double freeze_point_from_solids(double solids_concentration, double molar_mass, double kf) {
  if (!(solids_concentration > 0.0 && solids_concentration < 1.0))
    throw kv::ValueError(format_msg("Solids concentration must be in (0, 1); got {}.", solids_concentration));
  if (!(molar_mass > 0.0)) throw kv::ValueError(format_msg("Molar mass must be > 0 kg/mol; got {}.", molar_mass));
  // Molality, mol of solute per kg of water: (kg solute / kg water) / (kg/mol).
  const double b = solids_concentration / (1.0 - solids_concentration) / molar_mass;
  const double t_f = -kf * b;
  // The dilute-solution depression grows without bound with the molality: a freezing point at
  // or below absolute zero means the formula is used far outside its range.
  if (at_or_below_absolute_zero(t_f))
    throw kv::ValueError(format_msg(
        "solids_concentration = {} with molar_mass = {} kg/mol puts the freezing point at {} °C, at or below "
        "absolute zero ({} °C): the dilute-solution freezing-point depression does not hold there.",
        solids_concentration, molar_mass, t_f, kAbsoluteZeroC));
  return t_f;
}

namespace {
using kv::num::py_max;
using kv::num::py_min;

const char* const kNeedsCoolRate = "FreezeRecipe requires cool_rate_C_per_min > 0.";

bool lacks_cool_rate(const RecipeReader& recipe) {
  const auto rate = recipe(RecipeField::cool_rate_C_per_min);
  return !rate || !(rate->value > 0.0);  // a NaN rate is no rate either
}

// A field that arithmetic needs as a number.
RecipeNumber needed(const RecipeReader& recipe, RecipeField f, char op, bool field_on_left,
                    const char* other_type = "float") {
  auto v = recipe(f);
  if (!v) {
    if (field_on_left) throw_none_operand(op, "NoneType", other_type);
    throw_none_operand(op, other_type, "NoneType");
  }
  return *v;
}

// int(x) of a float: truncation toward zero, with the interpreter's errors.
long long int_of(double x) {
  if (std::isnan(x)) throw kv::ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw kv::OverflowError("cannot convert float infinity to integer");
  if (x >= 9.2e18) return LLONG_MAX;  // more steps than any horizon allows
  if (x <= -9.2e18) return LLONG_MIN;
  return static_cast<long long>(x);
}

// The sample grid: each step advances by dt, cut at the horizon.
struct Sampler {
  double t_end, dt;
  std::vector<double>& ts;
  std::vector<double>& Ts;
  double t = 0.0;

  bool before_horizon() const { return t < t_end - 1e-9; }
  void step(double T) {
    t = std::min(t + dt, t_end);
    ts.push_back(t);
    Ts.push_back(T);
  }
  // Room for the next `n` steps of a phase, or for those up to the horizon if fewer: a phase
  // whose steps no array can hold (a step too small for its span) fails before it starts.
  void reserve(double n, const char* phase) {
    n = std::min(n, std::ceil((t_end - t) / dt));
    if (!(n >= 1.0)) return;
    const std::size_t k = checked_count(n, 2 * sizeof(double), std::string("the steps of dt = ") +
                                                                   format_msg("{}", dt) + " s in the " + phase);
    ts.reserve(ts.size() + k);
    Ts.reserve(Ts.size() + k);
  }
  // Cools (or ramps) down towards `target` at `rate` (°C/s) until reached or the horizon cuts.
  void ramp_down(double& T, double target, double rate) {
    if (target < T) reserve(std::ceil((T - target) / (rate * dt)), "ramp");
    while (target < T && before_horizon()) {
      T = py_max(target, T - rate * dt);
      step(T);
    }
  }
  // Holds T for `count` steps, stopping at the horizon.
  void hold(double T, long long count) {
    reserve(static_cast<double>(count), "hold");
    for (long long i = 0; i < count; ++i) {
      if (t >= t_end - 1e-9) break;
      step(T);
    }
  }
};

}  // namespace

void validate_recipe(const RecipeReader& recipe, double t_f, double t_start) {
  if (lacks_cool_rate(recipe)) throw kv::ValueError(kNeedsCoolRate);
  if (auto anneal = recipe(RecipeField::anneal_temperature_C); anneal && anneal->value >= t_f)
    throw kv::ValueError(format_msg(
        "Annealing temperature must be below the freezing point ({:.2f} °C); got {} °C.", t_f, anneal->text()));
  if (auto nuc = recipe(RecipeField::nucleation_temperature_C)) {
    if (nuc->value >= t_f)
      throw kv::ValueError(format_msg(
          "Nucleation temperature must be below the freezing point ({:.2f} °C); got {} °C.", t_f, nuc->text()));
    if (nuc->value >= t_start)
      throw kv::ValueError(format_msg(
          "Nucleation temperature must be below the initial product temperature ({:.2f} °C); got {} °C.", t_start,
          nuc->text()));
  }
}

FreezeTrajectoryResult freeze_trajectory(const RecipeReader& recipe, double T_start, double t_end, double dt,
                                         double solids_concentration, double eutectic_temperature_C,
                                         double molar_mass, double kf) {
  if (lacks_cool_rate(recipe)) throw kv::ValueError(kNeedsCoolRate);
  // A NaN fails these checks as a value outside them does.
  if (!(dt > 0.0)) throw kv::ValueError(format_msg("Time step must be > 0 s; got {}.", dt));
  if (!(t_end > 0.0)) throw kv::ValueError(format_msg("Trajectory horizon must be > 0 s; got {}.", t_end));

  FreezeTrajectoryResult out;
  const auto recipe_fp = recipe(RecipeField::freeze_point_C);
  const RecipeNumber t_f =
      recipe_fp ? *recipe_fp : RecipeNumber::real(freeze_point_from_solids(solids_concentration, molar_mass, kf));
  validate_recipe(recipe, t_f.value, T_start);

  RecipeNumber t_nuc;
  const auto nuc = recipe(RecipeField::nucleation_temperature_C);
  const bool nucleation_given = nuc.has_value();
  if (nuc) {
    t_nuc = *nuc;
  } else {
    t_nuc = t_f - needed(recipe, RecipeField::supercooling_delta_C, '-', false, t_f.type_name());
  }

  // Rates in °C/s.
  const double cool_rate = needed(recipe, RecipeField::cool_rate_C_per_min, '/', true).value / 60.0;
  const double anneal_rate_per_min = needed(recipe, RecipeField::anneal_rate_C_per_min, '/', true).value;
  const double anneal_rate = anneal_rate_per_min / 60.0;
  const auto anneal_t = recipe(RecipeField::anneal_temperature_C);

  double final_t;
  const auto fin = recipe(RecipeField::final_temperature_C);
  const bool final_given = fin.has_value();
  if (fin) {
    final_t = fin->value;
  } else {
    final_t = py_min(eutectic_temperature_C - 5.0, t_nuc.value);
    if (anneal_t) final_t = py_min(final_t, anneal_t->value);
  }

  // Every temperature the product passes through must be a possible one, named as the caller
  // set it.
  require_above_absolute_zero("T_start", T_start);
  require_above_absolute_zero(nucleation_given ? "nucleation_temperature_C" : "freezing point - supercooling_delta_C",
                              t_nuc.value);
  if (anneal_t) require_above_absolute_zero("anneal_temperature_C", anneal_t->value);
  require_above_absolute_zero(final_given ? "final_temperature_C" : "eutectic_temperature_C - 5.0", final_t);
  // An anneal ramp, like the cooling ramps, only cools: a negative rate is refused where the
  // ramp runs, that is where the anneal temperature lies below the temperature at nucleation.
  if (anneal_t && anneal_t->value < py_min(T_start, t_nuc.value))
    require_in_interval(anneal_rate_per_min, "Anneal rate", at_least(0.0), "°C/min");

  out.t.push_back(0.0);
  out.T_product.push_back(T_start);
  Sampler s{t_end, dt, out.t, out.T_product};
  double T = T_start;
  auto phase = [&](const char* name, double start) { out.phases.push_back({name, start, s.t}); };

  double start = s.t;
  s.ramp_down(T, t_nuc.value, cool_rate);
  phase("cool_to_nucleation", start);

  // Nucleation is instantaneous: no warming, no latent-heat jump.
  out.nucleation_time = s.t;
  phase("nucleation", s.t);

  if (anneal_t) {
    start = s.t;
    s.ramp_down(T, anneal_t->value, anneal_rate);
    phase("ramp_to_anneal", start);

    start = s.t;
    const double hold = needed(recipe, RecipeField::anneal_hold_min, '*', true).value;
    s.hold(T, int_of(hold * 60.0 / dt));
    phase("anneal_hold", start);
  }

  start = s.t;
  s.ramp_down(T, final_t, cool_rate);
  phase("cool_to_final", start);

  start = s.t;
  const double hold = needed(recipe, RecipeField::hold_min, '*', true).value;
  s.hold(T, int_of(hold * 60.0 / dt));
  phase("final_hold", start);

  // Equilibrium ice fraction from the nucleation sample on.
  out.frozen_fraction.assign(out.t.size(), 0.0);
  const double span = py_max(t_f.value - eutectic_temperature_C, 1e-9);
  for (size_t i = 0; i < out.t.size(); ++i) {
    if (!(out.t[i] >= out.nucleation_time)) continue;
    const double f = (t_f.value - out.T_product[i]) / span;
    out.frozen_fraction[i] = std::isnan(f) ? f : std::min(std::max(f, 0.0), 1.0);
  }

  out.freeze_point_C = t_f;
  out.nucleation_temperature_C = t_nuc;
  out.final_temperature_C = final_t;
  out.anneal_temperature_C = anneal_t;
  return out;
}

}  // namespace kv::lyo
