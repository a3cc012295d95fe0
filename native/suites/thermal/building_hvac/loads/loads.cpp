/*
 * Builds the hourly heat balance of one zone from separate series in W. Unit excitations of a slab
 * give response series, ctf_flux convolves these with the outdoor temperature, and envelope_loss
 * weights the fluxes by area and adds windows and floor. Solar, internal and outdoor-air gains are
 * computed on their own, and net_gains joins them with the sign of the envelope loss flipped.
 * Design-day and full-year functions reduce such net series to kW and kWh. Results travel as
 * returned vectors or as additions into the caller's span; state between calls lives in a slab's
 * temperature field and in the per-hour scratch of HourGains.
 */
#include "suites/thermal/building_hvac/loads/loads.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/errors.hpp"
#include "common/range.hpp"
#include "common/text.hpp"
#include "core/ventilation/ventilation.hpp"
#include "numerics/interp.hpp"

namespace kv::loads {
namespace {

// Must run before a count is cast to size_t, where -1 would turn into a huge length. Zero is
// allowed and gives an empty series.
void check_count(long long n) {
  if (n < 0) throw ValueError("negative dimensions are not allowed");
}

// One-dimensional shape in NumPy's notation: 24 gives "(24,)".
std::string shape_text(size_t n) { return "(" + std::to_string(n) + ",)"; }

void check_same(size_t a, size_t b) { check_broadcast(a, b); }

// One response run: n_hours samples of the flux at the first step of every hour.
std::vector<double> sampled_run(SlabRun& slab, size_t n_hours, bool pulse_outside) {
  std::vector<double> out(n_hours, 0.0);
  // The two runs share one slab, so without the reset the second would start from the heat the
  // first left in it.
  slab.restart();
  const size_t steps = n_hours * kStepsPerHour;
  for (size_t s = 0; s < steps; ++s) {
    const size_t hour = s / kStepsPerHour;
    // The outdoor pulse lasts all twelve steps of hour 0 and is zero afterwards, while the indoor
    // excitation stays at 1 K for the whole run.
    const double flux = pulse_outside ? slab.step(0.0, hour == 0 ? 1.0 : 0.0) : slab.step(1.0, 0.0);
    // Every step has to be advanced although one in twelve is kept: 3 hours take 36 steps and
    // sample steps 0, 12 and 24.
    if (s % kStepsPerHour == 0) out[hour] = flux;
  }
  return out;
}

}  // namespace

void index_error(size_t index, size_t size) {
  throw IndexError("index " + std::to_string(index) + " is out of bounds for axis 0 with size " +
                   std::to_string(size));
}

// Demands equal lengths. Unlike NumPy, a series of length 1 is not stretched, so 24 against 1
// throws.
void check_broadcast(size_t a, size_t b) {
  if (a != b)
    throw ValueError("operands could not be broadcast together with shapes " + shape_text(a) + " " + shape_text(b) +
                     " ");
}

// stepper_ is a reference, so whatever owns the stepper must outlive this slab. The slab itself
// owns only T_, one value per node, starting at zero.
NativeSlab::NativeSlab(const kv::envelope::Construction& c)
    : stepper_(c.stepper(kStepS)), T_(static_cast<size_t>(c.discretization().nodes), 0.0) {}

void NativeSlab::restart() { std::fill(T_.begin(), T_.end(), 0.0); }

// Advances T_ in place, so the flux depends on all steps since the last restart.
double NativeSlab::step(double t_in, double t_out) { return stepper_.advance(T_.data(), t_in, t_out); }

namespace {
// True for an empty series, so check_response accepts a response without terms.
bool all_finite(std::span<const double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}
}  // namespace

// Past the first test this always throws; the search over the layers only decides how much the
// message can say.
void check_response(const ResponseSeries& r, std::span<const kv::envelope::Layer> layers, std::string_view what) {
  if (all_finite(r.y) && all_finite(r.z)) return;
  // The layer furthest beyond the slab model: an overflowing capacity first, else the
  // largest cell Fourier number k·dt/(rho·cp·dx²) (cells too thin for their conductivity).
  const kv::envelope::Discretization disc = kv::envelope::discretize(layers);
  // An index one past the end means no layer was found; it survives only when the list is empty,
  // and the message then stops at the construction's name.
  size_t worst = layers.size();
  double worst_fo = -1.0;
  bool capacity = false;
  for (size_t l = 0; l < layers.size(); ++l) {
    const kv::envelope::Layer& x = layers[l];
    const double dx = x.thickness / disc.nodes_per_layer[l];
    const double cap = x.rho * x.cp * dx;
    // Ends the search at once, so an overflowing capacity outranks any Fourier number seen in
    // earlier layers.
    if (!std::isfinite(x.rho * x.cp)) {
      worst = l;
      capacity = true;
      break;
    }
    // Example: k = 1, rho·cp = 1e6 and dx = 0.01 m give cap = 1e4 and fo = 300 / (1e4 · 0.01) = 3.
    const double fo = (x.k * kStepS) / (cap * dx);
    // The negated comparison also lets a NaN through. It is stored as HUGE_VAL, because a stored
    // NaN would make every later layer win the comparison.
    if (!(fo <= worst_fo)) worst = l, worst_fo = std::isnan(fo) ? HUGE_VAL : fo;
  }
  std::string msg = "the conduction response of " + std::string(what) + " is not finite";
  if (worst < layers.size()) {
    const kv::envelope::Layer& x = layers[worst];
    msg += text::format_msg(
        ": layers[{}] (thickness_m = {}, k_w_mk = {}, rho_kg_m3 = {}, cp_j_kgk = {}) is beyond the slab model, {}",
        worst, x.thickness, x.k, x.rho, x.cp,
        capacity ? "its heat capacity rho_kg_m3 * cp_j_kgk overflows"
                 : "its thickness_m gives cells too thin for its conductivity");
  }
  throw ValueError(msg);
}

ResponseSeries response_series(SlabRun& slab, long long n_terms, const std::function<double()>& u_value) {
  // Adding 1 to the largest long long would be signed overflow, which is undefined, so it is
  // refused first.
  if (n_terms == std::numeric_limits<long long>::max()) throw std::length_error("n_terms + 1 hours");
  // The extra hour is the pulse hour itself: 12 terms need 13 samples. With n_terms = -1 this is
  // zero, which check_count accepts and the later IndexError reports.
  const long long n_hours = n_terms + 1;
  check_count(n_hours);
  ResponseSeries r;
  r.y = sampled_run(slab, static_cast<size_t>(n_hours), true);
  r.z = sampled_run(slab, static_cast<size_t>(n_hours), false);
  const double u = u_value();
  // Placed after both runs and u_value, so an error thrown by any of these is seen first. It also
  // protects the indexing below, where n_terms = -1 would become a huge index.
  if (n_hours == 0) throw IndexError("index -1 is out of bounds for axis 0 with size 0");
  const size_t last = static_cast<size_t>(n_terms);
  // The last term takes whatever the sum lacks. Example: y = {-0.1, -0.2, -0.1} and u = 0.5 sum to
  // -0.4, so -0.1 is added and the last term becomes -0.2. A steady outdoor temperature then gives
  // exactly the U-value loss, up to rounding.
  r.y[last] = r.y[last] + (-u - kv::num::pairwise_sum(r.y));
  // Closed to +u in the same way; ctf_flux uses z through its sum alone, so this total is what
  // matters there.
  r.z[last] = r.z[last] + (u - kv::num::pairwise_sum(r.z));
  return r;
}

// Three loops share the counter `hour`. With 13 terms and 26 hours, the first covers hours 0 to
// 11, the second 12 to 23 in blocks of four, and the last 24 and 25. For closed series and a
// constant t_ext the result is U·(t_int - t_ext): 0.5 · (20 - 0) = 10 W/m².
std::vector<double> ctf_flux(std::span<const double> y, std::span<const double> z, std::span<const double> t_ext,
                             double t_int) {
  const size_t n = t_ext.size();
  std::vector<double> q(n, 0.0);
  const double z_sum = kv::num::pairwise_sum(z);
  const size_t m = y.size();
  // The indoor temperature is constant, so its whole history reduces to one product that every
  // hour shares.
  const double zt = t_int * z_sum;
  size_t hour = 0;
  // Hours whose history starts before the series: the first hour stands in.
  for (; hour < n && hour + 1 < m; ++hour) {
    double acc = 0.0;
    // The test j <= hour must come before the subtraction, since hour - j is unsigned and would
    // wrap.
    for (size_t j = 0; j < m; ++j) acc = acc + y[j] * (j <= hour ? t_ext[hour - j] : t_ext[0]);
    q[hour] = acc + zt;
  }
  // Four hours at a time, each summed in its own order of terms.
  for (; hour + 4 <= n; hour += 4) {
    // From here on hour >= m - 1, so stepping back by j < m never leaves the series and no clamp
    // is needed.
    const double* t = t_ext.data() + hour;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (size_t j = 0; j < m; ++j) {
      // tj[0] to tj[3] are the temperatures j hours before each of the four hours. Every sum still
      // adds its terms in rising j, so its rounding matches that of the single-hour loops.
      const double* tj = t - static_cast<std::ptrdiff_t>(j);
      a0 = a0 + y[j] * tj[0];
      a1 = a1 + y[j] * tj[1];
      a2 = a2 + y[j] * tj[2];
      a3 = a3 + y[j] * tj[3];
    }
    q[hour] = a0 + zt;
    q[hour + 1] = a1 + zt;
    q[hour + 2] = a2 + zt;
    q[hour + 3] = a3 + zt;
  }
  // The up to three hours left over when the remainder does not fill a block.
  for (; hour < n; ++hour) {
    double acc = 0.0;
    for (size_t j = 0; j < m; ++j) acc = acc + y[j] * t_ext[hour - j];
    q[hour] = acc + zt;
  }
  return q;
}

namespace {

// Windows grouped by what their gain shares: the irradiance depends on the plane
// (azimuth, tilt) and the corrected coefficient on the SHGC, so windows sharing
// either reuse the value of the first (the same function of the same arguments).
struct WindowGroups {
  std::vector<size_t> plane, coeff;        // per window: index of its plane and SHGC
  // Pointers into the caller's span, so the windows must outlive the groups.
  std::vector<const SolarWindow*> planes;  // first window of each plane
  std::vector<double> shgcs;
};

// Numbers planes and SHGC values in order of first appearance, by exact equality. Azimuths 180,
// 180, 90 at one tilt with SHGC 0.4, 0.6, 0.4 give plane = {0, 0, 1} and coeff = {0, 1, 0}. A NaN
// never equals itself, so such a window gets a group of its own.
WindowGroups group_windows(std::span<const SolarWindow> windows) {
  WindowGroups g;
  for (const SolarWindow& w : windows) {
    size_t p = 0;
    while (p < g.planes.size() && !(g.planes[p]->azimuth == w.azimuth && g.planes[p]->tilt == w.tilt)) ++p;
    if (p == g.planes.size()) g.planes.push_back(&w);
    size_t c = 0;
    while (c < g.shgcs.size() && !(g.shgcs[c] == w.shgc)) ++c;
    if (c == g.shgcs.size()) g.shgcs.push_back(w.shgc);
    g.plane.push_back(p);
    g.coeff.push_back(c);
  }
  return g;
}

// Adds to *q the gains of all windows in one hour with the sun at `sun`: for each
// window with irradiance it > 0 on its plane, (area·SHGC(90° - altitude))·it.
class HourGains {
 public:
  // The surface planes do not change with the sun, so they are prepared once here and reused by
  // add for every hour.
  explicit HourGains(const WindowGroups& g) : g_(g), it_(g.planes.size()), eff_(g.shgcs.size()), have_(g.shgcs.size()) {
    for (const SolarWindow* w : g.planes) planes_.push_back(kv::solar::surface_plane(w->azimuth, w->tilt));
  }
  void add(const kv::solar::SunPosition& sun, double ghi, std::span<const SolarWindow> windows, double* q) {
    if (sun.altitude <= 0.0) return;  // night: no plane receives anything
    const kv::solar::SunTrig st = kv::solar::sun_trig(sun);
    for (size_t p = 0; p < planes_.size(); ++p) it_[p] = kv::solar::tilted_irradiance_at(sun, st, planes_[p], ghi);
    // The corrected coefficients depend on the sun's altitude, so those of the previous hour must
    // be dropped.
    std::fill(have_.begin(), have_.end(), 0);
    // Kept so that name_overflow can replay the additions from the same starting value.
    const double before = *q;
    for (size_t k = 0; k < windows.size(); ++k) {
      const double it = it_[g_.plane[k]];
      // A NaN irradiance is not skipped by this comparison and so reaches the sum.
      if (it <= 0.0) continue;
      const size_t c = g_.coeff[k];
      if (!have_[c]) {
        // Computed when the first lit window with this SHGC asks for it, then shared. The angle is
        // measured from the zenith: an altitude of 30° gives 60°.
        eff_[c] = kv::solar::shgc_corrected(g_.shgcs[c], 90.0 - sun.altitude);
        have_[c] = 1;
      }
      *q = *q + (windows[k].area * eff_[c]) * it;
    }
    if (!std::isfinite(*q) && std::isfinite(before)) name_overflow(before, windows);
  }

