// Python face of the pressure-rise test: the records ValvetestCurve and MTMResult, the
// drying-run context of a test, the forward simulation and the inversion over the native
// core. The early-window exponential fit is SciPy's curve_fit, once per inversion; the
// quadratic fallback is NumPy's polyfit. The property services are looked up on this
// module when a call runs.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/property_services.hpp"
#include "suites/pharma/lyophilization/valvetest/valvetest.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace vt = kv::lyo::valvetest;
using namespace nb::literals;

namespace {

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs

constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.valvetest";

struct Mtm {
  double T_interface = 0.0, Rp = 0.0, m_dot = 0.0, confidence = 0.0;
};

kb::Record<vt::Curve>* curve_record = nullptr;
kb::Record<Mtm>* mtm_record = nullptr;

nb::object py_float(double x) { return nb::steal(PyFloat_FromDouble(x)); }

nb::object item(nb::handle mapping, const char* key) { return mapping[key]; }
double real_item(nb::handle mapping, const char* key) { return kb::float_of(item(mapping, key)); }

// The services as found on the module now (empty members: the native correlations).
vt::Services services() {
  return {kb::ice_pressure_override(collaborator.module()), kb::permeability_override(collaborator.module())};
}

double module_constant(const char* name) { return kb::to_float(collaborator(name)); }

// Series `name` of a drying result at time t.
double interp_attr(nb::handle result, nb::handle name, double t) {
  PyObject* s = PyObject_GetAttr(result.ptr(), name.ptr());
  if (!s) throw nb::python_error();
  const std::vector<double> series = kb::to_vector(nb::steal(s));
  if (series.empty()) return 0.0;
  const std::vector<double> time = kb::to_vector(result.attr("time"));
  return vt::series_at(time, series, t);
}

double interp_attr(nb::handle result, const char* name, double t) { return interp_attr(result, nb::str(name), t); }

// The state of a drying run at isolation time t_start: the first nine context entries.
struct RunContext {
  nb::dict ctx;
  double A_vial, P0, m_dot0, T_front0;
};

RunContext result_context(nb::handle result, double t_start) {
  const double x = interp_attr(result, "X_front", t_start);
  nb::object metadata = result.attr("metadata");
  auto meta = [&](const char* key, double dflt) { return kb::float_of(metadata.attr("get")(key, dflt)); };
  RunContext r;
  r.A_vial = meta("vial_cross_section_m2", 3.66e-4);
  r.ctx["A_vial"] = r.A_vial;
  r.ctx["X"] = vt::kMinThickness > x ? vt::kMinThickness : x;
  r.ctx["pore_radius"] = meta("dried_layer_pore_radius_m", 2e-5);
  r.ctx["porosity"] = meta("dried_layer_porosity", 0.85);
  r.ctx["tortuosity"] = meta("dried_layer_tortuosity", 2.0);
  r.P0 = interp_attr(result, "chamber_pressure_actual", t_start);
  r.ctx["P0"] = r.P0;
  r.T_front0 = interp_attr(result, "T_front", t_start);
  r.ctx["T_front0"] = r.T_front0;
  r.m_dot0 = interp_attr(result, "sublimation_rate", t_start);
  r.ctx["m_dot0"] = r.m_dot0;
  r.ctx["t_start"] = t_start;
  return r;
}

nb::object simulate_pressure_rise(nb::handle result, nb::handle t_start, nb::handle t_window,
                                  nb::handle V_chamber, nb::handle T_chamber, nb::handle leak_rate,
                                  nb::handle n_vials) {
  const double ts = kb::to_float(t_start, "t_start");
  vt::TestSettings s;
  s.t_window = kb::to_float(t_window, "t_window");
  s.V_chamber = kb::to_float(V_chamber, "V_chamber");
  s.T_chamber = kb::to_float(T_chamber, "T_chamber");
  s.leak_rate = kb::to_float(leak_rate, "leak_rate");
  s.n_vials = kb::to_int(n_vials, "n_vials");
  vt::validate(s);

  RunContext run = result_context(result, ts);
  nb::object p_w0 = kb::ice_pressure_object(collaborator.module(), run.T_front0);
  vt::RiseState rise{run.P0, run.m_dot0, kb::to_float(p_w0), 0.0};
  rise.d_p0 = vt::rise_per_flux(run.A_vial, s, module_constant("_R_GAS"), module_constant("_M_WATER"));
  vt::Curve curve = vt::simulate(rise, s, run.T_front0);

  nb::dict& ctx = run.ctx;
  ctx["p_w0"] = p_w0;
  ctx["d_p0"] = rise.d_p0;
  using TS = vt::TestSettings;
  static const kb::DictFields<TS> kSettingFields{{"V_chamber", &TS::V_chamber},
                                                 {"T_chamber", &TS::T_chamber},
                                                 {"leak_rate", &TS::leak_rate},
                                                 {"n_vials", &TS::n_vials},
                                                 {"t_window", &TS::t_window}};
  kSettingFields.fill(ctx, s);
  return curve_record->to_py(curve, {ctx});
}

// Warnings of the given categories silenced while the object lives (the fits' own
// covariance and rank notices; this module issues no warnings).
class QuietWarnings {
 public:
  explicit QuietWarnings(std::initializer_list<nb::handle> categories) {
    nb::module_ warnings = nb::module_::import_("warnings");
    cm_ = warnings.attr("catch_warnings")();
    cm_.attr("__enter__")();
    for (nb::handle c : categories) warnings.attr("simplefilter")("ignore", c);
  }
  ~QuietWarnings() {
    // Keeps a pending exception of the caller's call intact.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* r = PyObject_CallMethod(cm_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
    if (!r) PyErr_Clear();
    Py_XDECREF(r);
    PyErr_Restore(type, value, tb);
  }
  QuietWarnings(const QuietWarnings&) = delete;
  QuietWarnings& operator=(const QuietWarnings&) = delete;

