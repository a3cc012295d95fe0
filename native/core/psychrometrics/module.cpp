// Python face of the moist-air properties, moist-air states and comfort index.
// Each call computes with the module constants as it finds them on the module.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/raise_chained.hpp"
#include "common/text.hpp"
#include "core/psychrometrics/psychrometrics.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace psy = kv::psychrometrics;

namespace {

// Null until the module initialiser creates the record; state_to_py dereferences it without a
// test, so nothing may convert a state before that.
kb::Record<psy::State>* state_record = nullptr;

nb::object py_float(double x) { return nb::steal(PyFloat_FromDouble(x)); }

// Runs f(); a failed wet-bulb solve is raised from the value error that stopped it.
template <class F>
auto chaining_cause(F&& f) {
  try {
    return f();
  } catch (const psy::WetBulbError& e) {
    // The cause is first set as the pending Python error, because nb::python_error takes its
    // content from there and clears the indicator. raise_chained can then raise the outer message
    // with that object as its cause.
    PyErr_SetString(PyExc_ValueError, e.cause().c_str());
    nb::python_error cause;
    kb::raise_chained(PyExc_ValueError, e.message(), cause);
  }
}

nb::object state_to_py(const psy::State& s) { return state_record->to_py(s); }

using SC = psy::SatCoeffs;
// Pairs each dictionary key with its struct member, for writing the compiled coefficients out as
// Python dicts. Reading them back goes through coeff and names.coeff instead, so a changed key has
// to be changed in both places.
const kb::DictFields<SC> coeff_table{{"C8", &SC::c8},   {"C9", &SC::c9},   {"C10", &SC::c10}, {"C11", &SC::c11},
                                     {"C12", &SC::c12}, {"C13", &SC::c13}, {"C14", &SC::c14}};

// Names the functions look up in the module's namespace when they run.
struct Names {
  // The brace list in the module initialiser fills these members by position. A name added or
  // moved here must be added or moved there too, or lookups silently read another constant.
  PyObject *r_dry_air, *ratio_mw, *cp_air, *cp_vapour, *hvap0, *sat_liquid, *sat_ice, *hfg, *clo, *met;
  PyObject* coeff[7];  // "C8" ... "C14"
};
Names names;
PyObject* module_dict = nullptr;  // the module's namespace (borrowed; the module lives on)

PyObject* intern(const char* text) {
  // Interning returns a new reference to a shared string whose hash is kept, which makes the
  // repeated dictionary lookups cheap.
  PyObject* s = PyUnicode_InternFromString(text);
  if (!s) throw nb::python_error();
  return s;  // kept for the life of the process
}

// The value bound to `name` in the module now, as a global is read when a function runs.
nb::handle global(PyObject* name) {
  // The result is a borrowed reference. Null without a pending error means the name was deleted
  // from the module and becomes a NameError; null with a pending error is a failed lookup, and
  // that error is passed on unchanged.
  PyObject* v = PyDict_GetItemWithError(module_dict, name);
  if (!v) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw nb::python_error();
  }
  return v;
}

// The conversion happens on every call, so a constant rebound from Python takes effect at the next
// call, and one that is not a number is reported only by functions that use it.
double float_global(PyObject* name) { return kb::to_float(global(name)); }

void check_coeff_table(nb::handle coeffs) {
  // Dict subclasses pass this test; coeff handles them on its slower path.
  if (!PyDict_Check(coeffs.ptr())) kb::raise_arg_type("coeffs", "dict", coeffs);
}

// coeffs["C8"] (i = 0) ... coeffs["C14"] (i = 6) as a float.
double coeff(nb::handle coeffs, int i) {
  PyObject* key = names.coeff[i];
  // A plain dict has no overridden lookup, so it can be read directly with a borrowed reference.
  // The missing key itself is the argument of the KeyError, as in a Python subscript.
  if (PyDict_CheckExact(coeffs.ptr())) {
    PyObject* v = PyDict_GetItemWithError(coeffs.ptr(), key);  // borrowed
    if (!v) {
      if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
      throw nb::python_error();
    }
    return kb::to_float(v);
  }
  PyObject* v = PyObject_GetItem(coeffs.ptr(), key);  // a subclass may define __missing__
  if (!v) throw nb::python_error();
  // PyObject_GetItem returned a new reference; the owning object releases it even when to_float
  // throws.
  nb::object o = nb::steal(v);
  return kb::to_float(o);
}

