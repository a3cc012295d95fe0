#pragma once
// One-dimensional two-layer moving-front (Stefan) solver.
//
// A dried layer on [0, X] (n_dried nodes, node 0 at x = 0, the last node at
// the front) and a frozen layer on [X, L] (n_frozen nodes, node 0 at the
// front, the last node at x = L) exchange heat through a moving front whose
// velocity follows the interface energy balance, optionally coupled to a
// vapour mass-transfer model. Each layer is conducted implicitly (backward
// Euler, three-point difference); a fixed-grid enthalpy step takes over when
// the front is within 1e-9 m of an end. Units: °C, m, s, W/m², kg/(m²·s), Pa.
// Heat fluxes are positive toward +x; the front velocity is positive when the
// dried layer grows.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/matrix.hpp"
#include "common/sinks.hpp"
#include "core/heat_transfer/heat_transfer.hpp"
#include "numerics/tridiag_factor.hpp"

namespace kv::sf {

KV_MODULE_ERROR(SafetyViolationError, Runtime, "kelvane.core.stefan_front")
KV_MODULE_ERROR(StabilityError, Runtime, "kelvane.core.stefan_front")
KV_MODULE_ERROR(ConvergenceError, Runtime, "kelvane.core.stefan_front")

// Limits of the interface-temperature search bracket (°C).
inline constexpr double T_INT_MIN = -100.0;
inline constexpr double T_INT_MAX = 30.0;
// Specific gas constant of water vapour, J/(kg·K).
inline constexpr double R_VAPOUR = constants::kVapourGasConstant;

// Sublimation mass flux (kg/(m²·s)) from the front temperature (°C), the
// chamber vapour pressure (Pa) and the front position (m).
using MassTransferModel = std::function<double(double T_int_C, double P_chamber_Pa, double X_m)>;
// True when the state is safe: the dried then the frozen profile (°C), the front (m), the time (s).
using CheckFunction = std::function<bool(std::span<const double> T_profile_C, double X_front_m, double t_s)>;

// The properties the solver reads from a layer: k(T) in W/(m·K), cp(T) in J/(kg·K), rho in kg/m³.
class Material {
 public:
  virtual ~Material() = default;
  virtual double get_k(double T_C) const = 0;
  virtual double get_cp(double T_C) const = 0;
  virtual double rho() const = 0;
  // True when k and cp do not depend on temperature (the layer solves are then affine in the
  // front temperature and the interface search combines two solves instead of re-solving).
  virtual bool temperature_independent() const { return false; }
};

// A heat_transfer MaterialProperty read directly: an owned copy, or one the caller keeps alive.
class NativeMaterial final : public Material {
 public:
  explicit NativeMaterial(ht::MaterialProperty m) : own_(std::move(m)), p_(&own_) {}
  explicit NativeMaterial(const ht::MaterialProperty* borrowed) : p_(borrowed) {}
  NativeMaterial(const NativeMaterial&) = delete;
  NativeMaterial& operator=(const NativeMaterial&) = delete;
  double get_k(double T_C) const override { return p_->get_k(T_C); }
  double get_cp(double T_C) const override { return p_->get_cp(T_C); }
  double rho() const override { return p_->rho; }
  bool temperature_independent() const override {
    return p_->k.form == ht::Property::Form::Constant && p_->cp.form == ht::Property::Form::Constant;
  }

 private:
  ht::MaterialProperty own_;
  const ht::MaterialProperty* p_;
};

// Descriptor of one end of a layer: the pair ("dirichlet", T) that pins a node,
// a boundary condition, or anything else (rejected by the implicit layer solve,
// ignored by the enthalpy step). `bc` of Other holds what could be read of the
// object (type "" and value NaN when nothing).
struct Boundary {
  enum class Kind { Pair, Condition, Other };
  Kind kind = Kind::Other;
  double pair_T = 0.0;
  ht::BoundaryCondition bc;

