// Python face of the building design pipeline: loads, annual energy, thermal
// bridges and compliance run in that order on one design input and assembled
// into one validated BuildingHVACResult with the recommended plant capacities.
#include <string>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/py_ops.hpp"
#include "suites/thermal/building_hvac/design/design.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;

namespace {

constexpr const char* kPackage = "kelvane.suites.thermal.building_hvac";
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

// The steps, the result record and _ENG are looked up on the module when a call runs; the
// result class is the records module's as defined now (collaborator.current).

nb::float_ float_item(nb::handle obj, const char* key) { return nb::float_(kb::float_of(kb::get_item(obj, key))); }

nb::object hvac_design(nb::handle design_input, nb::handle standards) {
  // Checked before the first step, so a wrong type fails before any loads are computed. None is
  // passed on and leaves the choice to run_compliance.
  if (!standards.is_none())
    kb::check_exact_type(standards, reinterpret_cast<PyObject*>(&PyList_Type), "standards", "list");
  // The order follows the data: energy needs the loads, and compliance needs both. The thermal
  // bridges depend on the design input alone and feed nothing but the result.
  nb::object loads = collaborator("run_loads")(design_input);
  nb::object energy = collaborator("run_energy")(design_input, loads);
  nb::object bridges = collaborator("run_junction_loss")(design_input);
  nb::object compliance = collaborator("run_compliance")(design_input, loads, energy, standards);

  // The peaks are taken out as doubles because they serve twice, as result fields and as input to
  // the capacity sizing.
  const double peak_cooling = kb::float_of(kb::get_item(loads, "peak_cooling_load_kw"));
  const double peak_heating = kb::float_of(kb::get_item(loads, "peak_heating_load_kw"));
  // Read at each call, so a margin changed in _ENG applies to the next run.
  const double margin = kb::float_of(kb::get_item(collaborator("_ENG"), "equipment_sizing_margin"));

  // These keywords are the interface to BuildingHVACResult, so a renamed field must be renamed
  // here too.
  nb::kwargs kw;
  kw["peak_cooling_load_kw"] = peak_cooling;
  kw["peak_heating_load_kw"] = peak_heating;
  // The hourly series and the breakdown are handed over as the loads step produced them, without
  // conversion to float.
  kw["hourly_cooling_load"] = kb::get_item(loads, "hourly_cooling_load");
  kw["hourly_heating_load"] = kb::get_item(loads, "hourly_heating_load");
  kw["load_breakdown"] = kb::get_item(loads, "load_breakdown");
  kw["annual_cooling_energy_kwh"] = float_item(energy, "annual_cooling_energy_kwh");
  kw["annual_heating_energy_kwh"] = float_item(energy, "annual_heating_energy_kwh");
  kw["annual_total_energy_kwh"] = float_item(energy, "annual_total_energy_kwh");
  kw["eui_kwh_m2"] = float_item(energy, "eui_kwh_m2");
  // With a margin of 1.2, a peak of 80 kW gives 96 kW and a peak of -5 kW gives 0.
  kw["recommended_chiller_capacity_kw"] = kv::design::recommended_capacity_kw(peak_cooling, margin);
  kw["recommended_boiler_capacity_kw"] = kv::design::recommended_capacity_kw(peak_heating, margin);
  // Read with get(), so a missing key gives None in the result where the other entries would
  // raise.
  kw["junction_loss_psi_values"] = bridges.attr("get")("junction_loss_psi_values");
  kw["compliance"] = kb::get_item(compliance, "compliance");
  kw["compliance_meta"] = kb::get_item(compliance, "compliance_meta");
  return collaborator.current("BuildingHVACResult")(**kw);
}

}  // namespace

NB_MODULE(design, m) {
  kb::init_module(m, "One building design run through loads, annual energy, thermal bridges and compliance.", collaborator);
  const std::string pkg(kPackage);
  // Must precede the _ENG assignment below, which finds load_key_values through the collaborator.
  kb::import_into(m, "kelvane.data.thermal_data_loader", {"load_key_values"});
  // Each step is stored under the exact name that hvac_design asks the collaborator for.
  m.attr("run_compliance") = kb::import_name((pkg + ".compliance").c_str(), "run_compliance");
  m.attr("run_energy") = kb::import_name((pkg + ".energy").c_str(), "run_energy");
  m.attr("run_loads") = kb::import_name((pkg + ".loads").c_str(), "run_loads");
  collaborator.import_into((pkg + ".models").c_str(), {"BuildingHVACInput", "BuildingHVACResult"});
  m.attr("run_junction_loss") = kb::import_name((pkg + ".junction_loss").c_str(), "run_junction_loss");
  kb::set_all(m, {"hvac_design"});
  // The conditions are loaded once, at import; hvac_design then reads the margin from this
  // attribute.
  m.attr("_ENG") = collaborator("load_key_values")("hvac_design_conditions");

  kb::def_function(
      m, "hvac_design", "design_input: BuildingHVACInput, standards: Optional[list[str]] = None -> BuildingHVACResult", &hvac_design, nb::dict(),
      "Run loads, annual energy, thermal bridges and compliance (standards: a list of names, or None for\n"
      "the design's own) on the design input; returns the validated BuildingHVACResult with peaks (kW),\n"
      "annual energies (kWh), EUI (kWh/m²), the verdicts and the recommended chiller and boiler capacities\n"
      "(kW): the peak, 0 when negative, times equipment_sizing_margin of hvac_design_conditions.");
}
