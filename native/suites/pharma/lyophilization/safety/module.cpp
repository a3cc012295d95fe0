// Python face of the freeze-drying safety checks: setpoint readers, the four
// checks as SafetyCheck records whose check functions are native, and the
// formatted violation record.
#include <memory>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/property_services.hpp"
#include "bind/py_ops.hpp"
#include "common/range.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "core/stefan_front/native_callables.hpp"
#include "suites/pharma/lyophilization/safety/safety.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace sa = kv::lyo::safety;

namespace {

constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.safety";

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

// Returns a new reference that the caller owns. A null result means Python has already set an
// exception, which python_error picks up.
PyObject* interned(const char* s) {
  PyObject* o = PyUnicode_InternFromString(s);
  if (!o) throw nb::python_error();
  return o;
}

// Attribute names read at each call.
struct Names {
  PyObject* chamber_pressure_profile = interned("chamber_pressure_profile");
  PyObject* shelf_temperature_profile = interned("shelf_temperature_profile");
  PyObject* eutectic_temperature = interned("eutectic_temperature");
  PyObject* condenser_temperature = interned("condenser_temperature");
  PyObject* dried_layer_thermal_conductivity = interned("dried_layer_thermal_conductivity");
  PyObject* sublimation_enthalpy = interned("sublimation_enthalpy");
};
const Names& names() {
  // Built on the first call and not at library load, because interning needs a running
  // interpreter. The references are never released, so the raw pointers stay valid for the life of
  // the process.
  static const Names n;
  return n;
}

// PyObject_GetAttr hands over a new reference, hence steal; borrow would leak one reference per
// read.
nb::object getattr(nb::handle obj, PyObject* name) {
  PyObject* r = PyObject_GetAttr(obj.ptr(), name);
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

// Exact floats take the short path, since checks read fields at each evaluation. Float subclasses,
// ints and other objects go through the general conversion.
double as_double(nb::handle v) {
  if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
  return kb::to_float(v);
}

// A setpoint programme held as a Python list of (minutes, value) entries, read
// lazily the way the setpoint rule visits it: the ends by indexing their first
// two items, the searched entries unpacked as exactly two items.
struct PyProgramme {
  // Borrowed: the programme does not keep the list alive, so whoever builds one must hold the list
  // for as long as it is read.
  nb::handle list;

  std::size_t size() const { return static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())); }
  nb::object entry(std::size_t i) const {
    const auto k = static_cast<Py_ssize_t>(i);
    // PyList_GET_ITEM does no bounds check of its own. The size is read again here because
    // converting an earlier entry can run Python code that shortens the list in the middle of a
    // search.
    if (k >= PyList_GET_SIZE(list.ptr())) throw kv::IndexError("list index out of range");
    return nb::borrow(PyList_GET_ITEM(list.ptr(), k));
  }
  double time(std::size_t i) const { return as_double(kb::item_at(entry(i), 0)); }
  nb::object value(std::size_t i) const { return kb::item_at(entry(i), 1); }
  sa::Setpoint pair(std::size_t i) const {
    // Stricter than time() and value(): an entry with three items can serve as a held end but
    // cannot be unpacked here.
    auto [t, v] = kb::unpack2(entry(i));
    return {as_double(t), as_double(v)};
  }
};

PyProgramme programme_of(nb::handle profile) {
  // Tuples and list subclasses are refused as well, so the list macros in PyProgramme meet nothing
  // but a plain list.
  if (!PyList_CheckExact(profile.ptr())) kb::raise_arg_type("profile", "list", profile);
  return PyProgramme{profile};
}

// The programme's value at t_s: the stored value at a held end, else the interpolated float.
nb::object programme_value(nb::handle profile, double t_s) {
  // For [(0, 10), (60, 20)], 1800 s is 30 minutes and gives the new float 15.0, while 7200 s lies
  // past the end and gives the stored int 20 itself, not 20.0.
  const PyProgramme p = programme_of(profile);
  const sa::SetpointPick pick = sa::pick_setpoint(p, t_s);
  if (pick.kind == sa::SetpointPick::Kind::Between) return nb::steal(PyFloat_FromDouble(pick.value));
  return p.value(pick.index);
}

// Same pick as programme_value, but a held end is converted too, so native code gets a double
// without a Python float being created in between.
double programme_double(nb::handle profile, double t_s) {
  const PyProgramme p = programme_of(profile);
  const sa::SetpointPick pick = sa::pick_setpoint(p, t_s);
  if (pick.kind == sa::SetpointPick::Kind::Between) return pick.value;
  return as_double(p.value(pick.index));
}

