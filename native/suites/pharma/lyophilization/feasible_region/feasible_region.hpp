#pragma once
// Feasible operating region of a freeze-drying cycle: the inclusive scan grid,
// the first safe-to-unsafe crossing of each line of a mask, the feasible
// fraction and the robust boundary of a probability field.
#include <cstddef>
#include <utility>
#include <string>
#include <vector>

namespace kv::feasible {

// numpy.arange(lo, hi + step*1e-9, step) as float64: hi is on the grid when the span is a whole number of steps.
// A point count no array can hold raises NumPy's errors before anything is allocated (kv::checked_count),
// naming `what`.
std::vector<double> grid_values(double lo, double hi, double step, const std::string& what = "the grid");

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

}  // namespace kv::feasible
