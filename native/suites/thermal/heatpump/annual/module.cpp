// Python face of the annual heat-pump simulation: the plain class AnnualSimulation
// (bin COPs, defrost, design capacity, IPLV, bin tables, seasonal energy, the run)
// and the module function annual_simulation.
#include <cmath>
#include <string>
#include <utility>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "suites/thermal/heatpump/annual/annual.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ka = kv::annual;

namespace {

constexpr const char* kModule = "kelvane.suites.thermal.heatpump.annual";
kb::Collaborators collaborator;  // looked up on this module when a call runs
// Assigned during module initialisation, before the methods are registered, because apply_defrost
// and fill_cops dereference it without a null test.
kb::PlainClass* g_class = nullptr;  // AnnualSimulation; lives for the process

// Reads the constant from the Python module on each call, so a value rebound there changes the
// next result without a reload.
double module_float(const char* name) { return kb::to_float(collaborator(name)); }

nb::object input(nb::handle self) { return self.attr("_input"); }

// Adds through Python's own integer addition on the attribute. _skipped must already exist:
// build_bins sets it to 0, while __init__ does not create it.
void count_skipped(nb::handle self) {
  nb::object one = nb::int_(1);
  PyObject* r = PyNumber_Add(self.attr("_skipped").ptr(), one.ptr());
  if (!r) throw nb::python_error();
  // PyNumber_Add returns a new reference, so steal takes it over; borrowing here would leak one
  // integer per skipped bin.
  self.attr("_skipped") = nb::steal(r);
}

void check_list(nb::handle obj, const char* name) {
  kb::check_exact_type(obj, reinterpret_cast<PyObject*>(&PyList_Type), name, "list");
}

// ------------------------------------------------------------ part-load lines

double heating_load(nb::handle t_out) {
  // The temperature is converted before the module constants are read, so a bad t_out is reported
  // first, under its own name.
  const double t = kb::to_float(t_out, "t_out");
  return ka::heating_load(t, module_float("_BALANCE_T_HEAT"), module_float("_DESIGN_T_HEAT"));
}

double cooling_load(nb::handle t_out) {
  const double t = kb::to_float(t_out, "t_out");
  return ka::cooling_load(t, module_float("_BALANCE_T_COOL"), module_float("_DESIGN_T_COOL"));
}

// ------------------------------------------------------------ construction

void init(nb::handle self, nb::handle design_input) {
  // The input object itself is kept and read again by later calls, so a change to it reaches the
  // next run. The cycle is the exception: it is built once here from the refrigerant.
  self.attr("_input") = design_input;
  self.attr("_cycle") = collaborator("VaporCompressionCycle")(design_input.attr("refrigerant"));
  nb::object c = kb::get_item(collaborator("_HP_ENG"), nb::str("annual_cycling_loss_coefficient"));
  // Only this model's part_load_factor is used later, by ipvl, which supplies its own full-load
  // COP from the rated solve.
  self.attr("_system") = collaborator("HVACSystemModel")("system_type"_a = "heat_pump", "rated_cop"_a = 3.5,
                                                         "cycling_loss_coefficient"_a = kb::float_of(c));
  self.attr("_cop_map") = collaborator("CopMap").attr("from_packaged")();
}

// ------------------------------------------------------------ bin COPs

// The cycle at (t_evap, t_cond) on the 1 kg/s basis; None when the solve fails
// with a value error (RefrigerantError included), the bin then counted as skipped.
nb::object solve_bin(nb::handle self, nb::handle t_evap, nb::handle t_cond) {
  nb::object in = input(self);
  nb::object solve = self.attr("_cycle").attr("solve");
  try {
    return solve("T_evap"_a = t_evap, "T_cond"_a = t_cond, "superheat"_a = in.attr("superheat"),
                 "subcooling"_a = in.attr("subcooling"), "eta_isentropic"_a = in.attr("isentropic_efficiency"));
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_ValueError)) throw;
  }
  // Counting happens after the handler has ended, so the caught Python error object is already
  // released when more Python code runs.
  count_skipped(self);
  return nb::none();
}

nb::object map_cop(nb::handle self, nb::handle t_out, nb::handle plr) {
  nb::object map = self.attr("_cop_map");
  // None, whether from a missing map or from interp itself, sends the caller on to the cycle
  // solve.
  if (map.is_none()) return nb::none();
  return map.attr("interp")(t_out, plr);
}

