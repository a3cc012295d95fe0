// Python face of the freeze-drying calibration: the observation and result records, the
// parameter tables, one model evaluation on a copy of the input, the bounded least-squares
// fit (SciPy's trust-region reflective solver driving a native residual), the Laplace
// posterior, the unified fitting call and the synthetic observation generators.
//
// The process model, the pressure-rise simulation, the solver and the numerical library are
// looked up on this module when a call runs, so a caller can replace them.
#include <cmath>
#include <limits>
#include <memory>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/py_ops.hpp"
#include "suites/pharma/lyophilization/calibration/calibration.hpp"
#include "suites/pharma/lyophilization/calibration/summary_values.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace kc = kv::lyo::calibration;
using namespace nb::literals;

namespace {

// Written into the four record types that NB_MODULE builds, as the module their classes belong to.
constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.calibration";
using kc::kCoarseDtMax;
using kc::kCoarseNodes;
using kc::kPressureRiseVials;

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
// The four record pointers stay null until NB_MODULE creates and builds them, and the functions
// below call make_kw through them without a test. They are allocated once at import and kept for
// the life of the process.
kb::RecordBase* data_record = nullptr;
kb::RecordBase* lsq_record = nullptr;
kb::RecordBase* bayes_record = nullptr;
kb::RecordBase* fit_record = nullptr;

nb::module_& np() { return kb::numpy(); }

// ------------------------------------------------------------ small Python helpers

using kb::contains;
using kb::truth;
using kc::rounded;
// float(obj) as the interpreter converts it (numbers and numeric text).
nb::object py_float(nb::handle obj) { return nb::float_(kb::float_of(obj)); }
double as_double(nb::handle obj) { return kb::float_of(obj); }
// f"{obj}"
std::string text_of(nb::handle obj) {
  // A null format spec acts as an empty one, so a parameter name in a bounds message appears
  // without the quotes that py_repr puts around the names in the unknown-parameter message.
  PyObject* s = PyObject_Format(obj.ptr(), nullptr);
  if (!s) throw nb::python_error();
  return kb::py_str(nb::steal(s));
}
using kb::get_item;
// Goes through the object's own get method, so any mapping that has one will do. The default
// stands in for a missing key; a key stored with the value None gives None.
nb::object mapping_get(nb::handle mapping, const char* key, nb::handle dflt) {
  return mapping.attr("get")(key, dflt);
}
// None passes, standing for an argument that was left out. The exact test turns away dict
// subclasses too, so an OrderedDict is refused like any other wrong type.
void check_dict_or_none(nb::handle obj, const char* name) {
  if (!obj.is_none() && !PyDict_CheckExact(obj.ptr())) kb::raise_arg_type(name, "dict", obj);
}
void check_exact(nb::handle obj, PyTypeObject* type, const char* name, const char* expected) {
  kb::check_exact_type(obj, reinterpret_cast<PyObject*>(type), name, expected);
}
// Keeps None apart from 0, which matters for seeds: default_rng(None) takes fresh entropy on each
// run, while default_rng(0) gives a repeatable stream.
nb::object optional_int(nb::handle obj, const char* name) {
  if (obj.is_none()) return nb::none();
  return nb::int_(kb::to_int(obj, name));
}

// `lo, hi = pair`, with the unpacking errors of the compiled original.
std::pair<nb::object, nb::object> unpack_pair(nb::handle pair) {
  PyObject* o = pair.ptr();
  // Exact tuples and lists know their size, so the error can be chosen before anything is taken
  // out. A one-element (0.1,) gives "need more than 1 value to unpack" and an empty tuple gives
  // "need more than 0 values to unpack".
  if (PyTuple_CheckExact(o) || PyList_CheckExact(o)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    if (n == 2)
      return {nb::borrow(PySequence_Fast_GET_ITEM(o, 0)), nb::borrow(PySequence_Fast_GET_ITEM(o, 1))};
    if (n > 2) throw kv::ValueError("too many values to unpack (expected 2)");
    throw kv::ValueError("need more than " + std::to_string(n) + " value" + (n == 1 ? "" : "s") + " to unpack");
  }
  // Anything else is unpacked through the iterator protocol: a dict yields its first two keys, and
  // a generator is consumed by the call.
  PyObject* it = PyObject_GetIter(o);
  if (!it) throw nb::python_error();
  nb::object iter = nb::steal(it);
  nb::object items[2];
  for (int i = 0; i < 2; ++i) {
    // PyIter_Next returns null both at the end and on failure, so PyErr_Occurred must tell them
    // apart. An exception raised inside the iterator is passed on instead of being reported as too
    // few values.
    PyObject* item = PyIter_Next(it);
    if (!item) {
      if (PyErr_Occurred()) throw nb::python_error();
      throw kv::ValueError("need more than " + std::to_string(i) + " value" + (i == 1 ? "" : "s") + " to unpack");
    }
    items[i] = nb::steal(item);
  }
  // An iterator has no size to ask for, so a third fetch is needed to find surplus values. The
  // fetched item is an owned reference and is released before the throw; a null here may still be
  // an error, hence the test that follows.
  PyObject* extra = PyIter_Next(it);
  if (extra) {
    Py_DECREF(extra);
    throw kv::ValueError("too many values to unpack (expected 2)");
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return {items[0], items[1]};
}

// ------------------------------------------------------------ parameter checks

nb::object supported_names() { return nb::module_::import_("builtins").attr("sorted")(collaborator("_PARAM_FIELDS")); }

// Collects the unsupported names before raising, so one message lists them all in the order given.
// The names must be iterable more than once, because both callers walk them again afterwards.
void check_supported(nb::handle names) {
  nb::object fields = collaborator("_PARAM_FIELDS");
  nb::list unknown;
  for (nb::handle n : names)
    if (!contains(fields, n)) unknown.append(n);
  if (nb::len(unknown) > 0)
    throw kv::ValueError("Unknown calibration parameter(s) " + kb::py_repr(unknown) +
                         ". Supported: " + kb::py_repr(supported_names()) + ".");
}

// The argument must already be a dict, because it is borrowed as one without a check: calibrate
// tests the type first and fit_lyo passes a dict it built itself.
void check_bounds(nb::handle param_space) {
  for (auto [name, bounds] : nb::borrow<nb::dict>(param_space)) {
    auto [lo, hi] = unpack_pair(bounds);
    // Testing lo >= hi refuses equal bounds as well: (2, 2) raises and (1, 2) passes. The
    // comparison runs on the Python objects, before any conversion to double, so the message can
    // show the values as the caller wrote them.
    if (kb::compare(lo, hi, Py_GE))
      throw kv::ValueError("Parameter '" + text_of(name) + "' bounds must satisfy lo < hi; got (" + text_of(lo) +
                           ", " + text_of(hi) + ").");
  }
}

// ------------------------------------------------------------ one model evaluation

void silence_loggers() {
  // getLogger returns the same object for the same name, so the level set here holds for the whole
  // process and stays after the call ends. Records below CRITICAL from these loggers are dropped
  // during the many runs of a fit.
  nb::object logging = collaborator("logging");
  nb::object get = logging.attr("getLogger");
  nb::object critical = logging.attr("CRITICAL");
  for (nb::handle name : collaborator("_SILENCED_LOGGERS")) get(name).attr("setLevel")(critical);
}

// Pairs names and values by position and writes them to a deep copy, so the caller's base stays as
// it was and no value from one solver step carries over into the next. If the values run out
// early, the remaining fields keep their base settings; surplus values are not read.
nb::object apply_params(nb::handle base, nb::handle params, nb::handle names) {
  // The exact list type is required because the loop below uses the PyList macros, which do no
  // type check of their own.
  if (!PyList_CheckExact(names.ptr())) kb::raise_arg_type("names", "list", names);
  nb::object inp = base.attr("model_copy")("deep"_a = true);
  nb::object fields = collaborator("_PARAM_FIELDS");
  PyObject* it = PyObject_GetIter(params.ptr());
  if (!it) throw nb::python_error();
  nb::object values = nb::steal(it);
  // The size is read again on each pass and the name is held by an owning reference, because the
  // iteration and the attribute write can run Python code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
    nb::object name = nb::borrow(PyList_GET_ITEM(names.ptr(), i));
    PyObject* v = PyIter_Next(it);
    if (!v) {
      if (PyErr_Occurred()) throw nb::python_error();
      break;
    }
    nb::object value = nb::steal(v);
    // Translates the fitting name into the input's field name: "rp" is written to
    // dried_layer_pore_radius, while "h_shelf" maps to itself.
    nb::object field = get_item(fields, name);
    nb::object f = py_float(value);
    // The field name is a Python object taken from the table, so the C API call is used directly.
    // A non-zero return means a Python exception is pending, such as the model rejecting the
    // value, and it is passed on.
    if (PyObject_SetAttr(inp.ptr(), field.ptr(), f.ptr()) != 0) throw nb::python_error();
  }
  return inp;
}

struct ModelRun : kc::Sampled {  // front temperature and flux at the observation times
  // Keeps the whole run alive next to its sampled series, because the pressure-rise simulation in
  // residuals starts from it.
  nb::object result;
};

nb::object run_process_model(nb::handle inp) {
  nb::object model = collaborator("LyophilizationModel")(inp);
  return model.attr("run")();
}

// Copies the three series out of the run first and moves the result last. In the braces, the first
// value initialises the Sampled base and the second the result member.
ModelRun sample_run(nb::object result, std::span<const double> t_obs) {
  const auto time = kb::to_vector(result.attr("time"));
  const auto T = kb::to_vector(result.attr("T_front"));
  const auto m = kb::to_vector(result.attr("sublimation_rate"));
  return {kc::sample_at(t_obs, time, T, m), std::move(result)};
}

ModelRun run_model(nb::handle base, nb::handle params, nb::handle names, std::span<const double> t_obs) {
  nb::object inp = apply_params(base, params, names);
  silence_loggers();
  return sample_run(run_process_model(inp), t_obs);
}

// ------------------------------------------------------------ the residual function

struct FitData {
  nb::object base, names, observations;
  std::vector<double> t_obs;
  kc::Channels channels;
};

// Called by the solver with a trial parameter vector; each call costs a full model run, plus a
// pressure-rise simulation when a measured curve is present. With 10 observation times the vector
// has 20 entries; if both pressure curves hold at least 30 samples and the shorter has exactly 30,
// it has 50.
nb::object residuals(const FitData& d, nb::handle params) {
  ModelRun run = run_model(d.base, params, d.names, d.t_obs);
  nb::object curve_meas = d.observations.attr("valvetest");
  if (curve_meas.is_none()) return kb::to_numpy(kc::residual_vector(run.T_front, run.m_dot, d.channels));
  // The simulated rise starts at the last observation time. Its samples are compared with the
  // measured ones by index and not by time, so the two curves need the same sampling interval for
  // the comparison to mean anything.
  nb::object curve = collaborator("simulate_pressure_rise")(run.result, d.t_obs.back(), "n_vials"_a = kPressureRiseVials);
  const auto p_meas = kb::to_vector(curve_meas.attr("P_chamber"));
  const auto p_model = kb::to_vector(curve.attr("P_chamber"));
  return kb::to_numpy(kc::residual_vector(run.T_front, run.m_dot, d.channels, &p_model, &p_meas));
}

// An unknown covariance keeps its n × n shape, so code that indexes the diagonal still works and
// gives NaN standard errors. The NaN entries also make calibrate_bayesian switch to the covariance
// built from the bounds.
nb::object nan_matrix(std::size_t n) {
  return kb::to_numpy_2d(std::vector<double>(n * n, std::numeric_limits<double>::quiet_NaN()), n, n);
}

// σ²·(JᵀJ)⁻¹ with σ² = Σ fun² / (rows − n); NaN when the Jacobian is missing, when there are
// no more residuals than parameters, or when JᵀJ is singular.
nb::object covariance(nb::handle jac, std::span<const double> fun, std::size_t n) {
  if (jac.is_none()) return nan_matrix(n);
  nb::object J = np().attr("asarray")(jac, "dtype"_a = "float64");
  // The row count comes from the Jacobian. With 20 rows, 2 parameters and a sum of squares of 9,
  // the variance is 9 / 18 = 0.5; with 2 rows and 2 parameters there is none, and the matrix is
  // filled with NaN.
  const auto rows = nb::cast<std::size_t>(J.attr("shape")[0]);
  const std::optional<double> sigma2 = kc::residual_variance(fun, rows, n);
  if (!sigma2) return nan_matrix(n);
  nb::object linalg = np().attr("linalg");
  try {
    // The residuals are already divided by their channel scales, so JᵀJ carries the weights and no
    // separate weight matrix is needed.
    nb::object inv = linalg.attr("inv")(np().attr("matmul")(J.attr("T"), J));
    return np().attr("asarray")(np().attr("multiply")(inv, *sigma2), "dtype"_a = "float64");
  } catch (nb::python_error& e) {
    // Just the singular-matrix error becomes a NaN matrix; any other Python exception raised in
    // the block goes on to the caller.
    if (!e.matches(linalg.attr("LinAlgError"))) throw;
    return nan_matrix(n);
  }
}

// ------------------------------------------------------------ calibrate

nb::object calibrate(nb::handle observations, nb::handle base_config, nb::handle param_space, nb::handle sigma_T_h,
                     nb::handle sigma_m_rel_h, nb::handle rtol_h, nb::handle atol_h, nb::handle coarse_h,
                     nb::handle x0) {
  // The arguments are checked and converted before any model work, so a bad one fails at once. The
  // type test must come first, as the size query and the dict borrow below rely on it.
  if (!PyDict_CheckExact(param_space.ptr())) kb::raise_arg_type("param_space", "dict", param_space);
  const double sigma_T = kb::to_float(sigma_T_h);
  const double sigma_m_rel = kb::to_float(sigma_m_rel_h);
  const double rtol = kb::to_float(rtol_h);
  const double atol = kb::to_float(atol_h);
  const bool coarse = truth(coarse_h);
  check_dict_or_none(x0, "x0");

  kc::check_param_space_size(static_cast<std::size_t>(PyDict_Size(param_space.ptr())));
  // The dict's insertion order fixes the parameter order for the whole fit: bounds, start point,
  // solver vector, Jacobian columns and covariance rows all follow this list.
  nb::list names;
  for (auto [k, v] : nb::borrow<nb::dict>(param_space)) names.append(k);
  check_supported(names);
  check_bounds(param_space);

  FitData d;
  // The coarse settings go onto a private deep copy, so the caller's configuration is untouched.
  // With coarse false, the copy keeps its own node count and maximum step.
  d.base = base_config.attr("model_copy")("deep"_a = true);
  if (coarse) {
    d.base.attr("n_nodes") = kCoarseNodes;
    d.base.attr("dt_max") = kCoarseDtMax;
  }
  d.names = names;
  d.observations = nb::borrow(observations);
  d.t_obs = kb::to_vector(observations.attr("t"));
  d.channels.T_meas = kb::to_vector(observations.attr("T_product_meas"));
  d.channels.m_meas = kb::to_vector(observations.attr("sublimation_rate_meas"));
  // Must run before the scales are computed and before the solver starts, because the later code
  // counts on non-empty series of equal length.
  kc::check_observations(d.t_obs.size(), d.channels.T_meas.size(), d.channels.m_meas.size());
  // The flux scale is relative to the largest reading: with sigma_m_rel 0.2 and a peak of 3e-4,
  // the residual is divided by 6e-5.
  d.channels.sigma_m = kc::flux_scale(d.channels.m_meas, sigma_m_rel);
  d.channels.sigma_T = sigma_T;
  nb::object vial = observations.attr("vial_T_product");
  // Scatter between vials widens the temperature scale and so lowers the weight of that channel.
  // With sigma_T = 1 and a mean variance of 3, the scale becomes √(1 + 3) = 2; a single row leaves
  // sigma_T as it is.
  if (!vial.is_none()) {
    std::vector<long long> shape;
    const auto v = kb::to_vector(vial, &shape);
    d.channels.sigma_T = kc::temperature_scale(sigma_T, v, shape);
  }

  const std::size_t n = nb::len(names);
  std::vector<double> lo(n), hi(n);
  std::vector<std::optional<double>> given(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [l, h] = unpack_pair(nb::borrow<nb::dict>(param_space)[names[i]]);
    lo[i] = kb::to_float(l);
    hi[i] = kb::to_float(h);
    // Start values for names that are not being fitted are ignored, and a name without one is left
    // empty. For bounds (5, 15), an empty entry starts at 10 and a given 20 is clipped to 15.
    if (!x0.is_none() && contains(x0, names[i])) given[i] = as_double(get_item(x0, names[i]));
  }
  const std::vector<double> p0 = kc::start_point(lo, hi, given);

  // The callback and the code after the fit share this one object. d has been moved from here on,
  // so later reads must go through data.
  auto data = std::make_shared<FitData>(std::move(d));
  nb::object fun = nb::cpp_function([data](nb::handle params) { return residuals(*data, params); }, "params"_a);
  nb::object least_squares = collaborator("scipy").attr("optimize").attr("least_squares");
  // One relative tolerance serves both the step and the cost test. No Jacobian is passed, so SciPy
  // estimates it by finite differences, which takes at least one extra model run per parameter
  // each time.
  nb::object res = least_squares(fun, kb::to_numpy(std::span<const double>(p0)),
                                 "bounds"_a = nb::make_tuple(kb::to_numpy(std::span<const double>(lo)),
                                                             kb::to_numpy(std::span<const double>(hi))),
                                 "method"_a = "trf", "xtol"_a = rtol, "ftol"_a = rtol, "gtol"_a = atol);

  nb::object x = res.attr("x");
  const auto x_fit = kb::to_vector(x);
  // The solver returns scaled residuals but no model series, so the model runs once more at the
  // optimum. R² is then computed on the unscaled temperature and flux; the pressure channel has no
  // R² of its own.
  ModelRun fit = run_model(data->base, x, names, data->t_obs);
  const double r2_T = kc::r_squared(fit.T_front, data->channels.T_meas);
  const double r2_m = kc::r_squared(fit.m_dot, data->channels.m_meas);

  nb::object fun_at = np().attr("asarray")(res.attr("fun"), "dtype"_a = "float64");
  // Residuals and Jacobian both belong to the solution the solver returned, so the covariance
  // describes the fit around the optimum and not around the start point.
  nb::object cov = covariance(res.attr("jac"), kb::to_vector(fun_at), n);

  nb::dict best;
  for (std::size_t i = 0; i < n; ++i) best[names[i]] = x_fit[i];
  nb::dict md;
  // For the trf method, SciPy's nfev leaves out the calls spent on the finite-difference Jacobian,
  // so the number of model runs is higher than this count.
  md["n_evals"] = nb::int_(res.attr("nfev"));
  md["success"] = nb::bool_(truth(res.attr("success")));
  // Both temperature scales are recorded: the one requested and the one that divided the
  // residuals. They can differ when the observations carry several per-vial rows.
  md["sigma_T_C"] = sigma_T;
  md["sigma_T_eff_C"] = data->channels.sigma_T;
  md["sigma_m_rel"] = sigma_m_rel;
  md["n_parameters"] = n;
  nb::dict kw;
  kw["best_params"] = best;
  kw["residuals"] = fun_at;
  kw["r2_T"] = r2_T;
  kw["r2_m"] = r2_m;
  kw["cov"] = cov;
  kw["metadata"] = md;
  return lsq_record->make_kw(kw);
}

// ------------------------------------------------------------ Laplace posterior

nb::object calibrate_bayesian(nb::handle observations, nb::handle base_config, nb::handle param_space,
                              nb::handle n_samples_h, nb::handle seed_h, nb::handle sigma_T_h,
                              nb::handle sigma_m_rel_h, nb::handle coarse_h) {
  if (!PyDict_CheckExact(param_space.ptr())) kb::raise_arg_type("param_space", "dict", param_space);
  const long long n_samples = kb::to_int(n_samples_h, "n_samples");
  nb::object seed = optional_int(seed_h, "seed");
  const double sigma_T = kb::to_float(sigma_T_h);
  const double sigma_m_rel = kb::to_float(sigma_m_rel_h);
  const bool coarse = truth(coarse_h);

  // An invalid sample count is reported before an empty parameter space, and both before the
  // least-squares fit is started.
  kc::check_posterior_args(n_samples, static_cast<std::size_t>(PyDict_Size(param_space.ptr())));
  nb::list names;
  for (auto [k, v] : nb::borrow<nb::dict>(param_space)) names.append(k);
  const std::size_t P = nb::len(names);

  // The fit supplies the centre and the spread of the posterior. It also checks the parameter
  // names and the order of the bounds, which is why those checks are not repeated here. No x0 is
  // passed, so the search starts at the midpoints.
  nb::object ls = collaborator("calibrate")(observations, base_config, param_space, "sigma_T"_a = sigma_T,
                                    "sigma_m_rel"_a = sigma_m_rel, "coarse"_a = coarse);
  nb::object best = ls.attr("best_params");
  std::vector<double> mean(P), lo(P), hi(P);
  // Reads the optimum by name in the order of the names list, so that mean[i] matches row and
  // column i of the covariance.
  for (std::size_t i = 0; i < P; ++i) mean[i] = kb::to_float(get_item(best, names[i]));
  std::vector<long long> cov_shape;
  auto cov = kb::to_vector(ls.attr("cov"), &cov_shape);
  for (std::size_t i = 0; i < P; ++i) {
    nb::object pair = nb::borrow<nb::dict>(param_space)[names[i]];
    lo[i] = kb::to_float(kb::item_at(pair, 0));
    hi[i] = kb::to_float(kb::item_at(pair, 1));
  }
  // One NaN or infinite entry is enough to discard the fitted covariance as a whole. The
  // replacement has no correlations: for bounds (5, 15) the standard deviation is 2.5 and the
  // variance 6.25.
  nb::object cov_arr = kc::all_finite(cov) ? np().attr("asarray")(ls.attr("cov"), "dtype"_a = "float64")
                                           : kb::to_numpy_2d(kc::prior_covariance(lo, hi), P, P);

  // A single generator serves all batches, so each batch continues the random stream instead of
  // repeating the previous one, and a fixed seed reproduces the whole sample.
  nb::object rng = np().attr("random").attr("default_rng")(seed);
  nb::object mean_arr = kb::to_numpy(std::span<const double>(mean));
  std::vector<double> accepted = kc::sample_in_bounds(
      [&](long long batch) {
        // The batch × P array is flattened by rows, the layout sample_in_bounds expects. For
        // n_samples = 500 a batch holds 2000 draws; for 10 it holds the minimum of 256.
        return kb::to_vector(rng.attr("multivariate_normal")(mean_arr, cov_arr, "size"_a = batch));
      },
      lo, hi, n_samples);
  // Can be smaller than n_samples when the batch limit is reached first. It is at least 1, because
  // sampling that keeps no row raises an error, and P is positive after the argument check.
  const std::size_t m = accepted.size() / P;

  nb::dict samples, intervals;
  nb::object percentile = np().attr("percentile");
  for (std::size_t i = 0; i < P; ++i) {
    nb::object c = kb::to_numpy(kc::column(accepted, m, P, i));
    samples[names[i]] = c;
    // The two percentiles enclose the central 95 % of the kept draws. As those draws were filtered
    // by the bounds, the interval cannot reach outside them.
    intervals[names[i]] = nb::make_tuple(nb::float_(percentile(c, 2.5)), nb::float_(percentile(c, 97.5)));
  }
  nb::object corr;
  if (P > 1) {
    // The sample matrix may be moved from here, since the loop above has already copied out the
    // columns. corrcoef treats rows as variables, hence the transpose.
    nb::object mat = kb::to_numpy_2d(std::move(accepted), m, P);
    corr = np().attr("asarray")(np().attr("corrcoef")(mat.attr("T")), "dtype"_a = "float64");
  } else {
    // For a single variable corrcoef returns a scalar, so the 1 × 1 matrix is written out to keep
    // the result two-dimensional.
    corr = kb::to_numpy_2d({1.0}, 1, 1);
  }

  nb::object ls_md = ls.attr("metadata");
  nb::dict md;
  md["method"] = "laplace";
  // Records the number asked for; the number kept is the length of each array in
  // posterior_samples.
  md["n_samples"] = n_samples;
  md["seed"] = seed;
  md["n_evals"] = mapping_get(ls_md, "n_evals", nb::none());
  md["r2_T"] = ls.attr("r2_T");
  md["r2_m"] = ls.attr("r2_m");
  md["names"] = names;
  // The optimum's own diagnostics: whether the least-squares fit converged and its residual norm.
  md["success"] = mapping_get(ls_md, "success", nb::none());
  // The Euclidean norm of the scaled residuals at the optimum, so it has no unit. fit_lyo reads it
  // back from this metadata.
  md["residual_norm"] = nb::float_(np().attr("linalg").attr("norm")(ls.attr("residuals")));
  nb::dict kw;
  kw["posterior_samples"] = samples;
  kw["credible_intervals"] = intervals;
  kw["best_params"] = best;
  kw["corr_matrix"] = corr;
  kw["metadata"] = md;
  return bayes_record->make_kw(kw);
}

// ------------------------------------------------------------ unified fitting call

nb::dict standard_errors(nb::handle cov, nb::handle names) {
  // The names must be in the order of the matrix rows, as the i-th name takes the diagonal entry
  // (i, i). An entry of 0.04 gives 0.2, a slightly negative one gives 0, and NaN stays NaN.
  nb::dict se;
  std::size_t i = 0;
  for (nb::handle name : names) {
    const double d = as_double(get_item(cov, nb::make_tuple(i, i)));
    se[name] = kc::standard_error(d);
    ++i;
  }
  return se;
}

// Turns the parameter names into a bounds dict, then hands the work to calibrate or
// calibrate_bayesian and reshapes their different results into one record type. Both are looked up
// on the module at call time, so a replacement takes effect here too.
nb::object fit_lyo(nb::handle observations, nb::handle base_config, nb::handle params, nb::handle domain,
                   nb::handle from_excipient, nb::handle method, nb::handle n_samples_h, nb::handle seed_h,
                   nb::handle sigma_T_h, nb::handle sigma_m_rel_h, nb::handle coarse_h) {
  check_exact(params, &PyTuple_Type, "params", "tuple");
  check_dict_or_none(domain, "domain");
  if (!from_excipient.is_none()) check_exact(from_excipient, &PyUnicode_Type, "from_excipient", "str");
  check_exact(method, &PyUnicode_Type, "method", "str");
  const long long n_samples = kb::to_int(n_samples_h, "n_samples");
  nb::object seed = optional_int(seed_h, "seed");
  const double sigma_T = kb::to_float(sigma_T_h);
  const double sigma_m_rel = kb::to_float(sigma_m_rel_h);
  const bool coarse = truth(coarse_h);

  kc::check_fit_params_size(nb::len(params));
  check_supported(params);
  const kc::FitMethod meth = kc::fit_method(kb::to_name(method, "method"));

  // Building a dict keeps the order of params and merges repeated names: ("rp", "rp") fits one
  // parameter.
  nb::dict param_space;
  nb::object defaults = collaborator("_DEFAULT_DOMAIN");
  for (nb::handle name : params) {
    // The caller's domain overrides the defaults name by name, so it may cover just some of the
    // parameters. Its entries for names that are not being fitted have no effect.
    if (!domain.is_none() && contains(domain, name)) param_space[name] = get_item(domain, name);
    else param_space[name] = get_item(defaults, name);
  }
  check_bounds(param_space);

  nb::dict x0;
  // The reference table is imported only when an excipient is named. An entry without a value for
  // a parameter adds no start value, and the least-squares fit then begins at the middle of that
  // parameter's bounds.
  if (!from_excipient.is_none()) {
    nb::object lookup = kb::import_name("kelvane.suites.pharma.lyophilization.reference", "lookup_excipient");
    nb::object entry = lookup(from_excipient, "strict"_a = true);
    nb::object kv0 = entry.attr("kv_initial_W_m2K");
    if (contains(params, nb::str("h_shelf")) && !kv0.is_none()) x0["h_shelf"] = py_float(kv0);
    nb::object rp0 = entry.attr("rp_initial_m");
    if (contains(params, nb::str("rp")) && !rp0.is_none()) x0["rp"] = py_float(rp0);
  }
  if (contains(params, nb::str("h_shelf")) && contains(params, nb::str("rp")) &&
      observations.attr("valvetest").is_none())
    kb::warn(kc::kIdentifiabilityWarning);

  nb::list names;
  // Taken from param_space and not from params, so repeated names are already gone and the order
  // matches the rows of the covariance.
  for (auto [k, v] : param_space) names.append(k);
  nb::dict domain_md;
  for (auto [k, v] : param_space) {
    // The bounds are stored as lists whether they came in as tuples or lists, so the metadata has
    // one form.
    domain_md[k] = kb::as_list(v);
  }
  nb::object dict_type = nb::module_::import_("builtins").attr("dict");

  nb::dict kw;
  nb::dict md;
  md["params"] = names;
  md["domain"] = domain_md;
  md["from_excipient"] = from_excipient;
  if (meth == kc::FitMethod::Bayesian) {
    nb::object res = collaborator("calibrate_bayesian")(observations, base_config, param_space, "n_samples"_a = n_samples,
                                                "seed"_a = seed, "sigma_T"_a = sigma_T,
                                                "sigma_m_rel"_a = sigma_m_rel, "coarse"_a = coarse);
    nb::object posterior = res.attr("posterior_samples");
    nb::list columns;
    // Stacks the columns in the order of names, so that row i of the covariance computed below
    // belongs to names[i].
    for (nb::handle name : names) columns.append(get_item(posterior, name));
    nb::object samples = np().attr("asarray")(np().attr("column_stack")(columns), "dtype"_a = "float64");
    nb::object cov;
    // np.cov expects variables in rows, hence the transpose. For a single variable it returns a
    // 0-d array, which standard_errors could not index at (0, 0), so that case builds a 1 × 1
    // matrix from the variance.
    if (nb::len(names) >= 2) {
      cov = np().attr("asarray")(np().attr("cov")(samples.attr("T")), "dtype"_a = "float64");
    } else {
      cov = kb::to_numpy_2d({kb::to_float(np().attr("var")(samples))}, 1, 1);
    }
    nb::object res_md = res.attr("metadata");
    // Calling dict makes a shallow copy, so adding or removing keys in this record leaves the
    // posterior's own record unchanged.
    kw["best_params"] = dict_type(res.attr("best_params"));
    kw["covariance"] = cov;
    kw["stderr"] = standard_errors(cov, names);
    kw["credible_intervals"] = dict_type(res.attr("credible_intervals"));
    // The norm of the least-squares fit at the posterior mode; NaN when the posterior does not carry it.
    kw["residual_norm"] = nb::float_(mapping_get(res_md, "residual_norm", nb::float_(std::nan(""))));
    // The fallback values matter when a replaced calibrate_bayesian returns metadata without these
    // keys; the one in this module sets both.
    kw["r2_T"] = mapping_get(res_md, "r2_T", nb::float_(0.0));
    kw["r2_m"] = mapping_get(res_md, "r2_m", nb::float_(0.0));
    kw["method"] = "bayesian";
    kw["posterior_samples"] = posterior;
    md["n_samples"] = mapping_get(res_md, "n_samples", nb::int_(n_samples));
    md["seed"] = seed;
    md["success"] = mapping_get(res_md, "success", nb::none());
  } else {
    nb::object ls = collaborator("calibrate")(observations, base_config, param_space, "sigma_T"_a = sigma_T,
                                      "sigma_m_rel"_a = sigma_m_rel, "coarse"_a = coarse,
                                      "x0"_a = nb::len(x0) > 0 ? nb::object(x0) : nb::none());
    // The matrix may be all NaN when the fit could not determine a covariance; the standard errors
    // are then NaN while the fitted values are still returned.
    nb::object cov = np().attr("asarray")(ls.attr("cov"), "dtype"_a = "float64");
    nb::object ls_md = ls.attr("metadata");
    kw["best_params"] = dict_type(ls.attr("best_params"));
    kw["covariance"] = cov;
    kw["stderr"] = standard_errors(cov, names);
    // Least squares draws no samples, so there are no percentile intervals to report, and
    // posterior_samples keeps its default of None.
    kw["credible_intervals"] = nb::none();
    kw["residual_norm"] = nb::float_(np().attr("linalg").attr("norm")(ls.attr("residuals")));
    kw["r2_T"] = ls.attr("r2_T");
    kw["r2_m"] = ls.attr("r2_m");
    kw["method"] = "lsq";
    md["n_evals"] = mapping_get(ls_md, "n_evals", nb::none());
    md["success"] = mapping_get(ls_md, "success", nb::none());
    md["sigma_T_eff_C"] = mapping_get(ls_md, "sigma_T_eff_C", nb::none());
  }
  kw["metadata"] = md;
  return fit_record->make_kw(kw);
}

// ------------------------------------------------------------ synthetic observations

nb::object coarse_run(nb::handle true_config) {
  // Uses the same coarse settings as a fit with coarse=True, so noise-free synthetic data can be
  // matched by the fitted model without a difference in discretisation. The copy leaves the
  // caller's configuration as it was.
  nb::object base = true_config.attr("model_copy")("deep"_a = true);
  base.attr("n_nodes") = kCoarseNodes;
  base.attr("dt_max") = kCoarseDtMax;
  silence_loggers();
  return run_process_model(base);
}

// Called before a time grid is laid out, since the observation window scales with this value and
// would be meaningless without a positive end.
double primary_end(nb::handle result) {
  return kc::primary_drying_end(kb::to_float(result.attr("primary_drying_end_time")));
}

nb::object synthetic_observations(nb::handle true_config, nb::handle n_points_h, nb::handle start_h,
                                  nb::handle end_h) {
  const long long n_points = kb::to_int(n_points_h, "n_points");
  // The size is checked before the model run, so an impossible request fails without the cost of a
  // simulation.
  kc::check_observation_count(n_points);
  const double start_fraction = kb::to_float(start_h);
  const double end_fraction = kb::to_float(end_h);
  nb::object result = coarse_run(true_config);
  const double tp = primary_end(result);
  // The times are evenly spaced inside primary drying: with an end at 10000 s, fractions 0.15 and
  // 0.85 and 8 points, they run from 1500 s to 8500 s in steps of 1000 s.
  const auto t = kc::observation_times(tp, start_fraction, end_fraction, static_cast<long>(n_points));
  ModelRun s = sample_run(result, t);
  nb::dict kw;
  kw["t"] = kb::to_numpy(std::span<const double>(t));
  kw["T_product_meas"] = kb::to_numpy(std::move(s.T_front));
  kw["sublimation_rate_meas"] = kb::to_numpy(std::move(s.m_dot));
  return data_record->make_kw(kw);
}

nb::object synthetic_multivial_observations(nb::handle true_config, nb::handle n_vials_h, nb::handle n_points_h,
                                            nb::handle noise_h, nb::handle seed_h) {
  const long long n_vials = kb::to_int(n_vials_h, "n_vials");
  const long long n_points = kb::to_int(n_points_h, "n_points");
  kc::check_multivial_counts(n_vials, n_points);
  const double noise_C = kb::to_float(noise_h);
  nb::object seed = optional_int(seed_h, "seed");
  // Created before the model run, so a seed that NumPy refuses raises its error before the
  // simulation is paid for.
  nb::object rng = np().attr("random").attr("default_rng")(seed);
  nb::object result = coarse_run(true_config);
  const double tp = primary_end(result);
  const auto t = kc::multivial_times(tp, static_cast<long>(n_points));
  ModelRun s = sample_run(result, t);
  // One row of draws per vial and one column per time. With 8 vials and 10 points there are 80
  // values, and vial i at time j uses entry 10·i + j.
  const auto z = kb::to_vector(rng.attr("standard_normal")(nb::make_tuple(n_vials, n_points)));
  kc::VialTemperatures v = kc::noisy_vial_temperatures(s.T_front, z, n_vials, noise_C);
  // The data vector is moved out while rows and cols are plain numbers, so reading them in the
  // same call does not depend on the order of evaluation.
  nb::object vial_T = kb::to_numpy_2d(std::move(v.T), v.rows, v.cols);
  nb::object m_clean = kb::to_numpy(std::move(s.m_dot));
  nb::dict kw;
  kw["t"] = kb::to_numpy(std::span<const double>(t));
  // Averages across the vials for each time, so the reported temperature still carries some noise,
  // less than that of a single vial by a factor of √n_vials on average.
  kw["T_product_meas"] = np().attr("mean")(vial_T, "axis"_a = 0);
  kw["sublimation_rate_meas"] = m_clean;
  kw["vial_T_product"] = vial_T;
  // Noise is added to the temperatures alone; the flux rows are identical copies of the clean
  // series, one per vial.
  kw["vial_sublimation_rate"] = np().attr("tile")(m_clean, nb::make_tuple(n_vials, 1));
  return data_record->make_kw(kw);
}

nb::object synthetic_pressure_rise(nb::handle true_config, nb::handle t_start_h, nb::handle t_window_h,
                                   nb::handle n_vials_h) {
  // An optional separates a missing start from a start of 0, so an explicit 0.0 is used as given.
  const std::optional<double> t_start =
      t_start_h.is_none() ? std::nullopt : std::optional<double>(kb::to_float(t_start_h, "t_start"));
  const double t_window = kb::to_float(t_window_h);
  const long long n_vials = kb::to_int(n_vials_h, "n_vials");
  nb::object result = coarse_run(true_config);
  // Without a given start the rise begins half-way through primary drying: an end at 20000 s puts
  // it at 10000 s.
  const double t0 = t_start ? *t_start : kc::pressure_rise_start(kb::to_float(result.attr("primary_drying_end_time")));
  return collaborator("simulate_pressure_rise")(result, t0, "t_window"_a = t_window, "n_vials"_a = n_vials);
}

// ------------------------------------------------------------ the fit summary

nb::dict fit_to_dict(nb::handle rec) {
  nb::dict d;
  d["method"] = rec.attr("method");
  d["best_params"] = kc::rounded_values(rec.attr("best_params"), 6);
  d["stderr"] = kc::rounded_values(rec.attr("stderr"), 6);
  nb::object ci = rec.attr("credible_intervals");
  d["credible_intervals"] = ci.is_none() ? nb::object(nb::none()) : nb::object(kc::rounded_intervals(ci, 6));
  nb::list cov;
  for (nb::handle row : rec.attr("covariance")) {
    nb::list r;
    // Variances of small parameters are smaller still, so the covariance keeps 8 digits where the
    // other values keep 6.
    for (nb::handle v : row) r.append(rounded(v, 8));
    cov.append(r);
  }
  d["covariance"] = cov;
  d["residual_norm"] = rounded(rec.attr("residual_norm"), 6);
  d["r2_T"] = rounded(rec.attr("r2_T"), 6);
  d["r2_m"] = rounded(rec.attr("r2_m"), 6);
  d["metadata"] = rec.attr("metadata");
  return d;
}

}  // namespace

