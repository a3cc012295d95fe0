#include "core/chiller_loop/chiller_loop.hpp"

#include <cmath>

#include "common/text.hpp"
#include "numerics/interp.hpp"
#include "common/constants.hpp"

namespace kv::chiller {
namespace {

constexpr double kKelvin = ::kv::constants::kCelsiusOffset;
constexpr double kJ = 1000.0;  // J/kg per kJ/kg

using kv::text::format_msg;

StatePoint point(std::optional<double> T, std::optional<double> P, std::optional<double> h,
                 std::optional<double> s, std::optional<double> x) {
  return StatePoint{T, P, h, s, x};
}

// The result from the specific duties (kJ/kg), the COP and the two pressures (Pa):
// flow and capacities on the design capacity or a 1 kg/s basis, EER with the
// auxiliary powers, pressure ratio and the relative energy-balance residual.
CycleResult performance(const std::string& refrigerant, StatePoints points, double q_evap, double w_comp,
                        double q_reject, double cop, double p_high, double p_low, std::optional<double> Q_evap,
                        double fan_power_kw, double pump_power_kw) {
  const double mdot = Q_evap ? kv::checked_div(*Q_evap, q_evap) : 1.0;
  const double q_evap_kw = q_evap * mdot;
  const double w_comp_kw = w_comp * mdot;
  CycleResult r;
  r.refrigerant = refrigerant;
  r.state_points = std::move(points);
  r.cop = cop;
  r.eer = kv::checked_div(q_evap_kw, (w_comp_kw + fan_power_kw) + pump_power_kw);
  r.cooling_capacity_kw = q_evap_kw;
  r.heating_capacity_kw = q_reject * mdot;
  r.compressor_power_kw = w_comp_kw;
  r.mass_flow_rate_kg_s = mdot;
  r.pressure_ratio = kv::checked_div(p_high, p_low);
  r.q_evap = q_evap;
  r.q_cond = q_reject;
  r.w_comp = w_comp;
  r.energy_balance_residual = kv::checked_div(std::fabs((q_evap + w_comp) - q_reject), q_evap + w_comp);
  r.fan_power_kw = fan_power_kw;
  r.pump_power_kw = pump_power_kw;
  return r;
}

// Compression from the suction state (h_in, s_in) to p_out with isentropic
// efficiency eta: the isentropic discharge 2s, then the actual discharge 2.
struct Compression {
  double h2s, h2, t2, s2;
};
Compression compress(FluidState& st, double h_in, double s_in, double p_out, double eta) {
  st.update(InputPair::PSmass, p_out, s_in);
  const double h2s = st.hmass();
  const double h2 = h_in + (h2s - h_in) / eta;
  st.update(InputPair::HmassP, h2, p_out);
  const double t2 = st.T();
  return {h2s, h2, t2, st.smass()};
}

// Isenthalpic throttling of enthalpy h to p_out: temperature (K), entropy and quality.
struct Throttled {
  double t, s, x;
};
Throttled throttle(FluidState& st, double h, double p_out) {
  st.update(InputPair::HmassP, h, p_out);
  const double t = st.T();
  const double s_out = st.smass();
  return {t, s_out, st.Q()};
}
}  // namespace

double h_sat_vapor(FluidState& st, double t_c) {
  st.update(InputPair::QT, 1.0, t_c + kKelvin);
  return st.hmass();
}

double h_sat_liquid(FluidState& st, double t_c) {
  st.update(InputPair::QT, 0.0, t_c + kKelvin);
  return st.hmass();
}

double p_at_t(FluidState& st, double t_c) {
  st.update(InputPair::QT, 0.0, t_c + kKelvin);
  return st.p();
}

CycleResult solve_subcritical(FluidState& st, const std::string& refrigerant, const SubcriticalInput& in) {
  const double T_evap = in.T_evap, T_cond = in.T_cond;
  const double superheat = in.superheat, subcooling = in.subcooling, eta = in.eta_isentropic;

  if (T_evap >= T_cond)
    throw kv::ValueError(format_msg(
        "T_evap = {} °C >= T_cond = {} °C: evaporating temperature must be below condensing temperature",
        T_evap, T_cond));
  if (!(0.0 < eta && eta <= 1.0))
    throw kv::ValueError(format_msg("eta_isentropic = {} outside (0, 1]: check input", eta));
  if (superheat < 0.1 || subcooling < 0.1)
    throw kv::ValueError(format_msg(
        "superheat = {} K or subcooling = {} K < 0.1 K: single-phase end states require a small degree "
        "of superheat/subcooling",
        superheat, subcooling));

  // Dew-point pressure at the evaporating, bubble-point pressure at the condensing temperature.
  st.update(InputPair::QT, 1.0, T_evap + kKelvin);
  const double p_evap = st.p();
  st.update(InputPair::QT, 0.0, T_cond + kKelvin);
  const double p_cond = st.p();

  const double t_crit = st.T_critical() - kKelvin;
  if (T_cond >= t_crit)
    throw RefrigerantError(format_msg(
        "T_cond = {} °C >= critical temperature {:.1f} °C for {}: subcritical cycle required", T_cond, t_crit,
        refrigerant));

  // 1: evaporator exit, superheated vapour.
  st.update(InputPair::PT, p_evap, (T_evap + kKelvin) + superheat);
  const double h1 = st.hmass();
  const double s1 = st.smass();
  // 2s: isentropic discharge; 2: actual discharge.
  const auto [h2s, h2, t2, s2] = compress(st, h1, s1, p_cond, eta);
  // 3: condenser exit, subcooled liquid.
  st.update(InputPair::PT, p_cond, (T_cond + kKelvin) - subcooling);
  const double h3 = st.hmass();
  const double t3 = st.T();
  // 4: after isenthalpic throttling.
  const auto [t4, s4, x4] = throttle(st, h3, p_evap);

  const double q_evap = (h1 - h3) / kJ;
  const double w_comp = (h2 - h1) / kJ;
  const double q_cond = (h2 - h3) / kJ;
  if (q_evap <= 0.0 || w_comp <= 0.0 || q_cond <= 0.0)
    throw RefrigerantError(format_msg(
        "cycle yields non-positive duty (q_evap={:.1f}, w_comp={:.1f}, q_cond={:.1f} kJ/kg): check temperatures",
        q_evap, w_comp, q_cond));

  const double cop = kv::checked_div(q_evap, w_comp);
  if (cop < 1.0)
    throw kv::ValueError(format_msg("COP = {:.2f} < 1.0: check evaporating temp or compressor efficiency", cop));

  StatePoints points = {
      {"1", point(T_evap + superheat, p_evap, h1, s1, 1.0)},
      {"2", point(t2 - kKelvin, p_cond, h2, s2, std::nullopt)},
      {"2s", point(std::nullopt, p_cond, h2s, s1, std::nullopt)},
      {"3", point(t3 - kKelvin, p_cond, h3, std::nullopt, 0.0)},
      {"4", point(t4 - kKelvin, p_evap, h3, s4, x4)},
  };
  return performance(refrigerant, std::move(points), q_evap, w_comp, q_cond, cop, p_cond, p_evap, in.Q_evap,
                     in.fan_power_kw, in.pump_power_kw);
}

SaturationDome saturation_dome(FluidState& st) {
  const double t_crit_k = st.T_critical();
  const double below_crit = t_crit_k - kKelvin - 1.0;
  const double upper = 80.0 < below_crit ? 80.0 : below_crit;
  SaturationDome d;
  for (double t : kv::num::linspace(-40.0, upper, 60)) {
    double hl, hv, p;
    try {
      hl = h_sat_liquid(st, t);
      hv = h_sat_vapor(st, t);
      p = p_at_t(st, t);
    } catch (const std::exception& e) {
      if (st.is_evaluation_failure(e)) break;
      throw;
    }
    d.h_liquid.push_back(hl);
    d.h_vapor.push_back(hv);
    d.p.push_back(p);
  }
  return d;
}

double co2_optimal_pressure(double t_gc_out_c, double t_evap_c, std::optional<double> t_air_c,
                            std::string_view method) {
  // Air (heat-sink) temperature: a 5 K gas-cooler approach unless given.
  const double t_air = t_air_c ? *t_air_c : t_gc_out_c - 5.0;
  if (method == "liao") return (2.778 - 0.0157 * t_evap_c) * t_gc_out_c + (0.381 * t_evap_c - 9.34);
  if (method == "ge_tassou") {
    if (t_air < 0.0) return 44.97;
    if (t_air <= 20.0) return 1.352 * t_air + 44.34;
    if (t_air <= 27.0) return 75.0;
    return 2.3426 * t_air + 11.541;  // above 27 °C, and NaN
  }
  // Linear in the sum of the air and gas-cooler outlet temperatures.
  if (method == "sawalha") return 2.7 * (t_air + t_gc_out_c) - 6.1;
  // Booster cycle with internal heat exchanger.
  if (method == "chen_gu") return 2.68 * t_gc_out_c - 6.797;
  throw kv::ValueError(format_msg("method '{}' unknown; use liao | ge_tassou | sawalha | chen_gu", method));
}

CycleResult solve_transcritical(FluidState& st, const std::string& refrigerant, double p_crit,
                                const TranscriticalInput& in) {
  const double T_evap = in.T_evap, T_gc_out = in.T_gc_out;
  const double superheat = in.superheat, eta = in.eta_isentropic, ihx = in.ihx_effectiveness;

  if (T_evap >= T_gc_out)
    throw kv::ValueError(format_msg("T_evap = {} °C >= T_gc_out = {} °C", T_evap, T_gc_out));
  if (!(0.0 < eta && eta <= 1.0))
    throw kv::ValueError(format_msg("eta_isentropic = {} outside (0, 1]: check input", eta));
  if (superheat < 0.1) throw kv::ValueError(format_msg("superheat = {} K < 0.1 K", superheat));
  if (!(0.0 <= ihx && ihx < 1.0))
    throw kv::ValueError(format_msg("ihx_effectiveness = {} outside [0, 1)", ihx));

  st.update(InputPair::QT, 1.0, T_evap + kKelvin);
  const double p_evap = st.p();

  const double p_high = in.P_high ? *in.P_high
                                  : co2_optimal_pressure(T_gc_out, T_evap, std::nullopt, in.pressure_method) * 1e5;
  if (p_high <= p_crit)
    throw RefrigerantError(format_msg("P_high = {:.1f} bar <= critical pressure {:.1f} bar: not a transcritical cycle",
                                      p_high / 1e5, p_crit / 1e5));

  // 1: evaporator outlet; 3: gas-cooler outlet.
  const double T_suction = (T_evap + kKelvin) + superheat;
  st.update(InputPair::PT, p_evap, T_suction);
  const double h1 = st.hmass();
  const double t1 = st.T();
  st.update(InputPair::PT, p_high, T_gc_out + kKelvin);
  const double h3 = st.hmass();

  // Internal heat exchanger: the hot stream approaches the suction temperature
  // by the effectiveness; the suction gas takes up what the hot stream gives off.
  double h3i = h3, h1i = h1;
  if (ihx > 0.0) {
    st.update(InputPair::PT, p_high, T_suction);
    const double h3_at_suction = st.hmass();
    h3i = h3 - ihx * (h3 - h3_at_suction);
    h1i = h1 + (h3 - h3i);
  }

  // 1i: compressor inlet; 2s: isentropic discharge; 2: actual discharge; 4: after throttling.
  st.update(InputPair::HmassP, h1i, p_evap);
  const double t1i = st.T();
  const double s1i = st.smass();
  const auto [h2s, h2, t2, s2] = compress(st, h1i, s1i, p_high, eta);
  const auto [t4, s4, x4] = throttle(st, h3i, p_evap);

  const double q_evap = (h1 - h3i) / kJ;
  const double w_comp = (h2 - h1i) / kJ;
  const double q_gc = (h2 - h3) / kJ;
  if (q_evap <= 0.0 || w_comp <= 0.0 || q_gc <= 0.0)
    throw RefrigerantError(format_msg(
        "transcritical cycle yields non-positive duty (q_evap={:.1f}, w_comp={:.1f}, q_gc={:.1f} kJ/kg)", q_evap,
        w_comp, q_gc));

  const double cop = kv::checked_div(q_evap, w_comp);
  if (cop < 0.5) throw kv::ValueError(format_msg("COP = {:.2f} < 0.5: check operating conditions", cop));

  StatePoints points = {
      {"1", point(t1 - kKelvin, p_evap, h1, std::nullopt, 1.0)},
      {"1i", point(t1i - kKelvin, p_evap, h1i, s1i, 1.0)},
      {"2", point(t2 - kKelvin, p_high, h2, s2, std::nullopt)},
      {"2s", point(std::nullopt, p_high, h2s, s1i, std::nullopt)},
      {"3", point(T_gc_out, p_high, h3, std::nullopt, std::nullopt)},
      {"3i", point(std::nullopt, p_high, h3i, std::nullopt, std::nullopt)},
      {"4", point(t4 - kKelvin, p_evap, h3i, s4, x4)},
  };
  return performance(refrigerant, std::move(points), q_evap, w_comp, q_gc, cop, p_high, p_evap, in.Q_evap,
                     in.fan_power_kw, in.pump_power_kw);
}

}  // namespace kv::chiller
