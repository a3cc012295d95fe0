#pragma once
// Parameter studies of a building design: the conductivity scale that brings a
// wall to a target U-value, the scan's grid and the checks of its values, the
// optimiser's search bounds, scores and argument checks.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/building_envelope/building_envelope.hpp"

namespace kv::param_sweep {

// Bisection bracket on the conductivity scale factor and its step limit.
inline constexpr double kFactorLow = 0.01;
inline constexpr double kFactorHigh = 100.0;
inline constexpr int kMaxHalvings = 60;

// Score of a trial whose design run failed (every objective).
inline constexpr double kFailScore = 1e12;
// Penalty weights per unit of peak cooling load / cap: energy and cost, carbon.
inline constexpr double kEnergyPenalty = 1e9;
inline constexpr double kCarbonPenalty = 1e6;
// Lower limit of the COP in the peak electrical demand estimate.
inline constexpr double kCopFloor = 1.0;

struct ScaleSearch {
  double factor;  // the last midpoint tried
  double u;       // U-value of the wall at that factor, W/(m²·K)
  bool reached;   // the tolerance test ended the search
};

// A wall U target (W/(m²·K)) must be a finite number: ValueError "target_u must be a
// finite number; got inf." (or "must be a number; got nan.") otherwise.
void check_target_u(double target);

// U-value W/(m²·K) of `layers` (outside first) with every conductivity multiplied by
// `factor`, by the package's one U-value formula.
double scaled_u_value(std::span<const envelope::Layer> layers, double factor);

// Bisection of the factor in [0.01, 100] for which u_at(factor) meets `target`:
// u_at(mid) > target lowers the upper end, otherwise the lower end rises; the search
// stops when |u - target| < tol() (read at every test) or after 60 midpoints.
// u_at must rise with the factor. Errors of the callbacks pass through.
ScaleSearch scale_for_u(double target, const std::function<double(double)>& u_at,
                        const std::function<double()>& tol);

// The warning text of a wall named `wall` whose search ended at `s` short of `target`
// (U-values W/(m²·K)).
std::string unreached_u_message(std::string_view wall, double target, const ScaleSearch& s);

// A scan value of wall_u is a target U-value and must be finite: ValueError "scan value of
// 'wall_u' must be a finite number; got inf." otherwise (the range rule's words).
void check_scan_wall_u(double u);

// The columns of a scan row read from the design result, after the grid values:
// annual total energy kWh, EUI kWh/m², peak cooling load kW.
inline constexpr const char* kScanResultKeys[] = {"annual_total_energy_kwh", "eui_kwh_m2",
                                                  "peak_cooling_load_kw"};

// A grid with lists of the given sizes has no point when any list is empty (none
// when there is no list: the one point of the base design).
bool grid_is_empty(const std::vector<std::size_t>& sizes);

// Search range of the wall U-value for a base wall U:
// [min(0.3, base), max(0.3, 1.5 * base)].
struct Range {
  double low, high;
};
Range wall_u_range(double base_u);

// Search ranges of the window SHGC (-) and the system COP (-).
inline constexpr Range kShgcRange{0.2, 0.6};
inline constexpr Range kCopRange{2.5, 6.0};

// The optimiser's cap on the peak cooling load kW, as callers name it.
inline constexpr const char* kCapName = "constraint_peak_load_kw";

// The capped single-objective score: energy + 1e9 * (peak / cap) when peak > cap,
// else energy. A zero cap with a larger peak raises ZeroDivisionError.
double energy_penalty(double energy, double peak, double cap);

// The three objectives (energy kWh, carbon t, cost yuan) with the cap penalty:
// 1e9, 1e6 and 1e9 times peak / cap added when peak > cap.
struct Objectives {
  double energy, carbon, cost;
};
Objectives pareto_penalty(Objectives o, double peak, double cap);

// Peak electrical demand kW: max(peak cooling, peak heating) / COP, the COP
// raised to 1.0 when below it.
double peak_demand_kw(double peak_cooling, double peak_heating, double cop);

// A cap on the peak cooling load is a number > 0 kW (infinity meaning no effective
// cap): ValueError "constraint_peak_load_kw must be > 0 kW; got {cap}: ..." for NaN,
// zero and negative caps.
void check_cap(double cap);

// A study runs at least one trial: ValueError "n_trials must be >= 1; got {n}." otherwise.
void check_trials(long long n_trials);

// True when the candidate's peak cooling load does not exceed the cap (no penalty).
inline bool meets_cap(double peak, double cap) { return !(peak > cap); }

// Moves a point of a Cartesian grid with lists of the given sizes to the next one in
// lexicographic order (the last index fastest); false, with every index back at 0,
// after the last point.
bool next_grid_point(std::vector<std::size_t>& at, const std::vector<std::size_t>& sizes);

// What the trials of one study saw: design runs, how many succeeded, how many of
// those met the cap, and the lowest peak cooling load kW among them.
struct TrialTally {
  long long runs = 0, succeeded = 0, within_cap = 0;
  double lowest_peak = 0.0;

  void failed() { ++runs; }
  void succeeded_with(double peak, const std::optional<double>& cap);
};

// A study's result is usable unless trials ran and every design run failed, or
// runs succeeded but none met the cap; outcome_message says which (empty when usable).
enum class Outcome { Usable, AllFailed, CapNeverMet };
Outcome outcome(const TrialTally& t, const std::optional<double>& cap);
std::string outcome_message(Outcome o, const TrialTally& t, const std::optional<double>& cap);

}  // namespace kv::param_sweep
