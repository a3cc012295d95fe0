// The outer faces: which nodes they hold, the equation a face condition gives each of them,
// the checks of a step's face data, and a matrix with its face rows replaced.
#include "core/plate_conduction_2d/faces.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"

namespace kv::plate2d {

FaceRow face_row(const FaceCondition& f, double T_inf, double k_surf, double spacing) {
  switch (f.kind) {
    case FaceKind::Dirichlet:
      return {0.0, f.value};
    case FaceKind::Convection: {
      // k (T_n - T_m)/spacing = h (T_inf - T_n), divided through by (c + h).
      const double h = f.value, c = k_surf / spacing;
      return {-c / (c + h), h * T_inf / (c + h)};
    }
    case FaceKind::Neumann:
      // -k (T_n - T_m)/spacing = q, q leaving the body.
      return {-1.0, -f.value * spacing / std::max(k_surf, 1e-15)};
  }
  return {0.0, 0.0};
}

void check_face(const FaceCondition& f, int axis) {
  static constexpr const char* kWhat[] = {"fixed temperature (dirichlet)", "heat-transfer coefficient (convection)",
                                          "heat flux (neumann)"};
  const char* face = axis == 0 ? "x" : "y";
  if (!std::isfinite(f.value)) [[unlikely]]
    refuse_out_of_range(f.value, axis == 0 ? "value_x" : "value_y", finite_number(), {},
                        text::format_msg("the {} face's {}", face, kWhat[static_cast<int>(f.kind)]));
  if (f.kind == FaceKind::Convection && !f.ambient && !std::isfinite(f.T_inf)) [[unlikely]]
    refuse_out_of_range(f.T_inf, axis == 0 ? "T_inf_x" : "T_inf_y", finite_number(), {},
                        text::format_msg("the {} face's ambient temperature (convection)", face));
}

namespace {

const char* ambient_name(int axis) { return axis == 0 ? "T_inf_x(t)" : "T_inf_y(t)"; }
std::string ambient_at(int axis, double t) {
  return text::format_msg("the {} face's ambient temperature at t = {} s", axis == 0 ? "x" : "y", t);
}

}  // namespace

void check_ambient(double T_inf, int axis, double t) {
  if (!std::isfinite(T_inf)) refuse_out_of_range(T_inf, ambient_name(axis), finite_number(), {}, ambient_at(axis, t));
}

void refuse_ambient_type(std::string_view got, int axis, double t) {
  throw TypeError(text::format_msg("{} must be a number; got {}: {}.", ambient_name(axis), got, ambient_at(axis, t)));
}

std::vector<FaceNode> face_nodes(long long nx, long long ny) {
  std::vector<FaceNode> out;
  out.reserve(nx + ny);
  for (long long j = 0; j < ny; ++j) {
    const long long n = j * nx + (nx - 1);
    out.push_back({n, n - 1, 0});
  }
  for (long long i = 0; i < nx; ++i) {
    const long long n = (ny - 1) * nx + i;
    out.push_back({n, n - nx, 1});
  }
  return out;
}

CsrMatrix with_face_rows(const CsrView& m, const std::vector<std::pair<FaceNode, FaceRow>>& rows) {
  std::vector<long long> last(m.n, -1);  // index into rows of the equation that holds for a node
  for (size_t k = 0; k < rows.size(); ++k) last[rows[k].first.node] = static_cast<long long>(k);
  CsrMatrix out;
  out.n = m.n;
  out.indptr.assign(1, 0);
  for (long long r = 0; r < m.n; ++r) {
    if (last[r] < 0) {
      for (long long k = m.row_begin(r); k < m.row_end(r); ++k) {
        out.indices.push_back(m.col(k));
        out.data.push_back(m.data[k]);
      }
    } else {
      const auto& [node, row] = rows[last[r]];
      if (row.neighbour != 0.0) {  // the inner neighbour precedes the node
        out.indices.push_back(node.inner);
        out.data.push_back(row.neighbour);
      }
      out.indices.push_back(r);
      out.data.push_back(1.0);
    }
    out.indptr.push_back(static_cast<long long>(out.indices.size()));
  }
  return out;
}

}  // namespace kv::plate2d