 private:
  // The hour's gain is not finite: the window whose finite values took it there, if any.
  void name_overflow(double q, std::span<const SolarWindow> windows) const {
    // Repeats the additions of add in the same order. It relies on it_ and eff_ still holding this
    // hour's values, which add has filled for every window that is not skipped here.
    for (size_t k = 0; k < windows.size(); ++k) {
      const double it = it_[g_.plane[k]];
      if (it <= 0.0) continue;
      const double sum = q + (windows[k].area * eff_[g_.coeff[k]]) * it;
      if (!std::isfinite(sum) && std::isfinite(it) && std::isfinite(windows[k].area))
        throw ValueError(text::format_msg("the solar gain through a window of area = {} m² (shgc {}) is not finite",
                                          windows[k].area, windows[k].shgc));
      q = sum;
    }
  }

  // A reference: the groups must outlive this object, so both callers declare theirs first.
  const WindowGroups& g_;
  std::vector<kv::solar::SurfacePlane> planes_;
  // Scratch of the current hour, it_ per plane and eff_ per SHGC group. An eff_ entry is valid
  // only while its have_ flag is set.
  std::vector<double> it_, eff_;
  std::vector<char> have_;
};

}  // namespace

std::vector<double> solar_gains_day(double lat, double day, std::span<const double> ghi_day,
                                    std::span<const SolarWindow> windows) {
  std::vector<double> q(24, 0.0);
  // Returns before ghi_day is looked at, so without windows a short series raises no error.
  if (windows.empty()) return q;
  const WindowGroups g = group_windows(windows);
  HourGains gains(g);
  kv::solar::SunDay sd{};
  for (size_t h = 0; h < 24; ++h) {
    if (h >= ghi_day.size()) index_error(h, ghi_day.size());  // the first window needs every hour
    // Computed after the length check, so an empty ghi_day reports the missing hour before any
    // solar work.
    if (h == 0) sd = kv::solar::sun_day(lat, day);
    gains.add(kv::solar::solar_position(sd, static_cast<double>(h)), ghi_day[h], windows, &q[h]);
  }
  return q;
}

std::vector<double> solar_gains_year(double lat, std::span<const double> ghi, std::span<const SolarWindow> windows) {
  const size_t n = ghi.size();
  std::vector<double> q(n, 0.0);
  if (windows.empty()) return q;
  const WindowGroups g = group_windows(windows);
  HourGains gains(g);
  kv::solar::SunDay sd{};
  for (size_t i = 0; i < n; ++i) {
    // Refreshes the per-day sun data at each multiple of 24. Hour 49 is day 2, hour 1; a last day
    // that is incomplete is handled like the others.
    if (i % 24 == 0) sd = kv::solar::sun_day(lat, static_cast<double>(i / 24));
    gains.add(kv::solar::solar_position(sd, static_cast<double>(i % 24)), ghi[i], windows, &q[i]);
  }
  return q;
}

namespace {
void check_gain(double full_w, const char* field, double density) {
  // Tested before the product, so a density that is itself not finite is reported as a bad field
  // and not as an overflow.
  require_in_interval(density, field, finite_number());
  if (!std::isfinite(full_w))
    throw ValueError(text::format_msg("{} = {} gives an internal gain that is not finite ({} W at full schedule)",
                                      field, density, full_w));
}
}  // namespace

std::vector<double> internal_flux(long long n, double area, double lpd, double epd, double occupancy,
                                  const FractionFn& fraction) {
  check_count(n);
  // The area enters all three products below, so it is checked first; otherwise a bad area would
  // be blamed on the lighting density.
  require_in_interval(area, "floor_area_m2", finite_number());
  check_gain(lpd * area, "lighting_power_density", lpd);
  check_gain(epd * area, "equipment_power_density", epd);
  // Example: 0.05 persons/m² on 100 m² at 75 W each give 375 W at full schedule.
  check_gain((occupancy * area) * kPersonGainW, "occupancy_density", occupancy);
  std::vector<double> q(static_cast<size_t>(n), 0.0);
  for (long long h = 0; h < n; ++h) {
    // Asked once per hour, in rising order, and applied to all three gains. With 100 m², densities
    // of 10 and 5 W/m², 0.05 persons/m² and f = 0.5, the hour gets 500 + 250 + 187.5 = 937.5 W.
    const double f = fraction(h);
    const double lighting = (lpd * area) * f;
    const double equipment = (epd * area) * f;
    const double people = ((occupancy * area) * kPersonGainW) * f;
    const double total = (lighting + equipment) + people;
    // The full-schedule gains are finite by now, so what remains is a bad or huge fraction, or an
    // overflow in adding the three parts.
    if (!std::isfinite(total))
      throw ValueError(text::format_msg(
          "the internal gain of hour {} is not finite: schedule fraction {} with lighting_power_density = {}, "
          "equipment_power_density = {}, occupancy_density = {} over floor_area_m2 = {}",
          h, f, lpd, epd, occupancy, area));
    q[static_cast<size_t>(h)] = total;
  }
  return q;
}

double w_from_rh(double t_db, double rh_pct, const kv::psychrometrics::Constants& k) {
  const double p_ws = kv::psychrometrics::saturated_vapor_pressure(t_db, k);
  const double p_w = (rh_pct / 100.0) * p_ws;
  return kv::psychrometrics::mixing_ratio(p_w, kv::psychrometrics::kPStd, k);
}

namespace {

// The load at t_int (q) and, when h_out is given, the outdoor enthalpy of every hour.
std::vector<double> flux_at(std::span<const double> t_ext, std::span<const double> rh, double t_int,
                            std::span<const double> mdot, double rh_in, const WFn& w, const HFn& h,
                            std::vector<double>* h_out) {
  // The indoor state is the same in every hour, so it is evaluated once, even when t_ext is empty.
  const double w_in = w(t_int, rh_in);
  const double h_in = h(t_int, w_in);
  std::vector<double> q(t_ext.size(), 0.0);
  if (h_out) h_out->resize(t_ext.size());
  for (size_t i = 0; i < t_ext.size(); ++i) {
    // The two length checks are apart on purpose of order: when rh and mdot both end at this hour,
    // rh is reported, and w and h have already run for the hour when mdot is reported.
    if (i >= rh.size()) index_error(i, rh.size());
    const double w_out = w(t_ext[i], rh[i]);
    const double ho = h(t_ext[i], w_out);
    if (i >= mdot.size()) index_error(i, mdot.size());
    // The enthalpies are in kJ/kg, so the factor 1000 gives W: 0.1 kg/s · (60 - 50) · 1000 = 1000
    // W. Outdoor air with less enthalpy than the room gives a negative load.
    q[i] = (mdot[i] * (ho - h_in)) * 1000.0;
    // The flow is blamed only if all factors are finite; a NaN from the weather or the callbacks
    // stays in the result.
    if (!std::isfinite(q[i]) && std::isfinite(mdot[i]) && std::isfinite(ho) && std::isfinite(h_in))
      throw ValueError(text::format_msg("the outdoor-air load of hour {} is not finite: outdoor-air mass flow {} kg/s",
                                        i, mdot[i]));
    if (h_out) (*h_out)[i] = ho;
  }
  return q;
}

// Flow per hour to mass per second: 3600 m³/h at 1.2 kg/m³ is 1.2 kg/s.
std::vector<double> mass_flow(std::span<const double> flow_m3_h, double rho_air) {
  std::vector<double> mdot(flow_m3_h.size());
  for (size_t i = 0; i < mdot.size(); ++i) mdot[i] = (flow_m3_h[i] / 3600.0) * rho_air;
  return mdot;
}

}  // namespace

std::vector<double> ventilation_flux(std::span<const double> t_ext, std::span<const double> rh, double t_int,
                                     std::span<const double> flow_m3_h, double rh_in, double rho_air, const WFn& w,
                                     const HFn& h) {
  return flux_at(t_ext, rh, t_int, mass_flow(flow_m3_h, rho_air), rh_in, w, h, nullptr);
}

std::pair<std::vector<double>, std::vector<double>> ventilation_flux_pair(
    std::span<const double> t_ext, std::span<const double> rh, double t_int_a, double t_int_b,
    std::span<const double> flow_m3_h, double rh_in, double rho_air, const WFn& w, const HFn& h) {
  const std::vector<double> mdot = mass_flow(flow_m3_h, rho_air);
  std::vector<double> h_out;
  // Must come first: it fills h_out and checks the lengths of rh and mdot, which the loop for the
  // second temperature relies on.
  std::vector<double> qa = flux_at(t_ext, rh, t_int_a, mdot, rh_in, w, h, &h_out);
  const double w_in = w(t_int_b, rh_in);
  const double h_in = h(t_int_b, w_in);
  std::vector<double> qb(t_ext.size());
  for (size_t i = 0; i < qb.size(); ++i) qb[i] = (mdot[i] * (h_out[i] - h_in)) * 1000.0;
  return {std::move(qa), std::move(qb)};
}

std::vector<double> dcv_flow(long long n, double design_people, double rp, double ra, double area,
                             const FractionFn& fraction, const PeopleTermFn& people_term) {
  check_count(n);
  std::vector<double> flow(static_cast<size_t>(n), 0.0);
  for (long long k = 0; k < n; ++k) {
    const double f = fraction(k);
    const double term = people_term(design_people * f, design_people, rp);
    // L/s to m³/h: a people term of 50 and 0.3 · 100 = 30 for the area give 80 · 3.6 = 288. The
    // area part does not follow the schedule, so it remains when the fraction is zero.
    flow[static_cast<size_t>(k)] = (term + ra * area) * 3.6;
  }
  return flow;
}

std::vector<double> constant_series(long long n, double value) {
  check_count(n);
  return std::vector<double>(static_cast<size_t>(n), value);
}

namespace {
// numpy.maximum(x, 0.0): NaN stays NaN.
inline double clip0(double x) { return std::isnan(x) ? x : (x > 0.0 ? x : 0.0); }
}  // namespace

// Each value stands for one hour, so W / 1000 summed is kWh. q_cool = {500, -200} and q_heat =
// {300, -1000} give 0.5 + 1.0 = 1.5. The two series are reduced separately and may differ in
// length.
double ventilation_kwh(std::span<const double> q_cool, std::span<const double> q_heat) {
  std::vector<double> c(q_cool.size()), h(q_heat.size());
  for (size_t i = 0; i < c.size(); ++i) c[i] = clip0(q_cool[i]);
  for (size_t i = 0; i < h.size(); ++i) h[i] = clip0(-q_heat[i]);
  const double kwh = kv::num::pairwise_sum(c) / 1000.0 + kv::num::pairwise_sum(h) / 1000.0;
  if (!std::isfinite(kwh) && all_finite(q_cool) && all_finite(q_heat))
    throw ValueError(text::format_msg(
        "the annual ventilation load is not finite ({} kWh) although every hourly load is: the outdoor-air flow "
        "(occupancy_density, fresh_air_rate, floor_area_m2) is too large to sum over a year",
        kwh));
  return kwh;
}

std::vector<double> net_gains(std::span<const double> envelope_loss, std::span<const double> solar,
                              std::span<const double> internal, std::span<const double> ventilation) {
  const size_t n = envelope_loss.size();
  check_same(n, solar.size());
  check_same(n, internal.size());
  check_same(n, ventilation.size());
  std::vector<double> net(n);
  bool bad = false;
  for (size_t i = 0; i < n; ++i) {
    // The loss counts heat leaving the zone, so it alone is negated. Loss 800, solar 300, internal
    // 400 and ventilation -100 give -200 W, a heating need.
    net[i] = ((-envelope_loss[i] + solar[i]) + internal[i]) + ventilation[i];
    bad |= !std::isfinite(net[i]);
  }
  // A second pass, entered only after a non-finite sum, finds the first hour whose four terms are
  // all finite. Hours with a NaN or infinite term are left as they are.
  for (size_t i = 0; bad && i < n; ++i) {
    if (!std::isfinite(net[i]) && std::isfinite(envelope_loss[i]) && std::isfinite(solar[i]) &&
        std::isfinite(internal[i]) && std::isfinite(ventilation[i]))
      throw ValueError(text::format_msg(
          "the net gain of hour {} overflows: envelope loss {} W, solar {} W, internal {} W, ventilation {} W", i,
          envelope_loss[i], solar[i], internal[i], ventilation[i]));
  }
  return net;
}

size_t argmax(std::span<const double> v) {
  if (v.empty()) throw ValueError("attempt to get argmax of an empty sequence");
  size_t best = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    // Comparisons with NaN are false, so without this return a NaN would be passed over, or, at
    // index 0, would block every later value.
    if (std::isnan(v[i])) return i;
    // The strict comparison keeps the earliest of equal values.
    if (v[i] > v[best]) best = i;
  }
  return best;
}