// PhaseEquilibrium.ice_saturation_pressure as this module sees it now: the native
// correlation while it is the component's own function, else the replacement.
double current_ice_pressure(double T_C, std::string_view name) {
  // Asked again at each call, so a replacement installed after the checks were built still takes
  // effect. The replacement receives the temperature only; the argument name serves the native
  // correlation's errors.
  nb::object fn = kb::ice_pressure_replacement(collaborator.module());
  if (!fn.is_valid()) return kv::phase_equilibrium::ice_saturation_pressure(T_C, name);
  return as_double(fn(T_C));
}

// The caller's input record, read at each call (it is held, not copied).
class PyRecordInputs final : public sa::SafetyInputs {
 public:
  // Owns a reference to the record, so the record outlives its checks, and a field changed between
  // two evaluations is seen by the next one.
  explicit PyRecordInputs(nb::object rec) : rec_(std::move(rec)) {}
  double eutectic_temperature() const override { return field(names().eutectic_temperature); }
  double chamber_pressure_at(double t_s) const override {
    // The profile returned by getattr is a temporary that lives to the end of this expression,
    // which is long enough for the borrowed handle inside PyProgramme.
    return programme_double(getattr(rec_, names().chamber_pressure_profile), t_s);
  }
  double condenser_temperature() const override { return field(names().condenser_temperature); }
  double dried_layer_thermal_conductivity() const override {
    return field(names().dried_layer_thermal_conductivity);
  }
  double sublimation_enthalpy() const override { return field(names().sublimation_enthalpy); }
  double ice_saturation_pressure(double T_C, std::string_view name) const override {
    return current_ice_pressure(T_C, name);
  }

 private:
  // Can run arbitrary Python code through attribute access or conversion, so the caller must hold
  // the interpreter lock.
  double field(PyObject* name) const { return as_double(getattr(rec_, name)); }
  nb::object rec_;
};

// A check function that reads Python objects: it holds the interpreter while it
// runs and lets a Python error cross the solver unchanged.
sa::CheckFunction python_backed(sa::CheckFunction fn) {
  return [fn = std::move(fn)](std::span<const double> profile, double x, double t) {
    // Must come before the guarded call, since fn touches Python objects from its first field
    // read. Acquiring also works on a thread that already holds the lock, so the check can be
    // called from Python or from a solver that released it.
    nb::gil_scoped_acquire gil;
    return kb::guarded([&] { return fn(profile, x, t); });
  };
}

struct Violation {
  nb::object name, severity;
  double t = 0.0;
  nb::object message;
};
// Null until the module initialiser sets it. format_violation uses it without a test, which holds
// because that function can be called from Python only once initialisation has registered it.
kb::Record<Violation>* violation_record = nullptr;

