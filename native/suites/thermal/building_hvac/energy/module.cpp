// Python face of the annual-energy estimates: the plain class BuildingEnergy (bin
// method), run_energy, the part-load lines and run_energy_hourly (hourly profile).
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/module_init.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "core/hvac_system/hvac_system.hpp"
#include "core/weather_data/weather_py.hpp"
#include "suites/thermal/building_hvac/energy/energy.hpp"
#include "suites/thermal/building_hvac/energy/hourly_py.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ke = kv::energy;

namespace {

// Nothing is bound at compile time here: each run asks this object for HVACSystemModel, load_city,
// the bin edges, the balance temperatures and the part-load functions by their module attribute
// name.
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
kb::PlainClass* g_class = nullptr;        // BuildingEnergy; lives for the process
// The raw pointers below are strong references taken while the module initialises and never
// released. They are compared by address to choose between the C++ path and the Python path, so
// the objects must stay alive or an address could be reused by something else.
PyObject* g_system_class = nullptr;       // kelvane.core.hvac_system.HVACSystemModel
PyObject* g_weather_class = nullptr;      // kelvane.core.weather_data.WeatherYear
PyObject* g_temperature_series = nullptr; // and its own temperature_series
PyObject* g_heating_fraction = nullptr;   // the module's own part-load lines
PyObject* g_cooling_fraction = nullptr;

// Module attributes are looked up when a call runs, so a replaced one is seen.
double module_float(const char* name) { return kb::to_float(collaborator(name)); }

void check_dict(nb::handle obj, const char* name) {
  kb::check_exact_type(obj, reinterpret_cast<PyObject*>(&PyDict_Type), name, "dict");
}

// ------------------------------------------------------------ part-load lines

double heating_fraction(nb::handle t_out, nb::handle t_design, nb::handle peak_kw) {
  // The arguments are converted before the balance temperature is looked up, so a bad argument is
  // reported ahead of a missing or non-numeric module attribute.
  const double t = kb::to_float(t_out, "t_out"), d = kb::to_float(t_design, "t_design");
  const double p = kb::to_float(peak_kw, "peak_kw");
  // With a balance of 15 °C and a design mean of −5 °C, an outdoor 5 °C gives (15 − 5)/(15 + 5) =
  // 0.5. Reading the balance here lets a changed _BALANCE_T_HEAT act on the next call.
  return ke::heating_fraction(t, d, p, module_float("_BALANCE_T_HEAT"));
}

double cooling_fraction(nb::handle t_out, nb::handle t_design, nb::handle peak_kw) {
  const double t = kb::to_float(t_out, "t_out"), d = kb::to_float(t_design, "t_design");
  const double p = kb::to_float(peak_kw, "peak_kw");
  // The line rises with temperature, the mirror of heating: with a balance of 21 °C and a design
  // mean of 31 °C, an outdoor 26 °C gives 5/10 = 0.5.
  return ke::cooling_fraction(t, d, p, module_float("_BALANCE_T_COOL"));
}

// load_fraction_fn(t) = <module fraction>(t, t_design, peak), the module's function
// looked up at each call (natively while it is the module's own).
nb::object fraction_fn(const char* name, PyObject* own, double (*native)(nb::handle, nb::handle, nb::handle),
                       double t_design, double peak_kw) {
  // The callable is handed to Python and may outlive this call, so the design temperature and peak
  // are captured by value. `name` and `own` are captured as bare pointers: pass a string literal
  // and an object that lives as long as the process.
  return nb::cpp_function([name, own, native, t_design, peak_kw](nb::handle t) -> nb::object {
    nb::object fn = collaborator(name);
    nb::float_ d(t_design), p(peak_kw);
    // Identity decides the shortcut: once the module attribute is any other object, that object is
    // called with the same three arguments and its result goes back unconverted.
    if (fn.ptr() == own) return nb::float_(native(t, d, p));
    return fn(t, d, p);
  }, "t"_a.none());
}

// The C++ year of `weather` while it is the package's WeatherYear with its own
// temperature_series; else nullopt, and the series is asked through Python.
std::optional<kv::weather::WeatherYear> native_weather(nb::handle weather) {
  nb::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(weather.ptr()));
  // The type must match exactly, so a subclass, which may override temperature_series, takes the
  // Python path. The second comparison catches a method replaced on WeatherYear itself after
  // import.
  if (cls.ptr() != g_weather_class || cls.attr("temperature_series").ptr() != g_temperature_series)
    return std::nullopt;
  return kv::weather::py::native_year(weather);
}

