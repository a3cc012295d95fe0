#include "suites/pharma/lyophilization/calibration/calibration.hpp"

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "numerics/interp.hpp"
#include "numerics/reductions.hpp"

namespace kv::lyo::calibration {

namespace {
using kv::num::py_max;
using kv::num::np_max;
using kv::num::np_min;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double flux_scale(std::span<const double> m_meas, double sigma_m_rel) {
  std::vector<double> a(m_meas.size());
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::fabs(m_meas[i]);
  return sigma_m_rel * py_max(np_max(a, "maximum"), 1e-12);
}

double temperature_scale(double sigma_T, std::span<const double> vial, std::size_t rows, std::size_t cols) {
  if (rows <= 1) return sigma_T;
  // Column means and population variances, summed row by row as NumPy reduces axis 0.
  std::vector<double> mean(cols, 0.0), var(cols, 0.0);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) mean[j] += vial[i * cols + j];
  for (std::size_t j = 0; j < cols; ++j) mean[j] /= static_cast<double>(rows);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      const double d = vial[i * cols + j] - mean[j];
      var[j] += d * d;
    }
  for (std::size_t j = 0; j < cols; ++j) var[j] /= static_cast<double>(rows);
  const double V = cols == 0 ? kNaN : kv::num::pairwise_sum(var) / static_cast<double>(cols);
  return std::sqrt(sigma_T * sigma_T + V);
}

double pressure_scale(std::span<const double> p_meas) {
  const double hi = np_max(p_meas, "maximum");
  const double lo = np_min(p_meas);
  return py_max(hi - lo, 1e-6);
}

std::vector<double> residual_vector(std::span<const double> T_model, std::span<const double> m_model,
                                    const Channels& obs, const std::vector<double>* p_model,
                                    const std::vector<double>* p_meas) {
  const std::size_t N = obs.T_meas.size();
  std::vector<double> r;
  r.reserve(2 * N + (p_model ? p_model->size() : 0));
  for (std::size_t i = 0; i < N; ++i) r.push_back((T_model[i] - obs.T_meas[i]) / obs.sigma_T);
  for (std::size_t i = 0; i < obs.m_meas.size(); ++i) r.push_back((m_model[i] - obs.m_meas[i]) / obs.sigma_m);
  if (p_model && p_meas) {
    const double sigma_p = pressure_scale(*p_meas);
    const std::size_t n = std::min(p_meas->size(), p_model->size());
    for (std::size_t j = 0; j < n; ++j) r.push_back(((*p_model)[j] - (*p_meas)[j]) / sigma_p);
  }
  return r;
}

double sum_of_squares(std::span<const double> x) {
  std::vector<double> sq(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) sq[i] = x[i] * x[i];
  return kv::num::pairwise_sum(sq);
}

double r_squared(std::span<const double> model, std::span<const double> meas) {
  const std::size_t n = meas.size();
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = model[i] - meas[i];
  const double ss_res = sum_of_squares(d);
  const double mean = kv::num::pairwise_sum(meas) / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = meas[i] - mean;
  const double ss_tot = sum_of_squares(d);
  return ss_tot > 0.0 ? 1.0 - ss_res / ss_tot : 0.0;
}

std::vector<double> clip(std::span<const double> x, std::span<const double> lo, std::span<const double> hi) {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = x[i];
    if (std::isnan(v) || std::isnan(lo[i])) v = kNaN;
    else if (lo[i] > v) v = lo[i];
    if (std::isnan(v) || std::isnan(hi[i])) v = kNaN;
    else if (hi[i] < v) v = hi[i];
    out[i] = v;
  }
  return out;
}

double standard_error(double variance) {
  if (0.0 > variance) variance = 0.0;
  return std::sqrt(variance);
}

std::size_t append_rows_in_bounds(std::span<const double> draws, std::size_t P, std::span<const double> lo,
                                  std::span<const double> hi, std::vector<double>& out) {
  if (P == 0) return 0;
  const std::size_t rows = draws.size() / P;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    bool inside = true;
    for (std::size_t j = 0; j < P && inside; ++j) {
      const double v = draws[i * P + j];
      inside = v >= lo[j] && v <= hi[j];
    }
    if (!inside) continue;
    out.insert(out.end(), draws.begin() + static_cast<std::ptrdiff_t>(i * P),
               draws.begin() + static_cast<std::ptrdiff_t>((i + 1) * P));
    ++kept;
  }
  return kept;
}

}  // namespace kv::lyo::calibration