namespace {
// Mirror of argmax, with the same rule for NaN and ties.
size_t argmin(std::span<const double> v) {
  if (v.empty()) throw ValueError("attempt to get argmin of an empty sequence");
  size_t best = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) return i;
    if (v[i] < v[best]) best = i;
  }
  return best;
}

// Called before argmax or argmin so that an empty series raises the reduction's message and not
// theirs.
void check_reducible(std::span<const double> v, const char* op) {
  if (v.empty())
    throw ValueError(std::string("zero-size array to reduction operation ") + op + " which has no identity");
}
}  // namespace

double max_of(std::span<const double> v) {
  check_reducible(v, "maximum");
  return v[argmax(v)];
}

double min_of(std::span<const double> v) {
  check_reducible(v, "minimum");
  return v[argmin(v)];
}

std::pair<long long, long long> design_days(std::span<const double> t) {
  // Whole days only: 50 values make 2 days and the last 2 values are ignored. With fewer than 24
  // there is no mean, and argmax below throws.
  const size_t days = t.size() / 24;
  std::vector<double> means(days);
  for (size_t d = 0; d < days; ++d) means[d] = kv::num::pairwise_sum(t.subspan(24 * d, 24)) / 24.0;
  return {static_cast<long long>(argmax(means)), static_cast<long long>(argmin(means))};
}

