#include <cmath>
#include <cstdint>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "numerics/linalg.hpp"
#include "numerics/roots.hpp"

namespace kv::num {

void brent_check_options(const BrentOptions& opt) {
  // SciPy's words for the tolerances; a NaN tolerance is refused by them too.
  if (!(opt.xtol > 0)) throw ValueError("xtol too small (" + text::format(opt.xtol, "g") + " <= 0)");
  if (!(opt.rtol >= 4.0 * DBL_EPSILON))
    throw ValueError("rtol too small (" + text::format(opt.rtol, "g") + " < " +
                     text::format(4.0 * DBL_EPSILON, "g") + ")");
  require_at_least(opt.maxiter, "maxiter", 0);
}

void brent_nan_error(double x) {
  throw ValueError("The function value at x=" + text::repr(x) + " is NaN; solver cannot continue.");
}

void brent_sign_error() { throw ValueError("f(a) and f(b) must have different signs"); }

void brent_convergence_error(int iterations, double x) {
  (void)x;
  throw RuntimeError("Failed to converge after " + std::to_string(iterations) + " iterations.");
}

void gtsv_inplace(double* dl, double* d, double* du, double* b, int n) {
  // LAPACK dgtsv, one right-hand side, 0-based.
  for (int i = 0; i < n - 2; ++i) {
    if (std::fabs(d[i]) >= std::fabs(dl[i])) {
      if (d[i] == 0.0) throw LinAlgError("singular matrix");
      const double fact = dl[i] / d[i];
      d[i + 1] = d[i + 1] - fact * du[i];
      b[i + 1] = b[i + 1] - fact * b[i];
      dl[i] = 0.0;
    } else {
      const double fact = d[i] / dl[i];
      d[i] = dl[i];
      double temp = d[i + 1];
      d[i + 1] = du[i] - fact * temp;
      dl[i] = du[i + 1];
      du[i + 1] = -fact * dl[i];
      du[i] = temp;
      temp = b[i];
      b[i] = b[i + 1];
      b[i + 1] = temp - fact * b[i + 1];
    }
  }
  if (n > 1) {
    const int i = n - 2;
    if (std::fabs(d[i]) >= std::fabs(dl[i])) {
      if (d[i] == 0.0) throw LinAlgError("singular matrix");
      const double fact = dl[i] / d[i];
      d[i + 1] = d[i + 1] - fact * du[i];
      b[i + 1] = b[i + 1] - fact * b[i];
    } else {
      const double fact = d[i] / dl[i];
      d[i] = dl[i];
      const double temp = d[i + 1];
      d[i + 1] = du[i] - fact * temp;
      du[i] = temp;
      const double tb = b[i];
      b[i] = b[i + 1];
      b[i + 1] = tb - fact * b[i + 1];
    }
  }
  if (d[n - 1] == 0.0) throw LinAlgError("singular matrix");
  b[n - 1] = b[n - 1] / d[n - 1];
  if (n > 1) b[n - 2] = (b[n - 2] - du[n - 2] * b[n - 1]) / d[n - 2];
  for (int i = n - 3; i >= 0; --i) b[i] = (b[i] - du[i] * b[i + 1] - dl[i] * b[i + 2]) / d[i];
}

std::vector<double> solve_banded_1_1(std::span<const double> ab, std::span<const double> b,
                                     bool check_finite) {
  const size_t n = b.size();
  if (ab.size() != 3 * n) throw ValueError("shapes of ab and b are not compatible.");
  if (check_finite) {
    for (double v : ab)
      if (!std::isfinite(v)) throw ValueError("array must not contain infs or NaNs");
    for (double v : b)
      if (!std::isfinite(v)) throw ValueError("array must not contain infs or NaNs");
  }
  std::vector<double> x(b.begin(), b.end());
  if (n == 0) return x;
  if (n == 1) {
    x[0] = x[0] / ab[1];
    return x;
  }
  std::vector<double> du(ab.begin() + 1, ab.begin() + n), d(ab.begin() + n, ab.begin() + 2 * n),
      dl(ab.begin() + 2 * n, ab.begin() + 3 * n - 1);
  gtsv_inplace(dl.data(), d.data(), du.data(), x.data(), static_cast<int>(n));
  return x;
}

long binary_search_with_guess(double key, std::span<const double> arr, long guess) {
  const long len = static_cast<long>(arr.size());
  long imin = 0, imax = len;
  if (key > arr[len - 1]) return len;
  if (key < arr[0]) return -1;
  if (len <= 4) {
    long i = 1;
    for (; i < len && key >= arr[i]; ++i) {}
    return i - 1;
  }
  if (guess > len - 3) guess = len - 3;
  if (guess < 1) guess = 1;
  if (key < arr[guess]) {
    if (key < arr[guess - 1]) {
      imax = guess - 1;
      if (guess > 8 && key >= arr[guess - 8]) imin = guess - 8;
    } else {
      return guess - 1;
    }
  } else {
    if (key < arr[guess + 1]) return guess;
    if (key < arr[guess + 2]) return guess + 1;
    imin = guess + 2;
    if (guess < len - 9 && key < arr[guess + 8]) imax = guess + 8;
  }
  while (imin < imax) {
    const long imid = imin + ((imax - imin) >> 1);
    if (key >= arr[imid]) imin = imid + 1;
    else imax = imid;
  }
  return imin - 1;
}

namespace {
void interp_check(std::span<const double> xp, std::span<const double> fp) {
  if (xp.empty()) throw ValueError("array of sample points is empty");
  if (fp.size() != xp.size()) throw ValueError("fp and xp are not of the same length.");
}

inline double interp_one(double x, std::span<const double> dx, std::span<const double> dy, long& j) {
  const long n = static_cast<long>(dx.size());
  if (n == 1) return x < dx[0] ? dy[0] : (x > dx[0] ? dy[0] : dy[0]);
  if (std::isnan(x)) return x;
  j = binary_search_with_guess(x, dx, j);
  if (j == -1) return dy[0];
  if (j == n) return dy[n - 1];
  if (j == n - 1) return dy[j];
  if (dx[j] == x) return dy[j];
  const double slope = (dy[j + 1] - dy[j]) / (dx[j + 1] - dx[j]);
  double r = slope * (x - dx[j]) + dy[j];
  if (std::isnan(r)) {
    r = slope * (x - dx[j + 1]) + dy[j + 1];
    if (std::isnan(r) && dy[j] == dy[j + 1]) r = dy[j];
  }
  return r;
}
}  // namespace

double interp(double x, std::span<const double> xp, std::span<const double> fp) {
  interp_check(xp, fp);
  long j = 0;
  return interp_one(x, xp, fp, j);
}

std::vector<double> interp(std::span<const double> x, std::span<const double> xp, std::span<const double> fp) {
  interp_check(xp, fp);
  std::vector<double> out(x.size());
  long j = 0;
  for (size_t i = 0; i < x.size(); ++i) out[i] = interp_one(x[i], xp, fp, j);
  return out;
}

std::vector<double> linspace(double start, double stop, long num) {
  if (num < 0) throw ValueError("Number of samples, " + std::to_string(num) + ", must be non-negative.");
  std::vector<double> y(static_cast<size_t>(num));
  const long div = num - 1;
  const double delta = stop - start;
  if (div > 0) {
    const double step = delta / static_cast<double>(div);
    if (step == 0) {
      for (long i = 0; i < num; ++i) y[i] = (static_cast<double>(i) / static_cast<double>(div)) * delta + start;
    } else {
      for (long i = 0; i < num; ++i) y[i] = static_cast<double>(i) * step + start;
    }
  } else {
    for (long i = 0; i < num; ++i) y[i] = static_cast<double>(i) * delta + start;
  }
  if (num > 1) y[num - 1] = stop;
  return y;
}

double pairwise_sum(std::span<const double> a) {
  const size_t n = a.size();
  if (n == 0) return 0.0;
  if (n < 8) {
    double res = -0.0;  // keeps the sign of an all-negative-zero sum, as NumPy does
    for (size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int k = 0; k < 8; ++k) r[k] = a[k];
    size_t i;
    for (i = 8; i < n - (n % 8); i += 8)
      for (int k = 0; k < 8; ++k) r[k] += a[i + k];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a.subspan(0, n2)) + pairwise_sum(a.subspan(n2));
}

double trapezoid(std::span<const double> y, std::span<const double> x) {
  if (x.size() != y.size()) throw ValueError("x and y must have the same length");
  if (y.size() < 2) return 0.0;
  std::vector<double> t(y.size() - 1);
  for (size_t i = 0; i + 1 < y.size(); ++i) t[i] = (x[i + 1] - x[i]) * (y[i + 1] + y[i]) / 2.0;
  return pairwise_sum(t);
}

double trapezoid(std::span<const double> y, double dx) {
  if (y.size() < 2) return 0.0;
  std::vector<double> t(y.size() - 1);
  for (size_t i = 0; i + 1 < y.size(); ++i) t[i] = dx * (y[i + 1] + y[i]) / 2.0;
  return pairwise_sum(t);
}

std::vector<double> cumulative_trapezoid(std::span<const double> y, std::span<const double> x) {
  if (y.empty()) throw ValueError("At least one point is required along `axis`.");
  if ((x.empty() ? 0 : x.size() - 1) != y.size() - 1)
    throw ValueError("If given, length of x along axis must be the same as y.");
  std::vector<double> out(y.size(), 0.0);
  double acc = 0.0;
  for (size_t i = 0; i + 1 < y.size(); ++i) {
    acc += (x[i + 1] - x[i]) * (y[i] + y[i + 1]) / 2.0;
    out[i + 1] = acc;
  }
  return out;
}

}  // namespace kv::num