double defrost_penalty(nb::handle cop, nb::handle t_out);

// The object's own penalty natively; a replaced method is called.
nb::object apply_defrost(nb::handle self, nb::handle cop, nb::handle t_out) {
  if (kb::is_own_method(self, "_apply_defrost_penalty", g_class->function("_apply_defrost_penalty")))
    return nb::float_(defrost_penalty(cop, t_out));
  return self.attr("_apply_defrost_penalty")(cop, t_out);
}

// Takes the map's COP when there is one and solves the cycle otherwise; both routes end in the
// defrost penalty. A None result means that the bin has no COP, and fill_cops then drops it.
nb::object heating_cop(nb::handle self, nb::handle t_out, nb::handle plr) {
  const double t = kb::to_float(t_out, "t_out");
  // The converted value is discarded: this only makes a non-numeric plr fail early, even on the
  // cycle route, which does not use the part load.
  kb::to_float(plr, "plr");
  nb::object from_map = map_cop(self, t_out, plr);
  if (!from_map.is_none()) return apply_defrost(self, from_map, t_out);
  const double slide = module_float("_DT_EVAP_SLIDE");
  nb::object t_cond = input(self).attr("condensing_temp");
  const auto t_evap = ka::heating_evaporating_temp(t, slide, kb::to_float(t_cond, "condensing_temp"));
  // This exit leaves _skipped unchanged. Only a failed solve or a non-positive compressor power is
  // counted, so skipped_bins can be lower than the number of bins dropped.
  if (!t_evap) return nb::none();
  // In heating the condensing temperature stays at the input value and the evaporating side is
  // derived from the outdoor temperature.
  nb::object result = solve_bin(self, nb::float_(*t_evap), t_cond);
  if (result.is_none()) return result;
  const double power = kb::to_float(result.attr("compressor_power_kw"));
  // Must come before ka::heating_cop, whose optional result is dereferenced below without a check.
  if (power <= 0.0) {
    count_skipped(self);
    return nb::none();
  }
  const auto cop = ka::heating_cop(kb::to_float(result.attr("heating_capacity_kw")), power);
  return apply_defrost(self, nb::float_(*cop), t_out);
}

// Mirror of heating_cop with the fixed side swapped: the evaporating temperature stays at the
// input value and the condensing one is derived from the outdoor temperature. No defrost penalty
// applies on either route.
nb::object cooling_cop(nb::handle self, nb::handle t_out, nb::handle plr) {
  const double t = kb::to_float(t_out, "t_out");
  kb::to_float(plr, "plr");
  nb::object from_map = map_cop(self, t_out, plr);
  if (!from_map.is_none()) return from_map;
  const double slide = module_float("_DT_COND_SLIDE");
  nb::object t_evap = input(self).attr("evaporating_temp");
  const auto t_cond = ka::cooling_condensing_temp(t, slide, kb::to_float(t_evap, "evaporating_temp"));
  if (!t_cond) return nb::none();
  nb::object result = solve_bin(self, t_evap, nb::float_(*t_cond));
  if (result.is_none()) return result;
  // Uses the cycle's own cop, whereas heating forms its figure from heating capacity and
  // compressor power.
  return nb::float_(kb::to_float(result.attr("cop")));
}

double defrost_penalty(nb::handle cop, nb::handle t_out) {
  // The members are filled by position, so this order must match the declaration of ka::Defrost.
  const ka::Defrost d{module_float("_FROST_T_MIN"), module_float("_FROST_T_MAX"), module_float("_DEFROST_FRACTION"),
                      module_float("_DEFROST_RECOVERY")};
  return ka::defrost_penalty(kb::to_float(cop, "cop"), kb::to_float(t_out, "t_out"), d);
}

// ------------------------------------------------------------ rated point

