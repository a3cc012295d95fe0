// Python face of the calibration evidence report: per-channel residual statistics from one
// coarse re-run of the process model at the fitted parameters, the comparison with the
// excipient reference table, the identifiability verdict, and the Markdown rendering.
//
// The process model, the pressure-rise simulation, the reference lookup and the calibration
// helpers are looked up on this module when a call runs, so a caller can replace them.
#include <cmath>
#include <optional>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/py_ops.hpp"
#include "numerics/interp.hpp"
#include "numerics/rounding.hpp"
#include "suites/pharma/lyophilization/calibration/summary_values.hpp"
#include "suites/pharma/lyophilization/evidence/evidence.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace ke = kv::lyo::evidence;
using namespace nb::literals;

namespace {

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

using kb::truth;
bool contains(nb::handle container, const char* key) { return kb::contains(container, nb::str(key)); }
using kb::get_item;
double as_double(nb::handle obj) { return kb::float_of(obj); }
double rounded(double x, int places) { return kv::num::round_decimal(x, places); }
// format(obj, fmt) by the interpreter ("" gives the plain text).
std::string formatted(nb::handle obj, const char* fmt = "") {
  PyObject* s = PyObject_Format(obj.ptr(), nb::str(fmt).ptr());
  if (!s) throw nb::python_error();
  return kb::py_str(nb::steal(s));
}

// ------------------------------------------------------------ channel statistics

// pred − meas as NumPy broadcasts it; nullopt when meas has no elements.
std::optional<std::vector<double>> differences(nb::handle pred, nb::handle meas) {
  if (kb::compare(meas.attr("size"), nb::int_(0), Py_EQ)) return std::nullopt;
  PyObject* d = PyNumber_Subtract(pred.ptr(), meas.ptr());
  if (!d) throw nb::python_error();
  return kb::to_vector(nb::steal(d));
}
double rmse(nb::handle pred, nb::handle meas) {
  const auto d = differences(pred, meas);
  return d ? ke::rmse(*d) : 0.0;
}
double mae(nb::handle pred, nb::handle meas) {
  const auto d = differences(pred, meas);
  return d ? ke::mae(*d) : 0.0;
}
nb::dict channel(nb::handle pred, nb::handle meas, double r2) {
  nb::dict rec;
  rec["n"] = nb::int_(meas.attr("size"));
  rec["rmse"] = rounded(rmse(pred, meas), 6);
  rec["mae"] = rounded(mae(pred, meas), 6);
  rec["r2"] = rounded(r2, 6);
  return rec;
}

// ------------------------------------------------------------ the evidence dictionary

// The fitted `name` against the reference value `ref` (None: no record), in `unit`'s keys.
void compare_with(nb::dict& cmp, nb::handle best, nb::handle entry, const char* name, nb::handle ref,
                  const char* unit, int places) {
  if (!contains(best, name) || ref.is_none()) return;
  const double est = as_double(get_item(best, name));
  nb::dict rec;
  rec[("estimated_" + std::string(unit)).c_str()] = rounded(est, places);
  rec[("reference_" + std::string(unit)).c_str()] = ref;
  rec["delta"] = rounded(est - as_double(ref), places);
  rec["source"] = entry.attr("source");
  cmp[name] = rec;
}

nb::dict comparison(nb::handle best, nb::handle entry) {
  nb::dict cmp;
  compare_with(cmp, best, entry, "h_shelf", entry.attr("kv_initial_W_m2K"), "W_m2K", 4);
  compare_with(cmp, best, entry, "rp", entry.attr("rp_initial_m"), "m", 10);
  nb::object tg = entry.attr("Tg_prime_C");
  if (!tg.is_none()) {
    nb::dict rec;
    rec["reference_C"] = tg;
    rec["source"] = entry.attr("source");
    rec["note"] = "informational (not a fitted parameter)";
    cmp["Tg_prime_C"] = rec;
  }
  return cmp;
}

// Whether the fit converged, as its metadata records it (unknown when it does not say).
std::optional<bool> converged(nb::handle fit) {
  nb::object md = fit.attr("metadata");
  if (!PyDict_Check(md.ptr())) return std::nullopt;
  nb::object success = md.attr("get")("success");
  if (success.is_none()) return std::nullopt;
  return truth(success);
}

nb::dict build(nb::handle fit, nb::handle observations, nb::handle base_config, nb::handle from_excipient) {
  if (!from_excipient.is_none() && !PyUnicode_CheckExact(from_excipient.ptr()))
    kb::raise_arg_type("from_excipient", "str", from_excipient);

  nb::object inp = base_config.attr("model_copy")("deep"_a = true);
  inp.attr("n_nodes") = collaborator("_N_NODES");
  inp.attr("dt_max") = collaborator("_DT_MAX");
  nb::object fields = collaborator("_PARAM_FIELDS");
  nb::object best = fit.attr("best_params");
  for (nb::handle kv : best.attr("items")()) {
    nb::object name = kv[0];
    const int known = PySequence_Contains(fields.ptr(), name.ptr());
    if (known < 0) throw nb::python_error();
    if (!known) continue;
    nb::object value = nb::float_(as_double(nb::object(kv[1])));
    if (PyObject_SetAttr(inp.ptr(), get_item(fields, name).ptr(), value.ptr()) != 0) throw nb::python_error();
  }
  collaborator("_silence_loggers")();
  nb::object result = collaborator("LyophilizationModel")(inp).attr("run")();

  const auto t = kb::to_vector(observations.attr("t"));
  const auto time = kb::to_vector(result.attr("time"));
  nb::object T_model = kb::to_numpy(kv::num::interp(t, time, kb::to_vector(result.attr("T_front"))));
  nb::object m_model = kb::to_numpy(kv::num::interp(t, time, kb::to_vector(result.attr("sublimation_rate"))));
  nb::dict channels;
  nb::object T_meas = kb::to_numpy(kb::to_vector(observations.attr("T_product_meas")));
  channels["T_product_C"] = channel(T_model, T_meas, kb::to_float(fit.attr("r2_T")));
  nb::object m_meas = kb::to_numpy(kb::to_vector(observations.attr("sublimation_rate_meas")));
  channels["sublimation_rate"] = channel(m_model, m_meas, kb::to_float(fit.attr("r2_m")));

  nb::object curve_meas = observations.attr("valvetest");
  if (!curve_meas.is_none()) {
    if (t.empty()) throw kv::IndexError("index -1 is out of bounds for axis 0 with size 0");
    nb::object curve = collaborator("simulate_pressure_rise")(result, t.back(), "n_vials"_a = collaborator("_VALVETEST_N_VIALS"));
    auto p_meas = kb::to_vector(curve_meas.attr("P_chamber"));
    auto p_model = kb::to_vector(curve.attr("P_chamber"));
    const std::size_t n = std::min(p_meas.size(), p_model.size());
    p_meas.resize(n);
    p_model.resize(n);
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = p_model[i] - p_meas[i];
    nb::dict rec;
    rec["n"] = n;
    rec["rmse"] = rounded(n ? ke::rmse(d) : 0.0, 6);
    rec["mae"] = rounded(n ? ke::mae(d) : 0.0, 6);
    rec["r2"] = nb::none();
    channels["pressure_rise_Pa"] = rec;
  }

  nb::dict reference;
  if (!from_excipient.is_none()) {
    nb::object entry = collaborator("lookup_excipient")(from_excipient);
    if (!entry.is_none()) reference = comparison(best, entry);
  }

  const bool joint = contains(best, "h_shelf") && contains(best, "rp");
  const bool valvetest = !curve_meas.is_none();
  nb::dict ident;
  ident["fitted_joint_heat_transfer_and_rp"] = joint;
  ident["valvetest_available"] = valvetest;
  ident["note"] = ke::identifiability_note(joint, valvetest, converged(fit));

  nb::dict ev;
  ev["method"] = fit.attr("method");
  ev["best_params"] = kv::lyo::calibration::rounded_values(best, 6);
  ev["stderr"] = kv::lyo::calibration::rounded_values(fit.attr("stderr"), 6);
  nb::object ci = fit.attr("credible_intervals");
  ev["credible_intervals"] =
      ci.is_none() ? nb::object(nb::none()) : nb::object(kv::lyo::calibration::rounded_intervals(ci, 6));
  ev["channels"] = channels;
  ev["reference_comparison"] = reference;
  ev["identifiability"] = ident;
  ev["metadata"] = fit.attr("metadata");
  return ev;
}

// ------------------------------------------------------------ Markdown

std::string render(nb::handle evidence) {
  if (!PyDict_CheckExact(evidence.ptr())) kb::raise_arg_type("evidence", "dict", evidence);
  ke::Document doc;
  doc.method = formatted(get_item(evidence, "method"));
  nb::object best = get_item(evidence, "best_params");
  nb::object stderr_ = get_item(evidence, "stderr");
  nb::object ci = evidence.attr("get")("credible_intervals");
  const bool has_ci = !ci.is_none() && truth(ci);
  nb::object nan = nb::float_(std::nan(""));
  for (nb::handle kv : best.attr("items")()) {
    nb::object name = kv[0], value = kv[1];
    nb::object se = stderr_.attr("get")(name, nan);
    nb::object entry = has_ci ? nb::object(ci.attr("get")(name)) : nb::none();
    std::string interval = "—";
    if (!entry.is_none() && truth(entry))
      interval = "[" + formatted(get_item(entry, nb::int_(0)), ".6g") + ", " + formatted(get_item(entry, nb::int_(1)), ".6g") +
                 "]";
    doc.parameters.push_back({formatted(name), formatted(value, ".6g"), formatted(se, ".6g"), interval});
  }
  for (nb::handle kv : get_item(evidence, "channels").attr("items")()) {
    nb::object rec = kv[1];
    const std::string n = formatted(get_item(rec, "n"));
    const std::string r = formatted(get_item(rec, "rmse"), ".4g");
    const std::string a = formatted(get_item(rec, "mae"), ".4g");
    nb::object r2 = rec.attr("get")("r2");
    doc.channels.push_back({formatted(nb::object(kv[0])), n, r, a, PyFloat_Check(r2.ptr()) ? formatted(r2, ".4f") : "—"});
  }
  nb::object reference = get_item(evidence, "reference_comparison");
  if (truth(reference)) {
    doc.has_reference = true;
    auto first_of = [](nb::handle entry, std::initializer_list<const char*> keys, const char* none) {
      for (const char* k : keys)
        if (contains(entry, k)) return formatted(get_item(entry, k));
      return std::string(none);
    };
    for (nb::handle kv : reference.attr("items")()) {
      nb::object entry = kv[1];
      doc.reference.push_back({formatted(nb::object(kv[0])), first_of(entry, {"estimated_W_m2K", "estimated_m"}, "—"),
                               first_of(entry, {"reference_W_m2K", "reference_m", "reference_C"}, "—"),
                               first_of(entry, {"delta"}, "—"), first_of(entry, {"source"}, "")});
    }
  }
  nb::object ident = get_item(evidence, "identifiability");
  doc.joint = formatted(get_item(ident, "fitted_joint_heat_transfer_and_rp"));
  doc.valvetest = formatted(get_item(ident, "valvetest_available"));
  doc.note = formatted(get_item(ident, "note"));
  return ke::render_markdown(doc);
}

}  // namespace

