// Python face of the building parameter studies: design variants (wall U-value by
// a per-wall conductivity bisection, window SHGC, system COP), the Cartesian scan
// and the Optuna study over the three parameters, single-objective or Pareto.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/py_ops.hpp"
#include "bind/raise_chained.hpp"
#include "bind/plain_class.hpp"
#include "core/building_envelope/building_envelope.hpp"
#include "suites/thermal/building_hvac/param_sweep/param_sweep.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ps = kv::param_sweep;

namespace {

// Given to `evaluate` as its module name, so the study's objective looks like a function defined
// in this Python module.
constexpr const char* kModule = "kelvane.suites.thermal.building_hvac.param_sweep";
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

// Collaborators and constants are looked up on the module when a call runs.

nb::object copy_with(nb::handle record, const char* field, nb::handle value) {
  // The update goes through Pydantic's `model_copy`, which does not validate the new values.
  // Callers therefore convert the value to its final type first, and the source record stays as it
  // was.
  nb::dict update;
  update[field] = value;
  return record.attr("model_copy")("update"_a = update);
}

// str(obj) as UTF-8 for a warning text, a lone surrogate written as its escape.
std::string escaped_text(nb::handle obj) {
  nb::object b = nb::str(obj).attr("encode")("utf-8", "backslashreplace");
  // The size is passed explicitly, so a NUL character inside the text does not cut it short. The
  // bytes object `b` has to live until this copy is made.
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// dict(obj): a new plain dictionary.
nb::object plain_dict(nb::handle obj) { return nb::module_::import_("builtins").attr("dict")(obj); }

// ------------------------------------------------------------------ variants

// The record classes and the U-value function whose arithmetic the native trial
// U-values repeat; bound at load.
struct RecordTypes {
  // `models` is kept as the module itself, so WallScaler can read its current `_u_value_of_layers`
  // and compare it with `u_value_fn`.
  nb::object models, layer_type, u_value_method, u_value_fn;
};
// Set once in the module init, before any bound function can run. It is a plain pointer, so no
// destructor releases Python references at process exit, when the interpreter may already be gone.
RecordTypes* g_records = nullptr;

// One wall with every layer's conductivity scaled by `factor` from the source layers.
// While the wall computes its U-value with the records' own method from plain float
// layers, trial U-values come from the same native formula (bit-equal) without copies.
struct WallScaler {
  nb::object wall;
  nb::list layers;
  // Source conductivities as Python objects, one per layer, in the order of `layers`. `at`
  // multiplies them through Python, so a value that is not a plain float keeps its own arithmetic.
  std::vector<nb::object> k;
  // Complete only while `native` is true: a layer that does not qualify is left out, so the list
  // must not be used once the flag has dropped.
  std::vector<kv::envelope::Layer> plain;  // thickness and k of the source layers
  bool native = true;

  explicit WallScaler(nb::handle w) : wall(nb::borrow(w)), layers(kb::as_list(w.attr("layers"))) {
    // Both links of the Python path are checked: the wall's method and the function in the models
    // module. If either has been replaced, trial values must come from the Python method, or the
    // search would use a different formula from the wall it returns.
    native = kb::is_own_method(w, "u_value", g_records->u_value_method) &&
             g_records->models.attr("_u_value_of_layers").is(g_records->u_value_fn);
    for (nb::handle layer : layers) {
      nb::object kl = layer.attr("k_w_mk");
      // The exact type is required, because a subclass of the layer class could define its
      // attributes differently.
      if (native && Py_TYPE(layer.ptr()) == reinterpret_cast<PyTypeObject*>(g_records->layer_type.ptr())) {
        nb::object t = layer.attr("thickness_m");
        // Integers and float subclasses also drop the wall to the Python path; the native formula
        // takes bare doubles. One such layer is enough to switch the whole wall.
        if (PyFloat_CheckExact(t.ptr()) && PyFloat_CheckExact(kl.ptr()))
          plain.push_back({PyFloat_AS_DOUBLE(t.ptr()), PyFloat_AS_DOUBLE(kl.ptr()), 0.0, 0.0});
        else
          native = false;
      } else {
        native = false;
      }
      // Stored whether or not the layer qualified, since `at` builds the scaled wall from `k` on
      // both paths and pairs `k[i]` with `layers[i]`.
      k.push_back(kl);
    }
  }

  // Builds a real wall record for one factor. Scaling starts from the source conductivities, so
  // factors do not compound: with k = 0.04, `at(2)` gives 0.08 and a later `at(3)` gives 0.12.
  nb::object at(double factor) const {
    nb::object f = nb::float_(factor);
    nb::list scaled;
    for (size_t i = 0; i < k.size(); ++i) {
      PyObject* kf = PyNumber_Multiply(k[i].ptr(), f.ptr());
      if (!kf) throw nb::python_error();
      scaled.append(copy_with(layers[i], "k_w_mk", nb::steal(kf)));
    }
    return copy_with(wall, "layers", scaled);
  }

  // Called for each trial factor of the search. On the Python path every call copies all layers
  // and the wall before asking for the U-value; the native path allocates no records.
  double u_at(double factor) const {
    if (!native) return kb::to_float(at(factor).attr("u_value")());
    return ps::scaled_u_value(plain, factor);
  }
};

// Searches one factor per wall, so walls with different constructions each get their own scaling
// towards the same target. The target is converted and checked before the first wall, so a bad one
// raises even for a design without walls.
nb::object set_wall_u(nb::handle design_input, nb::handle target_u) {
  const double target = kb::to_float(target_u, "target_u");
  ps::check_target_u(target);
  nb::list walls;
  // Passed as a callable, so `_U_TOL` is read from the module when the search asks for it and a
  // changed value applies without reloading.
  auto tol = [] { return kb::to_float(collaborator("_U_TOL"), "_U_TOL"); };
  for (nb::handle w : nb::iter(design_input.attr("walls"))) {
    const WallScaler scaler(w);
    const ps::ScaleSearch s =
        ps::scale_for_u(target, [&](double f) { return scaler.u_at(f); }, tol);
    // The wall is rebuilt from the found factor whichever path served the trials. A wall that
    // missed the target is appended too, so the number and order of walls are kept.
    walls.append(scaler.at(s.factor));
    if (!s.reached) kb::warn(ps::unreached_u_message(escaped_text(w.attr("name")), target, s));
  }
  return copy_with(design_input, "walls", walls);
}

nb::object set_shgc(nb::handle design_input, nb::handle shgc) {
  // Converted once, ahead of the loop: a bad value raises even when the design has no windows, and
  // the windows share one float object.
  nb::object value = nb::float_(kb::to_float(shgc, "shgc"));
  nb::list windows;
  for (nb::handle w : nb::iter(design_input.attr("windows"))) windows.append(copy_with(w, "shgc", value));
  return copy_with(design_input, "windows", windows);
}

nb::object set_cop(nb::handle design_input, nb::handle cop) {
  return copy_with(design_input, "system_cop", nb::float_(kb::to_float(cop, "cop")));
}

// All three numbers are converted before the first setter, so a bad COP raises before any wall
// search has run. The setters are fetched by name from the module, so a replacement set there is
// used here as well.
nb::object make_candidate(nb::handle design_input, nb::handle wall_u, nb::handle shgc, nb::handle cop) {
  nb::object u = nb::float_(kb::to_float(wall_u, "wall_u"));
  nb::object s = nb::float_(kb::to_float(shgc, "shgc"));
  nb::object c = nb::float_(kb::to_float(cop, "cop"));
  nb::object d = collaborator("_set_wall_u")(design_input, u);
  d = collaborator("_set_shgc")(d, s);
  return collaborator("_set_cop")(d, c);
}

// ------------------------------------------------------------------ scan

constexpr const char* kSetters[][2] = {
    {"wall_u", "_set_wall_u"}, {"window_shgc", "_set_shgc"}, {"system_cop", "_set_cop"}};

// Compares the key with the table by Python equality and hands the value on as a float, so a text
// such as "0.3" reaches the setter as 0.3. Each setter returns a new design, which lets calls be
// chained.
nb::object apply_setter(nb::handle candidate, nb::handle key, nb::handle value) {
  for (const auto& s : kSetters) {
    if (kb::compare(key, nb::str(s[0]), Py_EQ))
      return collaborator(s[1])(candidate, nb::float_(kb::float_of(value)));
  }
  kb::raise_str(PyExc_ValueError,
                nb::str("unknown scan parameter '{}' (supported: wall_u, window_shgc, system_cop)").format(key));
}

// The scan value as float() converts it; a value float() refuses raises that error's kind
// (ValueError for a text, TypeError otherwise) naming the key and the value, with
// float()'s error as its cause.
nb::object scan_float(nb::handle key, nb::handle value) {
  try {
    return nb::float_(kb::float_of(value));
  } catch (nb::python_error& e) {
    // float("abc") raises ValueError and float(None) raises TypeError; the new error keeps that
    // kind. Anything else, such as the OverflowError for an integer too large for a float, passes
    // unchanged.
    const bool text = e.matches(PyExc_ValueError);
    if (!text && !e.matches(PyExc_TypeError)) throw;
    kb::raise_chained(text ? PyExc_ValueError : PyExc_TypeError,
                      "scan value " + kb::py_repr(value) + " of '" + kb::py_str(key) +
                          "' is not a number: " + kb::py_str(e.value()),
                      e);
  }
}

// A scan value is one the record's own field rule accepts (system_cop of the design input,
// shgc of a window; a wall U target is finite): else ValueError naming the key and the
// value, with the rule's own error as its cause, before the first design run.
void check_scan_value(nb::handle design_input, nb::handle key, nb::handle value) {
  // Runs before the key is examined, so under an unknown key a value that is not a number is
  // reported first.
  nb::object v = scan_float(key, value);
  const char* field = nullptr;
  nb::object probe;
  if (kb::compare(key, nb::str("system_cop"), Py_EQ)) {
    field = "system_cop";
    // A throwaway copy takes the trial assignment below, so the caller's design is not modified.
    probe = design_input.attr("model_copy")();
  } else if (kb::compare(key, nb::str("window_shgc"), Py_EQ)) {
    field = "shgc";
    // A window built from its defaults is enough, because only the rule for `shgc` is being tried.
    // This needs the Window class to be constructible without arguments.
    probe = kb::import_name("kelvane.suites.thermal.building_hvac.models", "Window")();
  } else if (kb::compare(key, nb::str("wall_u"), Py_EQ)) {
    // No single record field holds a wall's U-value, so the number itself is checked. Whether a
    // wall can reach it is found out later by the search, which warns if not.
    ps::check_scan_wall_u(kb::to_float(v));
    return;
  } else {
    return;  // an unknown key fails at the first setter, as before
  }
  try {
    // Assigning to the attribute is what triggers the field's rule; `copy_with` would not serve
    // here, as it skips validation. Pydantic's validation error is a ValueError, hence the match
    // below.
    probe.attr(field) = v;
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    kb::raise_chained(PyExc_ValueError,
                      "scan value " + kb::py_repr(value) + " of '" + kb::py_str(key) + "' is refused by the " +
                          field + " rule of the design records",
                      e);
  }
}

// Works in two passes: first every listed value is checked, then the grid is run. A bad value at
// the end of the last list therefore costs no design run.
nb::list scan_design(nb::handle design_input, nb::handle vary) {
  kb::check_exact_type(vary, reinterpret_cast<PyObject*>(&PyDict_Type), "vary", "dict");
  // The key list fixes the order of the grid axes, of the setters and of the columns in each row.
  nb::list keys = kb::as_list(vary);
  std::vector<nb::list> values;
  // Each entry is turned into a list once, because it is walked by the check, measured for the
  // grid and indexed in the loop; a generator would be used up after the first of these.
  for (nb::handle key : keys) values.push_back(kb::as_list(kb::get_item(vary, key)));
  for (size_t i = 0; i < values.size(); ++i)
    for (nb::handle v : values[i]) check_scan_value(design_input, keys[i], v);
  nb::list rows;
  std::vector<size_t> sizes;
  for (const nb::list& v : values) sizes.push_back(v.size());
  // Without a grid point no setter runs, so an unknown key is not reported in that case.
  if (ps::grid_is_empty(sizes)) return rows;

  const size_t n = values.size();
  // One index per key, advanced like an odometer with the last key fastest. Sizes 2 and 3 give
  // (0,0), (0,1), (0,2), (1,0), (1,1), (1,2): six rows.
  std::vector<size_t> at(n, 0);
  do {
    // Each point starts again from the source design, so nothing carries over from the previous
    // point, and wall scaling begins at the original conductivities.
    nb::object candidate = nb::borrow(design_input);
    for (size_t i = 0; i < n; ++i) candidate = apply_setter(candidate, keys[i], values[i][at[i]]);
    nb::object result = collaborator("hvac_design")(candidate);
    nb::dict row;
    // The row keeps the value as the caller listed it, not the converted float: a listed "0.3"
    // stays a text here although the design was run with 0.3.
    for (size_t i = 0; i < n; ++i) row[keys[i]] = values[i][at[i]];
    for (const char* k : ps::kScanResultKeys) row[k] = result.attr(k);
    rows.append(row);
  } while (ps::next_grid_point(at, sizes));
  return rows;
}

// ------------------------------------------------------------------ optimiser

// The cap as a float, or nullopt for None.
std::optional<double> cap_value(nb::handle cap) {
  if (cap.is_none()) return std::nullopt;
  return kb::to_float(cap, ps::kCapName);
}

// The largest U-value among the design's walls; it sets the search range for the wall parameter.
// Python's max raises ValueError for a design without walls, which stops a study before its first
// trial.
double base_wall_u(nb::handle design_input) {
  nb::list us;
  for (nb::handle w : nb::iter(design_input.attr("walls"))) us.append(w.attr("u_value")());
  return kb::to_float(nb::module_::import_("builtins").attr("max")(us));
}

nb::tuple suggest_params(nb::handle trial, nb::handle base_wall_u_h) {
  // By the documented rule a base of 0.5 gives [0.3, 0.75], while a well insulated base of 0.1
  // gives [0.1, 0.3]. Taking the smaller and larger value keeps low from exceeding high.
  const ps::Range r = ps::wall_u_range(kb::to_float(base_wall_u_h, "base_wall_u"));
  nb::object suggest = trial.attr("suggest_float");
  // The names given here come back as the keys of `best_params` and of each front entry's
  // `params`. Keep the order of the three draws too: they share one seeded sampler, so reordering
  // them can change the results for a given seed.
  const double u = kb::to_float(suggest("wall_u", r.low, r.high));
  const double s = kb::to_float(suggest("window_shgc", ps::kShgcRange.low, ps::kShgcRange.high));
  const double c = kb::to_float(suggest("system_cop", ps::kCopRange.low, ps::kCopRange.high));
  return nb::make_tuple(u, s, c);
}

double peak_cooling(nb::handle result) { return kb::float_of(result.attr("peak_cooling_load_kw")); }

double energy_penalty(nb::handle result, nb::handle cap, nb::handle energy) {
  const double e = kb::to_float(energy, "energy");
  const std::optional<double> c = cap_value(cap);
  // Without a cap the energy is returned as it is and the result's peak load is not read.
  if (!c) return e;
  // For energy 50000 kWh, peak 120 kW and cap 100 kW the documented score is 50000 + 1e9 x 1.2 =
  // 1,200,050,000. The penalty grows with the peak, so among designs over the cap the search still
  // has a slope to follow.
  return ps::energy_penalty(e, peak_cooling(result), *c);
}

// `design_input` has to be the candidate that produced `result`, because its COP turns the thermal
// peaks into an electrical demand.
nb::tuple pareto_objectives(nb::handle result, nb::handle design_input) {
  nb::object summary = kb::import_name("kelvane.core.energy_carbon", "carbon_cost_summary");
  const double energy = kb::float_of(result.attr("annual_total_energy_kwh"));
  const double cool = peak_cooling(result);
  const double heat = kb::float_of(result.attr("peak_heating_load_kw"));
  // With 90 kW cooling, 60 kW heating and COP 3 the demand is 90 / 3 = 30 kW. With COP 0.8 the
  // divisor is held at 1, giving 90 kW.
  const double demand = ps::peak_demand_kw(cool, heat, kb::float_of(design_input.attr("system_cop")));
  nb::object r = summary(energy, demand);
  const double carbon = kb::float_of(kb::get_item(kb::get_item(r, "annual_carbon_tonne"), "total_tonne"));
  const double cost = kb::float_of(kb::get_item(r, "annual_total_cost_yuan"));
  return nb::make_tuple(energy, carbon, cost);
}

// The tally of a study's trials and the first design run that failed.
struct Tally : ps::TrialTally {
  // Kept so that the error raised when all runs fail can carry a real cause. It owns a Python
  // exception with its traceback, so it must be released when the study ends; see `check_outcome`
  // and `run`.
  std::optional<nb::python_error> first_failure;
};

// The candidate of one trial run through the pipeline; nullopt when the run raised
// an ordinary exception (recorded in the tally), every other error passes.
std::optional<nb::object> run_trial(nb::handle trial, nb::handle design_input, nb::handle base_u,
                                    const std::optional<double>& cap, Tally& tally, nb::object* candidate) {
  // Drawing the parameters and building the candidate stay outside the try block: an error there
  // is not counted as a failed design but leaves the objective and ends the study.
  const auto x = kb::unpack3(collaborator("_suggest_params")(trial, base_u));
  *candidate = collaborator("_make_candidate")(design_input, x[0], x[1], x[2]);
  nb::object result;
  try {
    result = collaborator("hvac_design")(*candidate);
  } catch (nb::python_error& e) {
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they still stop the study.
    if (!e.matches(PyExc_Exception)) throw;
    tally.failed();
    // Later failures are counted but not kept. The move comes last because `e` must not be used
    // after it.
    if (!tally.first_failure) tally.first_failure.emplace(std::move(e));
    return std::nullopt;
  }
  // The peak is read only when there is a cap to compare it with; otherwise 0.0 merely fills the
  // argument.
  tally.succeeded_with(cap ? peak_cooling(result) : 0.0, cap);
  return result;
}

// Raises when no trial gave a usable design: every run failed, or none met the cap.
// The first failure leaves the tally here: its traceback holds the study's frames, whose
// locals hold the objective that holds the tally, a cycle the collector cannot see through
// the objective's C++ closure.
void check_outcome(Tally& tally, const std::optional<double>& cap) {
  std::optional<nb::python_error> first = std::move(tally.first_failure);
  // Moving from an optional leaves it engaged with a moved-from value, so the reset is needed to
  // empty it.
  tally.first_failure.reset();
  const ps::Outcome o = ps::outcome(tally, cap);
  // Dereferencing `first` relies on `run_trial` counting a failure and storing the first one
  // together; keep those two steps paired.
  if (o == ps::Outcome::AllFailed)
    kb::raise_chained(PyExc_RuntimeError, ps::outcome_message(o, tally, cap), *first);
  if (o == ps::Outcome::CapNeverMet) throw kv::RuntimeError(ps::outcome_message(o, tally, cap));
}

// The study's objective as a Python function `evaluate(trial)`.
template <class F>
nb::object objective(const char* study_fn, F&& f) {
  // Follows the qualified name Python gives a function nested in another, such as
  // `_optimize_single.<locals>.evaluate`.
  const std::string qual = std::string(study_fn) + ".<locals>.evaluate";
  return kb::py_function("evaluate", "trial", kb::impl_function(std::forward<F>(f)), kModule, qual.c_str());
}

// What both studies capture for their trials, set up before the first one.
struct Study {
  nb::object optuna;
  long long n_trials, seed;
  std::optional<double> cap;
  nb::object design_input, base_u;
  // Shared on purpose: the objective's lambda captures a copy of the Study, and its trials must
  // count into the same tally that `run` examines through the original. A plain member would leave
  // the original at zero.
  std::shared_ptr<Tally> tally = std::make_shared<Tally>();

  // Members are initialised in declaration order, so a missing Optuna raises ImportError before
  // any wall is evaluated. `base_u` is computed once from the source design, so each trial draws
  // from the same wall range.
  Study(nb::handle di, nb::handle cap_h, nb::handle n_trials_h, nb::handle seed_h)
      : optuna(nb::module_::import_("optuna")),
        n_trials(kb::to_int(n_trials_h, "n_trials")),
        seed(kb::to_int(seed_h, "seed")),
        cap(cap_value(cap_h)),
        design_input(nb::borrow(di)),
        base_u(nb::float_(base_wall_u(di))) {}

  // Runs the trials with the seeded TPE sampler; `direction` names the direction(s).
  nb::object run(nb::kwargs direction, nb::handle evaluate) const {
    nb::object sampler = optuna.attr("samplers").attr("TPESampler")("seed"_a = seed);
    direction["sampler"] = sampler;
    nb::object study = optuna.attr("create_study")(**direction);
    try {
      study.attr("optimize")(evaluate, "n_trials"_a = n_trials, "show_progress_bar"_a = false);
    } catch (...) {
      // An aborted study does not reach `check_outcome`, so the stored failure is dropped here to
      // break the same reference cycle before the error continues.
      tally->first_failure.reset();
      throw;
    }
    // Must come before the study is returned: failed trials hand Optuna an ordinary score, so the
    // study would still offer a best trial when no design was usable.
    check_outcome(*tally, cap);
    return study;
  }
};

nb::dict optimize_single(nb::handle design_input, nb::handle cap_h, nb::handle n_trials_h, nb::handle seed_h) {
  const Study s(design_input, cap_h, n_trials_h, seed_h);
  nb::object cap_obj = nb::borrow(cap_h);
  nb::object evaluate = objective("_optimize_single", [s, cap_obj](nb::handle trial) -> double {
    nb::object candidate;
    std::optional<nb::object> result = run_trial(trial, s.design_input, s.base_u, s.cap, *s.tally, &candidate);
    // A failed run returns a score instead of raising, so Optuna goes on with the remaining
    // trials.
    if (!result) return ps::kFailScore;
    nb::object energy = nb::float_(kb::float_of(result->attr("annual_total_energy_kwh")));
    // The score goes through the module's `_energy_penalty`, with the cap in its Python form, so
    // None is passed on as None.
    return kb::to_float(collaborator("_energy_penalty")(*result, cap_obj, energy));
  });
  nb::kwargs direction;
  direction["direction"] = "minimize";
  nb::object study = s.run(direction, evaluate);
  nb::dict out;
  out["best_annual_energy_kwh"] = kb::to_float(study.attr("best_value"));
  out["best_params"] = plain_dict(study.attr("best_params"));
  // This is Optuna's zero-based trial number, not a count: 17 means the eighteenth trial was best.
  // The Pareto study uses the same key for the number of trials requested.
  out["n_trials"] = kb::to_int(study.attr("best_trial").attr("number"), "number");
  return out;
}

nb::dict optimize_pareto(nb::handle design_input, nb::handle cap_h, nb::handle n_trials_h, nb::handle seed_h) {
  const Study s(design_input, cap_h, n_trials_h, seed_h);
  nb::object evaluate = objective("_optimize_pareto", [s](nb::handle trial) -> nb::tuple {
    nb::object candidate;
    std::optional<nb::object> result = run_trial(trial, s.design_input, s.base_u, s.cap, *s.tally, &candidate);
    // One score per objective, since Optuna expects as many values as the study has directions.
    if (!result) return nb::make_tuple(ps::kFailScore, ps::kFailScore, ps::kFailScore);
    // The candidate filled in by `run_trial` is passed, not the source design, so the demand uses
    // the COP drawn in this trial.
    const auto v = kb::unpack3(collaborator("_pareto_objectives")(*result, candidate));
    ps::Objectives o{kb::to_float(v[0]), kb::to_float(v[1]), kb::to_float(v[2])};
    if (s.cap) o = ps::pareto_penalty(o, peak_cooling(*result), *s.cap);
    return nb::make_tuple(o.energy, o.carbon, o.cost);
  });
  nb::kwargs direction;
  nb::list directions;
  // Three directions to match the energy, carbon and cost returned by `evaluate`; adding an
  // objective means changing the tuple, the fail scores, this count and the unpacking of `values`
  // below.
  for (int i = 0; i < 3; ++i) directions.append("minimize");
  direction["directions"] = directions;
  nb::object study = s.run(direction, evaluate);
  nb::list front;
  for (nb::handle t : nb::iter(study.attr("best_trials"))) {
    const auto v = kb::unpack3(t.attr("values"));
    nb::dict entry;
    entry["params"] = plain_dict(t.attr("params"));
    entry["annual_energy_kwh"] = kb::float_of(v[0]);
    entry["annual_carbon_tonne"] = kb::float_of(v[1]);
    entry["annual_cost_yuan"] = kb::float_of(v[2]);
    front.append(entry);
  }
  // Python's sort is stable, so entries with equal energy keep the order in which the study listed
  // them.
  front.attr("sort")("key"_a = nb::module_::import_("operator").attr("itemgetter")("annual_energy_kwh"));
  nb::dict out;
  out["front"] = front;
  out["n_pareto"] = nb::len(front);
  out["n_trials"] = s.n_trials;
  return out;
}

// Checks and normalises the arguments, then dispatches; no design is run here. The order decides
// which error is seen first: objective type, cap conversion, trial count, seed, objective name,
// then the cap's range.
nb::object optimize_design(nb::handle design_input, nb::handle objective_h, nb::handle cap_h, nb::handle n_trials_h,
                           nb::handle seed_h) {
  kb::check_exact_type(objective_h, reinterpret_cast<PyObject*>(&PyUnicode_Type), "objective", "str");
  const std::optional<double> cap = cap_value(cap_h);
  const long long trials = kb::to_int(n_trials_h, "n_trials");
  ps::check_trials(trials);
  nb::object n_trials = nb::int_(trials);
  nb::object seed = nb::int_(kb::to_int(seed_h, "seed"));
  const char* study_fn = nullptr;
  if (kb::compare(objective_h, nb::str("min_annual_energy"), Py_EQ)) study_fn = "_optimize_single";
  else if (kb::compare(objective_h, nb::str("pareto"), Py_EQ)) study_fn = "_optimize_pareto";
  else
    kb::raise_str(PyExc_ValueError,
                  nb::str("unknown objective '{}' (supported: min_annual_energy, pareto)").format(objective_h));
  if (cap) ps::check_cap(*cap);
  // Rebuilt from the converted value, so the study functions receive either None or a plain float,
  // whatever number type the caller used.
  nb::object cap_obj = cap ? nb::object(nb::float_(*cap)) : nb::none();
  // The study function is looked up by name on the module, so both must stay registered under
  // exactly these names.
  return collaborator(study_fn)(design_input, cap_obj, n_trials, seed);
}

}  // namespace

NB_MODULE(param_sweep, m) {
  // Comes first because it is given `collaborator`, through which the functions above find their
  // helpers on this module.
  kb::init_module(m, "Parameter studies of a building design over wall U-value, window SHGC and system COP: "
                  "a Cartesian scan and a seeded Optuna search, single-objective or Pareto.", collaborator);
  // Places `hvac_design` on this module, where the scan and the trials look it up at each run;
  // replacing the attribute here redirects them.
  kb::import_into(m, "kelvane.suites.thermal.building_hvac.design", {"hvac_design"});
  kb::import_into(m, "kelvane.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
  nb::object models = nb::module_::import_("kelvane.suites.thermal.building_hvac.models");
  // Captured at load as the reference for WallScaler's identity checks. The function is taken from
  // the core module, so the native path needs the models module to hold that very same object.
  g_records = new RecordTypes{models, models.attr("ConstructionLayer"),
                              models.attr("ConstructionRecord").attr("u_value"),
                              kb::import_name("kelvane.core.building_envelope", "_u_value_of_layers")};
  kb::set_all(m, {"scan_design", "optimize_design"});
  // Tolerance of the wall search in W/(m²·K): for a target of 0.3 a wall within about 0.299999 to
  // 0.300001 counts as reached.
  m.attr("_U_TOL") = 1e-6;

  // The underscored functions are registered because the C++ code calls them back by name.
  // Dropping or renaming one would not show at load but at the first call that looks it up.
  kb::def_function(m, "_set_wall_u", "design_input, target_u", &set_wall_u, nb::dict(),
                   "Copy of the design with every wall's layer conductivities scaled by one factor per wall, found\n"
                   "by bisection in [0.01, 100] so that the wall's U-value is target_u W/(m²·K) within _U_TOL.\n"
                   "A wall that cannot reach the target keeps the end of the bracket and warns; a target that is\n"
                   "not finite raises ValueError.");
  kb::def_function(m, "_set_shgc", "design_input, shgc", &set_shgc, nb::dict(),
                   "Copy of the design with every window's SHGC set to shgc.");
  kb::def_function(m, "_set_cop", "design_input, cop", &set_cop, nb::dict(),
                   "Copy of the design with the system COP set to cop.");
  kb::def_function(m, "_make_candidate", "design_input, wall_u, shgc, cop", &make_candidate, nb::dict(),
                   "The design with the walls at wall_u W/(m²·K), the windows at shgc and the system COP cop.");
  kb::def_function(m, "scan_design",
                   "design_input: BuildingHVACInput, vary: dict[str, list[float]] | dict[str, list[int]] | "
                   "dict[str, list[str]] | dict[str, list[float | str]] | dict[str, Iterable[float | str]] -> list[dict[str, Any]]",
                   &scan_design, nb::dict(),
                   "Run hvac_design over the Cartesian grid of vary (a dict from 'wall_u', 'window_shgc' or\n"
                   "'system_cop' to a list of values, the last key varying fastest); returns one row per grid\n"
                   "point: the grid values as listed, then annual_total_energy_kwh (kWh), eui_kwh_m2 (kWh/m²)\n"
                   "and peak_cooling_load_kw (kW).");
  kb::def_function(m, "_suggest_params", "trial, base_wall_u", &suggest_params, nb::dict(),
                   "Draw (wall U W/(m²·K), window SHGC, system COP) from an Optuna trial; the wall range is\n"
                   "[min(0.3, base), max(0.3, 1.5 base)], SHGC [0.2, 0.6], COP [2.5, 6.0].");
  kb::def_function(m, "_energy_penalty", "result, constraint_peak_load_kw, energy", &energy_penalty, nb::dict(),
                   "Single-objective score: energy kWh, plus 1e9 x peak / cap when the result's peak cooling load\n"
                   "exceeds the cap (kW; None for no cap).");
  kb::def_function(m, "_pareto_objectives", "result, design_input", &pareto_objectives, nb::dict(),
                   "(annual energy kWh, annual carbon t, annual cost yuan) of a design result, the peak demand\n"
                   "being max(peak cooling, peak heating) / max(system COP, 1) kW.");
  kb::def_function(m, "_optimize_single", "design_input, constraint_peak_load_kw, n_trials, seed", &optimize_single,
                   nb::dict(), "Minimise the annual total energy over n_trials seeded TPE trials.");
  kb::def_function(m, "_optimize_pareto", "design_input, constraint_peak_load_kw, n_trials, seed", &optimize_pareto,
                   nb::dict(), "Pareto front of annual energy, carbon and cost over n_trials seeded TPE trials.");
  // The defaults live in this signature; the two study functions behind it take all their
  // arguments explicitly.
  kb::def_function(
      m, "optimize_design",
      "design_input: BuildingHVACInput, objective: Literal[\"min_annual_energy\", "
      "\"pareto\"] = 'min_annual_energy', constraint_peak_load_kw: Optional[float] = None, "
      "n_trials: int = 100, seed: int = 42 -> dict[str, Any]",
      &optimize_design, nb::dict(),
      "Search wall U-value, window SHGC and system COP of the design with a seeded Optuna TPE study.\n"
      "objective 'min_annual_energy' returns best_annual_energy_kwh (kWh), best_params and n_trials (the\n"
      "best trial's index); 'pareto' returns the front of annual energy (kWh), carbon (t) and cost (yuan)\n"
      "sorted by energy, n_pareto and n_trials (the count run). constraint_peak_load_kw (kW, > 0) caps the\n"
      "peak cooling load by a penalty. RuntimeError when no design run succeeds or none meets the cap.");
}
