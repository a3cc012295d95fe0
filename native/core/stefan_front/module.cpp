// Python face of kelvane.core.stefan_front: records, errors, the logger and the
// StefanFrontSolver class over the C++ solver. Caller-supplied Python objects
// (materials, boundary conditions, mass-transfer models, safety checks, callables
// of time) reach the C++ through adapters; the package's own native types
// (heat_transfer's BoundaryCondition and MaterialProperty, _NativeCheck,
// _NativeMassTransfer) are read or called directly.
#include <cmath>
#include <memory>

#include "bind/gc.hpp"
#include "bind/import_name.hpp"
#include "bind/members.hpp"
#include "bind/py_ops.hpp"
#include "core/heat_transfer/py_types.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "core/stefan_front/native_callables.hpp"
#include "core/stefan_front/stefan_front.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace sf = kv::sf;
namespace ht = kv::ht;

namespace {

const char* const kModule = "kelvane.core.stefan_front";

// ------------------------------------------------------------------ records

struct IfaceRec {
  // Both optional settings stay Python objects, so None can be told from a value and
  // interface_temperature can be handed back exactly as the caller stored it.
  nb::object mass_transfer_model;
  bool energy_jump = true;
  nb::object interface_temperature;
  // These defaults are repeated where the InterfaceCondition record is declared in the module
  // initialiser; the two places have to agree.
  double rho_consumed = 917.0, solid_fraction = 1.0;
};

// The fields stay Python objects because a violation report returns the caller's own name,
// severity and template, not their text conversions.
struct CheckRec {
  nb::object name, check_fn, severity, message_template;
};

// The four record descriptions are created in the module initialiser and read by the conversion
// functions below, so none of those may run before initialisation is done.
kb::Record<IfaceRec>* interface_record = nullptr;
kb::Record<CheckRec>* check_record = nullptr;
kb::Record<sf::StepResult>* step_record = nullptr;
kb::Record<sf::Solution>* solution_record = nullptr;

// The sink is built on first use, not when the library loads, because it looks up a Python logger
// and needs a running interpreter.
const kv::LogSink& module_log() {
  static const kv::LogSink sink = kb::logger_sink(kModule);
  return sink;
}

// Returns a new reference that the caller owns. The material adapter keeps its names in function
// statics for the life of the process, so a method name is not rebuilt for every property lookup.
PyObject* interned(const char* s) {
  PyObject* o = PyUnicode_InternFromString(s);
  if (!o) throw nb::python_error();
  return o;
}

// ------------------------------------------------------------------ adapters

// Any other object with get_k(T), get_cp(T) and rho, called through Python.
class PyObjectMaterial final : public sf::Material {
 public:
  // Owns a strong reference, so the Python material lives at least as long as this adapter. The
  // solver may call it for many nodes in a step, each time through Python.
  explicit PyObjectMaterial(nb::object obj) : obj_(std::move(obj)) {}
  double get_k(double T) const override {
    static PyObject* name = interned("get_k");
    return call(name, T);
  }
  double get_cp(double T) const override {
    static PyObject* name = interned("get_cp");
    return call(name, T);
  }
  double rho() const override {
    // The density is fetched again on every call, so a change to the Python object's rho is seen
    // the next time the solver asks.
    return kb::guarded([&] { return kb::to_float(obj_.attr("rho")); });
  }

