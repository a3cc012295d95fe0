#pragma once
// Cyclic garbage collection of a nanobind class whose C++ object keeps Python objects
// (a model callable, the materials of a solver, an ambient function): the type's
// tp_traverse and tp_clear slots.
//
// The collector can meet an instance whose C++ object was never constructed. Python
// allocates the instance before __init__ runs; when the C++ constructor throws, nanobind
// leaves it allocated and unconstructed (its destructor will not run), and it lives on for
// as long as something holds it: the frame of a subclass's __init__ that called
// super().__init__ (or the checked mode's Python __init__), itself held by the traceback of
// the error. The storage then holds what the failed constructor left behind: the members
// built before the throw were destroyed by the unwinding, and a destroyed nb::object still
// holds the pointer whose reference it has released. Visiting that storage reads objects
// that may be gone; clearing it releases the caller's object a second time, which frees it
// while the caller still holds it. So both slots touch the C++ object only once nanobind
// has marked it constructed (nb::inst_ready): until then it holds no reference.
#include "bind/bind.hpp"

namespace kv::bind {

// GcSlots<T, visit, clear>::slots, given to nb::class_<T> as nb::type_slots(...):
//   int visit(const T&, visitproc visit, void* arg)  Py_VISIT of every Python object that
//                                                    the C++ object holds a reference to;
//   void clear(T&)                                   drops those references, leaving an
//                                                    object that can still be destroyed.
template <class T, auto Visit, auto Clear>
struct GcSlots {
  static int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    return Visit(*nb::inst_ptr<T>(self), visit, arg);
  }
  static int clear(PyObject* self) {
    if (nb::inst_ready(self)) Clear(*nb::inst_ptr<T>(self));
    return 0;
  }
  inline static PyType_Slot slots[] = {
      {Py_tp_traverse, reinterpret_cast<void*>(&traverse)}, {Py_tp_clear, reinterpret_cast<void*>(&clear)}, {0, nullptr}};
};

}  // namespace kv::bind
