#include "analysis/uncertainty/uncertainty.hpp"

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/normal.hpp"

namespace kv::uncertainty {
namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

void finite(const char* name, double v) {
  if (!std::isfinite(v))
    throw ValueError(text::format_msg("Distribution parameters must be finite; got {}={}.", name, v));
}
void ordered(double low, double high) {
  if (!(low < high)) throw ValueError(text::format_msg("low must be < high; got low={}, high={}.", low, high));
}

// Standardised bounds of a (possibly truncated) normal.
void bounds(const Distribution& d, double& a, double& b) {
  a = d.has_low ? (d.low - d.mean) / d.std : -kInf;
  b = d.has_high ? (d.high - d.mean) / d.std : kInf;
}
}  // namespace

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Normal: return "normal";
    case Kind::Uniform: return "uniform";
    case Kind::Triangular: return "triangular";
    default: return "lognormal";
  }
}

Distribution normal(double mean, double std, const double* low, const double* high) {
  finite("mean", mean);
  finite("std", std);
  require_in_interval(std, "std", above(0.0));
  Distribution d;
  d.kind = Kind::Normal;
  d.mean = mean;
  d.std = std;
  if (low) { finite("low", *low); d.low = *low; d.has_low = true; }
  if (high) { finite("high", *high); d.high = *high; d.has_high = true; }
  if (low && high) ordered(*low, *high);
  return d;
}

Distribution uniform(double low, double high) {
  finite("low", low);
  finite("high", high);
  ordered(low, high);
  Distribution d;
  d.kind = Kind::Uniform;
  d.low = low;
  d.high = high;
  return d;
}

Distribution triangular(double low, double mode, double high) {
  finite("low", low);
  finite("mode", mode);
  finite("high", high);
  ordered(low, high);
  require_in_interval(mode, "mode", closed(low, high));
  Distribution d;
  d.kind = Kind::Triangular;
  d.low = low;
  d.mode = mode;
  d.high = high;
  return d;
}

Distribution lognormal(double mu, double sigma) {
  finite("mu", mu);
  finite("sigma", sigma);
  require_in_interval(sigma, "sigma", above(0.0));
  Distribution d;
  d.kind = Kind::Lognormal;
  d.mu = mu;
  d.sigma = sigma;
  return d;
}

double ppf(const Distribution& d, double q) {
  if (std::isnan(q)) return q;
  switch (d.kind) {
    case Kind::Normal: {
      if (!d.has_low && !d.has_high) return d.mean + d.std * num::normal_ppf(q);
      double a, b;
      bounds(d, a, b);
      double z;
      if (a >= 0.0) {  // both bounds in the upper tail: work with survival probabilities
        const double sa = num::normal_sf(a), sb = num::normal_sf(b);
        z = -num::normal_ppf(sa - q * (sa - sb));
      } else {
        const double fa = num::normal_cdf(a), fb = num::normal_cdf(b);
        z = num::normal_ppf(fa + q * (fb - fa));
      }
      double x = d.mean + d.std * z;
      if (d.has_low && x < d.low) x = d.low;
      if (d.has_high && x > d.high) x = d.high;
      return x;
    }
    case Kind::Uniform: return d.low + q * (d.high - d.low);
    case Kind::Triangular: {
      const double w = d.high - d.low;
      const double fm = (d.mode - d.low) / w;
      if (q < fm) return d.low + std::sqrt(q * w * (d.mode - d.low));
      return d.high - std::sqrt((1.0 - q) * w * (d.high - d.mode));
    }
    default: return std::exp(d.mu + d.sigma * num::normal_ppf(q));
  }
}

