// Python face of the feasible-region scans: operating points applied to deep
// copies of the input, one process-model run each (loggers silenced), serially
// or in worker processes with the serial result.
#include <nanobind/stl/string.h>

#include <array>
#include <initializer_list>
#include <iterator>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/pool.hpp"
#include "bind/py_ops.hpp"
#include "common/sizes.hpp"
#include "suites/pharma/lyophilization/feasible_region/feasible_region.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kf = kv::feasible;

namespace {

constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.feasible_region";
kb::Collaborators collaborator;  // this module: helpers and collaborators are looked up on it when a call runs

// Holds the fields of one grid-scan result as Python objects until region_record turns them into
// the Python-side record.
struct Region {
  nb::object T_grid, P_grid, feasible, collapse_boundary, meltback_boundary, choked_boundary, condenser_boundary,
      metadata;
};
struct Robust {
  nb::object T_grid, P_grid, feasible_probability, robust_boundary, metadata;
};
// Both records are allocated and built when the module is initialised, before compute or robust
// can use them, and nothing here deletes them.
kb::Record<Region>* region_record = nullptr;
kb::Record<Robust>* robust_record = nullptr;
const std::string kParallelRule = kb::parallel_rule();

// The logger-silencing scope: both loggers at CRITICAL inside, previous own levels restored after.
struct Silence {
  // Parallel vectors: levels[i] is the level that loggers[i] had before enter changed it.
  std::vector<nb::object> loggers, levels;
  void enter() {
    nb::object get = nb::module_::import_("logging").attr("getLogger");
    for (nb::handle name : collaborator("_SILENCED_LOGGERS")) loggers.push_back(get(name));
    // All levels are read before any is changed, so a failure during the changes can still be
    // undone. The attribute is the logger's own level, so a logger that inherits its level goes
    // back to inheriting.
    for (auto& lg : loggers) levels.push_back(lg.attr("level"));
    try {
      // 50 is the numeric value of logging.CRITICAL.
      for (auto& lg : loggers) lg.attr("setLevel")(50);
    } catch (...) {
      // If one setLevel fails, the loggers already raised would stay silent for the rest of the
      // process unless they are put back here.
      exit();
      throw;
    }
  }
  void exit() {
    // Bounded by both sizes, because reading the levels may have stopped part of the way and left
    // loggers without a saved level.
    for (std::size_t i = 0; i < loggers.size() && i < levels.size(); ++i) loggers[i].attr("setLevel")(levels[i]);
  }
};

kf::Mask to_mask(nb::handle safe) {
  nb::object arr = kb::numpy().attr("asarray")(safe);
  nb::object shape = arr.attr("shape");
  // Comes before shape[0] and shape[1] are read, so an array of the wrong rank gets the unpacking
  // error and not an index error.
  kf::check_mask_rank(nb::len(shape));
  kf::Mask m;
  m.n_a = nb::cast<std::size_t>(shape[0]);
  m.n_b = nb::cast<std::size_t>(shape[1]);
  // Converts to bool and to row-major layout in one step. Mask::at computes i * n_b + j, so a
  // transposed or sliced array copied in its own memory order would give wrong cells.
  nb::object b = kb::numpy().attr("ascontiguousarray")(arr, "dtype"_a = "bool");
  auto nd_b = nb::cast<nb::ndarray<const bool, nb::c_contig, nb::device::cpu>>(b);
  // The cells are copied, so the mask stays valid after the NumPy array is released.
  m.cells.assign(nd_b.data(), nd_b.data() + nd_b.size());
  return m;
}

// The feasible fraction of a mask of any shape: all its elements taken as one line.
double fraction_of(nb::handle mask) {
  // Reshaping to one row lets a mask of any rank pass the two-axis check in to_mask; the fraction
  // depends only on the number of cells, not on their arrangement.
  return kf::feasible_fraction(to_mask(kb::numpy().attr("asarray")(mask).attr("reshape")(1, -1)));
}

nb::object pairs_to_list(const std::vector<std::pair<double, double>>& pts) {
  nb::list out;
  for (auto& [a, b] : pts) out.append(nb::make_tuple(a, b));
  return out;
}

// (lo, hi, step) as doubles; anything but a sequence of exactly three numbers is a TypeError.
kf::Range range3(nb::handle r, const char* name) {
  // A Python string counts as a sequence, so it is excluded by name; otherwise a three-character
  // string would pass the length check and fail later with a less clear error.
  if (!PySequence_Check(r.ptr()) || PyUnicode_Check(r.ptr())) kf::refuse_range(name, kb::py_type_name(r));
  // The length is settled before any item is read, so the loop below can index 0 to 2.
  kf::check_range_size(name, static_cast<std::size_t>(kb::length(r)));
  kf::Range v{};
  for (int i = 0; i < 3; ++i) v[i] = kb::to_float(kb::item_at(r, i), name);
  return v;
}

// A result without its safety summary cannot be classified: it fails rather than pass as four zeros.
nb::dict counts_of(nb::handle result) {
  nb::object summary = result.attr("metadata").attr("get")("primary_safety_summary", nb::none());
  if (summary.is_none()) kf::refuse_unclassified();
  nb::dict counts;
  for (nb::handle name : collaborator("_CONSTRAINT_NAMES")) {
    // A constraint missing from an existing summary counts as zero violations; only a missing
    // summary is refused.
    nb::object v = summary.attr("get")(name, 0);
    // The count may be any object Python can convert to an integer. A null return means the
    // conversion raised, and that Python error is passed on.
    PyObject* as_int = PyNumber_Long(v.ptr());
    if (!as_int) throw nb::python_error();
    // PyNumber_Long returns a new reference, so steal takes it over without adding another.
    counts[name] = nb::steal(as_int);
  }
  return counts;
}

// Overwrites the profiles of inp, and its mesh settings when coarse, so callers must pass a copy
// they own. These writes come after any overrides: an override of n_nodes, for example, is
// replaced by 12 in a coarse run.
nb::dict run_copy(nb::object inp, double t_shelf, double p_chamber, bool coarse) {
  const kf::PointProgramme programme = kf::point_programme(t_shelf, p_chamber);
  inp.attr("shelf_temperature_profile") = pairs_to_list(programme.shelf);
  inp.attr("chamber_pressure_profile") = pairs_to_list(programme.pressure);
  if (coarse) {
    inp.attr("n_nodes") = kf::kCoarseNodes;
    inp.attr("dt_max") = kf::kCoarseDtMax;
  }
  // The model is built before the loggers are silenced, so only messages logged during run() are
  // held back.
  nb::object model = collaborator("LyophilizationModel")(inp);
  Silence s;
  s.enter();
  nb::object result;
  try {
    result = model.attr("run")();
  } catch (...) {
    // The levels have to be restored on this path too, or one failed run would leave both loggers
    // at CRITICAL for the caller.
    s.exit();
    throw;
  }
  s.exit();
  // Reached only after the loggers are back to normal, so a refusal for a missing summary leaves
  // no logger changed.
  return counts_of(result);
}

nb::dict evaluate_point(nb::handle base, nb::handle t, nb::handle p, nb::handle coarse) {
  // A serial scan passes the same base to every point, so the copy must be deep: run_copy writes
  // to it, and a shared nested object could carry changes into later runs.
  nb::object inp = base.attr("model_copy")("deep"_a = true);
  return run_copy(inp, kb::to_float(t, "t_shelf"), kb::to_float(p, "p_chamber"), kb::truth(coarse));
}

nb::dict evaluate_point_overrides(nb::handle base, nb::handle t, nb::handle p, nb::handle coarse,
                                  nb::handle overrides) {
  // The scalars are converted before the copy is made, so a bad temperature or pressure fails
  // without the cost of a deep copy.
  const double ts = kb::to_float(t, "t_shelf"), pc = kb::to_float(p, "p_chamber");
  const bool c = kb::truth(coarse);
  nb::object inp = base.attr("model_copy")("deep"_a = true);
  for (nb::handle item : overrides.attr("items")()) {
    nb::object name = nb::borrow(item[0]);
    // Checked before the assignment, so an unknown field is refused with its own name whatever the
    // input class would do with a new attribute.
    if (!PyObject_HasAttr(inp.ptr(), name.ptr())) kf::refuse_parameter(kb::py_str(name));
    // Every override is set as a Python float, whatever number type came in. A value that cannot
    // be converted gives a null object here, and the pending Python error is raised on the next
    // line.
    nb::object value = nb::steal(PyNumber_Float(nb::object(item[1]).ptr()));
    if (!value.is_valid()) throw nb::python_error();
    if (PyObject_SetAttr(inp.ptr(), name.ptr(), value.ptr()) != 0) throw nb::python_error();
  }
  return run_copy(inp, ts, pc, c);
}

// Reduces one run to a single flag and stops at the first nonzero count. The names are looked up
// at call time, the same way counts_of does when it fills the dict.
bool all_zero(nb::handle counts) {
  for (nb::handle name : collaborator("_CONSTRAINT_NAMES"))
    if (kb::truth(counts[name])) return false;
  return true;
}

// The scan's runs as `worker` tasks, task(r) giving run r's, on `parallel` worker processes: the results
// in run order, or std::nullopt where the runs must go here (kb::run_in_pool's rule).
template <class Task>
std::optional<nb::list> in_pool(const kf::Scan& scan, long long parallel, const char* worker,
                                const kb::ScanRecord& input, Task&& task) {
  // The input's JSON mapping crosses once per worker; a task carries its run alone.
  std::vector<nb::object> tasks;
  tasks.reserve(scan.runs());
  // The whole task list is built here before the pool gets it, with task r at index r. That order
  // is what lets results be matched to grid points later.
  for (std::size_t r = 0; r < scan.runs(); ++r) tasks.push_back(task(r));
  // The worker function is passed as the object found under its name on the module.
  return kb::run_in_pool(collaborator, parallel, collaborator(worker), tasks, input.mapping);
}

nb::object compute(nb::handle base, nb::handle t_range, nb::handle p_range, nb::handle coarse_h,
                   nb::handle parallel_h) {
  // Arguments are converted first and checked together next, so bad input is reported before any
  // grid is built or any model is run.
  const auto tr = range3(t_range, "T_shelf_range"), pr = range3(p_range, "P_range");
  const bool coarse = kb::truth(coarse_h);
  const long long parallel = kb::to_int(parallel_h, "parallel");
  kf::check_region_args(tr, pr, parallel);
  // Read before any run, so an input without it fails at once.
  nb::object formulation = base.attr("formulation_name");
  // With one run per point, run r is point r. The default ranges give 81 temperatures by 51
  // pressures, so 4131 runs.
  const kf::Scan scan = kf::scan_grids(tr, pr, 1, sizeof(nb::object) + 4, "the T_shelf_range by P_range scan");
  // One record on either path: the pool's workers rebuild its mapping, the serial path runs its rebuild.
  const kb::ScanRecord input = kb::scan_record(base, collaborator.current("LyophilizationInput"));
  // Stays empty both when parallel is 0 and when in_pool leaves the runs to this process; either
  // way the serial loop below takes over.
  std::optional<nb::list> pooled;
  if (parallel > 0) {
    nb::object flag = nb::bool_(coarse);
    // The lambda holds scan and flag by reference, which is sound because in_pool calls it only
    // while building the tasks.
    pooled = in_pool(scan, parallel, "_worker_region_task", input,
                     [&](std::size_t r) { return nb::make_tuple(scan.t_of(r), scan.p_of(r), flag); });
  }
  nb::list flat = pooled ? *pooled : nb::list();
  if (!pooled) {
    // Looked up on the module rather than called directly, so a function put in its place there is
    // the one the serial scan uses.
    nb::object eval = collaborator("_evaluate_point");
    for (std::size_t r = 0; r < scan.runs(); ++r) flat.append(eval(input.record, scan.t_of(r), scan.p_of(r), coarse));
  }
  nb::tuple names = nb::tuple(collaborator("_CONSTRAINT_NAMES"));
  // The names come from the module attribute and could differ in number from the built-in four.
  // The minimum keeps both the lookups in names and the mask index in classify within bounds.
  const std::size_t n_c = std::min(std::size(kf::kConstraintNames), nb::len(names));
  std::vector<int> violated;
  violated.reserve(scan.points() * n_c);
  // Appends n_c flags per point in run order, so point q's flag for constraint c lands at q * n_c
  // + c, where classify reads it. Counts are cut to 0 or 1 because only zero against nonzero
  // matters, which also avoids narrowing a large Python integer to int.
  for (nb::handle counts : flat)
    for (std::size_t c = 0; c < n_c; ++c) violated.push_back(kb::truth(nb::int_(counts[names[c]])) ? 1 : 0);
  const kf::GridOutcome out = kf::grid_outcome(scan, violated, n_c);
  Region r;
  r.T_grid = kb::to_numpy(std::span<const double>(scan.t));
  r.P_grid = kb::to_numpy(std::span<const double>(scan.p));
  const auto& fcells = out.feasible.cells;
  // The byte cells go to NumPy as doubles and are cast back to bool, then given one row per
  // temperature and one column per pressure.
  r.feasible = kb::numpy().attr("array")(kb::to_numpy(std::vector<double>(fcells.begin(), fcells.end())))
                   .attr("astype")("bool").attr("reshape")(scan.t.size(), scan.p.size());
  // The indices follow kConstraintNames, where the condenser is 2 and choked flow is 3. Region
  // declares those two fields the other way round, so going by its field order would swap the
  // boundaries.
  r.collapse_boundary = pairs_to_list(out.boundaries[0]);
  r.meltback_boundary = pairs_to_list(out.boundaries[1]);
  r.condenser_boundary = pairs_to_list(out.boundaries[2]);
  r.choked_boundary = pairs_to_list(out.boundaries[3]);
  nb::dict md;
  md["n_T"] = scan.t.size();
  md["n_P"] = scan.p.size();
  md["n_runs"] = scan.runs();
  md["coarse"] = coarse;
  // Lists all the names found on the module, even if there were more than the n_c used for the
  // classification.
  md["constraints"] = nb::list(names);
  md["feasible_fraction"] = out.fraction;
  md["formulation"] = formulation;
  md["parallel"] = parallel;
  r.metadata = md;
  return region_record->to_py(r);
}

nb::object robust(nb::handle base, nb::handle dists, nb::handle n_mc_h, nb::handle t_range, nb::handle p_range,
                  nb::handle coarse_h, nb::handle seed_h, nb::handle parallel_h) {
  // A real dict is required because PyDict_Size and the iteration below work on it directly.
  if (!PyDict_Check(dists.ptr())) kb::raise_arg_type("parameter_distributions", "dict", dists);
  const long long n_mc = kb::to_int(n_mc_h, "n_mc");
  const auto tr = range3(t_range, "T_shelf_range"), pr = range3(p_range, "P_range");
  const bool coarse = kb::truth(coarse_h);
  // None is kept as None, which makes default_rng draw fresh entropy; any other seed is converted
  // to an integer, and the metadata later records that converted value.
  nb::object seed = seed_h.is_none() ? nb::none() : nb::object(nb::int_(kb::to_int(seed_h, "seed")));
  const long long parallel = kb::to_int(parallel_h, "parallel");
  kf::check_robust_args(n_mc, static_cast<std::size_t>(PyDict_Size(dists.ptr())), tr, pr, parallel);
  nb::object formulation = base.attr("formulation_name");  // before any run
  // The cast comes after check_robust_args, since a negative n_mc would turn into a huge unsigned
  // count.
  const std::size_t m = static_cast<std::size_t>(n_mc);
  // The default ranges give 21 temperatures by 6 pressures, and with 100 samples each that makes
  // 12600 runs.
  const kf::Scan scan =
      kf::scan_grids(tr, pr, m, sizeof(nb::object), "the T_shelf_range by P_range by n_mc scan");
  nb::object rng = kb::numpy().attr("random").attr("default_rng")(seed);
  // Field order is the dict's insertion order and picks the last axis of the draws. The same seed
  // with the fields inserted in another order therefore gives each field different samples.
  nb::list names;
  for (auto [k, v] : nb::borrow<nb::dict>(dists)) names.append(k);
  const std::size_t n_f = nb::len(names);
  // All uniforms are drawn here in one call before any run starts, so the samples depend on the
  // seed and the shape, not on the number of worker processes.
  nb::object u = rng.attr("random")(nb::make_tuple(scan.t.size(), scan.p.size(), m, n_f));
  std::vector<std::vector<double>> samples;  // per field, one value per run in run order
  for (std::size_t f = 0; f < n_f; ++f) {
    nb::object dist = nb::borrow<nb::dict>(dists)[names[f]];
    if (!PyObject_HasAttrString(dist.ptr(), "ppf")) {
      // An attribute lookup that fails for another reason passes its own error through.
      nb::object probe = nb::steal(PyObject_GetAttrString(dist.ptr(), "ppf"));
      if (!probe.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
      }
      kf::refuse_distribution(kb::py_str(names[f]));
    }
    // Takes field f and keeps the temperature, pressure and sample axes. Read row by row, that is
    // the order of Scan's runs, so samples[f][r] belongs to run r.
    nb::object slice = u.attr("__getitem__")(nb::make_tuple(nb::ellipsis(), f));
    samples.push_back(kb::to_vector(dist.attr("ppf")(slice)));
    // A ppf that returns a single number or a shortened array is caught here, before overrides
    // indexes samples[f][r] for every run.
    if (samples.back().size() != scan.runs()) kf::refuse_samples(kb::py_str(names[f]));
  }
  // Builds a fresh dict for run r with one sampled value per field, for the serial path and the
  // pool alike.
  auto overrides = [&](std::size_t r) {
    nb::dict o;
    for (std::size_t f = 0; f < n_f; ++f) o[names[f]] = samples[f][r];
    return o;
  };
  // One record on either path: the pool's workers rebuild its mapping, the serial path runs its rebuild.
  const kb::ScanRecord input = kb::scan_record(base, collaborator.current("LyophilizationInput"));
  std::vector<unsigned char> clear;  // per run: no constraint violated
  clear.reserve(scan.runs());
  std::optional<nb::list> pooled;
  if (parallel > 0) {
    nb::object flag = nb::bool_(coarse);
    // The sampled values travel inside the task, so the workers draw nothing themselves.
    pooled = in_pool(scan, parallel, "_worker_robust_task", input, [&](std::size_t r) {
      return nb::make_tuple(scan.t_of(r), scan.p_of(r), flag, overrides(r));
    });
  }
  // Both branches append one flag per run in run order, which run_probability needs to group n_mc
  // flags to a point.
  if (pooled) {
    for (nb::handle counts : *pooled) clear.push_back(all_zero(counts));
  } else {
    nb::object eval = collaborator("_evaluate_point_overrides");
    for (std::size_t r = 0; r < scan.runs(); ++r)
      clear.push_back(all_zero(eval(input.record, scan.t_of(r), scan.p_of(r), coarse, overrides(r))));
  }
  // Read from the module when the call reaches this point; the same object goes into the metadata,
  // so the record shows the threshold its boundary was drawn at.
  nb::object threshold = collaborator("_ROBUST_PROBABILITY");
  kf::RobustOutcome out = kf::robust_outcome(scan, clear, kb::to_float(threshold));
  Robust r;
  r.T_grid = kb::to_numpy(std::span<const double>(scan.t));
  r.P_grid = kb::to_numpy(std::span<const double>(scan.p));
  // The probabilities are moved out here, after robust_outcome has already derived the boundary
  // from them; out.probability must not be read below this line.
  r.feasible_probability = kb::to_numpy_2d(std::move(out.probability), scan.t.size(), scan.p.size());
  r.robust_boundary = pairs_to_list(out.boundary);
  nb::dict md;
  // Counts the flags collected, which equals n_T * n_P * n_mc.
  md["n_runs"] = out.n_runs;
  md["n_mc"] = n_mc;
  md["seed"] = seed;
  md["coarse"] = coarse;
  md["robust_threshold"] = threshold;
  md["parameter_fields"] = names;
  md["formulation"] = formulation;
  md["parallel"] = parallel;
  r.metadata = md;
  return robust_record->to_py(r);
}

// Reports the points actually on the grid, which can differ from the requested range: -40 to 0 by
// 15 ends at -10. An empty grid raises NumPy's index error.
nb::list first_last(nb::handle grid) {
  nb::list l;
  nb::object g = kb::numpy().attr("asarray")(grid);
  l.append(nb::float_(kb::to_float(g[nb::int_(0)])));
  l.append(nb::float_(kb::to_float(g[nb::int_(-1)])));
  return l;
}

// A record's summary: its grid sizes, `key` as value() gives it, the first and last shelf temperature
// and pressure of its grids, then its own `fields` unchanged.
template <class Value>
nb::dict summary(nb::handle s, const char* key, Value&& value, std::initializer_list<const char*> fields) {
  // The order of the assignments is the key order of the resulting dict.
  nb::dict d;
  nb::object T = s.attr("T_grid"), P = s.attr("P_grid");
  d["n_T"] = nb::len(T);
  d["n_P"] = nb::len(P);
  d[key] = value();
  d["T_range_C"] = first_last(s.attr("T_grid"));
  d["P_range_Pa"] = first_last(s.attr("P_grid"));
  // These are the record's own objects, not copies, so changing a list in the summary changes the
  // record too.
  for (const char* k : fields) d[k] = s.attr(k);
  return d;
}

}  // namespace

