#include "bind/plain_class.hpp"

namespace kv::bind {

PlainClass::PlainClass(nb::module_& m, const char* name, const char* doc)
    : m_(nb::borrow<nb::module_>(m)),
      name_(name),
      module_(nb::cast<std::string>(m.attr("__name__"))),
      doc_(doc) {}

PlainClass& PlainClass::add(const char* name, nb::object value) {
  ns_[name] = std::move(value);
  return *this;
}

nb::object PlainClass::build() {
  ns_["__module__"] = module_.c_str();
  ns_["__qualname__"] = name_.c_str();
  if (doc_) ns_["__doc__"] = doc_;
  nb::object builtins = nb::module_::import_("builtins");
  nb::object cls = builtins.attr("type")(name_.c_str(), nb::make_tuple(builtins.attr("object")), ns_);
  m_.attr(name_.c_str()) = cls;
  return cls;
}

nb::handle PlainClass::function(const char* name) const {
  PyObject* f = PyDict_GetItemString(ns_.ptr(), name);
  if (!f) throw kv::KeyError(name);
  // An extra reference keeps it alive for as long as native code may compare with it.
  return nb::handle(f).inc_ref();
}

nb::object static_method(nb::handle fn) {
  // Through the type's own constructor, which also copies __name__, __doc__ and __wrapped__.
  PyObject* sm = PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyStaticMethod_Type), fn.ptr());
  if (!sm) throw nb::python_error();
  return nb::steal(sm);
}

nb::object property(nb::handle fget, nb::handle fset) {
  PyObject* p = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyProperty_Type), fget.ptr(), fset.ptr(),
                                             nullptr);
  if (!p) throw nb::python_error();
  return nb::steal(p);
}

bool is_own_method(nb::handle self, const char* name, nb::handle fn) {
  PyObject* bound = PyObject_GetAttrString(self.ptr(), name);
  if (!bound) throw nb::python_error();
  const bool own = PyMethod_Check(bound) && PyMethod_GET_FUNCTION(bound) == fn.ptr() &&
                   PyMethod_GET_SELF(bound) == self.ptr();
  Py_DECREF(bound);
  return own;
}

}  // namespace kv::bind
