#pragma once
// Records: data classes made at module load from one field table
// (dataclasses.make_dataclass with defaults, default factories, frozen or not,
// methods and properties, __module__ set), converting to and from a C++ struct.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/matrix.hpp"

namespace kv::bind {

// Conversion of one field between its C++ member type and Python.
template <class M, class = void>
struct Conv {
  static nb::object to_py(const M& v) { return nb::cast(v); }
  static M from_py(nb::handle h) { return nb::cast<M>(h); }
};
template <>
struct Conv<std::string> {
  static nb::object to_py(const std::string& v) { return nb::str(v.data(), v.size()); }
  static std::string from_py(nb::handle h, const char* name = "value") { return to_text(h, name); }
};
template <>
struct Conv<double> {
  static nb::object to_py(double v) { return nb::steal(PyFloat_FromDouble(v)); }
  static double from_py(nb::handle h) { return to_float(h); }
};
template <>
struct Conv<bool> {
  static nb::object to_py(bool v) { return nb::borrow(v ? Py_True : Py_False); }
  static bool from_py(nb::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0) throw nb::python_error();
    return t == 1;
  }
};
template <>
struct Conv<std::vector<double>> {
  static nb::object to_py(const std::vector<double>& v) { return to_numpy(std::span<const double>(v)); }
  static std::vector<double> from_py(nb::handle h) { return to_vector(h); }
};
template <>
struct Conv<kv::RowMatrix> {
  static nb::object to_py(const kv::RowMatrix& m) {
    return to_numpy_2d(std::vector<double>(m.data), m.rows, m.cols);
  }
  static kv::RowMatrix from_py(nb::handle h) {
    std::vector<long long> shape;
    kv::RowMatrix m;
    m.data = to_vector(h, &shape);
    m.rows = shape.size() > 0 ? static_cast<size_t>(shape[0]) : 0;
    m.cols = shape.size() > 1 ? static_cast<size_t>(shape[1]) : 1;
    return m;
  }
};
template <>
struct Conv<nb::object> {
  static nb::object to_py(const nb::object& v) { return v.is_valid() ? v : nb::none(); }
  static nb::object from_py(nb::handle h) { return nb::borrow(h); }
};
// Conv<M>::from_py(h), passing the field name to converters that report it.
template <class M>
M conv_from_py(nb::handle h, const char* name) {
  if constexpr (requires { Conv<M>::from_py(h, name); }) return Conv<M>::from_py(h, name);
  else return Conv<M>::from_py(h);
}
template <class X>
struct Conv<std::optional<X>> {
  static nb::object to_py(const std::optional<X>& v) { return v ? Conv<X>::to_py(*v) : nb::none(); }
  static std::optional<X> from_py(nb::handle h, const char* name = "value") {
    if (h.is_none()) return std::nullopt;
    return conv_from_py<X>(h, name);
  }
};

// Default of a field: none (required), a value, or a factory called per record.
struct Default {
  nb::object value, factory;
};
inline Default required() { return {}; }
inline Default value(nb::object v) { return {std::move(v), nb::object()}; }
inline Default factory(nb::object f) { return {nb::object(), std::move(f)}; }
// Factories for a new empty list / dict per record.
Default new_list();
Default new_dict();

// Untyped part of a record type: the Python class and its field table.
class RecordBase {
 public:
  RecordBase(const char* name, const char* module) : name_(name), module_(module) {}
  nb::handle cls() const { return cls_; }
  const char* name() const { return name_; }
  // Creates the data class, sets it on module `m` and returns it.
  nb::object build(nb::module_& m);
  RecordBase& frozen(bool f = true) { frozen_ = f; return *this; }
  // Adds a method (a callable taking self first) or a read-only property.
  RecordBase& method(const char* name, nb::object fn);
  RecordBase& property(const char* name, nb::object fget);
  // Adds the method `name(params)` (params start with self) as a Python function with a real
  // signature; f receives every parameter as nb::handle.
  template <class F>
  RecordBase& def(const char* name, const char* params, F&& f, const char* doc = nullptr) {
    return method(name, method_function(module_, name_, name, params, std::forward<F>(f), nb::dict(), doc));
  }
  // Adds the read-only property `name` whose getter f(self) gives a `type` (annotation text).
  template <class F>
  RecordBase& def_property(const char* name, const char* type, F&& f, const char* doc = nullptr) {
    return property(name, getter_function(module_, name_, name, type, std::forward<F>(f), doc));
  }
  // A field known only to Python (not converted to the struct).
  RecordBase& py_field(const char* name, const char* type_text, Default d = {});
  bool is_instance(nb::handle obj) const { return cls_ && PyObject_IsInstance(obj.ptr(), cls_.ptr()) == 1; }
  // cls(*args) and cls(**kwargs)
  nb::object make(nb::handle args_tuple) const;
  nb::object make_kw(nb::handle kwargs) const;