std::vector<double> clipped_kw(std::span<const double> net, bool deficit) {
  std::vector<double> out(net.size());
  // Example: a net of -3000 W gives 3 kW with deficit set and 0 without it.
  for (size_t i = 0; i < net.size(); ++i) out[i] = clip0(deficit ? -net[i] : net[i]) / 1000.0;
  return out;
}

DesignPeaks design_peaks(std::span<const double> net_cooling_day, std::span<const double> net_heating_day) {
  DesignPeaks d;
  // Not clipped, unlike cooling_kw: if the largest net value is -500 W the peak is -0.5 kW while
  // every hourly load is 0.
  d.peak_cooling_kw = max_of(net_cooling_day) / 1000.0;
  d.peak_heating_kw = -min_of(net_heating_day) / 1000.0;
  d.peak_hour = argmax(net_cooling_day);
  d.cooling_kw = clipped_kw(net_cooling_day, false);
  d.heating_kw = clipped_kw(net_heating_day, true);
  return d;
}

HourlyProfile hourly_profile(std::span<const double> t_ext, std::span<const double> net_cool,
                             std::span<const double> net_heat, double t_bal_cool, double t_bal_heat) {
  const size_t n = t_ext.size();
  check_same(n, net_cool.size());
  check_same(n, net_heat.size());
  HourlyProfile p;
  p.cooling_kw.resize(n);
  p.heating_kw.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // With balance temperatures of 18 for cooling and 15 for heating, an hour at 16 °C gets
    // neither load, whatever its net gain. A NaN outdoor temperature fails both comparisons and
    // also gives 0.
    p.cooling_kw[i] = (t_ext[i] >= t_bal_cool ? clip0(net_cool[i]) : 0.0) / 1000.0;
    p.heating_kw[i] = (t_ext[i] <= t_bal_heat ? clip0(-net_heat[i]) : 0.0) / 1000.0;
  }
  // Hourly kW values add up directly to kWh.
  p.annual_cooling_kwh = kv::num::pairwise_sum(p.cooling_kw);
  p.annual_heating_kwh = kv::num::pairwise_sum(p.heating_kw);
  if (!(std::isfinite(p.annual_cooling_kwh) && std::isfinite(p.annual_heating_kwh)) && all_finite(p.cooling_kw) &&
      all_finite(p.heating_kw))
    throw ValueError(text::format_msg(
        "the annual loads are not finite (cooling {} kWh, heating {} kWh) although every hourly load is: the "
        "design's gains or losses are too large to sum over a year",
        p.annual_cooling_kwh, p.annual_heating_kwh));
  // Throws for an empty series, so a profile needs at least one hour.
  p.peak_cooling_kw = max_of(p.cooling_kw);
  p.peak_heating_kw = max_of(p.heating_kw);
  return p;
}

