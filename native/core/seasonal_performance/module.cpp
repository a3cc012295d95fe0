// Python face of the seasonal bin-method engine: a class of static methods
// and the frozen SeasonalResult record.
#include <cmath>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/plain_class.hpp"
#include "core/seasonal_performance/seasonal_performance.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ks = kv::seasonal;

namespace {
constexpr const char* kModule = "kelvane.core.seasonal_performance";
// Allocated once by the module initialiser and not freed here; the scop binding reads it on every
// call, so it must be set before that binding can run.
kb::Record<ks::SeasonalResult>* result_record = nullptr;

// A number by the float protocol (int, float, __float__ or __index__ objects).
bool is_numeric(nb::handle h) {
  // Floats and ints, subclasses included, pass at once; other objects need a conversion slot on
  // their type. None and str have neither slot, so both count as not numeric.
  PyObject* o = h.ptr();
  if (PyFloat_Check(o) || PyLong_Check(o)) return true;
  PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
  return nm && (nm->nb_float || nm->nb_index);
}

// Bins from any iterable of objects with hours, load_fraction and cop_at_bin;
// a cop_at_bin that is not a number leaves the bin without a COP.
std::vector<ks::SeasonalBin> bins_of(nb::handle bins) {
  // None yields an empty list, which is how the optional cooling bins of scop are left out.
  std::vector<ks::SeasonalBin> out;
  if (bins.is_none()) return out;
  for (nb::handle b : nb::iter(bins)) {
    ks::SeasonalBin s;
    // The outdoor temperature is not read from the caller's object. NaN marks it as unknown, where
    // the struct's default of 0.0 would look like a real reading; the bin sums do not use it.
    s.t_out = std::nan("");
    s.hours = kb::to_float(b.attr("hours"), "hours");
    s.load_fraction = kb::to_float(b.attr("load_fraction"), "load_fraction");
    nb::object cop = b.attr("cop_at_bin");
    // Anything else, such as None, leaves the optional empty, and qualifies() then drops the bin
    // from the sums instead of an error being raised. A missing cop_at_bin attribute still raises.
    if (is_numeric(cop)) s.cop_at_bin = kb::to_float(cop, "cop_at_bin");
    out.push_back(s);
  }
  return out;
}

nb::object static_function(const char* name, const char* params, nb::object impl, const char* doc) {
  return kb::static_method(kb::method_function(kModule, "SeasonalPerformance", name, params, impl, nb::dict(), doc));
}
}  // namespace

