#pragma once
// The interpreter's truth, membership and comparison operators, item lookups, lengths,
// unpacking and list building on Python objects, raising the object's own error when
// the operation fails (a KeyError from a caller's __getitem__ stays that KeyError).
#include <array>
#include <span>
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
// isinstance(obj, cls)
bool is_instance(nb::handle obj, nb::handle cls);
// a, b = obj and a, b, c = obj, with the interpreter's unpacking errors for other lengths.
std::pair<nb::object, nb::object> unpack2(nb::handle obj);
std::array<nb::object, 3> unpack3(nb::handle obj);
// obj[key], raising the object's own error (KeyError naming the key, ...).
nb::object get_item(nb::handle obj, nb::handle key);
nb::object get_item(nb::handle obj, const char* key);
// Item i by position, as NumPy reads a sequence: of a tuple or list its own item, of
// any other sequence the (i+1)-th item its iteration gives (so a pandas Series, whose []
// looks labels up, reads as the list of its values; an object with __getitem__ alone is
// iterated through it), IndexError "<type> index out of range" when it ends before or i < 0; of
// anything else obj[i] (a mapping's key lookup, the object's own TypeError).
nb::object item_at(nb::handle obj, Py_ssize_t i);
// len(obj): TypeError for an object without a length, else what its __len__ raises.
Py_ssize_t length(nb::handle obj);
// len(obj) of a sequence read by position (a tuple, a list, an ndarray, a pandas Series), or -1
// for anything else: a number, text, a mapping, an object without a length (a 0-d array). A
// __len__ that fails otherwise than by TypeError raises its own error.
Py_ssize_t sequence_length(nb::handle obj);
// list(obj): a new list of the items of any iterable; the iterable's own errors pass through.
nb::list as_list(nb::handle obj);
// [float(v) for v in values] as a new list.
nb::list float_list(std::span<const double> values);
// Raises type(msg) for a message the interpreter built (str.format on caller objects),
// so caller text reaches the message as it is, lone surrogates included.
[[noreturn]] void raise_str(nb::handle type, nb::handle msg);

}  // namespace kv::bind
