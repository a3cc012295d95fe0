// Python face of the ASHRAE 62.1 ventilation rates.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "core/ventilation/ventilation.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kvv = kv::ventilation;

namespace {

// Category names as Python texts, in table order.
std::vector<nb::object>& category_names() {
  static std::vector<nb::object>* names = [] {
    auto* v = new std::vector<nb::object>();
    for (const kvv::Category& c : kvv::occupancy_categories()) v->push_back(nb::str(c.name));
    return v;
  }();
  return *names;
}

// The category equal to `category` (any object, compared by ==), else KeyError(category).
const kvv::Category& lookup(nb::handle category) {
  const auto cats = kvv::occupancy_categories();
  const auto& names = category_names();
  for (size_t i = 0; i < cats.size(); ++i) {
    int eq = PyObject_RichCompareBool(category.ptr(), names[i].ptr(), Py_EQ);
    if (eq < 0) throw nb::python_error();
    if (eq == 1) return cats[i];
  }
  // KeyError(category) itself: a None value would otherwise mean "no argument".
  nb::object err = nb::steal(PyObject_CallOneArg(PyExc_KeyError, category.ptr()));
  if (!err.is_valid()) throw nb::python_error();
  PyErr_SetObject(PyExc_KeyError, err.ptr());
  throw nb::python_error();
}

// The category's rates, as the result dictionaries give them.
const kb::DictFields<kvv::Category> kRates{{"rp_l_s_person", &kvv::Category::rp_l_s_person},
                                           {"ra_l_s_m2", &kvv::Category::ra_l_s_m2}};

}  // namespace

NB_MODULE(ventilation, m) {
  kb::init_module(m, "ASHRAE 62.1 breathing-zone outdoor air and the people term of demand-controlled ventilation, in L/s and m³/h.");
  m.attr("__all__") = nb::make_tuple("OCCUPANCY_CATEGORIES", "load_ventilation_standard",
                                     "breathing_zone_outdoor_air", "dcv_people_term_l_s");

  nb::dict table;
  for (const kvv::Category& c : kvv::occupancy_categories())
    table[c.name] = nb::make_tuple(c.rp_l_s_person, c.ra_l_s_m2);
  m.attr("OCCUPANCY_CATEGORIES") = table;

  kb::def_function(m, "load_ventilation_standard", "category: str -> dict[str, Any]", [](nb::handle category) {
    const kvv::Category& c = lookup(category);
    nb::dict d;
    d["occupancy_category"] = category;
    kRates.fill(d, c);
    return d;
  }, nb::dict(), "ASHRAE 62.1 people rate (L/s per person) and area rate (L/s per m²) of an occupancy category.");

  kb::def_function(m, "breathing_zone_outdoor_air", "category: str, people: float, area: float -> dict[str, Any]",
                   [](nb::handle category, nb::handle people, nb::handle area) {
    const kvv::Category& c = lookup(category);
    const double p = kb::to_float(people, "people"), a = kb::to_float(area, "area");
    const kvv::BreathingZone b = kvv::breathing_zone(c, p, a);
    nb::dict d;
    d["occupancy_category"] = category;
    kRates.fill(d, c);
    using B = kvv::BreathingZone;
    static const kb::DictFields<B> kFlows{{"people_term_l_s", &B::people_term_l_s},
                                          {"area_term_l_s", &B::area_term_l_s},
                                          {"breathing_zone_flow_l_s", &B::flow_l_s},
                                          {"breathing_zone_flow_m3_h", &B::flow_m3_h}};
    kFlows.fill(d, b);
    return d;
  }, nb::dict(), "Breathing-zone outdoor air Vbz = Rp·Pz + Ra·Az of `people` persons on `area` m², in L/s and m³/h.");

  kb::def_function(m, "dcv_people_term_l_s", "occupants_now: float, design_occupants: float, rp: float -> float",
                   [](nb::handle occupants_now, nb::handle design_occupants, nb::handle rp) {
    const double now = kb::to_float(occupants_now, "occupants_now"),
                 design = kb::to_float(design_occupants, "design_occupants"), r = kb::to_float(rp, "rp");
    return kvv::dcv_people_term_l_s(now, design, r);
  }, nb::dict(), "People term of the demand-controlled flow, L/s: rp times the occupants present, capped at the design.");
}
