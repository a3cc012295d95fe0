#include "bind/py_ops.hpp"

#include <string>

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

bool compare(nb::handle a, nb::handle b, int op) {
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (r < 0) throw nb::python_error();
  return r == 1;
}

std::pair<nb::object, nb::object> unpack2(nb::handle obj) {
  PyObject* seq = PySequence_Fast(obj.ptr(), "cannot unpack non-iterable object");
  if (!seq) throw nb::python_error();
  nb::object owned = nb::steal(seq);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  if (n > 2) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  if (n < 2) raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
  return {nb::borrow(PySequence_Fast_GET_ITEM(seq, 0)), nb::borrow(PySequence_Fast_GET_ITEM(seq, 1))};
}

nb::object get_item(nb::handle obj, nb::handle key) {
  PyObject* r = PyObject_GetItem(obj.ptr(), key.ptr());
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

nb::object get_item(nb::handle obj, const char* key) { return get_item(obj, nb::str(key)); }

void raise_str(nb::handle type, nb::handle msg) {
  PyErr_SetObject(type.ptr(), msg.ptr());
  throw nb::python_error();
}

}  // namespace kv::bind
