#pragma once
// Mass-transfer resistance of the dried cake in primary drying. The sublimation flux is
// m_dot = (P_w(T_front) - P_chamber) / R_p with m_dot in kg/(m² s), pressures in Pa and R_p
// in m/s. The specific resistance R_v T / K_eff (1/s, per metre of dried layer) follows
// from the cake's pore radius, porosity and tortuosity through the dusty-gas permeability;
// R_p(X) is available in three models: "permeability", "power_law", "collapse_aware".
#include <functional>
#include <string>
#include "common/constants.hpp"
#include "core/porous_media/porous_media.hpp"

namespace kv::lyo::resistance {

inline constexpr double kVapourGasConstant = ::kv::constants::kVapourGasConstant;  // R_v of water vapour, J/(kg K)
inline constexpr double kCollapseFactor = 3.0;       // resistance multiplier of a collapsed cake
inline constexpr double kCollapseFraction = 0.8;     // X/L beyond which the cake counts as collapsed
inline constexpr double kKelvinOffset = ::kv::constants::kTriplePointOffset;      // °C to K
inline constexpr double kPressureFloor = 1.0;        // Pa, lowest chamber pressure given to the permeability

// Saturation vapour pressure over ice in Pa at a temperature in °C.
using SaturationPressure = std::function<double(double T_C)>;
// Effective vapour permeability in m²/s: (pore radius m, porosity, tortuosity, T °C, P_low Pa, P_up Pa).
using Permeability = std::function<double(double, double, double, double, double, double)>;

// The two services the resistance is computed from; an empty member stands for the native
// correlation (kelvane.core.phase_equilibrium, kelvane.core.porous_media).
struct Services {
  SaturationPressure p_sat;
  Permeability k_eff;
};

// What the permeability's overflow errors call its arguments here: this module's parameters
// (the upper pressure is the ice saturation pressure at the temperature).
inline constexpr porous_media::ArgumentNames kArgumentNames{"pore_radius", "porosity", "tortuosity",
                                                            "temperature", "pressure", "p_ice(temperature)"};

// Specific resistance R_v (T + 273.16) / K_eff in 1/s of a cake with pore radius (m), porosity
// and tortuosity at temperature (°C) and chamber pressure (Pa, floored at 1 Pa for the
// permeability, whose upper pressure is the ice saturation pressure at the temperature).
// Tests nothing itself; the services' errors pass through. Times a dried thickness in m it
// gives R_p in m/s.
double specific_resistance_from_pore_radius(double pore_radius, double porosity, double tortuosity,
                                            double temperature, double pressure);
double specific_resistance_from_pore_radius(const Services& services, double pore_radius, double porosity,
                                            double tortuosity, double temperature, double pressure);
// Same, with the ice saturation pressure at the temperature (Pa) already known: the
// permeability service is the only one called. `names` are what the native permeability's
// overflow errors call the arguments (a caller's own parameters or record fields).
double specific_resistance_from_pore_radius_at(const Services& services, double pore_radius, double porosity,
                                               double tortuosity, double temperature, double pressure,
                                               double saturation_pressure,
                                               const porous_media::ArgumentNames& names = kArgumentNames);
// Same with the native permeability of a cake accepted before a loop over its states
// (porous_media::accept_cake): what the acceptance proved is not checked again.
double specific_resistance_at(const porous_media::AcceptedCake& cake, double temperature, double pressure,
                              double saturation_pressure);

enum class Model { Permeability, PowerLaw, CollapseAware, Unknown };

// A model as the caller named it: which one it is, and its text for the error message.
struct ModelName {
  Model kind = Model::Permeability;
  std::string text = "permeability";
};
// The model called exactly `name` (case-sensitive), Unknown otherwise.
ModelName model_named(const std::string& name);

// Parameters of the power-law and collapse-aware models.
struct ModelOptions {
  double power_law_exponent = 1.0;                         // n of R_p0 (X/L)^n
  double collapse_resistance_factor = kCollapseFactor;     // applied once X/L > the threshold
  double collapse_threshold_fraction = kCollapseFraction;  // X/L
};

// R_p in m/s at dried thickness X (m) of a fill of height L (m), front temperature (°C) and
// chamber pressure (Pa). Throws the ValueError of the first failing test (L > 0, X in (0, L],
// cake parameters, exponent > 0) before any service is called, and the unknown-model
// ValueError after the specific resistance has been computed.
double dried_layer_resistance(double X, double L, double pore_radius, double porosity, double tortuosity,
                              double temperature, double pressure, const ModelName& model,
                              const ModelOptions& options = {}, const Services& services = {});

}  // namespace kv::lyo::resistance