// SafetyCheck(name=..., check_fn=<native>, severity=..., message_template=...), the
// class looked up on this module.
nb::object safety_check(nb::handle name, sa::CheckFunction fn, nb::handle severity, nb::handle tmpl) {
  nb::dict kw;
  kw["name"] = name;
  kw["check_fn"] = kv::sf::py::make_native_check(std::move(fn));
  kw["severity"] = severity;
  kw["message_template"] = tmpl;
  nb::object cls = collaborator("SafetyCheck");
  // The call protocol wants a tuple for the positional arguments even when there are none;
  // everything travels by keyword, so the class's field order does not matter.
  PyObject* r = PyObject_Call(cls.ptr(), nb::tuple().ptr(), kw.ptr());
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

nb::object build_checks(nb::handle formulation, nb::handle n_nodes_dried) {
  // The node count is converted and tested before the formulation is touched, so a bad count is
  // reported first.
  const long long n = kb::to_int(n_nodes_dried, "n_nodes_dried");
  kv::require_at_least(n, "n_nodes_dried", 1);
  nb::object inp = nb::borrow(formulation);
  // Evaluated once, here. The collapse limit is therefore frozen at build time, while the other
  // checks read their fields from the live record at each evaluation.
  const double t_collapse = kb::to_float(nb::object(collaborator("effective_collapse_temperature"))(inp));
  auto inputs = std::make_shared<const PyRecordInputs>(inp);
  std::vector<sa::CheckFunction> fns = sa::check_functions(inputs, n, t_collapse);
  auto text = [](std::string_view s) { return nb::str(s.data(), s.size()); };
  // Each function is moved out of fns, so an index may be used only once. All four get the lock
  // wrapper, including the collapse check, which reads no Python object.
  auto record = [&](std::string_view name, nb::handle severity, std::string_view tmpl, sa::CheckFunction& fn) {
    return safety_check(text(name), python_backed(std::move(fn)), severity, text(tmpl));
  };
  nb::list checks;
  // fns is matched to names by position: the order here must stay that of check_functions.
  checks.append(record(sa::COLLAPSE, text(sa::COLLAPSE_SEVERITY), sa::COLLAPSE_TEMPLATE, fns[0]));
  checks.append(record(sa::MELTBACK, text(sa::MELTBACK_SEVERITY), sa::MELTBACK_TEMPLATE, fns[1]));
  // The one severity taken from the record; it is passed on as the Python object found there,
  // without conversion.
  nb::object condenser_severity = inp.attr("condenser_overload_severity");
  checks.append(record(sa::CONDENSER_OVERLOAD, condenser_severity, sa::CONDENSER_OVERLOAD_TEMPLATE, fns[2]));
  checks.append(record(sa::CHOKED_FLOW, text(sa::CHOKED_FLOW_SEVERITY), sa::CHOKED_FLOW_TEMPLATE, fns[3]));
  return checks;
}

// The checks a C++ caller builds from a snapshot of the record's fields (the
// process model's route), as SafetyCheck records; private, for tests.
nb::object checks_from_snapshot(nb::handle formulation, nb::handle n_nodes_dried) {
  const long long n = kb::to_int(n_nodes_dried, "n_nodes_dried");
  sa::LyoSafetyRecord rec;
  // Keeps the list alive while p, which only borrows it, is read below.
  nb::object prog = getattr(formulation, names().chamber_pressure_profile);
  const PyProgramme p = programme_of(prog);
  // Converts the whole programme at once, so a malformed entry fails here even if no evaluation
  // would have visited it. The live route meets such an entry only when the search reaches it.
  for (std::size_t i = 0; i < p.size(); ++i) rec.chamber_pressure_profile.push_back(p.pair(i));
  rec.condenser_overload_severity = kb::to_name(formulation.attr("condenser_overload_severity"), "condenser_overload_severity");
  rec.eutectic_temperature = as_double(getattr(formulation, names().eutectic_temperature));
  rec.condenser_temperature = as_double(getattr(formulation, names().condenser_temperature));
  rec.dried_layer_thermal_conductivity = as_double(getattr(formulation, names().dried_layer_thermal_conductivity));
  rec.sublimation_enthalpy = as_double(getattr(formulation, names().sublimation_enthalpy));
  rec.collapse_temperature = kb::to_float(nb::object(collaborator("effective_collapse_temperature"))(formulation));
  nb::list out;
  // These functions read the C++ snapshot and no Python object, so they go out without
  // python_backed. The lower limit on n is tested inside this call.
  for (sa::SafetyCheck& c : sa::build_lyo_safety_checks(rec, n))
    out.append(safety_check(nb::cast(c.name), std::move(c.check_fn), nb::cast(c.severity), nb::cast(c.message_template)));
  return out;
}

nb::object format_violation(nb::handle check, nb::handle profile, nb::handle x_obj, nb::handle t_obj,
                            nb::handle formulation, nb::handle n_nodes_dried) {
  const double x = kb::to_float(x_obj, "x");
  const double t = kb::to_float(t_obj, "t");
  const long long n = kb::to_int(n_nodes_dried, "n_nodes_dried");
  kv::require_at_least(n, "n_nodes_dried", 1);
  // The sublimation front is the last dried-layer node: with 20 nodes it is index 19. Entries of
  // the profile beyond it are not read.
  const long long idx_front = n - 1;
  const std::vector<double> T = kb::to_vector(profile);
  const PyRecordInputs in{nb::borrow(formulation)};

  const double t_front = sa::profile_at(T, idx_front);
  // Kept as the stored object at a held end, so a setpoint written as the int 10 prints as 10 in
  // the message and not as 10.0.
  nb::object p_ch = programme_value(getattr(formulation, names().chamber_pressure_profile), t);
  const double p_sat_cond = sa::condenser_ice_pressure(in);
  // Computed whichever check is being reported, so an error from the ice pressure or the record
  // surfaces even when the template does not mention these values.
  const sa::ChokedFlow choked = sa::choked_flow(in, T, idx_front, x);

  // One set of values serves every template: str.format ignores keywords a template does not use.
  // T_product and T_front are the same number under the names different templates expect.
  nb::dict values;
  values["T_product"] = t_front;
  values["T_collapse"] = nb::object(collaborator("effective_collapse_temperature"))(formulation);
  values["T_front"] = t_front;
  values["T_eutectic"] = getattr(formulation, names().eutectic_temperature);
  values["P"] = p_ch;
  values["T"] = getattr(formulation, names().condenser_temperature);
  values["P_lim"] = p_sat_cond;
  values["t"] = t;
  values["m_dot"] = choked.m_dot;
  values["m_dot_sonic"] = choked.m_dot_sonic;

  nb::object tmpl = check.attr("message_template");
  nb::object message;
  try {
    PyObject* r = PyObject_Call(nb::object(tmpl.attr("format")).ptr(), nb::tuple().ptr(), values.ptr());
    if (!r) throw nb::python_error();
    message = nb::steal(r);
  } catch (nb::python_error& e) {
    // An unknown placeholder (KeyError) or a bad format specification (ValueError) falls back to
    // the raw template, so the violation is still reported. Other errors pass through: a
    // positional "{0}", for instance, raises IndexError.
    if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_ValueError)) throw;
    message = tmpl;
  }
  Violation v{check.attr("name"), check.attr("severity"), t, message};
  return violation_record->to_py(v);
}

}  // namespace

