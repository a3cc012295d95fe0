/*
 * Computes borehole and ground resistances and turns them into bore lengths by two separate
 * routes. size_field adds borehole, line-source and short-pulse resistances for each peak and
 * divides by the temperature margin. borefield_length instead evaluates g_factor at three nested
 * times and assigns the differences to the annual, monthly and peak loads. The functions keep no
 * state between calls, and rejected input is reported as ValueError.
 */
#include "suites/thermal/heatpump/borehole_field/borehole_field.hpp"

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/bessel.hpp>

#include <cmath>
#include <numbers>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kv::borehole {
namespace {

constexpr double kPi = std::numbers::pi;

// math.log: a non-positive argument is a domain error; NaN passes through.
double log_checked(double x) {
  if (x <= 0.0) throw ValueError("math domain error");
  return std::log(x);
}

// Integrand of the constant-flux cylinder source at the borehole wall.
double cylinder_integrand(double b, double fo) {
  using boost::math::cyl_bessel_j;
  using boost::math::cyl_neumann;
  const double j0 = cyl_bessel_j(0, b), j1 = cyl_bessel_j(1, b);
  const double y0 = cyl_neumann(0, b), y1 = cyl_neumann(1, b);
  // Near b = 0 the exponential factor behaves as b²·Fo, so the whole integrand falls to zero as
  // (π/2)·Fo·b, although Y0 and Y1 themselves are unbounded there.
  const double num = (1.0 - std::exp(((-b) * b) * fo)) * (y0 * j1 - j0 * y1);
  const double den = (b * b) * (j1 * j1 + y1 * y1);
  return num / den;
}

// Adaptive Gauss-Kronrod (21 points) to QUADPACK's default tolerance 1.49e-8.
double integrate(const std::function<double(double)>& f, double a, double b) {
  using Quad = boost::math::quadrature::gauss_kronrod<double, 21>;
  double err = 0.0;
  // The 15 caps how deep intervals are split, so the integration ends even where the tolerance is
  // not reached.
  return Quad::integrate(f, a, b, 15, 1.49e-8, &err);
}

// Integral of the integrand from b_max to infinity. Past b_max the exponential has
// fallen below e^-64, the Wronskian makes Y0 J1 - J0 Y1 = 2/(pi b) and
// J1^2 + Y1^2 = 2/(pi b) (1 + 3/(8 b^2) - 45/(128 b^4) + ...), so the integrand is
// 1/b^2 (1 - 3/(8 b^2) + 63/(128 b^4) + ...); at b_max >= 40 the next term of the
// integral is below 1e-11.
double cylinder_tail(double b_max) {
  const double b2 = b_max * b_max;
  // Integrated term by term: 3/(8 b^4) gives 1/(8 b_max^3) and 63/(128 b^6) gives 63/(640
  // b_max^5). At b_max = 40 the tail is about 0.024998.
  return (1.0 - (1.0 / 8.0) / b2 + (63.0 / 640.0) / (b2 * b2)) / b_max;
}

}  // namespace

double borehole_resistance(double r_b, double pipe_d_out_m, double pipe_d_in_m, double k_p,
                           double k_g, double h) {
  const double r_o = pipe_d_out_m / 2;
  const double r_i = pipe_d_in_m / 2;
  if (r_b <= r_o) throw ValueError("pipe outer radius must be smaller than the borehole radius");
  // One leg's film resistance is 1/(2π·r_i·h), and two legs in parallel halve it. The 4π in the
  // wall term below contains the same halving.
  const double r_conv = checked_div(1.0, ((2.0 * kPi) * r_i) * h) / 2.0;
  const double r_wall = checked_div(log_checked(checked_div(r_o, r_i)), (4.0 * kPi) * k_p);
  // The two legs are treated as one pipe of equal cross-section, hence √2·r_o. With r_o = 0.016,
  // r_b = 0.065 and k_g = 1.5 this gives ln(2.873)/9.425, about 0.112.
  const double r_grout =
      checked_div(log_checked(checked_div(r_b, std::sqrt(2.0) * r_o)), (2.0 * kPi) * k_g);
  return (r_conv + r_wall) + r_grout;
}

double ground_resistance_ils(double k, double alpha, double r_b, double t) {
  if (t <= 0.0) throw ValueError(text::format_msg("time_s = {} <= 0", t));
  // For alpha = 1e-6, 30 days and r_b = 0.065, x is about 2454; with k = 2 the result is (7.806 -
  // 0.577)/25.13, about 0.288.
  const double x = checked_div((4.0 * alpha) * t, r_b * r_b);
  if (x <= 1.0)
    throw ValueError(text::format_msg(
        "4αt/r_b² = {:.3f} < 1: line-source asymptotic form not valid; use a longer design pulse", x));
  return checked_div(log_checked(x) - kEulerGamma, (4.0 * kPi) * k);
}

double ground_resistance_cs(double k, double alpha, double r_b, double t) {
  if (t <= 0.0) throw ValueError(text::format_msg("time_s = {} <= 0", t));
  // The factors of 4 cancel, leaving α·t/r_b². From Fo = 100 on, g_factor uses the line-source
  // form, so the result then agrees with ground_resistance_ils up to rounding.
  const double fo = checked_div(t * (4.0 * alpha), 4.0 * (r_b * r_b));
  return checked_div(g_factor(fo), k);
}

