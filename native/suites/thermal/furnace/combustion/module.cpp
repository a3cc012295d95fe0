// Python face of furnace combustion: FurnaceCombustion / run_combustion over the
// combustion model, the fuel tables, the fuel reference table reader and the
// fuel-switching assessment.
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "combustion.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kf = kv::furnace;

namespace {

constexpr const char* kModel = "kelvane.core.combustion_model";
constexpr const char* kLedger = "kelvane.suites.thermal.furnace.fuel_ledger";
constexpr const char* kLoader = "kelvane.data.thermal_data_loader";

kb::Collaborators collaborator;  // looked up on this module when a call runs


using kb::import_name;

// ------------------------------------------------------------ FurnaceCombustion

nb::object run(nb::handle self) {
  // Gathers the figures by calling the Python model functions found on this module, converting
  // each result to a plain float. The order of the calls decides which error a bad design reports
  // first.
  nb::object inp = self.attr("_input");
  nb::object source = inp.attr("fuel_composition");
  nb::dict comp;
  // The fractions are copied into a new dict, so the model functions get floats and the design's
  // own mapping is not handed to them.
  for (nb::handle item : nb::iter(source.attr("items")())) comp[item[0]] = nb::float_(kb::float_of(item[1]));

  // A fuel type that is not in the table is treated as having zero formation enthalpy, not as an
  // error.
  nb::object hf = nb::float_(kb::float_of(collaborator("_FUEL_HF").attr("get")(inp.attr("fuel_type"), 0.0)));

  nb::object given = inp.attr("fuel_lhv");
  // Only None triggers the calculation from the composition; a given heating value is used as it
  // stands, even 0.
  const double lhv = given.is_none()
                         ? kb::float_of(collaborator("lhv_from_composition")(comp, "fuel_hf_kj_per_kg"_a = hf))
                         : kb::float_of(given);
  const double theoretical = kb::float_of(collaborator("stoichiometric_air")(comp));
  const double actual = kb::float_of(collaborator("actual_air")(comp, inp.attr("excess_air_ratio")));
  nb::object flue_src = collaborator("flue_gas_composition")(comp, inp.attr("excess_air_ratio"));
  nb::dict flue;
  for (nb::handle item : nb::iter(flue_src.attr("items")())) flue[item[0]] = nb::float_(kb::float_of(item[1]));
  nb::object ambient = inp.attr("ambient_temp");
  // Checked just before the flame temperature, the one call here that takes the air temperature.
  // The converted number serves the check only; the model receives the original object.
  kf::check_air_temperature(kb::to_float(ambient, "ambient_temp"));
  const double flame = kb::float_of(collaborator("adiabatic_flame_temperature")(
      comp, inp.attr("excess_air_ratio"), "T_air"_a = ambient, "fuel_hf_kj_per_kg"_a = hf));

  nb::dict out;
  out["theoretical_air"] = theoretical;
  out["actual_air"] = actual;
  out["flue_gas_composition"] = flue;
  out["adiabatic_flame_temp"] = flame;
  // fuel_switching_assessment reads this key from the result, so renaming it breaks that function
  // as well.
  out["fuel_lhv_mj_kg"] = lhv;
  return out;
}

// ------------------------------------------------------------ fuel tables

nb::dict fuel_hf_table() {
  // Builds a new dict for the module attribute _FUEL_HF, which run consults by fuel type.
  nb::dict d;
  for (const auto& [fuel, hf] : kf::fuel_formation_enthalpies()) d[fuel] = hf;
  return d;
}

nb::dict fuel_compositions_table() {
  nb::dict d;
  for (const auto& [fuel, parts] : kf::fuel_compositions()) {
    // Each fuel gets its own inner dict, so changing one composition from Python leaves the other
    // fuels and the C++ table alone.
    nb::dict c;
    for (const auto& [k, v] : parts) c[k] = v;
    d[fuel] = c;
  }
  return d;
}

// ------------------------------------------------------------ reference table

// float(cell), or the column's value for a cell with no value (None or empty text).
nb::object cell_number(nb::handle row, const kf::ReferenceColumn& column) {
  nb::object cell = row[column.name];
  // Only None and zero-length text count as empty. A cell holding 0 is a real value and stays 0,
  // and text made of spaces still goes to the float conversion.
  if (!cell.is_none() && !(nb::isinstance<nb::str>(cell) && nb::len(cell) == 0)) return nb::float_(kb::float_of(cell));
  return column.if_empty ? nb::object(nb::float_(*column.if_empty)) : nb::none();
}

nb::object fuel_reference_table() {
  // Resolved when the function runs, so the loader is not needed until a table is asked for.
  nb::object load = import_name(kLoader, "load_thermal_table");
  nb::dict out;
  for (nb::handle row : nb::iter(load("combustion_coefficients"))) {
    nb::dict entry;
    for (const kf::ReferenceColumn& column : kf::reference_columns()) entry[column.name] = cell_number(row, column);
    // The source column is optional: a row without it gets an empty text, while a missing numeric
    // column is an error from the lookup in cell_number.
    entry["source"] = kb::contains(row, nb::str("source")) ? nb::object(row["source"]) : nb::object(nb::str(""));
    // If two rows name the same fuel, the later one replaces the values but the fuel keeps its
    // first position, which is also the order in which fuels are assessed by default.
    out[row["fuel_type"]] = entry;
  }
  return out;
}

// ------------------------------------------------------------ fuel switching

// A scenario's Python-side values: its fuel name, heating value (None for electric)
// and source text, kept as read.
struct Candidate {
  // One Candidate goes with one Scenario at the same index: the numbers the assessment computes
  // with are in Scenario, and what is only passed through to the output is here.
  nb::object fuel, lhv, source;
};

// Joins the three parts of one scenario into an output row. All three must belong to the same
// index, because nothing here can detect a mismatch.
nb::dict scenario_row(const Candidate& c, const kf::Scenario& s, const kf::ScenarioFigures& f) {
  nb::dict row;
  row["fuel"] = c.fuel;
  row["is_current"] = s.is_current;
  row["lhv_mj_kg"] = c.lhv;
  row["fuel_input_kw"] = s.power_kw;
  row["annual_energy_kwh"] = f.annual_energy_kwh;
  row["co2_factor_kg_per_kwh"] = s.co2_factor;
  row["annual_co2_tonne"] = f.annual_co2_tonne;
  row["price_yuan_per_kwh"] = s.price;
  row["annual_cost_yuan"] = f.annual_cost_yuan;
  row["source"] = c.source;
  return row;
}

// Reads one heat flow, in kW, from the nested fuel_ledger dict of a ledger result.
double breakdown(nb::handle balance, const char* key) { return kb::float_of(balance["fuel_ledger"][key]); }

nb::object fuel_switching_assessment(nb::handle design_input, nb::handle alternatives) {
  if (!alternatives.is_none())
    kb::check_exact_type(alternatives, reinterpret_cast<PyObject*>(&PyList_Type), "alternatives", "list");
  nb::object run_fuel_ledger = import_name(kLedger, "run_fuel_ledger");
  nb::object table = collaborator("_fuel_reference_table")();
  nb::object current = design_input.attr("fuel_type");
  // Without a list, the fuels of the reference table are tried in table order. A given list that
  // leaves out the design's own fuel yields no current scenario, so the current_ figures then come
  // from the cheapest one.
  nb::list candidates = alternatives.is_none() ? nb::list(table) : nb::borrow<nb::list>(alternatives);
  const double hours = kb::float_of(design_input.attr("annual_operating_hours"));

  nb::str electric("electric");
  nb::object compositions = collaborator("_FUEL_COMPOSITIONS");
  std::vector<Candidate> picked;
  std::vector<kf::Scenario> scenarios;
  // Iterate over a snapshot so that the caller's list is only read.
  for (nb::handle name : nb::list(candidates)) {
    if (kb::compare(name, electric, Py_EQ)) {
      // Electric heating has no flue, so the ledger runs on the unchanged design and only two of
      // its terms are used: 100 kW useful and 20 kW wall loss make 120 kW drawn.
      nb::object balance = run_fuel_ledger(design_input);
      const double useful = breakdown(balance, "useful");
      const double power = kf::electric_input_kw(useful, breakdown(balance, "wall_loss"));
      // Electricity needs a row in the table, since this lookup has no default, unlike the one for
      // burned fuels below.
      nb::object entry = table["electric"];
      // The entry's keys are read source first, then price, then CO2 factor.
      nb::object source = entry["source"];
      const double price = kb::float_of(entry["price_yuan_per_kwh"]);
      const double factor = kb::float_of(entry["co2_factor_kg_per_kwh"]);
      picked.push_back({electric, nb::none(), source});
      scenarios.push_back({false, power, factor, price});
    } else {
      // One unknown fuel ends the whole assessment; it is not skipped. Checking first gives an
      // error that names the fuel, before any model runs for it.
      if (!kb::contains(compositions, name))
        kb::raise(PyExc_ValueError, "no composition defined for fuel '" + kb::py_str(name) + "'");
      // Type and composition have to change together: run takes the formation enthalpy from the
      // type and the air demand from the composition.
      nb::dict update;
      update["fuel_type"] = name;
      update["fuel_composition"] = nb::dict(compositions[name]);
      // The copy carries the change, so design_input stays as the caller gave it and each fuel
      // starts from the same design.
      nb::object alt = design_input.attr("model_copy")("update"_a = update);
      nb::object combustion = collaborator("run_combustion")(alt);
      nb::object balance = run_fuel_ledger(alt);
      const double lhv = kb::float_of(combustion["fuel_lhv_mj_kg"]);
      const double q = breakdown(balance, "fuel_input");
      // A fuel with a composition but no table row is still assessed, with a CO2 factor and price
      // of 0 and an empty source.
      nb::object entry = table.attr("get")(name, nb::dict());
      const double factor = kb::float_of(entry.attr("get")("co2_factor_kg_per_kwh", 0.0));
      const double price = kb::float_of(entry.attr("get")("price_yuan_per_kwh", 0.0));
      nb::object source = entry.attr("get")("source", "");
      // Both vectors grow together in each branch; the sorted output below relies on their indices
      // matching.
      picked.push_back({nb::borrow(name), nb::float_(lhv), source});
      scenarios.push_back({kb::compare(name, current, Py_EQ), q, factor, price});
    }
  }

  // An empty list of alternatives reaches this call with no scenarios and ends in its IndexError.
  const kf::Assessment a = kf::assess_scenarios(scenarios, hours);
  nb::list sorted;
  // a.order holds positions in the original order, so the same i picks the matching entry from all
  // three vectors.
  for (std::size_t i : a.order) sorted.append(scenario_row(picked[i], scenarios[i], a.figures[i]));

  nb::dict out;
  out["scenarios"] = sorted;
  out["current_fuel"] = current;
  out["current_annual_co2_tonne"] = a.figures[a.baseline].annual_co2_tonne;
  out["current_annual_cost_yuan"] = a.figures[a.baseline].annual_cost_yuan;
  return out;
}

}  // namespace

