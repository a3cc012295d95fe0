// The operator of the quarter grid: the five-point Laplacian and the helpers that read a
// matrix in compressed sparse rows.
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

#include <algorithm>
#include <utility>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kv::plate2d {

namespace {

// Entries of one axis's part of a row: the node's position along the axis decides its class
// (mirror node on the centre plane, interior, one-sided on the outer face).
struct AxisPart {
  double lo = 0.0, diag = 0.0, hi = 0.0;
};
// Over two or more nodes the three weights of each class sum to zero, so a constant field maps to
// zero. With h2 = 0.25 the centre gives {0, -8, 8}, an interior node {4, -8, 4} and the outer face
// {4, -4, 0}.
AxisPart axis_part(long long idx, long long count, double h2) {
  if (idx == 0) {
    // The mirrored neighbour equals node 1, so its weight folds into hi and doubles it. Row 0 then
    // holds 2/h2 towards node 1 while row 1 holds 1/h2 back, which leaves the matrix unsymmetric.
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
  // Five per row is an upper bound, as rows on the grid's edges store fewer.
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
      // The puts run in ascending column order, which makes each row canonical without a sort: for
      // nx = 3 and ny = 3, node 4 stores columns 1, 3, 4, 5, 7.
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

void check_structure(const CsrView& m) {
  const long long stored = m.stored();
  if (m.pointers() != m.n + 1)
    throw ValueError(text::format_msg("the operator has {} row pointers for {} rows; a matrix in compressed sparse "
                                      "rows has one more than its rows.", m.pointers(), m.n));
  if (static_cast<long long>(m.data.size()) != stored)
    throw ValueError(text::format_msg("the operator stores {} values for {} column indices.",
                                      static_cast<long long>(m.data.size()), stored));
  if (m.n == 0) return;
  // Reading pointer 0 relies on the pointer count checked above.
  if (m.row_begin(0) != 0)
    throw ValueError(text::format_msg("the operator's row pointers start at {}, not at 0.", m.row_begin(0)));
  for (long long r = 0; r < m.n; ++r) {
    const long long b = m.row_begin(r), e = m.row_end(r);
    // Each row begins where the last one ended, so b is already known to lie in range. This test
    // must precede the column loop, which reads entries up to e.
    if (e < b || e > stored)
      throw ValueError(text::format_msg("the operator's row pointer {} is {}: row pointers run up from 0, never down, "
                                        "to at most the {} stored entries.", r + 1, e, stored));
    for (long long k = b; k < e; ++k)
      if (const long long c = m.col(k); c < 0 || c >= m.n)
        throw ValueError(text::format_msg("the operator's row {} has an entry in column {}, outside its {} columns.",
                                          r, c, m.n));
  }
}

// The comparison is strict, so a repeated column fails as an unsorted one does; rows of no or one
// entry pass.
bool is_canonical(const CsrView& m) {
  for (long long r = 0; r < m.n; ++r)
    for (long long k = m.row_begin(r) + 1; k < m.row_end(r); ++k)
      if (!(m.col(k - 1) < m.col(k))) return false;
  return true;
}

CsrMatrix canonical(const CsrView& m) {
  CsrMatrix out;
  out.n = m.n;
  out.indptr.assign(1, 0);
  std::vector<std::pair<long long, double>> row;
  for (long long r = 0; r < m.n; ++r) {
    row.clear();
    for (long long k = m.row_begin(r); k < m.row_end(r); ++k) row.emplace_back(m.col(k), m.data[k]);
    // Stability keeps duplicates in stored order, so their rounded sum is reproducible.
    std::stable_sort(row.begin(), row.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < row.size(); ++k) {
      // Duplicates are summed: (2, 1.0), (0, 4.0), (2, 0.5) becomes (0, 4.0), (2, 1.5). The k > 0
      // test stops a merge into the previous row's last entry.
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

// The structure check comes first because the later passes index by the row pointers without
// checking them. store is written only when m has to be rewritten.
CsrView canonical_view(const CsrView& m, CsrMatrix& store) {
  check_structure(m);
  if (is_canonical(m)) return m;
  store = canonical(m);
  return store;
}

// Needs strictly increasing columns within the row. Null means the entry is not stored, which
// differs from a stored zero.
const double* find_entry(const CsrView& m, long long row, long long col) {
  // Bisection over the row's sorted columns.
  long long lo = m.row_begin(row), hi = m.row_end(row);
  while (lo < hi) {
    const long long mid = lo + (hi - lo) / 2;
    if (m.col(mid) < col) lo = mid + 1;
    else hi = mid;
  }
  // lo may have reached the row's end, so that is tested before the column is read.
  return lo < m.row_end(row) && m.col(lo) == col ? &m.data[lo] : nullptr;
}

}  // namespace kv::plate2d
