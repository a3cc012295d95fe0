#include "core/plate_conduction_2d/separable.hpp"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::plate2d {

namespace {

// The eigenvector of the symmetric tridiagonal (d, e) for its eigenvalue `lambda`, by a
// twisted factorisation: T - lambda I is factored from the top (pivots up) and from the
// bottom (pivots down), the twist goes where the two meet with the smallest pivot gamma,
// and the vector follows from the two bidiagonal halves with 1 at the twist. z is
// normalised; returns gamma / |z|^2, the Rayleigh-quotient correction of lambda.
template <class Real>
Real twisted_vector(std::span<const Real> d, std::span<const Real> e, Real lambda, Real pivot_floor,
                    std::vector<Real>& up, std::vector<Real>& down, std::vector<Real>& z) {
  const std::size_t m = d.size();
  auto floored = [&](Real p) { return std::fabs(p) >= pivot_floor ? p : (p < 0 ? -pivot_floor : pivot_floor); };
  up[0] = d[0] - lambda;
  for (std::size_t i = 1; i < m; ++i) {
    up[i - 1] = floored(up[i - 1]);
    up[i] = (d[i] - lambda) - e[i - 1] * e[i - 1] / up[i - 1];
  }
  down[m - 1] = d[m - 1] - lambda;
  for (std::size_t i = m - 1; i-- > 0;) {
    down[i + 1] = floored(down[i + 1]);
    down[i] = (d[i] - lambda) - e[i] * e[i] / down[i + 1];
  }
  std::size_t r = 0;
  Real gamma = std::numeric_limits<Real>::infinity();
  for (std::size_t k = 0; k < m; ++k) {
    const Real g = up[k] + down[k] - (d[k] - lambda);
    if (std::fabs(g) < std::fabs(gamma)) {
      gamma = g;
      r = k;
    }
  }
  z[r] = 1;
  for (std::size_t i = r; i-- > 0;) z[i] = -(e[i] / up[i]) * z[i + 1];
  for (std::size_t i = r + 1; i < m; ++i) z[i] = -(e[i - 1] / down[i]) * z[i - 1];
  Real norm2 = 0;
  for (Real v : z) norm2 += v * v;
  const Real norm = std::sqrt(norm2);
  for (Real& v : z) v /= norm;
  return gamma / norm2;
}

// ||Q^T Q - I|| by its largest column sum (which bounds its 2-norm), the lower triangle of
// Q^T Q - I left in F.
double orthogonality_defect(const Eigen::MatrixXd& Q, Eigen::MatrixXd& F) {
  const Eigen::Index m = Q.cols();
  F.setZero(m, m);
  F.selfadjointView<Eigen::Lower>().rankUpdate(Q.transpose());
  F.diagonal().array() -= 1.0;
  Eigen::VectorXd sums = Eigen::VectorXd::Zero(m);
  for (Eigen::Index j = 0; j < m; ++j)
    for (Eigen::Index i = j; i < m; ++i) {
      const double a = std::fabs(F(i, j));
      sums[j] += a;
      if (i != j) sums[i] += a;
    }
  return sums.maxCoeff<Eigen::PropagateNaN>();
}

// Whether the largest column sum of |Q^T Q - I| is shown to be at most `limit` without
// forming Q^T Q. For eigenpairs (lambda_i, z_i) of the symmetric T, with r = T z - lambda z,
// (lambda_i - lambda_j) z_i^T z_j = z_i^T r_j - z_j^T r_i exactly, so that
// |z_i^T z_j| <= (|r_i| + |r_j|) / |lambda_i - lambda_j| for unit vectors; the columns q = z + d
// of Q, z rounded to double, add |d_i| + |d_j| + |d_i| |d_j|. `rho` and `nu` bound |r| and |d|
// from above, `lambda` holds the eigenvalues the residuals were taken with. The bound is
// loose where eigenvalues lie close (gaps shrink as 1/m^2 at the ends of a grid operator's
// spectrum): there the entries of pairs up to `band` places apart are measured (dot products,
// as Q^T Q would give them), the band widened while it costs at most an eighth of Q^T Q.
template <class Real>
bool orthogonality_shown(const Eigen::MatrixXd& Q, const std::vector<Real>& lambda, const std::vector<double>& rho,
                         const std::vector<double>& nu, double limit) {
  const Eigen::Index m = Q.cols();
  auto bound = [&](Eigen::Index i, Eigen::Index j) {
    const double gap = static_cast<double>(std::fabs(lambda[i] - lambda[j]));
    return (rho[i] + rho[j]) / gap + nu[i] + nu[j] + nu[i] * nu[j];
  };
  // Per column: the bounds of every pair, the measured entries of the band (the diagonal
  // first) and the bounds those replace.
  std::vector<double> all(m, 0.0), measured(m), replaced(m, 0.0);
  for (Eigen::Index i = 0; i < m; ++i)
    for (Eigen::Index j = i + 1; j < m; ++j) {
      const double b = bound(i, j);
      all[i] += b;
      all[j] += b;
    }
  for (Eigen::Index i = 0; i < m; ++i) measured[i] = std::fabs(Q.col(i).squaredNorm() - 1.0);
  for (Eigen::Index band = 0, done = 0;;) {
    for (Eigen::Index w = done + 1; w <= band; ++w)
      for (Eigen::Index i = 0; i + w < m; ++i) {
        const Eigen::Index j = i + w;
        const double f = std::fabs(Q.col(i).dot(Q.col(j))), b = bound(i, j);
        measured[i] += f;
        measured[j] += f;
        replaced[i] += b;
        replaced[j] += b;
      }
    done = band;
    bool shown = true;
    for (Eigen::Index i = 0; shown && i < m; ++i) {
      // The bounds outside the band: their sum less those replaced, with room for the
      // rounding of both sums (relative 1e-9, against m * 2^-53 for m <= 4096).
      const double rest = std::max(all[i] - replaced[i], 0.0) + 1e-9 * all[i];
      shown = std::isfinite(all[i]) && measured[i] + rest <= limit;
    }
    if (shown) return true;
    band = band == 0 ? 4 : 2 * band;
    if (band >= m || 16 * band > m) return false;
  }
}

// ||T Q - Q diag(values)||_F of the doubles a step uses, in Real arithmetic.
template <class Real>
Real residual_norm(std::span<const Real> d, std::span<const Real> e, const std::vector<double>& values,
                   const Eigen::MatrixXd& Q) {
  const Eigen::Index m = Q.rows();
  Real sum = 0;
  for (Eigen::Index k = 0; k < m; ++k) {
    const double* q = Q.col(k).data();
    const Real lambda = values[static_cast<std::size_t>(k)];
    for (Eigen::Index i = 0; i < m; ++i) {
      Real r = (d[i] - lambda) * q[i];
      if (i > 0) r += e[i - 1] * q[i - 1];
      if (i < m - 1) r += e[i] * q[i + 1];
      sum += r * r;
    }
  }
  return std::sqrt(sum);
}

}  // namespace