nb::object solve_rated(nb::handle self, bool with_capacity) {
  // Unlike solve_bin, nothing is caught here: a rated point that cannot be solved ends the run
  // instead of counting as a skipped bin.
  nb::object in = input(self);
  nb::object solve = self.attr("_cycle").attr("solve");
  nb::kwargs kw;
  kw["T_evap"] = in.attr("evaporating_temp");
  kw["T_cond"] = in.attr("condensing_temp");
  kw["superheat"] = in.attr("superheat");
  kw["subcooling"] = in.attr("subcooling");
  kw["eta_isentropic"] = in.attr("isentropic_efficiency");
  // Without capacity the Q_evap keyword is left out altogether. With it, a missing cooling
  // capacity is passed on as None and a given one is converted and checked first.
  if (with_capacity) {
    nb::object capacity = in.attr("cooling_capacity");
    kw["Q_evap"] = capacity.is_none()
                       ? capacity
                       : nb::float_(ka::checked_cooling_capacity(kb::to_float(capacity, "cooling_capacity")));
  }
  return solve(**kw);
}

double design_heating_capacity_kw(nb::handle self) {
  return kb::to_float(solve_rated(self, true).attr("heating_capacity_kw"));
}

double ipvl(nb::handle self) {
  // The full-load COP is a ratio of two quantities that both scale with mass flow, so the rated
  // solve needs no capacity.
  nb::object r = solve_rated(self, false);
  const double cop_full =
      kv::checked_div(kb::to_float(r.attr("cooling_capacity_kw")), kb::to_float(r.attr("compressor_power_kw")));
  nb::object system = self.attr("_system");
  nb::dict cop_at_part_load;
  for (double plr : ka::kIplvPartLoads) {
    const double plf = kb::to_float(system.attr("part_load_factor")(plr));
    // Keys are the part loads as Python floats. Each value combines the same full-load COP with
    // the degradation factor the system model gives at that part load.
    cop_at_part_load[nb::float_(plr)] = nb::float_(ka::part_load_cop(cop_full, plr, plf));
  }
  return kb::float_of(collaborator("SeasonalPerformance").attr("ipvl")(cop_at_part_load, "standard"_a = "gb"));
}

// ------------------------------------------------------------ bin tables

nb::list bins_from_profile(nb::handle self) {
  nb::list out;
  nb::object profile = input(self).attr("load_profile");
  // Both None and an empty profile give an empty table here, before any collaborator is looked up.
  if (!kb::truth(profile)) return out;
  nb::object bin = collaborator("Bin");
  // The module-level function is looked up, not the C++ one, so a replaced _heating_load also
  // shapes profile bins. A profile therefore describes heating demand only.
  nb::object load = collaborator("_heating_load");
  nb::object i0 = nb::int_(0), i1 = nb::int_(1);
  for (nb::handle pair : nb::iter(profile)) {
    const double t = kb::float_of(kb::get_item(pair, i0));
    const double h = kb::float_of(kb::get_item(pair, i1));
    // Entries without positive hours add no bin: a pair such as (-5, 0) is dropped before its load
    // fraction is computed.
    if (h <= 0.0) continue;
    out.append(bin("t_out"_a = t, "hours"_a = h, "load_fraction"_a = load(t)));
  }
  return out;
}

using CopFn = nb::object (*)(nb::handle, nb::handle, nb::handle);

// Bins of `table` that get a COP from self.<cop_method>, in table order; the
// object's own method runs natively, a replaced one is called.
nb::list fill_cops(nb::handle self, nb::handle table, const char* cop_method, CopFn native) {
  check_list(table, "bins");
  nb::object bin = collaborator("Bin");
  // Decided once per table, so replacing the method while the loop runs does not affect the
  // remaining rows.
  const bool own = kb::is_own_method(self, cop_method, g_class->function(cop_method));
  nb::object cop_fn = own ? nb::object() : self.attr(cop_method);
  nb::list out;
  nb::list rows = nb::borrow<nb::list>(table);
  // The size is read again on each pass because computing a COP can run Python code that changes
  // the list; rec holds its own reference to the row meanwhile.
  for (size_t i = 0; i < rows.size(); ++i) {
    nb::object rec = rows[i];
    nb::object t = rec.attr("t_out");
    nb::object lf = rec.attr("load_fraction");
    nb::object cop = own ? native(self, t, lf) : cop_fn(t, lf);
    // A dropped bin also loses its hours, so it counts in neither the energy totals nor
    // annual_hours.
    if (cop.is_none()) continue;
    // A new Bin is made with the COP added, so the source row is not altered here.
    out.append(bin(t, rec.attr("hours"), lf, cop));
  }
  return out;
}

