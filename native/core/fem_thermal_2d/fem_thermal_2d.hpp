#pragma once
// Steady two-dimensional conduction through a layered wall section with
// rectangular inclusions (thermal bridges): cell-centred finite volumes on a
// structured grid, and the linear thermal transmittance Psi after EN ISO 10211.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/range.hpp"

namespace kv::fem2d {

// One wall layer: thickness (m) and conductivity (W/(m·K)). Layers run from the
// indoor face (y = 0) outward.
struct Layer {
  double thickness = 0.0;
  double k = 0.0;
};

// A rectangle [x0, x1] x [y0, y1] (m, y from the indoor face) of conductivity k.
struct Inclusion {
  double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
  double k = 0.0;
};

// A section `width` m wide on nx columns and ny rows. Later inclusions win
// where two overlap.
struct Section {
  double width = 1.0;
  std::vector<Layer> layers;
  std::vector<Inclusion> inclusions;
  int nx = 40;
  int ny = 40;
  std::optional<double> thickness;  // declared total thickness, when given
};

// Surface conditions: air temperatures (°C) and film coefficients (W/(m²·K)).
struct Films {
  double t_indoor = 20.0, t_outdoor = 0.0;
  double h_inner = 1.0 / 0.13, h_outer = 25.0;
};

struct PsiFigures {
  double psi = 0.0;           // W/(m·K)
  double heat_flow = 0.0;     // Q', W per m of section depth, indoor to outdoor
  double heat_flux_2d = 0.0;  // Q' times the section thickness
  double u_1d = 0.0;          // W/(m²·K) of the plain layers
  double delta_t = 0.0;       // K
  bool two_d = false;         // true when the grid was solved
};

// Every check of a section and its films: finite numbers, air temperatures above
// absolute zero (-273.15 °C), thicknesses, width, conductivities and film
// coefficients > 0, 1 <= nx, ny <= kMaxCells, ny at least the number of layers, a
// declared thickness equal to the layer sum within 1e-9 relative, each inclusion
// inside the section and holding at least one cell centre. Raises ValueError naming
// the offending entry (a NaN included).
constexpr int kMaxCells = 400;
// A size, film coefficient or conductivity: a finite number > 0 by the range rule.
inline constexpr Interval kPositive = finite(above(0.0));
void check_section(const Section& s, const Films& f);

// The cell count geometry[axis] ("nx", "ny") in [1, kMaxCells], else ValueError naming it.
int checked_cells(long long n, const char* axis);

// Rows per layer for ny rows: shares by thickness with the largest remainder,
// at least one row per layer (ny must be at least the number of layers).
std::vector<int> apportion_rows(const std::vector<double>& thickness, int ny);

// Cell conductivities, row-major from the indoor row (ny x nx).
std::vector<double> cell_conductivity(const Section& s);

// 1 / (1/h_inner + sum d/k + 1/h_outer).
double u_one_d(const std::vector<Layer>& layers, double h_inner, double h_outer);

// Q' of the section on its grid, W/m.
double section_heat_flow(const Section& s, const Films& f);

// Psi = (Q' - U_1D·W·ΔT)/ΔT; with two_d false, Q' = U_1D·W·ΔT without a solve.
PsiFigures compute_psi(const Section& s, const Films& f, bool two_d);

}  // namespace kv::fem2d