// ------------------------------------------------------------ system model

// The part-load COP of `system`: the C++ model when it is the package's own
// HVACSystemModel, else its system_efficiency method called through Python.
ke::CopFn cop_of(nb::handle system) {
  if (reinterpret_cast<PyObject*>(Py_TYPE(system.ptr())) == g_system_class) {
    // The closure keeps only the address of the model inside `system` and takes no reference. A
    // caller must hold `system` for as long as it uses the returned function, as bin_energy and
    // run_energy_hourly do with a local object.
    const kv::hvac::HVACSystemModel* model = &nb::cast<const kv::hvac::HVACSystemModel&>(system);
    return [model](double plr, double t) { return model->system_efficiency(plr, t); };
  }
  // Here the bound method is captured as an owning object, so this closure holds its own
  // reference. The method is looked up once, then called for each COP that is asked for.
  nb::object fn = system.attr("system_efficiency");
  return [fn](double plr, double t) {
    return kb::guarded([&] { return kb::to_float(fn(nb::float_(plr), nb::float_(t))); });
  };
}

// Both estimates build their model here, which gives them the same rated COP and a zero
// temperature correction. If HVACSystemModel has been replaced on the module, the new class is
// used and cop_of then reaches it through Python.
nb::object make_system(nb::handle design_input) {
  return collaborator("HVACSystemModel")("system_type"_a = design_input.attr("system_type"),
                                         "rated_cop"_a = design_input.attr("system_cop"),
                                         "temp_correction_k"_a = 0.0);
}

nb::object load_weather(nb::handle design_input) {
  return collaborator("load_city")(design_input.attr("city"),
                                   "climate_scenario"_a = design_input.attr("climate_scenario"));
}

double eui(nb::handle design_input, double total_kwh) {
  const double area = kb::to_float(design_input.attr("floor_area_m2"));
  // An area that is zero, negative or NaN fails the comparison and yields 0.0, so no division
  // takes place. A total of 12000 kWh over 200 m² gives 60 kWh/m².
  return area > 0.0 ? ke::eui_kwh_m2(total_kwh, kb::to_float(design_input.attr("floor_area_m2"))) : 0.0;
}

// The annual-energy keys both methods report first, in their order (kWh, kWh/m², -).
nb::dict annual_energy(double cooling_kwh, double heating_kwh, double heating_delivered_kwh, nb::handle design_input) {
  // The total is electricity only; delivered heat enters just the seasonal ratio below. With 1000
  // kWh cooling, 2000 kWh heating and 6000 kWh delivered, the total is 3000 kWh and scop_heating
  // is 3.
  const double total = cooling_kwh + heating_kwh;
  nb::dict out;
  out["annual_cooling_energy_kwh"] = cooling_kwh;
  out["annual_heating_energy_kwh"] = heating_kwh;
  out["annual_total_energy_kwh"] = total;
  out["eui_kwh_m2"] = eui(design_input, total);
  out["scop_heating"] = ke::scop_heating(heating_delivered_kwh, heating_kwh);
  return out;
}

// ------------------------------------------------------------ BuildingEnergy

