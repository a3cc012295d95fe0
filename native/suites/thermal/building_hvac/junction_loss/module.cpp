// Python face of the thermal-bridge Psi values: BuildingJunctionLoss and
// run_junction_loss, with the 2-D section solver looked up at every use.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "suites/thermal/building_hvac/junction_loss/junction_loss.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kj = kv::bridges;

namespace {
constexpr const char* kModule = "kelvane.suites.thermal.building_hvac.junction_loss";
constexpr const char* kSolver = "kelvane.core.fem_thermal_2d";
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs


nb::object default_psi(nb::handle bridge) {
  // The table is keyed by bridge type, so a type outside its three entries gets 0.1 W/(m·K) and no
  // error.
  return collaborator("_DEFAULT_PSI").attr("get")(bridge.attr("type"), kj::kFallbackPsi);
}

nb::object fem_available() { return kb::import_name(kSolver, "JunctionLoss2D").attr("is_available")(); }

nb::object bridge_psi(nb::handle bridge, nb::handle fem) {
  if (!kb::truth(fem)) return default_psi(bridge);
  // The solver is looked up outside the try block, so an error raised here reaches the caller.
  // Only failures in constructing it, computing or reading the result lead to the tabulated
  // default.
  nb::object solver = kb::import_name(kSolver, "JunctionLoss2D");
  try {
    nb::object r = solver().attr("compute_psi_value")(bridge.attr("geometry_params"), bridge.attr("materials"),
                                                      "use_fem"_a = true);
    // The conversion sits inside the try block so that a result without a psi attribute falls back
    // as well.
    return nb::float_(kb::float_of(r.attr("psi")));
  } catch (nb::python_error& e) {
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they are passed on instead
    // of being turned into a default value.
    if (!e.matches(PyExc_Exception)) throw;
    // str() of both, by the interpreter, so any text (lone surrogates included) shows unchanged.
    nb::object type = bridge.attr("type");
    nb::object text = nb::steal(PyUnicode_FromFormat(kj::kFailedWarningFormat, type.ptr(), e.value().ptr()));
    // Formatting calls str() on both objects, which can itself raise; the null result then means a
    // Python error is already set, and it is thrown on.
    if (!text) throw nb::python_error();
    kb::warn(text);
    return default_psi(bridge);
  }
}

nb::dict run(nb::handle self) {
  nb::object inp = self.attr("_input");
  nb::object listed = inp.attr("junction_losses");
  // None and an empty collection both become an empty list, giving an empty psi dictionary and
  // used_fem False.
  nb::object bridges = (listed.is_none() || !kb::truth(listed)) ? nb::object(nb::list()) : listed;
  nb::dict psi_values;
  nb::object used_fem = nb::borrow(Py_False);
  const bool requested = kb::truth(inp.attr("use_fem_junction_loss"));
  // Availability is asked once per run, and only on request, so the warning below appears at most
  // once however many bridges follow. Going through self lets a subclass replace the test.
  nb::object fem = requested ? self.attr("_fem_available")() : nb::borrow(Py_False);
  if (requested && !kb::truth(fem)) kb::warn(kj::kUnavailableWarning);
  for (nb::handle bridge : nb::iter(bridges)) {
    nb::object psi = self.attr("_bridge_psi")(bridge, fem);
    // Results are keyed by type, so when two bridges share a type the later psi replaces the
    // earlier one.
    psi_values[bridge.attr("type")] = psi;
    // The flag takes the value of `fem` at the first bridge and stays False without bridges. It
    // does not follow individual solver failures: a bridge that fell back to its default still
    // leaves it true.
    if (!kb::truth(used_fem)) used_fem = fem;
  }
  nb::dict out;
  out["junction_loss_psi_values"] = psi_values;
  out["used_fem"] = used_fem;
  return out;
}
}  // namespace

NB_MODULE(junction_loss, m) {
  kb::init_module(m, "Thermal-bridge Psi values (W/(m·K)) from the 2-D section solver, with EN ISO 14683 defaults.", collaborator);
  m.attr("warnings") = nb::module_::import_("warnings");
  kb::import_into(m, "kelvane.data.thermal_data_loader", {"load_key_values"});
  kb::import_into(m, "kelvane.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
  kb::set_all(m, {"BuildingJunctionLoss", "run_junction_loss"});

  nb::object eng = m.attr("load_key_values")("junction_loss_psi_defaults");
  m.attr("_ENG") = eng;
  nb::dict defaults;
  // The defaults are read at import, so a data set lacking one of the keys fails there and not at
  // the first bridge.
  for (const kj::DefaultKey& d : kj::kDefaultKeys) defaults[d.type] = kb::float_of(eng[d.key]);
  m.attr("_DEFAULT_PSI") = defaults;

  kb::PlainClass cls(m, "BuildingJunctionLoss", "Evaluate thermal-bridge linear transmittances.");
  cls.def("__init__", "self, design_input: BuildingHVACInput -> None", [](nb::handle s, nb::handle d) { s.attr("_input") = d; });
  cls.add("run", kb::py_function("run", "self -> dict[str, Any]", kb::impl_function([](nb::handle s) { return run(s); }), kModule,
                                 "BuildingJunctionLoss.run", nb::dict(),
                                 "Psi (W/(m·K)) of every bridge of the design: {'junction_loss_psi_values':\n"
                                 "{type: psi}, 'used_fem': whether the 2-D path was requested and available}."));
  // It is registered as a static method because run calls it on the instance while the function
  // takes no arguments; a plain method would be handed self.
  cls.add("_fem_available",
          kb::static_method(kb::py_function("_fem_available", "", kb::impl_function([]() { return fem_available(); }),
                                       kModule, "BuildingJunctionLoss._fem_available", nb::dict(),
                                       "Whether the 2-D section solver can be used.")));
  cls.add("_bridge_psi",
          kb::py_function("_bridge_psi", "self, bridge, fem",
                          kb::impl_function([](nb::handle, nb::handle b, nb::handle f) { return bridge_psi(b, f); }),
                          kModule, "BuildingJunctionLoss._bridge_psi", nb::dict(),
                          "Psi of one bridge, W/(m·K): the 2-D solver's when fem is set, else (and when\n"
                          "the solver fails, with a warning) the tabulated default."));
  // The methods are all added before build. The description can be a local here because, unlike in
  // the energy module, nothing asks it for its functions afterwards.
  cls.build();

  kb::def_function(m, "run_junction_loss", "design_input: BuildingHVACInput -> dict[str, Any]",
                   [](nb::handle d) { return collaborator("BuildingJunctionLoss")(d).attr("run")(); }, nb::dict(),
                   "Psi values of the design's thermal bridges (BuildingJunctionLoss(design_input).run()).");
}
