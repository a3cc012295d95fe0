// Python face of the 2-D section solver: JunctionLoss2D, the frozen PsiResult
// and the backend switch that tests use to reach the callers' fallbacks.
#include <cmath>
#include <string>
#include <unordered_map>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/ints.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "core/fem_thermal_2d/fem_thermal_2d.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kf = kv::fem2d;

namespace {
constexpr const char* kModule = "kelvane.core.fem_thermal_2d";

// The field order matters: compute fills this struct by position, so moving one double past
// another would still compile and report the wrong figure. The order also differs from
// kf::PsiFigures, where heat_flow comes before heat_flux_2d.
struct PsiData {
  double psi = 0.0, heat_flux_2d = 0.0, heat_flow_w_per_m = 0.0, u_1d = 0.0, delta_t = 0.0;
  std::string method;
  int nx = 0, ny = 0;
};
// Null until module initialisation creates it. compute dereferences it without a test, which holds
// because the Python functions are registered after that point.
kb::Record<PsiData>* g_result = nullptr;
// Shared by the whole process, not kept per JunctionLoss2D object: one set_backend call changes
// what all instances do until the next call. set_backend is the only writer, so the value is one
// of its three accepted names.
std::string g_backend = "native";
PyObject* g_mapping = nullptr;  // collections.abc.Mapping

void check_mapping(nb::handle obj, const char* name) {
  if (!kb::is_instance(obj, g_mapping)) kb::raise_arg_type(name, "mapping", obj);
}
// List and tuple subclasses pass, while other iterables such as generators, strings and arrays are
// refused before anything is iterated.
void check_sequence(nb::handle obj, const char* name) {
  if (!PyList_Check(obj.ptr()) && !PyTuple_Check(obj.ptr())) kb::raise_arg_type(name, "list", obj);
}
bool has(nb::handle map, const char* key) { return kb::contains(map, nb::str(key)); }
// The key is tested first so that a missing entry raises KeyError carrying the plain key.
nb::object item(nb::handle map, const char* key) {
  if (!has(map, key)) kb::raise(PyExc_KeyError, key);
  return map[key];
}
// A text looked up among known names (materials, modes): see kb::to_name.
std::string text_of(nb::handle obj, const std::string& name) { return kb::to_name(obj, name.c_str()); }
// An integer (int or an __index__ object); bool and floats are refused.
int cells(nb::handle geometry, const char* key) {
  // An absent key takes the same 40 as the default in kf::Section. A key that is present, even
  // with None, goes through the integer conversion below.
  if (!has(geometry, key)) return 40;
  nb::object v = geometry[key];
  // Python's bool is a subclass of int, so without this test True would pass as a grid of one
  // cell.
  if (PyBool_Check(v.ptr())) kb::raise_arg_type(key, "int", v);
  // The range is checked on the wide integer, before narrowing to int. Otherwise 4294967336 (2^32
  // + 40) could wrap round to a plausible 40.
  return kf::checked_cells(kb::to_index(v, key), key);
}

// Conductivity by material name (hashed, so a long list costs linear time).
struct Materials {
  std::unordered_map<std::string, double> k;
  double of(const std::string& name) const {
    const auto it = k.find(name);
    if (it == k.end()) kb::raise(PyExc_ValueError, "material " + kv::text::repr(name) + " is not among the materials");
    return it->second;
  }
};

// Builds the name-to-conductivity table that read_section draws on. Each entry must be a mapping
// with a unique name and a finite k above zero; an empty list gives an empty table, and the first
// lookup in it then fails.
Materials read_materials(nb::handle materials) {
  check_sequence(materials, "materials");
  Materials m;
  size_t index = 0;
  for (nb::handle entry : nb::iter(materials)) {
    check_mapping(entry, "materials[i]");
    // The index moves on once per entry, here, so later messages about this entry carry its real
    // position, counted from 0.
    const std::string at = "materials[" + std::to_string(index++) + "]";
    const std::string name = kb::to_text(item(entry, "name"), (at + "['name']").c_str());  // an encoding error names it
    // emplace keeps the first value for a key and ignores a second one, so without this test a
    // repeated name with another k would be dropped silently.
    if (m.k.count(name)) kb::raise(PyExc_ValueError, "duplicate material name " + kv::text::repr(name));
    const double k = kb::to_float(item(entry, "k"), "k");
    kv::require_in_interval(k, at + "['k']", kf::kPositive, "W/(m·K)");
    m.k.emplace(name, k);
  }
  return m;
}

// Converts the Python geometry into plain numbers, with material names already replaced by their
// conductivities. Only types, missing keys, unknown materials and the nx and ny limits are caught
// here; widths, thicknesses and inclusion bounds are left to check_section, which must run before
// the section is used.
kf::Section read_section(nb::handle geometry, const Materials& mats) {
  check_mapping(geometry, "geometry");
  kf::Section s;
  nb::object layers = item(geometry, "wall_layers");
  check_sequence(layers, "wall_layers");
  // The input order is kept, since the position in s.layers is what places a layer between the
  // indoor face and the outside.
  for (nb::handle layer : nb::iter(layers)) {
    check_mapping(layer, "wall_layers[i]");
    kf::Layer l;
    l.thickness = kb::to_float(item(layer, "thickness"), "thickness");
    l.k = mats.of(text_of(item(layer, "material"), "material"));
    s.layers.push_back(l);
  }
  s.width = has(geometry, "width") ? kb::to_float(geometry["width"], "width") : 1.0;
  s.nx = cells(geometry, "nx");
  s.ny = cells(geometry, "ny");
  // A missing key and an explicit None both mean a section without inclusions.
  nb::object incs = has(geometry, "inclusions") ? nb::object(geometry["inclusions"]) : nb::none();
  if (!incs.is_none()) {
    check_sequence(incs, "inclusions");
    for (nb::handle inc : nb::iter(incs)) {
      check_mapping(inc, "inclusions[i]");
      kf::Inclusion c;
      c.x0 = kb::to_float(item(inc, "x0"), "x0");
      c.x1 = kb::to_float(item(inc, "x1"), "x1");
      c.y0 = kb::to_float(item(inc, "y0"), "y0");
      c.y1 = kb::to_float(item(inc, "y1"), "y1");
      c.k = mats.of(text_of(item(inc, "material"), "material"));
      s.inclusions.push_back(c);
    }
  }
  // The optional stays empty unless the key is present, which tells check_section whether there is
  // a declared total to compare with the layer sum.
  if (has(geometry, "thickness")) s.thickness = kb::to_float(geometry["thickness"], "thickness");
  return s;
}

nb::object compute(nb::handle geometry, nb::handle materials, nb::handle t_in, nb::handle t_out, nb::handle h_in,
                   nb::handle h_out, nb::handle use_fem) {
  // The switched-off modes raise before any argument is read, so tests get the same RuntimeError
  // whatever geometry they pass.
  if (g_backend == "unavailable") kb::raise(PyExc_RuntimeError, "2-D section solver unavailable");
  if (g_backend == "failing") kb::raise(PyExc_RuntimeError, "2-D section solver failed (test mode)");
  // Materials come first because read_section resolves each layer and inclusion by name against
  // them.
  const Materials mats = read_materials(materials);
  const kf::Section s = read_section(geometry, mats);
  kf::Films f;
  f.t_indoor = kb::to_float(t_in, "T_indoor");
  f.t_outdoor = kb::to_float(t_out, "T_outdoor");
  f.h_inner = kb::to_float(h_in, "h_inner");
  f.h_outer = kb::to_float(h_out, "h_outer");
  // Any Python object may be given, so its truth value is asked for. A result of -1 means that its
  // __bool__ or __len__ raised, and the pending Python error is passed on instead of being read as
  // true.
  const int t = PyObject_IsTrue(use_fem.ptr());
  if (t < 0) throw nb::python_error();
  kf::check_section(s, f);
  // With U_1D = 0.5, W = 1 and ΔT = 20, the plain layers carry 10 W/m. A solved Q' of 12 gives psi
  // = (12 - 10)/20 = 0.1; without the solve Q' is that same 10 and psi is 0.
  const kf::PsiFigures p = kf::compute_psi(s, f, t == 1);
  // nx and ny are the requested grid and are reported for the '1d' method too, where no grid was
  // solved.
  PsiData r{p.psi, p.heat_flux_2d, p.heat_flow, p.u_1d, p.delta_t, p.two_d ? "fvm_2d" : "1d", s.nx, s.ny};
  return g_result->to_py(r);
}

void set_backend(nb::handle mode) {
  // The name is validated before it is stored, so an unknown mode raises and leaves the current
  // backend in force.
  const std::string m = text_of(mode, "mode");
  if (m != "native" && m != "unavailable" && m != "failing")
    kb::raise(PyExc_ValueError, "unknown backend " + kv::text::repr(m) + " (supported: native, unavailable, failing)");
  g_backend = m;
}

constexpr const char* kClassDoc =
    "Steady 2-D conduction through a layered wall section with rectangular inclusions\n"
    "(thermal bridges), by cell-centred finite volumes, and its linear thermal\n"
    "transmittance Psi after EN ISO 10211.\n\n"
    "Grid: nx equal columns; the ny rows are shared among the layers by thickness\n"
    "(largest remainder, at least one per layer), so layer interfaces lie on cell\n"
    "faces. A cell takes an inclusion's material when its centre lies inside it:\n"
    "place inclusion edges on cell faces. With edges off the faces the captured\n"
    "inclusion changes with the grid and Psi can move by up to about 20 % between\n"
    "grids; with edges on the faces doubling nx and ny changes Q' by well under\n"
    "1 % (the EN ISO 10211 grid criterion).";

constexpr const char* kComputeDoc =
    "Psi of a section, W/(m·K): (Q' - U_1D·W·ΔT)/ΔT.\n\n"
    "geometry: {'wall_layers': [{'thickness': m, 'material': name}, ...] from the\n"
    "indoor side outward, 'width' (m, default 1.0), optional 'thickness' (the layer\n"
    "sum), 'nx' and 'ny' (1 ... 400, default 40), optional 'inclusions':\n"
    "[{'x0', 'x1', 'y0', 'y1' (m, y from the indoor face), 'material'}]}.\n"
    "materials: [{'name': str, 'k': W/(m·K)}]. Temperatures in °C, film\n"
    "coefficients in W/(m²·K). use_fem=False skips the solve (Q' = U_1D·W·ΔT,\n"
    "psi 0). Returns a PsiResult.";
}  // namespace

