#pragma once
// The fast step of a run, in the eigenbases of separable.hpp (fast_step.cpp).
#include <optional>
#include <vector>

#include "core/plate_conduction_2d/field_range.hpp"
#include "core/plate_conduction_2d/path_cost.hpp"
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"
#include "core/plate_conduction_2d/separable.hpp"

namespace kv::plate2d {

// The fast path of a run (separable.hpp): which steps it takes and, while it holds the state
// (`spectral_`), the coefficients that are the state; T is then out of date unless
// `field_current_`. `range_` bounds the field where the step keeps bounds. Where forming
// fields is dear and no bound proves the clip idle, steps go to the general solve, and the
// fast path is tried again after `wait_` steps (or as soon as the field's range proves it).
// Once the operator changes, or cannot be set up, the run stays on the general solve.
class FastStep {
 public:
  // Who took a step: the general solve is to take it (from T, which holds the state), or the
  // fast path, with the new state in its coefficients alone or formed into T_new as well.
  enum class Taken { General, Coefficients, Field };
  struct Outcome {
    Taken taken;
    bool lost;  // a value left the double range
  };

  // The fast path takes no step where props_vary, where it is off (opt.path) or, unless
  // forced, where it is estimated to cost more than the general solve for the run `shape`.
  FastStep(const Grid& g, const CsrView& A, const Options& opt, bool props_vary, const RunShape& shape, Timings& tm);

  // The step to the face rows `rows` for diffusivity alpha and theta shares c1, c2; the field
  // is formed where the callback, the last step, a value out of range or the clip needs it.
  Outcome step(const std::vector<FaceRow>& rows, double alpha, double c1, double c2, std::vector<double>& T,
               std::vector<double>& T_new, bool last);

  // Centre and corner temperatures after a step the fast path took.
  double center() const { return sep_->center(); }
  double corner() const { return sep_->corner(); }

  // Before the callback sees the state T: what it was handed.
  void hand_over(const std::vector<double>& T) {
    if (spectral_) handed_ = T;
  }
  // After a step that left the state in T (and the callback, if any, had it): the
  // coefficients take back what the clip (`clipped` values) or the callback changed in it.
  void take_back(const std::vector<double>& T, long long clipped);

  double held_bytes() const { return sep_ ? sizeof(double) * (sep_->prepared() ? sep_->held_doubles() : 0.0) : 0.0; }

 private:
  // Whether the fast path can take a step to `rows`: face rows alike along each face (the
  // corner's aside), finite and of moderate size, and the operator it was set up for.
  bool takes(const std::vector<FaceRow>& rows, double alpha, double c1, double c2);

  // Into the eigenbases from the state T, when the wait is over or the field's range proves
  // the clip idle; false when the general solve takes this step.
  bool enter(const std::vector<double>& T, const std::vector<FaceRow>& rows);

  // Back to the general solve: the state into T.
  void leave(std::vector<double>& T);
  void load(const std::vector<double>& T);
  void form(std::vector<double>& T);
  void retry_later();

  static constexpr long long kFirstRetry = 8, kLastRetry = 1LL << 40;
  const Grid& g_;
  const CsrView& A_;
  const long long mx_, my_;
  const bool long_double_, form_gram_, with_callback_;
  const bool form_cheap_;    // forming a field every step
  const bool reload_cheap_;  // and transforming it back
  Timings& tm_;
  std::optional<SeparableSystem> sep_;
  bool off_ = false, spectral_ = false;
  bool field_current_ = true;  // T holds the state (always, unless spectral_)
  bool unproven_ = false;      // this step's field was formed for want of a bound on it
  long long wait_ = 0, backoff_ = kFirstRetry;
  Range range_;
  std::vector<double> handed_;  // the field as handed to the callback
};

}  // namespace kv::plate2d
