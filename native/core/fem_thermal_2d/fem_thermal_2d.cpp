#include "core/fem_thermal_2d/fem_thermal_2d.hpp"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"

namespace kv::fem2d {

std::vector<int> apportion_rows(const std::vector<double>& thickness, int ny) {
  const size_t n = thickness.size();
  if (n == 0) throw ValueError("a section needs at least one layer");
  if (ny < static_cast<int>(n))
    throw ValueError("ny = " + std::to_string(ny) + " is fewer than the " + std::to_string(n) +
                     " layers (each layer needs at least one row)");
  double total = 0.0;
  for (double d : thickness) total += d;
  std::vector<double> quota(n);
  std::vector<int> rows(n);
  int used = 0;
  for (size_t i = 0; i < n; ++i) {
    quota[i] = static_cast<double>(ny) * thickness[i] / total;
    rows[i] = std::max(1, static_cast<int>(std::floor(quota[i])));
    used += rows[i];
  }
  // Hand out the rows still free by the largest remainder (first layer on a tie),
  // and take back rows forced by the one-row minimum from the most over-served layer.
  while (used < ny) {
    size_t best = 0;
    double best_rem = -1e300;
    for (size_t i = 0; i < n; ++i) {
      const double rem = quota[i] - rows[i];
      if (rem > best_rem) best_rem = rem, best = i;
    }
    ++rows[best];
    ++used;
  }
  while (used > ny) {
    size_t best = n;
    double best_over = -1e300;
    for (size_t i = 0; i < n; ++i) {
      if (rows[i] <= 1) continue;
      const double over = rows[i] - quota[i];
      if (over > best_over) best_over = over, best = i;
    }
    --rows[best];
    --used;
  }
  return rows;
}

namespace {

struct Grid {
  int nx = 0, ny = 0;
  double dx = 0.0;
  std::vector<double> dy;  // per row, indoor row first
  std::vector<double> yc;  // row centres
};

Grid make_grid(const Section& s) {
  std::vector<double> d;
  for (const Layer& l : s.layers) d.push_back(l.thickness);
  const std::vector<int> rows = apportion_rows(d, s.ny);
  Grid g;
  g.nx = s.nx;
  g.ny = s.ny;
  g.dx = s.width / s.nx;
  double y0 = 0.0;
  for (size_t l = 0; l < d.size(); ++l) {
    const double h = d[l] / rows[l];
    for (int r = 0; r < rows[l]; ++r) {
      g.dy.push_back(h);
      g.yc.push_back(y0 + (r + 0.5) * h);
    }
    y0 += d[l];
  }
  return g;
}

std::vector<double> conductivity_on(const Section& s, const Grid& g) {
  std::vector<double> d;
  for (const Layer& l : s.layers) d.push_back(l.thickness);
  const std::vector<int> rows = apportion_rows(d, s.ny);
  std::vector<double> k(static_cast<size_t>(g.nx) * g.ny);
  int j = 0;
  for (size_t l = 0; l < rows.size(); ++l)
    for (int r = 0; r < rows[l]; ++r, ++j)
      for (int i = 0; i < g.nx; ++i) k[static_cast<size_t>(j) * g.nx + i] = s.layers[l].k;
  for (const Inclusion& inc : s.inclusions) {
    for (int jj = 0; jj < g.ny; ++jj) {
      const double y = g.yc[jj];
      if (y < inc.y0 || y > inc.y1) continue;
      for (int i = 0; i < g.nx; ++i) {
        const double x = (i + 0.5) * g.dx;
        if (x >= inc.x0 && x <= inc.x1) k[static_cast<size_t>(jj) * g.nx + i] = inc.k;
      }
    }
  }
  return k;
}

}  // namespace

namespace {
std::string num(double v) { return kv::text::repr(v); }
}  // namespace

int checked_cells(long long n, const char* axis) {
  require_count_in(n, std::string("geometry['") + axis + "']", closed(1.0, kMaxCells));
  return static_cast<int>(n);
}

void check_section(const Section& s, const Films& f) {
  require_in_interval(f.t_indoor, "T_indoor", finite_number());
  require_in_interval(f.t_outdoor, "T_outdoor", finite_number());
  kv::require_above_absolute_zero("T_indoor", f.t_indoor);
  kv::require_above_absolute_zero("T_outdoor", f.t_outdoor);
  require_in_interval(f.h_inner, "h_inner", kPositive, "W/(m²·K)");
  require_in_interval(f.h_outer, "h_outer", kPositive, "W/(m²·K)");
  require_in_interval(s.width, "geometry['width']", kPositive, "m");
  checked_cells(s.nx, "nx");
  checked_cells(s.ny, "ny");
  if (s.layers.empty()) throw ValueError("geometry['wall_layers'] must hold at least one layer");
  double thickness = 0.0;
  for (size_t i = 0; i < s.layers.size(); ++i) {
    const std::string at = "geometry['wall_layers'][" + std::to_string(i) + "]";
    require_in_interval(s.layers[i].thickness, at + "['thickness']", kPositive, "m");
    require_in_interval(s.layers[i].k, "the conductivity 'k' of the material of " + at, kPositive, "W/(m·K)");
    thickness += s.layers[i].thickness;
  }
  if (s.thickness && !(std::abs(*s.thickness - thickness) <= 1e-9 * std::abs(thickness)))
    throw ValueError("geometry['thickness'] = " + num(*s.thickness) + " differs from the sum of the layer thicknesses " +
                     num(thickness));
  std::vector<double> d;
  for (const Layer& l : s.layers) d.push_back(l.thickness);
  (void)apportion_rows(d, s.ny);
  if (s.inclusions.empty()) return;
  const Grid g = make_grid(s);
  const double tol = 1e-9 * std::max(s.width, thickness);
  for (size_t n = 0; n < s.inclusions.size(); ++n) {
    const Inclusion& inc = s.inclusions[n];
    const std::string at = "geometry['inclusions'][" + std::to_string(n) + "]";
    require_in_interval(inc.x0, at + "['x0']", finite_number());
    require_in_interval(inc.x1, at + "['x1']", finite_number());
    require_in_interval(inc.y0, at + "['y0']", finite_number());
    require_in_interval(inc.y1, at + "['y1']", finite_number());
    require_in_interval(inc.k, "the conductivity 'k' of the material of " + at, kPositive, "W/(m·K)");
    if (!(inc.x0 < inc.x1) || !(inc.y0 < inc.y1))
      throw ValueError(at + " must have x0 < x1 and y0 < y1 (got x " + num(inc.x0) + " ... " + num(inc.x1) +
                       ", y " + num(inc.y0) + " ... " + num(inc.y1) + ")");
    if (inc.x0 < -tol || inc.x1 > s.width + tol || inc.y0 < -tol || inc.y1 > thickness + tol)
      throw ValueError(at + " lies outside the section (width " + num(s.width) + " m, thickness " +
                       num(thickness) + " m)");
    bool covers = false;
    for (int j = 0; j < g.ny && !covers; ++j) {
      if (g.yc[j] < inc.y0 || g.yc[j] > inc.y1) continue;
      for (int i = 0; i < g.nx; ++i) {
        const double x = (i + 0.5) * g.dx;
        if (x >= inc.x0 && x <= inc.x1) {
          covers = true;
          break;
        }
      }
    }
    if (!covers)
      throw ValueError(at + " covers no cell centre of the " + std::to_string(g.nx) + " x " +
                       std::to_string(g.ny) + " grid: refine nx/ny or widen it");
  }
}

std::vector<double> cell_conductivity(const Section& s) { return conductivity_on(s, make_grid(s)); }

double u_one_d(const std::vector<Layer>& layers, double h_inner, double h_outer) {
  double r = 1.0 / h_inner;
  for (const Layer& l : layers) r += l.thickness / l.k;
  r += 1.0 / h_outer;
  return 1.0 / r;
}

double section_heat_flow(const Section& s, const Films& f) {
  const Grid g = make_grid(s);
  const std::vector<double> k = conductivity_on(s, g);
  const int nx = g.nx, ny = g.ny;
  const Eigen::Index n = static_cast<Eigen::Index>(nx) * ny;
  const double dt = f.t_indoor - f.t_outdoor;

  // Unknowns are the excess over the outdoor air, theta = T - T_outdoor; only the
  // lower triangle of the symmetric matrix is stored, which is all LDLT reads.
  std::vector<Eigen::Triplet<double, int>> trip;
  trip.reserve(static_cast<size_t>(n) * 3);
  Eigen::VectorXd diag = Eigen::VectorXd::Zero(n);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n);
  std::vector<double> g_in(nx);
  auto at = [nx](int j, int i) { return j * nx + i; };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const int c = at(j, i);
      const double kc = k[c];
      if (i + 1 < nx) {
        const int e = at(j, i + 1);
        const double gx = g.dy[j] / (g.dx / (2.0 * kc) + g.dx / (2.0 * k[e]));
        diag[c] += gx;
        diag[e] += gx;
        trip.emplace_back(e, c, -gx);
      }
      if (j + 1 < ny) {
        const int u = at(j + 1, i);
        const double gy = g.dx / (g.dy[j] / (2.0 * kc) + g.dy[j + 1] / (2.0 * k[u]));
        diag[c] += gy;
        diag[u] += gy;
        trip.emplace_back(u, c, -gy);
      }
      if (j == 0) {
        const double gb = g.dx / (1.0 / f.h_inner + g.dy[0] / (2.0 * kc));
        g_in[i] = gb;
        diag[c] += gb;
        rhs[c] += gb * dt;
      }
      if (j == ny - 1) diag[c] += g.dx / (1.0 / f.h_outer + g.dy[j] / (2.0 * kc));
    }
  }
  for (Eigen::Index c = 0; c < n; ++c) trip.emplace_back(static_cast<int>(c), static_cast<int>(c), diag[c]);
  Eigen::SparseMatrix<double> a(n, n);
  a.setFromTriplets(trip.begin(), trip.end());
  trip.clear();
  trip.shrink_to_fit();

  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower> ldlt(a);
  if (ldlt.info() != Eigen::Success) throw RuntimeError("2-D section solver: the conduction matrix did not factor");
  const Eigen::VectorXd theta = ldlt.solve(rhs);
  if (ldlt.info() != Eigen::Success) throw RuntimeError("2-D section solver: the solve failed");

  double q = 0.0;
  for (int i = 0; i < nx; ++i) q += g_in[i] * (dt - theta[i]);
  return q;
}

