#pragma once
// For other modules' Python faces: the envelope component's own argument
// conversions, so a schedule or a construction means the same thing everywhere.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "bind/bind.hpp"
#include "bind/py_ops.hpp"
#include "core/building_envelope/building_envelope.hpp"

namespace kv::envelope::py {
namespace nb = nanobind;

// The C++ construction behind a kelvane.core.building_envelope.Construction, else
// TypeError "construction must be a Construction, got {type}".
inline const Construction& as_construction(nb::handle obj) {
  if (!nb::isinstance<Construction>(obj))
    kv::bind::raise(PyExc_TypeError, "construction must be a Construction, got " + kv::bind::py_type_name(obj));
  return nb::cast<const Construction&>(obj);
}

// The C++ construction behind obj when it is the package's own Construction, else nullptr.
inline const Construction* native_construction(nb::handle obj) {
  const Construction* p = nullptr;
  if (!obj.is_valid() || obj.is_none() || !nb::try_cast<const Construction*>(obj, p)) return nullptr;
  return p;
}

// A schedule argument: a template name (str), or a sequence of 24 or 168 fractions
// each read as a float; any other object is a TypeError.
inline Schedule schedule_of(nb::handle t) {
  PyObject* o = t.ptr();
  if (PyUnicode_Check(o)) return Schedule::named(kv::bind::to_name(t, "schedule_template"));
  if (PySequence_Check(o) && !PyBytes_Check(o) && !PyByteArray_Check(o)) {
    std::vector<double> f;
    for (nb::handle item : nb::iter(t)) f.push_back(kv::bind::to_float(item, "schedule_template"));
    return Schedule::fractions(std::move(f));
  }
  kv::bind::raise(PyExc_TypeError,
                  "schedule_template must be a template name or a list of 24 or 168 fractions, got " +
                      kv::bind::py_type_name(t));
}

// The lighting fraction of an hour of the year under a schedule: the "lighting" gain of
// internal_loads divided by 10. From the C++ schedule of `schedule_template` when `native`
// (the caller found `env` to be the package's own EnvelopeModel), else from
// env.internal_loads(schedule_template, hour) called through Python at each hour.
inline std::function<double(long long)> lighting_fraction(nb::handle env, nb::handle schedule_template,
                                                          bool native) {
  if (native) {
    auto schedule = std::make_shared<const Schedule>(schedule_of(schedule_template));
    return [schedule](long long hour) { return internal_loads(*schedule, hour).lighting / 10.0; };
  }
  nb::object fn = env.attr("internal_loads");
  nb::object tpl = nb::borrow(schedule_template);
  return [fn, tpl](long long hour) {
    return kv::bind::guarded([&] {
      return kv::bind::to_float(kv::bind::get_item(fn(tpl, nb::int_(hour)), "lighting")) / 10.0;
    });
  };
}

}  // namespace kv::envelope::py