 private:
  nb::object cm_;
};

// Outcome of the early-window fit.
struct WindowFit {
  double slope = 0.0, p_w_fit = 0.0;
  std::vector<double> p_pred;
};

// The exponential approach to a plateau fitted by curve_fit (Levenberg-Marquardt, at most
// 10000 evaluations); None when it fails by a runtime or value error, or ends on parameters
// that are not finite. Other errors pass through.
std::optional<WindowFit> exponential_fit(const std::vector<double>& t, const std::vector<double>& p,
                                         double P0, double p_w_guess) {
  nb::object optimize = collaborator("optimize");
  nb::object model = nb::cpp_function(
      [P0](nb::handle tt, nb::handle p_w, nb::handle beta) {
        return kb::to_numpy(vt::exp_model(kb::to_vector(tt), P0, kb::to_float(p_w), kb::to_float(beta)));
      },
      nb::name("exp_model"), "tt"_a, "p_w"_a, "beta"_a);
  nb::object popt;
  try {
    QuietWarnings quiet{optimize.attr("OptimizeWarning")};
    nb::list p0;
    p0.append(p_w_guess);
    p0.append(1.0);
    popt = optimize.attr("curve_fit")(model, kb::to_numpy(std::span<const double>(t)),
                                      kb::to_numpy(std::span<const double>(p)), "p0"_a = p0,
                                      "maxfev"_a = 10000)[0];
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_RuntimeError) || e.matches(PyExc_ValueError)) return std::nullopt;
    throw;
  }
  WindowFit fit;
  fit.p_w_fit = kb::to_float(popt[0]);
  const double beta = kb::to_float(popt[1]);
  if (!std::isfinite(fit.p_w_fit) || !std::isfinite(beta)) return std::nullopt;
  fit.p_pred = vt::exp_model(t, P0, fit.p_w_fit, beta);
  fit.slope = (fit.p_w_fit - P0) * beta;
  return fit;
}

// Least-squares quadratic of the window (numpy.polyfit, degree 2): its slope at t = 0.
WindowFit quadratic_fit(const std::vector<double>& t, const std::vector<double>& p) {
  nb::object np = kb::numpy();
  QuietWarnings quiet{np.attr("exceptions").attr("RankWarning")};
  const std::vector<double> coeffs = kb::to_vector(np.attr("polyfit")(
      kb::to_numpy(std::span<const double>(t)), kb::to_numpy(std::span<const double>(p)), 2));
  WindowFit fit;
  fit.slope = coeffs.at(1);
  fit.p_pred = vt::polyval(coeffs, t);
  return fit;
}

