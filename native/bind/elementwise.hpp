#pragma once
// Functions of one real applied element by element, as NumPy ufuncs are called:
// a number gives a float, a sequence of numbers (ndarray, list, tuple, pandas Series, ...) a
// float64 ndarray of its shape.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bind/bind.hpp"

namespace kv::bind {

// True when x is read element by element, as NumPy converts it to an array: any sequence
// that is not text (a list, a tuple, an ndarray, a pandas Series, a range). Numbers, NumPy
// scalars among them, and text are read as one value.
bool reads_as_array(nb::handle x);

// f(x) for a number x (converted by the float protocol, a failure naming `name`), or
// numpy.asarray(x, float64) with f applied to every element, reshaped to x's shape.
nb::object scalar_or_array_of(nb::handle x, const char* name, const std::function<double(double)>& f);

// The same; a float, the common call, goes to f directly, without the detour through
// std::function.
template <class F>
nb::object scalar_or_array(nb::handle x, const char* name, F&& f) {
  PyObject* o = x.ptr();
  if (PyFloat_CheckExact(o)) return nb::steal(PyFloat_FromDouble(f(PyFloat_AS_DOUBLE(o))));
  return scalar_or_array_of(x, name, std::function<double(double)>(std::forward<F>(f)));
}

// The annotation of such a function's element-wise parameter: a number, or numbers nested in
// sequences to any depth, a NumPy array or an object NumPy reads through __array__
// (NestedRealArrayLike of kelvane._typing).
inline constexpr const char* kElementwiseAnnotation = "float | NestedRealArrayLike";

// Its overloads for type checkers (add_overloads), the parameter `param` after the parameter text
// `before` ("self, " for a method): a number, NumPy's real scalars among them, gives a float;
// the rest a float64 array.
std::vector<std::string> elementwise_overloads(const std::string& param, const std::string& before = "");

// The names the annotation and the overloads use: the `extra` names of the function and of its
// overloads.
nb::dict elementwise_names();

}  // namespace kv::bind
