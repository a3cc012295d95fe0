#include "core/building_envelope/building_envelope.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"

namespace kv::envelope {

namespace {
// A layer property: finite and > 0, else "layer thickness = {v} must be > 0", the words the
// envelope's callers are promised (so not the range rule's); a NaN and an infinity are refused
// with them too.
void check_layer_property(const char* what, double v) {
  if (!(v > 0.0) || !std::isfinite(v))
    throw ValueError(text::format_msg("layer {} = {} must be > 0", what, v));
}
}  // namespace

Layer make_layer(double thickness, double k, double rho, double cp) {
  check_layer_property("thickness", thickness);
  check_layer_property("k", k);
  check_layer_property("rho", rho);
  check_layer_property("cp", cp);
  return Layer{thickness, k, rho, cp};
}

double u_value(std::span<const Layer> layers) {
  double r = RSI;
  for (const Layer& l : layers) r += checked_div(l.thickness, l.k);
  r += RSE;
  return checked_div(1.0, r);
}

Discretization discretize(std::span<const Layer> layers) {
  Discretization d;
  d.nodes_per_layer.reserve(layers.size());
  for (const Layer& l : layers) {
    double n = std::ceil(l.thickness / 0.02 - 1e-9);
    int nl = static_cast<int>(std::min(50.0, std::max(2.0, n)));
    d.nodes_per_layer.push_back(nl);
    d.nodes += nl;
  }
  return d;
}

Construction::Construction(std::string name, std::vector<Layer> layers)
    : name_(std::move(name)), layers_(std::move(layers)) {
  if (layers_.empty()) throw ValueError("construction needs at least one layer");
  disc_ = discretize(layers_);
}

double Construction::u_value() const { return envelope::u_value(layers_); }

double Construction::r_value() const { return 1.0 / u_value(); }

const SlabStepper& Construction::stepper(double dt) const {
  if (!stepper_ || !(stepper_->dt() == dt)) stepper_ = std::make_shared<const SlabStepper>(layers_, dt);
  return *stepper_;
}

SlabStepper::SlabStepper(std::span<const Layer> layers, double dt) : dt_(dt) {
  require_in_interval(dt, "dt", finite(above(0.0)), "s");
  const Discretization disc = discretize(layers);
  std::vector<double> dx, k;
  for (size_t l = 0; l < layers.size(); ++l) {
    const int n = disc.nodes_per_layer[l];
    const double h = layers[l].thickness / n;
    for (int j = 0; j < n; ++j) {
      dx.push_back(h);
      k.push_back(layers[l].k);
      cap_dt_.push_back(layers[l].rho * layers[l].cp * h / dt);
    }
  }
  const size_t N = dx.size();  // >= 2: every layer has at least two cells
  std::vector<double> g(N - 1);  // conductance between cells j and j+1
  for (size_t j = 0; j + 1 < N; ++j) g[j] = 1.0 / (dx[j] / (2.0 * k[j]) + dx[j + 1] / (2.0 * k[j + 1]));
  g_out_ = 1.0 / (RSE + dx[0] / (2.0 * k[0]));
  g_in_ = 1.0 / (RSI + dx[N - 1] / (2.0 * k[N - 1]));

  // C_j (T'_j − T_j)/dt = ½[F_j(T') + F_j(T)], F_j the net conduction into cell j:
  // A T' = b with A_jj = C_j/dt + ½(G_left + G_right), −½G off the diagonal, and
  // b_j = (C_j/dt − ½(G_left + G_right))·T_j + ½G_left·T_left + ½G_right·T_right,
  // where an air temperature (held over the step) appears with its full conductance.
  own_.resize(N);
  left_.resize(N);
  right_.resize(N);
  inv_pivot_.resize(N);
  upper_.resize(N);
  double prev_upper = 0.0;
  for (size_t j = 0; j < N; ++j) {
    const double gl = j == 0 ? g_out_ : g[j - 1];
    const double gr = j == N - 1 ? g_in_ : g[j];
    own_[j] = cap_dt_[j] - 0.5 * (gl + gr);
    left_[j] = j == 0 ? gl : 0.5 * gl;
    right_[j] = j == N - 1 ? gr : 0.5 * gr;
    // Thomas forward elimination, done once: m_j = A_jj − A_j,j-1·c'_j-1.
    const double m = cap_dt_[j] + 0.5 * (gl + gr) + (j > 0 ? 0.5 * gl * prev_upper : 0.0);
    inv_pivot_[j] = 1.0 / m;
    upper_[j] = j == N - 1 ? 0.0 : (-0.5 * gr) / m;
    prev_upper = upper_[j];
  }
}

double SlabStepper::advance(double* T, double t_in, double t_out) const {
  const size_t N = cap_dt_.size();
  const double t_last = T[N - 1];
  // Forward sweep, building b from the old field on the way (A_j,j-1 = −½G_left):
  // d_j = (b_j + ½G_left·d_j-1)/m_j.
  double old_prev = T[0];
  double d = (own_[0] * T[0] + left_[0] * t_out + right_[0] * T[1]) * inv_pivot_[0];
  T[0] = d;
  for (size_t j = 1; j + 1 < N; ++j) {
    const double tj = T[j];
    const double b = own_[j] * tj + left_[j] * old_prev + right_[j] * T[j + 1];
    d = (b + left_[j] * d) * inv_pivot_[j];
    old_prev = tj;
    T[j] = d;
  }
  {
    const size_t j = N - 1;
    const double b = own_[j] * T[j] + left_[j] * old_prev + right_[j] * t_in;
    T[j] = (b + left_[j] * d) * inv_pivot_[j];
  }
  for (size_t j = N - 1; j-- > 0;) T[j] -= upper_[j] * T[j + 1];
  return g_in_ * (t_in - 0.5 * (t_last + T[N - 1]));
}

namespace {
void check_field(const Construction& c, size_t n) {
  const int nodes = c.discretization().nodes;
  if (n != static_cast<size_t>(nodes))
    throw ValueError(text::format_msg("temperature field has {} values, the construction {} nodes", n, nodes));
}
}  // namespace

double advance_cn(const Construction& c, std::span<double> T, double t_in, double t_out, double dt) {
  check_field(c, T.size());
  return c.stepper(dt).advance(T.data(), t_in, t_out);
}

std::vector<double> advance_series(const Construction& c, std::span<double> T, double t_in,
                                   std::span<const double> t_out, double dt) {
  check_field(c, T.size());
  const SlabStepper& s = c.stepper(dt);
  std::vector<double> q(t_out.size());
  for (size_t i = 0; i < t_out.size(); ++i) q[i] = s.advance(T.data(), t_in, t_out[i]);
  return q;
}

// ------------------------------------------------------------ internal gains

namespace {
using Row = std::array<double, 24>;

// A day of 24 fractions from (value, hours) runs.
Row runs(std::initializer_list<std::pair<double, int>> rs) {
  Row r{};
  size_t i = 0;
  for (auto [v, n] : rs)
    for (int h = 0; h < n && i < r.size(); ++h) r[i++] = v;
  return r;
}

const std::vector<ScheduleTemplate>& templates() {
  // Office: ASHRAE 90.1 User's Manual office occupancy, hour-ending values moved
  // to hour-beginning, Sunday unoccupied. The other rows are chosen profiles.
  static const std::vector<ScheduleTemplate> t = [] {
    const Row zero = runs({{0.0, 24}});
    const Row office_wd = runs({{0.0, 6}, {0.1, 1}, {0.2, 1}, {0.95, 4}, {0.5, 1}, {0.95, 4}, {0.3, 1}, {0.1, 4}, {0.05, 2}});
    const Row office_sat = runs({{0.0, 6}, {0.1, 2}, {0.3, 4}, {0.1, 5}, {0.05, 2}, {0.0, 5}});
    const Row retail = runs({{0.0, 8}, {0.2, 1}, {0.5, 1}, {0.9, 10}, {0.5, 1}, {0.3, 1}, {0.0, 2}});
    const Row school_wd = runs({{0.0, 7}, {0.3, 1}, {0.95, 4}, {0.7, 1}, {0.95, 3}, {0.5, 1}, {0.2, 1}, {0.0, 6}});
    const Row hotel = runs({{0.9, 6}, {0.7, 1}, {0.4, 1}, {0.3, 8}, {0.5, 1}, {0.7, 4}, {0.9, 3}});
    const Row residential = runs({{1.0, 6}, {0.8, 1}, {0.5, 1}, {0.3, 8}, {0.5, 1}, {0.8, 4}, {1.0, 3}});
    const Row restaurant = runs({{0.0, 10}, {0.3, 1}, {0.9, 3}, {0.4, 3}, {0.9, 4}, {0.5, 1}, {0.1, 2}});
    const Row always = runs({{1.0, 24}});
    auto every = [](const Row& r) { return DayFractions{r, r, r}; };
    return std::vector<ScheduleTemplate>{
        {"office", {office_wd, office_sat, zero}},
        {"retail", every(retail)},
        {"school", {school_wd, zero, zero}},
        {"hotel", every(hotel)},
        {"residential", every(residential)},
        {"restaurant", every(restaurant)},
        {"always_on", every(always)},
    };
  }();
  return t;
}
}  // namespace

std::span<const ScheduleTemplate> schedule_templates() { return templates(); }

const ScheduleTemplate* find_schedule_template(std::string_view name) {
  for (const ScheduleTemplate& t : templates())
    if (name == t.name) return &t;
  return nullptr;
}

Schedule Schedule::named(std::string_view name) {
  Schedule s;
  s.tpl_ = find_schedule_template(name);
  if (!s.tpl_) throw ValueError(text::format_msg("unknown schedule template '{}'", name));
  return s;
}

Schedule Schedule::fractions(std::vector<double> values) {
  if (values.size() != 24 && values.size() != 168)
    throw ValueError(text::format_msg("a schedule list needs 24 or 168 fractions, got {}", values.size()));
  Schedule s;
  s.values_ = std::move(values);
  return s;
}

double Schedule::fraction(long long hour) const {
  require_at_least(hour, "hour", 0);
  const long long dow = (hour / 24) % 7;
  const long long hod = hour % 24;
  if (tpl_) {
    const Row& r = dow < 5 ? tpl_->days.weekday : dow == 5 ? tpl_->days.saturday : tpl_->days.sunday;
    return r[static_cast<size_t>(hod)];
  }
  if (values_.size() == 24) return values_[static_cast<size_t>(hod)];
  return values_[static_cast<size_t>(24 * dow + hod)];
}

InternalLoads internal_loads(const Schedule& s, long long hour) {
  const double f = s.fraction(hour);
  require_finite(FULL_SCHEDULE_W_M2 * f, "the internal gains (W/m²)", {{"the schedule fraction", f}});
  return InternalLoads{FULL_SCHEDULE_W_M2 * f, FULL_SCHEDULE_W_M2 * f, f};
}

}  // namespace kv::envelope
