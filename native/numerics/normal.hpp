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

// (cdf(x + dx) - cdf(x)) / (dx pdf(x)), the mean over [x, x + dx] of the density relative to its
// value at x, from x_dx = x dx and dx_sq = dx^2 with |x_dx| + dx_sq <= 1: the Taylor series in dx
// about the uniform law, sum of He_n(x) (-dx)^n / (n + 1)!, full relative precision where the
// difference of the distribution function has no digits left (an interval narrower than the
// spacing of doubles about cdf(x)). From the products alone, so that dx may lie below the
// smallest double when x is large, or x beyond the largest when dx is small.
double normal_interval_mass_ratio(double x_dx, double dx_sq);

}  // namespace kv::num
