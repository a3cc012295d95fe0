#pragma once
// Sensitivity study of the freeze-drying process model: the parameter domain
// varied by the Morris and Sobol analyses, the checks of a study's counts, the
// coarse settings of every model run and the fields and profiles a sample writes,
// and the reductions applied to a Sobol answer and to the summary.
#include <cstddef>
#include <span>
#include <vector>

namespace kv::lyo::sensitivity {

// One parameter of the default domain and its range (units of the field it writes:
// kv_scale none, rp m, P_chamber Pa, T_shelf and nucleation_T degC).
struct ParameterRange {
  const char* name;
  double low, high;
};
inline constexpr ParameterRange kDefaultDomain[] = {
    {"kv_scale", 0.8, 1.2},      {"rp", 5e-06, 6e-05},          {"P_chamber", 5.0, 30.0},
    {"T_shelf", -35.0, -10.0},   {"nucleation_T", -30.0, -10.0},
};
// A target of the study and the figure of a process-model result it reads: a number as it is,
// or a flag read as 1.0 where it is set and 0.0 where it is not (flag_value).
struct Target {
  const char* name;
  const char* result_field;
  bool flag;
};
inline constexpr Target kTargets[] = {
    {"cycle_time", "total_cycle_time", false},
    {"max_T_product", "max_product_temperature", false},
    {"collapse_probability", "collapse_risk", true},
};
inline constexpr double flag_value(bool set) { return set ? 1.0 : 0.0; }
inline constexpr const char* kMethods[] = {"morris", "sobol"};

inline constexpr long long kDefaultSobolSamples = 32;
inline constexpr long long kDefaultTrajectories = 10;

// Every model run of the study: 12 nodes per layer, at most 300 s per step.
inline constexpr long long kCoarseNodes = 12;
inline constexpr double kCoarseDtMax_s = 300.0;
// A shelf sample holds its temperature from 0 to this time (min); a recipe made for a
// nucleation sample cools at this rate (degC/min).
inline constexpr double kShelfHoldEnd_min = 7200.0;
inline constexpr double kNewRecipeCoolRate_C_per_min = 1.0;

// The study's counts, in this order: at least one parameter, n_trajectories >= 1,
// parallel >= 0 (worker processes; 0 runs serially). ValueError naming the first refused.
void check_study_counts(std::size_t n_parameters, long long n_trajectories, long long parallel);

// One set point of a profile: time min, value (Pa or degC).
struct ProfilePoint {
  double time_min, value;
};
// The chamber pressure profile of a P_chamber sample: P_Pa from time 0 on.
std::vector<ProfilePoint> chamber_pressure_profile(double P_Pa);
// The shelf temperature profile of a T_shelf sample: T_C held from 0 to kShelfHoldEnd_min.
std::vector<ProfilePoint> shelf_temperature_profile(double T_C);

// How a sample value is written on the coarse copy of the input: as a float into its field,
// as the profile `profile` makes of it, or as the nucleation temperature of the copy's freeze
// recipe (a new recipe cooling at kNewRecipeCoolRate_C_per_min when the copy has none).
enum class Write { Number, Profile, RecipeNucleation };
struct SampleField {
  const char* key;    // the sample's name
  const char* field;  // the input field it writes
  Write write;
  std::vector<ProfilePoint> (*profile)(double) = nullptr;  // Write::Profile only
};
// The sample names a study writes, in the order they are written; any other name is ignored.
inline constexpr SampleField kSampleFields[] = {
    {"kv_scale", "kv_scale", Write::Number},
    {"rp", "dried_layer_pore_radius", Write::Number},
    {"P_chamber", "chamber_pressure_profile", Write::Profile, &chamber_pressure_profile},
    {"T_shelf", "shelf_temperature_profile", Write::Profile, &shelf_temperature_profile},
    {"nucleation_T", "freeze_recipe", Write::RecipeNucleation},
};
// The freeze recipe's fields: the nucleation temperature a sample writes (degC) and the cool
// rate of a recipe made for it (degC/min).
inline constexpr const char* kRecipeNucleationField = "nucleation_temperature_C";
inline constexpr const char* kRecipeCoolRateField = "cool_rate_C_per_min";

// A Sobol index mean clipped to [0, 1]; NaN stays NaN.
double clip_index(double mean);

// Indices of `means` ordered by value, largest first; equal values keep their order and
// NaN values come last.
std::vector<std::size_t> rank_descending(std::span<const double> means);

// The summary's rounding of a figure: 6 decimals, correctly rounded (ties to even).
double summary_round(double x);

}  // namespace kv::lyo::sensitivity
