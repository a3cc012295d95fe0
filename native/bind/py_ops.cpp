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
  // As `a, b = obj` does it: at most three items are drawn, so an endless iterator ends too.
  PyObject* it = PyObject_GetIter(obj.ptr());
  if (!it) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
    raise(PyExc_TypeError, "cannot unpack non-iterable " + py_type_name(obj) + " object");
  }
  nb::object iter = nb::steal(it);
  nb::object items[2];
  for (int i = 0; i < 2; ++i) {
    PyObject* x = PyIter_Next(it);
    if (!x) {
      if (PyErr_Occurred()) throw nb::python_error();
      raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
    }
    items[i] = nb::steal(x);
  }
  PyObject* extra = PyIter_Next(it);
  if (extra) {
    Py_DECREF(extra);
    raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return {std::move(items[0]), std::move(items[1])};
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
