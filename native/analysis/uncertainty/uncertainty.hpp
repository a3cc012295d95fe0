#pragma once
// Parameter distributions for uncertainty propagation: normal (optionally
// truncated), uniform, triangular and lognormal, with quantile, distribution
// function, density, mean and standard deviation.
#include <limits>
#include <string>

namespace kv::uncertainty {

enum class Kind { Normal, Uniform, Triangular, Lognormal };

// How a normal is evaluated, chosen once when it is made: untruncated; truncated through the
// masses of the standard normal; truncated to an interval so narrow against std that those
// masses cannot tell its points apart; truncated to an interval wholly in a far tail.
enum class Regime { Plain, Truncated, Narrow, FarTail };

// Set-up of a truncated normal, standardised bounds a = (low - mean)/std, b = (high - mean)/std.
struct Truncated {
  double a = 0.0, b = 0.0;
  bool upper = false;              // both bounds above the mean: survival probabilities are used
  double lo = 0.0, hi = 0.0;       // normal cdf (upper: sf) at a and b
  double below_a = 0.0;            // normal cdf at a, the mass below the interval
  double above_b = 0.0;            // normal sf at b, the mass above it
  double mass = 1.0;               // the interval's probability under the untruncated normal
};
// Set-up of the narrow regime: t = (x - low)/(high - low) in [0, 1] has the density
// exp(-t ah - t^2 hh / 2) / e1, ah = a h and hh = h^2 with h = b - a.
struct Narrow {
  double ah = 0.0, hh = 0.0, e1 = 1.0;
  double pdf_den = 1.0;  // (high - low) e1: the density of x is exp(...) / pdf_den
  // The quantile's t at q as a power series, t = c[0] q + c[1] q^2 + ... + c[n_terms - 1] q^n_terms.
  static constexpr int kTerms = 18;
  double c[kTerms] = {};
  int n_terms = 1;
};
// Set-up of the far-tail regime: the offset y = |x - near| / std on [0, h] beyond the bound
// nearer to the mean, at a standard deviations from it.
struct FarTail {
  double near = 0.0, sign = 1.0;  // x = near + sign * std * y
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  double a = 0.0, h = kInf;       // standardised distance of the near bound, width (inf: no far bound)
  double r_a = 0.0;               // Mills ratio at a
  double log_w = -kInf, w = 0.0;  // log and value of P(beyond the far bound | beyond the near one)
  double mass = 1.0;              // 1 - w: the interval's share of the tail beyond the near bound
  double pdf_den = 1.0;           // std r_a mass: the density of x is e^{-y (a + y/2)} / pdf_den
};

struct Distribution {
  Kind kind = Kind::Normal;
  // normal: mean, std, low, high (bounds optional); uniform: low, high;
  // triangular: low, mode, high; lognormal: mu, sigma (of ln X).
  double mean = 0.0, std = 1.0, low = 0.0, high = 1.0, mode = 0.0, mu = 0.0, sigma = 1.0;
  bool has_low = false, has_high = false;
  // A normal's regime and the set-up it uses, made by normal().
  Regime regime = Regime::Plain;
  Truncated trunc;
  Narrow narrow;
  FarTail far;
};

// Validated constructors, in the shared range text: ValueError "mean must be a finite number;
// got inf." for a non-finite parameter, "std must be > 0; got 0.0." for std or sigma not a
// finite number > 0, "mode must be in [0, 1]; got 2.0." for a mode outside [low, high], and
// "low must be < high; got low=..., high=..." for bounds out of order.
Distribution normal(double mean, double std, const double* low, const double* high);
Distribution uniform(double low, double high);
Distribution triangular(double low, double mode, double high);
Distribution lognormal(double mu, double sigma);

// Quantile at q in [0, 1] (callers check the range); NaN gives NaN.
double ppf(const Distribution& d, double q);
double cdf(const Distribution& d, double x);
double pdf(const Distribution& d, double x);
double mean(const Distribution& d);
double stdev(const Distribution& d);

const char* kind_name(Kind k);

}  // namespace kv::uncertainty
