// Python face of the Morris and Sobol analyses: draws come from
// numpy.random.default_rng(seed), the model is a Python callable of a dict.
#include <nanobind/stl/string.h>

#include <cmath>

#include "analysis/sensitivity/sensitivity.hpp"
#include "bind/bind.hpp"
#include "bind/py_ops.hpp"
#include "bind/gc.hpp"
#include "bind/import_name.hpp"
#include "bind/members.hpp"
#include "common/range.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ks = kv::sensitivity;

namespace {

struct MorrisOut {
  nb::object rankings, mu_star, mu, sigma;
  long long n_evaluations = 0;
  kv::RowMatrix elementary_effects;
  nb::object metadata;
};
struct SobolOut {
  nb::object S1, ST;
  long long n_evaluations = 0;
  double variance = 0.0;
  nb::object metadata;
};
kb::Record<MorrisOut>* morris_record = nullptr;
kb::Record<SobolOut>* sobol_record = nullptr;

std::vector<std::int64_t> int_array(nb::handle obj) {
  nb::object arr = kb::numpy().attr("ascontiguousarray")(obj, "int64");
  auto nd = nb::cast<nb::ndarray<const std::int64_t, nb::c_contig, nb::device::cpu>>(arr);
  return std::vector<std::int64_t>(nd.data(), nd.data() + nd.size());
}

// The one rule for a bound, "Bounds for '{name}' must be a pair (low, high); got {what}.", as a
// TypeError: `what` says what came instead ("3 values", "dict", "an array of shape (2, 1)",
// "str for high").
[[noreturn]] void refuse_bound(const std::string& name, const std::string& what) {
  throw kv::TypeError("Bounds for '" + name + "' must be a pair (low, high); got " + what + ".");
}

// One end of a bound by the float protocol; what it refuses (text, a complex, a nested sequence)
// is the bound rule's TypeError naming the end, and any other error of a conversion passes.
double bound_end(nb::handle pair, Py_ssize_t i, const std::string& name) {
  nb::object end = kb::item_at(pair, i);
  try {
    return kb::to_float(end);
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_TypeError)) throw;
  }
  refuse_bound(name, kb::py_type_name(end) + (i == 0 ? " for low" : " for high"));
}

// The bounds of both analyses, name -> (low, high) in the mapping's order. A bound is a
// sequence of exactly two numbers (a tuple, a list, a 1-D array); anything else is the bound
// rule's TypeError naming the parameter, a pair out of order or not finite a ValueError.
ks::Bounds parse_bounds(nb::handle bounds) {
  ks::Bounds b;
  nb::object items = bounds.attr("items")();
  const nb::object ndarray = kb::numpy().attr("ndarray");
  for (nb::handle item : items) {
    nb::handle key = item[0], pair = item[1];
    std::string name = kb::py_str(key);
    const int is_array = PyObject_IsInstance(pair.ptr(), ndarray.ptr());
    if (is_array < 0) throw nb::python_error();
    if (is_array && nb::cast<long>(pair.attr("ndim")) != 1)
      refuse_bound(name, "an array of shape " + kb::py_str(pair.attr("shape")));
    const Py_ssize_t size = kb::sequence_length(pair);
    if (size != 2)
      refuse_bound(name, size < 0 ? kb::py_type_name(pair)
                                  : std::to_string(size) + (size == 1 ? " value" : " values"));
    const double lo = bound_end(pair, 0, name), hi = bound_end(pair, 1, name);
    if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi))
      throw kv::ValueError(kv::text::format_msg("Bounds for '{}' must satisfy low < high; got ({}, {}).", name, lo, hi));
    b.names.push_back(name);
    b.low.push_back(lo);
    b.high.push_back(hi);
  }
  if (b.names.empty()) throw kv::ValueError("bounds must declare at least one parameter.");
  return b;
}

nb::object parse_seed(nb::handle seed) {
  if (seed.is_none()) return nb::none();
  return nb::int_(kb::to_int(seed, "seed"));
}

