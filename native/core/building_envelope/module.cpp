// Python face of the envelope component: layers, constructions, the envelope
// model's slab step and discretisation, and the internal-gain schedules.
#include <nanobind/stl/string.h>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/ints.hpp"
#include "bind/members.hpp"
#include "bind/py_ops.hpp"
#include "core/building_envelope/building_envelope.hpp"
#include "core/building_envelope/envelope_py.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ke = kv::envelope;
using kv::envelope::py::as_construction;
using kv::envelope::py::schedule_of;

namespace {

// A writable C-contiguous float64 vector taken from the buffer protocol, released on scope exit.
class WritableVector {
 public:
  WritableVector(nb::handle obj, const char* name) {
    if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
      PyErr_Clear();
      kb::raise(PyExc_TypeError, std::string(name) + " must be a writable C-contiguous float64 array, got " +
                                     kb::py_type_name(obj));
    }
    held_ = true;
    const std::string_view fmt = view_.format ? view_.format : "B";
    if (view_.itemsize != 8 || !(fmt == "d" || fmt == "=d" || fmt == "<d" || fmt == "@d"))
      kb::raise(PyExc_TypeError, std::string(name) + " must be a float64 array");
  }
  ~WritableVector() {
    if (held_) PyBuffer_Release(&view_);
  }
  WritableVector(const WritableVector&) = delete;
  WritableVector& operator=(const WritableVector&) = delete;

  std::vector<long long> shape() const {
    std::vector<long long> s;
    for (int i = 0; i < view_.ndim; ++i) s.push_back(static_cast<long long>(view_.shape[i]));
    return s;
  }
  std::span<double> values() { return {static_cast<double*>(view_.buf), static_cast<size_t>(view_.len / 8)}; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// The temperature field T of shape (nodes,), checked against the construction.
std::span<double> field_of(WritableVector& T, int nodes) {
  std::vector<long long> shape = T.shape();
  if (shape.size() != 1 || shape[0] != nodes)
    kb::raise(PyExc_ValueError, "T has shape " + kv::text::shape_repr(shape) + ", expected " +
                                    kv::text::shape_repr({nodes}));
  return T.values();
}

// The integer value of an int or __index__ object, else `otherwise`.
long long index_or(PyObject* o, long long otherwise) {
  if (PyFloat_Check(o) || !PyIndex_Check(o)) return otherwise;
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return otherwise;
  }
  return v;
}

// nodes_per_layer and nodes must be what _discretize gives for the construction.
void check_discretization(const ke::Discretization& d, nb::handle npl, nb::handle nodes) {
  bool same = true;
  PyObject* seq = PySequence_Fast(npl.ptr(), "");
  if (!seq) {
    // not iterable: no discretization; an iteration that fails raises its own error
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
    same = false;
  } else {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    if (n != static_cast<Py_ssize_t>(d.nodes_per_layer.size())) same = false;
    for (Py_ssize_t i = 0; same && i < n; ++i) {
      if (index_or(PySequence_Fast_GET_ITEM(seq, i), -1) != d.nodes_per_layer[static_cast<size_t>(i)]) same = false;
    }
    Py_DECREF(seq);
  }
  if (!same)
    kb::raise(PyExc_ValueError, "nodes_per_layer " + kb::py_repr(npl) +
                                    " is not the discretization of the construction");
  if (index_or(nodes.ptr(), -1) != d.nodes)
    kb::raise(PyExc_ValueError, "nodes = " + kb::py_repr(nodes) + " is not the construction's " +
                                    std::to_string(d.nodes));
}

nb::object schedule_table() {
  nb::object proxy = nb::module_::import_("types").attr("MappingProxyType");
  nb::dict all;
  auto row = [](const std::array<double, 24>& r) {
    nb::list l;
    for (double v : r) l.append(v);
    return nb::tuple(l);
  };
  for (const ke::ScheduleTemplate& t : ke::schedule_templates()) {
    nb::dict days;
    days["weekday"] = row(t.days.weekday);
    days["saturday"] = row(t.days.saturday);
    days["sunday"] = row(t.days.sunday);
    all[t.name] = proxy(days);
  }
  return proxy(all);
}

std::string layer_repr(const ke::Layer& l) {
  return kv::text::format_msg("Layer(thickness={}, k={}, rho={}, cp={})", l.thickness, l.k, l.rho, l.cp);
}

nb::tuple layers_tuple(const ke::Construction& c) {
  nb::list l;
  for (const ke::Layer& x : c.layers()) l.append(nb::cast(x));
  return nb::tuple(l);
}

}  // namespace

