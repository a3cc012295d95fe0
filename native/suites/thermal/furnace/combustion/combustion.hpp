#pragma once
// The fuel tables of the furnace combustion figures, and the fuel-switching
// assessment: annual energy, CO2 and cost of one scenario, the stable
// cheapest-first ordering of scenarios and the baseline among them.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace kv::furnace {

// Standard enthalpy of formation of each fuel as the flame-temperature model
// takes it, kJ/kg, in table order.
struct FuelFormationEnthalpy {
  const char* fuel;
  double hf_kj_per_kg;
};
std::span<const FuelFormationEnthalpy> fuel_formation_enthalpies();

// The default mass-fraction composition of each fuel the switching assessment
// can burn, in table order (components in the order given).
struct FuelComposition {
  const char* fuel;
  std::vector<std::pair<const char*, double>> parts;
};
const std::vector<FuelComposition>& fuel_compositions();

struct ScenarioFigures {
  double annual_energy_kwh;
  double annual_co2_tonne;
  double annual_cost_yuan;
};

// energy = power * hours; CO2 (t) = energy / 1000 * factor; cost = energy * price.
ScenarioFigures scenario_figures(double power_kw, double hours, double co2_factor, double price);

// Indices of `costs` in ascending cost order, equal costs keeping their order.
std::vector<std::size_t> cheapest_first(const std::vector<double>& costs);

// Power an electric furnace draws, kW: the useful heat plus the wall loss (no flue).
double electric_input_kw(double useful_kw, double wall_loss_kw);

// The scenario the current figures are taken from, given the cheapest-first rows'
// is-current flags: the first current one, else the cheapest. IndexError
// "list index out of range" for no rows.
std::size_t baseline_index(const std::vector<bool>& is_current);

}  // namespace kv::furnace
