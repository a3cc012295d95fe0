#pragma once
// Steady heat loss through a multilayer refractory wall: inner combined film
// (radiation at the furnace temperature plus convection), flat and radial
// conduction chains, interface temperatures.
#include <cstddef>
#include <vector>

#include "common/errors.hpp"

namespace kv::furnace {

// A wall definition that is not physical (film coefficient, cylinder size, layer values).
KV_MODULE_ERROR(WallError, Value, "kelvane.suites.thermal.furnace.wall")

struct Layer {
  double thickness = 0.0;  // m
  double k = 0.0;          // W/(m·K)
};

// Layer `index` of wall_layers as read: its thickness finite, its conductivity
// finite and above zero; WallError naming the layer, the key and the value otherwise.
double checked_thickness(std::size_t index, double thickness);
Layer checked_layer(std::size_t index, double thickness, double k);

// The shell length of a cylindrical wall: finite and not negative, else WallError.
double checked_length(double length);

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
// Radial chain from the inner radius r_in; r_outer and the shell length L as the
// caller derived them.
CylWall cylindrical_wall(const std::vector<Layer>& layers, double r_in, double r_outer, double h_inner,
                         double r_cond, double t_inner, double t_amb, double h_outer, double length);

// Mean flux density of a section solution: heat_flow / max(area, 1e-12).
double section_flux(double heat_flow, double area);

}  // namespace kv::furnace
