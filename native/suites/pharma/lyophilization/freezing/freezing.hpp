#pragma once
// Freezing segment of a freeze-drying cycle: the equilibrium freezing point of
// a formulation from its solids content, and the product-temperature and
// ice-fraction history of a freeze recipe (cool to nucleation, nucleate,
// optional anneal, cool to the final temperature, final hold).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::lyo {

// ------------------------------------------------------------ freeze recipes

// A number as a recipe holds it. An integer keeps its integer form, so that
// messages show it without a decimal point and results hand it back as an int.
struct RecipeNumber {
  double value = 0.0;
  bool integral = false;
  long long integer = 0;

  static RecipeNumber real(double v) { return {v, false, 0}; }
  static RecipeNumber whole(long long i) { return {static_cast<double>(i), true, i}; }
  // The number as str() shows it ("-1", "-1.0", "1e-05").
  std::string text() const;
  // "int" or "float": the operand type named by arithmetic errors.
  const char* type_name() const { return integral ? "int" : "float"; }
};

// a - b, integer when both are.
RecipeNumber operator-(const RecipeNumber& a, const RecipeNumber& b);

// The recipe fields that the freezing-stage calculations read.
enum class RecipeField {
  cool_rate_C_per_min,
  nucleation_temperature_C,
  supercooling_delta_C,
  freeze_point_C,
  anneal_rate_C_per_min,
  anneal_temperature_C,
  anneal_hold_min,
  final_temperature_C,
  hold_min,
};
inline constexpr int kRecipeFieldCount = 9;

// The attribute name of a field ("cool_rate_C_per_min", ...).
const char* recipe_field_name(RecipeField f);

// Reads one recipe field at the moment a calculation needs it; nullopt stands
// for a field that holds no value (None). A reader may throw (a missing field).
using RecipeReader = std::function<std::optional<RecipeNumber>(RecipeField)>;

// Recipe values held in C++, for native callers (every field empty until set).
struct FreezeRecipeValues {
  std::optional<RecipeNumber> fields[kRecipeFieldCount];

  std::optional<RecipeNumber>& operator[](RecipeField f) { return fields[static_cast<int>(f)]; }
  const std::optional<RecipeNumber>& operator[](RecipeField f) const { return fields[static_cast<int>(f)]; }
  // A reader over these values (they must outlive it).
  RecipeReader reader() const;
};

// TypeError of an arithmetic operation with a field that holds no value, worded
// as the interpreter words it ("unsupported operand type(s) for -: 'float' and 'NoneType'").
[[noreturn]] void throw_none_operand(char op, const char* left_type, const char* right_type);

// ------------------------------------------------------------ freezing point

// Cryoscopic constant of water, K·kg/mol.
inline constexpr double KF = 1.86;
// Molar mass of sucrose, kg/mol: the default solute.
inline constexpr double SUCROSE_MOLAR_MASS = 0.3423;

// Freezing point of a solution (°C, below 0) from its solids mass fraction in
// (0, 1) and the solute molar mass (kg/mol), by cryoscopic depression -kf·b. A result at
// or below absolute zero (far beyond the dilute range) is a ValueError naming both.
double freeze_point_from_solids(double solids_concentration, double molar_mass = SUCROSE_MOLAR_MASS,
                                double kf = KF);

// ------------------------------------------------------------ trajectory

// Checks a recipe against its freezing point t_f and the initial product
// temperature t_start (°C); throws ValueError at the first failed check.
void validate_recipe(const RecipeReader& recipe, double t_f, double t_start);

// One phase of the trajectory: name and its time segment, s.
struct FreezePhase {
  std::string name;
  double t_start = 0.0;
  double t_end = 0.0;
};

// Product temperature (°C) and equilibrium ice fraction on the sample times (s),
// the phase segments in running order and the values the run was made with.
struct FreezeTrajectoryResult {
  std::vector<double> t, T_product, frozen_fraction;
  double nucleation_time = 0.0;
  std::vector<FreezePhase> phases;
  RecipeNumber freeze_point_C;            // the recipe's value or the computed float
  RecipeNumber nucleation_temperature_C;  // the recipe's value or freezing point - supercooling
  double final_temperature_C = 0.0;
  std::optional<RecipeNumber> anneal_temperature_C;
};

// Freezing history of `recipe` from T_start (°C) up to the horizon t_end (s)
// on the time step dt (s). solids_concentration and molar_mass (kg/mol) give
// the freezing point when the recipe has none; eutectic_temperature_C is where
// the equilibrium ice fraction reaches 1. Every temperature the product passes through
// must lie above absolute zero, and a negative anneal rate is refused where the anneal
// ramp runs (an anneal temperature below the temperature at nucleation).
FreezeTrajectoryResult freeze_trajectory(const RecipeReader& recipe, double T_start, double t_end,
                                         double dt = 1.0, double solids_concentration = 0.05,
                                         double eutectic_temperature_C = -21.0,
                                         double molar_mass = SUCROSE_MOLAR_MASS, double kf = KF);

}  // namespace kv::lyo
