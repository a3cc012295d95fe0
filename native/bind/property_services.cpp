#include "bind/property_services.hpp"

namespace kv::bind {
namespace {
nb::handle native_ice_pressure;  // phase_equilibrium._NATIVE_ICE_SATURATION_PRESSURE
nb::handle native_permeability;  // porous_media._NATIVE_EFFECTIVE_VAPOR_PERMEABILITY

nb::object getattr_interned(nb::handle obj, const char* name, PyObject*& key) {
  if (!key) key = PyUnicode_InternFromString(name);
  if (!key) throw nb::python_error();
  PyObject* r = PyObject_GetAttr(obj.ptr(), key);
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

nb::object ice_pressure_service(nb::handle m) {
  static PyObject* service = nullptr;
  static PyObject* member = nullptr;
  return getattr_interned(getattr_interned(m, "PhaseEquilibrium", service), "ice_saturation_pressure", member);
}
}  // namespace

void bind_phase_equilibrium(nb::module_& m) {
  nb::module_ pe = nb::module_::import_("kelvane.core.phase_equilibrium");
  if (!native_ice_pressure) native_ice_pressure = pe.attr("_NATIVE_ICE_SATURATION_PRESSURE").inc_ref();
  m.attr("PhaseEquilibrium") = pe.attr("PhaseEquilibrium");
}

void bind_property_services(nb::module_& m) {
  bind_phase_equilibrium(m);
  nb::module_ pm = nb::module_::import_("kelvane.core.porous_media");
  if (!native_permeability) native_permeability = pm.attr("_NATIVE_EFFECTIVE_VAPOR_PERMEABILITY").inc_ref();
  m.attr("PorousMediaTransport") = pm.attr("PorousMediaTransport");
}

nb::object ice_pressure_replacement(nb::handle m) {
  nb::object fn = ice_pressure_service(m);
  if (fn.is(native_ice_pressure)) return nb::object();
  return fn;
}

std::function<double(double)> ice_pressure_override(nb::handle m) {
  nb::object fn = ice_pressure_replacement(m);
  if (!fn.is_valid()) return {};
  return float_function<double>(std::move(fn));
}

std::function<double(double, double, double, double, double, double)> permeability_override(nb::handle m) {
  nb::object fn = m.attr("PorousMediaTransport").attr("effective_vapor_permeability");
  if (fn.is(native_permeability)) return {};
  return float_function<double, double, double, double, double, double>(std::move(fn));
}

nb::object ice_pressure_object(nb::handle m, double T_C) { return ice_pressure_service(m)(T_C); }

}  // namespace kv::bind
