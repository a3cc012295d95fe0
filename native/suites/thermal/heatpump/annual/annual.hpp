#pragma once
// Annual bin simulation of a heat pump: the heating and cooling part-load
// lines, the bin cycle temperatures and COPs, the defrost penalty of the frost
// band, the part-load COPs of the IPLV and the seasonal energy sums.
// Temperatures °C, capacities kW, energies kWh.
#include <array>
#include <optional>
#include <vector>

#include "numerics/compensated_sum.hpp"

namespace kv::annual {

// x limited to [0, 1]; NaN stays NaN.
double clip01(double x);

// The design cooling duty of the heat-pump input (its cooling_capacity field, kW):
// returned when it is at least 0, else ValueError naming the field and its value.
double checked_cooling_capacity(double kw);

// Heating part-load fraction: 1 at and below the design temperature, 0 at and
// above the balance temperature, linear between. ZeroDivisionError when equal.
double heating_load(double t_out, double balance_c, double design_c);
// Cooling part-load fraction: 0 at and below the balance temperature, 1 at and
// above the design temperature, linear between. ZeroDivisionError when equal.
double cooling_load(double t_out, double balance_c, double design_c);

struct Defrost {
  double t_min = 0.0;      // °C, frost band lower end (inclusive)
  double t_max = 0.0;      // °C, upper end (inclusive)
  double fraction = 0.0;   // share of a frost hour spent defrosting
  double recovery = 0.0;   // share of the defrost heat not lost
};
// cop·(1 − fraction·(1 − recovery)) inside the band, cop elsewhere; nothing clamped.
double defrost_penalty(double cop, double t_out, const Defrost& d);

// Bin cycle temperatures. Heating: the evaporator sits `slide` K below the outdoor
// air, not below -40 °C; the bin has no cycle (nullopt) unless it stays more than
// 1 K below the condensing temperature. Cooling: the condenser sits `slide` K
// above, not above 70 °C, and must stay more than 1 K above the evaporating one.
std::optional<double> heating_evaporating_temp(double t_out, double slide, double t_cond);
std::optional<double> cooling_condensing_temp(double t_out, double slide, double t_evap);

// Heating COP of a solved bin: capacity / compressor power; nullopt (a skipped
// bin) when the power is not positive.
std::optional<double> heating_cop(double heating_capacity_kw, double compressor_power_kw);

// The part-load ratios of the IPLV, in the order the standard lists them.
inline constexpr std::array<double, 4> kIplvPartLoads = {1.0, 0.75, 0.5, 0.25};
// COP at part load plr with part-load factor plf: cop_full * plr / plf
// (ZeroDivisionError for plf 0).
double part_load_cop(double cop_full, double plr, double plf);

// Delivered heat and electricity over bins, summed as the interpreter's sum():
// each bin delivers hours * load_fraction * capacity; a positive COP draws
// delivered / cop (a bin with COP <= 0 draws nothing).
class BinEnergy {
 public:
  // Adds one bin; returns its delivered energy.
  double add(double hours, double load_fraction, double capacity_kw, double cop);
  double delivered() const { return delivered_.value(); }
  double electricity() const { return electricity_.value(); }

 private:
  kv::num::CompensatedSum delivered_, electricity_;
};

// Seasonal COP: delivered / electricity, nullopt without electricity.
std::optional<double> seasonal_cop(double delivered_kwh, double electricity_kwh);

// Bin edges from..to (°C) inclusive, every 2 K.
std::vector<double> bin_edges(int from, int to);

}  // namespace kv::annual
