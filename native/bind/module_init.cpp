#include "bind/module_init.hpp"

namespace kv::bind {

int exec_raising_own_error(PyObject* module, ModuleExec exec) {
  if (!exec) {
    PyErr_SetString(PyExc_SystemError, "module body missing");
    return -1;
  }
  const int r = exec(module);
  if (r == 0 || !PyErr_Occurred()) return r;
  PyObject* exc = PyErr_GetRaisedException();
  PyObject* cause = Py_IS_TYPE(exc, reinterpret_cast<PyTypeObject*>(PyExc_ImportError)) ? PyException_GetCause(exc)
                                                                                         : nullptr;
  if (cause) {
    Py_DECREF(exc);
    PyErr_SetRaisedException(cause);  // steals
  } else {
    PyErr_SetRaisedException(exc);
  }
  return -1;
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
