#pragma once
// Names looked up when a call runs: `from module import name`, and a module's
// own collaborators; the wiring every face does at load (docstring,
// collaborators, imported names, __all__).
#include <initializer_list>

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

 private:
  PyObject* module_ = nullptr;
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
