#pragma once
// Annual component energy of two air-side HVAC topologies from a full-year hourly
// load profile: a variable-air-volume system (supply fan by the cube law above a
// minimum flow ratio, hydronic pumps proportional to the thermal load, reheat equal
// to the heating load) and a dedicated outdoor-air system (constant-volume fan in
// occupied hours, the same pumps, no reheat). Units: kW, kWh, K, m³/s.
#include <functional>
#include <span>

namespace kv::plant {

// Design values of the plant.
struct PlantDesign {
  double rho_cp_kj_m3k;   // volumetric heat capacity of air, kJ/(m³·K)
  double w_per_kw;        // watts per kilowatt
  double supply_dt_k;     // design supply-air temperature difference, K
  double vav_sfp;         // VAV supply-fan specific power, W per m³/s
  double fan_min_ratio;   // VAV minimum flow ratio
  double pump_w_per_kw;   // pump power per kW of thermal load, W/kW
};

struct ComponentEnergy {
  double fan_kwh = 0.0;
  double pump_kwh = 0.0;
  double reheat_delivered_kwh = 0.0;
};

// The thermal-plant electricity added to the total: a finite number >= 0 kWh, else
// ValueError naming thermal_elec_kwh and its value.
void check_thermal_elec(double thermal_elec_kwh);

// Electrical total (ValueError, naming thermal_elec_kwh, when the sum overflows): fan plus pumps plus the thermal-plant electricity, kWh (the reheat
// heat is not electricity).
double total_elec_kwh(const ComponentEnergy& e, double thermal_elec_kwh);

// VAV: the fan is sized for max(peak_cooling_kw, 1.0) at supply_dt_k (ZeroDivisionError
// for a zero denominator); every hour of `cooling_kw` runs it at the flow ratio
// max(fan_min, min(load/peak, 1)) of the larger load and adds ratio³ of full power, and
// pumps load·W/kW. Reheat is the NumPy sum of all of `heating_kw`. The peak and the
// lengths are checked first, the values (finite, >= 0) as they are read and named by
// energy::check_hourly before the result is returned.
ComponentEnergy vav_energy(std::span<const double> cooling_kw, std::span<const double> heating_kw,
                           double peak_cooling_kw, const PlantDesign& d);

// Full power of the DOAS outdoor-air fan, kW: the design flow in m³/h, rate_m3_h per
// person at occupancy_density·area_m2 persons when per_person, else per m² of area_m2,
// taken to m³/s and multiplied by the fan's specific power (W per m³/s).
double doas_fan_full_kw(double area_m2, double occupancy_density, bool per_person, double rate_m3_h,
                        double sfp);

// DOAS: every hour of `cooling_kw` adds fan_full_kw when lighting_fraction(hour) > 0
// (asked once per hour, before the loads are read) and the pump energy of the larger
// load; no reheat. The lists are checked as for vav_energy.
ComponentEnergy doas_energy(std::span<const double> cooling_kw, std::span<const double> heating_kw,
                            double fan_full_kw, double pump_w_per_kw,
                            const std::function<double(long long hour)>& lighting_fraction);

}  // namespace kv::plant