PsiFigures compute_psi(const Section& s, const Films& f, bool two_d) {
  PsiFigures out;
  out.delta_t = f.t_indoor - f.t_outdoor;
  if (out.delta_t == 0.0) throw ValueError("T_indoor equals T_outdoor: Psi is undefined without a temperature difference");
  out.u_1d = u_one_d(s.layers, f.h_inner, f.h_outer);
  double thickness = 0.0;
  for (const Layer& l : s.layers) thickness += l.thickness;
  const double q_1d = out.u_1d * s.width * out.delta_t;
  out.two_d = two_d;
  out.heat_flow = two_d ? section_heat_flow(s, f) : q_1d;
  out.psi = two_d ? (out.heat_flow - q_1d) / out.delta_t : 0.0;
  out.heat_flux_2d = out.heat_flow * thickness;
  // Finite inputs can still overflow (conductivities, sizes or temperatures near the
  // double range): report that rather than hand back a NaN or infinite Psi.
  for (double v : {out.delta_t, out.u_1d, out.heat_flow, out.psi, out.heat_flux_2d})
    if (!std::isfinite(v))
      throw ValueError("the section's heat flow overflows (Q' = " + num(out.heat_flow) + " W/m, delta_t = " +
                       num(out.delta_t) + " K): conductivities, sizes or temperatures out of range");
  return out;
}

}  // namespace kv::fem2d
