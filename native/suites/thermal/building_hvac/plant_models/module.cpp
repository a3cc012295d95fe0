// Python face of the HVAC system energy model: the frozen record SystemComponentEnergy,
// the plain class HVACSystemEnergyModel (VAV and DOAS topologies) and system_annual_energy.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "core/building_envelope/building_envelope.hpp"
#include "core/building_envelope/envelope_py.hpp"
#include "suites/thermal/building_hvac/energy/hourly_py.hpp"
#include "suites/thermal/building_hvac/plant_models/plant_models.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kp = kv::plant;
namespace ke = kv::envelope;

namespace {

constexpr const char* kModule = "kelvane.suites.thermal.building_hvac.plant_models";
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs


// Native form of the result: record() fills it from a ComponentEnergy, and g_record turns it into
// the Python object.
struct Energy {
  std::string topology;
  double fan_kwh = 0.0;
  double pump_kwh = 0.0;
  double reheat_delivered_kwh = 0.0;
  double thermal_elec_kwh = 0.0;
  double total_elec_kwh = 0.0;
  double hr_effectiveness = 0.0;
};
// Set while the module loads, before any run can reach record(), which dereferences it without a
// null test.
kb::Record<Energy>* g_record = nullptr;
// These names must match the fields registered on g_record, because to_dict reads each one as an
// attribute; their order here is the dictionary's order.
const char* const kFields[] = {"topology",         "fan_kwh",        "pump_kwh",        "reheat_delivered_kwh",
                               "thermal_elec_kwh", "total_elec_kwh", "hr_effectiveness"};

// The design-condition keys, in the order construction reads them.
struct DesignKey {
  // Instance attribute that init sets and that vav or doas reads back.
  const char* attribute;
  const char* key;
};
const DesignKey kDesignKeys[] = {
    {"_supply_dt", "system_supply_dt_c"},      {"_vav_sfp", "system_vav_sfp_w_m3s"},
    {"_doas_sfp", "system_doas_sfp_w_m3s"},    {"_fan_min", "system_fan_min_ratio"},
    {"_pump_w_kw", "system_pump_w_per_kw"},    {"_hr_eff", "system_doas_hr_effectiveness"},
};

double attr_float(nb::handle obj, const char* name) { return kb::to_float(obj.attr(name)); }

// ------------------------------------------------------------ construction

void check_arguments(nb::handle hourly_loads, nb::handle thermal_elec_kwh, double* thermal) {
  *thermal = kb::to_float(thermal_elec_kwh, "thermal_elec_kwh");
  // The electricity figure is converted and range-checked before the dictionary's type is tested,
  // so its error wins when both arguments are bad.
  kp::check_thermal_elec(*thermal);
  kb::check_exact_type(hourly_loads, reinterpret_cast<PyObject*>(&PyDict_Type), "hourly_loads", "dict");
}

void init(nb::handle self, nb::handle design_input, nb::handle hourly_loads, nb::handle thermal_elec_kwh) {
  double thermal = 0.0;
  // Checked before the first attribute is set, so a rejected argument leaves no partly filled
  // model.
  check_arguments(hourly_loads, thermal_elec_kwh, &thermal);
  self.attr("_input") = design_input;
  self.attr("_loads") = hourly_loads;
  self.attr("_thermal_elec") = thermal;
  // Looked up on the module at each construction, so the design conditions are read anew for every
  // model.
  nb::object data = collaborator("load_key_values")("hvac_design_conditions");
  for (const DesignKey& k : kDesignKeys) self.attr(k.attribute) = kb::float_of(kb::get_item(data, k.key));
}

nb::object run(nb::handle self) {
  nb::object input = self.attr("_input");
  // The topology is chosen at run time, from the stored input's current system_type. The methods
  // are called as Python attributes, so a subclass that overrides _vav or _doas gets its own
  // version run.
  if (kb::compare(input.attr("system_type"), nb::str("vav"), Py_EQ)) return self.attr("_vav")();
  if (kb::compare(input.attr("system_type"), nb::str("doas"), Py_EQ)) return self.attr("_doas")();
  // Formatted by the interpreter, so any text (a lone surrogate too) reaches the message.
  nb::object msg = nb::str("system_type '{}' has no component model; use 'vav' or 'doas'")
                       .attr("format")(input.attr("system_type"));
  // Raises, so the function needs no return value on this path.
  kb::raise_str(PyExc_ValueError, msg);
}

// ------------------------------------------------------------ topologies

struct HourlyLoads {
  std::vector<double> cooling, heating;
};
HourlyLoads hourly_loads(nb::handle self) {
  nb::object loads = self.attr("_loads");
  HourlyLoads h;
  h.cooling = kv::energy::py::hourly_series(kb::get_item(loads, "hourly_cooling_load_kw"));
  // Cooling has to be read first, because its length is passed to the heating conversion.
  h.heating = kv::energy::py::indexed_series(kb::get_item(loads, "hourly_heating_load_kw"), h.cooling.size());
  return h;
}

nb::object record(nb::handle self, const char* topology, const kp::ComponentEnergy& e, double hr_effectiveness) {
  Energy r;
  r.topology = topology;
  r.fan_kwh = e.fan_kwh;
  r.pump_kwh = e.pump_kwh;
  r.reheat_delivered_kwh = e.reheat_delivered_kwh;
  r.thermal_elec_kwh = attr_float(self, "_thermal_elec");
  // Reheat stays out of the total: fan 100, pump 50 and thermal 1000 kWh give 1150 kWh whatever
  // the reheat is.
  r.total_elec_kwh = kp::total_elec_kwh(e, r.thermal_elec_kwh);
  r.hr_effectiveness = hr_effectiveness;
  return g_record->to_py(r);
}

nb::object vav(nb::handle self) {
  const HourlyLoads h = hourly_loads(self);
  const double peak = kb::float_of(kb::get_item(self.attr("_loads"), "peak_cooling_load_kw"));
  kp::PlantDesign d{};
  // The two constants come from the module at each call, so a value changed there affects the next
  // run. As an example of the sizing, a 100 kW peak at 10 K needs 100 * 1000 / (1.206 * 1000 * 10)
  // = 8.29 m³/s.
  d.rho_cp_kj_m3k = kb::to_float(collaborator("_RHO_CP"));
  d.w_per_kw = kb::to_float(collaborator("_W_PER_KW"));
  d.supply_dt_k = attr_float(self, "_supply_dt");
  d.vav_sfp = attr_float(self, "_vav_sfp");
  d.fan_min_ratio = attr_float(self, "_fan_min");
  d.pump_w_per_kw = attr_float(self, "_pump_w_kw");
  // VAV has no heat recovery figure to report, so the last argument is 0.0.
  return record(self, "vav", kp::vav_energy(h.cooling, h.heating, peak, d), 0.0);
}

// Full power of the outdoor-air fan, kW, from the design input's fresh-air rate.
double doas_fan_kw(nb::handle self, nb::handle input) {
  const double area = kb::to_float(input.attr("floor_area_m2"), "floor_area_m2");
  const double density = kb::to_float(input.attr("occupancy_density"), "occupancy_density");
  // Every unit other than "per_person" is treated as a rate per m². For 1000 m² at 0.1 persons per
  // m² and 30 m³/h each, the flow is 3000 m³/h or 0.833 m³/s; at 1200 W per m³/s the fan draws 1
  // kW.
  const bool per_person = kb::compare(input.attr("fresh_air_unit"), nb::str("per_person"), Py_EQ);
  const double rate = kb::to_float(input.attr("fresh_air_rate"), "fresh_air_rate");
  return kp::doas_fan_full_kw(area, density, per_person, rate, attr_float(self, "_doas_sfp"));
}

// Both pointers hold references taken at module load and serve only for identity comparison in
// lighting_of.
PyObject* g_envelope_class = nullptr;   // kelvane.core.building_envelope.EnvelopeModel
PyObject* g_internal_loads = nullptr;   // and its own internal_loads

// The hourly lighting fraction of `env`: the C++ schedule while env is the package's
// EnvelopeModel with its own internal_loads, else env.internal_loads called through
// Python once per hour.
std::function<double(long long)> lighting_of(nb::handle env, nb::handle tpl, size_t n_hours) {
  nb::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(env.ptr()));
  // All three tests are needed: the first excludes subclasses, the second a method replaced on the
  // class, the third one set on the instance. If any fails, the Python method must be used so that
  // the replacement takes effect.
  const bool native = cls.ptr() == g_envelope_class && cls.attr("internal_loads").ptr() == g_internal_loads &&
                      !kb::contains(env.attr("__dict__"), nb::str("internal_loads"));
  // With no hours doas_energy never calls the function, so a constant stands in and the template
  // is not looked at.
  if (native && n_hours == 0) return [](long long) { return 0.0; };
  return kv::envelope::py::lighting_fraction(env, tpl, native);
}