template <class Real>
bool symmetric_tridiagonal_eigen(std::span<const Real> diag, std::span<const Real> off, std::vector<double>& values,
                                 Eigen::MatrixXd& vectors, bool form_gram, bool* formed) {
  if (formed) *formed = false;
  const auto m = static_cast<Eigen::Index>(diag.size());
  if (m == 0 || static_cast<Eigen::Index>(off.size()) != m - 1) return false;
  values.assign(static_cast<std::size_t>(m), 0.0);
  vectors.setIdentity(m, m);
  if (m == 1) {
    values[0] = static_cast<double>(diag[0]);
    return std::isfinite(values[0]);
  }
  using RealVector = Eigen::Matrix<Real, Eigen::Dynamic, 1>;
  RealVector d = Eigen::Map<const RealVector>(diag.data(), m), e = Eigen::Map<const RealVector>(off.data(), m - 1);
  if (!d.allFinite() || !e.allFinite()) return false;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<Real, Eigen::Dynamic, Eigen::Dynamic>> solver;
  solver.computeFromTridiagonal(d, e, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) return false;
  const RealVector& ascending = solver.eigenvalues();
  Real norm = 0;  // largest absolute row sum
  for (Eigen::Index i = 0; i < m; ++i)
    norm = std::max(norm, std::fabs(d[i]) + (i > 0 ? std::fabs(e[i - 1]) : Real(0)) + (i < m - 1 ? std::fabs(e[i]) : Real(0)));
  const Real pivot_floor = std::numeric_limits<Real>::epsilon() * std::max(norm, std::numeric_limits<Real>::min());
  std::vector<Real> up(m), down(m), z(m), lambdas(m);
  std::vector<double> rho(m), nu(m);  // bounds on |T z - lambda z| and on |double(z) - z|
  const Real eps = std::numeric_limits<Real>::epsilon();
  const Real sums = 1 + 2 * static_cast<Real>(m) * eps;  // room for the rounding of m-term sums
  for (Eigen::Index k = 0; k < m; ++k) {
    // A second pass at the corrected eigenvalue sharpens both.
    Real lambda = ascending[m - 1 - k];
    lambda += twisted_vector<Real>(diag, off, lambda, pivot_floor, up, down, z);
    twisted_vector<Real>(diag, off, lambda, pivot_floor, up, down, z);
    values[k] = static_cast<double>(lambda);
    lambdas[k] = lambda;
    // The residual as computed, and |T| |z| row by row, which bounds its rounding (4 operations
    // a row); the rounding of z to double is exact in Real.
    Real residual = 0, size = 0, rounding = 0;
    for (Eigen::Index i = 0; i < m; ++i) {
      Real r = (diag[i] - lambda) * z[i], a = std::fabs(r);
      if (i > 0) {
        r += off[i - 1] * z[i - 1];
        a += std::fabs(off[i - 1] * z[i - 1]);
      }
      if (i < m - 1) {
        r += off[i] * z[i + 1];
        a += std::fabs(off[i] * z[i + 1]);
      }
      vectors(i, k) = static_cast<double>(z[i]);
      const Real d = static_cast<Real>(vectors(i, k)) - z[i];
      residual += r * r;
      size += a * a;
      rounding += d * d;
    }
    // Rounded up into double (1 + 2^-52 covers the conversion).
    rho[k] = static_cast<double>((std::sqrt(residual) + 5 * eps * std::sqrt(size)) * sums) * (1.0 + 0x1p-52);
    nu[k] = static_cast<double>(std::sqrt(rounding) * sums) * (1.0 + 0x1p-52);
  }
  // What a step needs of the basis, measured on the doubles it uses: orthonormal columns, so
  // that the two transforms undo each other, and residuals small against T, so that the step
  // is that of T changed by at most 1e-12 of it. Vectors of close eigenvalues lose
  // orthogonality as the working precision over their gap (about 1e-11 at a thousand points
  // in double arithmetic); one step of Q <- Q (I - (Q^T Q - I) / 2) brings it back to rounding
  // and keeps the residual.
  constexpr double kOrthogonality = 1e-12, kResidual = 1e-12;
  if (!form_gram && orthogonality_shown<Real>(vectors, lambdas, rho, nu, kOrthogonality))
    return residual_norm<Real>(diag, off, values, vectors) <= static_cast<Real>(kResidual) * norm;
  if (formed) *formed = true;
  Eigen::MatrixXd F;
  double defect = orthogonality_defect(vectors, F);
  if (!(defect <= kOrthogonality)) {
    if (!(defect < 0.5)) return false;
    Eigen::MatrixXd QF = vectors * F.selfadjointView<Eigen::Lower>();
    vectors -= 0.5 * QF;
    defect = orthogonality_defect(vectors, F);
  }
  return defect <= kOrthogonality &&
         residual_norm<Real>(diag, off, values, vectors) <= static_cast<Real>(kResidual) * norm;
}

