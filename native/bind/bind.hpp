#pragma once
// Shared helpers of the Python faces: errors, argument conversion, arrays,
// records (data classes from a field table), logging and warning bridges,
// callables with queryable defaults, and adapters for Python callbacks.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cxxabi.h>

#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/sinks.hpp"
#include "common/text.hpp"
#include "bind/boundary.hpp"
// Every face's NB_MODULE: the module body runs once per process (see module_init.hpp).
#include "bind/module_init.hpp"

namespace kv::bind {
namespace nb = nanobind;

// ---------------------------------------------------------------- errors

// Registers the translator of kv::Error (and wrapped Python errors) once per
// extension; every module face calls it first thing.
void init_module(nb::module_& m);

// Creates the module's error class `name` deriving from `base` (PyExc_RuntimeError, ...),
// sets it on the module and returns it. kv::ModuleError with the same module
// path and name is raised as this class.
nb::object declare_error(nb::module_& m, const char* name, nb::handle base, const char* doc = nullptr);

// A Python exception raised inside a callback that the numerical code called.
// It crosses the C++ as a kv::Error (so kv::is_error works on it) and is
// restored unchanged at the boundary.
class PythonError : public kv::Error {
 public:
  explicit PythonError(nb::python_error&& e);
  bool is(kv::ErrKind k) const noexcept override;
  nb::python_error& error() { return err_; }

 private:
  nb::python_error err_;
};

// Calls fn() (a call back into Python); a Python error escaping it becomes PythonError. On the
// way back into native code it is a checkpoint of the interpreter's exit (boundary.hpp).
template <class F>
decltype(auto) guarded(F&& fn) {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      boundary::checkpoint();
    } else {
      decltype(auto) r = fn();
      boundary::checkpoint();
      return r;
    }
  } catch (nb::python_error& e) {
    throw PythonError(std::move(e));
  }
}

// Raises the interpreter's exception `type` with `msg` (throws nb::python_error).
[[noreturn]] void raise(nb::handle type, const std::string& msg);

// -------------------------------------------------------- argument conversion

// type(obj).__name__
std::string py_type_name(nb::handle obj);
// "Argument '{name}' has incorrect type (expected {expected}, got {received})"
[[noreturn]] void raise_arg_type(const char* name, const char* expected, nb::handle received);

// A real by the float protocol (int, float, numpy scalars, __float__/__index__); text and
// other objects raise the interpreter's own TypeError.
double to_float(nb::handle obj);
// Same, but a failure names the argument with the shared type-error text.
double to_float(nb::handle obj, const char* name);
// An integer: int as is (bool too), other numbers truncated toward zero
// (NaN -> ValueError, inf -> OverflowError as int() does); a non-number raises
// the shared type-error text naming the argument with expected "int".
long long to_int(nb::handle obj, const char* name);
// Raises the shared type-error text unless type(obj) is exactly `type`.
void check_exact_type(nb::handle obj, nb::handle type, const char* name, const char* expected);
// A text as UTF-8. Anything but str raises the shared type-error text naming the
// argument (expected "str"); a str that UTF-8 cannot hold (a lone surrogate)
// raises the interpreter's UnicodeEncodeError, its reason naming the argument
// and the text ("surrogates not allowed (in system_type '\\ud800')").
std::string to_text(nb::handle obj, const char* name);
// A text to look up among known names: as to_text, but the characters UTF-8
// cannot hold come back as \uXXXX escapes, so the text matches no known name
// and the caller's own unknown-name error reports it.
std::string to_name(nb::handle obj, const char* name);
// True for int (bool included) and float instances: what "a number" means in checks.
bool is_number(nb::handle obj);

// ------------------------------------------------------------------ arrays

nb::module_& numpy();
// numpy.asarray(obj, dtype=float64) as a contiguous copy in a vector; `shape` receives its shape.
std::vector<double> to_vector(nb::handle obj, std::vector<long long>* shape = nullptr);
// A 1-D float64 numpy array owning a copy of / the moved values.
nb::object to_numpy(std::vector<double>&& v);
nb::object to_numpy(std::span<const double> v);
// A 2-D float64 numpy array (row-major data of rows x cols).
nb::object to_numpy_2d(std::vector<double>&& data, size_t rows, size_t cols);

// ------------------------------------------------------------- logging

// logging.getLogger(name), with a NullHandler added when `null_handler` is set.
nb::object get_logger(const char* name, bool null_handler = false);
// A sink that forwards records to logging.getLogger(name) looked up at each record.
kv::LogSink logger_sink(std::string name);
// A sink that raises `category` (UserWarning by default) pointing at the Python caller.
kv::WarnSink warning_sink(nb::handle category = nb::handle());
// warnings.warn(msg, category) attributed to the Python caller of the current native call
// (past the frames of py_function wrappers).
void warn(const std::string& msg, nb::handle category = nb::handle());
// Same for a message that is a Python str (any text, lone surrogates included).
void warn(nb::handle text, nb::handle category = nb::handle());