nb::object doas(nb::handle self) {
  const HourlyLoads h = hourly_loads(self);
  nb::object input = self.attr("_input");
  // Loads and fan power are worked out before the city is loaded, so bad input there raises first.
  const double fan_kw = doas_fan_kw(self, input);
  nb::object envelope_model = kb::import_name("kelvane.core.building_envelope", "EnvelopeModel");
  nb::object load_city = kb::import_name("kelvane.core.weather_data", "load_city");
  nb::object env = envelope_model(load_city(input.attr("city")));
  const kp::ComponentEnergy e =
      kp::doas_energy(h.cooling, h.heating, fan_kw, attr_float(self, "_pump_w_kw"),
                      lighting_of(env, input.attr("schedule_template"), h.cooling.size()));
  // The effectiveness is only reported; it does not enter the fan, pump or total figures.
  return record(self, "doas", e, attr_float(self, "_hr_eff"));
}

nb::dict to_dict(nb::handle rec) {
  nb::dict d;
  for (const char* f : kFields) d[f] = rec.attr(f);
  return d;
}

}  // namespace

NB_MODULE(plant_models, m) {
  kb::init_module(m, "System-level HVAC annual energy (fan / pump / reheat / thermal split).", collaborator);
  m.attr("np") = nb::module_::import_("numpy");
  // Places load_key_values on this module, where init finds it through collaborator.
  kb::import_into(m, "kelvane.data.thermal_data_loader", {"load_key_values"});
  kb::import_into(m, "kelvane.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
  // The records module has already loaded the envelope component (it validates schedule
  // names against it); the DOAS run still binds EnvelopeModel afresh at every call.
  nb::object envelope_model = nb::module_::import_("kelvane.core.building_envelope").attr("EnvelopeModel");
  // The extra reference keeps the class alive after the local handle goes, so the stored pointer
  // stays valid for comparison.
  g_envelope_class = envelope_model.inc_ref().ptr();
  g_internal_loads = envelope_model.attr("internal_loads").inc_ref().ptr();
  // Volumetric heat capacity of air in kJ/(m³·K), read back by vav at each call.
  m.attr("_RHO_CP") = 1.206;
  m.attr("_W_PER_KW") = 1000.0;

  kb::set_all(m, {"HVACSystemEnergyModel", "SystemComponentEnergy"});

  g_record = new kb::Record<Energy>("SystemComponentEnergy", kModule);
  g_record->field("topology", &Energy::topology, "str")
      .field("fan_kwh", &Energy::fan_kwh, "float")
      .field("pump_kwh", &Energy::pump_kwh, "float")
      .field("reheat_delivered_kwh", &Energy::reheat_delivered_kwh, "float")
      .field("thermal_elec_kwh", &Energy::thermal_elec_kwh, "float")
      .field("total_elec_kwh", &Energy::total_elec_kwh, "float")
      .field("hr_effectiveness", &Energy::hr_effectiveness, "float", kb::value(nb::float_(0.0)))
      .frozen()
      .def("to_dict", "self -> dict[str, Any]", &to_dict, "The seven fields as a new dictionary, in field order.");
  // The record type has to be built here, before vav or doas can return an instance of it.
  g_record->build(m).attr("__doc__") = "Annual system component energy split.";

  kb::PlainClass cls(m, "HVACSystemEnergyModel", "Component-level annual energy for a VAV / DOAS system topology.");
  cls.def("__init__", "self, design_input: BuildingHVACInput, hourly_loads: dict[str, Any], "
                      "thermal_elec_kwh: float -> None",
          "Model of a design input, the full-year hourly loads dictionary and the thermal-plant\n"
          "electricity in kWh; reads the system_* design conditions.",
          [](nb::handle self, nb::handle di, nb::handle loads, nb::handle thermal) { init(self, di, loads, thermal); });
  cls.def("run", "self -> SystemComponentEnergy", "Component energy (SystemComponentEnergy) of the design input's system_type.",
          [](nb::handle self) { return run(self); });
  // The names _vav and _doas must stay as they are, because run looks them up by attribute.
  cls.def("_vav", "self", "VAV: cube-law supply fan, pumps, reheat of the heating load.",
          [](nb::handle self) { return vav(self); });
  cls.def("_doas", "self", "DOAS: outdoor-air fan in occupied hours, pumps, no reheat.",
          [](nb::handle self) { return doas(self); });
  cls.build();

  kb::def_function(
      m, "system_annual_energy", "design_input: BuildingHVACInput, hourly_loads: dict[str, Any], "
                                 "thermal_elec_kwh: float -> dict[str, Any]",
      [](nb::handle di, nb::handle loads, nb::handle thermal) {
        double t = 0.0;
        // Arguments are checked before the class is looked up. The converted value is dropped,
        // since the constructor receives the original object and converts it again.
        check_arguments(loads, thermal, &t);
        // Goes through the module's current HVACSystemEnergyModel rather than calling init and run
        // directly, so a class substituted on the module is honoured.
        return collaborator("HVACSystemEnergyModel")(di, loads, thermal).attr("run")().attr("to_dict")();
      },
      nb::dict(), "Convenience: component-level annual energy as a dict.");
}
