// Python face of the vapour-compression cycles: the CoolProp-backed property
// state, the cycle classes, the CO2 pressure correlations and the GWP look-ups.
#include <nanobind/stl/string.h>

#include <memory>
#include <string>

#include "bind/bind.hpp"
#include "bind/py_ops.hpp"
#include "bind/import_name.hpp"
#include "bind/members.hpp"
#include "bind/raise_chained.hpp"
#include "core/chiller_loop/chiller_loop.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kc = kv::chiller;

namespace kv::bind {
// State points as a dict of label -> {"T", "P", "h", "s", "x"} (None where not evaluated).
template <>
struct Conv<kc::StatePoints> {
  using Opt = Conv<std::optional<double>>;
  static nb::object to_py(const kc::StatePoints& pts) {
    using SP = kc::StatePoint;
    static const DictFields<SP> kFields{{"T", &SP::T}, {"P", &SP::P}, {"h", &SP::h}, {"s", &SP::s}, {"x", &SP::x}};
    nb::dict out;
    for (const auto& [label, sp] : pts) out[nb::str(label.c_str(), label.size())] = kFields(sp);
    return out;
  }
  static kc::StatePoints from_py(nb::handle h) {
    kc::StatePoints pts;
    nb::dict d = nb::borrow<nb::dict>(nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))(h));
    for (auto [label, v] : d) {
      kc::StatePoint sp{Opt::from_py(v["T"]), Opt::from_py(v["P"]), Opt::from_py(v["h"]),
                        Opt::from_py(v["s"]), Opt::from_py(v["x"])};
      pts.emplace_back(kb::to_text(label, "label"), sp);
    }
    return pts;
  }
};
}  // namespace kv::bind