namespace {
// A load that is not finite from finite parts is the element's fault: the first such hour.
[[noreturn]] void element_overflow(std::span<const double> q, std::span<const double> inputs_at, std::string_view what,
                                   double u, double area) {
  // Looks for the first hour with a non-finite load and a finite input. The bound hour + 1 < size
  // keeps the scan inside a non-empty q and leaves it on the last hour if none before it matches.
  size_t hour = 0;
  while (hour + 1 < q.size() && (std::isfinite(q[hour]) || !std::isfinite(inputs_at[hour]))) ++hour;
  std::string msg = text::format_msg("the conduction load of {} is not finite in hour {}: area = {} m²",
                                     std::string(what), hour, area);
  // A NaN u marks an element without a U value, as add_opaque passes it; the message then gives
  // the area alone.
  if (!std::isnan(u)) msg += text::format_msg(", u_value = {} W/(m²·K)", u);
  throw ValueError(msg);
}

// Whether a sum leaves the double range from a finite load q and finite inputs; the
// tests stay in one flag so the loops keep their vector form.
inline bool overflows(double q, bool inputs_finite, double sum) {
  // Blames only the addition that first leaves the range: 1e308 + 1e308 is flagged, while a q that
  // was already NaN or infinite is not.
  return !std::isfinite(sum) & std::isfinite(q) & inputs_finite;
}
}  // namespace

