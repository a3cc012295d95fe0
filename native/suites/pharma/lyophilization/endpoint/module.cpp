// Python face of the drying endpoint detectors.
#include <nanobind/stl/string.h>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "suites/pharma/lyophilization/endpoint/endpoint.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace ke = kv::endpoint;

namespace {
struct Detection {
  double t_end_est = 0.0, confidence = 0.0;
  std::string method;
  nb::object metadata;
};
kb::Record<Detection>* record = nullptr;
nb::dict* confidence_table = nullptr;

double confidence_of(const char* key) { return kb::to_float((*confidence_table)[key]); }

nb::object detection(double t, double confidence, const char* method, nb::dict md) {
  return record->to_py(Detection{t, confidence, method, md});
}

nb::object ratio_detection(nb::handle pat, double eps) {
  ke::check_eps(eps);  // before the series are read
  const auto r = ke::ratio_endpoint(kb::to_vector(pat.attr("t")), kb::to_vector(pat.attr("ratio")), eps);
  nb::dict md;
  md["eps"] = eps;
  md["ratio_max"] = r.ratio_max;
  md["n_points_above"] = r.n_above;
  return detection(r.t_end, confidence_of("ratio"), "ratio", md);
}

// The temperature-confirmed criteria: "temperature" on T_probe, "pressure_rise" on T_interface_est.
nb::object confirmed_detection(nb::handle pat, double rise, double eps, const char* series, const char* method) {
  ke::check_rise_threshold(rise);
  nb::object anchor = ratio_detection(pat, eps);
  const double t_anchor = kb::to_float(anchor.attr("t_end_est"));
  const auto c = ke::temperature_confirmation(kb::to_vector(pat.attr("t")), t_anchor,
                                              kb::to_vector(pat.attr(series)), rise);
  nb::dict md;
  md["rise_threshold_C"] = rise;
  md["anchor_ratio_endpoint_s"] = t_anchor;
  md["primary_plateau_C"] = c.plateau;
  md["eps"] = eps;
  return detection(c.t_end, confidence_of(method), method, md);
}

void validate_method(nb::handle method) {
  if (!PyUnicode_Check(method.ptr())) kb::raise_arg_type("method", "str", method);
  const std::string m = kb::to_name(method, "method");
  if (m == "ratio" || m == "temperature" || m == "pressure_rise" || m == "fusion") return;
  throw kv::ValueError("Unknown endpoint method '" + m +
                       "'. Supported: ['fusion', 'pressure_rise', 'ratio', 'temperature'].");
}

nb::object fuse(nb::handle detections) {
  if (!PyList_Check(detections.ptr())) kb::raise_arg_type("detections", "list", detections);
  std::vector<double> times, conf;
  nb::list methods, times_l, conf_l;
  for (nb::handle d : detections) {
    times.push_back(kb::to_float(d.attr("t_end_est")));
    conf.push_back(kb::to_float(d.attr("confidence")));
    methods.append(d.attr("method"));
    times_l.append(times.back());
    conf_l.append(conf.back());
  }
  const auto f = ke::fuse(times, conf);
  nb::dict md;
  md["components"] = methods;
  md["component_times_s"] = times_l;
  md["component_confidences"] = conf_l;
  md["weighted_mean"] = f.t_end;
  md["spread_s"] = f.spread;
  return detection(f.t_end, f.confidence, "fusion", md);
}
}  // namespace

