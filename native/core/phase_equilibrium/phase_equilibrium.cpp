#include "core/phase_equilibrium/phase_equilibrium.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <limits>
#include <vector>

#include "common/errors.hpp"
#include "common/temperature.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "common/constants.hpp"

namespace kv::phase_equilibrium {
namespace {

// IAPWS R14-08(2011), sublimation pressure: ln(p/p_t) = (1/θ) Σ a_i θ^b_i, θ = T/T_t.
constexpr double kTripleT = ::kv::constants::kWaterTriplePoint;     // K
constexpr double kTripleP = 611.657;    // Pa
constexpr double kKelvin = ::kv::constants::kCelsiusOffset;      // the correlation's own Celsius offset
constexpr double kA[3] = {-21.2144006, 27.3203819, -6.10598130};
constexpr double kB[3] = {0.00333333333, 1.20666667, 1.70333333};

// ln(p/p_t) and its derivative in θ.
double log_ratio(double theta) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s += kA[i] * std::pow(theta, kB[i]);
  return s / theta;
}
double log_ratio_slope(double theta) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s += kA[i] * (kB[i] - 1.0) * std::pow(theta, kB[i] - 2.0);
  return s;
}

// θ at which the continued curve peaks (its slope vanishes), by bisection on the slope.
double theta_peak() {
  static const double peak = [] {
    double lo = 1.0, hi = 20.0;  // slope > 0 at lo, < 0 at hi
    for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
      const double mid = 0.5 * (lo + hi);
      (log_ratio_slope(mid) > 0.0 ? lo : hi) = mid;
    }
    return lo;
  }();
  return peak;
}

// ln(611.657) and the ln(p/p_t) below which exp(ln(p/p_t)) leaves the normal doubles.
const double kLogTripleP = std::log(kTripleP);
const double kLowestNormalLogRatio = std::log(std::numeric_limits<double>::min());

// The correlation at a temperature in °C. Where exp(ln(p/p_t)) is no longer a normal double
// (p below about 1.4e-305 Pa) it has lost digits before p_t multiplies it, down to one at the
// lowest temperatures: there ln p itself is raised, and p keeps every digit a double holds.
double correlation(double T_C) {
  const double r = log_ratio((T_C + kKelvin) / kTripleT);
  if (r < kLowestNormalLogRatio) [[unlikely]]
    return std::exp(r + kLogTripleP);
  return kTripleP * std::exp(r);
}

// The lowest temperature (°C) at which the correlation's pressure is still a positive double:
// below about -265.656 °C it underflows to 0. By bisection on the computed pressure.
double lowest_positive_T_C() {
  static const double lowest = [] {
    double lo = -273.0, hi = -200.0;  // pressure 0 at lo, positive at hi
    for (int i = 0; i < 200 && hi - lo > 1e-15 * std::fabs(hi); ++i) {
      const double mid = 0.5 * (lo + hi);
      (correlation(mid) > 0.0 ? hi : lo) = mid;
    }
    return hi;
  }();
  return lowest;
}

// A bound of the correlation as a message writes it and the functions apply it: `digits`
// significant digits, rounded toward the values the correlation serves (up for a lower bound,
// down for an upper one), so that every value accepted has a result.
double shown_bound(double x, int digits, bool lower) {
  const std::string s = text::format(x, "." + std::to_string(digits - 1) + "e");  // "-2.6566e+02"
  const double v = std::strtod(s.c_str(), nullptr);
  if (lower ? v >= x : v <= x) return v;
  // One unit of the last digit inward: the digits as an integer mantissa, the exponent adjusted.
  const std::size_t e = s.find('e');
  std::string digits_only;
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits_only += s[i];
  const long long m = std::stoll(digits_only) + (lower ? 1 : -1);  // up for a lower bound, down for an upper
  const int exponent = std::stoi(s.substr(e + 1)) - (digits - 1);
  return std::strtod((std::to_string(m) + "e" + std::to_string(exponent)).c_str(), nullptr);
}

constexpr double kGasConstant = ::kv::constants::kGasConstant;  // J/(mol K)
constexpr double kSorptionKelvin = ::kv::constants::kTriplePointOffset;

std::string sorted_list(const std::vector<std::string>& names) {
  std::string s = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += text::repr(std::string_view(names[i]));
  }
  return s + "]";
}

// A constant of the isotherm that must lie in `range`, named as the caller's mapping holds it.
void check_constant(const char* key, double v, const Interval& range) {
  require_in_interval(v, [key] { return text::format_msg("Sorption parameter '{}'", key); }, range);
}

// exp(Qst/R (1/T_ref - 1/T)): factor from the reference activity to the activity at T_C.
double temperature_factor(const SorptionIsotherm& iso, double T_C) {
  require_above_absolute_zero_or_nan("T_C", T_C);
  return std::exp((iso.Qst_J_mol / kGasConstant) *
                  (1.0 / (iso.T_ref_C + kSorptionKelvin) - 1.0 / (T_C + kSorptionKelvin)));
}