// Both branches add the same expression, so they yield the same sums. The checked one throws after
// its loop, when q has already been overwritten.
void add_opaque(std::span<double> q, std::span<const double> flux, double area, std::string_view what, bool checked) {
  check_broadcast(q.size(), flux.size());
  if (!checked) {
    for (size_t i = 0; i < q.size(); ++i) q[i] = q[i] + flux[i] * area;
    return;
  }
  const bool a_ok = std::isfinite(area);
  bool bad = false;
  for (size_t i = 0; i < q.size(); ++i) {
    const double sum = q[i] + flux[i] * area;
    bad |= overflows(q[i], a_ok & std::isfinite(flux[i]), sum);
    q[i] = sum;
  }
  if (bad) element_overflow(q, flux, what, NAN, area);
}

void add_window(std::span<double> q, std::span<const double> t_ext, double t_int, double u, double area,
                std::string_view what, bool checked) {
  if (!checked) {
    // Heat lost is positive: u = 2, 20 °C inside, 0 °C outside and 10 m² add 400 W. t_ext is
    // indexed by q's length and must be at least that long.
    for (size_t i = 0; i < q.size(); ++i) q[i] = q[i] + (u * (t_int - t_ext[i])) * area;
    return;
  }
  const bool ok = std::isfinite(u) && std::isfinite(area) && std::isfinite(t_int);
  bool bad = false;
  for (size_t i = 0; i < q.size(); ++i) {
    const double sum = q[i] + (u * (t_int - t_ext[i])) * area;
    bad |= overflows(q[i], ok & std::isfinite(t_ext[i]), sum);
    q[i] = sum;
  }
  if (bad) element_overflow(q, t_ext, what, u, area);
}

