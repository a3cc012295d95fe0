#pragma once
// The fuel tables of the furnace combustion figures and the check of the
// combustion air's temperature; the columns of the fuel reference table; and the
// fuel-switching assessment: annual energy, CO2 and cost of one scenario, the
// stable cheapest-first ordering of scenarios and the baseline among them.
#include <cstddef>
#include <optional>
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

// The combustion air's temperature, °C, checked as the flame-temperature model checks
// its T_air: ValueError naming "ambient_temp" at or below absolute zero, then when not finite.
void check_air_temperature(double ambient_c);

// The numeric columns of the fuel reference table, in reading order, and what an empty
// cell gives: no value for the heating value (MJ/kg) and the reference flame temperature
// (°C), 0 for the CO2 factor (kg/kWh) and the price (yuan/kWh).
struct ReferenceColumn {
  const char* name;
  std::optional<double> if_empty;
};
std::span<const ReferenceColumn> reference_columns();

struct ScenarioFigures {
  double annual_energy_kwh;
  double annual_co2_tonne;
  double annual_cost_yuan;
};

// energy = power * hours; CO2 (t) = energy / 1000 * factor; cost = energy * price.
ScenarioFigures scenario_figures(double power_kw, double hours, double co2_factor, double price);

// Power an electric furnace draws, kW: the useful heat plus the wall loss (no flue).
double electric_input_kw(double useful_kw, double wall_loss_kw);

// One fuel of the assessment: whether it is the design's current fuel, its input
// power (kW), CO2 factor (kg/kWh) and price (yuan/kWh).
struct Scenario {
  bool is_current;
  double power_kw;
  double co2_factor;
  double price;
};

struct Assessment {
  std::vector<ScenarioFigures> figures;  // per scenario, in the order given
  std::vector<std::size_t> order;        // ascending annual cost, equal costs keeping their order
  std::size_t baseline = 0;              // the scenario the current figures are taken from
};

// Each scenario's annual figures over `hours`, the cheapest-first order, and the
// baseline: the first current scenario in that order, else the cheapest. IndexError
// "list index out of range" for no scenarios.
Assessment assess_scenarios(const std::vector<Scenario>& scenarios, double hours);

}  // namespace kv::furnace