template bool symmetric_tridiagonal_eigen<double>(std::span<const double>, std::span<const double>,
                                                  std::vector<double>&, Eigen::MatrixXd&, bool, bool*);
template bool symmetric_tridiagonal_eigen<long double>(std::span<const long double>, std::span<const long double>,
                                                       std::vector<double>&, Eigen::MatrixXd&, bool, bool*);

SeparableSystem::SeparableSystem(const Grid& g, const CsrView& A, bool extended, bool form_gram)
    : nx_(g.nx), ny_(g.ny), mx_(g.nx - 1), my_(g.ny - 1), extended_(extended), form_gram_(form_gram) {
  if (A.n != nx_ * ny_ || mx_ < 1 || my_ < 1) return;
  check_structure(A);
  auto entry = [&](long long row, long long col) {
    const double* v = find_entry(A, row, col);
    return v ? *v : 0.0;
  };
  // The parts as the first row and the first column of inner nodes hold them; the diagonal
  // share of each makes its row sum zero, whatever the rows hold besides is split below.
  lox_.assign(mx_, 0.0);
  hix_.assign(mx_, 0.0);
  loy_.assign(my_, 0.0);
  hiy_.assign(my_, 0.0);
  for (long long i = 0; i < mx_; ++i) {
    if (i > 0) lox_[i] = entry(i, i - 1);
    hix_[i] = entry(i, i + 1);
  }
  for (long long j = 0; j < my_; ++j) {
    if (j > 0) loy_[j] = entry(j * nx_, (j - 1) * nx_);
    hiy_[j] = entry(j * nx_, (j + 1) * nx_);
  }
  dx_diag_.resize(mx_);
  dy_diag_.resize(my_);
  for (long long i = 0; i < mx_; ++i) dx_diag_[i] = -(lox_[i] + hix_[i]);
  for (long long j = 0; j < my_; ++j) dy_diag_[j] = -(loy_[j] + hiy_[j]);
  // A diagonal beyond those shares must itself split into an x and a y term.
  const double e00 = entry(0, 0) - (dx_diag_[0] + dy_diag_[0]);
  std::vector<double> ex(mx_), ey(my_);
  for (long long i = 0; i < mx_; ++i) ex[i] = entry(i, i) - (dx_diag_[i] + dy_diag_[0]);
  for (long long j = 0; j < my_; ++j) ey[j] = (entry(j * nx_, j * nx_) - (dx_diag_[0] + dy_diag_[j])) - e00;
  row_sums_zero_ = std::all_of(ex.begin(), ex.end(), [](double v) { return v == 0.0; }) &&
                   std::all_of(ey.begin(), ey.end(), [](double v) { return v == 0.0; });
  for (long long i = 0; i < mx_; ++i) dx_diag_[i] += ex[i];
  for (long long j = 0; j < my_; ++j) dy_diag_[j] += ey[j];

  // Every inner row against the Kronecker sum: the five stencil columns only, each to
  // rounding of the row's diagonal.
  const double tol = 4.0 * std::numeric_limits<double>::epsilon();
  for (long long j = 0; j < my_; ++j)
    for (long long i = 0; i < mx_; ++i) {
      const long long n = j * nx_ + i;
      const double diag = dx_diag_[i] + dy_diag_[j];
      const double allowed = tol * std::fabs(diag);
      double xlo = 0.0, xhi = 0.0, ylo = 0.0, yhi = 0.0, a_nn = 0.0;
      for (long long k = A.row_begin(n); k < A.row_end(n); ++k) {
        const long long c = A.col(k);
        const double v = A.data[k];
        if (!std::isfinite(v)) return;
        if (c == n) a_nn = v;
        else if (v == 0.0) continue;
        else if (c == n - 1 && i > 0) xlo = v;
        else if (c == n + 1) xhi = v;
        else if (c == n - nx_ && j > 0) ylo = v;
        else if (c == n + nx_) yhi = v;
        else return;
      }
      if (!(std::fabs(a_nn - diag) <= allowed && std::fabs(xlo - lox_[i]) <= allowed &&
            std::fabs(xhi - hix_[i]) <= allowed && std::fabs(ylo - loy_[j]) <= allowed &&
            std::fabs(yhi - hiy_[j]) <= allowed))
        return;
    }
  separable_ = true;
}