// The isotherm's result must be a finite number; the error names the argument or constant
// that took it out of range.
void require_isotherm_range(double result, const char* what, const SorptionIsotherm& iso, NamedValue arg,
                            double T_C) {
  if (std::isfinite(result)) return;
  const NamedValue Qst{"Qst_J_mol", iso.temperature_shift ? iso.Qst_J_mol : 1.0},
      T{"T_C", iso.temperature_shift ? T_C : 1.0};
  if (iso.model == SorptionModel::Oswin) require_finite(result, what, {arg, {"A", iso.A}, {"B", iso.B}, Qst, T});
  require_finite(result, what, {arg, {"Xm", iso.Xm}, {"C", iso.C}, {"K", iso.K}, Qst, T});
}

}  // namespace

namespace detail {

// Temperatures (°C) to five significant digits.
const double kIceLowestT_C = shown_bound(lowest_positive_T_C(), 5, true);
const double kIceHighestT_C = shown_bound(theta_peak() * kTripleT - kKelvin, 5, false);

}  // namespace detail

namespace {
// The pressure (Pa) the correlation gives at the upper bound: the largest the inverse takes,
// applied and printed as it is. At the lower bound it gives the smallest positive double, so
// every positive pressure up to this one has a temperature.
const double kHighestPressure = correlation(detail::kIceHighestT_C);
}  // namespace

namespace detail {

double ice_pressure_within_bounds(double T_C) {
  // Just below the upper bound the curve is flat to within the rounding of its sum (about 1e-14
  // of p over the last microkelvin), so a computed value can come out above the one at the
  // bound: held at that, the largest pressure the inverse takes.
  return std::min(correlation(T_C), kHighestPressure);
}

double ice_pressure_outside_bounds(double T_C, std::string_view name) {
  if (std::isnan(T_C)) return T_C;
  require_above_absolute_zero_or_nan(name, T_C);
  // Within 8 K of absolute zero the pressure underflows to 0; beyond its peak the continued
  // curve falls (to 0 at very high temperatures), so the callers' root searches on a rising
  // pressure would go wrong: refused at the bounds as printed, as the inverse refuses
  // pressures above its own.
  if (T_C < kIceLowestT_C)
    refuse_out_of_range(T_C, name, exactly(at_least(kIceLowestT_C)), "°C",
                        "to five significant digits, below it the ice saturation pressure correlation "
                        "underflows to 0 Pa");
  refuse_out_of_range(T_C, name, exactly(at_most(kIceHighestT_C)), "°C",
                      "to five significant digits, above it the continued ice saturation pressure "
                      "correlation falls");
}

}  // namespace detail

double ice_pressure_clausius_clapeyron(double T_C) {
  constexpr double kSublimationEnthalpy = 2.838e6;  // J/kg
  constexpr double kVapour = ::kv::constants::kVapourGasConstant;
  constexpr double kOffset = ::kv::constants::kTriplePointOffset;
  return kTripleP * std::exp((kSublimationEnthalpy / kVapour) * (1.0 / kTripleT - 1.0 / (T_C + kOffset)));
}

double ice_temperature_from_pressure(double P) {
  if (!(P > 0.0 && P <= kHighestPressure)) [[unlikely]] {
    if (std::isnan(P)) return P;
    require_in_interval(P, "P", above(0.0), "Pa");
    refuse_out_of_range(P, "P", exactly(at_most(kHighestPressure)), "Pa",
                        text::format_msg("the ice saturation pressure at {} °C, the highest temperature of "
                                         "the correlation", detail::kIceHighestT_C));
  }
  const double hi_theta = theta_peak();
  // ln(P/p_t), from ln P where P/p_t would leave the normal doubles.
  const double ratio = P / kTripleP;
  const double target = ratio >= std::numeric_limits<double>::min() ? std::log(ratio) : std::log(P) - kLogTripleP;
  // Clausius-Clapeyron start with L_sub/R_v ≈ 6140 K, then Newton on ln p in θ, kept
  // inside the bracket (0, θ_peak] where the curve rises.
  double lo = 0.0, hi = hi_theta;
  const double inv = 1.0 / kTripleT - target / 6140.0;
  double theta = inv > 0.0 ? 1.0 / (inv * kTripleT) : hi_theta;
  if (!(theta > 0.0 && theta <= hi_theta)) theta = 0.5 * hi_theta;
  for (int it = 0; it < 200; ++it) {
    const double g = log_ratio(theta) - target;
    if (g == 0.0) break;
    (g < 0.0 ? lo : hi) = theta;
    double next = theta - g / log_ratio_slope(theta);
    if (!(next > lo && next < hi) || !std::isfinite(next)) next = 0.5 * (lo + hi);
    const double step = next - theta;
    theta = next;
    if (std::fabs(step) <= 1e-12 * theta) break;
  }
  // At either bound a pressure belongs to a short run of temperatures (the flat peak above, a
  // step of the smallest doubles below): the one returned is kept within the bounds.
  return std::clamp(theta * kTripleT - kKelvin, detail::kIceLowestT_C, detail::kIceHighestT_C);
}

