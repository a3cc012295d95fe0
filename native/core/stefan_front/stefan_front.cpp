/*
 * Advances a one-dimensional dried and frozen layer pair, separated by a moving front, through
 * time. The time loop in solve_full chooses a step length, then uses solve_step while both layers
 * have thickness and the explicit enthalpy_step when the front is within 1e-9 m of either end. A
 * front step searches for the temperature at which heat supply and vapour transport agree,
 * conducts both layers implicitly at that temperature, moves the front and remaps the profiles
 * onto the new grids. The stages share a Workspace: the search leaves the conducted profiles
 * there, and they must be read before the next search overwrites them.
 */
#include "core/stefan_front/stefan_front.hpp"
#include "common/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "numerics/linalg.hpp"
#include "numerics/roots.hpp"

namespace kv::sf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using text::format_msg;

// Goes through BandView::index, so that profile lookups and band lookups obey one indexing rule.
long long wrap_index(long long j, int axis, long long size) { return BandView::index(j, axis, size); }

// T[j] with NumPy's indexing (negative wraps).
double at(std::span<const double> T, long long j) {
  // With five nodes, at(T, -2) is T[3], the node beside the front in the dried layer.
  return T[static_cast<size_t>(wrap_index(j, 0, static_cast<long long>(T.size())))];
}

// Smallest and largest value of two profiles; NaN when any value is NaN (as numpy's min and max).
std::pair<double, double> min_max(std::span<const double> a, std::span<const double> b) {
  // One empty profile is accepted and adds nothing to the result; the error needs both to be
  // empty.
  if (a.empty() && b.empty()) throw ValueError("zero-size array to reduction operation minimum which has no identity");
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (auto s : {a, b})
    for (double v : s) {
      // Tested explicitly because std::min(lo, v) keeps lo when v is NaN, which would hide the bad
      // value.
      if (std::isnan(v)) return {kNaN, kNaN};
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  return {lo, hi};
}

// A NaN fails both comparisons and is returned unchanged.
double clip01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Conductivity and diffusivity of a material at T (k, rho and cp read in this order).
struct Diffusion {
  double k, rho, cp, alpha;
};
Diffusion diffusion(const Material& m, double T) {
  Diffusion d;
  d.k = m.get_k(T);
  d.rho = m.rho();
  d.cp = m.get_cp(T);
  // The product is tested rather than the factors, which also covers two tiny values whose product
  // underflows to zero.
  if (d.rho * d.cp == 0.0) throw_float_division();
  d.alpha = d.k / (d.rho * d.cp);
  return d;
}

}  // namespace

// ------------------------------------------------------------------ descriptors

Boundary Boundary::pair(double T_C) {
  Boundary b;
  b.kind = Kind::Pair;
  b.pair_T = T_C;
  // A Pair carries its temperature in pair_T, which the row writer and boundary_value read for
  // this kind. The NaN in bc.value keeps a read that ignores the kind from looking like a real
  // temperature.
  b.bc.value = kNaN;
  return b;
}

Boundary Boundary::condition(ht::BoundaryCondition bc) {
  Boundary b;
  b.kind = Kind::Condition;
  b.bc = std::move(bc);
  return b;
}

// The condition's fields stay readable, but the kind is not solvable: apply_dirichlet_or_bc raises
// AssertionError for it, and enthalpy_bc leaves the end node as it was.
Boundary Boundary::other(ht::BoundaryCondition readable) {
  Boundary b;
  b.kind = Kind::Other;
  b.bc = std::move(readable);
  return b;
}

// NumPy's message for an index outside an axis.
void BandView::index_error(long long j, int axis, long long size) {
  throw IndexError(format_msg("index {} is out of bounds for axis {} with size {}", j, axis, size));
}

// ------------------------------------------------------------------ construction

void StefanFrontSolver::validate(double domain_length, long long n_dried, long long n_frozen, double latent_heat) {
  // The solver's own words for its set-up; a NaN fails each check as a value outside it does.
  if (!(domain_length > 0)) throw ValueError(format_msg("Domain length must be > 0; got {} m.", domain_length));
  // Three is also what the index arithmetic further down needs: the back substitution that
  // completes a dried profile starts at row n_dried - 3.
  if (n_dried < 3 || n_frozen < 3)
    throw ValueError(format_msg("Node counts must be >= 3; got n_dried={}, n_frozen={}.", n_dried, n_frozen));
  if (!(latent_heat > 0)) throw ValueError(format_msg("Latent heat must be > 0; got {} J/kg.", latent_heat));
}

// Having both is allowed. The model then drives the search, and the fixed temperature serves as
// the fallback guess, the front temperature of the velocity estimate and the transition
// temperature of enthalpy_step.
void StefanFrontSolver::validate_interface(bool has_model, bool has_temperature) {
  if (!has_model && !has_temperature)
    throw ValueError("InterfaceCondition requires either a mass_transfer_model or a fixed interface_temperature.");
}

void StefanFrontSolver::validate_run(double L, double X0, double t0, double t1, double dt_max) {
  // The ends are excluded because a front at 0 or L would give one layer zero node spacing, and
  // the fluxes divide by that spacing.
  if (!(0 < X0 && X0 < L))
    throw ValueError(format_msg("Initial front position must be in (0, {}) m; got {} m.", L, X0));
  if (!(t1 > t0)) throw ValueError("t_span must satisfy t1 > t0; got " + text::tuple_repr({t0, t1}) + ".");
  require_in_interval(dt_max, "dt_max", finite(above(0.0)), "s");
}

// Whole shapes are compared, not element counts, so a profile of shape (n, 1) is refused although
// it holds n values.
void StefanFrontSolver::validate_shapes(long long n_dried, long long n_frozen,
                                        const std::vector<long long>& dried_shape,
                                        const std::vector<long long>& frozen_shape) {
  if (dried_shape != std::vector<long long>{n_dried} || frozen_shape != std::vector<long long>{n_frozen})
    throw ValueError(format_msg("Initial profiles must be ({},) and ({},); got {} and {}.", n_dried, n_frozen,
                                text::shape_repr(dried_shape), text::shape_repr(frozen_shape)));
}

// Fills the fields without checking anything; a caller that needs the checks goes through make, or
// runs validate and validate_interface itself.
StefanFrontSolver StefanFrontSolver::assemble(double domain_length, long long n_dried, long long n_frozen,
                                              std::shared_ptr<const Material> dried,
                                              std::shared_ptr<const Material> frozen, double latent_heat,
                                              InterfaceCondition interface_bc, LogSink log) {
  StefanFrontSolver s;
  s.L = domain_length;
  s.n_dried = n_dried;
  s.n_frozen = n_frozen;
  s.material_dried = std::move(dried);
  s.material_frozen = std::move(frozen);
  s.latent_heat = latent_heat;
  s.interface_bc = std::move(interface_bc);
  s.log = std::move(log);
  return s;
}

StefanFrontSolver StefanFrontSolver::make(double domain_length, long long n_dried, long long n_frozen,
                                          std::shared_ptr<const Material> dried,
                                          std::shared_ptr<const Material> frozen, double latent_heat,
                                          InterfaceCondition interface_bc, LogSink log) {
  // The numeric checks run before the materials and callbacks are moved, so a refused set-up
  // builds no solver.
  validate(domain_length, n_dried, n_frozen, latent_heat);
  StefanFrontSolver s = assemble(domain_length, n_dried, n_frozen, std::move(dried), std::move(frozen),
                                 latent_heat, std::move(interface_bc), std::move(log));
  // Read from s because the argument interface_bc was moved from by the call to assemble.
  validate_interface(static_cast<bool>(s.interface_bc.mass_transfer_model),
                     s.interface_bc.interface_temperature.has_value());
  return s;
}

