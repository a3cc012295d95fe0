/*
 * Supplies the constant fuel tables and the arithmetic that compares fuels by annual energy, CO2
 * and cost. The tables are function-local statics, built once and handed out by reference or span,
 * so callers must not expect a private copy. assess_scenarios computes figures first, then sorts
 * indices rather than scenarios, so its results still line up with the caller's input.
 */
#include "combustion.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"

namespace kv::furnace {

std::span<const FuelFormationEnthalpy> fuel_formation_enthalpies() {
  static constexpr std::array<FuelFormationEnthalpy, 6> table = {{
      {"natural_gas", -4666.0}, {"hydrogen", 0.0}, {"ammonia", -2712.0},
      {"coal", 0.0}, {"oil", 0.0}, {"biomass", 0.0},
  }};
  return table;
}

const std::vector<FuelComposition>& fuel_compositions() {
  // A fuel without an entry here, such as biomass, is refused by the switching assessment with a
  // ValueError.
  static const std::vector<FuelComposition> table = {
      {"natural_gas", {{"C", 0.749}, {"H", 0.251}, {"O", 0.0}, {"N", 0.0}, {"S", 0.0}, {"ash", 0.0}, {"moisture", 0.0}}},
      {"hydrogen", {{"H", 1.0}}},
      {"ammonia", {{"N", 0.8235}, {"H", 0.1765}}},
      {"coal", {{"C", 0.8}, {"H", 0.05}, {"O", 0.05}, {"N", 0.01}, {"S", 0.01}, {"ash", 0.06}, {"moisture", 0.02}}},
      {"oil", {{"C", 0.87}, {"H", 0.11}, {"O", 0.01}, {"S", 0.01}, {"ash", 0.0}, {"moisture", 0.0}}},
  };
  return table;
}

void check_air_temperature(double ambient_c) {
  kv::require_above_absolute_zero("ambient_temp", ambient_c);
  kv::require_in_interval(ambient_c, "ambient_temp", kv::finite_number());
}

std::span<const ReferenceColumn> reference_columns() {
  static const std::array<ReferenceColumn, 4> table = {{
      {"lhv_mj_kg", std::nullopt},
      {"co2_factor_kg_per_kwh", 0.0},
      {"price_yuan_per_kwh", 0.0},
      {"tad_ref_c", std::nullopt},
  }};
  return table;
}

ScenarioFigures scenario_figures(double power_kw, double hours, double co2_factor, double price) {
  const double energy = power_kw * hours;
  // 100 kW over 8000 h is 800000 kWh; at a factor of 0.2 that is 160 t of CO2.
  return {energy, energy / 1000.0 * co2_factor, energy * price};
}

double electric_input_kw(double useful_kw, double wall_loss_kw) { return useful_kw + wall_loss_kw; }

Assessment assess_scenarios(const std::vector<Scenario>& scenarios, double hours) {
  Assessment a;
  a.figures.reserve(scenarios.size());
  for (const Scenario& s : scenarios) a.figures.push_back(scenario_figures(s.power_kw, hours, s.co2_factor, s.price));
  a.order.resize(scenarios.size());
  std::iota(a.order.begin(), a.order.end(), std::size_t{0});
  std::stable_sort(a.order.begin(), a.order.end(), [&](std::size_t i, std::size_t j) {
    return a.figures[i].annual_cost_yuan < a.figures[j].annual_cost_yuan;
  });
  // This has to come before front(), which is undefined on an empty vector.
  if (a.order.empty()) throw kv::IndexError("list index out of range");
  a.baseline = a.order.front();
  // Walking in cost order means the cheapest wins if several scenarios are current: costs 300,
  // 100, 200 give order 1, 2, 0, and with 0 and 2 both current the baseline is 2.
  for (std::size_t i : a.order)
    if (scenarios[i].is_current) {
      a.baseline = i;
      break;
    }
  return a;
}

}  // namespace kv::furnace
