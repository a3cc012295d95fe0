/*
 * Builds the boundary conditions and layer properties of the conduction solvers and evaluates
 * properties at a temperature. The factories set the tag (type text, ambient or form) together
 * with the member that belongs to it, and later reads pick the member by that tag. Numbers and
 * tables are validated once, when built, so evaluation repeats no checks.
 */
#include "core/heat_transfer/heat_transfer.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"

namespace kv::ht {

BCKind bc_kind(std::string_view type) noexcept {
  if (type == "dirichlet") return BCKind::Dirichlet;
  if (type == "neumann") return BCKind::Neumann;
  if (type == "convection") return BCKind::Convection;
  return BCKind::Other;
}

BoundaryCondition BoundaryCondition::dirichlet(double T_C) {
  BoundaryCondition bc;
  bc.type = "dirichlet";
  bc.value = T_C;
  return bc;
}

BoundaryCondition BoundaryCondition::neumann(double q_W_m2) {
  BoundaryCondition bc;
  bc.type = "neumann";
  bc.value = q_W_m2;
  return bc;
}

BoundaryCondition BoundaryCondition::convection(double h_W_m2K, double T_inf_C) {
  BoundaryCondition bc;
  bc.type = "convection";
  bc.value = h_W_m2K;
  bc.ambient = Ambient::Number;
  bc.T_inf = T_inf_C;
  return bc;
}

BoundaryCondition BoundaryCondition::convection(double h_W_m2K, std::function<double(double)> T_inf_C_of_t) {
  BoundaryCondition bc;
  bc.type = "convection";
  bc.value = h_W_m2K;
  bc.ambient = Ambient::Function;
  bc.T_inf_fn = std::move(T_inf_C_of_t);
  return bc;
}

// With T_points {20, 100} and values {0.5, 0.7}, a table gives 0.6 at 60 °C and holds 0.7 at 150
// °C.
double Property::operator()(double T_C) const {
  switch (form) {
    case Form::Constant: return constant;
    case Form::Table: return kv::num::interp(T_C, T_points, values);
    case Form::Function: return fn(T_C);
  }
  return constant;
}

namespace {
// A property value: a finite number >= 0.
constexpr Interval kPropertyValue = finite(at_least(0.0));
}  // namespace

Property Property::make_constant(double v, const char* what) {
  require_in_interval(v, what, kPropertyValue);
  Property p;
  p.form = Form::Constant;
  p.constant = v;
  return p;
}

Property Property::make_table(std::vector<double> T_points, std::vector<double> values, const char* what) {
  // The sizes must agree before the loop below, which indexes values by the position in T_points.
  if (T_points.size() != values.size())
    throw ValueError(text::format_msg("{} table needs as many values as temperatures; got {} and {}.", what,
                                      T_points.size(), values.size()));
  if (T_points.empty()) throw ValueError(text::format_msg("{} table must not be empty.", what));
  for (size_t i = 0; i < T_points.size(); ++i) {
    // Equal neighbours are refused as well, since an interval of zero width has no slope to
    // interpolate with.
    if (!std::isfinite(T_points[i]) || (i > 0 && !(T_points[i] > T_points[i - 1])))
      throw ValueError(text::format_msg("{} table temperatures must be finite and strictly ascending.", what));
    require_in_interval(values[i], what, kPropertyValue);
  }
  Property p;
  p.form = Form::Table;
  p.T_points = std::move(T_points);
  p.values = std::move(values);
  return p;
}

// The function is stored without being called, so the >= 0 rule for constants and tables is not
// applied to what it returns.
Property Property::make_function(std::function<double(double)> fn) {
  Property p;
  p.form = Form::Function;
  p.fn = std::move(fn);
  return p;
}

void check_density(double rho) { require_in_interval(rho, "Density", kPropertyValue); }

MaterialProperty MaterialProperty::constant(double k, double cp, double rho, std::string name) {
  MaterialProperty m;
  m.k = Property::make_constant(k, "Thermal conductivity");
  m.cp = Property::make_constant(cp, "Specific heat capacity");
  check_density(rho);
  m.rho = rho;
  m.name = std::move(name);
  return m;
}

}  // namespace kv::ht
