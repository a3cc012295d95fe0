// Python face of kelvane.core.rate_laws: MicrobialInactivation, QualityDegradation and the
// lethality functions compute_F0, compute_Pu, compute_cook_value.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/plain_class.hpp"
#include "core/rate_laws/rate_laws.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace rl = kv::rate_laws;

namespace {

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
nb::handle g_scipy_trapz;  // scipy.integrate.cumulative_trapezoid as bound at load
nb::handle g_ln10;         // LN10 as a NumPy float64
nb::handle g_mi_rate, g_mi_log_reduction, g_qd_rate, g_qd_retention;

// numpy.asarray(obj, float64): its values and its shape (empty for a 0-d array).
rl::Series series(nb::handle obj) {
  nb::object a = kb::numpy().attr("asarray")(obj, "float64");
  rl::Series s;
  s.values = kb::to_vector(a);
  for (nb::handle d : nb::tuple(a.attr("shape"))) s.shape.push_back(nb::cast<long long>(d));
  return s;
}

// A NumPy float64 scalar for a 0-d shape, else an array of that shape.
nb::object to_array(std::vector<double>&& v, const std::vector<long long>& shape) {
  if (shape.empty()) return kb::numpy().attr("float64")(v.at(0));
  nb::object a = kb::to_numpy(std::move(v));
  if (shape.size() == 1) return a;
  nb::list dims;
  for (long long d : shape) dims.append(d);
  return a.attr("reshape")(nb::tuple(dims));
}

nb::object to_array(rl::Series&& s) { return to_array(std::move(s.values), s.shape); }

double attr_float(nb::handle self, const char* name) { return kb::to_float(self.attr(name)); }

// The module's `cumulative_trapezoid` when a caller has replaced it, else an invalid object.
nb::object replaced_trapezoid() {
  nb::object fn = collaborator("cumulative_trapezoid");
  return fn.ptr() == g_scipy_trapz.ptr() ? nb::object() : fn;
}

// ------------------------------------------------------------ MicrobialInactivation

void mi_init(nb::handle self, nb::handle D_ref_o, nb::handle T_ref_o, nb::handle z_o) {
  const double D_ref = kb::to_float(D_ref_o, "D_ref");
  const double T_ref = kb::to_float(T_ref_o, "T_ref");
  const double z = kb::to_float(z_o, "z");
  const rl::Bigelow b = rl::bigelow(D_ref, T_ref, z);
  self.attr("D_ref") = b.D_ref;
  self.attr("T_ref") = b.T_ref;
  self.attr("z") = b.z;
  self.attr("_k_ref") = b.k_ref_per_s;
}

rl::Series mi_rate_native(nb::handle self, nb::handle T) {
  rl::Series s = series(T);
  const double k_ref = attr_float(self, "_k_ref"), T_ref = attr_float(self, "T_ref"), z = attr_float(self, "z");
  s.values = rl::bigelow_rate(s.values, k_ref, T_ref, z);
  return s;
}

nb::object mi_rate(nb::handle self, nb::handle T) { return to_array(mi_rate_native(self, T)); }

nb::object mi_d_value(nb::handle self, nb::handle T) {
  rl::Series s = series(T);
  const double D_ref = attr_float(self, "D_ref"), T_ref = attr_float(self, "T_ref"), z = attr_float(self, "z");
  s.values = rl::d_value_min(s.values, D_ref, T_ref, z);
  return to_array(std::move(s));
}

// The rate over a history by the instance's own `rate`: natively while it is the class's own.
struct RateValues {
  rl::Series values;
  nb::object py;  // the overriding method's result, when there is one
};

RateValues history_rate(nb::handle self, nb::handle T_history, nb::handle own,
                        rl::Series (*native)(nb::handle, nb::handle)) {
  if (kb::is_own_method(self, "rate", own)) return {native(self, T_history), nb::object()};
  nb::object r = self.attr("rate")(T_history);
  return {series(r), r};
}

// The integral of the rate over t, cumulative_trapezoid(k, t, initial=0)[-1]: natively while the
// module's integration is its own; a replacement's last value when it is not a float stays `py`.
struct RateIntegral {
  double value;
  nb::object py;
};

RateIntegral rate_integral(RateValues& k, nb::handle t) {
  nb::object fn = replaced_trapezoid();
  if (!fn.is_valid()) return {rl::running_trapezoid_last(k.values, series(t)), nb::object()};
  nb::object y = k.py.is_valid() ? k.py : to_array(rl::Series(k.values));
  nb::object r = fn(y, t, "initial"_a = 0);
  nb::object last = r[nb::int_(-1)];
  if (PyFloat_CheckExact(last.ptr())) return {PyFloat_AS_DOUBLE(last.ptr()), nb::object()};
  return {0.0, last};
}

double mi_log_reduction(nb::handle self, nb::handle T_history, nb::handle t) {
  RateValues k = history_rate(self, T_history, g_mi_rate, mi_rate_native);
  RateIntegral I = rate_integral(k, t);
  if (!I.py.is_valid()) return rl::log_reduction(I.value);
  PyObject* q = PyNumber_TrueDivide(I.py.ptr(), g_ln10.ptr());
  if (!q) throw nb::python_error();
  return kb::to_float(nb::steal(q));
}

double mi_survival_probability(nb::handle self, nb::handle T_history, nb::handle t, nb::handle N0_o) {
  const double N0 = kb::to_float(N0_o, "N0");
  const double lr = kb::is_own_method(self, "log_reduction", g_mi_log_reduction)
                        ? mi_log_reduction(self, T_history, t)
                        : kb::to_float(self.attr("log_reduction")(T_history, t));
  return rl::survival_probability(lr, N0);
}

double equivalent_minutes(nb::handle T_history, nb::handle t, nb::handle T_ref_o, nb::handle z_o) {
  const double T_ref = kb::to_float(T_ref_o, "T_ref");
  const double z = kb::to_float(z_o, "z");
  nb::object fn = replaced_trapezoid();
  if (!fn.is_valid()) {
    // The times are converted first, so that with both series unreadable the error is the times'.
    const rl::Series times = series(t);
    return rl::equivalent_minutes(series(T_history), times, T_ref, z);
  }
  rl::Series t_min = rl::minutes(series(t));
  rl::Series L = rl::lethal_rate(series(T_history), T_ref, z);
  nb::object r = fn(to_array(std::move(L)), to_array(std::move(t_min)), "initial"_a = 0);
  return kb::to_float(r[nb::int_(-1)]);
}

// ------------------------------------------------------------ QualityDegradation

void qd_init(nb::handle self, nb::handle k_ref_o, nb::handle T_ref_o, nb::handle Ea_o) {
  const double k_ref = kb::to_float(k_ref_o, "k_ref");
  const double T_ref = kb::to_float(T_ref_o, "T_ref");
  const double Ea = kb::to_float(Ea_o, "Ea");
  const rl::Arrhenius a = rl::arrhenius(k_ref, T_ref, Ea);
  self.attr("k_ref") = a.k_ref;
  self.attr("T_ref") = a.T_ref;
  self.attr("Ea") = a.Ea;
  self.attr("_T_ref_K") = a.T_ref_K;
}

rl::Series qd_rate_native(nb::handle self, nb::handle T) {
  rl::Series s = series(T);
  const double k_ref = attr_float(self, "k_ref"), Ea = attr_float(self, "Ea");
  const double T_ref_K = attr_float(self, "_T_ref_K");
  s.values = rl::arrhenius_rate(s.values, k_ref, T_ref_K, Ea);
  return s;
}

nb::object qd_rate(nb::handle self, nb::handle T) { return to_array(qd_rate_native(self, T)); }

double qd_retention(nb::handle self, nb::handle T_history, nb::handle t) {
  RateValues k = history_rate(self, T_history, g_qd_rate, qd_rate_native);
  RateIntegral I = rate_integral(k, t);
  if (!I.py.is_valid()) return rl::retention(I.value);
  PyObject* neg = PyNumber_Negative(I.py.ptr());
  if (!neg) throw nb::python_error();
  return kb::to_float(kb::numpy().attr("exp")(nb::steal(neg)));
}

double qd_retention_percent(nb::handle self, nb::handle T_history, nb::handle t) {
  const double r = kb::is_own_method(self, "retention", g_qd_retention)
                       ? qd_retention(self, T_history, t)
                       : kb::to_float(self.attr("retention")(T_history, t));
  return rl::retention_percent(r);
}

}  // namespace

