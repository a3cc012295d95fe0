#pragma once
#include "common/constants.hpp"
// Vapour transport through the porous dried cake: the dusty-gas effective permeability
// of a single condensable vapour in cylindrical capillaries.
namespace kv::porous_media {

// Specific gas constant of water vapour, J/(kg K).
inline constexpr double kVapourGasConstant = ::kv::constants::kVapourGasConstant;

// The names the temperature and overflow errors give the six arguments: a caller passes those
// its own users know them by (its parameters, or the fields of its record).
struct ArgumentNames {
  const char* r_pore_m = "r_pore_m";
  const char* porosity = "porosity";
  const char* tortuosity = "tortuosity";
  const char* T_C = "T_C";
  const char* P_low_Pa = "P_low_Pa";
  const char* P_up_Pa = "P_up_Pa";
};

// Effective vapour permeability K_eff in m²/s of a cake with mean pore radius r_pore_m (m),
// porosity (void fraction, (0, 1]) and tortuosity (path-length ratio, >= 1) at T_C (°C, T/K = T_C + 273.16) between
// the pressures P_low_Pa and P_up_Pa: (ε/τ)(D_K + r² P̄/(8 μ_v)), Knudsen plus viscous flow.
// R_v T_K / K_eff is the specific resistance in 1/s. Throws ValueError for an invalid
// argument (checked in argument order, NaN failing every check), and when K_eff or the
// specific resistance leaves the double range, naming (under `names`) the argument that
// drives it there: a wide pore, a hot or dense vapour for K_eff; a narrow pore, a small void
// fraction, a long path or a hot vapour for the resistance.
double effective_vapor_permeability(double r_pore_m, double porosity, double tortuosity, double T_C,
                                    double P_low_Pa, double P_up_Pa, const ArgumentNames& names = {});

// A cake whose pore radius, porosity and tortuosity effective_vapor_permeability has accepted at
// a temperature T_max_C with no pressure, where the specific resistance is largest: it is then
// finite at every temperature up to T_max_C under any pressures (the viscous term only adds to
// K_eff, and R_v T_K / K_eff grows with T_K). Made by accept_cake.
struct AcceptedCake {
  double r_pore_m, porosity, tortuosity;
  // Up to this temperature (°C) the resistance needs no check: T_max_C, or -inf for a resistance
  // so near the double range at T_max_C that rounding at a lower temperature could cross it.
  double resistance_proven_to_C;
  ArgumentNames names;
};
// The cake checked once, as effective_vapor_permeability(r_pore_m, porosity, tortuosity, T_max_C,
// 0, 0, names) checks it: the same errors.
AcceptedCake accept_cake(double r_pore_m, double porosity, double tortuosity, double T_max_C,
                         const ArgumentNames& names = {});
// effective_vapor_permeability of an accepted cake, for a loop over many states of one cake: the
// same value and the same errors, without the checks that the acceptance proved (the cake's
// arguments, and the specific resistance up to resistance_proven_to_C; above that it is checked).
double effective_vapor_permeability(const AcceptedCake& cake, double T_C, double P_low_Pa, double P_up_Pa);

}  // namespace kv::porous_media
