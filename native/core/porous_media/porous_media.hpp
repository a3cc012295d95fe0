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

}  // namespace kv::porous_media
