/*
 * Computes the effective vapour permeability of a porous cake as a Knudsen term plus a
 * pressure-driven viscous term, scaled by porosity over tortuosity. The full call validates the
 * cake, then the state, then evaluates K and tests that the resistance derived from it is finite.
 * For loops over many states, accept_cake runs that full call once at zero pressure and records up
 * to which temperature the resistance test can be dropped. The overload for an accepted cake then
 * checks the state and K, and the resistance only above that limit.
 */
#include "core/porous_media/porous_media.hpp"

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/temperature.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "common/constants.hpp"

namespace kv::porous_media {

namespace {

using text::format_msg;

// The checks of the state (temperature and pressures), after those of the cake.
void check_state(double T_C, double P_low_Pa, double P_up_Pa, const ArgumentNames& names) {
  require_above_absolute_zero(names.T_C, T_C);
  // Zero has to stay valid here, because accept_cake evaluates the cake at zero pressure.
  if (!(std::isfinite(P_low_Pa) && P_low_Pa >= 0.0 && std::isfinite(P_up_Pa) && P_up_Pa >= 0.0)) [[unlikely]]
    throw ValueError(format_msg("Pressures must be finite and >= 0 Pa; got P_low={}, P_up={}.", P_low_Pa, P_up_Pa));
}

double kelvin(double T_C) { return T_C + kv::constants::kTriplePointOffset; }

// K_eff of a checked cake and state, ValueError when it leaves the double range.
double permeability(double r_pore_m, double porosity, double tortuosity, double T_C, double P_low_Pa,
                    double P_up_Pa, const ArgumentNames& names) {
  const double T_K = kelvin(T_C);
  const double D_K = (2.0 * r_pore_m / 3.0) * std::sqrt(8.0 * kVapourGasConstant * T_K / M_PI);
  // Two pressures near the double maximum overflow in this sum; K then becomes infinite and is
  // reported below.
  const double P_mean = (P_low_Pa + P_up_Pa) / 2.0;
  const double mu_v = 9.0e-6 * (T_K / kv::constants::kCelsiusOffset);
  // At r = 1e-5 m, a mean pressure of 100 Pa and mu_v = 9e-6 this is 1e-8 / 7.2e-5, about 1.4e-4
  // m²/s.
  const double viscous = r_pore_m * r_pore_m * P_mean / (8.0 * mu_v);
  const double K = (porosity / tortuosity) * (D_K + viscous);
  if (!std::isfinite(K)) [[unlikely]]
    require_finite(K, "the effective vapour permeability (m²/s)",
                   {{names.r_pore_m, r_pore_m}, {names.T_C, T_C}, {names.P_low_Pa, P_low_Pa},
                    {names.P_up_Pa, P_up_Pa}});
  return K;
}

// Callers divide by K: the specific resistance R_v T_K / K must stay finite too (K itself may be
// a finite subnormal number then).
void check_resistance(double K, double r_pore_m, double porosity, double tortuosity, double T_C,
                      const ArgumentNames& names) {
  // A K that underflowed to zero passes the finite test in permeability and is caught here, as the
  // quotient becomes infinite.
  const double resistance = kVapourGasConstant * kelvin(T_C) / K;
  if (!std::isfinite(resistance)) [[unlikely]]
    require_finite(resistance, "the specific resistance (1/s)",
                   {{names.r_pore_m, r_pore_m}, {names.porosity, porosity}, {names.tortuosity, tortuosity},
                    {names.T_C, T_C}});
}

}  // namespace

double effective_vapor_permeability(double r_pore_m, double porosity, double tortuosity, double T_C,
                                    double P_low_Pa, double P_up_Pa, const ArgumentNames& names) {
  require_in_interval(r_pore_m, "Pore radius", above(0.0), "m");
  require_in_interval(porosity, "Porosity", open_closed(0.0, 1.0));
  // A path-length ratio: no pore is shorter than the layer it crosses.
  require_in_interval(tortuosity, "Tortuosity", at_least(1.0));
  check_state(T_C, P_low_Pa, P_up_Pa, names);
  const double K = permeability(r_pore_m, porosity, tortuosity, T_C, P_low_Pa, P_up_Pa, names);
  check_resistance(K, r_pore_m, porosity, tortuosity, T_C, names);
  return K;
}

AcceptedCake accept_cake(double r_pore_m, double porosity, double tortuosity, double T_max_C,
                         const ArgumentNames& names) {
  const double K = effective_vapor_permeability(r_pore_m, porosity, tortuosity, T_max_C, 0.0, 0.0, names);
  const bool margin = kVapourGasConstant * kelvin(T_max_C) / K <= std::numeric_limits<double>::max() / 4.0;
  // Minus infinity makes the temperature comparison in the accepted-cake overload fail for every
  // finite T_C, so the check runs on each call. names holds bare pointers, so its strings must
  // outlive the cake.
  return {r_pore_m, porosity, tortuosity, margin ? T_max_C : -std::numeric_limits<double>::infinity(), names};
}

double effective_vapor_permeability(const AcceptedCake& cake, double T_C, double P_low_Pa, double P_up_Pa) {
  check_state(T_C, P_low_Pa, P_up_Pa, cake.names);
  const double K = permeability(cake.r_pore_m, cake.porosity, cake.tortuosity, T_C, P_low_Pa, P_up_Pa, cake.names);
  // A cake proven up to 20 °C skips the check at -10 °C and runs it at 25 °C.
  if (!(T_C <= cake.resistance_proven_to_C)) [[unlikely]]
    check_resistance(K, cake.r_pore_m, cake.porosity, cake.tortuosity, T_C, cake.names);
  return K;
}

}  // namespace kv::porous_media