// Shared state of both analyses: the model, the bounds and the evaluation plan.
struct Analysis {
  nb::object model, seed;
  ks::Bounds bounds;
  ks::Plan plan;

  Analysis(nb::handle model_, nb::handle bounds_, nb::handle seed_) {
    if (!PyCallable_Check(model_.ptr()))
      throw kv::TypeError("model must be callable; got " + kb::py_type_name(model_) + ".");
    model = nb::borrow(model_);
    bounds = parse_bounds(bounds_);
    seed = parse_seed(seed_);
  }
  nb::dict point(std::size_t row) const {
    nb::dict d;
    for (std::size_t i = 0; i < plan.k; ++i) d[bounds.names[i].c_str()] = plan.points[row * plan.k + i];
    return d;
  }
  nb::list samples() const {
    nb::list out;
    for (std::size_t j = 0; j < plan.size(); ++j) out.append(point(j));
    return out;
  }
  std::vector<double> evaluate() const {
    std::vector<double> y(plan.size());
    for (std::size_t j = 0; j < plan.size(); ++j) {
      nb::object r = model(point(j));
      PyObject* f = PyNumber_Float(r.ptr());
      if (!f) throw nb::python_error();
      y[j] = PyFloat_AS_DOUBLE(f);
      Py_DECREF(f);
    }
    return y;
  }
  nb::dict bounds_dict() const {
    nb::dict d;
    for (std::size_t i = 0; i < bounds.names.size(); ++i)
      d[bounds.names[i].c_str()] = nb::make_tuple(bounds.low[i], bounds.high[i]);
    return d;
  }
};

struct Morris : Analysis {
  int r, p;
  ks::MorrisDraws draws;
  Morris(nb::handle model_, nb::handle bounds_, nb::handle n_traj, nb::handle seed_, nb::handle levels)
      : Analysis(model_, bounds_, seed_) {
    const long long rr = kb::to_int(n_traj, "n_trajectories");
    const long long pp = kb::to_int(levels, "num_levels");
    kv::require_at_least(rr, "n_trajectories", 1);
    if (pp < 2 || pp % 2) throw kv::ValueError("num_levels must be an even integer >= 2; got " + std::to_string(pp) + ".");
    r = static_cast<int>(rr);
    p = static_cast<int>(pp);
    const std::size_t k = bounds.names.size();
    nb::object rng = kb::numpy().attr("random").attr("default_rng")(seed);
    nb::tuple shape = nb::make_tuple(r, k);
    draws.base = int_array(rng.attr("integers")(0, p / 2, "size"_a = shape));
    draws.direction = int_array(rng.attr("integers")(0, 2, "size"_a = shape));
    for (auto& d : draws.direction) d = d * 2 - 1;
    for (int t = 0; t < r; ++t) {
      auto perm = int_array(rng.attr("permutation")(k));
      draws.permutation.insert(draws.permutation.end(), perm.begin(), perm.end());
    }
    plan = ks::morris_plan(bounds, r, p, draws);
  }
  nb::object analyze() const {
    const auto y = evaluate();
    const auto e = ks::morris_estimates(bounds, r, p, draws, y);
    const std::size_t k = bounds.names.size();
    MorrisOut out;
    nb::list rankings;
    for (auto i : e.ranking) rankings.append(nb::make_tuple(bounds.names[i], e.mu_star[i]));
    nb::dict mu_star, mu, sigma;
    for (std::size_t i = 0; i < k; ++i) {
      mu_star[bounds.names[i].c_str()] = e.mu_star[i];
      mu[bounds.names[i].c_str()] = e.mu[i];
      sigma[bounds.names[i].c_str()] = e.sigma[i];
    }
    out.rankings = rankings;
    out.mu_star = mu_star;
    out.mu = mu;
    out.sigma = sigma;
    out.n_evaluations = static_cast<long long>(y.size());
    out.elementary_effects.rows = r;
    out.elementary_effects.cols = k;
    out.elementary_effects.data = e.effects;
    nb::dict md;
    md["num_levels"] = p;
    md["delta"] = p / (2.0 * (p - 1));
    md["n_trajectories"] = r;
    md["seed"] = seed;
    out.metadata = md;
    return morris_record->to_py(out);
  }
};

