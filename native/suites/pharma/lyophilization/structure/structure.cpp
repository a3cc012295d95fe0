#include "suites/pharma/lyophilization/structure/structure.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/reductions.hpp"

namespace kv::lyo::structure {

using kv::text::format_msg;

namespace {
using kv::num::py_max;

[[noreturn]] void throw_not_below_freezing(double t_f, double T_nuc) {
  throw kv::ValueError(
      format_msg("Nucleation temperature must be below the freezing point ({:.2f} °C); got {} °C.", t_f, T_nuc));
}

// Crystal size from the cooling rate and a supercooling worked out after the rate check.
template <class Supercooling>
double crystal_size(double cool_rate, const CrystalSizeModel& model, Supercooling&& supercooling_of) {
  if (!(cool_rate > 0.0)) throw kv::ValueError(format_msg("Cooling rate must be > 0 °C/min; got {}.", cool_rate));
  const double dT = supercooling_of();
  double m;
  switch (model.kind) {
    case CrystalSizeModel::nakagawa: m = 0.8; break;
    case CrystalSizeModel::power_law: m = 1.0; break;
    default:
      throw kv::ValueError(
          format_msg("Unknown crystal-size model '{}'. Expected: nakagawa, power_law.", model.name));
  }
  double d = D_REF * std::pow(DT_REF / dT, m);
  d *= std::pow(1.0 / py_max(cool_rate, COOL_RATE_FLOOR), COOL_RATE_EXPONENT);
  return d;
}

double pore_radius_from_size(double d, double solids_concentration) { return 0.5 * d * (1.0 - solids_concentration); }

// The recipe's freezing point, or the formulation's from its solids fraction.
RecipeNumber recipe_freeze_point(const RecipeReader& recipe, double solids_concentration,
                                 std::optional<double> molar_mass, const FreezePointFn& freeze_point) {
  if (auto fp = recipe(RecipeField::freeze_point_C)) return *fp;
  return RecipeNumber::real(freeze_point(solids_concentration, molar_mass));
}

// The lowest nucleation temperature a call works with must lie above absolute zero: `mean`
// itself, or with a spread `sigma` > 0 the lowest clipped draw, mean - 4 sigma. The message
// names the arguments the caller set ("T_nuc_mean - 4 sigma = -10.0 - 4 * 100.0 = -410.0 °C ...").
void require_possible_nucleation(const char* mean_name, double mean, const char* sigma_name = nullptr,
                                 double sigma = 0.0) {
  if (!(sigma > 0.0)) return require_above_absolute_zero(mean_name, mean);
  const double lowest = mean - CLIP_SIGMAS * sigma;
  if (!at_or_below_absolute_zero(lowest)) return;
  require_above_absolute_zero(format_msg("{} - {:g} {} = {} - {:g} * {}", mean_name, CLIP_SIGMAS, sigma_name, mean,
                                         CLIP_SIGMAS, sigma),
                              lowest);
}

// A recipe's nucleation temperature and its name in messages.
struct Nucleation {
  double value;
  const char* name;
};

// The recipe's nucleation temperature, or the freezing point less its supercooling.
Nucleation recipe_nucleation(const RecipeReader& recipe, const RecipeNumber& t_f) {
  if (auto nuc = recipe(RecipeField::nucleation_temperature_C)) return {nuc->value, "nucleation_temperature_C"};
  auto delta = recipe(RecipeField::supercooling_delta_C);
  if (!delta) throw_none_operand('-', t_f.type_name(), "NoneType");
  return {(t_f - *delta).value, "freezing point - supercooling_delta_C"};
}
}  // namespace

CrystalSizeModel CrystalSizeModel::named(std::string_view name) {
  CrystalSizeModel m;
  m.name = std::string(name);
  m.kind = name == "nakagawa" ? nakagawa : name == "power_law" ? power_law : unknown;
  return m;
}

FreezePointFn native_freeze_point(double kf) {
  return [kf](double solids, std::optional<double> molar_mass) {
    return freeze_point_from_solids(solids, molar_mass.value_or(SUCROSE_MOLAR_MASS), kf);
  };
}

namespace {
// The supercooling and the crystal size of nucleation at T_nuc, which messages call `T_nuc_name`.
double named_supercooling(double T_nuc, const char* T_nuc_name, double solids_concentration,
                          std::optional<double> freeze_point_C, double molar_mass, const FreezePointFn& freeze_point) {
  const double t_f = freeze_point_C ? *freeze_point_C : freeze_point(solids_concentration, molar_mass);
  require_possible_nucleation(T_nuc_name, T_nuc);
  if (T_nuc >= t_f) throw_not_below_freezing(t_f, T_nuc);
  return py_max(t_f - T_nuc, SUPERCOOLING_FLOOR);
}

double named_crystal_size(double T_nuc, const char* T_nuc_name, double cool_rate, const CrystalSizeModel& model,
                          double solids_concentration, std::optional<double> freeze_point_C, double molar_mass,
                          const FreezePointFn& freeze_point) {
  return crystal_size(cool_rate, model, [&] {
    return named_supercooling(T_nuc, T_nuc_name, solids_concentration, freeze_point_C, molar_mass, freeze_point);
  });
}
}  // namespace

double supercooling(double T_nuc, double solids_concentration, std::optional<double> freeze_point_C,
                    double molar_mass, const FreezePointFn& freeze_point) {
  return named_supercooling(T_nuc, "T_nuc", solids_concentration, freeze_point_C, molar_mass, freeze_point);
}

double ice_crystal_size_from_nucleation(double T_nuc, double cool_rate, const CrystalSizeModel& model,
                                        double solids_concentration, std::optional<double> freeze_point_C,
                                        double molar_mass, const FreezePointFn& freeze_point) {
  return named_crystal_size(T_nuc, "T_nuc", cool_rate, model, solids_concentration, freeze_point_C, molar_mass,
                            freeze_point);
}

double pore_radius_from_nucleation(double T_nuc, double solids_concentration, const CrystalSizeModel& model,
                                   double cool_rate, std::optional<double> freeze_point_C, double molar_mass,
                                   const FreezePointFn& freeze_point) {
  const double d = ice_crystal_size_from_nucleation(T_nuc, cool_rate, model, solids_concentration, freeze_point_C,
                                                    molar_mass, freeze_point);
  return pore_radius_from_size(d, solids_concentration);
}

double structure_linked_rp(const RecipeReader& recipe, double solids_concentration, std::optional<double> base_rp,
                           const CrystalSizeModel& model, double molar_mass, const FreezePointFn& freeze_point) {
  const double base = base_rp ? *base_rp : FALLBACK_PORE_RADIUS;
  const RecipeNumber t_f = recipe_freeze_point(recipe, solids_concentration, molar_mass, freeze_point);
  const Nucleation nuc = recipe_nucleation(recipe, t_f);
  const auto rate = recipe(RecipeField::cool_rate_C_per_min);
  if (!rate) return base;  // no freezing information in the recipe
  return pore_radius_from_size(named_crystal_size(nuc.value, nuc.name, rate->value, model, solids_concentration,
                                                  t_f.value, molar_mass, freeze_point),
                               solids_concentration);
}

std::vector<double> nucleation_temperature_distribution(double T_nuc_mean, double sigma, long long n,
                                                        const NormalSamples& draw) {
  if (!(sigma > 0.0)) throw kv::ValueError(format_msg("sigma must be > 0 °C; got {}.", sigma));
  if (n <= 0) throw kv::ValueError(format_msg("n must be > 0; got {}.", n));
  // The clipped draws reach down to lo: it must be a possible temperature.
  require_possible_nucleation("T_nuc_mean", T_nuc_mean, "sigma", sigma);
  const double lo = T_nuc_mean - CLIP_SIGMAS * sigma, hi = T_nuc_mean + CLIP_SIGMAS * sigma;
  std::vector<double> samples = draw(T_nuc_mean, sigma, n);
  for (double& s : samples) s = kv::num::np_minimum(kv::num::np_maximum(s, lo), hi);
  return samples;
}

std::vector<double> structure_linked_batch(const RecipeReader& recipe, const std::function<size_t()>& zone_count,
                                           double solids_concentration, const CrystalSizeModel& model,
                                           double sigma_nuc, const GeneratorMaker& make_generator,
                                           const FreezePointFn& freeze_point) {
  const RecipeNumber t_f = recipe_freeze_point(recipe, solids_concentration, std::nullopt, freeze_point);
  const Nucleation nuc = recipe_nucleation(recipe, t_f);
  const double T_mean = nuc.value;
  const size_t n_zones = zone_count();
  // The draws are bounded below by T_mean - 4 sigma_nuc: it must be a possible temperature.
  if (n_zones > 0) require_possible_nucleation(nuc.name, T_mean, "sigma_nuc", sigma_nuc);
  const NormalDraw normal = make_generator();
  // A mean nucleation temperature at or above the freezing point is an invalid recipe.
  const bool valid_mean = T_mean < t_f.value;

  std::vector<double> radii;
  radii.reserve(n_zones);
  for (size_t i = 0; i < n_zones; ++i) {
    double T_nuc = normal(T_mean, sigma_nuc);
    T_nuc = py_max(T_nuc, T_mean - CLIP_SIGMAS * sigma_nuc);
    const auto recipe_rate = recipe(RecipeField::cool_rate_C_per_min);
    const double rate = (!recipe_rate || recipe_rate->value == 0.0) ? 1.0 : recipe_rate->value;
    double d;
    if (!valid_mean) {
      // Reported as the recipe's own nucleation temperature, whatever the draw.
      d = ice_crystal_size_from_nucleation(T_mean, rate, model, solids_concentration, t_f.value,
                                           SUCROSE_MOLAR_MASS, freeze_point);
    } else if (T_nuc >= t_f.value) {
      // A vial does not nucleate at or above its freezing point: a draw there is
      // held at the supercooling floor, the value every draw within the floor of
      // the freezing point gets.
      d = crystal_size(rate, model, [] { return SUPERCOOLING_FLOOR; });
    } else {
      d = ice_crystal_size_from_nucleation(T_nuc, rate, model, solids_concentration, t_f.value,
                                           SUCROSE_MOLAR_MASS, freeze_point);
    }
    radii.push_back(pore_radius_from_size(d, solids_concentration));
  }
  return radii;
}

}  // namespace kv::lyo::structure
