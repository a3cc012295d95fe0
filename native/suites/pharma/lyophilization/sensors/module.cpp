// Python face of the simulated process sensors.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "common/range.hpp"
#include "suites/pharma/lyophilization/sensors/sensors.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;

namespace {
// Plain C++ side of the Python record. The members held as nb::object can carry None, which a
// vector could not; simulate_pat uses that for a missing residual moisture history.
struct Pat {
  std::vector<double> t, ratio, T_probe, T_interface_est;
  nb::object P_capacitance, P_pirani, residual_moisture, metadata;
};
// Null until the module's init creates it. The simulate_pat binding uses it on each call to turn a
// filled Pat into the Python object.
kb::Record<Pat>* record = nullptr;

std::optional<std::vector<double>> optional_array(nb::handle obj) {
  if (obj.is_none()) return std::nullopt;
  return kb::to_vector(obj);
}

// Takes v.size() draws from rng in one call and so advances the generator. The order of the calls
// therefore decides which signal gets which part of a seeded sequence.
void add_noise(nb::handle rng, std::vector<double>& v, double sd) {
  auto draws = kb::to_vector(rng.attr("normal")(0.0, sd, v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += draws[i];
}

// Zero is accepted and means no noise; `name` is the argument name used for the check.
double non_negative_sd(nb::handle h, const char* name) {
  return kv::checked_in_interval(kb::to_float(h, name), name, kv::at_least(0.0));
}
}  // namespace

NB_MODULE(sensors, m) {
  kb::init_module(m, "Simulated process sensors (Pirani/capacitance ratio, product probe) of a freeze-drying run.");
  record = new kb::Record<Pat>("SimulatedPATResult", "kelvane.suites.pharma.lyophilization.sensors");
  record->field("t", &Pat::t, "NDArray[np.float64]")
      .field("ratio", &Pat::ratio, "NDArray[np.float64]")
      .field("T_probe", &Pat::T_probe, "NDArray[np.float64]")
      .field("T_interface_est", &Pat::T_interface_est, "NDArray[np.float64]")
      .field("P_capacitance", &Pat::P_capacitance, "NDArray[np.float64] | None", kb::value(nb::none()))
      .field("P_pirani", &Pat::P_pirani, "NDArray[np.float64] | None", kb::value(nb::none()))
      .field("residual_moisture", &Pat::residual_moisture, "NDArray[np.float64] | None", kb::value(nb::none()))
      .field("metadata", &Pat::metadata, "dict[str, Any]", kb::new_dict());
  record->build(m);

  kb::def_function(
      m, "simulate_pat",
      "result: kelvane.config.pharma_schemas.LyophilizationResult, "
      "inp: kelvane.config.pharma_schemas.LyophilizationInput, *, pirani_gas_factor: float = 1.6, "
      "sample_interval_s: Optional[float] = None, noise_ratio_sd: float = 0.0, "
      "noise_temperature_sd_C: float = 0.0, seed: Optional[int] = None -> SimulatedPATResult",
      [](nb::handle result, nb::handle inp, nb::handle kappa, nb::handle interval, nb::handle sd_ratio,
         nb::handle sd_temp, nb::handle seed) {
        kv::lyo::PatSeries s;
        s.time = kb::to_vector(result.attr("time"));
        s.T_front = kb::to_vector(result.attr("T_front"));
        s.sublimation_rate = kb::to_vector(result.attr("sublimation_rate"));
        s.chamber_pressure = kb::to_vector(result.attr("chamber_pressure_actual"));
        // Either history may be None. Without T_bottom the simulated probe follows the sublimation
        // front temperature instead.
        s.T_bottom = optional_array(result.attr("T_bottom"));
        s.residual_moisture = optional_array(result.attr("residual_moisture"));
        nb::object md = result.attr("metadata");
        kv::lyo::PatSettings cfg;
        cfg.pirani_gas_factor = kb::to_float(kappa, "pirani_gas_factor");
        // None leaves the optional empty, which keeps the signals on the result's own times.
        if (!interval.is_none()) cfg.sample_interval_s = kb::to_float(interval, "sample_interval_s");
        // The value recorded in the result's metadata wins over the one on the input. The fallback
        // is evaluated before the lookup, so `inp` needs the attribute even when the metadata has
        // the key.
        cfg.vial_cross_section_m2 = kb::to_float(md.attr("get")("vial_cross_section_m2", inp.attr("vial_cross_section")));
        cfg.n_vials = kb::to_float(md.attr("get")("n_vials", inp.attr("n_vials")));
        cfg.condenser_pumping_coefficient = kb::to_float(inp.attr("condenser_pumping_coefficient"));
        const double noise_ratio = non_negative_sd(sd_ratio, "noise_ratio_sd");
        const double noise_temp = non_negative_sd(sd_temp, "noise_temperature_sd_C");
        auto sig = kv::lyo::simulate_pat(s, cfg);
        // With both deviations at zero no generator is made, so the seed has no effect on the
        // signals.
        if (noise_ratio > 0.0 || noise_temp > 0.0) {
          nb::object rng = kb::numpy().attr("random").attr("default_rng")(seed);
          // The draws run in the order ratio, probe, interface, and a zero deviation skips its
          // draws. For a fixed seed, switching the ratio noise on therefore also changes the
          // temperature noise.
          if (noise_ratio > 0.0) add_noise(rng, sig.ratio, noise_ratio);
          if (noise_temp > 0.0) {
            add_noise(rng, sig.T_probe, noise_temp);
            add_noise(rng, sig.T_interface_est, noise_temp);
          }
          // P_pirani was computed from the noise-free ratio, so it is rebuilt to keep it equal to
          // ratio times P_capacitance. A ratio of 1.3 with a draw of +0.02 at 10 Pa gives 13.2 Pa
          // instead of 13. This has to come before both pressure vectors are moved out below.
          for (std::size_t i = 0; i < sig.ratio.size(); ++i) sig.P_pirani[i] = sig.ratio[i] * sig.P_capacitance[i];
        }
        Pat p{sig.t, sig.ratio, sig.T_probe, sig.T_interface_est,
              kb::to_numpy(std::move(sig.P_capacitance)), kb::to_numpy(std::move(sig.P_pirani)),
              sig.residual_moisture ? kb::to_numpy(std::move(*sig.residual_moisture)) : nb::none(), nb::dict()};
        nb::dict meta;
        meta["pirani_gas_factor"] = cfg.pirani_gas_factor;
        meta["condenser_conductance_kg_s_Pa"] = sig.condenser_conductance;
        meta["sample_interval_s"] = cfg.sample_interval_s ? nb::object(nb::float_(*cfg.sample_interval_s)) : nb::none();
        meta["primary_drying_end_time_s"] = kb::to_float(result.attr("primary_drying_end_time"));
        meta["seed"] = seed;
        p.metadata = meta;
        return record->to_py(p);
      });
  kb::set_all(m, {"SimulatedPATResult", "simulate_pat"});

  kb::set_docs(m, {
      {"simulate_pat",
       "Process-analytical signals of a process result: Pirani/capacitance ratio, probe and interface temperatures, sampled every sample_interval_s s with optional Gaussian noise; returns a SimulatedPATResult."},
  });
}
