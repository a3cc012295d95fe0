#pragma once
// Feasible operating region of a freeze-drying cycle: the checks of a scan's
// arguments, the inclusive scan grid and the order of its runs, the
// classification of a grid scan's violation counts with its boundaries and
// feasible fraction, and the probability field and robust boundary of a
// Monte-Carlo scan.
#include <array>
#include <cstddef>
#include <utility>
#include <string>
#include <vector>

namespace kv::feasible {

// numpy.arange(lo, hi + step*1e-9, step) as float64: hi is on the grid when the span is a whole number of steps.
// A point count no array can hold raises NumPy's errors before anything is allocated (kv::checked_count),
// naming `what`.
std::vector<double> grid_values(double lo, double hi, double step, const std::string& what = "the grid");

// The programme every scan point runs instead of its input's own: the shelf held at t_shelf_C
// from 0 to kHoldMin minutes, then stepped to kFinalShelfC a minute later, the chamber at
// p_chamber_Pa throughout, as (time in minutes, value) pairs.
inline constexpr double kHoldMin = 3000.0;
inline constexpr double kFinalShelfC = 20.0;
struct PointProgramme {
  std::vector<std::pair<double, double>> shelf, pressure;  // °C, Pa
};
PointProgramme point_programme(double t_shelf_C, double p_chamber_Pa);

// The constraints a scan point is classified by, in the order of the masks of `classify`, and the
// feasibility probability the robust boundary is drawn at.
inline constexpr const char* kConstraintNames[] = {"collapse", "meltback", "condenser_overload", "choked_flow"};
inline constexpr double kRobustProbability = 0.95;

// The coarse process-model settings of a scan point: nodes and maximum step (s).
inline constexpr long long kCoarseNodes = 12;
inline constexpr double kCoarseDtMax = 300.0;

// A mask's axes from its NumPy rank, read as `n_a, n_b = shape`: ValueError "not enough values
// to unpack (expected 2, got {nd})" below two axes, "too many values to unpack (expected 2)" above.
void check_mask_rank(std::size_t nd);

// A row-major boolean mask of n_a x n_b cells (true = safe).
struct Mask {
  std::size_t n_a = 0, n_b = 0;
  std::vector<unsigned char> cells;
  bool at(std::size_t i, std::size_t j) const { return cells[i * n_b + j] != 0; }
};

// (line index, k - 0.5) for every line whose leading safe run ends at its first unsafe cell k >= 1;
// axis 1 scans rows along the second axis, any other value columns along the first.
std::vector<std::pair<double, double>> boundary_from_mask(const Mask& safe, long long axis);

// Share of true cells; 0.0 for an empty mask.
double feasible_fraction(const Mask& m);

// x rounded to 4 decimals from its exact binary value, ties to even (Python's round(x, 4)).
double round4(double x);

// For each row, (row, last column before the first probability below threshold), or column 0
// when the first already is; rows that never drop give nothing.
std::vector<std::pair<std::size_t, std::size_t>> robust_crossings(const std::vector<double>& prob, std::size_t n_t,
                                                                  std::size_t n_p, double threshold);

// (lo, hi, step) of one scan axis.
using Range = std::array<double, 3>;

// A scan range `name` that is not a sequence of exactly three numbers: TypeError "{name} must be a
// sequence of 3 numbers; got {got}.", `got` being the type name of what was given.
[[noreturn]] void refuse_range(const std::string& name, const std::string& got);
// A scan range `name` of n items: the TypeError above, got "{n} items", unless n is 3.
void check_range_size(const std::string& name, std::size_t n);

// The grid scan's argument checks, in order: positive steps, hi > lo, parallel >= 0 (ValueError).
// A NaN in a range passes the first two; building its grid then fails.
void check_region_args(const Range& t, const Range& p, long long parallel);

// The Monte-Carlo scan's argument checks, in order: n_mc > 0, at least one field, lo < hi with
// positive steps (a NaN in a range fails it), parallel >= 0 (ValueError).
void check_robust_args(long long n_mc, std::size_t n_fields, const Range& t, const Range& p, long long parallel);

// The shelf-temperature (°C) and pressure (Pa) grids of a scan of `runs_per_point` runs per point, and
// the order its runs go in: row-major over the points (temperature outer), a point's runs together.
struct Scan {
  std::vector<double> t, p;
  std::size_t runs_per_point = 1;
  std::size_t points() const { return t.size() * p.size(); }
  std::size_t runs() const { return points() * runs_per_point; }
  // Shelf temperature (°C) and chamber pressure (Pa) of run r.
  double t_of(std::size_t r) const { return t[r / (p.size() * runs_per_point)]; }
  double p_of(std::size_t r) const { return p[r / runs_per_point % p.size()]; }
};
// The Scan of two checked ranges, `bytes_per_run` a run: a scan no memory can hold raises NumPy's
// errors naming `what` before any run.
Scan scan_grids(const Range& t, const Range& p, std::size_t runs_per_point, std::size_t bytes_per_run,
                const std::string& what);

// The grid scan classified: one safety mask per constraint (collapse, meltback, condenser_overload,
// choked_flow) and their conjunction.
struct Classified {
  std::array<Mask, 4> constraints;
  Mask feasible;
};

// Masks from the per-point violation counts `counts` (n_t x n_p points, n_c <= 4 counts each, row-major;
// nonzero = violated). A constraint without a count (index >= n_c) stays unsafe everywhere.
Classified classify(const std::vector<int>& counts, std::size_t n_t, std::size_t n_p, std::size_t n_c);

// Boundary of one constraint mask in grid units: for every shelf-temperature row whose safe run ends
// inside the row, (T, last safe P) so the point lies on the safe side of its crossing.
std::vector<std::pair<double, double>> safe_boundary(const Mask& m, const std::vector<double>& t_grid,
                                                     const std::vector<double>& p_grid);

// The grid scan's outcome from its per-point violation counts (as for `classify`): the feasible mask,
// each constraint's safe_boundary (°C, Pa) in kConstraintNames order, the feasible fraction rounded by round4.
struct GridOutcome {
  Mask feasible;
  std::array<std::vector<std::pair<double, double>>, 4> boundaries;
  double fraction = 0.0;
};
GridOutcome grid_outcome(const Scan& s, const std::vector<int>& counts, std::size_t n_c);

// Feasibility probability per grid point: the share of its n_mc runs (flags in Scan run order,
// nonzero = no violation) that stayed clear.
std::vector<double> run_probability(const std::vector<unsigned char>& clear, std::size_t n_t, std::size_t n_p,
                                    std::size_t n_mc);

// The Monte-Carlo scan's outcome from one flag per run in Scan run order (nonzero = no violation): the
// probability per point (n_t x n_p, row-major), the robust boundary (°C, Pa) at `threshold`, the run count.
struct RobustOutcome {
  std::vector<double> probability;
  std::vector<std::pair<double, double>> boundary;
  std::size_t n_runs = 0;
};
RobustOutcome robust_outcome(const Scan& s, const std::vector<unsigned char>& clear, double threshold);

// The refusals of a Monte-Carlo scan's fields, naming the field (ValueError): an override the input has
// no field of, a distribution without ppf, and a ppf answer with not one value per uniform drawn.
[[noreturn]] void refuse_parameter(const std::string& name);
[[noreturn]] void refuse_distribution(const std::string& name);
[[noreturn]] void refuse_samples(const std::string& name);

// A process-model result without its safety summary: ValueError, since the point it ran cannot be
// classified (it does not pass as four zero counts).
[[noreturn]] void refuse_unclassified();

}  // namespace kv::feasible
