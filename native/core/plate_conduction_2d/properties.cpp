// The material properties of a step: their checks as they are taken, constants once a run,
// a function's values at every node of every step, each named by its argument; and the
// quantities of the step made of them, refused where they leave the double range.
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"

namespace kv::plate2d {

namespace {

struct PropertyWords {
  const char* name;
  const char* of_T;
  const char* what;
  Interval meaningful;  // the values a step has a meaning for, once they are finite
};
constexpr PropertyWords kWords[] = {{"k", "k(T)", "the thermal conductivity", at_least(0.0)},
                                    {"cp", "cp(T)", "the specific heat capacity", above(0.0)},
                                    {"rho", nullptr, "the density", above(0.0)}};  // rho is a number

const PropertyWords& words(Property p) { return kWords[static_cast<int>(p)]; }

std::string at_temperature(Property p, double T) { return text::format_msg("{} at T = {} °C", words(p).what, T); }

// A value that is not finite is refused as such, in the finite rule's words; a finite one
// outside the values of meaning by that range ("cp must be > 0; got 0.0").
[[noreturn]] void refuse(double value, Property p, std::string_view name, std::string_view what) {
  refuse_out_of_range(value, name, std::isfinite(value) ? words(p).meaningful : finite_number(), {}, what);
}

// `quantity` of a step, left out of the double range by the most extreme of `inputs`, with
// the temperature the property functions were given where there are any.
[[noreturn]] void refuse_quantity(const Material& mat, double T, const char* quantity, double result,
                                  std::initializer_list<NamedValue> inputs) {
  const std::string what = mat.k_of_T || mat.cp_of_T ? text::format_msg("{} at T = {} °C", quantity, T) : quantity;
  require_in_range(false, result, what.c_str(), inputs, {kFloatingPointRange.text, false});
  throw ValueError(what);  // not reached: no input excuses the refusal
}

}  // namespace

const char* property_name(Property p, const Material& mat) {
  const bool of_T = p == Property::Conductivity ? static_cast<bool>(mat.k_of_T)
                    : p == Property::HeatCapacity ? static_cast<bool>(mat.cp_of_T)
                                                  : false;
  return of_T ? words(p).of_T : words(p).name;
}

void check_property(double value, Property p) {
  if (!(std::isfinite(value) && words(p).meaningful.contains(value))) [[unlikely]]
    refuse(value, p, words(p).name, words(p).what);
}

void check_property_at(double value, Property p, double T) {
  if (!(std::isfinite(value) && words(p).meaningful.contains(value))) [[unlikely]]
    refuse(value, p, words(p).of_T, at_temperature(p, T));
}

void refuse_property_type(std::string_view got, Property p, double T) {
  throw TypeError(text::format_msg("{} must be a number; got {}: {}.", words(p).of_T, got, at_temperature(p, T)));
}

void detail::refuse_diffusivity(double k, double cp, double T, const Material& mat) {
  const double rho_cp = mat.rho * cp;
  const NamedValue rho{"rho", mat.rho}, cp_named{property_name(Property::HeatCapacity, mat), cp};
  if (!(rho_cp > 0.0 && rho_cp <= kLargestDouble))
    refuse_quantity(mat, T, "the volumetric heat capacity rho·cp", rho_cp, {rho, cp_named});
  refuse_quantity(mat, T, "the thermal diffusivity k/(rho·cp)", k / rho_cp,
                  {{property_name(Property::Conductivity, mat), k}, rho, cp_named});
}

void detail::refuse_step_coefficients(const NodeProperties& node, const Material& mat, double dt, double a_max,
                                      double result) {
  refuse_quantity(mat, node.T, "the step's coefficients dt·k/(rho·cp)·A", result,
                  {{property_name(Property::Conductivity, mat), node.k},
                   {"rho", mat.rho},
                   {property_name(Property::HeatCapacity, mat), node.cp},
                   {"the time step", dt},
                   {"the largest operator entry", a_max}});
}

void detail::refuse_face_conduction(double k, double T, double spacing, int axis, const Material& mat) {
  refuse_quantity(mat, T, axis == 0 ? "the x face's conductance k/dx" : "the y face's conductance k/dy",
                  k / spacing, {{property_name(Property::Conductivity, mat), k}, {axis == 0 ? "dx" : "dy", spacing}});
}

}  // namespace kv::plate2d
