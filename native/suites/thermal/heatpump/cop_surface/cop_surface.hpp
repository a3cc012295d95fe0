#pragma once
// A measured COP surface on a rectangular grid of outdoor temperature (°C) by
// part-load ratio: the grid assembled from (t_out, plr, cop) nodes, and the texts
// of the refusals of a malformed one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::copmap {

struct Node {
  double t_out = 0.0;  // °C
  double plr = 0.0;    // part-load ratio
  double cop = 0.0;
};

// The surface itself: its axes and the row-major COP grid (t axis by plr axis).
struct Surface {
  std::vector<double> t_axis, p_axis, cop;
};

// The refusal of a grid with fewer than two outdoor temperatures or part-load
// ratios; none for a grid of at least 2x2.
std::optional<std::string> grid_size_refusal(std::size_t n_t, std::size_t n_p);
// The refusal of a COP grid whose shape (as repr writes it) is not (n_t, n_p).
std::string grid_shape_refusal(std::string_view shape, std::size_t n_t, std::size_t n_p);

// The distinct values (by numeric equality) in ascending order; NaNs, which
// equal nothing, each stay a value of their own after the numbers.
std::vector<double> distinct_ascending(const std::vector<double>& values);

// Position of `x` in `axis` by numeric equality, none when absent.
std::optional<std::size_t> position(const std::vector<double>& axis, double x);

// Row-major COP grid (t axis by plr axis) of the nodes in order, a later node
// overwriting an earlier one at the same position; unsupplied cells are 0.0.
std::vector<double> assemble_grid(const std::vector<Node>& nodes, const std::vector<double>& t_axis,
                                  const std::vector<double>& p_axis);

// The surface of the nodes: each axis the distinct values of its coordinate,
// ascending, and the grid assembled from the nodes on them.
Surface surface_of(const std::vector<Node>& nodes);

// The COP read back from the interpolator, none where it filled NaN (outside the grid).
std::optional<double> reading(double interpolated);

}  // namespace kv::copmap
