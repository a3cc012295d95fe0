#pragma once
// Transient conduction in a body symmetric about both centre planes, computed on one
// quarter x in [0, Lx], y in [0, Ly] by the theta method on a five-point grid.
// Node n = j*nx + i (i along x fastest); temperatures in C, lengths in m, times in s.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sinks.hpp"

namespace kv::plate2d {

// An n x n matrix in compressed sparse rows.
struct CsrMatrix {
  long long n = 0;
  std::vector<std::int64_t> indptr, indices;
  std::vector<double> data;
};

// An n x n matrix in compressed sparse rows, read where its arrays are held (a CsrMatrix, or
// a SciPy matrix, whose index arrays are 32-bit unless it is large), never copied. Whoever
// makes a view keeps the arrays alive and unresized while it is read.
class CsrView {
 public:
  CsrView() = default;
  CsrView(const CsrMatrix& m)  // NOLINT: every matrix reads as a view
      : n(m.n), data(m.data), wide_(true), indptr64_(m.indptr), indices64_(m.indices) {}
  CsrView(long long rows, std::span<const std::int32_t> indptr, std::span<const std::int32_t> indices,
          std::span<const double> values)
      : n(rows), data(values), indptr32_(indptr), indices32_(indices) {}
  CsrView(long long rows, std::span<const std::int64_t> indptr, std::span<const std::int64_t> indices,
          std::span<const double> values)
      : n(rows), data(values), wide_(true), indptr64_(indptr), indices64_(indices) {}

  // Entries row_begin(r) .. row_end(r) - 1 are those of row r; col(k) is the column of entry k.
  long long row_begin(long long r) const { return wide_ ? indptr64_[r] : indptr32_[r]; }
  long long row_end(long long r) const { return row_begin(r + 1); }
  long long col(long long k) const { return wide_ ? indices64_[k] : indices32_[k]; }
  long long pointers() const { return static_cast<long long>(wide_ ? indptr64_.size() : indptr32_.size()); }
  long long stored() const { return static_cast<long long>(wide_ ? indices64_.size() : indices32_.size()); }

  long long n = 0;
  std::span<const double> data;

 private:
  bool wide_ = false;
  std::span<const std::int32_t> indptr32_, indices32_;
  std::span<const std::int64_t> indptr64_, indices64_;
};

// Five-point Laplacian (1/m^2) of the quarter grid: mirror nodes on the planes x = 0 and
// y = 0, one-sided rows on the outer faces; sorted, coinciding entries added.
CsrMatrix build_laplacian_2d(long long nx, long long ny, double dx, double dy);

// Refuses (ValueError) arrays that are no n x n matrix in compressed sparse rows: row
// pointers that do not run from 0 up (never down) within the stored entries, a column
// outside 0 .. n - 1, or values and columns of different counts. Every reader of a view
// that code of the caller's could have changed since calls it first.
void check_structure(const CsrView& m);
// Whether every row's columns increase strictly (sorted, no position stored twice).
bool is_canonical(const CsrView& m);
// `m` with sorted column indices and duplicate positions added.
CsrMatrix canonical(const CsrView& m);
// `m` checked (check_structure) and canonical: itself where it is, else canonical(m) kept in
// `store`.
CsrView canonical_view(const CsrView& m, CsrMatrix& store);
// The entry (row, col) of a canonical matrix, null where it has none.
const double* find_entry(const CsrView& m, long long row, long long col);

enum class FaceKind { Dirichlet, Convection, Neumann };

// Condition of one outer face during one step: fixed temperature (value in C), leaving
// heat flux (value in W/m^2) or convection (value = h in W/(m^2 K)) to an ambient T_inf (C).
struct FaceCondition {
  FaceKind kind = FaceKind::Dirichlet;
  double value = 0.0;
  double T_inf = 0.0;
  std::function<double(double t)> ambient;  // when set, the ambient (C) at time t, asked once per face node

