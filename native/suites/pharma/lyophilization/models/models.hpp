#pragma once
// Freeze-drying process model of one vial: primary drying as a two-layer
// sublimation front (vial heat transfer from the shelf, vapour flow through the
// dried cake, the four safety checks), secondary drying as bound-water
// desorption through the dried cake, and optionally the closed chamber-pressure
// loop. Units: SI, temperatures in °C, times in s, programmes in (min, value).
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.hpp"
#include "common/sinks.hpp"
#include "suites/pharma/lyophilization/resistance/resistance.hpp"
#include "suites/pharma/lyophilization/safety/safety.hpp"

namespace kv::lyo::models {

// Pressure (Pa) at which the vial heat-transfer coefficient equals kv_scale · h_shelf.
inline constexpr double KV_REFERENCE_PRESSURE_PA = 10.0;
// Contact conductance of the glass touching the shelf, W/(m²·K).
inline constexpr double CONTACT_CONDUCTANCE = 1000.0;
// Free-molecular conductance of water vapour α·Λ0 = 0.67 × 1.99, W/(m²·K·Pa).
inline constexpr double FREE_MOLECULAR_CONDUCTANCE = 1.333;
// Thermal conductivity of water vapour, W/(m·K).
inline constexpr double VAPOUR_CONDUCTIVITY = 0.0165;
// Front start and stop positions as fractions of the fill height.
inline constexpr double X_START_FRACTION = 1e-3;
inline constexpr double X_END_FRACTION = 0.999;
// Density of ice (kg/m³) and °C to K.
inline constexpr double ICE_DENSITY = 917.0;
inline constexpr double KELVIN_OFFSET = constants::kTriplePointOffset;
// Longest secondary-drying step, s.
inline constexpr double SECONDARY_STEP_MAX = 300.0;

// Names of the four primary-drying checks, in their fixed order.
inline constexpr std::array<std::string_view, 4> CHECK_NAMES = {safety::COLLAPSE, safety::MELTBACK,
                                                                safety::CONDENSER_OVERLOAD, safety::CHOKED_FLOW};

// Vial heat-transfer coefficient Kv (W/(m²·K)) at chamber pressure P (Pa):
// kv_scale · h_shelf · S(P), S = (K_c + K_g(P)) / (K_c + K_g(10 Pa)) with the contact
// term K_c = f · 1000 and the gas term K_g = (1 − f) · 1.333 P / (1 + l · 1.333 P / 0.0165)
// (f the contact fraction, l the gap distance in m). Throws ValueError unless 0 < f < 1, the
// input record's rule.
double vial_heat_transfer_coefficient(double h_shelf, double kv_scale, double contact_fraction, double gap_distance,
                                      double P);
// The same for outside callers, whose arguments no record bounds: ValueError naming the
// argument that takes Kv out of the double range.
double checked_vial_heat_transfer_coefficient(double h_shelf, double kv_scale, double contact_fraction,
                                              double gap_distance, double P);

// A setpoint programme: (minutes, value) entries in list order, read with the
// setpoint rule of the safety checks (held ends, linear in the first bracketing pair).
using Programme = std::vector<safety::Setpoint>;

// The services a run calls: the ice vapour pressure and the cake permeability (an empty
// member stands for the package's own C++ correlation), and, for the water-activity
// endpoint only, the water activity of the mean moisture (kg/kg dry) at the mean
// temperature (°C).
struct Services {
  resistance::Services vapour;
  std::function<double(double X, double T_C)> water_activity;

