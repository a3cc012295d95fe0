// Python face of kelvane.core.heat_transfer: BoundaryCondition and MaterialProperty.
#include "bind/gc.hpp"
#include "bind/import_name.hpp"
#include "bind/members.hpp"
#include "bind/py_ops.hpp"
#include "core/heat_transfer/py_types.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
using kv::ht::Property;
using kv::ht::py::PyBoundaryCondition;
using kv::ht::py::PyMaterialProperty;

namespace {

// Only the Python type is checked, not the wording: an unknown text is stored as given and its
// kind() is Other.
std::string type_text(nb::handle type) {
  if (!PyUnicode_Check(type.ptr())) kb::raise_arg_type("type", "str", type);
  return kb::to_text(type, "type");
}

// Stores T_inf: None, a number (kept as the same object, its double cached) or a callable.
void set_ambient(PyBoundaryCondition& bc, nb::handle T_inf) {
  // The core and bc.T_inf describe the same ambient and must change together, because bc_visit
  // counts references from both. Each branch also resets the members it does not use, so replacing
  // a callable by a number or None lets go of the old function.
  kv::ht::BoundaryCondition& c = bc.core;
  if (T_inf.is_none()) {
    c.ambient = kv::ht::Ambient::None;
    c.T_inf = 0.0;
    c.T_inf_fn = nullptr;
  } else if (kb::is_number(T_inf)) {
    c.ambient = kv::ht::Ambient::Number;
    c.T_inf = kb::to_float(T_inf);
    c.T_inf_fn = nullptr;
  } else if (PyCallable_Check(T_inf.ptr())) {
    c.ambient = kv::ht::Ambient::Function;
    c.T_inf = 0.0;
    c.T_inf_fn = kb::float_function<double>(nb::borrow(T_inf));
  } else {
    kb::raise_arg_type("T_inf", "float, callable or None", T_inf);
  }
  // The object itself is kept, not a converted copy, so the T_inf attribute gives back exactly
  // what was passed, an int staying an int.
  bc.T_inf = nb::borrow(T_inf);
}

// k or cp: a number, a pair (T_points, values), or a callable of T.
Property make_property(nb::handle spec, const char* arg, const char* what) {
  // Callables are tested first, so an object that is both callable and convertible to a number is
  // used as a function of T. set_ambient tests in the other order.
  if (PyCallable_Check(spec.ptr())) return Property::make_function(kb::float_function<double>(nb::borrow(spec)));
  if (!PyUnicode_Check(spec.ptr()) && !PyBytes_Check(spec.ptr()) && (PyTuple_Check(spec.ptr()) || PyList_Check(spec.ptr()))) {
    // The outer length separates a table from other lists: ([20, 100], [0.5, 0.7]) has length 2
    // and is read as temperatures and values, while a flat list of three numbers is refused.
    if (kb::length(spec) != 2) kb::raise_arg_type(arg, "float, (T_points, values) or callable", spec);
    nb::object pts = kb::item_at(spec, 0), vals = kb::item_at(spec, 1);
    // These receive the shapes, one entry per dimension. A scalar or a nested list inside the pair
    // therefore does not have size 1 and is refused, instead of being read as a flat table.
    std::vector<long long> s1, s2;
    std::vector<double> T = kb::to_vector(pts, &s1), v = kb::to_vector(vals, &s2);
    if (s1.size() != 1 || s2.size() != 1)
      kb::raise(PyExc_ValueError, std::string(what) + " table must be a pair of one-dimensional sequences.");
    return Property::make_table(std::move(T), std::move(v), what);
  }
  // Whatever is neither callable nor a list or tuple must convert to a single number, which
  // make_constant then checks for range.
  return Property::make_constant(kb::to_float(spec, arg), what);
}

// Constants and tables are printed from the stored doubles, so the text shows the values in use,
// whichever sequence type they came from. A callable has no such values and falls through to the
// repr of the original object.
std::string property_repr(const Property& p, nb::handle spec) {
  switch (p.form) {
    case Property::Form::Constant: return kv::text::repr(p.constant);
    case Property::Form::Table: {
      auto list = [](const std::vector<double>& xs) {
        std::string s = "[";
        for (size_t i = 0; i < xs.size(); ++i) s += (i ? ", " : "") + kv::text::repr(xs[i]);
        return s + "]";
      };
      return "(" + list(p.T_points) + ", " + list(p.values) + ")";
    }
    case Property::Form::Function: break;
  }
  return kb::py_repr(spec);
}

// Forms are compared before values, so a constant 0.5 differs from a table that is 0.5 everywhere.
// Callables are equal only when they are the same Python object; two lambdas with the same body
// are not.
bool property_equal(const Property& a, nb::handle a_spec, const Property& b, nb::handle b_spec) {
  if (a.form != b.form) return false;
  switch (a.form) {
    case Property::Form::Constant: return a.constant == b.constant;
    case Property::Form::Table: return a.T_points == b.T_points && a.values == b.values;
    case Property::Form::Function: return a_spec.is(b_spec);
  }
  return false;
}

// Collects the attributes into a tuple so that __eq__ can leave the comparison to Python. This
// suits T_inf, which may be a number, a callable or None.
nb::object attrs(nb::handle obj, std::initializer_list<const char*> names) {
  nb::list out;
  for (const char* n : names) out.append(obj.attr(n));
  return nb::tuple(out);
}

// Cyclic garbage collection: the ambient callable and the property callables are each
// held twice (the Python object as given and the C++ function that calls it).
int bc_visit(const PyBoundaryCondition& bc, visitproc visit, void* arg) {
  // The collector needs one visit for each reference this object owns. With a visit too few, a
  // cycle through the callable would look as if it were held from outside and would never be
  // freed. The second visit applies only to a callable, since the core holds no Python object for
  // a number or None.
  Py_VISIT(bc.T_inf.ptr());
  if (bc.core.ambient == kv::ht::Ambient::Function) Py_VISIT(bc.T_inf.ptr());
  return 0;
}

void bc_clear(PyBoundaryCondition& bc) {
  // The tag is reset along with the function, so a later bc_visit does not count a reference that
  // has been dropped and kind of ambient and content still agree.
  bc.core.ambient = kv::ht::Ambient::None;
  bc.core.T_inf_fn = nullptr;
  // With the handle empty, the T_inf getter returns None.
  bc.T_inf.reset();
}

int mp_visit(const PyMaterialProperty& mp, visitproc visit, void* arg) {
  // k and cp are counted separately. If one callable serves both, it is visited four times,
  // matching its four references.
  Py_VISIT(mp.k_spec.ptr());
  if (mp.core.k.form == Property::Form::Function) Py_VISIT(mp.k_spec.ptr());
  Py_VISIT(mp.cp_spec.ptr());
  if (mp.core.cp.form == Property::Form::Function) Py_VISIT(mp.cp_spec.ptr());
  return 0;
}

void mp_clear(PyMaterialProperty& mp) {
  for (Property* p : {&mp.core.k, &mp.core.cp}) {
    // Only the function form holds a Python reference, so constants and tables are left alone. The
    // constant 0 puts the property in a valid state that can still be evaluated, and as it passes
    // the range check the empty name never reaches a message.
    if (p->form == Property::Form::Function) *p = Property::make_constant(0.0, "");
  }
  mp.k_spec.reset();
  mp.cp_spec.reset();
}

using BcGc = kb::GcSlots<PyBoundaryCondition, &bc_visit, &bc_clear>;
using MpGc = kb::GcSlots<PyMaterialProperty, &mp_visit, &mp_clear>;

}  // namespace

