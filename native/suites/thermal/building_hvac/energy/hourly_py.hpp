#pragma once
// For the Python faces of the annual-energy modules: the hourly series of a loads
// dictionary as numpy.asarray(obj, dtype=float) gives them, one float per hour.
#include <utility>
#include <vector>

#include "bind/bind.hpp"

namespace kv::energy::py {
namespace nb = nanobind;
using namespace nb::literals;

// numpy.asarray(obj, dtype=float) as the walks read it: its values, its number of
// dimensions and, for more than one dimension, the array itself (the conversion's own
// errors pass through).
struct Series {
  std::vector<double> values;
  long dims = 1;
  long long rows = 0;
  nb::object array;
};

inline Series series_values(nb::handle obj) {
  Series s;
  // A list of floats (what the loads step returns) converts to exactly its values:
  // read them directly; anything else goes through NumPy.
  if (PyList_CheckExact(obj.ptr())) {
    const Py_ssize_t n = PyList_GET_SIZE(obj.ptr());
    s.values.resize(static_cast<size_t>(n));
    Py_ssize_t i = 0;
    for (; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(obj.ptr(), i);
      if (!PyFloat_CheckExact(item)) break;
      s.values[static_cast<size_t>(i)] = PyFloat_AS_DOUBLE(item);
    }
    if (i == n) {
      s.rows = n;
      return s;
    }
  }
  nb::object arr = kv::bind::numpy().attr("asarray")(obj, "dtype"_a = "float64");
  s.dims = nb::cast<long>(arr.attr("ndim"));
  std::vector<long long> shape;
  s.values = kv::bind::to_vector(arr, &shape);
  s.rows = s.dims == 0 ? 0 : shape[0];
  if (s.dims > 1) s.array = arr;
  return s;
}

// The first `n_read` entries are read as hourly floats: a row of a deeper array is no
// float, and float() of the first row read raises NumPy's own TypeError.
inline void check_rows(const Series& s, long long n_read) {
  if (s.dims <= 1 || n_read <= 0 || s.rows <= 0) return;
  nb::object first = nb::steal(PySequence_GetItem(s.array.ptr(), 0));
  if (!first.is_valid()) throw nb::python_error();
  nb::object f = nb::steal(PyNumber_Float(first.ptr()));
  if (!f.is_valid()) throw nb::python_error();
  if (s.values.size() != static_cast<size_t>(s.rows))
    kv::bind::raise(PyExc_TypeError, "only 0-dimensional arrays can be converted to Python scalars");
}

// A series whose length is the number of hours walked: a 0-d array has none
// (TypeError "len() of unsized object").
inline std::vector<double> hourly_series(nb::handle obj) {
  Series s = series_values(obj);
  if (s.dims == 0) kv::bind::raise(PyExc_TypeError, "len() of unsized object");
  check_rows(s, s.rows);
  return std::move(s.values);
}

// A series read at the hours 0 .. n_read − 1: a 0-d array cannot be indexed (IndexError)
// unless no hour is read; then its one value stands as the series.
inline std::vector<double> indexed_series(nb::handle obj, size_t n_read) {
  Series s = series_values(obj);
  if (s.dims == 0 && n_read > 0)
    kv::bind::raise(PyExc_IndexError, "too many indices for array: array is 0-dimensional, but 1 were indexed");
  check_rows(s, static_cast<long long>(n_read));
  return std::move(s.values);
}

}  // namespace kv::energy::py
