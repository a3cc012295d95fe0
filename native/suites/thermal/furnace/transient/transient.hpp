#pragma once
// Quasi-steady batch cycle of a batch furnace: the product batch, one lumped
// thermal mass, is heated from its initial temperature to the operating
// temperature in equal steps; each step is a steady heat balance at the
// mid-step furnace temperature carrying the product-heating power, and the
// soak is the steady balance at the operating point.
#include <functional>
#include <optional>
#include <vector>

namespace kv::furnace {

struct CycleSettings {
  double mass_kg;        // batch mass
  double cp_kj_kgk;      // specific heat of the load
  double warmup_h;       // warm-up duration
  double step_h;         // requested warm-up step
  double t_init_c;       // initial temperature of furnace and load
  double soak_h;         // effective soak duration
  double cooldown_h;     // cool-down duration (reported only)
};

// Checks the constructor arguments in this order and raises kv::ValueError at the
// first that fails: mass, heat capacity and warm-up <= 0 (in the cycle's own words,
// which a NaN passes); then by the range rule, a NaN refused with it: mass, heat capacity
// and warm-up not finite numbers; step not a finite number > 0; initial temperature not a
// finite number, or at or below absolute zero; soak (when given), then cool-down, not
// finite numbers >= 0. Returns the effective soak: the given one, or the warm-up duration
// when none is given.
double checked_soak(double mass_kg, double cp_kj_kgk, double warmup_h, double step_h, double t_init_c,
                    std::optional<double> soak_h, double cooldown_h);

// Most warm-up steps a cycle walks: each is a full steady balance, and the
// series keep one entry per step.
inline constexpr long long kMaxWarmupSteps = 100000;

// Number of warm-up steps: warmup / step rounded half to even, at least 1. A zero
// step raises kv::ZeroDivisionError, a NaN quotient kv::ValueError and an infinite
// one kv::OverflowError, as int(round(q)) would; more than kMaxWarmupSteps steps
// kv::ValueError naming warmup_hours and step_hours.
long long step_count(double warmup_h, double step_h);

// Stack temperature of a step at furnace temperature t_furnace: scaled linearly from
// ambient to the design stack value (given, or 0.7 x t_op) between ambient and t_op
// (unscaled when t_op <= ambient), and never below ambient + 1.
double scaled_flue_temp(double t_op, double t_amb, std::optional<double> design_flue, double t_furnace);

// Fuel input, wall, flue-gas and other losses of one steady balance (kW).
struct StepBalance {
  double fuel, wall, flue, other;
};

struct CycleResult {
  std::vector<double> temperatures;  // furnace temperature at the end of each step
  std::vector<double> fuel;          // fuel input of each step at its mid-step temperature (kW)
  double warmup_fuel_kwh, soak_fuel_kwh, total_kwh;
  double steady_kw, peak_kw;
  double product_kwh;                // heat taken up by the batch
  double wall_kwh, flue_kwh, other_kwh;
  double closure;                    // relative closure residual of the warm-up balance
};

// The design operating point the soak is balanced at.
struct DesignPoint {
  double t_op_c;                      // operating temperature
  double t_amb_c;                     // ambient temperature
  std::optional<double> flue_c;       // design stack temperature; none: 0.7 x t_op
  double useful_kw;                   // design useful load
};

// Runs the warm-up (one `step` call per step, in order, with the mid-step furnace
// temperature and the product-heating power) and then the soak (`steady`, returning
// the steady fuel input). Raises kv::ValueError, before any step, when t_op is not
// finite, when t_init lies above t_op, when the steady balance would refuse the
// design point (check_operating_point), when the first warm-up step would be
// balanced at or below ambient, or when the batch heat overflows; after
// the soak, when a cycle energy is not a finite number.
CycleResult run_cycle(const CycleSettings& s, const DesignPoint& design,
                      const std::function<StepBalance(double t_mid, double useful_kw)>& step,
                      const std::function<double()>& steady);

}  // namespace kv::furnace
