#pragma once
// Search space and score of the furnace optimiser: excess air over a fixed range
// and heat recovery on or off, scored by the effective thermal efficiency.
#include <optional>

namespace kv::furnace {

constexpr double kExcessAirLow = 1.05;
constexpr double kExcessAirHigh = 1.3;
// Score of a candidate whose design evaluation fails.
constexpr double kInfeasibleScore = -1e9;

// Effective thermal efficiency (%): the design's thermal efficiency plus the heat
// returned by recovery (kW, none when no recovery ran) over the fuel input (kW).
// A zero fuel input with recovery raises kv::ZeroDivisionError("float division").

double effective_efficiency(double thermal_efficiency_pct, std::optional<double> recovery_kw, double fuel_input_kw);

}  // namespace kv::furnace
