#pragma once
// KV_MODULE(name, m) { ... }: NB_MODULE whose import fails with the exception that
// escaped the module body itself. NB_MODULE reports such an exception as an
// ImportError ("Encountered an error while initializing the extension.") with the
// exception as its cause, so `except KeyError` around the import misses a missing
// data key; a face whose load reads data sets uses KV_MODULE instead.
#include <Python.h>

#include "bind/bind.hpp"

namespace kv::bind {

using ModuleExec = int (*)(PyObject*);

// Runs `exec` (the module body that NB_MODULE made); on failure replaces an
// ImportError that only wraps the body's exception by that exception.
int exec_raising_own_error(PyObject* module, ModuleExec exec);

// Points the Py_mod_exec slot of the module definition `def` (as PyInit returns it) at
// `wrapper`, names the definition `name`, and returns the function the slot held (or
// `wrapper` when already pointed there).
ModuleExec replace_module_exec(PyObject* def, ModuleExec wrapper, const char* name);

}  // namespace kv::bind

#define KV_MODULE(name, variable)                                                              \
  extern "C" PyObject* PyInit_kv_nb_##name(void);                                             \
  static ::kv::bind::ModuleExec kv_##name##_body = nullptr;                                   \
  static int kv_##name##_exec(PyObject* m) {                                                  \
    return ::kv::bind::exec_raising_own_error(m, kv_##name##_body);                           \
  }                                                                                           \
  PyMODINIT_FUNC PyInit_##name(void) {                                                        \
    PyObject* def = PyInit_kv_nb_##name();                                                    \
    if (!def) return nullptr;                                                                 \
    ::kv::bind::ModuleExec inner = ::kv::bind::replace_module_exec(def, &kv_##name##_exec, #name); \
    if (inner != &kv_##name##_exec) kv_##name##_body = inner;                                 \
    return def;                                                                               \
  }                                                                                           \
  NB_MODULE(kv_nb_##name, variable)
