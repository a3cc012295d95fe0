#pragma once
// The one absolute-zero rule for temperatures in °C. Whatever Celsius offset a model's
// correlations use (273.15 or 273.16), a temperature at or below -273.15 °C (0 K) is below
// absolute zero: a model that refuses such a temperature refuses it here, with these words.
// Not every temperature goes through it: where a model states that it uses one as given (the
// CO2 optimal-pressure correlations, the rate laws' reference temperature T_ref), it does.
#include <cstddef>
#include <span>
#include <string_view>

namespace kv {

// 0 K in °C.
inline constexpr double kAbsoluteZeroC = -273.15;

// True for a temperature (°C) at or below absolute zero; false for NaN.
inline bool at_or_below_absolute_zero(double t_C) { return t_C <= kAbsoluteZeroC; }

// ValueError "{name} = {t_C} °C is at or below absolute zero (-273.15 °C)." for a temperature
// at or below absolute zero (the bound written from kAbsoluteZeroC). A NaN passes (the
// caller's own rules decide about it).
void require_above_absolute_zero(std::string_view name, double t_C);
// The same for element `index` of an array, named "{name}[{index}]".
void require_above_absolute_zero(std::string_view name, std::size_t index, double t_C);
// Every element of `values`, each named by its index.
void require_above_absolute_zero(std::string_view name, std::span<const double> values);

// As require_above_absolute_zero, and a NaN is refused too: "{name} = nan °C is not a temperature."
void require_temperature(std::string_view name, double t_C);

}  // namespace kv