  static Boundary pair(double T_C);
  static Boundary condition(ht::BoundaryCondition bc);
  static Boundary other(ht::BoundaryCondition readable = {});
  // Reads `value` from the described object when it is asked for (a pair or another
  // object whose `value` may be missing); empty: `bc.value` is the value.
  std::function<double()> read_value;
  // The condition's `value` (used for the enthalpy step's melting temperature).
  double value() const { return read_value ? read_value() : bc.value; }
};
using BoundarySource = std::function<Boundary(double t_s)>;

// Energy and mass balance at the front.
struct InterfaceCondition {
  double latent_heat = 0.0;                 // J/kg; carried, not read by the solver
  MassTransferModel mass_transfer_model;    // empty: fixed-temperature mode
  bool energy_jump = true;                  // false: the front does not move
  std::optional<double> interface_temperature;  // °C
  double rho_consumed = 917.0;              // kg/m³
  double solid_fraction = 1.0;              // -
};

// A safety constraint evaluated after every completed step of a full solve.
struct SafetyCheck {
  std::string name, severity, message_template;  // severity "warning", "error" or "abort"
  CheckFunction check_fn;
};

// Interface state of one step: temperature, velocity (not clamped), mass flux, iteration count.
struct InterfaceResult {
  double T_int, dXdt, m_dot;
  int n_iter;
};

// One front-tracking step.
struct StepResult {
  std::vector<double> T_dried_new, T_frozen_new;
  double X_front_new = 0.0, dXdt = 0.0;
  double q_dried = 0.0, q_frozen = 0.0, T_int = 0.0, m_dot = 0.0;
  double dt_used = 0.0;
};

// One failed check of one step.
struct Violation {
  std::string name, severity;
  double t = 0.0;
  std::string message;
  std::size_t check_index = 0;  // position in the check list
};

// The transient solution: one entry per recorded state (the initial one and one per step).
struct Solution {
  std::vector<double> time, X_front, dXdt, m_dot_sub;
  RowMatrix T_dried_history, T_frozen_history;
  std::vector<Violation> safety_violations;
  double interface_temperature = -40.0;  // reference interface temperature of the run
  long long n_steps = 0;
};

// An initial profile with the shape it was given in (for the shape message).
struct InitialProfile {
  std::vector<double> values;
  std::vector<long long> shape;
  static InitialProfile of(std::vector<double> v) {
    long long n = static_cast<long long>(v.size());
    return {std::move(v), {n}};
  }
};

// Everything a full solve takes; boundary conditions come as descriptors.
struct FullSolveInput {
  std::optional<InitialProfile> T_initial_dried;  // empty: linear from the bottom condition
  InitialProfile T_initial_frozen;
  double X_initial = 0.0;
  double t0 = 0.0, t1 = 0.0;
  BoundarySource BC_bottom, BC_top;
  std::function<double(double)> P_chamber;        // empty: 0 Pa
  double dt_max = 10.0;
  bool adaptive = true;
  std::vector<SafetyCheck> safety_checks;
  double rtol = 1e-6, atol = 1e-9;                // accepted, not used by the stepping
  std::function<bool(double t, double x)> stop_condition;  // empty: none
  // The dried profile was built from the bottom condition (the caller gave none).
  bool dried_from_bottom_condition = false;
  // When both profiles are filled with the one value of a caller's input, that input's name:
  // errors about the initial temperatures name it instead of the profiles.
  std::string uniform_source;
};

// Banded (1, 1) storage and right-hand side seen through element strides,
// indexed as NumPy indexes (negative indices wrap, others raise IndexError).
struct BandView {
  double* ab;
  std::ptrdiff_t row_stride, col_stride;
  long long rows, cols;
  double* b;
  std::ptrdiff_t b_stride;
  long long b_len;
  double& A(long long row, long long j) const {
    return ab[index(row, 0, rows) * row_stride + index(j, 1, cols) * col_stride];
  }
  double& B(long long j) const { return b[index(j, 0, b_len) * b_stride]; }
  // j in [-size, size) wrapped to [0, size); IndexError otherwise.
  static long long index(long long j, int axis, long long size) {
    if (j < -size || j >= size) [[unlikely]] index_error(j, axis, size);
    return j < 0 ? j + size : j;
  }
  [[noreturn]] static void index_error(long long j, int axis, long long size);
};

// The factorised matrix of one layer solve, reused by the interface search while the
// trial temperatures give the layer the same conductivity and Fourier number.
struct LayerFactor {
  bool valid = false;
  double r = 0.0, k = 0.0;   // Fourier number and conductivity the factors belong to
  num::TridiagFactor lu;
  std::vector<double> rhs;   // right-hand side with the outer boundary folded in
  std::vector<double> fw;    // dried layer: rhs forward-eliminated (the front row is redone per trial)
};

// Reused storage of the layer solves (nothing is allocated once it has grown).
struct Workspace {
  std::vector<double> band, rhs;  // 3 x n banded rows (row-major) and right-hand side
  std::vector<double> dried, frozen;
  std::vector<double> profile;
  LayerFactor dried_lu, frozen_lu;
  bool dried_partial = false;  // only the two front nodes of `dried` are current
  // Affine layer solves of one interface search: a layer's new profile at front temperature t
  // is base + t * unit (base solved with the front held at 0, unit the response to the front).
  std::vector<double> dried_base, dried_unit, frozen_base, frozen_unit;
  // The node positions of each layer for the front at `X` (domain length L, n nodes): the
  // grid a step remaps to is the one the next step remaps from.
  struct Grid {
    double X = 0.0, L = 0.0;
    std::vector<double> x;
  };
  Grid dried_grid, frozen_grid;
};

// The solver. Read-only after construction; every operation keeps its state in the call.
struct StefanFrontSolver {
  double L = 0.0;
  long long n_dried = 0, n_frozen = 0;
  std::shared_ptr<const Material> material_dried, material_frozen;
  double latent_heat = 0.0;
  InterfaceCondition interface_bc;
  LogSink log;  // "kelvane.core.stefan_front"

