#pragma once
// Estimates of a run's time by the fast path and by the general solve (path_cost.cpp).

namespace kv::plate2d {

// What the two estimates depend on: the grid, the steps, whether a step has an explicit share
// (Crank-Nicolson), whether a callback asks for the field after every step, and whether the
// eigenbases are found in long double.
struct RunShape {
  long long nx, ny, steps;
  bool explicit_share, with_callback, long_double;
};

// Seconds of the fast path's run: the eigenbases and their checks (O(m^2) an axis; O(m^3) in
// double arithmetic, where Q^T Q is formed), the two whole-field transforms that enter and
// leave the eigenbases (a field every step for a callback) and the steps in them.
double fast_path_seconds(const RunShape& run);
// Seconds of the general solve's run: the symmetric system and its ordering, one LDL^T
// factorisation and a substitution through the factors a step.
double general_solve_seconds(const RunShape& run);

}  // namespace kv::plate2d
