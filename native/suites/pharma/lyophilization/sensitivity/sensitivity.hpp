#pragma once
// Sensitivity study of the freeze-drying process model: the parameter domain
// varied by the Morris and Sobol analyses, the checks of a study's request, the
// coarse settings of every model run and the fields and profiles a sample writes,
// and the reductions applied to a Sobol answer and to the summary.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// The target named `name`, whose result figure a model run is reduced to (s, degC or 0/1);
// ValueError "Unknown target '{name}'." for any other text.
const Target& target_named(std::string_view name);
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

// A name a study is asked for (its method, a target, a parameter): the text when the caller
// gave a text (none for any other object), and the caller's entry as a refusal prints it.
struct Requested {
  std::optional<std::string> name;
  std::string printed;
};
// The checks of a request, which a study makes in this order: the method ("Unknown method
// '{printed}'; supported: ['morris', 'sobol']."), then the targets and the parameters, each
// naming every entry outside kTargets or kDefaultDomain, in order with repeats ("Unknown
// target(s) ['bogus']. Supported: [...]."; the supported names sorted by code point).
void check_method(const Requested& method);
void check_targets(std::span<const Requested> targets);
void check_parameters(std::span<const Requested> parameters);
// The study's counts, in this order: at least one parameter, n_trajectories >= 1,
// parallel >= 0 (worker processes; 0 runs serially). ValueError naming the first refused.
void check_study_counts(std::size_t n_parameters, long long n_trajectories, long long parallel);

// One parameter of a study's domain: the place of its first appearance in the request and
// its default range (units as kDefaultDomain).
struct DomainEntry {
  std::size_t requested;
  double low, high;
};
// The domain of checked parameters: each distinct name once, in order of first appearance,
// with its range in the unit of its field.
std::vector<DomainEntry> study_domain(std::span<const Requested> parameters);

// How a sample's value is written on the coarse copy of the input: as a float into its
// field, as a chamber pressure or shelf temperature profile, or as the nucleation temperature
// of the copy's freeze recipe (a new recipe cooling at kNewRecipeCoolRate_C_per_min if none).
enum class Write { Number, PressureProfile, ShelfProfile, Nucleation };
struct SampleField {
  const char* key;
  const char* field;
  Write write;
};
// The sample keys a study writes, in the order they are written; any other key is ignored.
inline constexpr SampleField kSampleFields[] = {
    {"kv_scale", "kv_scale", Write::Number},
    {"rp", "dried_layer_pore_radius", Write::Number},
    {"P_chamber", "chamber_pressure_profile", Write::PressureProfile},
    {"T_shelf", "shelf_temperature_profile", Write::ShelfProfile},
    {"nucleation_T", "freeze_recipe", Write::Nucleation},
};

// One set point of a profile: time min, value (Pa or degC).
struct ProfilePoint {
  double time_min, value;
};
// The profile a sample value writes: a pressure sample P Pa from time 0 on, a shelf sample
// T degC held from 0 to kShelfHoldEnd_min; no points for the other writes.
std::vector<ProfilePoint> sample_profile(Write write, double value);

// The KeyError of a replay asked for a sample its cache lacks, the sample as the interpreter
// prints it: the plan of the dry run and the replay's own plan differ.
[[noreturn]] void refuse_cache_miss(std::string_view printed_params);

// A Sobol index mean clipped to [0, 1]; NaN stays NaN.
double clip_index(double mean);

// Indices of `means` ordered by value, largest first; equal values keep their order and
// NaN values come last.
std::vector<std::size_t> rank_descending(std::span<const double> means);

// The summary's rounding of a figure: 6 decimals, correctly rounded (ties to even).
double summary_round(double x);

}  // namespace kv::lyo::sensitivity