namespace {

constexpr const char* kModule = "kelvane.core.chiller_loop";

kb::Collaborators collaborator;  // looked up on this module when a call runs
nb::handle g_refrigerant_error;
kb::Record<kc::CycleResult>* g_cycle_result = nullptr;


using kb::get_item;

bool contains(nb::handle container, const char* item) {
  nb::str s(item);
  const int r = PySequence_Contains(container.ptr(), s.ptr());
  if (r < 0) throw nb::python_error();
  return r == 1;
}

nb::object equals(nb::handle a, const char* text) {
  nb::str s(text);
  PyObject* r = PyObject_RichCompare(a.ptr(), s.ptr(), Py_EQ);
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

bool truth(nb::handle obj) {
  const int t = PyObject_IsTrue(obj.ptr());
  if (t < 0) throw nb::python_error();
  return t == 1;
}

// CoolProp's AbstractState reached through its Python API: the bound methods
// and the input-pair constants are looked up once, when the cycle object is made.
//
// CoolProp 8.1 raises the built-in ValueError for every state it cannot
// evaluate (a failed flash in update(), a temperature above the numerical
// critical point, an unknown fluid when the state is created). The exception
// crosses the C++ as kv::bind::PythonError, for which
// kv::is_error(e, kv::ErrKind::Value) holds, and reaches the Python caller
// unchanged: a caller that catches ValueError around a solve (the heat-pump
// bin loop) skips such a point together with RefrigerantError.
class CoolPropState final : public kc::FluidState {
 public:
  explicit CoolPropState(nb::handle state)
      : update_(state.attr("update")),
        p_(state.attr("p")),
        T_(state.attr("T")),
        h_(state.attr("hmass")),
        s_(state.attr("smass")),
        Q_(state.attr("Q")),
        T_crit_(state.attr("T_critical")),
        p_crit_(state.attr("p_critical")),
        pairs_{collaborator("QT_INPUTS"), collaborator("PT_INPUTS"), collaborator("PSmass_INPUTS"),
               collaborator("HmassP_INPUTS")} {}

  void update(kc::InputPair pair, double a, double b) override {
    nb::object fa = nb::steal(PyFloat_FromDouble(a));
    nb::object fb = nb::steal(PyFloat_FromDouble(b));
    if (!fa.is_valid() || !fb.is_valid()) fail();
    PyObject* args[4] = {nullptr, pairs_[static_cast<int>(pair)].ptr(), fa.ptr(), fb.ptr()};
    PyObject* r = PyObject_Vectorcall(update_.ptr(), args + 1, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!r) fail();
    Py_DECREF(r);
  }
  double p() override { return read(p_); }
  double T() override { return read(T_); }
  double hmass() override { return read(h_); }
  double smass() override { return read(s_); }
  double Q() override { return read(Q_); }
  double T_critical() override { return read(T_crit_); }
  double p_critical() override { return read(p_crit_); }

  // Errors of the standard family end a saturation sweep; interrupts and exit requests do not.
  bool is_evaluation_failure(const std::exception& e) const override {
    if (auto* pe = dynamic_cast<const kb::PythonError*>(&e))
      return const_cast<kb::PythonError*>(pe)->error().matches(PyExc_Exception);
    return FluidState::is_evaluation_failure(e);
  }

 private:
  [[noreturn]] static void fail() { throw kb::PythonError(nb::python_error()); }

  static double read(const nb::object& method) {
    PyObject* r = PyObject_CallNoArgs(method.ptr());
    if (!r) fail();
    double v;
    if (PyFloat_CheckExact(r)) {
      v = PyFloat_AS_DOUBLE(r);
    } else {
      v = PyFloat_AsDouble(r);
      if (v == -1.0 && PyErr_Occurred()) {
        Py_DECREF(r);
        fail();
      }
    }
    Py_DECREF(r);
    return v;
  }

  nb::object update_, p_, T_, h_, s_, Q_, T_crit_, p_crit_;
  nb::object pairs_[4];  // in the order of kc::InputPair
};

void check_str(nb::handle h, const char* name) {
  kb::check_exact_type(h, reinterpret_cast<PyObject*>(&PyUnicode_Type), name, "str");
}

struct Cycle {
  std::string refrigerant;
  nb::object state;  // the AbstractState, created once per cycle object
  std::unique_ptr<CoolPropState> props;
};

// The refrigerant (exactly a str) with its AbstractState("HEOS", refrigerant);
// a fluid the library rejects raises RefrigerantError from the library's error.
Cycle make_cycle(nb::handle refrigerant, const char* hint) {
  check_str(refrigerant, "refrigerant");
  std::string name = kb::to_name(refrigerant, "refrigerant");
  nb::object factory = collaborator("AbstractState");
  nb::object state;
  try {
    // The name as converted: a text UTF-8 cannot hold reaches the library as its escapes, an unknown fluid.
    state = factory("HEOS", nb::str(name.data(), name.size()));
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_Exception)) throw;
    kb::raise_chained(g_refrigerant_error, "refrigerant '" + name + "' not supported by CoolProp HEOS" + hint, e);
  }
  auto props = std::make_unique<CoolPropState>(state);
  return Cycle{std::move(name), std::move(state), std::move(props)};
}

struct SubcriticalCycle : Cycle {};
struct TranscriticalCycle : Cycle {
  double p_crit = 0.0;
};

std::optional<double> optional_float(nb::handle h, const char* name) {
  if (h.is_none()) return std::nullopt;
  return kb::to_float(h, name);
}

// ------------------------------------------------------------------ GWP look-ups

nb::object gwp_table() {
  nb::object record = collaborator("load_standard")("gwp_limits");
  nb::object refrigerants = get_item(record.attr("data"), "refrigerants");
  return nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))(refrigerants);
}

// The table's entry for `refrigerant`; RefrigerantError naming every known refrigerant otherwise.
nb::object gwp_entry(nb::handle refrigerant) {
  check_str(refrigerant, "refrigerant");
  nb::object table = collaborator("_gwp_table")();
  const int found = PySequence_Contains(table.ptr(), refrigerant.ptr());
  if (found < 0) throw nb::python_error();
  if (!found) {
    nb::object names = nb::module_::import_("builtins").attr("sorted")(table);
    nb::object known = nb::str(", ").attr("join")(names);
    throw kc::RefrigerantError("refrigerant '" + kb::py_str(refrigerant) +
                               "' has no GWP entry; known: " + kb::py_str(known));
  }
  return get_item(table, refrigerant);
}

nb::object gwp(nb::handle refrigerant) {
  nb::object value = get_item(gwp_entry(refrigerant), "gwp");
  PyObject* f = PyNumber_Float(value.ptr());
  if (!f) throw nb::python_error();
  return nb::steal(f);
}

