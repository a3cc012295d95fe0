#pragma once
// Arguments that must lie in a range of values: one rule and one text for every such check
// whose words are the library's own, "{name} must be {range}{ unit}; got {value}." (with
// ": {reason}" before the full stop when the check gives one), the range written "in (0, 1]",
// ">= 0", "> 0", "<= 1" or "< 1". A NaN lies in no range, so it is refused with the same words.
// A check whose words a model's definition fixes keeps them, written where it is made, and
// refuses a NaN too unless the model lets a NaN through.
#include <limits>
#include <string_view>

namespace kv {

// An interval of the real numbers. An end may be open or closed; an infinite end is no bound
// at all (the infinity itself belongs to the interval).
struct Interval {
  double lo, hi;
  bool lo_closed, hi_closed;

  // True when x lies in the interval; false for NaN.
  constexpr bool contains(double x) const {
    return (lo_closed ? x >= lo : x > lo) && (hi_closed ? x <= hi : x < hi);
  }
};

namespace interval_detail {
inline constexpr double kInf = std::numeric_limits<double>::infinity();
}

// [lo, hi], (lo, hi), (lo, hi] and [lo, hi).
constexpr Interval closed(double lo, double hi) { return {lo, hi, true, true}; }
constexpr Interval open(double lo, double hi) { return {lo, hi, false, false}; }
constexpr Interval open_closed(double lo, double hi) { return {lo, hi, false, true}; }
constexpr Interval closed_open(double lo, double hi) { return {lo, hi, true, false}; }
// x >= lo, x > lo, x <= hi and x < hi, the other side unbounded.
constexpr Interval at_least(double lo) { return {lo, interval_detail::kInf, true, true}; }
constexpr Interval above(double lo) { return {lo, interval_detail::kInf, false, true}; }
constexpr Interval at_most(double hi) { return {-interval_detail::kInf, hi, true, true}; }
constexpr Interval below(double hi) { return {-interval_detail::kInf, hi, true, false}; }
// Every number: only a NaN lies outside ("must be a number; got nan.").
constexpr Interval any_number() { return {-interval_detail::kInf, interval_detail::kInf, true, true}; }

// The ValueError of require_in_interval, thrown for `value` outside `range`.
[[noreturn, gnu::cold]] void refuse_out_of_range(double value, std::string_view name, const Interval& range,
                                      std::string_view unit = {}, std::string_view reason = {});

// ValueError "{name} must be {range}{ unit}; got {value}." (": {reason}" before the full stop
// when given) unless `value` lies in `range`. `name` is the argument or field as the caller
// knows it; `unit` follows the range ("Pa", "°C/min"); the value is written as repr writes it.
inline void require_in_interval(double value, std::string_view name, const Interval& range,
                                std::string_view unit = {}, std::string_view reason = {}) {
  if (!range.contains(value)) [[unlikely]]
    refuse_out_of_range(value, name, range, unit, reason);
}

// The same, returning the value checked.
inline double checked_in_interval(double value, std::string_view name, const Interval& range,
                                  std::string_view unit = {}, std::string_view reason = {}) {
  require_in_interval(value, name, range, unit, reason);
  return value;
}

// A whole number (a count, a number of workers) that must be at least `lo`: ValueError
// "{name} must be >= {lo}; got {value}.", both written as integers.
[[noreturn, gnu::cold]] void refuse_below(long long value, std::string_view name, long long lo);
inline void require_at_least(long long value, std::string_view name, long long lo) {
  if (value < lo) [[unlikely]]
    refuse_below(value, name, lo);
}

// A whole number that must lie in `range` ("in [1, 400]", "> 0"): the text of
// require_in_interval with the value written as an integer.
[[noreturn, gnu::cold]] void refuse_count_out_of_range(long long value, std::string_view name, const Interval& range,
                                                       std::string_view reason = {});
inline void require_count_in(long long value, std::string_view name, const Interval& range,
                             std::string_view reason = {}) {
  if (!range.contains(static_cast<double>(value))) [[unlikely]]
    refuse_count_out_of_range(value, name, range, reason);
}

}  // namespace kv
