#pragma once
// Names looked up when a call runs: `from module import name`, and a module's
// own collaborators.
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

}  // namespace kv::bind