 private:
  // Both property methods come through here with one float argument. A null result means that
  // Python raised, and the pending error is carried on as a C++ exception; otherwise the new
  // reference is taken over and released after conversion to double.
  double call(PyObject* name, double T) const {
    return kb::guarded([&] {
      nb::object arg = nb::steal(PyFloat_FromDouble(T));
      PyObject* r = PyObject_CallMethodOneArg(obj_.ptr(), name, arg.ptr());
      if (!r) throw nb::python_error();
      return kb::to_float(nb::steal(r));
    });
  }
  nb::object obj_;
};

// Chooses between direct struct access and calls through Python. The direct path is for the exact
// type, since a subclass may override get_k or get_cp and such overrides would be bypassed by
// reading the struct.
std::shared_ptr<const sf::Material> make_material(nb::handle obj) {
  // A MaterialProperty of heat_transfer is read through its C++ struct; the deleter keeps the object alive.
  if (const ht::MaterialProperty* p = ht::py::exact_material_property(obj))
    return std::shared_ptr<const sf::Material>(new sf::NativeMaterial(p),
                                               [owner = nb::borrow(obj)](const sf::Material* m) { delete m; });
  return std::make_shared<PyObjectMaterial>(nb::borrow(obj));
}

// True for subclasses as well, unlike the exact-type lookup; to_boundary relies on that difference
// to send subclasses through their attributes.
bool is_boundary_condition(nb::handle obj) {
  return kb::is_instance(obj, ht::py::boundary_condition_type());
}

// A condition read through its attributes (subclasses and other objects): `type`,
// `value`, and `T_inf` for a convection condition. With `lenient`, what cannot be
// read is left at its default (type "", value NaN) instead of raising.
ht::BoundaryCondition bc_from_attrs(nb::handle obj, bool lenient) {
  ht::BoundaryCondition c;
  // NaN rather than 0 marks a value that was never read, so it cannot be mistaken for a zero flux
  // or temperature.
  c.value = std::nan("");
  try {
    nb::object type = obj.attr("type");
    // The type is read first because its kind decides how strictly the remaining attributes are
    // treated. Something other than a str is turned into text with str(), so its printed form has
    // to match a known type name.
    c.type = PyUnicode_Check(type.ptr()) ? kb::to_name(type, "type") : kb::py_str(type);
    const ht::BCKind kind = c.kind();
    try {
      c.value = kb::to_float(obj.attr("value"));
    } catch (nb::python_error&) {
      // An unreadable value is an error just for a recognised kind in strict mode. With an unknown
      // kind the NaN stays, and the condition is passed on for the solver to judge by its type.
      if (kind != ht::BCKind::Other && !lenient) throw;
    }
    // The ambient temperature is None, a number or a function, and the tag records which. None is
    // kept as a case of its own, so a missing ambient is not replaced by a number here.
    if (kind == ht::BCKind::Convection) {
      nb::object T_inf = obj.attr("T_inf");
      if (T_inf.is_none()) {
        c.ambient = ht::Ambient::None;
      } else if (kb::is_number(T_inf)) {
        c.ambient = ht::Ambient::Number;
        c.T_inf = kb::to_float(T_inf);
      } else {
        c.ambient = ht::Ambient::Function;
        // Anything neither None nor a number is taken to be a callable of one float. It is wrapped
        // and not called here, so a T_inf that is not callable does not fail at this line.
        c.T_inf_fn = kb::float_function<double>(T_inf);
      }
    }
  } catch (nb::python_error&) {
    // The rethrow from the inner handler also passes through here, so strict mode lets it out. In
    // lenient mode the fields read so far are kept: an object without `type` comes back with type
    // "" and value NaN.
    if (!lenient) throw;
  }
  return c;
}

// The C++ condition of a BoundaryCondition (exact type: its struct; subclass: its attributes).
ht::BoundaryCondition condition_of(nb::handle obj) {
  // The struct is copied, so the result does not depend on how long the Python object lives. A
  // plain tuple has no `type` attribute and raises on the second path.
  if (const ht::BoundaryCondition* c = ht::py::exact_boundary_condition(obj)) return *c;
  return bc_from_attrs(obj, false);
}

// A tuple descriptor: the pair ("dirichlet", T), or an unsupported tuple.
sf::Boundary to_pair_or_other(nb::handle obj) {
  // The comparison is Python equality, so a str subclass equal to "dirichlet" matches too. Just
  // the first two items are looked at: ("dirichlet", -20) becomes a pair holding -20.0, while
  // ("neumann", 5) becomes the unsupported kind.
  if (kb::compare(kb::item_at(obj, 0), nb::str("dirichlet"), Py_EQ))
    return sf::Boundary::pair(kb::to_float(kb::item_at(obj, 1)));
  return sf::Boundary::other();
}

// The object's `value` read when the enthalpy step asks for it, so that an object
// without one fails there and only there.
std::function<double()> value_reader(nb::handle obj) {
  // The closure owns a reference, so the descriptor outlives the argument handle it came from.
  nb::object o = nb::borrow(obj);
  return [o]() { return kb::guarded([&] { return kb::to_float(o.attr("value")); }); };
}

// A layer-end descriptor: ("dirichlet", T), a BoundaryCondition, or anything else.
sf::Boundary to_boundary(nb::handle obj) {
  if (PyTuple_Check(obj.ptr())) {
    sf::Boundary b = to_pair_or_other(obj);
    // A tuple has no `value` attribute, so a step that calls this reader raises, while a step
    // using the pair's temperature directly never touches it.
    b.read_value = value_reader(obj);
    return b;
  }
  // From here the order goes from strict to lenient: an exact BoundaryCondition is copied from its
  // struct, a subclass must have readable attributes, and any other object is accepted with
  // whatever could be read, leaving the solver to decide whether it can use it.
  if (const ht::BoundaryCondition* c = ht::py::exact_boundary_condition(obj)) return sf::Boundary::condition(*c);
  if (is_boundary_condition(obj)) return sf::Boundary::condition(bc_from_attrs(obj, false));
  sf::Boundary b = sf::Boundary::other(bc_from_attrs(obj, true));
  b.read_value = value_reader(obj);
  return b;
}

// A native model is copied out as a C++ function and runs without entering Python. Any other
// object is wrapped as a callable of three floats: interface temperature, chamber pressure and
// front position.
sf::MassTransferModel make_model(nb::handle obj) {
  if (const sf::MassTransferModel* f = sf::py::exact_native_mass_transfer(obj)) return *f;
  return kb::float_function<double, double, double>(nb::borrow(obj));
}

// The same split as in make_model: a native check is used directly, and another object is called
// with the profile as a NumPy array, the front position and the time.
sf::CheckFunction make_check(nb::handle obj) {
  if (const sf::CheckFunction* f = sf::py::exact_native_check(obj)) return *f;
  nb::object fn = nb::borrow(obj);
  return [fn](std::span<const double> profile, double x, double t) -> bool {
    return kb::guarded([&] {
      // The result is judged by Python truthiness, so a NumPy bool or an int works as well as a
      // bool. An object whose truth test raises, such as an array of several elements, passes that
      // error on.
      return kb::truth(fn(kb::to_numpy(profile), x, t));
    });
  };
}

// The interface condition as the C++ reads it; `T_obj` receives interface_temperature as stored.
sf::InterfaceCondition read_interface(nb::handle obj, nb::object* T_obj = nullptr) {
  // The record is converted anew on every call, so edits to the Python object between calls take
  // effect. None leaves the matching C++ field unset. The record's own latent_heat is not used
  // here; the solver's latent_heat is the one passed to the C++ side.
  IfaceRec r = interface_record->from_py(obj);
  sf::InterfaceCondition ic;
  if (!r.mass_transfer_model.is_none()) ic.mass_transfer_model = make_model(r.mass_transfer_model);
  ic.energy_jump = r.energy_jump;
  if (!r.interface_temperature.is_none()) ic.interface_temperature = kb::to_float(r.interface_temperature);
  ic.rho_consumed = r.rho_consumed;
  ic.solid_fraction = r.solid_fraction;
  // The stored object is handed out beside the converted double, so a caller who set the integer
  // -30 gets -30 back in the results and not -30.0.
  if (T_obj) *T_obj = r.interface_temperature;
  return ic;
}

// ------------------------------------------------------------------ the solver object

struct PySolver {
  // Plain settings, not a ready C++ solver: core() assembles one from them for each call that
  // needs it, so an attribute changed from Python counts from the next call on.
  double L = 0.0;
  long long n_dried = 0, n_frozen = 0;
  double latent_heat = 0.0;
  nb::object material_dried, material_frozen, interface_bc;
  // Adapters built from the two material attributes above. An attribute and its adapter have to be
  // replaced together, or Python would show one material while the solver computes with another.
  std::shared_ptr<const sf::Material> mat_d, mat_f;