SorptionIsotherm make_isotherm(std::string_view model, const ParameterLookup& params) {
  SorptionIsotherm iso;
  std::vector<std::string> required;  // in sorted order
  if (model == "gab") {
    iso.model = SorptionModel::Gab;
    required = {"C", "K", "Xm"};
  } else if (model == "bet") {
    iso.model = SorptionModel::Bet;
    required = {"C", "Xm"};
  } else if (model == "oswin") {
    iso.model = SorptionModel::Oswin;
    required = {"A", "B"};
  } else {
    throw ValueError(text::format_msg("Unknown sorption model '{}'. Expected: gab, bet, oswin.", model));
  }
  iso.name = std::string(model);
  std::map<std::string, double> got;
  std::vector<std::string> missing;
  for (const auto& key : required) {
    if (auto v = params(key)) got[key] = *v;
    else missing.push_back(key);
  }
  if (!missing.empty())
    throw ValueError(text::format_msg("Sorption model '{}' requires parameters {}; missing {}.", model,
                                      sorted_list(required), sorted_list(missing)));
  if (iso.model == SorptionModel::Oswin) {
    iso.A = got["A"];
    iso.B = got["B"];
    check_constant("A", iso.A, above(0.0));
    check_constant("B", iso.B, above(0.0));
  } else {
    iso.Xm = got["Xm"];
    iso.C = got["C"];
    check_constant("Xm", iso.Xm, above(0.0));
    check_constant("C", iso.C, above(0.0));
    if (iso.model == SorptionModel::Gab) {
      iso.K = got["K"];
      check_constant("K", iso.K, open(0.0, 1.0));
    }
  }
  auto qst = params("Qst_J_mol");
  auto tref = params("T_ref_C");
  if (qst && tref) {
    iso.temperature_shift = true;
    iso.Qst_J_mol = *qst;
    iso.T_ref_C = *tref;
  }
  return iso;
}

SorptionIsotherm make_isotherm(std::string_view model, const std::map<std::string, double>& params) {
  return make_isotherm(model, [&](const std::string& key) -> std::optional<double> {
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return it->second;
  });
}

double water_activity(const SorptionIsotherm& iso, double X, double T_C) {
  if (X < 0.0) throw ValueError(text::format_msg("Moisture content must be >= 0; got {}.", X));
  // A temperature-independent isotherm does not use T_C, but it must still be one.
  require_above_absolute_zero_or_nan("T_C", T_C);
  double a = 0.0;
  if (iso.model == SorptionModel::Oswin) {
    const double r = std::pow(X / iso.A, 1.0 / iso.B);
    a = std::isinf(r) ? 1.0 : r / (1.0 + r);
  } else {
    const double C = iso.C, K = iso.K;
    const double A = X * (C - 1.0);
    const double B = iso.Xm * C - X * (C - 2.0);
    const double disc = B * B + 4.0 * A * X;
    if (disc < 0.0)
      throw ValueError(text::format_msg("Moisture content {} is outside the range of the '{}' isotherm.", X,
                                        iso.name));
    const double y = 2.0 * X / (B + std::sqrt(disc));
    a = y / K;
  }
  if (iso.temperature_shift) a = a * temperature_factor(iso, T_C);
  require_isotherm_range(a, "the water activity", iso, {"X", X}, T_C);
  return a;
}

double moisture_content(const SorptionIsotherm& iso, double a_w, double T_C) {
  if (std::isnan(a_w)) return a_w;
  require_in_interval(a_w, "Water activity", closed(0.0, 1.0));
  require_above_absolute_zero_or_nan("T_C", T_C);
  const double a = iso.temperature_shift ? a_w / temperature_factor(iso, T_C) : a_w;
  auto outside = [&] {
    return ValueError(text::format_msg("Water activity {} is outside the range of the '{}' isotherm.", a_w,
                                       iso.name));
  };
  double X = 0.0;
  if (iso.model == SorptionModel::Oswin) {
    if (!(a < 1.0)) throw outside();
    X = iso.A * std::pow(a / (1.0 - a), iso.B);
  } else {
    const double Ka = iso.K * a;
    if (!(1.0 - Ka > 0.0)) throw outside();
    X = iso.Xm * iso.C * iso.K * a / ((1.0 - Ka) * (1.0 - Ka + iso.C * Ka));
  }
  require_isotherm_range(X, "the moisture content", iso, {"a_w", a_w}, T_C);
  return X;
}

double water_activity_sorption(double X, std::string_view model, const std::map<std::string, double>& params,
                               double T_C) {
  return water_activity(make_isotherm(model, params), X, T_C);
}

double moisture_from_water_activity(double a_w, std::string_view model,
                                    const std::map<std::string, double>& params, double T_C) {
  return moisture_content(make_isotherm(model, params), a_w, T_C);
}

}  // namespace kv::phase_equilibrium
