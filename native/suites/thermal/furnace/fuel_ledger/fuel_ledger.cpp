/*
 * Closes a furnace's heat balance for the fuel it must burn, and derives savings, flue oxygen,
 * trim, radiation and zone-uniformity figures from plain numbers. check_operating_point has to run
 * before solve_balance, which counts on the flue gas being hotter than the ambient air. The fuel
 * flow and flue loss from the balance are the kind of input saving_potentials takes. The functions
 * share no state; bad input is reported by throwing, usually with the name of the offending
 * quantity.
 */
#include "fuel_ledger.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/compensated_sum.hpp"
#include "suites/thermal/furnace/wall/wall.hpp"

namespace kv::furnace {

void check_operating_point(double operating_c, double flue_c, bool flue_given, double ambient_c,
                           double useful_kw) {
  // Finiteness comes first so that the comparisons below work on real numbers; ambient_c in
  // particular becomes the lower bound for two of them.
  kv::require_in_interval(operating_c, "operating_temperature", kv::finite_number());
  kv::require_in_interval(ambient_c, "ambient_temp", kv::finite_number());
  kv::require_in_interval(flue_c, "flue_gas_temp", kv::finite_number());
  kv::require_in_interval(useful_kw, "useful_heat_load", kv::finite_number());
  kv::require_above_absolute_zero("operating_temperature", operating_c);
  kv::require_above_absolute_zero("ambient_temp", ambient_c);
  // Both above ambient: the range's lower end is the ambient temperature the caller set.
  kv::require_in_interval(operating_c, "operating_temperature", kv::above(ambient_c), "°C",
                          "the furnace must be hotter than its surroundings (ambient_temp)");
  // The label tells the user when the flue temperature was derived from the operating temperature
  // and not entered, so they know which input to change.
  kv::require_in_interval(flue_c, flue_given ? "flue_gas_temp" : "flue_gas_temp (0.7 x operating_temperature)",
                          kv::above(ambient_c), "°C", "the flue gas must leave hotter than the air it came from (ambient_temp)");
  kv::require_in_interval(useful_kw, "useful_heat_load", kv::at_least(0.0), "kW", "a useful load cannot be negative");
}

BalanceFigures solve_balance(const BalanceInputs& in) {
  if (!std::isfinite(in.wall_kw))
    throw kv::ValueError("the wall loss = " + kv::text::repr(in.wall_kw) +
                         " kW is not a finite number: the wall area or its heat flux is too large");
  // A heating value that is not a finite number gives no denominator to divide by. One that is
  // not positive (a wet sludge) needs no check of its own: the flue gas leaves hotter than the
  // air came in (check_operating_point), so the denominator below is negative and the balance
  // refuses it as infeasible, as it refuses any heating value too small for the losses.
  kv::require_in_interval(in.lhv_mj_kg, "fuel_lhv_mj_kg", kv::finite_number());
  // The other terms of the denominator: a NaN among them would pass its test.
  kv::require_in_interval(in.actual_air, "combustion['actual_air']", kv::any_number());
  kv::require_in_interval(in.cp_flue, "_CP_FLUE", kv::any_number());
  kv::require_in_interval(in.other_fraction, "_OTHER_FRACTION", kv::any_number());
  // Per kg of fuel, the flue gas is the air plus the fuel itself: 17 kg of air gives 18 kg.
  const double m_flue = in.actual_air + 1.0;
  const double lhv_kj = in.lhv_mj_kg * 1000.0;
  const double flue_coeff = (m_flue * in.cp_flue) * (in.flue_temp_c - in.ambient_c);
  // What one kg of fuel leaves for the load and the walls. With 50 MJ/kg, 18 kg of flue gas at cp
  // 1.1, a 775 K rise and 5% other losses it is 47500 - 15345 = 32155 kJ/kg, so 1000 kW needs
  // about 0.031 kg/s.
  const double denom = lhv_kj * (1.0 - in.other_fraction) - flue_coeff;
  if (denom <= 0.0)
    throw kv::ValueError(kv::text::format_msg(
        "heat balance infeasible: flue + other losses exceed fuel LHV (denominator = {:.1f} kJ/kg). "
        "Check flue temp / excess air.",
        denom));
  BalanceFigures out{};
  out.mdot_fuel = (in.useful_kw + in.wall_kw) / denom;
  out.fuel_input = out.mdot_fuel * lhv_kj;
  out.flue_gas = out.mdot_fuel * flue_coeff;
  out.other = in.other_fraction * out.fuel_input;
  out.useful = in.useful_kw;
  out.wall_loss = in.wall_kw;
  // Finite inputs can still overflow, for instance when two huge loads are added, so the results
  // are tested as well.
  if (!std::isfinite(out.fuel_input) || !std::isfinite(out.flue_gas) || !std::isfinite(out.other))
    throw kv::ValueError("the fuel input = " + kv::text::repr(out.fuel_input) +
                         " kW is not a finite number: useful_heat_load = " + kv::text::repr(in.useful_kw) +
                         " kW plus the wall loss = " + kv::text::repr(in.wall_kw) + " kW is too large");
  const double closed = in.useful_kw + out.flue_gas + in.wall_kw + out.other;
  // The fuel flow was solved from this same balance, so the residual, a fraction of the fuel
  // input, should be no more than rounding error. A larger one means a term was changed in one
  // place and not the other.
  out.residual = kv::checked_div(std::fabs(out.fuel_input - closed), out.fuel_input);
  out.efficiency = out.fuel_input > 0.0 ? in.useful_kw / out.fuel_input * 100.0 : 0.0;
  out.mdot_flue = out.mdot_fuel * m_flue;
  return out;
}

double cylinder_loss_kw(double heat_flux, double diameter, double length) {
  // Negative zero also compares equal to 0.0, so it becomes plain zero here.
  const double d = diameter == 0.0 ? 0.0 : diameter;
  // A length of 0 is read as 1, which gives the loss per unit length: a flux of 500 and a diameter
  // of 2 give 500 * 6.283 / 1000 = 3.14 kW. Only the curved side counts, not the ends.
  const double l = length == 0.0 ? 1.0 : length;
  const double area = std::numbers::pi * d * l;
  return heat_flux * area / 1000.0;
}

double saving_pct(double kw, double fuel_input) { return kv::checked_div(kw, fuel_input) * 100.0; }

SavingPotentials saving_potentials(const SavingInputs& in) {
  const double s_air = in.mdot_fuel * in.actual_air * in.cp_air * (in.preheat_c - in.ambient_c);
  // The saving assumes the air ratio is cut by 0.1 but not below 1.0, the theoretical amount: 1.2
  // becomes 1.1, and 1.05 becomes 1.0.
  const double alpha_new = std::max(1.0, in.excess_air_ratio - 0.1);
  // Flue mass after the cut over flue mass before. With 17 kg of theoretical air, 1.2 to 1.1 gives
  // 19.7 / 21.4 = 0.921, saving about 7.9% of the flue loss.
  const double ratio =
      (1.0 + alpha_new * in.theoretical_air) / (1.0 + in.excess_air_ratio * in.theoretical_air);
  const double s_oxy = in.flue_gas * (1.0 - ratio);
  // Preheating below ambient, or a ratio already under 1, would make a saving negative; it is
  // reported as 0.
  return {std::max(s_air, 0.0), std::max(s_oxy, 0.0)};
}

double flue_o2_dry_pct(double o2, double co2, double n2) {
  kv::require_in_interval(o2, "flue_composition['O2']", kv::any_number());
  kv::require_in_interval(co2, "flue_composition['CO2']", kv::any_number());
  kv::require_in_interval(n2, "flue_composition['N2']", kv::any_number());
  // Water vapour is left out, which is what makes the figure dry. Only proportions matter: 3 O2,
  // 10 CO2 and 77 N2 give 3 / 90 = 3.33%.
  const double dry = co2 + n2 + o2;
  if (dry <= 0.0) throw kv::ValueError("flue composition has no dry-gas species");
  return o2 / dry * 100.0;
}

TrimFigures trim_figures(double fuel_before_kw, double fuel_after_kw, double efficiency_before,
                         double efficiency_after, double hours, double price) {
  // Negative when the trimmed case burns more, and passed on with its sign. From 1000 to 950 kW is
  // 50 kW or 5%, and over 8000 h 400000 kWh.
  const double saving = fuel_before_kw - fuel_after_kw;
  return {efficiency_after - efficiency_before, fuel_before_kw, fuel_after_kw, saving,
          fuel_before_kw == 0.0 ? 0.0 : saving / fuel_before_kw * 100.0, saving * hours, (saving * hours) * price};
}

GasRadiation gas_radiation(double sigma, double t_gas_k, double t_load_k, double eps_gas, double eps_wall,
                           double area_m2, double h_conv) {
  checked_inner_emissivity(eps_wall);
  GasRadiation r{};
  // Equal to 1 / (1/eps_gas + 1/eps_wall - 1), but written so that a gas emissivity of 0 gives 0
  // without dividing by it. For 0.3 and 0.8 it is 0.24 / 0.86 = 0.279.
  r.effective_emissivity = kv::checked_div(eps_gas * eps_wall, eps_gas + eps_wall - eps_gas * eps_wall);
  r.flux_w_m2 = sigma * r.effective_emissivity * (std::pow(t_gas_k, 4) - std::pow(t_load_k, 4));
  r.power_kw = r.flux_w_m2 * area_m2 / 1000.0;
  const double dt = t_gas_k - t_load_k;
  // Expresses the radiant flux as a coefficient that can be compared with h_conv. It is 0 when the
  // gas is no hotter than the load, although the flux itself keeps its negative sign.
  r.h_rad_w_m2k = dt > 0.0 ? r.flux_w_m2 / dt : 0.0;
  r.h_conv_w_m2k = h_conv;
  r.radiation_share_pct = r.h_rad_w_m2k + h_conv > 0.0 ? r.h_rad_w_m2k / (r.h_rad_w_m2k + h_conv) * 100.0 : 0.0;
  return r;
}

ZonalFigures zonal_figures(std::span<const double> v, double target) {
  kv::require_above_absolute_zero("zone_temperatures_c", v);
  const std::size_t n = v.size();
  ZonalFigures z{};
  z.max_c = *std::max_element(v.begin(), v.end());
  z.min_c = *std::min_element(v.begin(), v.end());
  kv::num::CompensatedSum total;
  for (double t : v) total.add(t);
  z.mean_c = total.value() / static_cast<double>(n);
  z.spread_c = 0.0;
  z.std_c = 0.0;
  z.uniformity_index = 1.0;
  // A single zone has nothing to differ from, so it keeps the defaults: no spread and a uniformity
  // index of 1.
  if (n > 1) {
    z.spread_c = z.max_c - z.min_c;
    kv::num::CompensatedSum sq;
    for (double t : v) sq.add((t - z.mean_c) * (t - z.mean_c));
    // Divides by n, not n - 1, since the zones are the whole set and not a sample: 800, 820 and
    // 840 give sqrt(800 / 3) = 16.3.
    z.std_c = std::pow(sq.value() / static_cast<double>(n), 0.5);
    // For the same three zones the index is 1 - 40 / (2 * 1640) = 0.988.
    z.uniformity_index = 1.0 - kv::checked_div(z.spread_c, 2.0 * (z.max_c + z.min_c));
  }
  z.max_deviation_c = 0.0;
  z.meets_band = true;
  for (std::size_t i = 0; i < n; ++i) {
    z.max_deviation_c = i == 0 ? std::fabs(v[i] - target) : std::max(z.max_deviation_c, std::fabs(v[i] - target));
    // Both ends of the band count as inside: a target of 820 accepts 795 and 845. The test is
    // negated so that a NaN fails it, and one zone outside settles the result.
    if (z.meets_band && !(target - 25.0 <= v[i] && v[i] <= target + 25.0)) z.meets_band = false;
  }
  return z;
}

}  // namespace kv::furnace
