// Python face of the borehole field sizing: the validated input and result
// models (pydantic, with defaults from the heat-pump engineering data), the
// soil table lookup and the resistance and sizing functions.
#include <cmath>
#include <optional>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "suites/thermal/heatpump/borehole_field/borehole_field.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace bf = kv::borehole;

namespace {

// load_thermal_table, _GSHP_ENG and BoreholeFieldResult are fetched through this by name, so those
// names have to remain attributes of the module; a replaced attribute takes effect at the next
// call.
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

// Dotted path given to the models as __module__ and to their Python-level functions; the NB_MODULE
// name below is only its last part.
constexpr const char* kModule = "kelvane.suites.thermal.heatpump.borehole_field";
// The soil types of the packaged ground_properties table, in GROUND_TYPES order: the annotation of
// load_ground_properties and of GROUND_TYPES (a caller's table with other rows is still read at run time).
constexpr const char* kSoilType =
    "Literal['granite', 'heavy_clay_15pct_water', 'heavy_clay_5pct_water', 'heavy_sand_15pct_water', "
    "'light_clay_15pct_water', 'light_sand_15pct_water', 'limestone', 'sandstone', 'shale_wet']";

// None becomes an empty optional, which stays distinct from a given 0.0. Any other object has to
// convert, with the name passed along for the error.
std::optional<double> opt_float(nb::handle h, const char* name) {
  if (h.is_none()) return std::nullopt;
  return kb::to_float(h, name);
}

// Borrowed handle to the interpreter's own float type; there is no reference to release.
nb::handle float_type() { return reinterpret_cast<PyObject*>(&PyFloat_Type); }

// Evaluates `float | None` at run time. PyNumber_Or returns a new reference, which steal takes
// over, and null means that a Python exception is already set.
nb::object optional_float_type() {
  PyObject* u = PyNumber_Or(float_type().ptr(), Py_None);
  if (!u) throw nb::python_error();
  return nb::steal(u);
}

// One row describes one model field. build_input_model reads it twice: for the annotation and for
// the Field(...) call.
struct InputField {
  const char* name;
  const char* eng_key;  // data-set key of the default, or nullptr
  // Decides which column supplies the default: eng_key for FromData, fixed for Fixed. Required
  // rows have no default and FixedNone rows default to None, so their eng_key and fixed entries
  // are not read.
  enum { Required, FromData, Fixed, FixedNone } kind;
  double fixed;
  // Only widens the annotation to `float | None`; it does not set the default. borehole_depth_m is
  // optional and still defaults to 100.0.
  bool optional;
  const char* description;
};

// Field table of the input model, in schema order.
const InputField kInputFields[] = {
    {"ground_k_w_mk", "ground_k_w_mk", InputField::FromData, 0, false, "Soil conductivity [W/mK]"},
    {"ground_alpha_m2_s", "ground_alpha_m2_s", InputField::FromData, 0, false, "Soil diffusivity [m²/s]"},
    {"ground_temp_c", "ground_temp_c", InputField::FromData, 0, false, "Undisturbed ground temperature [°C]"},
    {"borehole_radius_m", "borehole_radius_m", InputField::FromData, 0, false, "Borehole radius [m]"},
    {"pipe_d_out_m", "borehole_pipe_d_out_m", InputField::FromData, 0, false, "Pipe outer diameter [m]"},
    {"pipe_d_in_m", "borehole_pipe_d_in_m", InputField::FromData, 0, false, "Pipe inner diameter [m]"},
    {"pipe_k_w_mk", "borehole_pipe_k_w_mk", InputField::FromData, 0, false,
     "Pipe wall conductivity [W/mK] (HDPE)"},
    {"grout_k_w_mk", "borehole_grout_k_w_mk", InputField::FromData, 0, false,
     "Grout conductivity [W/mK] (bentonite)"},
    {"fluid_h_w_m2k", "borehole_fluid_h_w_m2k", InputField::FromData, 0, false,
     "Inside film coefficient [W/m²K]"},
    {"design_pulse_days", "borehole_design_pulse_days", InputField::FromData, 0, false,
     "Long-term ground-response pulse [day]"},
    {"short_pulse_hours", "borehole_short_pulse_hours", InputField::FromData, 0, false,
     "Short-circuit (peak) pulse [h]"},
    {"peak_cooling_rejection_kw", nullptr, InputField::Required, 0, false,
     "Peak heat rejection to ground incl. compressor [kW], > 0"},
    {"peak_heating_extraction_kw", nullptr, InputField::Required, 0, false,
     "Peak heat extraction from ground [kW], > 0"},
    {"design_fluid_max_c", nullptr, InputField::Required, 0, false, "Design max average fluid temp, cooling [°C]"},
    {"design_fluid_min_c", nullptr, InputField::Required, 0, false, "Design min average fluid temp, heating [°C]"},
    {"running_fraction_cooling", nullptr, InputField::Fixed, 0.5, false,
     "Cooling running fraction of the peak [-], (0, 1]"},
    {"running_fraction_heating", nullptr, InputField::Fixed, 0.5, false,
     "Heating running fraction of the peak [-], (0, 1]"},
    {"borehole_depth_m", nullptr, InputField::Fixed, 100.0, true, "Per-borehole depth guess [m], > 0"},
    {"borehole_resistance_m_kw", nullptr, InputField::FixedNone, 0, true,
     "Override R_b [m·K/W] (e.g. from a validated tool); defaults to the annulus model"},
};

// Fields that must be above zero. The ground temperature and the two design fluid temperatures are
// in neither this list nor the next, since zero and negative °C are legitimate. A name here has to
// match a row of kInputFields.
const char* const kPositiveFields[] = {
    "ground_k_w_mk",     "ground_alpha_m2_s", "pipe_d_out_m",     "pipe_d_in_m",
    "pipe_k_w_mk",       "grout_k_w_mk",      "fluid_h_w_m2k",    "peak_cooling_rejection_kw",
    "peak_heating_extraction_kw", "design_pulse_days", "short_pulse_hours", "borehole_depth_m",
    "borehole_resistance_m_kw"};
// The radius shares the (0, 1] test with the running fractions, which caps it at 1 m; that is why
// it is absent from kPositiveFields although it must be positive too.
const char* const kFractionFields[] = {"borehole_radius_m", "running_fraction_cooling",
                                       "running_fraction_heating"};

// An after-mode field validator `name(cls, v)` over `fields`, calling `check`.
template <size_t N, class F>
nb::object validator(nb::handle field_validator, const char* name, const char* qualname,
                     const char* const (&fields)[N], F&& check) {
  // field_validator takes the field names as separate positional arguments, so they are gathered
  // in a list, turned into a tuple and unpacked in the call.
  nb::list names;
  for (const char* f : fields) names.append(f);
  nb::tuple args(names);
  nb::object fn = kb::py_function(name, "cls, v", kb::impl_function(std::forward<F>(check)), kModule, qualname);
  // field_validator(...) returns a decorator, which is then applied by hand to the function. In
  // "after" mode the check receives the value pydantic has already converted to the annotated
  // type.
  nb::object dec = field_validator(*args, "mode"_a = "after");
  return dec(fn);
}

// Does what a class statement does: fills the namespace, then calls the metaclass. ns must already
// hold the Field objects, validators and methods, because pydantic collects the fields while the
// class is being created.
nb::object make_model(nb::handle base_model, const char* name, const char* doc, nb::dict annotations,
                      nb::dict ns, nb::handle config) {
  ns["__module__"] = kModule;
  ns["__qualname__"] = name;
  ns["__doc__"] = doc;
  ns["__annotations__"] = annotations;
  ns["model_config"] = config;
  // The metaclass is taken from the base class, so the call runs pydantic's own model construction
  // on the annotations and defaults in ns.
  nb::handle meta = reinterpret_cast<PyObject*>(Py_TYPE(base_model.ptr()));
  return meta(name, nb::make_tuple(base_model), ns);
}

// Builds the input class from kInputFields. The data-set defaults are read from eng here, once,
// while the module is imported; changing the data afterwards does not alter the defaults of the
// finished class.
nb::object build_input_model(nb::module_& m, nb::handle eng, nb::handle config) {
  nb::handle field = m.attr("Field");
  nb::dict ann, ns;
  nb::object opt = optional_float_type();
  for (const auto& f : kInputFields) {
    // Annotations go in by table order, and pydantic keeps that order for the fields in its schema
    // and dumps.
    ann[f.name] = f.optional ? nb::handle(opt) : float_type();
    // The pipe fields show why the two names are separate: pipe_d_out_m takes its default from the
    // key borehole_pipe_d_out_m. A Required row passes no default, so pydantic rejects an input
    // that omits it.
    switch (f.kind) {
      case InputField::Required: ns[f.name] = field("description"_a = f.description); break;
      case InputField::FromData:
        ns[f.name] = field("default"_a = kb::float_of(eng[f.eng_key]), "description"_a = f.description);
        break;
      case InputField::Fixed: ns[f.name] = field("default"_a = f.fixed, "description"_a = f.description); break;
      case InputField::FixedNone: ns[f.name] = field("default"_a = nb::none(), "description"_a = f.description); break;
    }
  }
  nb::handle fv = m.attr("field_validator");
  // Applies to values the caller passes; pydantic does not validate a default unless
  // validate_default is set, and the config here does not set it.
  ns["_positive"] = validator(fv, "_positive", "BoreholeFieldInput._positive", kPositiveFields,
                              [](nb::handle, nb::handle v) -> nb::object {
                                // borehole_depth_m and borehole_resistance_m_kw may be None, and
                                // None has to be let through before the numeric conversion.
                                if (v.is_none()) return nb::none();
                                const double x = kb::to_float(v);
                                if (x <= 0.0) throw kv::ValueError(kv::text::format_msg("value = {} must be > 0", x));
                                // The value is handed back unchanged; an after validator must
                                // return it, since its return value is what the model stores.
                                return nb::borrow(v);
                              });
  ns["_radius_fraction"] = validator(fv, "_radius_fraction", "BoreholeFieldInput._radius_fraction",
                                     kFractionFields, [](nb::handle, nb::handle v) -> nb::object {
                                       const double x = kb::to_float(v);
                                       // Written as the accepting test, so a NaN fails both
                                       // comparisons and is refused. 1.0 passes, while 0.0 and 1.2
                                       // raise.
                                       if (0.0 < x && x <= 1.0) return nb::borrow(v);
                                       throw kv::ValueError(kv::text::format_msg("value = {} outside (0, 1]", x));
                                     });
  return make_model(m.attr("BaseModel"), "BoreholeFieldInput", "Vertical borefield design inputs (SI).", ann, ns,
                    config);
}

// No field gets a default, so borehole_field_sizing has to supply each of them. The order of the
// ann assignments is the order of the fields in the dumped dict.
nb::object build_result_model(nb::module_& m, nb::handle config) {
  static const char* const floats1[] = {"borehole_resistance_m_kw", "ground_resistance_cooling_m_kw",
                                        "ground_resistance_heating_m_kw", "short_pulse_resistance_m_kw",
                                        "cooling_length_m", "heating_length_m", "required_length_m"};
  nb::dict ann, ns;
  for (const char* f : floats1) ann[f] = float_type();
  ann["governing_mode"] = nb::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type));
  ann["borehole_depth_m"] = float_type();
  ann["number_of_boreholes"] = nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type));
  // Looks model_dump up on the instance at each call, so an override in a subclass is honoured.
  ns["to_dict"] = kb::py_function("to_dict", "self -> dict[str, Any]",
                                  kb::impl_function([](nb::handle self) { return self.attr("model_dump")(); }),
                                  kModule, "BoreholeFieldResult.to_dict");
  return make_model(m.attr("BaseModel"), "BoreholeFieldResult", "Borefield sizing output.", ann, ns, config);
}

}  // namespace

