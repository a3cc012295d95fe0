#include <vector>

#include "common/errors.hpp"
#include "numerics/linalg.hpp"

namespace kv::num {

void thomas_solve_into(const double* a, const double* b, const double* c, const double* d, double* bw,
                       double* dw, double* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    bw[i] = b[i];
    dw[i] = d[i];
  }
  for (std::size_t i = 1; i < n; ++i) {
    const double w = a[i] / bw[i - 1];
    bw[i] = bw[i] - w * c[i - 1];
    dw[i] = dw[i] - w * dw[i - 1];
  }
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.0;
  x[n - 1] = dw[n - 1] / bw[n - 1];
  for (std::size_t i = n - 1; i-- > 0;) x[i] = (dw[i] - c[i] * x[i + 1]) / bw[i];
}

std::vector<double> thomas_solve(std::span<const double> a, std::span<const double> b, std::span<const double> c,
                                 std::span<const double> d) {
  const std::size_t n = d.size();
  if (n == 0) throw IndexError("index -1 is out of bounds for axis 0 with size 0");
  if (a.size() < n || b.size() < n || c.size() < n)
    throw ValueError("a, b, c and d must have the same length.");
  std::vector<double> bw(n), dw(n), x(n);
  thomas_solve_into(a.data(), b.data(), c.data(), d.data(), bw.data(), dw.data(), x.data(), n);
  return x;
}

}  // namespace kv::num
