/*
 * Turns two (lo, hi, step) ranges into a grid of shelf temperatures and chamber pressures, then
 * turns what the runs on that grid report into masks, boundaries and probabilities. A scan starts
 * with an argument check and scan_grids; the caller makes the runs and hands back flat results in
 * Scan run order. Violation counts go through grid_outcome, Monte-Carlo flags through
 * robust_outcome. Both find a point's results by index arithmetic alone, so a result out of order
 * would be credited to the wrong point. No function keeps state between calls.
 */
#include "suites/pharma/lyophilization/feasible_region/feasible_region.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/sizes.hpp"
#include "common/text.hpp"

namespace kv::feasible {

std::vector<double> grid_values(double lo, double hi, double step, const std::string& what) {
  const double stop = hi + step * 1e-9;
  // The stop lies a billionth of a step past hi, so a whole number of steps includes hi: 5 to 30
  // by 0.5 gives ceil(50.000000001) = 51 points. Other spans stop short of hi: -40 to 0 by 15
  // gives -40, -25 and -10.
  const double len = std::ceil((stop - lo) / step);
  // A NaN bound or a zero step makes the length NaN or infinite, which has no valid conversion to
  // an integer count.
  if (!std::isfinite(len)) throw ValueError("arange: cannot compute length");
  std::vector<double> out;
  if (len <= 0) return out;
  const std::size_t n = checked_count(len, sizeof(double), what);
  resize_checked(out, n, what);
  out[0] = lo;
  if (n > 1) {
    out[1] = lo + step;
    // Later points use the difference as rounded at the second point, not step itself, as NumPy's
    // arange does. Multiplying it by k keeps rounding errors from piling up along the grid.
    const double delta = out[1] - lo;
    for (std::size_t k = 2; k < n; ++k) out[k] = lo + static_cast<double>(k) * delta;
  }
  return out;
}

PointProgramme point_programme(double t_shelf_C, double p_chamber_Pa) {
  // For -25 °C and 10 Pa the shelf pairs are (0, -25), (3000, -25), (3001, 20) and the single
  // pressure pair is (0, 10).
  return {{{0.0, t_shelf_C}, {kHoldMin, t_shelf_C}, {kHoldMin + 1.0, kFinalShelfC}}, {{0.0, p_chamber_Pa}}};
}

void check_mask_rank(std::size_t nd) {
  if (nd < 2) throw ValueError("not enough values to unpack (expected 2, got " + std::to_string(nd) + ")");
  if (nd > 2) throw ValueError("too many values to unpack (expected 2)");
}

std::vector<std::pair<double, double>> boundary_from_mask(const Mask& safe, long long axis) {
  std::vector<std::pair<double, double>> pts;
  const bool rows = axis == 1;
  const std::size_t n_lines = rows ? safe.n_a : safe.n_b;
  const std::size_t n_cells = rows ? safe.n_b : safe.n_a;
  for (std::size_t line = 0; line < n_lines; ++line) {
    // Tested inside the loop, so a mask without lines returns an empty list while lines without
    // cells throw.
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
        // With a threshold of 0.95, a row 1.0, 0.97, 0.90 first drops at j = 2 and reports column
        // 1. A row that starts below reports column 0, although that column itself misses the
        // threshold.
        out.emplace_back(i, j == 0 ? 0 : j - 1);
        break;
      }
  return out;
}

void refuse_range(const std::string& name, const std::string& got) {
  throw TypeError(name + " must be a sequence of 3 numbers; got " + got + ".");
}

void check_range_size(const std::string& name, std::size_t n) {
  if (n != 3) refuse_range(name, std::to_string(n) + " items");
}

void check_region_args(const Range& t, const Range& p, long long parallel) {
  // Plain comparisons: a NaN passes both and fails when its grid is built.
  if (t[2] <= 0 || p[2] <= 0)
    throw ValueError(text::format_msg("Scan steps must be > 0; got T step {}, P step {}.", t[2], p[2]));
  if (t[0] >= t[1] || p[0] >= p[1])
    throw ValueError(
        text::format_msg("Scan ranges must satisfy hi > lo; got T ({},{}), P ({},{}).", t[0], t[1], p[0], p[1]));
  require_at_least(parallel, "parallel", 0);
}

void check_robust_args(long long n_mc, std::size_t n_fields, const Range& t, const Range& p, long long parallel) {
  require_count_in(n_mc, "n_mc", above(0.0));
  if (n_fields == 0) throw ValueError("parameter_distributions must declare at least one field.");
  // Written so that a NaN anywhere in a range fails it too.
  if (!(t[2] > 0) || !(p[2] > 0) || !(t[0] < t[1]) || !(p[0] < p[1]))
    throw ValueError("Scan ranges must satisfy lo < hi with positive steps.");
  require_at_least(parallel, "parallel", 0);
}

Scan scan_grids(const Range& t, const Range& p, std::size_t runs_per_point, std::size_t bytes_per_run,
                const std::string& what) {
  Scan s{grid_values(t[0], t[1], t[2], "T_shelf_range"), grid_values(p[0], p[1], p[2], "P_range"), runs_per_point};
  // The product is taken in doubles because a std::size_t product could wrap round to a small
  // number and pass the check.
  checked_count(static_cast<double>(s.t.size()) * static_cast<double>(s.p.size()) *
                    static_cast<double>(runs_per_point),
                bytes_per_run, what);
  return s;
}

Classified classify(const std::vector<int>& counts, std::size_t n_t, std::size_t n_p, std::size_t n_c) {
  const std::size_t n = n_t * n_p;
  // The cap keeps c within the four masks, and the capped value is also the stride used to index
  // counts below.
  n_c = std::min<std::size_t>(n_c, 4);
  Classified out;
  for (auto& mk : out.constraints) mk = Mask{n_t, n_p, std::vector<unsigned char>(n, 0)};
  out.feasible = Mask{n_t, n_p, std::vector<unsigned char>(n, 0)};
  for (std::size_t q = 0; q < n; ++q) {
    bool point_safe = true;
    for (std::size_t c = 0; c < n_c; ++c) {
      const bool safe = counts[q * n_c + c] == 0;
      out.constraints[c].cells[q] = safe;
      // Only constraints that have counts enter the conjunction; one without them keeps its own
      // mask at zero but does not make the point infeasible.
      point_safe = point_safe && safe;
    }
    out.feasible.cells[q] = point_safe;
  }
  return out;
}

std::vector<std::pair<double, double>> safe_boundary(const Mask& m, const std::vector<double>& t_grid,
                                                     const std::vector<double>& p_grid) {
  // b = c - 0.5 lies between the last safe pressure c - 1 and the first unsafe one c: report c - 1.
  std::vector<std::pair<double, double>> out;
  for (auto& [row, b] : boundary_from_mask(m, 1)) {
    // For pressures 5, 5.5, 6 with the first unsafe cell at 2, b is 1.5, k is 1 and the reported
    // pressure is 5.5.
    const auto k = static_cast<std::size_t>(std::max(std::floor(b), 0.0));
    out.emplace_back(t_grid[static_cast<std::size_t>(row)], p_grid[k]);
  }
  return out;
}

GridOutcome grid_outcome(const Scan& s, const std::vector<int>& counts, std::size_t n_c) {
  const Classified cls = classify(counts, s.t.size(), s.p.size(), n_c);
  GridOutcome out{cls.feasible, {}, round4(feasible_fraction(cls.feasible))};
  for (std::size_t c = 0; c < cls.constraints.size(); ++c)
    out.boundaries[c] = safe_boundary(cls.constraints[c], s.t, s.p);
  return out;
}

std::vector<double> run_probability(const std::vector<unsigned char>& clear, std::size_t n_t, std::size_t n_p,
                                    std::size_t n_mc) {
  std::vector<double> prob(n_t * n_p, 0.0);
  std::size_t idx = 0;
  for (std::size_t q = 0; q < n_t * n_p; ++q) {
    long long ok = 0;
    // idx runs on across points and is never reset, so it relies on each point's n_mc flags lying
    // together.
    for (std::size_t k = 0; k < n_mc; ++k) ok += clear[idx++] ? 1 : 0;
    // n_mc must be above zero here, which check_robust_args ensures for a Monte-Carlo scan.
    prob[q] = static_cast<double>(ok) / static_cast<double>(n_mc);
  }
  return prob;
}

RobustOutcome robust_outcome(const Scan& s, const std::vector<unsigned char>& clear, double threshold) {
  RobustOutcome out{run_probability(clear, s.t.size(), s.p.size(), s.runs_per_point), {}, clear.size()};
  // The boundary is filled in a second step because it is read from the probabilities already
  // stored in out.
  for (auto [i, j] : robust_crossings(out.probability, s.t.size(), s.p.size(), threshold))
    out.boundary.emplace_back(s.t[i], s.p[j]);
  return out;
}

void refuse_parameter(const std::string& name) { throw ValueError("Unknown robust parameter '" + name + "'."); }

void refuse_distribution(const std::string& name) {
  throw ValueError("Distribution for '" + name + "' must expose ppf (use kelvane.analysis.uncertainty.Distribution).");
}

void refuse_samples(const std::string& name) {
  throw ValueError("ppf of '" + name + "' must return one value per probability.");
}

void refuse_unclassified() {
  throw ValueError("Process-model result has no 'primary_safety_summary'; the operating point cannot be "
                   "classified.");
}

}  // namespace kv::feasible