// ------------------------------------------------- functions with defaults

// A Python function `name(params)` whose defaults and annotations are real
// (`__defaults__`, `__kwdefaults__`, `__annotations__`, inspect.signature, help)
// and which calls impl(*all parameters positionally, in order). `params` is
// Python parameter text with annotations and, after "->", the return annotation:
// "self, x: float, dt: Optional[float] = None, *, rtol: float = 1e-06 -> float".
// Default expressions are evaluated once, in a namespace holding `extra` (names ->
// objects) besides the builtins. Annotations are evaluated among the typing names
// (Any, Optional, Union, Literal, Callable, Sequence, Mapping, Iterable, ...),
// numpy (also np), NDArray, ArrayLike and RealArrayLike (kelvane._typing: any series of numbers),
// the module's attributes defined so far and `extra`;
// one naming what is not defined yet stays text. Tracebacks show the wrapper's
// frame as File "<module name>".
nb::object py_function(const char* name, const char* params, nb::handle impl,
                       const char* module, const char* qualname = nullptr,
                       nb::dict extra = nb::dict(), const char* doc = nullptr);

// Declares the overloads of fn, a function made by py_function, that type checkers and the
// stubs read: each `params` text is a signature in fn's own form ("T_C: float -> float"), the
// narrowest first, evaluated as fn's annotations are. typing.get_overloads(fn) gives them in that
// order; fn keeps its own signature, which takes every call. In the checked mode a call's result
// is also held to the first overload whose parameters its arguments fit as a type checker reads
// them (kelvane._typecheck).
void add_overloads(nb::handle fn, const std::vector<std::string>& params, nb::dict extra = nb::dict());

// Gives a class whose constructor is a nanobind function the signature `params`
// (annotated parameter text without self), for inspect.signature(cls); the signature is made
// when first asked for, so a module whose annotations name NumPy loads without it. In the
// checked mode the constructor's calls are also checked against it
// (kelvane._typecheck.constructor).
//
// It also guards the class's own native methods against objects in the wrong state, with
// plain messages instead of nanobind's "incompatible function arguments": __init__ called
// again on an object it already initialised raises TypeError "{type} object is already
// initialised: {cls}.__init__ runs once per object", and a special method (__repr__,
// __eq__, ...) on an instance of a subclass whose __init__ never ran the class's own raises
// the text of raise_uninitialised. Calling the class itself still goes straight to the
// native constructor. Each guard is a Python function whose `__kv_native__` is the native
// method it calls.
void set_signature(nb::handle cls, const char* params);

// Sets the docstrings of members of `scope` (a module or class): each entry is a
// dotted path below it ("func", "Class.method", "Class.prop") and its text. A
// static method documents its function, a property the property itself. An entry
// whose member is missing or does not take a docstring raises at import.
void set_docs(nb::handle scope, std::initializer_list<std::pair<const char*, const char*>> docs);

// The implementation behind py_function: a nanobind function of f whose
// parameters all accept None (positional only, named _0, _1, ...).
namespace detail {
extern const char* const kArgNames[32];
// The call signature R(A...) of a lambda (its operator(), a member function pointer) or of a
// function pointer, and arity<F>::value, its number of parameters.
template <class F> struct call_sig : call_sig<decltype(&F::operator())> {};
template <class C, class R, class... A> struct call_sig<R (C::*)(A...) const> { using type = R(A...); };
template <class C, class R, class... A> struct call_sig<R (C::*)(A...)> { using type = R(A...); };
template <class R, class... A> struct call_sig<R (*)(A...)> { using type = R(A...); };
template <class Sig> struct param_count;
template <class R, class... A> struct param_count<R(A...)> { static constexpr size_t value = sizeof...(A); };
template <class F> struct arity : param_count<typename call_sig<F>::type> {};
template <class F, size_t... I>
nb::object impl_function(F&& f, std::index_sequence<I...>) {
  return nb::cpp_function(std::forward<F>(f), nb::arg(kArgNames[I]).none()...);
}
// f as a call from Python into native code (boundary::Call), with f's own parameters.
template <class F, class R, class... A>
auto at_boundary(F f, R (*)(A...)) {
  return [f = std::move(f)](A... a) -> R {
    boundary::Call call;
    try {
      return std::invoke(f, std::forward<A>(a)...);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      call.leaving_with_error();
      throw;
    }
  };
}
}  // namespace detail

template <class F>
nb::object impl_function(F&& f) {
  using D = std::decay_t<F>;
  constexpr size_t n = detail::arity<D>::value;
  static_assert(n <= 32);
  return detail::impl_function(
      detail::at_boundary(D(std::forward<F>(f)), static_cast<typename detail::call_sig<D>::type*>(nullptr)),
      std::make_index_sequence<n>{});
}