double cdf(const Distribution& d, double x) {
  if (std::isnan(x)) return x;
  switch (d.kind) {
    case Kind::Normal: {
      const double z = (x - d.mean) / d.std;
      if (!d.has_low && !d.has_high) return num::normal_cdf(z);
      double a, b;
      bounds(d, a, b);
      if (z <= a) return 0.0;
      if (z >= b) return 1.0;
      if (a >= 0.0) {
        const double sa = num::normal_sf(a), sb = num::normal_sf(b);
        return (sa - num::normal_sf(z)) / (sa - sb);
      }
      const double fa = num::normal_cdf(a), fb = num::normal_cdf(b);
      return (num::normal_cdf(z) - fa) / (fb - fa);
    }
    case Kind::Uniform:
      if (x <= d.low) return 0.0;
      if (x >= d.high) return 1.0;
      return (x - d.low) / (d.high - d.low);
    case Kind::Triangular: {
      const double w = d.high - d.low;
      if (x <= d.low) return 0.0;
      if (x >= d.high) return 1.0;
      if (x <= d.mode) return (x - d.low) * (x - d.low) / (w * (d.mode - d.low));
      return 1.0 - (d.high - x) * (d.high - x) / (w * (d.high - d.mode));
    }
    default:
      if (x <= 0.0) return 0.0;
      return num::normal_cdf((std::log(x) - d.mu) / d.sigma);
  }
}

double pdf(const Distribution& d, double x) {
  if (std::isnan(x)) return x;
  switch (d.kind) {
    case Kind::Normal: {
      const double z = (x - d.mean) / d.std;
      if (!d.has_low && !d.has_high) return num::normal_pdf(z) / d.std;
      double a, b;
      bounds(d, a, b);
      if (z < a || z > b) return 0.0;
      const double mass = a >= 0.0 ? num::normal_sf(a) - num::normal_sf(b) : num::normal_cdf(b) - num::normal_cdf(a);
      return num::normal_pdf(z) / (d.std * mass);
    }
    case Kind::Uniform: return (x < d.low || x > d.high) ? 0.0 : 1.0 / (d.high - d.low);
    case Kind::Triangular: {
      const double w = d.high - d.low;
      if (x < d.low || x > d.high) return 0.0;
      if (x < d.mode) return 2.0 * (x - d.low) / (w * (d.mode - d.low));
      if (x == d.mode) return 2.0 / w;
      return 2.0 * (d.high - x) / (w * (d.high - d.mode));
    }
    default:
      if (x <= 0.0) return 0.0;
      return num::normal_pdf((std::log(x) - d.mu) / d.sigma) / (x * d.sigma);
  }
}

namespace {
// Mean and variance of the standard normal truncated to [a, b].
void truncated_moments(double a, double b, double& m, double& v) {
  const double pa = std::isfinite(a) ? num::normal_pdf(a) : 0.0;
  const double pb = std::isfinite(b) ? num::normal_pdf(b) : 0.0;
  const double mass = a >= 0.0 ? num::normal_sf(a) - num::normal_sf(b) : num::normal_cdf(b) - num::normal_cdf(a);
  const double apa = std::isfinite(a) ? a * pa : 0.0;
  const double bpb = std::isfinite(b) ? b * pb : 0.0;
  m = (pa - pb) / mass;
  v = 1.0 + (apa - bpb) / mass - m * m;
}
}  // namespace

double mean(const Distribution& d) {
  switch (d.kind) {
    case Kind::Normal: {
      if (!d.has_low && !d.has_high) return d.mean;
      double a, b, m, v;
      bounds(d, a, b);
      truncated_moments(a, b, m, v);
      return d.mean + d.std * m;
    }
    case Kind::Uniform: return 0.5 * (d.low + d.high);
    case Kind::Triangular: return (d.low + d.mode + d.high) / 3.0;
    default: return std::exp(d.mu + 0.5 * d.sigma * d.sigma);
  }
}

double stdev(const Distribution& d) {
  switch (d.kind) {
    case Kind::Normal: {
      if (!d.has_low && !d.has_high) return d.std;
      double a, b, m, v;
      bounds(d, a, b);
      truncated_moments(a, b, m, v);
      return d.std * std::sqrt(v);
    }
    case Kind::Uniform: return (d.high - d.low) / std::sqrt(12.0);
    case Kind::Triangular: {
      const double a = d.low, c = d.mode, b = d.high;
      return std::sqrt((a * a + b * b + c * c - a * b - a * c - b * c) / 18.0);
    }
    default: {
      const double s2 = d.sigma * d.sigma;
      return std::sqrt((std::exp(s2) - 1.0) * std::exp(2.0 * d.mu + s2));
    }
  }
}

}  // namespace kv::uncertainty