void init(nb::handle self, nb::handle design_input, nb::handle loads) {
  check_dict(loads, "loads");
  // Only the presence of the two peaks is tested. Their values, and the two design-day keys, are
  // first read in run, so a dictionary without design days still constructs.
  if (!kb::contains(loads, nb::str("peak_cooling_load_kw")) || !kb::contains(loads, nb::str("peak_heating_load_kw")))
    kb::raise(PyExc_ValueError, "run load calculation first (loads result required)");
  self.attr("_input") = design_input;
  self.attr("_loads") = loads;
  // Weather and system are created once, at construction, and kept on the instance; run and its
  // helpers read them back from these attributes, so later changes to the city or rated COP of the
  // input do not reach them.
  self.attr("_weather") = load_weather(design_input);
  self.attr("_system") = make_system(design_input);
}

// The day's errors name `name`: the argument day, or the loads key a run read it from.
double mean_daily_t(nb::handle self, nb::handle day_obj, const char* name = "day") {
  const long long day = kb::to_int(day_obj, "day");
  nb::object weather = self.attr("_weather");
  // `year` stays in scope until the mean is computed, which matters because temperature() is
  // passed on as a span and not as a copy.
  if (auto year = native_weather(weather)) return ke::mean_daily_t(year->temperature(), day, name);
  nb::object t = weather.attr("temperature_series")();
  // The day is checked before slicing because a Python slice would accept a bad one quietly,
  // counting a negative start from the end or returning an empty range. Day 2 covers hours 48 to
  // 71.
  const ke::DaySlice s = ke::day_slice(day, nb::len(t), name);
  nb::object hours = kb::get_item(t, nb::slice(nb::int_(s.begin), nb::int_(s.end), nb::none()));
  return kb::float_of(hours.attr("mean")());
}

// Bins read by attribute, in list order; a bin skipped by its hours or fraction (<= 0)
// is not read further. A NaN is no reason to skip: that bin is read and computed.
std::vector<ke::BinRow> bin_rows(nb::handle bins) {
  kb::check_exact_type(bins, reinterpret_cast<PyObject*>(&PyList_Type), "bins", "list");
  nb::list list = nb::borrow<nb::list>(bins);
  std::vector<ke::BinRow> rows;
  rows.reserve(list.size());
  // The size is read again on each pass, since the attribute reads and conversions in the body can
  // run Python code that changes the list. Holding `b` as an owning object keeps the bin alive for
  // the same reason.
  for (size_t i = 0; i < list.size(); ++i) {
    nb::object b = list[i];
    // The temperature and fraction start at 0.0 and keep that value when the bin is skipped, so a
    // bin of zero hours may lack usable values for both.
    ke::BinRow r{0.0, kb::to_float(b.attr("hours"), "hours"), 0.0};
    if (!(r.hours <= 0.0)) {
      r.load_fraction = kb::to_float(b.attr("load_fraction"), "load_fraction");
      if (!(r.load_fraction <= 0.0)) r.t_out = kb::to_float(b.attr("t_out"), "t_out");
    }
    // A skipped bin is still added, so row i always matches list item i; the summation passes over
    // it by the same hours and fraction tests.
    rows.push_back(r);
  }
  return rows;
}

ke::BinEnergy bin_energy(nb::handle self, nb::handle bins, nb::handle design_kw) {
  const std::vector<ke::BinRow> rows = bin_rows(bins);
  const double kw = kb::to_float(design_kw, "design_kw");
  // This local reference keeps the model alive while the function from cop_of is in use.
  nb::object system = self.attr("_system");
  // A bin of 100 h at fraction 0.5 under a 40 kW design load delivers 40 · 0.5 · 100 = 2000 kWh;
  // at a COP of 4 it adds 500 kWh of electricity.
  return ke::bin_energy(rows, kw, cop_of(system));
}

// self._mean_daily_t(day) / self._bin_energy(bins, kw): natively while they are the class's own,
// a day outside the weather year then named by the loads key `key` it was read from.
double mean_daily(nb::handle self, long long day, const char* key) {
  nb::int_ d(day);
  // An override of _mean_daily_t receives the day alone, so `key` shapes the error text only on
  // the native path.
  if (kb::is_own_method(self, "_mean_daily_t", g_class->function("_mean_daily_t"))) return mean_daily_t(self, d, key);
  return kb::float_of(self.attr("_mean_daily_t")(d));
}

