#pragma once
// The pressure-rise test of primary drying. Isolating the chamber from the condenser for a
// short window lets the chamber pressure rise under the ongoing sublimation: forward, the
// rise is simulated from a drying run's state at isolation (quasi-steady: the front
// temperature, and so the ice vapour pressure there, held; the flux falling with the
// remaining driving force; a constant leak); inverse, a measured rise gives the
// sublimation flux, the interface temperature and the dried-layer resistance (manometric
// temperature measurement). Units: s, Pa, °C, m, kg/(m² s), m³.
#include <functional>
#include <span>
#include <vector>
#include "common/constants.hpp"

namespace kv::lyo::valvetest {

inline constexpr double kGasConstant = ::kv::constants::kGasConstant;  // J/(mol K)
inline constexpr double kMolarMassWater = 0.018015;   // kg/mol
inline constexpr double kVapourGasConstant = ::kv::constants::kVapourGasConstant;  // R_v of water vapour, J/(kg K)
inline constexpr double kKelvinOffset = ::kv::constants::kTriplePointOffset;  // °C to K
inline constexpr double kLinearFraction = 0.3;        // share of the curve in the early-window fit
inline constexpr double kMinThickness = 1e-9;         // m, floor of the dried-layer thickness at isolation
inline constexpr double kMinDrivingForce = 1e-12;     // Pa
inline constexpr double kPressureFloor = 1.0;         // Pa, lowest lower pressure of the permeability
inline constexpr int kMinSamples = 20;                // samples of a simulated curve at least
inline constexpr double kMaxSamples = 1e15;           // samples beyond any memory

// Saturation vapour pressure over ice in Pa at a temperature in °C.
using SaturationPressure = std::function<double(double T_C)>;
// Effective vapour permeability in m²/s: (pore radius m, porosity, tortuosity, T °C, P_low Pa, P_up Pa).
using Permeability = std::function<double(double, double, double, double, double, double)>;

// The two property services; an empty member stands for the native correlation
// (kelvane.core.phase_equilibrium, kelvane.core.porous_media).
struct Services {
  SaturationPressure p_sat;
  Permeability k_eff;
  double ice_pressure(double T_C) const;
  double permeability(double r, double eps, double tau, double T_C, double P_low, double P_up) const;
};

// A series of a drying run at time t (s): linear in the run's ascending `time`, end values
// held; 0.0 for an empty series. Throws ValueError when the lengths differ.
double series_at(std::span<const double> time, std::span<const double> series, double t);

// Settings of one simulated test.
struct TestSettings {
  double t_window = 30.0;   // s
  double V_chamber = 0.5;   // m³
  double T_chamber = 25.0;  // °C, chamber gas
  double leak_rate = 0.0;   // Pa/s
  long long n_vials = 1000;
};
// Throws the ValueError of the first invalid setting (window, volume, vial count, leak,
// a chamber temperature at or below absolute zero).
void validate(const TestSettings& s);

// The run's state at isolation and the fixed values of the rise.
struct RiseState {
  double P0;       // Pa, chamber pressure at isolation
  double m_dot0;   // kg/(m² s), flux at isolation
  double p_w0;     // Pa, ice vapour pressure at the front
  double d_p0;     // Pa m²/kg, pressure-rise rate per unit flux of the whole batch
};
// A_vial n_vials R (T_chamber + 273.16) / (V_chamber M_w), with the gas constant and molar mass given.
double rise_per_flux(double A_vial, const TestSettings& s, double R_gas, double M_water);

struct Curve {
  std::vector<double> t, P_chamber, dPdt, sublimation_rate, T_interface_est;
};

// Simulated rise: dP/dt = flux(P) d_p0 + leak with the flux m_dot0 (p_w0 - P) / (p_w0 - P0),
// never negative, integrated by RK45 (rtol 1e-6, atol 1e-9) and sampled from its continuous
// solution at max(20, trunc(t_window)) even times over [0, t_window]. Throws ValueError
// (NaN window, or a count beyond any memory) or OverflowError (infinite window) when the
// sample count cannot be formed, and RuntimeError when the integration fails.
Curve simulate(const RiseState& rise, const TestSettings& s, double T_front0);

// Samples of the early window: max(3, trunc(fraction * n)) as the interpreter's int() forms it.
// Throws ValueError for a NaN product, OverflowError for an infinite one.
double window_count(double linear_fraction, size_t n);

// p_w - (p_w - P0) exp(-beta t) at each t.
std::vector<double> exp_model(std::span<const double> t, double P0, double p_w, double beta);
// The polynomial with coefficients highest power first at each t (Horner).
std::vector<double> polyval(std::span<const double> coeffs, std::span<const double> t);
// 1 - SS_res / SS_tot of the predictions p_pred for the samples p; 0.0 unless SS_tot > 0.
double fit_confidence(std::span<const double> p, std::span<const double> p_pred);

// Flux through the ideal-gas balance, kg/(m² s), never negative:
// V (slope - leak) M / (A n R (T_chamber + 273.16)). Throws ZeroDivisionError for a zero denominator.
double flux_from_slope(double slope, double leak_rate, double V_chamber, double A_vial, long long n_vials,
                       double T_chamber, double R_gas, double M_water);

// Cake and pressure context of the interface-temperature search.
struct Cake {
  double X, P0, pore_radius, porosity, tortuosity;
};
// The search bracket [max(T_front0 - 20, -80), min(T_front0 + 10, 0)] in °C. Throws
// ValueError when it is reversed (T_front0 above 20 °C or below -90 °C), so that no root is
// sought outside the window of plausible front temperatures.
std::pair<double, double> search_bracket(double T_front0);
// Interface temperature: where the ice pressure equals p_w_fit, else where the dried-layer
// flux model gives m_dot, each only when its residual changes sign strictly across the
// bracket (Brent, xtol 2e-12, rtol 4 eps, 100 iterations); else T_front0.
double interface_temperature(double p_w_fit, double m_dot, const Cake& cake, double T_front0,
                             const Services& services);
// Dried-layer resistance at the interface temperature, m/s: (T + 273.16) R_v X / K_eff.
double resistance_at(double T_int, const Cake& cake, const Services& services);

}  // namespace kv::lyo::valvetest
