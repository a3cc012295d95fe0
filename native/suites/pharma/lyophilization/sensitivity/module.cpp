// Python face of the freeze-drying sensitivity study: parameter samples written
// into coarsened deep copies of the input and run through the process model,
// Morris or Sobol analyses per target, and the parallel road (a dry run that
// records the evaluation plan, the plan evaluated in worker processes, and the
// analysis replayed from the gathered values).
#include <nanobind/stl/string.h>

#include <climits>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/pool.hpp"
#include "bind/py_ops.hpp"
#include "suites/pharma/lyophilization/sensitivity/sensitivity.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ls = kv::lyo::sensitivity;

namespace {

constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.sensitivity";
kb::Collaborators collaborator;  // collaborators and helpers are looked up on it when a call runs

// Compares with Python's own ==, so a str subclass equal to the text counts as well.
bool equals(nb::handle a, const char* text) { return kb::compare(a, nb::str(text), Py_EQ); }

// float(v) as a Python float, with the conversion's own error for a value it cannot take.
nb::object as_float(nb::handle v) { return nb::float_(kb::float_of(v)); }

// Must run before sample_value and eval_key touch the sample, since their PyDict calls need a real
// dict. Dict subclasses pass.
void check_sample(nb::handle params) {
  if (!PyDict_Check(params.ptr())) kb::raise_arg_type("params", "dict", params);
}
// Checks the type only. A string that names no target gets past here and is refused by
// target_value, which run_sample reaches after the model has run.
void check_target(nb::handle target) {
  if (!PyUnicode_Check(target.ptr())) kb::raise_arg_type("target", "str", target);
}

// The sample's value under `key`, or an invalid handle when absent.
nb::object sample_value(nb::handle params, const char* key) {
  // A null result means either a missing key or a failed look-up, so the error flag decides
  // between them. The reference is borrowed, and nb::borrow below takes one for the caller.
  PyObject* v = PyDict_GetItemWithError(params.ptr(), nb::str(key).ptr());
  if (!v) {
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::object();
  }
  return nb::borrow(v);
}

// None passes through untouched and so keeps its meaning of "not given"; any other value becomes a
// Python int or fails under the argument's name.
nb::object optional_int(nb::handle v, const char* name) {
  if (v.is_none()) return nb::none();
  return nb::int_(kb::to_int(v, name));
}


// repr(list(items)): "['bogus', 'bogus']".
std::string list_text(const nb::list& items) { return kb::py_repr(items); }
// Sorting gives the message a stable order, since a set of strings iterates differently from
// process to process. A dict yields its keys, so the bounds mapping works here too.
std::string sorted_text(nb::handle names) {
  return kb::py_repr(nb::module_::import_("builtins").attr("sorted")(names));
}

// ------------------------------------------------------------ sample to model run

// A profile as the input takes it: a list of (time min, value) tuples.
nb::list profile_list(const std::vector<ls::ProfilePoint>& points) {
  nb::list out;
  for (const auto& p : points) out.append(nb::make_tuple(p.time_min, p.value));
  return out;
}

// The recipe class that fits `inp`: the schemas' FreezeRecipe as defined now, or, for a record
// of the schemas as first loaded that a reload has since replaced, the recipe of that load.
nb::object recipe_class(nb::handle inp) {
  nb::object now = collaborator.current("LyophilizationInput"), bound = collaborator("LyophilizationInput");
  // The older recipe is taken only when the class has been replaced and the record belongs to the
  // older class alone. A record that fits neither class gets the current recipe.
  if (!now.is(bound) && !kb::is_instance(inp, now) && kb::is_instance(inp, bound)) return collaborator("FreezeRecipe");
  return collaborator.current("FreezeRecipe");
}

// Turns one sample into a model input without touching `base`. The table kSampleFields drives the
// writes, so a sample key outside the table is ignored and a table key missing from the sample
// leaves the base's value in place.
nb::object apply_parameters(nb::handle base, nb::handle params) {
  check_sample(params);
  // The copy has to be deep because the recipe branch below writes into a nested object. With a
  // shallow copy that write would reach `base` and carry one sample's nucleation temperature into
  // the next run.
  nb::object inp = base.attr("model_copy")("deep"_a = true);
  // The base's own node count and step limit are overridden for each sample, so a study's figures
  // belong to this coarse grid and can differ from a direct run of the base.
  inp.attr("n_nodes") = ls::kCoarseNodes;
  inp.attr("dt_max") = ls::kCoarseDtMax_s;
  for (const ls::SampleField& f : ls::kSampleFields) {
    nb::object v = sample_value(params, f.key);
    // Only absence skips the field; a key present with None still goes on to the float conversion.
    if (!v.is_valid()) continue;
    const double x = kb::float_of(v);
    if (f.write == ls::Write::Number) {
      inp.attr(f.field) = x;
    } else if (f.write == ls::Write::Profile) {
      // The whole profile is replaced by the one built from x, so none of the base's setpoints
      // survive when this parameter is sampled.
      inp.attr(f.field) = profile_list(f.profile(x));
    } else if (nb::object recipe = inp.attr(f.field); !recipe.is_none()) {
      // An existing recipe changes in this one field and keeps the rest of its settings, its
      // cooling rate included.
      recipe.attr(ls::kRecipeNucleationField) = x;
    } else {
      // An input without a recipe gets a new one, because the nucleation temperature has nowhere
      // else to go. Its cooling rate is the fixed kNewRecipeCoolRate_C_per_min.
      inp.attr(f.field) = recipe_class(inp)(nb::arg(ls::kRecipeNucleationField) = x,
                                            nb::arg(ls::kRecipeCoolRateField) = ls::kNewRecipeCoolRate_C_per_min);
    }
  }
  return inp;
}

// Reads the result field that the table pairs with the target name. A flag field goes through
// Python truth and flag_value to become a number, so the analyses receive a float for each target.
double target_value(nb::handle result, nb::handle target) {
  check_target(target);
  for (const ls::Target& t : ls::kTargets) {
    if (!equals(target, t.name)) continue;
    nb::object v = result.attr(t.result_field);
    return t.flag ? ls::flag_value(kb::truth(v)) : kb::float_of(v);
  }
  throw kv::ValueError("Unknown target '" + kb::py_str(target) + "'.");
}

// The step shared by the serial model, _worker_evaluate and the pooled task: write the sample, run
// the model, read the target. The model class is looked up at each call, so a replacement set on
// the module takes effect.
double run_sample(nb::handle base, nb::handle target, nb::handle params) {
  nb::object inp = apply_parameters(base, params);
  nb::object result = collaborator("LyophilizationModel")(inp).attr("run")();
  return target_value(result, target);
}

// The target's type is checked here, before any sample is run. The returned callable holds its own
// references to `base` and `target`, so it can outlive this call.
nb::object build_model(nb::handle base, nb::handle target) {
  check_target(target);
  return nb::cpp_function(
      [base = nb::borrow(base), target = nb::borrow(target)](nb::handle params) {
        return run_sample(base, target, params);
      },
      nb::name("model"), nb::arg("params"));
}

// Validates the mapping into a fresh input record on each call, after the cheap argument checks.
// The record is then the base that run_sample copies once more.
double worker_evaluate(nb::handle base_dict, nb::handle target, nb::handle params) {
  check_target(target);
  check_sample(params);
  nb::object base = collaborator.current("LyophilizationInput").attr("model_validate")(base_dict);
  return run_sample(base, target, params);
}

// Gives a sample a hashable key that doesn't depend on insertion order: {"rp": 2.0, "kv_scale":
// 1.0} becomes (("kv_scale", 1.0), ("rp", 2.0)). Values are matched by equality without any
// tolerance, so a replay has to reproduce the same floats.
nb::tuple eval_key(nb::handle params) {
  check_sample(params);
  nb::object items = nb::steal(PyDict_Items(params.ptr()));
  if (!items.is_valid()) throw nb::python_error();
  // Sorting on the name alone keeps the values out of the comparison; names are unique within a
  // dict, so no ties arise.
  items.attr("sort")("key"_a = nb::module_::import_("operator").attr("itemgetter")(0));
  return nb::tuple(items);
}

// ------------------------------------------------- recording and cached models

void recorder_init(nb::handle self) { self.attr("points") = nb::list(); }

// Stores a copy, so a caller that reuses and changes one dict between calls can't alter the points
// already recorded. The constant answer means the recorded plan is the right one only for an
// analysis whose sample points don't depend on model results.
double recorder_call(nb::handle self, nb::handle params) {
  self.attr("points").attr("append")(nb::module_::import_("builtins").attr("dict")(params));
  return 0.0;
}

// Keeps the mapping itself rather than a copy, so later changes to it show in the answers.
void cache_init(nb::handle self, nb::handle values) { self.attr("_values") = values; }

// Answers a sample from the stored values and never runs the process model. A plain dict is
// searched directly, and any other mapping goes through its own item access.
nb::object cache_call(nb::handle self, nb::handle params) {
  nb::tuple key = eval_key(params);
  nb::object values = self.attr("_values");
  PyObject* hit = nullptr;
  if (PyDict_Check(values.ptr())) {
    hit = PyDict_GetItemWithError(values.ptr(), key.ptr());
    // The dict look-up lends its reference while PyObject_GetItem hands one over. Taking one here
    // leaves both branches with an owned `hit`, which the nb::steal at the end relies on.
    if (hit) Py_INCREF(hit);
    else if (PyErr_Occurred()) throw nb::python_error();
  } else {
    hit = PyObject_GetItem(values.ptr(), key.ptr());
    if (!hit) {
      // Only a KeyError counts as a miss; any other failure of the mapping reaches the caller
      // unchanged.
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
      PyErr_Clear();  // the miss is reported on its own, without the failed look-up
    }
  }
  // A miss stops the replay rather than computing the value here, because it shows that the dry
  // run and the replay asked for different samples.
  if (!hit)
    throw kv::KeyError("Parallel replay cache miss for params " + kb::py_repr(params) +
                       "; the parallel evaluation plan diverged from the serial one.");
  return nb::steal(hit);
}

// The analysis of `method` on `model`, built as the study builds it, and its answer.
nb::object run_analysis(nb::handle model, nb::handle bounds, nb::handle method, nb::handle n_samples,
                        nb::handle n_trajectories, nb::handle seed) {
  // Anything other than "morris" takes the Sobol branch, so an unknown method must be refused
  // earlier, as lyo_sensitivity does. Each branch ignores the other method's count.
  if (equals(method, "morris"))
    return collaborator("MorrisSensitivity")(model, bounds, "n_trajectories"_a = n_trajectories, "seed"_a = seed)
        .attr("analyze")();
  return collaborator("SobolSensitivity")(model, bounds, "n_samples"_a = n_samples, "seed"_a = seed)
      .attr("analyze")();
}

// Runs the whole analysis on a recorder and keeps only the samples it asked for, in call order and
// with repeats. The real analysis must use the same bounds, counts and seed, or its samples won't
// be found in the cache.
nb::object collect_evaluation_points(nb::handle bounds, nb::handle method, nb::handle n_samples,
                                     nb::handle n_trajectories, nb::handle seed) {
  // The count has no None default at this point; lyo_sensitivity resolves it through sobol_count
  // before the dry run.
  nb::object n = nb::int_(kb::to_int(n_samples, "n_samples"));
  nb::object r = nb::int_(kb::to_int(n_trajectories, "n_trajectories"));
  nb::object s = optional_int(seed, "seed");
  nb::object recorder = collaborator("_RecordingModel")();
  run_analysis(recorder, bounds, method, n, r, s);
  return recorder.attr("points");
}

// ----------------------------------------------------------- one target's study

kb::RecordBase* result_record = nullptr;

// Builds a new [low, high] list per parameter, so the result's metadata shares no pair with the
// bounds handed to the analysis.
nb::dict bounds_lists(nb::handle bounds) {
  nb::dict out;
  for (nb::handle item : bounds.attr("items")()) {
    nb::object pair = nb::borrow(item[1]);
    nb::list range;
    range.append(pair[0]);
    range.append(pair[1]);
    out[item[0]] = range;
  }
  return out;
}

// {name: (clipped mean, half-width)} from the answer's index mapping.
nb::dict clipped_indices(nb::handle indices) {
  nb::dict out;
  for (nb::handle item : indices.attr("items")()) {
    nb::object pair = nb::borrow(item[1]);
    // Only the mean is clipped: an estimate of -0.02 becomes 0.0 and 1.03 becomes 1.0, while the
    // half-width stays as the analysis gave it.
    const double mean = ls::clip_index(kb::float_of(pair[0]));
    out[item[0]] = nb::make_tuple(mean, as_float(pair[1]));
  }
  return out;
}

// The Sobol base sample count of a study: the caller's as given, or the default when none.
nb::object sobol_count(nb::handle n_samples) {
  return n_samples.is_none() ? nb::object(nb::int_(ls::kDefaultSobolSamples)) : nb::borrow(n_samples);
}

// Runs one analysis and gathers its answer into a result record. Fields of the other method are
// left out of `kw` and take their None default. Morris rankings come from the analysis as they
// are, while Sobol rankings are worked out here from the clipped total indices.
nb::object analyze_target(nb::handle model, nb::handle parameters, nb::handle bounds, nb::handle method,
                          nb::handle n_samples, nb::handle n_trajectories, nb::handle seed, nb::handle target) {
  nb::dict kw;
  kw["target"] = target;
  nb::dict md;
  md["parameters"] = kb::as_list(parameters);
  md["bounds"] = bounds_lists(bounds);
  nb::object builtins_dict = nb::module_::import_("builtins").attr("dict");
  if (equals(method, "morris")) {
    // Morris draws by trajectories, so the sample count is passed as None and the metadata records
    // the trajectories instead.
    nb::object answer = run_analysis(model, bounds, method, nb::none(), n_trajectories, seed);
    kw["method"] = "morris";
    kw["rankings"] = kb::as_list(answer.attr("rankings"));
    kw["mu_star"] = builtins_dict(answer.attr("mu_star"));
    kw["sigma"] = builtins_dict(answer.attr("sigma"));
    kw["n_evaluations"] = nb::int_(kb::int_of(answer.attr("n_evaluations")));
    md["n_trajectories"] = n_trajectories;
  } else {
    // The resolved count is both used and recorded, so a study given None shows the default number
    // in its metadata.
    nb::object count = sobol_count(n_samples);
    nb::object answer = run_analysis(model, bounds, method, count, n_trajectories, seed);
    nb::dict s1 = clipped_indices(answer.attr("S1"));
    nb::dict st = clipped_indices(answer.attr("ST"));
    std::vector<nb::object> names;
    std::vector<double> means;
    // Names and means are filled in the same pass, so one index serves both vectors when the
    // ranking is read back.
    for (auto [name, pair] : st) {
      names.push_back(nb::borrow(name));
      means.push_back(nb::cast<double>(pair[0]));
    }
    nb::list rankings;
    // Ranking follows the clipped means, so estimates of 1.03 and 1.01 tie at 1.0 and keep the
    // order in which the analysis listed them.
    for (std::size_t i : ls::rank_descending(means)) rankings.append(nb::make_tuple(names[i], means[i]));
    kw["method"] = "sobol";
    kw["rankings"] = rankings;
    kw["S1"] = s1;
    kw["ST"] = st;
    kw["n_evaluations"] = nb::int_(kb::int_of(answer.attr("n_evaluations")));
    md["n_samples"] = count;
  }
  md["seed"] = seed;
  kw["metadata"] = md;
  return result_record->make_kw(kw);
}

// The replay model of one target: the plan of a dry run evaluated in a pool of `workers` on the
// study's input mapping `base_dict`; none where the pool's workers could not see a replaced
// collaborator and the target must take the serial road (warned).
nb::object replay_model(nb::handle base_dict, nb::handle bounds, nb::handle method, nb::handle n_samples,
                        nb::handle n_trajectories, nb::handle seed, long long workers, nb::handle target) {
  nb::object points = collect_evaluation_points(bounds, method, n_samples, n_trajectories, seed);
  // The input's JSON mapping crosses once per worker; a task carries the target and its sample.
  std::vector<nb::object> plan, tasks;
  // Plan and tasks are filled in step because values[i] is later stored under the key of plan[i].
  for (nb::handle p : points) {
    plan.push_back(nb::borrow(p));
    tasks.push_back(nb::make_tuple(target, p));
  }
  std::optional<nb::list> pooled =
      kb::run_in_pool(collaborator, workers, collaborator("_worker_task"), tasks, base_dict);
  // None tells lyo_sensitivity to build the serial model for this target.
  if (!pooled) return nb::none();
  const nb::list& values = *pooled;
  nb::dict cache;
  // The shorter length bounds the loop, so neither side is read past its end. A sample left
  // without a value would surface as a cache miss in the replay.
  const std::size_t n = std::min(plan.size(), static_cast<std::size_t>(nb::len(values)));
  // Repeated samples share one key, and the value written last is the one kept.
  for (std::size_t i = 0; i < n; ++i) cache[eval_key(plan[i])] = values[i];
  return collaborator("_CacheModel")(cache);
}

// A seed for a parallel study given none: one fresh draw serves its dry run and its replay.
nb::object fresh_seed() {
  nb::object rng = kb::numpy().attr("random").attr("default_rng")();
  // The upper end is exclusive, so the draw lies between 0 and LLONG_MAX - 1 and fits a signed
  // 64-bit integer.
  return nb::int_(kb::to_int(rng.attr("integers")(0, LLONG_MAX), "seed"));
}

// Checks run from cheap to costly: argument types, integer conversions, names, counts and then the
// input record, all before the first model run. Each target is then analysed on its own, with its
// own model and its own result. An empty tuple of targets gives an empty list.
nb::list lyo_sensitivity(nb::handle base, nb::handle targets, nb::handle parameters, nb::handle method,
                         nb::handle n_samples_h, nb::handle n_trajectories_h, nb::handle seed_h,
                         nb::handle parallel_h) {
  // The exact check refuses lists and also tuple subclasses such as named tuples.
  if (!PyTuple_CheckExact(targets.ptr())) kb::raise_arg_type("targets", "tuple", targets);
  if (!PyTuple_CheckExact(parameters.ptr())) kb::raise_arg_type("parameters", "tuple", parameters);
  nb::object n_samples = optional_int(n_samples_h, "n_samples");
  const long long n_trajectories = kb::to_int(n_trajectories_h, "n_trajectories");
  nb::object seed = optional_int(seed_h, "seed");
  const long long parallel = kb::to_int(parallel_h, "parallel");

  nb::object methods = collaborator("_VALID_METHODS"), valid_targets = collaborator("_VALID_TARGETS");
  nb::object domain = collaborator("_DEFAULT_PARAM_BOUNDS");
  if (!kb::contains(methods, method))
    throw kv::ValueError("Unknown method '" + kb::py_str(method) + "'; supported: " + sorted_text(methods) + ".");
  // Unknown names are gathered before raising, so one message lists them all, repeats included.
  nb::list bad_targets, bad_parameters;
  for (nb::handle t : targets)
    if (!kb::contains(valid_targets, t)) bad_targets.append(t);
  if (nb::len(bad_targets))
    throw kv::ValueError("Unknown target(s) " + list_text(bad_targets) + ". Supported: " +
                         sorted_text(valid_targets) + ".");
  for (nb::handle p : parameters)
    if (!kb::contains(domain, p)) bad_parameters.append(p);
  if (nb::len(bad_parameters))
    throw kv::ValueError("Unknown parameter(s) " + list_text(bad_parameters) + ". Supported: " +
                         sorted_text(domain) + ".");
  // An empty parameter tuple gets through the name loop above and is refused here.
  ls::check_study_counts(nb::len(parameters), n_trajectories, parallel);

  // One record for every target on either road: the pools' workers rebuild its mapping, the
  // serial road runs its rebuild.
  const kb::ScanRecord input = kb::scan_record(base, collaborator.current("LyophilizationInput"));
  nb::dict bounds;
  // A repeated parameter enters the bounds once, at its first position, so it adds no dimension to
  // the study. The metadata still lists the tuple as given.
  for (nb::handle p : parameters)
    if (!kb::contains(bounds, p)) bounds[p] = domain[p];
  nb::object traj = nb::int_(n_trajectories);
  // Used for the dry run. analyze_target resolves n_samples by the same rule, so both passes ask
  // for the same number of samples.
  nb::object count = sobol_count(n_samples);
  nb::list out;
  for (nb::handle target : targets) {
    nb::object model, target_seed = seed;
    if (parallel > 0) {
      // Without a shared seed the dry run and the replay would draw different samples and the
      // cache would miss. The draw is made per target, so unseeded targets don't share a sample
      // set.
      if (seed.is_none()) target_seed = fresh_seed();
      model = replay_model(input.mapping, bounds, method, count, traj, target_seed, parallel, target);
    }
    // The handle is invalid when no parallel run was asked for and None when the pool was
    // declined; both lead to the serial model. The seed goes back to the caller's, so a drawn one
    // is dropped.
    if (!model.is_valid() || model.is_none()) {
      target_seed = seed;
      model = build_model(input.record, target);
    }
    nb::object record = analyze_target(model, parameters, bounds, method, n_samples, traj, target_seed, target);
    if (parallel > 0) {
      // The stored dict is edited in place, so no attribute of the record is assigned. The drawn
      // seed is replaced by the caller's setting, which may be None.
      nb::object md = record.attr("metadata");
      md["seed"] = seed;  // the caller's setting, as on the serial road
      md["parallel"] = parallel;
    }
    out.append(record);
  }
  return out;
}

// ------------------------------------------------------------------ summary

nb::object rounded(nb::handle v) { return nb::float_(ls::summary_round(kb::float_of(v))); }

// None is kept, so a summary still shows which indices the chosen method doesn't supply.
nb::object rounded_map(nb::handle mapping) {
  if (mapping.is_none()) return nb::none();
  nb::dict out;
  for (nb::handle item : mapping.attr("items")()) out[item[0]] = rounded(item[1]);
  return out;
}

// Each (mean, half-width) tuple becomes a two-item list with both numbers rounded: (0.12345678,
// 0.01) gives [0.123457, 0.01].
nb::object rounded_pairs(nb::handle mapping) {
  if (mapping.is_none()) return nb::none();
  nb::dict out;
  for (nb::handle item : mapping.attr("items")()) {
    nb::object pair = nb::borrow(item[1]);
    nb::list l;
    l.append(rounded(pair[0]));
    l.append(rounded(pair[1]));
    out[item[0]] = l;
  }
  return out;
}

// Ranking entries keep the record's order. Importances and indices are rounded, while the metadata
// is handed over as the record's own object, so editing it in the summary edits the record too.
nb::dict to_dict(nb::handle self) {
  nb::dict d;
  d["target"] = self.attr("target");
  d["method"] = self.attr("method");
  nb::list ranking;
  for (nb::handle pair : self.attr("rankings")) {
    nb::dict entry;
    entry["parameter"] = pair[0];
    entry["importance"] = rounded(pair[1]);
    ranking.append(entry);
  }
  d["ranking"] = ranking;
  d["mu_star"] = rounded_map(self.attr("mu_star"));
  d["sigma"] = rounded_map(self.attr("sigma"));
  d["S1"] = rounded_pairs(self.attr("S1"));
  d["ST"] = rounded_pairs(self.attr("ST"));
  d["n_evaluations"] = self.attr("n_evaluations");
  d["metadata"] = self.attr("metadata");
  return d;
}

}  // namespace