nb::object gwp_check(nb::handle refrigerant) {
  nb::object entry = gwp_entry(refrigerant);
  // EU F-gas: a ban or an exemption fails, except the low-GWP exemption.
  auto status = [&] { return get_item(entry, "eu_fgas_status"); };
  bool eu_ok = true;
  if (contains(status(), "banned") || contains(status(), "exempt")) eu_ok = truth(equals(status(), "exempt_low_gwp"));
  nb::object value = get_item(entry, "gwp");
  nb::object us_ok = equals(get_item(entry, "us_snap_status"), "acceptable");
  nb::dict out;
  out["refrigerant"] = refrigerant;
  out["gwp"] = value;
  out["eu_fgas_limit_ok"] = nb::bool_(eu_ok);
  out["us_snap_ok"] = us_ok;
  return out;
}

// ------------------------------------------------------------------ cycles

nb::object solve_subcritical(SubcriticalCycle& cycle, nb::handle T_evap, nb::handle T_cond, nb::handle superheat,
                             nb::handle subcooling, nb::handle eta_isentropic, nb::handle Q_evap,
                             nb::handle fan_power_kw, nb::handle pump_power_kw) {
  kc::SubcriticalInput in;
  in.T_evap = kb::to_float(T_evap, "T_evap");
  in.T_cond = kb::to_float(T_cond, "T_cond");
  in.superheat = kb::to_float(superheat, "superheat");
  in.subcooling = kb::to_float(subcooling, "subcooling");
  in.eta_isentropic = kb::to_float(eta_isentropic, "eta_isentropic");
  in.Q_evap = optional_float(Q_evap, "Q_evap");
  in.fan_power_kw = kb::to_float(fan_power_kw, "fan_power_kw");
  in.pump_power_kw = kb::to_float(pump_power_kw, "pump_power_kw");
  return g_cycle_result->to_py(kc::solve_subcritical(*cycle.props, cycle.refrigerant, in));
}

nb::object solve_transcritical(TranscriticalCycle& cycle, nb::handle T_evap, nb::handle T_gc_out, nb::handle P_high,
                               nb::handle superheat, nb::handle eta_isentropic, nb::handle ihx_effectiveness,
                               nb::handle Q_evap, nb::handle fan_power_kw, nb::handle pump_power_kw,
                               nb::handle pressure_method) {
  kc::TranscriticalInput in;
  in.T_evap = kb::to_float(T_evap);
  in.T_gc_out = kb::to_float(T_gc_out);
  in.P_high = optional_float(P_high, "P_high");
  in.superheat = kb::to_float(superheat);
  in.eta_isentropic = kb::to_float(eta_isentropic);
  in.ihx_effectiveness = kb::to_float(ihx_effectiveness);
  in.Q_evap = optional_float(Q_evap, "Q_evap");
  in.fan_power_kw = kb::to_float(fan_power_kw);
  in.pump_power_kw = kb::to_float(pump_power_kw);
  check_str(pressure_method, "pressure_method");
  in.pressure_method = kb::to_name(pressure_method, "pressure_method");
  return g_cycle_result->to_py(kc::solve_transcritical(*cycle.props, cycle.refrigerant, cycle.p_crit, in));
}

nb::dict ph_diagram_data(SubcriticalCycle& cycle, nb::handle result) {
  kc::SaturationDome dome = kc::saturation_dome(*cycle.props);
  nb::object h_liquid = kb::to_numpy(std::move(dome.h_liquid));
  nb::object h_vapor = kb::to_numpy(std::move(dome.h_vapor));
  nb::object p = kb::to_numpy(std::move(dome.p));

  static const char* const kPolyline[] = {"1", "2", "3", "4", "1"};
  nb::object points = result.attr("state_points");
  nb::list cycle_h, cycle_P;
  for (const char* label : kPolyline) cycle_h.append(get_item(get_item(points, label), "h"));
  for (const char* label : kPolyline) cycle_P.append(get_item(get_item(points, label), "P"));

  nb::dict liquid, vapor, polyline, out;
  liquid["h"] = h_liquid;
  liquid["P"] = p;
  vapor["h"] = h_vapor;
  vapor["P"] = p;
  polyline["h"] = cycle_h;
  polyline["P"] = cycle_P;
  out["refrigerant"] = cycle.refrigerant;
  out["saturated_liquid"] = liquid;
  out["saturated_vapor"] = vapor;
  out["cycle"] = polyline;
  return out;
}

