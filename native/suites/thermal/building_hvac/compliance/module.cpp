// Python face of the building compliance checks: GB 50189-2015, ASHRAE 90.1-2022
// and EU ErP (EN 14825) side by side, with limits from the standards records.
#include <optional>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "suites/thermal/building_hvac/compliance/compliance.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kc = kv::compliance;

namespace {
constexpr const char* kModule = "kelvane.suites.thermal.building_hvac.compliance";
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
// Holds a reference released during module init; canonical() raises through it, so it must be set
// before any name is resolved.
PyObject* g_error = nullptr;

nb::object load(const char* name) { return collaborator("load_standard")(name); }
nb::handle type_of(PyTypeObject& t) { return reinterpret_cast<PyObject*>(&t); }
void check_str(nb::handle obj, const char* name) { kb::check_exact_type(obj, type_of(PyUnicode_Type), name, "str"); }
void check_dict(nb::handle obj, const char* name) { kb::check_exact_type(obj, type_of(PyDict_Type), name, "dict"); }
void check_standards(nb::handle obj) {
  if (!obj.is_none()) kb::check_exact_type(obj, type_of(PyList_Type), "standards", "list");
}
// str(obj)
nb::object text(nb::handle obj) {
  PyObject* s = PyObject_Str(obj.ptr());
  if (!s) throw nb::python_error();
  return nb::steal(s);
}
nb::object py_bool(bool b) { return nb::borrow(b ? Py_True : Py_False); }

// The text of a str, or nothing when it holds no UTF-8 (lone surrogates).
std::optional<std::string> utf8(nb::handle s) {
  Py_ssize_t n = 0;
  const char* c = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!c) {
    // The failed conversion leaves a Python error set. It has to be cleared because the caller
    // carries on with an empty optional instead of raising.
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(c, static_cast<size_t>(n));
}

// max() of a list of design values; None for an empty list (no such element).
nb::object largest(nb::list values) {
  // Python's max() raises ValueError on an empty sequence, so the empty list is answered before
  // the call.
  if (nb::len(values) == 0) return nb::none();
  return nb::module_::import_("builtins").attr("max")(values);
}

// ------------------------------------------------------------ name resolution

nb::object canonical(nb::handle name) {
  check_str(name, "name");
  nb::object table = collaborator("SUPPORTED_STANDARDS");
  nb::dict reverse;
  // Inverts key -> display name, so that "gb50189-2015" finds "gb50189". If two keys shared a
  // display name, the later one would win.
  for (nb::handle key : nb::iter(table)) reverse[table[key]] = key;
  // Keys are tried before display names, so a string that is both resolves to itself.
  if (kb::contains(table, name)) return nb::borrow(name);
  if (kb::contains(reverse, name)) return reverse[name];
  nb::list displays;
  for (nb::handle key : nb::iter(table)) displays.append(table[key]);
  nb::object joined = nb::str(", ").attr("join")(displays);
  // %U needs a str object: check_str has already ensured that for name, and join() returns one.
  nb::object msg = nb::steal(PyUnicode_FromFormat("unknown standard '%U'; supported: %U", name.ptr(), joined.ptr()));
  if (!msg) throw nb::python_error();
  kb::raise_str(g_error, msg);
}

// ------------------------------------------------------------ BuildingCompliance

void init(nb::handle self, nb::handle design_input, nb::handle loads, nb::handle energy) {
  // Both dicts are checked before anything is stored or loaded, so a wrong argument leaves self
  // untouched.
  check_dict(loads, "loads");
  check_dict(energy, "energy");
  self.attr("_input") = design_input;
  self.attr("_loads") = loads;
  self.attr("_energy") = energy;
  nb::object cities = load("climate_zones").attr("data")["cities"];
  // A city that the table lacks gets an empty dict, so the two lookups below give the defaults
  // "cold" and "4A" instead of failing.
  nb::object city = cities.attr("get")(design_input.attr("city"), nb::dict());
  // text() turns a zone recorded as another type, such as a number, into the str that _limits
  // insists on.
  self.attr("_gb_zone") = text(city.attr("get")("gb_zone", "cold"));
  self.attr("_ashrae_zone") = text(city.attr("get")("ashrae_zone", "4A"));
  // A design without walls or windows has nothing that could exceed a limit:
  // its maxima are None and their checks pass.
  nb::list wall_u, window_u, shgc;
  // On walls and on the roof u_value is a method to call; on windows it is a plain attribute.
  for (nb::handle w : nb::iter(design_input.attr("walls"))) wall_u.append(w.attr("u_value")());
  self.attr("_wall_u") = largest(wall_u);
  nb::object windows = design_input.attr("windows");
  for (nb::handle w : nb::iter(windows)) window_u.append(w.attr("u_value"));
  self.attr("_window_u") = largest(window_u);
  for (nb::handle w : nb::iter(windows)) shgc.append(w.attr("shgc"));
  self.attr("_shgc") = largest(shgc);
  // There is a single roof, so no maximum is taken, and its row in kEnvelopeRows is not marked as
  // possibly absent.
  self.attr("_roof_u") = design_input.attr("roof").attr("u_value")();
  // This key is required: an energy dict without it raises KeyError here, before any standard is
  // evaluated.
  self.attr("_eui") = kb::float_of(energy["eui_kwh_m2"]);
}

nb::dict run(nb::handle self, nb::handle standards) {
  check_standards(standards);
  // None and an empty list both select the design input's own standards, copied into a new list.
  nb::object requested = (!standards.is_none() && kb::truth(standards))
                             ? nb::object(nb::borrow(standards))
                             : nb::module_::import_("builtins").attr("list")(self.attr("_input").attr("standards"));
  nb::list keys;
  // All names are resolved before the first evaluation, so one unknown name stops the run before
  // any limits are compared.
  nb::object resolve = collaborator("_canonical");
  for (nb::handle name : nb::iter(requested)) keys.append(resolve(name));
  nb::dict results, meta;
  for (nb::handle key : nb::iter(keys)) {
    const char* method = nullptr;
    // An empty optional equals none of the literals below, so a key without UTF-8 text also ends
    // in the KeyError, shown as "?".
    const std::optional<std::string> k = utf8(key);
    if (k == "gb50189") method = "_gb50189";
    else if (k == "ashrae_901") method = "_ashrae901";
    else if (k == "eu_erp") method = "_eu_erp";
    else kb::raise(PyExc_KeyError, k.value_or("?"));
    // The evaluation is looked up on self by name, so the strings above must match the names given
    // to cls.add. Each one returns a (checks, metadata) pair.
    nb::object pair = self.attr(method)();
    // A standard requested twice, say by key and by display name, is evaluated twice but leaves
    // one entry, because the second result overwrites the first.
    results[key] = pair[0];
    meta[key] = pair[1];
  }
  nb::dict out;
  out["compliance"] = results;
  out["compliance_meta"] = meta;
  return out;
}

nb::dict metadata(nb::handle record) {
  nb::dict meta;
  for (const char* f : {"version", "source", "reference"}) meta[f] = record.attr(f);
  return meta;
}

nb::tuple limits(nb::handle table_name, nb::handle zone) {
  check_str(table_name, "table_name");
  check_str(zone, "zone");
  // The record is looked up by table name, then its "zones" by the zone text exactly as given; no
  // fallback zone is tried.
  nb::object record = collaborator("load_standard")(table_name);
  nb::object zone_limits = record.attr("data")["zones"][zone];
  return nb::make_tuple(zone_limits, metadata(record));
}

// Five envelope verdicts against the zone limits of one record; a design value
// equal to its limit passes, a NaN limit fails, an absent element passes.
nb::tuple envelope(nb::handle self, const char* table, const char* zone_attr) {
  // The record name and the zone attribute are all that differ between GB 50189 and ASHRAE 90.1;
  // the rows and the comparison are shared.
  nb::object pair = self.attr("_limits")(table, self.attr(zone_attr));
  nb::object zone_limits = pair[0];
  nb::dict checks;
  for (const kc::EnvelopeRow& row : kc::kEnvelopeRows) {
    nb::object value = self.attr(row.attribute);
    // The limit is read before absence is considered, so a record without a window limit fails
    // even for a design that has no windows.
    const double limit = kb::float_of(zone_limits[row.limit_key]);
    // The test for None comes first and short-circuits, so an absent maximum never reaches the
    // numeric comparison. A wall maximum of 0.45 against a limit of 0.45 passes, 0.46 does not.
    checks[row.check] = py_bool((row.may_be_absent && value.is_none()) || kb::compare(value, nb::float_(limit), Py_LE));
  }
  return nb::make_tuple(checks, pair[1]);
}

nb::tuple eu_erp(nb::handle self) {
  nb::object record = load("eu_erp");
  nb::object entry = record.attr("data");
  // Unlike the EUI, this value is optional: a missing key, None and zero all become 0.0, which
  // then fails against any positive minimum.
  nb::object raw = self.attr("_energy").attr("get")("scop_heating", nb::none());
  const double scop = kb::truth(raw) ? kb::float_of(raw) : 0.0;
  nb::object label = self.attr("_eu_label")(scop);
  nb::dict checks;
  // Meeting the minimum exactly passes; a NaN minimum fails, since comparisons with NaN are false.
  checks["scop_ok"] = py_bool(scop >= kb::float_of(entry["scop_min"]));
  checks["label_ok"] = self.attr("_label_at_least")(label, text(entry["min_energy_label"]));
  checks["eui_ok"] = py_bool(kb::compare(self.attr("_eui"), nb::float_(kb::float_of(entry["annual_eui_max_kwh_m2"])), Py_LE));
  // The SCOP and label that were judged are added to the record's fields, so a missing SCOP shows
  // up here as 0.0.
  nb::dict meta = metadata(record);
  meta["scop_heating"] = scop;
  meta["energy_label"] = label;
  return nb::make_tuple(checks, meta);
}

nb::object eu_label(nb::handle scop) {
  const double s = kb::to_float(scop, "scop");
  nb::object label = kb::import_name("kelvane.core.seasonal_performance", "SeasonalPerformance")
                         .attr("eu_energy_label")(s);
  // A result of another type is stopped here, where the message can name its source, rather than
  // later in the label comparison.
  if (!label.is_none() && !PyUnicode_Check(label.ptr()))
    kb::raise(PyExc_TypeError, "eu_energy_label returned " + kb::py_type_name(label) + ", expected str");
  return label;
}

bool label_at_least(nb::handle label, nb::handle threshold) {
  check_str(label, "label");
  check_str(threshold, "threshold");
  // Text that cannot be ranked is no error: a str without a UTF-8 form gives an empty optional,
  // one off the scale gives index -1, and both answer false. Only a wrong type raises.
  const std::optional<std::string> a = utf8(label), b = utf8(threshold);
  return a && b && kc::label_at_least(*a, *b);
}

nb::object method(const char* name, const char* params, nb::object impl, const char* doc) {
  return kb::method_function(kModule, "BuildingCompliance", name, params, impl, nb::dict(), doc);
}
}  // namespace

