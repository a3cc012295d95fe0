#include "core/plate_conduction_2d/plate_conduction_2d.hpp"
#include "common/interrupt.hpp"
#include "core/plate_conduction_2d/separable.hpp"

#include <Eigen/SparseCore>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <Eigen/OrderingMethods>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#ifdef KV_SUITESPARSE_AMD
#include <amd.h>
#endif

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"

namespace kv::plate2d {

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] void index_error(long long index, size_t size) {
  throw IndexError(text::format_msg("index {} is out of bounds for axis 0 with size {}", index,
                                    static_cast<long long>(size)));
}

// NumPy's refusal of the product of the N x N system and a state of `size` values.
[[noreturn]] void dimension_error(long long N, size_t size) {
  throw ValueError(text::format_msg("matmul: dimension mismatch with signature (n,k={}),(k={},1?)->(n,1?)", N,
                                    static_cast<long long>(size)));
}

}  // namespace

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

namespace {

// A face's data as its record gives it must be finite: the range rule's finite form, naming
// the record's field and what it is to the face ("value_x must be a number; got nan: the x
// face's fixed temperature (dirichlet).").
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

// The same for what a callable ambient returned for time t.
void check_ambient(double T_inf, int axis, double t) {
  if (!std::isfinite(T_inf))
    refuse_out_of_range(T_inf, axis == 0 ? "T_inf_x(t)" : "T_inf_y(t)", finite_number(), {},
                        text::format_msg("the {} face's ambient temperature at t = {} s", axis == 0 ? "x" : "y", t));
}

}  // namespace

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

