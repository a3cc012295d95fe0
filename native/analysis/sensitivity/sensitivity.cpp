#include "analysis/sensitivity/sensitivity.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "numerics/interp.hpp"
#include "numerics/normal.hpp"
#include "numerics/reductions.hpp"

namespace kv::sensitivity {
namespace {
using kv::num::mean;


// Sample (ddof = 1) standard deviation, as numpy.std(..., ddof=1).
double sample_std(std::span<const double> v) {
  if (v.size() < 2) return std::nan("");
  const double m = mean(v);
  std::vector<double> sq(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) sq[i] = (v[i] - m) * (v[i] - m);
  return std::sqrt(num::pairwise_sum(sq) / static_cast<double>(v.size() - 1));
}

// Population variance, as numpy.var.
double population_var(std::span<const double> v) {
  const double m = mean(v);
  std::vector<double> sq(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) sq[i] = (v[i] - m) * (v[i] - m);
  return num::pairwise_sum(sq) / static_cast<double>(v.size());
}

// The values times 2^-exponent, the power of two that brings the largest magnitude into
// [0.5, 1): exact, so estimates formed on them and scaled back are those of the values as
// given, while the differences, squares and products of values near 1e170 (or 1e-170) no
// longer overflow (or underflow) on their way to the sums. Values that are not all finite are
// left as they are (their estimates are NaN).
struct ScaledOutputs {
  std::vector<double> y;
  int exponent = 0;
};
ScaledOutputs scaled_outputs(std::span<const double> y) {
  ScaledOutputs s{std::vector<double>(y.begin(), y.end())};
  double largest = 0.0;
  for (double v : y) {
    if (!std::isfinite(v)) return s;
    largest = std::max(largest, std::fabs(v));
  }
  if (largest == 0.0) return s;
  std::frexp(largest, &s.exponent);
  for (double& v : s.y) v = std::ldexp(v, -s.exponent);
  return s;
}

// The point at fraction z of [low, high], low + z (high - low). Where the width overflows (bounds
// such as (-1e308, 1e308)) the same sum is formed on halves, which are exact there:
// 2 (low/2 + z (high/2 - low/2)) rounds as low + z (high - low) would in a wider exponent range,
// and lies within the bounds.
double at_fraction(double low, double high, double z) {
  const double width = high - low;
  if (std::isfinite(width)) return low + z * width;
  return 2.0 * (0.5 * low + z * (0.5 * high - 0.5 * low));
}

}  // namespace

Plan morris_plan(const Bounds& b, int r, int p, const MorrisDraws& draws) {
  const std::size_t k = b.names.size();
  const double delta = p / (2.0 * (p - 1));
  Plan plan;
  plan.k = k;
  plan.points.reserve(static_cast<std::size_t>(r) * (k + 1) * k);
  std::vector<double> z(k);
  for (int t = 0; t < r; ++t) {
    for (std::size_t i = 0; i < k; ++i) {
      const double xstar = static_cast<double>(draws.base[t * k + i]) / (p - 1);
      const double d = static_cast<double>(draws.direction[t * k + i]);
      z[i] = xstar + delta * (1.0 - d) / 2.0;
    }
    auto emit = [&] {
      for (std::size_t i = 0; i < k; ++i) plan.points.push_back(at_fraction(b.low[i], b.high[i], z[i]));
    };
    emit();
    for (std::size_t m = 1; m <= k; ++m) {
      const auto i = static_cast<std::size_t>(draws.permutation[t * k + m - 1]);
      z[i] += static_cast<double>(draws.direction[t * k + i]) * delta;
      emit();
    }
  }
  return plan;
}

MorrisEstimates morris_estimates(const Bounds& b, int r, int p, const MorrisDraws& draws,
                                 std::span<const double> outputs) {
  const std::size_t k = b.names.size();
  const double delta = p / (2.0 * (p - 1));
  // The effects from the outputs scaled by a power of two, and their statistics from the effects
  // scaled again, each scale undone at the end: outputs near 1e308 (a model of a parameter whose
  // bounds span the double range) give their differences, and effects near 1e170 their squares.
  const ScaledOutputs y = scaled_outputs(outputs);
  std::vector<double> effects(static_cast<std::size_t>(r) * k, 0.0);
  for (int t = 0; t < r; ++t) {
    const std::size_t base = static_cast<std::size_t>(t) * (k + 1);
    for (std::size_t m = 1; m <= k; ++m) {
      const auto i = static_cast<std::size_t>(draws.permutation[t * k + m - 1]);
      const double d = static_cast<double>(draws.direction[t * k + i]);
      effects[t * k + i] = (y.y[base + m] - y.y[base + m - 1]) / (d * delta);
    }
  }
  const ScaledOutputs ee = scaled_outputs(effects);
  const int exponent = y.exponent + ee.exponent;
  MorrisEstimates e;
  e.effects.resize(effects.size());
  for (std::size_t j = 0; j < effects.size(); ++j) e.effects[j] = std::ldexp(effects[j], y.exponent);
  std::vector<double> col(r), acol(r);
  for (std::size_t i = 0; i < k; ++i) {
    for (int t = 0; t < r; ++t) {
      col[t] = ee.y[t * k + i];
      acol[t] = std::fabs(col[t]);
    }
    e.mu.push_back(std::ldexp(mean(col), exponent));
    e.mu_star.push_back(std::ldexp(mean(acol), exponent));
    e.sigma.push_back(r == 1 ? 0.0 : std::ldexp(sample_std(col), exponent));
  }
  e.ranking.resize(k);
  std::iota(e.ranking.begin(), e.ranking.end(), 0);
  std::stable_sort(e.ranking.begin(), e.ranking.end(), [&](std::size_t a, std::size_t c) {
    const double x = e.mu_star[a], w = e.mu_star[c];
    if (std::isnan(x)) return false;
    if (std::isnan(w)) return true;
    return x > w;
  });
  return e;
}

Plan sobol_plan(const Bounds& b, std::size_t n, std::span<const double> u) {
  const std::size_t k = b.names.size();
  Plan plan;
  plan.k = k;
  plan.points.reserve(n * (k + 2) * k);
  auto a = [&](std::size_t row, std::size_t i) { return at_fraction(b.low[i], b.high[i], u[row * 2 * k + i]); };
  auto bb = [&](std::size_t row, std::size_t i) { return at_fraction(b.low[i], b.high[i], u[row * 2 * k + k + i]); };
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < k; ++i) plan.points.push_back(a(j, i));
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < k; ++i) plan.points.push_back(bb(j, i));
  for (std::size_t c = 0; c < k; ++c)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < k; ++i) plan.points.push_back(i == c ? bb(j, i) : a(j, i));
  return plan;
}

