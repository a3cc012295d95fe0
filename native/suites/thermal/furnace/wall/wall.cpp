/*
 * Computes steady heat flow through a layered wall as a chain of thermal resistances: inner film,
 * layers, outer film. The caller first validates layers and temperatures, then obtains the film
 * coefficient and the conduction resistance, and passes both to the flat or cylindrical solution,
 * which finds one heat flow and walks the temperatures outwards from it. A section solution from
 * elsewhere is only reduced to a mean flux and an outer temperature. The functions share no state.
 */
#include "wall.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "common/errors.hpp"
#include "common/constants.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"

namespace kv::furnace {
namespace {

constexpr double kPi = std::numbers::pi;

// Written as a negated comparison so that a NaN is refused along with zero and negative ratios.
double checked_log(double x) {
  if (!(x > 0.0)) throw kv::ValueError("math domain error");
  return std::log(x);
}

// A value of layer `index` under `key` by the range rule, named "wall_layers[0]['k_W_mK']".
void require_in_layer_range(double value, std::size_t index, const char* key, const Interval& range,
                            std::string_view unit = {}) {
  require_in_wall_range(
      value, [&] { return "wall_layers[" + std::to_string(index) + "]['" + key + "']"; }, range, unit);
}

}  // namespace

double checked_thickness(std::size_t index, double thickness) {
  require_in_layer_range(thickness, index, "thickness_m", finite_number());
  return thickness;
}

// Thickness is checked first, so a layer with both values bad is reported by its thickness.
Layer checked_layer(std::size_t index, double thickness, double k) {
  checked_thickness(index, thickness);
  require_in_layer_range(k, index, "k_W_mK", finite(above(0.0)), "W/(m·K)");
  return {thickness, k};
}

double stack_thickness(const std::vector<double>& thicknesses) {
  double s = 0.0;
  for (double d : thicknesses) s = s + d;
  return s;
}

PathValues checked_path_values(double t_inner, double t_amb, double h_outer) {
  kv::require_above_absolute_zero("t_inner", t_inner);
  kv::require_above_absolute_zero("t_amb", t_amb);
  return {t_inner, t_amb, h_outer};
}

// A diameter of 2.0 with a stack of 0.3 gives 1.4 / 2 = 0.7; a diameter of 0.6 leaves no bore and
// raises.
double inner_radius(double diameter, double stack) {
  const double d_in = diameter - 2.0 * stack;
  if (d_in <= 0.0) throw WallError("cylindrical wall: wall_diameter_m too small for the layer stack");
  return d_in / 2.0;
}

double checked_inner_emissivity(double emissivity) {
  // 0 (a wall that neither emits nor absorbs) is a limit still worked; 80 is percent.
  return checked_in_interval(emissivity, "inner_emissivity", closed(0.0, 1.0), {},
                             "an emissivity is a fraction, not percent");
}

double inner_combined_h(double t_inner, double emissivity, double h_conv) {
  checked_inner_emissivity(emissivity);
  const double t_k = t_inner + kv::constants::kCelsiusOffset;
  // The cube needs kelvin. At 1000 °C and emissivity 0.8 this is about 94 W/(m²·K), to which
  // convection is added.
  const double h_rad = emissivity * constants::kSigma * (t_k * t_k * t_k);
  return h_rad + h_conv;
}

double flat_resistances(const std::vector<Layer>& layers) {
  double total = 0.0;
  for (const Layer& l : layers) total = total + kv::checked_div(l.thickness, l.k);
  return total;
}

std::vector<double> flat_profile(const std::vector<Layer>& layers, double t_surf_inner, double q) {
  std::vector<double> out;
  out.reserve(layers.size() + 1);
  double t = t_surf_inner;
  out.push_back(t);
  for (const Layer& l : layers) {
    // Each layer takes q·d/k off the running temperature: 1000 W/m² through 0.2 m at k = 0.5 drops
    // 400 K.
    t = t - kv::checked_div(l.thickness * q, l.k);
    out.push_back(t);
  }
  return out;
}

// With films of 100 and 10, r_cond 0.39, 1020 °C inside and 20 °C outside, r_total is 0.5 and q is
// 2000; the surfaces are at 1000 and 220 °C.
FlatFilms flat_wall(double h_inner, double r_cond, double t_inner, double t_amb, double h_outer) {
  const double r_total = kv::checked_div(1.0, h_inner) + r_cond + kv::checked_div(1.0, h_outer);
  FlatFilms f;
  f.q = kv::checked_div(t_inner - t_amb, r_total);
  f.t_surf_inner = t_inner - kv::checked_div(f.q, h_inner);
  f.t_outer = t_amb + kv::checked_div(f.q, h_outer);
  return f;
}

double cyl_resistances(const std::vector<Layer>& layers, double r_inner) {
  double r = r_inner, total = 0.0;
  for (const Layer& l : layers) {
    const double r_next = r + l.thickness;
    // The radius grows from layer to layer, so order counts: the same layer resists less further
    // out.
    total = total + kv::checked_div(checked_log(kv::checked_div(r_next, r)), 2.0 * kPi * l.k);
    r = r_next;
  }
  return total;
}

CylWall cylindrical_wall(const std::vector<Layer>& layers, double r_in, double stack, double h_inner,
                         double r_cond, double t_inner, double t_amb, double h_outer, double length) {
  const double r_outer = r_in + stack;
  const double r_total = kv::checked_div(1.0, h_inner * 2.0 * kPi * r_in) + r_cond +
                         kv::checked_div(1.0, h_outer * 2.0 * kPi * r_outer);
  // Heat flow per metre of shell, in W/m, as both films and r_cond are per metre.
  const double q_w_m = kv::checked_div(t_inner - t_amb, r_total);
  const double area_outer = 2.0 * kPi * r_outer * length;
  CylWall w;
  // Length cancels here unless the area falls below the floor, which keeps a zero length from
  // dividing by zero.
  w.q_flux = q_w_m * length / std::max(area_outer, 1e-12);
  w.t_outer = t_amb + kv::checked_div(q_w_m, h_outer * 2.0 * kPi * r_outer);
  w.profile.reserve(layers.size() + 2);
  w.profile.push_back(t_inner);
  // The inner film drop is taken before the first layer but gets no profile entry of its own.
  double t = t_inner - kv::checked_div(q_w_m, h_inner * 2.0 * kPi * r_in);
  double r = r_in;
  for (const Layer& l : layers) {
    const double r_next = r + l.thickness;
    t = t - kv::checked_div(q_w_m * checked_log(kv::checked_div(r_next, r)), 2.0 * kPi * l.k);
    w.profile.push_back(t);
    r = r_next;
  }
  w.profile.push_back(w.t_outer);
  return w;
}

SectionWall section_wall(double heat_flow_2d, double stack, double t_amb, double h_outer) {
  // A stack of 0.3 gives an area of 0.3, so a heat flow of 600 becomes 2000 W/m².
  const double area = kSectionWidth * stack * 1.0;
  SectionWall s;
  s.q_flux = heat_flow_2d / std::max(area, 1e-12);
  s.t_outer = t_amb + kv::checked_div(s.q_flux, h_outer);
  return s;
}

}  // namespace kv::furnace
