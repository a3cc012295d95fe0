// Python face of kelvane.core.plate_conduction_2d: the records RectangularDomain, BC2D and
// Solution2D, and the theta-method solver HeatTransferSolver2D.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "common/sizes.hpp"
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace p2 = kv::plate2d;

namespace {

constexpr const char* kModule = "kelvane.core.plate_conduction_2d";
// The kinds of condition a face of BC2D takes (any other text leaves the face rows empty).
constexpr const char* kFaceKinds = "Literal['dirichlet', 'neumann', 'convection']";

struct NoFields {};
kb::Record<NoFields>* g_solution = nullptr;
nb::handle g_csr_matrix;         // scipy.sparse.csr_matrix
nb::handle g_rank_warning;       // scipy.sparse.linalg.MatrixRankWarning

// ------------------------------------------------------------------ helpers

long long index_of(nb::handle obj) {
  PyObject* i = PyNumber_Index(obj.ptr());
  if (!i) throw nb::python_error();
  const long long v = PyLong_AsLongLong(i);
  Py_DECREF(i);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  return v;
}

bool less_than(nb::handle a, long b, int op) {
  nb::object rhs = nb::steal(PyLong_FromLong(b));
  const int r = PyObject_RichCompareBool(a.ptr(), rhs.ptr(), op);
  if (r < 0) throw nb::python_error();
  return r == 1;
}

nb::object number_op(PyObject* r) {
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

template <class I>
nb::object int_array(const std::vector<std::int64_t>& v) {
  auto* heap = new std::vector<I>(v.begin(), v.end());
  nb::capsule owner(heap, [](void* p) noexcept { delete static_cast<std::vector<I>*>(p); });
  size_t shape[1] = {heap->size()};
  return nb::ndarray<nb::numpy, I>(heap->data(), 1, shape, owner).cast();
}

// scipy.sparse.csr_matrix((data, indices, indptr), shape=(n, n)).
nb::object to_scipy(const p2::CsrMatrix& m) {
  const bool small = m.n < (1LL << 31) && m.indices.size() < (size_t(1) << 31);
  nb::object indices = small ? int_array<int32_t>(m.indices) : int_array<int64_t>(m.indices);
  nb::object indptr = small ? int_array<int32_t>(m.indptr) : int_array<int64_t>(m.indptr);
  nb::object data = kb::to_numpy(std::span<const double>(m.data));
  return nb::borrow(g_csr_matrix)(nb::make_tuple(data, indices, indptr), "shape"_a = nb::make_tuple(m.n, m.n));
}

bool flag(nb::handle flags, const char* name) { return kb::truth(flags.attr(name)); }

// Whether NumPy lets `array` (its `flags`), once made read-only, be made writeable again: where
// it owns its memory, or where its chain of bases reaches a writeable array or ends in an
// object that exports its memory as a writable contiguous buffer.
bool can_be_made_writeable_again(nb::handle array, nb::handle flags, nb::handle ndarray) {
  nb::object base = array.attr("base");
  if (base.is_none() || flag(flags, "owndata")) return true;
  while (nb::isinstance(base, ndarray)) {
    nb::object base_flags = base.attr("flags");
    if (flag(base_flags, "writeable")) return true;
    nb::object next = base.attr("base");
    if (next.is_none() || flag(base_flags, "owndata")) return false;
    base = next;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(base.ptr(), &view, PyBUF_WRITABLE) < 0) {
    PyErr_Clear();
    return false;
  }
  PyBuffer_Release(&view);
  return true;
}

// The arrays a run reads in place, held read-only while it runs (NumPy's writeable flag, set
// back when the last run holding an array ends), so that code of the caller's that runs
// meanwhile (a callback, a property or ambient function) cannot change them under the run: a
// write gets NumPy's "assignment destination is read-only".
class ReadOnlyWhileRead {
 public:
  ReadOnlyWhileRead() = default;
  ReadOnlyWhileRead(ReadOnlyWhileRead&&) = default;
  ReadOnlyWhileRead& operator=(ReadOnlyWhileRead&&) = delete;
  ~ReadOnlyWhileRead() { release(); }

  // The array to read for `array`: itself, to be held by hold(), or a copy where NumPy would
  // not let it be made writeable again (anything but an array as it is, to be converted).
  nb::object take(nb::object array) {
    nb::handle ndarray = kb::numpy().attr("ndarray");
    if (!nb::isinstance(array, ndarray)) return array;
    nb::object flags;  // set for an array this run is the first to hold
    if (!holds().count(array.ptr())) {
      flags = array.attr("flags");
      if (!flag(flags, "writeable")) return array;  // read-only already
      if (!can_be_made_writeable_again(array, flags, ndarray)) return kb::numpy().attr("array")(array);
    }
    taken_.push_back({array, flags});
    return array;
  }

  // Holds the arrays taken read-only. Called once their views are made: a read-only array
  // takes a slower route into a view.
  void hold() {
    for (Taken& t : taken_) {
      auto held = holds().find(t.array.ptr());
      const bool first = held == holds().end();
      if (first) holds().emplace(t.array.ptr(), 1);
      else ++held->second;
      held_.push_back(t.array);  // released from here on, whatever follows
      if (first) (t.flags.is_valid() ? t.flags : t.array.attr("flags")).attr("writeable") = false;
    }
    taken_.clear();
  }

 private:
  // How many runs hold each array made read-only; every access holds the GIL.
  static std::unordered_map<PyObject*, long>& holds() {
    static std::unordered_map<PyObject*, long> h;
    return h;
  }

  void release() noexcept {
    if (held_.empty()) return;
    PyObject* raised = PyErr_GetRaisedException();  // an error on its way to the caller stays
    for (nb::object& array : held_) {
      auto held = holds().find(array.ptr());
      if (held == holds().end() || --held->second > 0) continue;
      holds().erase(held);
      PyObject* flags = PyObject_GetAttrString(array.ptr(), "flags");
      if (!flags || PyObject_SetAttrString(flags, "writeable", Py_True) < 0) PyErr_Clear();
      Py_XDECREF(flags);
    }
    held_.clear();
    PyErr_SetRaisedException(raised);
  }

  struct Taken {
    nb::object array, flags;
  };
  std::vector<Taken> taken_;
  std::vector<nb::object> held_;
};

// A SciPy sparse matrix read in place as compressed sparse rows: its own arrays where they
// hold doubles and 32- or 64-bit integers contiguously, as SciPy makes them, else converted
// copies; kept alive, and its own arrays read-only, while the view is read.
struct ScipyCsr {
  nb::object csr, indptr, indices, data;
  p2::CsrView view;
  ReadOnlyWhileRead held;
};

template <class T>
using Vector1d = nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

template <class T>
std::span<const T> span_of(const Vector1d<T>& a) {
  return {a.data(), a.size()};
}

template <class T>
Vector1d<T> vector_of(nb::handle arr, const char* what) {
  Vector1d<T> out;
  if (!nb::try_cast(arr, out, false))
    kb::raise(PyExc_TypeError, std::string("the operator's ") + what + " must be a one-dimensional array, got " +
                                   kb::py_repr(arr.attr("shape")));
  return out;
}

ScipyCsr from_scipy(nb::handle matrix) {
  ScipyCsr m;
  m.csr = matrix.attr("tocsr")();
  nb::tuple shape = nb::tuple(m.csr.attr("shape"));
  const long long n = index_of(shape[0]);
  if (index_of(shape[1]) != n)
    throw kv::ValueError("the system matrix must be square, got shape " + kb::py_repr(shape));
  nb::object asarray = kb::numpy().attr("ascontiguousarray");
  m.data = m.held.take(asarray(m.csr.attr("data"), "float64"));
  const auto data = vector_of<double>(m.data, "values");
  m.indptr = m.held.take(m.csr.attr("indptr"));
  m.indices = m.held.take(m.csr.attr("indices"));
  Vector1d<int32_t> indptr32, indices32;
  if (nb::try_cast(m.indptr, indptr32, false) && nb::try_cast(m.indices, indices32, false)) {
    m.view = p2::CsrView(n, span_of(indptr32), span_of(indices32), span_of(data));
  } else {
    m.indptr = asarray(m.indptr, "int64");
    m.indices = asarray(m.indices, "int64");
    m.view = p2::CsrView(n, span_of(vector_of<int64_t>(m.indptr, "row pointers")),
                         span_of(vector_of<int64_t>(m.indices, "column indices")), span_of(data));
  }
  m.held.hold();
  return m;
}

// A new (nx, ny) field over node-ordered values: element [i, j] is node j*nx + i.
nb::object field_array(std::vector<double>* heap, size_t nx, size_t ny) {
  nb::capsule owner(heap, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  size_t shape[2] = {nx, ny};
  int64_t strides[2] = {1, static_cast<int64_t>(nx)};
  return nb::ndarray<nb::numpy, double>(heap->data(), 2, shape, owner, strides).cast();
}

// A Python callable of one number, its result read by the float protocol: one that is not a
// number (text, None) goes with its repr and the argument to `refuse`, which throws; what the
// callable raises passes through.
template <class Refuse>
std::function<double(double)> number_function(nb::object fn, Refuse refuse) {
  return [fn = std::move(fn), refuse](double x) -> double {
    return kb::guarded([&] {
      nb::object r = fn(x);
      if (PyFloat_CheckExact(r.ptr())) return PyFloat_AS_DOUBLE(r.ptr());
      const double v = PyFloat_AsDouble(r.ptr());
      if (v == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
        refuse(kb::py_repr(r), x);
      }
      return v;
    });
  };
}

bool text_is(nb::handle obj, const char* s) {
  return PyUnicode_Check(obj.ptr()) && PyUnicode_CompareWithASCIIString(obj.ptr(), s) == 0;
}

// The condition of one outer face as a BC2D-like record states it.
p2::FaceCondition read_face(nb::handle bc, int axis) {
  const char* type_name = axis == 0 ? "type_x" : "type_y";
  nb::object kind = bc.attr(type_name);
  nb::object value = bc.attr(axis == 0 ? "value_x" : "value_y");
  p2::FaceCondition f;
  if (text_is(kind, "dirichlet")) {
    f.kind = p2::FaceKind::Dirichlet;
    f.value = kb::to_float(value);
  } else if (text_is(kind, "convection")) {
    f.kind = p2::FaceKind::Convection;
    nb::object T_inf = bc.attr(axis == 0 ? "T_inf_x" : "T_inf_y");
    if (T_inf.is_none()) throw kv::ValueError("Convection BC requires T_inf (ambient temperature)");
    f.value = kb::to_float(value);
    if (PyCallable_Check(T_inf.ptr()))
      f.ambient = number_function(T_inf, [axis](const std::string& got, double t) { p2::refuse_ambient_type(got, axis, t); });
    else f.T_inf = kb::to_float(T_inf);
  } else if (text_is(kind, "neumann")) {
    f.kind = p2::FaceKind::Neumann;
    f.value = kb::to_float(value);
  } else {
    throw kv::ValueError(std::string(type_name) + " must be 'dirichlet', 'neumann' or 'convection', got " +
                         kb::py_repr(kind));
  }
  return f;
}

// ------------------------------------------------------------------ RectangularDomain

nb::object domain_post_init(nb::handle self) {
  if (less_than(self.attr("Lx"), 0, Py_LE) || less_than(self.attr("Ly"), 0, Py_LE))
    throw kv::ValueError("Lx and Ly must be positive.");
  if (less_than(self.attr("nx"), 3, Py_LT) || less_than(self.attr("ny"), 3, Py_LT))
    throw kv::ValueError("nx and ny must be >= 3.");
  return nb::none();
}

nb::object spacing(nb::handle self, const char* extent, const char* count) {
  nb::object one = nb::steal(PyLong_FromLong(1));
  nb::object intervals = number_op(PyNumber_Subtract(self.attr(count).ptr(), one.ptr()));
  return number_op(PyNumber_TrueDivide(self.attr(extent).ptr(), intervals.ptr()));
}

nb::object domain_n_nodes(nb::handle self) {
  nb::object p = number_op(PyNumber_Multiply(self.attr("nx").ptr(), self.attr("ny").ptr()));
  if (PyLong_CheckExact(p.ptr())) return p;
  if (!PyNumber_Check(p.ptr()) || PyUnicode_Check(p.ptr()))
    kb::raise(PyExc_TypeError, "n_nodes: nx * ny is not a number (" + kb::py_type_name(p) + ")");
  return number_op(PyNumber_Long(p.ptr()));
}

nb::object domain_grid(nb::handle self) {
  nb::object linspace = kb::numpy().attr("linspace");
  return nb::make_tuple(linspace(0.0, self.attr("Lx"), self.attr("nx")),
                        linspace(0.0, self.attr("Ly"), self.attr("ny")));
}

nb::object domain_meshgrid(nb::handle self) {
  nb::tuple xy = nb::tuple(self.attr("grid")());
  nb::object XY = kb::numpy().attr("meshgrid")(xy[0], xy[1], "indexing"_a = "ij");
  return nb::tuple(XY);
}

// ------------------------------------------------------------------ solver

// The node counts a solver works on: the domain's own bounds (they may have been
// changed after the domain was made) and a grid small enough to hold.
void check_grid(long long nx, long long ny) {
  if (nx < 3 || ny < 3) throw kv::ValueError("nx and ny must be >= 3.");
  // Per node: the Laplacian row (five entries and indices) and the step vectors.
  kv::checked_count(static_cast<double>(nx) * static_cast<double>(ny), 160, "the nx by ny grid");
}

nb::object solver_init(nb::handle self, nb::handle domain, nb::handle k, nb::handle rho, nb::handle cp,
                       nb::handle method) {
  const double rho_f = kb::to_float(rho, "rho");
  self.attr("_domain") = domain;
  self.attr("_k") = k;
  self.attr("_rho") = rho_f;
  self.attr("_cp") = cp;
  self.attr("method") = method;
  self.attr("_nx") = domain.attr("nx");
  self.attr("_ny") = domain.attr("ny");
  self.attr("_dx") = domain.attr("dx");
  self.attr("_dy") = domain.attr("dy");
  self.attr("_N") = domain.attr("n_nodes");
  domain_post_init(domain);
  check_grid(index_of(self.attr("_nx")), index_of(self.attr("_ny")));
  self.attr("_A") = self.attr("_build_laplacian_2d")();
  return nb::none();
}

p2::Grid solver_grid(nb::handle self) {
  return {index_of(self.attr("_nx")), index_of(self.attr("_ny")), kb::to_float(self.attr("_dx")),
          kb::to_float(self.attr("_dy"))};
}

nb::object solver_build_laplacian(nb::handle self) {
  const p2::Grid g = solver_grid(self);
  return to_scipy(p2::build_laplacian_2d(g.nx, g.ny, g.dx, g.dy));
}

// A property given as a number or as a callable of one temperature.
void read_property(nb::handle obj, p2::Property p, const char* name, double& constant,
                   std::function<double(double)>& of_T) {
  if (PyCallable_Check(obj.ptr()))
    of_T = number_function(nb::borrow(obj), [p](const std::string& got, double T) { p2::refuse_property_type(got, p, T); });
  else
    constant = kb::to_float(obj, name);
}

nb::object solve_impl(nb::handle self, nb::handle T_initial, nb::handle bc, nb::handle t_span, nb::handle dt_o,
                      nb::handle callback, const p2::Options& opt, nb::dict* timings) {
  if (!PySequence_Check(t_span.ptr()) || PyObject_Length(t_span.ptr()) != 2) {
    // a __len__ of the caller's that fails otherwise than by TypeError raises its own error
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
    kb::raise(PyExc_TypeError, "t_span must be a sequence of two numbers (t0, tf), got " + kb::py_repr(t_span));
  }
  nb::object span = nb::steal(PySequence_Tuple(t_span.ptr()));
  if (!span.is_valid()) throw nb::python_error();
  const double t0 = kb::to_float(nb::tuple(span)[0], "t_span");
  const double tf = kb::to_float(nb::tuple(span)[1], "t_span");
  const double dt = kb::to_float(dt_o, "dt");
  const p2::StepPlan plan = p2::plan_steps(t0, tf, dt);
  // The time grid and the centre and corner histories.
  if (plan.n_steps > 0)
    kv::checked_count(static_cast<double>(plan.n_steps) + 1.0, 3 * sizeof(double), "the time steps of t_span by dt");

  nb::object initial = kb::numpy().attr("asarray")(T_initial, "float64");
  std::vector<double> T0 = kb::to_vector(initial.attr("flatten")("order"_a = "F"));
  std::vector<long long> shape;
  for (nb::handle extent : initial.attr("shape")) shape.push_back(nb::cast<long long>(extent));

  const p2::Grid g = solver_grid(self);
  check_grid(g.nx, g.ny);
  const ScipyCsr A = from_scipy(self.attr("_A"));
  p2::Material mat;
  mat.rho = kb::to_float(self.attr("_rho"), "rho");
  read_property(self.attr("_k"), p2::Property::Conductivity, "k", mat.k, mat.k_of_T);
  read_property(self.attr("_cp"), p2::Property::HeatCapacity, "cp", mat.cp, mat.cp_of_T);
  nb::object method = self.attr("method");
  const double theta = text_is(method, "implicit") ? 1.0 : 0.5;

  // The record is read again after any step in which caller code ran (callback,
  // property or ambient functions), since that code may have changed it.
  bool reread = !callback.is_none() || mat.k_of_T || mat.cp_of_T;
  std::optional<p2::FaceCondition> cached[2];
  p2::FaceSource faces = [&](int axis, double) {
    if (!cached[axis] || reread) {
      cached[axis] = read_face(bc, axis);
      if (cached[axis]->ambient) reread = true;
    }
    return *cached[axis];
  };

  nb::object last_field;
  p2::StepCallback step_callback;
  if (!callback.is_none()) {
    step_callback = [&](double t, std::vector<double>& T) {
      auto* heap = new std::vector<double>(T);
      nb::object field = field_array(heap, g.nx, g.ny);
      kb::guarded([&] { nb::borrow(callback)(t, field); });
      std::copy(heap->begin(), heap->end(), T.begin());
      last_field = field;
    };
  }
  p2::Run run = p2::solve(g, A.view, mat, theta, std::move(T0), shape, t0, tf, plan, faces, step_callback,
                          kb::warning_sink(g_rank_warning), opt);

  nb::object T_final = last_field.is_valid() ? last_field : field_array(new std::vector<double>(std::move(run.T)), g.nx, g.ny);
  nb::dict kw;
  kw["t"] = kb::to_numpy(std::move(run.t));
  kw["T_history"] = nb::none();
  kw["T_final"] = T_final;
  kw["T_center"] = kb::to_numpy(std::move(run.T_center));
  kw["T_corner"] = kb::to_numpy(std::move(run.T_corner));
  kw["method"] = method;
  kw["n_steps"] = run.n_steps;
  if (run.clipped_values > 0) {
    nb::dict md;
    md["clipped"] = true;
    md["clip_band"] = nb::make_tuple(p2::kClipLow, p2::kClipHigh);
    static const kb::DictFields<p2::Run> kClipFields{{"clipped_values", &p2::Run::clipped_values},
                                                     {"clipped_steps", &p2::Run::clipped_steps},
                                                     {"first_clip_time", &p2::Run::first_clip_time}};
    kClipFields.fill(md, run);
    kw["metadata"] = md;
  }
  if (timings) {
    (*timings)["assemble_s"] = run.timings.assemble_s;
    (*timings)["factorize_s"] = run.timings.factorize_s;
    (*timings)["solve_s"] = run.timings.solve_s;
    (*timings)["total_s"] = run.timings.total_s;
    (*timings)["factorizations"] = run.timings.factorizations;
    (*timings)["transform_s"] = run.timings.transform_s;
    (*timings)["fast_s"] = run.timings.fast_s;
    (*timings)["fast_steps"] = run.timings.fast_steps;
    (*timings)["fields_formed"] = run.timings.fields_formed;
    (*timings)["grams_formed"] = run.timings.grams_formed;
    (*timings)["fast_estimate_s"] = run.timings.fast_estimate_s;
    (*timings)["general_estimate_s"] = run.timings.general_estimate_s;
    (*timings)["fast_bytes"] = run.timings.fast_bytes;
    (*timings)["general_bytes"] = run.timings.general_bytes;
  }
  return g_solution->make_kw(kw);
}

nb::object solver_apply_bc(nb::handle self, nb::handle LHS, nb::handle RHS, nb::handle /*T*/, nb::handle bc,
                           nb::handle t_o, nb::handle k_vals_o, nb::handle dt_o) {
  const double t = kb::to_float(t_o, "t");
  (void)kb::to_float(dt_o, "dt");
  const ScipyCsr lhs = from_scipy(LHS);
  p2::CsrMatrix store;  // held only where LHS is not canonical
  const p2::CsrView M = p2::canonical_view(lhs.view, store);
  const std::vector<double> k_vals = kb::to_vector(k_vals_o);
  const p2::Grid g = solver_grid(self);
  std::vector<std::pair<p2::FaceNode, p2::FaceRow>> rows;
  p2::FaceCondition cond;
  int axis = -1;
  for (const p2::FaceNode& fn : p2::face_nodes(g.nx, g.ny)) {
    if (fn.node >= M.n) throw kv::IndexError(kv::text::format_msg("row index ({}) out of range", fn.node));
    if (fn.node >= static_cast<long long>(k_vals.size()))
      throw kv::IndexError(kv::text::format_msg("index {} is out of bounds for axis 0 with size {}", fn.node,
                                                static_cast<long long>(k_vals.size())));
    if (fn.axis != axis) {
      axis = fn.axis;
      cond = read_face(bc, axis);
    }
    const double T_inf = cond.kind == p2::FaceKind::Convection ? cond.ambient_at(t) : 0.0;
    const p2::FaceRow row = p2::face_row(cond, T_inf, k_vals[fn.node], axis == 0 ? g.dx : g.dy);
    rows.emplace_back(fn, row);
    nb::object index = nb::steal(PyLong_FromLongLong(fn.node));
    nb::object value = nb::steal(PyFloat_FromDouble(row.rhs));
    if (PyObject_SetItem(RHS.ptr(), index.ptr(), value.ptr()) < 0) throw nb::python_error();
  }
  return nb::make_tuple(to_scipy(p2::with_face_rows(M, rows)), RHS);
}

}  // namespace

NB_MODULE(plate_conduction_2d, m) {
  kb::init_module(m, "Transient two-dimensional conduction in the symmetric quarter of a rectangular plate (theta method, "
                  "five-point grid): RectangularDomain (extents Lx, Ly in m, nx by ny nodes), BC2D (the outer x and y "
                  "faces), HeatTransferSolver2D (k W/(m·K), rho kg/m³, cp J/(kg·K), temperatures in °C, times in s) and "
                  "its result Solution2D.");
  kb::numpy();
  nb::module_ sparse = nb::module_::import_("scipy.sparse");
  nb::module_ sparse_linalg = nb::module_::import_("scipy.sparse.linalg");
  g_csr_matrix = nb::object(sparse.attr("csr_matrix")).release();
  g_rank_warning = nb::object(sparse_linalg.attr("MatrixRankWarning")).release();

  static kb::Record<NoFields> domain("RectangularDomain", kModule);
  domain.py_field("Lx", "float")
      .py_field("Ly", "float")
      .py_field("nx", "int", kb::value(nb::int_(50)))
      .py_field("ny", "int", kb::value(nb::int_(50)));
  domain.def("__post_init__", "self -> None", domain_post_init)
      .def_property("dx", "float", [](nb::handle self) { return spacing(self, "Lx", "nx"); })
      .def_property("dy", "float", [](nb::handle self) { return spacing(self, "Ly", "ny"); })
      .def_property("n_nodes", "int", domain_n_nodes)
      .def("grid", "self -> tuple[NDArray[np.float64], NDArray[np.float64]]", domain_grid)
      .def("meshgrid", "self -> tuple[NDArray[np.float64], NDArray[np.float64]]", domain_meshgrid);
  domain.build(m);

  static kb::Record<NoFields> bc("BC2D", kModule);
  bc.py_field("type_x", kFaceKinds, kb::value(nb::str("convection")))
      .py_field("type_y", kFaceKinds, kb::value(nb::str("convection")))
      .py_field("value_x", "float", kb::value(nb::float_(500.0)))
      .py_field("value_y", "float", kb::value(nb::float_(500.0)))
      .py_field("T_inf_x", "Optional[Union[float, Callable[[float], float]]]", kb::value(nb::none()))
      .py_field("T_inf_y", "Optional[Union[float, Callable[[float], float]]]", kb::value(nb::none()));
  bc.build(m);

  static kb::Record<NoFields> solution("Solution2D", kModule);
  solution.py_field("t", "NDArray[np.float64]")
      .py_field("T_history", "Optional[NDArray[np.float64]]")
      .py_field("T_final", "NDArray[np.float64]")
      .py_field("T_center", "NDArray[np.float64]")
      .py_field("T_corner", "NDArray[np.float64]")
      .py_field("method", "str")
      .py_field("n_steps", "int")
      .py_field("metadata", "Dict[str, Any]", kb::new_dict());
  solution.build(m);
  g_solution = &solution;

  kb::PlainClass solver(m, "HeatTransferSolver2D",
                        "Theta-method transient conduction on the symmetric quarter of a rectangle.");
  solver
      .def("__init__", "self, domain: RectangularDomain, k: float | Callable[[float], float] = 0.5, "
                       "rho: float = 1000.0, cp: float | Callable[[float], float] = 4180.0, "
                       "method: Literal['crank_nicolson', 'implicit'] = 'crank_nicolson' -> None", solver_init)
      .def("solve", "self, T_initial: RealArrayLike | Sequence[Sequence[float]], bc: BC2D, "
                    "t_span: RealArrayLike, dt: float, "
                    "callback: Optional[Callable[[float, NDArray[np.float64]], object]] = None -> Solution2D",
           [](nb::handle self, nb::handle T_initial, nb::handle bc, nb::handle t_span, nb::handle dt,
              nb::handle callback) { return solve_impl(self, T_initial, bc, t_span, dt, callback, {}, nullptr); })
      .def("_build_laplacian_2d", "self", solver_build_laplacian)
      .def("_apply_bc", "self, LHS, RHS, T, bc, t, k_vals, dt", solver_apply_bc);
  solver.build();

  // Timing run for the benchmarks and the tests: the solve with its phase timings, optionally
  // refactorising the system every step, with the path forced (fast_path True: the fast path
  // wherever it can; False: every step a sparse solve; None: the cheaper, as solve chooses), or
  // with its eigenbases found in double, as where long double is double, or checked by forming
  // Q^T Q whatever their bound says.
  kb::def_function(m, "_solve_profiled",
                   "solver, T_initial, bc, t_span, dt, callback=None, reuse_factorization=True, fast_path=None, "
                   "long_double=True, form_gram=False",
                   [](nb::handle self, nb::handle T_initial, nb::handle bc, nb::handle t_span, nb::handle dt,
                      nb::handle callback, nb::handle reuse, nb::handle fast, nb::handle long_double,
                      nb::handle form_gram) {
                     nb::dict timings;
                     p2::Options opt;
                     opt.reuse_factorization = kb::truth(reuse);
                     opt.path = fast.is_none() ? p2::Path::Cheaper : kb::truth(fast) ? p2::Path::Fast : p2::Path::General;
                     opt.long_double = kb::truth(long_double);
                     opt.form_gram = kb::truth(form_gram);
                     nb::object sol = solve_impl(self, T_initial, bc, t_span, dt, callback, opt, &timings);
                     return nb::make_tuple(sol, timings);
                   });

  kb::set_docs(m, {
      {"RectangularDomain.grid", "The node coordinates (x, y) in m: two 1-D arrays from 0 to Lx and Ly, nx and ny long."},
      {"RectangularDomain.meshgrid", "The node coordinates as two (nx, ny) arrays X, Y in m (ij indexing)."},
      {"RectangularDomain.dx", "Node spacing along x, m: Lx / (nx - 1)."},
      {"RectangularDomain.dy", "Node spacing along y, m: Ly / (ny - 1)."},
      {"RectangularDomain.n_nodes", "Number of grid nodes, nx * ny."},
      {"HeatTransferSolver2D.solve",
       "Advances T_initial (°C, shape (nx, ny)) over t_span (s) in steps dt (s) with the outer-face conditions "
       "bc (a BC2D), calling callback(t, T) after each step when given; returns a Solution2D. The properties must "
       "be finite, k >= 0 and rho, cp > 0 (a function's values at every node of every step), and the arrays of the "
       "operator _A are read-only while the run reads them (set back when it ends). With constant k and "
       "cp and faces whose kind and coefficient stay as they are, the steps are taken in the eigenbases of the "
       "grid's x and y operators where that is estimated to cost less than the sparse solve (its set-up grows as "
       "the squares and cubes of the point counts of the axes, so that a long thin grid over few steps takes the "
       "sparse solve), and the whole field is formed only for the callback, where the clipping band might bind, "
       "and at the end; otherwise each step solves the sparse system. A convection face's equation, "
       "k (T_face - T_inner) / d = h (T_inf - T_face) with d the spacing normal to the face, is a one-sided "
       "difference with no half cell at the face, so "
       "the solution is first order in the grid spacing there (a heat-flux face likewise; fixed temperatures keep "
       "the second order of the interior): against the series solution of a 2 cm by 1 cm quarter with h = 50 "
       "W/(m²·K) toward 120 °C from 20 °C (Biot numbers 2 and 1), after 400 s, each halving of dx and dy halved the "
       "largest error, by ratios of 1.97 to 2.02, from 3.3 K at 2.5 mm spacing to 0.10 K at 0.08 mm."},
  });
}
