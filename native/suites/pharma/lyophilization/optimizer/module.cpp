// Python face of the freeze-drying cycle optimiser: an in-memory Optuna study
// with the seeded tree-structured Parzen sampler over shelf heat transfer,
// chamber pressure, secondary-drying temperature and ramp time; each trial runs
// the process model on its own deep copy of the input, and failed or too-warm
// candidates are pruned.
#include <nanobind/stl/string.h>

#include <string>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "bind/raise_chained.hpp"
#include "suites/pharma/lyophilization/optimizer/optimizer.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace lo = kv::lyo::optimizer;

namespace {

constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.optimizer";
constexpr const char* kInvalidConstraint =
    "Supported syntax: 'max_T_product < collapse_T' or 'max_T_product < <value>degC'.";
kb::Collaborators collaborator;  // looked up on this module when a call runs
kb::RecordBase* result_record = nullptr;

nb::object optuna() { return collaborator("optuna"); }

nb::object as_float(nb::handle v) { return nb::float_(kb::float_of(v)); }

std::string invalid_constraint(nb::handle constraint) {
  return "Invalid constraint '" + kb::py_str(constraint) + "'. " + kInvalidConstraint;
}

// ------------------------------------------------------------------ constraint

nb::object parse_constraint(nb::handle constraint) {
  if (constraint.is_none()) return nb::none();
  if (!PyUnicode_Check(constraint.ptr())) kb::raise_arg_type("constraint", "str", constraint);
  nb::object text = constraint.attr("strip")();
  if (kb::compare(text, nb::str("max_T_product < collapse_T"), Py_EQ)) return nb::none();
  if (!kb::truth(text.attr("startswith")("max_T_product < "))) throw kv::ValueError(invalid_constraint(constraint));
  nb::object piece = text.attr("split")("<")[nb::int_(-1)].attr("strip")();
  piece = piece.attr("replace")("°C", "").attr("replace")("degC", "");
  PyObject* value = PyFloat_FromString(piece.ptr());
  if (!value) {
    nb::python_error parse_error;
    kb::raise_chained(PyExc_ValueError, invalid_constraint(constraint), parse_error);
  }
  nb::object limit = nb::steal(value);
  if (!lo::usable_limit(PyFloat_AS_DOUBLE(limit.ptr()))) throw kv::ValueError(invalid_constraint(constraint));
  return limit;
}

// ------------------------------------------------------------------ optimiser

void init(nb::handle self, nb::handle base_config, nb::handle objective, nb::handle constraint,
          nb::handle n_trials_h, nb::handle rtol_h, nb::handle atol_h) {
  const long long n_trials = kb::to_int(n_trials_h, "n_trials");
  const double rtol = kb::to_float(rtol_h, "rtol"), atol = kb::to_float(atol_h, "atol");
  if (!constraint.is_none() && !PyUnicode_Check(constraint.ptr()))
    kb::raise_arg_type("constraint", "str", constraint);
  nb::object valid = self.attr("_VALID_OBJECTIVES");
  if (!kb::contains(valid, objective))
    throw kv::ValueError("Unknown objective '" + kb::py_str(objective) + "'. Supported: " +
                         kb::py_repr(nb::module_::import_("builtins").attr("sorted")(valid)) + ".");
  self.attr("base") = base_config;
  self.attr("objective") = objective;
  self.attr("constraint") = constraint;
  self.attr("n_trials") = n_trials;
  self.attr("rtol") = rtol;
  self.attr("atol") = atol;
  self.attr("_max_t_product") = self.attr("_parse_constraint")(constraint);
}

// Raises optuna's TrialPruned(), with `cause` attached as `raise ... from` would.
[[noreturn]] void prune(nb::python_error* cause = nullptr) {
  nb::object exc = optuna().attr("TrialPruned")();
  if (cause) {
    nb::object err = nb::borrow(cause->value());
    PyException_SetContext(exc.ptr(), nb::object(err).release().ptr());  // steals
    PyException_SetCause(exc.ptr(), err.release().ptr());                 // steals
  }
  PyErr_SetRaisedException(exc.release().ptr());
  throw nb::python_error();
}

// The input's shelf programme up to the ramp time, then the secondary-drying hold.
nb::list shelf_programme(nb::handle profile, double ramp_min, double secondary_t) {
  nb::list out;
  nb::object ramp = nb::float_(ramp_min);
  for (nb::handle element : profile) {
    auto [t, v] = kb::unpack2(element);
    if (kb::compare(t, ramp, Py_LE)) out.append(nb::make_tuple(t, v));
  }
  out.append(nb::make_tuple(ramp_min, secondary_t));
  out.append(nb::make_tuple(ramp_min + lo::kSecondaryHold_min, secondary_t));
  return out;
}

nb::object objective(nb::handle self, nb::handle trial) {
  double x[4];
  nb::object suggest = trial.attr("suggest_float");
  for (int i = 0; i < 4; ++i) {
    const auto& var = lo::kSearchSpace[i];
    x[i] = kb::to_float(suggest(var.name, var.low, var.high));
  }
  const double h_shelf = x[0], p_chamber = x[1], secondary_t = x[2], ramp_min = x[3];
  nb::object inp = self.attr("base").attr("model_copy")("deep"_a = true);
  inp.attr("h_shelf") = h_shelf;
  nb::list pressure;
  pressure.append(nb::make_tuple(0.0, p_chamber));
  inp.attr("chamber_pressure_profile") = pressure;
  inp.attr("shelf_temperature_profile") = shelf_programme(inp.attr("shelf_temperature_profile"), ramp_min, secondary_t);

  nb::object result;
  try {
    nb::object model = collaborator("LyophilizationModel")(inp);
    result = model.attr("run")();
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_Exception)) throw;
    kb::get_logger(kModule).attr("warning")("Trial failed: %s", nb::borrow(e.value()));
    prune(&e);
  }
  nb::object limit = self.attr("_max_t_product");
  if (limit.is_none()) limit = inp.attr("collapse_temperature");
  if (kb::compare(result.attr("max_product_temperature"), limit, Py_GT)) prune();
  if (kb::compare(self.attr("objective"), nb::str("min_energy"), Py_EQ)) {
    nb::object batch_energy = kb::import_name("kelvane.suites.pharma.lyophilization.energy", "batch_energy");
    return as_float(batch_energy(result, inp).attr("E_total_kWh"));
  }
  return as_float(result.attr("total_cycle_time"));
}

