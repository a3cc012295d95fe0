#pragma once
// Batch energy of one freeze-drying run: shelf heating, condenser
// refrigeration (a Carnot fraction), freezing, vacuum pump and auxiliaries.
#include <span>

namespace kv::lyo {

struct BatchEnergyInput {
  // From the result.
  std::span<const double> time_s, sublimation_rate;  // s, kg/(m2 s)
  double total_cycle_time_s = 0.0;
  double freezing_duration_s = 0.0;
  double initial_product_temperature_C = 0.0;
  // From the input record (or the result's metadata).
  double vial_cross_section_m2 = 0.0;
  double n_vials = 0.0;
  double sublimation_enthalpy_J_kg = 0.0;
  double condenser_temperature_C = 0.0;
  double loading_temperature_C = 0.0;
  double porosity = 0.0;
  double fill_height_m = 0.0;
  // Plant settings.
  double vacuum_pump_power_kW = 1.5, auxiliary_power_kW = 0.5, heater_efficiency = 0.9;
  double carnot_fraction = 0.45, heat_rejection_temperature_C = 35.0, approach_K = 5.0;
};

struct BatchEnergy {
  double E_total_kWh, E_shelf_heating_kWh, E_condenser_kWh, E_freezing_kWh, E_vacuum_kWh, E_auxiliary_kWh;
  double water_removed_kg, cycle_time_h;
};

// Energy balance of the batch; ValueError for efficiencies or the Carnot
// fraction outside (0, 1], negative powers (NaN refused by each range), an
// evaporating temperature (cold side - approach_K) that is NaN or at or below
// absolute zero, a rejection temperature not above the evaporating temperature,
// and for a water mass or an energy out of
// the double range (naming the input that drives it: a huge vial cross-section,
// say).
BatchEnergy batch_energy(const BatchEnergyInput& in);

}  // namespace kv::lyo