bool SeparableSystem::prepared_for(double alpha, double c1, double c2, double nb_x, double nb_y) const {
  return prepared_ && alpha == alpha_ && c1 == c1_ && c2 == c2_ && nb_x == nb_x_ && nb_y == nb_y_;
}

namespace {

// One axis of the step: the face node, T_f = r - nb T_last, eliminated into the last
// diagonal; the part symmetrised by s with s_(i+1)/s_i = sqrt(hi_i / lo_(i+1)) and
// diagonalised in Real arithmetic.
template <class Real>
bool decompose_axis(const std::vector<double>& lo, const std::vector<double>& hi, const std::vector<double>& dd,
                    double nb, bool form_gram, long long& grams, Eigen::VectorXd& s, std::vector<double>& values,
                    Eigen::MatrixXd& Q) {
  const std::size_t m = dd.size();
  std::vector<Real> diag(dd.begin(), dd.end()), off(m - 1);
  diag[m - 1] += static_cast<Real>(hi[m - 1]) * -static_cast<Real>(nb);
  s.resize(static_cast<Eigen::Index>(m));
  Real scale = 1, smallest = 1, largest = 1;
  s[0] = 1.0;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const Real u = hi[i], l = lo[i + 1];
    if (!(u * l > 0)) return false;
    scale *= std::sqrt(u / l);
    smallest = std::min(smallest, scale);
    largest = std::max(largest, scale);
    s[static_cast<Eigen::Index>(i + 1)] = static_cast<double>(scale);
    off[i] = std::copysign(std::sqrt(u * l), u);
  }
  // A badly scaled similarity would cost the transforms their accuracy.
  if (!(largest / smallest <= Real(1e4))) return false;
  bool formed = false;
  const bool found = symmetric_tridiagonal_eigen<Real>(diag, off, values, Q, form_gram, &formed);
  grams += formed ? 1 : 0;
  return found;
}

}  // namespace

