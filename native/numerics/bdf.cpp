// Variable-order BDF over SUNDIALS CVODE (dense direct linear solver, difference-quotient
// Jacobian), stepping one step at a time and keeping each step's Nordsieck polynomial
// as the dense solution.
#include "numerics/bdf.hpp"
#include "common/interrupt.hpp"

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>

#include "common/range.hpp"
#include "common/sizes.hpp"
#include "common/text.hpp"

namespace kv::num {

IntegrationError::IntegrationError(double t_reached, std::string reason)
    : kv::RuntimeError("BDF integration failed at t=" + text::repr(t_reached) + ": " + reason),
      t_reached_(t_reached),
      reason_(std::move(reason)) {}

void DenseSolution::eval(double t, std::span<double> y) const {
  if (y.size() != dim_) throw ValueError("state buffer has the wrong length");
  if (t_.empty()) {
    std::copy(y0_.begin(), y0_.end(), y.begin());
    return;
  }
  size_t i = static_cast<size_t>(std::lower_bound(t_.begin(), t_.end(), t) - t_.begin());
  if (i == t_.size()) i = t_.size() - 1;
  const double s = (t - t_[i]) / h_[i];
  const double* c = coef_.data() + offset_[i];
  const int q = order_[i];
  for (size_t j = 0; j < dim_; ++j) {
    double acc = c[static_cast<size_t>(q) * dim_ + j];
    for (int k = q - 1; k >= 0; --k) acc = acc * s + c[static_cast<size_t>(k) * dim_ + j];
    y[j] = acc;
  }
}

std::vector<double> DenseSolution::operator()(double t) const {
  std::vector<double> y(dim_);
  eval(t, y);
  return y;
}

namespace {

struct CallContext {
  void* mem = nullptr;  // the integrator, for the Jacobian's step and error weights
  const OdeRhs* f = nullptr;
  size_t n = 0;
  std::exception_ptr error;  // exception thrown by the right-hand side
  std::string message;       // last message of the integrator
};

int rhs_adapter(sunrealtype t, N_Vector y, N_Vector ydot, void* user_data) {
  auto* c = static_cast<CallContext*>(user_data);
  const double* yp = N_VGetArrayPointer(y);
  double* dp = N_VGetArrayPointer(ydot);
  try {
    (*c->f)(t, std::span<const double>(yp, c->n), std::span<double>(dp, c->n));
  } catch (...) {
    c->error = std::current_exception();
    return -1;  // unrecoverable: stop at once
  }
  for (size_t i = 0; i < c->n; ++i)
    if (!std::isfinite(dp[i])) return 1;  // recoverable: retry with a smaller step
  return 0;
}

// The difference-quotient Jacobian of the library's dense solver, column j from an increment of
// y_j of max(sqrt(eps) |y_j|, 1000 |h| eps n ||f||_wrms / w_j), the library's own formula and
// arithmetic, except that no increment is below the smallest normal number. At a component so
// small that both terms underflow (a subnormal state under an atol such as 1e-300, whose error
// weight is 1e300), the library's increment is 0 or subnormal, its quotient inf or NaN, and the
// Newton iterate built on it NaN: it then reports a derivative that is not finite.
int dense_jacobian(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix J, void* user_data, N_Vector ftemp,
                   N_Vector weights, N_Vector) {
  auto* c = static_cast<CallContext*>(user_data);
  sunrealtype h = 0.0;
  if (CVodeGetCurrentStep(c->mem, &h) < 0 || CVodeGetErrWeights(c->mem, weights) < 0) return -1;
  const sunindextype n = SUNDenseMatrix_Columns(J);
  const double uround = DBL_EPSILON, srur = std::sqrt(uround);
  const double fnorm = N_VWrmsNorm(fy, weights);
  const double min_inc = fnorm != 0.0 ? 1000.0 * std::fabs(h) * uround * static_cast<double>(n) * fnorm : 1.0;
  const double* w = N_VGetArrayPointer(weights);
  double* yd = N_VGetArrayPointer(y);
  N_Vector column = N_VCloneEmpty(ftemp);
  if (!column) return -1;
  int flag = 0;
  for (sunindextype j = 0; j < n; ++j) {
    N_VSetArrayPointer(SUNDenseMatrix_Column(J, j), column);
    const double saved = yd[j];
    const double inc = std::max(std::max(srur * std::fabs(saved), min_inc / w[j]), DBL_MIN);
    yd[j] += inc;
    flag = rhs_adapter(t, y, ftemp, user_data);
    yd[j] = saved;
    if (flag != 0) break;
    const double inv = 1.0 / inc;
    N_VLinearSum(inv, ftemp, -inv, fy, column);
  }
  N_VSetArrayPointer(nullptr, column);
  N_VDestroy(column);
  return flag;
}

// The weighted root-mean-square norm of the library's vectors, sqrt(sum((x_i w_i)^2) / n): the
// library's own sum, and where its squares overflow while every product is finite, the same norm
// formed on the products divided by the largest, so that a norm near 1e200 (an error of 1e-100 under
// atol = 1e-300) is that number rather than inf.
sunrealtype wrms_norm(N_Vector x, N_Vector w) {
  const sunrealtype plain = N_VWrmsNorm_Serial(x, w);
  if (!std::isinf(plain)) return plain;
  const sunindextype n = N_VGetLength_Serial(x);
  const double* xd = N_VGetArrayPointer(x);
  const double* wd = N_VGetArrayPointer(w);
  double largest = 0.0;
  for (sunindextype i = 0; i < n; ++i) largest = std::max(largest, std::fabs(xd[i] * wd[i]));
  if (!std::isfinite(largest)) return plain;
  double sum = 0.0;
  for (sunindextype i = 0; i < n; ++i) {
    const double r = xd[i] * wd[i] / largest;
    sum += r * r;
  }
  return largest * std::sqrt(sum / static_cast<double>(n));
}

void error_handler(int, const char*, const char*, char* msg, void* user_data) {
  static_cast<CallContext*>(user_data)->message = msg ? msg : "";
}

// Owns the integrator's objects of one run.
struct Workspace {
  SUNContext ctx = nullptr;
  N_Vector y = nullptr, dky = nullptr;
  SUNMatrix A = nullptr;
  SUNLinearSolver LS = nullptr;
  void* mem = nullptr;
  ~Workspace() {
    if (mem) CVodeFree(&mem);
    if (LS) SUNLinSolFree(LS);
    if (A) SUNMatDestroy(A);
    if (dky) N_VDestroy(dky);
    if (y) N_VDestroy(y);
    if (ctx) SUNContext_Free(&ctx);
  }
};

std::string reason_of(int flag, const CallContext& c) {
  switch (flag) {
    case CV_TOO_MUCH_ACC: return "the requested accuracy is below what double precision can reach";
    case CV_ERR_FAILURE: return "the local error test failed repeatedly or at the smallest step";
    case CV_CONV_FAILURE: return "the corrector iteration failed to converge repeatedly or at the smallest step";
    case CV_LSETUP_FAIL:
    case CV_LSOLVE_FAIL: return "the linear solve of the corrector failed";
    case CV_FIRST_RHSFUNC_ERR: return "the derivative is not finite at the initial state";
    case CV_REPTD_RHSFUNC_ERR:
    case CV_UNREC_RHSFUNC_ERR: return "the derivative was not finite at repeated trial steps";
    case CV_TOO_CLOSE: return "the span is too short to take a step";
    default: break;
  }
  if (!c.message.empty()) {
    std::string m = c.message;
    while (!m.empty() && (m.back() == '.' || m.back() == ' ')) m.pop_back();
    return m;
  }
  return std::string("integrator error ") + CVodeGetReturnFlagName(flag);
}

// A set-up call of the integrator library: its flag for a failed allocation (`memory_flag`)
// raises MemoryError, any other failure RuntimeError; both name what was being set up.
[[noreturn]] void refuse_allocation(const char* what, size_t n) {
  throw kv::MemoryError(
      text::format_msg("Unable to allocate the {} of the BDF integrator for {} state components.", what, n));
}
void check_setup(int flag, const char* what, size_t n, int memory_flag = CV_MEM_FAIL) {
  if (flag == memory_flag) refuse_allocation(what, n);
  if (flag < 0) throw kv::RuntimeError(std::string("BDF integrator set-up failed: ") + what);
}
// An object the library allocates: null when it could not (MemoryError).
template <class Pointer>
Pointer allocated(Pointer p, const char* what, size_t n) {
  if (!p) refuse_allocation(what, n);
  return p;
}

}  // namespace

void check_problem(double t0, double t1, std::span<const double> y0, double rtol, double atol) {
  require_in_interval(t0, "t0", finite_number());
  require_in_interval(t1, "t1", finite_number());
  if (t1 < t0)
    throw ValueError(text::format_msg("Integration span must not run backwards; got t0={}, t1={}.", t0, t1));
  if (y0.empty()) throw ValueError("Initial state must have at least one component.");
  require_in_interval(rtol, "rtol", finite(at_least(0.0)));
  require_in_interval(atol, "atol", finite(at_least(0.0)));
  // The error allowed in a component is rtol * |y| + atol as the integrators form it: zero where
  // atol is 0 and the component is 0, or so small (subnormal) that rtol * |y| underflows; below
  // the smallest normal number where atol is subnormal too, an error bound whose reciprocal, the
  // BDF integrator's error weight, overflows.
  if (atol >= DBL_MIN) return;
  for (size_t i = 0; i < y0.size(); ++i) {
    const double allowed = rtol_applied(rtol) * std::fabs(y0[i]) + atol;
    if (allowed == 0.0)
      refuse_out_of_range(atol, "atol", above(0.0), {},
                          text::format_msg("component {} of the initial state is {}, where a relative "
                                           "tolerance alone bounds no error", i, y0[i]));
    if (allowed < DBL_MIN)
      refuse_out_of_range(atol, "atol", exactly(at_least(DBL_MIN)), {},
                          text::format_msg("component {} of the initial state is {}, where the error allowed, "
                                           "rtol * |y| + atol = {}, is below the smallest normal number",
                                           i, y0[i], allowed));
  }
}

DenseSolution bdf_solve(const OdeRhs& f, double t0, double t1, std::span<const double> y0,
                        const BdfOptions& opt) {
  check_problem(t0, t1, y0, opt.rtol, opt.atol);
  require_count_in(opt.max_order, "max_order", closed(1.0, 5.0));

  DenseSolution sol;
  const size_t n = y0.size();
  sol.dim_ = n;
  sol.t0_ = t0;
  sol.t1_ = t1;
  sol.y0_.assign(y0.begin(), y0.end());
  if (t1 == t0) return sol;

  CallContext call;
  call.f = &f;
  call.n = n;

  // A span of a few units in the last place (or below 1e-200) is too short for the
  // integrator to start on; one Euler step is exact to rounding there.
  const double scale_t = std::max(std::fabs(t0), std::fabs(t1));
  if (t1 - t0 <= 8.0 * DBL_EPSILON * scale_t || t1 - t0 < 1e-200) {
    const double h = t1 - t0;
    std::vector<double> dy(n);
    f(t0, y0, dy);
    for (double d : dy)
      if (!std::isfinite(d)) throw IntegrationError(t0, "the derivative is not finite at the initial state");
    sol.t_.push_back(t1);
    sol.h_.push_back(h);
    sol.order_.push_back(1);
    sol.offset_.push_back(0);
    for (size_t j = 0; j < n; ++j) sol.coef_.push_back(y0[j] + h * dy[j]);
    for (size_t j = 0; j < n; ++j) sol.coef_.push_back(h * dy[j]);
    return sol;
  }

  // The dense Newton iteration matrix and the library's saved Jacobian, n by n each: a size
  // the allocator refuses is told before anything is allocated.
  checked_count(2.0 * static_cast<double>(n) * static_cast<double>(n), sizeof(double),
                text::format_msg("the two {} by {} iteration matrices of the BDF integrator", n, n));
  Workspace w;
  if (SUNContext_Create(nullptr, &w.ctx) < 0 || !w.ctx) refuse_allocation("context", n);
  w.y = allocated(N_VNew_Serial(static_cast<sunindextype>(n), w.ctx), "state vectors", n);
  w.dky = allocated(N_VNew_Serial(static_cast<sunindextype>(n), w.ctx), "state vectors", n);
  std::copy(y0.begin(), y0.end(), N_VGetArrayPointer(w.y));
  w.y->ops->nvwrmsnorm = wrms_norm;  // the vectors the integrator clones from y keep it
  w.mem = allocated(CVodeCreate(CV_BDF, w.ctx), "solver memory", n);
  check_setup(CVodeSetErrHandlerFn(w.mem, error_handler, &call), "error handler", n);
  check_setup(CVodeInit(w.mem, rhs_adapter, t0, w.y), "initialisation", n);
  check_setup(CVodeSetUserData(w.mem, &call), "user data", n);
  check_setup(CVodeSStolerances(w.mem, rtol_applied(opt.rtol), opt.atol), "tolerances", n);
  w.A = allocated(SUNDenseMatrix(static_cast<sunindextype>(n), static_cast<sunindextype>(n), w.ctx),
                  "iteration matrix", n);
  w.LS = allocated(SUNLinSol_Dense(w.y, w.A, w.ctx), "linear solver", n);
  check_setup(CVodeSetLinearSolver(w.mem, w.LS, w.A), "linear solver", n, CVLS_MEM_FAIL);
  call.mem = w.mem;
  check_setup(CVodeSetJacFn(w.mem, dense_jacobian), "Jacobian", n);
  check_setup(CVodeSetMaxOrd(w.mem, opt.max_order), "order", n);
  if (std::isfinite(opt.max_step) && opt.max_step > 0.0)
    check_setup(CVodeSetMaxStep(w.mem, opt.max_step), "largest step", n);
  if (opt.first_step > 0.0) check_setup(CVodeSetInitStep(w.mem, opt.first_step), "first step", n);
  check_setup(CVodeSetMaxHnilWarns(w.mem, -1), "warnings", n);
  check_setup(CVodeSetStopTime(w.mem, t1), "stop time", n);

  double t_reached = t0;
  double* dky = N_VGetArrayPointer(w.dky);
  for (;;) {
    poll_interrupt();
    double tret = t0;
    const int flag = CVode(w.mem, t1, w.y, &tret, CV_ONE_STEP);
    if (call.error) std::rethrow_exception(call.error);
    if (flag < 0) throw IntegrationError(t_reached, reason_of(flag, call));

    double tn = tret, hu = 0.0;
    int q = 0;
    CVodeGetCurrentTime(w.mem, &tn);
    CVodeGetLastStep(w.mem, &hu);
    CVodeGetLastOrder(w.mem, &q);
    sol.t_.push_back(tn);
    sol.h_.push_back(hu);
    sol.order_.push_back(q);
    sol.offset_.push_back(sol.coef_.size());
    double scale = 1.0;  // h^k / k!
    for (int k = 0; k <= q; ++k) {
      if (k > 0) scale = scale * hu / k;
      if (CVodeGetDky(w.mem, tn, k, w.dky) < 0)
        throw IntegrationError(tn, "the step's interpolating polynomial is not available");
      for (size_t j = 0; j < n; ++j) sol.coef_.push_back(dky[j] * scale);
    }
    t_reached = tn;

    if (flag == CV_TSTOP_RETURN || tret >= t1) break;
    if (std::fabs(hu) < 10.0 * (std::nextafter(tn, HUGE_VAL) - tn))
      throw IntegrationError(tn, "the step size fell below the spacing of floating-point numbers near t");
    if (static_cast<long long>(sol.t_.size()) >= opt.max_steps)
      throw IntegrationError(t_reached, text::format_msg("the step limit of {} steps was reached before t={}",
                                                         opt.max_steps, t1));
  }
  return sol;
}

}  // namespace kv::num
