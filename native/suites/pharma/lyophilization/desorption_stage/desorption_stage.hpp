#pragma once
// Secondary drying in one dimension through the dried cake: first-order
// Arrhenius desorption of bound water, diffusion to the open top, conduction
// with shelf exchange at both faces and the desorption heat; fully implicit
// steps, each equation through one Thomas solve (numerics/linalg.hpp).
#include <functional>
#include <span>
#include <vector>

#include "common/matrix.hpp"
#include "common/constants.hpp"

namespace kv::desorption {

constexpr double kRGas = ::kv::constants::kGasConstant;  // J/(mol K)

struct Params {
  double effective_diffusivity = 0.0;   // m2/s
  double fill_height = 0.01;            // m
  double k_cake = 0.0;                  // W/(m K)
  double porosity = 0.0, solid_density = 0.0, specific_heat = 0.0;
  double desorption_enthalpy = 0.0;     // J/m3 per unit bound water
  double target_residual_moisture = 0.0, initial_bound_water = 0.0;  // kg/kg dry
  double desorption_A = 0.0, desorption_Ea = 0.0;                    // 1/s, J/mol
  double t_shelf = 0.0;                 // shelf temperature, C
  double h_shelf = 0.0, h_top = 0.0;    // W/(m2 K)
  bool water_activity_mode = false;
  double target_water_activity = 0.0;
  // Water activity of the mean moisture at the mean node temperature (water-activity mode).
  std::function<double(double mean_moisture, double T_mean_C)> water_activity;
};

struct Result {
  std::vector<double> t, mean_moisture;
  RowMatrix C_b_profile, T_profile;
  double t_end = 0.0;
  // True only when the run stopped on its residual-moisture or water-activity target (not on the
  // horizon, and not because no step could be taken).
  bool endpoint_reached = false;
};

// Workspace of one implicit step over n nodes.
struct StepWork {
  std::vector<double> kd, a, b, c, d, bw, dw, C_new, T_new;
  explicit StepWork(std::size_t n) : kd(n), a(n), b(n), c(n), d(n), bw(n), dw(n), C_new(n), T_new(n) {}
};

// Coefficients of one step: r = D dt/dx^2 and r_t = k dt/(rho c_p dx^2) on the node spacing,
// the desorption heat per unit bound water over rho c_p, the Arrhenius constants, the shelf
// temperature and the Biot numbers of the bottom (shelf) and top faces.
struct StepCoefficients {
  double dt, dx, d_eff, k_cake, rho_cp, source_scale, A, Ea, t_shelf, biot, biot_top;
};

// One fully implicit step from C (bound water) and T (temperature): rates at the start-of-step
// temperatures, the moisture rows (no flux at the bottom, 0 at the open top) and the heat rows
// (shelf exchange at both faces, desorption heat as a source). C is clipped at 0 afterwards.
void implicit_step(std::vector<double>& C, std::vector<double>& T, const StepCoefficients& k, StepWork& w);

// What a run started from, for the messages of check_step.
struct RunStart {
  double initial_bound_water;  // kg/kg dry
  double desorption_enthalpy;  // J/m3 per unit bound water
  double T_start;              // cake temperature, C
};

// After a step ending at t (s): ValueError when the bound water or the cake temperature left the
// double range (naming the most extreme input of the step), or when the temperature fell to
// absolute zero (rates fast enough to desorb the bound water within one step remove its whole
// desorption heat at once, naming the rate constants, the bound water and the step). A NaN
// input leaves NaN profiles as they are.
void check_step(std::span<const double> C, std::span<const double> T, double t, const StepCoefficients& k,
                const RunStart& start);

// Validates (diffusivity >= 0, n_nodes >= 5) before anything is computed. The diffusivity test
// is a plain comparison: a NaN diffusivity passes it.
void validate(double effective_diffusivity, long long n_nodes);

// Runs from t_primary_end with the cake uniformly at t_cake_start (above absolute zero) until the
// endpoint or 72 h; p is read as given (the caller snapshots its record). A start time so large
// that adding the step no longer advances the clock takes no further step.
Result run(const Params& p, double t_primary_end, double t_cake_start, long long n_nodes);

}  // namespace kv::desorption
