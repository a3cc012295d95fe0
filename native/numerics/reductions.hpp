#pragma once
// Extremes as the interpreter and NumPy form them, and numpy.mean.
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "common/errors.hpp"

#include "numerics/interp.hpp"

namespace kv::num {

// The interpreter's max(a, b) / min(a, b) on floats: a unless b compares
// greater (less), so a NaN wins only in the first place.
inline double py_max(double a, double b) { return b > a ? b : a; }
inline double py_min(double a, double b) { return b < a ? b : a; }

// numpy.maximum(a, b) / numpy.minimum(a, b): a NaN in either place wins.
inline double np_maximum(double a, double b) { return std::isnan(a) ? a : std::isnan(b) ? b : (b > a ? b : a); }
inline double np_minimum(double a, double b) { return std::isnan(a) ? a : std::isnan(b) ? b : (b < a ? b : a); }

// numpy.max(x) / numpy.min(x) of a float64 array: a NaN anywhere gives NaN; an
// empty array raises NumPy's ValueError "zero-size array to reduction operation
// maximum which has no identity" (`what` names the operation in the message).
namespace detail {
// The shared body of np_max / np_min: `better(v, m)` says v replaces m.
template <class Better>
inline double np_extreme(std::span<const double> x, const char* what, Better better) {
  if (x.empty())
    throw ValueError(std::string("zero-size array to reduction operation ") + what + " which has no identity");
  double m = x[0];
  for (double v : x) {
    if (std::isnan(v)) return std::numeric_limits<double>::quiet_NaN();
    if (better(v, m)) m = v;
  }
  return m;
}
}  // namespace detail

inline double np_max(std::span<const double> x, const char* what = "maximum") {
  return detail::np_extreme(x, what, [](double v, double m) { return v > m; });
}
inline double np_min(std::span<const double> x, const char* what = "minimum") {
  return detail::np_extreme(x, what, [](double v, double m) { return v < m; });
}

// numpy.mean of a contiguous float64 array: the pairwise sum over the count
// (NaN for no values).
inline double mean(std::span<const double> v) { return pairwise_sum(v) / static_cast<double>(v.size()); }

}  // namespace kv::num
