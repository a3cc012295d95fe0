#pragma once
// Plain Python classes made at module load. Methods are Python functions with real
// signatures (py_function), so callers can subclass a class and replace any method;
// a native method can then ask whether an instance still uses the class's own version
// before it takes a native shortcut past a call of that method.
#include <string>

#include "bind/bind.hpp"

namespace kv::bind {

// staticmethod(fn): a function stored on a class and called without an instance.
nb::object static_method(nb::handle fn);
// property(fget, fset): its docstring is the getter's.
nb::object property(nb::handle fget, nb::handle fset = nb::none());

class PlainClass {
 public:
  PlainClass(nb::module_& m, const char* name, const char* doc = nullptr);

  // Adds the method `name(params)`; f receives every parameter, self first, as nb::handle.
  // `doc` becomes the method's docstring.
  template <class F>
  PlainClass& def(const char* name, const char* params, F&& f, nb::dict extra = nb::dict(),
                  const char* doc = nullptr) {
    return add(name, method_function(module_.c_str(), name_.c_str(), name, params, std::forward<F>(f), extra, doc));
  }
  // Same, with a docstring and no extra names.
  template <class F>
  PlainClass& def(const char* name, const char* params, const char* doc, F&& f) {
    return def(name, params, std::forward<F>(f), nb::dict(), doc);
  }
  // Adds the read-only property `name` whose getter f(self) gives a `type` (annotation text).
  template <class F>
  PlainClass& def_property(const char* name, const char* type, F&& f, const char* doc = nullptr) {
    return add(name, property(getter_function(module_.c_str(), name_.c_str(), name, type, std::forward<F>(f), doc)));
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

// True when self.<name> is `fn` bound to self, i.e. neither a subclass nor the instance
// replaced the method.
bool is_own_method(nb::handle self, const char* name, nb::handle fn);

}  // namespace kv::bind
