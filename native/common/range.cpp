#include "common/range.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kv {
namespace {

// A bound as a reader writes it: 0 and 1 rather than 0.0 and 1.0; as repr writes it where the
// interval asks for exact bounds.
std::string bound(double v, bool exact) {
  std::string s = text::repr(v);
  if (!exact && s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// The range as the message writes it; `finite` puts "a finite number" before it, for an
// infinity that only the finite form refuses.
std::string describe(const Interval& r, bool finite) {
  const bool has_lo = !std::isinf(r.lo), has_hi = !std::isinf(r.hi);
  const auto b = [&r](double v) { return bound(v, r.exact_bounds); };
  std::string s = finite ? "a finite number" : "";
  if (!has_lo && !has_hi) return finite ? s : "a number";
  if (finite) s += ' ';
  if (has_lo && has_hi)
    return s + "in " + (r.lo_closed ? "[" : "(") + b(r.lo) + ", " + b(r.hi) + (r.hi_closed ? "]" : ")");
  if (has_lo) return s + (r.lo_closed ? ">= " : "> ") + b(r.lo);
  return s + (r.hi_closed ? "<= " : "< ") + b(r.hi);
}

[[noreturn]] void refuse(std::string_view name, const Interval& range, std::string_view unit, const std::string& value,
                         std::string_view reason, bool finite) {
  std::string msg(name);
  msg += " must be ";
  msg += describe(range, finite);
  if (!unit.empty()) {
    msg += ' ';
    msg += unit;
  }
  msg += "; got ";
  msg += value;
  if (!reason.empty()) {
    msg += ": ";
    msg += reason;
  }
  msg += '.';
  throw ValueError(std::move(msg));
}

}  // namespace

void interval_detail::refuse(double value, std::string_view name, double lo, double hi, unsigned form,
                             std::string_view unit, std::string_view reason) {
  refuse_out_of_range(value, name, Interval{lo, hi, (form & 1u) != 0, (form & 2u) != 0, (form & 4u) != 0,
                                            (form & 8u) != 0},
                      unit, reason);
}

void refuse_out_of_range(double value, std::string_view name, const Interval& range, std::string_view unit,
                         std::string_view reason) {
  // An infinity within the ends is refused by the finite form alone, and said so.
  const bool finite = range.only_finite && std::isinf(value) && range.within_ends(value);
  refuse(name, range, unit, text::repr(value), reason, finite);
}

void refuse_count_out_of_range(long long value, std::string_view name, const Interval& range,
                               std::string_view reason) {
  refuse(name, range, {}, std::to_string(value), reason, false);
}

void refuse_below(long long value, std::string_view name, long long lo) {
  refuse_count_out_of_range(value, name, at_least(static_cast<double>(lo)));
}

}  // namespace kv
