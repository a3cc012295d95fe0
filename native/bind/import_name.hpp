#pragma once
// Names looked up when a call runs: `from module import name`, and a module's
// own collaborators; the wiring every face does at load (docstring,
// collaborators, imported names, __all__).
#include <initializer_list>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

namespace kv::bind {

// `from module import name` as the interpreter does it at call time. A missing
// module raises ModuleNotFoundError, a missing name ImportError
// "cannot import name '<name>' from '<module>'".
nanobind::object import_name(const char* module, const char* name);

// A face's own module, on which it looks its collaborators (other functions,
// classes, constants) up by name each time a call runs, so that an attribute
// a caller replaced on the module is the one used. A face keeps one at
// namespace scope and binds it in NB_MODULE; the module lives for the process.
class Collaborators {
 public:
  void bind(nanobind::handle module) { module_ = module.ptr(); }
  nanobind::handle module() const { return module_; }
  // getattr(module, name), raising AttributeError when it is missing.
  nanobind::object operator()(const char* name) const { return nanobind::handle(module_).attr(name); }

  // `from module import a, b, ...` at load onto the bound module, as import_into does, each
  // name remembered with the module it came from, for current().
  void import_into(const char* module, std::initializer_list<const char*> names);
  // A name taken with import_into (a class whose records the face builds) as a call uses it:
  // the caller's replacement while the attribute on this module is not the object of the load;
  // otherwise the attribute of that name on the source module as it is now in sys.modules, so
  // that after importlib.reload of the source, or its removal from sys.modules and a new
  // import, the records built are of its classes as defined now (the object of the load when
  // the source is not loaded or lacks the name). A getattr and a sys.modules look-up: once
  // per call, never per step.
  nanobind::object current(const char* name) const;

 private:
  struct Imported {
    std::string name, module;
    PyObject* loaded;  // kept for the process, as the module is
  };
  PyObject* module_ = nullptr;
  std::vector<Imported> imported_;
};

// The start of a face: init_module(m), the module docstring and, when given, the
// face's collaborators bound to m.
void init_module(nanobind::module_& m, const char* doc);
void init_module(nanobind::module_& m, const char* doc, Collaborators& collaborator);

// `from module import a, b, ...` at load: each name set on m under its own name
// (errors as import_name).
void import_into(nanobind::module_& m, const char* module, std::initializer_list<const char*> names);
// The same for one name, returning the object for the face to keep.
nanobind::object import_attr(nanobind::module_& m, const char* module, const char* name);

// m.__all__ = [names...] (a list).
void set_all(nanobind::module_& m, std::initializer_list<const char*> names);

}  // namespace kv::bind
