// Python face of the furnace heat recovery: FurnaceRecovery, the air preheater.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "recovery.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace kf = kv::furnace;

namespace {

constexpr const char* kAirPreheater = "air_preheater";
kb::Collaborators collaborator;  // looked up on this module when a call runs


nb::object optional_float(const std::optional<double>& v) { return v ? nb::object(nb::float_(*v)) : nb::none(); }

void init(nb::handle self, nb::handle design_input, nb::handle balance) {
  nb::object type = design_input.attr("heat_recovery_type");
  if (!nb::isinstance<nb::str>(type) || kb::to_name(type, "recovery_type") != kAirPreheater)
    kb::raise(PyExc_ValueError,
              "heat_recovery_type '" + kb::py_str(type) + "' not supported; supported: " + kAirPreheater);
  nb::object data = collaborator("load_key_values")("furnace_engineering");
  self.attr("_input") = design_input;
  self.attr("_balance") = balance;
  self.attr("_recovery_type") = type;
  self.attr("_cp_air") = kb::float_of(data["furnace_cp_air_kj_kgk"]);
  self.attr("_cp_flue") = kb::float_of(data["furnace_cp_flue_kj_kgk"]);
  self.attr("_effectiveness") = kb::float_of(data["furnace_recuperator_effectiveness"]);
}

nb::dict run(nb::handle self) {
  nb::object balance = self.attr("_balance");
  kf::RecuperatorInput in{};
  in.mdot_fuel = kb::float_of(balance["mdot_fuel_kg_s"]);
  in.mdot_flue = kb::float_of(balance["mdot_flue_kg_s"]);
  in.t_flue = kb::float_of(balance["flue_gas_temp"]);
  in.actual_air = kb::float_of(balance["combustion"]["actual_air"]);
  in.t_air = kb::float_of(self.attr("_input").attr("ambient_temp"));
  in.cp_air = kb::float_of(self.attr("_cp_air"));
  in.cp_flue = kb::float_of(self.attr("_cp_flue"));
  in.effectiveness = kb::float_of(self.attr("_effectiveness"));
  const kf::RecuperatorResult r = kf::air_preheater(in);
  nb::dict out;
  out["recovery_heat"] = r.heat;
  out["recovery_type"] = self.attr("_recovery_type");
  out["recovery_effectiveness"] = in.effectiveness;
  out["recovery_air_preheat_temp_c"] = optional_float(r.air_preheat_temp);
  out["recovery_flue_exit_temp_c"] = optional_float(r.flue_exit_temp);
  return out;
}

}  // namespace

NB_MODULE(recovery, m) {
  kb::init_module(m, "Flue-gas heat recovery of a furnace: air preheater, waste-heat boiler or regenerator on the heat balance (FurnaceRecovery).", collaborator);
  kb::import_into(m, "kelvane.data.thermal_data_loader", {"load_key_values"});

  kb::set_all(m, {"FurnaceRecovery", "SUPPORTED_RECOVERY_TYPES"});
  m.attr("SUPPORTED_RECOVERY_TYPES") = nb::make_tuple(kAirPreheater);

  kb::PlainClass cls(m, "FurnaceRecovery",
                     "Flue-gas heat recovery of one furnace design: a counter-flow recuperator\n"
                     "preheating the combustion air.");
  cls.def("__init__", "self, design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, "
                      "balance: Mapping[str, Any] -> None",
          [](nb::handle s, nb::handle d, nb::handle b) { init(s, d, b); });
  cls.def("run", "self -> dict[str, Any]", [](nb::handle s) { return run(s); });
  cls.build();

  kb::set_docs(m, {
      {"FurnaceRecovery.run",
       "Heat recovered from the flue gas (kW), the outlet temperatures (°C) and the fuel saving of the chosen recovery type; returns a dict."},
  });
}