NB_MODULE(feasible_region, m) {
  // Runs first because the later steps, and every call made afterwards, use collaborator to reach
  // this module.
  kb::init_module(m, "Feasible shelf-temperature by chamber-pressure region of a freeze-drying cycle.", collaborator);
  m.attr("logging") = nb::module_::import_("logging");
  kb::import_into(m, "concurrent.futures", {"ProcessPoolExecutor"});
  m.attr("np") = kb::numpy();
  collaborator.import_into("kelvane.config.pharma_schemas", {"LyophilizationInput"});
  // Bound as a module attribute because run_copy looks the model class up by this name for each
  // run.
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.models", {"LyophilizationModel"});

  // Silence::enter reads this tuple on every run, so the set of silenced loggers is decided here
  // and not in the struct.
  m.attr("_SILENCED_LOGGERS") = nb::make_tuple("kelvane.core.stefan_front", "kelvane.suites.pharma.lyophilization.models");
  // Gives Python code the same scope as a context manager. __exit__ returns False, so an exception
  // raised inside the with block still reaches the caller.
  kb::NativeClass<Silence>(m, "_LoggingSilence", "Raises the front-solver and process-model loggers to CRITICAL inside.")
      .def("__enter__", [](Silence& s) { s.enter(); })
      .def("__exit__", [](Silence& s, nb::handle, nb::handle, nb::handle) {
        s.exit();
        return false;
      }, nb::arg().none(), nb::arg().none(), nb::arg().none());
  // Each call returns a new object with empty vectors, so separate with blocks do not share saved
  // levels.
  kb::def_function(m, "_silence_logging", "", [] { return nb::cast(Silence{}); });
  // Built from kConstraintNames so that the Python names and the mask indices share one order.
  nb::list constraints;
  for (const char* name : kf::kConstraintNames) constraints.append(name);
  m.attr("_CONSTRAINT_NAMES") = nb::tuple(constraints);

  // The field names and defaults are declared first and build then adds the class to the module.
  // The boundary and metadata defaults are given as factories, so instances need not share one
  // list or dict.
  region_record = new kb::Record<Region>("FeasibleRegionResult", kModule);
  region_record->field("T_grid", &Region::T_grid, "NDArray[np.float64]")
      .field("P_grid", &Region::P_grid, "NDArray[np.float64]")
      .field("feasible", &Region::feasible, "NDArray[np.bool_]")
      .field("collapse_boundary", &Region::collapse_boundary, "list[tuple[float, float]]", kb::new_list())
      .field("meltback_boundary", &Region::meltback_boundary, "list[tuple[float, float]]", kb::new_list())
      .field("choked_boundary", &Region::choked_boundary, "list[tuple[float, float]]", kb::new_list())
      .field("condenser_boundary", &Region::condenser_boundary, "list[tuple[float, float]]", kb::new_list())
      .field("metadata", &Region::metadata, "dict[str, Any]", kb::new_dict())
      .def_property("feasible_fraction", "float", [](nb::handle s) { return fraction_of(s.attr("feasible")); },
                    "Share of the grid's points that are feasible, 0..1.")
      .def("to_dict", "self -> dict[str, Any]", [](nb::handle s) {
        // The property recomputes the share from the feasible array at each access and does not
        // round it; only this summary, like the metadata entry, goes through round4.
        auto rounded = [&] { return nb::float_(kf::round4(kb::to_float(s.attr("feasible_fraction")))); };
        return summary(s, "feasible_fraction", rounded, {"collapse_boundary", "meltback_boundary",
                                                         "choked_boundary", "condenser_boundary", "metadata"});
      }, "Summary as a plain dict: grid sizes, feasible fraction (rounded), the first and last shelf "
         "temperature (°C) and pressure (Pa), the four boundaries and the metadata.");
  region_record->build(m);

  // The axis is converted before the mask, so a bad axis is reported first.
  kb::def_function(m, "boundary_from_mask", "safe: NDArray[np.bool_], axis: int = 1 -> list[tuple[float, float]]", [](nb::handle safe, nb::handle axis) {
    const long long ax = kb::to_int(axis, "axis");
    return pairs_to_list(kf::boundary_from_mask(to_mask(safe), ax));
  }, nb::dict(),
     "First safe-to-unsafe crossing of each line of the 2-D boolean mask `safe` (true = safe): rows scanned "
     "along the second axis for axis 1, columns along the first otherwise; returns (line index, crossing "
     "position) pairs in index units.");
  // Passes "arange" as the name for size errors, where the scans pass the name of the range
  // instead.
  kb::def_function(m, "_grid_values", "lo, hi, step", [](nb::handle lo, nb::handle hi, nb::handle step) {
    return kb::to_numpy(kf::grid_values(kb::to_float(lo, "lo"), kb::to_float(hi, "hi"), kb::to_float(step, "step"),
                                        "arange"));
  });
  kb::def_function(m, "_evaluate_point", "base, t_shelf, p_chamber, coarse", &evaluate_point);
  // Stands alone: it validates the whole input mapping on every call, unlike the pooled task
  // below, which reuses one input per worker process.
  kb::def_function(m, "_worker_region_point", "base_dict, t_shelf, p_chamber, coarse",
                   [](nb::handle d, nb::handle t, nb::handle p, nb::handle c) {
                     nb::object inp = collaborator.current("LyophilizationInput").attr("model_validate")(d);
                     return collaborator("_evaluate_point")(inp, t, p, c);
                   });
  // Pool workers: the scan's input rebuilt from its JSON mapping once per worker process (at
  // its first task), then reused by every task.
  kb::def_worker_init(m);
  // Calls _evaluate_point through the module, as the serial loop does, so a pooled point follows
  // the same steps as a serial one.
  kb::def_function(m, "_worker_region_task", "t_shelf, p_chamber, coarse",
                   [](nb::handle t, nb::handle p, nb::handle c) {
                     return collaborator("_evaluate_point")(kb::worker_record(collaborator, "LyophilizationInput"), t, p, c);
                   }, nb::dict(), "One pooled grid point on the worker's input: the four violation counts.");
  // The overrides arrive with the task, while the input they apply to is the worker's shared
  // record; _evaluate_point_overrides copies it first, so one sample does not leak into the next.
  kb::def_function(m, "_worker_robust_task", "t_shelf, p_chamber, coarse, overrides",
                   [](nb::handle t, nb::handle p, nb::handle c, nb::handle o) {
                     return collaborator("_evaluate_point_overrides")(kb::worker_record(collaborator, "LyophilizationInput"), t, p, c, o);
                   }, nb::dict(), "One pooled Monte-Carlo sample on the worker's input: the four violation counts.");
  kb::def_function(m, "compute_feasible_region",
                   "base: LyophilizationInput, T_shelf_range: tuple[float, float, float] | list[float] | list[int] | NumberArray = (-40.0, 0.0, 0.5), "
                   "P_range: tuple[float, float, float] | list[float] | list[int] | NumberArray = (5.0, 30.0, 0.5), coarse: bool = True, "
                   "parallel: int = 0 -> FeasibleRegionResult",
                   &compute, nb::dict(),
                   (std::string("Scans shelf temperature (°C, (lo, hi, step)) against chamber pressure (Pa, (lo, hi, step)) "
                   "with one process-model run of `base` per point (in `parallel` worker processes when > 0); "
                   "returns a FeasibleRegionResult with the feasible mask and one boundary per constraint.\n\n"
                   "Every point runs its own programme, not the shelf and pressure programmes of `base`: the "
                   "shelf is held at the point's temperature for 3000 min (50 h) and then stepped to 20 °C, "
                   "at the point's chamber pressure throughout (with `coarse`, 12 nodes and a 300 s maximum "
                   "step). A point whose primary drying takes longer than the 50-hour hold meets the 20 °C "
                   "shelf with ice left and shows as unsafe, even where it would keep every limit with a "
                   "longer hold: the cold rows of the plane read as unsafe for that reason.\n\n") +
                    kParallelRule).c_str());
  // Uses the same function as the record's feasible_fraction property, so the two agree for the
  // same mask.
  kb::def_function(m, "result_feasible_fraction", "feasible: NDArray[np.bool_] -> float", &fraction_of, nb::dict(),
                   "Share of true cells in the boolean mask `feasible`, 0..1.");
  // A module attribute and not just a constant, because robust and the summary of its result both
  // look it up when they run.
  m.attr("_ROBUST_PROBABILITY") = kf::kRobustProbability;
  robust_record = new kb::Record<Robust>("RobustFeasibleRegionResult", kModule);
  robust_record->field("T_grid", &Robust::T_grid, "NDArray[np.float64]")
      .field("P_grid", &Robust::P_grid, "NDArray[np.float64]")
      .field("feasible_probability", &Robust::feasible_probability, "NDArray[np.float64]")
      .field("robust_boundary", &Robust::robust_boundary, "list[tuple[float, float]]", kb::new_list())
      .field("metadata", &Robust::metadata, "dict[str, Any]", kb::new_dict())
      .def("to_dict", "self -> dict[str, Any]", [](nb::handle s) {
        // Takes the module's current value, not the one stored in the record's metadata, so the
        // two can differ if the attribute was changed after the scan.
        auto threshold = [] { return collaborator("_ROBUST_PROBABILITY"); };
        return summary(s, "robust_threshold", threshold, {"robust_boundary", "metadata"});
      }, "Summary as a plain dict: grid sizes, the robust threshold, the first and last shelf temperature "
         "(°C) and pressure (Pa), the robust boundary and the metadata.");
  robust_record->build(m);
  kb::def_function(m, "_evaluate_point_overrides", "base, t_shelf, p_chamber, coarse, overrides",
                   &evaluate_point_overrides);
  // The Monte-Carlo counterpart of _worker_region_point, again validating the full mapping on each
  // call.
  kb::def_function(m, "_worker_robust_point", "base_dict, t_shelf, p_chamber, coarse, overrides",
                   [](nb::handle d, nb::handle t, nb::handle p, nb::handle c, nb::handle o) {
                     nb::object inp = collaborator.current("LyophilizationInput").attr("model_validate")(d);
                     return collaborator("_evaluate_point_overrides")(inp, t, p, c, o);
                   });
  // The default steps of 2 °C and 5 Pa are coarser than the grid scan's 0.5, since each point here
  // costs n_mc runs instead of one.
  kb::def_function(m, "robust_feasible_region",
                   "base: LyophilizationInput, parameter_distributions: dict[str, Any], n_mc: int = 100, "
                   "T_shelf_range: tuple[float, float, float] | list[float] | list[int] | NumberArray = (-40.0, 0.0, 2.0), "
                   "P_range: tuple[float, float, float] | list[float] | list[int] | NumberArray = (5.0, 30.0, 5.0), coarse: bool = True, seed: Optional[int] = None, "
                   "parallel: int = 0 -> RobustFeasibleRegionResult",
                   &robust, nb::dict(),
                   (std::string("Monte-Carlo scan: n_mc runs per grid point (shelf temperature °C by chamber pressure Pa) with "
                   "the fields of parameter_distributions drawn by their ppf; returns a RobustFeasibleRegionResult "
                   "with each point's feasibility probability and the last pressure before it falls below 0.95.\n\n") +
                    kParallelRule).c_str());
  kb::set_all(m, {"FeasibleRegionResult", "RobustFeasibleRegionResult", "boundary_from_mask",
                  "compute_feasible_region", "robust_feasible_region"});
}