NB_MODULE(rate_laws, m) {
  kb::init_module(m, "First-order rate laws of thermal food processing: Bigelow microbial inactivation (D- and z-values, F-values), Arrhenius quality degradation, over temperature histories in °C and times in s.", collaborator);
  nb::object trapz = kb::import_attr(m, "scipy.integrate", "cumulative_trapezoid");
  g_scipy_trapz = trapz.release();
  m.attr("R_GAS") = rl::kRGas;
  nb::object ln10 = kb::numpy().attr("log")(10.0);
  m.attr("LN10") = ln10;
  g_ln10 = ln10.release();

  kb::PlainClass mi(m, "MicrobialInactivation",
                    "Bigelow first-order thermal death: D-value at T_ref (min) and z-value (C).");
  mi.def("__init__", "self, D_ref: float, T_ref: float = 121.1, z: float = 10.0 -> None",
         [](nb::handle self, nb::handle D_ref, nb::handle T_ref, nb::handle z) {
           mi_init(self, D_ref, T_ref, z);
           return nb::none();
         })
      .def("rate", "self, T: float | RealArrayLike | Sequence[Sequence[float]] -> float | NDArray[np.float64]", mi_rate)
      .def("D_value", "self, T: float | RealArrayLike | Sequence[Sequence[float]] -> float | NDArray[np.float64]", mi_d_value)
      .def("log_reduction", "self, T_history: RealArrayLike, "
                            "t: RealArrayLike -> float", mi_log_reduction)
      .def("survival_probability", "self, T_history: RealArrayLike, "
                                   "t: RealArrayLike, N0: float = 1.0 -> float", mi_survival_probability)
      .def("F_value", "self, T_history: RealArrayLike, "
                      "t: RealArrayLike, T_ref: float = 121.1, z: float = 10.0 -> float",
           [](nb::handle, nb::handle T_history, nb::handle t, nb::handle T_ref, nb::handle z) {
             return equivalent_minutes(T_history, t, T_ref, z);
           });
  mi.build();
  g_mi_rate = mi.function("rate");
  g_mi_log_reduction = mi.function("log_reduction");

  kb::PlainClass qd(m, "QualityDegradation",
                    "First-order quality loss with an Arrhenius rate constant k_ref (1/s) at T_ref (C).");
  qd.def("__init__", "self, k_ref: float, T_ref: float, Ea: float -> None",
         [](nb::handle self, nb::handle k_ref, nb::handle T_ref, nb::handle Ea) {
           qd_init(self, k_ref, T_ref, Ea);
           return nb::none();
         })
      .def("rate", "self, T: float | RealArrayLike | Sequence[Sequence[float]] -> float | NDArray[np.float64]", qd_rate)
      .def("retention", "self, T_history: RealArrayLike, "
                        "t: RealArrayLike -> float", qd_retention)
      .def("retention_percent", "self, T_history: RealArrayLike, "
                                "t: RealArrayLike -> float", qd_retention_percent);
  qd.build();
  g_qd_rate = qd.function("rate");
  g_qd_retention = qd.function("retention");

  kb::def_function(m, "compute_F0", "T_history: RealArrayLike, t: RealArrayLike, "
                                    "T_ref: float = 121.1, z: float = 10.0 -> float", equivalent_minutes, nb::dict(),
                   "Sterilisation value F0 (min at 121.1 C, z = 10 C) of a history T (C) at times t (s).");
  kb::def_function(m, "compute_Pu", "T_history: RealArrayLike, t: RealArrayLike, "
                                    "T_ref: float = 60.0, z: float = 7.0 -> float", equivalent_minutes, nb::dict(),
                   "Pasteurisation units (min at 60 C, z = 7 C) of a history T (C) at times t (s).");
  kb::def_function(m, "compute_cook_value", "T_history: RealArrayLike, t: RealArrayLike, "
                                            "T_ref: float = 100.0, z: float = 33.0 -> float", equivalent_minutes, nb::dict(),
                   "Cook value C0 (min at 100 C, z = 33 C) of a history T (C) at times t (s).");

  kb::set_docs(m, {
      {"MicrobialInactivation.rate",
       "Inactivation rate constant at T °C (scalar or array), 1/s."},
      {"MicrobialInactivation.D_value",
       "Decimal reduction time at T °C (scalar or array), min."},
      {"MicrobialInactivation.log_reduction",
       "Total log reduction log10(N0/N) over the history T_history (°C) at times t (s), a float."},
      {"MicrobialInactivation.survival_probability",
       "Probability that at least one of N0 organisms survives the history T_history (°C) at times t (s)."},
      {"MicrobialInactivation.F_value",
       "Equivalent time at T_ref °C for z-value z (°C) of the history T_history (°C) at times t (s), min."},
      {"QualityDegradation.rate",
       "Arrhenius degradation rate constant at T °C (scalar or array), 1/s."},
      {"QualityDegradation.retention",
       "Fraction (0..1) of the quality attribute retained over the history T_history (°C) at times t (s)."},
      {"QualityDegradation.retention_percent",
       "Retention over the history T_history (°C) at times t (s), %."},
  });
}
