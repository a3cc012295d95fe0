#include "combustion_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/compensated_sum.hpp"
#include "numerics/roots.hpp"

namespace kv::combustion {
namespace {

// Standard enthalpies of formation, kJ/kmol (JANAF), product water as vapour.
constexpr double kHfCO2 = -393522.0, kHfH2O = -241826.0, kHfSO2 = -296842.0;
// Latent heat of the fuel moisture at 25 degrees C, MJ/kg.
constexpr double kLatentMoisture = 2.442;

constexpr std::array<double, 7> kT = {298.15, 500.0, 1000.0, 1500.0, 2000.0, 2500.0, 3000.0};
constexpr std::array<std::array<double, 7>, 4> kDh = {{
    {0.0, 5912.0, 21463.0, 38405.0, 56137.0, 74312.0, 92715.0},     // N2
    {0.0, 6088.0, 22707.0, 40610.0, 59199.0, 78432.0, 98013.0},     // O2
    {0.0, 8305.0, 33397.0, 61705.0, 91439.0, 121926.0, 152853.0},   // CO2
    {0.0, 6922.0, 26000.0, 48151.0, 72788.0, 98964.0, 126549.0},    // H2O
}};
constexpr std::array<double, 4> kCp298 = {29.12, 29.38, 37.13, 33.59};

constexpr double kTLow = 200.0, kTHigh = 6000.0;

void check_combustion_alpha(double alpha) {
  require_in_interval(alpha, "excess_air_ratio", finite_number());
  if (alpha < 1.0)
    throw ValueError(text::format_msg(
        "excess_air_ratio = {} < 1: sub-stoichiometric combustion is not modelled", text::repr(alpha)));
}

constexpr const char* kNotPercent = "the analysis is in mass fractions (kg per kg of fuel), not percent";

}  // namespace

void check_fraction(std::string_view constituent, double value) {
  // Above 1 (and finite), the fraction was most likely typed in percent.
  require_in_interval(value, [constituent] { return "composition['" + std::string(constituent) + "']"; },
                      closed(0.0, 1.0), {}, std::isfinite(value) && value > 1.0 ? kNotPercent : "");
}

void check_total(const Composition& c) {
  // kMaxTotalFraction leaves a little slack for analyses rounded to the last digit.
  // The sum is compensated, as the interpreter's sum() forms it: close to the exact
  // sum of the fractions as stored, rounded once. Fractions whose decimals add up to
  // the limit may still come out an ulp above it: each stored fraction is off its
  // decimal by up to half an ulp of itself, and the sum is rounded once more, about
  // one ulp of the total in all. Four times that is allowed; 1.011 is far beyond.
  constexpr double kRoundingOfTheSum = 4.0 * std::numeric_limits<double>::epsilon() * kMaxTotalFraction;
  num::CompensatedSum sum;
  for (double f : {c.C, c.H, c.O, c.N, c.S, c.ash, c.moisture}) sum.add(f);
  const double total = sum.value();
  if (total > kMaxTotalFraction + kRoundingOfTheSum)
    refuse_out_of_range(total, "sum(composition.values())", at_most(kMaxTotalFraction), {}, kNotPercent);
}

double oxygen_demand(const Composition& c) {
  return std::max(0.0, c.C / kMC + c.H / (2.0 * kMH2) + c.S / kMS - c.O / kMO2);
}

double stoichiometric_air(const Composition& c) { return oxygen_demand(c) * kMAir / kXO2Air; }

double actual_air(const Composition& c, double alpha) {
  require_in_interval(alpha, "excess_air_ratio", finite(above(0.0)));
  const double air = alpha * stoichiometric_air(c);
  require_finite(air, "the actual air (kg/kg fuel)", {{"excess_air_ratio", alpha}});
  return air;
}

FlueGas flue_gas_moles(const Composition& c, double alpha) {
  check_combustion_alpha(alpha);
  const double n_o2 = oxygen_demand(c);
  FlueGas f;
  f.co2 = c.C / kMC;
  f.h2o = c.H / kMH2 + c.moisture / kMH2O;
  f.so2 = c.S / kMS;
  f.n2 = kN2PerO2 * alpha * n_o2 + c.N / kMN2;
  f.o2 = (alpha - 1.0) * n_o2;
  return f;
}

FlueGas flue_gas_composition(const Composition& c, double alpha) {
  FlueGas f = flue_gas_moles(c, alpha);
  const double total = f.co2 + f.h2o + f.so2 + f.n2 + f.o2;
  if (!(total > 0.0)) throw ValueError("composition gives no flue gas (zero total moles)");
  require_finite(total, "the flue-gas amount (kmol/kg fuel)", {{"excess_air_ratio", alpha}});
  return {f.co2 / total, f.h2o / total, f.so2 / total, f.n2 / total, f.o2 / total};
}

double lhv_from_composition(const Composition& c, double hf_kj_per_kg) {
  require_in_interval(hf_kj_per_kg, "fuel_hf_kj_per_kg", finite_number());
  const double products = (c.C / kMC) * kHfCO2 + (c.H / kMH2) * kHfH2O + (c.S / kMS) * kHfSO2;
  return (hf_kj_per_kg - products) / 1000.0 - kLatentMoisture * c.moisture;
}

namespace {

// The lower heating value of a fuel that must release heat on burning, refused unless positive.
double heat_releasing_lhv(const Composition& c, double hf_kj_per_kg) {
  const double lhv = lhv_from_composition(c, hf_kj_per_kg);
  // A wet fuel (a sludge of 90 % water) has a negative net calorific value: burning it takes
  // more heat to evaporate its water than its combustibles give, and no flame is hotter than
  // the air it starts from. A heat of formation typed in J/kg rather than kJ/kg gives the same.
  if (!(lhv > 0.0))
    throw ValueError(text::format_msg(
        "the composition (moisture = {}) with fuel_hf_kj_per_kg = {} has a lower heating value of {} MJ/kg: "
        "the fuel releases no net heat on burning, so it has no adiabatic flame temperature",
        c.moisture, hf_kj_per_kg, lhv));
  return lhv;
}

}  // namespace

double sensible_enthalpy(Species s, double T_K) {
  const auto i = static_cast<size_t>(s);
  const auto& h = kDh[i];
  if (T_K <= kT[0]) return kCp298[i] * (T_K - kT[0]);
  size_t k = 1;
  while (k < kT.size() - 1 && T_K > kT[k]) ++k;
  // Segment [k-1, k]; beyond the last point the last segment is extended.
  return h[k - 1] + (h[k] - h[k - 1]) * (T_K - kT[k - 1]) / (kT[k] - kT[k - 1]);
}

double adiabatic_flame_temperature(const Composition& c, double alpha, double t_air_c, double hf_kj_per_kg) {
  const FlueGas f = flue_gas_moles(c, alpha);
  require_above_absolute_zero("T_air", t_air_c);
  require_in_interval(t_air_c, "T_air", finite_number());
  const double total = f.co2 + f.h2o + f.so2 + f.n2 + f.o2;
  if (!(total > 0.0)) throw ValueError("composition gives no flue gas (zero total moles)");
  const double n_o2_air = alpha * oxygen_demand(c);
  const double n_n2_air = kN2PerO2 * n_o2_air;
  const double t_air_k = t_air_c + kKelvin;
  const double rhs = heat_releasing_lhv(c, hf_kj_per_kg) * 1000.0 +
                     n_o2_air * sensible_enthalpy(Species::O2, t_air_k) +
                     n_n2_air * sensible_enthalpy(Species::N2, t_air_k);
  auto balance = [&](double T) {
    const double co2_like = sensible_enthalpy(Species::CO2, T);
    const double lhs = (f.co2 + f.so2) * co2_like + f.h2o * sensible_enthalpy(Species::H2O, T) +
                       f.n2 * sensible_enthalpy(Species::N2, T) + f.o2 * sensible_enthalpy(Species::O2, T);
    return lhs - rhs;
  };
  const double fa = balance(kTLow), fb = balance(kTHigh);
  if (!(fa <= 0.0 && fb >= 0.0))
    throw ValueError(text::format_msg(
        "adiabatic flame temperature outside [{}, {}] K: the energy balance has no root there",
        text::repr(kTLow), text::repr(kTHigh)));
  return num::brentq(balance, kTLow, kTHigh) - kKelvin;
}

}  // namespace kv::combustion
