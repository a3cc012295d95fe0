#pragma once
// Building loads of a single zone: conduction response factors from unit
// excitations of a layered slab, their hourly convolution, window solar gains,
// scheduled internal gains, outdoor-air loads from the moist-air enthalpy
// difference, demand-controlled outdoor-air flows, design-day selection and
// the full-year balance with its balance-temperature deadband.
// Units: W and W/m² for gains and fluxes (positive into the zone, except the
// envelope conduction, which counts heat lost by the zone), °C, % humidity,
// m³/h flows, kW and kWh in the profile results.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/building_envelope/building_envelope.hpp"
#include "core/psychrometrics/psychrometrics.hpp"
#include "suites/thermal/building_hvac/solar/solar.hpp"

namespace kv::loads {

inline constexpr double kRhoAir = 1.2;           // kg/m³
inline constexpr double kPersonGainW = 75.0;     // sensible heat per person, W
inline constexpr double kFullScheduleWm2 = 10.0;  // "lighting" entry of a full schedule, W/m²
inline constexpr double kStepS = 300.0;          // slab step of the response runs, s
inline constexpr int kStepsPerHour = 12;
inline constexpr int kDefaultTerms = 12;

// ------------------------------------------------------- response factors

// One slab that the response runs drive: restart from an all-zero field, then
// advance one step with indoor air t_in and outdoor air t_out, returning the
// interior-surface flux (W/m², positive from the room into the wall).
class SlabRun {
 public:
  virtual ~SlabRun() = default;
  virtual void restart() = 0;
  virtual double step(double t_in, double t_out) = 0;
};

// The package's own slab: Crank-Nicolson steps of 300 s of a core construction.
class NativeSlab : public SlabRun {
 public:
  explicit NativeSlab(const kv::envelope::Construction& c);
  void restart() override;
  double step(double t_in, double t_out) override;

