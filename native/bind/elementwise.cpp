#include "bind/elementwise.hpp"

#include "bind/py_ops.hpp"

namespace kv::bind {

nb::object scalar_or_array(nb::handle x, const char* name, const std::function<double(double)>& f) {
  PyObject* o = x.ptr();
  const bool array = PyList_Check(o) || PyTuple_Check(o) ||
                     is_instance(x, numpy().attr("ndarray"));
  if (!array) return nb::steal(PyFloat_FromDouble(f(to_float(x, name))));
  nb::object arr = numpy().attr("asarray")(x, "float64");
  std::vector<double> v = to_vector(arr);
  for (double& e : v) e = f(e);
  return to_numpy(std::move(v)).attr("reshape")(arr.attr("shape"));
}

}  // namespace kv::bind
