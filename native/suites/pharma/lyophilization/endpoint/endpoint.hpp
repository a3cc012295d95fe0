#pragma once
// End of primary and secondary drying from process-analytical sensor series:
// the Pirani/capacitance-manometer ratio, its confirmation by a temperature
// rise, confidence-weighted fusion, and the secondary-drying end.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::endpoint {

// Last sample whose ratio is strictly above 1 + eps.
struct RatioEnd {
  double t_end, ratio_max;
  long long n_above;
};
RatioEnd ratio_endpoint(std::span<const double> t, std::span<const double> ratio, double eps);

// First sample at or after t_candidate whose signal exceeds the plateau (10th
// percentile up to the candidate) by more than rise; the candidate otherwise.
struct Confirmation {
  double t_end, plateau;
};
Confirmation temperature_confirmation(std::span<const double> t, double t_candidate, std::span<const double> signal,
                                      double rise_threshold);
// ValueError "rise_threshold must be > 0 °C; got {rise}." for a threshold <= 0 and "eps must be
// > 0; got {eps}." for a margin <= 0. Plain comparisons: a NaN passes either, and no sample
// then lies above the threshold it makes.
void check_rise_threshold(double rise_threshold);
void check_eps(double eps);

// Confidence-weighted mean of estimates (weights floored at 1e-9).
struct Fusion {
  double t_end, confidence, spread;
};
Fusion fuse(std::span<const double> times, std::span<const double> confidences);

// Secondary-drying end: the ratio relaxed for good after its last excursion
// above 1 + eps, or earlier the first time the moisture lies below the target.
struct SecondaryEnd {
  double t_end;
  bool by_moisture;
  double t_ratio_relaxed;
  std::optional<double> t_moisture;
};
SecondaryEnd secondary_end(std::span<const double> t, std::span<const double> ratio, double eps,
                           std::optional<double> target, const std::vector<double>* moisture,
                           const std::vector<double>* t_moisture);

// 10th percentile with linear interpolation between closest ranks (NaN if any value is NaN).
double percentile10(std::span<const double> values);

extern const char* const kEmptyData;

}  // namespace kv::endpoint
