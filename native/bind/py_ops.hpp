#pragma once
// The interpreter's truth, membership and comparison operators on Python objects,
// raising the object's own error when the operation fails.
#include <string>
#include <utility>

#include "bind/bind.hpp"

namespace kv::bind {

// bool(obj)
bool truth(nb::handle obj);
// item in container
bool contains(nb::handle container, nb::handle item);
// a <op> b for op one of Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE, as a truth value
bool compare(nb::handle a, nb::handle b, int op);
// a, b = obj, with the interpreter's unpacking errors for other lengths.
std::pair<nb::object, nb::object> unpack2(nb::handle obj);
// obj[key], raising the object's own error (KeyError naming the key, ...).
nb::object get_item(nb::handle obj, nb::handle key);
nb::object get_item(nb::handle obj, const char* key);
// Raises type(msg) for a message the interpreter built (str.format on caller objects),
// so caller text reaches the message as it is, lone surrogates included.
[[noreturn]] void raise_str(nb::handle type, nb::handle msg);

}  // namespace kv::bind