// The largest step coefficient 1 - c1 alpha lambda the fast path takes (a grid Fourier number
// of 1e100).
constexpr double kLargestCoefficient = 1e100;

bool SeparableSystem::prepare(double alpha, double c1, double c2, double nb_x, double nb_y) {
  prepared_ = false;
  if (!separable_ || !(alpha > 0.0 && std::isfinite(alpha)) || !std::isfinite(c1) || !std::isfinite(c2) ||
      !std::isfinite(nb_x) || !std::isfinite(nb_y))
    return false;
  std::vector<double> lx, ly;
  long long& f = grams_formed_;
  const bool decomposed =
      extended_ ? decompose_axis<long double>(lox_, hix_, dx_diag_, nb_x, form_gram_, f, sx_, lx, Qx_) &&
                      decompose_axis<long double>(loy_, hiy_, dy_diag_, nb_y, form_gram_, f, sy_, ly, Qy_)
                : decompose_axis<double>(lox_, hix_, dx_diag_, nb_x, form_gram_, f, sx_, lx, Qx_) &&
                      decompose_axis<double>(loy_, hiy_, dy_diag_, nb_y, form_gram_, f, sy_, ly, Qy_);
  if (!decomposed) return false;
  const Eigen::Index mx = mx_, my = my_;
  gain_.resize(mx, my);
  inv_.resize(mx, my);
  for (Eigen::Index p = 0; p < mx; ++p)
    for (Eigen::Index q = 0; q < my; ++q) {
      const double lam = lx[p] + ly[q];
      const double den = 1.0 - c1 * (alpha * lam);
      // The general solve keeps what is singular or close to it, and steps of coefficients
      // far beyond any material's, whose face terms could leave the double range here.
      if (!(den >= 0.5) || !(std::fabs(den) <= kLargestCoefficient)) return false;
      inv_(p, q) = 1.0 / den;
      gain_(p, q) = (1.0 + c2 * (alpha * lam)) * inv_(p, q);
      if (!std::isfinite(gain_(p, q))) return false;
    }
  isx_ = sx_.cwiseInverse();
  isy_ = sy_.cwiseInverse();
  px_ = Qx_.row(mx - 1).transpose() * sx_[mx - 1];
  py_ = Qy_.row(my - 1) * sy_[my - 1];
  vx0_ = Qx_.row(0).transpose() * isx_[0];
  vxl_ = Qx_.row(mx - 1).transpose() * isx_[mx - 1];
  vy0_ = Qy_.row(0) * isy_[0];
  vyl_ = Qy_.row(my - 1) * isy_[my - 1];
  ax_ = (isx_.asDiagonal() * Qx_).cwiseAbs().colwise().maxCoeff().transpose();
  ay_ = (isy_.asDiagonal() * Qy_).cwiseAbs().colwise().maxCoeff();
  cx_ = Qx_.transpose() * sx_;
  cy_ = (Qy_.transpose() * sy_).transpose();
  constexpr Eigen::Index kSmoothest = 8;  // modes per axis whose share of a bound is exact
  lowx_ = isx_.asDiagonal() * Qx_.leftCols(std::min(kSmoothest, mx));
  lowy_ = isy_.asDiagonal() * Qy_.leftCols(std::min(kSmoothest, my));
  coef_.setZero(mx, my);
  work_.resize(mx, my);
  gx_.assign(my, 0.0);
  gy_.assign(mx, 0.0);
  rx_.assign(my, 0.0);
  ry_.assign(mx, 0.0);
  beta_.setZero(my);
  gam_.setZero(mx);
  src_valid_ = false;

  const bool couplings_non_negative =
      std::all_of(lox_.begin(), lox_.end(), [](double v) { return v >= 0.0; }) &&
      std::all_of(hix_.begin(), hix_.end(), [](double v) { return v >= 0.0; }) &&
      std::all_of(loy_.begin(), loy_.end(), [](double v) { return v >= 0.0; }) &&
      std::all_of(hiy_.begin(), hiy_.end(), [](double v) { return v >= 0.0; });
  const double least_diag = *std::min_element(dx_diag_.begin(), dx_diag_.end()) +
                            *std::min_element(dy_diag_.begin(), dy_diag_.end());
  keeps_bounds_ = row_sums_zero_ && couplings_non_negative && (c2 == 0.0 || 1.0 + c2 * (alpha * least_diag) >= 0.0);
  alpha_ = alpha;
  c1_ = c1;
  c2_ = c2;
  nb_x_ = nb_x;
  nb_y_ = nb_y;
  prepared_ = true;
  return true;
}

