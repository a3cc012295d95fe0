#pragma once
// Native callables of kelvane.core.stefan_front that any extension can create:
// a safety-check predicate and a mass-transfer model. When the front solver
// finds one of these as a SafetyCheck's check_fn or as an InterfaceCondition's
// mass_transfer_model it runs the C++ function without a Python call. The
// types are registered by kelvane.core.stefan_front, which must be imported
// before make_native_check / make_native_mass_transfer are used.
#include "bind/bind.hpp"
#include "core/stefan_front/stefan_front.hpp"

namespace kv::sf::py {
namespace nb = nanobind;

// Python type `_NativeCheck`: callable with (profile, x, t), returning whether the state is safe.
struct NativeCheck {
  CheckFunction fn;
};

// Python type `_NativeMassTransfer`: callable with (T_int, P_chamber, X), returning kg/(m²·s).
struct NativeMassTransfer {
  MassTransferModel fn;
};

inline nb::object make_native_check(CheckFunction fn) {
  return nb::cast(NativeCheck{std::move(fn)}, nb::rv_policy::move);
}

inline nb::object make_native_mass_transfer(MassTransferModel fn) {
  return nb::cast(NativeMassTransfer{std::move(fn)}, nb::rv_policy::move);
}

// The C++ function of `obj` when type(obj) is exactly the native type, else nullptr.
inline const CheckFunction* exact_native_check(nb::handle obj) {
  static nb::handle t;
  if (!t) t = nb::type<NativeCheck>();
  if (!t || reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) != t.ptr()) return nullptr;
  return &nb::inst_ptr<NativeCheck>(obj)->fn;
}

inline const MassTransferModel* exact_native_mass_transfer(nb::handle obj) {
  static nb::handle t;
  if (!t) t = nb::type<NativeMassTransfer>();
  if (!t || reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) != t.ptr()) return nullptr;
  return &nb::inst_ptr<NativeMassTransfer>(obj)->fn;
}

}  // namespace kv::sf::py