StefanFrontSolver StefanFrontSolver::make(double domain_length, long long n_dried, long long n_frozen,
                                          ht::MaterialProperty dried, ht::MaterialProperty frozen,
                                          double latent_heat, InterfaceCondition interface_bc, LogSink log) {
  return make(domain_length, n_dried, n_frozen, std::make_shared<NativeMaterial>(std::move(dried)),
              std::make_shared<NativeMaterial>(std::move(frozen)), latent_heat, std::move(interface_bc),
              std::move(log));
}

// ------------------------------------------------------------------ layer conduction

void StefanFrontSolver::apply_dirichlet_or_bc(const BandView& v, long long idx, long long n, double dx,
                                              const Boundary& bc, double k) {
  // A coupling is stored in the column of the node it multiplies: row i's left coupling is A(2, i
  // - 1) and its right one A(0, i + 1). Clearing these two detaches row i from the conduction
  // stencil before the boundary equation is written.
  const long long i = idx;
  // The boundary row replaces the node's own couplings; the neighbours keep theirs.
  if (i > 0) v.A(2, i - 1) = 0.0;
  if (i < n - 1) v.A(0, i + 1) = 0.0;
  if (bc.kind == Boundary::Kind::Pair) {
    // The row becomes T_i = pair_T. This is how the front temperature is imposed on either layer.
    v.A(1, i) = 1.0;
    v.B(i) = bc.pair_T;
    return;
  }
  // Kind::Other ends here, before its fields are interpreted.
  if (bc.kind != Boundary::Kind::Condition) throw AssertionError("");
  const ht::BoundaryCondition& c = bc.bc;
  switch (c.kind()) {
    case ht::BCKind::Dirichlet:
      v.A(1, i) = 1.0;
      v.B(i) = c.value;
      return;
    case ht::BCKind::Neumann: {
      // Flux along +x by a one-sided difference over one spacing.
      const double q = c.value;
      // Both forms come from q = -k dT/dx. With q = 100, dx = 0.01 and k = 2 the left row says T_0
      // - T_1 = 0.5 and the right row says T_n-1 - T_n-2 = -0.5, so temperature falls along +x in
      // both.
      if (i == 0) {
        v.A(1, 0) = 1.0;
        v.A(0, 1) = -1.0;
        v.B(0) = checked_div(q * dx, k);
      } else {
        v.A(1, i) = 1.0;
        v.A(2, i - 1) = -1.0;
        v.B(i) = checked_div(-q * dx, k);
      }
      return;
    }
    case ht::BCKind::Convection: {
      // k (T_b - T_nb) / dx = h (T_inf - T_b); a callable ambient is taken at time zero.
      const double h = c.value;
      if (c.ambient == ht::Ambient::None) throw ValueError("Convection BC requires T_inf (ambient temperature).");
      const double t_inf = c.ambient_at(0.0);
      const double Bi = checked_div(h * dx, k);
      // Multiplying the balance by dx / k gives (1 + Bi) T_b - T_nb = Bi T_inf. For h = 20, dx =
      // 0.01 and k = 2, Bi is 0.1 and the row reads 1.1 T_b - T_nb = 0.1 T_inf.
      v.A(1, i) = 1.0 + Bi;
      v.B(i) = Bi * t_inf;
      if (i == 0) v.A(0, 1) = -1.0;
      else v.A(2, i - 1) = -1.0;
      return;
    }
    case ht::BCKind::Other: break;
  }
  throw ValueError("Unsupported boundary condition type '" + c.type + "'.");
}

// Builds the backward Euler system for one layer: the matrix goes to ws.band and the old
// temperatures, with the boundary entries replaced, to ws.rhs. It does not solve, so callers can
// factor the matrix once and reuse it.
void StefanFrontSolver::assemble_conduction(std::span<const double> T_old, double dx, double alpha, double dt,
                                            const Boundary& left, const Boundary& right, double k, Workspace& ws) {
  const long long n = static_cast<long long>(T_old.size());
  // The square is tested because it can underflow to zero while dx itself is still nonzero.
  if (dx * dx == 0.0) throw_float_division();
  // Fourier number of the step. With alpha = 1e-6, dt = 10 and dx = 0.01 it is 0.1, which gives
  // interior rows of -0.1, 1.2, -0.1.
  const double r = (alpha * dt) / (dx * dx);
  // Rows of the banded layout: 0 super-diagonal, 1 diagonal, 2 sub-diagonal.
  ws.band.resize(static_cast<size_t>(3 * n));
  double* up = ws.band.data();
  double* diag = up + n;
  double* low = diag + n;
  for (long long j = 0; j < n; ++j) {
    up[j] = -r;
    diag[j] = 1 + 2 * r;
    low[j] = -r;
  }
  if (n > 0) {
    // These two slots lie outside the matrix: the first node has no row above it and the last has
    // none below.
    up[0] = 0.0;
    low[n - 1] = 0.0;
  }
  ws.rhs.assign(T_old.begin(), T_old.end());
  const BandView v{ws.band.data(), n, 1, 3, n, ws.rhs.data(), 1, n};
  // The boundary rows are written after the interior fill because they overwrite the stencil
  // entries placed there.
  apply_dirichlet_or_bc(v, 0, n, dx, left, k);
  apply_dirichlet_or_bc(v, n - 1, n, dx, right, k);
  // The scan covers matrix and right-hand side, so a NaN in the old profile, the properties or the
  // front temperature becomes a ValueError here instead of spreading through the solve.
  bool finite = true;
  for (double x : ws.band) finite &= std::isfinite(x);
  for (double x : ws.rhs) finite &= std::isfinite(x);
  if (!finite) throw ValueError("array must not contain infs or NaNs");
}

void StefanFrontSolver::solve_conduction(std::span<const double> T_old, double dx, double alpha, double dt,
                                         const Boundary& left, const Boundary& right, double k, Workspace& ws,
                                         std::vector<double>& out) {
  const long long n = static_cast<long long>(T_old.size());
  assemble_conduction(T_old, dx, alpha, dt, left, right, k, ws);
  double* up = ws.band.data();
  double* diag = up + n;
  double* low = diag + n;
  // The right-hand side becomes the output buffer and is solved in place. The former contents of
  // out end up in ws.rhs, so ws.rhs holds nothing meaningful afterwards, but both allocations are
  // kept for the next solve.
  out.swap(ws.rhs);
  if (n == 1) {
    out[0] = out[0] / diag[0];
  } else if (n > 1) {
    // up[j] couples row j - 1 to node j, so the super-diagonal proper starts at up + 1.
    num::gtsv_inplace(low, diag, up + 1, out.data(), static_cast<int>(n));
  }
}

std::vector<double> StefanFrontSolver::solve_conduction(std::span<const double> T_old, double dx, double alpha,
                                                        double dt, const Boundary& left, const Boundary& right,
                                                        double k) {
  Workspace ws;
  std::vector<double> out;
  solve_conduction(T_old, dx, alpha, dt, left, right, k, ws, out);
  return out;
}

// The grid runs from 0 to X with the front as its last node. Conductivity and diffusivity are
// taken at t_int and applied to the whole layer, so the system stays linear.
void StefanFrontSolver::solve_conduction_dried(std::span<const double> T_dried, double X, double dt,
                                               const Boundary& bc_bottom, double t_int, Workspace& ws,
                                               std::vector<double>& out) const {
  const double dx = checked_div(X, static_cast<double>(n_dried - 1));
  const Diffusion d = diffusion(*material_dried, t_int);
  solve_conduction(T_dried, dx, d.alpha, dt, bc_bottom, Boundary::pair(t_int), d.k, ws, out);
}

// Mirror of the dried solve: the grid runs from X to L, so the front condition is the left
// boundary and the outer one the right.
void StefanFrontSolver::solve_conduction_frozen(std::span<const double> T_frozen, double X, double dt,
                                                const Boundary& bc_top, double t_int, Workspace& ws,
                                                std::vector<double>& out) const {
  const double dx = checked_div(L - X, static_cast<double>(n_frozen - 1));
  const Diffusion d = diffusion(*material_frozen, t_int);
  solve_conduction(T_frozen, dx, d.alpha, dt, Boundary::pair(t_int), bc_top, d.k, ws, out);
}

