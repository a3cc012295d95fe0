// The range proof of the fast path: the extremes of a field and what the face rows add to
// them, from which a step that keeps bounds is known to leave the clipping band idle.
#include "core/plate_conduction_2d/field_range.hpp"

namespace kv::plate2d {

Range field_range(const std::vector<double>& T, long long nx, long long ny, bool inner_only) {
  Range r{T[0], T[0], std::isfinite(T[0])};
  const long long ix = inner_only ? nx - 1 : nx, iy = inner_only ? ny - 1 : ny;
  for (long long j = 0; j < iy; ++j)
    for (long long i = 0; i < ix; ++i) r.widen(T[j * nx + i]);
  return r;
}

void widen_by_faces(Range& r, const std::vector<FaceRow>& rows) {
  for (const FaceRow& f : rows) {
    if (!(f.neighbour <= 0.0 && f.neighbour >= -1.0)) {
      r.known = false;
    } else if (f.neighbour > -1.0) {
      r.widen(f.rhs / (1.0 + f.neighbour));
    } else if (f.rhs != 0.0) {
      r.known = false;
    }
  }
}

}  // namespace kv::plate2d
