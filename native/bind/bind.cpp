#include "bind/bind.hpp"

#include "common/interrupt.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kv::bind {
using namespace nb::literals;

// ---------------------------------------------------------------- errors

PythonError::PythonError(nb::python_error&& e)
    : kv::Error(kv::ErrKind::Runtime, e.what()), err_(std::move(e)) {}

bool PythonError::is(kv::ErrKind k) const noexcept {
  PyObject* t = nullptr;
  switch (k) {
    case kv::ErrKind::Value: t = PyExc_ValueError; break;
    case kv::ErrKind::Type: t = PyExc_TypeError; break;
    case kv::ErrKind::Key: t = PyExc_KeyError; break;
    case kv::ErrKind::Index: t = PyExc_IndexError; break;
    case kv::ErrKind::ZeroDivision: t = PyExc_ZeroDivisionError; break;
    case kv::ErrKind::Overflow: t = PyExc_OverflowError; break;
    case kv::ErrKind::Runtime: t = PyExc_RuntimeError; break;
    case kv::ErrKind::Assertion: t = PyExc_AssertionError; break;
    case kv::ErrKind::Memory: t = PyExc_MemoryError; break;
    case kv::ErrKind::LinAlg:
    case kv::ErrKind::Length: return false;
  }
  return t && err_.matches(t);
}

