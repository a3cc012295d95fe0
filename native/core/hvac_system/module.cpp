// Python face of the part-load HVAC system model.
#include <nanobind/stl/string.h>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/members.hpp"
#include "core/hvac_system/hvac_system.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
using kv::hvac::HVACSystemModel;

NB_MODULE(hvac_system, m) {
  kb::init_module(m, "HVAC system energy models: part-load behaviour of chillers, boilers and heat pumps (part-load factor, COP at part load).");
  m.attr("__all__") = nb::make_tuple("HVACSystemModel");

  kb::NativeClass<HVACSystemModel> cls(m, "HVACSystemModel", "Part-load efficiency of an HVAC plant (EN 14825 cycling form).");
  cls.def("__init__",
           [](HVACSystemModel* self, nb::handle system_type, nb::handle rated_cop, nb::handle c,
              nb::handle temp_correction_k) {
             if (!PyUnicode_Check(system_type.ptr())) kb::raise_arg_type("system_type", "str", system_type);
             const double cop = kb::to_float(rated_cop, "rated_cop");
             const double cc = kb::to_float(c, "cycling_loss_coefficient");
             const double tk = kb::to_float(temp_correction_k, "temp_correction_k");
             new (self) HVACSystemModel(kb::to_text(system_type, "system_type"), cop, cc, tk);
           },
           nb::kw_only(), "system_type"_a.none() = "heat_pump", "rated_cop"_a.none() = 3.5,
           "cycling_loss_coefficient"_a.none() = 0.10, "temp_correction_k"_a.none() = 0.0,
           nb::sig("def __init__(self, *, system_type: str = 'heat_pump', rated_cop: float = 3.5, "
                   "cycling_loss_coefficient: float = 0.1, temp_correction_k: float = 0.0) -> None"),
           "A plant of `system_type` with its rated COP, the cycling-loss coefficient and a temperature "
           "correction in K.")
      .def("__repr__", [](const HVACSystemModel& s) {
        return kv::text::format_msg(
            "HVACSystemModel(system_type={!r}, rated_cop={}, cycling_loss_coefficient={}, temp_correction_k={})",
            s.system_type(), s.rated_cop(), s.cycling_loss_coefficient(), s.temp_correction_k());
      });
  kb::Members<HVACSystemModel>(cls)
      .signature("*, system_type: str = 'heat_pump', rated_cop: float = 3.5, cycling_loss_coefficient: float = 0.1, "
                 "temp_correction_k: float = 0.0")
      .def_prop_ro("system_type", "str", [](const HVACSystemModel& s) { return s.system_type(); },
                   "The plant type, as given.")
      .def_prop_ro("rated_cop", "float", &HVACSystemModel::rated_cop, "Rated COP at full load, kW/kW.")
      .def_prop_ro("cycling_loss_coefficient", "float", &HVACSystemModel::cycling_loss_coefficient,
                   "Cycling-loss coefficient c of the part-load factor, 0..1.")
      .def_prop_ro("temp_correction_k", "float", &HVACSystemModel::temp_correction_k,
                   "Temperature correction, K: the COP falls 2.5 % per kelvin, to 10 % at the least.")
      .def("part_load_factor", "self, plr: float -> float",
           [](const HVACSystemModel& s, nb::handle plr) { return s.part_load_factor(kb::to_float(plr, "plr")); },
           "Fraction of full-load input power at part-load ratio plr (clipped to [0, 1]).")
      .def("system_efficiency", "self, plr: float, t_out: float -> float",
           [](const HVACSystemModel& s, nb::handle plr, nb::handle t_out) {
             const double r = kb::to_float(plr, "plr"), t = kb::to_float(t_out, "t_out");
             return s.system_efficiency(r, t);
           },
           "Part-load COP at part-load ratio plr; 0.0 for plr <= 0 or NaN.");
}
