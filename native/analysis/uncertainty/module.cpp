// Python face of the parameter distributions.
#include <nanobind/stl/string.h>

#include "analysis/uncertainty/uncertainty.hpp"
#include "bind/bind.hpp"
#include "bind/elementwise.hpp"
#include "bind/gc.hpp"
#include "bind/import_name.hpp"
#include "bind/members.hpp"
#include "bind/py_ops.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace ku = kv::uncertainty;

namespace {

// The distribution and the parameters it was made with, in their order. The dict is the
// object's own: callers get copies, so what repr, == and to_dict report is what ppf and sample use.
struct PyDistribution {
  // Carries the parameters together with the regime and constants that the ku factories worked
  // out, so ppf, cdf and pdf read it without set-up work and without touching `params`.
  ku::Distribution d;
  // Filled by make() with Python floats taken from `d`. It turns null only through
  // distribution_clear, so code that reads it tests is_valid() first.
  nb::dict params;
};

// A shallow copy is enough, because the values make() stores are immutable floats.
nb::dict params_copy(const PyDistribution& p) {
  if (!p.params.is_valid()) return nb::dict();  // cleared by the collector
  // PyDict_Copy returns a new reference, or null with a Python error set. Hence the throw below,
  // and steal rather than borrow, which would leak one reference.
  PyObject* copy = PyDict_Copy(p.params.ptr());
  if (!copy) throw nb::python_error();
  return nb::steal<nb::dict>(copy);
}

// Cyclic garbage collection of the parameter dict.
int distribution_visit(const PyDistribution& p, visitproc visit, void* arg) {
  // The macro relies on the parameter names `visit` and `arg`, skips a null pointer, and returns
  // from this function at once if the visitor gives a non-zero result.
  Py_VISIT(p.params.ptr());
  return 0;
}
// Leaves `params` null rather than empty. `d` holds no Python references and stays usable, so the
// numeric methods still work afterwards.
void distribution_clear(PyDistribution& p) { p.params.reset(); }
using DistributionGc = kb::GcSlots<PyDistribution, &distribution_visit, &distribution_clear>;

// Every factory and from_kind end here, so `params` is always rebuilt from the validated doubles:
// an int argument 1 is reported as 1.0. Insertion order matters, since repr prints the entries in
// it.
PyDistribution make(ku::Distribution d) {
  PyDistribution p{d, nb::dict()};
  switch (d.kind) {
    case ku::Kind::Normal:
      p.params["mean"] = d.mean;
      p.params["std"] = d.std;
      // A bound that was not given gets no key instead of a None value. Passing low=None and
      // omitting low therefore produce equal objects.
      if (d.has_low) p.params["low"] = d.low;
      if (d.has_high) p.params["high"] = d.high;
      break;
    case ku::Kind::Uniform:
      p.params["low"] = d.low;
      p.params["high"] = d.high;
      break;
    case ku::Kind::Triangular:
      p.params["low"] = d.low;
      p.params["mode"] = d.mode;
      p.params["high"] = d.high;
      break;
    case ku::Kind::Lognormal:
      p.params["mu"] = d.mu;
      p.params["sigma"] = d.sigma;
      break;
  }
  return p;
}

PyDistribution make_normal(nb::handle mean, nb::handle std, nb::handle low, nb::handle high) {
  double lo = 0.0, hi = 0.0;
  const bool has_lo = !low.is_none(), has_hi = !high.is_none();
  if (has_lo) lo = kb::to_float(low, "low");
  if (has_hi) hi = kb::to_float(high, "high");
  return make(ku::normal(kb::to_float(mean, "mean"), kb::to_float(std, "std"), has_lo ? &lo : nullptr,
                         has_hi ? &hi : nullptr));
}

// Parameters of `kind` given by keyword to Distribution(kind, **params).
PyDistribution from_kind(const std::string& kind, nb::dict params) {
  struct Spec {
    const char* kind;
    std::vector<const char*> required, optional;
  };
  // Built once, on the first call; `spec` points into this static table. The keyword checks below
  // are driven by it, while the construction at the end of the function has its own branch per
  // kind, so a new kind must be added in both places.
  static const Spec specs[] = {{"normal", {"mean", "std"}, {"low", "high"}},
                               {"uniform", {"low", "high"}, {}},
                               {"triangular", {"low", "mode", "high"}, {}},
                               {"lognormal", {"mu", "sigma"}, {}}};
  const Spec* spec = nullptr;
  for (const auto& s : specs)
    if (kind == s.kind) spec = &s;
  if (!spec)
    throw kv::ValueError("Unknown distribution '" + kind + "'. Expected: lognormal, normal, triangular, uniform.");
  // Unexpected names are reported before missing ones: 'uniform' with low and mean complains about
  // mean, not about the absent high.
  for (auto [k, v] : params) {
    std::string name = kb::to_name(k, "params");
    bool known = false;
    for (auto* n : spec->required) known |= name == n;
    for (auto* n : spec->optional) known |= name == n;
    if (!known) throw kv::TypeError("Distribution '" + kind + "' got an unexpected parameter '" + name + "'.");
  }
  // After this loop the lookups of required names below cannot miss.
  for (auto* n : spec->required)
    if (!params.contains(n)) throw kv::TypeError("Distribution '" + kind + "' requires the parameter '" + n + "'.");
  auto get = [&](const char* n) { return kb::to_float(params[n], n); };
  // An absent optional becomes None, which make_normal reads as an open side, the same as an
  // explicit None from the caller.
  auto opt = [&](const char* n) -> nb::handle { return params.contains(n) ? nb::handle(params[n]) : nb::none(); };
  if (kind == "normal") return make_normal(params["mean"], params["std"], opt("low"), opt("high"));
  if (kind == "uniform") return make(ku::uniform(get("low"), get("high")));
  if (kind == "triangular") return make(ku::triangular(get("low"), get("mode"), get("high")));
  // Only lognormal can reach this line, since the table lookup has already rejected unknown kinds.
  return make(ku::lognormal(get("mu"), get("sigma")));
}

// Applies f elementwise: a number (NumPy's scalars among them) gives a float, an array-like a new
// float64 array of its shape, a 0-d ndarray too.
template <class F>
nb::object vectorize(nb::handle x, F&& f, bool probabilities) {
  // NaN passes, as both comparisons are false for it; ku::ppf then returns it unchanged.
  auto check = [&](double v) {
    if (probabilities && (v < 0.0 || v > 1.0)) throw kv::ValueError("ppf requires probabilities in [0, 1].");
  };
  // Python numbers skip the array round trip. NumPy's float64 scalar is a float subclass and takes
  // this path too; a float32 scalar is not, and goes through the 0-d case at the end.
  if (PyFloat_Check(x.ptr()) || PyLong_Check(x.ptr())) {
    const double v = kb::to_float(x);
    check(v);
    return nb::float_(f(v));
  }
  // The forced copy lets the results be written in place without altering the caller's array, and
  // C order makes the flat loops below cover every element.
  nb::object arr = kb::numpy().attr("array")(x, "dtype"_a = "float64", "copy"_a = true, "order"_a = "C");
  auto nd = nb::cast<nb::ndarray<double, nb::c_contig, nb::device::cpu>>(arr);
  double* p = nd.data();
  const size_t n = nd.size();
  // The whole input is checked before the first evaluation, so a bad probability anywhere raises
  // before any work is done. An empty array passes through both loops and comes back empty.
  for (size_t i = 0; i < n; ++i) check(p[i]);
  for (size_t i = 0; i < n; ++i) p[i] = f(p[i]);
  // A 0-d result becomes a float unless the caller passed a real 0-d ndarray, which gets an array
  // back.
  if (nd.ndim() == 0 && !kb::is_instance(x, kb::numpy().attr("ndarray"))) return nb::float_(p[0]);
  return arr;
}

// Gives the form of a factory call, such as Distribution.normal(mean=..., std=..., low=...), with
// absent bounds left out.
std::string repr(const PyDistribution& p) {
  std::string out = std::string("Distribution.") + ku::kind_name(p.d.kind) + "(";
  bool first = true;
  if (!p.params.is_valid()) return out + ")";
  for (auto [k, v] : p.params) {
    if (!first) out += ", ";
    first = false;
    out += kb::py_str(k) + "=" + kv::text::repr(nb::cast<double>(v));
  }
  return out + ")";
}

}  // namespace

