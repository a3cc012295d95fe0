// Python face of the furnace optimiser: FurnaceOptimizer / optimize_furnace, an
// in-memory Optuna study with the seeded tree-structured Parzen sampler over the
// excess-air ratio and heat recovery, each trial a full furnace design on a copy
// of the caller's input.
#include <optional>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "common/range.hpp"
#include "optimize.hpp"
#include "suites/thermal/furnace/fuel_ledger/fuel_ledger.hpp"
#include "suites/thermal/furnace/wall/wall.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kf = kv::furnace;

namespace {

constexpr const char* kModule = "kelvane.suites.thermal.furnace.optimize";
constexpr const char* kObjective = "max_efficiency";
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs


// score(candidate): the effective efficiency of one furnace design, in %.
double score(nb::handle candidate) {
  nb::object result = collaborator("furnace_design")(candidate);
  const double eff = kb::float_of(result.attr("thermal_efficiency"));
  nb::object recovery = result.attr("recovery_heat");
  std::optional<double> heat;
  double fuel = 0.0;
  if (!recovery.is_none()) {
    heat = kb::float_of(recovery);
    fuel = kb::float_of(result.attr("fuel_input_kw"));
  }
  return kf::effective_efficiency(eff, heat, fuel);
}

// An infeasible design (a value error, a zero division) scores the penalty; a
// validation error of the result record and every other error end the search.
double protected_score(nb::handle candidate, nb::handle validation_error) {
  try {
    return score(candidate);
  } catch (nb::python_error& e) {
    if (e.matches(validation_error)) throw;
    if (e.matches(PyExc_ValueError) || e.matches(PyExc_ZeroDivisionError)) return kf::kInfeasibleScore;
    throw;
  } catch (const kv::Error& e) {
    if (e.is(kv::ErrKind::Value) || e.is(kv::ErrKind::ZeroDivision)) return kf::kInfeasibleScore;
    throw;
  }
}

// The fields no trial changes: a design point the heat balance refuses would fail
// every trial, so it ends the search before the first one.
void check_design_point(nb::handle base) {
  const double t_op = kb::to_float(base.attr("operating_temperature"), "operating_temperature");
  const double t_amb = kb::to_float(base.attr("ambient_temp"), "ambient_temp");
  nb::object given = base.attr("flue_gas_temp");
  std::optional<double> flue;
  if (!given.is_none()) flue = kb::to_float(given, "flue_gas_temp");
  const double useful = kb::to_float(base.attr("useful_heat_load"), "useful_heat_load");
  kf::check_operating_point(t_op, kf::design_flue_temp(t_op, flue), flue.has_value(), t_amb, useful);
  kf::checked_inner_emissivity(kb::to_float(base.attr("inner_emissivity"), "inner_emissivity"));
}

nb::object trial_candidate(nb::handle base, nb::handle trial) {
  nb::object alpha = trial.attr("suggest_float")("excess_air_ratio", kf::kExcessAirLow, kf::kExcessAirHigh);
  nb::list choices;
  choices.append(nb::bool_(false));
  choices.append(nb::bool_(true));
  nb::object recovery = trial.attr("suggest_categorical")("include_heat_recovery", choices);
  nb::dict update;
  update["excess_air_ratio"] = alpha;
  update["include_heat_recovery"] = recovery;
  nb::object candidate = base.attr("model_copy")("update"_a = update);
  if (kb::truth(candidate.attr("include_heat_recovery"))) {
    nb::dict kind;
    kind["heat_recovery_type"] = "air_preheater";
    candidate = candidate.attr("model_copy")("update"_a = kind);
  }
  return candidate;
}

nb::object best_candidate(nb::handle base, nb::handle best) {
  const bool recovery = kb::truth(best["include_heat_recovery"]);
  nb::dict update;
  update["excess_air_ratio"] = kb::float_of(best["excess_air_ratio"]);
  update["include_heat_recovery"] = recovery;
  update["heat_recovery_type"] = recovery ? nb::object(nb::str("air_preheater")) : nb::none();
  return base.attr("model_copy")("update"_a = update);
}

nb::dict optimize(nb::handle self, nb::handle objective, nb::handle n_trials_h, nb::handle seed_h) {
  if (!PyUnicode_Check(objective.ptr())) kb::raise_arg_type("objective", "str", objective);
  const long long n_trials = kb::to_int(n_trials_h, "n_trials");
  const long long seed = kb::to_int(seed_h, "seed");
  if (PyUnicode_CompareWithASCIIString(objective.ptr(), kObjective) != 0) {
    // Built by the interpreter so that any text (lone surrogates included) shows unchanged.
    nb::object msg = nb::steal(PyUnicode_FromFormat("unknown objective '%U' (only max_efficiency)", objective.ptr()));
    if (!msg) throw nb::python_error();
    kb::raise_str(PyExc_ValueError, msg);
  }
  kv::require_at_least(n_trials, "n_trials", 1);  // a search runs at least one trial
  nb::object base = self.attr("_input");
  check_design_point(base);
  nb::object optuna = nb::module_::import_("optuna");
  nb::object validation_error = kb::import_name("pydantic", "ValidationError");

  nb::object objective_fn = nb::cpp_function([base, validation_error](nb::handle trial) {
    nb::object candidate = trial_candidate(base, trial);
    return protected_score(candidate, validation_error);
  });
  nb::object sampler = optuna.attr("samplers").attr("TPESampler")("seed"_a = seed);
  nb::object study = optuna.attr("create_study")("direction"_a = "maximize", "sampler"_a = sampler);
  study.attr("optimize")(objective_fn, "n_trials"_a = n_trials, "show_progress_bar"_a = false);

  nb::object best = study.attr("best_params");
  nb::object best_result = collaborator("furnace_design")(best_candidate(base, best));
  const double best_value = kb::float_of(study.attr("best_value"));
  const double base_value = score(base);
  nb::object number = study.attr("best_trial").attr("number");

  nb::dict out;
  out["best_efficiency_pct"] = best_value;
  out["base_efficiency_pct"] = base_value;
  out["best_params"] = best;
  out["n_trials"] = number;
  out["best_result"] = best_result;
  return out;
}

}  // namespace