CsrMatrix with_face_rows(const CsrMatrix& m, const std::vector<std::pair<FaceNode, FaceRow>>& rows) {
  std::vector<long long> last(m.n, -1);  // index into rows of the equation that holds for a node
  for (size_t k = 0; k < rows.size(); ++k) last[rows[k].first.node] = static_cast<long long>(k);
  CsrMatrix out;
  out.n = m.n;
  out.indptr.assign(1, 0);
  for (long long r = 0; r < m.n; ++r) {
    if (last[r] < 0) {
      for (long long k = m.indptr[r]; k < m.indptr[r + 1]; ++k) {
        out.indices.push_back(m.indices[k]);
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

void check_initial_field(std::span<const double> T0, std::span<const long long> shape) {
  for (std::size_t n = 0; n < T0.size(); ++n) {
    if (!std::isnan(T0[n]) && !at_or_below_absolute_zero(T0[n])) continue;
    // The element as the caller indexes it: the first index runs fastest.
    std::string name = "T_initial";
    if (!shape.empty()) {
      name += "[";
      std::size_t rest = n;
      for (std::size_t d = 0; d < shape.size(); ++d) {
        const std::size_t extent = shape[d] > 0 ? static_cast<std::size_t>(shape[d]) : 1;
        if (d) name += ", ";
        name += std::to_string(rest % extent);
        rest /= extent;
      }
      name += "]";
    }
    require_above_absolute_zero(name, T0[n]);
  }
}

StepPlan plan_steps(double t0, double tf, double dt) {
  const double span = tf - t0;
  const double c = std::ceil(checked_div(span, dt));
  if (std::isnan(c)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(c)) throw OverflowError("cannot convert float infinity to integer");
  if (std::fabs(c) >= 9.2e18) throw OverflowError("Python int too large to convert to C long");
  const long long n = static_cast<long long>(c);
  return {n, checked_div(span, static_cast<double>(n))};
}

namespace {

// The system of one run on a fixed pattern: the rows of A plus the diagonal for inner
// nodes, the diagonal and the inner neighbour for face nodes. LU factors are kept and
// reused while the matrix values do not change.
class ThetaSystem {
 public:
  ThetaSystem(const Grid& g, const CsrMatrix& A) : N_(g.nx * g.ny), faces_(face_nodes(g.nx, g.ny)) {
    if (A.n != N_)
      throw ValueError(text::format_msg("Laplacian of {} nodes for a grid of {} nodes", A.n, N_));
    std::vector<long long> face_inner(N_, -1);
    for (const auto& f : faces_) face_inner[f.node] = f.inner;  // the y face holds the corner
    indptr_.assign(1, 0);
    for (long long r = 0; r < N_; ++r) {
      if (face_inner[r] >= 0) {
        push(face_inner[r], 0.0, false);
        push(r, 0.0, true);
      } else {
        bool has_diag = false;
        for (long long k = A.indptr[r]; k < A.indptr[r + 1]; ++k) {
          if (A.indices[k] == r) has_diag = true;
          if (!has_diag && A.indices[k] > r) {
            push(r, 0.0, true);
            has_diag = true;
          }
          push(A.indices[k], A.data[k], A.indices[k] == r);
        }
        if (!has_diag) push(r, 0.0, true);
      }
      indptr_.push_back(static_cast<long long>(cols_.size()));
    }
    face_pos_.assign(N_, -1);
    for (long long r = 0; r < N_; ++r)
      if (face_inner[r] >= 0) face_pos_[r] = indptr_[r];

    std::vector<Eigen::Triplet<double, int>> trip;
    trip.reserve(cols_.size());
    for (long long r = 0; r < N_; ++r)
      for (long long k = indptr_[r]; k < indptr_[r + 1]; ++k)
        trip.emplace_back(static_cast<int>(r), static_cast<int>(cols_[k]), 1.0);
    csc_.resize(static_cast<int>(N_), static_cast<int>(N_));
    csc_.setFromTriplets(trip.begin(), trip.end());
    csc_.makeCompressed();
    // Position of every row-wise entry in the column-wise value array.
    to_csc_.resize(cols_.size());
    for (long long r = 0; r < N_; ++r)
      for (long long k = indptr_[r]; k < indptr_[r + 1]; ++k) {
        const int c = static_cast<int>(cols_[k]);
        const int* begin = csc_.innerIndexPtr() + csc_.outerIndexPtr()[c];
        const int* end = csc_.innerIndexPtr() + csc_.outerIndexPtr()[c + 1];
        to_csc_[k] = static_cast<long long>(std::lower_bound(begin, end, static_cast<int>(r)) -
                                            csc_.innerIndexPtr());
      }
    lu_.analyzePattern(csc_);
    lhs_.assign(cols_.size(), 0.0);
  }

  const std::vector<FaceNode>& faces() const { return faces_; }

  // LHS = I - c1 diag(alpha) A and rhs = (I + c2 diag(alpha) A) T on the inner rows.
  void assemble(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
                std::vector<double>& rhs) {
    for (long long r = 0; r < N_; ++r) {
      if (face_pos_[r] >= 0) continue;
      double sum = 0.0;
      for (long long k = indptr_[r]; k < indptr_[r + 1]; ++k) {
        const double d = alpha[r] * a_[k];
        if (diag_[k]) {
          lhs_[k] = 1.0 - c1 * d;
          sum += (1.0 + c2 * d) * T[cols_[k]];
        } else {
          lhs_[k] = -(c1 * d);
          sum += (c2 * d) * T[cols_[k]];
        }
      }
      rhs[r] = sum;
    }
  }

  void set_face_row(long long node, const FaceRow& row) {
    lhs_[face_pos_[node]] = row.neighbour;
    lhs_[face_pos_[node] + 1] = 1.0;
  }

  // Factorises when asked or when the matrix differs from the last factorised one;
  // false when the matrix is singular.
  bool factorize(bool always, Timings& tm) {
    if (!always && factorized_ && std::memcmp(lhs_.data(), last_.data(), lhs_.size() * sizeof(double)) == 0)
      return ok_;
    const auto t0 = Clock::now();
    double* v = csc_.valuePtr();
    for (size_t k = 0; k < lhs_.size(); ++k) v[to_csc_[k]] = lhs_[k];
    lu_.factorize(csc_);
    ok_ = lu_.info() == Eigen::Success;
    last_ = lhs_;
    factorized_ = true;
    tm.factorizations += 1;
    tm.factorize_s += seconds_since(t0);
    return ok_;
  }

  void solve(const std::vector<double>& rhs, std::vector<double>& x) {
    Eigen::Map<const Eigen::VectorXd> b(rhs.data(), static_cast<Eigen::Index>(N_));
    Eigen::Map<Eigen::VectorXd>(x.data(), static_cast<Eigen::Index>(N_)) = lu_.solve(b);
  }

 private:
  void push(long long col, double a, bool diag) {
    cols_.push_back(col);
    a_.push_back(a);
    diag_.push_back(diag);
  }

  long long N_;
  std::vector<FaceNode> faces_;
  std::vector<long long> indptr_, cols_, face_pos_, to_csc_;
  std::vector<double> a_, lhs_, last_;
  std::vector<char> diag_;
  Eigen::SparseMatrix<double> csc_;
  Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu_;
  bool factorized_ = false, ok_ = false;
};

// The theta system with its face rows eliminated, on the other ("inner") nodes, each row r
// scaled by w_r / alpha_r: symmetric when the Laplacian turns symmetric under a diagonal row
// scaling w (on the quarter grid the mirror rows of each centre plane weigh 1/2) and every
// alpha is positive, and then positive definite. It is factored once with a symmetric
// fill-reducing ordering (simplicial LDL^T, AMD) and the face temperatures follow from their
// rows. Where the Laplacian is not symmetrisable that way, where an alpha is zero, negative
// or not finite, or where the factorisation does not come out positive definite, the run
// takes the general LU solve of the whole system instead.
class SymmetricSystem {
 public:
  SymmetricSystem(const Grid& g, const CsrMatrix& A_in) : N_(g.nx * g.ny) {
    if (A_in.n != N_) return;
    const CsrMatrix A = canonical(A_in);
    const std::vector<FaceNode> nodes = face_nodes(g.nx, g.ny);
    face_of_.assign(N_, -1);
    for (std::size_t f = 0; f < nodes.size(); ++f) {
      const FaceNode& fn = nodes[f];
      if (fn.axis == 0 && fn.node == N_ - 1) continue;  // the corner keeps the y-face row
      face_of_[fn.node] = static_cast<long long>(faces_.size());
      faces_.push_back(fn);
    }
    index_.assign(N_, -1);
    for (long long r = 0; r < N_; ++r)
      if (face_of_[r] < 0) {
        index_[r] = static_cast<long long>(inner_.size());
        inner_.push_back(r);
      }
    const long long M = static_cast<long long>(inner_.size());
    if (M == 0) return;
    // Rows of the inner nodes: couplings to inner nodes, and to face nodes whose row leans
    // on this node alone (its elimination changes this node's diagonal only).
    row_ptr_.assign(1, 0);
    for (long long r : inner_) {
      for (long long k = A.indptr[r]; k < A.indptr[r + 1]; ++k) {
        const long long c = A.indices[k];
        const double a = A.data[k];
        if (!std::isfinite(a)) return;
        if (a == 0.0 && c != r) continue;
        if (face_of_[c] >= 0) {
          if (faces_[face_of_[c]].inner != r) return;
          face_links_.push_back({index_[r], face_of_[c], a});
          continue;
        }
        entries_.push_back({index_[c], a});
      }
      row_ptr_.push_back(static_cast<long long>(entries_.size()));
    }
    // Row weights by propagation along the couplings, then checked on every pair.
    w_.assign(M, 0.0);
    std::vector<long long> queue;
    for (long long s0 = 0; s0 < M; ++s0) {
      if (w_[s0] != 0.0) continue;
      w_[s0] = 1.0;
      queue.assign(1, s0);
      while (!queue.empty()) {
        const long long r = queue.back();
        queue.pop_back();
        for (long long k = row_ptr_[r]; k < row_ptr_[r + 1]; ++k) {
          const long long c = entries_[k].col;
          if (c == r) continue;
          const double* back = find_entry(A, inner_[c], inner_[r]);
          if (!back || !(entries_[k].a / *back > 0.0)) return;
          if (w_[c] == 0.0) {
            w_[c] = w_[r] * entries_[k].a / *back;
            queue.push_back(c);
          }
        }
      }
    }
    for (long long r = 0; r < M; ++r)
      for (long long k = row_ptr_[r]; k < row_ptr_[r + 1]; ++k) {
        const long long c = entries_[k].col;
        if (c == r) continue;
        const double lhs = w_[r] * entries_[k].a, rhs = w_[c] * *find_entry(A, inner_[c], inner_[r]);
        if (!(std::fabs(lhs - rhs) <= 1e-12 * std::fabs(lhs))) return;
      }
    // A fill-reducing ordering (AMD) of the symmetric pattern, applied once: the matrix is
    // built and factored in that order, so a solve needs no permutation of its own.
    {
      std::vector<Eigen::Triplet<double, int>> full;
      for (long long r = 0; r < M; ++r)
        for (long long k = row_ptr_[r]; k < row_ptr_[r + 1]; ++k)
          full.emplace_back(static_cast<int>(r), static_cast<int>(entries_[k].col), 1.0);
      for (long long r = 0; r < M; ++r) full.emplace_back(static_cast<int>(r), static_cast<int>(r), 1.0);
      Eigen::SparseMatrix<double> pattern(static_cast<int>(M), static_cast<int>(M));
      pattern.setFromTriplets(full.begin(), full.end());
      pattern.makeCompressed();
      perm_.assign(M, -1);
#ifdef KV_SUITESPARSE_AMD
      std::vector<int> order(static_cast<std::size_t>(M));
      double control[AMD_CONTROL], info[AMD_INFO];
      amd_defaults(control);
      const int status = amd_order(static_cast<int>(M), pattern.outerIndexPtr(), pattern.innerIndexPtr(),
                                   order.data(), control, info);
      if (status == AMD_OK)
        for (long long k = 0; k < M; ++k) perm_[order[k]] = k;  // order[k]: the node placed k-th
#endif
      if (perm_[0] < 0) {
        Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> pinv;
        Eigen::AMDOrdering<int>()(pattern, pinv);
        const Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> P = pinv.inverse();
        for (long long r = 0; r < M; ++r) perm_[r] = P.indices()[r];
      }
    }
    // The lower triangle of the ordered scaled matrix, column-wise; every row has its diagonal.
    std::vector<Eigen::Triplet<double, int>> trip;
    for (long long r = 0; r < M; ++r) {
      const int pr = static_cast<int>(perm_[r]);
      trip.emplace_back(pr, pr, 1.0);
      for (long long k = row_ptr_[r]; k < row_ptr_[r + 1]; ++k)
        if (entries_[k].col < r) {
          const int pc = static_cast<int>(perm_[entries_[k].col]);
          trip.emplace_back(std::max(pr, pc), std::min(pr, pc), 1.0);
        }
    }
    mat_.resize(static_cast<int>(M), static_cast<int>(M));
    mat_.setFromTriplets(trip.begin(), trip.end());
    mat_.makeCompressed();
    auto pos = [&](long long a, long long b) {
      const long long r = std::max(a, b), c = std::min(a, b);
      const int* lo = mat_.innerIndexPtr() + mat_.outerIndexPtr()[c];
      const int* hi = mat_.innerIndexPtr() + mat_.outerIndexPtr()[c + 1];
      return static_cast<long long>(std::lower_bound(lo, hi, static_cast<int>(r)) - mat_.innerIndexPtr());
    };
    diag_pos_.resize(M);
    for (long long r = 0; r < M; ++r) diag_pos_[r] = pos(perm_[r], perm_[r]);
    for (long long r = 0; r < M; ++r)
      for (long long k = row_ptr_[r]; k < row_ptr_[r + 1]; ++k)
        if (entries_[k].col < r) entries_[k].pos = pos(perm_[r], perm_[entries_[k].col]);
    ldlt_.analyzePattern(mat_);
    if (ldlt_.info() != Eigen::Success) return;
    vals_.assign(static_cast<std::size_t>(mat_.nonZeros()), 0.0);
    rhs_.resize(M);
    x_.resize(M);
    usable_ = true;
  }

  bool usable() const { return usable_; }
  // Bytes of the matrix, its factors and the step vectors kept across steps.
  double held_bytes() const {
    const double entry = sizeof(double) + sizeof(int);
    const double factors = factorized_ ? static_cast<double>(ldlt_.matrixL().nestedExpression().nonZeros()) : 0.0;
    return entry * (static_cast<double>(mat_.nonZeros()) + factors) +
           sizeof(Entry) * static_cast<double>(entries_.size()) +
           sizeof(double) * static_cast<double>(vals_.size() + rhs_.size() + x_.size() + d_.size() + w_.size() +
                                                last_alpha_.size());
  }
  long long face_count() const { return static_cast<long long>(faces_.size()); }
  const FaceNode& face(long long f) const { return faces_[f]; }

  // One step: T_new from T with the face rows `rows` (one per face(f)); false when this step
  // needs the general solve (nothing written then).
  bool step(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
            const std::vector<FaceRow>& rows, bool always, std::vector<double>& T_new, Timings& tm) {
    if (!usable_) return false;
    for (long long r : inner_)
      if (!(alpha[r] > 0.0 && std::isfinite(alpha[r]))) return false;
    for (const FaceRow& fr : rows)
      if (!(std::isfinite(fr.neighbour) && std::isfinite(fr.rhs))) return false;
    const auto t_asm = Clock::now();
    const long long M = static_cast<long long>(inner_.size());
    // The matrix values depend on alpha, c1 and the face rows' neighbour coefficients only.
    bool same = factorized_ && !always && c1 == last_c1_ && alpha == last_alpha_ &&
                rows.size() == last_neighbour_.size();
    for (std::size_t f = 0; same && f < rows.size(); ++f) same = rows[f].neighbour == last_neighbour_[f];
    if (!same) {
      for (long long r = 0; r < M; ++r) {
        const double ar = alpha[inner_[r]], wr = w_[r];
        double diag = wr / ar;
        for (long long k = row_ptr_[r]; k < row_ptr_[r + 1]; ++k) {
          const Entry& e = entries_[k];
          if (e.col == r) diag -= c1 * wr * e.a;
          else if (e.col < r) vals_[e.pos] = -(c1 * wr * e.a);
        }
        vals_[diag_pos_[r]] = diag;
      }
      for (const FaceLink& l : face_links_)
        vals_[diag_pos_[l.row]] -= -(c1 * w_[l.row] * l.a) * rows[l.face].neighbour;
      last_c1_ = c1;
      last_alpha_ = alpha;
      last_neighbour_.resize(rows.size());
      for (std::size_t f = 0; f < rows.size(); ++f) last_neighbour_[f] = rows[f].neighbour;
    }
    // Implicit steps (c2 = 0) have the old temperatures as right-hand side.
    bool plain = c2 == 0.0;
    for (std::size_t n = 0; plain && n < T.size(); ++n) plain = std::isfinite(T[n]);
    for (long long r = 0; plain && r < M; ++r) rhs_[r] = T[inner_[r]];
    for (long long r = 0; !plain && r < M; ++r) {
      const long long n = inner_[r];
      const double ar = alpha[n];
      double sum = 0.0;
      for (long long k = row_ptr_[r]; k < row_ptr_[r + 1]; ++k) {
        const Entry& e = entries_[k];
        const double d = ar * e.a;
        if (e.col == r) sum += (1.0 + c2 * d) * T[n];
        else sum += (c2 * d) * T[inner_[e.col]];
      }
      rhs_[r] = sum;
    }
    // Face nodes: T_f = rhs_f - nb_f T_r; their coupling -c1 w_r a folds into row r.
    for (std::size_t i = 0; !plain && i < face_links_.size(); ++i) {
      const FaceLink& l = face_links_[i];
      rhs_[l.row] += (c2 * (alpha[inner_[l.row]] * l.a)) * T[faces_[l.face].node];
    }
    for (long long r = 0; r < M; ++r) rhs_[r] *= w_[r] / alpha[inner_[r]];
    for (const FaceLink& l : face_links_) rhs_[l.row] -= -(c1 * w_[l.row] * l.a) * rows[l.face].rhs;
    tm.assemble_s += seconds_since(t_asm);

    if (!same) {
      const auto t0 = Clock::now();
      std::copy(vals_.begin(), vals_.end(), mat_.valuePtr());
      ldlt_.factorize(mat_);
      ok_ = ldlt_.info() == Eigen::Success;
      if (ok_) {
        d_ = ldlt_.vectorD();  // a copy: vectorD() returns by value
        ok_ = (d_.array() > 0.0).all();
      }
      factorized_ = true;
      tm.factorizations += 1;
      tm.factorize_s += seconds_since(t0);
    }
    if (!ok_) return false;
    const auto t_solve = Clock::now();
    for (long long r = 0; r < M; ++r) x_[perm_[r]] = rhs_[r];
    substitute(x_.data());
    for (long long r = 0; r < M; ++r) T_new[inner_[r]] = x_[perm_[r]];
    // Face rows leaning on an inner node first, then those leaning on a face node (the corner).
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t f = 0; f < faces_.size(); ++f) {
        const bool on_face = face_of_[faces_[f].inner] >= 0;
        if (on_face != (pass == 1)) continue;
        T_new[faces_[f].node] = rows[f].rhs - rows[f].neighbour * T_new[faces_[f].inner];
      }
    tm.solve_s += seconds_since(t_solve);
    return true;
  }

 private:
  // x = L^-T D^-1 L^-1 x with the factors of the ordered matrix (L unit lower, stored
  // column-wise without its diagonal).
  void substitute(double* x) const {
    const auto& L = ldlt_.matrixL().nestedExpression();
    const int* Lp = L.outerIndexPtr();
    const int* Li = L.innerIndexPtr();
    const double* Lx = L.valuePtr();
    const double* D = d_.data();
    const int M = static_cast<int>(L.cols());
    for (int j = 0; j < M; ++j) {
      const double xj = x[j];
      for (int p = Lp[j]; p < Lp[j + 1]; ++p) x[Li[p]] -= Lx[p] * xj;
    }
    for (int j = 0; j < M; ++j) x[j] /= D[j];
    for (int j = M - 1; j >= 0; --j) {
      double sum = x[j];
      for (int p = Lp[j]; p < Lp[j + 1]; ++p) sum -= Lx[p] * x[Li[p]];
      x[j] = sum;
    }
  }

  struct Entry {
    long long col;  // inner index
    double a;
    long long pos = -1;  // value position of the lower-triangle entry
  };
  struct FaceLink {
    long long row, face;
    double a;
  };
  long long N_;
  std::vector<FaceNode> faces_;
  std::vector<long long> face_of_, index_, inner_, row_ptr_, diag_pos_, perm_;
  std::vector<Entry> entries_;
  std::vector<FaceLink> face_links_;
  std::vector<double> w_, vals_, rhs_, x_;
  double last_c1_ = 0.0;  // what the factorised values were made of
  std::vector<double> last_alpha_, last_neighbour_;
  Eigen::SparseMatrix<double> mat_;
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::NaturalOrdering<int>> ldlt_;
  Eigen::VectorXd d_;  // D of the factors
  bool usable_ = false, factorized_ = false, ok_ = false;
};

void fill_property(const std::function<double(double)>& of_T, double constant, const std::vector<double>& T,
                   std::vector<double>& out) {
  if (of_T) {
    for (size_t n = 0; n < out.size(); ++n) out[n] = of_T(T[n]);
  } else {
    std::fill(out.begin(), out.end(), constant);
  }
}

}  // namespace

namespace {

// The fast path's limits: its two eigenbases stay within 64 doubles a node and 4096 points
// an axis, where the check of a basis (m^3/2 multiply-adds, beside the O(m^2) work of its
// vectors) and a whole-field transform of a square grid (2 m^3) already take seconds each.
bool bases_fit(long long mx, long long my) {
  const double inner = static_cast<double>(mx) * static_cast<double>(my);
  return std::max(mx, my) <= 4096 && static_cast<double>(mx) * mx + static_cast<double>(my) * my <= 64.0 * inner;
}

// Whether `fields` whole fields a step (each 2 (mx + my) multiply-adds a node in dense
// products) cost less than a general step, whose substitution through the sparse factors
// grows as N log N: measured, one field costs as much as a general step near
// mx + my = 20 log2 N. The margin keeps the fast path from being the slower one.
bool fields_are_cheap(long long mx, long long my, int fields) {
  return static_cast<double>(fields) * static_cast<double>(mx + my) <=
         16.0 * std::log2(static_cast<double>((mx + 1) * (my + 1)));
}

// Field values the fast path takes in: larger ones are left to the general solve, whose
// arithmetic then reports what leaves the double range.
constexpr double kLargestValue = 1e100;

// An interval of temperatures and whether it is known.
struct Range {
  double lo = 0.0, hi = 0.0;
  bool known = false;

  void widen(double v) {
    known = known && std::isfinite(v);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Whether every value in the interval stays clear of the clipping band's ends, with room
  // for the rounding by which two solves of one step differ.
  bool inside_band() const {
    const double margin = 1e-6 + 1e-9 * std::max(std::fabs(lo), std::fabs(hi));
    return known && lo >= kClipLow + margin && hi <= kClipHigh - margin;
  }
};

// The extremes of T over the inner nodes (both face lines left out) or over all nodes.
Range field_range(const std::vector<double>& T, long long nx, long long ny, bool inner_only) {
  Range r{T[0], T[0], std::isfinite(T[0])};
  const long long ix = inner_only ? nx - 1 : nx, iy = inner_only ? ny - 1 : ny;
  for (long long j = 0; j < iy; ++j)
    for (long long i = 0; i < ix; ++i) r.widen(T[j * nx + i]);
  return r;
}

// Widens `r` by the data of the face rows: a row T_f = rhs - nb T_m with -1 <= nb <= 0
// makes T_f a weighted mean of its neighbour and rhs / (1 + nb) (of the neighbour alone
// when nb = -1 and rhs = 0); a row of another form bounds nothing.
void widen_by_faces(Range& r, const std::vector<FaceRow>& rows) {
  for (const FaceRow& f : rows) {
    if (!(f.neighbour <= 0.0 && f.neighbour >= -1.0)) {
      r.known = false;
    } else if (f.neighbour > -1.0) {
      r.widen(f.rhs / (1.0 + f.neighbour));
    } else if (f.rhs != 0.0) {
      r.known = false;
    }
  }
}

bool moderate(double v) { return std::fabs(v) <= kLargestValue; }
bool all_moderate(const std::vector<double>& T) { return std::all_of(T.begin(), T.end(), moderate); }

// The general solve of a run: the symmetric system where it serves, else LU of the whole
// system, each made when a step first needs it.
class GeneralStep {
 public:
  GeneralStep(const Grid& g, const CsrMatrix& A, const Options& opt, const WarnSink& singular, Timings& tm)
      : g_(g), A_(A), always_(!opt.reuse_factorization), singular_(singular), tm_(tm), rhs_(g.nx * g.ny) {
    if (A.n != g.nx * g.ny) lu_.emplace(g, A);  // refuses the Laplacian of another grid
  }

  // T_new from T with the face rows `rows` (the corner's x-face row left out). A singular
  // system is reported through `singular` and gives NaN everywhere; false then.
  bool step(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
            const std::vector<FaceRow>& rows, std::vector<double>& T_new) {
    if (!sym_) {
      sym_.emplace(g_, A_);
      if (!sym_->usable() && !lu_) lu_.emplace(g_, A_);
    }
    if (sym_->step(alpha, c1, c2, T, rows, always_, T_new, tm_)) return true;
    const auto t_asm = Clock::now();
    if (!lu_) lu_.emplace(g_, A_);
    lu_->assemble(alpha, c1, c2, T, rhs_);
    const long long N = g_.nx * g_.ny;
    std::size_t f = 0;
    for (const FaceNode& fn : lu_->faces()) {
      if (fn.axis == 0 && fn.node == N - 1) continue;
      lu_->set_face_row(fn.node, rows[f]);
      rhs_[fn.node] = rows[f].rhs;
      ++f;
    }
    tm_.assemble_s += seconds_since(t_asm);
    if (lu_->factorize(always_, tm_)) {
      const auto t_solve = Clock::now();
      lu_->solve(rhs_, T_new);
      tm_.solve_s += seconds_since(t_solve);
      return true;
    }
    if (singular_) singular_("Matrix is exactly singular");
    std::fill(T_new.begin(), T_new.end(), std::numeric_limits<double>::quiet_NaN());
    return false;
  }

  double held_bytes() const { return sym_ ? sym_->held_bytes() : 0.0; }

 private:
  const Grid& g_;
  const CsrMatrix& A_;
  const bool always_;  // factorise every step
  const WarnSink& singular_;
  Timings& tm_;
  std::optional<SymmetricSystem> sym_;
  std::optional<ThetaSystem> lu_;
  std::vector<double> rhs_;
};

// The fast path of a run (separable.hpp): which steps it takes and, while it holds the state
// (`spectral_`), the coefficients that are the state; T is then out of date unless
// `field_current_`. `range_` bounds the field where the step keeps bounds. Where forming
// fields is dear and no bound proves the clip idle, steps go to the general solve, and the
// fast path is tried again after `wait_` steps (or as soon as the field's range proves it).
// Once the operator changes, or cannot be set up, the run stays on the general solve.
class FastStep {
 public:
  // Who took a step: the general solve is to take it (from T, which holds the state), or the
  // fast path, with the new state in its coefficients alone or formed into T_new as well.
  enum class Taken { General, Coefficients, Field };
  struct Outcome {
    Taken taken;
    bool lost;  // a value left the double range
  };

  FastStep(const Grid& g, const CsrMatrix& A, const Options& opt, bool props_vary, bool with_callback, Timings& tm)
      : g_(g), A_(A), mx_(g.nx - 1), my_(g.ny - 1), long_double_(opt.long_double), with_callback_(with_callback),
        form_cheap_(fields_are_cheap(mx_, my_, 1)), reload_cheap_(fields_are_cheap(mx_, my_, 2)), tm_(tm) {
    off_ = !opt.fast_path || props_vary || !bases_fit(mx_, my_) || (with_callback && !form_cheap_);
  }

  // The step to the face rows `rows` for diffusivity alpha and theta shares c1, c2; the field
  // is formed where the callback, the last step, a value out of range or the clip needs it.
  Outcome step(const std::vector<FaceRow>& rows, double alpha, double c1, double c2, std::vector<double>& T,
               std::vector<double>& T_new, bool last) {
    unproven_ = false;
    const bool eligible = takes(rows, alpha, c1, c2);
    if (!eligible && spectral_) leave(T);
    if (!eligible || (!spectral_ && !enter(T, rows))) return {Taken::General, false};

    const auto t_fast = Clock::now();
    if (sep_->keeps_bounds()) widen_by_faces(range_, rows);
    const bool lost = !std::isfinite(sep_->advance(rows));
    bool need_field = with_callback_ || last || lost;
    if (!need_field && !(sep_->keeps_bounds() && range_.inside_band())) {
      // No maximum principle to lean on: bound the field by its coefficients.
      const double C = 0.5 * (sep_->center() + sep_->corner());
      const double B = sep_->deviation_bound(C);
      unproven_ = !Range{C - B, C + B, std::isfinite(B)}.inside_band();
      need_field = unproven_;
    }
    tm_.fast_s += seconds_since(t_fast);
    if (unproven_ && !form_cheap_ && field_current_) {
      // The field this step started from is at hand: the general solve takes the step, and
      // the fast path is tried again later.
      spectral_ = false;
      retry_later();
      unproven_ = false;
      return {Taken::General, false};
    }
    tm_.fast_steps += 1;
    if (!need_field) {
      backoff_ = kFirstRetry;
      field_current_ = false;
      return {Taken::Coefficients, false};
    }
    form(T_new);
    field_current_ = true;  // once the caller has taken T_new as the state
    return {Taken::Field, lost};
  }

  // Centre and corner temperatures after a step the fast path took.
  double center() const { return sep_->center(); }
  double corner() const { return sep_->corner(); }

  // Before the callback sees the state T: what it was handed.
  void hand_over(const std::vector<double>& T) {
    if (spectral_) handed_ = T;
  }
  // After a step that left the state in T (and the callback, if any, had it): the
  // coefficients take back what the clip (`clipped` values) or the callback changed in it.
  void take_back(const std::vector<double>& T, long long clipped) {
    if (!spectral_) return;
    const bool changed = clipped > 0 || (with_callback_ && handed_ != T);
    if ((changed && !reload_cheap_) || (unproven_ && !form_cheap_)) {
      // Forming (and transforming back) every step would cost more than the general solve:
      // leave the fast path for a while.
      spectral_ = false;
      retry_later();
    } else if (changed) {
      if (all_moderate(T)) {
        load(T);
      } else {
        spectral_ = false;
        off_ = true;
      }
    }
    if (spectral_) range_ = field_range(T, g_.nx, g_.ny, sep_->inner_only());
  }

  double held_bytes() const { return sep_ ? sizeof(double) * (sep_->prepared() ? sep_->held_doubles() : 0.0) : 0.0; }

 private:
  // Whether the fast path can take a step to `rows`: face rows alike along each face (the
  // corner's aside), finite and of moderate size, and the operator it was set up for.
  bool takes(const std::vector<FaceRow>& rows, double alpha, double c1, double c2) {
    if (off_) return false;
    if (!sep_) {
      sep_.emplace(g_, A_, long_double_);
      off_ = !sep_->separable();
    }
    const double nb_x = rows[0].neighbour, nb_y = rows[my_].neighbour;
    bool alike = true;
    for (long long f = 0; f < static_cast<long long>(rows.size()); ++f) {
      const FaceRow& r = rows[f];
      alike = alike && std::isfinite(r.neighbour) && std::isfinite(r.rhs) && moderate(r.rhs) &&
              (f == my_ + mx_ || r.neighbour == (f < my_ ? nb_x : nb_y));
    }
    if (!off_ && alike && !sep_->prepared()) {
      const auto t_prep = Clock::now();
      sep_->prepare(alpha, c1, c2, nb_x, nb_y);
      tm_.transform_s += seconds_since(t_prep);
    }
    off_ = off_ || !alike || !sep_->prepared_for(alpha, c1, c2, nb_x, nb_y);
    return !off_;
  }

  // Into the eigenbases from the state T, when the wait is over or the field's range proves
  // the clip idle; false when the general solve takes this step.
  bool enter(const std::vector<double>& T, const std::vector<FaceRow>& rows) {
    bool now = wait_ <= 0;
    if (!now && !with_callback_ && sep_->keeps_bounds()) {
      Range r = field_range(T, g_.nx, g_.ny, sep_->inner_only());
      widen_by_faces(r, rows);
      now = r.inside_band();
    }
    if (!now) {
      --wait_;
      return false;
    }
    if (!all_moderate(T)) {
      off_ = true;
      return false;
    }
    load(T);
    range_ = field_range(T, g_.nx, g_.ny, sep_->inner_only());
    spectral_ = true;
    return true;
  }

  // Back to the general solve: the state into T.
  void leave(std::vector<double>& T) {
    if (!field_current_) {
      form(T);
      field_current_ = true;
    }
    spectral_ = false;
  }

  void load(const std::vector<double>& T) {
    const auto t_load = Clock::now();
    sep_->load(T);
    tm_.transform_s += seconds_since(t_load);
  }
  void form(std::vector<double>& T) {
    const auto t_form = Clock::now();
    sep_->form(T);
    tm_.transform_s += seconds_since(t_form);
    tm_.fields_formed += 1;
  }
  void retry_later() {
    wait_ = backoff_;
    backoff_ = std::min(4 * backoff_, kLastRetry);
  }

  static constexpr long long kFirstRetry = 8, kLastRetry = 1LL << 40;
  const Grid& g_;
  const CsrMatrix& A_;
  const long long mx_, my_;
  const bool long_double_, with_callback_;
  const bool form_cheap_;    // forming a field every step
  const bool reload_cheap_;  // and transforming it back
  Timings& tm_;
  std::optional<SeparableSystem> sep_;
  bool off_ = false, spectral_ = false;
  bool field_current_ = true;  // T holds the state (always, unless spectral_)
  bool unproven_ = false;      // this step's field was formed for want of a bound on it
  long long wait_ = 0, backoff_ = kFirstRetry;
  Range range_;
  std::vector<double> handed_;  // the field as handed to the callback
};

// Clips T to [kClipLow, kClipHigh]: the number of values moved; `lost` set where one is NaN.
long long clip(std::vector<double>& T, bool& lost) {
  long long clipped = 0;
  for (double& v : T) {
    lost |= std::isnan(v);
    if (v < kClipLow) {
      v = kClipLow;
      ++clipped;
    } else if (v > kClipHigh) {
      v = kClipHigh;
      ++clipped;
    }
  }
  return clipped;
}

}  // namespace

Run solve(const Grid& g, const CsrMatrix& A, const Material& mat, double theta, std::vector<double> T0,
          std::span<const long long> T0_shape, double t0, double tf, const StepPlan& plan, const FaceSource& faces,
          const StepCallback& callback, const WarnSink& singular, const Options& opt) {
  const auto t_start = Clock::now();
  const long long N = g.nx * g.ny;
  const long long n_steps = plan.n_steps;
  const double dt = plan.dt_actual;
  Run run;
  run.n_steps = n_steps;
  run.t = num::linspace(t0, tf, n_steps + 1);
  run.T_center.assign(run.t.size(), 0.0);
  run.T_corner.assign(run.t.size(), 0.0);
  std::vector<double> T = std::move(T0);
  if (T.empty()) index_error(0, 0);
  if (run.T_center.empty()) index_error(0, 0);
  run.T_center[0] = T[0];
  if (static_cast<long long>(T.size()) < N) index_error(N - 1, T.size());
  run.T_corner[0] = T[N - 1];
  // A field of the wrong size is refused as such, whatever values it holds: one of fewer than N
  // values above, one of more in the first step's product below. Only a field of the right size
  // has its values checked.
  if (static_cast<long long>(T.size()) == N) check_initial_field(T, T0_shape);
  if (n_steps <= 0) {
    run.T = std::move(T);
    return run;
  }

  GeneralStep general(g, A, opt, singular, run.timings);
  const double c1 = dt * theta, c2 = (1.0 - theta) * dt;
  std::vector<double> k(N), cp(N), alpha(N), T_new(N);
  const bool props_vary = static_cast<bool>(mat.k_of_T) || static_cast<bool>(mat.cp_of_T);
  FastStep fast(g, A, opt, props_vary, static_cast<bool>(callback), run.timings);
  const std::vector<FaceNode> nodes = face_nodes(g.nx, g.ny);
  std::vector<FaceRow> rows;  // one per face node, the corner's x-face row left out
  rows.reserve(nodes.size());
  bool from_singular = false;  // the state is the NaN field of a singular step
  double called_at = 0.0;      // the time the callback was last called with

  for (long long step = 0; step < n_steps; ++step) {
    poll_interrupt();
    const double t = run.t[step];
    const double t_end = t + dt;
    const auto t_asm = Clock::now();
    if (step == 0 || props_vary) {
      fill_property(mat.k_of_T, mat.k, T, k);
      fill_property(mat.cp_of_T, mat.cp, T, cp);
      for (long long n = 0; n < N; ++n) alpha[n] = k[n] / (mat.rho * cp[n]);
    }
    if (static_cast<long long>(T.size()) != N) dimension_error(N, T.size());
    FaceCondition cond;
    int axis = -1;
    rows.clear();
    double face_value = 0.0, face_ambient = 0.0;  // the largest in magnitude, for an error message
    for (const FaceNode& fn : nodes) {
      if (fn.axis != axis) {
        axis = fn.axis;
        cond = faces(axis, t_end);
        check_face(cond, axis);
        keep_largest_magnitude(face_value, cond.value);
      }
      const double T_inf = cond.kind == FaceKind::Convection ? cond.ambient_at(t_end) : 0.0;
      if (cond.kind == FaceKind::Convection && cond.ambient) check_ambient(T_inf, axis, t_end);
      keep_largest_magnitude(face_ambient, T_inf);
      const FaceRow row = face_row(cond, T_inf, k[fn.node], fn.axis == 0 ? g.dx : g.dy);
      if (fn.axis == 0 && fn.node == N - 1) continue;  // the corner keeps the y-face row
      rows.push_back(row);
    }
    run.timings.assemble_s += seconds_since(t_asm);

    // The step, by the fast path or by the general solve.
    const FastStep::Outcome taken = fast.step(rows, alpha[0], c1, c2, T, T_new, step == n_steps - 1);
    bool lost = taken.lost, singular_step = false;
    if (taken.taken == FastStep::Taken::General) singular_step = !general.step(alpha, c1, c2, T, rows, T_new);
    const long long clipped = taken.taken == FastStep::Taken::Coefficients ? 0 : clip(T_new, lost);
    if (lost && !singular_step) {
      // A NaN in the state this step started from (one not left by a singular step) is the
      // callback's.
      const auto nan = std::find_if(T.begin(), T.end(), [](double v) { return std::isnan(v); });
      if (callback && !from_singular && nan != T.end()) {
        const long long n = nan - T.begin();
        throw ValueError(text::format_msg("the field came back from the callback at t = {} s with a NaN at "
                                          "field[{}, {}]; the next step cannot start from it.",
                                          called_at, n % g.nx, n / g.nx));
      }
      // Values so large that the step's arithmetic left the double range.
      double field = 0.0;
      for (double v : T) keep_largest_magnitude(field, v);
      require_finite(std::numeric_limits<double>::quiet_NaN(), "the temperature field",
                     {{"the largest field temperature", field}, {"the largest face value", face_value},
                      {"the largest ambient temperature", face_ambient}, {"rho", mat.rho}});
    }
    if (clipped > 0) {
      if (run.clipped_steps == 0) run.first_clip_time = t_end;
      run.clipped_steps += 1;
      run.clipped_values += clipped;
    }
    if (taken.taken == FastStep::Taken::Coefficients) {
      run.T_center[step + 1] = fast.center();
      run.T_corner[step + 1] = fast.corner();
      continue;  // no callback: it would have needed the field
    }
    T.swap(T_new);
    T_new.resize(N);
    from_singular = singular_step;
    run.T_center[step + 1] = T[0];
    run.T_corner[step + 1] = T[N - 1];
    if (callback) {
      fast.hand_over(T);
      called_at = t_end;
      callback(t_end, T);
    }
    fast.take_back(T, clipped);
  }
  run.timings.fast_bytes = fast.held_bytes();
  run.timings.general_bytes = general.held_bytes();
  run.T = std::move(T);
  run.timings.total_s = seconds_since(t_start);
  return run;
}

}  // namespace kv::plate2d
