// Python face of the reference weather years: load_city, WeatherYear, Bin.
#include <chrono>
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/members.hpp"
#include "core/weather_data/weather_data.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kw = kv::weather;

namespace {

constexpr const char* kModule = "kelvane.core.weather_data";
kb::Record<kw::Bin>* bin_record = nullptr;

// None selects the default scenario.
std::string scenario_arg(nb::handle obj) {
  if (obj.is_none()) return kw::kDefaultScenario;
  return kb::to_name(obj, "climate_scenario");
}

std::vector<double> edges_arg(nb::handle edges) {
  std::vector<double> out;
  for (nb::handle item : nb::iter(edges)) out.push_back(kb::to_float(item));
  return out;
}

nb::object to_bin_table(const kw::WeatherYear& year, nb::handle edges, nb::handle load_fraction_fn) {
  std::vector<double> e = edges_arg(edges);
  std::function<double(double)> fn;
  if (!load_fraction_fn.is_none()) fn = kb::float_function<double>(nb::borrow(load_fraction_fn));
  std::vector<kw::Bin> bins = kw::to_bin_table(year.temperature(), e, fn);
  nb::list out;
  for (const auto& b : bins) out.append(bin_record->to_py(b));
  return out;
}

nb::dict climate_zones(const kw::WeatherYear& y) {
  nb::dict d;
  d["lat"] = y.latitude();
  d["gb_zone"] = nb::str(y.gb_zone().data(), y.gb_zone().size());
  d["ashrae_zone"] = nb::str(y.ashrae_zone().data(), y.ashrae_zone().size());
  return d;
}

nb::str view_str(std::string_view s) { return nb::str(s.data(), s.size()); }

}  // namespace

NB_MODULE(weather_data, m) {
  kb::init_module(m, "Reference weather years of the package's cities: deterministic synthetic years of 8760 hours\n"
                  "(dry bulb, relative humidity, global horizontal irradiance) under optional climate-change\n"
                  "shifts, and outdoor-temperature bin tables for the bin method.");

  nb::list cities;
  for (const auto& c : kw::cities()) cities.append(nb::str(c.name));
  m.attr("CITIES") = nb::tuple(cities);
  m.attr("DEFAULT_CLIMATE_SCENARIO") = kw::kDefaultScenario;
  nb::dict scen;
  for (const auto& s : kw::scenarios()) scen[s.name] = nb::make_tuple(s.dry_bulb_shift_k, s.dew_point_shift_k);
  m.attr("CLIMATE_SCENARIOS") = scen;

  bin_record = new kb::Record<kw::Bin>("Bin", kModule);
  bin_record->field("t_out", &kw::Bin::t_out, "float")
      .field("hours", &kw::Bin::hours, "float")
      .field("load_fraction", &kw::Bin::load_fraction, "float")
      .field("cop_at_bin", &kw::Bin::cop_at_bin, "float | None", kb::value(nb::none()))
      .frozen();
  bin_record->build(m);
  m.attr("Bin").attr("__doc__") =
      "One outdoor-temperature bin: mid temperature t_out (°C), hours of the year in it, the part-load\n"
      "fraction at t_out and, where a caller sets it, the COP at the bin.";

  kb::NativeClass<kw::WeatherYear> cls(m, "WeatherYear",
                                  "The reference year of one city under one climate scenario (8760 hours).");
  cls.def("__repr__", [](const kw::WeatherYear& y) {
    return "WeatherYear(city=" + kv::text::repr(y.city()) + ", climate_scenario=" + kv::text::repr(y.climate_scenario()) +
           ")";
  });
  using Y = const kw::WeatherYear&;
  kb::Members<kw::WeatherYear>(cls)
      .def_prop_ro("city", "str", [](Y y) { return view_str(y.city()); }, "The city, one of CITIES.")
      .def_prop_ro("climate_scenario", "str", [](Y y) { return view_str(y.climate_scenario()); },
                   "The climate scenario, a key of CLIMATE_SCENARIOS.")
      .def_prop_ro("latitude", "float", &kw::WeatherYear::latitude, "The city's latitude, degrees north.")
      .def_prop_ro("climate_zones", "dict[str, Any]", &climate_zones,
                   "A new dict {'lat', 'gb_zone', 'ashrae_zone'} per access.")
      .def("temperature_series", "self -> NDArray[np.float64]", [](Y y) { return kb::to_numpy(y.temperature()); },
           "Hourly outdoor dry bulb, °C: a new float64 array of 8760 values.")
      .def("humidity_series", "self -> NDArray[np.float64]", [](Y y) { return kb::to_numpy(y.humidity()); },
           "Hourly outdoor relative humidity, %: a new float64 array of 8760 values in (0, 100].")
      .def("solar_series", "self -> NDArray[np.float64]", [](Y y) { return kb::to_numpy(y.solar()); },
           "Hourly global horizontal irradiance, W/m²: a new float64 array of 8760 values, 0 at night.")
      .def("to_bin_table",
           "self, edges: RealArrayLike, load_fraction_fn: Optional[Callable[[float], float]] = None -> list[Bin]",
           &to_bin_table,
           "Bins e_k <= T < e_{k+1} of the dry bulb as a list of Bin, in edge order, empty bins included;\n"
           "load_fraction_fn(t_out) gives each bin's load fraction (1.0 when None).");

  nb::dict extra;
  extra["DEFAULT_CLIMATE_SCENARIO"] = kw::kDefaultScenario;
  kb::def_function(
      m, "load_city", "city: str, climate_scenario: Optional[str] = DEFAULT_CLIMATE_SCENARIO -> WeatherYear",
      [](nb::handle city, nb::handle scenario) {
        std::string c = kb::to_name(city, "city");
        std::string s = scenario_arg(scenario);
        return nb::cast(kw::load_city(c, s));
      },
      extra,
      "The reference WeatherYear of `city` (one of CITIES) under `climate_scenario` (a key of\n"
      "CLIMATE_SCENARIOS; None means the default). Unknown names raise ValueError.");

  // Private helpers: forget the cached series; time building one year natively.
  m.def("_clear_cache", &kw::clear_cache);
  m.def("_synthetic_year_seconds", [](nb::handle city, nb::handle scenario, long repeat) {
    const kw::WeatherYear year = kw::load_city(kb::to_name(city, "city"), scenario_arg(scenario));
    const kw::City& c = year.city_params();
    const kw::Scenario& s = *kw::find_scenario(year.climate_scenario());
    nb::list out;
    for (long r = 0; r < repeat; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      kw::YearSeries ys = kw::synthetic_year(c, s.dry_bulb_shift_k, s.dew_point_shift_k);
      auto t1 = std::chrono::steady_clock::now();
      if (ys.dry_bulb_c.size() != static_cast<size_t>(kw::kHoursPerYear)) throw kv::RuntimeError("bad year");
      out.append(std::chrono::duration<double>(t1 - t0).count());
    }
    return out;
  }, "city"_a, "climate_scenario"_a.none() = nb::none(), "repeat"_a = 20);

  kb::set_all(m, {"load_city", "CITIES", "DEFAULT_CLIMATE_SCENARIO", "CLIMATE_SCENARIOS", "WeatherYear", "Bin"});
}
