#pragma once
// Freeze-drying safety limits of primary drying: setpoint-programme
// interpolation, the four runtime checks (collapse, meltback, condenser
// overload, choked flow) as front-solver safety checks, and the physical
// quantities a failed check's message shows. Units: °C, Pa, m, s, kg/(m²·s).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "core/stefan_front/stefan_front.hpp"
#include "common/constants.hpp"

namespace kv::lyo::safety {

// Universal gas constant, J/(mol·K), and molar mass of water, kg/mol.
inline constexpr double R_GAS = ::kv::constants::kGasConstant;
inline constexpr double M_WATER = 0.018015;
inline constexpr double TWO_PI = 6.283185307179586;
// Celsius to kelvin in the freeze-drying modules.
inline constexpr double KELVIN = ::kv::constants::kTriplePointOffset;

// Check names, in list order, and their fixed severities and message templates.
inline constexpr std::string_view COLLAPSE = "collapse";
inline constexpr std::string_view MELTBACK = "meltback";
inline constexpr std::string_view CONDENSER_OVERLOAD = "condenser_overload";
inline constexpr std::string_view CHOKED_FLOW = "choked_flow";
inline constexpr std::string_view COLLAPSE_SEVERITY = "error";
inline constexpr std::string_view MELTBACK_SEVERITY = "error";
inline constexpr std::string_view CHOKED_FLOW_SEVERITY = "warning";
inline constexpr std::string_view COLLAPSE_TEMPLATE =
    "Collapse risk: T_product ({T_product:.1f}°C) > T_collapse ({T_collapse:.1f}°C) at t={t:.0f}s";
inline constexpr std::string_view MELTBACK_TEMPLATE =
    "Meltback risk: T_front ({T_front:.1f}°C) >= T_eutectic ({T_eutectic:.1f}°C) at t={t:.0f}s";
inline constexpr std::string_view CONDENSER_OVERLOAD_TEMPLATE =
    "Condenser overload: P_sat(T_cond={T:.1f}°C)={P_lim:.1f} Pa >= P_chamber ({P:.1f} Pa) at t={t:.0f}s";
inline constexpr std::string_view CHOKED_FLOW_TEMPLATE =
    "Sonic flow warning: m_dot ({m_dot:.2e} kg/(m²·s)) >= sonic limit ({m_dot_sonic:.2e} kg/(m²·s)) at t={t:.0f}s";

// ------------------------------------------------------------ setpoint programmes

// One setpoint: time in minutes and the programme's value.
struct Setpoint {
  double time_min = 0.0, value = 0.0;
};

// Which rule gave a programme's value: the first or last entry held, or the
// interpolation between entry `index` and the next one (its result in `value`).
struct SetpointPick {
  enum class Kind { First, Last, Between };
  Kind kind = Kind::First;
  std::size_t index = 0;
  double value = 0.0;
};

// The setpoint rule on any programme `p` offering size(), time(i) (the first item
// of entry i) and pair(i) (entry i taken apart as exactly two items), at t_s in s:
// t_s / 60 at or before the first entry's time holds the first entry, at or after
// the last entry's time the last entry; otherwise the first neighbouring pair in
// list order with t_a <= t <= t_b gives v_a + frac·(v_b − v_a), frac =
// (t − t_a) / max(t_b − t_a, 1e-12); no bracketing pair (NaN) holds the last entry.
// An empty programme raises IndexError.
template <class Programme>
SetpointPick pick_setpoint(const Programme& p, double t_s) {
  const double t_min = t_s / 60.0;
  const std::size_t n = p.size();
  if (n == 0) throw IndexError("list index out of range");
  if (t_min <= p.time(0)) return {SetpointPick::Kind::First, 0, 0.0};
  if (t_min >= p.time(n - 1)) return {SetpointPick::Kind::Last, n - 1, 0.0};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Setpoint a = p.pair(i);
    const Setpoint b = p.pair(i + 1);
    if (a.time_min <= t_min && t_min <= b.time_min) {
      const double frac = (t_min - a.time_min) / std::max(b.time_min - a.time_min, 1e-12);
      return {SetpointPick::Kind::Between, i, a.value + frac * (b.value - a.value)};
    }
  }
  return {SetpointPick::Kind::Last, n - 1, 0.0};
}

// A programme held in C++.
struct SetpointList {
  std::span<const Setpoint> entries;
  std::size_t size() const { return entries.size(); }
  double time(std::size_t i) const { return entries[i].time_min; }
  Setpoint pair(std::size_t i) const { return entries[i]; }
};

// The value of a (minutes, value) programme at t_s in s (held ends, linear in between).
double interp_profile(std::span<const Setpoint> profile, double t_s);

// ------------------------------------------------------------ inputs of the checks

// Saturation vapour pressure over ice, Pa, at a temperature in °C.
using IcePressure = std::function<double(double T_C)>;