namespace {

// Outer boundaries whose rows are the same for every trial temperature of one interface
// search (a callable ambient is read at every solve, so it is solved afresh each time).
bool factor_reusable(const Boundary& b) {
  // Kind::Other gives false, which sends it through the ordinary solve, where the row writer
  // raises its error.
  return b.kind == Boundary::Kind::Pair ||
         (b.kind == Boundary::Kind::Condition && b.bc.ambient != ht::Ambient::Function);
}

// One layer solve with the front node held at t_int (the last node of the dried layer,
// the first of the frozen one), through the factors of the layer's matrix kept in `c`
// while its conductivity and Fourier number stay the same: the result is the one
// solve_conduction gives, bit for bit. With `partial` (dried layer only) just the two
// nodes next to the front are solved; true when that is what `out` holds.
bool layer_trial(std::span<const double> T_old, double dx, const Diffusion& d, double dt, const Boundary& outer,
                 double t_int, bool dried, LayerFactor& c, Workspace& ws, std::vector<double>& out, bool partial) {
  const long long n = static_cast<long long>(T_old.size());
  // A non-finite trial temperature takes the plain path so that the finite check in
  // assemble_conduction reports it; the cached path places t_int in the right-hand side after that
  // check.
  if (n < 3 || !factor_reusable(outer) || !std::isfinite(t_int)) {
    c.valid = false;
    const Boundary front = Boundary::pair(t_int);
    StefanFrontSolver::solve_conduction(T_old, dx, d.alpha, dt, dried ? outer : front, dried ? front : outer, d.k,
                                        ws, out);
    return false;
  }
  if (dx * dx == 0.0) throw_float_division();
  // Must stay the same expression as in assemble_conduction, since the cache below compares it
  // with exact equality.
  const double r = (d.alpha * dt) / (dx * dx);
  // r and k suffice as a key because the old profile, spacing, step and outer condition are fixed
  // during one search. They do not identify factors from another step, so the search clears the
  // valid flag before its first trial.
  if (!(c.valid && c.r == r && c.k == d.k)) {
    // Cleared before rebuilding, so an exception in assembly or factoring cannot leave
    // half-written factors marked as usable.
    c.valid = false;
    const Boundary front = Boundary::pair(t_int);
    StefanFrontSolver::assemble_conduction(T_old, dx, d.alpha, dt, dried ? outer : front, dried ? front : outer,
                                           d.k, ws);
    const double* up = ws.band.data();
    const double* diag = up + n;
    const double* low = diag + n;
    c.lu.factor(low, diag, up + 1, static_cast<int>(n));
    // Kept unsolved because its front entry is replaced for each trial temperature.
    c.rhs.assign(ws.rhs.begin(), ws.rhs.end());
    if (dried) {
      c.fw.assign(c.rhs.begin(), c.rhs.end());
      c.lu.forward(c.fw.data());
    }
    c.r = r;
    c.k = d.k;
    c.valid = true;
  }
  const std::size_t m = static_cast<std::size_t>(n);
  // A row interchange at the last elimination step would mix the front row into the one before it.
  // The stored forward sweep would then depend on t_int, so that case uses the full solve below.
  if (dried && !c.lu.swapped[m - 2]) {
    // The front row takes part in the elimination last, so the rows before it are
    // eliminated once for all trial temperatures.
    out.assign(c.fw.begin(), c.fw.end());
    // Completes the forward sweep for the last row, the one place where the trial temperature
    // enters.
    out[m - 1] = t_int - c.lu.f[m - 2] * out[m - 2];
    if (partial) {
      // Back substitution runs from the last row upwards, so it can stop after two rows. That is
      // enough for interface_fluxes, which reads the neighbour of the front; the remaining entries
      // of out are still intermediate values, not temperatures.
      c.lu.back_rows(out.data(), static_cast<int>(n) - 1, static_cast<int>(n) - 2);
      return true;
    }
    c.lu.back(out.data());
    return false;
  }
  // In the frozen layer the front row is eliminated first, so t_int affects the whole forward
  // sweep. The factors are reused but both sweeps are repeated. The dried layer comes here too
  // when its last two rows were interchanged.
  out.assign(c.rhs.begin(), c.rhs.end());
  out[dried ? m - 1 : 0] = t_int;
  c.lu.solve(out.data());
  return false;
}

// The layer's new profile as base + t * unit for every front temperature t, from one
// factorisation (front held at 0 for `base`, the unit response for `unit`): possible when the
// layer's matrix and outer row do not depend on the front temperature. False otherwise, with
// nothing solved.
bool affine_layer(std::span<const double> T_old, double dx, const Diffusion& d, double dt, const Boundary& outer,
                  bool dried, LayerFactor& c, Workspace& ws, std::vector<double>& base, std::vector<double>& unit) {
  const long long n = static_cast<long long>(T_old.size());
  if (n < 3 || !factor_reusable(outer)) return false;
  const Boundary front = Boundary::pair(0.0);
  StefanFrontSolver::assemble_conduction(T_old, dx, d.alpha, dt, dried ? outer : front, dried ? front : outer, d.k,
                                         ws);
  // The elimination below works in ws.band and stores no factors in c, so a later layer_trial has
  // to build its own.
  c.valid = false;
  const std::size_t m = static_cast<std::size_t>(n);
  base.assign(ws.rhs.begin(), ws.rhs.end());
  unit.assign(m, 0.0);
  // The unit problem has zero on the right-hand side except at the front, giving the change of
  // each node per degree of front temperature.
  unit[dried ? m - 1 : 0] = 1.0;
  double* up = ws.band.data();
  double* diag = up + n;
  const double* low = diag + n;
  // Elimination without row interchanges, both right-hand sides in one sweep; stable for a
  // matrix diagonally dominant by rows (every layer matrix with a non-negative Fourier number
  // and Biot number). Any other matrix is solved per trial temperature, with pivoting.
  for (std::size_t i = 0; i < m; ++i) {
    const double off = (i > 0 ? std::fabs(low[i - 1]) : 0.0) + (i + 1 < m ? std::fabs(up[i + 1]) : 0.0);
    // An interior row with r = 0.1 has 1.2 against 0.2 and passes, and a flux row has 1 against 1
    // and passes on equality. With r = -0.5 it is 0 against 1 and is refused. The negated
    // comparison refuses NaN as well.
    if (!(std::fabs(diag[i]) >= off) || !std::isfinite(off)) return false;
  }
  for (std::size_t i = 0; i + 1 < m; ++i) {
    // Dominance with equality does not exclude a zero pivot, so it is tested before each division.
    // On this return base and unit are partly eliminated and must not be used.
    if (diag[i] == 0.0) return false;
    const double f = low[i] / diag[i];
    diag[i + 1] = diag[i + 1] - f * up[i + 1];
    base[i + 1] = base[i + 1] - f * base[i];
    unit[i + 1] = unit[i + 1] - f * unit[i];
  }
  if (diag[m - 1] == 0.0) return false;
  base[m - 1] = base[m - 1] / diag[m - 1];
  unit[m - 1] = unit[m - 1] / diag[m - 1];
  // The decrement sits inside the test so that the unsigned index runs from m - 2 down to 0 and
  // stops without wrapping.
  for (std::size_t i = m - 1; i-- > 0;) {
    base[i] = (base[i] - up[i + 1] * base[i + 1]) / diag[i];
    unit[i] = (unit[i] - up[i + 1] * unit[i + 1]) / diag[i];
  }
  return true;
}

// out = base + t * unit, with the front node exactly t.
void affine_profile(const std::vector<double>& base, const std::vector<double>& unit, double t, bool dried,
                    std::vector<double>& out) {
  const std::size_t m = base.size();
  out.resize(m);
  for (std::size_t i = 0; i < m; ++i) out[i] = base[i] + t * unit[i];
  out[dried ? m - 1 : 0] = t;
}

}  // namespace