struct Sobol : Analysis {
  std::size_t n, n_boot;
  double confidence;
  std::vector<std::int64_t> boot;
  Sobol(nb::handle model_, nb::handle bounds_, nb::handle n_samples, nb::handle seed_, nb::handle n_bootstrap,
        nb::handle conf)
      : Analysis(model_, bounds_, seed_) {
    const long long nn = kb::to_int(n_samples, "n_samples");
    const long long nb_ = kb::to_int(n_bootstrap, "n_bootstrap");
    confidence = kb::to_float(conf, "confidence");
    kv::require_at_least(nn, "n_samples", 2);
    kv::require_at_least(nb_, "n_bootstrap", 2);
    kv::require_in_interval(confidence, "confidence", kv::open(0.0, 1.0));
    n = static_cast<std::size_t>(nn);
    n_boot = static_cast<std::size_t>(nb_);
    const std::size_t k = bounds.names.size();
    nb::object rng = kb::numpy().attr("random").attr("default_rng")(seed);
    auto u = kb::to_vector(rng.attr("random")(nb::make_tuple(n, 2 * k)));
    boot = int_array(rng.attr("integers")(0, n, "size"_a = nb::make_tuple(n_boot, n)));
    plan = ks::sobol_plan(bounds, n, u);
  }
  nb::object analyze() const {
    const auto y = evaluate();
    const std::size_t k = bounds.names.size();
    const auto e = ks::sobol_estimates(k, n, y, boot, n_boot, confidence);
    SobolOut out;
    nb::dict s1, st;
    for (std::size_t i = 0; i < k; ++i) {
      s1[bounds.names[i].c_str()] = nb::make_tuple(e.s1[i], e.s1_half[i]);
      st[bounds.names[i].c_str()] = nb::make_tuple(e.st[i], e.st_half[i]);
    }
    out.S1 = s1;
    out.ST = st;
    out.n_evaluations = static_cast<long long>(y.size());
    out.variance = e.variance;
    nb::dict md;
    md["n_samples"] = n;
    md["n_bootstrap"] = n_boot;
    md["confidence"] = confidence;
    md["seed"] = seed;
    out.metadata = md;
    return sobol_record->to_py(out);
  }
};

// Cyclic garbage collection: the model callable may refer back to its analysis (a bound
// method of an object that keeps the analysis).
int analysis_visit(const Analysis& a, visitproc visit, void* arg) {
  Py_VISIT(a.model.ptr());
  Py_VISIT(a.seed.ptr());
  return 0;
}

void analysis_clear(Analysis& a) {
  a.model.reset();
  a.seed.reset();
}

template <class A>
using AnalysisGc = kb::GcSlots<A, &analysis_visit, &analysis_clear>;

// The members both analyses share: the plan, the model, the bounds and the seed.
template <class A>
kb::Members<A> analysis_members(nb::handle cls) {
  kb::Members<A> members(cls);
  members.def_prop_ro("samples", "list[dict[str, float]]", &A::samples,
                      "The evaluation plan: one dict per model call, in call order.")
      .def_prop_ro("model", "Callable[[dict[str, float]], float]", [](const A& a) { return a.model; },
                   "The model callable, called with one dict of parameter values per point.")
      .def_prop_ro("bounds", "dict[str, tuple[float, float]]", &A::bounds_dict,
                   "A new dict name -> (lo, hi) of the bounds, in declaration order.")
      .def_prop_ro("seed", "Optional[int]", [](const A& a) { return a.seed; }, "The seed of the plan's draws.");
  return members;
}

}  // namespace

