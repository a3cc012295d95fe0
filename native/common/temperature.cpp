#include "common/temperature.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kv::detail {

void refuse_at_or_below_absolute_zero(std::string_view name, double t_C) {
  throw ValueError(text::format_msg("{} = {} °C is at or below absolute zero ({} °C).", name, t_C, kAbsoluteZeroC));
}

void refuse_at_or_below_absolute_zero(std::string_view name, std::size_t index, double t_C) {
  refuse_at_or_below_absolute_zero(std::string(name) + "[" + std::to_string(index) + "]", t_C);
}

void refuse_not_a_temperature(std::string_view name, double t_C) {
  throw ValueError(text::format_msg("{} = {} °C is not a temperature.", name, t_C));
}

void refuse_not_a_temperature(std::string_view name, std::size_t index, double t_C) {
  refuse_not_a_temperature(std::string(name) + "[" + std::to_string(index) + "]", t_C);
}

}  // namespace kv::detail
