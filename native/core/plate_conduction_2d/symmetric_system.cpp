// The symmetric system of a theta step: its set-up (inner nodes, row weights, fill-reducing
// order), the step with LDL^T factors kept while the system stays as it is, and the
// substitution through them.
#include "core/plate_conduction_2d/symmetric_system.hpp"

#include <Eigen/OrderingMethods>

#include <algorithm>
#include <cmath>

#ifdef KV_SUITESPARSE_AMD
#include <amd.h>
#endif

#include "core/plate_conduction_2d/timing.hpp"

namespace kv::plate2d {

SymmetricSystem::SymmetricSystem(const Grid& g, const CsrView& A) : N_(g.nx * g.ny) {
  if (A.n != N_) return;
  check_structure(A);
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
    for (long long k = A.row_begin(r); k < A.row_end(r); ++k) {
      const long long c = A.col(k);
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

bool SymmetricSystem::step(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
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

void SymmetricSystem::substitute(double* x) const {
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

}  // namespace kv::plate2d
