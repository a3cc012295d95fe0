#pragma once
// The whole system of a theta step as one sparse matrix, solved by LU (theta_system.cpp).
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <vector>

#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

namespace kv::plate2d {

// The system of one run on a fixed pattern: the rows of A plus the diagonal for inner
// nodes, the diagonal and the inner neighbour for face nodes. LU factors are kept and
// reused while the matrix values do not change.
class ThetaSystem {
 public:
  ThetaSystem(const Grid& g, const CsrView& A);

  const std::vector<FaceNode>& faces() const { return faces_; }

  // LHS = I - c1 diag(alpha) A and rhs = (I + c2 diag(alpha) A) T on the inner rows.
  void assemble(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
                std::vector<double>& rhs);

  void set_face_row(long long node, const FaceRow& row) {
    lhs_[face_pos_[node]] = row.neighbour;
    lhs_[face_pos_[node] + 1] = 1.0;
  }

  // Factorises when asked or when the matrix differs from the last factorised one;
  // false when the matrix is singular.
  bool factorize(bool always, Timings& tm);

  void solve(const std::vector<double>& rhs, std::vector<double>& x);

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

}  // namespace kv::plate2d
