// Python face of the dried-layer resistance: specific_resistance_from_pore_radius and
// dried_layer_resistance over the native core, with the two services looked up on this
// module when a call runs.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/property_services.hpp"
#include "suites/pharma/lyophilization/resistance/resistance.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace rs = kv::lyo::resistance;

namespace {

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

// The services as found on the module now (empty members: the native correlations).
rs::Services services() {
  return {kb::ice_pressure_override(collaborator.module()), kb::permeability_override(collaborator.module())};
}

// str(model) for the unknown-model message; characters UTF-8 cannot carry (lone
// surrogates) are written as backslash escapes.
std::string model_text(nb::handle model) {
  nb::str text(model);
  PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace");
  if (!bytes) throw nb::python_error();
  std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return out;
}

// `model` compared for equality with the three names (any object may be given); its str()
// is taken only to name an unknown one.
rs::ModelName model_arg(nb::handle model) {
  auto equals = [&](const char* name) {
    const int r = PyObject_RichCompareBool(model.ptr(), nb::str(name).ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
  };
  rs::ModelName m;
  m.kind = equals("permeability")     ? rs::Model::Permeability
           : equals("power_law")      ? rs::Model::PowerLaw
           : equals("collapse_aware") ? rs::Model::CollapseAware
                                      : rs::Model::Unknown;
  if (m.kind == rs::Model::Unknown) m.text = model_text(model);
  return m;
}

}  // namespace

NB_MODULE(resistance, m) {
  kb::init_module(m, "Dried-layer mass-transfer resistance of the cake: from pore radius and porosity, and fitted resistance curves Rp(L), in m/s-based SI units.", collaborator);

  kb::bind_property_services(m);

  m.attr("_R_VAPOUR") = rs::kVapourGasConstant;
  m.attr("_COLLAPSE_FACTOR") = rs::kCollapseFactor;
  m.attr("_COLLAPSE_FRACTION") = rs::kCollapseFraction;

  kb::def_function(
      m, "specific_resistance_from_pore_radius", "pore_radius: float, porosity: float, tortuosity: float, temperature: float, pressure: float -> float",
      [](nb::handle r, nb::handle eps, nb::handle tau, nb::handle T, nb::handle P) {
        const double r_ = kb::to_float(r, "pore_radius");
        const double eps_ = kb::to_float(eps, "porosity");
        const double tau_ = kb::to_float(tau, "tortuosity");
        const double T_ = kb::to_float(T, "temperature");
        const double P_ = kb::to_float(P, "pressure");
        return rs::specific_resistance_from_pore_radius(services(), r_, eps_, tau_, T_, P_);
      },
      nb::dict(),
      "Specific resistance R_v T / K_eff of the dried cake, 1/s, from its pore radius (m), porosity and "
      "tortuosity at a temperature (°C) and chamber pressure (Pa).");

  nb::dict defaults;
  defaults["_COLLAPSE_FACTOR"] = m.attr("_COLLAPSE_FACTOR");
  defaults["_COLLAPSE_FRACTION"] = m.attr("_COLLAPSE_FRACTION");
  kb::def_function(
      m, "dried_layer_resistance",
      "X: float, L: float, pore_radius: float, porosity: float, tortuosity: float, "
      "temperature: float, pressure: float, model: Literal[\"permeability\", \"power_law\", "
      "\"collapse_aware\"] = 'permeability', power_law_exponent: float = 1.0, "
      "collapse_resistance_factor: float = _COLLAPSE_FACTOR, "
      "collapse_threshold_fraction: float = _COLLAPSE_FRACTION -> float",
      [](nb::handle X, nb::handle L, nb::handle r, nb::handle eps, nb::handle tau, nb::handle T, nb::handle P,
            nb::handle model, nb::handle n, nb::handle factor, nb::handle fraction) {
        const double X_ = kb::to_float(X, "X");
        const double L_ = kb::to_float(L, "L");
        const double r_ = kb::to_float(r, "pore_radius");
        const double eps_ = kb::to_float(eps, "porosity");
        const double tau_ = kb::to_float(tau, "tortuosity");
        const double T_ = kb::to_float(T, "temperature");
        const double P_ = kb::to_float(P, "pressure");
        rs::ModelOptions opt;
        opt.power_law_exponent = kb::to_float(n, "power_law_exponent");
        opt.collapse_resistance_factor = kb::to_float(factor, "collapse_resistance_factor");
        opt.collapse_threshold_fraction = kb::to_float(fraction, "collapse_threshold_fraction");
        const rs::ModelName name = model_arg(model);
        return rs::dried_layer_resistance(X_, L_, r_, eps_, tau_, T_, P_, name, opt, services());
      },
      defaults,
      "Dried-layer resistance R_p in m/s at thickness X (m) of a fill of height L (m) in the "
      "'permeability', 'power_law' or 'collapse_aware' model.");

  kb::set_all(m, {"specific_resistance_from_pore_radius", "dried_layer_resistance"});
}
