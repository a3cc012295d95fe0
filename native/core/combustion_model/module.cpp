// Python face of the combustion model: stoichiometric and actual air, flue-gas
// mole fractions, lower heating value and adiabatic flame temperature of a
// mass-fraction fuel composition.
#include <cstring>
#include <string>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "combustion_model.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace kc = kv::combustion;

namespace {

constexpr const char* kConstituents[] = {"C", "H", "O", "N", "S", "ash", "moisture"};

double* slot(kc::Composition& c, const std::string& key) {
  if (key == "C") return &c.C;
  if (key == "H") return &c.H;
  if (key == "O") return &c.O;
  if (key == "N") return &c.N;
  if (key == "S") return &c.S;
  if (key == "ash") return &c.ash;
  if (key == "moisture") return &c.moisture;
  return nullptr;
}

// Reads a mapping constituent -> mass fraction; missing constituents are 0.
kc::Composition read_composition(nb::handle comp) {
  kc::Composition c;
  nb::object items = comp.attr("items")();
  for (nb::handle item : nb::iter(items)) {
    nb::object key = item[0];
    double* target = nullptr;
    std::string constituent;
    if (nb::isinstance<nb::str>(key)) {
      constituent = kb::to_name(key, "composition");
      target = slot(c, constituent);
    }
    if (!target) {
      std::string allowed;
      for (const char* k : kConstituents) allowed += (allowed.empty() ? "" : ", ") + std::string(k);
      kb::raise(PyExc_ValueError, "unknown constituent " + kb::py_repr(key) + " in composition; expected " + allowed);
    }
    const double v = kb::to_float(item[1], "composition");
    kc::check_fraction(constituent, v);
    *target = v;
  }
  kc::check_total(c);
  return c;
}

const kb::DictFields<kc::FlueGas> flue_dict{{"CO2", &kc::FlueGas::co2}, {"H2O", &kc::FlueGas::h2o},
                                            {"SO2", &kc::FlueGas::so2}, {"N2", &kc::FlueGas::n2},
                                            {"O2", &kc::FlueGas::o2}};

}  // namespace

NB_MODULE(combustion_model, m) {
  kb::init_module(m, "Combustion of fuels given by mass composition: stoichiometric and actual air (kg/kg fuel), flue-gas composition, lower heating value (MJ/kg) and adiabatic flame temperature (°C).");
  kb::set_all(m, {"stoichiometric_air", "actual_air", "flue_gas_composition", "lhv_from_composition",
                  "adiabatic_flame_temperature"});

  kb::def_function(m, "stoichiometric_air", "composition: Mapping[str, float] -> float",
                   [](nb::handle comp) { return kc::stoichiometric_air(read_composition(comp)); }, nb::dict(),
                   "Stoichiometric air of complete combustion, kg of dry air per kg of fuel.");
  kb::def_function(
      m, "actual_air", "composition: Mapping[str, float], excess_air_ratio: float -> float",
      [](nb::handle comp, nb::handle alpha) {
        const kc::Composition c = read_composition(comp);
        return kc::actual_air(c, kb::to_float(alpha, "excess_air_ratio"));
      },
      nb::dict(), "Combustion air at excess-air ratio alpha (> 0): alpha * stoichiometric_air, kg/kg.");
  kb::def_function(
      m, "flue_gas_composition", "composition: Mapping[str, float], excess_air_ratio: float -> dict[str, float]",
      [](nb::handle comp, nb::handle alpha) {
        const kc::Composition c = read_composition(comp);
        return flue_dict(kc::flue_gas_composition(c, kb::to_float(alpha, "excess_air_ratio")));
      },
      nb::dict(), "Wet flue-gas mole fractions (CO2, H2O, SO2, N2, O2) of complete combustion, alpha >= 1.");
  kb::def_function(
      m, "lhv_from_composition", "composition: Mapping[str, float], fuel_hf_kj_per_kg: float = 0.0 -> float",
      [](nb::handle comp, nb::handle hf) {
        const kc::Composition c = read_composition(comp);
        return kc::lhv_from_composition(c, kb::to_float(hf, "fuel_hf_kj_per_kg"));
      },
      nb::dict(), "Lower heating value, MJ/kg, from the fuel's enthalpy of formation (kJ/kg); negative for a fuel "
                   "so wet that evaporating its water takes more heat than burning it gives.");
  kb::def_function(
      m, "adiabatic_flame_temperature", "composition: Mapping[str, float], excess_air_ratio: float, T_air: float = 25.0, "
                                        "fuel_hf_kj_per_kg: float = 0.0 -> float",
      [](nb::handle comp, nb::handle alpha, nb::handle t_air, nb::handle hf) {
        const kc::Composition c = read_composition(comp);
        const double a = kb::to_float(alpha, "excess_air_ratio");
        const double t = kb::to_float(t_air, "T_air");
        const double h = kb::to_float(hf, "fuel_hf_kj_per_kg");
        return kc::adiabatic_flame_temperature(c, a, t, h);
      },
      nb::dict(),
      "Adiabatic flame temperature, degrees C, of complete combustion without dissociation.\n\n"
      "`composition` is the fuel's ultimate analysis: a mapping of mass fractions (kg per kg of fuel "
      "as fired) with any of the keys 'C', 'H', 'O', 'N', 'S', 'ash' and 'moisture' (missing ones "
      "count as 0; the fractions are used as given, not renormalised). `excess_air_ratio` is the "
      "actual over the stoichiometric air (>= 1), `T_air` the combustion-air temperature (°C) and "
      "`fuel_hf_kj_per_kg` the fuel's enthalpy of formation (kJ/kg), which sets the lower heating "
      "value. A fuel whose lower heating value is not positive has no flame temperature (ValueError).");
}