// ------------------------------------------------------------------ interface balance

std::pair<double, double> StefanFrontSolver::interface_fluxes(std::span<const double> T_dried,
                                                              std::span<const double> T_frozen, double X,
                                                              double T_int) const {
  // Each flux is a one-sided difference, positive along +x, from T_int and the single neighbour of
  // the front. The front nodes stored in the profiles are not read, which is why a partly solved
  // dried profile is sufficient input.
  const double dx_d = checked_div(X, static_cast<double>(n_dried - 1));
  const double dx_f = checked_div(L - X, static_cast<double>(n_frozen - 1));
  const double k_d = material_dried->get_k(T_int);
  const double k_f = material_frozen->get_k(T_int);
  // With k_d = 0.03, a neighbour at -29, T_int = -30 and spacing 0.001 this gives 30 W/m² flowing
  // towards the front.
  const double q_d = checked_div(-k_d * (T_int - at(T_dried, -2)), dx_d);
  const double q_f = checked_div(-k_f * (at(T_frozen, 1) - T_int), dx_f);
  return {q_d, q_f};
}

double StefanFrontSolver::front_velocity(double q_d, double q_f) const {
  // Without an energy jump the front stands still, and the sublimation rate derived from the
  // velocity is zero too.
  if (!interface_bc.energy_jump) return 0.0;
  // Heat arriving from the dried side minus heat leaving into the frozen side, spent on latent
  // heat. With q_d = 300, q_f = 20, density 900, solid fraction 1 and latent heat 2.8e6 the front
  // moves at about 1.1e-7 m/s.
  return checked_div(q_d - q_f, (interface_bc.rho_consumed * interface_bc.solid_fraction) * latent_heat);
}

// Uses the same density product as front_velocity, so the two convert consistently: 1.1e-7 m/s at
// density 900 and solid fraction 1 is about 1e-4 kg/(m²·s).
double StefanFrontSolver::mass_from_velocity(double dXdt) const {
  return (interface_bc.rho_consumed * interface_bc.solid_fraction) * dXdt;
}

InterfaceResult StefanFrontSolver::resolve_interface_temperature(std::span<const double> T_dried,
                                                                 std::span<const double> T_frozen, double X,
                                                                 double dt, const Boundary& bc_bottom,
                                                                 const Boundary& bc_top, double P_chamber,
                                                                 double T_int_guess, Workspace& ws) const {
  const MassTransferModel& model = interface_bc.mass_transfer_model;
  // A fixed temperature needs no search: one solve per layer gives the fluxes, and the rate
  // follows from the energy balance.
  if (!model) {
    if (!interface_bc.interface_temperature) throw ValueError("Interface temperature is not defined.");
    const double T_int = *interface_bc.interface_temperature;
    solve_conduction_dried(T_dried, X, dt, bc_bottom, T_int, ws, ws.dried);
    solve_conduction_frozen(T_frozen, X, dt, bc_top, T_int, ws, ws.frozen);
    const auto [q_d, q_f] = interface_fluxes(ws.dried, ws.frozen, X, T_int);
    const double dXdt = front_velocity(q_d, q_f);
    return {T_int, dXdt, mass_from_velocity(dXdt), 0};
  }

  // Sublimation rate the energy balance supports minus the rate the vapour transport gives.
  // ws.dried and ws.frozen keep the layer solves of the last trial temperature (of the
  // dried layer only its two front nodes while ws.dried_partial).
  ws.dried_lu.valid = false;
  // Factors left from an earlier step belong to another profile, front position or step length,
  // which their key of r and k may fail to reveal.
  ws.frozen_lu.valid = false;
  ws.dried_partial = false;
  auto solve_dried = [&](double t_int, bool partial) {
    const double dx = checked_div(X, static_cast<double>(n_dried - 1));
    const Diffusion d = diffusion(*material_dried, t_int);
    // The flag records what layer_trial really delivered, since a request for a partial solve may
    // be answered with a full one.
    ws.dried_partial = layer_trial(T_dried, dx, d, dt, bc_bottom, t_int, true, ws.dried_lu, ws, ws.dried, partial);
  };
  auto solve_frozen = [&](double t_int) {
    const double dx = checked_div(L - X, static_cast<double>(n_frozen - 1));
    const Diffusion d = diffusion(*material_frozen, t_int);
    layer_trial(T_frozen, dx, d, dt, bc_top, t_int, false, ws.frozen_lu, ws, ws.frozen, false);
  };
  // Names the trial temperature whose layer solves are in the workspace. NaN compares unequal to
  // everything and so stands for none.
  double last_t = std::numeric_limits<double>::quiet_NaN();
  // Temperature-independent layers are solved twice per step and combined per trial.
  bool affine = false;
  double k_d = 0.0, k_f = 0.0;
  const double dx_d = checked_div(X, static_cast<double>(n_dried - 1));
  const double dx_f = checked_div(L - X, static_cast<double>(n_frozen - 1));
  // Both layers must qualify. If either fails, both are solved afresh for each trial temperature.
  if (material_dried->temperature_independent() && material_frozen->temperature_independent() &&
      static_cast<long long>(T_dried.size()) == n_dried && static_cast<long long>(T_frozen.size()) == n_frozen) {
    // The temperature passed is arbitrary because these materials do not depend on it.
    const Diffusion dd = diffusion(*material_dried, 0.0);
    const Diffusion df = diffusion(*material_frozen, 0.0);
    k_d = dd.k;
    k_f = df.k;
    affine = affine_layer(T_dried, dx_d, dd, dt, bc_bottom, true, ws.dried_lu, ws, ws.dried_base, ws.dried_unit) &&
             affine_layer(T_frozen, dx_f, df, dt, bc_top, false, ws.frozen_lu, ws, ws.frozen_base, ws.frozen_unit);
  }
  auto residual = [&](double t_int) {
    // Cleared before the solves and set after them, so an exception in between cannot leave the
    // workspace credited to this temperature.
    last_t = std::numeric_limits<double>::quiet_NaN();
    double q_d, q_f;
    if (affine && std::isfinite(t_int)) {
      const std::size_t md = ws.dried_base.size();
      // Just the two neighbours of the front are evaluated. With base -2, unit 0.9 and t_int = -30
      // the neighbour is at -29. The full profiles are built once, after the search.
      const double T_prev = ws.dried_base[md - 2] + t_int * ws.dried_unit[md - 2];
      const double T_next = ws.frozen_base[1] + t_int * ws.frozen_unit[1];
      q_d = checked_div(-k_d * (t_int - T_prev), dx_d);
      q_f = checked_div(-k_f * (T_next - t_int), dx_f);
    } else {
      solve_dried(t_int, true);
      solve_frozen(t_int);
      std::tie(q_d, q_f) = interface_fluxes(ws.dried, ws.frozen, X, t_int);
    }
    last_t = t_int;
    const double m_dot_energy = mass_from_velocity(front_velocity(q_d, q_f));
    const double m_dot_mass = model(t_int, P_chamber, X);
    // Positive when the heat supply supports more sublimation than the vapour transport carries
    // away.
    return m_dot_energy - m_dot_mass;
  };

  const auto [minT, maxT] = min_max(T_dried, T_frozen);
  // The bracket is the range of both profiles widened by 10 and limited to T_INT_MIN and
  // T_INT_MAX; profiles between -45 and 20 ask for -55 to 30. With NaN profiles the comparisons
  // fail and the limits themselves are used.
  double t_low = minT - 10 > T_INT_MIN ? minT - 10 : T_INT_MIN;
  double t_high = maxT + 10 < T_INT_MAX ? maxT + 10 : T_INT_MAX;
  // Reached when the profiles lie so far outside the limits that the narrowed range is empty or
  // reversed.
  if (t_low >= t_high) {
    t_low = T_INT_MIN;
    t_high = T_INT_MAX;
  }
  const double r_low = residual(t_low);
  const double r_high = residual(t_high);
  double T_int;
  // The root is expected where the residual falls from non-negative at the cold end to
  // non-positive at the warm end; the opposite sign change is not searched.
  if (r_low >= 0 && r_high <= 0) {
    num::BrentOptions opt;
    // The tolerance follows the bracket width but does not drop below 1e-6: a bracket 85 wide
    // gives 8.5e-5.
    const double span = std::fabs(t_high - t_low) * 1e-6;
    opt.xtol = span > 1e-6 ? span : 1e-6;
    // The search opens with the two ends, whose residuals are known.
    int calls = 0;
    auto search = [&](double t) {
      ++calls;
      // The temperature is compared as well as the call number, so a search that opens with other
      // points gets a computed residual. Answers from here leave last_t alone, because no layer
      // was solved for them.
      if (calls == 1 && t == t_low) return r_low;
      if (calls == 2 && t == t_high) return r_high;
      return residual(t);
    };
    try {
      T_int = num::brentq(search, t_low, t_high, opt);
    } catch (const std::exception& e) {
      // Value errors lead to the fallback temperature; other exceptions raised in the model or the
      // materials pass through.
      if (!is_error(e, ErrKind::Value)) throw;
      log.log(LOG_WARNING,
              "Interface fixed-point bracketed but failed (t in [%.1f, %.1f] \xc2\xb0" "C); falling back to "
              "previous T_int=%.2f \xc2\xb0" "C.",
              {t_low, t_high, T_int_guess});
      T_int = T_int_guess;
    }
  } else {
    // Without a bracket the temperature is pinned to an end: the cold one if transport exceeds
    // supply even there, otherwise the warm one. A NaN residual at the cold end also selects the
    // warm end.
    T_int = r_low < 0 ? t_low : t_high;
  }
  // Final evaluation at T_int (the layer solves are reused when the last trial was T_int).
  if (affine && std::isfinite(T_int)) {
    affine_profile(ws.dried_base, ws.dried_unit, T_int, true, ws.dried);
    affine_profile(ws.frozen_base, ws.frozen_unit, T_int, false, ws.frozen);
    ws.dried_partial = false;
  } else if (!(last_t == T_int)) {
    // Covers a fallback or pinned temperature that was not the last trial, and a search that
    // returned an earlier point. Both layers are solved in full because the remap needs complete
    // profiles.
    solve_dried(T_int, false);
    solve_frozen(T_int);
  } else if (ws.dried_partial) {
    // The last two rows are already solved, so back substitution resumes at the row above them.
    // With n_dried = 5 that means rows 2, 1 and 0.
    ws.dried_lu.lu.back_rows(ws.dried.data(), static_cast<int>(n_dried) - 3, 0);
    ws.dried_partial = false;
  }
  const auto [q_d, q_f] = interface_fluxes(ws.dried, ws.frozen, X, T_int);
  const double dXdt = front_velocity(q_d, q_f);
  // Here the rate comes from the transport model, not from the energy balance. The two agree at a
  // converged root but can differ at a pinned or fallback temperature.
  const double m_dot = model(T_int, P_chamber, X);
  return {T_int, dXdt, m_dot, 1};
}

