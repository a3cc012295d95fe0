#pragma once
#include <string_view>

#include "common/constants.hpp"
// Complete combustion of a fuel given as mass fractions: oxygen demand,
// stoichiometric and actual air, wet flue-gas mole fractions, lower heating
// value from enthalpies of formation, and the adiabatic flame temperature
// (no dissociation). Results are per kg of the composition as given (no
// renormalisation).

namespace kv::combustion {

// Molar masses, kg/kmol.
inline constexpr double kMC = 12.011, kMH2 = 2.016, kMS = 32.06, kMO2 = 31.998, kMN2 = 28.013,
                        kMH2O = 18.015;
// Dry air: O2 mole fraction, molar mass, N2 (argon lumped) per O2.
inline constexpr double kXO2Air = 0.2095, kMAir = 28.965, kN2PerO2 = 3.7733;
inline constexpr double kKelvin = ::kv::constants::kCelsiusOffset;

// Mass fractions, kg per kg of fuel; missing constituents are 0.
struct Composition {
  double C = 0.0, H = 0.0, O = 0.0, N = 0.0, S = 0.0, ash = 0.0, moisture = 0.0;
};

// Flue gas of complete combustion, wet basis.
struct FlueGas {
  double co2 = 0.0, h2o = 0.0, so2 = 0.0, n2 = 0.0, o2 = 0.0;
};

// Largest sum of the mass fractions of a composition.
inline constexpr double kMaxTotalFraction = 1.01;

// The mass fraction of `constituent` ("C"), in [0, 1] by the range rule of common/range.hpp
// (a NaN and an infinity refused with it), named "composition['C']"; a finite fraction above 1
// is said to be most likely percent. The name is built only for a refusal.
void check_fraction(std::string_view constituent, double value);
// Raises ValueError when the fractions sum above kMaxTotalFraction (an analysis in percent),
// beyond the rounding of the sum of fractions whose decimals add up to it.
void check_total(const Composition& c);

// n_O2 = max(0, C/12.011 + H/4.032 + S/32.06 - O/31.998), kmol O2 per kg fuel.
double oxygen_demand(const Composition& c);
// kg air per kg fuel.
double stoichiometric_air(const Composition& c);
// alpha * stoichiometric_air; alpha must be a finite number > 0 (by the range rule).
double actual_air(const Composition& c, double alpha);
// Flue amounts in kmol per kg fuel; alpha a finite number (by the range rule) and >= 1.
FlueGas flue_gas_moles(const Composition& c, double alpha);
// Wet mole fractions summing to 1; zero total moles raise ValueError.
FlueGas flue_gas_composition(const Composition& c, double alpha);
// Lower heating value, MJ/kg; hf is the fuel's enthalpy of formation, kJ/kg (a NaN or an
// infinity is refused, naming fuel_hf_kj_per_kg).
// Negative for a wet fuel whose water takes more heat to evaporate than its combustibles give.
double lhv_from_composition(const Composition& c, double hf_kj_per_kg);
// Sensible enthalpy h(T) - h(298.15 K) in kJ/kmol of N2, O2, CO2 (also used for SO2), H2O.
enum class Species { N2, O2, CO2, H2O };
double sensible_enthalpy(Species s, double T_K);
// Adiabatic flame temperature, degrees C, air at t_air_c (above absolute zero, finite);
// ValueError for a fuel whose lower heating value is not positive (it releases no net heat
// on burning).
double adiabatic_flame_temperature(const Composition& c, double alpha, double t_air_c, double hf_kj_per_kg);

}  // namespace kv::combustion
