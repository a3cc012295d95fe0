#pragma once
// The one absolute-zero rule for temperatures in °C. Whatever Celsius offset a model's
// correlations use (273.15 or 273.16), a temperature at or below -273.15 °C (0 K) is below
// absolute zero: a model that refuses such a temperature refuses it here, with these words.
// Not every temperature goes through it: where a model states that it uses one as given (the
// CO2 optimal-pressure correlations, the rate laws' reference temperature T_ref), it does.
#include <cstddef>
#include <span>
#include <string_view>

#include "common/range.hpp"

namespace kv {

// 0 K in °C.
inline constexpr double kAbsoluteZeroC = -273.15;

// True for a temperature (°C) at or below absolute zero; false for NaN.
inline bool at_or_below_absolute_zero(double t_C) { return t_C <= kAbsoluteZeroC; }

// The checks are inline comparisons, cheap enough for a per-step path; only the refusal, which
// builds the message and throws, is out of line.
namespace detail {
// The refusals behind the checks below: ValueError "{name} = {t_C} °C is at or below absolute
// zero (-273.15 °C).", the array forms naming "{name}[{index}]", and for a NaN "{name} = nan °C
// is not a temperature.".
[[noreturn, gnu::cold]] void refuse_at_or_below_absolute_zero(std::string_view name, double t_C);
[[noreturn, gnu::cold]] void refuse_at_or_below_absolute_zero(std::string_view name, std::size_t index, double t_C);
[[noreturn, gnu::cold]] void refuse_not_a_temperature(std::string_view name, double t_C);
[[noreturn, gnu::cold]] void refuse_not_a_temperature(std::string_view name, std::size_t index, double t_C);
}  // namespace detail

// ValueError "{name} = {t_C} °C is at or below absolute zero (-273.15 °C)." for a temperature
// at or below absolute zero (the bound written from kAbsoluteZeroC), and "{name} = nan °C is not
// a temperature." for a NaN: a NaN lies in no range of temperatures, as it lies in no range of
// range.hpp.
inline void require_above_absolute_zero(std::string_view name, double t_C) {
  if (!(t_C > kAbsoluteZeroC)) [[unlikely]] {
    if (t_C != t_C) detail::refuse_not_a_temperature(name, t_C);
    detail::refuse_at_or_below_absolute_zero(name, t_C);
  }
}
// The same with the name made by a name maker (range.hpp) for a refusal only: a C string (a
// table of argument names) or a callable that writes the caller's figures into it.
template <NameMaker N>
inline void require_above_absolute_zero(const N& name, double t_C) {
  if (!(t_C > kAbsoluteZeroC)) [[unlikely]]
    require_above_absolute_zero(std::string_view(make_name(name)), t_C);
}
// The same for element `index` of an array, named "{name}[{index}]".
inline void require_above_absolute_zero(std::string_view name, std::size_t index, double t_C) {
  if (!(t_C > kAbsoluteZeroC)) [[unlikely]] {
    if (t_C != t_C) detail::refuse_not_a_temperature(name, index, t_C);
    detail::refuse_at_or_below_absolute_zero(name, index, t_C);
  }
}
// Every element of `values`, each named by its index.
inline void require_above_absolute_zero(std::string_view name, std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) require_above_absolute_zero(name, i, values[i]);
}

// Only the absolute-zero refusal: a NaN passes. For the models whose contract states that a NaN
// flows through to the result (the sorption and ice-pressure correlations, a front step's
// profiles), and nowhere else.
inline void require_above_absolute_zero_or_nan(std::string_view name, double t_C) {
  if (at_or_below_absolute_zero(t_C)) [[unlikely]]
    detail::refuse_at_or_below_absolute_zero(name, t_C);
}
// Every element of `values`, each named by its index, a NaN passing.
inline void require_above_absolute_zero_or_nan(std::string_view name, std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (at_or_below_absolute_zero(values[i])) [[unlikely]]
      detail::refuse_at_or_below_absolute_zero(name, i, values[i]);
}

}  // namespace kv