 private:
  const kv::envelope::SlabStepper& stepper_;
  std::vector<double> T_;
};

// Y (one-hour outdoor pulse of 1 K) and Z (sustained indoor step of 1 K), each of
// n_terms + 1 hourly samples taken at the first step of every hour, the last term
// closed so that ΣY = -U and ΣZ = +U. u_value is asked once, after both runs.
// n_terms = -1 raises IndexError, below -1 ValueError (as the array allocation does).
struct ResponseSeries {
  std::vector<double> y, z;
};
ResponseSeries response_series(SlabRun& slab, long long n_terms, const std::function<double()>& u_value);

// ValueError when a response series of the construction `what` ("walls[0]")
// holds a value that is not finite (its slab run broke down), naming the layer beyond the
// slab model's range (an overflowing heat capacity, or cells too thin for their
// conductivity) with its fields and values; without layers the message names the
// construction alone.
void check_response(const ResponseSeries& r, std::span<const kv::envelope::Layer> layers, std::string_view what);

// q[h] = Σ_j y[j]·t_ext[max(h - j, 0)] + t_int·Σz (W/m²), with Σz NumPy's pairwise sum.
std::vector<double> ctf_flux(std::span<const double> y, std::span<const double> z, std::span<const double> t_ext,
                             double t_int);

// The envelope sum of the zone, element by element (W, heat lost positive):
// q += flux·area of an opaque element, q += (u·(t_int − t_ext))·area of a window,
// and the floor's steady (u·(t_int − t_ground))·area in every hour. ValueError
// (broadcast) for a flux of another length than q. With `checked`, where finite values
// give a load that is not finite (an area or U value whose products overflow),
// ValueError names the element `what` and its area and U value; NaN in the inputs
// passes through.
void add_opaque(std::span<double> q, std::span<const double> flux, double area, std::string_view what, bool checked);
void add_window(std::span<double> q, std::span<const double> t_ext, double t_int, double u, double area,
                std::string_view what, bool checked);
void add_floor(std::span<double> q, double t_int, double t_ground, double u, double area, std::string_view what,
               bool checked);

// One element of the envelope sum, as add_opaque, add_window and add_floor take it.
struct EnvelopeElement {
  enum Kind { Opaque, Window, Floor } kind;
  std::string what;           // "walls[0]", "windows[1]", "roof", "floor"
  std::vector<double> flux;   // an opaque element's interior flux, W/m² per hour
  double u = 0.0, area = 0.0;  // a window's or the floor's U value, W/(m²·K); the area, m²
};
// The envelope sum of n hours over the elements in order, summed unchecked; when the
// total is not finite somewhere, the sums are repeated checked, so an element whose
// finite values overflow raises ValueError naming it (NaN inputs pass through).
std::vector<double> envelope_loss(size_t n, std::span<const EnvelopeElement> elements, std::span<const double> t_ext,
                                  double t_int, double t_ground);

// ----------------------------------------------------------- solar gains

// A window as the solar gains see it: surface azimuth and tilt (degrees), SHGC at
// normal incidence, area m².
struct SolarWindow {
  double azimuth, tilt, shgc, area;
};

// Gains (W) of hours 0..23 of day `day`: ghi_day holds that day's irradiance
// (IndexError as soon as a window needs an hour beyond it). Windows outer, hours inner.
std::vector<double> solar_gains_day(double lat, double day, std::span<const double> ghi_day,
                                    std::span<const SolarWindow> windows);
// Gains (W) of every hour i of `ghi` (day i // 24, solar time i % 24). Hours outer.
std::vector<double> solar_gains_year(double lat, std::span<const double> ghi, std::span<const SolarWindow> windows);

// ------------------------------------------------------- internal gains

// Schedule fraction of an hour of the series.
using FractionFn = std::function<double(long long hour)>;

// q[h] = (lpd·A)·f + (epd·A)·f + ((occ·A)·75)·f, W, for n hours. ValueError, before
// the first hour, for a density or area that is not finite or whose full-schedule gain
// overflows (naming the field and its value), and at the first hour whose gain is not
// finite (naming the hour's schedule fraction).
std::vector<double> internal_flux(long long n, double area, double lpd, double epd, double occupancy,
                                  const FractionFn& fraction);

// ------------------------------------------------------------ ventilation

using WFn = std::function<double(double t_db, double rh_pct)>;   // humidity ratio, kg/kg
using HFn = std::function<double(double t_db, double w)>;         // enthalpy, kJ/kg
using PeopleTermFn = std::function<double(double now, double design, double rp)>;  // L/s

// Humidity ratio of air at t_db °C and rh_pct %: mixing ratio of (rh/100)·p_ws at 101325 Pa.
double w_from_rh(double t_db, double rh_pct, const kv::psychrometrics::Constants& k);

// q[h] = mdot[h]·(h_out[h] - h_in)·1000 W, mdot = flow/3600·rho_air, h_in at t_int and
// rh_in. IndexError at the first hour missing from rh or flow; ValueError at the first
// hour whose load is not finite from finite states (naming the hour's flow).
std::vector<double> ventilation_flux(std::span<const double> t_ext, std::span<const double> rh, double t_int,
                                     std::span<const double> flow_m3_h, double rh_in, double rho_air, const WFn& w,
                                     const HFn& h);

// ventilation_flux at two indoor temperatures, the outdoor states computed once
// (the same values and errors as two calls, a first, then b).
std::pair<std::vector<double>, std::vector<double>> ventilation_flux_pair(
    std::span<const double> t_ext, std::span<const double> rh, double t_int_a, double t_int_b,
    std::span<const double> flow_m3_h, double rh_in, double rho_air, const WFn& w, const HFn& h);

// flow[k] = (people_term(P·f_k, P, rp) + ra·area)·3.6 m³/h for k < n.
std::vector<double> dcv_flow(long long n, double design_people, double rp, double ra, double area,
                             const FractionFn& fraction, const PeopleTermFn& people_term);

// n copies of a flow; ValueError for a negative n.
std::vector<double> constant_series(long long n, double value);

// Σ max(q_cool, 0)/1000 + Σ max(-q_heat, 0)/1000 (pairwise sums), kWh of hourly W values;
// ValueError when finite hourly values give a sum that is not finite.
double ventilation_kwh(std::span<const double> q_cool, std::span<const double> q_heat);

// Savings of demand control: fixed − dcv (kWh) and that reduction as a percentage
// of fixed when fixed > 0 (else 0.0, a NaN fixed included).
struct Savings {
  double reduction_kwh, reduction_pct;
};
Savings ventilation_savings(double fixed_kwh, double dcv_kwh);

// (provided / required − 1)·100 %: the margin of a non-zero requirement.
double margin_pct(double provided, double required);

// ASHRAE 55: −0.5 ≤ pmv ≤ 0.5, both bounds inclusive (false for NaN).
bool within_ashrae_55(double pmv);

// -------------------------------------------------------- balances

// The array library's errors: an index beyond a series of `size` values, and
// element-wise arithmetic on series of unequal lengths.
[[noreturn]] void index_error(size_t index, size_t size);
void check_broadcast(size_t a, size_t b);

// ((-envelope_loss + solar) + internal) + ventilation, element by element; the
// array library's broadcast error for unequal lengths, ValueError for a sum of finite
// terms that overflows (naming the hour and the four terms).
std::vector<double> net_gains(std::span<const double> envelope_loss, std::span<const double> solar,
                              std::span<const double> internal, std::span<const double> ventilation);

// The gains of a series of losses: −x element by element.
std::vector<double> negated(std::span<const double> x);

// (hottest, coldest) complete day by the mean of its 24 values; earliest on ties,
// a NaN mean wins both. ValueError without a complete day.
std::pair<long long, long long> design_days(std::span<const double> t);

// Index of the first largest value (NaN first); ValueError for an empty series.
size_t argmax(std::span<const double> v);
// Largest / smallest value, NaN when any is NaN; ValueError for an empty series.
double max_of(std::span<const double> v);
double min_of(std::span<const double> v);

// max(x, 0)/1000 of every net value (deficit false) or of its negation (deficit
// true): the hourly kW of a design day; NaN stays NaN.
std::vector<double> clipped_kw(std::span<const double> net, bool deficit);

// Design-day peaks: the largest net value of the cooling day and the negated
// smallest of the heating day (kW, not clipped), the first hour of the cooling
// peak, and both days' clipped hourly loads (kW).
struct DesignPeaks {
  double peak_cooling_kw, peak_heating_kw;
  size_t peak_hour;
  std::vector<double> cooling_kw, heating_kw;
};
DesignPeaks design_peaks(std::span<const double> net_cooling_day, std::span<const double> net_heating_day);

struct HourlyProfile {
  std::vector<double> cooling_kw, heating_kw;
  double annual_cooling_kwh, annual_heating_kwh, peak_cooling_kw, peak_heating_kw;
};
// The deadband: cooling where t_ext >= t_bal_cool of max(net_cool, 0), heating where
// t_ext <= t_bal_heat of max(-net_heat, 0), both in kW; sums and maxima (ValueError when
// finite hourly loads give a sum that is not finite).
HourlyProfile hourly_profile(std::span<const double> t_ext, std::span<const double> net_cool,
                             std::span<const double> net_heat, double t_bal_cool, double t_bal_heat);

}  // namespace kv::loads
