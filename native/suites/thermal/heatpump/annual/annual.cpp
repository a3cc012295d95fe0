/*
 * Supplies the arithmetic of a seasonal heat-pump calculation over outdoor-temperature bins. For
 * each bin a caller can take the load fraction and the cycle temperature, turn solved powers into
 * a COP, correct it for defrost and add it to BinEnergy, whose two sums give the seasonal COP. An
 * empty optional marks a bin or season without a usable value.
 */
#include "suites/thermal/heatpump/annual/annual.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"

namespace kv::annual {

double clip01(double x) {
  if (std::isnan(x)) return x;
  return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

double checked_cooling_capacity(double kw) {
  // A negative duty would turn every derived capacity and seasonal energy negative.
  return checked_in_interval(kw, "cooling_capacity", at_least(0.0), "kW",
                             "the heat-pump design input's duty cannot be negative");
}

double heating_load(double t_out, double balance_c, double design_c) {
  // With balance 15, design -10 and 5 °C outside, this is 10 / 25 = 0.4.
  return clip01(kv::checked_div(balance_c - t_out, balance_c - design_c));
}

double cooling_load(double t_out, double balance_c, double design_c) {
  return clip01(kv::checked_div(t_out - balance_c, design_c - balance_c));
}

double defrost_penalty(double cop, double t_out, const Defrost& d) {
  if (d.t_min <= t_out && t_out <= d.t_max) {
    // A fraction of 0.1 with recovery 0.5 loses 0.05, so a COP of 3 becomes 2.85.
    const double loss = d.fraction * (1.0 - d.recovery);
    return cop * (1.0 - loss);
  }
  return cop;
}

std::optional<double> heating_evaporating_temp(double t_out, double slide, double t_cond) {
  double t_evap = t_out - slide;
  // The floor is applied before the gap test, so the test sees the temperature actually used.
  if (t_evap < -40.0) t_evap = -40.0;
  if (t_evap >= t_cond - 1.0) return std::nullopt;
  return t_evap;
}

std::optional<double> cooling_condensing_temp(double t_out, double slide, double t_evap) {
  double t_cond = t_out + slide;
  if (t_cond > 70.0) t_cond = 70.0;
  if (t_cond <= t_evap + 1.0) return std::nullopt;
  return t_cond;
}

std::optional<double> heating_cop(double heating_capacity_kw, double compressor_power_kw) {
  if (compressor_power_kw <= 0.0) return std::nullopt;
  return heating_capacity_kw / compressor_power_kw;
}

double part_load_cop(double cop_full, double plr, double plf) { return kv::checked_div(cop_full * plr, plf); }

double BinEnergy::add(double hours, double load_fraction, double capacity_kw, double cop) {
  const double term = hours * load_fraction * capacity_kw;
  delivered_.add(term);
  // 100 h at load 0.5 and 10 kW deliver 500 kWh; a COP of 4 draws 125.
  if (cop > 0.0) electricity_.add(term / cop);
  return term;
}

std::optional<double> seasonal_cop(double delivered_kwh, double electricity_kwh) {
  if (electricity_kwh > 0.0) return delivered_kwh / electricity_kwh;
  return std::nullopt;
}

std::vector<double> bin_edges(int from, int to) {
  std::vector<double> out;
  // `to` is included only when it lies a whole number of steps from `from`; a start above it gives
  // an empty list.
  for (int v = from; v <= to; v += 2) out.push_back(static_cast<double>(v));
  return out;
}

}  // namespace kv::annual