// ------------------------------------------------------------------ front-tracking step

std::vector<double> StefanFrontSolver::remap(std::span<const double> T, double X_old, double X_new, double L,
                                             long long n, bool dried) {
  // The node count stays fixed while the layer stretches or shrinks. Three dried nodes at 0, 0.001
  // and 0.002 move to 0, 0.0015 and 0.003 when the front goes from 0.002 to 0.003. The last then
  // lies beyond the old grid and takes what interp returns outside its range.
  const std::vector<double> old_grid = dried ? num::linspace(0.0, X_old, n) : num::linspace(X_old, L, n);
  const std::vector<double> new_grid = dried ? num::linspace(0.0, X_new, n) : num::linspace(X_new, L, n);
  return num::interp(new_grid, old_grid, T);
}

namespace {

// StefanFrontSolver::remap, with the layer's grid for X_old taken from `g` when it holds it;
// `g` is left with the grid for X_new.
std::vector<double> remap_with(std::span<const double> T, double X_old, double X_new, double L, long long n,
                               bool dried, Workspace::Grid& g) {
  auto grid = [&](double X) { return dried ? num::linspace(0.0, X, n) : num::linspace(X, L, n); };
  // Exact equality works because solve_full passes the stored X_new back unchanged as the next
  // X_old. The key does not say which layer the grid belongs to, so each layer needs a Grid of its
  // own.
  if (!(g.X == X_old && g.L == L && static_cast<long long>(g.x.size()) == n)) {
    g.x = grid(X_old);
    g.X = X_old;
    g.L = L;
  }
  std::vector<double> new_grid = grid(X_new);
  std::vector<double> out = num::interp(new_grid, g.x, T);
  // Done after the interpolation, which still reads the old grid. If interp throws, g keeps a
  // matching grid and position.
  g.x.swap(new_grid);
  g.X = X_new;
  return out;
}

// For an error message, so the number is taken as stored and not converted: it may be a
// temperature, a flux or a transfer coefficient.
double boundary_value(const Boundary& b) { return b.kind == Boundary::Kind::Pair ? b.pair_T : b.bc.value; }

// The two checks a step makes before anything else, front position first.
void check_front_and_step(double L, double X_front, double dt) {
  if (!(0.0 < X_front && X_front < L))
    throw ValueError(format_msg("Front position must be in (0, {}) m; got X={} m.", L, X_front));
  if (!(dt > 0)) throw ValueError(format_msg("Time step must be > 0; got dt={} s.", dt));
}

}  // namespace

StepResult StefanFrontSolver::solve_step(std::span<const double> T_dried, std::span<const double> T_frozen,
                                         double X_front, double dt, const Boundary& BC_bottom,
                                         const Boundary& BC_top, double P_chamber,
                                         std::optional<double> T_int_guess, Workspace& ws) const {
  check_front_and_step(L, X_front, dt);
  double guess;
  // The guess does not seed the search; it is the temperature used if the root search fails with a
  // value error. The order of preference is the caller's value, the fixed interface temperature,
  // then the last dried node.
  if (T_int_guess) {
    guess = *T_int_guess;
  } else if (interface_bc.interface_temperature) {
    guess = *interface_bc.interface_temperature;
  } else {
    const double last = at(T_dried, -1);
    // The self-comparison is false for NaN, in which case -40 is used.
    guess = last == last ? last : -40.0;
  }
  const double T_int = resolve_interface_temperature(T_dried, T_frozen, X_front, dt, BC_bottom, BC_top, P_chamber,
                                                     guess, ws)
                           .T_int;
  // The interface search leaves the layers conducted at T_int in the workspace.
  const std::vector<double>& dried = ws.dried;
  // References into the workspace, not copies: both layers must be remapped before ws is used for
  // another search.
  const std::vector<double>& frozen = ws.frozen;
  const auto [q_d, q_f] = interface_fluxes(dried, frozen, X_front, T_int);
  double dXdt = front_velocity(q_d, q_f);
  // The front may stand still but not retreat. The fluxes in the result keep their unclamped
  // values, so they can imply a negative velocity while dXdt is 0.
  if (dXdt < 0.0) {
    log.log(LOG_DEBUG, "Front velocity negative (%e m/s); clamping to 0.", {dXdt});
    dXdt = 0.0;
  }
  // Recomputed from the clamped velocity, so mass rate and front movement in the result agree; the
  // rate returned by the search is not used.
  const double m_dot = mass_from_velocity(dXdt);
  double X_new = X_front + dXdt * dt;
  // Keeps the new front strictly inside the domain, so both layers retain a positive spacing. With
  // L = 0.01, a step that would reach 0.010009 ends at L - 1e-12.
  X_new = std::max(X_new, 1e-12);
  X_new = std::min(X_new, L - 1e-12);
  StepResult r;
  r.T_dried_new = remap_with(dried, X_front, X_new, L, n_dried, true, ws.dried_grid);
  r.T_frozen_new = remap_with(frozen, X_front, X_new, L, n_frozen, false, ws.frozen_grid);
  r.X_front_new = X_new;
  r.dXdt = dXdt;
  r.q_dried = q_d;
  r.q_frozen = q_f;
  r.T_int = T_int;
  r.m_dot = m_dot;
  r.dt_used = dt;
  return r;
}

