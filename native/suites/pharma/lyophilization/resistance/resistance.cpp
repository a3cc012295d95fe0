/*
 * Divides R_v T by an effective vapour permeability to get the specific resistance of the dried
 * cake, then scales it with dried thickness by the chosen model. The saturation pressure and the
 * permeability come from the caller's services when these are set, and from the native
 * correlations otherwise. The specific-resistance functions differ only in how much is already
 * known on entry, and they all meet in resistance_of. dried_layer_resistance sits on top and tests
 * its arguments first, because the functions below it test nothing themselves.
 */
#include "suites/pharma/lyophilization/resistance/resistance.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "core/porous_media/porous_media.hpp"

namespace kv::lyo::resistance {

using text::format_msg;

namespace {

// A pressure below the floor (zero and negative included) goes in as the floor; NaN stays NaN.
double floored(double pressure) { return kPressureFloor > pressure ? kPressureFloor : pressure; }

// Works in kelvin: -20 °C enters the numerator as 253.16 K. J/kg over m²/s leaves 1/s.
double resistance_of(double temperature, double k_eff) {
  return checked_div(kVapourGasConstant * (temperature + kKelvinOffset), k_eff);
}

}  // namespace

double specific_resistance_from_pore_radius(const Services& services, double pore_radius, double porosity,
                                            double tortuosity, double temperature, double pressure) {
  // A p_sat service receives the temperature alone; the native correlation also gets the name its
  // errors should give that argument.
  const double p_w = services.p_sat ? services.p_sat(temperature)
                                    : phase_equilibrium::ice_saturation_pressure(temperature, kArgumentNames.T_C);
  return specific_resistance_from_pore_radius_at(services, pore_radius, porosity, tortuosity, temperature, pressure,
                                                 p_w);
}

double specific_resistance_from_pore_radius_at(const Services& services, double pore_radius, double porosity,
                                               double tortuosity, double temperature, double pressure,
                                               double p_w, const porous_media::ArgumentNames& names) {
  // The floor applies ahead of the choice of permeability, so a replacement service also sees 1 Pa
  // when the chamber pressure is 0.2 Pa.
  const double p_low = floored(pressure);
  const double k_eff =
      services.k_eff ? services.k_eff(pore_radius, porosity, tortuosity, temperature, p_low, p_w)
                     : porous_media::effective_vapor_permeability(pore_radius, porosity, tortuosity, temperature,
                                                                  p_low, p_w, names);
  return resistance_of(temperature, k_eff);
}

double specific_resistance_at(const porous_media::AcceptedCake& cake, double temperature, double pressure,
                              double p_w) {
  return resistance_of(temperature,
                       porous_media::effective_vapor_permeability(cake, temperature, floored(pressure), p_w));
}

double specific_resistance_from_pore_radius(double pore_radius, double porosity, double tortuosity,
                                            double temperature, double pressure) {
  return specific_resistance_from_pore_radius(Services{}, pore_radius, porosity, tortuosity, temperature,
                                              pressure);
}

ModelName model_named(const std::string& name) {
  ModelName m;
  m.text = name;
  // An unmatched name is no error yet: it is kept with its text, and dried_layer_resistance
  // reports it.
  m.kind = name == "permeability"     ? Model::Permeability
           : name == "power_law"      ? Model::PowerLaw
           : name == "collapse_aware" ? Model::CollapseAware
                                      : Model::Unknown;
  return m;
}

double dried_layer_resistance(double X, double L, double pore_radius, double porosity, double tortuosity,
                              double temperature, double pressure, const ModelName& model,
                              const ModelOptions& options, const Services& services) {
  if (L <= 0) throw ValueError(format_msg("Total height L must be > 0 m; got {} m.", L));
  // Written as a negated range so that NaN in X or L fails it too; a NaN L passes the test above.
  // X = L, the fully dried fill, is accepted.
  if (!(X > 0 && X <= L)) throw ValueError(format_msg("Dried thickness X must be in (0, {}] m; got {} m.", L, X));
  if (pore_radius <= 0 || !(porosity > 0 && porosity < 1) || tortuosity < 1)
    throw ValueError(format_msg(
        "Require pore_radius>0, porosity in (0,1), tortuosity>=1; got r_p={}, eps={}, tau={}.", pore_radius,
        porosity, tortuosity));
  const double n = options.power_law_exponent;
  if (n <= 0) throw ValueError(format_msg("Power-law exponent must be > 0; got {}.", n));

  // Runs before the model is looked at, so an error from a service takes precedence over an
  // unknown model name.
  const double s_r =
      specific_resistance_from_pore_radius(services, pore_radius, porosity, tortuosity, temperature, pressure);
  switch (model.kind) {
    case Model::Permeability:
      return s_r * X;
    case Model::PowerLaw:
    case Model::CollapseAware: {
      const double fraction = X / L;
      // s_r * L is the resistance of the fully dried fill. With n = 1 this matches the
      // permeability model up to rounding; with n = 2 and X/L = 0.5 it is a quarter of s_r * L,
      // half of what that model gives.
      double rp = (s_r * L) * std::pow(fraction, n);
      // The comparison is strict and the factor is a jump, not a ramp. With the defaults, X/L =
      // 0.8 stays unscaled, while 0.9 gives 0.9 * 3 = 2.7 times s_r * L.
      if (model.kind == Model::CollapseAware && fraction > options.collapse_threshold_fraction)
        rp = rp * options.collapse_resistance_factor;
      return rp;
    }
    case Model::Unknown:
      break;
  }
  throw ValueError(format_msg(
      "Unknown resistance model '{}'. Expected: permeability, power_law, collapse_aware.", model.text));
}

}  // namespace kv::lyo::resistance