NB_MODULE(building_envelope, m) {
  kb::init_module(m, "Building-envelope heat transfer: layered constructions (U-values), the thermal mass of slabs and the transient wall response.");
  m.attr("__all__") = nb::make_tuple("Layer", "Construction", "EnvelopeModel", "SCHEDULE_TEMPLATES", "RSI", "RSE");
  m.attr("RSI") = ke::RSI;
  m.attr("RSE") = ke::RSE;

  kb::NativeClass<ke::Layer> layer(m, "Layer", "One homogeneous layer: thickness m, k W/(m·K), rho kg/m³, cp J/(kg·K).");
  layer.def("__init__",
            [](ke::Layer* self, nb::handle thickness, nb::handle k, nb::handle rho, nb::handle cp) {
              const double d = kb::to_float(thickness, "thickness"), kk = kb::to_float(k, "k"),
                           r = kb::to_float(rho, "rho"), c = kb::to_float(cp, "cp");
              new (self) ke::Layer(ke::make_layer(d, kk, r, c));
            },
            "thickness"_a.none(), "k"_a.none(), "rho"_a.none(), "cp"_a.none(),
            nb::sig("def __init__(self, thickness: float, k: float, rho: float, cp: float) -> None"),
            "A layer of thickness m, conductivity k W/(m·K), density rho kg/m³ and heat capacity cp J/(kg·K).")
      .def("__repr__", &layer_repr);
  kb::Members<ke::Layer>(layer)
      .signature("thickness: float, k: float, rho: float, cp: float")
      .def_prop_ro("thickness", "float", [](const ke::Layer& l) { return l.thickness; }, "Thickness, m.")
      .def_prop_ro("k", "float", [](const ke::Layer& l) { return l.k; }, "Thermal conductivity, W/(m·K).")
      .def_prop_ro("rho", "float", [](const ke::Layer& l) { return l.rho; }, "Density, kg/m³.")
      .def_prop_ro("cp", "float", [](const ke::Layer& l) { return l.cp; }, "Specific heat capacity, J/(kg·K).");

  kb::NativeClass<ke::Construction> construction(m, "Construction",
                                            "A named layered construction, layers listed from the outside surface "
                                            "inward.");
  construction
      .def("__init__",
           [](ke::Construction* self, nb::handle name, nb::handle layers) {
             if (!PyUnicode_Check(name.ptr())) kb::raise_arg_type("name", "str", name);
             std::vector<ke::Layer> ls;
             for (nb::handle item : nb::iter(layers)) {
               if (!nb::isinstance<ke::Layer>(item))
                 kb::raise(PyExc_TypeError, "construction layers must be Layer objects, got " + kb::py_type_name(item));
               ls.push_back(nb::cast<const ke::Layer&>(item));
             }
             new (self) ke::Construction(kb::to_text(name, "name"), std::move(ls));
           },
           "name"_a.none(), "layers"_a.none(),
           nb::sig("def __init__(self, name: str, layers: collections.abc.Iterable[Layer]) -> None"),
           "A construction named `name` of the given layers, outside surface first.")
      .def("__repr__", [](const ke::Construction& c) {
        std::string s = "Construction(name=" + kv::text::repr(c.name()) + ", layers=(";
        for (size_t i = 0; i < c.layers().size(); ++i) s += (i ? ", " : "") + layer_repr(c.layers()[i]);
        return s + (c.layers().size() == 1 ? ",))" : "))");
      });
  kb::Members<ke::Construction>(construction)
      .signature("name: str, layers: Iterable[Layer]")
      .def_prop_ro("name", "str", [](const ke::Construction& c) { return c.name(); }, "The construction's name.")
      .def_prop_ro("layers", "tuple[Layer, ...]", &layers_tuple, "The layers, outside surface first.")
      .def("u_value", "self -> float", &ke::Construction::u_value, "ISO 6946 transmittance, W/(m²·K).")
      .def("r_value", "self -> float", &ke::Construction::r_value, "Total resistance 1/U, m²·K/W.");

  kb::NativeClass<ke::EnvelopeModel> envelope(m, "EnvelopeModel", nb::dynamic_attr(),
                                         "Envelope conduction and internal-gain schedules of a weather year.");
  envelope
      .def("__init__",
           [](nb::pointer_and_handle<ke::EnvelopeModel> self, nb::handle weather) {
             new (self.p) ke::EnvelopeModel();
             self.h.attr("weather") = weather;
           },
           "weather"_a.none(), nb::sig("def __init__(self, weather: object) -> None"),
           "An envelope model of the weather year `weather` (a WeatherYear or None).")
      .def("_discretize",
           [](const ke::EnvelopeModel&, nb::handle construction) {
             const ke::Discretization& d = as_construction(construction).discretization();
             nb::list npl;
             for (int n : d.nodes_per_layer) npl.append(n);
             return nb::make_tuple(npl, d.nodes);
           },
           "construction"_a.none())
      .def("_advance_cn",
           [](const ke::EnvelopeModel&, nb::handle construction, nb::handle nodes_per_layer, nb::handle nodes,
              nb::handle T, nb::handle t_in, nb::handle t_out, nb::handle dt) {
             const ke::Construction& c = as_construction(construction);
             check_discretization(c.discretization(), nodes_per_layer, nodes);
             WritableVector field(T, "T");
             std::span<double> values = field_of(field, c.discretization().nodes);
             const double ti = kb::to_float(t_in, "t_in"), to = kb::to_float(t_out, "t_out");
             return ke::advance_cn(c, values, ti, to, kb::to_float(dt, "dt"));
           },
           "construction"_a.none(), "nodes_per_layer"_a.none(), "nodes"_a.none(), "T"_a.none(), "t_in"_a.none(),
           "t_out"_a.none(), "dt"_a.none(),
           "One Crank-Nicolson step of the slab, T updated in place; returns the step-mean\n"
           "interior-surface flux in W/m², positive from the room into the wall.");
  kb::Members<ke::EnvelopeModel>(envelope)
      .signature("weather: object")
      .def("internal_loads", "self, schedule_template: Union[str, Sequence[float]], hour: int -> dict[str, float]",
           [](const ke::EnvelopeModel&, nb::handle schedule_template, nb::handle hour) {
             const long long h = kb::to_index(hour, "hour");
             static const kb::DictFields<ke::InternalLoads> kGains{{"lighting", &ke::InternalLoads::lighting},
                                                                    {"equipment", &ke::InternalLoads::equipment},
                                                                    {"occupancy", &ke::InternalLoads::occupancy}};
             return kGains(ke::internal_loads(schedule_of(schedule_template), h));
           },
           "Internal gains of an hour of the year: lighting and equipment W/m² (10 at full\n"
           "schedule) and the occupancy fraction.");

  m.attr("SCHEDULE_TEMPLATES") = schedule_table();

  // ISO 6946 transmittance of (thickness m, conductivity W/(m·K)) pairs listed from
  // the outside inward: the formula the design records share with Construction.
  m.def("_u_value_of_layers", [](nb::handle pairs) {
    std::vector<ke::Layer> ls;
    for (nb::handle p : nb::iter(pairs)) {
      nb::object t = nb::borrow(p)[0], k = nb::borrow(p)[1];
      ls.push_back(ke::Layer{kb::to_float(t, "thickness"), kb::to_float(k, "k"), 0.0, 0.0});
    }
    return ke::u_value(ls);
  }, "pairs"_a.none());

  // len(t_out) steps of dt with the indoor air at t_in, T updated in place; the
  // interior-surface flux of every step, W/m². The hourly loop, run natively.
  m.def("_advance_series",
        [](nb::handle construction, nb::handle T, nb::handle t_in, nb::handle t_out, nb::handle dt) {
          const ke::Construction& c = as_construction(construction);
          WritableVector field(T, "T");
          std::span<double> values = field_of(field, c.discretization().nodes);
          const double ti = kb::to_float(t_in, "t_in");
          std::vector<double> outdoor = kb::to_vector(t_out);
          const double step = kb::to_float(dt, "dt");
          return kb::to_numpy(ke::advance_series(c, values, ti, outdoor, step));
        },
        "construction"_a.none(), "T"_a.none(), "t_in"_a.none(), "t_out"_a.none(), "dt"_a.none());
}