NB_MODULE(calibration, m) {
  // Runs first, because the lookups made through collaborator later on depend on this module.
  kb::init_module(m, "Calibration of the freeze-drying process model against observed product temperature, "
                  "sublimation flux and pressure-rise curves.", collaborator);

  m.attr("logging") = nb::module_::import_("logging");
  m.attr("warnings") = nb::module_::import_("warnings");
  kb::import_into(m, "dataclasses", {"dataclass", "field"});
  kb::import_into(m, "typing", {"Any"});
  m.attr("np") = kb::numpy();
  // Importing the submodule makes optimize available as an attribute of the scipy package;
  // calibrate reaches least_squares through that attribute, and importing scipy alone is not
  // certain to provide it.
  nb::module_::import_("scipy.optimize");
  m.attr("scipy") = nb::module_::import_("scipy");
  kb::import_into(m, "numpy.typing", {"NDArray"});
  kb::import_into(m, "kelvane.config.pharma_schemas", {"LyophilizationInput", "LyophilizationResult"});
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.models", {"LyophilizationModel"});
  kb::import_into(m, "kelvane.suites.pharma.lyophilization.valvetest", {"ValvetestCurve", "simulate_pressure_rise"});

  m.attr("_SILENCED_LOGGERS") =
      nb::make_tuple("kelvane.core.stefan_front", "kelvane.suites.pharma.lyophilization.models");
  // Maps each fitting name to the input field it sets; check_supported accepts exactly these keys.
  // A new parameter needs an entry here, and one in the default domain if fit_lyo is to fit it
  // without bounds from the caller.
  nb::dict fields;
  fields["h_shelf"] = "h_shelf";
  fields["rp"] = "dried_layer_pore_radius";
  fields["contact_fraction"] = "contact_fraction";
  fields["gap_distance"] = "gap_distance";
  fields["desorption_A"] = "desorption_A";
  fields["desorption_Ea"] = "desorption_Ea";
  m.attr("_PARAM_FIELDS") = fields;

  // The three optional fields default to None, so a data set without a pressure curve or per-vial
  // rows can leave them out; residuals and calibrate test for None to skip those parts.
  data_record = new kb::RecordBase("CalibrationData", kModule);
  data_record->py_field("t", "NDArray[np.float64]")
      .py_field("T_product_meas", "NDArray[np.float64]")
      .py_field("sublimation_rate_meas", "NDArray[np.float64]")
      .py_field("valvetest", "ValvetestCurve | None", kb::value(nb::none()))
      .py_field("vial_T_product", "NDArray[np.float64] | None", kb::value(nb::none()))
      .py_field("vial_sublimation_rate", "NDArray[np.float64] | None", kb::value(nb::none()));
  data_record->build(m);
  lsq_record = new kb::RecordBase("CalibrationResult", kModule);
  lsq_record->py_field("best_params", "dict[str, float]")
      .py_field("residuals", "NDArray[np.float64]")
      .py_field("r2_T", "float")
      .py_field("r2_m", "float")
      .py_field("cov", "NDArray[np.float64]")
      .py_field("metadata", "dict[str, Any]", kb::new_dict());
  lsq_record->build(m);

  kb::def_function(m, "_silence_loggers", "", [] { silence_loggers(); }, nb::dict(),
                   "Raise the front-solver and process-model loggers to CRITICAL.");
  kb::def_function(m, "_apply_params", "base, params, names",
                   [](nb::handle base, nb::handle params, nb::handle names) {
                     return apply_params(base, params, names);
                   },
                   nb::dict(), "A deep copy of `base` with each value of `params` written into its field.");
  kb::def_function(m, "_run_model", "base, params, names, obs",
                   [](nb::handle base, nb::handle params, nb::handle names, nb::handle obs) {
                     nb::object inp = apply_params(base, params, names);
                     silence_loggers();
                     nb::object result = run_process_model(inp);
                     // Unlike run_model, this takes the observation record itself and reads its
                     // times, and it hands back the full model result as a third value.
                     ModelRun s = sample_run(result, kb::to_vector(obs.attr("t")));
                     return nb::make_tuple(kb::to_numpy(std::move(s.T_front)), kb::to_numpy(std::move(s.m_dot)),
                                           s.result);
                   },
                   nb::dict(),
                   "Run the process model with `params` applied; front temperature and sublimation flux at "
                   "the observation times, and the model result.");
  kb::def_function(m, "calibrate",
                   "observations: CalibrationData, base_config: LyophilizationInput, param_space: dict[str, "
                   "tuple[float, float]] | dict[str, tuple[int, int]] | dict[str, list[float]] | dict[str, list[int]], sigma_T: float = 1.0, sigma_m_rel: float = 0.2, rtol: float = 1e-06, "
                   "atol: float = 1e-09, coarse: bool = True, "
                   "x0: Optional[dict[str, float]] = None -> CalibrationResult",
                   &calibrate, nb::dict(),
                   "Fit the parameters of `param_space` (name -> (lo, hi)) by bounded weighted least squares.\n\n"
                   "The residuals are the model's front temperature minus the measured product temperature, "
                   "divided by sigma_T (°C; with several per-vial temperature rows, by the root of sigma_T² "
                   "plus the mean across-vial variance), and the model's sublimation flux minus the measured "
                   "one, divided by sigma_m_rel (dimensionless) times the largest absolute measured flux "
                   "(kg/(m²·s)). rtol is the solver's step and cost tolerance, atol its gradient tolerance; "
                   "coarse runs the model on 12 nodes with a 120 s maximum step; x0 maps parameter names to "
                   "start values (others start at the middle of their bounds).\n\n"
                   "Returns a CalibrationResult: best_params (name -> fitted value, in the units of the input "
                   "field the name sets), residuals (the normalised residual vector at the optimum), r2_T and "
                   "r2_m (R² of the temperature and flux channels), cov (parameter covariance in the order of "
                   "param_space) and metadata with 'n_evals', 'success', 'sigma_T_C', 'sigma_T_eff_C' (°C), "
                   "'sigma_m_rel' and 'n_parameters'.");
  kb::def_function(m, "synthetic_multivial_observations",
                   "true_config: LyophilizationInput, n_vials: int = 8, n_points: int = 10, noise_C: float = 1.0, "
                   "seed: Optional[int] = None -> CalibrationData", &synthetic_multivial_observations,
                   nb::dict(), "Per-vial observations with Gaussian temperature noise, and their vial mean.");
  kb::def_function(m, "synthetic_pressure_rise", "true_config: LyophilizationInput, t_start: Optional[float] = None, t_window: float = 30.0, "
                                                 "n_vials: int = 1000 -> ValvetestCurve",
                   &synthetic_pressure_rise, nb::dict(),
                   "A pressure-rise curve simulated on a coarse run of `true_config`.");
  kb::def_function(m, "synthetic_observations",
                   "true_config: LyophilizationInput, n_points: int = 10, t_start_fraction: float = 0.15, "
                   "t_end_fraction: float = 0.85 -> CalibrationData", &synthetic_observations,
                   nb::dict(), "Noise-free observations inside primary drying of a coarse run of `true_config`.");

  bayes_record = new kb::RecordBase("BayesianCalibrationResult", kModule);
  bayes_record->py_field("posterior_samples", "dict[str, NDArray[np.float64]]")
      .py_field("credible_intervals", "dict[str, tuple[float, float]]")
      .py_field("best_params", "dict[str, float]")
      .py_field("corr_matrix", "NDArray[np.float64]")
      .py_field("metadata", "dict[str, Any]", kb::new_dict());
  bayes_record->build(m);
  kb::def_function(m, "calibrate_bayesian",
                   "observations: CalibrationData, base_config: LyophilizationInput, param_space: dict[str, "
                   "tuple[float, float]] | dict[str, tuple[int, int]] | dict[str, list[float]] | dict[str, list[int]], n_samples: int = 500, seed: Optional[int] = None, sigma_T: float = 1.0, "
                   "sigma_m_rel: float = 0.2, coarse: bool = True -> BayesianCalibrationResult",
                   &calibrate_bayesian, nb::dict(),
                   "Laplace posterior around the least-squares optimum, sampled inside the bounds.\n\n"
                   "Runs calibrate with sigma_T (°C, the temperature-channel noise scale), sigma_m_rel "
                   "(dimensionless, the flux-channel noise scale as a fraction of the largest absolute measured "
                   "flux) and coarse, then draws from the normal distribution of its optimum and covariance "
                   "(a diagonal of a quarter of each bound range when the covariance is not finite) with "
                   "numpy's default_rng(seed), keeping the draws inside every bound, until n_samples are kept "
                   "(at most 200 batches).\n\n"
                   "Returns a BayesianCalibrationResult: posterior_samples (name -> array of the kept draws), "
                   "credible_intervals (name -> 2.5 and 97.5 percentiles), best_params (the least-squares "
                   "optimum), corr_matrix (correlations of the samples in the order of param_space) and "
                   "metadata with 'method' ('laplace'), 'n_samples', 'seed', 'n_evals', 'r2_T', 'r2_m', 'names', "
                   "and the optimum's 'success' and 'residual_norm'.");

  fit_record = new kb::RecordBase("CalibrationFitResult", kModule);
  fit_record->py_field("best_params", "dict[str, float]")
      .py_field("covariance", "NDArray[np.float64]")
      .py_field("stderr", "dict[str, float]")
      .py_field("credible_intervals", "dict[str, tuple[float, float]] | None")
      .py_field("residual_norm", "float")
      .py_field("r2_T", "float")
      .py_field("r2_m", "float")
      .py_field("method", "str")
      .py_field("posterior_samples", "dict[str, NDArray[np.float64]] | None", kb::value(nb::none()))
      .py_field("metadata", "dict[str, Any]", kb::new_dict());
  // Registered on the record before build is called, together with its fields.
  fit_record->def("to_dict", "self -> dict[str, Any]", [](nb::handle rec) { return fit_to_dict(rec); },
                  "A JSON-ready summary: values rounded to 6 (covariance 8) digits, intervals as lists.");
  fit_record->build(m);

  nb::dict domain;
  // Exposes the native bounds table as a Python dict of (lo, hi) tuples. fit_lyo reads this module
  // attribute and not the native table, so a changed entry applies to later calls.
  for (const auto& [name, lo, hi] : kc::default_domain()) domain[name] = nb::make_tuple(lo, hi);
  m.attr("_DEFAULT_DOMAIN") = domain;

  kb::def_function(m, "fit_lyo",
                   "observations: CalibrationData, base_config: LyophilizationInput, *, "
                   "params: tuple[str, ...] = ('h_shelf',), domain: Optional[dict[str, tuple[float, "
                   "float]] | dict[str, tuple[int, int]] | dict[str, list[float]] | dict[str, list[int]]] = None, from_excipient: Optional[str] = None, method: Literal[\"lsq\", "
                   "\"bayesian\"] = 'lsq', n_samples: int = 500, seed: Optional[int] = None, sigma_T: float = 1.0, "
                   "sigma_m_rel: float = 0.2, coarse: bool = True -> CalibrationFitResult",
                   &fit_lyo, nb::dict(),
                   "Fit process-model parameters by least squares ('lsq') or a Laplace posterior ('bayesian').");

  // Names the public interface; the helpers and tables with a leading underscore stay reachable as
  // attributes but are left out of a star import.
  kb::set_all(m, {"CalibrationData", "CalibrationResult", "BayesianCalibrationResult", "CalibrationFitResult",
                  "calibrate", "calibrate_bayesian", "fit_lyo", "synthetic_observations",
                  "synthetic_pressure_rise", "synthetic_multivial_observations"});
}
