#pragma once
// How an extension module's body runs when the module is loaded.
//
// NB_MODULE(name, m) { ... } (redefined here, so every face that includes the bind headers
// uses it) is nanobind's module whose body runs once per process. A second load of the same
// extension in the process (the module removed from sys.modules, or the whole package, and
// imported again) does not run the body again: the classes it registered with nanobind exist
// already, and a second registration would leave the new module without them. The new module
// takes instead every name the first load defined (its classes, functions, records and
// constants: the same objects), as the interpreter does for extensions that cannot be loaded
// twice. The functions keep working on the first module's collaborators.
//
// An exception that escapes the module body is reported, as nanobind does, as an ImportError
// ("Encountered an error while initializing the extension.") with the exception as its cause;
// one that is no Exception (a KeyboardInterrupt while the body runs, the SystemExit of the
// interpreter's exit, boundary.hpp) leaves as itself, as it would from any import.
// KV_MODULE(name, m) { ... }: the same, whose import fails with every exception that escaped
// the module body itself, so that `except KeyError` around the import catches a missing data
// key; a face whose load reads data sets uses KV_MODULE instead.
#include <Python.h>

#include <nanobind/nanobind.h>

namespace kv::bind {

using ModuleExec = int (*)(PyObject*);

// Runs `exec` (the module body that nanobind made) and returns its result.
int exec_plain(PyObject* module, ModuleExec exec);
// Runs `exec`; on failure replaces an ImportError that only wraps the body's exception by that
// exception.
int exec_raising_own_error(PyObject* module, ModuleExec exec);

// The load of `module`: the first successful one in the process runs `run(module, exec)` and
// is kept in *first; a later one of another module object copies the names of *first into it
// (its own __name__, __spec__, __loader__, __file__ and __package__ stay), and one of the same
// module object (it was executed again) leaves it as it is.
int exec_once(PyObject* module, ModuleExec exec, int (*run)(PyObject*, ModuleExec), PyObject** first);

// Points the Py_mod_exec slot of the module definition `def` (as PyInit returns it) at
// `wrapper`, names the definition `name`, and returns the function the slot held (or
// `wrapper` when already pointed there).
ModuleExec replace_module_exec(PyObject* def, ModuleExec wrapper, const char* name);

}  // namespace kv::bind

#define KV_MODULE_WITH_(name, variable, run)                                                   \
  extern "C" PyObject* PyInit_kv_nb_##name(void);                                             \
  static ::kv::bind::ModuleExec kv_##name##_body = nullptr;                                   \
  static PyObject* kv_##name##_first = nullptr;                                               \
  static int kv_##name##_exec(PyObject* m) {                                                  \
    return ::kv::bind::exec_once(m, kv_##name##_body, run, &kv_##name##_first);               \
  }                                                                                           \
  PyMODINIT_FUNC PyInit_##name(void) {                                                        \
    PyObject* def = PyInit_kv_nb_##name();                                                    \
    if (!def) return nullptr;                                                                 \
    ::kv::bind::ModuleExec inner = ::kv::bind::replace_module_exec(def, &kv_##name##_exec, #name); \
    if (inner != &kv_##name##_exec) kv_##name##_body = inner;                                 \
    return def;                                                                               \
  }                                                                                           \
  NB_MODULE_IMPL(kv_nb_##name, variable)

#define KV_MODULE(name, variable) KV_MODULE_WITH_(name, variable, &::kv::bind::exec_raising_own_error)

#undef NB_MODULE
#define NB_MODULE(name, variable) KV_MODULE_WITH_(name, variable, &::kv::bind::exec_plain)
