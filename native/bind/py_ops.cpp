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

bool is_instance(nb::handle obj, nb::handle cls) {
  const int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
  if (r < 0) throw nb::python_error();
  return r == 1;
}

namespace {
// `a, b, ... = obj` for n targets, as the interpreter does it: at most n + 1 items are
// drawn, so an endless iterator ends too; a tuple or list is read in place.
void unpack_into(nb::handle obj, nb::object* out, int n) {
  PyObject* o = obj.ptr();
  if (PyTuple_CheckExact(o) || PyList_CheckExact(o)) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(o);
    if (size == n) {
      for (int i = 0; i < n; ++i) out[i] = nb::borrow(PySequence_Fast_GET_ITEM(o, i));
      return;
    }
    if (size > n) raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
    raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                std::to_string(size) + ")");
  }
  PyObject* it = PyObject_GetIter(o);
  if (!it) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
    raise(PyExc_TypeError, "cannot unpack non-iterable " + py_type_name(obj) + " object");
  }
  nb::object iter = nb::steal(it);
  for (int i = 0; i < n; ++i) {
    PyObject* x = PyIter_Next(it);
    if (!x) {
      if (PyErr_Occurred()) throw nb::python_error();
      raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                  std::to_string(i) + ")");
    }
    out[i] = nb::steal(x);
  }
  PyObject* extra = PyIter_Next(it);
  if (extra) {
    Py_DECREF(extra);
    raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
  }
  if (PyErr_Occurred()) throw nb::python_error();
}
}  // namespace

std::pair<nb::object, nb::object> unpack2(nb::handle obj) {
  nb::object items[2];
  unpack_into(obj, items, 2);
  return {std::move(items[0]), std::move(items[1])};
}

std::array<nb::object, 3> unpack3(nb::handle obj) {
  std::array<nb::object, 3> items;
  unpack_into(obj, items.data(), 3);
  return items;
}

nb::object get_item(nb::handle obj, nb::handle key) {
  PyObject* r = PyObject_GetItem(obj.ptr(), key.ptr());
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

nb::object get_item(nb::handle obj, const char* key) { return get_item(obj, nb::str(key)); }

nb::object item_at(nb::handle obj, Py_ssize_t i) {
  PyObject* o = obj.ptr();
  // A position before the first item is past the end of any sequence, as for an index too large.
  if (i < 0 && PySequence_Check(o)) raise(PyExc_IndexError, py_type_name(obj) + " index out of range");
  if (PyTuple_CheckExact(o) && i < PyTuple_GET_SIZE(o)) return nb::borrow(PyTuple_GET_ITEM(o, i));
  if (PyList_CheckExact(o) && i < PyList_GET_SIZE(o)) return nb::borrow(PyList_GET_ITEM(o, i));
  if (PySequence_Check(o) && !PyTuple_Check(o) && !PyList_Check(o)) {
    // By position, as NumPy reads a sequence: the (i+1)-th item its iteration gives. No more
    // than that is drawn, so an endless sequence ends too.
    nb::object it = nb::steal(PyObject_GetIter(o));
    if (!it.is_valid()) throw nb::python_error();
    for (Py_ssize_t k = 0;; ++k) {
      PyObject* x = PyIter_Next(it.ptr());
      if (!x) {
        if (PyErr_Occurred()) throw nb::python_error();
        raise(PyExc_IndexError, py_type_name(obj) + " index out of range");
      }
      nb::object item = nb::steal(x);
      if (k == i) return item;
    }
  }
  nb::object key = nb::steal(PyLong_FromSsize_t(i));
  if (!key.is_valid()) throw nb::python_error();
  return get_item(obj, key);
}

Py_ssize_t length(nb::handle obj) {
  const Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n < 0) throw nb::python_error();
  return n;
}

Py_ssize_t sequence_length(nb::handle obj) {
  PyObject* o = obj.ptr();
  if (!PySequence_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) return -1;
  const Py_ssize_t n = PyObject_Length(o);
  if (n < 0) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
  }
  return n;
}

nb::list as_list(nb::handle obj) {
  PyObject* l = PySequence_List(obj.ptr());
  if (!l) throw nb::python_error();
  return nb::steal<nb::list>(l);
}

nb::list float_list(std::span<const double> values) {
  PyObject* l = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (!l) throw nb::python_error();
  nb::list out = nb::steal<nb::list>(l);
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (!f) throw nb::python_error();
    PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), f);
  }
  return out;
}

void raise_str(nb::handle type, nb::handle msg) {
  PyErr_SetObject(type.ptr(), msg.ptr());
  throw nb::python_error();
}

}  // namespace kv::bind
