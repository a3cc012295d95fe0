#pragma once
// Stiff initial-value problems: variable-order (1 to 5), variable-step backward
// differentiation formulas with a finite-difference Jacobian, returning the dense
// (continuous) solution over the whole span. The integrator behind it is not part
// of this interface.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace kv::num {

// dy/dt = f(t, y): writes the derivative of the state y at time t into dydt (same length).
// An exception thrown by f stops the integration and reaches the caller of bdf_solve unchanged.
using OdeRhs = std::function<void(double t, std::span<const double> y, std::span<double> dydt)>;

// The problem as both integrators check it before they start, with the same words: t0 and t1
// finite numbers ("t1 must be a finite number; got inf."), t1 >= t0, a state of at least one
// component, tolerances finite numbers >= 0, and atol > 0 where a component of y0 is 0, or so
// small that the relative tolerance applied times it underflows to 0 (a relative tolerance alone
// bounds no error there: "atol must be > 0; got 0.0: component 1 of the initial state is 0.0,
// where a relative tolerance alone bounds no error."); where the error allowed in a component,
// rtol * |y| + atol, is above 0 but below the smallest normal number (a subnormal atol at a
// component of 0), atol at least that number ("atol must be >= 2.2250738585072014e-308; got
// 1e-310: component 0 of the initial state is 0.0, where the error allowed, rtol * |y| + atol =
// 1e-310, is below the smallest normal number."). ValueError otherwise.
void check_problem(double t0, double t1, std::span<const double> y0, double rtol, double atol);

// The relative tolerance both integrators apply: rtol, or 100 machine epsilons where it is
// smaller (as scipy.integrate.solve_ivp does), since no step can be held to less.
inline double rtol_applied(double rtol) { return std::max(rtol, 100.0 * std::numeric_limits<double>::epsilon()); }

// Error control and limits of one integration. The local error of every component is kept
// below rtol * |y| + atol (weighted root-mean-square over the components).
struct BdfOptions {
  double rtol = 1e-3;               // relative tolerance, >= 0; below 100 machine epsilons that floor
  double atol = 1e-6;               // absolute tolerance of every component, >= 0
  long long max_steps = 100000;     // accepted steps allowed over the whole span
  double max_step = std::numeric_limits<double>::infinity();  // largest step (inf: error control alone)
  double first_step = 0.0;          // first trial step (0: estimated by the integrator)
  int max_order = 5;                // highest formula order, 1 to 5
};

// The integration stopped before the end of the span. `t_reached` is the last time the
// solution was accepted at, `reason` the cause in words.
class IntegrationError : public kv::RuntimeError {
 public:
  IntegrationError(double t_reached, std::string reason);
  double t_reached() const noexcept { return t_reached_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  double t_reached_;
  std::string reason_;
};

// The solution of one run as a piecewise polynomial: the interpolating polynomial of every
// accepted step, continuous across steps, in time units of the caller.
class DenseSolution {
 public:
  size_t dim() const noexcept { return dim_; }
  double t0() const noexcept { return t0_; }
  double t1() const noexcept { return t1_; }
  // Number of accepted steps.
  size_t steps() const noexcept { return t_.size(); }
  // State at time t into y (length dim()). Outside [t0, t1] the polynomial of the first or
  // last step is extended.
  void eval(double t, std::span<double> y) const;
  std::vector<double> operator()(double t) const;

 private:
  friend DenseSolution bdf_solve(const OdeRhs&, double, double, std::span<const double>, const BdfOptions&);
  size_t dim_ = 0;
  double t0_ = 0.0, t1_ = 0.0;
  std::vector<double> y0_;            // state at t0 (used when the span is empty)
  std::vector<double> t_, h_;         // right end and length of each step
  std::vector<int> order_;            // polynomial degree of each step
  std::vector<size_t> offset_;        // start of each step's coefficients in coef_
  std::vector<double> coef_;          // h^k y^(k)(t_i) / k!, k = 0..order, dim values each
};

// Integrates dy/dt = f(t, y) from (t0, y0) to t1 >= t0 and returns the dense solution.
// Throws ValueError for a problem check_problem refuses or a max_order outside 1 to 5,
// MemoryError before stepping when the integrator's storage cannot be allocated (it holds two
// dense n by n matrices: 160 GB for 100,000 components), and IntegrationError when the
// integrator fails or the step limit is reached before t1
// (never a solution past a failure). A derivative that is not finite makes the integrator
// retry with a smaller step; repeated, it is a failure.
DenseSolution bdf_solve(const OdeRhs& f, double t0, double t1, std::span<const double> y0,
                        const BdfOptions& opt = {});

}  // namespace kv::num
