#pragma once
// Feasible operating region of a freeze-drying cycle: the inclusive scan grid,
// the first safe-to-unsafe crossing of each line of a mask, the feasible
// fraction and the robust boundary of a probability field.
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

// The grid scan's argument checks, in order: positive steps, hi > lo, parallel >= 0 (ValueError).
// A NaN in a range passes the first two; building its grid then fails.
void check_region_args(const Range& t, const Range& p, long long parallel);

// The Monte-Carlo scan's argument checks, in order: n_mc > 0, at least one field, lo < hi with
// positive steps (a NaN in a range fails it), parallel >= 0 (ValueError).
void check_robust_args(long long n_mc, std::size_t n_fields, const Range& t, const Range& p, long long parallel);

// The shelf-temperature and pressure grids of a scan of `runs_per_point` runs per point, `bytes_per_run`
// each: a scan no memory can hold raises NumPy's errors naming `what` before any run.
struct Scan {
  std::vector<double> t, p;
};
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

// Where run k of grid point (i, j) lies among the runs of a Monte-Carlo scan of n_p pressures and
// n_mc runs per point: row-major over the points, n_mc runs each.
inline std::size_t run_index(std::size_t i, std::size_t j, std::size_t k, std::size_t n_p, std::size_t n_mc) {
  return (i * n_p + j) * n_mc + k;
}

// Feasibility probability per grid point: the share of its n_mc runs (flags in run_index order,
// nonzero = no violation) that stayed clear.
std::vector<double> run_probability(const std::vector<unsigned char>& clear, std::size_t n_t, std::size_t n_p,
                                    std::size_t n_mc);

}  // namespace kv::feasible
