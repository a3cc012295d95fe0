#pragma once
// Weighted least-squares calibration of the freeze-drying process model: the
// channel noise scales, the normalised residual vector (model minus measurement
// over each channel's scale: front temperature in °C, sublimation flux in
// kg/(m²·s), optionally chamber pressure in Pa), goodness of fit, and the
// in-bounds filter of posterior draws. Arrays follow NumPy's semantics.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kv::lyo::calibration {

// Flux scale (kg/(m²·s)): sigma_m_rel · max(max |m|, 1e-12); a NaN maximum stays NaN.
double flux_scale(std::span<const double> m_meas, double sigma_m_rel);

// Temperature scale (°C): √(sigma_T² + V), V the mean over the columns of the population
// variance of each column across the rows of the per-vial array of NumPy shape `shape` (rows
// first, the rest one row's values); sigma_T itself when there is at most one row. A 0-d
// array raises IndexError "tuple index out of range", as its shape[0] does.
double temperature_scale(double sigma_T, std::span<const double> vial, std::span<const long long> shape);

// Pressure scale (Pa): max(max p − min p, 1e-6) over every measured sample. An empty curve
// raises NumPy's ValueError for the maximum of an empty array.
double pressure_scale(std::span<const double> p_meas);

// The measured series' lengths: ValueError "Observation arrays must be non-empty and equal
// length." unless there is at least one time and one temperature and one flux per time.
void check_observations(std::size_t n_t, std::size_t n_T, std::size_t n_m);

// The two measured channels and their scales.
struct Channels {
  std::vector<double> T_meas;  // °C
  std::vector<double> m_meas;  // kg/(m²·s)
  double sigma_T = 1.0;        // °C
  double sigma_m = 1.0;        // kg/(m²·s)
};

// A model run's front temperature (°C) and sublimation flux (kg/(m²·s)) interpolated at the
// observation times t_obs from the run's own times (s), as numpy.interp does.
struct Sampled {
  std::vector<double> T_front, m_dot;
};
Sampled sample_at(std::span<const double> t_obs, std::span<const double> time, std::span<const double> T_front,
                  std::span<const double> m_dot);

// The normalised residual vector: (T_model − T_meas)/sigma_T, then (m_model − m_meas)/sigma_m,
// then, when both curves are given, (p_model[j] − p_meas[j])/pressure_scale(p_meas) for the
// first min(len) samples of the two pressure curves (paired by position).
std::vector<double> residual_vector(std::span<const double> T_model, std::span<const double> m_model,
                                    const Channels& obs, const std::vector<double>* p_model = nullptr,
                                    const std::vector<double>* p_meas = nullptr);

// Coefficient of determination 1 − Σ(model − meas)² / Σ(meas − mean)², and 0.0 when the
// total sum of squares is not positive (NaN included).
double r_squared(std::span<const double> model, std::span<const double> meas);

// Σ x² in NumPy's pairwise order.
double sum_of_squares(std::span<const double> x);

// numpy.clip(x, lo, hi) element-wise (NaN propagates).
std::vector<double> clip(std::span<const double> x, std::span<const double> lo, std::span<const double> hi);

// Standard error from a variance: √max(v, 0) with a NaN variance giving NaN.
double standard_error(double variance);

// Appends to `out` the rows of the row-major matrix `draws` (n_rows × P) whose every entry j
// lies in [lo[j], hi[j]] (NaN fails); returns the number of rows appended.
std::size_t append_rows_in_bounds(std::span<const double> draws, std::size_t P, std::span<const double> lo,
                                  std::span<const double> hi, std::vector<double>& out);

// ------------------------------------------------------------ fit set-up

// The coarse process-model settings of the fits and of the synthetic observations.
inline constexpr long long kCoarseNodes = 12;
inline constexpr double kCoarseDtMax = 120.0;  // s
// Vials of the pressure-rise simulation that the residual compares against.
inline constexpr long long kPressureRiseVials = 1000;

// The fits' parameter counts, ValueError when there is none: of calibrate's param_space
// ("param_space must declare at least one parameter to fit.") and of fit_lyo's params
// ("params must declare at least one parameter to fit.").
void check_param_space_size(std::size_t n_params);
void check_fit_params_size(std::size_t n_params);

// fit_lyo's fitting methods, by name; ValueError "Unknown method '{name}'; supported: lsq,
// bayesian." for any other name.
enum class FitMethod { Lsq, Bayesian };
FitMethod fit_method(std::string_view name);

