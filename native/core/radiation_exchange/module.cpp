// Python face of the furnace radiation helpers.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "common/constants.hpp"
#include "radiation_exchange.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace kr = kv::radiation;

namespace {

// One constituent of the flue mapping, 0 when it is absent.
double constituent(nb::handle flue, const char* key) {
  nb::object value = flue.attr("get")(key);
  return value.is_none() ? 0.0 : kb::float_of(value);
}

nb::dict pressure_length(nb::handle flue, nb::handle length, nb::handle p_total_atm) {
  const double l = kb::to_float(length, "L"), p = kb::to_float(p_total_atm, "p_total_atm");
  double total = 0.0;
  for (nb::handle v : nb::iter(flue.attr("values")())) total += kb::float_of(v);
  using PL = kr::PressureLength;
  static const kb::DictFields<PL> kFields{{"p_h2o_atm", &PL::p_h2o_atm}, {"p_co2_atm", &PL::p_co2_atm},
                                          {"p_h2o_L", &PL::p_h2o_L},     {"p_co2_L", &PL::p_co2_L},
                                          {"p_total_L", &PL::p_total_L}};
  return kFields(kr::flue_gas_pressure_length(constituent(flue, "H2O"), constituent(flue, "CO2"), total, l, p));
}

}  // namespace

NB_MODULE(radiation_exchange, m) {
  kb::init_module(m, "Radiative exchange in furnace chambers: Hottel's mean beam length, H2O/CO2 pressure-path lengths of a flue gas, and the weighted-sum-of-grey-gases gas emissivity.");
  kb::set_all(m, {"mean_beam_length", "flue_gas_pressure_length", "gas_emissivity_wsgg"});
  m.attr("_SIGMA") = kv::constants::kSigma;

  kb::def_function(m, "mean_beam_length", "V: float, A: float -> float", [](nb::handle v, nb::handle a) {
    return kr::mean_beam_length(kb::to_float(v, "V"), kb::to_float(a, "A"));
  });
  kb::def_function(
      m, "flue_gas_pressure_length", "flue: Mapping[str, float], L: float, p_total_atm: float = 1.0 -> dict[str, float]",
      [](nb::handle flue, nb::handle l, nb::handle p) { return pressure_length(flue, l, p); });
  kb::def_function(m, "gas_emissivity_wsgg", "T_K: float, p_total_L: float -> float", [](nb::handle t, nb::handle pl) {
    return kr::gas_emissivity_wsgg(kb::to_float(t, "T_K"), kb::to_float(pl, "p_total_L"));
  });

  kb::set_docs(m, {
      {"mean_beam_length",
       "Mean beam length L_e = 3.6·V/A, m, of a gas volume V (m³) bounded by area A (m²)."},
      {"flue_gas_pressure_length",
       "Partial pressures (atm) and pressure-path lengths (atm·m) of H2O, CO2 and their sum for a flue composition over path length L (m) at total pressure p_total_atm; returns a dict."},
      {"gas_emissivity_wsgg",
       "Total emissivity of the flue gas at T_K kelvin (clamped to 600..2400 K) for pressure-path length p_total_L (atm·m), weighted sum of grey gases."},
  });
}
