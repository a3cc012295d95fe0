// The LU system of a theta step: the whole grid, face rows included, on the pattern of A.
#include "core/plate_conduction_2d/theta_system.hpp"

#include <algorithm>
#include <cstring>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "core/plate_conduction_2d/timing.hpp"

namespace kv::plate2d {

// Lays out the pattern once: row-wise arrays first, then a column-wise copy for Eigen with a map
// between the two. assemble, set_face_row and factorize afterwards change values only.
ThetaSystem::ThetaSystem(const Grid& g, const CsrView& A) : N_(g.nx * g.ny), faces_(face_nodes(g.nx, g.ny)) {
  if (A.n != N_)
    throw ValueError(text::format_msg("Laplacian of {} nodes for a grid of {} nodes", A.n, N_));
  check_structure(A);
  std::vector<long long> face_inner(N_, -1);
  for (const auto& f : faces_) face_inner[f.node] = f.inner;  // the y face holds the corner
  indptr_.assign(1, 0);
  for (long long r = 0; r < N_; ++r) {
    if (face_inner[r] >= 0) {
      // The neighbour goes first and the diagonal second, whatever their column order, because
      // set_face_row writes to face_pos_ and face_pos_ + 1.
      push(face_inner[r], 0.0, false);
      push(r, 0.0, true);
    } else {
      bool has_diag = false;
      for (long long k = A.row_begin(r); k < A.row_end(r); ++k) {
        const long long c = A.col(k);
        if (c == r) has_diag = true;
        // With ascending columns, a missing diagonal goes in before the first larger one: row 5
        // with columns 2 and 9 becomes 2, 5, 9. Its zero coefficient still yields the 1 of the
        // identity in assemble.
        if (!has_diag && c > r) {
          push(r, 0.0, true);
          has_diag = true;
        }
        push(c, A.data[k], c == r);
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
      // The binary search relies on setFromTriplets leaving the row indices sorted within each
      // column.
      to_csc_[k] = static_cast<long long>(std::lower_bound(begin, end, static_cast<int>(r)) -
                                          csc_.innerIndexPtr());
    }
  lu_.analyzePattern(csc_);
  lhs_.assign(cols_.size(), 0.0);
}

void ThetaSystem::assemble(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
                           std::vector<double>& rhs) {
  for (long long r = 0; r < N_; ++r) {
    // Face rows are skipped: their coefficients come through set_face_row, and their rhs entries
    // have to be filled in by the caller before solve.
    if (face_pos_[r] >= 0) continue;
    double sum = 0.0;
    for (long long k = indptr_[r]; k < indptr_[r + 1]; ++k) {
      const double d = alpha[r] * a_[k];
      if (diag_[k]) {
        // For alpha = 2, a = -4 and c1 = c2 = 0.5, d is -8, so the diagonal becomes 5 and T is
        // weighted by -3.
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

bool ThetaSystem::factorize(bool always, Timings& tm) {
  // The comparison is bitwise, so 0.0 against -0.0 counts as a change. An unchanged matrix returns
  // the stored ok_, which also keeps a failed factorisation from being repeated.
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

void ThetaSystem::solve(const std::vector<double>& rhs, std::vector<double>& x) {
  // Needs a successful factorize first, and x already sized to N_, since a Map cannot resize it.
  Eigen::Map<const Eigen::VectorXd> b(rhs.data(), static_cast<Eigen::Index>(N_));
  Eigen::Map<Eigen::VectorXd>(x.data(), static_cast<Eigen::Index>(N_)) = lu_.solve(b);
}

}  // namespace kv::plate2d
