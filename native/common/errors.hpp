#pragma once
// Exceptions of the numerical C++. Each maps to one Python exception class at
// the binding boundary; module errors name their own class and its base.
#include <exception>
#include <string>

namespace kv {

enum class ErrKind {
  Value, Type, Key, Index, ZeroDivision, Overflow, Runtime, Assertion,
  LinAlg,  // numpy.linalg.LinAlgError, a ValueError
  Memory,
  Length,  // kelvane._errors.SeriesLengthError: a ValueError and an IndexError alike
};

// Base of every exception the numerical code throws or lets through.
// is(k) answers "would Python's except k catch it?".
class Error : public std::exception {
 public:
  Error(ErrKind kind, std::string msg) : kind_(kind), msg_(std::move(msg)) {}
  const char* what() const noexcept override { return msg_.c_str(); }
  const std::string& message() const noexcept { return msg_; }
  ErrKind kind() const noexcept { return kind_; }
  virtual bool is(ErrKind k) const noexcept {
    return k == kind_ || (kind_ == ErrKind::LinAlg && k == ErrKind::Value) ||
           (kind_ == ErrKind::Length && (k == ErrKind::Value || k == ErrKind::Index));
  }

 private:
  ErrKind kind_;
  std::string msg_;
};

#define KV_BUILTIN_ERROR(Name, Kind) \
  struct Name : Error {              \
    explicit Name(std::string m) : Error(ErrKind::Kind, std::move(m)) {} \
  };
KV_BUILTIN_ERROR(ValueError, Value)
KV_BUILTIN_ERROR(TypeError, Type)
KV_BUILTIN_ERROR(KeyError, Key)
KV_BUILTIN_ERROR(IndexError, Index)
KV_BUILTIN_ERROR(ZeroDivisionError, ZeroDivision)
KV_BUILTIN_ERROR(OverflowError, Overflow)
KV_BUILTIN_ERROR(RuntimeError, Runtime)
KV_BUILTIN_ERROR(AssertionError, Assertion)
KV_BUILTIN_ERROR(LinAlgError, LinAlg)
KV_BUILTIN_ERROR(MemoryError, Memory)
// A series shorter than the one it is read beside: caught by `except ValueError` and
// by `except IndexError` (the lookup past its end) alike.
KV_BUILTIN_ERROR(SeriesLengthError, Length)
#undef KV_BUILTIN_ERROR

// An error class of one module ("kelvane.core.stefan_front", "SafetyViolationError"),
// deriving from the builtin class of `base`. The Python face declares the class
// with kv::bind::declare_error; the translator finds it by module and name.
class ModuleError : public Error {
 public:
  ModuleError(ErrKind base, const char* module, const char* name, std::string msg)
      : Error(base, std::move(msg)), module_(module), name_(name) {}
  const char* module() const noexcept { return module_; }
  const char* name() const noexcept { return name_; }

 private:
  const char* module_;
  const char* name_;
};

// Declares `struct Cls : kv::ModuleError` for module path `Module` with builtin base `Base`.
#define KV_MODULE_ERROR(Cls, Base, Module)                                      \
  struct Cls : ::kv::ModuleError {                                              \
    explicit Cls(std::string m)                                                 \
        : ::kv::ModuleError(::kv::ErrKind::Base, Module, #Cls, std::move(m)) {} \
  };

// True when a Python `except ValueError` (or another kind) would catch `e`;
// foreign errors (a Python callback's exception wrapped by the bindings)
// answer through their own is().
inline bool is_error(const std::exception& e, ErrKind k) noexcept {
  auto* err = dynamic_cast<const Error*>(&e);
  return err && err->is(k);
}

// "float division": the interpreter's text for a float divided by exactly zero.
[[noreturn]] inline void throw_float_division() { throw ZeroDivisionError("float division"); }

// a / b, raising ZeroDivisionError("float division") when b is exactly zero.
inline double checked_div(double a, double b) {
  if (b == 0.0) throw_float_division();
  return a / b;
}

}  // namespace kv