  // Checks the constructor's rules (domain length, node counts, latent heat, a NaN failing
  // each; the interface condition needs a model or a temperature), raising ValueError.
  static void validate(double domain_length, long long n_dried, long long n_frozen, double latent_heat);
  static void validate_interface(bool has_model, bool has_temperature);
  // Checks the arguments of a full solve in its order: the initial front inside (0, L),
  // t1 > t0, and dt_max a finite number > 0 ("dt_max must be > 0 s; got {dt_max}.", NaN
  // included; "dt_max must be a finite number > 0 s; got inf.") (ValueError).
  static void validate_run(double L, double X_initial, double t0, double t1, double dt_max);
  // ValueError unless the initial profiles have the shapes (n_dried,) and (n_frozen,).
  static void validate_shapes(long long n_dried, long long n_frozen, const std::vector<long long>& dried_shape,
                              const std::vector<long long>& frozen_shape);
  static StefanFrontSolver make(double domain_length, long long n_dried, long long n_frozen,
                                std::shared_ptr<const Material> dried, std::shared_ptr<const Material> frozen,
                                double latent_heat, InterfaceCondition interface_bc, LogSink log = {});
  // The same fields without the checks (for values that passed them before).
  static StefanFrontSolver assemble(double domain_length, long long n_dried, long long n_frozen,
                                    std::shared_ptr<const Material> dried, std::shared_ptr<const Material> frozen,
                                    double latent_heat, InterfaceCondition interface_bc, LogSink log = {});
  static StefanFrontSolver make(double domain_length, long long n_dried, long long n_frozen,
                                ht::MaterialProperty dried, ht::MaterialProperty frozen, double latent_heat,
                                InterfaceCondition interface_bc, LogSink log = {});

  // ---- layer conduction
  // Folds descriptor `bc` into row idx of the banded system (in place).
  static void apply_dirichlet_or_bc(const BandView& v, long long idx, long long n, double dx, const Boundary& bc,
                                    double k);
  // One backward-Euler step of a layer: profile T_old (°C), spacing dx (m), diffusivity alpha (m²/s),
  // step dt (s), descriptors of the first and last node, conductivity k (W/(m·K)).
  static void solve_conduction(std::span<const double> T_old, double dx, double alpha, double dt,
                               const Boundary& left, const Boundary& right, double k, Workspace& ws,
                               std::vector<double>& out);
  static std::vector<double> solve_conduction(std::span<const double> T_old, double dx, double alpha, double dt,
                                              const Boundary& left, const Boundary& right, double k);
  // Fills ws.band and ws.rhs with the system of one such step (boundary rows folded in);
  // ValueError when an entry is not finite.
  static void assemble_conduction(std::span<const double> T_old, double dx, double alpha, double dt,
                                  const Boundary& left, const Boundary& right, double k, Workspace& ws);
  // The dried (frozen) layer at front X with its front node held at t_int.
  void solve_conduction_dried(std::span<const double> T_dried, double X, double dt, const Boundary& bc_bottom,
                              double t_int, Workspace& ws, std::vector<double>& out) const;
  void solve_conduction_frozen(std::span<const double> T_frozen, double X, double dt, const Boundary& bc_top,
                               double t_int, Workspace& ws, std::vector<double>& out) const;

