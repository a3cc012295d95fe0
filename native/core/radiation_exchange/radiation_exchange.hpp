// Radiative exchange in a furnace chamber: Hottel's mean beam length, the
// H2O/CO2 pressure-path lengths of a flue gas, and the weighted-sum-of-grey-gases
// emissivity of Smith, Shen & Friedman (1982) for H2O/CO2 = 2.
#pragma once

namespace kv::radiation {

// L_e = 3.6·V/A (m); A not > 0 or V not >= 0 (a NaN included) raises ValueError by the
// range rule of common/range.hpp.
double mean_beam_length(double volume, double area);

struct PressureLength {
  double p_h2o_atm, p_co2_atm, p_h2o_L, p_co2_L, p_total_L;
};

// `h2o`, `co2` and `total` are the composition's H2O, CO2 and sum of all its
// values (any consistent amount); total not > 0, L or p_total_atm not >= 0 (a NaN
// included) or a path length that leaves the double range raises ValueError.
PressureLength flue_gas_pressure_length(double h2o, double co2, double total, double length, double p_total_atm);

// Total emissivity at T_K (clamped to 600..2400 K) and path length pL (atm·m); T_K not
// > 0 K or pL not >= 0 (a NaN included) raises ValueError by the range rule.
double gas_emissivity_wsgg(double t_kelvin, double p_total_L);

}  // namespace kv::radiation