namespace {
// module.name, kept for the life of the process; nullptr (no error set) when it cannot be had.
PyObject* imported_class(const char* module, const char* name) {
  PyObject* cls = nullptr;
  if (PyObject* mod = PyImport_ImportModule(module)) {
    cls = PyObject_GetAttrString(mod, name);
    Py_DECREF(mod);
  }
  if (!cls) PyErr_Clear();
  return cls;
}

PyObject* builtin_type(kv::ErrKind k) {
  switch (k) {
    case kv::ErrKind::Value: return PyExc_ValueError;
    case kv::ErrKind::Type: return PyExc_TypeError;
    case kv::ErrKind::Key: return PyExc_KeyError;
    case kv::ErrKind::Index: return PyExc_IndexError;
    case kv::ErrKind::ZeroDivision: return PyExc_ZeroDivisionError;
    case kv::ErrKind::Overflow: return PyExc_OverflowError;
    case kv::ErrKind::Assertion: return PyExc_AssertionError;
    case kv::ErrKind::Memory: return PyExc_MemoryError;
    case kv::ErrKind::LinAlg: {
      static PyObject* linalg = imported_class("numpy.linalg", "LinAlgError");
      return linalg ? linalg : PyExc_ValueError;
    }
    case kv::ErrKind::Length: {
      static PyObject* length = imported_class("kelvane._errors", "SeriesLengthError");
      return length ? length : PyExc_ValueError;
    }
    case kv::ErrKind::Runtime:
    default: return PyExc_RuntimeError;
  }
}

void set_error(PyObject* type, const std::string& msg) {
  PyObject* text = PyUnicode_FromStringAndSize(msg.data(), static_cast<Py_ssize_t>(msg.size()));
  if (!text) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

void translate(const std::exception_ptr& p, void*) {
  try {
    std::rethrow_exception(p);
  } catch (PythonError& e) {
    e.error().restore();
  } catch (const kv::ModuleError& e) {
    PyObject* cls = nullptr;
    PyObject* mod_name = PyUnicode_FromString(e.module());
    PyObject* mod = mod_name ? PyImport_GetModule(mod_name) : nullptr;
    Py_XDECREF(mod_name);
    if (mod) {
      cls = PyObject_GetAttrString(mod, e.name());
      Py_DECREF(mod);
    }
    if (!cls) {
      PyErr_Clear();
      set_error(builtin_type(e.kind()), e.message());
      return;
    }
    set_error(cls, e.message());
    Py_DECREF(cls);
  } catch (const kv::Error& e) {
    set_error(builtin_type(e.kind()), e.message());
  } catch (const std::bad_alloc&) {
    // Sizes taken from arguments are checked where they are read (kv::checked_count); this is the rest.
    set_error(PyExc_MemoryError, "Unable to allocate the memory this call asks for.");
  } catch (const std::length_error&) {
    set_error(PyExc_MemoryError, "Unable to allocate the memory this call asks for: the size exceeds the largest "
                                 "possible array.");
  } catch (const nb::cast_error&) {
    // A value the face converted without its shared helpers (to_text, to_float, ...).
    if (!PyErr_Occurred())
      set_error(PyExc_TypeError, "An argument has an incorrect type or a value that cannot be converted.");
  }
}
}  // namespace

// A pending signal (Ctrl-C) seen from a native loop: its Python handler runs here and its
// error (KeyboardInterrupt) unwinds the loop; the interpreter's exit ends a daemon thread's loop
// here too (boundary.hpp). Only with the interpreter lock held.
static void check_signals() {
  if (!PyGILState_Check()) return;
  if (PyErr_CheckSignals() != 0) throw nb::python_error();
  boundary::checkpoint();
}

void init_module(nb::module_&) {
  static bool done = false;
  if (!done) {
    nb::register_exception_translator(translate);
    kv::interrupt_check() = &check_signals;
    done = true;
  }
}

nb::object declare_error(nb::module_& m, const char* name, nb::handle base, const char* doc) {
  std::string full = std::string(nb::cast<std::string>(m.attr("__name__"))) + "." + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(full.c_str(), doc, base.ptr(), nullptr);
  if (!cls) throw nb::python_error();
  nb::object o = nb::steal(cls);
  // Exception classes made in C have no signature for inspect; theirs is (*args).
  nb::module_ inspect = nb::module_::import_("inspect");
  nb::object param = inspect.attr("Parameter");
  o.attr("__signature__") = inspect.attr("Signature")(
      nb::make_tuple(param("args", param.attr("VAR_POSITIONAL"))));
  m.attr(name) = o;
  return o;
}

void raise(nb::handle type, const std::string& msg) {
  set_error(type.ptr(), msg);
  throw nb::python_error();
}

// -------------------------------------------------------- argument conversion

std::string py_type_name(nb::handle obj) {
  return std::string(Py_TYPE(obj.ptr())->tp_name).substr(
      std::string(Py_TYPE(obj.ptr())->tp_name).rfind('.') + 1);
}

void raise_arg_type(const char* name, const char* expected, nb::handle received) {
  raise(PyExc_TypeError, std::string("Argument '") + name + "' has incorrect type (expected " + expected +
                             ", got " + py_type_name(received) + ")");
}

double to_float(nb::handle obj) {
  PyObject* o = obj.ptr();
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return v;
}

double to_float(nb::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise_arg_type(name, "float", obj);
    }
    throw nb::python_error();
  }
  return v;
}

long long to_int(nb::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  PyObject* as_long = nullptr;
  if (PyLong_Check(o)) {
    as_long = Py_NewRef(o);
  } else if (PyFloat_Check(o)) {
    double d = PyFloat_AS_DOUBLE(o);
    if (std::isnan(d)) raise(PyExc_ValueError, "cannot convert float NaN to integer");
    if (std::isinf(d)) raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    as_long = PyLong_FromDouble(d);
  } else if (PyNumber_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o)) {
    as_long = PyNumber_Long(o);
  } else {
    raise_arg_type(name, "int", obj);
  }
  if (!as_long) throw nb::python_error();
  long long v = PyLong_AsLongLong(as_long);
  Py_DECREF(as_long);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  return v;
}

void check_exact_type(nb::handle obj, nb::handle type, const char* name, const char* expected) {
  if (reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) != type.ptr()) raise_arg_type(name, expected, obj);
}

