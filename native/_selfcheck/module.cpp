// Private face of the shared C++ helpers, so the test suite can check them
// against the interpreter, NumPy and SciPy.
#include <nanobind/stl/vector.h>

#include <new>
#include <stdexcept>

#include "bind/bind.hpp"
#include "bind/mp_private.hpp"
#include "bind/py_ops.hpp"
#include "common/range.hpp"
#include "common/sizes.hpp"
#include "common/temperature.hpp"
#include "numerics/bdf.hpp"
#include "numerics/interp.hpp"
#include "numerics/linalg.hpp"
#include "numerics/normal.hpp"
#include "numerics/rk45.hpp"
#include "numerics/roots.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;

namespace {
struct Sample {
  double x = 0.0;
  long long n = 0;
  std::vector<double> values;
  kv::RowMatrix table;
  nb::object extra;
};
kb::Record<Sample>* sample_record = nullptr;
}  // namespace

NB_MODULE(_selfcheck, m) {
  kb::init_module(m);
  m.def("repr_float", [](double x) { return kv::text::repr(x); });
  m.def("format_float", [](double x, std::string spec) { return kv::text::format(x, spec); });
  m.def("format_int", [](long long x, std::string spec) { return kv::text::format(x, spec); });
  m.def("percent_format", [](std::string fmt, nb::args args) {
    std::vector<kv::text::Arg> a;
    for (nb::handle h : args) {
      if (PyBool_Check(h.ptr())) a.emplace_back(h.ptr() == Py_True);
      else if (PyLong_Check(h.ptr())) a.emplace_back(kb::to_int(h, "args"));
      else if (PyFloat_Check(h.ptr())) a.emplace_back(kb::to_float(h));
      else a.emplace_back(kb::py_str(h));
    }
    return kv::text::percent_format(fmt, a);
  });
  m.def("brentq", [](nb::object f, double a, double b, double xtol, double rtol, int maxiter) {
    auto fn = kb::float_function<double>(f);
    auto r = kv::num::brentq_full(fn, a, b, {xtol, rtol, maxiter});
    return nb::make_tuple(r.root, r.iterations, r.function_calls);
  }, "f"_a, "a"_a, "b"_a, "xtol"_a = 2e-12, "rtol"_a = 8.881784197001252e-16, "maxiter"_a = 100,
     nb::sig("def brentq(f: collections.abc.Callable[[float], float], a: float, b: float, xtol: float = 2e-12, "
             "rtol: float = 8.881784197001252e-16, maxiter: int = 100) -> tuple[float, int, int]"));
  m.def("solve_banded", [](nb::handle ab, nb::handle b) {
    return kb::to_numpy(kv::num::solve_banded_1_1(kb::to_vector(ab), kb::to_vector(b)));
  });
  m.def("interp", [](nb::handle x, nb::handle xp, nb::handle fp) {
    return kb::to_numpy(kv::num::interp(kb::to_vector(x), kb::to_vector(xp), kb::to_vector(fp)));
  });
  // The shared integrators on a Python right-hand side f(t, y) -> sequence, evaluated at `times`
  // of the dense solution: (array of shape (len(times), len(y0)), accepted step count).
  auto python_rhs = [](nb::object f) {
    return kv::num::OdeRhs([f](double t, std::span<const double> y, std::span<double> dydt) {
      std::vector<double> yv(y.begin(), y.end());
      std::vector<double> d = kb::to_vector(f(t, kb::to_numpy(std::move(yv))));
      if (d.size() != dydt.size()) throw kv::ValueError("right-hand side has the wrong length");
      std::copy(d.begin(), d.end(), dydt.begin());
    });
  };
  auto sample_at = [](const auto& sol, nb::handle times) {
    std::vector<double> ts = kb::to_vector(times), out;
    out.reserve(ts.size() * sol.dim());
    for (double t : ts) {
      std::vector<double> y = sol(t);
      out.insert(out.end(), y.begin(), y.end());
    }
    return nb::make_tuple(kb::to_numpy_2d(std::move(out), ts.size(), sol.dim()), sol.steps());
  };
  m.def("bdf_solve", [python_rhs, sample_at](nb::object f, double t0, double t1, nb::handle y0, double rtol,
                                             double atol, nb::handle times) {
    kv::num::BdfOptions opt;
    opt.rtol = rtol;
    opt.atol = atol;
    std::vector<double> y = kb::to_vector(y0);
    return sample_at(kv::num::bdf_solve(python_rhs(f), t0, t1, y, opt), times);
  }, nb::sig("def bdf_solve(arg0: object, arg1: float, arg2: float, arg3: object, arg4: float, arg5: float, "
             "arg6: object, /) -> tuple[numpy.typing.NDArray[numpy.float64], int]"));
  m.def("rk45_solve", [python_rhs, sample_at](nb::object f, double t0, double t1, nb::handle y0, double rtol,
                                              double atol, nb::handle times) {
    kv::num::Rk45Options opt;
    opt.rtol = rtol;
    opt.atol = atol;
    std::vector<double> y = kb::to_vector(y0);
    return sample_at(kv::num::rk45_solve(python_rhs(f), t0, t1, y, opt), times);
  }, nb::sig("def rk45_solve(arg0: object, arg1: float, arg2: float, arg3: object, arg4: float, arg5: float, "
             "arg6: object, /) -> tuple[numpy.typing.NDArray[numpy.float64], int]"));
  m.def("normal_ppf", [](double p) { return kv::num::normal_ppf(p); });
  m.def("linspace", [](double a, double b, long n) { return kb::to_numpy(kv::num::linspace(a, b, n)); });
  m.def("trapezoid", [](nb::handle y, nb::handle x) {
    return kv::num::trapezoid(kb::to_vector(y), kb::to_vector(x));
  });
  m.def("cumulative_trapezoid", [](nb::handle y, nb::handle x) {
    return kb::to_numpy(kv::num::cumulative_trapezoid(kb::to_vector(y), kb::to_vector(x)));
  });
  m.def("item_at", [](nb::handle obj, Py_ssize_t i) { return kb::item_at(obj, i); });
  m.def("to_float", [](nb::handle h) { return kb::to_float(h, "value"); });
  m.def("to_int", [](nb::handle h) { return kb::to_int(h, "count"); });
  m.def("check_exact_float", [](nb::handle h) {
    kb::check_exact_type(h, reinterpret_cast<PyObject*>(&PyFloat_Type), "value", "float");
  });
  m.def("raise_kind", [](std::string kind, std::string msg) {
    if (kind == "value") throw kv::ValueError(msg);
    if (kind == "type") throw kv::TypeError(msg);
    if (kind == "key") throw kv::KeyError(msg);
    if (kind == "index") throw kv::IndexError(msg);
    if (kind == "zero") throw kv::ZeroDivisionError(msg);
    if (kind == "overflow") throw kv::OverflowError(msg);
    if (kind == "runtime") throw kv::RuntimeError(msg);
    if (kind == "assertion") throw kv::AssertionError(msg);
    if (kind == "linalg") throw kv::LinAlgError(msg);
    if (kind == "memory") throw kv::MemoryError(msg);
    // What the standard library and the bindings throw on their own.
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "length") throw std::length_error(msg);
    if (kind == "bad_cast") throw nb::cast_error();
    throw kv::ModuleError(kv::ErrKind::Runtime, "kelvane._selfcheck", "SelfCheckError", msg);
  });
  kb::declare_error(m, "SelfCheckError", PyExc_RuntimeError);
  m.def("to_text", [](nb::handle h) { return kb::to_text(h, "value"); }, nb::arg("value").none());
  m.def("to_name", [](nb::handle h) { return kb::to_name(h, "value"); }, nb::arg("value").none());
  m.def("checked_count", [](double n, std::size_t elem_size, std::string what) {
    return kv::checked_count(n, elem_size, what);
  });
  // The range and absolute-zero checks with a name maker: `name()` is called for a refusal only.
  m.def("check_named_by", [](std::string check, double value, nb::object name) {
    auto maker = [&name] { return kb::py_str(name()); };
    if (check == "fraction") kv::require_in_interval(value, maker, kv::closed(0.0, 1.0));
    else kv::require_above_absolute_zero(maker, value);
  });
  // A Python error raised in a callback survives the C++ unchanged.
  m.def("call_through", [](nb::object f, double x) {
    auto fn = kb::float_function<double>(f);
    try {
      return fn(x);
    } catch (const kv::Error& e) {
      if (kv::is_error(e, kv::ErrKind::Value)) throw;  // still the caller's own exception
      throw;
    }
  });
  m.def("is_value_error_in_callback", [](nb::object f) {
    auto fn = kb::float_function<double>(f);
    try {
      fn(0.0);
    } catch (const kv::Error& e) {
      return kv::is_error(e, kv::ErrKind::Value);
    }
    return false;
  });
  m.def("warn", [](std::string msg) { kb::warn(msg); });
  m.def("log", [](std::string name, int level, std::string fmt, double x) {
    kb::logger_sink(name).log(level, fmt, {x});
  });
  m.attr("logger") = kb::get_logger("kelvane._selfcheck", true);

  sample_record = new kb::Record<Sample>("Sample", "kelvane._selfcheck");
  sample_record->field("x", &Sample::x, "float")
      .field("n", &Sample::n, "int")
      .field("values", &Sample::values, "NDArray[np.float64]")
      .field("table", &Sample::table, "NDArray[np.float64]")
      .field("extra", &Sample::extra, "object", kb::new_dict())
      .py_field("notes", "list[str]", kb::new_list());
  sample_record->def("to_dict", "self -> dict[str, float]", [](nb::handle self) {
    nb::dict d;
    d["x"] = self.attr("x");
    d["n"] = self.attr("n");
    return d;
  });
  sample_record->def_property("twice", "float", [](nb::handle self) { return 2.0 * kb::to_float(self.attr("x")); });
  sample_record->build(m);
  m.def("sample_roundtrip", [](nb::handle obj) {
    Sample s = sample_record->from_py(obj);
    s.x += 1.0;
    for (auto& v : s.values) v *= 2.0;
    return sample_record->to_py(s);
  });
  m.def("make_sample", [](double x) {
    Sample s;
    s.x = x;
    s.n = 3;
    s.values = {1.0, 2.0};
    s.table = kv::RowMatrix(2, 3, 0.5);
    s.extra = nb::dict();
    return sample_record->to_py(s);
  });

  nb::dict extra;
  extra["_DEFAULT_LIST"] = nb::make_tuple(1, 2);
  kb::def_function(m, "with_defaults", "a, b=2.5, *, c=None, d=_DEFAULT_LIST",
                   [](nb::handle a, nb::handle b, nb::handle c, nb::handle d) { return nb::make_tuple(a, b, c, d); },
                   extra);
  // The interpreter's private names the pools rely on, with an owner to look each up on.
  m.def("private_names", []() {
    nb::list out;
    for (const auto& n : kv::bind::priv::kNames) out.append(nb::make_tuple(n.owner, n.name));
    return out;
  }, nb::sig("def private_names() -> list[tuple[str, str]]"));
  // Gives back what it was given, unconverted (None is refused): for the tests of the checked mode.
  kb::def_function(m, "echo", "value: float, flag: bool = False -> float", [](nb::handle value, nb::handle) -> nb::object {
    if (value.is_none()) kb::raise(PyExc_ValueError, "echo needs a value");
    return nb::borrow(value);
  });
}
