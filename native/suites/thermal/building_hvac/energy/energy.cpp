/*
 * Turns loads and outdoor temperatures into annual energy, either per temperature bin (bin_energy)
 * or hour by hour over load series (hourly_energy). Both ask the caller's CopFn for the COP at a
 * part-load ratio and outdoor temperature, then divide the load by it to get electricity. The
 * other functions supply part-load fractions, day windows of the weather series, input checks, and
 * the EUI and seasonal COP. Sums that overflow from finite inputs raise an error, while a NaN COP
 * passes through to the result.
 */
#include "suites/thermal/building_hvac/energy/energy.hpp"

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "numerics/interp.hpp"

namespace kv::energy {

namespace {

// numpy.clip(x, 0.0, 1.0): NaN passes through.
double clip01(double x) {
  if (std::isnan(x)) return x;
  return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

}  // namespace

double heating_fraction(double t_out_c, double design_c, double peak_kw, double balance_c) {
  // The temperature test also keeps the divisor positive. With a balance point of 18 and a design
  // temperature of -2, 8 °C outside gives 10/20 = 0.5.
  if (peak_kw <= 0.0 || design_c >= balance_c) return 0.0;
  return clip01((balance_c - t_out_c) / (balance_c - design_c));
}

double cooling_fraction(double t_out_c, double design_c, double peak_kw, double balance_c) {
  if (peak_kw <= 0.0 || design_c <= balance_c) return 0.0;
  return clip01((t_out_c - balance_c) / (design_c - balance_c));
}

DaySlice day_slice(long long day, std::size_t n_hours, std::string_view name) {
  // Rounds up so that a partial last day counts: 8760 hours give 365 days, 8761 give 366.
  const long long days = static_cast<long long>((n_hours + 23) / 24);
  // Has to come before the cast below, where a negative day would wrap to a huge index.
  require_count_in(day, name, closed(0.0, static_cast<double>(days - 1)),
                   "the days of the weather year's temperature series");
  const std::size_t begin = static_cast<std::size_t>(day) * 24;
  // A partial last day ends with the series: of 30 hours, day 1 covers [24, 30).
  const std::size_t end = begin + 24 < n_hours ? begin + 24 : n_hours;
  return {begin, end};
}

double mean_daily_t(std::span<const double> temperature_c, long long day, std::string_view name) {
  const DaySlice s = day_slice(day, temperature_c.size(), name);
  const std::span<const double> hours = temperature_c.subspan(s.begin, s.end - s.begin);
  return num::pairwise_sum(hours) / static_cast<double>(hours.size());
}

BinEnergy bin_energy(std::span<const BinRow> bins, double design_kw, const CopFn& cop) {
  BinEnergy out;
  for (const BinRow& b : bins) {
    if (b.hours <= 0.0 || b.load_fraction <= 0.0) continue;
    const double c = cop(b.load_fraction, b.t_out);
    // Such a bin is left out of both sums, so delivered heat never counts without its electricity.
    // A NaN COP does not match and reaches the electricity sum.
    if (c <= 0.0) continue;
    const double q_hours = design_kw * b.load_fraction * b.hours;
    out.delivered_kwh += q_hours;
    out.electricity_kwh += q_hours / c;
    const bool finite_inputs = std::isfinite(design_kw) && std::isfinite(b.load_fraction) &&
                               std::isfinite(b.hours) && std::isfinite(c);
    // Tested inside the loop so the message can name the bin that caused the overflow. Inputs that
    // were already NaN or infinite are let through.
    if (finite_inputs && (!std::isfinite(out.delivered_kwh) || !std::isfinite(out.electricity_kwh)))
      throw ValueError(text::format_msg(
          "the bin at {} °C ({} h at part-load fraction {}, COP {}) of a design load of {} kW gives an annual "
          "energy that is not finite",
          b.t_out, b.hours, b.load_fraction, c, design_kw));
  }
  return out;
}

void check_energy(double kwh, const char* key, double value) {
  if (!std::isfinite(kwh))
    throw ValueError(text::format_msg("{} = {} gives an annual energy that is not finite ({} kWh)", key, value, kwh));
}

void check_peak(double peak_kw, const char* key) { require_in_interval(peak_kw, key, finite_number()); }

namespace {
void check_values(std::span<const double> kw, const char* key, bool non_negative) {
  for (std::size_t h = 0; h < kw.size(); ++h) {
    const double q = kw[h];
    if (!bad_value(q, non_negative)) continue;
    const std::string name = text::format_msg("{}[{}]", key, h);
    if (non_negative) refuse_out_of_range(q, name, finite(at_least(0.0)), "kW");
    refuse_out_of_range(q, name, finite_number());
  }
}
}  // namespace

void throw_sum_overflow(const char* key, std::span<const double> kw, double peak_kw, const char* what) {
  double largest = 0.0;
  // NaN compares false, so it never becomes the largest value.
  for (double q : kw) largest = q > largest ? q : largest;
  const std::string peak = std::isnan(peak_kw) ? std::string() : text::format_msg(", peak {} kW", peak_kw);
  throw ValueError(text::format_msg("{} (largest {} kW{}) gives an {} that is not finite", key, largest, peak, what));
}

void check_lengths(std::span<const double> cooling_kw, std::span<const double> heating_kw) {
  // A longer heating series is accepted, because only the hours of the cooling series are walked.
  if (heating_kw.size() < cooling_kw.size())
    throw SeriesLengthError(text::format_msg(
        "hourly_heating_load_kw holds {} hours, fewer than the {} of hourly_cooling_load_kw", heating_kw.size(),
        cooling_kw.size()));
}

void check_hourly(std::span<const double> cooling_kw, std::span<const double> heating_kw, bool non_negative,
                  bool every_heating_hour) {
  check_lengths(cooling_kw, heating_kw);
  check_values(cooling_kw, "hourly_cooling_load_kw", non_negative);
  // first() needs at least that many heating hours, which check_lengths has just established.
  check_values(every_heating_hour ? heating_kw : heating_kw.first(cooling_kw.size()), "hourly_heating_load_kw",
               non_negative);
}

double eui_kwh_m2(double total_kwh, double floor_area_m2) {
  // Negated so that a NaN area also gives 0.0.
  if (!(floor_area_m2 > 0.0)) return 0.0;
  const double eui = total_kwh / floor_area_m2;
  if (!std::isfinite(eui) && std::isfinite(total_kwh))
    throw ValueError(text::format_msg("floor_area_m2 = {} gives an EUI that is not finite ({} kWh over it)",
                                      floor_area_m2, total_kwh));
  return eui;
}

double scop_heating(double delivered_kwh, double electricity_kwh) {
  // Zero or NaN electricity gives 0.0 instead of a division.
  return electricity_kwh > 0.0 ? delivered_kwh / electricity_kwh : 0.0;
}

void throw_hour_out_of_range(std::size_t index, std::size_t size) {
  throw IndexError("index " + std::to_string(index) + " is out of bounds for axis 0 with size " +
                   std::to_string(size));
}

namespace {

double at(std::span<const double> s, std::size_t i) {
  // Checked on use: a short temperature series fails only when an hour beyond its end needs a COP.
  if (i >= s.size()) throw_hour_out_of_range(i, s.size());
  return s[i];
}


// Part-load ratio of an hour: load over peak, capped at 1.2.
double capped_ratio(double load_kw, double peak_kw) {
  // An hour of 130 kW on a 100 kW peak asks for the COP at 1.2, not 1.3; its energy still counts
  // the full 130 kW.
  const double r = load_kw / peak_kw;
  return r > 1.2 ? 1.2 : r;
}

}  // namespace

HourlyEnergy hourly_energy(std::span<const double> cooling_kw, std::span<const double> heating_kw,
                           std::span<const double> t_out_c, double peak_cooling_kw, double peak_heating_kw,
                           const CopFn& cop) {
  check_peak(peak_cooling_kw, "peak_cooling_load_kw");
  check_peak(peak_heating_kw, "peak_heating_load_kw");
  check_lengths(cooling_kw, heating_kw);
  HourlyEnergy out;
  double probe = 0.0;  // NaN once a value is not finite, named when the walk is done
  for (std::size_t hour = 0; hour < cooling_kw.size(); ++hour) {
    const double qc = cooling_kw[hour], qh = heating_kw[hour];
    probe = probe_of(probe_of(probe, qc), qh);
    if (qc > 0.0 && peak_cooling_kw > 0.0) {
      const double c = cop(capped_ratio(qc, peak_cooling_kw), at(t_out_c, hour));
      // Written as a negation so that a NaN COP is added and shows in the total instead of being
      // skipped.
      if (!(c <= 0.0)) out.cooling_elec_kwh += qc / c;
    }
    if (qh > 0.0 && peak_heating_kw > 0.0) {
      const double c = cop(capped_ratio(qh, peak_heating_kw), at(t_out_c, hour));
      if (!(c <= 0.0)) {
        out.heating_elec_kwh += qh / c;
        out.heating_delivered_kwh += qh;
      }
    }
  }
  // Runs before the overflow tests, so an infinite load is reported as a bad value at its hour and
  // not as an overflowing sum.
  if (std::isnan(probe)) check_hourly(cooling_kw, heating_kw, false);
  // Finite loads (and finite COPs: a NaN COP passes through) whose sums overflow.
  if (std::isinf(out.cooling_elec_kwh))
    throw_sum_overflow("hourly_cooling_load_kw", cooling_kw, peak_cooling_kw, "annual cooling electricity");
  if (std::isinf(out.heating_elec_kwh) || std::isinf(out.heating_delivered_kwh))
    throw_sum_overflow("hourly_heating_load_kw", heating_kw.first(cooling_kw.size()), peak_heating_kw,
                       "annual heating energy");
  // Two finite sums can still overflow when added; if either is NaN, the check is skipped.
  if (std::isfinite(out.cooling_elec_kwh) && std::isfinite(out.heating_elec_kwh))
    check_energy(out.cooling_elec_kwh + out.heating_elec_kwh, "the cooling and heating electricity",
                 out.cooling_elec_kwh + out.heating_elec_kwh);
  return out;
}

}  // namespace kv::energy
