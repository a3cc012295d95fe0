// Python face of the excipient reference table: the frozen record ExcipientEntry, the
// loader of the CSV table (file read by the interpreter's io, parsed natively), the key
// normalisation and the lookup.
#include <dlfcn.h>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "suites/pharma/lyophilization/reference/reference.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace ref = kv::lyo::reference;
using namespace nb::literals;

namespace {

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

kb::Record<ref::Entry>* entry_record = nullptr;
constexpr const char* kFields[] = {"name",         "Tg_prime_C",    "collapse_T_C", "eutectic_T_C", "kv_initial_W_m2K",
                                   "rp_initial_m", "rp_powerlaw_n", "source",       "license_tier"};

nb::object py_text(std::string_view s) { return nb::str(s.data(), s.size()); }

// A str object as UTF-8 (a text the interpreter cannot encode raises its own error).
std::string_view utf8(nb::handle s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!p) throw nb::python_error();
  return {p, static_cast<size_t>(n)};
}

// Case mapping and number reading of non-ASCII text, by the interpreter's own rules.
const ref::TextOps& text_ops() {
  static const ref::TextOps ops{
      [](std::string_view s) { return kb::guarded([&] { return std::string(utf8(py_text(s).attr("upper")())); }); },
      [](std::string_view s) { return kb::guarded([&] { return std::string(utf8(py_text(s).attr("lower")())); }); },
      [](std::string_view s) {
        return kb::guarded([&] {
          PyObject* f = PyFloat_FromString(py_text(s).ptr());
          if (!f) throw nb::python_error();
          const double v = PyFloat_AS_DOUBLE(f);
          Py_DECREF(f);
          return v;
        });
      }};
  return ops;
}

nb::object normalise(nb::handle name) {
  kb::check_exact_type(name, reinterpret_cast<PyObject*>(&PyUnicode_Type), "name", "str");
  return py_text(ref::normalise(utf8(name), text_ops()));
}

// The path of this extension's own file.
std::string own_file() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&own_file), &info) || !info.dli_fname)
    throw kv::RuntimeError("cannot locate the reference module's file");
  return info.dli_fname;
}

// The whole file as text: UTF-8, strict, no newline translation; closed on every way out.
nb::object read_text(nb::handle path) {
  nb::object f = nb::module_::import_("io").attr("open")(path, "r", "encoding"_a = "utf-8", "newline"_a = "");
  nb::object text;
  try {
    text = f.attr("read")();
  } catch (nb::python_error&) {
    f.attr("close")();
    throw;
  }
  f.attr("close")();
  return text;
}

nb::object load(nb::handle csv_path) {
  nb::object path = csv_path.is_none() ? nb::borrow(collaborator("_DEFAULT_CSV"))
                                       : nb::module_::import_("pathlib").attr("Path")(csv_path);
  nb::object text = read_text(path);
  const std::vector<ref::Entry> entries = ref::read_entries(utf8(text), text_ops());
  nb::dict table;
  for (const auto& e : entries) table[py_text(ref::normalise(e.name, text_ops()))] = entry_record->to_py(e);
  if (PyDict_Size(table.ptr()) == 0)
    throw kv::ValueError("No excipient entries found in " + kb::py_str(path) + ".");
  return table;
}

nb::object lookup(nb::handle name, nb::handle table, nb::handle strict) {
  kb::check_exact_type(name, reinterpret_cast<PyObject*>(&PyUnicode_Type), "name", "str");
  if (!table.is_none()) kb::check_exact_type(table, reinterpret_cast<PyObject*>(&PyDict_Type), "table", "dict");
  nb::object tbl = table.is_none() ? collaborator("load_excipient_properties")() : nb::borrow(table);
  nb::object key = normalise(name);
  nb::object found = tbl.attr("get")(key);
  if (!found.is_none()) return found;
  // The truth of `strict` is asked only on a miss.
  const int is_strict = PyObject_IsTrue(strict.ptr());
  if (is_strict < 0) throw nb::python_error();
  if (is_strict) {
    nb::object keys = nb::module_::import_("builtins").attr("sorted")(tbl);
    const bool more = nb::len(keys) > 12;
    nb::object first = keys[nb::slice(nb::none(), nb::int_(12), nb::none())];
    kb::raise(PyExc_KeyError, "Unknown excipient '" + std::string(utf8(name)) + "'. Available: " +
                                  kb::py_repr(first) + (more ? " ..." : "") + ".");
  }
  return nb::none();
}

}  // namespace

