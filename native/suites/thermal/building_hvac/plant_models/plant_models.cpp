#include "suites/thermal/building_hvac/plant_models/plant_models.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "suites/thermal/building_hvac/energy/energy.hpp"

namespace kv::plant {

namespace {

// The thermal load of an hour: the larger of heating and cooling (the lists are checked).
double active_load(std::span<const double> cooling_kw, std::span<const double> heating_kw, std::size_t h) {
  return heating_kw[h] > cooling_kw[h] ? heating_kw[h] : cooling_kw[h];
}

// After a walk: a value that is not finite or below zero is named; finite loads whose
// fan or pump sums overflow raise ValueError naming the larger list.
void check_walk(const ComponentEnergy& e, std::span<const double> cooling_kw, std::span<const double> heating_kw,
                double probe, double lowest, double peak_kw) {
  if (std::isnan(probe) || lowest < 0.0) energy::check_hourly(cooling_kw, heating_kw, true);
  if (std::isinf(e.fan_kwh) || std::isinf(e.pump_kwh)) {
    double hc = 0.0, hh = 0.0;
    for (std::size_t h = 0; h < cooling_kw.size(); ++h) hc = std::max(hc, cooling_kw[h]), hh = std::max(hh, heating_kw[h]);
    energy::throw_sum_overflow(hh > hc ? "hourly_heating_load_kw" : "hourly_cooling_load_kw",
                               hh > hc ? heating_kw.first(cooling_kw.size()) : cooling_kw, peak_kw,
                               "annual fan or pump energy");
  }
}

}  // namespace

void check_thermal_elec(double thermal_elec_kwh) {
  require_in_interval(thermal_elec_kwh, "thermal_elec_kwh", finite(at_least(0.0)), "kWh");
}

double total_elec_kwh(const ComponentEnergy& e, double thermal_elec_kwh) {
  const double total = (e.fan_kwh + e.pump_kwh) + thermal_elec_kwh;
  energy::check_energy(total, "thermal_elec_kwh", thermal_elec_kwh);
  return total;
}

ComponentEnergy vav_energy(std::span<const double> cooling_kw, std::span<const double> heating_kw,
                           double peak_cooling_kw, const PlantDesign& d) {
  energy::check_peak(peak_cooling_kw, "peak_cooling_load_kw");
  energy::check_lengths(cooling_kw, heating_kw);
  const double peak_cool = 1.0 > peak_cooling_kw ? 1.0 : peak_cooling_kw;
  const double q_supply_m3_s = checked_div(peak_cool * d.w_per_kw, (d.rho_cp_kj_m3k * 1000.0) * d.supply_dt_k);
  const double p_fan_full_kw = (q_supply_m3_s * d.vav_sfp) / 1000.0;
  if (!std::isfinite(p_fan_full_kw) && std::isfinite(peak_cooling_kw))
    throw ValueError(text::format_msg("peak_cooling_load_kw = {} gives a supply-fan power that is not finite ({} kW)",
                                      peak_cooling_kw, p_fan_full_kw));
  // Most hours run at the minimum ratio: its cube is the same pow() result every time.
  const double min_cubed = std::pow(d.fan_min_ratio, 3.0);
  ComponentEnergy out;
  double probe = 0.0, lowest = 0.0;  // a value not finite or below zero, named once the walk is done
  for (std::size_t h = 0; h < cooling_kw.size(); ++h) {
    probe = energy::probe_of(energy::probe_of(probe, cooling_kw[h]), heating_kw[h]);
    lowest = std::min(lowest, std::min(cooling_kw[h], heating_kw[h]));
    const double active = active_load(cooling_kw, heating_kw, h);
    double plr = peak_cool > 0.0 ? active / peak_cool : 0.0;
    if (plr > 1.0) plr = 1.0;
    const double fan_ratio = d.fan_min_ratio > plr ? d.fan_min_ratio : plr;
    const double cubed = fan_ratio == d.fan_min_ratio ? min_cubed : std::pow(fan_ratio, 3.0);
    out.fan_kwh += p_fan_full_kw * cubed;
    out.pump_kwh += (active * d.pump_w_per_kw) / 1000.0;
  }
  check_walk(out, cooling_kw, heating_kw, probe, lowest, peak_cooling_kw);
  // The reheat sums every heating hour, those beyond the walked ones too.
  if (heating_kw.size() > cooling_kw.size()) energy::check_hourly(cooling_kw, heating_kw, true, true);
  out.reheat_delivered_kwh = num::pairwise_sum(heating_kw);
  energy::check_energy(out.reheat_delivered_kwh, "the sum of hourly_heating_load_kw", out.reheat_delivered_kwh);
  return out;
}

double doas_fan_full_kw(double area_m2, double occupancy_density, bool per_person, double rate_m3_h,
                        double sfp) {
  const double occupancy = occupancy_density * area_m2;
  const double flow_m3_h = per_person ? rate_m3_h * occupancy : rate_m3_h * area_m2;
  const double q_oa_m3_s = flow_m3_h / 3600.0;
  return (q_oa_m3_s * sfp) / 1000.0;
}

ComponentEnergy doas_energy(std::span<const double> cooling_kw, std::span<const double> heating_kw,
                            double fan_full_kw, double pump_w_per_kw,
                            const std::function<double(long long hour)>& lighting_fraction) {
  energy::check_lengths(cooling_kw, heating_kw);
  ComponentEnergy out;
  double probe = 0.0, lowest = 0.0;  // a value not finite or below zero, named once the walk is done
  for (std::size_t h = 0; h < cooling_kw.size(); ++h) {
    if (lighting_fraction(static_cast<long long>(h)) > 0.0) out.fan_kwh += fan_full_kw;
    probe = energy::probe_of(energy::probe_of(probe, cooling_kw[h]), heating_kw[h]);
    lowest = std::min(lowest, std::min(cooling_kw[h], heating_kw[h]));
    out.pump_kwh += (active_load(cooling_kw, heating_kw, h) * pump_w_per_kw) / 1000.0;
  }
  check_walk(out, cooling_kw, heating_kw, probe, lowest, NAN);
  return out;
}

}  // namespace kv::plant