// The seven coefficients of a dictionary, looked up in term order.
psy::SatCoeffs coeffs_from_py(nb::handle coeffs) {
  check_coeff_table(coeffs);
  double c[7];
  // Going from C8 upwards decides which fault is reported: with both C9 and C12 missing, the
  // KeyError names C9.
  for (int i = 0; i < 7; ++i) c[i] = coeff(coeffs, i);
  return {c[0], c[1], c[2], c[3], c[4], c[5], c[6]};
}

// c0, c1, c2, c3 = _HFG_COEFFS
void unpack_hfg(nb::handle obj, double (&out)[4]) {
  // Keeps the sequence alive while its items are read through borrowed references below.
  nb::object hold;
  if (PyTuple_Check(obj.ptr()) || PyList_Check(obj.ptr())) {
    hold = nb::borrow(obj);
  } else {
    const std::string not_iterable = "cannot unpack non-iterable " + kb::py_type_name(obj) + " object";
    // Any other iterable is expanded into a list, since the PySequence_Fast macros below work only
    // on a list or tuple. The message passed in replaces the TypeError for an object that cannot
    // be iterated.
    hold = nb::steal(PySequence_Fast(obj.ptr(), not_iterable.c_str()));
    if (!hold.is_valid()) throw nb::python_error();
  }
  PyObject* seq = hold.ptr();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  // The length is tested before any item is converted, so a sequence of the wrong size is reported
  // as such even when it also holds a value that is not a number.
  if (n < 4) kb::raise(PyExc_ValueError, kv::text::format_msg("not enough values to unpack (expected 4, got {})", n));
  if (n > 4) kb::raise(PyExc_ValueError, "too many values to unpack (expected 4)");
  for (Py_ssize_t i = 0; i < 4; ++i) out[i] = kb::to_float(PySequence_Fast_GET_ITEM(seq, i));
}

// What a call computes with, by group of module constants.
enum Uses : unsigned {
  kUsesLiquid = 1u << 0,   // _SAT_LIQUID
  kUsesIce = 1u << 1,      // _SAT_ICE
  kUsesRatio = 1u << 2,    // _RATIO_MW
  kUsesEnthalpy = 1u << 3, // _CP_AIR, _HVAP_0, _CP_VAPOUR
  // Overlaps with kUsesEnthalpy on purpose of reading less: the wet-bulb function needs _CP_AIR
  // but neither _HVAP_0 nor _CP_VAPOUR, so a bad value in those two cannot make it fail.
  kUsesCpAir = 1u << 4,    // _CP_AIR
  kUsesHfg = 1u << 5,      // _HFG_COEFFS
  kUsesRDry = 1u << 6,     // _R_DRY_AIR
  kUsesComfort = 1u << 7,  // _MET_TO_WM2, _CLO_TO_M2KW
  kUsesTables = kUsesLiquid | kUsesIce,
  // Takes in both saturation tables, whichever side of 0 °C the dry bulb lies on.
  kUsesStates = kUsesTables | kUsesRatio | kUsesEnthalpy | kUsesHfg | kUsesRDry,
};

// The saturation table that a temperature T (°C) selects.
unsigned table_for(double T) { return T < 0.0 ? kUsesIce : kUsesLiquid; }

// The module constants that a call uses, read from the module when it runs; the
// others keep their compiled values (the call does not look at them).
psy::Constants constants(unsigned uses) {
  psy::Constants k;
  // The order of these blocks decides which constant is reported when several are unusable: for a
  // full state, a bad _SAT_LIQUID comes before a bad _RATIO_MW.
  if (uses & kUsesComfort) {
    k.met_to_wm2 = float_global(names.met);
    k.clo_to_m2kw = float_global(names.clo);
  }
  if (uses & kUsesLiquid) k.sat_liquid = coeffs_from_py(global(names.sat_liquid));
  if (uses & kUsesIce) k.sat_ice = coeffs_from_py(global(names.sat_ice));
  if (uses & kUsesRatio) k.ratio_mw = float_global(names.ratio_mw);
  // One read serves both bits, so _CP_AIR is looked up once even when a mask sets the two
  // together.
  if (uses & (kUsesEnthalpy | kUsesCpAir)) k.cp_air = float_global(names.cp_air);
  if (uses & kUsesEnthalpy) {
    k.hvap0 = float_global(names.hvap0);
    k.cp_vapour = float_global(names.cp_vapour);
  }
  if (uses & kUsesHfg) unpack_hfg(global(names.hfg), k.hfg);
  if (uses & kUsesRDry) k.r_dry_air = float_global(names.r_dry_air);
  return k;
}

}  // namespace