std::string to_text(nb::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) raise_arg_type(name, "str", obj);
  Py_ssize_t n = 0;
  if (const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &n)) return std::string(s, static_cast<size_t>(n));
  // A lone surrogate: the interpreter's UnicodeEncodeError, its reason naming the argument and its text.
  nb::object exc = nb::steal(PyErr_GetRaisedException());
  if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_UnicodeEncodeError)) {
    nb::object reason = nb::steal(PyUnicodeEncodeError_GetReason(exc.ptr()));
    if (reason.is_valid()) {
      const std::string named = to_name(reason, "reason") + " (in " + name + " " + py_repr(obj) + ")";
      if (PyUnicodeEncodeError_SetReason(exc.ptr(), named.c_str()) < 0) PyErr_Clear();
    } else {
      PyErr_Clear();
    }
  }
  PyErr_SetRaisedException(exc.release().ptr());
  throw nb::python_error();
}

std::string to_name(nb::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) raise_arg_type(name, "str", obj);
  Py_ssize_t size = 0;
  if (const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &size)) return std::string(s, static_cast<std::size_t>(size));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
  PyErr_Clear();
  PyObject* b = PyUnicode_AsEncodedString(obj.ptr(), "utf-8", "backslashreplace");
  if (!b) throw nb::python_error();
  std::string out(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return out;
}

bool is_number(nb::handle obj) { return PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr()); }

// ------------------------------------------------------------------ arrays

nb::module_& numpy() {
  static nb::module_* np = new nb::module_(nb::module_::import_("numpy"));
  return *np;
}

std::vector<double> to_vector(nb::handle obj, std::vector<long long>* shape) {
  nb::object arr = numpy().attr("ascontiguousarray")(obj, "float64");
  auto nd = nb::cast<nb::ndarray<const double, nb::c_contig, nb::device::cpu>>(arr);
  if (shape) {
    shape->clear();
    for (size_t i = 0; i < nd.ndim(); ++i) shape->push_back(static_cast<long long>(nd.shape(i)));
  }
  return std::vector<double>(nd.data(), nd.data() + nd.size());
}

