#pragma once
// Vertical ground-source borehole fields: ground thermal response (line and
// cylinder sources), single U-tube borehole resistance, peak-load sizing and
// the three-pulse bore length. Lengths in m, resistances in m·K/W, loads in kW.
#include <functional>
#include <optional>
#include <string>

namespace kv::borehole {

inline constexpr double kEulerGamma = 0.5772156649015329;

// Fluid-to-wall resistance of a grouted single U-tube [m·K/W]: inside film and
// pipe wall of the two legs in parallel plus the grout annulus from √2·r_o to r_b.
double borehole_resistance(double borehole_radius_m, double pipe_d_out_m, double pipe_d_in_m,
                           double pipe_k_w_mk, double grout_k_w_mk, double fluid_h_w_m2k);

// Long-time infinite-line-source ground resistance [m·K/W] after time_s seconds.
double ground_resistance_ils(double k, double alpha_m2_s, double borehole_radius_m, double time_s);
// Cylindrical-source ground resistance [m·K/W]: g_factor(α·t/r_b²) / k.
double ground_resistance_cs(double k, double alpha_m2_s, double borehole_radius_m, double time_s);
// Constant-flux cylinder function at the borehole wall, G_cs = 2π·G (dimensionless):
// the integral over the whole half-line (quadrature to b_max, analytic tail beyond).
double g_cs(double fo);
// G-factor of the cylindrical source: integral below Fo = 100, line-source asymptote above.
double g_factor(double fo);
// Extra line-source resistance of a short pulse over a long one [m·K/W].
double short_pulse_resistance(double k, double design_pulse_s, double short_pulse_s);

// Peak-load sizing. The reader returns the named input attribute as a float;
// the optional reader also admits None. Attributes are read in the order the
// computation needs them, so an earlier failure hides later attributes.
struct SizingResult {
  double rb, rg_cooling, rg_heating, r_short;
  double cooling_length, heating_length, required_length;
  bool cooling_governs;
  double depth;
  double boreholes;  // ceil(required / depth), at least 1 (NaN or inf when the length is)
};
SizingResult size_field(const std::function<double(const char*)>& get,
                        const std::function<std::optional<double>(const char*)>& get_opt);

// Three-pulse (Kavanaugh) bore length.
struct ThreePulseInput {
  double qlc_kw, qlh_kw, cop_c, cop_h, plfm, eflh_c_h, eflh_h_h, k_ground_w_mk, alpha_m2_day,
      t_ground_c, t_wi_c, t_wo_c, fsc;
  std::optional<double> rb, capacity_kw, t_wh_c, t_wh_out_c, bore_diameter_m;
  long long years = 10;
  double month_days = 30.0, peak_hours = 4.0;
  std::optional<double> tp_c;
};
struct ThreePulseResult {
  double cooling_length_m, heating_length_m, design_length_m, qcond_kw, qevap_kw, qa_kw, rga, rgm,
      rgst, rb, fsc, plfm, g_f, g_1, g_2, fo_f, fo_1, fo_2;
};
// `default_value(key)` supplies the data-set defaults of R_b and d_b when not given.
ThreePulseResult borefield_length(const ThreePulseInput& in,
                                  const std::function<double(const char*)>& default_value);

}  // namespace kv::borehole