nb::tuple build_bins(nb::handle self) {
  // Reset on each build, so a second run on the same object does not add to the first run's count.
  // Both COP passes below add to this one counter.
  self.attr("_skipped") = nb::int_(0);
  nb::object in = input(self);
  nb::object city = in.attr("city");
  nb::object heat, cool;
  // The city wins when both a city and a load profile are given.
  if (!city.is_none()) {
    nb::object year = collaborator("load_city")(city);
    heat = year.attr("to_bin_table")(collaborator("_HEAT_EDGES"), "load_fraction_fn"_a = collaborator("_heating_load"));
    cool = year.attr("to_bin_table")(collaborator("_COOL_EDGES"), "load_fraction_fn"_a = collaborator("_cooling_load"));
  } else if (!in.attr("load_profile").is_none()) {
    // Goes through self, so an overriding _bins_from_profile is used. An empty profile is not None
    // and so ends in two empty tables, not in the ValueError below.
    heat = self.attr("_bins_from_profile")();
    cool = nb::list();
  } else {
    kb::raise(PyExc_ValueError, "annual simulation requires city or load_profile");
  }
  nb::list h = fill_cops(self, heat, "_heating_cop", &heating_cop);
  nb::list c = fill_cops(self, cool, "_cooling_cop", &cooling_cop);
  return nb::make_tuple(h, c);
}

// ------------------------------------------------------------ seasonal energy

// The season's (delivered, electricity) over `bins` at capacity_kw; `check`
// validates the capacity once a bin needs it.
nb::tuple bin_energy(nb::handle bins, nb::handle capacity_kw, const char* capacity_name,
                     double (*check)(double) = nullptr) {
  check_list(bins, "bins");
  nb::list list = nb::borrow<nb::list>(bins);
  ka::BinEnergy energy;
  double kw = 0.0;
  // With no bins the capacity is never converted or checked, so a heating-only run works even when
  // cooling_capacity is None.
  if (list.size() > 0) {
    kw = kb::to_float(capacity_kw, capacity_name);
    if (check) kw = check(kw);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    nb::object b = list[i];
    const double hours = kb::to_float(b.attr("hours"), "hours");
    const double lf = kb::to_float(b.attr("load_fraction"), "load_fraction");
    nb::object cop_obj = b.attr("cop_at_bin");
    // Reproduces the wording Python gives for None > 0.0. Tables from fill_cops hold no such bins,
    // but _bin_energy can be called with other lists.
    if (cop_obj.is_none()) kb::raise(PyExc_TypeError, "'>' not supported between instances of 'NoneType' and 'float'");
    energy.add(hours, lf, kw, kb::to_float(cop_obj, "cop_at_bin"));
  }
  return nb::make_tuple(energy.delivered(), energy.electricity());
}

double hours_sum(nb::handle bins) {
  kv::num::CompensatedSum s;
  for (nb::handle b : nb::iter(bins)) s.add(kb::to_float(b.attr("hours"), "hours"));
  return s.value();
}

// ------------------------------------------------------------ the run

bool selected(nb::handle standards, const char* name) { return kb::contains(standards, nb::str(name)); }

