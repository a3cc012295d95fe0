#include "bind/module_init.hpp"

#include <cstring>
#include <optional>

#include "bind/boundary.hpp"

#include "bind/package_state.hpp"

namespace kv::bind {

namespace {
// Where the raised error is an ImportError that only wraps the body's exception, and `all` or that
// exception is no Exception (a KeyboardInterrupt, a SystemExit), raises that exception instead.
void unwrap_body_error(bool all) {
  PyObject* exc = PyErr_GetRaisedException();
  PyObject* cause = Py_IS_TYPE(exc, reinterpret_cast<PyTypeObject*>(PyExc_ImportError)) ? PyException_GetCause(exc)
                                                                                         : nullptr;
  if (cause && (all || !PyErr_GivenExceptionMatches(cause, PyExc_Exception))) {
    Py_DECREF(exc);
    PyErr_SetRaisedException(cause);  // steals
  } else {
    Py_XDECREF(cause);
    PyErr_SetRaisedException(exc);
  }
}

int exec_body(PyObject* module, ModuleExec exec, bool own_error) {
  if (!exec) {
    PyErr_SetString(PyExc_SystemError, "module body missing");
    return -1;
  }
  const int r = exec(module);
  if (r != 0 && PyErr_Occurred()) unwrap_body_error(own_error);
  return r;
}
}  // namespace

// An interrupt while the body runs leaves as itself, as it does from any import.
int exec_plain(PyObject* module, ModuleExec exec) { return exec_body(module, exec, false); }

int exec_raising_own_error(PyObject* module, ModuleExec exec) { return exec_body(module, exec, true); }

namespace {
// The names a module object has of its own load, which a second load keeps.
bool own_to_each_load(PyObject* key) {
  static const char* const kOwn[] = {"__name__", "__spec__", "__loader__", "__file__", "__package__", "__cached__"};
  const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
  if (!k) {
    PyErr_Clear();
    return false;
  }
  for (const char* own : kOwn)
    if (std::strcmp(k, own) == 0) return true;
  return false;
}
}  // namespace

int exec_once(PyObject* module, ModuleExec exec, int (*run)(PyObject*, ModuleExec), PyObject** first) {
  if (*first == module) return 0;
  if (*first) {
    PyObject* from = PyModule_GetDict(*first);
    PyObject* to = PyModule_GetDict(module);
    if (!from || !to) return -1;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(from, &pos, &key, &value)) {
      if (own_to_each_load(key)) continue;
      if (PyDict_SetItem(to, key, value) < 0) return -1;
    }
    return 0;
  }
  // The first load runs the module body: a call into native code like any other.
  std::optional<boundary::Call> call;
  try {
    boundary::install();
    call.emplace();
  } catch (nanobind::python_error& e) {
    e.restore();
    return -1;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return -1;
  }
  const int r = run(module, exec);
  if (r != 0) {
    try {
      call->leaving_with_error();
    } catch (nanobind::python_error& e) {
      e.restore();
    }
    return r;
  }
  Py_INCREF(module);  // kept for the process: the functions of the first load look their collaborators up on it
  *first = module;
  // As loaded: what a pool's workers, importing the package afresh, would see.
  return remember_as_loaded(module);
}

ModuleExec replace_module_exec(PyObject* def, ModuleExec wrapper, const char* name) {
  auto* d = reinterpret_cast<PyModuleDef*>(def);
  d->m_name = name;
  for (PyModuleDef_Slot* s = d->m_slots; s && s->slot; ++s) {
    if (s->slot != Py_mod_exec) continue;
    auto inner = reinterpret_cast<ModuleExec>(s->value);
    if (inner != wrapper) s->value = reinterpret_cast<void*>(wrapper);
    return inner;
  }
  return nullptr;
}

}  // namespace kv::bind