  // The C++ solver with the interface condition as it reads now.
  sf::StefanFrontSolver core(nb::object* T_obj = nullptr) const {
    // The returned solver shares the adapters and has its own copy of the interface settings. It
    // does not follow later changes to this object, so one instance gives one consistent run.
    return sf::StefanFrontSolver::assemble(L, n_dried, n_frozen, mat_d, mat_f, latent_heat,
                                           read_interface(interface_bc, T_obj), module_log());
  }
};

// Cyclic garbage collection: each material is held by its attribute and by its adapter.
int solver_visit(const PySolver& s, visitproc visit, void* arg) {
  // The collector compares these visits with each object's reference count. A material visited
  // once but held twice would look as if something outside still used it, and a cycle through the
  // solver would never be freed. The null test drops the second visit when no adapter exists, for
  // instance after solver_clear.
  Py_VISIT(s.material_dried.ptr());
  if (s.mat_d) Py_VISIT(s.material_dried.ptr());
  Py_VISIT(s.material_frozen.ptr());
  if (s.mat_f) Py_VISIT(s.material_frozen.ptr());
  Py_VISIT(s.interface_bc.ptr());
  return 0;
}

// Breaks cycles such as a material with an attribute that refers back to the solver. Both holders
// of each material have to let go, since the adapter alone would keep it alive.
void solver_clear(PySolver& s) {
  s.mat_d.reset();
  s.mat_f.reset();
  s.material_dried.reset();
  s.material_frozen.reset();
  s.interface_bc.reset();
}

using SolverGc = kb::GcSlots<PySolver, &solver_visit, &solver_clear>;

std::vector<double> vec(nb::handle obj) { return kb::to_vector(obj); }

// numpy.asarray(obj, float64) as values and its shape (a scalar has shape ()).
sf::InitialProfile initial_profile(nb::handle obj) {
  // Lists and scalars are accepted because NumPy does the conversion. The shape is recorded apart
  // from the values, so the later shape check can tell a scalar, whose shape is empty, from an
  // array of one element.
  nb::object arr = kb::numpy().attr("asarray")(obj, "float64");
  sf::InitialProfile p;
  for (nb::handle d : nb::borrow<nb::tuple>(arr.attr("shape"))) p.shape.push_back(nb::cast<long long>(d));
  p.values = kb::to_vector(arr);
  return p;
}
double real(nb::handle obj, const char* name) { return kb::to_float(obj, name); }

using Band2D = nb::ndarray<double, nb::ndim<2>, nb::device::cpu>;
using Band1D = nb::ndarray<double, nb::ndim<1>, nb::device::cpu>;

// An invalid handle means that the interface temperature was computed, and r.T_int is reported; a
// valid one is the prescribed temperature and is returned as the caller stored it. The dict built
// here supplies interface_fluxes, the one field of the record with no C++ member behind it.
nb::object step_to_py(const sf::StepResult& r, nb::handle T_int_obj) {
  nb::dict fluxes;
  fluxes["q_dried"] = r.q_dried;
  fluxes["q_frozen"] = r.q_frozen;
  fluxes["T_int"] = T_int_obj.is_valid() ? nb::borrow(T_int_obj) : nb::cast(r.T_int);
  fluxes["m_dot"] = r.m_dot;
  return step_record->to_py(r, {fluxes});
}

// Runs in three stages: the arguments are converted and checked, the C++ solver runs to the end
// with callbacks into Python, and the violations and metadata are then rebuilt from the caller's
// own objects. The order of the first stage decides which error appears when several arguments are
// wrong.
nb::object solve_full_py(const PySolver& self, nb::handle T_initial_dried, nb::handle T_initial_frozen,
                         nb::handle X_initial, nb::handle t_span, nb::handle BC_bottom, nb::handle BC_top,
                         nb::handle P_chamber, nb::handle dt_max, nb::handle adaptive, nb::handle safety_checks,
                         nb::handle rtol, nb::handle atol, nb::handle stop_condition) {
  // Tested ahead of the numbers, so a wrong container type is reported first. The list is read
  // much later, once the profiles have been accepted.
  if (!safety_checks.is_none())
    kb::check_exact_type(safety_checks, reinterpret_cast<PyObject*>(&PyList_Type), "safety_checks", "list");
  sf::FullSolveInput in;
  in.X_initial = real(X_initial, "X_initial");
  {
    // A str is a sequence too, and "ab" has length 2, so text is excluded by name. PySequence_Size
    // returns -1 when it fails, which also leads into this branch.
    if (!PySequence_Check(t_span.ptr()) || PyUnicode_Check(t_span.ptr()) || PySequence_Size(t_span.ptr()) != 2) {
      // a __len__ of the caller's that fails otherwise than by TypeError raises its own error
      if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
      // A TypeError from a failed length test may still be pending; it is dropped in favour of the
      // message below, which names the argument.
      PyErr_Clear();
      kb::raise(PyExc_TypeError, "Argument 't_span' must be a sequence of two numbers (t0, t1); got " +
                                     kb::py_repr(t_span) + ".");
    }
    in.t0 = real(kb::item_at(t_span, 0), "t_span");
    in.t1 = real(kb::item_at(t_span, 1), "t_span");
  }
  in.dt_max = real(dt_max, "dt_max");
  in.adaptive = kb::truth(adaptive);
  in.rtol = real(rtol, "rtol");
  in.atol = real(atol, "atol");

  // The rest of the set-up in the run's order: front, span and dt_max; the reference
  // interface temperature; the default dried profile from the bottom condition at t0;
  // the profiles as arrays and their shapes; then the checks.
  sf::StefanFrontSolver::validate_run(self.L, in.X_initial, in.t0, in.t1, in.dt_max);
  nb::object T_obj;
  // Assembled once for the whole run. Should a callback assign a new interface condition or node
  // count to the solver, this run goes on with the settings it started with.
  const sf::StefanFrontSolver core = self.core(&T_obj);
  if (T_initial_dried.is_none()) {
    // Without a dried profile, BC_bottom is called once here, ahead of the run, and its result
    // must offer the attributes of a BoundaryCondition. The flag set next records where the
    // profile came from.
    in.T_initial_dried = sf::InitialProfile::of(core.default_dried_profile(condition_of(BC_bottom(in.t0)), in.t0));
    in.dried_from_bottom_condition = true;
  } else
    in.T_initial_dried = initial_profile(T_initial_dried);
  in.T_initial_frozen = initial_profile(T_initial_frozen);
  sf::StefanFrontSolver::validate_shapes(core.n_dried, core.n_frozen, in.T_initial_dried->shape,
                                         in.T_initial_frozen.shape);

  // Makes a boundary function for the solver: each evaluation calls the Python function at time t
  // and converts its answer afresh. The kind of condition may therefore change during a run, for
  // example from a fixed temperature to convection.
  auto source = [](nb::handle fn) -> sf::BoundarySource {
    nb::object f = nb::borrow(fn);
    return [f](double t) { return kb::guarded([&] { return to_boundary(f(t)); }); };
  };
  in.BC_bottom = source(BC_bottom);
  in.BC_top = source(BC_top);
  // None leaves the function unset, so having no pressure function stays distinct from having one
  // that returns 0.
  if (!P_chamber.is_none()) in.P_chamber = kb::float_function<double>(nb::borrow(P_chamber));
  if (!stop_condition.is_none()) in.stop_condition = kb::bool_function<double, double>(nb::borrow(stop_condition));

  // Kept parallel to in.safety_checks: both get one entry per list item in the same order, so an
  // index into one is valid for the other.
  std::vector<CheckRec> checks;
  if (!safety_checks.is_none()) {
    for (nb::handle item : nb::borrow<nb::list>(safety_checks)) {
      CheckRec c = check_record->from_py(item);
      sf::SafetyCheck sc;
      // The C++ side works with text versions of the three fields; the originals stay in `c` for
      // the report.
      sc.name = kb::py_str(c.name);
      sc.severity = kb::py_str(c.severity);
      sc.message_template = kb::py_str(c.message_template);
      sc.check_fn = make_check(c.check_fn);
      in.safety_checks.push_back(std::move(sc));
      // Moved last, because the lines above still read from `c`.
      checks.push_back(std::move(c));
    }
  }

  sf::Solution sol = core.solve_full(in);

  nb::list violations;
  for (const sf::Violation& v : sol.safety_violations) {
    // The solver reports a violation by the position of its check, which finds the caller's
    // original objects. The message is the template as it was given, with nothing filled in here.
    const CheckRec& c = checks[v.check_index];
    nb::dict d;
    d["name"] = c.name;
    d["severity"] = c.severity;
    d["t"] = v.t;
    d["message"] = c.message_template;
    violations.append(d);
  }
  nb::dict metadata;
  // A prescribed interface temperature is returned as the stored object; without one, the
  // temperature that the solver reports is used.
  metadata["interface_temperature"] = T_obj.is_none() ? nb::cast(sol.interface_temperature) : T_obj;
  metadata["n_steps"] = sol.n_steps;
  return solution_record->to_py(sol, {violations, metadata});
}

}  // namespace

