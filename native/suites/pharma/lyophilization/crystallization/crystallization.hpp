#pragma once
// Crystallising bulking agent (mannitol): isothermal JMAK (Avrami)
// crystallinity during an anneal hold, the collapse temperature interpolated
// between the amorphous and the crystalline cake, the pore-radius multiplier
// of the crystalline skeleton, and the collapse temperature a formulation uses.
#include <optional>
#include "common/constants.hpp"

namespace kv::lyo::crystallization {

// Universal gas constant, J/(mol·K).
inline constexpr double R_GAS = ::kv::constants::kGasConstant;
// JMAK constants of mannitol: pre-exponential factor (1/s), activation energy (J/mol), Avrami exponent.
inline constexpr double MANNITOL_A = 1e14;
inline constexpr double MANNITOL_EA = 83000.0;
inline constexpr double MANNITOL_N = 1.5;
// Collapse temperatures of the fully amorphous and the fully crystalline cake, °C.
inline constexpr double T_COLLAPSE_AMORPHOUS = -35.0;
inline constexpr double T_COLLAPSE_CRYSTALLINE = 10.0;

// Crystallinity fraction in [0, 1] after an isothermal hold of t (s) at T (°C):
// X = 1 - exp(-(k t)^n), k = A exp(-Ea / (R (T + 273.16))). ValueError for A, Ea or n <= 0,
// t < 0 and a T at or below absolute zero (named `T_name`, as the caller's user knows it).
double mannitol_crystallization_fraction(double T, double t, double A = MANNITOL_A, double Ea = MANNITOL_EA,
                                         double n = MANNITOL_N, const char* T_name = "T");

// The anneal of a freeze recipe: temperature (°C) and hold (min; nullopt: the
// recipe holds no value there).
struct AnnealHold {
  double temperature_C = 0.0;
  std::optional<double> hold_min;
};

// Crystallinity reached during the anneal hold; 0 without an anneal. An anneal temperature at
// or below absolute zero is refused naming the recipe's anneal_temperature_C.
double crystallinity_after_anneal(const std::optional<AnnealHold>& anneal, double A = MANNITOL_A,
                                  double Ea = MANNITOL_EA, double n = MANNITOL_N);

// Collapse temperature (°C) at crystallinity X_cryst in [0, 1], linear between the two limits.
double collapse_temperature_from_crystallinity(double X_cryst, double T_collapse_amorphous = T_COLLAPSE_AMORPHOUS,
                                               double T_collapse_crystalline = T_COLLAPSE_CRYSTALLINE);

// Pore-radius multiplier of the crystalline skeleton: 1.0 (amorphous) to 1.5 (crystalline).
double rp_modifier_from_crystallinity(double X_cryst);

// Collapse temperature (°C) that a formulation uses: its configured value unless
// it has a crystallising excipient; then the configured value is the amorphous
// limit and X_cryst (nullopt: the crystallinity after the recipe's anneal) sets
// the shift towards the crystalline limit.
double effective_collapse_temperature(bool crystallizing_excipient, double collapse_temperature_C,
                                      std::optional<double> X_cryst, const std::optional<AnnealHold>& anneal);

}  // namespace kv::lyo::crystallization