nb::object invert_pressure_rise(nb::handle curve, nb::handle linear_fraction) {
  const double fraction = kb::to_float(linear_fraction, "linear_fraction");
  nb::object ctx = curve.attr("context");
  const std::vector<double> P = kb::to_vector(curve.attr("P_chamber"));
  const std::vector<double> t = kb::to_vector(curve.attr("t"));

  // Stage 0: window and starting values.
  const double n_lin = vt::window_count(fraction, P.size());
  auto head = [&](const std::vector<double>& v) {
    const size_t k = n_lin < static_cast<double>(v.size()) ? static_cast<size_t>(n_lin) : v.size();
    return std::vector<double>(v.begin(), v.begin() + static_cast<long>(k));
  };
  const std::vector<double> t_win = head(t), p_win = head(P);
  const double P0 = real_item(ctx, "P0");
  const vt::Services svc = services();
  const double p_w_guess = svc.ice_pressure(real_item(ctx, "T_front0"));

  // Stage 1: early-window fit, quadratic when the exponential fails.
  std::optional<WindowFit> fit = exponential_fit(t_win, p_win, P0, p_w_guess);
  if (!fit) {
    fit = quadratic_fit(t_win, p_win);
    fit->p_w_fit = kb::float_of(ctx.attr("get")("p_w0", p_w_guess));
  }
  const double confidence = vt::fit_confidence(p_win, fit->p_pred);

  // Stage 2: flux from the initial slope.
  const double A_vial = real_item(ctx, "A_vial");
  const long long n_vials = kb::int_of(item(ctx, "n_vials"));
  const double V_chamber = real_item(ctx, "V_chamber");
  const double T_chamber = real_item(ctx, "T_chamber");
  const double leak = kb::float_of(ctx.attr("get")("leak_rate", 0.0));
  const double m_dot = vt::flux_from_slope(fit->slope, leak, V_chamber, A_vial, n_vials, T_chamber,
                                           module_constant("_R_GAS"), module_constant("_M_WATER"));

  // Stages 3 and 4: interface temperature and resistance.
  vt::Cake cake;
  cake.X = real_item(ctx, "X");
  cake.P0 = real_item(ctx, "P0");
  cake.pore_radius = real_item(ctx, "pore_radius");
  cake.porosity = real_item(ctx, "porosity");
  cake.tortuosity = real_item(ctx, "tortuosity");
  const double T_front0 = real_item(ctx, "T_front0");
  const double T_int = vt::interface_temperature(fit->p_w_fit, m_dot, cake, T_front0, svc);
  const double Rp = vt::resistance_at(T_int, cake, svc);

  nb::dict metadata;
  metadata["n_linear_points"] = nb::steal(PyLong_FromDouble(n_lin));
  metadata["slope_Pa_s"] = fit->slope;
  return mtm_record->to_py(Mtm{T_int, Rp, m_dot, confidence}, {metadata});
}

}  // namespace