nb::object to_numpy(std::vector<double>&& v) {
  auto* heap = new std::vector<double>(std::move(v));
  nb::capsule owner(heap, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  size_t shape[1] = {heap->size()};
  return nb::ndarray<nb::numpy, double>(heap->data(), 1, shape, owner).cast();
}

nb::object to_numpy(std::span<const double> v) { return to_numpy(std::vector<double>(v.begin(), v.end())); }

nb::object to_numpy_2d(std::vector<double>&& data, size_t rows, size_t cols) {
  auto* heap = new std::vector<double>(std::move(data));
  nb::capsule owner(heap, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  size_t shape[2] = {rows, cols};
  return nb::ndarray<nb::numpy, double>(heap->data(), 2, shape, owner).cast();
}

// ------------------------------------------------------------- logging

nb::object get_logger(const char* name, bool null_handler) {
  nb::module_ logging = nb::module_::import_("logging");
  nb::object lg = logging.attr("getLogger")(name);
  if (null_handler) lg.attr("addHandler")(logging.attr("NullHandler")());
  return lg;
}

namespace {
nb::object arg_to_py(const kv::text::Arg& a) {
  switch (a.kind) {
    case kv::text::Arg::Float: return nb::steal(PyFloat_FromDouble(a.f));
    case kv::text::Arg::Int: return nb::steal(PyLong_FromLongLong(a.i));
    case kv::text::Arg::Bool: return nb::borrow(a.i ? Py_True : Py_False);
    default: return nb::str(a.s.c_str(), a.s.size());
  }
}
}  // namespace

kv::LogSink logger_sink(std::string name) {
  kv::LogSink s;
  s.enabled = [name](int level) {
    return guarded([&] {
      nb::object lg = nb::module_::import_("logging").attr("getLogger")(name.c_str());
      return nb::cast<bool>(lg.attr("isEnabledFor")(level));
    });
  };
  s.emit = [name](int level, const std::string& fmt, const std::vector<kv::text::Arg>& args) {
    guarded([&] {
      nb::object lg = nb::module_::import_("logging").attr("getLogger")(name.c_str());
      nb::list items;
      items.append(level);
      items.append(nb::str(fmt.c_str(), fmt.size()));
      for (const auto& a : args) items.append(arg_to_py(a));
      lg.attr("log")(*nb::tuple(items));
    });
  };
  return s;
}

// Frames of py_function wrappers (their globals hold __kv_impl) are not callers:
// the warning names the first frame below them.
namespace {
// Stack level of the Python caller of the current native call: wrapper frames of
// py_function (their globals hold __kv_impl) are skipped.
int caller_level() {
  int level = 1;
  PyFrameObject* f = PyEval_GetFrame();
  Py_XINCREF(f);
  while (f) {
    PyObject* globals = PyFrame_GetGlobals(f);
    const bool wrapper = globals && PyDict_Check(globals) && PyDict_GetItemString(globals, "__kv_impl");
    Py_XDECREF(globals);
    if (!wrapper) break;
    ++level;
    PyFrameObject* back = PyFrame_GetBack(f);
    Py_DECREF(f);
    f = back;
  }
  Py_XDECREF(f);
  return level;
}
}  // namespace

void warn(const std::string& msg, nb::handle category) {
  PyObject* cat = category.is_valid() ? category.ptr() : PyExc_UserWarning;
  if (PyErr_WarnEx(cat, msg.c_str(), caller_level()) < 0) throw nb::python_error();
}

void warn(nb::handle text, nb::handle category) {
  nb::handle cat = category.is_valid() ? category : nb::handle(PyExc_UserWarning);
  nb::module_::import_("warnings").attr("warn")(text, cat, nb::arg("stacklevel") = caller_level());
}

kv::WarnSink warning_sink(nb::handle category) {
  nb::object cat = category.is_valid() ? nb::borrow(category) : nb::borrow(PyExc_UserWarning);
  return [cat](const std::string& msg) { guarded([&] { warn(msg, cat); }); };
}

// ------------------------------------------------- functions with defaults

namespace detail {
const char* const kArgNames[32] = {"_0", "_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9", "_10",
                                   "_11", "_12", "_13", "_14", "_15", "_16", "_17", "_18", "_19", "_20",
                                   "_21", "_22", "_23", "_24", "_25", "_26", "_27", "_28", "_29", "_30", "_31"};
}  // namespace detail

namespace {
// Splits parameter text at its commas outside brackets and quotes.
std::vector<std::string> split_params(const std::string& params) {
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  char quote = 0;
  for (char c : params) {
    if (quote) {
      cur += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Names to pass on from a parameter list: "a: float, b=1, *, c: int = 2" -> "a, b, c".
std::string call_args(const std::string& params) {
  std::string out;
  for (auto p : split_params(params)) {
    size_t b = p.find_first_not_of(" \n\t");
    if (b == std::string::npos) continue;
    p = p.substr(b);
    size_t e = p.find_first_of("=: ");
    std::string nm = p.substr(0, e);
    if (nm == "*" || nm == "/") continue;
    if (!out.empty()) out += ", ";
    out += nm;
  }
  return out;
}

std::string trim(const std::string& t) {
  size_t b = t.find_first_not_of(" \n\t");
  return b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \n\t") - b + 1);
}

// Splits "a: float, b: int = 1 -> float" into the parameters and the return
// annotation (empty when the text has none); "->" counts outside brackets and quotes only.
std::pair<std::string, std::string> split_return(const std::string& text) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (depth == 0 && c == '-' && text[i + 1] == '>') return {trim(text.substr(0, i)), trim(text.substr(i + 2))};
  }
  return {text, std::string()};
}

// The typing names annotations are written with. Made once, kept for the process.
nb::dict annotation_names() {
  static PyObject* names = nullptr;
  if (!names) {
    nb::dict d;
    nb::module_ typing = nb::module_::import_("typing");
    for (const char* n : {"Any", "Optional", "Union", "Literal", "Callable", "Sequence", "Mapping", "Iterable",
                          "Iterator", "Tuple", "List", "Dict"})
      d[n] = typing.attr(n);
    names = d.release().ptr();
  }
  return nb::borrow<nb::dict>(names);
}

// Turns the annotation texts of fn into objects, looking names up among the
// typing names, numpy (also np), NDArray, ArrayLike, RealArrayLike, NumberArray, the module's attributes defined so far and `extra`. A text
// naming what is not defined yet (a class made after its methods) stays text.
void resolve_annotations(nb::handle fn, const char* module, nb::handle extra) {
  nb::dict ann = nb::borrow<nb::dict>(fn.attr("__annotations__"));
  if (ann.size() == 0) return;
  nb::dict ns = nb::borrow<nb::dict>(annotation_names().attr("copy")());
  ns["__builtins__"] = nb::module_::import_("builtins");
  if (PyObject* mod = PyImport_GetModule(nb::str(module).ptr())) {
    nb::object m = nb::steal(mod);
    ns.update(nb::borrow<nb::dict>(m.attr("__dict__")));
  } else if (PyErr_Occurred()) {
    throw nb::python_error();
  }
  // numpy (also np), NDArray and ArrayLike only where an annotation names them: a module that
  // does not use NumPy loads without it.
  for (auto [k, v] : ann) {
    if (!nb::isinstance<nb::str>(v)) continue;
    std::string text = nb::cast<std::string>(v);
    if (text.find("np.") != std::string::npos || text.find("numpy") != std::string::npos ||
        text.find("NDArray") != std::string::npos || text.find("ArrayLike") != std::string::npos ||
        text.find("NumberArray") != std::string::npos) {
      ns["numpy"] = numpy();
      ns["np"] = numpy();
      nb::module_ typing = nb::module_::import_("numpy.typing");
      ns["NDArray"] = typing.attr("NDArray");
      ns["ArrayLike"] = typing.attr("ArrayLike");
      // The package's own array annotations (any series of numbers: lists, arrays, pandas columns).
      nb::module_ own = nb::module_::import_("kelvane._typing");
      ns["RealArrayLike"] = own.attr("RealArrayLike");
      ns["NumberArray"] = own.attr("NumberArray");
      break;
    }
  }
  // The package itself, for records of modules loaded before this one: "kelvane.config.x.Y".
  if (PyObject* pkg = PyImport_GetModule(nb::str("kelvane").ptr())) ns["kelvane"] = nb::steal(pkg);
  else if (PyErr_Occurred()) throw nb::python_error();
  ns.update(extra);
  nb::dict resolved;
  for (auto [k, v] : ann) {
    if (!nb::isinstance<nb::str>(v)) {
      resolved[k] = v;
      continue;
    }
    PyObject* r = PyRun_String(nb::cast<std::string>(v).c_str(), Py_eval_input, ns.ptr(), ns.ptr());
    if (r) {
      resolved[k] = nb::steal(r);
    } else if (PyErr_ExceptionMatches(PyExc_NameError) || PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      resolved[k] = v;
    } else {
      throw nb::python_error();
    }
  }
  fn.attr("__annotations__") = resolved;
}
}  // namespace

namespace {
// Runs Python source `src` in a namespace of its own (named `module`, so its frames read
// File "<module>") holding `names`, and returns the namespace.
nb::dict run_source(const std::string& src, const char* module, nb::dict names) {
  nb::dict ns;
  ns["__builtins__"] = nb::module_::import_("builtins");
  ns["__name__"] = module;
  ns.update(names);
  const std::string filename = std::string("<") + module + ">";
  PyObject* code = Py_CompileString(src.c_str(), filename.c_str(), Py_file_input);
  if (!code) throw nb::python_error();
  PyObject* r = PyEval_EvalCode(code, ns.ptr(), ns.ptr());
  Py_DECREF(code);
  if (!r) throw nb::python_error();
  Py_DECREF(r);
  return ns;
}

// The attribute `name` of kelvane._typecheck when its checked mode was switched on before this
// module loaded, else an invalid handle (the wrappers and constructors then carry no check at all).
nb::object checked_mode(const char* name) {
  PyObject* mod = PyImport_GetModule(nb::str("kelvane._typecheck").ptr());
  if (!mod) {
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::object();
  }
  nb::object m = nb::steal(mod);
  if (!nb::hasattr(m, "_enabled") || !nb::cast<bool>(nb::bool_(m.attr("_enabled")))) return nb::object();
  return m.attr(name);
}

// "a, *rest, b, **kw" -> "{'a': a, 'rest': rest, 'b': b, 'kw': kw}": the arguments by name.
std::string args_by_name(const std::string& call) {
  std::string out = "{";
  for (auto p : split_params(call)) {
    std::string nm = trim(p);
    while (!nm.empty() && nm[0] == '*') nm.erase(0, 1);
    if (nm.empty()) continue;
    if (out.size() > 1) out += ", ";
    out += "'" + nm + "': " + nm;
  }
  return out + "}";
}
}  // namespace

nb::object py_function(const char* name, const char* params, nb::handle impl, const char* module,
                       const char* qualname, nb::dict extra, const char* doc) {
  auto [args, ret] = split_return(params);
  const std::string call = call_args(args);
  const nb::object checker = impl.is_none() ? nb::object() : checked_mode("call");
  std::string src = std::string("from __future__ import annotations\ndef ") + name + "(" + args + ")" +
                    (ret.empty() ? "" : " -> " + ret) + ":\n";
  // The call stays on line 3 in both forms, so tracebacks read the same.
  if (checker.is_valid())
    src += "    return __kv_check(__kv_fn, " + args_by_name(call) + ", lambda: __kv_impl(" + call + "))\n";
  else
    src += "    return __kv_impl(" + call + ")\n";
  nb::dict names;
  for (auto [k, v] : extra) names[k] = v;
  names["__kv_impl"] = impl;
  if (checker.is_valid()) names["__kv_check"] = checker;
  // The wrapper's frames name the module in tracebacks: File "<kelvane.core.x>", line 3, in f.
  nb::dict ns = run_source(src, module, names);
  nb::object fn = ns[name];
  if (checker.is_valid()) ns["__kv_fn"] = fn;
  fn.attr("__module__") = module;
  fn.attr("__qualname__") = qualname ? qualname : name;
  if (doc) fn.attr("__doc__") = doc;
  resolve_annotations(fn, module, extra);
  return fn;
}

void add_overloads(nb::handle fn, const std::vector<std::string>& params, nb::dict extra) {
  const std::string module = nb::cast<std::string>(fn.attr("__module__"));
  const std::string name = nb::cast<std::string>(fn.attr("__name__"));
  nb::object qualname = fn.attr("__qualname__");
  nb::object overload = nb::module_::import_("typing").attr("overload");
  size_t line = 0;
  for (const std::string& text : params) {
    auto [args, ret] = split_return(text);
    // Each overload on a line of its own: typing keeps a function's overloads by their first line.
    const std::string src = "from __future__ import annotations\n" + std::string(++line, '\n') + "def " + name + "(" +
                            args + ")" + (ret.empty() ? "" : " -> " + ret) + ": ...\n";
    nb::object declared = run_source(src, module.c_str(), extra)[name.c_str()];
    declared.attr("__module__") = module;
    declared.attr("__qualname__") = qualname;
    resolve_annotations(declared, module.c_str(), extra);
    overload(declared);
  }
}

void raise_uninitialised(nb::handle self, const char* cls) {
  raise(PyExc_TypeError, py_type_name(self) + " object is not initialised: " + cls + ".__init__ has not run on it");
}

namespace {

// The type of a class attribute that makes its value at first use: make() once, then that value
// (for the class and its instances alike). Made once per extension module.
nb::handle made_once_type() {
  static PyObject* type = nullptr;
  if (!type) {
    nb::dict ns = run_source(
        "class MadeOnce:\n"
        "    __slots__ = ('_make', '_value')\n"
        "    def __init__(self, make):\n"
        "        self._make = make\n"
        "        self._value = None\n"
        "    def __get__(self, instance, owner=None):\n"
        "        if self._value is None:\n"
        "            self._value = self._make()\n"
        "        return self._value\n",
        "kelvane", nb::dict());
    type = nb::object(ns["MadeOnce"]).release().ptr();
  }
  return type;
}

// The Python function `name(self, /, *args, **kwargs)` that calls check(self) and then
// native(self, *args, **kwargs); its frames are skipped like those of py_function when a
// warning names its caller.
nb::object guarded_method(const std::string& module, const std::string& cls, const std::string& name,
                          nb::handle check, nb::handle native) {
  nb::dict names;
  names["__kv_check"] = check;
  names["__kv_impl"] = native;
  nb::dict ns = run_source("def " + name + "(self, /, *args, **kwargs):\n    __kv_check(self)\n"
                           "    return __kv_impl(self, *args, **kwargs)\n",
                           module.c_str(), names);
  nb::object fn = ns[name.c_str()];
  fn.attr("__module__") = module;
  fn.attr("__qualname__") = cls + "." + name;
  fn.attr("__doc__") = native.attr("__doc__");
  fn.attr("__kv_native__") = native;
  return fn;
}

// A method defined through nanobind (its type is nanobind.nb_method).
bool is_nb_method(nb::handle value) {
  const std::string_view type = Py_TYPE(value.ptr())->tp_name;
  return type == "nb_method" || type == "nanobind.nb_method";
}

// The guards of set_signature on the class's own native __init__ and special methods.
void guard_native_methods(nb::handle cls, const std::string& module, const std::string& name) {
  nb::dict own = nb::borrow<nb::dict>(cls.attr("__dict__").attr("copy")());
  for (auto [key, value] : own) {
    if (!nb::isinstance<nb::str>(key) || !is_nb_method(value)) continue;
    const std::string method = nb::cast<std::string>(key);
    if (method.size() < 5 || method.compare(0, 2, "__") != 0 || method.compare(method.size() - 2, 2, "__") != 0 ||
        method == "__new__" || method == "__setstate__")  // these two make an object: none exists yet
      continue;
    PyObject* type = cls.ptr();
    nb::object check;
    if (method == "__init__") {
      check = nb::cpp_function([type, name](nb::handle self) {
        if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(type)))
          raise_arg_type("self", name.c_str(), self);
        if (nb::inst_ready(self))
          raise(PyExc_TypeError,
                py_type_name(self) + " object is already initialised: " + name + ".__init__ runs once per object");
      });
    } else {
      check = nb::cpp_function([type, name](nb::handle self) {
        if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(type)))
          raise_arg_type("self", name.c_str(), self);
        if (!nb::inst_ready(self)) raise_uninitialised(self, name.c_str());
      });
    }
    // Set on the class, not defined through nanobind: calling the class keeps nanobind's own
    // constructor, so only an explicit __init__ call (a subclass's super().__init__ among them)
    // passes the guard.
    cls.attr(method.c_str()) = guarded_method(module, name, method, check, value);
  }
}

}  // namespace

