// Python face of the secondary-drying solver and its water-activity helpers.
#include <nanobind/stl/string.h>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "common/range.hpp"
#include "common/temperature.hpp"
#include "bind/py_ops.hpp"
#include "numerics/linalg.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "suites/pharma/lyophilization/desorption_stage/desorption_stage.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace kd = kv::desorption;
namespace pe = kv::phase_equilibrium;

namespace {
struct Out {
  std::vector<double> t;
  kv::RowMatrix C_b_profile, T_profile;
  std::vector<double> mean_moisture;
  double t_end = 0.0;
  bool endpoint_reached = true;
};
kb::Record<Out>* record = nullptr;
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

void check_mapping(nb::handle params) {
  nb::object mapping = nb::module_::import_("collections.abc").attr("Mapping");
  if (!kb::is_instance(params, mapping)) kb::raise_arg_type("params", "Mapping", params);
}
void check_text(nb::handle model) {
  if (!PyUnicode_Check(model.ptr())) kb::raise_arg_type("model", "str", model);
}

// The isotherm function as bound now: PhaseEquilibrium.water_activity_sorption.
nb::object isotherm_function() {
  return collaborator("PhaseEquilibrium").attr("water_activity_sorption");
}
bool isotherm_is_native(nb::handle fn) {
  return fn.is(kb::import_name("kelvane.core.phase_equilibrium", "_NATIVE_WATER_ACTIVITY_SORPTION"));
}

// One water activity through the isotherm function of the class, unclipped.
double water_activity(nb::handle fn, double X, nb::handle params, nb::handle model, double T) {
  return kb::to_float(fn(X, model, params, T));
}

// A native isotherm built once from the caller's constants.
pe::SorptionIsotherm native_isotherm(nb::handle model, nb::handle params) {
  return pe::make_isotherm(kb::to_name(model, "model"), [&](const std::string& key) -> std::optional<double> {
    nb::str k(key.c_str(), key.size());
    if (!kb::contains(params, k)) return std::nullopt;
    return kb::to_float(kb::get_item(params, k));
  });
}

nb::object run(nb::handle inp, nb::handle t_end_h, nb::handle t_cake_h, nb::handle n_nodes_h, nb::handle rtol,
               nb::handle atol) {
  const double t_primary_end = kb::to_float(t_end_h, "t_primary_end");
  const double t_cake_start = kb::to_float(t_cake_h, "t_cake_start");
  const long long n_nodes = kb::to_int(n_nodes_h, "n_nodes");
  kb::to_float(rtol, "rtol");
  kb::to_float(atol, "atol");
  kd::Params p;
  p.effective_diffusivity = kb::to_float(inp.attr("effective_diffusivity"));
  kd::validate(p.effective_diffusivity, n_nodes);
  nb::object fill = inp.attr("fill_height");
  p.fill_height = fill.is_none() ? 0.01 : kb::to_float(fill);
  p.k_cake = kb::to_float(inp.attr("dried_layer_thermal_conductivity"));
  p.porosity = kb::to_float(inp.attr("dried_layer_porosity"));
  p.solid_density = kb::to_float(inp.attr("dried_layer_solid_density"));
  p.specific_heat = kb::to_float(inp.attr("dried_layer_specific_heat"));
  p.desorption_enthalpy = kb::to_float(inp.attr("desorption_enthalpy"));
  if ((1.0 - p.porosity) * p.solid_density * p.specific_heat == 0.0) kv::throw_float_division();
  p.target_residual_moisture = kb::to_float(inp.attr("target_residual_moisture"));
  p.initial_bound_water = kb::to_float(inp.attr("initial_bound_water"));
  const bool steps = std::isfinite(t_primary_end);
  nb::object iso_fn, params, model;
  pe::SorptionIsotherm iso;
  bool native = false;
  if (steps) {  // fields first read by the time loop
    p.desorption_A = kb::to_float(inp.attr("desorption_A"));
    p.desorption_Ea = kb::to_float(inp.attr("desorption_Ea"));
    nb::object profile = inp.attr("shelf_temperature_profile");
    p.t_shelf = kb::to_float(kb::item_at(kb::item_at(profile, 0), 1));
    p.h_shelf = kb::to_float(inp.attr("h_shelf"));
    p.h_top = kb::to_float(inp.attr("h_top"));
    nb::object mode = inp.attr("endpoint_mode");
    p.water_activity_mode = PyUnicode_Check(mode.ptr()) && kb::to_name(mode, "endpoint_mode") == "water_activity";
    if (p.water_activity_mode) {
      params = inp.attr("sorption_params");
      model = inp.attr("sorption_model");
      p.target_water_activity = kb::to_float(inp.attr("target_water_activity"));
      check_mapping(params);
      check_text(model);
      iso_fn = isotherm_function();
      native = isotherm_is_native(iso_fn);
      if (native) iso = native_isotherm(model, params);
      p.water_activity = [&](double mean, double T) {
        return native ? pe::water_activity(iso, mean, T) : water_activity(iso_fn, mean, params, model, T);
      };
    }
  }
  kd::Result r = kd::run(p, t_primary_end, t_cake_start, n_nodes);
  return record->to_py(Out{std::move(r.t), std::move(r.C_b_profile), std::move(r.T_profile),
                           std::move(r.mean_moisture), r.t_end, r.endpoint_reached});
}
}  // namespace

