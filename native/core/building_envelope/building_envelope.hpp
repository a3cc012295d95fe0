#pragma once
// Layered opaque constructions of a building envelope: ISO 6946 transmittance,
// a cell-centred finite-volume slab advanced by Crank-Nicolson steps, and the
// hourly internal-gain schedules. Units: m, W/(m·K), kg/m³, J/(kg·K), s, °C, W/m².
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::envelope {

// ISO 6946 Table 7 surface resistances, horizontal heat flow (m²·K/W); roofs and
// floors use them too, since a construction carries no orientation.
inline constexpr double RSI = 0.13;
inline constexpr double RSE = 0.04;

// One homogeneous layer: thickness m, conductivity W/(m·K), density kg/m³,
// specific heat J/(kg·K). Plain values; make_layer checks them.
struct Layer {
  double thickness;
  double k;
  double rho;
  double cp;
};

// A layer with every property finite and > 0, else ValueError
// "layer thickness = {v} must be > 0" (and likewise for k, rho, cp), a NaN or an infinity
// included.
Layer make_layer(double thickness, double k, double rho, double cp);

// ISO 6946 transmittance of layers listed from the outside surface inward,
// W/(m²·K): r = RSI; r += d/k per layer in order; r += RSE; U = 1/r.
// The one U-value formula of the package (constructions and design records alike).
// A zero conductivity or a zero total resistance raises ZeroDivisionError.
double u_value(std::span<const Layer> layers);

// Cells of the slab: per-layer cell counts and their total.
struct Discretization {
  std::vector<int> nodes_per_layer;
  int nodes = 0;
};

class SlabStepper;

// A named layered construction (outside surface first). Immutable; it keeps
// the factorised Crank-Nicolson matrix of the last step size it was advanced with.
class Construction {
 public:
  // ValueError "construction needs at least one layer" for an empty list.
  Construction(std::string name, std::vector<Layer> layers);

  const std::string& name() const { return name_; }
  const std::vector<Layer>& layers() const { return layers_; }
  // ISO 6946 transmittance W/(m²·K) and its inverse m²·K/W.
  double u_value() const;
  double r_value() const;
  // n_l = min(50, max(2, ceil(d_l/0.02 - 1e-9))) cells per layer.
  const Discretization& discretization() const { return disc_; }
  // The stepper for step size dt (s), built on first use and kept while dt repeats.
  const SlabStepper& stepper(double dt) const;

 private:
  std::string name_;
  std::vector<Layer> layers_;
  Discretization disc_;
  mutable std::shared_ptr<const SlabStepper> stepper_;
};

Discretization discretize(std::span<const Layer> layers);

// Crank-Nicolson step of the slab for one step size: cell capacities
// C_j = rho·cp·dx, conductances between cell centres and to the two air
// nodes through RSE (outside) and RSI (inside), tridiagonal system factorised
// once (Thomas algorithm).
class SlabStepper {
 public:
  // dt a finite number > 0 s (NaN refused), else ValueError naming dt.
  SlabStepper(std::span<const Layer> layers, double dt);

  int nodes() const { return static_cast<int>(cap_dt_.size()); }
  double dt() const { return dt_; }
  // Advances the cell temperatures T (nodes() values, °C, outermost first) in place
  // over one step with air at t_in inside and t_out outside; returns the step-mean
  // interior-surface flux G_in·(t_in − ½(T_N−1 + T'_N−1)) in W/m², positive from the
  // room into the wall.
  double advance(double* T, double t_in, double t_out) const;
  // Conductance from the outermost cell centre to the outdoor air and from the
  // innermost to the indoor air, W/(m²·K).
  double g_out() const { return g_out_; }
  double g_in() const { return g_in_; }

 private:
  double dt_;
  std::vector<double> cap_dt_;  // C_j / dt
  // Right-hand side b_j = own_j·T_j + left_j·T_j-1 + right_j·T_j+1 (the air
  // temperatures standing in at the two ends, with weight g_out and g_in).
  std::vector<double> own_, left_, right_;
  std::vector<double> inv_pivot_;  // 1 / m_j of the Thomas elimination
  std::vector<double> upper_;      // c'_j = A[j][j+1] / m_j
  double g_out_ = 0.0, g_in_ = 0.0;
};

// One step of `c` with step dt, through the construction's kept stepper.
double advance_cn(const Construction& c, std::span<double> T, double t_in, double t_out, double dt);

// Runs len(t_out) steps of dt with indoor air t_in and outdoor air t_out[s], T updated
// in place; q[s] is the interior-surface flux of step s (W/m²).
std::vector<double> advance_series(const Construction& c, std::span<double> T, double t_in,
                                   std::span<const double> t_out, double dt);

// The envelope model of a weather year. Conduction and schedules do not depend
// on the weather, so it holds nothing on the C++ side (the Python face keeps the
// weather object); its operations are the free functions of this header.
struct EnvelopeModel {};

// ------------------------------------------------------------ internal gains

// Full-schedule lighting and equipment power density, W/m².
inline constexpr double FULL_SCHEDULE_W_M2 = 10.0;

// 24 hour-beginning fractions of a weekday, a Saturday and a Sunday.
struct DayFractions {
  std::array<double, 24> weekday, saturday, sunday;
};
// The named schedule templates, in table order.
struct ScheduleTemplate {
  const char* name;
  DayFractions days;
};
std::span<const ScheduleTemplate> schedule_templates();
// The template of that name, or nullptr.
const ScheduleTemplate* find_schedule_template(std::string_view name);

// An hourly schedule: a named template, or 24 (daily) or 168 (weekly, Monday first) fractions.
class Schedule {
 public:
  // ValueError "unknown schedule template '{t}'".
  static Schedule named(std::string_view name);
  // ValueError unless 24 or 168 values.
  static Schedule fractions(std::vector<double> values);
  // Fraction at hour of the year `hour` >= 0: day of week (hour // 24) % 7 with
  // 0 = Monday, hour of day hour % 24.
  double fraction(long long hour) const;

 private:
  Schedule() = default;
  const ScheduleTemplate* tpl_ = nullptr;
  std::vector<double> values_;
};

// Internal gains of one hour: lighting and equipment W/m² (10·f) and occupancy fraction f.
struct InternalLoads {
  double lighting;
  double equipment;
  double occupancy;
};
// ValueError for a negative hour.
InternalLoads internal_loads(const Schedule& s, long long hour);

}  // namespace kv::envelope
