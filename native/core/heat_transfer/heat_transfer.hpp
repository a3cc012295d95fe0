#pragma once
// Boundary conditions and temperature-dependent layer properties of the
// one-dimensional conduction solvers. Temperatures in °C, times in s.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ht {

// The kinds of boundary condition the solvers know; any other text is Other.
enum class BCKind { Dirichlet, Neumann, Convection, Other };
// Kind of a condition's `type` text, compared exactly and case-sensitively.
BCKind bc_kind(std::string_view type) noexcept;

// How a convection condition gives its ambient temperature.
enum class Ambient { None, Number, Function };

// Condition at one end of a domain: "dirichlet" value = temperature (°C),
// "neumann" value = heat flux (W/m²), "convection" value = h (W/(m²·K)) with
// the ambient temperature T_inf (°C) as a number or a function of time (s).
struct BoundaryCondition {
  std::string type;
  double value = 0.0;
  Ambient ambient = Ambient::None;
  double T_inf = 0.0;                       // when ambient == Number
  std::function<double(double)> T_inf_fn;   // when ambient == Function

  BCKind kind() const noexcept { return bc_kind(type); }
  // Ambient temperature (°C) at time t (s): the number, or the function called with t.
  // Requires ambient != None.
  double ambient_at(double t) const { return ambient == Ambient::Number ? T_inf : T_inf_fn(t); }

  static BoundaryCondition dirichlet(double T_C);
  static BoundaryCondition neumann(double q_W_m2);
  static BoundaryCondition convection(double h_W_m2K, double T_inf_C);
  static BoundaryCondition convection(double h_W_m2K, std::function<double(double)> T_inf_C_of_t);
};

// One temperature-dependent property: a constant, a piecewise-linear table
// over strictly ascending temperatures (ends held), or a function of T (°C).
struct Property {
  enum class Form { Constant, Table, Function };
  Form form = Form::Constant;
  double constant = 0.0;
  std::vector<double> T_points, values;
  std::function<double(double)> fn;

  double operator()(double T_C) const;

  // Validated forms; `what` names the property in messages ("Thermal conductivity").
  // Numbers must be finite numbers >= 0 ("{what} must be >= 0; got {v}.", NaN included, and
  // "{what} must be a finite number >= 0; got inf."), table temperatures finite and strictly
  // ascending.
  static Property make_constant(double v, const char* what);
  static Property make_table(std::vector<double> T_points, std::vector<double> values, const char* what);
  static Property make_function(std::function<double(double)> fn);
};

// Thermal properties of one layer: k(T) in W/(m·K), cp(T) in J/(kg·K), rho in kg/m³.
struct MaterialProperty {
  Property k, cp;
  double rho = 0.0;
  std::string name;

  double get_k(double T_C) const { return k(T_C); }
  double get_cp(double T_C) const { return cp(T_C); }

  // Constant properties, validated (finite, >= 0).
  static MaterialProperty constant(double k, double cp, double rho, std::string name = "");
};

// Raises ValueError "Density must be >= 0; got {rho}." for a negative or NaN rho and "Density
// must be a finite number >= 0; got inf." for an infinite one.
void check_density(double rho);

}  // namespace kv::ht
