// The fast step: which steps the eigenbases take, when the field is formed from them, and
// how the run moves between them and the general solve.
#include "core/plate_conduction_2d/fast_step.hpp"

#include <algorithm>
#include <cmath>

#include "core/plate_conduction_2d/timing.hpp"

namespace kv::plate2d {

namespace {

// The fast path's limits: its two eigenbases stay within 64 doubles a node and 4096 points
// an axis, where finding a basis (O(m^2) with a large constant, in long double; m^3/2 more in
// double, where its check forms Q^T Q) and a whole-field transform of a square grid (2 m^3)
// already take seconds each.
bool bases_fit(long long mx, long long my) {
  const double inner = static_cast<double>(mx) * static_cast<double>(my);
  return std::max(mx, my) <= 4096 && static_cast<double>(mx) * mx + static_cast<double>(my) * my <= 64.0 * inner;
}

// Whether `fields` whole fields a step (each 2 (mx + my) multiply-adds a node in dense
// products) cost less than a general step, whose substitution through the sparse factors
// grows as N log N: measured, one field costs as much as a general step near
// mx + my = 20 log2 N. The margin keeps the fast path from being the slower one.
bool fields_are_cheap(long long mx, long long my, int fields) {
  return static_cast<double>(fields) * static_cast<double>(mx + my) <=
         16.0 * std::log2(static_cast<double>((mx + 1) * (my + 1)));
}

// Field values the fast path takes in: larger ones are left to the general solve, whose
// arithmetic then reports what leaves the double range.
constexpr double kLargestValue = 1e100;

bool moderate(double v) { return std::fabs(v) <= kLargestValue; }
bool all_moderate(const std::vector<double>& T) { return std::all_of(T.begin(), T.end(), moderate); }

}  // namespace

FastStep::FastStep(const Grid& g, const CsrView& A, const Options& opt, bool props_vary, const RunShape& shape,
                   Timings& tm)
    : g_(g), A_(A), mx_(g.nx - 1), my_(g.ny - 1), long_double_(opt.long_double), form_gram_(opt.form_gram),
      with_callback_(shape.with_callback),
      form_cheap_(fields_are_cheap(mx_, my_, 1)), reload_cheap_(fields_are_cheap(mx_, my_, 2)), tm_(tm) {
  off_ = opt.path == Path::General || props_vary || !bases_fit(mx_, my_) || (with_callback_ && !form_cheap_);
  if (!off_ && opt.path == Path::Cheaper) {
    tm_.fast_estimate_s = fast_path_seconds(shape);
    tm_.general_estimate_s = general_solve_seconds(shape);
    off_ = tm_.fast_estimate_s > tm_.general_estimate_s;
  }
}

FastStep::Outcome FastStep::step(const std::vector<FaceRow>& rows, double alpha, double c1, double c2,
                                 std::vector<double>& T, std::vector<double>& T_new, bool last) {
  unproven_ = false;
  const bool eligible = takes(rows, alpha, c1, c2);
  if (!eligible && spectral_) leave(T);
  if (!eligible || (!spectral_ && !enter(T, rows))) return {Taken::General, false};

  const auto t_fast = Clock::now();
  if (sep_->keeps_bounds()) widen_by_faces(range_, rows);
  const bool lost = !std::isfinite(sep_->advance(rows));
  bool need_field = with_callback_ || last || lost;
  if (!need_field && !(sep_->keeps_bounds() && range_.inside_band())) {
    // No maximum principle to lean on: bound the field by its coefficients.
    const double C = 0.5 * (sep_->center() + sep_->corner());
    const double B = sep_->deviation_bound(C);
    unproven_ = !Range{C - B, C + B, std::isfinite(B)}.inside_band();
    need_field = unproven_;
  }
  tm_.fast_s += seconds_since(t_fast);
  if (unproven_ && !form_cheap_ && field_current_) {
    // The field this step started from is at hand: the general solve takes the step, and
    // the fast path is tried again later.
    spectral_ = false;
    retry_later();
    unproven_ = false;
    return {Taken::General, false};
  }
  tm_.fast_steps += 1;
  if (!need_field) {
    backoff_ = kFirstRetry;
    field_current_ = false;
    return {Taken::Coefficients, false};
  }
  form(T_new);
  field_current_ = true;  // once the caller has taken T_new as the state
  return {Taken::Field, lost};
}

void FastStep::take_back(const std::vector<double>& T, long long clipped) {
  if (!spectral_) return;
  const bool changed = clipped > 0 || (with_callback_ && handed_ != T);
  if ((changed && !reload_cheap_) || (unproven_ && !form_cheap_)) {
    // Forming (and transforming back) every step would cost more than the general solve:
    // leave the fast path for a while.
    spectral_ = false;
    retry_later();
  } else if (changed) {
    if (all_moderate(T)) {
      load(T);
    } else {
      spectral_ = false;
      off_ = true;
    }
  }
  if (spectral_) range_ = field_range(T, g_.nx, g_.ny, sep_->inner_only());
}

bool FastStep::takes(const std::vector<FaceRow>& rows, double alpha, double c1, double c2) {
  if (off_) return false;
  if (!sep_) {
    sep_.emplace(g_, A_, long_double_, form_gram_);
    off_ = !sep_->separable();
  }
  const double nb_x = rows[0].neighbour, nb_y = rows[my_].neighbour;
  bool alike = true;
  for (long long f = 0; f < static_cast<long long>(rows.size()); ++f) {
    const FaceRow& r = rows[f];
    alike = alike && std::isfinite(r.neighbour) && std::isfinite(r.rhs) && moderate(r.rhs) &&
            (f == my_ + mx_ || r.neighbour == (f < my_ ? nb_x : nb_y));
  }
  if (!off_ && alike && !sep_->prepared()) {
    const auto t_prep = Clock::now();
    sep_->prepare(alpha, c1, c2, nb_x, nb_y);
    tm_.transform_s += seconds_since(t_prep);
    tm_.grams_formed = sep_->grams_formed();
  }
  off_ = off_ || !alike || !sep_->prepared_for(alpha, c1, c2, nb_x, nb_y);
  return !off_;
}

bool FastStep::enter(const std::vector<double>& T, const std::vector<FaceRow>& rows) {
  bool now = wait_ <= 0;
  if (!now && !with_callback_ && sep_->keeps_bounds()) {
    Range r = field_range(T, g_.nx, g_.ny, sep_->inner_only());
    widen_by_faces(r, rows);
    now = r.inside_band();
  }
  if (!now) {
    --wait_;
    return false;
  }
  if (!all_moderate(T)) {
    off_ = true;
    return false;
  }
  load(T);
  range_ = field_range(T, g_.nx, g_.ny, sep_->inner_only());
  spectral_ = true;
  return true;
}

void FastStep::leave(std::vector<double>& T) {
  if (!field_current_) {
    form(T);
    field_current_ = true;
  }
  spectral_ = false;
}

void FastStep::load(const std::vector<double>& T) {
  const auto t_load = Clock::now();
  sep_->load(T);
  tm_.transform_s += seconds_since(t_load);
}

void FastStep::form(std::vector<double>& T) {
  const auto t_form = Clock::now();
  sep_->form(T);
  tm_.transform_s += seconds_since(t_form);
  tm_.fields_formed += 1;
}

void FastStep::retry_later() {
  wait_ = backoff_;
  backoff_ = std::min(4 * backoff_, kLastRetry);
}

}  // namespace kv::plate2d
