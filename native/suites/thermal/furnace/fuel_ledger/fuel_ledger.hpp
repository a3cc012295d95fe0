#pragma once
// Closed-form steady-state heat balance of a fuel-fired furnace:
// Q_fuel = Q_useful + Q_flue + Q_wall + Q_other, solved for the fuel mass flow;
// and the assessments built on it: saving potentials, flue oxygen and O2 trim,
// gas radiation and zonal temperature uniformity.
#include <optional>
#include <span>
#include <vector>

#include "common/range.hpp"

namespace kv::furnace {

struct BalanceInputs {
  double lhv_mj_kg;     // lower heating value, MJ/kg
  double actual_air;    // kg air per kg fuel
  double flue_temp_c;   // flue-gas temperature
  double ambient_c;     // ambient temperature
  double useful_kw;     // useful heat load
  double wall_kw;       // wall loss
  double cp_flue;       // kJ/(kg K)
  double other_fraction;
};

struct BalanceFigures {
  double fuel_input;
  double useful;
  double flue_gas;
  double wall_loss;
  double other;
  double mdot_fuel;
  double mdot_flue;
  double residual;
  double efficiency;
};

// The operating point a balance can describe, checked before any loss is worked
// out: finite temperatures and load, operating and ambient temperatures above
// absolute zero, then by the range rule a furnace hotter than ambient, a flue gas
// leaving hotter than ambient and a useful load that is not negative. flue_c is
// the stack temperature used: the given one, or 0.7 x operating when none is
// given (flue_given false; the message then says so). Raises kv::ValueError
// naming the field and its value.
void check_operating_point(double operating_c, double flue_c, bool flue_given, double ambient_c,
                           double useful_kw);

// The stack temperature a design uses: the given one, or 0.7 x operating.
inline double design_flue_temp(double operating_c, std::optional<double> given_c) {
  return given_c ? *given_c : 0.7 * operating_c;
}

// A wall area as the balance and the radiation assessment read it: a finite number >= 0 m²
// (wall_area_m2, by the range rule).
inline constexpr Interval kWallArea = finite(at_least(0.0));

// Raises kv::ValueError when the fuel's lower heating value is not a finite number or another
// term of the denominator (actual air, cp_flue, other_fraction) is NaN; when the flue and
// other losses leave nothing for the load, the denominator (heat per kg of fuel left for the
// load and the wall) not positive: "heat balance infeasible: ...", which is also the answer
// for every heating value <= 0, the flue gas leaving hotter than the air; when the wall loss
// or the fuel input is not a finite number (a load or wall too large). kv::ZeroDivisionError
// when the fuel input comes out exactly zero.
BalanceFigures solve_balance(const BalanceInputs& in);

// Loss through a cylindrical shell (kW): flux (W/m2) over pi * D * L; D none
// or zero counts as 0.0, L none or zero as 1.0 (callers pass 0.0 for none).
double cylinder_loss_kw(double heat_flux, double diameter, double length);

// ------------------------------------------------------------ saving potentials

// A saving as a share of the fuel input, %: kw / fuel_input * 100 (ZeroDivisionError at 0).
double saving_pct(double kw, double fuel_input);

struct SavingInputs {
  double fuel_input;        // kW
  double flue_gas;          // flue-gas loss, kW
  double mdot_fuel;         // kg/s
  double actual_air;        // kg air per kg fuel
  double theoretical_air;   // kg air per kg fuel
  double ambient_c;
  double excess_air_ratio;  // alpha
  double cp_air;            // kJ/(kg K)
  double preheat_c;         // reference preheated-air temperature
};
struct SavingPotentials {
  double air_preheat_kw;         // heating the combustion air to preheat_c, never negative
  double oxygen_enrichment_kw;   // flue loss saved by alpha - 0.1 (not below 1), never negative
};
SavingPotentials saving_potentials(const SavingInputs& in);

// ------------------------------------------------------------ flue oxygen and O2 trim

// Dry-basis O2 (vol %) from the O2, CO2 and N2 amounts; ValueError naming the species
// for a NaN amount, and "flue composition has no dry-gas species" when their sum is not
// positive.
double flue_o2_dry_pct(double o2, double co2, double n2);

struct TrimFigures {
  double efficiency_gain_pct;
  double fuel_input_before_kw;
  double fuel_input_after_kw;
  double fuel_saving_kw;
  double fuel_saving_pct;   // 0 when the fuel input before is 0
  double annual_saving_kwh;
  double annual_saving_yuan;
};
TrimFigures trim_figures(double fuel_before_kw, double fuel_after_kw, double efficiency_before,
                         double efficiency_after, double hours, double price);

// ------------------------------------------------------------ gas radiation

// Gas-to-load radiation of the flame gas at t_gas_k onto the load at t_load_k
// (kelvin), gas emissivity eps_gas, wall emissivity eps_wall, over area_m2,
// with the convective coefficient h_conv (W/(m2 K)) for the radiation share.
// The wall emissivity is the design's inner_emissivity, checked as the wall checks it.
struct GasRadiation {
  double effective_emissivity;
  double flux_w_m2;
  double power_kw;
  double h_rad_w_m2k;        // 0 when the gas is not hotter than the load
  double h_conv_w_m2k;       // as given
  double radiation_share_pct;
};
GasRadiation gas_radiation(double sigma, double t_gas_k, double t_load_k, double eps_gas, double eps_wall,
                           double area_m2, double h_conv);

// ------------------------------------------------------------ zonal uniformity

// Spread, deviation and the +/-25 K band of zone temperatures (°C) about a target.
// The mean and standard deviation sum as the interpreter's sum() does; for one
// zone the spread and deviation are 0 and the uniformity index 1.
struct ZonalFigures {
  double max_c, min_c, mean_c, spread_c, std_c, uniformity_index, max_deviation_c;
  bool meets_band;
};
// `t` must not be empty; a zone temperature at or below absolute zero is refused, named
// zone_temperatures_c[i].
ZonalFigures zonal_figures(std::span<const double> t, double target_c);

}  // namespace kv::furnace
