// The operator of the quarter grid: the five-point Laplacian and the helpers that read a
// matrix in compressed sparse rows.
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

#include <algorithm>
#include <utility>

namespace kv::plate2d {

namespace {

// Entries of one axis's part of a row: the node's position along the axis decides its class
// (mirror node on the centre plane, interior, one-sided on the outer face).
struct AxisPart {
  double lo = 0.0, diag = 0.0, hi = 0.0;
};
AxisPart axis_part(long long idx, long long count, double h2) {
  if (idx == 0) {
    const double c = 2.0 / h2;
    return {0.0, -c, c};
  }
  const double c = 1.0 / h2;
  if (idx < count - 1) return {c, -2.0 * c, c};
  return {c, -c, 0.0};
}

}  // namespace

CsrMatrix build_laplacian_2d(long long nx, long long ny, double dx, double dy) {
  const double dx2 = dx * dx, dy2 = dy * dy;
  const long long N = nx * ny;
  CsrMatrix m;
  m.n = N;
  m.indptr.assign(1, 0);
  m.indices.reserve(5 * N);
  m.data.reserve(5 * N);
  auto put = [&](long long col, double v) {
    m.indices.push_back(col);
    m.data.push_back(v);
  };
  // Row n holds the neighbours n - nx, n - 1, n + 1, n + nx that exist and the diagonal,
  // the sum of the x and y parts.
  for (long long j = 0; j < ny; ++j) {
    const AxisPart py = axis_part(j, ny, dy2);
    for (long long i = 0; i < nx; ++i) {
      const AxisPart px = axis_part(i, nx, dx2);
      const long long n = j * nx + i;
      if (j > 0) put(n - nx, py.lo);
      if (i > 0) put(n - 1, px.lo);
      put(n, px.diag + py.diag);
      if (i < nx - 1) put(n + 1, px.hi);
      if (j < ny - 1) put(n + nx, py.hi);
      m.indptr.push_back(static_cast<long long>(m.indices.size()));
    }
  }
  return m;
}

CsrMatrix canonical(const CsrMatrix& m) {
  CsrMatrix out;
  out.n = m.n;
  out.indptr.assign(1, 0);
  std::vector<std::pair<long long, double>> row;
  for (long long r = 0; r < m.n; ++r) {
    row.clear();
    for (long long k = m.indptr[r]; k < m.indptr[r + 1]; ++k) row.emplace_back(m.indices[k], m.data[k]);
    std::stable_sort(row.begin(), row.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < row.size(); ++k) {
      if (k > 0 && row[k].first == out.indices.back()) {
        out.data.back() += row[k].second;
      } else {
        out.indices.push_back(row[k].first);
        out.data.push_back(row[k].second);
      }
    }
    out.indptr.push_back(static_cast<long long>(out.indices.size()));
  }
  return out;
}

const double* find_entry(const CsrMatrix& m, long long row, long long col) {
  const long long* b = m.indices.data() + m.indptr[row];
  const long long* e = m.indices.data() + m.indptr[row + 1];
  const long long* it = std::lower_bound(b, e, col);
  return it != e && *it == col ? &m.data[it - m.indices.data()] : nullptr;
}

}  // namespace kv::plate2d
