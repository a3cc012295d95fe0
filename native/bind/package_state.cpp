#include "bind/package_state.hpp"

#include <string_view>

#include <nanobind/nanobind.h>

#include "bind/mp_private.hpp"

namespace nb = nanobind;

namespace kv::bind {

namespace {

// The records, an attribute of sys so that every extension module (each has its own copy of
// this library) reads and adds to the same: {module name: (module, {name: value},
// [(class, {name: value}), ...], the module's spec)}. Executing a module again (importlib.reload)
// gives it a new spec.
constexpr const char* kRecords = "_kelvane_as_loaded";

nb::dict records() {
  nb::module_ sys = nb::module_::import_("sys");
  nb::object r = nb::getattr(sys, kRecords, nb::none());
  if (r.is_none()) {
    r = nb::dict();
    sys.attr(kRecords) = r;
  }
  return nb::borrow<nb::dict>(r);
}

// The text of `s`, empty for anything else (or a text with a lone surrogate).
std::string_view text_of(nb::handle s) {
  if (!PyUnicode_Check(s.ptr())) return {};
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!utf8) {
    PyErr_Clear();
    return {};
  }
  return {utf8, static_cast<std::size_t>(n)};
}

bool is_dunder(nb::handle key) {
  const std::string_view k = text_of(key);
  return k.size() >= 4 && k.starts_with("__") && k.ends_with("__");
}

// Whether `name` is one of the package's modules that is recorded (not kelvane._*).
bool recorded_module_name(nb::handle name) {
  const std::string_view n = text_of(name);
  return n == "kelvane" || (n.starts_with("kelvane.") && !n.starts_with("kelvane._"));
}

// Loggers (and adapters of them): they route records and change no result.
bool is_logger(nb::handle value, nb::handle logging) {
  for (const char* cls : {"Logger", "LoggerAdapter"}) {
    const int is = PyObject_IsInstance(value.ptr(), nb::getattr(logging, cls).ptr());
    if (is < 0) throw nb::python_error();
    if (is) return true;
  }
  return false;
}

// The entries of `mapping` that are compared: no dunder names, no modules, no loggers.
nb::dict own_attributes(nb::handle mapping) {
  nb::dict out;
  nb::object items = nb::steal(PyMapping_Items(mapping.ptr()));
  if (!items.is_valid()) throw nb::python_error();
  nb::module_ logging = nb::module_::import_("logging");
  for (nb::handle item : items) {
    nb::handle key = item[0], value = item[1];
    if (is_dunder(key) || PyModule_Check(value.ptr()) || is_logger(value, logging)) continue;
    out[key] = value;
  }
  return out;
}

void record(nb::dict& all, nb::handle name, nb::handle module) {
  nb::dict attributes = own_attributes(nb::getattr(module, "__dict__"));
  nb::list classes;
  for (auto [key, value] : attributes) {
    if (!PyType_Check(value.ptr())) continue;
    nb::object owner = nb::getattr(value, "__module__", nb::none());
    if (owner.equal(name)) classes.append(nb::make_tuple(value, own_attributes(nb::getattr(value, "__dict__"))));
  }
  all[name] = nb::make_tuple(module, attributes, classes, nb::getattr(module, "__spec__", nb::none()));
}

bool fully_loaded(nb::handle module) {
  nb::object spec = nb::getattr(module, "__spec__", nb::none());
  return spec.is_none() || !PyObject_IsTrue(nb::getattr(spec, priv::kSpecInitializing, nb::bool_(false)).ptr());
}

// A number, a text, bytes, None, or a tuple or frozenset of them: compared by value.
bool plain(nb::handle v) {
  PyObject* o = v.ptr();
  if (o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyComplex_CheckExact(o) ||
      PyUnicode_CheckExact(o) || PyBytes_CheckExact(o))
    return true;
  if (PyTuple_CheckExact(o) || PyFrozenSet_CheckExact(o)) {
    for (nb::handle item : v)
      if (!plain(item)) return false;
    return true;
  }
  return false;
}

// Whether `now` (null: missing) is still what was loaded as `loaded`.
bool as_loaded(PyObject* now, nb::handle loaded) {
  if (!now) return false;
  if (now == loaded.ptr()) return true;
  if (!plain(nb::handle(now)) || !plain(loaded) || Py_TYPE(now) != Py_TYPE(loaded.ptr())) return false;
  const int equal = PyObject_RichCompareBool(now, loaded.ptr(), Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

// The value of `key` in the mapping `d` (a dict or a class's mapping proxy), or null.
nb::object entry(nb::handle d, nb::handle key) {
  PyObject* v = PyObject_GetItem(d.ptr(), key.ptr());
  if (!v) {
    PyErr_Clear();
    return nb::object();
  }
  return nb::steal(v);
}

nb::str qualified(nb::handle prefix, nb::handle name) {
  return nb::str("{}.{}").format(prefix, name);
}

}  // namespace

int remember_as_loaded(PyObject* module) {
  try {
    nb::dict all = records();
    nb::handle m(module);
    record(all, m.attr("__name__"), m);
    nb::object modules = nb::module_::import_("sys").attr("modules");
    for (nb::handle item : nb::list(modules.attr("items")())) {
      nb::handle name = item[0], loaded = item[1];
      if (!recorded_module_name(name) || all.contains(name) || !PyModule_Check(loaded.ptr()) || !fully_loaded(loaded))
        continue;
      record(all, name, loaded);
    }
    return 0;
  } catch (nb::python_error& e) {
    e.restore();
    return -1;
  }
}

std::vector<std::string> replaced_since_load() {
  std::vector<std::string> out;
  nb::dict all = records();
  for (auto [name, rec] : nb::dict(all)) {
    nb::handle module = rec[0];
    if (!nb::getattr(module, "__spec__", nb::none()).is(rec[3])) {
      // Executed again from the package's source: as a worker would import it.
      record(all, name, module);
      continue;
    }
    nb::object now = nb::getattr(module, "__dict__");
    for (auto [key, loaded] : nb::borrow<nb::dict>(rec[1]))
      if (!as_loaded(entry(now, key).ptr(), loaded)) out.push_back(nb::cast<std::string>(qualified(name, key)));
    for (nb::handle cls_rec : rec[2]) {
      nb::handle cls = cls_rec[0];
      nb::dict loaded_attrs = nb::borrow<nb::dict>(cls_rec[1]);
      nb::object prefix = qualified(name, nb::getattr(cls, "__qualname__"));
      nb::object cls_now = nb::getattr(cls, "__dict__");
      for (auto [key, loaded] : loaded_attrs)
        if (!as_loaded(entry(cls_now, key).ptr(), loaded)) out.push_back(nb::cast<std::string>(qualified(prefix, key)));
      for (auto [key, value] : own_attributes(cls_now))
        if (!loaded_attrs.contains(key)) out.push_back(nb::cast<std::string>(qualified(prefix, key)));
    }
  }
  return out;
}

}  // namespace kv::bind