void SeparableSystem::load(const std::vector<double>& T) {
  const Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> U(T.data(), mx_, my_, Eigen::OuterStride<>(nx_));
  work_ = sx_.asDiagonal() * U * sy_.asDiagonal();
  coef_.noalias() = work_ * Qy_;
  work_.noalias() = Qx_.transpose() * coef_;
  coef_ = work_;
  for (long long j = 0; j < my_; ++j) gx_[j] = T[j * nx_ + nx_ - 1] + nb_x_ * T[j * nx_ + mx_ - 1];
  for (long long i = 0; i < mx_; ++i) gy_[i] = T[(ny_ - 1) * nx_ + i] + nb_y_ * T[(my_ - 1) * nx_ + i];
  src_valid_ = false;
}

double SeparableSystem::advance(const std::vector<FaceRow>& rows) {
  rows_ = rows;
  const double a_x = hix_[mx_ - 1], a_y = hiy_[my_ - 1];
  for (long long j = 0; j < my_; ++j) rx_[j] = rows[j].rhs;
  for (long long i = 0; i < mx_; ++i) ry_[i] = rows[my_ + i].rhs;
  // The face terms a alpha (c1 r_new + c2 g_old) at the last inner points, in the eigenbases;
  // rebuilt only when they change (a time-varying ambient: once per step).
  bx_.resize(my_);
  by_.resize(mx_);
  for (long long j = 0; j < my_; ++j) bx_[j] = a_x * alpha_ * (c1_ * rx_[j] + c2_ * gx_[j]);
  for (long long i = 0; i < mx_; ++i) by_[i] = a_y * alpha_ * (c1_ * ry_[i] + c2_ * gy_[i]);
  if (!src_valid_ || bx_ != src_x_ || by_ != src_y_) {
    const Eigen::Map<const Eigen::VectorXd> bxv(bx_.data(), my_), byv(by_.data(), mx_);
    beta_.noalias() = (sy_.cwiseProduct(bxv)).transpose() * Qy_;
    gam_.noalias() = Qx_.transpose() * sx_.cwiseProduct(byv);
    src_x_.swap(bx_);
    src_y_.swap(by_);
    src_valid_ = true;
  }
  double cen = 0.0, cor = 0.0, sum = 0.0;
  for (Eigen::Index p = 0; p < mx_; ++p) {
    auto c = coef_.row(p).array();
    c = gain_.row(p).array() * c + inv_.row(p).array() * (px_[p] * beta_.array() + gam_[p] * py_.array());
    cen += vx0_[p] * coef_.row(p).dot(vy0_);
    cor += vxl_[p] * coef_.row(p).dot(vyl_);
    sum += c.sum();
  }
  // The new field meets its face rows: they are what a Crank-Nicolson step next reads.
  gx_ = rx_;
  gy_ = ry_;
  center_ = cen;
  const FaceRow& edge = rows[my_ - 1];  // the x-face node next to the corner
  const FaceRow& corner = rows[my_ + mx_];
  corner_ = corner.rhs - corner.neighbour * (edge.rhs - edge.neighbour * cor);
  return sum;
}

