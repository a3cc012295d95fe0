#pragma once
// Annual heating and cooling electricity of a building: the bin method (part-load
// lines between a balance temperature and the design-day mean, 2 K outdoor bins,
// each bin's delivered energy divided by the part-load COP) and the walk over a
// full-year hourly load profile. Units: °C, kW, kWh.
#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace kv::energy {

// Heating part-load fraction at outdoor t_out_c: (balance − t_out)/(balance − design)
// clipped to [0, 1] (NaN stays NaN); 0 when peak_kw <= 0 or design_c >= balance_c.
double heating_fraction(double t_out_c, double design_c, double peak_kw, double balance_c);
// Cooling part-load fraction: (t_out − balance)/(design − balance) clipped to [0, 1];
// 0 when peak_kw <= 0 or design_c <= balance_c.
double cooling_fraction(double t_out_c, double design_c, double peak_kw, double balance_c);

// Hours 24·day to 24·day + 23 of a series of n_hours values, cut at its end. A day
// outside the series (day < 0 or 24·day >= n_hours) raises ValueError "{name} must be in
// [0, {last}]; got {day}: ...", last = ceil(n_hours/24) − 1, `name` the key or argument
// the day was read from ("heating_design_day", "day").
struct DaySlice {
  std::size_t begin, end;
};
DaySlice day_slice(long long day, std::size_t n_hours, std::string_view name);
// Arithmetic mean of those hours in NumPy's summation order, °C.
double mean_daily_t(std::span<const double> temperature_c, long long day, std::string_view name);

// One bin as the bin method reads it: outdoor temperature °C, hours, part-load fraction.
struct BinRow {
  double t_out;
  double hours;
  double load_fraction;
};
// (electricity kWh, delivered kWh) summed over the bins in order. A bin with hours <= 0
// or fraction <= 0 is skipped without asking cop(load_fraction, t_out); a bin whose
// COP is <= 0 adds nothing; else q = design_kw·fraction·hours is delivered and q/COP
// is electricity. A bin of finite values that takes a sum past the double range raises
// ValueError naming the bin, its COP and the design load (NaN passes through).
struct BinEnergy {
  double electricity_kwh = 0.0;
  double delivered_kwh = 0.0;
};
using CopFn = std::function<double(double plr, double t_out_c)>;
BinEnergy bin_energy(std::span<const BinRow> bins, double design_kw, const CopFn& cop);

// Electricity of a full-year hourly profile, one value per hour (kW = kWh).
struct HourlyEnergy {
  double cooling_elec_kwh = 0.0;
  double heating_elec_kwh = 0.0;
  double heating_delivered_kwh = 0.0;
};
// Walks hours 0 .. cooling.size() − 1. An hour with a load > 0 against a peak > 0
// asks cop(min(load/peak, 1.2), t_out[hour]) and adds load/COP; an hour whose COP is
// <= 0 is skipped (nothing delivered, nothing consumed). The peaks and the lengths are
// checked first, the values as they are read (check_hourly without the sign rule, before
// the result is returned); a temperature series raises IndexError at its first missing
// hour that carries a load, and finite loads whose sums leave the double range raise
// ValueError (throw_sum_overflow).
HourlyEnergy hourly_energy(std::span<const double> cooling_kw, std::span<const double> heating_kw,
                           std::span<const double> t_out_c, double peak_cooling_kw, double peak_heating_kw,
                           const CopFn& cop);

// A design peak as the estimates read it: a finite number, else ValueError naming
// its key and value. A peak <= 0 stands for no load (a design day with a surplus).
void check_peak(double peak_kw, const char* key);

// The hourly lists of a walk: ValueError when the heating list is shorter than the
// cooling list (naming both lengths), or when a value read is not a finite number (with
// non_negative, not a finite number >= 0: "{key}[{hour}] must be >= 0 kW; got {value}."),
// naming the key, the hour and the value by the range rule. The cooling
// list's length sets the hours walked; heating values beyond them count only with
// every_heating_hour (a sum over the whole list). The walks check the lengths first
// (check_lengths) and the values while they read them, then name the first bad value
// through check_hourly before they return.
void check_lengths(std::span<const double> cooling_kw, std::span<const double> heating_kw);
void check_hourly(std::span<const double> cooling_kw, std::span<const double> heating_kw, bool non_negative,
                  bool every_heating_hour = false);
// A value the walks refuse: not finite, or (with non_negative) below zero.
inline bool bad_value(double q, bool non_negative) {
  return !(std::isfinite(q) && (!non_negative || q >= 0.0));
}
// While a walk reads the lists: probe += q·0 is NaN from the first value that is not
// finite on (inf·0 and NaN·0 are NaN), two operations a value instead of a branch.
inline double probe_of(double probe, double q) { return probe + q * 0.0; }

// A sum of finite hourly values that is not finite: ValueError naming the list `key`,
// its largest value, the peak it was read against (unless NaN), and what overflowed.
[[noreturn]] void throw_sum_overflow(const char* key, std::span<const double> kw, double peak_kw, const char* what);

// An annual energy of finite inputs that is not finite (a design peak or an hourly load
// so large that the sum overflows): ValueError naming the key and value that gave it.
void check_energy(double kwh, const char* key, double value);

// Energy use intensity, kWh/m²: total over a floor area > 0, else 0.0 (no floor area,
// no intensity). ValueError naming floor_area_m2 when a finite total gives one that is
// not finite (an area too small for the double range).
double eui_kwh_m2(double total_kwh, double floor_area_m2);

// Seasonal heating performance: delivered heat over heating electricity, 0 when no
// electricity (> 0) was used.
double scop_heating(double delivered_kwh, double electricity_kwh);

// IndexError in NumPy's words: "index {i} is out of bounds for axis 0 with size {n}".
[[noreturn]] void throw_hour_out_of_range(std::size_t index, std::size_t size);

}  // namespace kv::energy