nb::object run(nb::handle self, nb::handle show_progress) {
  nb::object opt = optuna();
  nb::object sampler = opt.attr("samplers").attr("TPESampler")("seed"_a = lo::kSamplerSeed);
  nb::object study = opt.attr("create_study")("direction"_a = "minimize", "sampler"_a = sampler);
  nb::object n_trials = self.attr("n_trials");
  study.attr("optimize")(self.attr("_objective"), "n_trials"_a = n_trials,
                         "show_progress_bar"_a = kb::truth(show_progress));
  nb::object states = opt.attr("trial").attr("TrialState");
  nb::object pruned = states.attr("PRUNED"), complete = states.attr("COMPLETE");
  long long n_pruned = 0;
  bool any_complete = false;
  for (nb::handle t : study.attr("trials")) {
    nb::object state = t.attr("state");
    if (kb::compare(state, pruned, Py_EQ)) ++n_pruned;
    if (kb::compare(state, complete, Py_EQ)) any_complete = true;
  }
  nb::object constraint = self.attr("constraint");
  if (!any_complete)
    throw kv::ModuleError(kv::ErrKind::Runtime, kModule, "OptimizationError",
                          "No feasible trial found in " + kb::py_str(n_trials) + " trials — relax the constraint '" +
                              kb::py_str(constraint) + "' or widen the decision space.");
  nb::object best_params = study.attr("best_params");
  const double best = kb::to_float(study.attr("best_value"));
  nb::object objective_name = self.attr("objective");
  const bool energy = kb::compare(objective_name, nb::str("min_energy"), Py_EQ);
  nb::dict md;
  md["objective"] = objective_name;
  md["constraint"] = constraint;
  md["n_trials"] = n_trials;
  md["n_pruned"] = n_pruned;
  md["best_value"] = lo::summary_value(best);
  md["best_value_units"] = energy ? "kWh" : "s";
  md["best_cycle_time_h"] = energy ? nb::none() : nb::object(nb::float_(lo::summary_hours(best)));
  nb::dict kw;
  kw["best_params"] = best_params;
  kw["best_value"] = best;
  kw["study"] = study;
  kw["n_trials"] = n_trials;
  kw["n_pruned"] = n_pruned;
  kw["metadata"] = md;
  return result_record->make_kw(kw);
}

}  // namespace