double g_cs(double fo) {
  if (fo <= 0.0) throw ValueError(text::format_msg("Fourier number Fo = {} <= 0", fo));
  // Every integrand value is NaN then, and so is the integral.
  if (std::isnan(fo)) return fo;
  // At this limit b²·Fo is 64, which makes the exponential negligible. The floor of 40 keeps the
  // tail series accurate and takes over from Fo = 0.04 upward: Fo = 0.01 gives 80, Fo = 1 gives
  // 40.
  const double lim = 8.0 / std::sqrt(fo);
  const double b_max = lim > 40.0 ? lim : 40.0;
  const double integral =
      integrate([fo](double b) { return cylinder_integrand(b, fo); }, 1e-9, b_max) + cylinder_tail(b_max);
  return (2.0 / kPi) * integral;
}

double g_factor(double fo) {
  // At Fo = 100 this is (5.991 - 0.577)/12.566, about 0.431. Zero, negative and NaN values fail
  // the test and are handled by g_cs.
  if (fo >= 100.0) return (std::log(4.0 * fo) - kEulerGamma) / (4.0 * kPi);
  return g_cs(fo) / (2.0 * kPi);
}

double short_pulse_resistance(double k, double t_long, double t_short) {
  if (t_short >= t_long)
    throw ValueError(text::format_msg("design_pulse_s = {} must exceed short_pulse_s = {}", t_long, t_short));
  const double ratio = checked_div(t_long, t_short);
  // This is the difference of two line-source resistances, in which Euler's constant and the
  // borehole radius cancel. 30 days against 6 hours gives ln(120), or about 0.19 at k = 2.
  return checked_div(log_checked(ratio), (4.0 * kPi) * k);
}

SizingResult size_field(const std::function<double(const char*)>& get,
                        const std::function<std::optional<double>(const char*)>& get_opt) {
  SizingResult r{};
  // A given resistance means the pipe, grout and fluid attributes are never read; the borehole
  // radius is still needed for the ground resistance below.
  if (auto rb = get_opt("borehole_resistance_m_kw")) {
    r.rb = *rb;
  } else {
    const double radius = get("borehole_radius_m");
    const double d_out = get("pipe_d_out_m");
    const double d_in = get("pipe_d_in_m");
    const double k_p = get("pipe_k_w_mk");
    const double k_g = get("grout_k_w_mk");
    const double h = get("fluid_h_w_m2k");
    r.rb = borehole_resistance(radius, d_out, d_in, k_p, k_g, h);
  }
  // Both pulses are brought to seconds to match the diffusivity in m²/s.
  const double t_long = get("design_pulse_days") * 86400.0;
  const double t_short = get("short_pulse_hours") * 3600.0;
  {
    const double k = get("ground_k_w_mk");
    const double alpha = get("ground_alpha_m2_s");
    const double radius = get("borehole_radius_m");
    r.rg_cooling = ground_resistance_ils(k, alpha, radius, t_long);
  }
  r.rg_heating = r.rg_cooling;
  r.r_short = short_pulse_resistance(get("ground_k_w_mk"), t_long, t_short);

  const double t_max = get("design_fluid_max_c");
  const double dt_c = t_max - get("ground_temp_c");
  const double t_0 = get("ground_temp_c");
  const double dt_h = t_0 - get("design_fluid_min_c");
  if (dt_c <= 0.0 || dt_h <= 0.0)
    throw ValueError("design fluid temperatures must bracket the ground temperature (t_max > T_0 > t_min)");

  const double q_c = get("peak_cooling_rejection_kw");
  const double f_c = get("running_fraction_cooling");
  // The running fraction scales only the long-pulse ground term. With 10 kW, resistances 0.1,
  // 0.288 and 0.19, a fraction of 0.5 and a 15 K margin, the length is about 289 m.
  r.cooling_length = ((1000.0 * q_c) * ((r.rb + r.rg_cooling * f_c) + r.r_short)) / dt_c;
  const double q_h = get("peak_heating_extraction_kw");
  const double f_h = get("running_fraction_heating");
  r.heating_length = ((1000.0 * q_h) * ((r.rb + r.rg_heating * f_h) + r.r_short)) / dt_h;
  r.required_length = r.heating_length > r.cooling_length ? r.heating_length : r.cooling_length;

  const auto depth = get_opt("borehole_depth_m");
  // A missing depth and an explicit 0 both fall back to 100 m, so the division below never sees
  // zero.
  r.depth = (depth && *depth != 0.0) ? *depth : 100.0;
  r.boreholes = std::ceil(r.required_length / r.depth);
  if (r.boreholes < 1.0) r.boreholes = 1.0;
  r.cooling_governs = r.cooling_length >= r.heating_length;
  return r;
}