NB_MODULE(stefan_front, m) {
  kb::init_module(m, "One-dimensional two-layer moving-front (Stefan) solver with interface mass transfer, "
                  "adaptive stepping, an enthalpy fallback, safety checks and the Neumann solution.");
  // Imported first because the type aliases below need its BoundaryCondition class as a Python
  // object.
  nb::module_ heat = nb::module_::import_("kelvane.core.heat_transfer");
  nb::module_ typing = nb::module_::import_("typing");
  nb::object BoundaryCondition = heat.attr("BoundaryCondition");
  m.attr("BoundaryCondition") = BoundaryCondition;
  kb::import_into(m, "kelvane.core.heat_transfer", {"MaterialProperty"});

  m.attr("_T_INT_MIN") = sf::T_INT_MIN;
  m.attr("_T_INT_MAX") = sf::T_INT_MAX;
  m.attr("_R_VAPOUR") = sf::R_VAPOUR;

  nb::object builtins_float = nb::module_::import_("builtins").attr("float");
  nb::list three_floats;
  // Builds the argument list of Callable[[float, float, float], float]. Subscripting from C++
  // takes a single key, so the list and the return type go in together as one tuple, as Python
  // does for a comma inside the brackets.
  for (int i = 0; i < 3; ++i) three_floats.append(builtins_float);
  m.attr("MassTransferModel") = typing.attr("Callable")[nb::make_tuple(three_floats, builtins_float)];
  // Tuple[Literal["dirichlet"], float], the pair form that to_pair_or_other recognises.
  nb::object dir_bc = typing.attr("Tuple")[nb::make_tuple(typing.attr("Literal")["dirichlet"], builtins_float)];
  m.attr("_DirBC") = dir_bc;
  m.attr("_Boundary") = typing.attr("Union")[nb::make_tuple(BoundaryCondition, dir_bc)];

  // The three errors derive from RuntimeError, so a caller that catches RuntimeError catches these
  // too.
  kb::declare_error(m, "SafetyViolationError", PyExc_RuntimeError,
                    "An abort-level safety check failed for the fourth time in a run.");
  kb::declare_error(m, "StabilityError", PyExc_RuntimeError,
                    "The explicit enthalpy step is unstable for the requested time step.");
  kb::declare_error(m, "ConvergenceError", PyExc_RuntimeError, "The adaptive time stepping failed to converge.");

  // Has the same name as the logger behind module_log(), so configuring it from Python governs the
  // messages of the C++ solver.
  m.attr("logger") = kb::get_logger(kModule, true);

  // ---- records
  nb::object None = nb::none();
  interface_record = new kb::Record<IfaceRec>("InterfaceCondition", kModule);
  // A field without a C++ member: the record carries latent_heat for Python users, and IfaceRec
  // has no place for it. It has no default, unlike the fields after it.
  interface_record->py_field("latent_heat", "float")
      .field("mass_transfer_model", &IfaceRec::mass_transfer_model, "MassTransferModel | None", kb::value(None))
      .field("energy_jump", &IfaceRec::energy_jump, "bool", kb::value(nb::bool_(true)))
      .field("interface_temperature", &IfaceRec::interface_temperature, "float | None", kb::value(None))
      .field("rho_consumed", &IfaceRec::rho_consumed, "float", kb::value(nb::float_(917.0)))
      .field("solid_fraction", &IfaceRec::solid_fraction, "float", kb::value(nb::float_(1.0)));
  interface_record->build(m);

  check_record = new kb::Record<CheckRec>("SafetyCheck", kModule);
  // None of the four fields has a default, so a check has to state its function, severity and
  // message in full.
  check_record->field("name", &CheckRec::name, "str")
      .field("check_fn", &CheckRec::check_fn, "Callable[[NDArray[np.float64], float, float], bool]")
      .field("severity", &CheckRec::severity, "Literal['warning', 'error', 'abort']")
      .field("message_template", &CheckRec::message_template, "str");
  check_record->build(m);

  step_record = new kb::Record<sf::StepResult>("StefanFrontStepResult", kModule);
  // The field interface_fluxes has no member in sf::StepResult; step_to_py hands its dict over
  // separately when it converts a result.
  step_record->field("T_dried_new", &sf::StepResult::T_dried_new, "NDArray[np.float64]")
      .field("T_frozen_new", &sf::StepResult::T_frozen_new, "NDArray[np.float64]")
      .field("X_front_new", &sf::StepResult::X_front_new, "float")
      .field("dXdt", &sf::StepResult::dXdt, "float")
      .py_field("interface_fluxes", "dict[str, float]")
      .field("dt_used", &sf::StepResult::dt_used, "float");
  step_record->build(m);

  solution_record = new kb::Record<sf::Solution>("StefanFrontSolution", kModule);
  // The last two fields are Python-only and get a new list and dict by default. solve_full_py
  // passes their contents in this same order, violations before metadata.
  solution_record->field("time", &sf::Solution::time, "NDArray[np.float64]")
      .field("X_front", &sf::Solution::X_front, "NDArray[np.float64]")
      .field("dXdt", &sf::Solution::dXdt, "NDArray[np.float64]")
      .field("m_dot_sub", &sf::Solution::m_dot_sub, "NDArray[np.float64]")
      .field("T_dried_history", &sf::Solution::T_dried_history, "NDArray[np.float64]")
      .field("T_frozen_history", &sf::Solution::T_frozen_history, "NDArray[np.float64]")
      .py_field("safety_violations", "list[dict[str, Any]]", kb::new_list())
      .py_field("metadata", "dict[str, Any]", kb::new_dict());
  solution_record->build(m);

  // ---- native callables
  kb::NativeClass<sf::py::NativeCheck>(m, "_NativeCheck",
                                  "A safety-check predicate run in C++: called with (profile, x, t), the "
                                  "temperature profile in degC, the front position in m and the time in s; true "
                                  "when the state is safe.")
      .def("__call__", [](const sf::py::NativeCheck& c, nb::handle profile, nb::handle x, nb::handle t) {
        std::vector<double> p = vec(profile);
        return c.fn(p, real(x, "x"), real(t, "t"));
      }, "profile"_a, "x"_a, "t"_a,
         nb::sig("def __call__(self, profile: numpy.ndarray, x: float, t: float) -> bool"))
      .def_static("_node_below", [](nb::handle index, nb::handle limit) {
        // The index and limit are converted once, when the check is made; the predicate then works
        // on plain numbers and needs no Python call for each test.
        const long long i = kb::to_int(index, "index");
        const double lim = real(limit, "limit");
        return sf::py::make_native_check([i, lim](std::span<const double> T, double, double) {
          const long long n = static_cast<long long>(T.size());
          // Negative indices count from the end as in NumPy: with 5 nodes, -1 reads node 4, while
          // -6 and 5 raise. The size is known just when the check runs, so the test cannot be made
          // earlier.
          if (i < -n || i >= n)
            throw kv::IndexError(kv::text::format_msg("index {} is out of bounds for axis 0 with size {}", i, n));
          // The comparison is strict, so a node exactly at the limit counts as unsafe, and so does
          // a NaN.
          return T[static_cast<size_t>(i < 0 ? i + n : i)] < lim;
        });
      }, "index"_a, "limit"_a, "A check that is safe while T_profile[index] < limit (°C).");

  kb::NativeClass<sf::py::NativeMassTransfer>(m, "_NativeMassTransfer",
                                         "A mass-transfer model run in C++: called with (T_int, P_chamber, X), "
                                         "returning the sublimation flux in kg/(m²·s).")
      .def("__call__", [](const sf::py::NativeMassTransfer& f, nb::handle T, nb::handle P, nb::handle X) {
        // The conversions name each argument, so a bad one is reported by its own name when the
        // model is called from Python.
        return f.fn(real(T, "T_int"), real(P, "P_chamber"), real(X, "X"));
      }, "T_int"_a, "P_chamber"_a, "X"_a,
         nb::sig("def __call__(self, T_int: float, P_chamber: float, X: float) -> float"))
      .def_static("_ice_vapour", [](nb::handle Rp0, nb::handle Rp1) {
        const double r0 = real(Rp0, "Rp0"), r1 = real(Rp1, "Rp1");
        // Ice vapour pressure by Clausius-Clapeyron from the triple point, driven through a
        // dried-layer resistance Rp0 + Rp1·X (m/s and 1/s, i.e. Pa·m²·s/kg per metre).
        return sf::py::make_native_mass_transfer([r0, r1](double T, double P, double X) {
          const double p_ice = kv::phase_equilibrium::ice_pressure_clausius_clapeyron(T);
          // The resistance grows with the dried thickness. A pressure difference of 30 Pa with Rp0
          // = 1e5, Rp1 = 1e7 and X = 0.005 m gives 30 / 1.5e5 = 2e-4 kg/(m²·s). The flux turns
          // negative when the chamber pressure exceeds the ice vapour pressure.
          return (p_ice - P) / (r0 + r1 * X);
        });
      }, "Rp0"_a, "Rp1"_a,
      "Flux (p_ice(T) - P) / (Rp0 + Rp1·X) with p_ice = 611.657·exp((2.838e6/461.5)·(1/273.16 - 1/(T + 273.16))) Pa.");

  // ---- the solver
  kb::NativeClass<PySolver> cls(m, "StefanFrontSolver",
                           "Two-layer moving-front solver: dried layer on [0, X] and frozen layer on [X, L].",
                           nb::type_slots(SolverGc::slots));
  cls.def("__init__", [](PySolver* self, nb::handle domain_length, nb::handle n_nodes_dried,
                         nb::handle n_nodes_frozen, nb::handle material_dried, nb::handle material_frozen,
                         nb::handle latent_heat, nb::handle interface_bc) {
        const double L = real(domain_length, "domain_length");
        const long long nd = kb::to_int(n_nodes_dried, "n_nodes_dried");
        const long long nf = kb::to_int(n_nodes_frozen, "n_nodes_frozen");
        const double lh = real(latent_heat, "latent_heat");
        // The numbers are checked before either material or the interface condition is looked at.
        sf::StefanFrontSolver::validate(L, nd, nf, lh);
        PySolver s;
        s.L = L;
        s.n_dried = nd;
        s.n_frozen = nf;
        s.latent_heat = lh;
        s.material_dried = nb::borrow(material_dried);
        s.material_frozen = nb::borrow(material_frozen);
        s.interface_bc = nb::borrow(interface_bc);
        s.mat_d = make_material(material_dried);
        s.mat_f = make_material(material_frozen);
        // Tests just whether each of the two settings is present, and passes both answers on so
        // that the C++ side applies the rule. Their values are read later, by core(), at each
        // call.
        sf::StefanFrontSolver::validate_interface(!interface_bc.attr("mass_transfer_model").is_none(),
                                                  !interface_bc.attr("interface_temperature").is_none());
        // The object is built in place as the last step. An exception in any conversion above
        // leaves nothing half-made at `self`; the local copy cleans up after itself.
        new (self) PySolver(std::move(s));
      }, "domain_length"_a.none(), "n_nodes_dried"_a.none(), "n_nodes_frozen"_a.none(), "material_dried"_a.none(),
      "material_frozen"_a.none(), "latent_heat"_a.none(), "interface_bc"_a.none(),
      nb::sig("def __init__(self, domain_length: float, n_nodes_dried: int, n_nodes_frozen: int, "
              "material_dried: kelvane.core.heat_transfer.MaterialProperty, material_frozen: kelvane.core.heat_transfer.MaterialProperty, latent_heat: float, "
              "interface_bc: InterfaceCondition) -> None"),
      "A solver for a layer of length domain_length (m) split into a dried and a frozen part of n_nodes_dried "
      "and n_nodes_frozen nodes, their materials (get_k(T) W/(m·K), get_cp(T) J/(kg·K), rho kg/m³), the "
      "latent heat (J/kg) and the interface condition.");
  using Solver = const PySolver&;
  kb::Members<PySolver>(cls)
      .signature("domain_length: float, n_nodes_dried: int, n_nodes_frozen: int, "
                 "material_dried: kelvane.core.heat_transfer.MaterialProperty, "
                 "material_frozen: kelvane.core.heat_transfer.MaterialProperty, latent_heat: float, "
                 "interface_bc: InterfaceCondition")
      .def_prop_rw("L", "float", [](Solver s) { return s.L; }, [](PySolver& s, nb::handle v) { s.L = real(v, "L"); },
                   "Domain length, m.")
      .def_prop_rw("n_dried", "int", [](Solver s) { return s.n_dried; },
                   [](PySolver& s, nb::handle v) { s.n_dried = kb::to_int(v, "n_dried"); },
                   "Number of nodes of the dried layer.")
      .def_prop_rw("n_frozen", "int", [](Solver s) { return s.n_frozen; },
                   [](PySolver& s, nb::handle v) { s.n_frozen = kb::to_int(v, "n_frozen"); },
                   "Number of nodes of the frozen layer.")
      .def_prop_rw("latent_heat", "float", [](Solver s) { return s.latent_heat; },
                   [](PySolver& s, nb::handle v) { s.latent_heat = real(v, "latent_heat"); },
                   "Latent heat of the phase change at the front, J/kg.")
      .def_prop_rw("material_dried", "kelvane.core.heat_transfer.MaterialProperty",
                   [](Solver s) { return s.material_dried; },
                   [](PySolver& s, nb::handle v) {
                     // The adapter is replaced first: if it cannot be made, the exception leaves
                     // both the old adapter and the old attribute in place. Setting the attribute
                     // alone would leave the solver computing with the previous material.
                     s.mat_d = make_material(v);
                     s.material_dried = nb::borrow(v);
                   },
                   "Material of the dried layer on [0, X].")
      .def_prop_rw("material_frozen", "kelvane.core.heat_transfer.MaterialProperty",
                   [](Solver s) { return s.material_frozen; },
                   [](PySolver& s, nb::handle v) {
                     // Follows the same order as the dried material, for the same reason.
                     s.mat_f = make_material(v);
                     s.material_frozen = nb::borrow(v);
                   },
                   "Material of the frozen layer on [X, L].")
      .def_prop_rw("interface_bc", "InterfaceCondition", [](Solver s) { return s.interface_bc; },
                   [](PySolver& s, nb::handle v) { s.interface_bc = nb::borrow(v); },
                   "The InterfaceCondition at the front, read when each call runs.")
      .def("solve_step",
           "self, T_dried: RealArrayLike, T_frozen: RealArrayLike, "
           "X_front: float, dt: float, "
           "BC_bottom: Union[kelvane.core.heat_transfer.BoundaryCondition, tuple[str, float]], "
           "BC_top: Union[kelvane.core.heat_transfer.BoundaryCondition, tuple[str, float]], "
           "P_chamber: float = 0.0, T_int_guess: Optional[float] = None -> StefanFrontStepResult",
           [](Solver self, nb::handle T_dried, nb::handle T_frozen, nb::handle X_front, nb::handle dt,
              nb::handle BC_bottom, nb::handle BC_top, nb::handle P_chamber, nb::handle T_int_guess) {
             // The profiles are read into vectors of their own, so the step does not write to the
             // caller's arrays; the new profiles come back in the result.
             std::vector<double> Td = vec(T_dried), Tf = vec(T_frozen);
             const double X = real(X_front, "X_front"), dt_ = real(dt, "dt"), P = real(P_chamber, "P_chamber");
             // Left empty for None, so the solver can tell that no guess was given from a guess of
             // 0 °C.
             std::optional<double> guess;
             if (!T_int_guess.is_none()) guess = real(T_int_guess, "T_int_guess");
             const sf::Boundary bb = to_boundary(BC_bottom), bt = to_boundary(BC_top);
             nb::object T_obj;
             const sf::StefanFrontSolver core = self.core(&T_obj);
             const sf::StepResult r = core.solve_step(Td, Tf, X, dt_, bb, bt, P, guess);
             // With a mass-transfer model the interface temperature is an unknown that the step
             // solves for, and the empty handle asks for the computed value. Without one it is
             // prescribed, and the caller's own object is returned.
             return step_to_py(r, core.interface_bc.mass_transfer_model ? nb::handle() : nb::handle(T_obj));
           },
           "Advances both layers and the front by one step dt (s); returns a StefanFrontStepResult.")
      .def("solve_full",
           "self, T_initial_dried: RealArrayLike | None, "
           "T_initial_frozen: RealArrayLike, X_initial: float, t_span: RealArrayLike, "
           "BC_bottom: Callable[[float], Union[kelvane.core.heat_transfer.BoundaryCondition, tuple[str, float]]], "
           "BC_top: Callable[[float], Union[kelvane.core.heat_transfer.BoundaryCondition, tuple[str, float]]], "
           "P_chamber: Optional[Callable[[float], float]] = None, dt_max: float = 10.0, adaptive: bool = True, "
           "safety_checks: Optional[list[SafetyCheck]] = None, rtol: float = 1e-06, atol: float = 1e-09, "
           "stop_condition: Optional[Callable[[float, float], bool]] = None -> StefanFrontSolution",
           &solve_full_py,
           "Advances the front from t_span[0] to t_span[1] (s) with boundary conditions BC_bottom(t) and "
           "BC_top(t); returns a StefanFrontSolution.");

  // Layer conduction.
  cls.def("_solve_conduction", [](const PySolver&, nb::handle T_old, nb::handle dx, nb::handle alpha, nb::handle dt,
                                  nb::handle bc_left, nb::handle bc_right, nb::handle k) {
        // Depends on the arguments alone: the solver object is not used, so diffusivity and
        // conductivity have to be passed in rather than taken from its materials.
        std::vector<double> T = vec(T_old);
        const double dx_ = real(dx, "dx"), alpha_ = real(alpha, "alpha"), dt_ = real(dt, "dt"), k_ = real(k, "k");
        const sf::Boundary left = to_boundary(bc_left), right = to_boundary(bc_right);
        return kb::to_numpy(sf::StefanFrontSolver::solve_conduction(T, dx_, alpha_, dt_, left, right, k_));
      }, "T_old"_a.none(), "dx"_a.none(), "alpha"_a.none(), "dt"_a.none(), "bc_left"_a.none(), "bc_right"_a.none(),
      "k"_a.none());
  cls.def("_apply_dirichlet_or_bc", [](const PySolver&, Band2D ab, Band1D b, nb::handle idx, nb::handle n,
                                       nb::handle dx, nb::handle bc, nb::handle k) {
        const long long i = kb::to_int(idx, "idx"), n_ = kb::to_int(n, "n");
        const double dx_ = real(dx, "dx"), k_ = real(k, "k");
        const sf::Boundary d = to_boundary(bc);
        // A view on the caller's own memory, so the changes show up in the Python arrays.
        // Conversion is switched off for both, because writing to a converted copy would be lost.
        // nanobind counts strides in elements, not bytes, and passing them on allows for slices
        // and either memory order.
        const sf::BandView v{ab.data(), ab.stride(0), ab.stride(1), static_cast<long long>(ab.shape(0)),
                             static_cast<long long>(ab.shape(1)), b.data(), b.stride(0),
                             static_cast<long long>(b.shape(0))};
        sf::StefanFrontSolver::apply_dirichlet_or_bc(v, i, n_, dx_, d, k_);
      }, "ab"_a.noconvert(), "b"_a.noconvert(), "idx"_a.none(), "n"_a.none(), "dx"_a.none(), "bc"_a.none(),
      "k"_a.none());

  // Interface balance.
  cls.def("_interface_fluxes", [](const PySolver& self, nb::handle T_dried, nb::handle T_frozen, nb::handle X,
                                  nb::handle T_int) {
        std::vector<double> Td = vec(T_dried), Tf = vec(T_frozen);
        const double X_ = real(X, "X"), Ti = real(T_int, "T_int");
        // Needs no original temperature object, since the interface temperature is given as an
        // argument and the two fluxes come back as plain floats.
        const auto [q_d, q_f] = self.core().interface_fluxes(Td, Tf, X_, Ti);
        return nb::make_tuple(q_d, q_f);
      }, "T_dried"_a.none(), "T_frozen"_a.none(), "X"_a.none(), "T_int"_a.none());
  cls.def("_resolve_interface_temperature", [](const PySolver& self, nb::handle T_dried, nb::handle T_frozen,
                                               nb::handle X, nb::handle dt, nb::handle bc_bottom,
                                               nb::handle bc_top, nb::handle P_chamber, nb::handle T_int_guess) {
        std::vector<double> Td = vec(T_dried), Tf = vec(T_frozen);
        const double X_ = real(X, "X"), dt_ = real(dt, "dt"), P = real(P_chamber, "P_chamber"),
                     guess = real(T_int_guess, "T_int_guess");
        const sf::Boundary bb = to_boundary(bc_bottom), bt = to_boundary(bc_top);
        nb::object T_obj;
        const sf::StefanFrontSolver core = self.core(&T_obj);
        // Scratch storage made for this one call, so nothing is carried over from an earlier one.
        sf::Workspace ws;
        const sf::InterfaceResult r = core.resolve_interface_temperature(Td, Tf, X_, dt_, bb, bt, P, guess, ws);
        // The same choice as in solve_step: the solved temperature when a model exists, otherwise
        // the prescribed object as stored.
        nb::object T_int = core.interface_bc.mass_transfer_model ? nb::cast(r.T_int) : T_obj;
        return nb::make_tuple(T_int, r.dXdt, r.m_dot, r.n_iter);
      }, "T_dried"_a.none(), "T_frozen"_a.none(), "X"_a.none(), "dt"_a.none(), "bc_bottom"_a.none(),
      "bc_top"_a.none(), "P_chamber"_a.none(), "T_int_guess"_a.none());
  // The two layer solves share one face: the front node held at t_int, the outer boundary given.
  auto layer = [](bool dried) {
    // The flag is captured by value because the inner function is stored in the class and outlives
    // the call that made it. layer(true) and layer(false) thus give two independent methods with
    // identical argument handling and error order.
    return [dried](const PySolver& self, nb::handle T_layer, nb::handle X, nb::handle dt, nb::handle bc,
                   nb::handle t_int) {
      std::vector<double> T = vec(T_layer), out;
      const double X_ = real(X, "X"), dt_ = real(dt, "dt"), ti = real(t_int, "t_int");
      const sf::Boundary b = to_boundary(bc);
      sf::Workspace ws;
      const sf::StefanFrontSolver core = self.core();
      if (dried) core.solve_conduction_dried(T, X_, dt_, b, ti, ws, out);
      else core.solve_conduction_frozen(T, X_, dt_, b, ti, ws, out);
      // The vector is not used again, so it can be moved into the conversion.
      return kb::to_numpy(std::move(out));
    };
  };
  cls.def("_solve_conduction_dried", layer(true), "T_dried"_a.none(), "X"_a.none(), "dt"_a.none(),
          "bc_bottom"_a.none(), "t_int"_a.none());
  cls.def("_solve_conduction_frozen", layer(false), "T_frozen"_a.none(), "X"_a.none(), "dt"_a.none(),
          "bc_top"_a.none(), "t_int"_a.none());
  cls.def("_front_velocity", [](const PySolver& self, nb::handle q_d, nb::handle q_f) {
        const double a = real(q_d, "q_d"), b = real(q_f, "q_f");
        return self.core().front_velocity(a, b);
      }, "q_d"_a.none(), "q_f"_a.none());
  cls.def("_front_velocity_cap", [](const PySolver& self, nb::handle T_dried, nb::handle T_frozen, nb::handle X,
                                    nb::handle, nb::handle, nb::handle p_chamber) {
        std::vector<double> Td = vec(T_dried), Tf = vec(T_frozen);
        const double X_ = real(X, "X");
        // Converted just to refuse something that is not a number; the result is dropped. The two
        // boundary arguments are accepted and ignored, and the cap follows from the profiles and
        // the front position.
        real(p_chamber, "p_chamber");
        return self.core().front_velocity_cap(Td, Tf, X_);
      }, "T_dried"_a.none(), "T_frozen"_a.none(), "X"_a.none(), "bc_bottom"_a.none(), "bc_top"_a.none(),
      "p_chamber"_a.none());
  cls.def("_mass_from_velocity", [](const PySolver& self, nb::handle dXdt) {
        const double v = real(dXdt, "dXdt");
        return self.core().mass_from_velocity(v);
      }, "dXdt"_a.none());

  // Front-tracking step.
  cls.def_static("_remap", [](nb::handle T, nb::handle X_old, nb::handle X_new, nb::handle L, nb::handle n,
                              nb::handle dried) {
        std::vector<double> T_ = vec(T);
        const double a = real(X_old, "X_old"), b = real(X_new, "X_new"), L_ = real(L, "L");
        const long long n_ = kb::to_int(n, "n");
        // Both front positions and the full length are passed because the flag picks the layer:
        // the dried one spans [0, X] and depends on X alone, while the frozen one spans [X, L] and
        // needs L too.
        return kb::to_numpy(sf::StefanFrontSolver::remap(T_, a, b, L_, n_, kb::truth(dried)));
      }, "T"_a.none(), "X_old"_a.none(), "X_new"_a.none(), "L"_a.none(), "n"_a.none(), "dried"_a.none());
  // Enthalpy fallback.
  cls.def("_enthalpy_step", [](const PySolver& self, nb::handle T, nb::handle dt, nb::handle bc_bottom,
                               nb::handle bc_top, nb::handle t_int_ref) {
        std::vector<double> T_ = vec(T);
        const double dt_ = real(dt, "dt"), ref = real(t_int_ref, "t_int_ref");
        const sf::Boundary bb = to_boundary(bc_bottom), bt = to_boundary(bc_top);
        // Works on one temperature profile for the whole domain instead of one for each layer, and
        // returns the front position along with the new temperatures.
        auto [T_new, front] = self.core().enthalpy_step(T_, dt_, bb, bt, ref);
        return nb::make_tuple(kb::to_numpy(std::move(T_new)), front);
      }, "T"_a.none(), "dt"_a.none(), "bc_bottom"_a.none(), "bc_top"_a.none(), "t_int_ref"_a.none());
  cls.def("_enthalpy_bc", [](const PySolver&, Band1D h, nb::handle T, nb::handle idx, nb::handle dx, nb::handle k,
                             nb::handle dt, nb::handle bc, nb::handle left) {
        std::vector<double> T_ = vec(T);
        const long long i = kb::to_int(idx, "idx");
        const double dx_ = real(dx, "dx"), k_ = real(k, "k"), dt_ = real(dt, "dt");
        const sf::Boundary d = to_boundary(bc);
        const bool l = kb::truth(left);
        std::vector<double> hv(h.shape(0));
        // The array may be strided, so it is copied into contiguous storage for the C++ routine
        // and written back after it. If that routine throws, the caller's array is unchanged.
        for (size_t j = 0; j < hv.size(); ++j) hv[j] = h(j);
        sf::StefanFrontSolver::enthalpy_bc(hv, T_, i, dx_, k_, dt_, d, l);
        for (size_t j = 0; j < hv.size(); ++j) h(j) = hv[j];
      }, "h"_a.noconvert(), "T"_a.none(), "idx"_a.none(), "dx"_a.none(), "k"_a.none(), "dt"_a.none(),
      "bc"_a.none(), "left"_a.none());
  cls.def_static("_theta_contour", [](nb::handle theta, nb::handle dx) {
        std::vector<double> th = vec(theta);
        // Static: the contour is found from the given values and spacing, with no solver settings
        // involved.
        return sf::StefanFrontSolver::theta_contour(th, real(dx, "dx"));
      }, "theta"_a.none(), "dx"_a.none());

  cls.def_static("_bc_temperature", [](nb::handle bc, nb::handle t) {
        const double t_ = real(t, "t");
        // The strict reading applies here, so a subclass or other object needs readable `type` and
        // `value` attributes if its type is a known one.
        return sf::StefanFrontSolver::bc_temperature(condition_of(bc), t_);
      }, "bc"_a.none(), "t"_a.none());
  cls.def_static("_resize", [](nb::handle T, nb::handle n) -> nb::object {
        const long long n_ = kb::to_int(n, "n");
        // Returns -1 with a Python error set for an object without a length, such as a plain
        // float; that error is passed on.
        const Py_ssize_t len = PyObject_Length(T.ptr());
        if (len < 0) throw nb::python_error();
        // A profile that already fits is returned as the same object, not a copy, so a caller that
        // changes the result changes its own input. Otherwise a new array comes back: a list of 5
        // with n = 5 stays that list, while with n = 9 it becomes a NumPy array.
        if (len == n_) return nb::borrow(T);
        std::vector<double> T_ = vec(T);
        return kb::to_numpy(sf::StefanFrontSolver::resize(T_, n_));
      }, "T"_a.none(), "n"_a.none());

  // ---- Neumann solution
  kb::def_function(m, "neumann_stefan_lambda", "Ste: float -> float",
                   [](nb::handle Ste) { return sf::neumann_stefan_lambda(real(Ste, "Ste")); }, nb::dict(),
                   "Front constant lambda (-) of the Neumann solution for the Stefan number Ste (-): "
                   "lambda·sqrt(pi)·exp(lambda²)·erf(lambda) = Ste.");
  kb::def_function(m, "neumann_stefan_solution", "alpha: float, Ste: float, t: float -> float", [](nb::handle alpha, nb::handle Ste, nb::handle t) {
        const double a = real(alpha, "alpha"), s = real(Ste, "Ste"), t_ = real(t, "t");
        // The front moves with the square root of time, so four times the time doubles X. With
        // lambda = 0.5, alpha = 1e-6 and t = 100 the result is 2 * 0.5 * 0.01 = 0.01 m.
        return sf::neumann_stefan_solution(a, s, t_);
      }, nb::dict(), "Front position X = 2·lambda·sqrt(alpha·t) (m) of the Neumann solution, alpha in m²/s, t in s.");

  // The public names. The underscored classes and aliases, the logger and two of the error classes
  // stay reachable as module attributes but are not listed.
  kb::set_all(m, {"StefanFrontSolver", "InterfaceCondition", "SafetyCheck", "SafetyViolationError",
                  "StefanFrontStepResult", "StefanFrontSolution", "neumann_stefan_lambda",
                  "neumann_stefan_solution"});
}
