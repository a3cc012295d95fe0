#include "suites/pharma/lyophilization/calibration/calibration.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/sizes.hpp"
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

double temperature_scale(double sigma_T, std::span<const double> vial, std::span<const long long> shape) {
  if (shape.empty()) throw kv::IndexError("tuple index out of range");
  const auto rows = static_cast<std::size_t>(shape[0]);
  const std::size_t cols = rows > 0 ? vial.size() / rows : 0;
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

void check_observations(std::size_t n_t, std::size_t n_T, std::size_t n_m) {
  if (n_t == 0 || n_T != n_t || n_m != n_t)
    throw kv::ValueError("Observation arrays must be non-empty and equal length.");
}

Sampled sample_at(std::span<const double> t_obs, std::span<const double> time, std::span<const double> T_front,
                  std::span<const double> m_dot) {
  return {kv::num::interp(t_obs, time, T_front), kv::num::interp(t_obs, time, m_dot)};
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

void check_param_space_size(std::size_t n_params) {
  if (n_params == 0) throw kv::ValueError("param_space must declare at least one parameter to fit.");
}

void check_fit_params_size(std::size_t n_params) {
  if (n_params == 0) throw kv::ValueError("params must declare at least one parameter to fit.");
}

FitMethod fit_method(std::string_view name) {
  if (name == "lsq") return FitMethod::Lsq;
  if (name == "bayesian") return FitMethod::Bayesian;
  throw kv::ValueError("Unknown method '" + std::string(name) + "'; supported: lsq, bayesian.");
}

std::span<const ParameterBounds> default_domain() {
  static constexpr std::array<ParameterBounds, 6> table = {{
      {"h_shelf", 1.0, 200.0},
      {"rp", 1e-6, 1e-4},
      {"contact_fraction", 1e-4, 0.2},
      {"gap_distance", 1e-4, 0.002},
      {"desorption_A", 1000.0, 1e9},
      {"desorption_Ea", 20000.0, 150000.0},
  }};
  return table;
}

std::vector<double> start_point(std::span<const double> lo, std::span<const double> hi,
                                const std::vector<std::optional<double>>& given) {
  std::vector<double> p0(lo.size());
  for (std::size_t i = 0; i < p0.size(); ++i) {
    p0[i] = 0.5 * (lo[i] + hi[i]);
    if (i < given.size() && given[i]) p0[i] = *given[i];
  }
  return clip(p0, lo, hi);
}

std::optional<double> residual_variance(std::span<const double> fun, std::size_t rows, std::size_t n_params) {
  if (rows <= n_params) return std::nullopt;
  return sum_of_squares(fun) / static_cast<double>(rows - n_params);
}

void check_posterior_args(long long n_samples, std::size_t n_params) {
  kv::require_count_in(n_samples, "n_samples", kv::above(0.0));
  if (n_params == 0) throw kv::ValueError("param_space must declare at least one parameter.");
}

bool all_finite(std::span<const double> x) {
  bool finite = true;
  for (double c : x) finite = finite && std::isfinite(c);
  return finite;
}

std::vector<double> prior_covariance(std::span<const double> lo, std::span<const double> hi) {
  const std::size_t P = lo.size();
  std::vector<double> prior(P * P, 0.0);
  for (std::size_t i = 0; i < P; ++i) {
    const double w = 0.25 * (hi[i] - lo[i]);
    prior[i * P + i] = w * w;
  }
  return prior;
}

long long sampling_batch(long long n_samples) { return std::max(4 * n_samples, 256LL); }

std::size_t posterior_count(std::size_t n_accepted, long long n_samples) {
  if (n_accepted == 0) throw kv::RuntimeError("Rejection sampling produced no in-bounds posterior samples.");
  return std::min(n_accepted, static_cast<std::size_t>(n_samples));
}

std::vector<double> sample_in_bounds(const std::function<std::vector<double>(long long batch)>& draw,
                                     std::span<const double> lo, std::span<const double> hi, long long n_samples) {
  const std::size_t P = lo.size();
  const long long batch = sampling_batch(n_samples);
  std::vector<double> accepted;
  std::size_t n_accepted = 0;
  for (int b = 0; b < kMaxSamplingBatches; ++b) {
    n_accepted += append_rows_in_bounds(draw(batch), P, lo, hi, accepted);
    if (static_cast<long long>(n_accepted) >= n_samples) break;
  }
  accepted.resize(posterior_count(n_accepted, n_samples) * P);
  return accepted;
}

std::vector<double> column(std::span<const double> matrix, std::size_t rows, std::size_t cols, std::size_t j) {
  std::vector<double> col(rows);
  for (std::size_t k = 0; k < rows; ++k) col[k] = matrix[k * cols + j];
  return col;
}

double primary_drying_end(double t_end) {
  if (!(t_end > 0.0)) throw kv::ValueError("Primary drying did not run; check the configuration.");
  return t_end;
}

void check_observation_count(long long n_points) {
  if (n_points > 0) kv::checked_count(static_cast<double>(n_points), 4 * sizeof(double), "n_points");
}

void check_multivial_counts(long long n_vials, long long n_points) {
  if (n_points > 0 && n_vials > 0)
    kv::checked_count(static_cast<double>(n_points) * static_cast<double>(n_vials + 4), sizeof(double),
                      "n_vials by n_points");
}

std::vector<double> observation_times(double t_primary, double start_fraction, double end_fraction, long n) {
  const double a = start_fraction * t_primary;
  return kv::num::linspace(1.0 > a ? 1.0 : a, end_fraction * t_primary, n);
}

std::vector<double> multivial_times(double t_primary, long n) {
  return kv::num::linspace(kMultivialStart * t_primary, kMultivialEnd * t_primary, n);
}

VialTemperatures noisy_vial_temperatures(std::span<const double> T, std::span<const double> z, long long n_vials,
                                         double noise_C) {
  VialTemperatures v;
  v.cols = T.size();
  v.rows = v.cols > 0 ? z.size() / v.cols : static_cast<std::size_t>(n_vials);
  v.T.resize(z.size());
  for (std::size_t i = 0; i < v.rows; ++i)
    for (std::size_t j = 0; j < v.cols; ++j) v.T[i * v.cols + j] = T[j] + noise_C * z[i * v.cols + j];
  return v;
}

double pressure_rise_start(double t_primary_end) { return t_primary_end * 0.5; }

}  // namespace kv::lyo::calibration
