/*
 * Turns loose (t_out, plr, cop) nodes into a rectangular COP grid. surface_of reduces each
 * coordinate to a sorted axis, then assemble_grid writes the COPs into row-major cells found by
 * exact lookup on those axes. The refusal functions only produce texts and leave the raising to
 * the caller.
 */
#include "suites/thermal/heatpump/cop_surface/cop_surface.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace kv::copmap {

std::optional<std::string> grid_size_refusal(std::size_t n_t, std::size_t n_p) {
  if (n_t < 2 || n_p < 2) return "COP map needs at least a 2\u00d72 grid";
  return std::nullopt;
}

std::string grid_shape_refusal(std::string_view shape, std::size_t n_t, std::size_t n_p) {
  return text::format_msg("COP grid shape {} != ({}, {})", shape, n_t, n_p);
}

std::vector<double> distinct_ascending(const std::vector<double>& values) {
  std::vector<double> numbers, nans;
  // NaNs are kept apart because they would break the strict ordering std::sort relies on.
  for (double v : values) (std::isnan(v) ? nans : numbers).push_back(v);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  numbers.insert(numbers.end(), nans.begin(), nans.end());
  return numbers;
}

std::optional<std::size_t> position(const std::vector<double>& axis, double x) {
  for (std::size_t i = 0; i < axis.size(); ++i)
    if (axis[i] == x) return i;
  return std::nullopt;
}

std::vector<double> assemble_grid(const std::vector<Node>& nodes, const std::vector<double>& t_axis,
                                  const std::vector<double>& p_axis) {
  std::vector<double> grid(t_axis.size() * p_axis.size(), 0.0);
  for (const Node& n : nodes) {
    auto i = position(t_axis, n.t_out);
    auto j = position(p_axis, n.plr);
    // With 3 part-load ratios, i = 1 and j = 2 give cell 1 * 3 + 2 = 5. A NaN coordinate has no
    // position, so its node is skipped.
    if (i && j) grid[*i * p_axis.size() + *j] = n.cop;
  }
  return grid;
}

Surface surface_of(const std::vector<Node>& nodes) {
  std::vector<double> ts, ps;
  for (const Node& n : nodes) ts.push_back(n.t_out);
  for (const Node& n : nodes) ps.push_back(n.plr);
  Surface s{distinct_ascending(ts), distinct_ascending(ps), {}};
  s.cop = assemble_grid(nodes, s.t_axis, s.p_axis);
  return s;
}

std::optional<double> reading(double interpolated) {
  if (std::isnan(interpolated)) return std::nullopt;
  return interpolated;
}

}  // namespace kv::copmap