// py_function over impl_function(f).
template <class F>
nb::object def_function(nb::module_& m, const char* name, const char* params, F&& f,
                        nb::dict extra = nb::dict(), const char* doc = nullptr) {
  std::string mod = nb::cast<std::string>(m.attr("__name__"));
  nb::object fn = py_function(name, params, impl_function(std::forward<F>(f)), mod.c_str(), nullptr, extra, doc);
  m.attr(name) = fn;
  return fn;
}

// ------------------------------------------------------------------ methods

// `self` of a method defined as a Python function, as the native object of the bound class T
// behind it. Another object raises the shared type-error text (expected `cls`); an instance
// of a subclass whose __init__ never ran the class's own raises a TypeError saying so.
[[noreturn]] void raise_uninitialised(nb::handle self, const char* cls);
template <class T>
T& self_as(nb::handle self, const char* cls) {
  if (!nb::isinstance<T>(self)) raise_arg_type("self", cls, self);
  if (!nb::inst_ready(self)) raise_uninitialised(self, cls);
  return *nb::inst_ptr<T>(self);
}

// The method `cls.name(params)` of `module` as a Python function: py_function over `impl`
// (made by impl_function) with the qualified name "cls.name". `params` starts with self.
inline nb::object method_function(const char* module, const char* cls, const char* name, const char* params,
                                  nb::handle impl, nb::dict extra = nb::dict(), const char* doc = nullptr) {
  const std::string qual = std::string(cls) + "." + name;
  return py_function(name, params, impl, module, qual.c_str(), extra, doc);
}
// Same over impl_function(f).
template <class F>
  requires(!std::is_convertible_v<std::decay_t<F>, nb::handle>)
nb::object method_function(const char* module, const char* cls, const char* name, const char* params, F&& f,
                           nb::dict extra = nb::dict(), const char* doc = nullptr) {
  return method_function(module, cls, name, params, impl_function(std::forward<F>(f)), extra, doc);
}
// The getter `cls.name(self) -> type` of a property (`type` is annotation text), as method_function.
template <class F>
nb::object getter_function(const char* module, const char* cls, const char* name, const char* type, F&& f,
                           const char* doc = nullptr) {
  const std::string params = std::string("self -> ") + type;
  return method_function(module, cls, name, params.c_str(), std::forward<F>(f), nb::dict(), doc);
}

// --------------------------------------------------------- text helpers

// Python repr / str of an object as text.
std::string py_repr(nb::handle obj);
std::string py_str(nb::handle obj);
// The UTF-8 text of a str; a str that UTF-8 cannot encode (a lone surrogate) raises the
// interpreter's UnicodeEncodeError.
std::string utf8(nb::handle str);

// -------------------------------------------------- callable adapters

// A Python callable as a C++ function returning a double (float protocol on the result).
template <class... A>
std::function<double(A...)> float_function(nb::object fn) {
  return [fn = std::move(fn)](A... args) -> double {
    return guarded([&] { return to_float(fn(args...)); });
  };
}

// A Python callable as a C++ predicate (truth value of the result).
template <class... A>
std::function<bool(A...)> bool_function(nb::object fn) {
  return [fn = std::move(fn)](A... args) -> bool {
    return guarded([&] {
      nb::object r = fn(args...);
      int t = PyObject_IsTrue(r.ptr());
      if (t < 0) throw nb::python_error();
      return t == 1;
    });
  };
}

// ----------------------------------------------------- classes with a C++ object

// nb::class_ whose native methods and constructors are calls from Python into native code
// (boundary::Call), as the functions made by impl_function are: every class a face binds with a
// C++ object behind its instances is declared as a NativeClass.
template <class T, class... Options>
class NativeClass : public nb::class_<T, Options...> {
  using Base = nb::class_<T, Options...>;

 public:
  using Base::Base;
  template <class Func, class... Extra>
  NativeClass& def(const char* name, Func&& f, const Extra&... extra) {
    Base::def(name, std::forward<Func>(f), nb::call_guard<boundary::Call>(), extra...);
    return *this;
  }
  template <class Visitor, class... Extra>
  NativeClass& def(nb::def_visitor<Visitor>&& visitor, const Extra&... extra) {
    Base::def(std::move(visitor), nb::call_guard<boundary::Call>(), extra...);
    return *this;
  }
  template <class Func, class... Extra>
  NativeClass& def_static(const char* name, Func&& f, const Extra&... extra) {
    Base::def_static(name, std::forward<Func>(f), nb::call_guard<boundary::Call>(), extra...);
    return *this;
  }
  // Properties read and write plain values: the chain goes on as a NativeClass.
  template <class... A>
  NativeClass& def_prop_ro(A&&... a) {
    Base::def_prop_ro(std::forward<A>(a)...);
    return *this;
  }
  template <class... A>
  NativeClass& def_prop_rw(A&&... a) {
    Base::def_prop_rw(std::forward<A>(a)...);
    return *this;
  }
};

}  // namespace kv::bind

#include "bind/records.hpp"
