#include "common/range.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kv {
namespace {

// A bound as a reader writes it: 0 and 1 rather than 0.0 and 1.0.
std::string bound(double v) {
  std::string s = text::repr(v);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

std::string describe(const Interval& r) {
  const bool has_lo = !std::isinf(r.lo), has_hi = !std::isinf(r.hi);
  if (has_lo && has_hi)
    return std::string("in ") + (r.lo_closed ? "[" : "(") + bound(r.lo) + ", " + bound(r.hi) +
           (r.hi_closed ? "]" : ")");
  if (has_lo) return (r.lo_closed ? ">= " : "> ") + bound(r.lo);
  if (has_hi) return (r.hi_closed ? "<= " : "< ") + bound(r.hi);
  return "a number";
}

[[noreturn]] void refuse(std::string_view name, const Interval& range, std::string_view unit, const std::string& value,
                         std::string_view reason) {
  std::string msg(name);
  msg += " must be ";
  msg += describe(range);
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

void refuse_out_of_range(double value, std::string_view name, const Interval& range, std::string_view unit,
                         std::string_view reason) {
  refuse(name, range, unit, text::repr(value), reason);
}

void refuse_count_out_of_range(long long value, std::string_view name, const Interval& range,
                               std::string_view reason) {
  refuse(name, range, {}, std::to_string(value), reason);
}

void refuse_below(long long value, std::string_view name, long long lo) {
  refuse_count_out_of_range(value, name, at_least(static_cast<double>(lo)));
}

}  // namespace kv