StepResult StefanFrontSolver::solve_step(std::span<const double> T_dried, std::span<const double> T_frozen,
                                         double X_front, double dt, const Boundary& BC_bottom,
                                         const Boundary& BC_top, double P_chamber,
                                         std::optional<double> T_int_guess) const {
  // A caller's own profiles: after the front position and the step length, temperatures at
  // or below absolute zero are refused, and a step whose arithmetic leaves the double range
  // names its most extreme input.
  check_front_and_step(L, X_front, dt);
  require_above_absolute_zero_or_nan("T_dried", T_dried);  // a NaN last node only moves the guess
  require_above_absolute_zero_or_nan("T_frozen", T_frozen);
  // Gathered before the step, so an error can name the input most likely to have caused an
  // overflow.
  double extreme = 0.0;
  for (std::span<const double> T : {T_dried, T_frozen})
    for (double v : T) keep_largest_magnitude(extreme, v);
  Workspace ws;
  StepResult r = solve_step(T_dried, T_frozen, X_front, dt, BC_bottom, BC_top, P_chamber, T_int_guess, ws);
  // One sum stands in for a test of each output, since a NaN or an infinity in any term leaves the
  // total non-finite.
  double total = r.X_front_new + r.dXdt + r.q_dried + r.q_frozen + r.T_int + r.m_dot;
  for (double v : r.T_dried_new) total += v;
  for (double v : r.T_frozen_new) total += v;
  if (!std::isfinite(total))
    require_finite(std::numeric_limits<double>::quiet_NaN(), "the step",
                   {{"the largest profile temperature", extreme}, {"dt", dt}, {"X_front", X_front},
                    {"the bottom boundary value", boundary_value(BC_bottom)},
                    {"the top boundary value", boundary_value(BC_top)}});
  return r;
}

// Estimates the velocity from the profiles before they are conducted, without a solve. solve_full
// uses it to reject a step length before paying for the interface search.
double StefanFrontSolver::front_velocity_cap(std::span<const double> T_dried, std::span<const double> T_frozen,
                                             double X) const {
  const double t_int = interface_bc.interface_temperature ? *interface_bc.interface_temperature : at(T_dried, -1);
  const double dx_d = checked_div(X, static_cast<double>(n_dried - 1));
  const double k_d = material_dried->get_k(t_int);
  const double q_d = checked_div(-k_d * (t_int - at(T_dried, -2)), dx_d);
  double q_f = 0.0;
  // A single frozen node has no neighbour and no spacing, so its flux counts as zero.
  if (n_frozen > 1) {
    const double dx_f = checked_div(L - X, static_cast<double>(n_frozen - 1));
    const double k_f = material_frozen->get_k(t_int);
    q_f = checked_div(-k_f * (at(T_frozen, 1) - t_int), dx_f);
  }
  return front_velocity(q_d, q_f);
}

// ------------------------------------------------------------------ enthalpy fallback

std::pair<std::vector<double>, double> StefanFrontSolver::enthalpy_step(std::span<const double> T, double dt,
                                                                        const Boundary& bc_bottom,
                                                                        const Boundary& bc_top,
                                                                        double t_int_ref) const {
  // Both layers on one uniform grid, with the shared front node counted once. T must hold exactly
  // this many nodes, because the top boundary is addressed as n - 1.
  const long long n = n_dried + n_frozen - 1;
  const double dx = checked_div(L, static_cast<double>(n - 1));
  const Diffusion d = diffusion(*material_frozen, t_int_ref);
  const double k = d.k, rho = d.rho, cp = d.cp, alpha = d.alpha;
  const double r = checked_div(alpha * dt, dx * dx);
  // Limit of the explicit scheme. With dx = 1e-3 and alpha = 1e-6 it allows steps up to 0.5 s.
  // solve_full catches this error and retries with half the step.
  if (r > 0.5)
    throw StabilityError("Enthalpy scheme unstable: Fourier number r=" + text::format(r, ".3f") +
                         " > 0.5 \xe2\x80\x94 reduce dt (dt < " + text::format(0.5 * dx * dx / alpha, ".2f") +
                         " s).");

  double t_m;
  // Without a fixed interface temperature the transition is placed midway between the two boundary
  // values.
  if (interface_bc.interface_temperature) {
    t_m = *interface_bc.interface_temperature;
  } else {
    const double v_bottom = bc_bottom.value();  // bottom first, then top
    const double v_top = bc_top.value();
    t_m = (v_bottom + v_top) / 2.0;
  }
  // Latent heat is released over this temperature width instead of at one point, so enthalpy is a
  // continuous, invertible function of temperature. h0 and h1 are the enthalpies at its two ends.
  const double dt_m = 0.5;
  const double h_sens = rho * cp;
  const double h0 = h_sens * t_m;
  const double h1 = h_sens * (t_m + dt_m) + rho * latent_heat;

  const size_t m = T.size();
  std::vector<double> h(m);
  for (size_t i = 0; i < m; ++i) {
    const double Ti = T[i];
    // The three branches join without a jump: at t_m the ramp term is 0, and at t_m + dt_m it
    // equals the full rho * latent_heat.
    if (Ti <= t_m) h[i] = h_sens * Ti;
    else if (Ti >= t_m + dt_m) h[i] = h_sens * Ti + rho * latent_heat;
    else h[i] = h_sens * Ti + rho * latent_heat * (Ti - t_m) / dt_m;
  }
  std::vector<double> h_new = h;
  // The update reads temperatures from before the step, and the two end nodes are left to
  // enthalpy_bc.
  for (size_t i = 1; i + 1 < m; ++i)
    h_new[i] = h[i] + dt * k * (T[i + 1] - 2.0 * T[i] + T[i - 1]) / (dx * dx);
  enthalpy_bc(h_new, T, 0, dx, k, dt, bc_bottom, true);
  enthalpy_bc(h_new, T, n - 1, dx, k, dt, bc_top, false);

  std::vector<double> T_new(m), theta(m);
  for (size_t i = 0; i < m; ++i) {
    const double hi = h_new[i];
    // Inverts the branches above. With h_sens = 1, rho * latent_heat = 9 and t_m = 0, a node at
    // 0.25 has enthalpy 4.75, and the middle formula returns 2.375 / 9.5 = 0.25.
    if (hi <= h0) T_new[i] = hi / h_sens;
    else if (hi >= h1) T_new[i] = (t_m + dt_m) + (hi - h1) / h_sens;
    else T_new[i] = (dt_m * hi + rho * latent_heat * t_m) / (dt_m * h_sens + rho * latent_heat);
    // Fraction of the transition completed. In the same example h0 = 0 and h1 = 9.5, so 4.75 gives
    // 0.5, the level theta_contour looks for.
    theta[i] = clip01((hi - h0) / (h1 - h0));
  }
  const double front = theta_contour(theta, dx);
  return {std::move(T_new), front};
}