ke::BinEnergy bin_energy_of(nb::handle self, nb::handle bins, double design_kw) {
  if (kb::is_own_method(self, "_bin_energy", g_class->function("_bin_energy")))
    return bin_energy(self, bins, nb::float_(design_kw));
  // An override must return a pair in the order electricity, delivered, the order in which the
  // class's own method returns its tuple. Swapping them would invert the seasonal performance.
  auto [elec, delivered] = kb::unpack2(self.attr("_bin_energy")(bins, nb::float_(design_kw)));
  return {kb::to_float(elec), kb::to_float(delivered)};
}

// int(x) of a design day read as a float: NaN and infinity raise as int() does.
long long day_index(double x) { return kb::to_int(nb::float_(x), "day"); }

nb::dict run(nb::handle self) {
  nb::object loads = self.attr("_loads");
  const double peak_cooling = kb::float_of(kb::get_item(loads, "peak_cooling_load_kw"));
  const double peak_heating = kb::float_of(kb::get_item(loads, "peak_heating_load_kw"));
  // Both peaks are checked before the design days are read or any bin is built, so a non-finite
  // peak is reported under its own key and not as a failure further on.
  ke::check_peak(peak_cooling, "peak_cooling_load_kw");
  ke::check_peak(peak_heating, "peak_heating_load_kw");
  const double cool_design = kb::float_of(kb::get_item(loads, "cooling_design_day"));
  const double heat_design = kb::float_of(kb::get_item(loads, "heating_design_day"));
  // The design-day means come first because they fix the full-load end of each part-load line used
  // for the bins below.
  const double t_cool_design = mean_daily(self, day_index(cool_design), "cooling_design_day");
  const double t_heat_design = mean_daily(self, day_index(heat_design), "heating_design_day");

  nb::object weather = self.attr("_weather");
  // The same peak goes into the fraction line and into the energy sum. With the module's own line,
  // a heating peak of 0 or less makes each fraction 0, so all heating bins are skipped and heating
  // adds nothing.
  nb::object heat_bins = weather.attr("to_bin_table")(
      collaborator("_HEAT_EDGES"), "load_fraction_fn"_a = fraction_fn("_heating_fraction", g_heating_fraction,
                                                                     &heating_fraction, t_heat_design, peak_heating));
  nb::object cool_bins = weather.attr("to_bin_table")(
      collaborator("_COOL_EDGES"), "load_fraction_fn"_a = fraction_fn("_cooling_fraction", g_cooling_fraction,
                                                                     &cooling_fraction, t_cool_design, peak_cooling));
  const ke::BinEnergy heat = bin_energy_of(self, heat_bins, peak_heating);
  const ke::BinEnergy cool = bin_energy_of(self, cool_bins, peak_cooling);
  const double total = heat.electricity_kwh + cool.electricity_kwh;
  // The sum is checked only when both parts are finite, which isolates overflow of this addition:
  // 1e308 + 1e308 is infinite although neither part is. A NaN part is passed on into the result.
  if (std::isfinite(heat.electricity_kwh) && std::isfinite(cool.electricity_kwh))
    ke::check_energy(total, "peak_heating_load_kw + peak_cooling_load_kw", peak_heating + peak_cooling);

  nb::dict out = annual_energy(cool.electricity_kwh, heat.electricity_kwh, heat.delivered_kwh, self.attr("_input"));
  // These four entries follow the five from annual_energy, and the dictionary keeps that insertion
  // order.
  out["cooling_design_temp"] = t_cool_design;
  out["heating_design_temp"] = t_heat_design;
  out["peak_cooling_load_kw"] = peak_cooling;
  out["peak_heating_load_kw"] = peak_heating;
  return out;
}

// ------------------------------------------------------------ hourly profile

