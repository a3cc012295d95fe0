#pragma once
// First-order rate laws of thermal food processing over temperature histories:
// Bigelow inactivation (D- and z-values), Arrhenius quality loss, and the
// equivalent-time values F0, PU and C0. Temperatures in C, times in s unless named.
#include <span>
#include <vector>
#include "common/constants.hpp"

namespace kv::rate_laws {

// Molar gas constant, J/(mol K).
inline constexpr double kRGas = ::kv::constants::kGasConstant;
// Natural logarithm of 10.
extern const double kLn10;

// An array of values with its shape (row-major); an empty shape is a scalar.
struct Series {
  std::vector<double> values;
  std::vector<long long> shape;
};

// Bigelow inactivation: decimal reduction time D_ref (min) at T_ref (C), z-value z (C), and the
// rate constant at T_ref, ln 10 / (60 D_ref), 1/s.
struct Bigelow {
  double D_ref, T_ref, z, k_ref_per_s;
};
// D_ref and z (in that order) refused unless positive; a NaN is taken as given.
Bigelow bigelow(double D_ref, double T_ref, double z);

// Arrhenius quality loss: rate constant k_ref (1/s) at T_ref (C), activation energy Ea
// (J/mol), and T_ref in K.
struct Arrhenius {
  double k_ref, T_ref, Ea, T_ref_K;
};
// k_ref and Ea (in that order) refused unless positive; a NaN is taken as given.
Arrhenius arrhenius(double k_ref, double T_ref, double Ea);

// Bigelow rate constant k_ref_per_s * 10^((T - T_ref)/z), 1/s, element-wise.
std::vector<double> bigelow_rate(std::span<const double> T, double k_ref_per_s, double T_ref, double z);
// Decimal reduction time D_ref_min * 10^((T_ref - T)/z), min, element-wise.
std::vector<double> d_value_min(std::span<const double> T, double D_ref_min, double T_ref, double z);
// Arrhenius rate constant k_ref * exp(Ea/R (1/T_ref_K - 1/(T + 273.15))), 1/s, element-wise.
// A zero T_ref_K raises ZeroDivisionError "float division".
std::vector<double> arrhenius_rate(std::span<const double> T, double k_ref, double T_ref_K, double Ea);
// Lethal rate 10^((T - T_ref)/z): 1 at T_ref, 10 at T_ref + z.
std::vector<double> lethal_rate(std::span<const double> T, double T_ref, double z);
// The same over a series, its shape kept.
Series lethal_rate(const Series& T, double T_ref, double z);
// Times in s as min, element-wise, the shape kept.
Series minutes(const Series& t_s);

// Last value of the running trapezoidal integral of y over x started at 0, i.e.
// scipy.integrate.cumulative_trapezoid(y, x, initial=0)[-1], with SciPy's shape errors;
// a y that is not one-dimensional has no single last value (TypeError).
double running_trapezoid_last(const Series& y, const Series& x);

// Equivalent time (min) at T_ref of a history T (C) at times t_s (s) for a z-value z (C):
// running trapezoid of the lethal rate over t_s/60.
double equivalent_minutes(const Series& T, const Series& t_s, double T_ref, double z);

// Log reduction log10(N0/N) of a first-order rate integral (the integral of k dt).
double log_reduction(double rate_integral);
// Fraction retained, exp(-rate_integral), and the same fraction in %.
double retention(double rate_integral);
double retention_percent(double retention);

// 1 - exp(-N0 * 10^(-log_reduction)); 10^(-lr) overflows as the interpreter's float power
// does (OverflowError "(34, 'Numerical result out of range')").
double survival_probability(double log_reduction, double N0);

}  // namespace kv::rate_laws
