#include "combustion.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "common/errors.hpp"

namespace kv::furnace {

std::span<const FuelFormationEnthalpy> fuel_formation_enthalpies() {
  static constexpr std::array<FuelFormationEnthalpy, 6> table = {{
      {"natural_gas", -4666.0}, {"hydrogen", 0.0}, {"ammonia", -2712.0},
      {"coal", 0.0}, {"oil", 0.0}, {"biomass", 0.0},
  }};
  return table;
}

const std::vector<FuelComposition>& fuel_compositions() {
  static const std::vector<FuelComposition> table = {
      {"natural_gas", {{"C", 0.749}, {"H", 0.251}, {"O", 0.0}, {"N", 0.0}, {"S", 0.0}, {"ash", 0.0}, {"moisture", 0.0}}},
      {"hydrogen", {{"H", 1.0}}},
      {"ammonia", {{"N", 0.8235}, {"H", 0.1765}}},
      {"coal", {{"C", 0.8}, {"H", 0.05}, {"O", 0.05}, {"N", 0.01}, {"S", 0.01}, {"ash", 0.06}, {"moisture", 0.02}}},
      {"oil", {{"C", 0.87}, {"H", 0.11}, {"O", 0.01}, {"S", 0.01}, {"ash", 0.0}, {"moisture", 0.0}}},
  };
  return table;
}

ScenarioFigures scenario_figures(double power_kw, double hours, double co2_factor, double price) {
  const double energy = power_kw * hours;
  return {energy, energy / 1000.0 * co2_factor, energy * price};
}

std::vector<std::size_t> cheapest_first(const std::vector<double>& costs) {
  std::vector<std::size_t> order(costs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] < costs[b]; });
  return order;
}

double electric_input_kw(double useful_kw, double wall_loss_kw) { return useful_kw + wall_loss_kw; }

std::size_t baseline_index(const std::vector<bool>& is_current) {
  if (is_current.empty()) throw kv::IndexError("list index out of range");
  for (std::size_t i = 0; i < is_current.size(); ++i)
    if (is_current[i]) return i;
  return 0;
}

}  // namespace kv::furnace