NB_MODULE(optimize, m) {
  kb::init_module(m, "Search of the furnace excess-air ratio and heat recovery for the highest effective efficiency.", collaborator);
  kb::import_into(m, "kelvane.suites.thermal.furnace.fuel_ledger", {"furnace_design"});
  kb::import_into(m, "kelvane.suites.thermal.furnace.models", {"FurnaceDesignInput"});
  kb::set_all(m, {"FurnaceOptimizer", "optimize_furnace"});

  kb::PlainClass cls(m, "FurnaceOptimizer",
                     "Searches the excess-air ratio (1.05 to 1.3) and whether an air preheater is fitted for\n"
                     "the highest effective thermal efficiency of one furnace design.");
  cls.def("__init__", "self, design_input: FurnaceDesignInput -> None", [](nb::handle s, nb::handle d) { s.attr("_input") = d; });
  cls.add("optimize",
          kb::py_function(
              "optimize", "self, objective: Literal[\"max_efficiency\"] = 'max_efficiency', n_trials: int = 100, "
                          "seed: int = 42 -> dict[str, Any]", kb::impl_function(&optimize),
              kModule, "FurnaceOptimizer.optimize", nb::dict(),
              "Runs a seeded TPE study of n_trials furnace designs and returns a mapping:\n"
              "best_efficiency_pct and base_efficiency_pct (%, useful plus recovered heat over fuel input;\n"
              "-1e9 marks a design that could not be balanced), best_params (excess_air_ratio,\n"
              "include_heat_recovery), n_trials (the 0-based number of the best trial, not the count run)\n"
              "and best_result (the FurnaceDesignResult of the best settings)."));
  cls.build();

  kb::def_function(
      m, "optimize_furnace", "design_input: FurnaceDesignInput, n_trials: int = 100 -> dict[str, Any]",
      [](nb::handle d, nb::handle n) {
        const long long n_trials = kb::to_int(n, "n_trials");
        return collaborator("FurnaceOptimizer")(d).attr("optimize")("n_trials"_a = n_trials);
      },
      nb::dict(), "FurnaceOptimizer(design_input).optimize(n_trials=n_trials): the max_efficiency search, seed 42.");
}
