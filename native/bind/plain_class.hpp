#pragma once
// Plain Python classes made at module load. Methods are Python functions with real
// signatures (py_function), so callers can subclass a class and replace any method;
// a native method can then ask whether an instance still uses the class's own version
// before it takes a native shortcut past a call of that method.
#include <string>

#include "bind/bind.hpp"

namespace kv::bind {

class PlainClass {
 public:
  PlainClass(nb::module_& m, const char* name, const char* doc = nullptr);

  // Adds the method `name(params)`; f receives every parameter, self first, as nb::handle.
  // `doc` becomes the method's docstring.
  template <class F>
  PlainClass& def(const char* name, const char* params, F&& f, nb::dict extra = nb::dict(),
                  const char* doc = nullptr) {
    const std::string qual = name_ + "." + name;
    return add(name, py_function(name, params, impl_function(std::forward<F>(f)), module_.c_str(),
                                 qual.c_str(), extra, doc));
  }
  // Same, with a docstring and no extra names.
  template <class F>
  PlainClass& def(const char* name, const char* params, const char* doc, F&& f) {
    return def(name, params, std::forward<F>(f), nb::dict(), doc);
  }
  // Adds any class attribute (a function, a property, a value).
  PlainClass& add(const char* name, nb::object value);
  // type(name, (object,), namespace) with __module__ and __qualname__; set on the module.
  nb::object build();
  // The class's own function `name` (valid for the life of the process).
  nb::handle function(const char* name) const;

 private:
  nb::module_ m_;
  std::string name_, module_;
  const char* doc_;
  nb::dict ns_;
};

// staticmethod(fn): a function stored on a class and called without an instance.
nb::object static_method(nb::handle fn);

// True when self.<name> is `fn` bound to self, i.e. neither a subclass nor the instance
// replaced the method.
bool is_own_method(nb::handle self, const char* name, nb::handle fn);

}  // namespace kv::bind
