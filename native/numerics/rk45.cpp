// Dormand-Prince 5(4) steps by Boost.Odeint's runge_kutta_dopri5; the step-size control,
// the first-step estimate and the quartic dense output follow scipy.integrate's RK45.
// The stage derivatives that the dense output needs are recorded as the stepper asks for
// them (it evaluates the right-hand side once per stage, in stage order).
#include "numerics/rk45.hpp"
#include "numerics/reductions.hpp"
#include "common/interrupt.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <boost/numeric/odeint/stepper/runge_kutta_dopri5.hpp>

#include "common/text.hpp"

namespace kv::num {

Rk45Error::Rk45Error(double t_reached, std::string reason)
    : kv::RuntimeError("RK45 integration failed at t=" + text::repr(t_reached) + ": " + reason),
      t_reached_(t_reached),
      reason_(std::move(reason)) {}

namespace {

using State = std::vector<double>;

constexpr double kSafety = 0.9;
constexpr double kMinFactor = 0.2;
constexpr double kMaxFactor = 10.0;
constexpr double kErrorExponent = -1.0 / 5.0;  // -1 / (error estimator order 4 + 1)

// Coefficients of the quartic interpolant (Shampine), one row per stage k1 ... k7, columns
// for the powers 1 ... 4 of the step fraction.
constexpr double kP[7][4] = {
    {1.0, -8048581381.0 / 2820520608.0, 8663915743.0 / 2820520608.0, -12715105075.0 / 11282082432.0},
    {0.0, 0.0, 0.0, 0.0},
    {0.0, 131558114200.0 / 32700410799.0, -68118460800.0 / 10900136933.0, 87487479700.0 / 32700410799.0},
    {0.0, -1754552775.0 / 470086768.0, 14199869525.0 / 1410260304.0, -10690763975.0 / 1880347072.0},
    {0.0, 127303824393.0 / 49829197408.0, -318862633887.0 / 49829197408.0, 701980252875.0 / 199316789632.0},
    {0.0, -282668133.0 / 205662961.0, 2019193451.0 / 616988883.0, -1453857185.0 / 822651844.0},
    {0.0, 40617522.0 / 29380423.0, -110615467.0 / 29380423.0, 69997945.0 / 29380423.0}};

// Root-mean-square norm, as numpy.linalg.norm(x) / sqrt(x.size).
double rms(const State& x) {
  double s = 0.0;
  for (double v : x) s += v * v;
  return std::sqrt(s) / std::sqrt(static_cast<double>(x.size()));
}

// The right-hand side as Boost's system, recording each stage derivative in call order.
struct StageRecorder {
  const OdeRhs* f;
  std::array<State, 6>* stages;  // k2 ... k7
  int* count;
  void operator()(const State& x, State& dxdt, double t) const {
    (*f)(t, std::span<const double>(x), std::span<double>(dxdt));
    if (*count < 6) (*stages)[static_cast<size_t>(*count)] = dxdt;
    ++*count;
  }
};

double initial_step(const OdeRhs& f, double t0, const State& y0, double t1, double max_step, const State& f0,
                    double rtol, double atol) {
  const double interval = std::fabs(t1 - t0);
  if (interval == 0.0) return 0.0;
  const size_t n = y0.size();
  State scale(n), tmp(n);
  for (size_t i = 0; i < n; ++i) scale[i] = atol + std::fabs(y0[i]) * rtol;
  for (size_t i = 0; i < n; ++i) tmp[i] = y0[i] / scale[i];
  const double d0 = rms(tmp);
  for (size_t i = 0; i < n; ++i) tmp[i] = f0[i] / scale[i];
  const double d1 = rms(tmp);
  double h0 = (d0 < 1e-5 || d1 < 1e-5) ? 1e-6 : 0.01 * d0 / d1;
  h0 = py_min(h0, interval);
  State y1(n), f1(n);
  for (size_t i = 0; i < n; ++i) y1[i] = y0[i] + h0 * 1.0 * f0[i];
  f(t0 + h0, std::span<const double>(y1), std::span<double>(f1));
  for (size_t i = 0; i < n; ++i) tmp[i] = (f1[i] - f0[i]) / scale[i];
  const double d2 = rms(tmp) / h0;
  const double h1 = (d1 <= 1e-15 && d2 <= 1e-15) ? py_max(1e-6, h0 * 1e-3)
                                                 : std::pow(0.01 / py_max(d1, d2), 1.0 / 5.0);
  return py_min(py_min(py_min(100 * h0, h1), interval), max_step);
}

}  // namespace

void Rk45Solution::eval(double t, std::span<double> y) const {
  if (y.size() != dim_) throw ValueError("state buffer has the wrong length");
  if (h_.empty()) {
    std::copy(y0_.begin(), y0_.end(), y.begin());
    return;
  }
  size_t i = static_cast<size_t>(std::lower_bound(t_end_.begin(), t_end_.end(), t) - t_end_.begin());
  if (i == h_.size()) i = h_.size() - 1;
  const double h = h_[i];
  const double x = (t - t_old_[i]) / h;
  const double p1 = x, p2 = p1 * x, p3 = p2 * x, p4 = p3 * x;
  const double* q = q_.data() + i * dim_ * 4;
  const double* y_old = y_old_.data() + i * dim_;
  for (size_t j = 0; j < dim_; ++j) {
    const double* r = q + j * 4;
    y[j] = h * (r[0] * p1 + r[1] * p2 + r[2] * p3 + r[3] * p4) + y_old[j];
  }
}

std::vector<double> Rk45Solution::operator()(double t) const {
  std::vector<double> y(dim_);
  eval(t, y);
  return y;
}

Rk45Solution rk45_solve(const OdeRhs& f, double t0, double t1, std::span<const double> y0,
                        const Rk45Options& opt) {
  check_problem(t0, t1, y0, opt.rtol, opt.atol);
  const double rtol = rtol_applied(opt.rtol);
  const double atol = opt.atol;
  const size_t n = y0.size();

  Rk45Solution sol;
  sol.dim_ = n;
  sol.t0_ = sol.t1_ = t0;
  sol.y0_.assign(y0.begin(), y0.end());
  if (t1 == t0) return sol;

  State y(y0.begin(), y0.end()), fy(n), y_new(n), f_new(n), err(n);
  f(t0, std::span<const double>(y), std::span<double>(fy));
  double h_abs = opt.first_step > 0.0 ? opt.first_step
                                      : initial_step(f, t0, y, t1, opt.max_step, fy, rtol, atol);

  boost::numeric::odeint::runge_kutta_dopri5<State> stepper;
  std::array<State, 6> stages;
  int count = 0;
  const StageRecorder system{&f, &stages, &count};

  double t = t0;
  long long accepted = 0;
  while (t < t1) {
    poll_interrupt();
    if (accepted >= opt.max_steps)
      throw Rk45Error(t, "the limit of " + std::to_string(opt.max_steps) + " steps was reached");
    const double min_step = 10.0 * std::fabs(std::nextafter(t, INFINITY) - t);
    if (h_abs > opt.max_step) h_abs = opt.max_step;
    else if (h_abs < min_step) h_abs = min_step;

    bool rejected = false;
    double t_new = t, h = 0.0;
    for (;;) {
      // Also ends a step size that became NaN.
      if (!(h_abs >= min_step)) throw Rk45Error(t, "Required step size is less than spacing between numbers.");
      t_new = t + h_abs;
      if (t_new - t1 > 0) t_new = t1;
      h = t_new - t;
      h_abs = std::fabs(h);
      count = 0;
      stepper.do_step(system, y, fy, t, y_new, f_new, h, err);
      double s = 0.0;
      for (size_t i = 0; i < n; ++i) {
        const double scale = atol + std::max(std::fabs(y[i]), std::fabs(y_new[i])) * rtol;
        const double e = err[i] / scale;
        s += e * e;
      }
      const double error_norm = std::sqrt(s) / std::sqrt(static_cast<double>(n));
      if (error_norm < 1) {
        double factor = error_norm == 0 ? kMaxFactor
                                        : py_min(kMaxFactor, kSafety * std::pow(error_norm, kErrorExponent));
        if (rejected) factor = py_min(1.0, factor);
        h_abs *= factor;
        break;
      }
      h_abs *= py_max(kMinFactor, kSafety * std::pow(error_norm, kErrorExponent));
      rejected = true;
    }

    // Interpolant of the accepted step: Q = K^T P with K = (f(t), k2 ... k6, f(t_new)).
    sol.t_old_.push_back(t);
    sol.h_.push_back(h);
    sol.t_end_.push_back(t_new);
    sol.y_old_.insert(sol.y_old_.end(), y.begin(), y.end());
    for (size_t j = 0; j < n; ++j) {
      for (int k = 0; k < 4; ++k) {
        double q = fy[j] * kP[0][k];
        for (int s = 1; s < 7; ++s) q += stages[static_cast<size_t>(s - 1)][j] * kP[s][k];
        sol.q_.push_back(q);
      }
    }
    ++accepted;
    t = t_new;
    y.swap(y_new);
    fy.swap(f_new);
  }
  sol.t1_ = t;
  return sol;
}

}  // namespace kv::num