NB_MODULE(evidence, m) {
  kb::init_module(m, "Calibration evidence report of a freeze-drying model fit, and its Markdown rendering.", collaborator);

  kb::import_into(m, "typing", {"Any"});
  m.attr("np") = kb::numpy();
  kb::import_into(m, "kelvane.config.pharma_schemas", {"LyophilizationInput"});
  nb::module_ calibration = nb::module_::import_("kelvane.suites.pharma.lyophilization.calibration");
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.calibration", {"CalibrationData", "CalibrationFitResult",
                                                                          "_PARAM_FIELDS", "_silence_loggers"});
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.models", {"LyophilizationModel"});
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.valvetest", {"simulate_pressure_rise"});
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.reference", {"lookup_excipient"});

  m.attr("_N_NODES") = 12;
  m.attr("_DT_MAX") = 120.0;
  m.attr("_VALVETEST_N_VIALS") = 1000;

  kb::def_function(m, "_rmse", "pred, meas", [](nb::handle p, nb::handle q) { return rmse(p, q); }, nb::dict(),
                   "Root-mean-square of pred - meas; 0.0 for an empty measurement.");
  kb::def_function(m, "_mae", "pred, meas", [](nb::handle p, nb::handle q) { return mae(p, q); }, nb::dict(),
                   "Mean absolute value of pred - meas; 0.0 for an empty measurement.");
  kb::def_function(m, "_channel", "pred, meas, r2",
                   [](nb::handle p, nb::handle q, nb::handle r2) {
                     const double r = kb::to_float(r2);
                     return channel(p, q, r);
                   },
                   nb::dict(), "Residual statistics of one channel: n, rmse, mae and the fit's R².");
  kb::def_function(m, "build_calibration_evidence", "fit: CalibrationFitResult, observations: CalibrationData, base_config: LyophilizationInput, "
                                                    "from_excipient: Optional[str] = None -> dict[str, Any]", &build,
                   nb::dict(),
                   "Build the calibration evidence report dict.\n\nRe-runs the process model once at the fitted "
                   "parameters (coarse settings) and reports per-channel residual statistics, the comparison "
                   "with the excipient reference table and the identifiability verdict.");
  kb::def_function(m, "render_evidence_markdown", "evidence: dict[str, Any] -> str", [](nb::handle ev) { return render(ev); }, nb::dict(),
                   "Render the evidence dict as a human-readable Markdown report.");

  kb::set_all(m, {"build_calibration_evidence", "render_evidence_markdown"});
}