NB_MODULE(heat_transfer, m) {
  kb::init_module(m, "Boundary conditions and temperature-dependent material properties of the conduction solvers.");

  kb::NativeClass<PyBoundaryCondition> bc(m, "BoundaryCondition",
      "Condition at one end of a domain: 'dirichlet' (value = temperature, °C), 'neumann' (value = heat "
      "flux, W/m²) or 'convection' (value = h, W/(m²·K), with ambient T_inf in °C as a number or a "
      "callable of time in s).", nb::type_slots(BcGc::slots));
  bc.def("__init__", [](PyBoundaryCondition* self, nb::handle type, nb::handle value, nb::handle T_inf) {
        std::string t = type_text(type);
        double v = kb::to_float(value, "value");
        // Everything is converted into a temporary first, and self is constructed only when
        // nothing can fail any more. An argument error thus leaves no half-built object behind.
        PyBoundaryCondition tmp;
        tmp.core.type = std::move(t);
        tmp.core.value = v;
        set_ambient(tmp, T_inf);
        new (self) PyBoundaryCondition(std::move(tmp));
      }, "type"_a, "value"_a, "T_inf"_a.none() = nb::none(),
      nb::sig("def __init__(self, type: Literal['dirichlet', 'neumann', 'convection'], value: float, "
              "T_inf: float | collections.abc.Callable[[float], float] | None = None) -> None"),
      "A condition of `type` with its value; T_inf the convective ambient (°C or a callable of time in s).")
      .def("__eq__", [](nb::handle self, nb::handle other) -> nb::object {
        // NotImplemented lets Python try the other operand's comparison before it settles on
        // unequal.
        if (!nb::isinstance<PyBoundaryCondition>(other)) return nb::borrow(Py_NotImplemented);
        return nb::bool_(attrs(self, {"type", "value", "T_inf"}).equal(attrs(other, {"type", "value", "T_inf"})));
      })
      .def("__repr__", [](nb::handle self) {
        return "BoundaryCondition(type=" + kb::py_repr(self.attr("type")) + ", value=" +
               kb::py_repr(self.attr("value")) + ", T_inf=" + kb::py_repr(self.attr("T_inf")) + ")";
      });
  // Equality goes by contents and the attributes can be assigned, so a hash could change while the
  // object sits in a dict or set. Setting None makes instances unhashable.
  bc.attr("__hash__") = nb::none();
  // The setters work independently: assigning type changes neither value nor T_inf, so a
  // convection condition turned into 'dirichlet' keeps its old ambient and reads its old h as a
  // temperature until value is assigned too.
  kb::Members<PyBoundaryCondition>(bc)
      .signature("type: Literal['dirichlet', 'neumann', 'convection'], value: float, "
                 "T_inf: Union[float, Callable[[float], float], None] = None")
      .def_prop_rw("type", "str", [](const PyBoundaryCondition& s) { return s.core.type; },
                   [](PyBoundaryCondition& s, nb::handle t) { s.core.type = type_text(t); },
                   "'dirichlet', 'neumann' or 'convection'.")
      .def_prop_rw("value", "float", [](const PyBoundaryCondition& s) { return s.core.value; },
                   [](PyBoundaryCondition& s, nb::handle v) { s.core.value = kb::to_float(v, "value"); },
                   "Temperature (°C), heat flux (W/m²) or h (W/(m²·K)), by type.")
      .def_prop_rw("T_inf", "Union[float, Callable[[float], float], None]",
                   [](const PyBoundaryCondition& s) { return s.T_inf.is_valid() ? s.T_inf : nb::none(); },
                   [](PyBoundaryCondition& s, nb::handle v) { set_ambient(s, v); },
                   "The convective ambient as given: °C, a callable of time in s, or None.");

  kb::NativeClass<PyMaterialProperty> mp(m, "MaterialProperty",
      "Thermal properties of one layer: k (W/(m·K)) and cp (J/(kg·K)) as constants, (T_points, values) "
      "tables interpolated linearly with the ends held, or callables of T (°C); rho in kg/m³.",
      nb::type_slots(MpGc::slots));
  mp.def("__init__", [](PyMaterialProperty* self, nb::handle k, nb::handle cp, nb::handle rho, nb::handle name) {
        PyMaterialProperty tmp;
        // A constant or table is validated here, whereas a callable is only wrapped, so an error
        // inside it first shows when get_k or get_cp is called.
        tmp.core.k = make_property(k, "k", "Thermal conductivity");
        tmp.core.cp = make_property(cp, "cp", "Specific heat capacity");
        tmp.core.rho = kb::to_float(rho, "rho");
        kv::ht::check_density(tmp.core.rho);
        if (!PyUnicode_Check(name.ptr())) kb::raise_arg_type("name", "str", name);
        tmp.core.name = kb::to_text(name, "name");
        // The original objects are kept for repr, for comparing callables by identity and for the
        // collector. No setter for k or cp is defined below, so they stay in step with the core
        // after construction.
        tmp.k_spec = nb::borrow(k);
        tmp.cp_spec = nb::borrow(cp);
        new (self) PyMaterialProperty(std::move(tmp));
      }, "k"_a, "cp"_a, "rho"_a, "name"_a = "",
      nb::sig("def __init__(self, k: float | tuple[numpy.typing.ArrayLike, numpy.typing.ArrayLike] | "
              "list[list[float]] | list[numpy.typing.NDArray[numpy.float64]] | list[numpy.typing.ArrayLike] | "
              "collections.abc.Callable[[float], float], cp: float | tuple[numpy.typing.ArrayLike, "
              "numpy.typing.ArrayLike] | list[list[float]] | list[numpy.typing.NDArray[numpy.float64]] | "
              "list[numpy.typing.ArrayLike] | collections.abc.Callable[[float], float], rho: float, "
              "name: str = '') -> None"),
      "Properties from k (W/(m·K)) and cp (J/(kg·K)), each a constant, a (T_points, values) table or a "
      "callable of T (°C), and rho (kg/m³).")
      .def("__eq__", [](const PyMaterialProperty& a, nb::handle other) -> nb::object {
        if (!nb::isinstance<PyMaterialProperty>(other)) return nb::borrow(Py_NotImplemented);
        const PyMaterialProperty& b = *nb::inst_ptr<PyMaterialProperty>(other);
        // The name counts too: two materials with identical k, cp and rho but different names are
        // unequal.
        return nb::bool_(property_equal(a.core.k, a.k_spec, b.core.k, b.k_spec) &&
                         property_equal(a.core.cp, a.cp_spec, b.core.cp, b.cp_spec) && a.core.rho == b.core.rho &&
                         a.core.name == b.core.name);
      }, nb::is_operator())
      .def("__repr__", [](const PyMaterialProperty& s) {
        return "MaterialProperty(k=" + property_repr(s.core.k, s.k_spec) + ", cp=" +
               property_repr(s.core.cp, s.cp_spec) + ", rho=" + kv::text::repr(s.core.rho) +
               ", name=" + kv::text::repr(std::string_view(s.core.name)) + ")";
      });
  // rho and name can be assigned and take part in equality, so instances are unhashable, as with
  // BoundaryCondition.
  mp.attr("__hash__") = nb::none();
  kb::Members<PyMaterialProperty>(mp)
      .signature("k: float | tuple[ArrayLike, ArrayLike] | list[list[float]] | list[NDArray[np.float64]] | "
                 "list[ArrayLike] | Callable[[float], float], cp: float | tuple[ArrayLike, ArrayLike] | "
                 "list[list[float]] | list[NDArray[np.float64]] | list[ArrayLike] | Callable[[float], float], "
                 "rho: float, name: str = ''")
      .def("get_k", "self, T: float -> float",
           [](const PyMaterialProperty& s, nb::handle T) { return s.core.get_k(kb::to_float(T, "T")); },
           "Thermal conductivity in W/(m·K) at T (°C).")
      .def("get_cp", "self, T: float -> float",
           [](const PyMaterialProperty& s, nb::handle T) { return s.core.get_cp(kb::to_float(T, "T")); },
           "Specific heat capacity in J/(kg·K) at T (°C).")
      .def_prop_rw("rho", "float", [](const PyMaterialProperty& s) { return s.core.rho; },
                   [](PyMaterialProperty& s, nb::handle v) {
                     // The new density is checked in a local variable first, so a refused value
                     // such as -1 raises and the old density stays.
                     double rho = kb::to_float(v, "rho");
                     kv::ht::check_density(rho);
                     s.core.rho = rho;
                   },
                   "Density, kg/m³.")
      .def_prop_rw("name", "str", [](const PyMaterialProperty& s) { return s.core.name; },
                   [](PyMaterialProperty& s, nb::handle v) {
                     // Names are not converted with str(): a number or None is refused, the same
                     // rule as in __init__.
                     if (!PyUnicode_Check(v.ptr())) kb::raise_arg_type("name", "str", v);
                     s.core.name = kb::to_text(v, "name");
                   },
                   "The material's name.");

  m.attr("__all__") = nb::make_tuple("BoundaryCondition", "MaterialProperty");
}