NB_MODULE(psychrometrics, m) {
  kb::init_module(m, "Psychrometrics of moist air (ASHRAE Fundamentals): saturation pressure, humidity ratio, relative humidity, enthalpy, dew and wet bulb, specific volume, full states, and the PMV/PPD comfort index. Temperatures °C, pressures Pa, humidity ratios kg/kg dry air.");
  using h = nb::handle;

  // This and the names below must be set before any bound function runs, because global reads both
  // without testing them.
  module_dict = PyModule_GetDict(m.ptr());
  // Positional: the order has to match the members of Names, with the seven coefficient keys last
  // and in term order, as coeff indexes them from 0 for C8 to 6 for C14.
  names = {intern("_R_DRY_AIR"), intern("_RATIO_MW"), intern("_CP_AIR"),     intern("_CP_VAPOUR"),
           intern("_HVAP_0"),    intern("_SAT_LIQUID"), intern("_SAT_ICE"), intern("_HFG_COEFFS"),
           intern("_CLO_TO_M2KW"), intern("_MET_TO_WM2"),
           {intern("C8"), intern("C9"), intern("C10"), intern("C11"), intern("C12"), intern("C13"), intern("C14")}};

  m.attr("_R_DRY_AIR") = psy::kRDryAir;
  m.attr("_RATIO_MW") = psy::kRatioMW;
  m.attr("_CP_AIR") = psy::kCpAir;
  m.attr("_CP_VAPOUR") = psy::kCpVapour;
  m.attr("_HVAP_0") = psy::kHvap0;
  // Calls do not read this value back: the default pressure is the literal 101325.0 in each
  // signature, so rebinding _P_STD leaves the defaults as they are.
  m.attr("_P_STD") = psy::kPStd;
  // These are ordinary mutable dicts whose keys are read again on each call, so replacing a single
  // coefficient in place is enough to change later results. The tuple in _HFG_COEFFS has to be
  // rebound as a whole.
  m.attr("_SAT_LIQUID") = coeff_table(psy::kSatLiquid);
  m.attr("_SAT_ICE") = coeff_table(psy::kSatIce);
  m.attr("_HFG_COEFFS") = nb::make_tuple(psy::kHfgCoeffs[0], psy::kHfgCoeffs[1], psy::kHfgCoeffs[2],
                                         psy::kHfgCoeffs[3]);

  // ------------------------------------------------------- property functions
  kb::def_function(m, "_ashrae_ln_pws", "t_k, coeffs", [](h t_k, h coeffs) {
    const double tk = kb::to_float(t_k, "t_k");
    // Matches -0.0 as well. The table type and the C8 entry are examined before the division
    // error, so a wrong type or a missing C8 is reported in its place, while C9 to C14 are not
    // looked up at all.
    if (tk == 0.0) {
      // The first term, C8 / T, is a float division by zero.
      check_coeff_table(coeffs);
      coeff(coeffs, 0);
      kv::throw_float_division();
    }
    return psy::ashrae_ln_pws(tk, coeffs_from_py(coeffs));
  });
  kb::def_function(m, "saturated_vapor_pressure", "T: float -> float",
                   [](h T) {
                     const double t = kb::to_float(T, "T");
                     // The temperature has to be converted first because it selects the table. At
                     // -5 only _SAT_ICE is read, at exactly 0 only _SAT_LIQUID; NaN also ends up
                     // with the liquid table, since its comparison with 0 is false.
                     return psy::saturated_vapor_pressure(t, constants(table_for(t)));
                   });
  kb::def_function(m, "saturation_mixing_ratio", "T: float, P: float = 101325.0 -> float", [](h T, h P) {
    // Arguments are converted from left to right and before any module constant is read, so a bad
    // argument is reported ahead of a bad constant, and T ahead of P. The other bound functions
    // keep the same order.
    const double t = kb::to_float(T, "T"), p = kb::to_float(P, "P");
    return psy::saturation_mixing_ratio(t, p, constants(table_for(t) | kUsesRatio));
  });
  kb::def_function(m, "mixing_ratio", "p_w: float, P: float = 101325.0 -> float", [](h p_w, h P) {
    const double pw = kb::to_float(p_w, "p_w"), p = kb::to_float(P, "P");
    return psy::mixing_ratio(pw, p, constants(kUsesRatio));
  });
  kb::def_function(m, "vapor_pressure_from_mixing_ratio", "w: float, P: float = 101325.0 -> float", [](h w, h P) {
    const double ww = kb::to_float(w, "w"), p = kb::to_float(P, "P");
    return psy::vapor_pressure_from_mixing_ratio(ww, p, constants(kUsesRatio));
  });
  kb::def_function(m, "relative_humidity", "T_db: float, w: float, P: float = 101325.0 -> float", [](h T_db, h w, h P) {
    const double t = kb::to_float(T_db, "T_db"), ww = kb::to_float(w, "w"), p = kb::to_float(P, "P");
    return psy::relative_humidity(t, ww, p, constants(kUsesRatio | table_for(t)));
  });
  kb::def_function(m, "enthalpy", "T_db: float, w: float -> float", [](h T_db, h w) {
    const double t = kb::to_float(T_db, "T_db"), ww = kb::to_float(w, "w");
    return psy::enthalpy(t, ww, constants(kUsesEnthalpy));
  });
  kb::def_function(m, "latent_heat_vaporization", "T: float -> float",
                   [](h T) {
                     const double t = kb::to_float(T, "T");
                     return psy::latent_heat_vaporization(t, constants(kUsesHfg));
                   });
  kb::def_function(m, "dew_point", "T_db: float, rh: float, P: float = 101325.0 -> float", [](h T_db, h rh, h P) {
    const double t = kb::to_float(T_db, "T_db"), r = kb::to_float(rh, "rh"), p = kb::to_float(P, "P");
    // Both tables are read whatever the sign of T_db, so a damaged _SAT_ICE fails this call even
    // for warm air. P has to convert to a float too.
    return psy::dew_point(t, r, p, constants(kUsesTables));
  });
  kb::def_function(m, "specific_volume", "T_db: float, w: float, P: float = 101325.0 -> float", [](h T_db, h w, h P) {
    const double t = kb::to_float(T_db, "T_db"), ww = kb::to_float(w, "w"), p = kb::to_float(P, "P");
    return psy::specific_volume(t, ww, p, constants(kUsesRDry));
  });

  // ------------------------------------------------------------ moist-air state
  state_record = new kb::Record<psy::State>("PsychrometricState", "kelvane.core.psychrometrics");
  state_record->field("T_db", &psy::State::T_db, "float")
      .field("T_wb", &psy::State::T_wb, "float")
      .field("T_dp", &psy::State::T_dp, "float")
      .field("rh", &psy::State::rh, "float")
      .field("w", &psy::State::w, "float")
      .field("h", &psy::State::h, "float")
      .field("v", &psy::State::v, "float")
      .field("rho", &psy::State::rho, "float")
      .frozen();
  // Works from the Python attributes w and v of the instance, not from a native State. With w =
  // 0.01 and v = 0.85 it gives 1.01 / 0.85, about 1.19 kg/m³.
  state_record->def_property("density", "float", [](h self) {
    const double w = kb::to_float(self.attr("w")), v = kb::to_float(self.attr("v"));
    return kv::checked_div(1.0 + w, v);
  }, "Moist-air density (kg/m³) = (1 + w) / v.");
  // Fields, the frozen setting and the property are all declared before this call, which creates
  // the class on the module.
  nb::object state_cls = state_record->build(m);
  state_cls.attr("__doc__") = "Complete moist-air state.";

  kb::def_function(m, "_wet_bulb_from_w", "T_db, w, P", [](h T_db, h w, h P) {
    const double t = kb::to_float(T_db, "T_db"), ww = kb::to_float(w, "w"), p = kb::to_float(P, "P");
    // Read once before the solve, so the whole iteration works with one consistent set of
    // constants.
    const psy::Constants k = constants(kUsesTables | kUsesRatio | kUsesCpAir | kUsesHfg);
    return chaining_cause([&] { return psy::wet_bulb_from_w(t, ww, p, k); });
  });
  kb::def_function(m, "from_db_w", "T_db: float, w: float, P: float = 101325.0 -> PsychrometricState", [](h T_db, h w, h P) {
    const double t = kb::to_float(T_db, "T_db"), ww = kb::to_float(w, "w"), p = kb::to_float(P, "P");
    const psy::Constants k = constants(kUsesStates);
    // Only the native computation runs inside chaining_cause; the conversion to a Python record
    // happens after it has succeeded.
    return state_to_py(chaining_cause([&] { return psy::from_db_w(t, ww, p, k); }));
  });
  kb::def_function(m, "from_db_rh", "T_db: float, rh: float, P: float = 101325.0 -> PsychrometricState", [](h T_db, h rh, h P) {
    const double t = kb::to_float(T_db, "T_db"), r = kb::to_float(rh, "rh"), p = kb::to_float(P, "P");
    const psy::Constants k = constants(kUsesStates);
    return state_to_py(chaining_cause([&] { return psy::from_db_rh(t, r, p, k); }));
  });
  kb::def_function(m, "from_db_wb", "T_db: float, T_wb: float, P: float = 101325.0 -> PsychrometricState", [](h T_db, h T_wb, h P) {
    const double t = kb::to_float(T_db, "T_db"), twb = kb::to_float(T_wb, "T_wb"), p = kb::to_float(P, "P");
    // The wet bulb is an input here, and the call is made without chaining_cause, unlike the two
    // constructors above.
    return state_to_py(psy::from_db_wb(t, twb, p, constants(kUsesStates)));
  });

  // ------------------------------------------------------------- comfort index
  m.attr("_CLO_TO_M2KW") = psy::kCloToM2KW;
  m.attr("_MET_TO_WM2") = psy::kMetToWM2;
  // Reads no module constant: rebinding _CLO_TO_M2KW does not affect this factor, whereas pmv_ppd
  // picks up the new value.
  kb::def_function(
      m, "_clothing_area_factor", "clo", [](h clo) { return psy::clothing_area_factor(kb::to_float(clo, "clo")); },
      nb::dict(), "Clothing area factor f_cl [-] (ASHRAE 55 / ISO 7730).");
  kb::def_function(m, "pmv_ppd", "t_air_c: float, t_mrt_c: float, v_air: float, rh: float, met: float, clo: float, "
                                 "w_mech: float = 0.0 -> dict[str, float]",
                   [](h t_air_c, h t_mrt_c, h v_air, h rh, h met, h clo, h w_mech) {
                     const double ta = kb::to_float(t_air_c, "t_air_c"), tr = kb::to_float(t_mrt_c, "t_mrt_c"),
                                  va = kb::to_float(v_air, "v_air"), r = kb::to_float(rh, "rh"),
                                  me = kb::to_float(met, "met"), cl = kb::to_float(clo, "clo"),
                                  wm = kb::to_float(w_mech, "w_mech");
                     // The air temperature alone selects the saturation table; the mean radiant
                     // temperature has no part in that choice.
                     const psy::PmvPpd res = psy::pmv_ppd(ta, tr, va, r, me, cl, wm,
                                                          constants(kUsesComfort | table_for(ta)));
                     nb::dict d;
                     d["pmv"] = py_float(res.pmv);
                     d["ppd"] = py_float(res.ppd);
                     return d;
                   });

  // Attaches the texts by function name, so it comes after all the definitions, and a renamed
  // function needs its key changed here as well.
  kb::set_docs(m, {
      {"saturated_vapor_pressure",
       "Saturation pressure of water vapour at T °C, Pa (over ice below 0 °C); ValueError outside [-100, 200] °C."},
      {"saturation_mixing_ratio",
       "Humidity ratio of saturated air at T °C and total pressure P Pa, kg/kg dry air."},
      {"mixing_ratio",
       "Humidity ratio from the vapour partial pressure p_w Pa at total pressure P Pa, kg/kg dry air."},
      {"vapor_pressure_from_mixing_ratio",
       "Vapour partial pressure of humidity ratio w (kg/kg dry air) at total pressure P Pa, Pa."},
      {"relative_humidity",
       "Relative humidity (0..1) of humidity ratio w (kg/kg) at dry bulb T_db °C and total pressure P Pa."},
      {"enthalpy",
       "Specific enthalpy of moist air at dry bulb T_db °C and humidity ratio w (kg/kg), kJ/kg dry air."},
      {"latent_heat_vaporization",
       "Latent heat of vaporisation of water at T °C, kJ/kg."},
      {"dew_point",
       "Dew point (frost point below 0 °C) of air at dry bulb T_db °C and relative humidity rh (0..1), °C; P does not enter."},
      {"specific_volume",
       "Specific volume of moist air at T_db °C, humidity ratio w (kg/kg) and pressure P Pa, m³/kg dry air."},
      {"from_db_w",
       "The PsychrometricState of air at dry bulb T_db °C and humidity ratio w (kg/kg dry air), pressure P Pa."},
      {"from_db_rh",
       "The PsychrometricState of air at dry bulb T_db °C and relative humidity rh (0..1), pressure P Pa."},
      {"from_db_wb",
       "The PsychrometricState of air at dry bulb T_db °C and wet bulb T_wb °C, pressure P Pa."},
      {"pmv_ppd",
       "Fanger's PMV and PPD (%) for air and mean radiant temperature (°C), air speed (m/s), relative humidity (0..1), metabolic rate (met), clothing (clo) and external work (W/m²); returns a dict with 'pmv' and 'ppd'."},
  });
}
