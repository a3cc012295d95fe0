// The cost estimates that choose a run's path. Their coefficients are seconds per operation
// measured on this build (Eigen's dense products, its simplicial LDL^T on SuiteSparse's AMD
// ordering) over grids from 50 x 50 to 4000 x 400 and 1200 x 1200, of 1 and 11 steps: each
// estimate within about a factor 1.6 of the time it estimates (2.3 on the smallest grids,
// where both take milliseconds). Where the two lie close, either path costs about the same.
#include "core/plate_conduction_2d/path_cost.hpp"

#include <algorithm>
#include <cmath>

namespace kv::plate2d {

namespace {

// One axis's eigenbasis of m points: the eigenvalues by QL and the vectors by twisted
// factorisation, with their bound, in long double; in double, Q^T Q (m^3/2 multiply-adds) and,
// past a few hundred points, its correction (m^3 more and Q^T Q again) where the bound cannot
// show orthonormality.
double basis_seconds(double m, bool long_double) {
  if (long_double) return 1.5e-7 * m * m;
  return 7e-8 * m * m + (m > 64 ? 3.5e-10 * m * m * m : 0.0);
}

}  // namespace

double fast_path_seconds(const RunShape& run) {
  const double mx = static_cast<double>(run.nx - 1), my = static_cast<double>(run.ny - 1);
  const double steps = static_cast<double>(run.steps);
  // A whole-field transform: two dense products, mx my (mx + my) multiply-adds.
  const double transform = 2.1e-10 * mx * my * (mx + my);
  const double fields = 2.0 + (run.with_callback ? steps : 0.0);
  const double step = (run.explicit_share ? 4.5e-9 : 2e-9) * mx * my;
  return basis_seconds(mx, run.long_double) + basis_seconds(my, run.long_double) + fields * transform + steps * step;
}

double general_solve_seconds(const RunShape& run) {
  const double nodes = static_cast<double>(run.nx) * static_cast<double>(run.ny);
  const double k = static_cast<double>(std::min(run.nx, run.ny)), n = static_cast<double>(std::max(run.nx, run.ny));
  // Entries of the factor L under AMD on the k by n grid (k the shorter side), as measured.
  const double fill = nodes * (5.0 + 5.7 * std::log2(std::max(k, 2.0)));
  const double setup = 2e-8 * fill;
  const double factorize = nodes * (8.7e-12 * k * k + 3.4e-9 * k) * std::pow(n / k, 0.23);
  // A substitution reads L twice; from cache while L is small.
  const double substitution = fill * (1e-9 + 1e-9 * std::min(1.0, fill / 5e6));
  const double step = substitution * (run.explicit_share ? 1.1 : 1.0);
  return setup + factorize + static_cast<double>(run.steps) * step;
}

}  // namespace kv::plate2d
