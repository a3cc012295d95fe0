#pragma once
// The standard normal distribution: quantile (Wichura's AS241, PPND16,
// about 1e-16 relative), distribution function and density, and the Mills
// ratio that carries its far tails.
namespace kv::num {

// Inverse of the standard normal distribution function at p in [0, 1]:
// -inf at 0, +inf at 1, NaN for NaN.
double normal_ppf(double p);
// Standard normal distribution function and its complement (accurate in the tails).
double normal_cdf(double x);
double normal_sf(double x);
// Standard normal density.
double normal_pdf(double x);

// Mills ratio r = sf(x) / pdf(x) for x >= 5 (about 1e-16 relative), by its continued fraction,
// with the fraction's first two tails t1 = 1/r - x (the mean excess over x of a standard normal
// beyond x) and t2 = 1/t1 - x, from which moments beyond x follow without cancellation.
struct MillsRatio {
  double r, t1, t2;
};
MillsRatio normal_mills_ratio(double x);
// log(R(x + dx) / R(x)) of the Mills ratio R for x >= 5 and dx >= 0, to full relative
// precision however small dx is; also gives R(x + dx) when r_end is not null.
double normal_log_mills_ratio_change(double x, double dx, double* r_end = nullptr);

}  // namespace kv::num
