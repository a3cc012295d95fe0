// Python face of the ice vapour pressure and the sorption isotherms: the plain class
// PhaseEquilibrium whose attributes are static methods over the native functions.
#include "bind/bind.hpp"
#include "bind/elementwise.hpp"
#include "bind/import_name.hpp"
#include "bind/py_ops.hpp"
#include "bind/plain_class.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace pe = kv::phase_equilibrium;

constexpr const char* kModule = "kelvane.core.phase_equilibrium";

namespace {

bool is_mapping(nb::handle obj) {
  if (PyDict_Check(obj.ptr())) return true;
  static nb::object mapping = nb::module_::import_("collections.abc").attr("Mapping");
  return kb::is_instance(obj, mapping);
}

// Model name, constants and temperature of a sorption call, converted in argument order.
pe::SorptionIsotherm isotherm_of(nb::handle model, nb::handle params) {
  if (!PyUnicode_Check(model.ptr())) kb::raise_arg_type("model", "str", model);
  if (!is_mapping(params)) kb::raise_arg_type("params", "dict", params);
  const std::string name = kb::to_name(model, "model");
  return pe::make_isotherm(name, [&](const std::string& key) -> std::optional<double> {
    nb::str k(key.c_str(), key.size());
    const int has = PySequence_Contains(params.ptr(), k.ptr());
    if (has < 0) throw nb::python_error();
    if (!has) return std::nullopt;
    return kb::to_float(kb::get_item(params, k), key.c_str());
  });
}

}  // namespace

NB_MODULE(phase_equilibrium, m) {
  kb::init_module(m, "Vapour-phase equilibria of the freeze-drying models: ice saturation pressure, its inverse, and water-activity sorption isotherms (BET, GAB, Oswin).");
  using namespace nb::literals;

  // Python functions (over the native ones) so that inspect.signature and the stub see them.
  auto function = [&](const char* name, const char* params, nb::object impl, const char* doc) {
    return kb::method_function(kModule, "PhaseEquilibrium", name, params, impl, nb::dict(), doc);
  };
  // The two element-wise functions: a number gives a float, numbers of any shape an array.
  auto elementwise = [&](const char* name, const char* param, nb::object impl, const char* doc) {
    const std::string params =
        std::string(param) + ": " + kb::kElementwiseAnnotation + " -> float | NDArray[np.float64]";
    nb::object fn = kb::method_function(kModule, "PhaseEquilibrium", name, params.c_str(), impl,
                                        kb::elementwise_names(), doc);
    kb::add_overloads(fn, kb::elementwise_overloads(param), kb::elementwise_names());
    return fn;
  };
  nb::object ice_p = elementwise(
      "ice_saturation_pressure", "T_C",
      kb::impl_function([](nb::handle T_C) {
        return kb::scalar_or_array(T_C, "T_C", [](double t) { return pe::ice_saturation_pressure(t); });
      }),
      "Saturation vapour pressure over ice, Pa, at T_C in °C (IAPWS R14-08, continued above 0 °C up to its peak near 962 °C).");
  nb::object ice_t = elementwise(
      "ice_temperature_from_pressure", "P",
      kb::impl_function([](nb::handle P) { return kb::scalar_or_array(P, "P", pe::ice_temperature_from_pressure); }),
      "Temperature in °C at which the vapour pressure over ice equals P in Pa.");
  nb::object aw = function(
      "water_activity_sorption",
      "X: float, model: Literal['gab', 'bet', 'oswin'], params: Mapping[str, float], T_C: float -> float",
      kb::impl_function([](nb::handle X, nb::handle model, nb::handle params, nb::handle T_C) {
        const double x = kb::to_float(X, "X");
        const double t = kb::to_float(T_C, "T_C");
        return pe::water_activity(isotherm_of(model, params), x, t);
      }),
      "Water activity of moisture X (kg/kg dry) on a 'gab', 'bet' or 'oswin' isotherm at T_C in °C.");
  nb::object xm = function(
      "moisture_from_water_activity",
      "a_w: float, model: Literal['gab', 'bet', 'oswin'], params: Mapping[str, float], T_C: float -> float",
      kb::impl_function([](nb::handle a_w, nb::handle model, nb::handle params, nb::handle T_C) {
        const double a = kb::to_float(a_w, "a_w");
        const double t = kb::to_float(T_C, "T_C");
        return pe::moisture_content(isotherm_of(model, params), a, t);
      }),
      "Moisture (kg/kg dry) at water activity a_w on a 'gab', 'bet' or 'oswin' isotherm at T_C in °C.");

  kb::PlainClass cls(m, "PhaseEquilibrium",
                     "Vapour pressure over ice and sorption isotherms, called on the class.");
  cls.add("ice_saturation_pressure", kb::static_method(ice_p))
      .add("ice_temperature_from_pressure", kb::static_method(ice_t))
      .add("water_activity_sorption", kb::static_method(aw))
      .add("moisture_from_water_activity", kb::static_method(xm));
  cls.build();
  m.attr("_NATIVE_ICE_SATURATION_PRESSURE") = ice_p;
  m.attr("_NATIVE_WATER_ACTIVITY_SORPTION") = aw;
  kb::set_all(m, {"PhaseEquilibrium"});
}