void add_floor(std::span<double> q, double t_int, double t_ground, double u, double area, std::string_view what,
               bool checked) {
  // The ground temperature is constant, so one term serves every hour.
  const double term = (u * (t_int - t_ground)) * area;
  if (!checked) {
    for (size_t i = 0; i < q.size(); ++i) q[i] = q[i] + term;
    return;
  }
  const bool ok = std::isfinite(u) && std::isfinite(area) && std::isfinite(t_int) && std::isfinite(t_ground);
  bool bad = false;
  for (size_t i = 0; i < q.size(); ++i) {
    const double sum = q[i] + term;
    bad |= overflows(q[i], ok, sum);
    q[i] = sum;
  }
  if (bad) {
    // The floor has no hourly input, so zeros stand in for it: every hour then counts as having a
    // finite input, and the search stops at the first non-finite load.
    const std::vector<double> same(q.size(), 0.0);
    element_overflow(q, same, what, u, area);
  }
}

std::vector<double> envelope_loss(size_t n, std::span<const EnvelopeElement> elements, std::span<const double> t_ext,
                                  double t_int, double t_ground) {
  auto sum = [&](bool checked) {
    // Each pass needs a fresh zero vector, since the elements add to what is there.
    std::vector<double> q(n, 0.0);
    for (const EnvelopeElement& e : elements) {
      switch (e.kind) {
        case EnvelopeElement::Opaque: add_opaque(q, e.flux, e.area, e.what, checked); break;
        case EnvelopeElement::Window: add_window(q, t_ext, t_int, e.u, e.area, e.what, checked); break;
        case EnvelopeElement::Floor: add_floor(q, t_int, t_ground, e.u, e.area, e.what, checked); break;
      }
    }
    return q;
  };
  // The tests cost time in every hour, so the plain sum comes first. If the checked repeat throws
  // nothing, the non-finite values came from the inputs and are returned.
  std::vector<double> q = sum(false);
  if (!all_finite(q)) q = sum(true);  // names the element whose sums overflow, if any
  return q;
}

Savings ventilation_savings(double fixed_kwh, double dcv_kwh) {
  const double reduction = fixed_kwh - dcv_kwh;
  // Example: 500 fixed and 350 with demand control give a reduction of 150 kWh, or 30 %. The test
  // on fixed_kwh keeps a zero base from being divided by.
  return {reduction, fixed_kwh > 0.0 ? reduction / fixed_kwh * 100.0 : 0.0};
}

double margin_pct(double provided, double required) { return (checked_div(provided, required) - 1.0) * 100.0; }

bool within_ashrae_55(double pmv) { return -0.5 <= pmv && pmv <= 0.5; }

std::vector<double> negated(std::span<const double> x) {
  std::vector<double> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = -x[i];
  return out;
}

}  // namespace kv::loads