NB_MODULE(uncertainty, m) {
  kb::init_module(m, "Parameter distributions for uncertainty propagation.");
  kb::NativeClass<PyDistribution> cls(m, "Distribution",
                                 "A parameter distribution: normal (optionally truncated), uniform, triangular or "
                                 "lognormal, with a vectorised quantile function.",
                                 nb::type_slots(DistributionGc::slots));
  cls.def("__init__",
          [](PyDistribution* self, nb::handle kind, nb::kwargs params) {
            if (!PyUnicode_Check(kind.ptr())) kb::raise_arg_type("kind", "str", kind);
            // `self` is raw storage, so the object is built by placement new. from_kind runs
            // first: if it throws, nothing has been constructed.
            new (self) PyDistribution(from_kind(kb::to_name(kind, "kind"), params));
          },
          "kind"_a, "params"_a, nb::sig("def __init__(self, kind: str, **params: float) -> None"),
          "A distribution of `kind` ('normal', 'uniform', 'triangular', 'lognormal') from its parameters.")
      .def("__eq__", [](const PyDistribution& a, nb::handle other) -> nb::object {
        // An instance whose __init__ never ran answers for itself (its own __eq__ says so).
        if (!nb::isinstance<PyDistribution>(other) || !nb::inst_ready(other)) return nb::borrow(Py_NotImplemented);
        const auto& b = *nb::inst_ptr<PyDistribution>(other);
        // Once a dict has been cleared there is nothing to compare, so equality falls back to
        // identity.
        if (!a.params.is_valid() || !b.params.is_valid()) return nb::bool_(&a == &b);
        // Dict equality ignores insertion order, and a truncated normal differs from a plain one
        // through its extra key.
        return nb::bool_(a.d.kind == b.d.kind && a.params.equal(b.params));
      })
      .def("__repr__", &repr);
  // Equality is by value, so identity hashing would let equal objects hash differently; None makes
  // instances unhashable.
  cls.attr("__hash__") = nb::none();

  using h = nb::handle;
  kb::Members<PyDistribution>(cls)
      .signature("kind: str, **params: float")
      .def_static("normal", "mean: float, std: float, *, low: Optional[float] = None, high: Optional[float] = None "
                            "-> Distribution",
                  &make_normal, "Normal distribution, truncated to [low, high] when a bound is given.")
      .def_static("uniform", "low: float, high: float -> Distribution", [](h lo, h hi) {
        return make(ku::uniform(kb::to_float(lo, "low"), kb::to_float(hi, "high")));
      }, "Uniform distribution on [low, high].")
      .def_static("triangular", "low: float, mode: float, high: float -> Distribution", [](h lo, h mode, h hi) {
        return make(ku::triangular(kb::to_float(lo, "low"), kb::to_float(mode, "mode"), kb::to_float(hi, "high")));
      }, "Triangular distribution on [low, high] with its peak at mode.")
      .def_static("lognormal", "mu: float, sigma: float -> Distribution", [](h mu, h sigma) {
        return make(ku::lognormal(kb::to_float(mu, "mu"), kb::to_float(sigma, "sigma")));
      }, "Lognormal distribution; mu and sigma are those of ln X.")
      .def_prop_ro("kind", "str", [](const PyDistribution& p) { return std::string(ku::kind_name(p.d.kind)); },
                   "'normal', 'uniform', 'triangular' or 'lognormal'.")
      .def_prop_ro("params", "dict[str, float]", [](const PyDistribution& p) { return params_copy(p); },
                   "A new dict of the parameters the distribution was made with.")
      .def("ppf", "self, q: ArrayLike -> float | NDArray[np.float64]", [](const PyDistribution& p, h q) {
        // The lambda may capture `p` by reference because vectorize calls it only before
        // returning. The closing true turns on the [0, 1] check; cdf and pdf pass false, since x
        // may be any number.
        return vectorize(q, [&](double v) { return ku::ppf(p.d, v); }, true);
      }, "Quantile function; q in [0, 1], scalar or array of any shape.")
      .def("cdf", "self, x: ArrayLike -> float | NDArray[np.float64]", [](const PyDistribution& p, h x) {
        return vectorize(x, [&](double v) { return ku::cdf(p.d, v); }, false);
      }, "Distribution function P(X <= x); x scalar or array of any shape.")
      .def("pdf", "self, x: ArrayLike -> float | NDArray[np.float64]", [](const PyDistribution& p, h x) {
        return vectorize(x, [&](double v) { return ku::pdf(p.d, v); }, false);
      }, "Probability density at x; x scalar or array of any shape.")
      .def("mean", "self -> float", [](const PyDistribution& p) { return ku::mean(p.d); },
           "The distribution's mean, a float.")
      .def("std", "self -> float", [](const PyDistribution& p) { return ku::stdev(p.d); },
           "The distribution's standard deviation, a float.")
      .def("sample",
           "self, size: Union[int, tuple[int, ...], None] = None, seed: Optional[int] = None "
           "-> float | NDArray[np.float64]",
           [](const PyDistribution& p, h size, h seed) {
             // A seed of None makes NumPy take fresh entropy, so repeated calls differ; a fixed
             // integer seed repeats the same draws, as a new generator is made on each call.
             nb::object rng = kb::numpy().attr("random").attr("default_rng")(seed);
             nb::object u = rng.attr("random")(size);
             // Inverse-transform sampling: uniform(2, 4) with a draw of 0.25 gives 2 + 0.25 * 2 =
             // 2.5. With size None the draw is a Python float, so the result is one as well.
             return vectorize(u, [&](double v) { return ku::ppf(p.d, v); }, true);
           },
           "Draws ppf(default_rng(seed).random(size)).")
      .overloads("sample", {"self, size: None = None, seed: Optional[int] = None -> float",
                            "self, size: Union[int, tuple[int, ...]], seed: Optional[int] = None -> NDArray[np.float64]"})
      .def("to_dict", "self -> dict[str, Any]", [](const PyDistribution& p) {
        nb::dict d;
        d["kind"] = ku::kind_name(p.d.kind);
        // A copy, so editing the result leaves the object alone. Passing the two entries back as
        // Distribution(kind, **params) builds an equal distribution.
        d["params"] = params_copy(p);
        return d;
      }, "{'kind': ..., 'params': {...}}: the kind and the parameters it was made with.");
  // A number gives a float, numbers of any shape an array of that shape.
  for (auto [method, param] : {std::pair{"ppf", "q"}, std::pair{"cdf", "x"}, std::pair{"pdf", "x"}})
    kb::add_overloads(cls.attr(method), kb::elementwise_overloads(param, "self, "), kb::elementwise_names());
}