// Calls its steps through self, so each of them can be overridden from Python. _build_bins has to
// come first: it supplies both tables and resets and fills the skip count read at the end.
nb::dict run(nb::handle self) {
  auto [heating, cooling] = kb::unpack2(self.attr("_build_bins")());
  // Made into a list once, because membership is tested three times below and a one-shot iterator
  // would be used up by the first test.
  nb::object standards = kb::as_list(input(self).attr("seasonal_standards"));

  nb::dict out;
  out["gwp_check"] = self.attr("_gwp")();
  // Computed whichever standards are selected, since the heating energy below needs it too.
  nb::object design_kw = self.attr("_design_heating_capacity_kw")();
  if (selected(standards, "gb_iplv")) out["iplv"] = self.attr("_ipvl")();
  if (selected(standards, "eu_erp")) {
    // An empty cooling table is passed as None, not as an empty list.
    nb::object cool_arg = kb::truth(cooling) ? cooling : nb::none();
    nb::object r = collaborator("SeasonalPerformance").attr("scop")(
        heating, "bins_cooling"_a = cool_arg, "design_capacity_kw"_a = design_kw, "part_load_factor"_a = 0.9,
        "controls_factor"_a = 1.0);
    out["scop_heating"] = r.attr("scop_h");
    out["scop_cooling"] = r.attr("scop_c");
    out["eu_energy_label"] = r.attr("eu_energy_label");
  }
  if (selected(standards, "us_ahri")) {
    // The argument order is cooling then heating, the reverse of the scop call above.
    auto [seer, hspf] = kb::unpack2(collaborator("SeasonalPerformance").attr("seer_hspf")(cooling, heating));
    out["seer"] = seer;
    out["hspf"] = hspf;
  }
  auto [d_h, e_h] = kb::unpack2(self.attr("_bin_energy")(heating, design_kw));
  auto [d_c, e_c] = kb::unpack2(self.attr("_bin_energy_cooling")(cooling));
  const double e = kb::to_float(e_h) + kb::to_float(e_c);
  const double d = kb::to_float(d_h) + kb::to_float(d_c);
  // Taken from the totals of both seasons, so bins weigh in by their energy and are not averaged
  // equally. An empty optional becomes None in the result.
  const auto cop = ka::seasonal_cop(d, e);
  out["seasonal_cop"] = cop ? nb::object(nb::float_(*cop)) : nb::none();
  out["annual_energy_kwh"] = e;
  out["annual_delivered_kwh"] = d;
  // Covers only the bins that received a COP, so it can fall short of the hours in the source
  // tables.
  out["annual_hours"] = hours_sum(heating) + hours_sum(cooling);
  out["skipped_bins"] = kb::to_int(self.attr("_skipped"), "_skipped");
  return out;
}

nb::object gwp(nb::handle self) {
  // Imported by name when called, not looked up through collaborator, so rebinding gwp_check on
  // this module has no effect.
  nb::object fn = kb::import_name("kelvane.core.chiller_loop", "gwp_check");
  return fn(input(self).attr("refrigerant"));
}

nb::list float_edges(int from, int to) {
  nb::list out;
  for (double v : ka::bin_edges(from, to)) out.append(nb::float_(v));
  return out;
}

}  // namespace

