#pragma once
// The theta step of a run whose operator separates (the fast diagonalisation method).
//
// With one diffusivity on every node and face rows that are alike along each face, the
// system of the nodes off the two outer faces (the inner nodes, nx-1 by ny-1, the face
// nodes eliminated through their rows) is I - c1 alpha (Lx (+) Ly): a Kronecker sum of one
// tridiagonal operator per axis. Each is symmetrised by a diagonal similarity and
// diagonalised once; a step is then an element-wise scaling of the field's coefficients in
// the product of the two eigenbases, plus the face terms as a rank-two source. The field
// itself is formed (two dense products) only when asked for; the centre and corner
// temperatures are read from the coefficients.
#include <Eigen/Dense>

#include <span>
#include <vector>

#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

namespace kv::plate2d {

// Eigenpairs of the symmetric tridiagonal matrix T with diagonal `diag` (m values) and
// off-diagonal `off` (m - 1), found in Real arithmetic (values by implicit QL, vectors by
// twisted factorisation) and rounded to double: `values` in descending order, `vectors` the
// matching columns of an m x m column-major matrix Q. The basis is taken as a step needs it:
// orthonormal, ||Q^T Q - I|| <= 1e-12 (largest column sum), and of eigenpairs,
// ||T Q - Q diag(values)||_F <= 1e-12 ||T|| (largest row sum), both on the doubles;
// vectors that miss orthonormality by a little are first brought back by one correction.
// Orthonormality is first shown without forming Q^T Q, in O(m^2): the entries of pairs of
// close eigenvalues are measured, the others bounded from above by the residuals of the
// vectors in Real arithmetic over the gaps of their eigenvalues, plus their rounding to
// double. Where that bound cannot show it (as in double arithmetic from about a hundred
// points), and always with `form_gram`, Q^T Q is formed and measured (m^3/2 multiply-adds);
// `formed`, when given, tells whether it was. False when the iteration fails or the basis
// misses either. Made for double and long double.
template <class Real>
bool symmetric_tridiagonal_eigen(std::span<const Real> diag, std::span<const Real> off, std::vector<double>& values,
                                 Eigen::MatrixXd& vectors, bool form_gram = false, bool* formed = nullptr);

class SeparableSystem {
 public:
  // Reads the one-dimensional parts of the Laplacian A (nx*ny nodes, 1/m^2) from its rows of
  // inner nodes; separable() is false unless every such row is the sum of its x part and its
  // y part to rounding, with its outer-face neighbour alone coupled to the face. The 1-D
  // parts are diagonalised in long double where `extended`, else in double (as where long
  // double is double); `form_gram` forms Q^T Q to check each basis, whatever its bound says.
  SeparableSystem(const Grid& g, const CsrView& A, bool extended = true, bool form_gram = false);

  bool separable() const { return separable_; }

  // Diagonalises the step for diffusivity alpha (m^2/s), implicit and explicit shares c1, c2
  // (s) and the inner-neighbour coefficients nb_x, nb_y of the face rows (one per face, the
  // corner aside). False when the parts do not symmetrise, a decomposition fails or the step
  // would be ill-conditioned; the run then keeps the general solve.
  bool prepare(double alpha, double c1, double c2, double nb_x, double nb_y);
  bool prepared() const { return prepared_; }
  // How many of the bases prepared so far were checked by forming Q^T Q.
  long long grams_formed() const { return grams_formed_; }
  bool prepared_for(double alpha, double c1, double c2, double nb_x, double nb_y) const;

  // The field T (node order) as coefficients, with the face residuals T_face + nb T_inner
  // that its old values bring into a Crank-Nicolson right-hand side.
  void load(const std::vector<double>& T);
  // One step to the face rows `rows` of the step's end (x face j = 0..ny-2, then y face
  // i = 0..nx-1, the corner last); the coefficients' sum is returned (not finite when a
  // value left the double range).
  double advance(const std::vector<FaceRow>& rows);
  // Centre and corner temperatures after the last advance.
  double center() const { return center_; }
  double corner() const { return corner_; }
  // The field after the last advance into T (node order), face nodes from their rows.
  void form(std::vector<double>& T);

  // Bounds |T - C| over every node of the field after the last advance, from its
  // coefficients: the smoothest modes exactly, the others by the largest magnitude of their
  // basis vectors.
  double deviation_bound(double C);

  // Whether the step obeys a discrete maximum principle: the new field then lies between
  // the extremes of the old one (of its inner nodes alone where inner_only(), the implicit
  // step) and of the face data. Holds for a positive diffusivity, non-negative couplings,
  // rows summing to zero and, with an explicit share, 1 + c2 alpha A_nn >= 0 on every row.
  bool keeps_bounds() const { return keeps_bounds_; }
  bool inner_only() const { return c2_ == 0.0; }

  // Doubles held across steps: the two eigenbases, four inner fields and the vectors by mode.
  double held_doubles() const;

 private:
  long long nx_, ny_, mx_, my_;
  bool separable_ = false, prepared_ = false, keeps_bounds_ = false;
  bool row_sums_zero_ = false;
  bool extended_ = true, form_gram_ = false;
  long long grams_formed_ = 0;
  // One-dimensional parts on the inner points: lo couples to i-1, hi to i+1 (the last hi to
  // the face point), d the diagonal share.
  std::vector<double> lox_, hix_, dx_diag_, loy_, hiy_, dy_diag_;
  double alpha_ = 0.0, c1_ = 0.0, c2_ = 0.0, nb_x_ = 0.0, nb_y_ = 0.0;

  using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  Eigen::MatrixXd Qx_, Qy_;           // orthonormal eigenvectors of the symmetrised parts
  Eigen::VectorXd sx_, sy_;           // the symmetrising scales: S = diag(s) L diag(s)^-1
  Eigen::VectorXd isx_, isy_;         // their reciprocals
  RowMatrix coef_, gain_, inv_;       // coefficients; per mode (1 + c2 a l)/(1 - c1 a l), 1/(1 - c1 a l)
  Eigen::MatrixXd work_;              // one inner field of scratch
  Eigen::VectorXd px_, gam_;          // x-face injection by mode p; the y-face source by mode p
  Eigen::RowVectorXd py_, beta_;      // y-face injection by mode q; the x-face source by mode q
  Eigen::VectorXd vx0_, vxl_;         // basis values at the first and last inner x point
  Eigen::RowVectorXd vy0_, vyl_;
  Eigen::VectorXd ax_, cx_;           // largest |basis value| per mode; coefficients of a constant
  Eigen::RowVectorXd ay_, cy_;
  Eigen::MatrixXd lowx_, lowy_;       // basis values of the smoothest modes
  std::vector<double> gx_, gy_, rx_, ry_;  // face residuals of the old field; the rows' right-hand sides
  std::vector<FaceRow> rows_;         // the face rows of the last advance
  std::vector<double> src_x_, src_y_;  // what beta_ and gam_ were made from
  std::vector<double> bx_, by_;        // this step's face terms, compared with those
  bool src_valid_ = false;
  double center_ = 0.0, corner_ = 0.0;
};

}  // namespace kv::plate2d
