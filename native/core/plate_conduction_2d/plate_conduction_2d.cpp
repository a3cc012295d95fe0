// A run of the theta method: the initial field and the step plan checked, the properties and
// face rows of each step, the step taken by the fast path or the general solve, the clip,
// the callback and the centre and corner histories.
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/interrupt.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "core/plate_conduction_2d/faces.hpp"
#include "core/plate_conduction_2d/fast_step.hpp"
#include "core/plate_conduction_2d/general_step.hpp"
#include "core/plate_conduction_2d/timing.hpp"
#include "numerics/interp.hpp"

namespace kv::plate2d {

namespace {

[[noreturn]] void index_error(long long index, size_t size) {
  throw IndexError(text::format_msg("index {} is out of bounds for axis 0 with size {}", index,
                                    static_cast<long long>(size)));
}

// NumPy's refusal of the product of the N x N system and a state of `size` values.
[[noreturn]] void dimension_error(long long N, size_t size) {
  throw ValueError(text::format_msg("matmul: dimension mismatch with signature (n,k={}),(k={},1?)->(n,1?)", N,
                                    static_cast<long long>(size)));
}

// Property p at the nodes of T: a function's values, each checked as it gives it, or the
// constant, checked.
void fill_property(const std::function<double(double)>& of_T, double constant, Property p,
                   const std::vector<double>& T, std::vector<double>& out) {
  if (of_T) {
    for (size_t n = 0; n < out.size(); ++n) {
      const double v = of_T(T[n]);
      check_property_at(v, p, T[n]);
      out[n] = v;
    }
  } else {
    check_property(constant, p);
    std::fill(out.begin(), out.end(), constant);
  }
}

// The largest diffusivity of a step, and the node where properties gave it, once the
// diffusivity of every node is in `alpha`: a run of constant properties finds it once.
NodeProperties widest_node(const std::vector<double>& alpha, const std::vector<double>& k,
                           const std::vector<double>& cp, const std::vector<double>& T) {
  std::size_t w = 0;
  for (std::size_t n = 1; n < alpha.size(); ++n)
    if (alpha[n] > alpha[w]) w = n;
  return {k[w], cp[w], alpha[w], T[w]};
}

// The largest magnitude among the operator's values (NaN left out).
double largest_entry(std::span<const double> values) {
  double m = 0.0;
  for (double v : values) m = std::max(m, std::fabs(v));
  return m;
}

// A value that is not finite in the state T, which the callback handed back at time t, is the
// callback's: refused (ValueError) by the first such element, as the caller indexes the field.
void refuse_what_the_callback_left(const std::vector<double>& T, double t, long long nx) {
  const auto bad = std::find_if(T.begin(), T.end(), [](double v) { return !std::isfinite(v); });
  if (bad == T.end()) return;
  const long long n = bad - T.begin();
  throw ValueError(text::format_msg("the field came back from the callback at t = {} s with {} at field[{}, {}]; "
                                    "the next step cannot start from it.",
                                    t, std::isnan(*bad) ? std::string("a NaN") : text::repr(*bad), n % nx, n / nx));
}

// Clips T to [kClipLow, kClipHigh]: the number of values moved; `lost` set where one is NaN,
// `infinite` where one moved was an infinity.
long long clip(std::vector<double>& T, bool& lost, bool& infinite) {
  long long clipped = 0;
  for (double& v : T) {
    lost |= std::isnan(v);
    if (v < kClipLow) {
      infinite |= std::isinf(v);
      v = kClipLow;
      ++clipped;
    } else if (v > kClipHigh) {
      infinite |= std::isinf(v);
      v = kClipHigh;
      ++clipped;
    }
  }
  return clipped;
}

}  // namespace

void check_initial_field(std::span<const double> T0, std::span<const long long> shape) {
  for (std::size_t n = 0; n < T0.size(); ++n) {
    if (!std::isnan(T0[n]) && !at_or_below_absolute_zero(T0[n])) continue;
    // The element as the caller indexes it: the first index runs fastest.
    std::string name = "T_initial";
    if (!shape.empty()) {
      name += "[";
      std::size_t rest = n;
      for (std::size_t d = 0; d < shape.size(); ++d) {
        const std::size_t extent = shape[d] > 0 ? static_cast<std::size_t>(shape[d]) : 1;
        if (d) name += ", ";
        name += std::to_string(rest % extent);
        rest /= extent;
      }
      name += "]";
    }
    require_above_absolute_zero(name, T0[n]);
  }
}

StepPlan plan_steps(double t0, double tf, double dt) {
  const double span = tf - t0;
  const double c = std::ceil(checked_div(span, dt));
  if (std::isnan(c)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(c)) throw OverflowError("cannot convert float infinity to integer");
  if (std::fabs(c) >= 9.2e18) throw OverflowError("Python int too large to convert to C long");
  const long long n = static_cast<long long>(c);
  return {n, checked_div(span, static_cast<double>(n))};
}

Run solve(const Grid& g, const CsrView& A_in, const Material& mat, double theta, std::vector<double> T0,
          std::span<const long long> T0_shape, double t0, double tf, const StepPlan& plan, const FaceSource& faces,
          const StepCallback& callback, const WarnSink& singular, const Options& opt) {
  const auto t_start = Clock::now();
  const long long N = g.nx * g.ny;
  const long long n_steps = plan.n_steps;
  const double dt = plan.dt_actual;
  Run run;
  run.n_steps = n_steps;
  run.t = num::linspace(t0, tf, n_steps + 1);
  run.T_center.assign(run.t.size(), 0.0);
  run.T_corner.assign(run.t.size(), 0.0);
  std::vector<double> T = std::move(T0);
  if (T.empty()) index_error(0, 0);
  if (run.T_center.empty()) index_error(0, 0);
  run.T_center[0] = T[0];
  if (static_cast<long long>(T.size()) < N) index_error(N - 1, T.size());
  run.T_corner[0] = T[N - 1];
  // A field of the wrong size is refused as such, whatever values it holds: one of fewer than N
  // values above, one of more in the first step's product below. Only a field of the right size
  // has its values checked.
  if (static_cast<long long>(T.size()) == N) check_initial_field(T, T0_shape);
  if (n_steps <= 0) {
    run.T = std::move(T);
    return run;
  }

  CsrMatrix canonical_A;  // held only where A_in is not canonical
  const CsrView A = canonical_view(A_in, canonical_A);
  const double a_max = largest_entry(A.data);
  GeneralStep general(g, A, opt, singular, run.timings);
  const double c1 = dt * theta, c2 = (1.0 - theta) * dt;
  std::vector<double> k(N), cp(N), alpha(N), T_new(N);
  const bool props_vary = static_cast<bool>(mat.k_of_T) || static_cast<bool>(mat.cp_of_T);
  const RunShape shape{g.nx, g.ny, n_steps, theta != 1.0, static_cast<bool>(callback), opt.long_double};
  FastStep fast(g, A, opt, props_vary, shape, run.timings);
  const std::vector<FaceNode> nodes = face_nodes(g.nx, g.ny);
  std::vector<FaceRow> rows;  // one per face node, the corner's x-face row left out
  rows.reserve(nodes.size());
  bool from_singular = false;  // the state is the NaN field of a singular step
  double called_at = 0.0;      // the time the callback was last called with
  NodeProperties widest{};     // the node of the largest diffusivity

  for (long long step = 0; step < n_steps; ++step) {
    poll_interrupt();
    const double t = run.t[step];
    const double t_end = t + dt;
    const auto t_asm = Clock::now();
    if (step == 0 || props_vary) {
      fill_property(mat.k_of_T, mat.k, Property::Conductivity, T, k);
      fill_property(mat.cp_of_T, mat.cp, Property::HeatCapacity, T, cp);
      check_property(mat.rho, Property::Density);
      for (long long n = 0; n < N; ++n) alpha[n] = diffusivity(k[n], cp[n], T[n], mat);
      widest = widest_node(alpha, k, cp, T);
      check_step_coefficients(widest, mat, std::max(std::fabs(c1), std::fabs(c2)), dt, a_max);
    }
    if (static_cast<long long>(T.size()) != N) dimension_error(N, T.size());
    FaceCondition cond;
    int axis = -1;
    rows.clear();
    double face_value = 0.0, face_ambient = 0.0;  // the largest in magnitude, for an error message
    for (const FaceNode& fn : nodes) {
      if (fn.axis != axis) {
        axis = fn.axis;
        cond = faces(axis, t_end);
        check_face(cond, axis);
        keep_largest_magnitude(face_value, cond.value);
      }
      const double T_inf = cond.kind == FaceKind::Convection ? cond.ambient_at(t_end) : 0.0;
      if (cond.kind == FaceKind::Convection && cond.ambient) check_ambient(T_inf, axis, t_end);
      keep_largest_magnitude(face_ambient, T_inf);
      const double spacing = fn.axis == 0 ? g.dx : g.dy;
      if (cond.kind == FaceKind::Convection) check_face_conduction(k[fn.node], T[fn.node], spacing, axis, mat);
      const FaceRow row = face_row(cond, T_inf, k[fn.node], spacing);
      if (fn.axis == 0 && fn.node == N - 1) continue;  // the corner keeps the y-face row
      rows.push_back(row);
    }
    run.timings.assemble_s += seconds_since(t_asm);

    // The step, by the fast path or by the general solve.
    const FastStep::Outcome taken = fast.step(rows, alpha[0], c1, c2, T, T_new, step == n_steps - 1);
    bool lost = taken.lost, singular_step = false, infinite = false;
    if (taken.taken == FastStep::Taken::General) singular_step = !general.step(alpha, c1, c2, T, rows, T_new);
    const long long clipped = taken.taken == FastStep::Taken::Coefficients ? 0 : clip(T_new, lost, infinite);
    // A NaN or an infinity in the state this step started from (not the NaN of a singular
    // step) is the callback's, where the step gave a NaN or an infinity.
    if ((lost || infinite) && !singular_step && callback && !from_singular)
      refuse_what_the_callback_left(T, called_at, g.nx);
    if (lost && !singular_step) {
      // Values so large that the step's arithmetic left the double range.
      double field = 0.0;
      for (double v : T) keep_largest_magnitude(field, v);
      require_finite(std::numeric_limits<double>::quiet_NaN(), "the temperature field",
                     {{"the largest field temperature", field}, {"the largest face value", face_value},
                      {"the largest ambient temperature", face_ambient}, {"rho", mat.rho},
                      {property_name(Property::Conductivity, mat), widest.k},
                      {property_name(Property::HeatCapacity, mat), widest.cp}});
    }
    if (clipped > 0) {
      if (run.clipped_steps == 0) run.first_clip_time = t_end;
      run.clipped_steps += 1;
      run.clipped_values += clipped;
    }
    if (taken.taken == FastStep::Taken::Coefficients) {
      run.T_center[step + 1] = fast.center();
      run.T_corner[step + 1] = fast.corner();
      continue;  // no callback: it would have needed the field
    }
    T.swap(T_new);
    T_new.resize(N);
    from_singular = singular_step;
    run.T_center[step + 1] = T[0];
    run.T_corner[step + 1] = T[N - 1];
    if (callback) {
      fast.hand_over(T);
      called_at = t_end;
      callback(t_end, T);
    }
    fast.take_back(T, clipped);
  }
  run.timings.fast_bytes = fast.held_bytes();
  run.timings.general_bytes = general.held_bytes();
  run.T = std::move(T);
  run.timings.total_s = seconds_since(t_start);
  return run;
}

}  // namespace kv::plate2d
