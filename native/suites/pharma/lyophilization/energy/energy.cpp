#include "suites/pharma/lyophilization/energy/energy.hpp"

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "common/constants.hpp"
#include "common/temperature.hpp"

namespace kv::lyo {
namespace {
// Refrigeration COP as a fraction of Carnot between T_e and T_h (kelvin).
// The evaporating temperature `T_e_C` lies `approach_K` below the cold side `cold_C` (named
// `cold_name`); at or below absolute zero no refrigeration cycle runs, and a NaN is no
// temperature. The message names both inputs ("condenser_temperature - approach_K = -60.0 -
// 300.0 = -360.0 °C is at or below absolute zero (-273.15 °C).").
void require_evaporating(const char* cold_name, double cold_C, double approach_K, double T_e_C) {
  require_above_absolute_zero(
      [&] { return text::format_msg("{} - approach_K = {} - {}", cold_name, cold_C, approach_K); }, T_e_C);
}
double cop(double carnot_fraction, double T_e_C, double T_h_C) {
  const double te = T_e_C + kv::constants::kCelsiusOffset, th = T_h_C + kv::constants::kCelsiusOffset;
  if (!(th > te))
    throw ValueError(text::format_msg(
        "Heat rejection temperature must be above the evaporating temperature; got T_h={} K, T_e={} K.", th, te));
  return carnot_fraction * te / (th - te);
}
}  // namespace

BatchEnergy batch_energy(const BatchEnergyInput& in) {
  require_in_interval(in.heater_efficiency, "heater_efficiency", open_closed(0.0, 1.0));
  require_in_interval(in.carnot_fraction, "carnot_fraction", open_closed(0.0, 1.0));
  require_in_interval(in.vacuum_pump_power_kW, "vacuum_pump_power_kW", at_least(0.0));
  require_in_interval(in.auxiliary_power_kW, "auxiliary_power_kW", at_least(0.0));
  const double T_h = in.heat_rejection_temperature_C + in.approach_K;
  require_evaporating("condenser_temperature", in.condenser_temperature_C, in.approach_K,
                      in.condenser_temperature_C - in.approach_K);
  const double cop_cond = cop(in.carnot_fraction, in.condenser_temperature_C - in.approach_K, T_h);

  const double area_vials = in.vial_cross_section_m2 * in.n_vials;
  const double per_area = num::trapezoid(in.sublimation_rate, in.time_s);  // kg/m²
  const double water = per_area * area_vials;
  const double q_dry = water * in.sublimation_enthalpy_J_kg;
  // A batch too large for the double range (or a factor that takes an energy out of it) is
  // refused naming the input that drives it, rather than answered with an infinite energy.
  const NamedValue A{"vial_cross_section", in.vial_cross_section_m2}, N{"n_vials", in.n_vials},
      W{"trapezoid(sublimation_rate, time)", per_area}, H{"sublimation_enthalpy", in.sublimation_enthalpy_J_kg},
      eff{"heater_efficiency", in.heater_efficiency}, cf{"carnot_fraction", in.carnot_fraction},
      pump{"vacuum_pump_power_kW", in.vacuum_pump_power_kW}, aux{"auxiliary_power_kW", in.auxiliary_power_kW},
      cycle{"total_cycle_time", in.total_cycle_time_s}, freezing{"freezing_duration_s", in.freezing_duration_s};
  require_finite(water, "the water removed (kg)", {A, N, W});

  double e_freeze = 0.0;
  if (in.freezing_duration_s > 0.0) {
    const double t0 = in.initial_product_temperature_C;
    const double m_ice = 917.0 * in.porosity * in.fill_height_m * area_vials;
    const double q_f = m_ice * (4186.0 * (in.loading_temperature_C - 0.0) + 333550.0 + 2050.0 * (0.0 - t0));
    require_evaporating("initial_product_temperature", t0, in.approach_K, t0 - in.approach_K);
    e_freeze = q_f / cop(in.carnot_fraction, t0 - in.approach_K, T_h) / 3.6e6;
  }
  BatchEnergy e{};
  e.E_shelf_heating_kWh = q_dry / in.heater_efficiency / 3.6e6;
  e.E_condenser_kWh = q_dry / cop_cond / 3.6e6;
  e.E_freezing_kWh = e_freeze;
  e.E_vacuum_kWh = in.vacuum_pump_power_kW * in.total_cycle_time_s / 3600.0;
  e.E_auxiliary_kWh = in.auxiliary_power_kW * (in.total_cycle_time_s + in.freezing_duration_s) / 3600.0;
  e.E_total_kWh = e.E_shelf_heating_kWh + e.E_condenser_kWh + e.E_freezing_kWh + e.E_vacuum_kWh + e.E_auxiliary_kWh;
  require_finite(e.E_shelf_heating_kWh, "the shelf heating energy (kWh)", {A, N, W, H, eff});
  require_finite(e.E_condenser_kWh, "the condenser energy (kWh)", {A, N, W, H, cf});
  require_finite(e.E_freezing_kWh, "the freezing energy (kWh)", {A, N, cf});
  require_finite(e.E_vacuum_kWh, "the vacuum pump energy (kWh)", {pump, cycle});
  require_finite(e.E_auxiliary_kWh, "the auxiliary energy (kWh)", {aux, cycle, freezing});
  require_finite(e.E_total_kWh, "the batch energy (kWh)", {A, N, W, H, eff, cf, pump, aux, cycle, freezing});
  e.water_removed_kg = water;
  e.cycle_time_h = in.total_cycle_time_s / 3600.0;
  return e;
}

}  // namespace kv::lyo
