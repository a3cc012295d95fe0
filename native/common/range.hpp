#pragma once
// Arguments that must lie in a range of values: one rule and one text for every such check
// whose words are the library's own, "{name} must be {range}{ unit}; got {value}." (with
// ": {reason}" before the full stop when the check gives one), the range written "in (0, 1]",
// ">= 0", "> 0", "<= 1" or "< 1". A NaN lies in no range, so it is refused with the same words.
// The finite form (finite(above(0.0)), finite_number()) is the rule of every check that also
// refuses an infinity, which an unbounded side would let through: "{name} must be a finite
// number > 0{ unit}; got inf." or, on every number, "must be a finite number; got inf."; a NaN
// and a value beyond a bound keep the words above. A bound is written as a reader writes a
// round number ("0", "1"); exactly() writes a bound that a model computes as values are
// written ("<= 1913910532.3624926"). A check whose words a model's definition fixes keeps them,
// written where it is made, and refuses a NaN too unless the model lets a NaN through; a result
// that leaves the double range is told by finite.hpp, or in words that say what overflowed.
#include <concepts>
#include <limits>
#include <string_view>
#include <type_traits>

namespace kv {

namespace interval_detail {
inline constexpr double kInf = std::numeric_limits<double>::infinity();
}

// An interval of the real numbers. An end may be open or closed; an infinite end is no bound
// at all (the infinity itself belongs to the interval, unless only_finite).
struct Interval {
  double lo, hi;
  bool lo_closed, hi_closed;
  // The finite form: no infinity belongs to the interval, whatever its ends.
  bool only_finite = false;
  // The bounds written in a message as its values are ("1913910532.3624926"), not as a reader writes
  // a round number ("0", "1"): for a bound a model computes rather than one a reader knows.
  bool exact_bounds = false;

  // True when x lies within the ends (an infinity too where an end is infinite); false for NaN.
  constexpr bool within_ends(double x) const {
    return (lo_closed ? x >= lo : x > lo) && (hi_closed ? x <= hi : x < hi);
  }
  // True when x lies in the interval; false for NaN, and for an infinity in the finite form.
  constexpr bool contains(double x) const {
    return within_ends(x) && (!only_finite || (x < interval_detail::kInf && x > -interval_detail::kInf));
  }
};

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
// The finite form of `range`: an infinity refused as well ("must be a finite number > 0").
constexpr Interval finite(Interval range) {
  range.only_finite = true;
  return range;
}
// Every finite number ("must be a finite number; got inf.", "must be a number; got nan.").
constexpr Interval finite_number() { return finite(any_number()); }
// `range` with its bounds written exactly, as the message writes the value.
constexpr Interval exactly(Interval range) {
  range.exact_bounds = true;
  return range;
}

// The ValueError of require_in_interval, thrown for `value` outside `range`.
[[noreturn, gnu::cold]] void refuse_out_of_range(double value, std::string_view name, const Interval& range,
                                                 std::string_view unit = {}, std::string_view reason = {});

namespace interval_detail {
// The refusal with the interval in scalars, so that a check whose interval is a constant
// builds no Interval in memory on its path.
[[noreturn, gnu::cold]] void refuse(double value, std::string_view name, double lo, double hi, unsigned form,
                                    std::string_view unit, std::string_view reason);
constexpr unsigned form_of(const Interval& r) {
  return (r.lo_closed ? 1u : 0u) | (r.hi_closed ? 2u : 0u) | (r.only_finite ? 4u : 0u) | (r.exact_bounds ? 8u : 0u);
}
}  // namespace interval_detail

// ValueError "{name} must be {range}{ unit}; got {value}." (": {reason}" before the full stop
// when given) unless `value` lies in `range`. `name` is the argument or field as the caller
// knows it; `unit` follows the range ("Pa", "°C/min"); the value is written as repr writes it.
inline void require_in_interval(double value, std::string_view name, const Interval& range,
                                std::string_view unit = {}, std::string_view reason = {}) {
  if (!range.contains(value)) [[unlikely]]
    interval_detail::refuse(value, name, range.lo, range.hi, interval_detail::form_of(range), unit, reason);
}

// A name maker: a callable that builds the name of a checked value ("composition['C']",
// "wall_layers[2]['k_W_mK']"), called by a check only when it refuses, so that a value that
// passes builds no text. A C string is one too: its length is measured only then (a name read
// from a table of argument names).
template <class N>
concept NameMaker = std::is_convertible_v<const N&, const char*> ||
                    (std::invocable<const N&> && std::is_convertible_v<std::invoke_result_t<const N&>, std::string_view>);

// The name a maker makes: a text, or something a std::string_view is taken of (a std::string).
template <NameMaker N>
decltype(auto) make_name(const N& name) {
  if constexpr (std::is_convertible_v<const N&, const char*>)
    return std::string_view(static_cast<const char*>(name));
  else
    return name();
}

// require_in_interval with the name made by a name maker, for a refusal only.
template <NameMaker N>
inline void require_in_interval(double value, const N& name, const Interval& range, std::string_view unit = {},
                                std::string_view reason = {}) {
  if (!range.contains(value)) [[unlikely]]
    interval_detail::refuse(value, make_name(name), range.lo, range.hi, interval_detail::form_of(range), unit, reason);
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