nb::dict run_energy_hourly(nb::handle design_input, nb::handle hourly_loads) {
  check_dict(hourly_loads, "hourly_loads");
  nb::object weather = load_weather(design_input);
  // `t_out` and `year` are declared at function scope because `temperature` only views one of
  // them; narrowing either scope would leave the span dangling during the walk.
  std::vector<double> t_out;
  std::optional<kv::weather::WeatherYear> year = native_weather(weather);
  if (!year) t_out = kv::energy::py::hourly_series(weather.attr("temperature_series")());
  const std::span<const double> temperature = year ? year->temperature() : std::span<const double>(t_out);
  nb::object system = make_system(design_input);
  const std::vector<double> cool = kv::energy::py::hourly_series(kb::get_item(hourly_loads, "hourly_cooling_load_kw"));
  // The cooling series must be read first: its length sets how many hours are walked, and so
  // whether a heating value without dimensions is acceptable.
  const std::vector<double> heat =
      kv::energy::py::indexed_series(kb::get_item(hourly_loads, "hourly_heating_load_kw"), cool.size());
  const double peak_cooling = kb::float_of(kb::get_item(hourly_loads, "peak_cooling_load_kw"));
  const double peak_heating = kb::float_of(kb::get_item(hourly_loads, "peak_heating_load_kw"));

  // A 30 kW load against a 20 kW peak has ratio 1.5, capped at 1.2 when the COP is asked; the full
  // 30 kW still counts, so a COP of 3 gives 10 kWh for that hour.
  const ke::HourlyEnergy e = ke::hourly_energy(cool, heat, temperature, peak_cooling, peak_heating, cop_of(system));

  nb::dict out = annual_energy(e.cooling_elec_kwh, e.heating_elec_kwh, e.heating_delivered_kwh, design_input);
  out["peak_cooling_load_kw"] = kb::float_of(kb::get_item(hourly_loads, "peak_cooling_load_kw"));
  out["peak_heating_load_kw"] = kb::float_of(kb::get_item(hourly_loads, "peak_heating_load_kw"));
  out["method"] = "hourly";
  return out;
}

// Both ends are included when their distance is even: −26 to 16 gives 22 edges and so 21 intervals
// of 2 K, while 20 to 46 gives 14 edges and 13 intervals.
nb::list float_edges(int from, int to) {
  nb::list out;
  for (int v = from; v <= to; v += 2) out.append(nb::float_(static_cast<double>(v)));
  return out;
}

}  // namespace

