#pragma once
// Parameter distributions for uncertainty propagation: normal (optionally
// truncated), uniform, triangular and lognormal, with quantile, distribution
// function, density, mean and standard deviation.
#include <string>

namespace kv::uncertainty {

enum class Kind { Normal, Uniform, Triangular, Lognormal };

struct Distribution {
  Kind kind = Kind::Normal;
  // normal: mean, std, low, high (bounds optional); uniform: low, high;
  // triangular: low, mode, high; lognormal: mu, sigma (of ln X).
  double mean = 0.0, std = 1.0, low = 0.0, high = 1.0, mode = 0.0, mu = 0.0, sigma = 1.0;
  bool has_low = false, has_high = false;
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
