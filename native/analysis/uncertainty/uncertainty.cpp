#include "analysis/uncertainty/uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/quadrature/gauss.hpp>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/normal.hpp"

namespace kv::uncertainty {
namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

void ordered(double low, double high) {
  if (!(low < high)) throw ValueError(text::format_msg("low must be < high; got low={}, high={}.", low, high));
}

// A truncated normal whose interval lies wholly beyond kFarTail standard deviations on one side of
// the mean. Its masses underflow or lose their digits there, so it is measured from the bound nearer
// to the mean outwards, y = |x - near| / std on [0, h], through log P(Y > y) = log(sf(a + y) / sf(a)):
// the log-change of the Mills ratio minus y (a + y/2), which stays representable however far out.
constexpr double kFarTail = 5.0;
// Nearer than that, an interval narrower than this many standard deviations has its moments taken
// by quadrature.
constexpr double kNarrow = 0.1;
// An interval across which the log-density changes by at most this much, h (max(|a|, |b|) + h),
// is taken through the expansion of its density about the uniform law. Beyond it the masses of
// the standard normal still resolve the interval's points to about 1e-13 of its width; within
// it the series needs no more than ten terms.
constexpr double kNarrowSpread = 0.01;

// log P(Y > y) for y >= 0 of the tail beyond a; R(a + y) in *r_end when asked.
double log_tail(double a, double y, double* r_end = nullptr) {
  return num::normal_log_mills_ratio_change(a, y, r_end) - y * (a + 0.5 * y);
}

// True when d is a normal truncated to an interval in a far tail, then described in t; from the
// standardised bounds in d.trunc.
bool far_tail(const Distribution& d, FarTail& t) {
  t = FarTail{};
  if (d.trunc.a >= kFarTail) {
    t.near = d.low;
    t.sign = 1.0;
    t.a = d.trunc.a;
  } else if (-d.trunc.b >= kFarTail) {
    t.near = d.high;
    t.sign = -1.0;
    t.a = -d.trunc.b;
  } else {
    return false;
  }
  // A distance past the largest double leaves the offsets below the smallest one.
  t.a = std::min(t.a, std::numeric_limits<double>::max());
  t.r_a = num::normal_mills_ratio(t.a).r;
  if (d.has_low && d.has_high) {
    t.h = (d.high - d.low) / d.std;
    t.log_w = log_tail(t.a, t.h);
    t.w = std::exp(t.log_w);
    t.mass = -std::expm1(t.log_w);
  }
  t.pdf_den = d.std * t.r_a * t.mass;
  return true;
}

// The power series in q of the narrow regime's quantile t. The mass below t has the derivative
// e^{-u(t)}, u(t) = t ah + t^2 hh / 2, so its inverse T(m) has T' = G = e^{u(T)}: with G' = u' G the
// coefficients of T, u and G follow one order at a time, and t(q) = T(q e1). Where the log-density
// changes by at most kNarrowSpread across the interval the coefficients fall by a factor 10 to 100
// an order and are below 2^-60 by the fifteenth; the smaller ones at the top are dropped.
void quantile_series(Narrow& n) {
  constexpr int K = Narrow::kTerms;
  double T[K + 1] = {}, u[K + 1] = {}, G[K + 1] = {};
  G[0] = 1.0;
  double e1_k = 1.0;
  for (int k = 1; k <= K; ++k) {
    T[k] = G[k - 1] / k;
    e1_k *= n.e1;
    n.c[k - 1] = T[k] * e1_k;
    if (k == K) break;
    double tt = 0.0, g = 0.0;
    for (int j = 1; j < k; ++j) tt += T[j] * T[k - j];
    u[k] = n.ah * T[k] + 0.5 * n.hh * tt;
    for (int j = 1; j <= k; ++j) g += j * u[j] * G[k - j];
    G[k] = g / k;
  }
  n.n_terms = K;
  while (n.n_terms > 1 && std::fabs(n.c[n.n_terms - 1]) < 0x1p-60) --n.n_terms;
}

// True when d is a normal truncated to an interval narrow enough for the expansion about the
// uniform law, then described in n.
bool narrow(const Distribution& d, Narrow& n) {
  if (!d.has_low || !d.has_high) return false;
  const double a = d.trunc.a, b = d.trunc.b, h = (d.high - d.low) / d.std;
  if (!(h * (std::max(std::fabs(a), std::fabs(b)) + h) <= kNarrowSpread)) return false;
  n.ah = a * h;
  n.hh = h * h;
  n.e1 = num::normal_interval_mass_ratio(n.ah, n.hh);
  n.pdf_den = (d.high - d.low) * n.e1;
  quantile_series(n);
  return true;
}

// The regime of a normal and its set-up.
void set_up(Distribution& d) {
  if (!d.has_low && !d.has_high) {
    d.regime = Regime::Plain;
    return;
  }
  Truncated& t = d.trunc;
  t.a = d.has_low ? (d.low - d.mean) / d.std : -kInf;
  t.b = d.has_high ? (d.high - d.mean) / d.std : kInf;
  if (narrow(d, d.narrow)) {
    d.regime = Regime::Narrow;
  } else if (far_tail(d, d.far)) {
    d.regime = Regime::FarTail;
  } else {
    d.regime = Regime::Truncated;
    t.upper = t.a >= 0.0;  // both bounds in the upper tail: work with survival probabilities
    t.lo = t.upper ? num::normal_sf(t.a) : num::normal_cdf(t.a);
    t.hi = t.upper ? num::normal_sf(t.b) : num::normal_cdf(t.b);
    t.mass = t.upper ? t.lo - t.hi : t.hi - t.lo;
    t.below_a = t.upper ? num::normal_cdf(t.a) : t.lo;
    t.above_b = t.upper ? t.hi : num::normal_sf(t.b);
  }
}

// The narrow regime on t in [0, 1]: the density up to the factor 1 / e1 and the mass below t.
double narrow_density(const Narrow& n, double t) { return std::exp(-t * (n.ah + 0.5 * t * n.hh)); }
double narrow_mass(const Narrow& n, double t) {
  return t * num::normal_interval_mass_ratio(t * n.ah, t * t * n.hh);
}

// The t of the quantile at q, from its power series: to within about 2e-16 of the root of
// narrow_mass(t) = q e1.
double narrow_fraction(const Narrow& n, double q) {
  double s = n.c[n.n_terms - 1];
  for (int k = n.n_terms - 2; k >= 0; --k) s = n.c[k] + q * s;
  return std::min(q * s, 1.0);
}

// x held to the interval of a truncated normal.
double within_bounds(const Distribution& d, double x) {
  if (d.has_low && x < d.low) x = d.low;
  if (d.has_high && x > d.high) x = d.high;
  return x;
}

// Standardised quantile z at q of the ordinary regime. Below the mean, Phi(z) = Phi(a) + q mass; above
// it, sf(z) = sf(b) + (1 - q) mass: each a sum of two masses in the tail that z lies in, so neither
// cancels however small the tail at the far bound is against the interval's mass (from the near
// bound's side, sf(a) - q mass leaves nothing of sf(b) once it is below the spacing of doubles about
// sf(a), and the quantiles near the far bound fall short of it). The two add up to 1, so the smaller
// is the tail z lies in, and the sign of p - 1/2 is that of z: taken so, without a branch on q that
// random draws would mispredict half the time.
double truncated_quantile(const Truncated& t, double q) {
  const double p = t.below_a + q * t.mass, s = t.above_b + (1.0 - q) * t.mass;
  return std::copysign(num::normal_ppf(std::min(p, s)), p - 0.5);
}

// Offset y of the quantile at p, where p is the probability of the part nearer to the mean and
// pc = 1 - p: the root of log P(Y > y) = log(1 - p (1 - w)) by Newton's method. log P(Y > y) is
// concave and decreasing, and the start, the root without the Mills-ratio change, lies beyond the
// root, so the iterates fall monotonically onto it. The far bound is reached at pc = 0, not at p = 1:
// below the mean p = 1 - q is 1 for every q under 2^-54, where q itself still sets the offset.
double far_offset(const FarTail& t, double p, double pc) {
  if (p <= 0.0) return 0.0;
  if (pc <= 0.0) return t.h;
  const double target = p <= 0.5 ? std::log1p(-p * t.mass) : std::log(pc + p * t.w);
  if (!(target > -kInf)) return t.h;
  const double c = -2.0 * target / t.a;
  double y = c / (1.0 + std::sqrt(1.0 + c / t.a));  // root of y (a + y/2) = -target
  for (int it = 0; it < 60; ++it) {
    double r;
    const double step = (log_tail(t.a, y, &r) - target) * r;
    if (!(step < 0.0)) break;
    y += step;
    if (-step <= 1e-14 * y) break;
  }
  return std::min(y, t.h);
}

// P(Y <= y) and P(Y > y) within the interval, for y in [0, h].
double far_lower(const FarTail& t, double y) { return -std::expm1(log_tail(t.a, y)) / t.mass; }
double far_upper(const FarTail& t, double y) {
  const double beyond = std::exp(log_tail(t.a, y));
  // None left beyond y: a + y may have passed the largest double, where the tail to the far bound is 0/0.
  if (!std::isfinite(t.h) || beyond == 0.0) return beyond;
  return beyond * -std::expm1(log_tail(t.a + y, t.h - y)) / t.mass;
}

// Mean and variance of the density proportional to g on [lo, hi] by Gauss-Legendre quadrature:
// exact to rounding where the density changes little over the interval, as it does where the
// closed forms of the moments cancel.
template <class G>
void quadrature_moments(const G& g, double lo, double hi, double& mean, double& var) {
  using Gauss = boost::math::quadrature::gauss<double, 15>;
  const double m0 = Gauss::integrate(g, lo, hi);
  mean = Gauss::integrate([&](double y) { return y * g(y); }, lo, hi) / m0;
  var = Gauss::integrate([&](double y) { return (y - mean) * (y - mean) * g(y); }, lo, hi) / m0;
}

// Mean and standard deviation of Y, in units of std.
void far_moments(const FarTail& t, double& m, double& s) {
  const double a = t.a, h = t.h;
  if (h * (a + 0.5 * h) <= 1.0) {
    // The density changes by less than a factor e over the interval, where the closed forms below
    // cancel: Gauss-Legendre quadrature of e^{-y (a + y/2)} is exact to rounding there.
    double v;
    quadrature_moments([a](double y) { return std::exp(-y * (a + 0.5 * y)); }, 0.0, h, m, v);
    s = std::sqrt(v);
    return;
  }
  // With the Mills-ratio tails t1, t2 at the two bounds, E[Y] (1 - w) = t1(a) - w (t1(b) + h) and
  // E[Y^2] (1 - w) = t1(a) t2(a) - w (t1(b) t2(b) + 2 h t1(b) + h^2), here scaled by a, and by a^2.
  const num::MillsRatio ra = num::normal_mills_ratio(a);
  double e1 = a * ra.t1, e2 = (a * ra.t1) * (a * ra.t2);
  if (t.w > 0.0) {
    const num::MillsRatio rb = num::normal_mills_ratio(a + h);
    const double ah = a * h;
    e1 -= t.w * (a * rb.t1 + ah);
    e2 -= t.w * ((a * rb.t1) * (a * rb.t2) + 2.0 * ah * (a * rb.t1) + ah * ah);
  }
  e1 /= t.mass;
  e2 /= t.mass;
  m = e1 / a;
  s = std::sqrt(std::max(e2 - e1 * e1, 0.0)) / a;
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
  require_in_interval(mean, "mean", finite_number());
  require_in_interval(std, "std", finite(above(0.0)));
  Distribution d;
  d.kind = Kind::Normal;
  d.mean = mean;
  d.std = std;
  if (low) { d.low = checked_in_interval(*low, "low", finite_number()); d.has_low = true; }
  if (high) { d.high = checked_in_interval(*high, "high", finite_number()); d.has_high = true; }
  if (low && high) ordered(*low, *high);
  set_up(d);
  return d;
}

Distribution uniform(double low, double high) {
  require_in_interval(low, "low", finite_number());
  require_in_interval(high, "high", finite_number());
  ordered(low, high);
  Distribution d;
  d.kind = Kind::Uniform;
  d.low = low;
  d.high = high;
  return d;
}

Distribution triangular(double low, double mode, double high) {
  require_in_interval(low, "low", finite_number());
  require_in_interval(mode, "mode", finite_number());
  require_in_interval(high, "high", finite_number());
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
  require_in_interval(mu, "mu", finite_number());
  require_in_interval(sigma, "sigma", finite(above(0.0)));
  Distribution d;
  d.kind = Kind::Lognormal;
  d.mu = mu;
  d.sigma = sigma;
  return d;
}

double ppf(const Distribution& d, double q) {
  if (std::isnan(q)) return q;
  switch (d.kind) {
    case Kind::Normal:
      if (d.regime == Regime::Plain) return d.mean + d.std * num::normal_ppf(q);
      // The quantiles at 0 and 1 of a truncated normal are its bounds (infinite on an open side):
      // through the standard normal they come back a few ulps off, from the rounding of
      // Phi^-1(Phi(b)) and of mean + std b.
      if (!(q > 0.0 && q < 1.0)) return q > 0.0 ? (d.has_high ? d.high : kInf) : (d.has_low ? d.low : -kInf);
      switch (d.regime) {
        case Regime::Plain: break;
        case Regime::Narrow: {
          const double t = narrow_fraction(d.narrow, q);
          return t >= 1.0 ? d.high : within_bounds(d, d.low + t * (d.high - d.low));
        }
        case Regime::FarTail: {
          const FarTail& t = d.far;
          const double y = t.sign > 0.0 ? far_offset(t, q, 1.0 - q) : far_offset(t, 1.0 - q, q);
          return within_bounds(d, t.near + t.sign * d.std * y);
        }
        case Regime::Truncated: return within_bounds(d, d.mean + d.std * truncated_quantile(d.trunc, q));
      }
      return std::nan("");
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
      if (d.regime == Regime::Plain) return num::normal_cdf((x - d.mean) / d.std);
      if (d.has_low && x <= d.low) return 0.0;
      if (d.has_high && x >= d.high) return 1.0;
      switch (d.regime) {
        case Regime::Narrow: {
          const double t = (x - d.low) / (d.high - d.low);
          return std::min(narrow_mass(d.narrow, t) / d.narrow.e1, 1.0);
        }
        case Regime::FarTail: {
          const FarTail& t = d.far;
          const double y = std::min(t.sign * (x - t.near) / d.std, t.h);
          return t.sign > 0.0 ? far_lower(t, y) : far_upper(t, y);
        }
        default: {
          const Truncated& t = d.trunc;
          const double z = (x - d.mean) / d.std;
          const double p = t.upper ? (t.lo - num::normal_sf(z)) / t.mass : (num::normal_cdf(z) - t.lo) / t.mass;
          return std::clamp(p, 0.0, 1.0);
        }
      }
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

namespace {
constexpr double kMinNormal = std::numeric_limits<double>::min();
// 0.5 log(2 pi): the log of the standard normal density's constant.
constexpr double kLogSqrt2Pi = 0.91893853320467274178;

// A normal's density e^{-e} / (std f), from log f, through the logarithms: for a numerator or a
// denominator below the normal doubles (far out in a tail, or a std near the smallest doubles),
// where their quotient loses digits that the density has, or is 0/0.
double density_from_logs(double e, double std, double log_f) { return std::exp(-e - std::log(std) - log_f); }
}  // namespace

double pdf(const Distribution& d, double x) {
  if (std::isnan(x)) return x;
  switch (d.kind) {
    case Kind::Normal: {
      if (d.regime == Regime::Plain) {
        const double z = (x - d.mean) / d.std, p = num::normal_pdf(z);
        if (p >= kMinNormal && d.std >= kMinNormal) return p / d.std;
        return density_from_logs(0.5 * z * z, d.std, kLogSqrt2Pi);
      }
      if ((d.has_low && x < d.low) || (d.has_high && x > d.high)) return 0.0;
      switch (d.regime) {
        case Regime::Narrow: {
          const double t = (x - d.low) / (d.high - d.low);
          return narrow_density(d.narrow, t) / d.narrow.pdf_den;
        }
        case Regime::FarTail: {
          const FarTail& t = d.far;
          const double y = t.sign * (x - t.near) / d.std, e = y * (t.a + 0.5 * y), p = std::exp(-e);
          if (p >= kMinNormal && t.pdf_den >= kMinNormal) return p / t.pdf_den;
          return density_from_logs(e, d.std, std::log(t.r_a) + std::log(t.mass));
        }
        default: {
          const double z = (x - d.mean) / d.std, p = num::normal_pdf(z), den = d.std * d.trunc.mass;
          if (p >= kMinNormal && den >= kMinNormal) return p / den;
          return density_from_logs(0.5 * z * z, d.std, kLogSqrt2Pi + std::log(d.trunc.mass));
        }
      }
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
  if (b - a < kNarrow) {
    // The closed forms below cancel on so narrow an interval (the variance is about (b - a)^2/12
    // against terms of order 1): Gauss-Legendre quadrature of the density about the midpoint.
    const double c = 0.5 * (a + b), r = 0.5 * (b - a);
    double d;
    quadrature_moments([c](double u) { return num::normal_pdf(c + u); }, -r, r, d, v);
    m = c + d;
    return;
  }
  const double pa = std::isfinite(a) ? num::normal_pdf(a) : 0.0;
  const double pb = std::isfinite(b) ? num::normal_pdf(b) : 0.0;
  const double mass = a >= 0.0 ? num::normal_sf(a) - num::normal_sf(b) : num::normal_cdf(b) - num::normal_cdf(a);
  const double apa = std::isfinite(a) ? a * pa : 0.0;
  const double bpb = std::isfinite(b) ? b * pb : 0.0;
  m = (pa - pb) / mass;
  v = 1.0 + (apa - bpb) / mass - m * m;
}

// Mean and standard deviation of a truncated normal.
void truncated_mean_std(const Distribution& d, double& m, double& s) {
  switch (d.regime) {
    case Regime::Narrow: {
      const Narrow& n = d.narrow;
      double mt, vt;
      quadrature_moments([&n](double t) { return narrow_density(n, t); }, 0.0, 1.0, mt, vt);
      const double w = d.high - d.low;
      m = d.low + w * mt;
      s = w * std::sqrt(vt);
      return;
    }
    case Regime::FarTail: {
      double my, sy;
      far_moments(d.far, my, sy);
      m = d.far.near + d.far.sign * d.std * my;
      s = d.std * sy;
      return;
    }
    default: {
      double mz, vz;
      truncated_moments(d.trunc.a, d.trunc.b, mz, vz);
      m = d.mean + d.std * mz;
      s = d.std * std::sqrt(vz);
    }
  }
}
}  // namespace

double mean(const Distribution& d) {
  switch (d.kind) {
    case Kind::Normal: {
      if (d.regime == Regime::Plain) return d.mean;
      double m, s;
      truncated_mean_std(d, m, s);
      return m;
    }
    case Kind::Uniform: return 0.5 * (d.low + d.high);
    case Kind::Triangular: return (d.low + d.mode + d.high) / 3.0;
    default: return std::exp(d.mu + 0.5 * d.sigma * d.sigma);
  }
}

double stdev(const Distribution& d) {
  switch (d.kind) {
    case Kind::Normal: {
      if (d.regime == Regime::Plain) return d.std;
      double m, s;
      truncated_mean_std(d, m, s);
      return s;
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