NB_MODULE(annual, m) {
  kb::init_module(m, "Annual simulation of a heat pump over outdoor-temperature bins (AnnualSimulation): bin COPs from the measured map or the cycle, defrost, seasonal metrics (IPLV, SCOP, SEER/HSPF), annual energy (kWh) and the GWP check.", collaborator);
  m.attr("np") = nb::module_::import_("numpy");
  // The names imported here land on the module, which is where collaborator looks for them at call
  // time; leaving out one that is used would fail only when a call reaches it.
  kb::import_into(m, "kelvane.core.hvac_system", {"HVACSystemModel"});
  kb::import_into(m, "kelvane.core.chiller_loop", {"RefrigerantError", "VaporCompressionCycle"});
  kb::import_into(m, "kelvane.core.seasonal_performance", {"SeasonalPerformance"});
  kb::import_into(m, "kelvane.core.weather_data", {"Bin", "load_city"});
  nb::object load_key_values = kb::import_attr(m, "kelvane.data.thermal_data_loader", "load_key_values");
  kb::import_into(m, "kelvane.suites.thermal.heatpump.models", {"HeatPumpDesignInput", "StandardName"});
  kb::import_into(m, "kelvane.suites.thermal.heatpump.cop_surface", {"CopMap"});

  kb::set_all(m, {"AnnualSimulation", "annual_simulation"});

  nb::object hp = load_key_values("heat_pump_engineering");
  nb::object hvac = load_key_values("hvac_design_conditions");
  m.attr("_HP_ENG") = hp;
  m.attr("_HVAC_COND") = hvac;
  struct Key {
    const char* constant;
    // Non-owning handle: hp and hvac are locals that stay alive until the loop over the keys has
    // finished.
    nb::handle set;
    const char* key;
  };
  const Key keys[] = {
      {"_DT_EVAP_SLIDE", hp, "annual_dt_evap_slide_k"},    {"_DT_COND_SLIDE", hp, "annual_dt_cond_slide_k"},
      {"_BALANCE_T_HEAT", hvac, "heating_balance_temperature_c"}, {"_DESIGN_T_HEAT", hp, "annual_design_t_heat_c"},
      {"_BALANCE_T_COOL", hvac, "cooling_balance_temperature_c"}, {"_DESIGN_T_COOL", hp, "annual_design_t_cool_c"},
      {"_FROST_T_MIN", hp, "defrost_frost_t_min_c"},        {"_FROST_T_MAX", hp, "defrost_frost_t_max_c"},
      {"_DEFROST_FRACTION", hp, "defrost_fraction_per_hour"}, {"_DEFROST_RECOVERY", hp, "defrost_recovery_ratio"},
  };
  // Converted once at import, so a missing key stops the import. Later edits to _HP_ENG do not
  // reach these constants; they affect only the cycling loss coefficient, which init reads from
  // the set itself.
  for (const Key& k : keys) m.attr(k.constant) = nb::float_(kb::float_of(kb::get_item(k.set, nb::str(k.key))));
  // The requested heating and cooling ranges leave a gap between 18 and 20, so the two tables do
  // not overlap.
  m.attr("_HEAT_EDGES") = float_edges(-26, 18);
  m.attr("_COOL_EDGES") = float_edges(20, 46);

  g_class = new kb::PlainClass(m, "AnnualSimulation",
                     "A heat pump run through a year of outdoor-temperature bins: bin COPs from the\n"
                     "measured map or the cycle, seasonal metrics, annual energy and the GWP check.");
  kb::PlainClass& cls = *g_class;
  cls.def("__init__", "self, design_input: HeatPumpDesignInput -> None", [](nb::handle self, nb::handle di) { init(self, di); });
  cls.def("_heating_cop", "self, t_out, plr=1.0",
          [](nb::handle self, nb::handle t, nb::handle p) { return heating_cop(self, t, p); });
  cls.def("_cooling_cop", "self, t_out, plr=1.0",
          [](nb::handle self, nb::handle t, nb::handle p) { return cooling_cop(self, t, p); });
  // The object is ignored, since the penalty depends only on the arguments and the module
  // constants. That is why apply_defrost can call the C++ function directly.
  cls.def("_apply_defrost_penalty", "self, cop, t_out",
          [](nb::handle, nb::handle c, nb::handle t) { return defrost_penalty(c, t); });
  cls.def("_design_heating_capacity_kw", "self", [](nb::handle self) { return design_heating_capacity_kw(self); });
  cls.def("_ipvl", "self", [](nb::handle self) { return ipvl(self); });
  cls.def("_build_bins", "self", [](nb::handle self) { return build_bins(self); });
  cls.def("_bins_from_profile", "self", [](nb::handle self) { return bins_from_profile(self); });
  cls.def("_bin_energy", "self, bins, design_kw",
          [](nb::handle, nb::handle bins, nb::handle kw) { return bin_energy(bins, kw, "design_kw"); });
  // Takes the capacity from the input, not from an argument, and adds the range check that the
  // heating variant does not apply.
  cls.def("_bin_energy_cooling", "self, bins", [](nb::handle self, nb::handle bins) {
    return bin_energy(bins, input(self).attr("cooling_capacity"), "cooling_capacity", &ka::checked_cooling_capacity);
  });
  cls.def("_gwp", "self", [](nb::handle self) { return gwp(self); });
  cls.def("run", "self -> dict[str, Any]", [](nb::handle self) { return run(self); });
  cls.build();

  kb::def_function(m, "_heating_load", "t_out", [](nb::handle t) { return heating_load(t); }, nb::dict(),
                   "Heating part-load fraction at t_out °C (1 at the design temperature, 0 at the balance).");
  kb::def_function(m, "_cooling_load", "t_out", [](nb::handle t) { return cooling_load(t); }, nb::dict(),
                   "Cooling part-load fraction at t_out °C (0 at the balance temperature, 1 at the design).");
  // The class is looked up on the module at call time, so a replacement for AnnualSimulation is
  // the one that gets built and run.
  kb::def_function(
      m, "annual_simulation", "design_input: HeatPumpDesignInput -> dict[str, Any]",
      [](nb::handle di) { return collaborator("AnnualSimulation")(di).attr("run")(); }, nb::dict(),
      "Build an AnnualSimulation from the design input and run it; returns the result dictionary.");

  kb::set_docs(m, {
      {"AnnualSimulation.run",
       "Runs the year: the seasonal metrics the input asks for, seasonal COP, annual electricity and delivered heat (kWh), hours and skipped bins; returns a dict."},
  });
}