KV_MODULE(energy, m) {
  kb::init_module(m,
                  "Annual heating and cooling electricity of a building: the bin method on the design-day\n"
                  "peaks of the loads step (run_energy) and the walk over a full-year hourly load profile\n"
                  "(run_energy_hourly), both with the part-load COP of HVACSystemModel.",
                  collaborator);
  m.attr("np") = nb::module_::import_("numpy");
  nb::object system_class = kb::import_attr(m, "kelvane.core.hvac_system", "HVACSystemModel");
  g_system_class = system_class.inc_ref().ptr();
  nb::module_ weather = nb::module_::import_("kelvane.core.weather_data");
  nb::object weather_class = weather.attr("WeatherYear");
  g_weather_class = weather_class.inc_ref().ptr();
  // The method as it stands at import is kept as the reference for native_weather; replacing it
  // later makes that comparison fail and sends the series through Python.
  g_temperature_series = weather_class.attr("temperature_series").inc_ref().ptr();
  kb::import_into(m, "kelvane.core.weather_data", {"Bin", "load_city"});
  nb::object load_key_values = kb::import_attr(m, "kelvane.data.thermal_data_loader", "load_key_values");
  kb::import_into(m, "kelvane.suites.thermal.building_hvac.models", {"BuildingHVACInput"});

  kb::set_all(m, {"BuildingEnergy", "run_energy"});

  nb::object eng = load_key_values("hvac_design_conditions");
  m.attr("_ENG") = eng;
  // The balance temperatures are converted at import, so a missing key or a non-numeric value
  // stops the import instead of surfacing in a later run.
  m.attr("_BALANCE_T_HEAT") = nb::float_(kb::float_of(kb::get_item(eng, "heating_balance_temperature_c")));
  m.attr("_BALANCE_T_COOL") = nb::float_(kb::float_of(kb::get_item(eng, "cooling_balance_temperature_c")));
  m.attr("_HEAT_EDGES") = float_edges(-26, 16);
  m.attr("_COOL_EDGES") = float_edges(20, 46);

  // The function object just registered is kept so that fraction_fn can tell whether the module
  // attribute still refers to it.
  g_heating_fraction =
      kb::def_function(m, "_heating_fraction", "t_out, t_design, peak_kw", &heating_fraction, nb::dict(),
                       "Heating part-load fraction (linear, balance at 15 °C).")
          .inc_ref()
          .ptr();
  g_cooling_fraction =
      kb::def_function(m, "_cooling_fraction", "t_out, t_design, peak_kw", &cooling_fraction, nb::dict(),
                       "Cooling part-load fraction (linear, balance at 21 °C).")
          .inc_ref()
          .ptr();

  // The class description is allocated and never freed because mean_daily and bin_energy_of ask it
  // for the original methods long after this initialiser returns.
  g_class = new kb::PlainClass(m, "BuildingEnergy", "Bin-method annual energy estimator.");
  kb::PlainClass& cls = *g_class;
  cls.def("__init__", "self, design_input: BuildingHVACInput, loads: dict[str, Any] -> None",
          "Estimator on a design input and the loads dictionary of the loads step (peaks required).",
          [](nb::handle self, nb::handle di, nb::handle loads) { init(self, di, loads); });
  cls.def("run", "self -> dict[str, Any]", "Compute annual energy use and EUI.", [](nb::handle self) { return run(self); });
  // A direct call leaves the name at its default, so an out-of-range day is reported as "day"; run
  // goes through mean_daily, which supplies the loads key instead.
  cls.def("_mean_daily_t", "self, day", "Mean outdoor temperature of 0-based day `day`, °C.",
          [](nb::handle self, nb::handle day) { return mean_daily_t(self, day); });
  cls.def("_bin_energy", "self, bins, design_kw", "(electricity kWh, delivered kWh) over one set of bins.",
          [](nb::handle self, nb::handle bins, nb::handle kw) {
            const ke::BinEnergy e = bin_energy(self, bins, kw);
            return nb::make_tuple(e.electricity_kwh, e.delivered_kwh);
          });
  cls.build();

  kb::def_function(
      m, "run_energy", "design_input: BuildingHVACInput, loads: dict[str, Any] -> dict[str, Any]",
      [](nb::handle di, nb::handle loads) {
        check_dict(loads, "loads");
        // The class is looked up by name and run is called as a Python attribute, so a replaced
        // BuildingEnergy or an overridden run takes effect here too.
        return collaborator("BuildingEnergy")(di, loads).attr("run")();
      },
      nb::dict(),
      "Convenience function: run the annual energy estimate (bin method).\n\n"
      "`loads` is the dict of run_loads (it needs 'peak_cooling_load_kw', 'peak_heating_load_kw', "
      "'cooling_design_day' and 'heating_design_day'). Returns a dict of nine floats: "
      "'annual_cooling_energy_kwh', 'annual_heating_energy_kwh' and 'annual_total_energy_kwh' "
      "(HVAC electricity, kWh), 'eui_kwh_m2' (that total per m² of floor area, kWh/m²), 'scop_heating' "
      "(heat delivered over heating electricity), 'cooling_design_temp' and 'heating_design_temp' "
      "(mean outdoor temperature of the design days, °C), 'peak_cooling_load_kw' and "
      "'peak_heating_load_kw' (the design peaks of `loads`, kW).");
  kb::def_function(
      m, "run_energy_hourly", "design_input: BuildingHVACInput, hourly_loads: dict[str, Any] -> dict[str, Any]", &run_energy_hourly, nb::dict(),
      "Annual energy from the full-year hourly load profile.\n\n"
      "Hourly electricity is the hour's load in kW divided by the COP of that hour; the part-load\n"
      "COP comes from the same HVACSystemModel as the bin path (rated COP, part-load factor, zero\n"
      "temperature correction for parity with the bin path).");
}