// The members both cycles share: the refrigerant text.
template <class C>
kb::Members<C> refrigerant_members(nb::handle cls) {
  kb::Members<C> members(cls);
  members.def_prop_rw("refrigerant", "str", [](const C& c) { return c.refrigerant; },
                      [](C& c, nb::handle v) {
                        if (!PyUnicode_Check(v.ptr())) kb::raise_arg_type("refrigerant", "str", v);
                        c.refrigerant = kb::to_text(v, "refrigerant");
                      },
                      "The CoolProp name of the refrigerant, as given.");
  return members;
}

}  // namespace

NB_MODULE(chiller_loop, m) {
  kb::init_module(m, "Vapour-compression refrigeration cycles on CoolProp properties: subcritical and transcritical CO2 cycle solutions, the saturation dome and refrigerant GWP checks.", collaborator);

  kb::import_into(m, "dataclasses", {"dataclass"});
  kb::import_into(m, "typing", {"Any"});
  kb::import_into(m, "CoolProp.CoolProp", {"AbstractState", "HmassP_INPUTS", "PSmass_INPUTS", "PT_INPUTS",
                                           "QT_INPUTS"});
  kb::import_into(m, "kelvane.config.standards", {"load_standard"});

  g_refrigerant_error = kb::declare_error(m, "RefrigerantError", PyExc_ValueError,
                                          "Raised for unsupported refrigerants or unphysical cycle conditions.")
                            .release();

  using CR = kc::CycleResult;
  g_cycle_result = new kb::Record<CR>("CycleResult", kModule);
  g_cycle_result->field("refrigerant", &CR::refrigerant, "str")
      .field("state_points", &CR::state_points, "dict[str, dict[str, Any]]")
      .field("cop", &CR::cop, "float")
      .field("eer", &CR::eer, "float")
      .field("cooling_capacity_kw", &CR::cooling_capacity_kw, "float")
      .field("heating_capacity_kw", &CR::heating_capacity_kw, "float")
      .field("compressor_power_kw", &CR::compressor_power_kw, "float")
      .field("mass_flow_rate_kg_s", &CR::mass_flow_rate_kg_s, "float")
      .field("pressure_ratio", &CR::pressure_ratio, "float")
      .field("q_evap", &CR::q_evap, "float")
      .field("q_cond", &CR::q_cond, "float")
      .field("w_comp", &CR::w_comp, "float")
      .field("energy_balance_residual", &CR::energy_balance_residual, "float")
      .field("fan_power_kw", &CR::fan_power_kw, "float", kb::value(nb::float_(0.0)))
      .field("pump_power_kw", &CR::pump_power_kw, "float", kb::value(nb::float_(0.0)));
  g_cycle_result->build(m).attr("__doc__") = "Steady-state cycle solution (SI units throughout).";

  kb::def_function(m, "_gwp_table", "", [] { return gwp_table(); }, nb::dict(),
                   "The refrigerant table of the gwp_limits standards record (a new dict per call).");
  kb::def_function(m, "gwp", "refrigerant: str -> float", [](nb::handle r) { return gwp(r); }, nb::dict(),
                   "100-year GWP of `refrigerant` from the gwp_limits standards record.");
  kb::def_function(m, "gwp_check", "refrigerant: str -> dict[str, Any]", [](nb::handle r) { return gwp_check(r); }, nb::dict(),
                   "GWP of `refrigerant` with its EU F-gas and US SNAP verdicts.");

  auto vcc = kb::NativeClass<SubcriticalCycle>(m, "VaporCompressionCycle",
                                          "Steady-state vapor-compression cycle solver (subcritical).");
  vcc.def("__init__",
          [](SubcriticalCycle* self, nb::handle refrigerant) {
            new (self) SubcriticalCycle{make_cycle(refrigerant, "; use e.g. R32/R410A/R290/R134a/R1234yf")};
          },
          "refrigerant"_a.none(), nb::sig("def __init__(self, refrigerant: str) -> None"),
          "A cycle of the CoolProp fluid `refrigerant` (e.g. 'R32', 'R410A', 'R290').")
      .def_prop_ro("_state", [](const SubcriticalCycle& c) { return c.state; })
      .def("_h_sat_vapor",
           [](SubcriticalCycle& c, nb::handle t_c) { return kc::h_sat_vapor(*c.props, kb::to_float(t_c)); },
           "t_c"_a.none(), "Saturated-vapour enthalpy (J/kg) at t_c °C.")
      .def("_h_sat_liquid",
           [](SubcriticalCycle& c, nb::handle t_c) { return kc::h_sat_liquid(*c.props, kb::to_float(t_c)); },
           "t_c"_a.none(), "Saturated-liquid enthalpy (J/kg) at t_c °C.")
      .def("_p_at_t", [](SubcriticalCycle& c, nb::handle t_c) { return kc::p_at_t(*c.props, kb::to_float(t_c)); },
           "t_c"_a.none(), "Bubble-point saturation pressure (Pa) at t_c °C.");
  refrigerant_members<SubcriticalCycle>(vcc)
      .signature("refrigerant: str")
      .def("solve",
           "self, T_evap: float, T_cond: float, superheat: float = 5.0, subcooling: float = 5.0, "
           "eta_isentropic: float = 0.7, Q_evap: Optional[float] = None, fan_power_kw: float = 0.0, "
           "pump_power_kw: float = 0.0 -> CycleResult",
           solve_subcritical,
           "Solve one subcritical cycle (temperatures °C, superheat/subcooling K, Q_evap kW or None for 1 kg/s).")
      .def("ph_diagram_data", "self, result: CycleResult -> dict[str, Any]", &ph_diagram_data,
           "Saturation dome of the refrigerant and the cycle polyline 1-2-3-4-1 for a pressure-enthalpy diagram.");

  kb::def_function(
      m, "co2_optimal_pressure", "t_gc_out_c: float, t_evap_c: float = -5.0, t_air_c: Optional[float] = None, "
                                 "method: Literal[\"liao\", \"ge_tassou\", \"sawalha\", \"chen_gu\"] = 'liao' -> float",
      [](nb::handle t_gc_out_c, nb::handle t_evap_c, nb::handle t_air_c, nb::handle method) {
        const double t_gc = kb::to_float(t_gc_out_c);
        const double t_ev = kb::to_float(t_evap_c);
        const std::optional<double> t_air = optional_float(t_air_c, "t_air_c");
        check_str(method, "method");
        return kc::co2_optimal_pressure(t_gc, t_ev, t_air, kb::to_name(method, "method"));
      },
      nb::dict(), "Optimal CO2 gas-cooler pressure (bar) from the correlation `method`.");

  auto tc = kb::NativeClass<TranscriticalCycle>(
      m, "TranscriticalCycle", "Steady-state transcritical CO2 cycle solver (gas cooler, optional internal heat exchanger).");
  tc.def("__init__",
         [](TranscriticalCycle* self, nb::handle refrigerant) {
           Cycle cycle = make_cycle(refrigerant, "");
           const double p_crit = cycle.props->p_critical();
           new (self) TranscriticalCycle{std::move(cycle), p_crit};
         },
         "refrigerant"_a.none() = "R744", nb::sig("def __init__(self, refrigerant: str = 'R744') -> None"),
         "A transcritical cycle of the CoolProp fluid `refrigerant` (CO2 by default).")
      .def_prop_ro("_state", [](const TranscriticalCycle& c) { return c.state; })
      .def_prop_ro("_p_crit", [](const TranscriticalCycle& c) { return c.p_crit; });
  refrigerant_members<TranscriticalCycle>(tc)
      .signature("refrigerant: str = 'R744'")
      .def("solve",
           "self, T_evap: float, T_gc_out: float, P_high: Optional[float] = None, superheat: float = 5.0, "
           "eta_isentropic: float = 0.7, ihx_effectiveness: float = 0.0, Q_evap: Optional[float] = None, "
           "fan_power_kw: float = 0.0, pump_power_kw: float = 0.0, "
           "pressure_method: Literal['liao', 'ge_tassou', 'sawalha', 'chen_gu'] = 'liao' "
           "-> CycleResult",
           solve_transcritical,
           "Solve one transcritical cycle (temperatures °C, P_high Pa or None for the correlated optimum).");
}
