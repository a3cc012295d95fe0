#include "core/porous_media/porous_media.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/temperature.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "common/constants.hpp"

namespace kv::porous_media {

double effective_vapor_permeability(double r_pore_m, double porosity, double tortuosity, double T_C,
                                    double P_low_Pa, double P_up_Pa, const ArgumentNames& names) {
  using text::format_msg;
  require_in_interval(r_pore_m, "Pore radius", above(0.0), "m");
  require_in_interval(porosity, "Porosity", open_closed(0.0, 1.0));
  // A path-length ratio: no pore is shorter than the layer it crosses.
  require_in_interval(tortuosity, "Tortuosity", at_least(1.0));
  require_temperature(names.T_C, T_C);
  const double T_K = T_C + kv::constants::kTriplePointOffset;
  if (!(std::isfinite(P_low_Pa) && P_low_Pa >= 0.0 && std::isfinite(P_up_Pa) && P_up_Pa >= 0.0))
    throw ValueError(format_msg("Pressures must be finite and >= 0 Pa; got P_low={}, P_up={}.", P_low_Pa, P_up_Pa));

  const double D_K = (2.0 * r_pore_m / 3.0) * std::sqrt(8.0 * kVapourGasConstant * T_K / M_PI);
  const double P_mean = (P_low_Pa + P_up_Pa) / 2.0;
  const double mu_v = 9.0e-6 * (T_K / kv::constants::kCelsiusOffset);
  const double viscous = r_pore_m * r_pore_m * P_mean / (8.0 * mu_v);
  const double K = (porosity / tortuosity) * (D_K + viscous);
  require_finite(K, "the effective vapour permeability (m²/s)",
                 {{names.r_pore_m, r_pore_m}, {names.T_C, T_C}, {names.P_low_Pa, P_low_Pa}, {names.P_up_Pa, P_up_Pa}});
  // Callers divide by K: the specific resistance R_v T_K / K must stay finite too (K itself may
  // be a finite subnormal number then).
  require_finite(kVapourGasConstant * T_K / K, "the specific resistance (1/s)",
                 {{names.r_pore_m, r_pore_m}, {names.porosity, porosity}, {names.tortuosity, tortuosity},
                  {names.T_C, T_C}});
  return K;
}

}  // namespace kv::porous_media
