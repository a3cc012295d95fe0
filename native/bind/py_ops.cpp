#include "bind/py_ops.hpp"

namespace kv::bind {

bool truth(nb::handle obj) {
  const int t = PyObject_IsTrue(obj.ptr());
  if (t < 0) throw nb::python_error();
  return t == 1;
}

bool contains(nb::handle container, nb::handle item) {
  const int r = PySequence_Contains(container.ptr(), item.ptr());
  if (r < 0) throw nb::python_error();
  return r == 1;
}

nb::object get_item(nb::handle container, nb::handle key) {
  PyObject* r = PyObject_GetItem(container.ptr(), key.ptr());
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

nb::object get_item(nb::handle container, const char* key) { return get_item(container, nb::str(key)); }

bool compare(nb::handle a, nb::handle b, int op) {
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (r < 0) throw nb::python_error();
  return r == 1;
}

}  // namespace kv::bind