NB_MODULE(compliance, m) {
  kb::init_module(m, "Building compliance with GB 50189-2015, ASHRAE 90.1-2022 and EU ErP (EN 14825), side by side.", collaborator);
  // Puts load_standard on this module, which is where load() and limits() look it up at call time.
  kb::import_into(m, "kelvane.config.standards", {"load_standard"});
  kb::import_into(m, "kelvane.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
  kb::set_all(m, {"BuildingCompliance", "run_compliance", "SUPPORTED_STANDARDS"});

  // canonical() reads this dict from the module at each call, so entries changed there change how
  // names resolve. run() still has branches for just three keys, so a fourth standard needs one
  // there as well.
  nb::dict supported;
  for (const kc::Standard& s : kc::kStandards) supported[s.key] = s.display;
  m.attr("SUPPORTED_STANDARDS") = supported;

  g_error = kb::declare_error(m, "ComplianceError", PyExc_ValueError, "Raised for unknown standards or missing inputs.")
                .release()
                .ptr();

  // run() fetches the resolver from the module under this name, so the two must stay in step.
  kb::def_function(m, "_canonical", "name", [](nb::handle n) { return canonical(n); }, nb::dict(),
                   "Map a command-line or display name to a canonical standard key.");

  kb::PlainClass cls(m, "BuildingCompliance", "Evaluate GB / ASHRAE / EU compliance for one building design.");
  cls.add("__init__", method("__init__", "self, design_input: BuildingHVACInput, loads: dict[str, Any], energy: dict[str, Any] -> None",
                             kb::impl_function([](nb::handle s, nb::handle d, nb::handle l, nb::handle e) {
                               init(s, d, l, e);
                             }),
                             "Climate zones of the design's city, its envelope maxima (W/(m²·K); None for\n"
                             "a kind of element it lacks) and its EUI (kWh/m²)."));
  cls.add("run", method("run", "self, standards: Optional[list[str]] = None -> dict[str, Any]",
                        kb::impl_function([](nb::handle s, nb::handle st) { return run(s, st); }),
                        "Evaluate the requested (or default) standards: {'compliance': {key: checks},\n"
                        "'compliance_meta': {key: metadata}}."));
  // envelope() calls this through self with a record name and a zone; the instance itself is not
  // used by the implementation.
  cls.add("_limits", method("_limits", "self, table_name, zone",
                            kb::impl_function([](nb::handle, nb::handle t, nb::handle z) { return limits(t, z); }),
                            "(zone limits, {'version', 'source', 'reference'}) of a limits record."));
  cls.add("_gb50189", method("_gb50189", "self",
                             kb::impl_function([](nb::handle s) { return envelope(s, "gb50189_limits", "_gb_zone"); }),
                             "(checks, metadata) against GB 50189-2015 for the city's zone."));
  cls.add("_ashrae901",
          method("_ashrae901", "self",
                 kb::impl_function([](nb::handle s) { return envelope(s, "ashrae901_limits", "_ashrae_zone"); }),
                 "(checks, metadata) against ASHRAE 90.1-2022 for the city's zone."));
  cls.add("_eu_erp", method("_eu_erp", "self", kb::impl_function([](nb::handle s) { return eu_erp(s); }),
                            "(checks, metadata) against EU ErP: SCOP, energy label and EUI."));
  // Static because eu_erp() passes the SCOP alone; the same holds for _label_at_least, which gets
  // just the two labels.
  cls.add("_eu_label", kb::static_method(method("_eu_label", "scop",
                                               kb::impl_function([](nb::handle s) { return eu_label(s); }),
                                               "EU energy label of a seasonal heating COP ('A+++' ... 'G').")));
  cls.add("_label_at_least",
          kb::static_method(method("_label_at_least", "label, threshold",
                                   kb::impl_function([](nb::handle l, nb::handle t) { return label_at_least(l, t); }),
                                   "Whether an EU label is at least as good as threshold; False off the scale.")));
  cls.build();

  kb::def_function(m, "run_compliance", "design_input: BuildingHVACInput, loads: dict[str, Any], energy: dict[str, Any], "
                                        "standards: Optional[list[str]] = None -> dict[str, Any]",
                   [](nb::handle d, nb::handle l, nb::handle e, nb::handle st) {
                     // init() and run() repeat these checks, but making them here refuses a wrong
                     // standards argument before the constructor loads climate zones and walks the
                     // envelope.
                     check_dict(l, "loads");
                     check_dict(e, "energy");
                     check_standards(st);
                     // The class is taken from the module when the call runs, so a replacement set
                     // there is the one constructed.
                     return collaborator("BuildingCompliance")(d, l, e).attr("run")(st);
                   },
                   nb::dict(),
                   "Convenience function that runs the three-standard compliance checks.\n\n"
                   "`loads` is the dict of run_loads (kept, not read), `energy` the dict of run_energy (its "
                   "'eui_kwh_m2' and 'scop_heating' are read); `standards` lists standard names (keys or "
                   "display names of SUPPORTED_STANDARDS; None: the design input's own). Returns a dict with "
                   "two keys: 'compliance' maps each standard's key ('gb50189', 'ashrae_901', 'eu_erp') to its "
                   "verdicts (check name -> bool: 'wall_u_ok', 'roof_u_ok', 'window_u_ok', 'window_shgc_ok' "
                   "and 'eui_ok' for GB 50189 and ASHRAE 90.1; 'scop_ok', 'label_ok' and 'eui_ok' for EU ErP), "
                   "and 'compliance_meta' maps the same keys to the limits record's 'version', 'source' and "
                   "'reference' (for EU ErP also 'scop_heating' and 'energy_label').");
}
