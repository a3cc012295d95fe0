// Python face of the measured COP surface: CopMapError and the plain class CopMap
// over SciPy's regular-grid interpolator.
#include <optional>
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "suites/thermal/heatpump/cop_surface/cop_surface.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kc = kv::copmap;

namespace {

constexpr const char* kModule = "kelvane.suites.thermal.heatpump.cop_surface";
kb::Collaborators collaborator;  // looked up on this module when a call runs
// Set once in NB_MODULE from a released reference, so the exception type is deliberately kept for
// the life of the process and no destructor runs after the interpreter has shut down.
nb::handle g_error;


[[noreturn]] void fail(const char* msg) { kb::raise(g_error, msg); }

void check_list(nb::handle obj, const char* name) {
  kb::check_exact_type(obj, reinterpret_cast<PyObject*>(&PyList_Type), name, "list");
}

double cell(nb::handle row, const char* key) { return kb::float_of(kb::get_item(row, key)); }

// Checks sizes, shape and values before building the interpolator. Attributes are set only at the
// very end, so a refused map leaves none of them on self.
void init(nb::handle self, nb::handle t_outs, nb::handle plrs, nb::handle cop) {
  check_list(t_outs, "t_outs");
  check_list(plrs, "plrs");
  const Py_ssize_t n_t = PyList_GET_SIZE(t_outs.ptr());
  const Py_ssize_t n_p = PyList_GET_SIZE(plrs.ptr());
  if (auto refusal = kc::grid_size_refusal(n_t, n_p)) fail(refusal->c_str());
  nb::object shape = cop.attr("shape");
  nb::object expected = nb::make_tuple(n_t, n_p);
  // Rows follow temperature and columns part-load ratio: 3 temperatures and 2 ratios need the
  // shape (3, 2), and a transposed (2, 3) grid is refused.
  if (kb::compare(shape, expected, Py_NE))
    fail(kc::grid_shape_refusal(kb::py_repr(shape), n_t, n_p).c_str());
  nb::object np = collaborator("np");
  nb::object zero = nb::float_(0.0);
  // Compares the whole array with zero element by element. Zero is refused too, which also catches
  // the 0.0 that assemble_grid leaves in a cell no row supplied.
  PyObject* le = PyObject_RichCompare(cop.ptr(), zero.ptr(), Py_LE);
  if (!le) throw nb::python_error();
  if (kb::truth(np.attr("any")(nb::steal(le)))) fail("COP map contains non-positive values");

  nb::object f64 = np.attr("float64");
  nb::object t = np.attr("asarray")(t_outs, "dtype"_a = f64);
  nb::object p = np.attr("asarray")(plrs, "dtype"_a = f64);
  // Outside the grid this yields NaN instead of raising, and interp turns that NaN into None.
  // SciPy requires each axis to be strictly monotonic; from_rows sorts its axes, but a direct
  // caller has to pass them in order.
  nb::object interp = collaborator("RegularGridInterpolator")(nb::make_tuple(t, p), cop, "bounds_error"_a = false,
                                                              "fill_value"_a = np.attr("nan"));
  self.attr("_t") = t;
  self.attr("_p") = p;
  self.attr("_interp") = interp;
}

// Rows may come in any order, but they must cover each temperature and ratio pair. Rows at (0,
// 0.5), (0, 1.0) and (10, 0.5) make a 2x2 grid whose (10, 1.0) cell stays 0.0, and the constructor
// then raises CopMapError.
nb::object from_rows(nb::handle cls, nb::handle rows) {
  check_list(rows, "rows");
  nb::list list = nb::borrow<nb::list>(rows);
  std::vector<kc::Node> nodes(list.size());
  // One pass per column: a row without "cop" is found only after every "t_out" and "plr" is read.
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].t_out = cell(list[i], "t_out");
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].plr = cell(list[i], "plr");
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].cop = cell(list[i], "cop");
  kc::Surface s = kc::surface_of(nodes);
  // Only the COP vector is moved from; the two axes remain intact for the sizes here and the lists
  // below.
  nb::object arr = kb::to_numpy_2d(std::move(s.cop), s.t_axis.size(), s.p_axis.size());
  // Goes through cls, so a subclass gets an instance of its own type and the checks in init apply.
  return cls(kb::float_list(s.t_axis), kb::float_list(s.p_axis), arr);
}