// The order of the steps matters. The pydantic and loader names must be bound before they are
// used, _pydantic_ignored_types before the two configs, and _ENG before the input model. A failure
// in any of the table reads or class builds makes the import itself fail.
NB_MODULE(borehole_field, m) {
  kb::init_module(m, "Vertical ground-source borehole fields: ground thermal response (line and cylinder sources), single U-tube borehole resistance, peak-load sizing and the three-pulse bore length. Lengths m, resistances m·K/W, loads kW.", collaborator);

  // Bindings of the collaborators.
  m.attr("math") = nb::module_::import_("math");
  kb::import_into(m, "pydantic", {"BaseModel", "ConfigDict", "Field", "field_validator"});
  kb::import_into(m, "kelvane.data.thermal_data_loader", {"load_key_values", "load_thermal_table"});

  // The types the model library must leave alone in the record class bodies:
  // properties, Python functions and this module's own native functions.
  m.def("_pydantic_ignored_types", []() {
    // The function looks itself up to obtain the type shared by this module's native functions.
    // The type is only borrowed here; it stays alive because the module still holds the function.
    nb::handle self_type = reinterpret_cast<PyObject*>(Py_TYPE(collaborator("_pydantic_ignored_types").ptr()));
    // types.LambdaType is the same object as types.FunctionType, so it covers ordinary `def`
    // functions as well. Without these entries pydantic would reject such an object in a class
    // body as a field that lacks an annotation.
    return nb::make_tuple(nb::module_::import_("builtins").attr("property"),
                          nb::module_::import_("types").attr("LambdaType"), self_type);
  });

  // Names with a leading underscore, such as _g_cs and _ENG, are left out of this list. Some of
  // the listed names are bound only further down, so each has to be defined by the end of the
  // module body.
  kb::set_all(m, {"BoreholeFieldInput", "BoreholeFieldResult", "GROUND_TYPES", "load_ground_properties",
                  "borehole_resistance", "ground_resistance_ils", "short_pulse_resistance", "g_factor",
                  "ground_resistance_cs", "borefield_length", "borehole_field_sizing"});
  m.attr("_EULER_GAMMA") = bf::kEulerGamma;
  // Source of the input model's defaults. Replacing it after import changes nothing in the model,
  // which has already copied the numbers.
  m.attr("_ENG") = m.attr("load_key_values")("heat_pump_engineering");

  // "forbid" turns a misspelt field name into a validation error; otherwise pydantic would drop it
  // silently and the default would be used.
  nb::object cfg_in = m.attr("ConfigDict")("extra"_a = "forbid", "ignored_types"_a = m.attr("_pydantic_ignored_types")());
  m.attr("BoreholeFieldInput") = build_input_model(m, m.attr("_ENG"), cfg_in);
  nb::object cfg_out = m.attr("ConfigDict")("extra"_a = "forbid", "ignored_types"_a = m.attr("_pydantic_ignored_types")());
  // Has to be a module attribute under exactly this name, because borehole_field_sizing fetches
  // the class by name when it runs.
  m.attr("BoreholeFieldResult") = build_result_model(m, cfg_out);

  kb::def_function(m, "borehole_resistance",
                   "borehole_radius_m: float, pipe_d_out_m: float, pipe_d_in_m: float, pipe_k_w_mk: float, "
                   "grout_k_w_mk: float, fluid_h_w_m2k: float -> float",
                   [](nb::handle rb, nb::handle dout, nb::handle din, nb::handle kp, nb::handle kg, nb::handle h) {
                     // The declarators are evaluated from left to right, so when several arguments
                     // are bad the first one in signature order raises. All conversions are done
                     // before the calculation starts.
                     const double a = kb::to_float(rb, "borehole_radius_m"), b = kb::to_float(dout, "pipe_d_out_m"),
                                  c = kb::to_float(din, "pipe_d_in_m"), d = kb::to_float(kp, "pipe_k_w_mk"),
                                  e = kb::to_float(kg, "grout_k_w_mk"), f = kb::to_float(h, "fluid_h_w_m2k");
                     return bf::borehole_resistance(a, b, c, d, e, f);
                   });
  // Makes the Python wrapper for a ground function of conductivity, diffusivity, radius and time,
  // so the line-source and cylinder-source versions share one conversion and one signature text.
  // The returned lambda holds a copy of the function pointer and does not refer back to this
  // scope.
  auto ground4 = [](double (*fn)(double, double, double, double)) {
    return [fn](nb::handle k, nb::handle al, nb::handle rb, nb::handle t) {
      const double a = kb::to_float(k, "ground_k_w_mk"), b = kb::to_float(al, "ground_alpha_m2_s"),
                   c = kb::to_float(rb, "borehole_radius_m"), d = kb::to_float(t, "time_s");
      return fn(a, b, c, d);
    };
  };
  const char* ground_params =
      "ground_k_w_mk: float, ground_alpha_m2_s: float, borehole_radius_m: float, time_s: float -> float";
  kb::def_function(m, "ground_resistance_ils", ground_params, ground4(&bf::ground_resistance_ils));
  // Both pulses are plain doubles in seconds, with the design pulse first; swapping them would
  // compile without a warning.
  kb::def_function(m, "short_pulse_resistance", "ground_k_w_mk: float, design_pulse_s: float, short_pulse_s: float -> float",
                   [](nb::handle k, nb::handle tl, nb::handle ts) {
                     const double a = kb::to_float(k, "ground_k_w_mk"), b = kb::to_float(tl, "design_pulse_s"),
                                  c = kb::to_float(ts, "short_pulse_s");
                     return bf::short_pulse_resistance(a, b, c);
                   });

  const std::string soil_params = std::string("soil_type: ") + kSoilType + " -> dict[str, Any]";
  // Asks the loader for the table on each call and scans it from the top. The first matching row
  // wins, so a later duplicate is not reached, and running off the end raises the KeyError.
  kb::def_function(m, "load_ground_properties", soil_params.c_str(), [](nb::handle soil_type) {
    kb::check_exact_type(soil_type, reinterpret_cast<PyObject*>(&PyUnicode_Type), "soil_type", "str");
    nb::object rows = collaborator("load_thermal_table")("ground_properties");
    for (nb::handle row : rows) {
      nb::object cell = row["soil_type"];
      // Returns 1 for equal, 0 for different and -1 when the comparison itself raised; the -1
      // needs its own test because it would otherwise count as a match.
      int eq = PyObject_RichCompareBool(cell.ptr(), soil_type.ptr(), Py_EQ);
      if (eq < 0) throw nb::python_error();
      if (!eq) continue;
      nb::dict out;
      out["soil_type"] = soil_type;
      out["k_w_mk"] = kb::float_of(row["k_w_mk"]);
      // Passed on just as the table holds it, without the float conversion, since it describes a
      // range and not one number.
      out["k_range_w_mk"] = row["k_range_w_mk"];
      out["rho_kg_m3"] = kb::float_of(row["rho_kg_m3"]);
      out["diffusivity_m2_day"] = kb::float_of(row["diffusivity_m2_day"]);
      // The one column that may be missing: it then becomes an empty string, whereas a lookup of
      // the other columns fails if they are absent.
      out["source"] = row.attr("get")("source", "");
      return out;
    }
    throw kv::KeyError(kv::text::format_msg("soil_type '{}' not in ground_properties.csv",
                                            kb::py_str(soil_type)));
  });

  {
    nb::list types;
    // Taken once at import, while load_ground_properties goes back to the loader, so the two can
    // differ if the loader is replaced later. A soil type on two rows would appear twice.
    for (nb::handle row : m.attr("load_thermal_table")("ground_properties")) types.append(row["soil_type"]);
    nb::object sorted_types = nb::module_::import_("builtins").attr("sorted")(types);
    m.attr("GROUND_TYPES") = nb::tuple(sorted_types);
    // Borrows the module's own annotations dict, so the entry is written into it and not into a
    // copy.
    nb::dict annotations = nb::borrow<nb::dict>(m.attr("__annotations__"));
    annotations["GROUND_TYPES"] = std::string("tuple[") + kSoilType + ", ...]";
  }
  // The same data set under a second name: borefield_length reads its keys from here at call time,
  // while _ENG only feeds the model defaults. Replacing one does not affect the other.
  m.attr("_GSHP_ENG") = m.attr("load_key_values")("heat_pump_engineering");

  kb::def_function(m, "_g_cs", "fo", [](nb::handle fo) { return bf::g_cs(kb::to_float(fo, "fo")); });
  kb::def_function(m, "g_factor", "fo: float -> float", [](nb::handle fo) { return bf::g_factor(kb::to_float(fo, "fo")); });
  kb::def_function(m, "ground_resistance_cs", ground_params, ground4(&bf::ground_resistance_cs));

  // The leading `*` makes every argument keyword-only for Python callers. On the C++ side all of
  // them are plain handles, so the lambda's parameters must keep the order of the signature text;
  // a swapped pair would still compile.
  kb::def_function(
      m, "borefield_length",
      "*, qlc_kw: float, qlh_kw: float, cop_c: float, cop_h: float, plfm: float, eflh_c_h: float, "
      "eflh_h_h: float, k_ground_w_mk: float, alpha_m2_day: float, t_ground_c: float, t_wi_c: float, "
      "t_wo_c: float, fsc: float, rb: Optional[float] = None, capacity_kw: Optional[float] = None, "
      "t_wh_c: Optional[float] = None, t_wh_out_c: Optional[float] = None, "
      "bore_diameter_m: Optional[float] = None, years: int = 10, month_days: float = 30.0, "
      "peak_hours: float = 4.0, tp_c: Optional[float] = None -> dict[str, Any]",
      [](nb::handle qlc, nb::handle qlh, nb::handle copc, nb::handle coph, nb::handle plfm, nb::handle eflhc,
            nb::handle eflhh, nb::handle k, nb::handle alpha, nb::handle tg, nb::handle twi, nb::handle two,
            nb::handle fsc, nb::handle rb, nb::handle cap, nb::handle twh, nb::handle twho, nb::handle db,
            nb::handle years, nb::handle month, nb::handle peak, nb::handle tp) {
        // Value-initialised and then filled by name. The arguments that default to None go through
        // opt_float, so the calculation can tell "not given" from zero.
        bf::ThreePulseInput in{};
        in.qlc_kw = kb::to_float(qlc, "qlc_kw");
        in.qlh_kw = kb::to_float(qlh, "qlh_kw");
        in.cop_c = kb::to_float(copc, "cop_c");
        in.cop_h = kb::to_float(coph, "cop_h");
        in.plfm = kb::to_float(plfm, "plfm");
        in.eflh_c_h = kb::to_float(eflhc, "eflh_c_h");
        in.eflh_h_h = kb::to_float(eflhh, "eflh_h_h");
        in.k_ground_w_mk = kb::to_float(k, "k_ground_w_mk");
        in.alpha_m2_day = kb::to_float(alpha, "alpha_m2_day");
        in.t_ground_c = kb::to_float(tg, "t_ground_c");
        in.t_wi_c = kb::to_float(twi, "t_wi_c");
        in.t_wo_c = kb::to_float(two, "t_wo_c");
        in.fsc = kb::to_float(fsc, "fsc");
        in.rb = opt_float(rb, "rb");
        in.capacity_kw = opt_float(cap, "capacity_kw");
        in.t_wh_c = opt_float(twh, "t_wh_c");
        in.t_wh_out_c = opt_float(twho, "t_wh_out_c");
        in.bore_diameter_m = opt_float(db, "bore_diameter_m");
        in.years = kb::to_int(years, "years");
        in.month_days = kb::to_float(month, "month_days");
        in.peak_hours = kb::to_float(peak, "peak_hours");
        in.tp_c = opt_float(tp, "tp_c");
        // The calculation gets the engineering data as a lookup function and reads only the keys
        // it asks for, from whatever _GSHP_ENG is at that moment. An error raised by a lookup
        // travels out through the calculation to the caller.
        auto r = bf::borefield_length(in, [](const char* key) { return kb::float_of(collaborator("_GSHP_ENG")[key]); });
        nb::dict out;
        // The order of these pairs is the key order of the returned dict. The keys are public
        // names that callers index by.
        const std::pair<const char*, double> items[] = {
            {"cooling_length_m", r.cooling_length_m}, {"heating_length_m", r.heating_length_m},
            {"design_length_m", r.design_length_m},   {"qcond_kw", r.qcond_kw},
            {"qevap_kw", r.qevap_kw},                 {"qa_kw", r.qa_kw},
            {"rga", r.rga},                           {"rgm", r.rgm},
            {"rgst", r.rgst},                         {"rb", r.rb},
            {"fsc", r.fsc},                           {"plfm", r.plfm},
            {"g_f", r.g_f},                           {"g_1", r.g_1},
            {"g_2", r.g_2},                           {"fo_f", r.fo_f},
            {"fo_1", r.fo_1},                         {"fo_2", r.fo_2}};
        for (const auto& [key, v] : items) out[key] = v;
        return out;
      });

  // size_field takes its input through two lookup functions, which keeps Python objects out of the
  // calculation. The field names it asks for must therefore match those in kInputFields.
  kb::def_function(m, "borehole_field_sizing", "inp: BoreholeFieldInput -> BoreholeFieldResult", [](nb::handle inp) {
    // For fields that must hold a number. inp is captured as a borrowed handle, which is enough
    // because the lambda is used only while this call runs.
    auto get = [inp](const char* name) { return kb::to_float(inp.attr(name)); };
    // For fields that may be None, which turns into an empty optional instead of a conversion
    // error.
    auto get_opt = [inp](const char* name) -> std::optional<double> {
      nb::object v = inp.attr(name);
      if (v.is_none()) return std::nullopt;
      return kb::to_float(v);
    };
    const bf::SizingResult r = bf::size_field(get, get_opt);
    // math.ceil of a NaN or infinite length fails as the interpreter's conversion does.
    PyObject* n = PyLong_FromDouble(r.boreholes);
    // A NaN sets ValueError and an infinity OverflowError; both leave n null and are passed on
    // here. A finite count of 7.0 becomes the int 7.
    if (!n) throw nb::python_error();
    // The result model forbids extra fields and has no defaults, so these keywords must match its
    // annotations one for one. steal hands the reference from PyLong_FromDouble to the call.
    return collaborator("BoreholeFieldResult")(
        "borehole_resistance_m_kw"_a = r.rb, "ground_resistance_cooling_m_kw"_a = r.rg_cooling,
        "ground_resistance_heating_m_kw"_a = r.rg_heating, "short_pulse_resistance_m_kw"_a = r.r_short,
        "cooling_length_m"_a = r.cooling_length, "heating_length_m"_a = r.heating_length,
        "required_length_m"_a = r.required_length, "governing_mode"_a = r.cooling_governs ? "cooling" : "heating",
        "borehole_depth_m"_a = r.depth, "number_of_boreholes"_a = nb::steal(n));
  });

  // Entries are keyed by attribute name, with a dotted path for a method, so renaming a function
  // means changing its key here too.
  kb::set_docs(m, {
      {"load_ground_properties",
       "Ground properties of a soil type from the data set: conductivity k_w_mk (W/(m·K)) with its range, density (kg/m³), diffusivity (m²/day) and source; returns a dict. KeyError for an unknown type."},
      {"borehole_resistance",
       "Fluid-to-wall resistance of a grouted single U-tube, m·K/W, from borehole radius (m), pipe outer and inner diameters (m), pipe and grout conductivities (W/(m·K)) and the fluid film coefficient (W/(m²·K))."},
      {"ground_resistance_ils",
       "Infinite-line-source ground resistance after time_s seconds, m·K/W, for ground conductivity (W/(m·K)), diffusivity (m²/s) and borehole radius (m)."},
      {"short_pulse_resistance",
       "Extra line-source resistance of a short pulse (short_pulse_s s) over the design pulse (design_pulse_s s), m·K/W, for ground conductivity in W/(m·K)."},
      {"g_factor",
       "G-factor of the cylindrical heat source at Fourier number fo (dimensionless)."},
      {"ground_resistance_cs",
       "Cylindrical-source ground resistance after time_s seconds, m·K/W: g_factor(alpha·t/r_b²) / k."},
      {"borefield_length",
       "Three-pulse (Kavanaugh) total bore length for cooling and heating loads (kW), COPs, ground and fluid temperatures (°C) and ground properties, m; returns a dict of the cooling, heating and design lengths (m), the loads (kW), the resistances and the G-factors."},
      {"borehole_field_sizing",
       "Peak-load sizing of a borehole field from a BoreholeFieldInput: bore count and depth, ground and borehole resistances; returns a BoreholeFieldResult."},
      {"BoreholeFieldResult.to_dict",
       "The result as a plain dict of its fields."},
  });
}
