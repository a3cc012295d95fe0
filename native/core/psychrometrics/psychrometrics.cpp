#include "core/psychrometrics/psychrometrics.hpp"

#include <cmath>

#include "common/text.hpp"
#include "numerics/roots.hpp"
#include "common/constants.hpp"

namespace kv::psychrometrics {
using kv::text::format_msg;

namespace {
[[noreturn]] void negative_humidity(double w) {
  throw ValueError(format_msg("w = {} < 0: humidity ratio cannot be negative", w));
}
[[noreturn]] void rh_out_of_range(double rh) {
  throw ValueError(format_msg("rh = {} outside [0, 1]: relative humidity must be in [0, 1]", rh));
}
bool rh_in_range(double rh) { return rh >= 0.0 && rh <= 1.0; }
}  // namespace

double ashrae_ln_pws(double t_k, const SatCoeffs& c) {
  const double t2 = t_k * t_k;
  const double t3 = t2 * t_k;
  const double t4 = t3 * t_k;
  return c.c8 / t_k + c.c9 + c.c10 * t_k + c.c11 * t2 + c.c12 * t3 + c.c13 * t4 + c.c14 * std::log(t_k);
}

double saturated_vapor_pressure(double T, const Constants& k) {
  if (!(T >= -100.0 && T <= 200.0)) {
    throw ValueError(format_msg("T = {} °C out of ASHRAE saturation correlation range [-100, 200] °C", T));
  }
  const SatCoeffs& table = T < 0.0 ? k.sat_ice : k.sat_liquid;
  return std::exp(ashrae_ln_pws(T + kv::constants::kCelsiusOffset, table));
}

double saturation_mixing_ratio(double T, double P, const Constants& k) {
  const double p_ws = saturated_vapor_pressure(T, k);
  if (P - p_ws <= 0.0) {
    throw ValueError(format_msg(
        "P = {} Pa <= p_ws = {:.1f} Pa at T = {} °C: pressure must exceed saturation", P, p_ws, T));
  }
  return k.ratio_mw * p_ws / (P - p_ws);
}

double mixing_ratio(double p_w, double P, const Constants& k) {
  if (p_w < 0.0) throw ValueError(format_msg("p_w = {} Pa < 0: vapor pressure cannot be negative", p_w));
  if (P - p_w <= 0.0) throw ValueError(format_msg("P = {} Pa <= p_w = {:.1f} Pa: check pressure inputs", P, p_w));
  return k.ratio_mw * p_w / (P - p_w);
}

double vapor_pressure_from_mixing_ratio(double w, double P, const Constants& k) {
  if (w < 0.0) negative_humidity(w);
  return kv::checked_div(P * w, k.ratio_mw + w);
}

double relative_humidity(double T_db, double w, double P, const Constants& k) {
  const double p_w = vapor_pressure_from_mixing_ratio(w, P, k);
  const double p_ws = saturated_vapor_pressure(T_db, k);
  const double rh = p_w / p_ws;
  if (rh > 1.0001) {
    throw ValueError(format_msg("rh = {:.3f} > 1.0: inconsistent T_db/w input (supersaturated)", rh));
  }
  return 1.0 < rh ? 1.0 : rh;  // a ratio up to 1.0001 reads as saturated; NaN stays NaN
}

double latent_heat_vaporization(double T, const Constants& k) {
  const double c0 = k.hfg[0], c1 = k.hfg[1], c2 = k.hfg[2], c3 = k.hfg[3];
  return c0 + c1 * T + c2 * T * T + c3 * T * T * T;
}

double dew_point(double T_db, double rh, double /*P*/, const Constants& k) {
  if (!rh_in_range(rh)) rh_out_of_range(rh);
  const double p_w = rh * saturated_vapor_pressure(T_db, k);
  if (p_w <= 0.0) return -100.0;
  const double hi = 1.0 > T_db ? 1.0 : T_db;
  // Below 0 °C the residual uses the ice equation, so the root is the frost point.
  return kv::num::brentq([p_w, &k](double t) { return saturated_vapor_pressure(t, k) - p_w; }, -100.0, hi,
                         {1e-9, kv::num::BrentOptions{}.rtol, kv::num::BrentOptions{}.maxiter});
}

double specific_volume(double T_db, double w, double P, const Constants& k) {
  const double t_k = T_db + kv::constants::kCelsiusOffset;
  const double f = 1.0 + 1.6078 * w;
  return kv::checked_div(k.r_dry_air * t_k * f, P);
}

// ------------------------------------------------------------ moist-air states

double wet_bulb_from_w(double T_db, double w, double P, const Constants& k) {
  // Psychrometric balance with a Lewis number of 1.
  auto residual = [T_db, w, P, &k](double t) {
    return saturation_mixing_ratio(t, P, k) - kv::checked_div(k.cp_air * (T_db - t), latent_heat_vaporization(t, k)) -
           w;
  };
  // The upper end lies just above the dry bulb, so saturated air still brackets its root.
  const double lo = T_db - 40.0, hi = T_db + 1e-9;
  try {
    return kv::num::brentq(residual, lo, hi, {1e-9, kv::num::BrentOptions{}.rtol, kv::num::BrentOptions{}.maxiter});
  } catch (const kv::Error& e) {
    if (!e.is(ErrKind::Value)) throw;
    throw WetBulbError(format_msg("wet-bulb solve failed for T_db={} °C, w={:.5f}: check inputs", T_db, w),
                       e.message());
  }
}

namespace {
State make_state(double T_db, double T_wb, double T_dp, double rh, double w, double P, const Constants& k) {
  const double h = enthalpy(T_db, w, k);
  const double v = specific_volume(T_db, w, P, k);
  return {T_db, T_wb, T_dp, rh, w, h, v, kv::checked_div(1.0 + w, v)};
}
}  // namespace

State from_db_w(double T_db, double w, double P, const Constants& k) {
  if (w < 0.0) negative_humidity(w);
  const double rh = relative_humidity(T_db, w, P, k);
  const double T_dp = dew_point(T_db, rh, P, k);
  const double T_wb = wet_bulb_from_w(T_db, w, P, k);
  return make_state(T_db, T_wb, T_dp, rh, w, P, k);
}

State from_db_rh(double T_db, double rh, double P, const Constants& k) {
  if (!rh_in_range(rh)) rh_out_of_range(rh);
  const double p_ws = saturated_vapor_pressure(T_db, k);
  const double w = mixing_ratio(rh * p_ws, P, k);
  const double T_dp = dew_point(T_db, rh, P, k);
  const double T_wb = wet_bulb_from_w(T_db, w, P, k);
  return make_state(T_db, T_wb, T_dp, rh, w, P, k);
}

State from_db_wb(double T_db, double T_wb, double P, const Constants& k) {
  if (T_wb > T_db) {
    throw ValueError(format_msg("wet-bulb T = {} °C > dry-bulb T = {} °C: check sensor inputs", T_wb, T_db));
  }
  const double w_s_wb = saturation_mixing_ratio(T_wb, P, k);
  // The psychrometric balance solved for w; nothing to iterate.
  const double w = w_s_wb - kv::checked_div(k.cp_air * (T_db - T_wb), latent_heat_vaporization(T_wb, k));
  if (w < 0.0) {
    throw ValueError(format_msg("computed humidity ratio w = {:.5f} < 0 at T_db={} °C, T_wb={} °C", w, T_db, T_wb));
  }
  const double rh = relative_humidity(T_db, w, P, k);
  const double T_dp = dew_point(T_db, rh, P, k);
  return make_state(T_db, T_wb, T_dp, rh, w, P, k);
}

// ------------------------------------------------------------------ comfort

double clothing_area_factor(double clo) { return clo <= 0.5 ? 1.0 + 0.2 * clo : 1.05 + 0.1 * clo; }

PmvPpd pmv_ppd(double t_air_c, double t_mrt_c, double v_air, double rh, double met, double clo, double w_mech,
               const Constants& k) {
  const double m = met * k.met_to_wm2;
  const double h_net = m - w_mech;
  const double icl = clo * k.clo_to_m2kw;
  if (!rh_in_range(rh)) rh_out_of_range(rh);
  if (v_air < 0.0) throw ValueError(format_msg("v_air = {} < 0: air velocity cannot be negative", v_air));
  if (met <= 0.0) throw ValueError(format_msg("met = {} <= 0", met));
  if (clo < 0.0) throw ValueError(format_msg("clo = {} < 0", clo));

  const double p_a = rh * saturated_vapor_pressure(t_air_c, k);
  const double f_cl = clothing_area_factor(clo);
  const double t_sk = 35.7 - 0.028 * h_net;
  const double t_r_k = t_mrt_c + kv::constants::kCelsiusOffset;
  const double h_forced = 12.1 * std::sqrt(v_air);

  // Natural against forced convection at clothing temperature t; the larger wins.
  auto h_c = [&](double t) {
    const double h_natural = 2.38 * std::pow(std::fabs(t - t_air_c), 0.25);
    return h_forced > h_natural ? h_forced : h_natural;
  };
  // Radiant plus convective loss from the clothing surface, W/m².
  auto rad_conv = [&](double t) {
    return 3.96e-8 * f_cl * (std::pow(t + kv::constants::kCelsiusOffset, 4.0) - std::pow(t_r_k, 4.0)) + f_cl * h_c(t) * (t - t_air_c);
  };
  auto residual = [&](double t) { return t - (t_sk - icl * rad_conv(t)); };

  double lo = (t_air_c < t_sk ? t_air_c : t_sk) - 5.0;
  double hi = (t_air_c > t_sk ? t_air_c : t_sk) + 5.0;
  for (int i = 0; i < 30; ++i) {
    if (residual(lo) * residual(hi) < 0.0) break;
    lo -= 10.0;
    hi += 10.0;
  }
  const double t_cl =
      kv::num::brentq(residual, lo, hi, {1e-6, kv::num::BrentOptions{}.rtol, kv::num::BrentOptions{}.maxiter});

  const double loss_cl = rad_conv(t_cl);
  const double sweat = 0.42 * (h_net - 58.15);
  const double e_sk = 0.00305 * (5733.0 - 6.99 * h_net - p_a) + (0.0 > sweat ? 0.0 : sweat);
  const double e_res = 1.7e-5 * m * (5867.0 - p_a);
  const double c_res = 0.0014 * m * (34.0 - t_air_c);
  const double l_loss = e_sk + e_res + c_res + loss_cl;
  const double ts = 0.303 * std::exp(-0.036 * m) + 0.028;
  const double pmv = ts * (h_net - l_loss);
  const double ppd = 100.0 - 95.0 * std::exp(-0.03353 * std::pow(pmv, 4.0) - 0.2179 * std::pow(pmv, 2.0));
  return {pmv, ppd};
}

}  // namespace kv::psychrometrics
