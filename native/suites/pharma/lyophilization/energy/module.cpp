// Python face of the batch energy balance.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "suites/pharma/lyophilization/energy/energy.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;

namespace {
struct Record {
  double E_total_kWh, E_shelf_heating_kWh, E_condenser_kWh, E_freezing_kWh, E_vacuum_kWh, E_auxiliary_kWh;
  double water_removed_kg, cycle_time_h;
};
kb::Record<Record>* record = nullptr;

nb::object meta(nb::handle md, const char* key, nb::handle dflt) { return md.attr("get")(key, dflt); }
}  // namespace

NB_MODULE(energy, m) {
  kb::init_module(m, "Batch energy of a freeze-drying run.");
  record = new kb::Record<Record>("BatchEnergyResult", "kelvane.suites.pharma.lyophilization.energy");
  record->field("E_total_kWh", &Record::E_total_kWh, "float")
      .field("E_shelf_heating_kWh", &Record::E_shelf_heating_kWh, "float")
      .field("E_condenser_kWh", &Record::E_condenser_kWh, "float")
      .field("E_freezing_kWh", &Record::E_freezing_kWh, "float")
      .field("E_vacuum_kWh", &Record::E_vacuum_kWh, "float")
      .field("E_auxiliary_kWh", &Record::E_auxiliary_kWh, "float")
      .field("water_removed_kg", &Record::water_removed_kg, "float")
      .field("cycle_time_h", &Record::cycle_time_h, "float")
      .frozen()
      .def("to_dict", "self -> dict[str, float]", [](nb::handle self) {
        return nb::module_::import_("dataclasses").attr("asdict")(self);
      }, "The result's fields as a plain dict (dataclasses.asdict).");
  record->build(m);

  kb::def_function(
      m, "batch_energy",
      "result: kelvane.config.pharma_schemas.LyophilizationResult, "
      "inp: kelvane.config.pharma_schemas.LyophilizationInput, *, vacuum_pump_power_kW: float = 1.5, "
      "auxiliary_power_kW: float = 0.5, heater_efficiency: float = 0.9, "
      "carnot_fraction: float = 0.45, heat_rejection_temperature_C: float = 35.0, "
      "approach_K: float = 5.0 -> BatchEnergyResult",
      [](nb::handle result, nb::handle inp, nb::handle pump, nb::handle aux, nb::handle eff, nb::handle carnot,
         nb::handle t_rej, nb::handle approach) {
        kv::lyo::BatchEnergyInput in;
        const auto time = kb::to_vector(result.attr("time"));
        const auto rate = kb::to_vector(result.attr("sublimation_rate"));
        if (time.size() != rate.size()) throw kv::ValueError("time and sublimation_rate must have the same length.");
        in.time_s = time;
        in.sublimation_rate = rate;
        nb::object md = result.attr("metadata");
        in.total_cycle_time_s = kb::to_float(result.attr("total_cycle_time"));
        in.freezing_duration_s = kb::to_float(meta(md, "freezing_duration_s", nb::float_(0.0)));
        in.initial_product_temperature_C = kb::to_float(
            meta(md, "initial_product_temperature_C", inp.attr("initial_product_temperature")));
        in.vial_cross_section_m2 = kb::to_float(meta(md, "vial_cross_section_m2", inp.attr("vial_cross_section")));
        in.n_vials = kb::to_float(meta(md, "n_vials", inp.attr("n_vials")));
        in.sublimation_enthalpy_J_kg = kb::to_float(inp.attr("sublimation_enthalpy"));
        in.condenser_temperature_C = kb::to_float(inp.attr("condenser_temperature"));
        in.loading_temperature_C = kb::to_float(inp.attr("loading_temperature"));
        in.porosity = kb::to_float(inp.attr("dried_layer_porosity"));
        nb::object fill = inp.attr("fill_height");
        in.fill_height_m = fill.is_none() ? 0.01 : kb::to_float(fill);
        in.vacuum_pump_power_kW = kb::to_float(pump, "vacuum_pump_power_kW");
        in.auxiliary_power_kW = kb::to_float(aux, "auxiliary_power_kW");
        in.heater_efficiency = kb::to_float(eff, "heater_efficiency");
        in.carnot_fraction = kb::to_float(carnot, "carnot_fraction");
        in.heat_rejection_temperature_C = kb::to_float(t_rej, "heat_rejection_temperature_C");
        in.approach_K = kb::to_float(approach, "approach_K");
        const auto e = kv::lyo::batch_energy(in);
        return record->to_py(Record{e.E_total_kWh, e.E_shelf_heating_kWh, e.E_condenser_kWh, e.E_freezing_kWh,
                                    e.E_vacuum_kWh, e.E_auxiliary_kWh, e.water_removed_kg, e.cycle_time_h});
      });
  kb::set_all(m, {"BatchEnergyResult", "batch_energy"});

  kb::set_docs(m, {
      {"batch_energy",
       "Energy balance of a freeze-drying batch from a process result and its input: shelf heating, condenser refrigeration (Carnot fraction), vacuum pump and auxiliaries, kWh; returns a BatchEnergyResult."},
  });
}
