#pragma once
// For the Python faces of the annual-energy modules: the hourly series of a loads
// dictionary as numpy.asarray(obj, dtype=float) gives them, one float per hour.
#include <vector>

#include "bind/bind.hpp"

namespace kv::energy::py {
namespace nb = nanobind;
using namespace nb::literals;

// The values of numpy.asarray(obj, dtype=float) (the conversion's own errors pass
// through); `dims` receives its number of dimensions. Rows of several values are no
// hourly values: TypeError "only length-1 arrays can be converted to Python scalars".
inline std::vector<double> series_values(nb::handle obj, long* dims) {
  // A list of floats (what the loads step returns) converts to exactly its values:
  // read them directly; anything else goes through NumPy.
  if (PyList_CheckExact(obj.ptr())) {
    const Py_ssize_t n = PyList_GET_SIZE(obj.ptr());
    std::vector<double> v(static_cast<size_t>(n));
    Py_ssize_t i = 0;
    for (; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(obj.ptr(), i);
      if (!PyFloat_CheckExact(item)) break;
      v[static_cast<size_t>(i)] = PyFloat_AS_DOUBLE(item);
    }
    if (i == n) {
      *dims = 1;
      return v;
    }
  }
  nb::object arr = kv::bind::numpy().attr("asarray")(obj, "dtype"_a = "float64");
  *dims = nb::cast<long>(arr.attr("ndim"));
  std::vector<long long> shape;
  std::vector<double> v = kv::bind::to_vector(arr, &shape);
  if (*dims > 1 && shape[0] > 0 && v.size() != static_cast<size_t>(shape[0]))
    kv::bind::raise(PyExc_TypeError, "only length-1 arrays can be converted to Python scalars");
  return v;
}

// A series whose length is the number of hours walked: a 0-d array has none
// (TypeError "len() of unsized object").
inline std::vector<double> hourly_series(nb::handle obj) {
  long dims = 0;
  std::vector<double> v = series_values(obj, &dims);
  if (dims == 0) kv::bind::raise(PyExc_TypeError, "len() of unsized object");
  return v;
}

// A series read at the hours 0 .. n_read − 1: a 0-d array cannot be indexed (IndexError)
// unless no hour is read; then its one value stands as the series.
inline std::vector<double> indexed_series(nb::handle obj, size_t n_read) {
  long dims = 0;
  std::vector<double> v = series_values(obj, &dims);
  if (dims == 0 && n_read > 0)
    kv::bind::raise(PyExc_IndexError, "too many indices for array: array is 0-dimensional, but 1 were indexed");
  return v;
}

}  // namespace kv::energy::py