  // ---- interface balance
  // (q_dried, q_frozen) at X⁻ and X⁺, W/m², from one-sided differences with T_int at the front.
  std::pair<double, double> interface_fluxes(std::span<const double> T_dried, std::span<const double> T_frozen,
                                             double X, double T_int) const;
  double front_velocity(double q_d, double q_f) const;
  double mass_from_velocity(double dXdt) const;
  InterfaceResult resolve_interface_temperature(std::span<const double> T_dried, std::span<const double> T_frozen,
                                                double X, double dt, const Boundary& bc_bottom,
                                                const Boundary& bc_top, double P_chamber, double T_int_guess,
                                                Workspace& ws) const;

  // ---- stepping
  static std::vector<double> remap(std::span<const double> T, double X_old, double X_new, double L, long long n,
                                   bool dried);
  StepResult solve_step(std::span<const double> T_dried, std::span<const double> T_frozen, double X_front,
                        double dt, const Boundary& BC_bottom, const Boundary& BC_top, double P_chamber,
                        std::optional<double> T_int_guess, Workspace& ws) const;
  StepResult solve_step(std::span<const double> T_dried, std::span<const double> T_frozen, double X_front,
                        double dt, const Boundary& BC_bottom, const Boundary& BC_top, double P_chamber = 0.0,
                        std::optional<double> T_int_guess = std::nullopt) const;
  // Cheap velocity estimate from the current profiles (no conduction solve).
  double front_velocity_cap(std::span<const double> T_dried, std::span<const double> T_frozen, double X) const;

  // ---- enthalpy fallback
  // (new full-domain profile, front position).
  std::pair<std::vector<double>, double> enthalpy_step(std::span<const double> T, double dt,
                                                       const Boundary& bc_bottom, const Boundary& bc_top,
                                                       double t_int_ref) const;
  static void enthalpy_bc(std::span<double> h, std::span<const double> T, long long idx, double dx, double k,
                          double dt, const Boundary& bc, bool left);
  static double theta_contour(std::span<const double> theta, double dx);

  // ---- full transient solve
  Solution solve_full(const FullSolveInput& in) const;
  // Same, with the conditions from C++ callables of time (the process model's entry).
  Solution solve_full(std::optional<std::vector<double>> T_initial_dried, std::vector<double> T_initial_frozen,
                      double X_initial, double t0, double t1,
                      std::function<ht::BoundaryCondition(double)> BC_bottom,
                      std::function<ht::BoundaryCondition(double)> BC_top,
                      std::function<double(double)> P_chamber = {}, double dt_max = 10.0, bool adaptive = true,
                      std::vector<SafetyCheck> safety_checks = {}, double rtol = 1e-6, double atol = 1e-9,
                      std::function<bool(double, double)> stop_condition = {},
                      std::string uniform_source = {}) const;
  // ValueError when an initial profile a caller gave holds a temperature at or below absolute
  // zero, naming the element (or FullSolveInput::uniform_source).
  static void check_initial_temperatures(const FullSolveInput& in, std::span<const double> T_dried,
                                         std::span<const double> T_frozen);
  static std::vector<double> resize(std::span<const double> T, long long n);
  // The default initial dried profile: n_dried values from the bottom condition's
  // representative temperature at t0 to the run's reference interface temperature.
  std::vector<double> default_dried_profile(const ht::BoundaryCondition& bc_bottom, double t0) const;
  // Representative temperature (°C) of a condition at time t: a Dirichlet value, a
  // convection ambient, else 0.0.
  static double bc_temperature(const ht::BoundaryCondition& bc, double t);
};

// ---- Neumann solution of the one-phase Stefan problem
// Root lambda of lambda·sqrt(pi)·exp(lambda²)·erf(lambda) = Ste, Ste > 0.
double neumann_stefan_lambda(double Ste);
// Front position X = 2·lambda·sqrt(alpha·max(t, 0)) (m), alpha in m²/s, t in s.
double neumann_stefan_solution(double alpha, double Ste, double t);

}  // namespace kv::sf