NB_MODULE(safety, m) {
  // Comes first because it ties collaborator to this module. The imports below then put on the
  // module the names that collaborator looks up at run time, SafetyCheck and
  // effective_collapse_temperature.
  kb::init_module(m, "Safety checks of a freeze-drying cycle: product temperature against the collapse and eutectic limits, condenser capacity and choked flow, as violations over time.", collaborator);

  kb::import_into(m, "kelvane.config.pharma_schemas", {"LyophilizationInput"});
  kb::import_into(m, "kelvane.core.stefan_front", {"SafetyCheck"});
  kb::bind_phase_equilibrium(m);
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.crystallization", {"effective_collapse_temperature"});
  m.attr("_R_GAS") = sa::R_GAS;
  m.attr("_M_WATER") = sa::M_WATER;

  // Allocated once and never freed, since format_violation needs it for as long as the module can
  // be called.
  violation_record = new kb::Record<Violation>("LyoSafetyViolation", kModule);
  violation_record->field("name", &Violation::name, "str")
      .field("severity", &Violation::severity, "str")
      .field("t", &Violation::t, "float")
      .field("message", &Violation::message, "str");
  violation_record->build(m).attr("__doc__") = "A formatted lyophilization safety violation.";

  kb::def_function(m, "_interp_profile", "profile, t", [](nb::handle profile, nb::handle t) {
    // The time is converted before the profile is examined, so a bad t is reported ahead of a bad
    // profile; the two setpoint readers below keep the same order.
    const double ts = kb::to_float(t, "t");
    return programme_value(profile, ts);
  }, {}, "Setpoint of a (minutes, value) programme at t seconds: linear between entries, ends held.");
  kb::def_function(m, "shelf_temperature_at", "formulation: LyophilizationInput, t: float -> float", [](nb::handle formulation, nb::handle t) {
    const double ts = kb::to_float(t, "t");
    return programme_value(getattr(formulation, names().shelf_temperature_profile), ts);
  }, {}, "Shelf-temperature setpoint (°C) of a freeze-drying input at t seconds.");
  kb::def_function(m, "chamber_pressure_at", "formulation: LyophilizationInput, t: float -> float", [](nb::handle formulation, nb::handle t) {
    const double ts = kb::to_float(t, "t");
    return programme_value(getattr(formulation, names().chamber_pressure_profile), ts);
  }, {}, "Chamber-pressure setpoint (Pa) of a freeze-drying input at t seconds.");
  kb::def_function(m, "build_lyo_safety_checks", "formulation: LyophilizationInput, n_nodes_dried: int -> list[SafetyCheck]", build_checks, {},
                   "The four safety checks of primary drying (collapse, meltback, condenser_overload, "
                   "choked_flow) for a freeze-drying input and the solver's dried-layer node count.");
  kb::def_function(m, "_checks_from_snapshot", "formulation, n_nodes_dried", checks_from_snapshot);
  kb::def_function(m, "format_violation", "check: SafetyCheck, profile: RealArrayLike, x: float, t: float, "
                                          "formulation: LyophilizationInput, n_nodes_dried: int -> LyoSafetyViolation", format_violation, {},
                   "A LyoSafetyViolation for a check at one state, its message filled with the state's quantities.");

  // The underscored helpers registered above are left out of this list.
  kb::set_all(m, {"build_lyo_safety_checks", "format_violation", "LyoSafetyViolation", "chamber_pressure_at",
                  "shelf_temperature_at"});
}
