#include "suites/pharma/lyophilization/feasible_region/feasible_region.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/sizes.hpp"

namespace kv::feasible {

std::vector<double> grid_values(double lo, double hi, double step, const std::string& what) {
  const double stop = hi + step * 1e-9;
  const double len = std::ceil((stop - lo) / step);
  if (!std::isfinite(len)) throw ValueError("arange: cannot compute length");
  std::vector<double> out;
  if (len <= 0) return out;
  const std::size_t n = checked_count(len, sizeof(double), what);
  resize_checked(out, n, what);
  out[0] = lo;
  if (n > 1) {
    out[1] = lo + step;
    const double delta = out[1] - lo;
    for (std::size_t k = 2; k < n; ++k) out[k] = lo + static_cast<double>(k) * delta;
  }
  return out;
}

std::vector<std::pair<double, double>> boundary_from_mask(const Mask& safe, long long axis) {
  std::vector<std::pair<double, double>> pts;
  const bool rows = axis == 1;
  const std::size_t n_lines = rows ? safe.n_a : safe.n_b;
  const std::size_t n_cells = rows ? safe.n_b : safe.n_a;
  for (std::size_t line = 0; line < n_lines; ++line) {
    if (n_cells == 0) throw ValueError("attempt to get argmax of an empty sequence");
    std::size_t k = 0;
    bool found = false;
    for (std::size_t c = 0; c < n_cells; ++c) {
      const bool s = rows ? safe.at(line, c) : safe.at(c, line);
      if (!s) {
        k = c;
        found = true;
        break;
      }
    }
    if (!found || k == 0) continue;
    pts.emplace_back(static_cast<double>(line), static_cast<double>(k) - 0.5);
  }
  return pts;
}

double feasible_fraction(const Mask& m) {
  if (m.cells.empty()) return 0.0;
  std::size_t n = 0;
  for (auto c : m.cells) n += c ? 1 : 0;
  return static_cast<double>(n) / static_cast<double>(m.cells.size());
}

double round4(double x) {
  if (!std::isfinite(x)) return x;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", x);
  return std::strtod(buf, nullptr);
}

std::vector<std::pair<std::size_t, std::size_t>> robust_crossings(const std::vector<double>& prob, std::size_t n_t,
                                                                  std::size_t n_p, double threshold) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < n_t; ++i)
    for (std::size_t j = 0; j < n_p; ++j)
      if (prob[i * n_p + j] < threshold) {
        out.emplace_back(i, j == 0 ? 0 : j - 1);
        break;
      }
  return out;
}

}  // namespace kv::feasible