NB_MODULE(desorption_stage, m) {
  kb::init_module(m, "Secondary drying: one-dimensional bound-water desorption through the dried cake.", collaborator);
  kb::import_into(m, "kelvane.config.pharma_schemas", {"LyophilizationInput"});
  kb::import_into(m, "kelvane.core.phase_equilibrium", {"PhaseEquilibrium"});
  m.attr("_R_GAS") = kd::kRGas;
  m.attr("_SORPTION_MODELS") = nb::module_::import_("typing").attr("Literal")[nb::make_tuple("bet", "gab", "oswin")];

  record = new kb::Record<Out>("DesorptionStageResult", "kelvane.suites.pharma.lyophilization.desorption_stage");
  record->field("t", &Out::t, "NDArray[np.float64]")
      .field("C_b_profile", &Out::C_b_profile, "NDArray[np.float64]")
      .field("T_profile", &Out::T_profile, "NDArray[np.float64]")
      .field("mean_moisture", &Out::mean_moisture, "NDArray[np.float64]")
      .field("t_end", &Out::t_end, "float")
      .field("endpoint_reached", &Out::endpoint_reached, "bool", kb::value(nb::bool_(true)));
  record->build(m);

  kb::def_function(m, "_tridiagonal_solve", "a, b, c, d", [](nb::handle a, nb::handle b, nb::handle c, nb::handle d) {
    return kb::to_numpy(kv::num::thomas_solve(kb::to_vector(a), kb::to_vector(b), kb::to_vector(c), kb::to_vector(d)));
  });
  kb::def_function(m, "distributed_desorption_stage",
                   "input_data: LyophilizationInput, t_primary_end: float, t_cake_start: float, n_nodes: int = 20, "
                   "rtol: float = 1e-06, atol: float = 1e-09 -> DesorptionStageResult", &run);
  kb::def_function(m, "moisture_to_water_activity", "moisture_content: float, params: Mapping[str, float], model: Literal['gab', 'bet', 'oswin'] = 'gab', "
                                                    "temperature: float = 25.0 -> float",
                   [](nb::handle X, nb::handle params, nb::handle model, nb::handle T) {
                     const double x = kb::to_float(X, "moisture_content");
                     const double t = kb::to_float(T, "temperature");
                     check_mapping(params);
                     check_text(model);
                     kv::require_above_absolute_zero("temperature", t);  // named as this call takes it
                     return water_activity(isotherm_function(), x, params, model, t);
                   });
  kb::def_function(m, "endpoint_from_water_activity", "result: DesorptionStageResult, a_w_target: float, params: Mapping[str, float], "
                                                      "model: Literal['gab', 'bet', 'oswin'] = 'gab', temperature: float = 25.0 -> float",
                   [](nb::handle result, nb::handle target, nb::handle params, nb::handle model, nb::handle T) {
                     const double tgt = kb::to_float(target, "a_w_target");
                     const double temp = kb::to_float(T, "temperature");
                     check_mapping(params);
                     check_text(model);
                     kv::require_in_interval(tgt, "a_w_target", kv::open(0.0, 1.0));
                     kv::require_above_absolute_zero("temperature", temp);
                     const auto t = kb::to_vector(result.attr("t"));
                     if (t.empty()) return 0.0;
                     nb::object mean = result.attr("mean_moisture");
                     const size_t n = std::min(t.size(), static_cast<size_t>(nb::len(mean)));
                     for (size_t k = 0; k < n; ++k) {
                       const double aw = water_activity(isotherm_function(), kb::to_float(mean[k]), params, model, temp);
                       if (aw <= tgt) return t[k];
                     }
                     return t.back();
                   });
  kb::set_all(m, {"DesorptionStageResult", "distributed_desorption_stage", "moisture_to_water_activity",
                  "endpoint_from_water_activity"});

  kb::set_docs(m, {
      {"distributed_desorption_stage",
       "Secondary drying through the cake depth: bound water and temperature on n_nodes nodes from t_primary_end (s), the cake starting at t_cake_start °C, until the moisture target or 72 h; returns a DesorptionStageResult."},
      {"moisture_to_water_activity",
       "Water activity (0..1) of a moisture content (kg/kg dry solid) by the sorption isotherm `model` with `params`, at `temperature` °C. The model name goes to PhaseEquilibrium.water_activity_sorption unchanged; the packaged one knows 'gab', 'bet' and 'oswin'."},
      {"endpoint_from_water_activity",
       "First time (s) at which the result's mean moisture reaches the water activity a_w_target (0..1) by the isotherm `model` (as for moisture_to_water_activity); the last time when never, 0.0 for an empty result, whose model is never asked."},
  });
}
