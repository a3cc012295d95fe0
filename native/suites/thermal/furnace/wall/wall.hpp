#pragma once
// Steady heat loss through a multilayer refractory wall: inner combined film
// (radiation at the furnace temperature plus convection), flat and radial
// conduction chains, interface temperatures, and the mean flux of a
// two-dimensional section solution.
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/range.hpp"

namespace kv::furnace {

// A wall definition that is not physical (film coefficient, cylinder size, layer values).
KV_MODULE_ERROR(WallError, Value, "kelvane.suites.thermal.furnace.wall")

struct Layer {
  double thickness = 0.0;  // m
  double k = 0.0;          // W/(m·K)
};

// The shared range rule (common/range.hpp, its words and its refusal of a NaN) for a
// value of the wall definition, raised as WallError: "{name} must be {range}{ unit}; got {value}.".
// `name` is a text or a name maker, as require_in_interval takes it.
template <class Name>
inline void require_in_wall_range(double value, const Name& name, const Interval& range,
                                  std::string_view unit = {}) {
  try {
    require_in_interval(value, name, range, unit);
  } catch (const ValueError& e) {
    throw WallError(e.message());
  }
}

// Layer `index` of wall_layers as read, by the range rule: its thickness a finite number, its
// conductivity a finite number > 0; WallError naming the layer and the key
// ("wall_layers[0]['k_W_mK']") otherwise.
double checked_thickness(std::size_t index, double thickness);
Layer checked_layer(std::size_t index, double thickness, double k);

// Σ of the thicknesses in layer order, m.
double stack_thickness(const std::vector<double>& thicknesses);

// The numbers every wall path works with: t_inner and t_amb (°C) above absolute zero,
// checked in that order; h_outer (W/(m²·K)) as given.
struct PathValues {
  double t_inner = 0.0;
  double t_amb = 0.0;
  double h_outer = 0.0;
};
PathValues checked_path_values(double t_inner, double t_amb, double h_outer);

// Inner radius of a cylindrical wall of outer diameter `diameter` round a stack
// `stack` m thick, (diameter - 2·stack)/2; WallError when the bore is not above zero.
double inner_radius(double diameter, double stack);

// The inner-surface emissivity of a design (its inner_emissivity field), a fraction
// in [0, 1]: returned as is, else ValueError naming the field and its value.
double checked_inner_emissivity(double emissivity);

// eps·σ·T_K³ + h_conv, T in °C; the emissivity is checked first.
double inner_combined_h(double t_inner, double emissivity, double h_conv);

// Σ d/k per unit area, m²·K/W.
double flat_resistances(const std::vector<Layer>& layers);
// t_surf_inner followed by the temperature at the outer side of each layer.
std::vector<double> flat_profile(const std::vector<Layer>& layers, double t_surf_inner, double q);

struct FlatFilms {
  double q = 0.0;             // W/m²
  double t_surf_inner = 0.0;  // °C
  double t_outer = 0.0;       // °C
};
// Series films and conduction: 1/h_inner + r_cond + 1/h_outer.
FlatFilms flat_wall(double h_inner, double r_cond, double t_inner, double t_amb, double h_outer);

// Σ ln(r_{i+1}/r_i)/(2πk) per metre of length, m·K/W.
double cyl_resistances(const std::vector<Layer>& layers, double r_inner);

struct CylWall {
  double q_flux = 0.0;   // W/m² of outer surface
  double t_outer = 0.0;  // °C
  std::vector<double> profile;  // t_inner, each layer's outer side, t_outer
};
// Radial chain from the inner radius r_in to the outer radius r_in + stack (the stack
// thickness as the caller read it), over the shell length `length`.
CylWall cylindrical_wall(const std::vector<Layer>& layers, double r_in, double stack, double h_inner,
                         double r_cond, double t_inner, double t_amb, double h_outer, double length);

// The section the two-dimensional solver is given: a strip kSectionWidth m wide through
// the stack, on kSectionCells columns and as many rows.
inline constexpr double kSectionWidth = 1.0;
inline constexpr int kSectionCells = 40;

struct SectionWall {
  double q_flux = 0.0;   // W/m²
  double t_outer = 0.0;  // °C
};
// A section solution: the solver's heat flow per metre of depth times the stack thickness,
// `heat_flow_2d`, over the strip's area kSectionWidth · stack · 1 m (at least 1e-12) is the
// mean flux density; the outer surface is t_amb + q/h_outer.
SectionWall section_wall(double heat_flow_2d, double stack, double t_amb, double h_outer);

}  // namespace kv::furnace