  double ambient_at(double t) const { return ambient ? ambient(t) : T_inf; }
};

// Equation of one face node at the new time level: T_n + neighbour * T_inner = rhs.
struct FaceRow {
  double neighbour;
  double rhs;
};
// k_surf: conductivity of the face node (W/(m K)); spacing: grid step normal to the face (m).
FaceRow face_row(const FaceCondition& f, double T_inf, double k_surf, double spacing);

// A node of an outer face with its inner neighbour; axis 0 is the face x = Lx, 1 the face y = Ly.
struct FaceNode {
  long long node, inner;
  int axis;
};
// The face nodes in the order their rows are written: x face (j = 0..ny-1), then y face
// (i = 0..nx-1), so the corner is written twice and holds the y-face equation.
std::vector<FaceNode> face_nodes(long long nx, long long ny);

// Replaces the rows of `rows` (node -> face node and its equation) in a canonical matrix:
// 1 on the diagonal and the neighbour coefficient unless it is zero.
CsrMatrix with_face_rows(const CsrView& m, const std::vector<std::pair<FaceNode, FaceRow>>& rows);

struct Grid {
  long long nx, ny;
  double dx, dy;
};

// Density (kg/m^3), conductivity (W/(m K)) and specific heat (J/(kg K)); k and cp either
// constants or functions of the node temperature (C), taken at the start of each step.
struct Material {
  double rho = 1000.0;
  double k = 0.5, cp = 4180.0;
  std::function<double(double T)> k_of_T, cp_of_T;
};

// A property's value must be one a step has a meaning for: a finite number, k >= 0, cp and rho
// > 0, refused (ValueError) by its argument's name as the range rule words it: "k must be a
// finite number; got inf: the thermal conductivity.", "cp must be > 0; got 0.0: the specific
// heat capacity.", for a function with the temperature it was given, "cp(T) must be a number;
// got nan: the specific heat capacity at T = 20.0 °C.". solve checks every value as it takes it.
enum class Property { Conductivity, HeatCapacity, Density };
void check_property(double value, Property p);
void check_property_at(double value, Property p, double T);
// What a function of the property gave at temperature T that is not a number (`got`, as the
// caller writes it: "'abc'", "None"): TypeError in the same words.
[[noreturn]] void refuse_property_type(std::string_view got, Property p, double T);
// The property's name as a message names its value: "k", or "k(T)" where `mat` has a function.
const char* property_name(Property p, const Material& mat);

inline constexpr double kLargestDouble = std::numeric_limits<double>::max();

// The properties of one node as a step takes them at its temperature T (C), and the
// diffusivity alpha = k/(rho cp) made of them (m^2/s).
struct NodeProperties {
  double k, cp, alpha, T;
};

namespace detail {
[[noreturn, gnu::cold]] void refuse_diffusivity(double k, double cp, double T, const Material& mat);
[[noreturn, gnu::cold]] void refuse_step_coefficients(const NodeProperties& node, const Material& mat, double dt,
                                                      double a_max, double result);
[[noreturn, gnu::cold]] void refuse_face_conduction(double k, double T, double spacing, int axis, const Material& mat);
}  // namespace detail

// The quantities of a step made of checked properties must stay in the double range, each
// refused (ValueError) as finite.hpp words it, naming the most extreme of what it is made of
// and, where `mat` has a function, the temperature it was given: "cp = 5e-324 takes the
// thermal diffusivity k/(rho·cp) out of the floating-point range (inf).", "k(T) = 1e+308 takes
// the y face's conductance k/dy at T = 80.0 °C out of the floating-point range (inf).".
// The diffusivity k/(rho cp) of a node at T, with rho cp finite and non-zero.
inline double diffusivity(double k, double cp, double T, const Material& mat) {
  const double rho_cp = mat.rho * cp, alpha = k / rho_cp;
  if (!(rho_cp > 0.0 && rho_cp <= kLargestDouble && alpha <= kLargestDouble)) [[unlikely]]
    detail::refuse_diffusivity(k, cp, T, mat);
  return alpha;
}
// The step's coefficients dt k/(rho cp) A: the largest, |c| (alpha a_max) with c the larger
// theta share of the step dt (s), `widest` the node of the largest alpha and a_max the
// operator's largest entry in magnitude (1/m^2).
inline void check_step_coefficients(const NodeProperties& widest, const Material& mat, double c, double dt,
                                    double a_max) {
  const double largest = std::fabs(c) * (widest.alpha * a_max);
  if (!(largest <= kLargestDouble)) [[unlikely]]
    detail::refuse_step_coefficients(widest, mat, dt, a_max, largest);
}
// The conductance k/spacing (W/(m^2 K)) of a convection face's node, k taken at T.
inline void check_face_conduction(double k, double T, double spacing, int axis, const Material& mat) {
  if (!(k / spacing <= kLargestDouble)) [[unlikely]]
    detail::refuse_face_conduction(k, T, spacing, axis, mat);
}

// The initial field T0 (node order: flattened from an array of `shape` with its first index
// running fastest) holds temperatures only: an element that is NaN or at or below absolute
// zero is refused (ValueError), named as the caller indexes it, "T_initial[i, j]". solve
// checks a field of the right size only: one of the wrong size gets the size error.
void check_initial_field(std::span<const double> T0, std::span<const long long> shape);

// ceil((tf - t0)/dt) equal steps ending at tf, with the interpreter's errors for a zero
// step ("float division"), a NaN or infinite count and a zero count.
struct StepPlan {
  long long n_steps;
  double dt_actual;
};
StepPlan plan_steps(double t0, double tf, double dt);

// What a callable ambient of face `axis` gave for time t that is not a number (`got`, as the
// caller writes it: "'90'", "None"): TypeError in the words of its non-finite values,
// "T_inf_x(t) must be a number; got '90': the x face's ambient temperature at t = 3.0 s.".
[[noreturn]] void refuse_ambient_type(std::string_view got, int axis, double t);

// The conditions of face `axis` at time t (the end of a step).
using FaceSource = std::function<FaceCondition(int axis, double t)>;
// Called after each step with its end time and the state, which it may change.
using StepCallback = std::function<void(double t, std::vector<double>& T)>;

inline constexpr double kClipLow = -200.0, kClipHigh = 500.0;

// Which path a run takes where the operator separates: the one estimated to cost less, the
// fast path (the eigenbases) wherever it can, or the general solve only.
enum class Path { Cheaper, Fast, General };

struct Options {
  bool reuse_factorization = true;  // keep the LU factors while the system matrix is unchanged
  Path path = Path::Cheaper;
  bool long_double = true;          // find them in long double (false: in double, as where long double is double)
  bool form_gram = false;           // check each basis by forming Q^T Q, whatever its bound says
};

// Wall-clock seconds spent per phase of a run, and what each solve held across steps.
struct Timings {
  double assemble_s = 0.0, factorize_s = 0.0, solve_s = 0.0, total_s = 0.0;
  long long factorizations = 0;
  // The fast path: diagonalisation and transforms of whole fields; steps in the eigenbases.
  double transform_s = 0.0, fast_s = 0.0;
  long long fast_steps = 0, fields_formed = 0;
  long long grams_formed = 0;  // bases checked by forming Q^T Q
  double fast_bytes = 0.0, general_bytes = 0.0;
  // What the run was estimated to cost by either path, where it chose between them.
  double fast_estimate_s = 0.0, general_estimate_s = 0.0;
};

struct Run {
  std::vector<double> t, T_center, T_corner;  // time points and node histories, n_steps + 1
  std::vector<double> T;                      // final state, node order
  long long n_steps = 0;
  long long clipped_values = 0, clipped_steps = 0;  // values moved into [kClipLow, kClipHigh]
  double first_clip_time = 0.0;
  Timings timings;
};

// Advances T0 (node order, flattened from an array of T0_shape) from t0 to tf in
// plan.n_steps steps of the theta method (theta 1 implicit, 0.5 Crank-Nicolson) with
// diffusivity k/(rho cp) frozen at the start of each step, A the Laplacian (1/m^2; read in
// place, checked and, unless it is canonical, canonicalised once), face rows replaced by the
// conditions of `faces`, each step's field clipped to [kClipLow, kClipHigh].
// Constant k and cp, a Laplacian that splits into an x and a y part and face rows alike along
// each face (their right-hand sides may change, with a time-varying ambient) take the fast
// path of separable.hpp where it is estimated to cost less than the general solve (its set-up
// grows as mx^2 + my^2 and mx my (mx + my), the general solve's as its factorisation and its
// steps: path_cost.hpp; long thin grids of few steps take the general solve): the field is formed only where a callback or the clip needs it (the
// clip where no bound proves the field inside the band) and at the end. Anything else is
// solved as a sparse system: symmetric (LDL^T on the inner nodes) where it can be, else LU,
// the factors kept while the system is unchanged; so are the steps for which forming the
// field (and taking back what a callback or the clip changed in it) would cost more.
// A field of fewer than nx*ny values raises IndexError when its corner value is read, one of
// more the ValueError of a dimension mismatch in the first step, once its properties are taken;
// only a field of nx*ny values has its values checked (check_initial_field), before the first
// step. A face value, ambient temperature or material property that is not a finite number
// is refused (ValueError) by its record field or argument, "value_x", "T_inf_y" or "k"
// ("T_inf_y(t)" with the time for a callable ambient, "k(T)" with the temperature for a
// property function), as are a property no step has a meaning for (check_property) and a
// diffusivity, step coefficient or face conductance that leaves the double range (by the
// most extreme property, time step or operator entry it is made of), and a step that cannot
// start from a NaN or an infinity the callback wrote into the field by that element. A
// singular system reports through `singular` and gives NaN for that step.
Run solve(const Grid& g, const CsrView& A, const Material& mat, double theta, std::vector<double> T0,
          std::span<const long long> T0_shape, double t0, double tf, const StepPlan& plan, const FaceSource& faces,
          const StepCallback& callback, const WarnSink& singular, const Options& opt = {});

}  // namespace kv::plate2d
