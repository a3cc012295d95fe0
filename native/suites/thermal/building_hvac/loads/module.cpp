// Python face of the building loads calculator: the plain class BuildingLoads
// (design days, full-year profile, response factors, gains, outdoor-air flows,
// compliance and comfort), run_loads and the module helpers. Composite methods
// call their parts through self, so a subclass's or an instance's replacement is
// used; the leaves compute natively while the collaborators they name on this
// module (or the solar module, or self._env) are still the package's own.
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/module_init.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "common/text.hpp"
#include "core/building_envelope/envelope_py.hpp"
#include "core/ventilation/ventilation.hpp"
#include "suites/thermal/building_hvac/loads/loads.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ke = kv::envelope;
namespace kl = kv::loads;
namespace psy = kv::psychrometrics;
using h = nb::handle;

namespace {

constexpr const char* kModule = "kelvane.suites.thermal.building_hvac.loads";
// The name serves twice: import_solar imports from it, and is_solar_own compares it with the
// `__name__` in a function's globals. Both uses have to agree, or the native solar route is never
// taken.
constexpr const char* kSolar = "kelvane.suites.thermal.building_hvac.solar";

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
kb::PlainClass* g_class = nullptr;  // BuildingLoads; lives for the process

// The collaborators as this module bound them at load (compared by identity).
struct Originals {
  nb::object psy_module, enthalpy, mixing_ratio, saturated_vapor_pressure;
  nb::object dcv_people_term_l_s, construction, layer, envelope_model;
  nb::object w_from_rh, to_core_construction;
};
// Filled by the module initialiser, which allocates it before the first import and keeps it for
// the process. The functions below dereference it without a null test, so nothing here may run
// before that allocation.
Originals* g = nullptr;

// The name is looked up afresh on this module and compared by identity. A wrapper that merely
// calls the package's function therefore counts as a replacement and switches off the native
// shortcut that depends on it.
bool is_original(const char* name, const nb::object& orig) { return collaborator(name).is(orig); }
bool own(h self, const char* name) { return kb::is_own_method(self, name, g_class->function(name)); }

bool equals(h obj, const char* text) { return kb::compare(obj, nb::str(text), Py_EQ); }

// Multiplies as Python does, so two ints give an int and a custom number type keeps its own
// behaviour; converting to double first would change the type that _design_ventilation_flow_m3_h
// returns. PyNumber_Multiply yields a new reference, hence the steal.
nb::object mul(h a, h b) {
  PyObject* r = PyNumber_Multiply(a.ptr(), b.ptr());
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

nb::object py_float(double x) { return nb::steal(PyFloat_FromDouble(x)); }

using kb::float_list;

using kb::unpack2;

// An hourly series argument: numpy.asarray(obj, dtype=float), one-dimensional.
std::vector<double> series(h obj, const char* name) {
  if (PyObject_Length(obj.ptr()) < 0) {  // a scalar or None: the interpreter's TypeError of len()
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();  // the object's own __len__ error
    PyErr_Clear();
    kb::raise(PyExc_TypeError, std::string(name) + " must be a sequence of hourly values, got " + kb::py_type_name(obj));
  }
  std::vector<long long> shape;
  std::vector<double> v = kb::to_vector(obj, &shape);
  // An empty list has shape (0,) and passes as an empty vector, while a 2 by 24 array is refused
  // here instead of being flattened into 48 hours.
  if (shape.size() != 1) kb::raise(PyExc_ValueError, std::string(name) + " must be one-dimensional, got shape " +
                                                        kv::text::shape_repr(shape));
  return v;
}

using kb::as_list;

// --------------------------------------------------------- collaborators

// The envelope model is the package's own, with none of its three methods shadowed.
bool env_native(h env) {
  // The type must match exactly. An instance of a subclass goes through its Python methods even if
  // it overrides nothing, because the native code could not see an override.
  if (reinterpret_cast<PyObject*>(Py_TYPE(env.ptr())) != g->envelope_model.ptr()) return false;
  nb::object d = nb::getattr(env, "__dict__", nb::none());
  // An object without an instance dictionary has nowhere to shadow a method, so the exact type
  // match already settles the question.
  if (!PyDict_Check(d.ptr())) return true;
  for (const char* name : {"_discretize", "_advance_cn", "internal_loads"})
    if (PyDict_GetItemString(d.ptr(), name)) return false;
  return true;
}

// The psychrometric constants as the package's functions would find them now.
psy::SatCoeffs sat_coeffs(h table) {
  static const char* const keys[] = {"C8", "C9", "C10", "C11", "C12", "C13", "C14"};
  double c[7];
  // The order of keys is also the order of the braces in the return statement: c[0] holds C8 and
  // c[6] holds C14. Reordering one without the other would silently swap coefficients.
  for (int i = 0; i < 7; ++i) c[i] = kb::to_float(kb::get_item(table, keys[i]));
  return {c[0], c[1], c[2], c[3], c[4], c[5], c[6]};
}

// Reads the attributes from the psychrometrics module at the moment of the call, so a constant
// reassigned there takes effect on the next calculation. Caching the result across calls would
// lose that.
psy::Constants psy_constants() {
  nb::handle m = g->psy_module;
  psy::Constants k;
  k.ratio_mw = kb::to_float(m.attr("_RATIO_MW"));
  k.cp_air = kb::to_float(m.attr("_CP_AIR"));
  k.hvap0 = kb::to_float(m.attr("_HVAP_0"));
  k.cp_vapour = kb::to_float(m.attr("_CP_VAPOUR"));
  k.sat_liquid = sat_coeffs(m.attr("_SAT_LIQUID"));
  k.sat_ice = sat_coeffs(m.attr("_SAT_ICE"));
  return k;
}

// _w_from_rh as the module's own function computes it: natively while both
// moist-air functions are the package's, else through the module's replacements.
kl::WFn own_w_from_rh() {
  nb::object svp = collaborator("saturated_vapor_pressure"), mr = collaborator("mixing_ratio");
  // Both functions have to be the originals, since the native formula stands in for the pair. With
  // one of them replaced, the lambda below calls both through Python, once for each hour that is
  // evaluated.
  if (svp.is(g->saturated_vapor_pressure) && mr.is(g->mixing_ratio)) {
    // The constants are captured by value, so one series is computed with one consistent set even
    // though the returned function is called hour after hour.
    const psy::Constants k = psy_constants();
    return [k](double t, double rh) { return kl::w_from_rh(t, rh, k); };
  }
  return [svp, mr](double t, double rh) {
    const double p_ws = kb::to_float(svp(t));
    // Relative humidity arrives in percent and is turned into a fraction before it scales the
    // saturation pressure: with rh = 50 and p_ws = 3000 the partial pressure is 0.5 · 3000 = 1500.
    const double p_w = (rh / 100.0) * p_ws;
    return kb::float_of(mr(p_w));
  };
}

// Replacement is checked at two levels. A replaced _w_from_rh is called as it stands; if it is the
// original, own_w_from_rh still looks at the two functions beneath it, so replacing just
// mixing_ratio also changes the result.
kl::WFn w_fn() {
  nb::object fn = collaborator("_w_from_rh");
  if (fn.is(g->w_from_rh)) return own_w_from_rh();
  return [fn](double t, double rh) { return kb::to_float(fn(t, rh)); };
}

// The same choice as in w_fn but with one level, because the native enthalpy depends on module
// constants and not on further replaceable functions. The choice is made once per series, not once
// per hour.
kl::HFn h_fn() {
  nb::object fn = collaborator("enthalpy");
  if (fn.is(g->enthalpy)) {
    const psy::Constants k = psy_constants();
    return [k](double t, double w) { return psy::enthalpy(t, w, k); };
  }
  return [fn](double t, double w) { return kb::to_float(fn(t, w)); };
}

// One of the three solar functions is the solar module's own (not a stand-in).
bool is_solar_own(h fn, const char* name) {
  if (!PyFunction_Check(fn.ptr())) return false;
  PyObject* globals = PyFunction_GET_GLOBALS(fn.ptr());
  // The function is recognised by the globals it was defined in, not by identity with a stored
  // object, as the solar functions are imported at call time and have no entry in Originals.
  // PyDict_GetItemString returns borrowed references and null for a missing key, so nothing is
  // released here.
  PyObject* impl = PyDict_GetItemString(globals, "__kv_impl");
  PyObject* mod = PyDict_GetItemString(globals, "__name__");
  if (!impl || !mod || !PyUnicode_Check(mod) || PyUnicode_CompareWithASCIIString(mod, kSolar) != 0) return false;
  PyObject* code = PyFunction_GET_CODE(fn.ptr());
  // Matching the code object's own name catches a genuine solar function that was assigned under
  // another one's name, for example solar_position stored as tilted_irradiance.
  nb::object co_name = nb::handle(code).attr("co_name");
  return equals(co_name, name);
}

struct SolarFns {
  nb::object shgc, position, irradiance;
  bool native;
};

// from kelvane.suites.thermal.building_hvac.solar import the three functions, at every call.
SolarFns import_solar() {
  SolarFns s;
  s.shgc = kb::import_name(kSolar, "shgc_corrected");
  s.position = kb::import_name(kSolar, "solar_position");
  s.irradiance = kb::import_name(kSolar, "tilted_irradiance");
  s.native = is_solar_own(s.shgc, "shgc_corrected") && is_solar_own(s.position, "solar_position") &&
             is_solar_own(s.irradiance, "tilted_irradiance");
  return s;
}

// Accepts exact float and int objects. A bool or any other subclass is refused, because it may
// convert in its own way; the caller then falls back to Python calls. After a false return *out
// may have been overwritten and must not be used.
bool exact_number(h obj, double* out) {
  PyObject* o = obj.ptr();
  if (PyFloat_CheckExact(o)) {
    *out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (PyLong_CheckExact(o)) {
    *out = PyLong_AsDouble(o);
    // PyLong_AsDouble signals failure with -1.0, which is also a legitimate value, so the error
    // flag decides. An int too large for a double clears its OverflowError here and is left to the
    // Python road.
    if (*out == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  return false;
}

// The windows as plain values when every field is a plain number or a compass or
// numeric ASCII text; otherwise nullopt and the caller takes the call-by-call road,
// which raises what the solar functions raise, where they raise it.
std::optional<std::vector<kl::SolarWindow>> plain_windows(const nb::list& windows) {
  std::vector<kl::SolarWindow> out;
  for (h w : windows) {
    kl::SolarWindow sw{};
    nb::object orientation = w.attr("orientation");
    if (PyUnicode_CheckExact(orientation.ptr()) && PyUnicode_IS_ASCII(orientation.ptr())) {
      try {
        sw.azimuth = kv::solar::azimuth_deg(nb::cast<std::string>(orientation));
      } catch (const kv::Error&) {
        // One window that cannot be read gives up the native route for the entire list, including
        // windows already converted. Mixing the two routes would change which call raises first.
        return std::nullopt;
      }
    } else if (!exact_number(orientation, &sw.azimuth)) {
      return std::nullopt;
    }
    if (!exact_number(w.attr("tilt_deg"), &sw.tilt) || !exact_number(w.attr("shgc"), &sw.shgc) ||
        !exact_number(w.attr("area"), &sw.area))
      return std::nullopt;
    out.push_back(sw);
  }
  return out;
}

// The gain of one window in one hour through the solar functions, call by call; false
// when the plane receives nothing.
bool window_gain_py(const SolarFns& s, double lat, h day, h hour, h w, double ghi, double* gain) {
  nb::object orientation = w.attr("orientation"), tilt = w.attr("tilt_deg");  // read in argument order
  const double it = kb::to_float(s.irradiance(lat, day, hour, orientation, tilt, ghi));
  // Leaves *gain untouched and skips the position and SHGC calls. Both callers add the gain only
  // after a true return, so an unlit hour contributes nothing.
  if (it <= 0.0) return false;
  nb::object pos = s.position(lat, day, hour);
  const double alt = kb::to_float(pos[0]);
  // The SHGC function is given the complement of the first position value: 60 becomes 30. The gain
  // is then area times corrected SHGC times irradiance, so 10 m² with 0.5 and 400 W/m² gives (10 ·
  // 0.5) · 400 = 2000 W.
  const double eff = kb::to_float(s.shgc(w.attr("shgc"), 90.0 - alt));
  *gain = (kb::to_float(w.attr("area")) * eff) * it;
  return true;
}

// The fallback 39.9 applies when the key "lat" is missing; a stored None is returned as None. The
// value stays a Python object because the callers convert it after their empty cases have
// returned, so a building without windows never needs a usable latitude.
nb::object latitude(h self) { return self.attr("_weather").attr("climate_zones").attr("get")("lat", 39.9); }

// Hour 24·day + k of a day index, as a Python int (no wrap-around for huge days).
nb::object day_hour(long long day, long long k) {
  // The arithmetic is done on Python ints: day 2 with k = 24 gives 72, and a day near the limit of
  // long long grows instead of overflowing. The result is invalid if the addition fails, which
  // day_slice tests for.
  return nb::steal(PyNumber_Add(mul(nb::int_(24), nb::int_(day)).ptr(), nb::int_(k).ptr()));
}

// obj[24·day + k0 : 24·day + k1] with the interpreter's slicing.
nb::object day_slice(h obj, long long day, long long k0, long long k1) {
  // Day 10 with bounds 0 and 24 becomes obj[240:264]. As usual with slices of lists and arrays, a
  // day past the end gives a shorter or empty result instead of an error, so the length has to be
  // checked by whoever needs 24 values.
  nb::object start = day_hour(day, k0), stop = day_hour(day, k1);
  if (!start.is_valid() || !stop.is_valid()) throw nb::python_error();
  nb::object s = nb::steal(PySlice_New(start.ptr(), stop.ptr(), nullptr));
  return kb::get_item(obj, s);
}

// --------------------------------------------------------- module functions

double w_from_rh_py(h t_db, h rh_pct) {
  const double t = kb::to_float(t_db, "t_db"), rh = kb::to_float(rh_pct, "rh_pct");
  // This is the body of the module's _w_from_rh, so it must not go through w_fn. That function
  // looks up _w_from_rh again, and a replacement that calls the original would then recurse
  // without end.
  return own_w_from_rh()(t, rh);
}

nb::object to_core_construction(h c) {
  // Both classes are fetched before the record is read and are called through Python, so a
  // replaced Layer or Construction receives the same arguments as the package's own. native_core
  // is the shortcut for when neither is replaced.
  nb::object construction = collaborator("Construction"), layer = collaborator("Layer");
  nb::object name = c.attr("name");
  nb::list layers;
  for (h l : nb::iter(c.attr("layers"))) {
    // the four fields read in argument order (C++ leaves the order of call arguments open)
    nb::object t = l.attr("thickness_m"), k = l.attr("k_w_mk"), rho = l.attr("rho_kg_m3"), cp = l.attr("cp_j_kgk");
    layers.append(layer(t, k, rho, cp));
  }
  return construction("name"_a = name, "layers"_a = layers);
}

// The core construction of a record built directly, as Construction and Layer would build it;
// `field` names its name in an encoding error ("wall name").
ke::Construction native_core(h c, const char* field) {
  nb::object name = c.attr("name");
  std::vector<ke::Layer> layers;
  for (h l : nb::iter(c.attr("layers"))) {
    nb::object t = l.attr("thickness_m"), k = l.attr("k_w_mk"), rho = l.attr("rho_kg_m3"), cp = l.attr("cp_j_kgk");
    // The four attributes are all fetched before the first is converted, matching the Python road,
    // where they are arguments of one Layer call. A missing cp_j_kgk is thus reported before a
    // thickness that is not a number.
    const double d = kb::to_float(t, "thickness"), kk = kb::to_float(k, "k"), r = kb::to_float(rho, "rho"),
                 c_p = kb::to_float(cp, "cp");
    layers.push_back(ke::make_layer(d, kk, r, c_p));
  }
  // The name is read first but tested last. On the Python road Construction receives it after the
  // layers have been built, so a faulty layer is reported ahead of a name of the wrong type.
  if (!PyUnicode_Check(name.ptr())) kb::raise_arg_type("name", "str", name);
  return ke::Construction(kb::to_text(name, field), std::move(layers));
}

// native_core bypasses these three names at once, so each must still be the original.
// envelope_flux uses the answer for the floor's U-value and as one condition for its faster
// conduction route.
bool core_native() {
  return is_original("_to_core_construction", g->to_core_construction) && is_original("Construction", g->construction) &&
         is_original("Layer", g->layer);
}

// ----------------------------------------------------------- conduction

// The envelope model's own slab, stepped through its Python methods.
class PySlab : public kl::SlabRun {
 public:
  // Discretisation happens once per slab, and the bound _advance_cn is looked up once too. The
  // first value returned by _discretize is handed back to _advance_cn as it came; the second is
  // also the size of the temperature array.
  PySlab(h env, h construction) : c_(nb::borrow(construction)) {
    auto [npl, nodes] = unpack2(env.attr("_discretize")(construction));
    npl_ = npl;
    nodes_ = nodes;
    advance_ = env.attr("_advance_cn");
  }
  // Starts a run from a new array of zeros, so no temperature from an earlier run carries over. T_
  // is unset until this has been called, which means restart has to come before the first step.
  void restart() override { T_ = kb::numpy().attr("zeros")(nodes_); }
  double step(double t_in, double t_out) override {
    // The value returned by _advance_cn is the step's result, and T_ is not reassigned. The method
    // therefore has to update the array it is given in place, or each step would start from the
    // initial zeros again.
    return kb::to_float(advance_(c_, npl_, nodes_, T_, t_in, t_out, kl::kStepS));
  }

 private:
  nb::object c_, npl_, nodes_, advance_, T_;
};

nb::tuple response_series(h self, h construction, h n_terms) {
  const long long n = kb::to_int(n_terms, "n_terms");
  nb::object env = self.attr("_env");
  // A null pointer means that the construction is not the package's native kind. The native slab
  // needs both this pointer and an unmodified envelope model; otherwise both are driven through
  // their Python methods.
  const ke::Construction* c = ke::py::native_construction(construction);
  kl::ResponseSeries rs;
  if (c && env_native(env)) {
    kl::NativeSlab slab(*c);
    // The U-value is passed as a function and not as a number, which leaves the moment of the call
    // to the series calculation. In the branch below that call may run Python code and raise.
    rs = kl::response_series(slab, n, [c] { return c->u_value(); });
    kl::check_response(rs, c->layers(), "construction " + kv::text::repr(c->name()));
  } else {
    PySlab slab(env, construction);
    rs = kl::response_series(slab, n, [&] { return kb::to_float(construction.attr("u_value")()); });
    kl::check_response(rs, {}, "the construction");
  }
  // The order Y, Z is a contract with envelope_flux, which unpacks the pair by position and passes
  // it on to _ctf_flux.
  return nb::make_tuple(kb::to_numpy(std::move(rs.y)), kb::to_numpy(std::move(rs.z)));
}

nb::object ctf_flux(h y, h z, h t_ext, h t_int) {
  // The indoor temperature is converted before any series, then Y, Z and the outdoor temperatures
  // in turn. The separate declarations fix which bad argument is reported first.
  const double ti = kb::to_float(t_int, "t_int");
  const std::vector<double> yv = series(y, "y_series"), zv = series(z, "z_series"), tv = series(t_ext, "t_ext");
  return kb::to_numpy(kl::ctf_flux(yv, zv, tv, ti));
}

// self.<name> is still the class's own static method (the function it wraps).
bool own_static(h self, const char* name) {
  // A static method read through an instance is the plain wrapped function, not a bound method. It
  // is therefore compared with the `__func__` of the class entry, where the other methods are
  // tested with own.
  nb::object fn = self.attr(name);
  return fn.is(g_class->function(name).attr("__func__"));
}

// Collects walls, windows, roof and floor in that order and hands them to kl::envelope_loss for
// the sum. The order matters, because floating-point addition depends on it and so does which
// faulty record raises first.
nb::object envelope_flux(h self, h t_ext, h t_int) {
  const double ti = kb::to_float(t_int, "t_int");
  const std::vector<double> t = series(t_ext, "t_ext");
  const size_t n = t.size();
  nb::object in = self.attr("_input");
  const bool native_records = core_native();
  // The fast route skips record conversion, _response_series, _ctf_flux and the envelope model's
  // methods, so each of them must be unreplaced. native_records is kept separately because the
  // floor needs only the record conversion and can stay native when the rest cannot.
  const bool fast = native_records && own(self, "_response_series") && own_static(self, "_ctf_flux") &&
                    env_native(self.attr("_env"));
  // The caller's own object is kept for the Python route, so a replaced _ctf_flux sees what was
  // passed in and not a converted copy.
  nb::object t_py = nb::borrow(t_ext);
  // The elements in summation order, each named by its place in the design input ("walls[2]").
  std::vector<kl::EnvelopeElement> elements;
  auto element = [](const char* list, size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; };
  // Adds one wall or the roof, the elements whose conduction is computed from response factors.
  // Both branches produce f, the hourly flux per m², and the area is read afterwards, so a
  // conduction error comes before a missing area.
  auto add_opaque = [&](h record, std::string what, const char* name_field) {
    std::vector<double> f;
    if (fast) {
      const ke::Construction c = native_core(record, name_field);
      kl::NativeSlab slab(c);
      // The native branch asks for kl::kDefaultTerms terms, while the Python branch calls
      // _response_series without n_terms and gets the default of 12 from its signature. The two
      // must stay equal, or replacing an unrelated method would alter the result.
      const kl::ResponseSeries rs = kl::response_series(slab, kl::kDefaultTerms, [&] { return c.u_value(); });
      kl::check_response(rs, c.layers(), what);
      f = kl::ctf_flux(rs.y, rs.z, t, ti);
    } else {
      nb::object core = collaborator("_to_core_construction")(record);
      auto [y, z] = unpack2(self.attr("_response_series")(core));
      f = kb::to_vector(self.attr("_ctf_flux")(y, z, t_py, ti));
    }
    const double area = kb::to_float(record.attr("area"));
    kl::check_broadcast(n, f.size());  // the sum's own error, raised where the element is read
    elements.push_back({kl::EnvelopeElement::Opaque, std::move(what), std::move(f), 0.0, area});
  };
  size_t i = 0;
  for (h wall : nb::iter(in.attr("walls"))) add_opaque(wall, element("walls", i++), "wall name");
  i = 0;
  for (h win : nb::iter(in.attr("windows"))) {
    // A window goes into the sum with its U-value and area and an empty flux series. It has no
    // layers to store heat, so no response factors are computed for it.
    const double u = kb::to_float(win.attr("u_value")), a = kb::to_float(win.attr("area"));
    elements.push_back({kl::EnvelopeElement::Window, element("windows", i++), {}, u, a});
  }
  add_opaque(in.attr("roof"), "roof", "roof name");
  nb::object floor = in.attr("floor");
  // The floor also needs no response factors: its layers are reduced to a U-value, which enters
  // the sum together with the ground temperature.
  const double u_floor = native_records ? native_core(floor, "floor name").u_value()
                                        : kb::to_float(collaborator("_to_core_construction")(floor).attr("u_value")());
  const double t_ground = kb::to_float(collaborator("_T_GROUND"));
  elements.push_back({kl::EnvelopeElement::Floor, "floor", {}, u_floor, kb::to_float(floor.attr("area"))});
  std::vector<double> q = kl::envelope_loss(n, elements, t, ti, t_ground);
  return kb::to_numpy(std::move(q));
}

// ----------------------------------------------------------- solar gains

nb::object solar_flux(h self, h day, h cooling) {
  const long long d = kb::to_int(day, "day");
  // The truth value is discarded, as solar gains do not depend on the season. The test still runs
  // so that an argument whose truth value raises, such as an array of several elements, raises
  // here too.
  kb::truth(cooling);
  const SolarFns s = import_solar();
  nb::object lat = latitude(self);
  nb::object weather = self.attr("_weather");
  // The weather series is fetched and checked before the windows are looked at, so unusable solar
  // data raises even for a building without windows.
  const std::vector<double> ghi_day = series(day_slice(weather.attr("solar_series")(), d, 0, 24), "solar_series");
  const nb::list windows = as_list(self.attr("_input").attr("windows"));
  if (windows.size() == 0) return kb::to_numpy(std::vector<double>(24, 0.0));
  const double la = kb::float_of(lat);
  if (s.native) {
    if (auto plain = plain_windows(windows))
      return kb::to_numpy(kl::solar_gains_day(la, static_cast<double>(d), ghi_day, *plain));
  }
  std::vector<double> q(24, 0.0);
  nb::object day_obj = nb::int_(d);
  for (h w : windows) {
    for (size_t hr = 0; hr < 24; ++hr) {
      // A day cut short by the end of the series raises at its first missing hour. With 20 values
      // left, hours 0 to 19 are computed for the first window and hour 20 raises, instead of
      // counting as dark.
      if (hr >= ghi_day.size()) kl::index_error(hr, ghi_day.size());
      double gain = 0.0;
      if (window_gain_py(s, la, day_obj, nb::int_(hr), w, ghi_day[hr], &gain)) q[hr] = q[hr] + gain;
    }
  }
  return kb::to_numpy(std::move(q));
}

nb::object solar_flux_year(h self) {
  const SolarFns s = import_solar();
  nb::object lat = latitude(self);
  const std::vector<double> ghi = series(self.attr("_weather").attr("solar_series")(), "solar_series");
  const nb::list windows = as_list(self.attr("_input").attr("windows"));
  const size_t n = ghi.size();
  // With no windows the result still has one zero per weather hour, so it lines up with the other
  // hourly series that run_hourly combines.
  if (windows.size() == 0 || n == 0) return kb::to_numpy(std::vector<double>(n, 0.0));
  const double la = kb::float_of(lat);
  if (s.native) {
    if (auto plain = plain_windows(windows)) return kb::to_numpy(kl::solar_gains_year(la, ghi, *plain));
  }
  std::vector<double> q(n, 0.0);
  // Hours form the outer loop here and windows the outer loop in solar_flux. Within one hour the
  // gains are added in window order in both, so the rounding agrees; what differs is the order in
  // which the Python functions are called.
  for (size_t i = 0; i < n; ++i) {
    // The running hour is split into day and hour of day: i = 50 gives day 2, hour 2. This assumes
    // that the series starts at hour 0 of day 0.
    nb::object day = nb::int_(i / 24), hour = nb::int_(i % 24);
    for (h w : windows) {
      double gain = 0.0;
      if (window_gain_py(s, la, day, hour, w, ghi[i], &gain)) q[i] = q[i] + gain;
    }
  }
  return kb::to_numpy(std::move(q));
}

// ---------------------------------------------------------- internal gains

nb::object internal_flux(h self, h n_hours) {
  const long long n = kb::to_int(n_hours, "n_hours");
  nb::object in = self.attr("_input");
  nb::object area = in.attr("floor_area_m2");
  // A count of zero or less returns before the schedule and the densities are read. The area has
  // been fetched by then but not converted, so a missing attribute raises while a non-numeric one
  // does not.
  if (n <= 0) return kb::to_numpy(kl::constant_series(n, 0.0));
  nb::object env = self.attr("_env"), tpl = in.attr("schedule_template");
  // A single fraction function is built from the schedule template and handed over for lighting,
  // equipment and people alike. The last argument tells the helper whether the envelope model is
  // unmodified.
  const kl::FractionFn f = ke::py::lighting_fraction(env, tpl, env_native(env));
  const double a = kb::to_float(area);
  const double lpd = kb::to_float(in.attr("lighting_power_density")),
               epd = kb::to_float(in.attr("equipment_power_density")),
               occ = kb::to_float(in.attr("occupancy_density"));
  return kb::to_numpy(kl::internal_flux(n, a, lpd, epd, occ, f));
}

// ---------------------------------------------------------- ventilation

nb::object ventilation_flux(h self, h t_ext, h rh, h t_int, h flow_m3_h) {
  (void)self;
  const double ti = kb::to_float(t_int, "t_int");
  const std::vector<double> t = series(t_ext, "t_ext"), r = series(rh, "rh"), f = series(flow_m3_h, "flow_m3_h");
  // Air density and indoor humidity are read from the module on each call, so a reassigned value
  // applies from the next call on. They are read after the arguments have been converted, which
  // puts argument errors first.
  const double rho = kb::to_float(collaborator("_RHO_AIR")), rh_in = kb::to_float(collaborator("_RH_IN"));
  const kl::WFn w = w_fn();
  const kl::HFn hf = h_fn();
  return kb::to_numpy(kl::ventilation_flux(t, r, ti, f, rh_in, rho, w, hf));
}

// self._ventilation_flux at the cooling and at the heating setpoint. While the method
// is the class's own and the moist-air functions are the package's, the outdoor
// states are computed once for both (nothing outside can tell the difference).
std::pair<std::vector<double>, std::vector<double>> ventilation_pair(h self, h t_ext, h rh, h flow) {
  nb::object t_cool = collaborator("_T_COOL"), t_heat = collaborator("_T_HEAT");
  // Four names are tested because the two moist-air results rest on all of them: _w_from_rh uses
  // the saturation pressure and the mixing ratio. If any is replaced, sharing the outdoor states
  // would halve the number of calls the replacement receives.
  const bool moist_native = collaborator("_w_from_rh").is(g->w_from_rh) && collaborator("enthalpy").is(g->enthalpy) &&
                            collaborator("saturated_vapor_pressure").is(g->saturated_vapor_pressure) &&
                            collaborator("mixing_ratio").is(g->mixing_ratio);
  if (moist_native && own(self, "_ventilation_flux")) {
    const double tc = kb::to_float(t_cool, "t_int"), th = kb::to_float(t_heat, "t_int");
    const std::vector<double> t = series(t_ext, "t_ext"), r = series(rh, "rh"), f = series(flow, "flow_m3_h");
    const double rho = kb::to_float(collaborator("_RHO_AIR")), rh_in = kb::to_float(collaborator("_RH_IN"));
    return kl::ventilation_flux_pair(t, r, tc, th, f, rh_in, rho, w_fn(), h_fn());
  }
  // A replacement gets two separate calls, cooling first, with the setpoints as the module's own
  // objects. The pair is returned in the same order, and callers unpack it by position.
  std::vector<double> q_cool = kb::to_vector(self.attr("_ventilation_flux")(t_ext, rh, t_cool, flow));
  std::vector<double> q_heat = kb::to_vector(self.attr("_ventilation_flux")(t_ext, rh, t_heat, flow));
  return {std::move(q_cool), std::move(q_heat)};
}

nb::object building_category(h self) {
  nb::object map = collaborator("BUILDING_TO_VENTILATION_CATEGORY");
  // "office" stands in for a building type that is absent from the map. A type mapped to None
  // comes back as None, and a mapped value that is neither None nor a string raises a type error.
  nb::object v = map.attr("get")(self.attr("_input").attr("building_type"), "office");
  if (!v.is_none() && !PyUnicode_Check(v.ptr())) kb::raise_arg_type("category", "str", v);
  return v;
}

// The input's occupancy category when it tests true, else the building type's.
nb::object category(h self) {
  nb::object c = self.attr("_input").attr("occupancy_category");
  // None and an empty string both test false and lead to the building type's category. That
  // fallback goes through self, so an overridden _building_category is respected.
  return kb::truth(c) ? c : self.attr("_building_category")();
}

nb::object design_flow(h self) {
  nb::object in = self.attr("_input");
  nb::object area = in.attr("floor_area_m2");
  // Under this standard the flow comes from the breathing-zone calculation, and fresh_air_rate and
  // fresh_air_unit are not read. Any other value of ventilation_standard uses those two fields.
  if (equals(in.attr("ventilation_standard"), "ashrae_62_1")) {
    nb::object people = mul(in.attr("occupancy_density"), area);
    nb::object cat = category(self);
    nb::object r = collaborator("breathing_zone_outdoor_air")(cat, people, area);
    return py_float(kb::float_of(kb::get_item(r, "breathing_zone_flow_m3_h")));
  }
  nb::object occupancy = mul(in.attr("occupancy_density"), area);
  nb::object rate = in.attr("fresh_air_rate");
  // At 0.1 people per m² and 500 m² there are 50 people, so a rate of 30 per person gives 1500
  // m³/h. Any unit other than "per_person" multiplies the rate by the area instead, so 3 becomes
  // 1500 m³/h as well.
  return equals(in.attr("fresh_air_unit"), "per_person") ? mul(rate, occupancy) : mul(rate, area);
}

nb::dict ventilation_compliance(h self) {
  nb::object in = self.attr("_input");
  nb::object area = in.attr("floor_area_m2");
  nb::object people = mul(in.attr("occupancy_density"), area);
  nb::object cat = category(self);
  nb::object r;
  try {
    r = collaborator("breathing_zone_outdoor_air")(cat, people, area);
  } catch (nb::python_error& e) {
    // A KeyError is taken to mean that the category has no entry, and it becomes a note in the
    // result so that run can still deliver its loads. Every other error passes through unchanged.
    if (!e.matches(PyExc_KeyError)) throw;
    nb::dict note;
    note["standard"] = in.attr("ventilation_standard");
    note["compliant"] = false;  // nothing could be checked
    // str() of the category as the interpreter formats it (any text, lone surrogates included)
    PyObject* text = PyUnicode_FromFormat("no ASHRAE 62.1 category for '%S'", cat.ptr());
    if (!text) throw nb::python_error();
    note["note"] = nb::steal(text);
    return note;
  }
  // The provided flow follows the input's own standard, while the requirement above always comes
  // from the breathing-zone calculation. The comparison is thus meaningful for a design sized by
  // another rule, although "standard" in the result repeats the input's choice.
  nb::object provided = self.attr("_design_ventilation_flow_m3_h")();
  nb::object required = kb::get_item(r, "breathing_zone_flow_m3_h");
  nb::dict d;
  d["standard"] = in.attr("ventilation_standard");
  d["occupancy_category"] = kb::get_item(r, "occupancy_category");
  d["people"] = people;
  d["people_term_l_s"] = kb::get_item(r, "people_term_l_s");
  d["area_term_l_s"] = kb::get_item(r, "area_term_l_s");
  d["required_m3_h"] = required;
  d["provided_m3_h"] = provided;
  // A requirement of zero would be a division by zero in a percentage, so the margin is reported
  // as 0.0 in that case.
  d["margin_pct"] = kb::truth(required) ? kl::margin_pct(kb::to_float(provided), kb::to_float(required)) : 0.0;
  // The comparison uses the Python values and includes equality, so a design that provides exactly
  // the required flow complies.
  d["compliant"] = kb::compare(provided, required, Py_GE);
  return d;
}

nb::object dcv_flow_series(h self, h n_hours) {
  const long long n = kb::to_int(n_hours, "n_hours");
  nb::object in = self.attr("_input");
  const double area = kb::to_float(in.attr("floor_area_m2"));
  const double design_people = kb::to_float(in.attr("occupancy_density")) * area;
  double rp = 0.0, ra = 0.0;
  if (equals(in.attr("ventilation_standard"), "ashrae_62_1")) {
    // Looked up before the test for n <= 0, so an unknown category raises even when no hours are
    // asked for.
    nb::object r = collaborator("load_ventilation_standard")(category(self));
    rp = kb::to_float(kb::get_item(r, "rp_l_s_person"));
    ra = kb::to_float(kb::get_item(r, "ra_l_s_m2"));
  } else {
    // Every unit other than per person is a rate per m², as for the design flow.
    const double rate = kb::to_float(in.attr("fresh_air_rate"));
    // Dividing by 3.6 converts m³/h to L/s, the unit of the rp and ra values from the standard: 36
    // m³/h per person becomes 10 L/s. One of the two rates stays 0, so the flow follows either
    // people or area, never both.
    if (equals(in.attr("fresh_air_unit"), "per_person"))
      rp = rate / 3.6;
    else
      ra = rate / 3.6;
  }
  if (n <= 0) return kb::to_numpy(kl::constant_series(n, 0.0));
  nb::object env = self.attr("_env"), tpl = in.attr("schedule_template");
  const kl::FractionFn f = ke::py::lighting_fraction(env, tpl, env_native(env));
  nb::object term = collaborator("dcv_people_term_l_s");
  kl::PeopleTermFn people_term;
  // The people term can be replaced on its own. The original is computed natively; a replacement
  // is called through Python with the present people, the design people and the rate per person.
  if (term.is(g->dcv_people_term_l_s))
    people_term = [](double now, double design, double r) { return kv::ventilation::dcv_people_term_l_s(now, design, r); };
  else
    people_term = [term](double now, double design, double r) { return kb::to_float(term(now, design, r)); };
  return kb::to_numpy(kl::dcv_flow(n, design_people, rp, ra, area, f, people_term));
}

nb::object ventilation_flow_series(h self, h n_hours, h dcv) {
  const long long n = kb::to_int(n_hours, "n_hours");
  // Both branches go through self, so overriding either flow method is enough to change the
  // series. In the constant case the design flow is asked for once and repeated for n hours.
  if (kb::truth(dcv)) return self.attr("_dcv_flow_series")(n);
  const double v = kb::to_float(self.attr("_design_ventilation_flow_m3_h")());
  return kb::to_numpy(kl::constant_series(n, v));
}

double ventilation_annual_kwh(h self, h dcv) {
  const bool d = kb::truth(dcv);
  nb::object weather = self.attr("_weather");
  nb::object t = weather.attr("temperature_series")(), rh = weather.attr("humidity_series")();
  // The length of the temperature series sets the number of flow values, so that the flow matches
  // the weather hour by hour whatever the length of the year.
  nb::object flow = self.attr("_ventilation_flow_series")(nb::len(t), d);
  const auto [q_cool, q_heat] = ventilation_pair(self, t, rh, flow);
  return kl::ventilation_kwh(q_cool, q_heat);
}

nb::dict dcv_ventilation_savings(h self) {
  // Both strategies are calculated whatever the input's dcv_enabled says; the flag is merely
  // repeated in the result. The comparison is therefore available before demand control is
  // switched on.
  const double fixed = kb::to_float(self.attr("_ventilation_annual_kwh")(false));
  const double with_dcv = kb::to_float(self.attr("_ventilation_annual_kwh")(true));
  const kl::Savings saved = kl::ventilation_savings(fixed, with_dcv);
  nb::dict d;
  d["fixed_ventilation_kwh"] = fixed;
  d["dcv_ventilation_kwh"] = with_dcv;
  d["reduction_kwh"] = saved.reduction_kwh;
  d["reduction_pct"] = saved.reduction_pct;
  d["dcv_enabled"] = self.attr("_input").attr("dcv_enabled");
  return d;
}

// ----------------------------------------------------------- comfort

nb::dict thermal_comfort_check(h self) {
  // The module holds the indoor humidity in percent and pmv_ppd is given a fraction, so 50 becomes
  // 0.5.
  const double rh = kb::to_float(collaborator("_RH_IN")) / 100.0;
  nb::object in = self.attr("_input");
  nb::object v = in.attr("comfort_air_speed"), met = in.attr("comfort_met"), clo = in.attr("comfort_clo");
  nb::object t_cool = collaborator("_T_COOL"), t_heat = collaborator("_T_HEAT");
  nb::object pmv_ppd = collaborator("pmv_ppd");
  // The setpoint fills both of the first two arguments of pmv_ppd. The cooling and heating cases
  // share air speed, humidity, activity and clothing, so they differ in temperature alone.
  nb::object cool = pmv_ppd(t_cool, t_cool, v, rh, met, clo);
  nb::object heat = pmv_ppd(t_heat, t_heat, v, rh, met, clo);
  auto within_band = [](h vote) { return kl::within_ashrae_55(kb::to_float(vote)); };
  nb::object cool_pmv = kb::get_item(cool, "pmv"), heat_pmv = kb::get_item(heat, "pmv");
  // Both votes must lie in the band. The heating vote is not examined once the cooling vote has
  // failed, although its values are still reported below.
  const bool within = within_band(cool_pmv) && within_band(heat_pmv);
  nb::dict d;
  d["model"] = "fanger_pmv";
  d["standard"] = "ashrae_55";
  d["met"] = met;
  d["clo"] = clo;
  d["air_speed_m_s"] = v;
  d["cooling_setpoint_pmv"] = cool_pmv;
  d["cooling_setpoint_ppd"] = kb::get_item(cool, "ppd");
  d["heating_setpoint_pmv"] = heat_pmv;
  d["heating_setpoint_ppd"] = kb::get_item(heat, "ppd");
  d["within_ashrae_55"] = within;
  return d;
}

// ----------------------------------------------------------- design days

nb::tuple design_days(h self) {
  const std::vector<double> t = kb::to_vector(self.attr("_weather").attr("temperature_series")());
  const auto [cool, heat] = kl::design_days(t);
  return nb::make_tuple(cool, heat);
}

nb::dict day_loads(h self, h day, h cooling) {
  const long long d = kb::to_int(day, "day");
  const bool c = kb::truth(cooling);
  nb::object weather = self.attr("_weather");
  nb::object t_ext = day_slice(weather.attr("temperature_series")(), d, 0, 24);
  nb::object rh = day_slice(weather.attr("humidity_series")(), d, 0, 24);
  // The season decides the indoor setpoint, which is used for both conduction and ventilation so
  // that the components belong to the same room state.
  nb::object t_int = collaborator(c ? "_T_COOL" : "_T_HEAT");
  const std::vector<double> env = kb::to_vector(self.attr("_envelope_flux")(t_ext, t_int));
  const std::vector<double> solar = kb::to_vector(self.attr("_solar_flux")(d, c));
  // Called without an argument, so the length comes from the default of 24 in the method's
  // signature. An override has to keep such a default.
  const std::vector<double> internal = kb::to_vector(self.attr("_internal_flux")());
  // A design day uses the constant design flow in each of its 24 hours, even when the input
  // enables demand control. The hourly year is where that setting takes effect.
  const double flow = kb::to_float(self.attr("_design_ventilation_flow_m3_h")());
  nb::object flows = kb::to_numpy(kl::constant_series(24, flow));
  const std::vector<double> vent = kb::to_vector(self.attr("_ventilation_flux")(t_ext, rh, t_int, flows));
  // The envelope series is still a heat loss at this point, positive outward, and kl::net_gains is
  // given it in that form. Negating it beforehand would reverse its share in the net.
  std::vector<double> net = kl::net_gains(env, solar, internal, vent);
  nb::dict out;
  // Published with the opposite sign, so that in the result a positive value heats the zone for
  // each component. A loss of 800 W appears as -800.
  out["envelope"] = kb::to_numpy(kl::negated(env));
  out["solar"] = kb::to_numpy(std::span<const double>(solar));
  out["internal"] = kb::to_numpy(std::span<const double>(internal));
  out["ventilation"] = kb::to_numpy(std::span<const double>(vent));
  out["net"] = kb::to_numpy(std::move(net));
  return out;
}

nb::dict run(h self) {
  auto [cd, hd] = unpack2(self.attr("_design_days")());
  nb::object cooling = self.attr("_day_loads")(cd, "cooling"_a = true);
  nb::object heating = self.attr("_day_loads")(hd, "cooling"_a = false);
  // Peaks come from the net series of each day, so a replaced _day_loads has to return "net" as
  // well as the four components that are read below.
  const kl::DesignPeaks peaks = kl::design_peaks(kb::to_vector(kb::get_item(cooling, "net")), kb::to_vector(kb::get_item(heating, "net")));
  nb::dict breakdown;
  for (const char* key : {"envelope", "solar", "internal", "ventilation"}) {
    nb::object v = kb::get_item(cooling, key);
    // All four components are taken at the same hour, the cooling peak, and converted from W to
    // kW: 12500 becomes 12.5. They are not the components' own maxima, and one that cools the zone
    // at that hour is negative.
    breakdown[key] = kb::to_float(v[nb::int_(peaks.peak_hour)]) / 1000.0;
  }
  nb::dict d;
  d["peak_cooling_load_kw"] = peaks.peak_cooling_kw;
  d["peak_heating_load_kw"] = peaks.peak_heating_kw;
  d["hourly_cooling_load"] = float_list(peaks.cooling_kw);
  d["hourly_heating_load"] = float_list(peaks.heating_kw);
  d["load_breakdown"] = breakdown;
  d["cooling_design_day"] = kb::int_of(cd);
  d["heating_design_day"] = kb::int_of(hd);
  d["ventilation_compliance"] = self.attr("ventilation_compliance")();
  // With the check switched off the key is still present and holds None, so readers of the result
  // need not test for it.
  d["thermal_comfort"] =
      kb::truth(self.attr("_input").attr("comfort_check")) ? self.attr("thermal_comfort_check")() : nb::none();
  return d;
}

nb::dict run_hourly(h self, h dcv) {
  // Only None, True and False are accepted. A 0 or 1 is refused instead of being read as a switch.
  if (!dcv.is_none() && !PyBool_Check(dcv.ptr())) kb::raise_arg_type("dcv", "bool", dcv);
  nb::object use_dcv = dcv.is_none() ? nb::object(self.attr("_input").attr("dcv_enabled")) : nb::borrow(dcv);
  nb::object weather = self.attr("_weather");
  nb::object t_ext = weather.attr("temperature_series")(), rh = weather.attr("humidity_series")();
  // Solar gains do not depend on the indoor setpoint and neither do the internal gains below, so
  // each is computed once and used in both the cooling and the heating balance.
  const std::vector<double> solar = kb::to_vector(self.attr("_solar_flux_year")());
  // The temperature series fixes the number of hours for the internal gains and the outdoor-air
  // flow. The solar series has its own length and is expected to match.
  const size_t n = nb::len(t_ext);
  const std::vector<double> internal = kb::to_vector(self.attr("_internal_flux")("n_hours"_a = n));
  nb::object flow = self.attr("_ventilation_flow_series")(n, "dcv"_a = use_dcv);
  nb::object t_cool = collaborator("_T_COOL"), t_heat = collaborator("_T_HEAT");
  // The envelope is evaluated for the full year at each setpoint, since indoor temperature changes
  // the conduction. The cooling and heating nets are two separate balances over the same weather,
  // not two parts of one.
  const std::vector<double> env_cool = kb::to_vector(self.attr("_envelope_flux")(t_ext, t_cool));
  const std::vector<double> env_heat = kb::to_vector(self.attr("_envelope_flux")(t_ext, t_heat));
  const auto [vent_cool, vent_heat] = ventilation_pair(self, t_ext, rh, flow);
  const std::vector<double> net_cool = kl::net_gains(env_cool, solar, internal, vent_cool);
  const std::vector<double> net_heat = kl::net_gains(env_heat, solar, internal, vent_heat);
  nb::object eng = collaborator("_ENG");
  // The balance temperatures are read from the settings table at call time, unlike the setpoints,
  // which have module attributes of their own. Changing an entry of _ENG later thus affects these
  // but not _T_COOL or _T_HEAT.
  const double t_bal_cool = kb::float_of(kb::get_item(eng, "cooling_balance_temperature_c"));
  const double t_bal_heat = kb::float_of(kb::get_item(eng, "heating_balance_temperature_c"));
  const kl::HourlyProfile p = kl::hourly_profile(kb::to_vector(t_ext), net_cool, net_heat, t_bal_cool, t_bal_heat);
  const double vent_kwh = kl::ventilation_kwh(vent_cool, vent_heat);
  nb::dict d;
  d["hourly_cooling_load_kw"] = float_list(p.cooling_kw);
  d["hourly_heating_load_kw"] = float_list(p.heating_kw);
  using HP = kl::HourlyProfile;
  // Built on the first call and then reused. It ties each result key to a member of the profile,
  // so a new total needs its entry here.
  static const kb::DictFields<HP> kTotals{{"annual_cooling_load_kwh", &HP::annual_cooling_kwh},
                                          {"annual_heating_load_kwh", &HP::annual_heating_kwh},
                                          {"peak_cooling_load_kw", &HP::peak_cooling_kw},
                                          {"peak_heating_load_kw", &HP::peak_heating_kw}};
  kTotals.fill(d, p);
  d["ventilation_flow_m3_h"] = float_list(kb::to_vector(flow));
  d["annual_ventilation_load_kwh"] = vent_kwh;
  return d;
}

void init(h self, h design_input) {
  self.attr("_input") = design_input;
  nb::object load_city = collaborator("load_city");
  nb::object city = design_input.attr("city");  // the city before the scenario, as the call reads them
  nb::object scenario = design_input.attr("climate_scenario");
  // The weather must be in place before the next line, which reads it back from self to build the
  // envelope model. If loading fails, the object is left with _input alone.
  self.attr("_weather") = load_city(city, "climate_scenario"_a = scenario);
  self.attr("_env") = collaborator("EnvelopeModel")(self.attr("_weather"));
}

// f with a failed allocation (an hour count too large for memory) raised as MemoryError.
template <class F, size_t... I>
auto memory_guarded(F f, std::index_sequence<I...>) {
  // The condition is true for every index; it merely turns the index pack into one handle
  // parameter per argument. The wrapper thus keeps a fixed parameter list of the same length as
  // f's.
  return [f](std::enable_if_t<(I >= 0), h>... args) {
    try {
      // Just the two allocation failures below are translated. Python errors and the library's own
      // exceptions pass through as they are.
      return f(args...);
    } catch (const std::bad_alloc&) {
      kb::raise(PyExc_MemoryError, "not enough memory for the hourly arrays of this call");
    } catch (const std::length_error&) {  // more values than an array can hold
      kb::raise(PyExc_ValueError, "array is too big: the hour count is larger than the maximum possible size");
    }
  };
}

template <class F>
auto memory_guarded(F f) {
  // The parameter count is taken from the type of the call operator, so f must be a lambda or
  // functor with a single, non-template operator().
  constexpr size_t n = kb::detail::arity<decltype(&F::operator())>::value;
  return memory_guarded(std::move(f), std::make_index_sequence<n>{});
}

// A method of BuildingLoads with a docstring.
template <class F>
void method(const char* name, const char* params, const char* doc, F f) {
  const std::string qual = std::string("BuildingLoads.") + name;
  // Methods added here get the allocation guard and a qualified name under BuildingLoads. The
  // class is still being assembled at this stage, so g_class must exist already and build must not
  // have run.
  g_class->add(name, kb::py_function(name, params, kb::impl_function(memory_guarded(std::move(f))), kModule,
                                     qual.c_str(), nb::dict(), doc));
}


}  // namespace

KV_MODULE(loads, m) {
  kb::init_module(m,
                  "Building loads: design-day peaks and profiles, the full-year hourly profile, conduction\n"
                  "response factors, solar, internal and ventilation gains, ASHRAE 62.1 outdoor air with\n"
                  "demand control, and the comfort check.",
                  collaborator);
  // Comes before the imports, which store their results in it. Each attribute is bound on the
  // module and remembered here from the same import, which is what lets later identity tests
  // detect a replacement.
  g = new Originals();
  m.attr("np") = nb::module_::import_("numpy");
  const char* envelope = "kelvane.core.building_envelope";
  g->construction = kb::import_attr(m, envelope, "Construction");
  g->envelope_model = kb::import_attr(m, envelope, "EnvelopeModel");
  g->layer = kb::import_attr(m, envelope, "Layer");
  const char* psychro = "kelvane.core.psychrometrics";
  // The module object itself is kept as well, because psy_constants reads its underscore constants
  // by attribute; they are not bound on this module.
  g->psy_module = nb::module_::import_(psychro);
  g->enthalpy = kb::import_attr(m, psychro, "enthalpy");
  g->mixing_ratio = kb::import_attr(m, psychro, "mixing_ratio");
  // Not remembered in Originals: the comfort check always calls pmv_ppd through the module, so
  // there is no native shortcut to guard. The same holds for the other imports whose result is
  // dropped.
  kb::import_attr(m, psychro, "pmv_ppd");
  g->saturated_vapor_pressure = kb::import_attr(m, psychro, "saturated_vapor_pressure");
  const char* vent = "kelvane.core.ventilation";
  kb::import_attr(m, vent, "breathing_zone_outdoor_air");
  g->dcv_people_term_l_s = kb::import_attr(m, vent, "dcv_people_term_l_s");
  kb::import_attr(m, vent, "load_ventilation_standard");
  kb::import_attr(m, "kelvane.core.weather_data", "load_city");
  nb::object load_key_values = kb::import_attr(m, "kelvane.data.thermal_data_loader", "load_key_values");
  const char* models = "kelvane.suites.thermal.building_hvac.models";
  kb::import_into(m, models, {"BuildingHVACInput", "WallConstruction", "RoofConstruction", "FloorConstruction",
                              "BUILDING_TO_VENTILATION_CATEGORY"});

  kb::set_all(m, {"BuildingLoads", "run_loads"});
  m.attr("_RHO_AIR") = kl::kRhoAir;
  nb::object eng = load_key_values("hvac_design_conditions");
  m.attr("_ENG") = eng;
  // The setpoints, humidity and ground temperature are copied out of the table once, at import, as
  // Python floats. The methods read these attributes on each call, so assigning a new _T_COOL
  // takes effect without reloading the table.
  m.attr("_T_COOL") = py_float(kb::float_of(kb::get_item(eng, "indoor_cooling_setpoint_c")));
  m.attr("_T_HEAT") = py_float(kb::float_of(kb::get_item(eng, "indoor_heating_setpoint_c")));
  m.attr("_RH_IN") = py_float(kb::float_of(kb::get_item(eng, "indoor_relative_humidity_pct")));
  m.attr("_T_GROUND") = py_float(kb::float_of(kb::get_item(eng, "ground_temperature_c")));

  // The returned function object is stored so that w_fn can recognise it. Without that, the
  // module's own function would look like a replacement and be called through Python hour by hour.
  g->w_from_rh = kb::def_function(m, "_w_from_rh", "t_db, rh_pct", [](h t, h rh) { return w_from_rh_py(t, rh); },
                                  nb::dict(),
                                  "Humidity ratio (kg/kg dry air) of air at t_db °C and rh_pct % relative humidity,\n"
                                  "at 101325 Pa.");
  g->to_core_construction = kb::def_function(
      m, "_to_core_construction", "c", [](h c) { return to_core_construction(c); }, nb::dict(),
      "The envelope Construction of a wall, roof or floor record (layers outside first).");

  // Must be assigned before the first use of method, which adds to it. The same object later
  // answers own and own_static, which is why it is kept after the class has been built.
  g_class = new kb::PlainClass(m, "BuildingLoads",
                               "Loads of one building design on its city's reference weather year: design-day\n"
                               "peaks and profiles, the full-year hourly profile, outdoor-air flows with\n"
                               "ASHRAE 62.1 compliance and demand control, and the comfort check.");
  method("__init__", "self, design_input: BuildingHVACInput -> None", "Calculator on a design input, its city's weather year and envelope model.",
         [](h self, h di) { init(self, di); });
  method("run", "self -> dict[str, Any]",
         "Design-day loads: peaks (kW), 24-hour profiles (kW), breakdown at the cooling peak,\n"
         "design days, ventilation compliance and the optional comfort check.",
         [](h self) { return run(self); });
  method("run_hourly", "self, dcv: Optional[bool] = None -> dict[str, Any]",
         "Full-year hourly cooling and heating loads (kW lists), annual sums (kWh), peaks (kW),\n"
         "hourly outdoor-air flow (m³/h) and the annual ventilation load (kWh). dcv: bool or\n"
         "None (None uses the input's dcv_enabled).",
         [](h self, h dcv) { return run_hourly(self, dcv); });
  method("_design_days", "self", "(cooling, heating) design-day indices: hottest and coldest daily mean.",
         [](h self) { return design_days(self); });
  method("_day_loads", "self, day, cooling",
         "The 24-hour components of one design day in W: envelope, solar, internal, ventilation, net.",
         [](h self, h day, h cooling) { return day_loads(self, day, cooling); });
  method("_envelope_flux", "self, t_ext, t_int",
         "Conduction heat loss of the zone (W, positive outward) for hourly outdoor temperatures\n"
         "t_ext (°C) and the indoor temperature t_int (°C).",
         [](h self, h t_ext, h t_int) { return envelope_flux(self, t_ext, t_int); });
  method("_response_series", "self, construction, n_terms=12",
         "Response factors (Y, Z) of a core construction, W/(m²·K), closed on ΣY = -U, ΣZ = +U.",
         [](h self, h c, h n) { return response_series(self, c, n); });
  // Added directly and not through method, because the function has to be wrapped as a static
  // method and takes no self. own_static relies on that wrapper when it reads `__func__`.
  g_class->add("_ctf_flux", kb::static_method(kb::py_function(
                                "_ctf_flux", "y_series, z_series, t_ext, t_int",
                                kb::impl_function([](h y, h z, h t, h ti) { return ctf_flux(y, z, t, ti); }), kModule,
                                "BuildingLoads._ctf_flux", nb::dict(),
                                "Hourly conduction flux (W/m², room to wall positive) of one construction.")));
  method("_solar_flux", "self, day, cooling", "Solar gains through all windows, W, for hours 0..23 of a day.",
         [](h self, h day, h cooling) { return solar_flux(self, day, cooling); });
  method("_solar_flux_year", "self", "Solar gains through all windows, W, for every hour of the weather year.",
         [](h self) { return solar_flux_year(self); });
  method("_internal_flux", "self, n_hours=24", "Scheduled people, lighting and equipment gains, W, per hour.",
         [](h self, h n) { return internal_flux(self, n); });
  method("_building_category", "self", "ASHRAE 62.1 occupancy category of the building type (\"office\" if unmapped).",
         [](h self) { return building_category(self); });
  method("_design_ventilation_flow_m3_h", "self", "Design outdoor-air flow, m³/h.",
         [](h self) { return design_flow(self); });
  method("_dcv_flow_series", "self, n_hours", "Demand-controlled outdoor-air flow, m³/h, per hour.",
         [](h self, h n) { return dcv_flow_series(self, n); });
  method("_ventilation_flow_series", "self, n_hours, dcv",
         "Hourly outdoor-air flow, m³/h: the DCV series, or the design flow in every hour.",
         [](h self, h n, h dcv) { return ventilation_flow_series(self, n, dcv); });
  method("ventilation_compliance", "self -> dict[str, Any]",
         "ASHRAE 62.1 verdict: required and provided outdoor air (m³/h), margin (%), compliant.",
         [](h self) { return ventilation_compliance(self); });
  method("_ventilation_annual_kwh", "self, dcv", "Annual ventilation thermal load, kWh, of one control strategy.",
         [](h self, h dcv) { return ventilation_annual_kwh(self, dcv); });
  method("dcv_ventilation_savings", "self -> dict[str, float]",
         "Annual ventilation load (kWh) with fixed and demand-controlled flow and the reduction.",
         [](h self) { return dcv_ventilation_savings(self); });
  method("thermal_comfort_check", "self -> dict[str, Any]", "Fanger PMV/PPD at the two indoor setpoints and the ASHRAE 55 verdict.",
         [](h self) { return thermal_comfort_check(self); });
  method("_ventilation_flux", "self, t_ext, rh, t_int, flow_m3_h",
         "Outdoor-air load, W per hour (positive heats the zone), from outdoor t_ext °C and rh %,\n"
         "indoor t_int °C at the indoor humidity, and flows in m³/h.",
         [](h self, h t, h rh, h ti, h f) { return ventilation_flux(self, t, rh, ti, f); });
  // Closes the list of methods; additions belong above this line.
  g_class->build();

  // The class is looked up on the module when the call runs, so a replacement or subclass bound to
  // the name BuildingLoads is used here too.
  kb::def_function(
      m, "run_loads", "design_input: BuildingHVACInput -> dict[str, Any]", [](h di) { return collaborator("BuildingLoads")(di).attr("run")(); }, nb::dict(),
      "Design-day loads of a building design input: BuildingLoads(design_input).run().");
}