NB_MODULE(seasonal_performance, m) {
  kb::init_module(m, "Seasonal performance metrics of heat pumps and chillers: IPLV, SCOP with the EU energy label, and SEER/HSPF from bin tables.");
  m.attr("__all__") = nb::make_tuple("SeasonalPerformance", "SeasonalResult");

  // Filled before the methods below are registered, because scop converts its C++ result through
  // this pointer.
  result_record = new kb::Record<ks::SeasonalResult>("SeasonalResult", kModule);
  result_record->field("scop_h", &ks::SeasonalResult::scop_h, "float")
      .field("scop_c", &ks::SeasonalResult::scop_c, "float")
      .field("eu_energy_label", &ks::SeasonalResult::eu_energy_label, "str")
      .field("q_heat_kwh", &ks::SeasonalResult::q_heat_kwh, "float")
      .field("e_heat_kwh", &ks::SeasonalResult::e_heat_kwh, "float")
      .field("q_cool_kwh", &ks::SeasonalResult::q_cool_kwh, "float")
      .field("e_cool_kwh", &ks::SeasonalResult::e_cool_kwh, "float")
      .frozen();
  result_record->build(m);

  kb::PlainClass cls(m, "SeasonalPerformance",
                    "Seasonal bin-method engine: IPLV, EN 14825 SCOP with the EU energy label,\n"
                    "and SEER/HSPF. Static methods only.");

  cls.add("eu_energy_label", static_function(
      "eu_energy_label", "scop: float -> str",
      kb::impl_function([](nb::handle scop) { return std::string(ks::eu_energy_label(kb::to_float(scop, "scop"))); }),
      "Regulation (EU) 626/2011 heating energy class of a SCOP: 'A+++' ... 'G'."));

  // One function object is registered under two names below, so ipvl and iplv cannot drift apart.
  nb::object ipvl = static_function(
      "ipvl", "cop_at_part_load: Mapping[float, float], standard: Literal[\"gb\", \"ahri\"] = 'gb' -> float",
      kb::impl_function([](nb::handle cops, nb::handle standard) {
        // Not a text, or one UTF-8 cannot hold (a lone surrogate): no standard has that name.
        if (!PyUnicode_Check(standard.ptr()) || !PyUnicode_AsUTF8AndSize(standard.ptr(), nullptr)) {
          // A failed UTF-8 conversion leaves a Python error pending; it has to be cleared before
          // repr runs and the ValueError replaces it.
          PyErr_Clear();
          kb::raise(PyExc_ValueError, "unknown IPLV standard " + kb::py_repr(standard) + "; known: 'gb', 'ahri'");
        }
        // The standard is resolved before a COP is looked up, so an unknown name is reported even
        // when the mapping lacks keys too.
        const ks::IplvWeights& w = ks::iplv_weights(kb::to_name(standard, "standard"));
        double c[4];
        const double keys[4] = {1.0, 0.75, 0.5, 0.25};
        // The keys run from full load down, matching the argument order of ks::iplv. Lookup is by
        // Python equality and hash, so in a dict the integer key 1 also serves for 1.0. A missing
        // ratio raises the mapping's own error.
        for (int i = 0; i < 4; ++i) c[i] = kb::to_float(nb::borrow(cops)[nb::float_(keys[i])], "cop_at_part_load");
        return ks::iplv(w, c[0], c[1], c[2], c[3]);
      }),
      "Integrated part-load value: the COPs at part-load ratios 1.0, 0.75, 0.5 and 0.25\n"
      "weighted by the standard ('gb': GB 50189-2015, 'ahri': AHRI 550/590).");
  cls.add("ipvl", ipvl);
  cls.add("iplv", ipvl);

  cls.add("scop", static_function(
      "scop", "bins_heating: Sequence[Any], bins_cooling: Optional[Sequence[Any]] = None, "
              "design_capacity_kw: float = 1.0, part_load_factor: float = 0.9, "
              "controls_factor: float = 1.0 -> SeasonalResult",
      kb::impl_function([](nb::handle heating, nb::handle cooling, nb::handle design, nb::handle cd,
                           nb::handle controls) {
        // Both bin lists are read before the three numbers, heating first, which fixes whose error
        // a caller sees when several arguments are bad. Range checks follow inside ks::scop.
        std::vector<ks::SeasonalBin> h = bins_of(heating);
        std::vector<ks::SeasonalBin> c = bins_of(cooling);
        const double d = kb::to_float(design, "design_capacity_kw");
        const double p = kb::to_float(cd, "part_load_factor");
        const double f = kb::to_float(controls, "controls_factor");
        return result_record->to_py(ks::scop(h, c, d, p, f));
      }),
      "EN 14825 bin-method SCOP of the heating bins (and of the cooling bins, if given),\n"
      "with Cd = part_load_factor; returns a SeasonalResult."));

  cls.add("seer_hspf", static_function(
      "seer_hspf", "bins_cooling: Sequence[Any], bins_heating: Sequence[Any] -> tuple[float, float]",
      kb::impl_function([](nb::handle cooling, nb::handle heating) {
        // Cooling comes first here, the reverse of scop, and the returned tuple keeps that order:
        // SEER, then HSPF.
        std::vector<ks::SeasonalBin> c = bins_of(cooling);
        std::vector<ks::SeasonalBin> h = bins_of(heating);
        auto [seer, hspf] = ks::seer_hspf(c, h);
        return nb::make_tuple(seer, hspf);
      }),
      "(SEER of the cooling bins, HSPF of the heating bins) in Btu/(W·h)."));

  cls.build();
}
