#pragma once
// Global sensitivity analyses: Morris elementary effects (Morris 1991, mu* of
// Campolongo et al. 2007) and Sobol indices from a Saltelli design (first
// order after Saltelli 2010, total effect after Jansen 1999, on the outputs
// less their mean, so that a constant added to the model moves no index) with
// bootstrap confidence half-widths. Plans are built from draws the caller supplies, so
// they depend only on the arguments and the random stream.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::sensitivity {

struct Bounds {
  std::vector<std::string> names;
  std::vector<double> low, high;
};

// Evaluation points, one row of k values per model call, in call order. A point at fraction z of
// a parameter's bounds is low + z (high - low), formed on halves where the width overflows (bounds
// near -1e308 and 1e308), so that every point is finite and within its bounds.
struct Plan {
  std::size_t k = 0;
  std::vector<double> points;  // n x k, row-major
  std::size_t size() const { return k ? points.size() / k : 0; }
};

// Morris: r trajectories of k + 1 points on a p-level grid.
struct MorrisDraws {
  std::vector<std::int64_t> base;        // r x k level indices in [0, p/2)
  std::vector<std::int64_t> direction;   // r x k, +1 or -1
  std::vector<std::int64_t> permutation; // r x k, one permutation of 0..k-1 per trajectory
};
Plan morris_plan(const Bounds& b, int r, int p, const MorrisDraws& draws);

struct MorrisEstimates {
  std::vector<double> mu, mu_star, sigma;
  std::vector<double> effects;  // r x k
  std::vector<std::size_t> ranking;  // factor indices, mu* descending, stable, NaN last
};
// Estimates from the r (k + 1) outputs y in plan order. The differences and sums run on outputs
// and effects scaled by powers of two, so outputs of any finite magnitude (1e308, 1e-170) give
// their estimates; one beyond the double range is inf (mu* of the identity over (-1e308, 1e308)
// is the width, 2e308).
MorrisEstimates morris_estimates(const Bounds& b, int r, int p, const MorrisDraws& draws,
                                 std::span<const double> y);

// Sobol: N base rows; U is N x 2k uniform draws; boot is n_boot x N row indices.
Plan sobol_plan(const Bounds& b, std::size_t n, std::span<const double> u);

struct SobolEstimates {
  std::vector<double> s1, s1_half, st, st_half;
  double variance = 0.0;
};
// Indices and half-widths from the N (k + 2) outputs y in plan order. The sums run on the
// outputs scaled by a power of two, so outputs of any finite magnitude (1e170, 1e-170) give
// their indices; `variance` is that of the outputs as given, inf where it leaves the double range.
SobolEstimates sobol_estimates(std::size_t k, std::size_t n, std::span<const double> y,
                               std::span<const std::int64_t> boot, std::size_t n_boot, double confidence);

}  // namespace kv::sensitivity