void set_signature(nb::handle cls, const char* params) {
  std::string module = nb::cast<std::string>(cls.attr("__module__"));
  std::string name = nb::cast<std::string>(cls.attr("__name__"));
  const std::string qualname = name + ".__init__";
  const std::string text = params;
  auto make = [module, name, qualname, text]() {
    return py_function(name.c_str(), text.c_str(), nb::none(), module.c_str(), qualname.c_str());
  };
  guard_native_methods(cls, module, name);
  if (nb::object checked_constructor = checked_mode("constructor"); checked_constructor.is_valid()) {
    nb::object fn = make();
    cls.attr("__signature__") = nb::module_::import_("inspect").attr("signature")(fn);
    checked_constructor(cls, fn);
    // Calling the class then goes through type.__call__ and so through the __init__ just set,
    // instead of nanobind's shortcut straight to the native constructor.
    reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_vectorcall = nullptr;
    return;
  }
  cls.attr("__signature__") = made_once_type()(nb::cpp_function(
      [make]() { return nb::module_::import_("inspect").attr("signature")(make()); }));
}

void set_docs(nb::handle scope, std::initializer_list<std::pair<const char*, const char*>> docs) {
  for (const auto& [path, doc] : docs) {
    nb::object owner = nb::borrow(scope);
    std::string rest(path);
    for (std::size_t dot; (dot = rest.find('.')) != std::string::npos; rest = rest.substr(dot + 1))
      owner = owner.attr(rest.substr(0, dot).c_str());
    nb::object member;
    if (PyType_Check(owner.ptr())) {
      // The class's own entry, so that a static method or property is seen as such.
      PyObject* d = reinterpret_cast<PyTypeObject*>(owner.ptr())->tp_dict;
      PyObject* entry = PyDict_GetItemString(d, rest.c_str());
      if (!entry) raise(PyExc_AttributeError, std::string("no member '") + path + "' to document");
      member = nb::borrow(entry);
      if (PyObject_TypeCheck(member.ptr(), &PyStaticMethod_Type) ||
          PyObject_TypeCheck(member.ptr(), &PyClassMethod_Type))
        member = member.attr("__func__");
    } else {
      member = owner.attr(rest.c_str());
    }
    member.attr("__doc__") = nb::str(doc);
  }
}

