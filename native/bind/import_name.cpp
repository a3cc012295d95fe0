#include "bind/import_name.hpp"

#include <string>

#include "bind/bind.hpp"

namespace nb = nanobind;

namespace kv::bind {

nb::object import_name(const char* module, const char* name) {
  nb::module_ mod = nb::module_::import_(module);
  if (!nb::hasattr(mod, name))
    raise(PyExc_ImportError, std::string("cannot import name '") + name + "' from '" + module + "'");
  return mod.attr(name);
}

void init_module(nb::module_& m, const char* doc) {
  init_module(m);
  m.doc() = doc;
}

void init_module(nb::module_& m, const char* doc, Collaborators& collaborator) {
  init_module(m, doc);
  collaborator.bind(m);
}

void import_into(nb::module_& m, const char* module, std::initializer_list<const char*> names) {
  for (const char* name : names) import_attr(m, module, name);
}

nb::object import_attr(nb::module_& m, const char* module, const char* name) {
  nb::object v = import_name(module, name);
  m.attr(name) = v;
  return v;
}

void Collaborators::import_into(const char* module, std::initializer_list<const char*> names) {
  nb::module_ m = nb::borrow<nb::module_>(module_);
  for (const char* name : names) {
    nb::object v = import_attr(m, module, name);
    imported_.push_back({name, module, v.release().ptr()});
  }
}

nb::object Collaborators::current(const char* name) const {
  nb::object here = (*this)(name);
  for (const Imported& i : imported_) {
    if (i.name != name) continue;
    if (!here.is(i.loaded)) return here;
    PyObject* source = PyImport_GetModule(nb::str(i.module.c_str()).ptr());
    if (!source) {
      if (PyErr_Occurred()) throw nb::python_error();
      return here;
    }
    nb::object mod = nb::steal(source);
    return nb::hasattr(mod, name) ? nb::object(mod.attr(name)) : here;
  }
  return here;
}

void set_all(nb::module_& m, std::initializer_list<const char*> names) {
  nb::list all;
  for (const char* name : names) all.append(name);
  m.attr("__all__") = all;
}

}  // namespace kv::bind
