#include "numerics/normal.hpp"

#include <cmath>
#include <limits>

namespace kv::num {

double normal_ppf(double p) {
  if (std::isnan(p)) return p;
  if (p <= 0.0) return -std::numeric_limits<double>::infinity();
  if (p >= 1.0) return std::numeric_limits<double>::infinity();
  const double q = p - 0.5;
  if (std::fabs(q) <= 0.425) {
    const double r = 0.180625 - q * q;
    const double num = (((((((2.5090809287301226727e+3 * r + 3.3430575583588128105e+4) * r +
                             6.7265770927008700853e+4) * r + 4.5921953931549871457e+4) * r +
                           1.3731693765509461125e+4) * r + 1.9715909503065514427e+3) * r +
                         1.3314166789178437745e+2) * r + 3.3871328727963666080e+0) * q;
    const double den = (((((((5.2264952788528545610e+3 * r + 2.8729085735721942674e+4) * r +
                             3.9307895800092710610e+4) * r + 2.1213794301586595867e+4) * r +
                           5.3941960214247511077e+3) * r + 6.8718700749205790830e+2) * r +
                         4.2313330701600911252e+1) * r + 1.0);
    return num / den;
  }
  double r = q <= 0.0 ? p : 1.0 - p;
  r = std::sqrt(-std::log(r));
  double num, den;
  if (r <= 5.0) {
    r = r - 1.6;
    num = (((((((7.74545014278341407640e-4 * r + 2.27238449892691845833e-2) * r +
                2.41780725177450611770e-1) * r + 1.27045825245236838258e+0) * r +
              3.64784832476320460504e+0) * r + 5.76949722146069140550e+0) * r +
            4.63033784615654529590e+0) * r + 1.42343711074968357734e+0);
    den = (((((((1.05075007164441684324e-9 * r + 5.47593808499534494600e-4) * r +
                1.51986665636164571966e-2) * r + 1.48103976427480074590e-1) * r +
              6.89767334985100004550e-1) * r + 1.67638483018380384940e+0) * r +
            2.05319162663775882187e+0) * r + 1.0);
  } else {
    r = r - 5.0;
    num = (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
                1.24266094738807843860e-3) * r + 2.65321895265761230930e-2) * r +
              2.96560571828504891230e-1) * r + 1.78482653991729133580e+0) * r +
            5.46378491116411436990e+0) * r + 6.65790464350110377720e+0);
    den = (((((((2.04426310338993978564e-15 * r + 1.42151175831644588870e-7) * r +
                1.84631831751005468180e-5) * r + 7.86869131145613259100e-4) * r +
              1.48753612908506148525e-2) * r + 1.36929880922735805310e-1) * r +
            5.99832206555887937690e-1) * r + 1.0);
  }
  double x = num / den;
  if (q < 0.0) x = -x;
  return x;
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double normal_sf(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }
double normal_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

namespace {
// Depth of the Mills-ratio continued fraction R = 1/(x+ 1/(x+ 2/(x+ 3/(x+ ...)))) at which its
// value and first two tails are within an ulp for x >= 5, with three terms to spare.
int mills_depth(double x) { return 8 + static_cast<int>(std::ceil(120.0 / x)); }
}  // namespace

MillsRatio normal_mills_ratio(double x) {
  // Backward recurrence of the tails t_k = k / (x + t_{k+1}), stable for x > 0.
  double t = 0.0;
  for (int k = mills_depth(x); k > 2; --k) t = k / (x + t);
  MillsRatio m;
  m.t2 = 2.0 / (x + t);
  m.t1 = 1.0 / (x + m.t2);
  m.r = 1.0 / (x + m.t1);
  return m;
}

double normal_log_mills_ratio_change(double x, double dx, double* r_end) {
  if (std::isinf(dx)) {
    if (r_end) *r_end = 0.0;
    return -std::numeric_limits<double>::infinity();
  }
  // The tails at both ends and their difference d_k = t_k(x + dx) - t_k(x), which obeys
  // d_k = -(dx + d_{k+1}) t_k(x + dx) t_k(x) / k and so never comes from subtracting close values.
  const double xe = x + dx;
  double te = 0.0, t0 = 0.0, d = 0.0;
  for (int k = mills_depth(x); k > 0; --k) {
    te = k / (xe + te);
    t0 = k / (x + t0);
    d = -(dx + d) * te * t0 / k;
  }
  const double re = 1.0 / (xe + te);
  if (r_end) *r_end = re;
  // R(x + dx) / R(x) - 1 = -(dx + d_1) R(x + dx); the plain ratio once it is far from 1.
  const double rel = (dx + d) * re;
  return rel < 0.5 ? std::log1p(-rel) : std::log(re * (x + t0));
}

double normal_interval_mass_ratio(double x_dx, double dx_sq) {
  // Terms p_n = He_n(x) (-dx)^n / n! by the Hermite recurrence He_{n+1} = x He_n - n He_{n-1},
  // p_{n+1} = -(x_dx p_n + dx_sq p_{n-1}) / (n + 1): with |x_dx| + dx_sq <= 1 no term exceeds 1
  // and, once two in a row are below the rounding of the sum, so is every later one.
  double prev = 1.0, cur = -x_dx, sum = 1.0 + 0.5 * cur;
  for (int n = 1; n < 60; ++n) {
    const double next = -(x_dx * cur + dx_sq * prev) / (n + 1);
    sum += next / (n + 2);
    if (std::fabs(next) + std::fabs(cur) <= 0x1p-56 * sum) break;
    prev = cur;
    cur = next;
  }
  return sum;
}

}  // namespace kv::num
