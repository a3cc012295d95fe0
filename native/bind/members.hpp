#pragma once
// Members of a class bound with nb::class_ (a C++ object behind each instance) as Python
// functions with real signatures, the way module functions, records and PlainClass methods
// are made: inspect.signature, help() and the stubs show their parameters, annotations and
// defaults, and the interpreter checks the call.
//
//   kb::Members<Solver> members(cls);
//   members.signature("length: float, n: int = 10")            // inspect.signature(cls)
//       .def("step", "self, T: NDArray[np.float64], dt: float -> StepResult",
//            [](const Solver& s, nb::handle T, nb::handle dt) { ... }, "One step.")
//       .def_prop_ro("length", "float", [](const Solver& s) { return s.length; }, "Length, m.");
//
// A method's f takes self first, as the C++ object (T&, const T&, or a member function of T)
// or as nb::handle; either way self is checked to be a T first (kb::self_as). Every other
// parameter arrives as nb::handle, in the order of `params`.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "bind/bind.hpp"
#include "bind/plain_class.hpp"

namespace kv::bind {

namespace detail {
// The call signature R(C&, A...) of a member function of C (call_sig, bind.hpp, for the rest).
template <class M> struct member_sig;
template <class C, class R, class... A> struct member_sig<R (C::*)(A...) const> { using type = R(const C&, A...); };
template <class C, class R, class... A> struct member_sig<R (C::*)(A...)> { using type = R(C&, A...); };
template <class F>
using method_sig_t = typename std::conditional_t<std::is_member_function_pointer_v<F>, member_sig<F>, call_sig<F>>::type;

// f(self, a...) as a function of (nb::handle self, a...) that checks self to be a T first.
template <class T, class F, class R, class Self, class... A>
auto with_self(F f, std::string cls, R (*)(Self, A...)) {
  return [f = std::move(f), cls = std::move(cls)](nb::handle self, A... a) -> R {
    T& obj = self_as<T>(self, cls.c_str());
    if constexpr (std::is_same_v<std::remove_cvref_t<Self>, nb::handle>) return std::invoke(f, self, std::forward<A>(a)...);
    else return std::invoke(f, obj, std::forward<A>(a)...);
  };
}
}  // namespace detail

template <class T>
class Members {
 public:
  explicit Members(nb::handle cls)
      : cls_(nb::borrow(cls)),
        name_(nb::cast<std::string>(cls.attr("__name__"))),
        module_(nb::cast<std::string>(cls.attr("__module__"))) {}

  // The method `name(params)`, params starting with self.
  template <class F>
  Members& def(const char* name, const char* params, F&& f, const char* doc = nullptr, nb::dict extra = nb::dict()) {
    cls_.attr(name) = method(name, params, std::forward<F>(f), extra, doc);
    return *this;
  }
  // A static method `name(params)`: f receives every parameter as nb::handle.
  template <class F>
  Members& def_static(const char* name, const char* params, F&& f, const char* doc = nullptr,
                      nb::dict extra = nb::dict()) {
    cls_.attr(name) = static_method(
        method_function(module_.c_str(), name_.c_str(), name, params, std::forward<F>(f), extra, doc));
    return *this;
  }
  // A read-only property whose getter f(self) gives a `type` (annotation text).
  template <class G>
  Members& def_prop_ro(const char* name, const char* type, G&& get, const char* doc = nullptr) {
    cls_.attr(name) = kv::bind::property(getter(name, type, std::forward<G>(get), doc));
    return *this;
  }
  // A property whose setter set(self, value) takes what the getter gives.
  template <class G, class S>
  Members& def_prop_rw(const char* name, const char* type, G&& get, S&& set, const char* doc = nullptr) {
    const std::string params = std::string("self, value: ") + type + " -> None";
    nb::object fset = method(name, params.c_str(), std::forward<S>(set), nb::dict(), nullptr);
    cls_.attr(name) = kv::bind::property(getter(name, type, std::forward<G>(get), doc), fset);
    return *this;
  }
  // The overloads of the method or static method `name` defined before (add_overloads): for a
  // method each `params` text starts with self.
  Members& overloads(const char* name, const std::vector<std::string>& params) {
    add_overloads(cls_.attr(name), params);  // read from the class: the function itself
    return *this;
  }
  // The constructor's parameters (without self) for inspect.signature(cls).
  Members& signature(const char* params) {
    set_signature(cls_, params);
    return *this;
  }

 private:
  // f with self checked to be a T first.
  template <class F>
  auto self_checked(F&& f) const {
    using D = std::decay_t<F>;
    return detail::with_self<T>(D(std::forward<F>(f)), name_, static_cast<detail::method_sig_t<D>*>(nullptr));
  }
  template <class F>
  nb::object method(const char* name, const char* params, F&& f, nb::dict extra, const char* doc) {
    return method_function(module_.c_str(), name_.c_str(), name, params, self_checked(std::forward<F>(f)), extra, doc);
  }
  template <class G>
  nb::object getter(const char* name, const char* type, G&& get, const char* doc) {
    return getter_function(module_.c_str(), name_.c_str(), name, type, self_checked(std::forward<G>(get)), doc);
  }
  nb::object cls_;
  std::string name_, module_;
};

}  // namespace kv::bind
