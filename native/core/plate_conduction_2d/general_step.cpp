// The general step: the symmetric system where it serves, the LU system of the whole grid
// where not, and a singular system reported as such.
#include "core/plate_conduction_2d/general_step.hpp"

#include <algorithm>
#include <limits>

#include "core/plate_conduction_2d/timing.hpp"

namespace kv::plate2d {

bool GeneralStep::step(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
                       const std::vector<FaceRow>& rows, std::vector<double>& T_new) {
  if (!sym_) {
    sym_.emplace(g_, A_);
    if (!sym_->usable() && !lu_) lu_.emplace(g_, A_);
  }
  if (sym_->step(alpha, c1, c2, T, rows, always_, T_new, tm_)) return true;
  const auto t_asm = Clock::now();
  if (!lu_) lu_.emplace(g_, A_);
  lu_->assemble(alpha, c1, c2, T, rhs_);
  const long long N = g_.nx * g_.ny;
  std::size_t f = 0;
  for (const FaceNode& fn : lu_->faces()) {
    if (fn.axis == 0 && fn.node == N - 1) continue;
    lu_->set_face_row(fn.node, rows[f]);
    rhs_[fn.node] = rows[f].rhs;
    ++f;
  }
  tm_.assemble_s += seconds_since(t_asm);
  if (lu_->factorize(always_, tm_)) {
    const auto t_solve = Clock::now();
    lu_->solve(rhs_, T_new);
    tm_.solve_s += seconds_since(t_solve);
    return true;
  }
  if (singular_) singular_("Matrix is exactly singular");
  std::fill(T_new.begin(), T_new.end(), std::numeric_limits<double>::quiet_NaN());
  return false;
}

}  // namespace kv::plate2d
