#pragma once
// Chamber pressure loop of a freeze-dryer: the water-vapour balance of the batch's
// sublimation source, the condenser (removal in proportion to the excess of chamber
// pressure over the ice saturation pressure at its surface) and a constant leak; its
// stiff integration over a drying span into a trajectory, and the trajectory's pressure
// as a function of time. Units: s, Pa, kg, kg/s, Pa/s, °C.
#include <functional>
#include <optional>
#include <span>
#include <vector>
#include "common/constants.hpp"

namespace kv::chamber {

inline constexpr double kGasConstant = ::kv::constants::kGasConstant;  // J/(mol K)
inline constexpr double kMolarMassWater = 0.018015;  // kg/mol
inline constexpr double kKelvinOffset = ::kv::constants::kTriplePointOffset;      // °C to K in the ideal-gas factor
// Steps the integration may take over one span; enough for spans of 1e5 s and more.
inline constexpr long long kMaxIntegrationSteps = 1000000;

// Ice saturation pressure in Pa at a temperature in °C.
using SaturationPressure = std::function<double(double T_C)>;

// Parameters of the balance, with their defaults.
struct ChamberParams {
  double V_chamber = 0.5;                          // m³, gas volume
  double n_vials = 1000;                           // vials in the batch
  double A_vial = 3.66e-4;                         // m², vial cross-section (carried for callers)
  double T_chamber = 25.0;                         // °C, gas temperature
  double leak_rate = 0.0;                          // Pa/s, constant inert-gas leak
  double condenser_capacity = 50.0;                // kg of ice
  double condenser_temperature = -60.0;            // °C, condenser surface
  double condenser_pumping_coefficient = 3.5e-6;   // kg/(s Pa) at 1000 vials
  double rtol = 1e-6;                              // integration tolerances
  double atol = 1e-9;
};

// Throws the ValueError of the first invalid parameter (volume, count, area, capacity,
// pumping coefficient, leak, a gas temperature T_chamber at or below absolute zero); NaN
// passes every check.
void validate(const ChamberParams& p);

// The balance's rates at the current parameters. Members are virtual so that a caller's
// model (for instance a Python subclass) can replace any of them; every member reaches the
// others through these virtual calls, as the Python methods reach each other through self.
class ChamberModel {
 public:
  struct unchecked_t {};
  static constexpr unchecked_t unchecked{};

  // Validates p. An empty p_sat uses the native ice saturation pressure.
  explicit ChamberModel(const ChamberParams& p = {}, SaturationPressure p_sat = {});
  // Takes p as it is (parameters assigned after construction are not validated).
  ChamberModel(unchecked_t, const ChamberParams& p, SaturationPressure p_sat = {});
  virtual ~ChamberModel() = default;

  ChamberParams params;

  // Ice saturation pressure at condenser_temperature, Pa, evaluated at every call.
  virtual double P_sat_condenser() const;
  // R (T_chamber + 273.16) / (V_chamber M_w): Pa/s per kg/s of vapour.
  virtual double gas_factor() const;
  // condenser_pumping_coefficient scaled up (never down) to the batch size, kg/(s Pa).
  virtual double condenser_pumping_effective() const;
  // Pressure rise from a total sublimation rate m_dot_total (kg/s), Pa/s.
  virtual double source_rate(double m_dot_total) const;
  // Pressure fall from the condenser at chamber pressure P (Pa), Pa/s; 0 while P <= P_sat.
  virtual double removal_rate(double P) const;
  // Condenser capture rate at P, kg/s; 0 while P <= P_sat.
  virtual double removal_rate_kg_s(double P) const;
  // dP/dt = source + leak - removal, Pa/s; t (s) does not enter.
  virtual double pressure_rhs(double t, double P, double m_dot_total) const;
  // True when ice_load (kg) reached the capacity or the condenser is no colder than the chamber.
  virtual bool is_condenser_overloaded(double ice_load, double P) const;

  // True when P_sat_condenser reads the native ice saturation pressure (no caller's function).
  bool native_saturation_pressure() const { return native_p_sat_; }

 private:
  bool native_p_sat_ = false;  // p_sat_ is the native correlation (a pure function of temperature)
  SaturationPressure p_sat_;   // declared after the flag, which is set before p_sat is moved in
};

// Times (s), closed-loop chamber pressure (Pa), condenser ice load (kg) and the model's
// pressure rate at each sample (Pa/s).
struct ChamberTrajectory {
  std::vector<double> t, P_chamber, ice_load, dPdt;
};

// Throws the ValueError of the first invalid argument of run_from_rates, in the order the
// integration checks them: unequal lengths, fewer than two points, times not strictly
// ascending, a NaN among them named where the order breaks ("t_rates[1] must be a number; got
// nan."), a negative or NaN rate, fewer than two samples, a negative
// or NaN start pressure P0 (an absolute pressure: 0, a vacuum, is taken), an infinite first or
// last time ("t_rates[1] must be a finite number; got inf."). Reads no model.
void validate_rates(std::span<const double> t_rates, std::span<const double> m_dot_rates, long long n_points,
                    std::optional<double> P0 = std::nullopt);

// Integrates pressure and condenser ice load from the batch sublimation rates m_dot_rates
// (kg/s) at times t_rates (s, strictly ascending, linearly interpolated, ends held) from P0
// (P_sat_condenser + 5 Pa when absent) and samples them at n_points even times from the
// first to the last time. Throws the ValueError of the first invalid argument, then of a
// T_chamber and (for the native ice saturation pressure, which gives NaN for NaN) a
// condenser_temperature that is NaN or at or below absolute zero (the model's parameters may be
// assigned after its construction), and a RuntimeError when the integration fails before the
// last time.
ChamberTrajectory run_from_rates(const ChamberModel& model, std::span<const double> t_rates,
                                 std::span<const double> m_dot_rates, std::optional<double> P0 = std::nullopt,
                                 long long n_points = 400);

// The trajectory run_from_rates approximates, solved exactly: above the condenser pressure the
// balance is linear in P and the rates are linear on each interval of t_rates, so each interval
// has a closed-form solution (one exponential per interval). It reads the class's own rates
// (the process model's closed loop); a start P0 (default as in run_from_rates) at or below the
// condenser pressure, or non-finite figures, give run_from_rates itself. Agrees with
// run_from_rates to the integration tolerances.
ChamberTrajectory exact_from_rates(const ChamberModel& model, std::span<const double> t_rates,
                                   std::span<const double> m_dot_rates, std::optional<double> P0 = std::nullopt,
                                   long long n_points = 400);

// Trapezoidal integral of the batch sublimation rate m_dot_total (kg/s) over t_rates (s), kg;
// 0.0 for fewer than two samples. Throws ValueError when the lengths differ.
double ice_load_from_rates(std::span<const double> t_rates, std::span<const double> m_dot_total);

// Chamber pressure of a trajectory's (t, P_chamber) at t_eval, linear, the first and last
// pressures held outside. Throws IndexError for no samples, ValueError for unequal lengths.
double trajectory_pressure(std::span<const double> t, std::span<const double> P_chamber, double t_eval);

// The trajectory's pressure as a function of time (holding copies of t and P_chamber).
std::function<double(double)> trajectory_interp(const ChamberTrajectory& traj);

}  // namespace kv::chamber
