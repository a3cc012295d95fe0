#pragma once
// Tridiagonal solves: the banded (1, 1) layout of scipy.linalg.solve_banded
// (pivoting, as LAPACK gtsv) and the Thomas algorithm (no pivoting).
#include <cstddef>
#include <span>
#include <vector>

namespace kv::num {

// Solves A x = b for tridiagonal A stored as SciPy's banded (1, 1) layout:
// ab is 3 x n row-major (row 0 super-diagonal, entry j = A[j-1][j]; row 1 the
// diagonal; row 2 sub-diagonal, entry j = A[j+1][j]). Gaussian elimination with
// partial pivoting as LAPACK gtsv. With check_finite, a NaN or infinity in ab
// or b raises ValueError "array must not contain infs or NaNs"; a zero pivot
// raises LinAlgError "singular matrix".
std::vector<double> solve_banded_1_1(std::span<const double> ab, std::span<const double> b,
                                     bool check_finite = true);

// Same, on separate diagonals: dl (n-1 sub), d (n), du (n-1 super). The arrays
// are overwritten (factorisation workspace); the solution replaces b. No allocation.
void gtsv_inplace(double* dl, double* d, double* du, double* b, int n);

// Thomas algorithm (no pivoting): row i reads a[i] x[i-1] + b[i] x[i] + c[i] x[i+1] = d[i];
// a[0] and c[n-1] are ignored. Zero pivots propagate as inf/NaN. IndexError for
// an empty d (as indexing its last entry), ValueError when a, b or c is shorter.
std::vector<double> thomas_solve(std::span<const double> a, std::span<const double> b,
                                 std::span<const double> c, std::span<const double> d);
// The same into x for n >= 1, using bw and dw (n each) as workspace; no allocation.
void thomas_solve_into(const double* a, const double* b, const double* c, const double* d, double* bw,
                       double* dw, double* x, std::size_t n);

}  // namespace kv::num
