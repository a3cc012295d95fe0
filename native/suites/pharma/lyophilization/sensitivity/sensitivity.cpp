#include "suites/pharma/lyophilization/sensitivity/sensitivity.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/rounding.hpp"

namespace kv::lyo::sensitivity {

namespace {

// "['a', 'b']": printed entries in list notation.
std::string list_text(std::span<const std::string> printed) {
  std::string out = "[";
  for (std::size_t i = 0; i < printed.size(); ++i) out += (i ? ", " : "") + printed[i];
  return out + "]";
}

// A refusal's list of the valid names: sorted by code point, each in quotes.
std::string supported_text(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = kv::text::repr(n);
  return list_text(names);
}

bool names_one_of(const Requested& r, std::span<const std::string> known) {
  return r.name && std::find(known.begin(), known.end(), *r.name) != known.end();
}

// ValueError "Unknown {what}(s) {entries}. Supported: {known}." naming the entries outside `known`.
void refuse_unknown(const char* what, std::span<const Requested> entries, std::vector<std::string> known) {
  std::vector<std::string> unknown;
  for (const Requested& r : entries)
    if (!names_one_of(r, known)) unknown.push_back(r.printed);
  if (unknown.empty()) return;
  throw ValueError(std::string("Unknown ") + what + "(s) " + list_text(unknown) + ". Supported: " +
                   supported_text(std::move(known)) + ".");
}

std::vector<std::string> parameter_names() {
  std::vector<std::string> out;
  for (const ParameterRange& p : kDefaultDomain) out.emplace_back(p.name);
  return out;
}

}  // namespace

const Target& target_named(std::string_view name) {
  for (const Target& t : kTargets)
    if (name == t.name) return t;
  throw ValueError("Unknown target '" + std::string(name) + "'.");
}

void check_method(const Requested& method) {
  std::vector<std::string> known(std::begin(kMethods), std::end(kMethods));
  if (!names_one_of(method, known))
    throw ValueError("Unknown method '" + method.printed + "'; supported: " + supported_text(std::move(known)) + ".");
}

void check_targets(std::span<const Requested> targets) {
  std::vector<std::string> known;
  for (const Target& t : kTargets) known.emplace_back(t.name);
  refuse_unknown("target", targets, std::move(known));
}

void check_parameters(std::span<const Requested> parameters) {
  refuse_unknown("parameter", parameters, parameter_names());
}

void check_study_counts(std::size_t n_parameters, long long n_trajectories, long long parallel) {
  if (n_parameters == 0) throw ValueError("parameters must be non-empty.");
  require_at_least(n_trajectories, "n_trajectories", 1);
  require_at_least(parallel, "parallel", 0);
}

std::vector<DomainEntry> study_domain(std::span<const Requested> parameters) {
  std::vector<DomainEntry> out;
  std::vector<std::string_view> seen;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!parameters[i].name) continue;
    const std::string& name = *parameters[i].name;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    for (const ParameterRange& p : kDefaultDomain)
      if (name == p.name) out.push_back({i, p.low, p.high});
  }
  return out;
}

std::vector<ProfilePoint> sample_profile(Write write, double value) {
  if (write == Write::PressureProfile) return {{0.0, value}};
  if (write == Write::ShelfProfile) return {{0.0, value}, {kShelfHoldEnd_min, value}};
  return {};
}

void refuse_cache_miss(std::string_view printed_params) {
  throw KeyError("Parallel replay cache miss for params " + std::string(printed_params) +
                 "; the parallel evaluation plan diverged from the serial one.");
}

double clip_index(double mean) {
  if (mean < 0.0) return 0.0;
  if (mean > 1.0) return 1.0;
  return mean;
}

std::vector<std::size_t> rank_descending(std::span<const double> means) {
  std::vector<std::size_t> order(means.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = means[a], y = means[b];
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x > y;
  });
  return order;
}

double summary_round(double x) { return kv::num::round_decimal(x, 6); }

}  // namespace kv::lyo::sensitivity