 protected:
  struct PyField {
    const char* name;
    const char* type_text;
    Default dflt;
    int slot;  // index into the typed converters, -1 for Python-only fields
  };
  const char* name_;
  const char* module_;
  bool frozen_ = false;
  std::vector<PyField> fields_;
  std::vector<std::pair<const char*, nb::object>> methods_, properties_;
  nb::handle cls_;  // kept alive for the life of the process
};

template <class T>
class Record : public RecordBase {
 public:
  using RecordBase::RecordBase;

  template <class M>
  Record& field(const char* name, M T::*member, const char* type_text, Default d = {}) {
    fields_.push_back({name, type_text, std::move(d), static_cast<int>(to_.size())});
    to_.push_back([member](const T& v) { return Conv<M>::to_py(v.*member); });
    from_.push_back([member, name](T& v, nb::handle obj) {
      v.*member = conv_from_py<M>(obj.attr(name), name);
    });
    return *this;
  }
  Record& frozen(bool f = true) { RecordBase::frozen(f); return *this; }
  Record& method(const char* name, nb::object fn) { RecordBase::method(name, std::move(fn)); return *this; }
  Record& property(const char* name, nb::object fget) { RecordBase::property(name, std::move(fget)); return *this; }
  template <class F>
  Record& def(const char* name, const char* params, F&& f, const char* doc = nullptr) {
    RecordBase::def(name, params, std::forward<F>(f), doc);
    return *this;
  }
  template <class F>
  Record& def_property(const char* name, const char* type, F&& f, const char* doc = nullptr) {
    RecordBase::def_property(name, type, std::forward<F>(f), doc);
    return *this;
  }
  Record& py_field(const char* name, const char* type_text, Default d = {}) {
    RecordBase::py_field(name, type_text, std::move(d));
    return *this;
  }

  // A new record from the struct; Python-only fields take `extra` in table order, else their defaults.
  nb::object to_py(const T& v, std::initializer_list<nb::handle> extra = {}) const {
    nb::dict kw;
    auto it = extra.begin();
    for (const auto& f : fields_) {
      if (f.slot >= 0) kw[f.name] = to_[f.slot](v);
      else if (it != extra.end()) kw[f.name] = *it++;
    }
    return make_kw(kw);
  }
  // The struct from any object with the fields as attributes.
  T from_py(nb::handle obj) const {
    T v{};
    for (auto& f : from_) f(v, obj);
    return v;
  }

 private:
  std::vector<std::function<nb::object(const T&)>> to_;
  std::vector<std::function<void(T&, nb::handle)>> from_;
};

// A result dictionary's keys read from members of a C++ struct, in table order:
//   static const kb::DictFields<Figures> kFields{{"spread_c", &Figures::spread_c}, ...};
//   kFields.fill(out, figures);   // appends the keys to `out`
// Values convert as record fields do (double to float, bool, vectors to arrays, ...).
template <class T>
class DictFields {
 public:
  struct Entry {
    const char* key;
    std::function<nb::object(const T&)> get;
    template <class M>
    Entry(const char* k, M T::*member) : key(k), get([member](const T& v) { return Conv<M>::to_py(v.*member); }) {}
  };
  DictFields(std::initializer_list<Entry> entries) : entries_(entries) {}

  void fill(nb::dict& out, const T& v) const {
    for (const Entry& e : entries_) out[e.key] = e.get(v);
  }
  nb::dict operator()(const T& v) const {
    nb::dict out;
    fill(out, v);
    return out;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace kv::bind