NB_MODULE(fem_thermal_2d, m) {
  kb::init_module(m, "Steady 2-D conduction through wall sections and the linear thermal transmittance Psi (EN ISO 10211).");
  m.attr("__all__") = nb::make_tuple("JunctionLoss2D", "PsiResult", "set_backend", "get_backend");
  // release() gives up ownership without dropping the reference, so the class stays alive for
  // check_mapping after the temporary object is gone.
  g_mapping = nb::object(nb::module_::import_("collections.abc").attr("Mapping")).release().ptr();

  g_result = new kb::Record<PsiData>("PsiResult", kModule);
  g_result->field("psi", &PsiData::psi, "float")
      .field("heat_flux_2d", &PsiData::heat_flux_2d, "float")
      .field("heat_flow_w_per_m", &PsiData::heat_flow_w_per_m, "float")
      .field("u_1d", &PsiData::u_1d, "float")
      .field("delta_t", &PsiData::delta_t, "float")
      .field("method", &PsiData::method, "str")
      .field("nx", &PsiData::nx, "int")
      .field("ny", &PsiData::ny, "int")
      .frozen();
  nb::object result_cls = g_result->build(m);
  result_cls.attr("__doc__") =
      "Psi of one section: psi (W/(m·K)), heat_flux_2d (Q' times the thickness),\n"
      "heat_flow_w_per_m (Q', W/m), u_1d (W/(m²·K)), delta_t (K), method ('fvm_2d'\n"
      "or '1d'), nx and ny.";

  kb::def_function(m, "set_backend", "mode: Literal[\"native\", \"unavailable\", \"failing\"] -> None", [](nb::handle mode) { set_backend(mode); }, nb::dict(),
                   "Switch the solver: 'native' (default), 'unavailable' or 'failing' (for tests).");
  kb::def_function(m, "get_backend", " -> str", []() { return g_backend; }, nb::dict(),
                   "The current backend: 'native', 'unavailable' or 'failing'.");

  kb::PlainClass cls(m, "JunctionLoss2D", kClassDoc);
  // Instances hold no state: each calculation gets its input through its arguments, and the
  // backend is global.
  cls.def("__init__", "self -> None", [](nb::handle) {});
  // In 'failing' mode this still returns True, so a caller that asks first goes on to
  // compute_psi_value and meets the error there. That makes the two test modes reach different
  // fallbacks.
  cls.add("is_available",
          kb::static_method(kb::py_function("is_available", " -> bool",
                                       kb::impl_function([]() { return g_backend != "unavailable"; }), kModule,
                                       "JunctionLoss2D.is_available", nb::dict(),
                                       "True unless the backend is switched to 'unavailable'.")));
  cls.add("compute_psi_value",
          kb::py_function("compute_psi_value",
                          "self, geometry: Mapping[str, Any], materials: list[dict[str, Any]] | list[Mapping[str, Any]] | tuple[Mapping[str, Any], ...], "
                          "T_indoor: float = 20.0, T_outdoor: float = 0.0, h_inner: float = 1/0.13, "
                          "h_outer: float = 25.0, use_fem: bool = True -> PsiResult",
                          kb::impl_function([](nb::handle, nb::handle g, nb::handle mats, nb::handle ti,
                                               nb::handle to, nb::handle hi, nb::handle ho, nb::handle fem) {
                            return compute(g, mats, ti, to, hi, ho, fem);
                          }),
                          kModule, "JunctionLoss2D.compute_psi_value", nb::dict(), kComputeDoc));
  cls.build();
}
