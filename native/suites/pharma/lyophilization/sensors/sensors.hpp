#pragma once
// Simulated process-analytical sensors of a freeze-drying run: the Pirani to
// capacitance-manometer pressure ratio and the product temperature probe.
#include <optional>
#include <vector>

namespace kv::lyo {

struct PatSeries {
  std::vector<double> time, T_front, sublimation_rate, chamber_pressure;
  std::optional<std::vector<double>> T_bottom, residual_moisture;
};

struct PatSettings {
  double pirani_gas_factor = 1.6;          // kappa: Pirani reading in vapour relative to nitrogen
  std::optional<double> sample_interval_s;  // none: the result's own times
  double vial_cross_section_m2 = 3.66e-4;
  double n_vials = 1000.0;
  double condenser_pumping_coefficient = 3.5e-6;  // kg/(s Pa) per 1000 vials
};

struct PatSignals {
  std::vector<double> t, ratio, T_probe, T_interface_est, P_capacitance, P_pirani;
  std::optional<std::vector<double>> residual_moisture;
  double condenser_conductance = 0.0;  // kg/(s Pa), batch-scaled
};

// Noise-free signals; ValueError for kappa < 1, a non-positive interval or a history
// whose length differs from the result's times.
PatSignals simulate_pat(const PatSeries& s, const PatSettings& cfg);

}  // namespace kv::lyo