std::string utf8(nb::handle str) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(str.ptr(), &n);
  if (!s) throw nb::python_error();
  return std::string(s, static_cast<size_t>(n));
}

// Message text: characters UTF-8 cannot hold appear as \\uXXXX escapes.
std::string py_repr(nb::handle obj) { return to_name(nb::repr(obj), "repr"); }
std::string py_str(nb::handle obj) { return to_name(nb::str(obj), "str"); }

// ------------------------------------------------------------------ records

Default new_list() { return factory(nb::module_::import_("builtins").attr("list")); }
Default new_dict() { return factory(nb::module_::import_("builtins").attr("dict")); }

RecordBase& RecordBase::method(const char* name, nb::object fn) {
  methods_.emplace_back(name, std::move(fn));
  return *this;
}

RecordBase& RecordBase::property(const char* name, nb::object fget) {
  properties_.emplace_back(name, std::move(fget));
  return *this;
}

RecordBase& RecordBase::py_field(const char* name, const char* type_text, Default d) {
  fields_.push_back({name, type_text, std::move(d), -1});
  return *this;
}

nb::object RecordBase::build(nb::module_& m) {
  nb::module_ dc = nb::module_::import_("dataclasses");
  nb::list spec;
  for (const auto& f : fields_) {
    if (f.dflt.value.is_valid()) {
      spec.append(nb::make_tuple(f.name, f.type_text, dc.attr("field")("default"_a = f.dflt.value)));
    } else if (f.dflt.factory.is_valid()) {
      spec.append(nb::make_tuple(f.name, f.type_text, dc.attr("field")("default_factory"_a = f.dflt.factory)));
    } else {
      spec.append(nb::make_tuple(f.name, f.type_text));
    }
  }
  nb::dict ns;
  for (auto& [n, fn] : methods_) ns[n] = fn;
  nb::object prop = nb::module_::import_("builtins").attr("property");
  for (auto& [n, fg] : properties_) ns[n] = prop(fg);
  std::string modname = nb::cast<std::string>(m.attr("__name__"));
  nb::object cls = dc.attr("make_dataclass")(name_, spec, "namespace"_a = ns, "frozen"_a = frozen_,
                                             "module"_a = modname);
  m.attr(name_) = cls;
  cls_ = cls.release();
  return nb::borrow(cls_);
}

nb::object RecordBase::make(nb::handle args) const {
  PyObject* r = PyObject_Call(cls_.ptr(), args.ptr(), nullptr);
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

nb::object RecordBase::make_kw(nb::handle kwargs) const {
  nb::tuple empty;
  PyObject* r = PyObject_Call(cls_.ptr(), empty.ptr(), kwargs.ptr());
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

}  // namespace kv::bind