NB_MODULE(endpoint, m) {
  kb::init_module(m, "End of primary and secondary drying from process-analytical sensor series.");
  m.attr("np") = kb::numpy();
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.sensors", {"SimulatedPATResult"});
  m.attr("_RATIO_EPS") = 0.05;
  m.attr("_RISE_THRESHOLD_C") = 5.0;
  confidence_table = new nb::dict();
  (*confidence_table)["ratio"] = 0.9;
  (*confidence_table)["temperature"] = 0.7;
  (*confidence_table)["pressure_rise"] = 0.7;
  m.attr("_CONFIDENCE") = *confidence_table;

  record = new kb::Record<Detection>("EndpointDetection", "kelvane.suites.pharma.lyophilization.endpoint");
  record->field("t_end_est", &Detection::t_end_est, "float")
      .field("confidence", &Detection::confidence, "float")
      .field("method", &Detection::method, "str")
      .field("metadata", &Detection::metadata, "dict[str, Any]", kb::new_dict());
  record->build(m);

  nb::dict defaults;
  defaults["_RATIO_EPS"] = m.attr("_RATIO_EPS");
  defaults["_RISE_THRESHOLD_C"] = m.attr("_RISE_THRESHOLD_C");
  kb::def_function(m, "_validate_method", "method", [](nb::handle method) { validate_method(method); });
  kb::def_function(m, "ratio_endpoint", "pat: SimulatedPATResult, eps: float = _RATIO_EPS -> EndpointDetection", [](nb::handle pat, nb::handle eps) {
    return ratio_detection(pat, kb::to_float(eps, "eps"));
  }, defaults);
  kb::def_function(m, "_temperature_confirmation", "pat, t_candidate, signal, rise_threshold",
                   [](nb::handle pat, nb::handle t_candidate, nb::handle signal, nb::handle rise) {
                     const auto c = ke::temperature_confirmation(
                         kb::to_vector(pat.attr("t")), kb::to_float(t_candidate, "t_candidate"),
                         kb::to_vector(signal), kb::to_float(rise, "rise_threshold"));
                     return nb::make_tuple(c.t_end, c.plateau);
                   });
  kb::def_function(m, "temperature_endpoint", "pat: SimulatedPATResult, rise_threshold: float = _RISE_THRESHOLD_C, "
                                              "eps: float = _RATIO_EPS -> EndpointDetection",
                   [](nb::handle pat, nb::handle rise, nb::handle eps) {
                     const double r = kb::to_float(rise, "rise_threshold"), e = kb::to_float(eps, "eps");
                     return confirmed_detection(pat, r, e, "T_probe", "temperature");
                   }, defaults);
  kb::def_function(m, "pressure_rise_endpoint", "pat: SimulatedPATResult, rise_threshold: float = _RISE_THRESHOLD_C, "
                                                "eps: float = _RATIO_EPS -> EndpointDetection",
                   [](nb::handle pat, nb::handle rise, nb::handle eps) {
                     const double r = kb::to_float(rise, "rise_threshold"), e = kb::to_float(eps, "eps");
                     return confirmed_detection(pat, r, e, "T_interface_est", "pressure_rise");
                   }, defaults);
  kb::def_function(m, "fuse_endpoints", "detections: list[EndpointDetection] -> EndpointDetection", [](nb::handle d) { return fuse(d); });
  kb::def_function(
      m, "detect_primary_end", "pat: SimulatedPATResult, valvetest_series: Optional[Any] = None, method: Literal[\"ratio\", "
                               "\"temperature\", \"pressure_rise\", \"fusion\"] = 'ratio', "
                               "threshold: Optional[float] = None -> EndpointDetection",
      [](nb::handle pat, nb::handle, nb::handle method, nb::handle threshold) {
        std::optional<double> thr;
        if (!threshold.is_none()) thr = kb::to_float(threshold, "threshold");
        validate_method(method);
        if (kb::to_vector(pat.attr("t")).empty()) throw kv::ValueError(ke::kEmptyData);
        const std::string mth = kb::to_name(method, "method");
        if (mth == "ratio") return ratio_detection(pat, thr.value_or(0.05));
        if (mth == "temperature") return confirmed_detection(pat, thr.value_or(5.0), 0.05, "T_probe", "temperature");
        if (mth == "pressure_rise")
          return confirmed_detection(pat, thr.value_or(5.0), 0.05, "T_interface_est", "pressure_rise");
        nb::list parts;
        parts.append(ratio_detection(pat, 0.05));
        parts.append(confirmed_detection(pat, 5.0, 0.05, "T_probe", "temperature"));
        parts.append(confirmed_detection(pat, 5.0, 0.05, "T_interface_est", "pressure_rise"));
        return fuse(parts);
      });
  kb::def_function(
      m, "detect_secondary_end", "pat: SimulatedPATResult, moisture_target: Optional[float] = None, "
                                 "moisture: Optional[RealArrayLike] = None, "
                                 "t_moisture: Optional[RealArrayLike] = None, "
                                 "eps: float = 0.01 -> EndpointDetection",
      [](nb::handle pat, nb::handle target, nb::handle moisture, nb::handle t_moisture, nb::handle eps) {
        std::optional<double> tgt;
        if (!target.is_none()) tgt = kb::to_float(target, "moisture_target");
        const double e = kb::to_float(eps, "eps");
        const bool use = tgt && !moisture.is_none() && !t_moisture.is_none();
        std::vector<double> mv, tv;
        // The ratio criterion decides first; the moisture series is converted only after it succeeds.
        ke::check_eps(e);
        const auto t = kb::to_vector(pat.attr("t"));
        const auto ratio = kb::to_vector(pat.attr("ratio"));
        if (t.empty()) throw kv::ValueError(ke::kEmptyData);
        ke::secondary_end(t, ratio, e, std::nullopt, nullptr, nullptr);
        if (use) {
          mv = kb::to_vector(moisture);
          tv = kb::to_vector(t_moisture);
        }
        const auto s = ke::secondary_end(t, ratio, e, tgt, use ? &mv : nullptr, use ? &tv : nullptr);
        nb::dict md;
        md["criterion"] = s.by_moisture ? "moisture" : "ratio_relaxed";
        md["eps"] = e;
        md["t_ratio_relaxed_s"] = s.t_ratio_relaxed;
        md["t_moisture_target_s"] = s.t_moisture ? nb::object(nb::float_(*s.t_moisture)) : nb::none();
        md["moisture_target_kgkg"] = tgt ? nb::object(nb::float_(*tgt)) : nb::none();
        return detection(s.t_end, 0.8, "secondary", md);
      });
  kb::set_all(m, {"EndpointDetection", "ratio_endpoint", "temperature_endpoint", "pressure_rise_endpoint",
                  "fuse_endpoints", "detect_primary_end", "detect_secondary_end"});

  kb::set_docs(m, {
      {"ratio_endpoint",
       "End of primary drying from the Pirani/capacitance ratio of a PAT record: the ratio settling within eps of 1; returns an EndpointDetection (time s, confidence)."},
      {"temperature_endpoint",
       "End of primary drying from the ratio, confirmed by the product probe rising by rise_threshold K; returns an EndpointDetection."},
      {"pressure_rise_endpoint",
       "End of primary drying from the ratio, confirmed by the interface-temperature estimate rising by rise_threshold K; returns an EndpointDetection."},
      {"fuse_endpoints",
       "Confidence-weighted fusion of several EndpointDetection estimates; returns an EndpointDetection."},
      {"detect_primary_end",
       "End of primary drying by `method` ('ratio', 'temperature', 'pressure_rise' or 'fusion') with an optional threshold; returns an EndpointDetection (time s)."},
      {"detect_secondary_end",
       "End of secondary drying: the ratio reaching 1 within eps, or the moisture series (t_moisture s) reaching moisture_target when given; returns an EndpointDetection."},
  });
}