NB_MODULE(combustion, m) {
  kb::init_module(m, "Furnace combustion figures and fuel switching: air demand, flue gas, flame temperature and heating value of a furnace design (FurnaceCombustion), the fuel reference table and the annual energy, CO2 and cost of alternative fuels.", collaborator);
  // These names land on this module because run looks them up here by name; dropping one from the
  // list makes the lookup fail only when run is called.
  kb::import_into(m, kModel, {"stoichiometric_air", "actual_air", "adiabatic_flame_temperature", "flue_gas_composition",
                              "lhv_from_composition"});
  kb::import_into(m, "kelvane.suites.thermal.furnace.models", {"FurnaceDesignInput"});

  kb::set_all(m, {"FurnaceCombustion", "run_combustion"});

  m.attr("_FUEL_HF") = fuel_hf_table();

  kb::PlainClass cls(m, "FurnaceCombustion",
                     "Combustion figures of one furnace design: theoretical and actual air, flue-gas\n"
                     "composition, adiabatic flame temperature and the fuel's lower heating value.");
  // The constructor just stores the design. Nothing is checked or computed until run, so a bad
  // value shows up there.
  cls.def("__init__", "self, design_input: FurnaceDesignInput -> None", [](nb::handle s, nb::handle d) { s.attr("_input") = d; });
  cls.def("run", "self -> dict[str, Any]", [](nb::handle s) { return run(s); });
  cls.build();

  // The class is looked up on the module at call time, so a replacement set from Python is used
  // here and, through run_combustion, in the switching assessment.
  kb::def_function(m, "run_combustion", "design_input: FurnaceDesignInput -> dict[str, Any]",
                   [](nb::handle d) { return collaborator("FurnaceCombustion")(d).attr("run")(); });

  // Read back by name in fuel_switching_assessment, both to decide whether a fuel is known and to
  // fill in its composition.
  m.attr("_FUEL_COMPOSITIONS") = fuel_compositions_table();

  kb::def_function(m, "_fuel_reference_table", "", []() { return fuel_reference_table(); });
  kb::def_function(m, "fuel_switching_assessment", "design_input: FurnaceDesignInput, alternatives: Optional[list[str]] = None -> dict[str, Any]",
                   [](nb::handle d, nb::handle a) { return fuel_switching_assessment(d, a); });

  kb::set_docs(m, {
      {"FurnaceCombustion.run",
       "Combustion figures of the design: theoretical and actual air (kg/kg fuel), flue-gas composition, adiabatic flame temperature (°C) and LHV (MJ/kg); returns a dict."},
      {"run_combustion",
       "FurnaceCombustion(design_input).run(): the combustion figures of a furnace design as a dict."},
  });
}