void SeparableSystem::form(std::vector<double>& T) {
  Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>> U(T.data(), mx_, my_, Eigen::OuterStride<>(nx_));
  work_.noalias() = coef_ * Qy_.transpose();
  U.noalias() = Qx_ * work_;
  U = isx_.asDiagonal() * U * isy_.asDiagonal();
  // Face nodes from their rows: those leaning on an inner node, then the corner.
  for (long long j = 0; j < my_; ++j) {
    const FaceRow& r = rows_[j];
    T[j * nx_ + nx_ - 1] = r.rhs - r.neighbour * T[j * nx_ + mx_ - 1];
  }
  for (long long i = 0; i < mx_; ++i) {
    const FaceRow& r = rows_[my_ + i];
    T[(ny_ - 1) * nx_ + i] = r.rhs - r.neighbour * T[(my_ - 1) * nx_ + i];
  }
  const FaceRow& r = rows_[my_ + mx_];
  T[nx_ * ny_ - 1] = r.rhs - r.neighbour * T[(ny_ - 1) * nx_ - 1];
}

double SeparableSystem::deviation_bound(double C) {
  const Eigen::Index px = lowx_.cols(), py = lowy_.cols();
  Eigen::MatrixXd smooth(px, py);
  double rest = 0.0;
  for (Eigen::Index p = 0; p < mx_; ++p) {
    const auto dev = coef_.row(p).array() - (C * cx_[p]) * cy_.array();
    if (p < px) {
      smooth.row(p) = dev.head(py).matrix();
      rest += ax_[p] * (dev.tail(my_ - py).abs() * ay_.tail(my_ - py).array()).sum();
    } else {
      rest += ax_[p] * (dev.abs() * ay_.array()).sum();
    }
  }
  work_.noalias() = (lowx_ * smooth) * lowy_.transpose();
  const double inner = work_.cwiseAbs().maxCoeff<Eigen::PropagateNaN>() + rest;
  if (!std::isfinite(inner)) return std::numeric_limits<double>::infinity();
  // A face node: T_f - C = (r - C (1 + nb)) - nb (T_inner - C).
  auto face = [C](const FaceRow& r, double next) {
    return std::fabs(r.rhs - C * (1.0 + r.neighbour)) + std::fabs(r.neighbour) * next;
  };
  double bound = inner;
  for (long long j = 0; j < my_ + mx_; ++j) bound = std::max(bound, face(rows_[j], inner));
  return std::max(bound, face(rows_[my_ + mx_], face(rows_[my_ - 1], inner)));
}

double SeparableSystem::held_doubles() const {
  const double inner = static_cast<double>(mx_) * static_cast<double>(my_);
  return static_cast<double>(mx_) * static_cast<double>(mx_) + static_cast<double>(my_) * static_cast<double>(my_) +
         4.0 * inner + 12.0 * static_cast<double>(mx_ + my_);
}

}  // namespace kv::plate2d