namespace {
// Indices from the outputs of rows `rows` (all rows when null). The outputs are taken about the
// mean of the rows' f_A and f_B, the sample whose variance divides the indices: the first-order
// sum pairs f_B with a difference whose mean is not zero, so uncentred outputs add their mean
// times that difference, noise that grows with the mean while the index does not move. A
// bootstrap replicate centres on its own rows' mean, as the estimate it replicates does.
void indices(std::size_t k, std::size_t n, std::span<const double> y, const std::int64_t* rows, double& var,
             std::vector<double>& s1, std::vector<double>& st) {
  std::vector<double> fab(n), both(2 * n), t1(n), t2(n);
  auto row = [&](std::size_t j) { return rows ? static_cast<std::size_t>(rows[j]) : j; };
  for (std::size_t j = 0; j < n; ++j) {
    both[j] = y[row(j)];
    both[n + j] = y[n + row(j)];
  }
  var = population_var(both);
  s1.assign(k, 0.0);
  st.assign(k, 0.0);
  if (var == 0.0) return;
  // f_A and f_B about their mean, the two halves of `both`.
  const double centre = mean(both);
  for (double& v : both) v -= centre;
  const std::span<const double> fa(both.data(), n), fb(both.data() + n, n);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      fab[j] = y[(2 + i) * n + row(j)] - centre;
      t1[j] = fb[j] * (fab[j] - fa[j]);
      t2[j] = (fa[j] - fab[j]) * (fa[j] - fab[j]);
    }
    s1[i] = mean(t1) / var;
    st[i] = mean(t2) / (2.0 * var);
  }
}

}  // namespace

SobolEstimates sobol_estimates(std::size_t k, std::size_t n, std::span<const double> outputs,
                               std::span<const std::int64_t> boot, std::size_t n_boot, double confidence) {
  SobolEstimates e;
  const ScaledOutputs scaled = scaled_outputs(outputs);
  const std::span<const double> y = scaled.y;
  double v;
  indices(k, n, y, nullptr, v, e.s1, e.st);
  // The variance of the outputs as given: beyond the double range for outputs near 1e170.
  e.variance = std::ldexp(v, 2 * scaled.exponent);
  e.s1_half.assign(k, 0.0);
  e.st_half.assign(k, 0.0);
  if (v == 0.0) return e;
  const double z = num::normal_ppf((1.0 + confidence) / 2.0);
  std::vector<std::vector<double>> rs1(k, std::vector<double>(n_boot)), rst(k, std::vector<double>(n_boot));
  std::vector<double> s1, st;
  for (std::size_t r = 0; r < n_boot; ++r) {
    indices(k, n, y, boot.data() + r * n, v, s1, st);
    for (std::size_t i = 0; i < k; ++i) {
      rs1[i][r] = s1[i];
      rst[i][r] = st[i];
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    e.s1_half[i] = z * sample_std(rs1[i]);
    e.st_half[i] = z * sample_std(rst[i]);
  }
  return e;
}

}  // namespace kv::sensitivity
