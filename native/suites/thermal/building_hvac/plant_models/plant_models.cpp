#include "suites/thermal/building_hvac/plant_models/plant_models.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "suites/thermal/building_hvac/energy/energy.hpp"

namespace kv::plant {

namespace {

// The thermal load of an hour: the larger of heating and cooling (the lists are checked).
double active_load(std::span<const double> cooling_kw, std::span<const double> heating_kw, std::size_t h) {
  return heating_kw[h] > cooling_kw[h] ? heating_kw[h] : cooling_kw[h];
}

// An hour whose load takes the fan or pump sum past the double range: ValueError naming it.
void check_hour(const ComponentEnergy& e, std::span<const double> cooling_kw, std::span<const double> heating_kw,
                std::size_t h) {
  if (std::isfinite(e.fan_kwh) && std::isfinite(e.pump_kwh)) return;
  const bool heating = heating_kw[h] > cooling_kw[h];
  energy::check_energy(HUGE_VAL,
                       text::format_msg(heating ? "hourly_heating_load_kw[{}]" : "hourly_cooling_load_kw[{}]", h).c_str(),
                       heating ? heating_kw[h] : cooling_kw[h]);
}

}  // namespace

void check_thermal_elec(double thermal_elec_kwh) {
  if (!(std::isfinite(thermal_elec_kwh) && thermal_elec_kwh >= 0.0))
    throw ValueError(text::format_msg("thermal_elec_kwh must be a finite number >= 0, got {}", thermal_elec_kwh));
}

double total_elec_kwh(const ComponentEnergy& e, double thermal_elec_kwh) {
  const double total = (e.fan_kwh + e.pump_kwh) + thermal_elec_kwh;
  energy::check_energy(total, "thermal_elec_kwh", thermal_elec_kwh);
  return total;
}

ComponentEnergy vav_energy(std::span<const double> cooling_kw, std::span<const double> heating_kw,
                           double peak_cooling_kw, const PlantDesign& d) {
  energy::check_peak(peak_cooling_kw, "peak_cooling_load_kw");
  energy::check_hourly(cooling_kw, heating_kw, true, true);  // the reheat sums every heating hour
  const double peak_cool = 1.0 > peak_cooling_kw ? 1.0 : peak_cooling_kw;
  const double q_supply_m3_s = checked_div(peak_cool * d.w_per_kw, (d.rho_cp_kj_m3k * 1000.0) * d.supply_dt_k);
  const double p_fan_full_kw = (q_supply_m3_s * d.vav_sfp) / 1000.0;
  if (!std::isfinite(p_fan_full_kw) && std::isfinite(peak_cooling_kw))
    throw ValueError(text::format_msg("peak_cooling_load_kw = {} gives a supply-fan power that is not finite ({} kW)",
                                      peak_cooling_kw, p_fan_full_kw));
  // Most hours run at the minimum ratio: its cube is the same pow() result every time.
  const double min_cubed = std::pow(d.fan_min_ratio, 3.0);
  ComponentEnergy out;
  for (std::size_t h = 0; h < cooling_kw.size(); ++h) {
    const double active = active_load(cooling_kw, heating_kw, h);
    double plr = peak_cool > 0.0 ? active / peak_cool : 0.0;
    if (plr > 1.0) plr = 1.0;
    const double fan_ratio = d.fan_min_ratio > plr ? d.fan_min_ratio : plr;
    const double cubed = fan_ratio == d.fan_min_ratio ? min_cubed : std::pow(fan_ratio, 3.0);
    out.fan_kwh += p_fan_full_kw * cubed;
    out.pump_kwh += (active * d.pump_w_per_kw) / 1000.0;
    check_hour(out, cooling_kw, heating_kw, h);
  }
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
  energy::check_hourly(cooling_kw, heating_kw, true);
  ComponentEnergy out;
  for (std::size_t h = 0; h < cooling_kw.size(); ++h) {
    if (lighting_fraction(static_cast<long long>(h)) > 0.0) out.fan_kwh += fan_full_kw;
    out.pump_kwh += (active_load(cooling_kw, heating_kw, h) * pump_w_per_kw) / 1000.0;
    check_hour(out, cooling_kw, heating_kw, h);
  }
  return out;
}

}  // namespace kv::plant