NB_MODULE(valvetest, m) {
  kb::init_module(m, "Pressure-rise (valve) tests of a freeze-dryer: simulated rise curves, and the product temperature and resistance estimated from them (ValvetestCurve).", collaborator);

  m.attr("np") = kb::numpy();
  m.attr("integrate") = nb::module_::import_("scipy.integrate");
  m.attr("optimize") = nb::module_::import_("scipy.optimize");
  kb::import_into(m, "kelvane.config.pharma_schemas", {"LyophilizationResult"});
  kb::bind_property_services(m);

  m.attr("_R_GAS") = vt::kGasConstant;
  m.attr("_M_WATER") = vt::kMolarMassWater;
  m.attr("_LINEAR_FRACTION") = vt::kLinearFraction;

  curve_record = new kb::Record<vt::Curve>("ValvetestCurve", kModule);
  curve_record->field("t", &vt::Curve::t, "NDArray[np.float64]")
      .field("P_chamber", &vt::Curve::P_chamber, "NDArray[np.float64]")
      .field("dPdt", &vt::Curve::dPdt, "NDArray[np.float64]")
      .field("sublimation_rate", &vt::Curve::sublimation_rate, "NDArray[np.float64]")
      .field("T_interface_est", &vt::Curve::T_interface_est, "NDArray[np.float64]")
      .py_field("context", "dict[str, Any]", kb::new_dict());
  curve_record->build(m);

  mtm_record = new kb::Record<Mtm>("MTMResult", kModule);
  mtm_record->field("T_interface", &Mtm::T_interface, "float")
      .field("Rp", &Mtm::Rp, "float")
      .field("m_dot", &Mtm::m_dot, "float")
      .field("confidence", &Mtm::confidence, "float")
      .py_field("metadata", "dict[str, Any]", kb::new_dict());
  mtm_record->build(m);

  kb::def_function(
      m, "_interp", "result, name, t",
      [](nb::handle result, nb::handle name, nb::handle t) {
        const double t_ = kb::to_float(t, "t");
        return interp_attr(result, name, t_);
      },
      nb::dict(), "Series `name` of a drying result at time t (s): linear, end values held, 0.0 when empty.");
  kb::def_function(
      m, "_result_context", "result, t_start",
      [](nb::handle result, nb::handle t_start) {
        return result_context(result, kb::to_float(t_start, "t_start")).ctx;
      },
      nb::dict(), "Physical context of a pressure-rise test started at t_start (s) of a drying result.");

  kb::def_function(
      m, "simulate_pressure_rise",
      "result: LyophilizationResult, t_start: float, t_window: float = 30.0, V_chamber: float = 0.5, "
      "T_chamber: float = 25.0, leak_rate: float = 0.0, n_vials: int = 1000 -> ValvetestCurve",
      [](nb::handle result, nb::handle t_start, nb::handle t_window, nb::handle V, nb::handle T,
         nb::handle leak, nb::handle n) { return simulate_pressure_rise(result, t_start, t_window, V, T, leak, n); },
      nb::dict(),
      "Pressure-rise curve of isolating the chamber at t_start (s) of a finished drying run for t_window s.");

  nb::dict defaults;
  defaults["_LINEAR_FRACTION"] = m.attr("_LINEAR_FRACTION");
  kb::def_function(
      m, "invert_pressure_rise", "curve: ValvetestCurve, linear_fraction: float = _LINEAR_FRACTION -> MTMResult",
      [](nb::handle curve, nb::handle fraction) { return invert_pressure_rise(curve, fraction); },
      defaults,
      "Sublimation flux, interface temperature and dried-layer resistance of a pressure-rise curve (MTM).");

  kb::def_function(
      m, "invert_from_synthetic",
      "result: LyophilizationResult, t_start: float, t_window: float = 30.0, V_chamber: float = 0.5, "
      "T_chamber: float = 25.0, leak_rate: float = 0.0, n_vials: int = 1000 -> tuple[MTMResult, "
      "ValvetestCurve]",
      [](nb::handle result, nb::handle t_start, nb::handle t_window, nb::handle V, nb::handle T,
         nb::handle leak, nb::handle n) {
        nb::object ts = py_float(kb::to_float(t_start, "t_start"));
        nb::object tw = py_float(kb::to_float(t_window, "t_window"));
        nb::object v = py_float(kb::to_float(V, "V_chamber"));
        nb::object tc = py_float(kb::to_float(T, "T_chamber"));
        nb::object lk = py_float(kb::to_float(leak, "leak_rate"));
        nb::object nv = nb::steal(PyLong_FromLongLong(kb::to_int(n, "n_vials")));
        nb::object curve = collaborator("simulate_pressure_rise")(result, ts, tw, v, tc, lk, nv);
        nb::object inverted = collaborator("invert_pressure_rise")(curve);
        return nb::make_tuple(inverted, curve);
      },
      nb::dict(),
      "Simulate a pressure-rise test on a drying result and invert it at once: (MTMResult, ValvetestCurve).");

  kb::set_all(m, {"ValvetestCurve", "MTMResult", "simulate_pressure_rise", "invert_pressure_rise",
                  "invert_from_synthetic"});
}