NB_MODULE(optimizer, m) {
  kb::init_module(m, "Freeze-drying cycle optimisation under a product-temperature limit.", collaborator);
  m.attr("optuna") = nb::module_::import_("optuna");
  kb::import_into(m, "kelvane.config.pharma_schemas", {"LyophilizationInput"});
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.models", {"LyophilizationModel"});
  m.attr("logger") = kb::get_logger(kModule);

  kb::declare_error(m, "OptimizationError", PyExc_RuntimeError,
                    "No feasible cycle was found by the search.");

  auto* rec = new kb::RecordBase("OptimizationResult", kModule);
  rec->py_field("best_params", "dict[str, float]")
      .py_field("best_value", "float | None")
      .py_field("study", "optuna.Study | None", kb::value(nb::none()))
      .py_field("n_trials", "int", kb::value(nb::int_(0)))
      .py_field("n_pruned", "int", kb::value(nb::int_(0)))
      .py_field("metadata", "dict[str, Any]", kb::new_dict());
  rec->build(m);
  result_record = rec;

  kb::PlainClass cls(m, "LyophilizationOptimizer",
                     "Searches shelf heat transfer, chamber pressure, secondary-drying temperature and ramp time "
                     "for the shortest cycle or the lowest batch energy under a product-temperature limit.\n\n"
                     "The search space is fixed: h_shelf 15 to 60 W/(m²·K), chamber_pressure 5 to 30 Pa (constant "
                     "over the cycle), secondary_T 10 to 30 °C and ramp_minutes 300 to 900 min. Each trial keeps "
                     "the input's shelf programme up to ramp_minutes and reaches secondary_T there, so the ramp "
                     "to secondary drying always comes by minute 900. A formulation whose primary drying takes "
                     "longer (the default formulation: about 1660 min) ramps during primary drying on every "
                     "trial, every trial breaks the limit and is pruned, and run raises OptimizationError after "
                     "its n_trials trials (200 by default) although the base cycle itself is feasible.");
  nb::set objectives;
  objectives.add("min_cycle_time");
  objectives.add("min_energy");
  cls.add("_VALID_OBJECTIVES", objectives);
  cls.def("__init__",
          "self, base_config: LyophilizationInput, objective: Literal[\"min_cycle_time\", "
          "\"min_energy\"] = 'min_cycle_time', constraint: Optional[str] = 'max_T_product < collapse_T', "
          "n_trials: int = 200, rtol: float = 1e-06, atol: float = 1e-09 -> None",
          &init);
  cls.add("_parse_constraint",
          kb::static_method(
              kb::py_function("_parse_constraint", "constraint", kb::impl_function(&parse_constraint), kModule,
                              "LyophilizationOptimizer._parse_constraint")));
  cls.def("_objective", "self, trial", &objective);
  cls.def("run", "self, show_progress: bool = False -> OptimizationResult", &run);
  cls.build();

  kb::set_all(m, {"LyophilizationOptimizer", "OptimizationResult", "OptimizationError"});

  kb::set_docs(m, {
      {"LyophilizationOptimizer.run",
       "Runs n_trials trials of the seeded Optuna search over the four variables of the class (h_shelf, "
       "chamber_pressure, secondary_T, ramp_minutes) for the best objective under the product-temperature "
       "limit; returns an OptimizationResult whose best_params hold those four values and whose best_value "
       "is in s (min_cycle_time) or kWh (min_energy). Raises OptimizationError when no trial completed. "
       "show_progress shows Optuna's progress bar."},
  });
}