  // The ice vapour pressure at T_C; the native correlation's errors name the temperature `name`.
  double p_ice(double T_C, const char* name = "T") const;
};

// What the permeability's overflow errors call the cake's arguments: those of
// mass_transfer_rate's callers, and the input record's fields in a run.
inline constexpr porous_media::ArgumentNames CAKE_NAMES{"pore_radius", "porosity", "tortuosity", "T", "P", "p_ice(T)"};
inline constexpr porous_media::ArgumentNames RUN_CAKE_NAMES{"dried_layer_pore_radius", "dried_layer_porosity",
                                                            "dried_layer_tortuosity", "T", "P", "p_ice(T)"};

// Sublimation flux (kg/(m²·s)) through a dried layer of thickness X (m) with the front at
// T (°C) under chamber pressure P (Pa): (p_ice(T) − P) / (s_r · X). Not clamped: negative
// when P exceeds p_ice(T); s_r is the specific resistance of the cake (resistance module).
// Throws ValueError unless X > 0, NaN refused (after the ice pressure at T, whose errors name
// the temperature names.T_C, before the cake is read).
double mass_transfer_rate(const Services& s, double T_C, double P, double X, double pore_radius, double porosity,
                          double tortuosity, const porous_media::ArgumentNames& names = CAKE_NAMES);
// The same for outside callers: ValueError naming T when it is NaN or at or below absolute
// zero, and the argument that takes the flux out of the double range.
double checked_mass_transfer_rate(const Services& s, double T_C, double P, double X, double pore_radius,
                                  double porosity, double tortuosity);

// Everything a run reads, taken from the input record once at its start (stage B's
// effective pore radius, initial temperature, freezing duration and collapse limit included).
struct Params {
  Programme shelf, pressure;
  long long n_nodes = 20;
  double dt_max = 60.0, max_primary_drying_time = 360000.0, max_secondary_drying_time = 259200.0;
  double h_shelf = 20.0, kv_scale = 1.0, contact_fraction = 0.02, gap_distance = 3e-4, h_top = 2.0;
  double pore_radius = 3e-5;  // effective radius, m
  double porosity = 0.9, tortuosity = 2.0;
  double k_dried = 0.05, rho_solid = 1500.0, cp_dried = 1250.0, sublimation_enthalpy = 2.84e6;
  double k_frozen = 2.3, cp_frozen = 1950.0, rho_frozen = 950.0;
  double collapse_temperature = -32.0;  // effective limit, °C
  double eutectic_temperature = -21.0, condenser_temperature = -60.0;
  std::string condenser_overload_severity = "error";
  double initial_product_temperature = -40.0, freezing_duration = 0.0;
  double desorption_A = 2.0e6, desorption_Ea = 6.0e4, desorption_enthalpy = -4.0e8;
  double effective_diffusivity = 1e-9, initial_bound_water = 0.06, target_residual_moisture = 0.01;
  bool water_activity_mode = false;
  double target_water_activity = 0.1;
  double fill_height = 0.01, vial_cross_section = 3.66e-4;
  long long n_vials = 1000;
  bool closed_loop = false;
  double condenser_capacity = 50.0, condenser_pumping_coefficient = 3.5e-6;
  double chamber_volume = 0.5, chamber_gas_temperature = 25.0, chamber_leak_rate = 0.0;
};

// Histories of one run on the time axis of the programmes (s from the start of primary
// drying), the summary figures and what the metadata reports. Violation counts and first
// times follow CHECK_NAMES; max_secondary_temperature is the largest vial-bottom
// temperature of the secondary samples (none without secondary drying).
struct Result {
  std::vector<double> time, T_front, sublimation_rate, X_front, chamber_pressure, T_bottom, T_shelf,
      residual_moisture;
  double primary_drying_end_time = 0.0, total_cycle_time = 0.0, max_product_temperature = 0.0;
  bool collapse_risk = false;
  std::array<long long, 4> violation_counts{};
  std::array<std::optional<double>, 4> first_violation_t{};
  bool primary_drying_complete = false, secondary_drying_complete = false;
  long long n_primary_steps = 0, n_secondary_steps = 0;
  double condenser_ice_load = 0.0;
  bool condenser_capacity_exceeded = false;
  std::optional<double> max_secondary_temperature;
};

// Log sinks of a run: the model's logger and the front solver's.
struct Logs {
  LogSink model, solver;
};

// Runs the cycle: primary drying, then secondary drying after a complete primary stage,
// in closed-loop mode twice with the chamber pressure of the first pass.
Result run(const Params& p, const Services& services, const Logs& logs);

}  // namespace kv::lyo::models