nb::object from_packaged(nb::handle cls) {
  nb::object table = collaborator("load_optional_table")("cop_map");
  // An empty table counts as absent, just like None, so the caller gets None and not an error
  // about the grid size.
  if (!kb::truth(table)) return nb::none();
  return cls.attr("from_rows")(table);
}

nb::object interp(nb::handle self, nb::handle t_out, nb::handle plr) {
  const double t = kb::to_float(t_out, "t_out");
  const double p = kb::to_float(plr, "plr");
  // The point is given in axis order, temperature first, matching the (t, p) tuple the
  // interpolator was built with.
  nb::object r = self.attr("_interp")(nb::make_tuple(t, p));
  if (r.is_none()) return nb::none();
  const std::optional<double> cop = kc::reading(kb::float_of(r));
  if (!cop) return nb::none();
  return nb::float_(*cop);
}

// Wraps the function in Python's builtin classmethod so that cls is bound on access.
nb::object classmethod(nb::object fn) { return nb::module_::import_("builtins").attr("classmethod")(fn); }

}  // namespace

NB_MODULE(cop_surface, m) {
  kb::init_module(m, "Measured heat-pump COP maps over outdoor temperature and part-load ratio (CopMap): bilinear interpolation, the packaged default map and its loader.", collaborator);
  // numpy, the interpolator and the table loader are bound as module attributes because init and
  // from_packaged look them up by name when they run.
  m.attr("np") = nb::module_::import_("numpy");
  kb::import_into(m, "scipy.interpolate", {"RegularGridInterpolator"});
  kb::import_into(m, "kelvane.data.thermal_data_loader", {"load_optional_table"});

  g_error = kb::declare_error(m, "CopMapError", PyExc_ValueError, "Raised for malformed COP map data.").release();

  kb::PlainClass cls(m, "CopMap",
                     "Measured COP surface over outdoor temperature (°C) and part-load ratio,\n"
                     "read back by bilinear interpolation; None outside the grid.");
  cls.def("__init__", "self, t_outs: list[float] | list[int], plrs: list[float] | list[int], cop: NDArray[np.float64] -> None",
          [](nb::handle self, nb::handle t, nb::handle p, nb::handle c) { init(self, t, p, c); });
  cls.add("from_rows", classmethod(kb::py_function(
                           "from_rows", "cls, rows: list[dict[str, Any]] | list[Mapping[str, Any]] -> CopMap", kb::impl_function([](nb::handle c, nb::handle r) {
                             return from_rows(c, r);
                           }),
                           kModule, "CopMap.from_rows", nb::dict(),
                           "Map from rows with the cells 't_out', 'plr' and 'cop' (numbers or numeric text).")));
  cls.add("from_packaged",
          classmethod(kb::py_function("from_packaged", "cls -> Optional[CopMap]",
                                      kb::impl_function([](nb::handle c) { return from_packaged(c); }), kModule,
                                      "CopMap.from_packaged", nb::dict(),
                                      "Map from the packaged 'cop_map' table, or None when there is none.")));
  cls.def("interp", "self, t_out: float, plr: float -> Optional[float]",
          [](nb::handle self, nb::handle t, nb::handle p) { return interp(self, t, p); });
  // Comes after the last def and add, once the class has all its members.
  cls.build();

  kb::set_docs(m, {
      {"CopMap.interp",
       "COP at outdoor temperature t_out (°C) and part-load ratio plr (0..1), bilinear in the map, ends held."},
  });
}
