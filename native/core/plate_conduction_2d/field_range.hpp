#pragma once
// Bounds on a field that prove the clipping band idle (field_range.cpp).
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

namespace kv::plate2d {

// An interval of temperatures and whether it is known.
struct Range {
  double lo = 0.0, hi = 0.0;
  bool known = false;

  void widen(double v) {
    known = known && std::isfinite(v);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Whether every value in the interval stays clear of the clipping band's ends, with room
  // for the rounding by which two solves of one step differ.
  bool inside_band() const {
    const double margin = 1e-6 + 1e-9 * std::max(std::fabs(lo), std::fabs(hi));
    return known && lo >= kClipLow + margin && hi <= kClipHigh - margin;
  }
};

// The extremes of T over the inner nodes (both face lines left out) or over all nodes.
Range field_range(const std::vector<double>& T, long long nx, long long ny, bool inner_only);

// Widens `r` by the data of the face rows: a row T_f = rhs - nb T_m with -1 <= nb <= 0
// makes T_f a weighted mean of its neighbour and rhs / (1 + nb) (of the neighbour alone
// when nb = -1 and rhs = 0); a row of another form bounds nothing.
void widen_by_faces(Range& r, const std::vector<FaceRow>& rows);

}  // namespace kv::plate2d
