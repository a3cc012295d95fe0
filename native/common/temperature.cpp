#include "common/temperature.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kv {

namespace {
[[noreturn]] void refuse(std::string_view name, double t_C) {
  throw ValueError(text::format_msg("{} = {} °C is at or below absolute zero ({} °C).", name, t_C, kAbsoluteZeroC));
}
}  // namespace

void require_above_absolute_zero(std::string_view name, double t_C) {
  if (at_or_below_absolute_zero(t_C)) refuse(name, t_C);
}

void require_above_absolute_zero(std::string_view name, std::size_t index, double t_C) {
  if (at_or_below_absolute_zero(t_C)) refuse(std::string(name) + "[" + std::to_string(index) + "]", t_C);
}

void require_above_absolute_zero(std::string_view name, std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) require_above_absolute_zero(name, i, values[i]);
}

void require_temperature(std::string_view name, double t_C) {
  if (std::isnan(t_C)) throw ValueError(text::format_msg("{} = {} °C is not a temperature.", name, t_C));
  require_above_absolute_zero(name, t_C);
}

}  // namespace kv