NB_MODULE(sensitivity, m) {
  kb::init_module(m, "Morris screening and Sobol indices of a model over box bounds.");
  constexpr const char* mod = "kelvane.analysis.sensitivity";

  morris_record = new kb::Record<MorrisOut>("MorrisResult", mod);
  morris_record->field("rankings", &MorrisOut::rankings, "list[tuple[str, float]]")
      .field("mu_star", &MorrisOut::mu_star, "dict[str, float]")
      .field("mu", &MorrisOut::mu, "dict[str, float]")
      .field("sigma", &MorrisOut::sigma, "dict[str, float]")
      .field("n_evaluations", &MorrisOut::n_evaluations, "int")
      .field("elementary_effects", &MorrisOut::elementary_effects, "NDArray[np.float64]")
      .field("metadata", &MorrisOut::metadata, "dict[str, Any]", kb::new_dict());
  morris_record->build(m);
  sobol_record = new kb::Record<SobolOut>("SobolResult", mod);
  sobol_record->field("S1", &SobolOut::S1, "dict[str, tuple[float, float]]")
      .field("ST", &SobolOut::ST, "dict[str, tuple[float, float]]")
      .field("n_evaluations", &SobolOut::n_evaluations, "int")
      .field("variance", &SobolOut::variance, "float")
      .field("metadata", &SobolOut::metadata, "dict[str, Any]", kb::new_dict());
  sobol_record->build(m);

  kb::NativeClass<Morris> morris(m, "MorrisSensitivity",
                            "Morris elementary effects over r trajectories on a p-level grid; the plan is drawn at "
                            "construction from numpy.random.default_rng(seed).",
                            nb::type_slots(AnalysisGc<Morris>::slots));
  morris.def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(), "model"_a, "bounds"_a,
             "n_trajectories"_a = 10, "seed"_a.none() = nb::none(), "num_levels"_a = 4,
             nb::sig("def __init__(self, model: collections.abc.Callable[[dict[str, float]], float], "
                     "bounds: Mapping[str, tuple[float, float] | Sequence[float] | NumberArray], n_trajectories: int = 10, "
                     "seed: int | None = None, num_levels: int = 4) -> None"),
             "The Morris plan for model(params) over bounds (name -> (lo, hi)).");
  analysis_members<Morris>(morris)
      .signature("model: Callable[[dict[str, float]], float], "
                 "bounds: Mapping[str, tuple[float, float] | Sequence[float] | NumberArray], "
                 "n_trajectories: int = 10, seed: Optional[int] = None, num_levels: int = 4")
      .def_prop_ro("n_trajectories", "int", [](const Morris& a) { return a.r; }, "Number of trajectories r.")
      .def_prop_ro("num_levels", "int", [](const Morris& a) { return a.p; }, "Number of grid levels p.")
      .def("analyze", "self -> MorrisResult", &Morris::analyze,
           "Evaluates the plan in order and returns a MorrisResult.");

  kb::NativeClass<Sobol> sobol(m, "SobolSensitivity",
                          "Sobol first-order and total indices from a Saltelli design with bootstrap half-widths; "
                          "the plan is drawn at construction from numpy.random.default_rng(seed).",
                          nb::type_slots(AnalysisGc<Sobol>::slots));
  sobol.def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(), "model"_a, "bounds"_a,
            "n_samples"_a = 32, "seed"_a.none() = nb::none(), "n_bootstrap"_a = 100, "confidence"_a = 0.95,
            nb::sig("def __init__(self, model: collections.abc.Callable[[dict[str, float]], float], "
                    "bounds: Mapping[str, tuple[float, float] | Sequence[float] | NumberArray], n_samples: int = 32, "
                    "seed: int | None = None, n_bootstrap: int = 100, confidence: float = 0.95) -> None"),
            "The Saltelli plan for model(params) over bounds (name -> (lo, hi)).");
  analysis_members<Sobol>(sobol)
      .signature("model: Callable[[dict[str, float]], float], "
                 "bounds: Mapping[str, tuple[float, float] | Sequence[float] | NumberArray], "
                 "n_samples: int = 32, seed: Optional[int] = None, n_bootstrap: int = 100, confidence: float = 0.95")
      .def_prop_ro("n_samples", "int", [](const Sobol& a) { return static_cast<long long>(a.n); },
                   "Base sample size N of the Saltelli design.")
      .def("analyze", "self -> SobolResult", &Sobol::analyze,
           "Evaluates the plan in order and returns a SobolResult.");
}