// Warned when h_shelf and rp are fitted together without a pressure-rise curve.
inline constexpr const char* kIdentifiabilityWarning =
    "Fitting h_shelf and rp together without a VALVETEST channel can be poorly identified (shelf heat transfer "
    "vs dried-layer resistance). Add a pressure-rise observation or fit them separately.";

// Default search bounds of each fittable parameter (SI units of its model field), in
// table order.
struct ParameterBounds {
  const char* name;
  double lo, hi;
};
std::span<const ParameterBounds> default_domain();

// The least-squares start point: each bound pair's midpoint, or the given start value
// where there is one, clipped into the bounds.
std::vector<double> start_point(std::span<const double> lo, std::span<const double> hi,
                                const std::vector<std::optional<double>>& given);

// The residual variance Σ fun² / (rows − n_params) of a fit; none (no covariance) unless
// there are more residual rows than parameters.
std::optional<double> residual_variance(std::span<const double> fun, std::size_t rows, std::size_t n_params);

// ------------------------------------------------------------ Laplace posterior

// The posterior's argument checks, in order (ValueError): "n_samples must be > 0; got {n}.",
// then "param_space must declare at least one parameter." when there is none.
void check_posterior_args(long long n_samples, std::size_t n_params);

// True when every entry is finite.
bool all_finite(std::span<const double> x);
// The fallback covariance when the fit's is not finite: diagonal, with each standard
// deviation a quarter of its bound width (P × P row-major).
std::vector<double> prior_covariance(std::span<const double> lo, std::span<const double> hi);
// Draws per batch of the rejection sampler: max(4 · n_samples, 256); at most
// kMaxSamplingBatches batches are drawn.
long long sampling_batch(long long n_samples);
inline constexpr int kMaxSamplingBatches = 200;
// The number of posterior samples kept: min(accepted, n_samples); RuntimeError
// "Rejection sampling produced no in-bounds posterior samples." when none was accepted.
std::size_t posterior_count(std::size_t n_accepted, long long n_samples);
// Rejection sampling inside the bounds [lo, hi] (P = lo.size() > 0 columns): batches of
// sampling_batch(n_samples) draws, each `draw(batch)` giving batch × P values row-major, until
// n_samples rows are kept or kMaxSamplingBatches batches are drawn. Returns the first
// posterior_count(kept, n_samples) kept rows, row-major.
std::vector<double> sample_in_bounds(const std::function<std::vector<double>(long long batch)>& draw,
                                     std::span<const double> lo, std::span<const double> hi, long long n_samples);
// Column `j` of the first `rows` rows of a row-major matrix with `cols` columns.
std::vector<double> column(std::span<const double> matrix, std::size_t rows, std::size_t cols, std::size_t j);

// ------------------------------------------------------------ synthetic observations

// The end of primary drying (s) of a run; ValueError "Primary drying did not run; check
// the configuration." unless it is positive (a NaN end is refused too).
double primary_drying_end(double t_end);
// The sample counts of the synthetic observations, checked before the run with NumPy's
// errors for arrays that large: n_points of four series (when positive), and n_points by
// n_vials + 4 values for the multi-vial ones (when both are positive).
void check_observation_count(long long n_points);
void check_multivial_counts(long long n_vials, long long n_points);
// Observation times: n points evenly from max(1 s, start_fraction · t_primary) to
// end_fraction · t_primary.
std::vector<double> observation_times(double t_primary, double start_fraction, double end_fraction, long n);
// The window of the multi-vial observations, as fractions of primary drying.
inline constexpr double kMultivialStart = 0.2, kMultivialEnd = 0.85;
// Multi-vial observation times: n points evenly from kMultivialStart · t_primary to
// kMultivialEnd · t_primary (s).
std::vector<double> multivial_times(double t_primary, long n);
// Per-vial temperatures (°C), rows × cols row-major: T[j] + noise_C · z[i, j] for the
// standard-normal draws z, one row per vial of T.size() = cols values (n_vials rows when
// there are no columns).
struct VialTemperatures {
  std::vector<double> T;
  std::size_t rows = 0, cols = 0;
};
VialTemperatures noisy_vial_temperatures(std::span<const double> T, std::span<const double> z, long long n_vials,
                                         double noise_C);
// Default start of the synthetic pressure rise (s): half-way through primary drying.
double pressure_rise_start(double t_primary_end);

}  // namespace kv::lyo::calibration