NB_MODULE(reference, m) {
  kb::init_module(m, "Reference data of pharmaceutical excipients: collapse and eutectic temperatures, heat-transfer and resistance starting values, with their sources (ExcipientEntry, lookup_excipient).", collaborator);

  nb::object Path = nb::module_::import_("pathlib").attr("Path");
  nb::object here = Path(own_file()).attr("absolute")().attr("parent");
  m.attr("_DEFAULT_CSV") = here.attr("parent").attr("parent").attr("parent") / nb::str("data") /
                           nb::str("excipient_properties.csv");
  nb::list tiers;
  for (const char* t : ref::kValidTiers) tiers.append(t);
  m.attr("_VALID_TIERS") = nb::tuple(tiers);

  entry_record = new kb::Record<ref::Entry>("ExcipientEntry", "kelvane.suites.pharma.lyophilization.reference");
  entry_record->field("name", &ref::Entry::name, "str")
      .field("Tg_prime_C", &ref::Entry::Tg_prime_C, "float | None", kb::value(nb::none()))
      .field("collapse_T_C", &ref::Entry::collapse_T_C, "float | None", kb::value(nb::none()))
      .field("eutectic_T_C", &ref::Entry::eutectic_T_C, "float | None", kb::value(nb::none()))
      .field("kv_initial_W_m2K", &ref::Entry::kv_initial_W_m2K, "float | None", kb::value(nb::none()))
      .field("rp_initial_m", &ref::Entry::rp_initial_m, "float | None", kb::value(nb::none()))
      .field("rp_powerlaw_n", &ref::Entry::rp_powerlaw_n, "float | None", kb::value(nb::none()))
      .field("source", &ref::Entry::source, "str", kb::value(nb::str("")))
      .field("license_tier", &ref::Entry::license_tier, "str", kb::value(nb::str(ref::kDefaultTier)))
      .frozen();
  entry_record->def("to_dict", "self -> dict[str, Any]", [](nb::handle self) {
    nb::dict d;
    for (const char* f : kFields) d[f] = self.attr(f);
    return d;
  }, "The entry's fields as a plain dict, in field order.");
  entry_record->build(m);

  kb::def_function(
      m, "_normalise", "name", [](nb::handle name) { return normalise(name); }, nb::dict(),
      "Lookup key of an excipient name: trimmed, lower case, blanks and hyphens as underscores.");
  nb::dict paths;  // names the path annotation uses
  paths["os"] = nb::module_::import_("os");
  kb::def_function(
      m, "load_excipient_properties", "csv_path: Optional[Union[str, os.PathLike[str]]] = None -> dict[str, ExcipientEntry]",
      [](nb::handle csv_path) { return load(csv_path); }, paths,
      "The excipient reference table (normalised name -> ExcipientEntry) read from csv_path, or from the "
      "packaged excipient_properties.csv when it is None.");
  kb::def_function(
      m, "lookup_excipient", "name: str, *, table: Optional[Union[dict[str, ExcipientEntry], dict[str, Optional[ExcipientEntry]]]] "
                             "= None, strict: bool = False -> Optional[ExcipientEntry]",
      [](nb::handle name, nb::handle table, nb::handle strict) { return lookup(name, table, strict); },
      nb::dict(),
      "The ExcipientEntry of `name` (blanks, hyphens and letter case ignored) in `table` or the packaged "
      "table; None when absent, KeyError when absent and `strict`.");

  kb::set_all(m, {"ExcipientEntry", "load_excipient_properties", "lookup_excipient"});
}
