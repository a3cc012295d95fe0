#pragma once
// For the Python faces of the annual-energy modules: an hourly series of a loads
// dictionary as numpy.asarray(obj, dtype=float) gives it, read as one float per hour.
#include <vector>

#include "bind/bind.hpp"

namespace kv::energy::py {
namespace nb = nanobind;

// The values of numpy.asarray(obj, dtype=float), one per hour (the conversion's own
// errors pass through). A 0-d result has no length (TypeError "len() of unsized
// object"); rows of several values are no hourly values (TypeError "only length-1
// arrays can be converted to Python scalars").
inline std::vector<double> hourly_series(nb::handle obj) {
  std::vector<long long> shape;
  std::vector<double> v = kv::bind::to_vector(obj, &shape);
  if (shape.empty()) kv::bind::raise(PyExc_TypeError, "len() of unsized object");
  if (shape.size() > 1 && shape[0] > 0 && v.size() != static_cast<size_t>(shape[0]))
    kv::bind::raise(PyExc_TypeError, "only length-1 arrays can be converted to Python scalars");
  v.resize(static_cast<size_t>(shape[0]));
  return v;
}

}  // namespace kv::energy::py