NB_MODULE(sensitivity, m) {
  kb::init_module(m, "Morris and Sobol sensitivity studies of the freeze-drying process model.", collaborator);
  // These two classes are the ones read through collaborator.current, which is why they are
  // imported through the collaborator; the other imports are plain module attributes.
  collaborator.import_into("kelvane.config.pharma_schemas", {"LyophilizationInput", "FreezeRecipe"});
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.models", {"LyophilizationModel"});
  nb::module_ analyses = nb::module_::import_("kelvane.analysis.sensitivity");
  kb::import_into(m, "kelvane.analysis.sensitivity", {"MorrisSensitivity", "SobolSensitivity"});
  m.attr("np") = kb::numpy();
  kb::import_into(m, "concurrent.futures", {"ProcessPoolExecutor"});

  nb::list names;
  nb::dict domain;
  // Names and bounds come from one table, so the default parameters are accepted by the check
  // against _DEFAULT_PARAM_BOUNDS.
  for (const auto& p : ls::kDefaultDomain) {
    names.append(p.name);
    domain[p.name] = nb::make_tuple(p.low, p.high);
  }
  nb::tuple default_parameters = nb::tuple(names);
  m.attr("_DEFAULT_PARAMETERS") = default_parameters;
  m.attr("_DEFAULT_PARAM_BOUNDS") = domain;
  nb::set targets, methods;
  for (const ls::Target& t : ls::kTargets) targets.add(t.name);
  for (const char* t : ls::kMethods) methods.add(t);
  m.attr("_VALID_TARGETS") = targets;
  m.attr("_VALID_METHODS") = methods;

  // Allocated for the life of the process, because analyze_target creates its results through
  // result_record long after this function has returned.
  auto* rec = new kb::RecordBase("LyoSensitivityResult", kModule);
  rec->py_field("target", "str")
      .py_field("method", "str")
      .py_field("rankings", "list[tuple[str, float]]")
      .py_field("mu_star", "dict[str, float] | None", kb::value(nb::none()))
      .py_field("sigma", "dict[str, float] | None", kb::value(nb::none()))
      .py_field("S1", "dict[str, tuple[float, float]] | None", kb::value(nb::none()))
      .py_field("ST", "dict[str, tuple[float, float]] | None", kb::value(nb::none()))
      .py_field("n_evaluations", "int", kb::value(nb::int_(0)))
      .py_field("metadata", "dict[str, Any]", kb::new_dict())
      .def("to_dict", "self -> dict[str, Any]", &to_dict,
           "The study as a plain dict: target, method, the ranking as {parameter, importance} entries and the "
           "indices, rounded, and the metadata.");
  rec->build(m);
  result_record = rec;

  kb::def_function(m, "_apply_parameters", "base, params", &apply_parameters);
  kb::def_function(m, "_target_value", "result, target", &target_value);
  kb::def_function(m, "_build_model", "base, target", &build_model);
  kb::def_function(m, "_worker_evaluate", "base_dict, target, params", &worker_evaluate);
  kb::def_worker_init(m);
  // The base comes from kb::worker_record instead of an argument, so a task carries no input
  // mapping, unlike a call of _worker_evaluate.
  kb::def_function(m, "_worker_task", "target, params", [](nb::handle target, nb::handle params) {
    check_target(target);
    check_sample(params);
    return run_sample(kb::worker_record(collaborator, "LyophilizationInput"), target, params);
  }, nb::dict(), "One pooled sample on the worker's input: the target's value.");
  kb::def_function(m, "_eval_key", "params", &eval_key);

  // The dry run and the replay look up _RecordingModel and _CacheModel by these names on the
  // module, so renaming either class here means changing its look-up as well.
  kb::PlainClass recorder(m, "_RecordingModel", "Stub model that records every sample it is called with and returns 0.0.");
  recorder.def("__init__", "self", &recorder_init).def("__call__", "self, params", &recorder_call);
  recorder.build();
  kb::PlainClass cache(m, "_CacheModel", "Model answering every sample from precomputed values keyed by _eval_key.");
  cache.def("__init__", "self, values", &cache_init).def("__call__", "self, params", &cache_call);
  cache.build();
  kb::def_function(m, "_collect_evaluation_points", "bounds, method, n_samples, n_trajectories, seed",
                   &collect_evaluation_points);
  kb::def_function(m, "_analyze_target", "model, parameters, bounds, method, n_samples, n_trajectories, seed, target",
                   &analyze_target);

  nb::dict extra;
  // The signature below uses _DEFAULT_PARAMETERS as a default value, and this entry supplies the
  // object for that name.
  extra["_DEFAULT_PARAMETERS"] = default_parameters;
  kb::def_function(m, "lyo_sensitivity",
                   "base_config: LyophilizationInput, targets: tuple[Literal[\"cycle_time\", \"max_T_product\", "
                   "\"collapse_probability\"], ...] = ('cycle_time',), parameters: tuple[str, ...] = _DEFAULT_PARAMETERS, "
                   "method: Literal[\"morris\", \"sobol\"] = 'morris', n_samples: Optional[int] = None, "
                   "n_trajectories: int = 10, seed: Optional[int] = None, "
                   "parallel: int = 0 -> list[LyoSensitivityResult]",
                   &lyo_sensitivity, extra,
                   (std::string("Morris screening or Sobol analysis of the process model for each of `targets` "
                   "('cycle_time' in s, 'max_T_product' in °C, 'collapse_probability' 1.0 for a run with collapse risk, else 0.0) over `parameters` "
                   "(kv_scale -, rp m, P_chamber Pa, T_shelf and nucleation_T °C) varied across their default "
                   "ranges around base_config; returns one LyoSensitivityResult per target, in order.\n\n") +
                    kb::parallel_rule()).c_str());

  kb::set_all(m, {"LyoSensitivityResult", "lyo_sensitivity"});
}