ThreePulseResult borefield_length(const ThreePulseInput& in,
                                  const std::function<double(const char*)>& default_value) {
  if (in.qlc_kw <= 0.0 || in.qlh_kw <= 0.0) throw ValueError("block loads must be > 0");
  if (in.cop_c <= 1.0 || in.cop_h <= 1.0) throw ValueError("COP must be > 1");
  // Written as a negated range so that NaN, which fails each comparison, is rejected too.
  if (!(0.0 < in.plfm && in.plfm <= 1.0))
    throw ValueError(text::format_msg("PLFm = {} outside (0, 1]", in.plfm));
  if (in.k_ground_w_mk <= 0.0 || in.alpha_m2_day <= 0.0)
    throw ValueError("ground conductivity / diffusivity must be > 0");
  if (in.fsc <= 0.0) throw ValueError(text::format_msg("Fsc = {} <= 0", in.fsc));
  const double cap = in.capacity_kw ? *in.capacity_kw : (in.qlh_kw > in.qlc_kw ? in.qlh_kw : in.qlc_kw);
  if (cap <= 0.0) throw ValueError("capacity must be > 0");
  const double r_b = in.rb ? *in.rb : default_value("gshp_default_borehole_resistance_w_mk");
  const double d_b = in.bore_diameter_m ? *in.bore_diameter_m : default_value("gshp_bore_diameter_m");

  // Ground loads in W: rejection (negative) at the cooling peak, extraction at the heating peak.
  const double q_cond = (((-in.qlc_kw) * 1000.0) * (1.0 + in.cop_c)) / in.cop_c;
  const double q_evap = ((1000.0 * in.qlh_kw) * (in.cop_h - 1.0)) / in.cop_h;
  const double a_h = (((1000.0 * cap) * (in.cop_h - 1.0)) / in.cop_h) * in.eflh_h_h;
  const double a_c = ((((-cap) * 1000.0) * (1.0 + in.cop_c)) / in.cop_c) * in.eflh_c_h;
  // Spreads the net yearly ground energy over 8760 hours. With 100 kW capacity, COP 4 and 1000
  // hours each way it is about -5.7 kW, a net rejection.
  const double q_a = (a_h + a_c) / 8760.0;

  // Pulse times in days.
  const double y = static_cast<double>(in.years) * 365.0;
  // With the defaults the times are 3680.17, 30.17 and 0.17 days. Dividing 4αt by the squared
  // diameter gives the same Fourier number as αt/r_b².
  const double t_f = (y + in.month_days) + (in.peak_hours / 24.0);
  const double t_1 = t_f - y;
  const double t_2 = in.peak_hours / 24.0;
  const double alpha = in.alpha_m2_day;
  auto fo = [alpha, d_b](double t) { return checked_div((4.0 * alpha) * t, d_b * d_b); };
  const double fo_f = fo(t_f), fo_1 = fo(t_1), fo_2 = fo(t_2);
  const double g_f = g_factor(fo_f), g_1 = g_factor(fo_1), g_2 = g_factor(fo_2);

  const double k = in.k_ground_w_mk;
  const double r_ga = (g_f - g_1) / k;
  const double r_gm = (g_1 - g_2) / k;
  const double r_gst = g_2 / k;
  // The part-load factor scales only the monthly pulse and Fsc only the peak pulse; the annual
  // resistance is paired with q_a instead.
  const double bracket = (r_b + (r_gm * in.plfm)) + (r_gst * in.fsc);

  const double t_g = in.t_ground_c;
  const double t_p = in.tp_c ? *in.tp_c : 0.0;
  const double den_c = (((in.t_wi_c + in.t_wo_c) * 0.5) - t_g) + t_p;
  if (std::fabs(den_c) < 1e-9) throw ValueError("cooling driving potential ≈ 0: check temperatures");
  // The minus sign turns negative rejection loads into a positive length. A negative result, as
  // when net annual extraction outweighs the peak, is set to 0.
  double l_c = (-((q_a * r_ga) + (q_cond * bracket))) / den_c;
  if (0.0 > l_c) l_c = 0.0;

  const double t_in = in.t_wh_c ? *in.t_wh_c : 0.0;
  const double t_out = in.t_wh_out_c ? *in.t_wh_out_c : 5.0;
  // When neither water temperature is given, the mean is 2.5 °C, so 12 °C ground with no t_p
  // leaves a potential of 9.5 K.
  const double den_h = (t_g - ((t_out + t_in) * 0.5)) + t_p;
  if (std::fabs(den_h) < 1e-9) throw ValueError("heating driving potential ≈ 0: check temperatures");
  double l_h = ((q_a * r_ga) + (q_evap * bracket)) / den_h;
  if (0.0 > l_h) l_h = 0.0;

  // Filled by position, so the order must match ThreePulseResult. Condenser load is returned as a
  // positive kW figure, while q_a keeps its sign.
  return ThreePulseResult{l_c,   l_h,     l_h > l_c ? l_h : l_c, -q_cond / 1000.0, q_evap / 1000.0,
                          q_a / 1000.0, r_ga, r_gm, r_gst, r_b, in.fsc, in.plfm, g_f, g_1, g_2,
                          fo_f, fo_1, fo_2};
}

}  // namespace kv::borehole
