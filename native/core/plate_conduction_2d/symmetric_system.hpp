#pragma once
// The symmetric system of a theta step (symmetric_system.cpp).
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <vector>

#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

namespace kv::plate2d {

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
  SymmetricSystem(const Grid& g, const CsrView& A);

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
            const std::vector<FaceRow>& rows, bool always, std::vector<double>& T_new, Timings& tm);

 private:
  // x = L^-T D^-1 L^-1 x with the factors of the ordered matrix (L unit lower, stored
  // column-wise without its diagonal).
  void substitute(double* x) const;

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

}  // namespace kv::plate2d
