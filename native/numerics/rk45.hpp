#pragma once
// Non-stiff initial-value problems: the explicit Runge-Kutta pair of order 5(4) of Dormand
// and Prince with adaptive steps, returning the continuous solution over the whole span.
// Steps advance with the fifth-order formula, the local error is estimated assuming
// fourth-order accuracy and the solution between steps is the pair's quartic interpolant;
// the first step, the error norm and the step-size control are those of
// scipy.integrate.solve_ivp(method="RK45", dense_output=True).
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "numerics/bdf.hpp"  // OdeRhs

namespace kv::num {

// Error control and limits of one integration. The local error of every component is kept
// below atol + rtol * max(|y_old|, |y_new|) (root-mean-square over the components).
struct Rk45Options {
  double rtol = 1e-3;            // relative tolerance, >= 0; below 100 machine epsilons that floor
  double atol = 1e-6;            // absolute tolerance of every component, >= 0
  double max_step = std::numeric_limits<double>::infinity();  // largest step (inf: error control alone)
  double first_step = 0.0;       // first trial step (0: estimated from the problem)
  long long max_steps = 10000000;  // accepted steps allowed over the whole span
};

// The integration stopped before the end of the span: the step size fell below the spacing
// of doubles (a right-hand side that is not finite ends here), or the step limit was reached.
// `t_reached` is the last time the solution was accepted at.
class Rk45Error : public kv::RuntimeError {
 public:
  Rk45Error(double t_reached, std::string reason);
  double t_reached() const noexcept { return t_reached_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  double t_reached_;
  std::string reason_;
};

// The solution of one run: the quartic interpolant of every accepted step.
class Rk45Solution {
 public:
  size_t dim() const noexcept { return dim_; }
  double t0() const noexcept { return t0_; }
  double t1() const noexcept { return t1_; }
  // Number of accepted steps.
  size_t steps() const noexcept { return h_.size(); }
  // State at time t into y (length dim()). At a step boundary the step ending there is
  // used; outside [t0, t1] the first or last step's polynomial is extended.
  void eval(double t, std::span<double> y) const;
  std::vector<double> operator()(double t) const;

 private:
  friend Rk45Solution rk45_solve(const OdeRhs&, double, double, std::span<const double>, const Rk45Options&);
  size_t dim_ = 0;
  double t0_ = 0.0, t1_ = 0.0;
  std::vector<double> y0_;     // state at t0 (used when no step was taken)
  std::vector<double> t_end_;  // right end of each step
  std::vector<double> t_old_, h_;  // left end and signed length of each step
  std::vector<double> y_old_;  // state at the left end, dim values per step
  std::vector<double> q_;      // interpolant coefficients, dim x 4 values per step (row-major)
};

// Integrates dy/dt = f(t, y) from (t0, y0) to t1 >= t0 and returns the continuous solution.
// Throws ValueError for a problem check_problem (bdf.hpp) refuses,
// and Rk45Error when the integration cannot reach t1 (never a solution past a failure).
// An exception thrown by f reaches the caller unchanged.
Rk45Solution rk45_solve(const OdeRhs& f, double t0, double t1, std::span<const double> y0,
                        const Rk45Options& opt = {});

}  // namespace kv::num
