// The material properties of a step: their checks as they are taken, constants once a run,
// a function's values at every node of every step, each named by its argument.
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"

namespace kv::plate2d {

namespace {

struct PropertyWords {
  const char* name;
  const char* of_T;
  const char* what;
};
constexpr PropertyWords kWords[] = {{"k", "k(T)", "the thermal conductivity"},
                                    {"cp", "cp(T)", "the specific heat capacity"},
                                    {"rho", nullptr, "the density"}};  // rho is a number

const PropertyWords& words(Property p) { return kWords[static_cast<int>(p)]; }

std::string at_temperature(Property p, double T) { return text::format_msg("{} at T = {} °C", words(p).what, T); }

}  // namespace

void check_property(double value, Property p) {
  if (!std::isfinite(value)) [[unlikely]]
    refuse_out_of_range(value, words(p).name, finite_number(), {}, words(p).what);
}

void check_property_at(double value, Property p, double T) {
  if (!std::isfinite(value)) [[unlikely]]
    refuse_out_of_range(value, words(p).of_T, finite_number(), {}, at_temperature(p, T));
}

void refuse_property_type(std::string_view got, Property p, double T) {
  throw TypeError(text::format_msg("{} must be a number; got {}: {}.", words(p).of_T, got, at_temperature(p, T)));
}

}  // namespace kv::plate2d