void StefanFrontSolver::enthalpy_bc(std::span<double> h, std::span<const double> T, long long idx, double dx,
                                    double k, double dt, const Boundary& bc, bool left) {
  // Without a flux condition the end node keeps the enthalpy it came in with, as it does for
  // Dirichlet below.
  if (bc.kind != Boundary::Kind::Condition) return;
  const ht::BoundaryCondition& c = bc.bc;
  double q_ext;  // W/m², into the domain
  switch (c.kind()) {
    case ht::BCKind::Dirichlet: return;
    case ht::BCKind::Convection: {
      if (c.ambient == ht::Ambient::None) throw ValueError("Convection BC requires T_inf.");
      const double t_inf = c.ambient_at(0.0);
      q_ext = c.value * (t_inf - at(T, idx));
      break;
    }
    case ht::BCKind::Neumann: q_ext = c.value; break;
    default: return;
  }
  const double Ti = at(T, idx);
  // Heat conducted into the end node from its inner neighbour, positive when that neighbour is
  // warmer.
  const double q_cond = checked_div(k * ((left ? at(T, idx + 1) : at(T, idx - 1)) - Ti), dx);
  double& hi = h[static_cast<size_t>(wrap_index(idx, 0, static_cast<long long>(h.size())))];
  // The end node owns half a cell, hence the factor 2. A net flux of 100 over 1 s with dx = 0.01
  // raises its enthalpy by 20000 J/m³.
  hi = hi + checked_div(dt * (q_cond + q_ext) * 2.0, dx);
}

double StefanFrontSolver::theta_contour(std::span<const double> theta, double dx) {
  const size_t m = theta.size();
  size_t idx = m;  // first node that is not melted
  size_t n_melted = 0;
  for (size_t i = 0; i < m; ++i) {
    // n_melted counts the whole domain, while idx stops at the first unmelted node. A separate
    // melted region further up therefore does not move the front.
    if (theta[i] >= 0.5) ++n_melted;
    else if (idx == m) idx = i;
  }
  if (n_melted == 0) return 0.0;
  if (n_melted == m) return static_cast<double>(m - 1) * dx;
  // The bottom node is unmelted, so the front sits at 0 even when nodes above it are melted.
  if (idx == 0) return 0.0;
  const double hi = theta[idx - 1], lo = theta[idx];
  // Linear crossing of 0.5 between the last melted node and the next. With hi = 0.9, lo = 0.1 and
  // idx = 3 the fraction is 0.5 and the front lies at 2.5 dx. The floor guards the division when
  // the two values nearly coincide.
  const double frac = clip01((hi - 0.5) / std::max(hi - lo, 1e-15));
  return (static_cast<double>(static_cast<long long>(idx) - 1) + frac) * dx;
}

// ------------------------------------------------------------------ full transient solve

std::vector<double> StefanFrontSolver::resize(std::span<const double> T, long long n) {
  if (static_cast<long long>(T.size()) == n) return {T.begin(), T.end()};
  // Both grids are scaled to 0..1, so the profile keeps its shape and end values whatever the
  // layer thickness.
  return num::interp(num::linspace(0.0, 1.0, n), num::linspace(0.0, 1.0, static_cast<long>(T.size())), T);
}

// A straight line from the bottom temperature at t0 to the interface temperature, with -40
// standing in when no fixed one is set.
std::vector<double> StefanFrontSolver::default_dried_profile(const ht::BoundaryCondition& bc_bottom,
                                                             double t0) const {
  const double t_int_ref = interface_bc.interface_temperature ? *interface_bc.interface_temperature : -40.0;
  return num::linspace(bc_temperature(bc_bottom, t0), t_int_ref, n_dried);
}

double StefanFrontSolver::bc_temperature(const ht::BoundaryCondition& bc, double t) {
  switch (bc.kind()) {
    case ht::BCKind::Dirichlet: return bc.value;
    case ht::BCKind::Convection:
      if (bc.ambient != ht::Ambient::None) return bc.ambient_at(t);
      return 0.0;
    // A flux condition names no temperature, so 0.0 is returned for it, as for convection without
    // an ambient.
    default: return 0.0;
  }
}

void StefanFrontSolver::check_initial_temperatures(const FullSolveInput& in, std::span<const double> T_dried,
                                                   std::span<const double> T_frozen) {
  if (!in.uniform_source.empty()) {
    // Both profiles hold the one value they were filled with.
    if (!T_frozen.empty()) require_above_absolute_zero(in.uniform_source, T_frozen[0]);
    return;
  }
  // A dried profile that was derived from the bottom condition is left out, since the caller gave
  // no argument of that name to blame.
  if (in.T_initial_dried && !in.dried_from_bottom_condition) require_above_absolute_zero("T_initial_dried", T_dried);
  require_above_absolute_zero("T_initial_frozen", T_frozen);
}

