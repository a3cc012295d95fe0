#include "bind/elementwise.hpp"

#include "bind/py_ops.hpp"

namespace kv::bind {

bool reads_as_array(nb::handle x) {
  PyObject* o = x.ptr();
  if (PyList_Check(o) || PyTuple_Check(o)) return true;
  if (PyFloat_Check(o) || PyLong_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o))
    return false;
  return PySequence_Check(o) == 1;
}

nb::object scalar_or_array_of(nb::handle x, const char* name, const std::function<double(double)>& f) {
  if (!reads_as_array(x)) return nb::steal(PyFloat_FromDouble(f(to_float(x, name))));
  nb::object arr = numpy().attr("asarray")(x, "float64");
  std::vector<double> v = to_vector(arr);
  for (double& e : v) e = f(e);
  return to_numpy(std::move(v)).attr("reshape")(arr.attr("shape"));
}

std::vector<std::string> elementwise_overloads(const std::string& param, const std::string& before) {
  return {before + param + ": float | np.bool | np.integer[Any] | np.floating[Any] -> float",
          before + param + ": NestedRealArrayLike -> NDArray[np.float64]"};
}

nb::dict elementwise_names() {
  nb::dict names;
  names["NestedRealArrayLike"] = nb::module_::import_("kelvane._typing").attr("NestedRealArrayLike");
  return names;
}

}  // namespace kv::bind