// The record fields the checks read at each call, and the ice vapour pressure
// service. One implementation reads a C++ struct, the Python face reads the
// caller's input record itself.
class SafetyInputs {
 public:
  virtual ~SafetyInputs() = default;
  virtual double eutectic_temperature() const = 0;                  // °C
  virtual double chamber_pressure_at(double t_s) const = 0;         // setpoint at t, Pa
  virtual double condenser_temperature() const = 0;                 // °C
  virtual double dried_layer_thermal_conductivity() const = 0;      // W/(m·K)
  virtual double sublimation_enthalpy() const = 0;                  // J/kg
  // Pa; a refused temperature is named `name` (the field it came from).
  virtual double ice_saturation_pressure(double T_C, std::string_view name = "T_C") const = 0;
};

// The fields of a freeze-drying input record that the checks need, for C++ callers.
struct LyoSafetyRecord {
  std::vector<Setpoint> chamber_pressure_profile;   // (min, Pa)
  std::string condenser_overload_severity = "error";
  double eutectic_temperature = -21.0;              // °C
  double condenser_temperature = -60.0;             // °C
  double dried_layer_thermal_conductivity = 0.05;   // W/(m·K)
  double sublimation_enthalpy = 2.84e6;             // J/kg
  double collapse_temperature = -32.0;              // effective collapse limit, °C
};

// SafetyInputs over a shared LyoSafetyRecord (read at each call) and an ice
// vapour pressure function (empty: the native correlation).
class RecordInputs final : public SafetyInputs {
 public:
  RecordInputs(std::shared_ptr<const LyoSafetyRecord> rec, IcePressure p_ice = {});
  double eutectic_temperature() const override { return rec_->eutectic_temperature; }
  double chamber_pressure_at(double t_s) const override;
  double condenser_temperature() const override { return rec_->condenser_temperature; }
  double dried_layer_thermal_conductivity() const override { return rec_->dried_layer_thermal_conductivity; }
  double sublimation_enthalpy() const override { return rec_->sublimation_enthalpy; }
  double ice_saturation_pressure(double T_C, std::string_view name) const override;

 private:
  std::shared_ptr<const LyoSafetyRecord> rec_;
  IcePressure p_ice_;
};

// ------------------------------------------------------------ the predicates

// Element i of the profile, raising IndexError (NumPy's text) past either end.
double profile_at(std::span<const double> profile, long long i);

// Collapse: safe when the front is strictly colder than the collapse limit.
inline bool collapse_safe(double T_front, double T_collapse) { return T_front < T_collapse; }
// Meltback: safe when the front is strictly colder than the eutectic temperature.
inline bool meltback_safe(double T_front, double T_eutectic) { return T_front < T_eutectic; }

// Condenser state at t_s: the chamber-pressure setpoint and the ice vapour
// pressure at the condenser temperature, Pa (read in that order).
struct CondenserState {
  double p_chamber = 0.0, p_sat_condenser = 0.0;
  bool safe() const { return p_sat_condenser < p_chamber; }
};
CondenserState condenser_state(const SafetyInputs& in, double t_s);
// The ice vapour pressure at the record's condenser temperature, Pa; a refused
// temperature is named condenser_temperature.
double condenser_ice_pressure(const SafetyInputs& in);

// Choked-flow quantities at one state: the sonic (Hertz–Knudsen) mass-flux limit
// at the front temperature and the sublimation flux that the conductive flux of
// the last dried cell could feed, kg/(m²·s). `early` is set (and m_dot is 0.0)
// when x <= 0 or the dried layer has fewer than two nodes.
struct ChokedFlow {
  double m_dot = 0.0, m_dot_sonic = 0.0;
  bool early = false;
  bool safe() const { return early || m_dot < m_dot_sonic; }
};
ChokedFlow choked_flow(const SafetyInputs& in, std::span<const double> profile, long long idx_front, double x);

// ------------------------------------------------------------ the checks

using sf::CheckFunction;
using sf::SafetyCheck;

// The four check functions over `inputs` for a dried layer of n_nodes_dried nodes,
// in the order collapse, meltback, condenser_overload, choked_flow. Each reads
// its fields from `inputs` at every call; the collapse limit is fixed here. A count
// below 1 (the front node would be counted from the wrong end of the profile) is
// refused: ValueError "n_nodes_dried must be >= 1; got {n}.".
std::vector<CheckFunction> check_functions(std::shared_ptr<const SafetyInputs> inputs, long long n_nodes_dried,
                                           double collapse_limit);

// The process model's builder: the four checks from the record's fields (read
// from `rec` at each call; the collapse limit and the condenser severity taken
// now), with their names, severities and templates; ice pressure from `p_ice`
// (empty: the native correlation). The node count is refused below 1, as above.
std::vector<SafetyCheck> build_lyo_safety_checks(std::shared_ptr<const LyoSafetyRecord> rec,
                                                 long long n_nodes_dried, IcePressure p_ice = {});
std::vector<SafetyCheck> build_lyo_safety_checks(const LyoSafetyRecord& rec, long long n_nodes_dried,
                                                 IcePressure p_ice = {});

}  // namespace kv::lyo::safety