Solution StefanFrontSolver::solve_full(const FullSolveInput& in) const {
  const double X0 = in.X_initial, t0 = in.t0, t1 = in.t1;
  const double dt_max = in.dt_max;
  validate_run(L, X0, t0, t1, dt_max);
  const double t_int_ref = interface_bc.interface_temperature ? *interface_bc.interface_temperature : -40.0;

  std::vector<double> T_dried, T_frozen;
  std::vector<long long> dried_shape;
  if (!in.T_initial_dried) {
    const Boundary b0 = in.BC_bottom(t0);
    T_dried = default_dried_profile(b0.bc, t0);
    dried_shape = {n_dried};
  } else {
    T_dried = in.T_initial_dried->values;
    dried_shape = in.T_initial_dried->shape;
  }
  T_frozen = in.T_initial_frozen.values;
  const std::vector<long long>& frozen_shape = in.T_initial_frozen.shape;
  validate_shapes(n_dried, n_frozen, dried_shape, frozen_shape);
  check_initial_temperatures(in, T_dried, T_frozen);

  Solution sol;
  // The first entry is the initial state with zero velocity and rate, so each history has one more
  // entry than there are steps.
  sol.time.push_back(t0);
  sol.X_front.push_back(X0);
  sol.dXdt.push_back(0.0);
  sol.m_dot_sub.push_back(0.0);
  sol.T_dried_history.push_row(T_dried);
  sol.T_frozen_history.push_row(T_frozen);

  double t = t0, x = X0, t_int_guess = t_int_ref;
  double dt = std::min(dt_max, t1 - t0);
  double dXdt_cur = 0.0, m_dot_cur = 0.0;
  // Counts abort-level violations over all checks and all steps and is not reset by a step that
  // passes.
  long long n_abort = 0;
  std::vector<std::string> logged;
  Workspace ws;
  std::vector<double> full;
  // Wanted front movement per step, about half the mean node spacing. With L = 0.01 and 20 + 20
  // nodes it is 1.25e-4 m.
  const double target_dx = 0.5 * L / static_cast<double>(n_dried + n_frozen);

  while (t < t1 - 1e-12) {
    poll_interrupt();
    // Shortens the last step so that the run ends at t1 and not beyond it.
    dt = std::min(dt, t1 - t);
    // A step too small to move the clock would repeat without end.
    if (t + dt == t)
      throw ConvergenceError(format_msg("Time step dt={} s is too small to advance the clock at t={} s.", dt, t));
    // Boundaries and pressure are read at the start of the step and held through it. A rejected
    // step length comes back here, so the callables can be called more than once for the same t.
    const Boundary bc_b = in.BC_bottom(t);
    const Boundary bc_t = in.BC_top(t);
    const double p_ch = in.P_chamber ? in.P_chamber(t) : 0.0;
    bool stalled = false;

    // A layer this thin has almost no node spacing left, so the two-layer solve is replaced by one
    // on a fixed grid over the full length.
    if (x < 1e-9 || L - x < 1e-9) {
      // Enthalpy step on the whole domain; the front node once.
      full.assign(T_dried.begin(), T_dried.end());
      full.insert(full.end(), T_frozen.begin() + (T_frozen.empty() ? 0 : 1), T_frozen.end());
      std::pair<std::vector<double>, double> res;
      try {
        res = enthalpy_step(full, dt, bc_b, bc_t, t_int_ref);
      } catch (const StabilityError&) {
        // The clock has not moved, so the step is tried again at half length. The advance test
        // above ends the loop if halving goes too far.
        dt = dt / 2;
        continue;
      }
      const double front = res.second;
      // Derived from the front displacement, so unlike the result of solve_step it can be
      // negative.
      dXdt_cur = checked_div(front - x, dt);
      m_dot_cur = mass_from_velocity(dXdt_cur);
      x = front;
      const std::vector<double>& Tn = res.first;
      const size_t nd = static_cast<size_t>(n_dried);
      // The halves overlap in node n_dried - 1. With 5 dried and 4 frozen nodes the 8 merged ones
      // split into 0 to 4 and 4 to 7, which already match the layer sizes.
      T_dried = resize(std::span<const double>(Tn).first(std::min(nd, Tn.size())), n_dried);
      T_frozen = resize(std::span<const double>(Tn).subspan(std::min(nd - 1, Tn.size())), n_frozen);
    } else {
      const double v = front_velocity_cap(T_dried, T_frozen, x);
      const double est_dx = v * dt;
      if (est_dx > 2 * target_dx) {
        const double halved = std::max(dt / 2, 1e-6);
        // The floor of 1e-6 s can leave the step no shorter than before; from dt = 1e-6 the halved
        // value is again 1e-6. Raising here prevents an endless retry.
        if (std::min(halved, t1 - t) >= dt)
          throw ConvergenceError(format_msg(
              "Adaptive time step cannot shrink below dt={} s at t={} s: estimated front displacement {} m "
              "exceeds twice the target {} m.",
              dt, t, est_dx, target_dx));
        dt = halved;
        continue;
      }
      // The same workspace serves all steps, which lets the remap find the grids left by the
      // previous one.
      StepResult step = solve_step(T_dried, T_frozen, x, dt, bc_b, bc_t, p_ch, t_int_guess, ws);
      T_dried = std::move(step.T_dried_new);
      T_frozen = std::move(step.T_frozen_new);
      x = step.X_front_new;
      t_int_guess = step.T_int;
      dXdt_cur = step.dXdt;
      m_dot_cur = step.m_dot;
      stalled = step.dXdt <= 0;
    }

    if (!in.safety_checks.empty()) {
      // The checks see both layers joined with the front node present twice, n_dried + n_frozen
      // values in total.
      ws.profile.assign(T_dried.begin(), T_dried.end());
      ws.profile.insert(ws.profile.end(), T_frozen.begin(), T_frozen.end());
      for (size_t ci = 0; ci < in.safety_checks.size(); ++ci) {
        const SafetyCheck& c = in.safety_checks[ci];
        // Profile and front are those after the step, while t is advanced further down, so a
        // violation carries the step's starting time.
        if (c.check_fn(ws.profile, x, t)) continue;
        sol.safety_violations.push_back({c.name, c.severity, t, c.message_template, ci});
        // Each violation is recorded, but the warning is logged once per check name to keep a
        // lasting violation from flooding the log.
        if (std::find(logged.begin(), logged.end(), c.name) == logged.end()) {
          log.log(LOG_WARNING, "[%s] %s at t=%.1f s", {c.severity, c.name, t});
          logged.push_back(c.name);
        }
        if (c.severity == "abort") {
          ++n_abort;
          // The first three abort violations are recorded and the run goes on; the fourth raises.
          if (n_abort > 3)
            throw SafetyViolationError(format_msg("Safety abort '{}' at t={:.1f} s: {}", c.name, t,
                                                  c.message_template));
        }
      }
    }

    t = t + dt;
    sol.time.push_back(t);
    sol.X_front.push_back(x);
    sol.dXdt.push_back(dXdt_cur);
    sol.m_dot_sub.push_back(m_dot_cur);
    sol.T_dried_history.push_row(T_dried);
    sol.T_frozen_history.push_row(T_frozen);

    // Called after the state is stored, so the state that stops the run is the last history entry.
    if (in.stop_condition && in.stop_condition(t, x)) break;

    // Lets a stalled front recover from earlier halvings. It applies with adaptive off as well.
    if (stalled) dt = std::min(1.5 * dt, dt_max);
    if (!in.adaptive) continue;
    if (dXdt_cur > 0) {
      // Moves the step towards the target displacement; the square root damps the change. For a
      // target of 1.25e-4 m, a movement of 5e-4 gives 0.5 and one of 3.125e-5 gives 2, the two
      // limits applied next.
      double ratio = std::sqrt(target_dx / std::max(std::fabs(dXdt_cur * dt), 1e-12));
      ratio = std::min(std::max(ratio, 0.5), 2.0);
      dt = std::min(dt * ratio, dt_max);
    }
  }

  // Reports the reference temperature, either the fixed one or -40, and not the temperature found
  // in the last step.
  sol.interface_temperature = t_int_ref;
  sol.n_steps = static_cast<long long>(sol.time.size()) - 1;
  return sol;
}

Solution StefanFrontSolver::solve_full(std::optional<std::vector<double>> T_initial_dried,
                                       std::vector<double> T_initial_frozen, double X_initial, double t0, double t1,
                                       std::function<ht::BoundaryCondition(double)> BC_bottom,
                                       std::function<ht::BoundaryCondition(double)> BC_top,
                                       std::function<double(double)> P_chamber, double dt_max, bool adaptive,
                                       std::vector<SafetyCheck> safety_checks, double rtol, double atol,
                                       std::function<bool(double, double)> stop_condition,
                                       std::string uniform_source) const {
  FullSolveInput in;
  in.uniform_source = std::move(uniform_source);
  if (T_initial_dried) in.T_initial_dried = InitialProfile::of(std::move(*T_initial_dried));
  in.T_initial_frozen = InitialProfile::of(std::move(T_initial_frozen));
  in.X_initial = X_initial;
  in.t0 = t0;
  in.t1 = t1;
  // Wrapping makes each boundary Kind::Condition, the kind whose type the conduction rows and
  // enthalpy_bc interpret.
  in.BC_bottom = [f = std::move(BC_bottom)](double t) { return Boundary::condition(f(t)); };
  in.BC_top = [f = std::move(BC_top)](double t) { return Boundary::condition(f(t)); };
  in.P_chamber = std::move(P_chamber);
  in.dt_max = dt_max;
  in.adaptive = adaptive;
  in.safety_checks = std::move(safety_checks);
  in.rtol = rtol;
  in.atol = atol;
  in.stop_condition = std::move(stop_condition);
  return solve_full(in);
}

// ------------------------------------------------------------------ Neumann solution

double neumann_stefan_lambda(double Ste) {
  if (!(Ste > 0)) throw ValueError("Stefan number must be > 0; got Ste=" + text::repr(Ste) + ".");
  const double sqrt_pi = std::sqrt(std::numbers::pi);
  const double target = Ste / sqrt_pi;
  // The root satisfies lam exp(lam²) erf(lam) = Ste / sqrt(pi). For lam = 0.5 the left side is
  // about 0.334, which corresponds to Ste of about 0.592.
  auto residual = [target](double lam) { return lam * std::exp(lam * lam) * std::erf(lam) - target; };
  num::BrentOptions opt;
  opt.xtol = 1e-12;
  // The left side grows with lam, so there is at most one root. The upper end of 2 brackets it for
  // Ste up to about 192.
  return num::brentq(residual, 1e-8, 2.0, opt);
}

double neumann_stefan_solution(double alpha, double Ste, double t) {
  const double lam = neumann_stefan_lambda(Ste);
  // Times before zero count as zero and put the front at the origin. A negative product can then
  // come only from a negative alpha.
  const double a = alpha * std::max(t, 0.0);
  if (a < 0) throw ValueError("math domain error");
  // Front position 2 lam sqrt(alpha t). With lam = 0.5, alpha = 1e-6 and t = 100 it is 0.01.
  return 2.0 * lam * std::sqrt(a);
}

}  // namespace kv::sf
