#pragma once
// Brent's root finder with the semantics of scipy.optimize.brentq.
#include <cfloat>
#include <functional>

namespace kv::num {

struct BrentOptions {
  double xtol = 2e-12;
  double rtol = 4.0 * DBL_EPSILON;  // 8.881784197001252e-16
  int maxiter = 100;
};

struct BrentResult {
  double root;
  int iterations;
  int function_calls;
};

// Root of f on [a, b]. An end where f is exactly 0 is the root. Throws
// ValueError "f(a) and f(b) must have different signs" when the ends share a
// sign, ValueError "The function value at x={x} is NaN; solver cannot continue."
// for a NaN value, RuntimeError "Failed to converge after {maxiter} iterations."
// when the iteration limit is reached; errors of f pass through.
template <class F>
BrentResult brentq_full(F&& f, double a, double b, const BrentOptions& opt = {});

template <class F>
double brentq(F&& f, double a, double b, const BrentOptions& opt = {}) {
  return brentq_full(std::forward<F>(f), a, b, opt).root;
}

// Validation and error texts shared by every instantiation: SciPy's "xtol too small ({xtol} <= 0)"
// and "rtol too small ({rtol} < 8.88178e-16)" (a NaN tolerance refused by them too), and
// "maxiter must be >= 0; got {maxiter}.".
void brent_check_options(const BrentOptions& opt);
[[noreturn]] void brent_sign_error();
[[noreturn]] void brent_nan_error(double x);
[[noreturn]] void brent_convergence_error(int iterations, double x);

}  // namespace kv::num

#include "numerics/roots_impl.hpp"
