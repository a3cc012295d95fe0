/*
 * Supplies the arithmetic, checks and message texts of a parameter study and holds no state
 * between calls. The result of the bisection in scale_for_u can be worded by unreached_u_message
 * when the tolerance was not met. For an optimiser, runs are counted in a TrialTally, outcome
 * classifies the tally, and outcome_message turns that class into text. The cap test is strict
 * throughout, so a peak equal to the cap carries no penalty.
 */
#include "suites/thermal/building_hvac/param_sweep/param_sweep.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"

namespace kv::param_sweep {

void check_target_u(double target) { require_in_interval(target, "target_u", finite_number()); }

double scaled_u_value(std::span<const envelope::Layer> layers, double factor) {
  std::vector<envelope::Layer> trial(layers.begin(), layers.end());
  for (auto& l : trial) l.k *= factor;
  return envelope::u_value(trial);
}

ScaleSearch scale_for_u(double target, const std::function<double(double)>& u_at,
                        const std::function<double()>& tol) {
  double lo = kFactorLow, hi = kFactorHigh;
  ScaleSearch s{0.0, 0.0, false};
  for (int i = 0; i < kMaxHalvings; ++i) {
    const double mid = (lo + hi) * 0.5;
    const double u = u_at(mid);
    // Stored before the tolerance test, so an unsuccessful search still reports the last pair
    // tried. The first midpoint is (0.01 + 100) / 2 = 50.005.
    s.factor = mid;
    s.u = u;
    if (u > target) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (std::fabs(u - target) < tol()) {
      s.reached = true;
      break;
    }
  }
  return s;
}

std::string unreached_u_message(std::string_view wall, double target, const ScaleSearch& s) {
  return "wall '" + std::string(wall) + "' cannot reach the target U-value " + text::repr(target) +
         " W/(m²·K): its layers end at U = " + text::repr(s.u) + " W/(m²·K) (conductivity factor " +
         text::repr(s.factor) + ")";
}

void check_scan_wall_u(double u) { require_in_interval(u, "scan value of 'wall_u'", finite_number()); }

bool grid_is_empty(const std::vector<std::size_t>& sizes) {
  for (std::size_t n : sizes)
    if (n == 0) return true;
  return false;
}

Range wall_u_range(double base_u) {
  // min(0.3, b) and max(0.3, 1.5 * b) as the interpreter picks: the first
  // argument unless the second is strictly smaller (larger).
  const double low = base_u < 0.3 ? base_u : 0.3;
  // A base of 0.5 gives [0.3, 0.75]; a base of 0.1 gives [0.1, 0.3].
  const double scaled = 1.5 * base_u;
  const double high = scaled > 0.3 ? scaled : 0.3;
  return {low, high};
}

double energy_penalty(double energy, double peak, double cap) {
  // With a positive cap the ratio exceeds 1 here, so 120 kW against 100 kW adds 1.2e9.
  if (peak > cap) return energy + kEnergyPenalty * checked_div(peak, cap);
  return energy;
}

Objectives pareto_penalty(Objectives o, double peak, double cap) {
  if (peak > cap) {
    const double factor = checked_div(peak, cap);
    o.energy += kEnergyPenalty * factor;
    o.carbon += kCarbonPenalty * factor;
    o.cost += kEnergyPenalty * factor;
  }
  return o;
}

double peak_demand_kw(double peak_cooling, double peak_heating, double cop) {
  if (kCopFloor > cop) cop = kCopFloor;
  const double peak = peak_heating > peak_cooling ? peak_heating : peak_cooling;
  return checked_div(peak, cop);
}

// Works like an odometer: with sizes {2, 3}, the point {0, 2} rolls its last index to 0 and
// carries to {1, 0}. No size may be 0, since an incremented index would never equal it;
// grid_is_empty tests for that.
bool next_grid_point(std::vector<std::size_t>& at, const std::vector<std::size_t>& sizes) {
  std::size_t i = at.size();
  while (i > 0 && ++at[i - 1] == sizes[i - 1]) at[--i] = 0;
  return i > 0;
}

void TrialTally::succeeded_with(double peak, const std::optional<double>& cap) {
  ++runs;
  ++succeeded;
  // The first success sets the minimum outright, because the initial 0.0 would otherwise beat
  // every positive peak.
  if (succeeded == 1 || peak < lowest_peak) lowest_peak = peak;
  if (!cap || meets_cap(peak, *cap)) ++within_cap;
}

Outcome outcome(const TrialTally& t, const std::optional<double>& cap) {
  // A study with zero runs counts as Usable, not AllFailed.
  if (t.runs > 0 && t.succeeded == 0) return Outcome::AllFailed;
  if (cap && t.succeeded > 0 && t.within_cap == 0) return Outcome::CapNeverMet;
  return Outcome::Usable;
}

std::string outcome_message(Outcome o, const TrialTally& t, const std::optional<double>& cap) {
  switch (o) {
    case Outcome::AllFailed:
      return text::format_msg("no design run succeeded in {} trials; the first failure is the cause", t.runs);
    case Outcome::CapNeverMet:
      return text::format_msg(
          "no candidate met the peak cooling load cap of {} kW in {} trials (lowest peak cooling load found: {} kW)",
          cap.value_or(0.0), t.runs, t.lowest_peak);
    case Outcome::Usable:
      break;
  }
  return {};
}

void check_cap(double cap) {
  require_in_interval(cap, kCapName, above(0.0), "kW", "None (or inf) sets no cap");
}

void check_trials(long long n_trials) { require_at_least(n_trials, "n_trials", 1); }

}  // namespace kv::param_sweep
