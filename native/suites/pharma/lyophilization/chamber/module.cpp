// Python face of the chamber pressure loop: the plain class ChamberModel (attributes in the
// instance, members as Python functions over the native model), the record
// ChamberTrajectory and trajectory_interp.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/plain_class.hpp"
#include "bind/property_services.hpp"
#include "suites/pharma/lyophilization/chamber/chamber.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace ch = kv::chamber;
using namespace nb::literals;

namespace {

constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.chamber";

// Filled once while the module loads and kept for the life of the process; run_from_rates
// dereferences it without a null check, so the record must be built before Python can call a
// method.
kb::Record<ch::ChamberTrajectory>* trajectory_record = nullptr;
kb::Collaborators collaborator;  // this module (for PhaseEquilibrium looked up at call time)
// Compared by identity in PyChamber to tell the plain class from a subclass; NB_MODULE sets it
// right after the class is built and holds a reference for it.
nb::handle model_class;          // ChamberModel

// The class's own members, to tell them from a subclass's or an instance's replacements.
enum Member { kPsat, kGas, kPump, kSource, kRemoval, kRemovalKg, kRhs, kOverloaded, kMembers };
// Indexed by Member, as are kIsProperty and own_member, so the orders must stay equal. The Python
// spelling of gas_factor is _gas_factor.
constexpr const char* kMemberNames[kMembers] = {"P_sat_condenser", "_gas_factor", "condenser_pumping_effective",
                                                "source_rate", "removal_rate", "removal_rate_kg_s",
                                                "pressure_rhs", "is_condenser_overloaded"};
constexpr bool kIsProperty[kMembers] = {true, true, true, false, false, false, false, false};
// What each name meant when the class was built. A later lookup that yields a different object
// means that Python replaced the member.
nb::handle own_member[kMembers];

// Attributes a member reads (bits in table order of the constructor).
enum Field : unsigned {
  // A method reads the attributes named by its mask and no others, so a missing or non-numeric
  // attribute does not disturb a calculation that has no use for it.
  fV = 1u << 0, fN = 1u << 1, fA = 1u << 2, fTch = 1u << 3, fLeak = 1u << 4, fCap = 1u << 5,
  fTcond = 1u << 6, fCoef = 1u << 7, fRtol = 1u << 8, fAtol = 1u << 9,
};
constexpr unsigned kNeedPsat = fTcond, kNeedGas = fTch | fV, kNeedPump = fCoef | fN;
constexpr unsigned kNeedSource = kNeedGas;
constexpr unsigned kNeedRemoval = kNeedPsat | kNeedPump | kNeedGas;
constexpr unsigned kNeedRemovalKg = kNeedPsat | kNeedPump;
constexpr unsigned kNeedRhs = kNeedSource | kNeedRemoval | fLeak;
constexpr unsigned kNeedOverloaded = fCap | kNeedPsat;
// Everything the integration touches: eight of the ten attributes. A_vial and condenser_capacity
// stay out, so a run does not read them.
constexpr unsigned kNeedRun = kNeedRhs | kNeedRemovalKg | fRtol | fAtol;

double attr_float(nb::handle self, const char* name) { return kb::to_float(self.attr(name)); }

// PhaseEquilibrium.ice_saturation_pressure as found on this module now: empty (the model's
// native correlation) while it is the component's own function, otherwise the caller's
// replacement.
ch::SaturationPressure saturation_pressure() { return kb::ice_pressure_override(collaborator.module()); }

bool replaced(nb::handle self, int k) {
  if (kIsProperty[k]) {
    // The lookup goes to the type because reading a property through the instance would run its
    // getter and give a number, not the property object to compare.
    PyObject* a = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())), kMemberNames[k]);
    if (!a) throw nb::python_error();
    const bool same = a == own_member[k].ptr();
    Py_DECREF(a);
    return !same;
  }
  return !kb::is_own_method(self, kMemberNames[k], own_member[k]);
}

// A Python ChamberModel (or subclass instance) seen by the native code: the attributes it
// needs read once, and each member that Python replaced called back through Python.
class PyChamber final : public ch::ChamberModel {
 public:
  // Takes the parameters unchecked, since attributes may have been assigned after __init__
  // validated them. The caller's ice-pressure function is looked up only when the mask includes
  // the condenser temperature. The object is a snapshot for one Python call: native rates keep the
  // values read here, while replaced Python members see the live attributes through self_.
  PyChamber(nb::handle self, unsigned need)
      : ch::ChamberModel(unchecked, read_params(self, need),
                         (need & fTcond) ? saturation_pressure() : ch::SaturationPressure()),
        self_(self) {
    PyTypeObject* type = Py_TYPE(self.ptr());
    // An exact instance has no other base class of interest, so two dictionary lookups per member
    // settle the question; a subclass needs the full attribute lookup in replaced().
    if (type == reinterpret_cast<PyTypeObject*>(model_class.ptr())) {
      // The class itself: members replaced on the class, or methods on the instance.
      PyObject* d = PyObject_GenericGetDict(self.ptr(), nullptr);
      if (!d) throw nb::python_error();
      // PyDict_GetItemString returns a borrowed reference, or null for an absent key. A member
      // deleted from the class therefore counts as replaced, and calling it ends in Python's own
      // AttributeError. The instance dictionary is consulted for methods alone, because a Python
      // property takes precedence over an instance entry of the same name.
      for (int k = 0; k < kMembers; ++k)
        py_[k] = PyDict_GetItemString(type->tp_dict, kMemberNames[k]) != own_member[k].ptr() ||
                 (!kIsProperty[k] && PyDict_GetItemString(d, kMemberNames[k]) != nullptr);
      Py_DECREF(d);
    } else {
      for (int k = 0; k < kMembers; ++k) py_[k] = replaced(self, k);
    }
  }

  // The overrides share one pattern: call Python if the member was replaced, otherwise the base
  // calculation. The base reaches the other members virtually, so a subclass that replaces only
  // P_sat_condenser also changes the native removal_rate, pressure_rhs and the whole integration.
  double P_sat_condenser() const override {
    return py_[kPsat] ? get(kPsat) : ch::ChamberModel::P_sat_condenser();
  }
  double gas_factor() const override { return py_[kGas] ? get(kGas) : ch::ChamberModel::gas_factor(); }
  double condenser_pumping_effective() const override {
    return py_[kPump] ? get(kPump) : ch::ChamberModel::condenser_pumping_effective();
  }
  double source_rate(double m) const override {
    return py_[kSource] ? call(kSource, m) : ch::ChamberModel::source_rate(m);
  }
  double removal_rate(double P) const override {
    return py_[kRemoval] ? call(kRemoval, P) : ch::ChamberModel::removal_rate(P);
  }
  double removal_rate_kg_s(double P) const override {
    return py_[kRemovalKg] ? call(kRemovalKg, P) : ch::ChamberModel::removal_rate_kg_s(P);
  }
  double pressure_rhs(double t, double P, double m) const override {
    return py_[kRhs] ? call(kRhs, t, P, m) : ch::ChamberModel::pressure_rhs(t, P, m);
  }
  bool is_condenser_overloaded(double ice, double P) const override {
    if (!py_[kOverloaded]) return ch::ChamberModel::is_condenser_overloaded(ice, P);
    return kb::guarded([&] {
      nb::object r = self_.attr(kMemberNames[kOverloaded])(ice, P);
      // The replacement may return any object with a truth value, for instance a NumPy bool, not
      // just True or False. A negative result means that the truth test itself raised, and that
      // exception is passed on.
      const int t = PyObject_IsTrue(r.ptr());
      if (t < 0) throw nb::python_error();
      return t == 1;
    });
  }

 private:
  // Attributes outside the mask keep the struct's defaults, so params must not be read beyond what
  // the mask covers.
  static ch::ChamberParams read_params(nb::handle self, unsigned need) {
    ch::ChamberParams p;
    if (need & fV) p.V_chamber = attr_float(self, "V_chamber");
    if (need & fN) p.n_vials = attr_float(self, "n_vials");
    if (need & fA) p.A_vial = attr_float(self, "A_vial");
    if (need & fTch) p.T_chamber = attr_float(self, "T_chamber");
    if (need & fLeak) p.leak_rate = attr_float(self, "leak_rate");
    if (need & fCap) p.condenser_capacity = attr_float(self, "condenser_capacity");
    if (need & fTcond) p.condenser_temperature = attr_float(self, "condenser_temperature");
    if (need & fCoef) p.condenser_pumping_coefficient = attr_float(self, "condenser_pumping_coefficient");
    if (need & fRtol) p.rtol = attr_float(self, "rtol");
    if (need & fAtol) p.atol = attr_float(self, "atol");
    return p;
  }
  // Nothing is cached: a replaced property is evaluated again each time the native code asks for
  // it, which can be many times in one integration.
  double get(int k) const { return kb::guarded([&] { return kb::to_float(self_.attr(kMemberNames[k])); }); }
  template <class... A>
  double call(int k, A... args) const {
    return kb::guarded([&] { return kb::to_float(self_.attr(kMemberNames[k])(args...)); });
  }

  // Borrowed, not owned: the Python object has to outlive this one. That holds because each
  // PyChamber lives inside a single method call on that object.
  nb::handle self_;
  bool py_[kMembers] = {};
};

nb::object py_float(double x) { return nb::steal(PyFloat_FromDouble(x)); }

// numpy.asarray(obj, dtype=float64) as a 1-D vector; anything else is the dimension error.
std::vector<double> rate_series(nb::handle t_obj, nb::handle m_obj, const char* dim_message,
                                std::vector<double>& m_out) {
  // Both inputs are converted before either dimension is checked, so a conversion error in the
  // second comes ahead of the dimension message. A scalar (ndim 0) is refused just like a matrix.
  // Unequal lengths pass here and are left to the native functions.
  nb::object t = kb::numpy().attr("asarray")(t_obj, "float64");
  nb::object m = kb::numpy().attr("asarray")(m_obj, "float64");
  if (nb::cast<long>(t.attr("ndim")) != 1 || nb::cast<long>(m.attr("ndim")) != 1)
    throw kv::ValueError(dim_message);
  m_out = kb::to_vector(m);
  return kb::to_vector(t);
}

// One-dimensional float64 view of a held array (copied when it is not contiguous).
struct Series {
  // Keeps the array's buffer alive for as long as data may point into it.
  nb::ndarray<const double, nb::ndim<1>, nb::device::cpu> nd;
  std::vector<double> copy;
  // Points either into nd or into this object's own copy, so it must not be used after the Series
  // is gone.
  std::span<const double> data;
  explicit Series(nb::handle arr) : nd(nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::device::cpu>>(arr)) {
    // Strides count elements, not bytes. A slice such as a[::2] has stride 2 and is copied; with
    // zero or one element the stride does not matter.
    if (nd.stride(0) == 1 || nd.shape(0) <= 1) {
      data = std::span<const double>(nd.data(), nd.shape(0));
    } else {
      copy = kb::to_vector(arr);
      data = copy;
    }
  }
};

nb::object trajectory_interp(nb::handle traj) {
  // asarray returns the same array when it is already float64, so later in-place changes to the
  // trajectory's samples show in the returned function, whereas assigning a new array to traj.t
  // does not.
  nb::object t = kb::numpy().attr("asarray")(traj.attr("t"), "float64");
  nb::object P = kb::numpy().attr("asarray")(traj.attr("P_chamber"), "float64");
  return nb::cpp_function(
      [t, P](nb::handle t_eval) -> double {
        // Converted first, so a bad t_eval is reported before any problem with the stored arrays.
        const double te = kb::to_float(t_eval, "t_eval");
        if (nb::cast<long>(t.attr("ndim")) != 1 || nb::cast<long>(P.attr("ndim")) != 1) {
          // Shapes the native path does not take: NumPy's own answer and errors.
          nb::object np = kb::numpy();
          // Taken before np.interp is called, so a zero-dimensional P already fails at this
          // indexing.
          nb::object left = P[0], right = P[-1];
          return kb::to_float(np.attr("interp")(te, t, P, "left"_a.none() = left, "right"_a.none() = right));
        }
        Series ts(t), ps(P);
        return ch::trajectory_pressure(ts.data, ps.data, te);
      },
      nb::name("_p"), "t_eval"_a.none());
}

}  // namespace

NB_MODULE(chamber, m) {
  kb::init_module(m, "Chamber pressure of a freeze-dryer: the vapour balance of sublimation source, leak and condenser removal (ChamberModel), its trajectory over time and interpolation.", collaborator);
  kb::numpy();  // bound at load: the module needs NumPy for its arrays
  // Puts PhaseEquilibrium on this module, where saturation_pressure() looks for it at each call;
  // rebinding the name there changes later calculations.
  kb::bind_phase_equilibrium(m);
  m.attr("_R_GAS") = ch::kGasConstant;
  m.attr("_M_WATER") = ch::kMolarMassWater;

  trajectory_record = new kb::Record<ch::ChamberTrajectory>("ChamberTrajectory", kModule);
  trajectory_record->field("t", &ch::ChamberTrajectory::t, "NDArray[np.float64]")
      .field("P_chamber", &ch::ChamberTrajectory::P_chamber, "NDArray[np.float64]")
      .field("ice_load", &ch::ChamberTrajectory::ice_load, "NDArray[np.float64]")
      .field("dPdt", &ch::ChamberTrajectory::dPdt, "NDArray[np.float64]");
  trajectory_record->build(m);

  kb::PlainClass cls(m, "ChamberModel",
                     "Water-vapour balance of a freeze-dryer chamber: sublimation source, condenser and leak.");
  // The defaults are spelled out again in this signature and have to agree with those in
  // ChamberParams, for example 0.000366 with 3.66e-4.
  cls.def("__init__",
          "self, V_chamber: float = 0.5, n_vials: int = 1000, A_vial: float = 0.000366, "
          "T_chamber: float = 25.0, leak_rate: float = 0.0, condenser_capacity: float = 50.0, "
          "condenser_temperature: float = -60.0, condenser_pumping_coefficient: float = 3.5e-06, "
          "rtol: float = 1e-06, atol: float = 1e-09 -> None",
          [](nb::handle self, nb::handle V, nb::handle n, nb::handle A, nb::handle Tch, nb::handle leak,
             nb::handle cap, nb::handle Tcond, nb::handle coef, nb::handle rtol, nb::handle atol) {
            ch::ChamberParams p;
            p.V_chamber = kb::to_float(V, "V_chamber");
            // Kept as an integer beside the double that the native code needs, so that the n_vials
            // attribute stays a Python int.
            const long long count = kb::to_int(n, "n_vials");
            p.n_vials = static_cast<double>(count);
            p.A_vial = kb::to_float(A, "A_vial");
            p.T_chamber = kb::to_float(Tch, "T_chamber");
            p.leak_rate = kb::to_float(leak, "leak_rate");
            p.condenser_capacity = kb::to_float(cap, "condenser_capacity");
            p.condenser_temperature = kb::to_float(Tcond, "condenser_temperature");
            p.condenser_pumping_coefficient = kb::to_float(coef, "condenser_pumping_coefficient");
            p.rtol = kb::to_float(rtol, "rtol");
            p.atol = kb::to_float(atol, "atol");
            // Runs before the first attribute is set, so a rejected call leaves the instance as it
            // was. Later assignments to the attributes bypass this check.
            ch::validate(p);
            self.attr("V_chamber") = py_float(p.V_chamber);
            self.attr("n_vials") = nb::steal(PyLong_FromLongLong(count));
            self.attr("A_vial") = py_float(p.A_vial);
            self.attr("T_chamber") = py_float(p.T_chamber);
            self.attr("leak_rate") = py_float(p.leak_rate);
            self.attr("condenser_capacity") = py_float(p.condenser_capacity);
            self.attr("condenser_temperature") = py_float(p.condenser_temperature);
            self.attr("condenser_pumping_coefficient") = py_float(p.condenser_pumping_coefficient);
            self.attr("rtol") = py_float(p.rtol);
            self.attr("atol") = py_float(p.atol);
            return nb::none();
          });
  cls.def_property("P_sat_condenser", "float", [](nb::handle self) {
    // The qualified call is essential here and in the methods below. A virtual call would go to a
    // subclass's replacement, and one that uses super() would then call itself without end.
    // Members called from inside the base calculation still dispatch virtually.
    return PyChamber(self, kNeedPsat).ch::ChamberModel::P_sat_condenser();
  }, "Ice saturation pressure at condenser_temperature, Pa.");
  cls.def_property("_gas_factor", "float", [](nb::handle self) {
    // With the defaults this is about 8.314 * 298.16 / (0.5 * 0.018015), or roughly 2.75e5 Pa/s
    // per kg/s: tiny vapour flows move the pressure fast, which makes the balance stiff.
    return PyChamber(self, kNeedGas).ch::ChamberModel::gas_factor();
  }, "R (T_chamber + 273.16) / (V_chamber M_w): Pa/s per kg/s of vapour.");
  cls.def_property("condenser_pumping_effective", "float", [](nb::handle self) {
    return PyChamber(self, kNeedPump).ch::ChamberModel::condenser_pumping_effective();
  }, "condenser_pumping_coefficient scaled up (never down) to the batch size, kg/(s·Pa).");
  cls.def("source_rate", "self, m_dot_total: float -> float", [](nb::handle self, nb::handle m_dot) {
    // Arguments are converted before PyChamber reads the attributes, so a bad argument is reported
    // ahead of a bad attribute.
    const double m = kb::to_float(m_dot, "m_dot_total");
    return PyChamber(self, kNeedSource).ch::ChamberModel::source_rate(m);
  });
  cls.def("removal_rate", "self, P: float -> float", [](nb::handle self, nb::handle P) {
    const double p = kb::to_float(P, "P");
    return PyChamber(self, kNeedRemoval).ch::ChamberModel::removal_rate(p);
  });
  cls.def("removal_rate_kg_s", "self, P: float -> float", [](nb::handle self, nb::handle P) {
    const double p = kb::to_float(P, "P");
    // A mass rate needs no gas factor, so the mask leaves out V_chamber and T_chamber.
    return PyChamber(self, kNeedRemovalKg).ch::ChamberModel::removal_rate_kg_s(p);
  });
  cls.def("pressure_rhs", "self, t: float, P: float, m_dot_total: float -> float", [](nb::handle self, nb::handle t, nb::handle P, nb::handle m_dot) {
    // Must be a number even though the native balance does not depend on it.
    const double t_ = kb::to_float(t, "t");
    const double p = kb::to_float(P, "P");
    const double m_ = kb::to_float(m_dot, "m_dot_total");
    return PyChamber(self, kNeedRhs).ch::ChamberModel::pressure_rhs(t_, p, m_);
  });
  cls.def("is_condenser_overloaded", "self, ice_load: float, P: float -> bool", [](nb::handle self, nb::handle ice, nb::handle P) {
    const double i = kb::to_float(ice, "ice_load");
    const double p = kb::to_float(P, "P");
    return PyChamber(self, kNeedOverloaded).ch::ChamberModel::is_condenser_overloaded(i, p);
  });
  // The instance is ignored and no PyChamber is made, so the result depends on the two series
  // alone.
  cls.def("ice_load_from_rates", "self, t_rates: RealArrayLike, "
                                 "m_dot_total: RealArrayLike -> float", [](nb::handle, nb::handle t, nb::handle m_dot) {
    std::vector<double> m_;
    std::vector<double> t_ = rate_series(t, m_dot, "t_rates and m_dot_total must be 1-D arrays.", m_);
    return ch::ice_load_from_rates(t_, m_);
  });
  cls.def("run_from_rates", "self, t_rates: RealArrayLike, "
                            "m_dot_rates: RealArrayLike, P0: Optional[float] = None, "
                            "n_points: int = 400 -> ChamberTrajectory",
          [](nb::handle self, nb::handle t, nb::handle m_dot, nb::handle P0, nb::handle n_points) {
            std::optional<double> p0;
            // None stays an empty optional, which makes the native code start 5 Pa above the
            // condenser pressure. A given 0 is a real start value, a vacuum, and must not be
            // confused with it.
            if (!P0.is_none()) p0 = kb::to_float(P0, "P0");
            const long long n = kb::to_int(n_points, "n_points");
            std::vector<double> m_;
            std::vector<double> t_ = rate_series(t, m_dot, "t_rates and m_dot_rates must be 1-D arrays.", m_);
            ch::validate_rates(t_, m_, n, p0);  // before the model's attributes are read
            // One model serves the whole run, so attributes assigned by a Python callback during
            // the integration do not alter the native rates halfway.
            const PyChamber model(self, kNeedRun);
            return trajectory_record->to_py(ch::run_from_rates(model, t_, m_, p0, n));
          });
  nb::object cls_obj = cls.build();
  // The handle does not own its object, so this extra reference keeps the class alive after
  // cls_obj goes out of scope.
  model_class = cls_obj.inc_ref();
  // Recorded while the module is still loading, before user code can replace a member; anything
  // recorded later could mistake a replacement for the original.
  for (int k = 0; k < kMembers; ++k) {
    PyObject* a = PyObject_GetAttrString(cls_obj.ptr(), kMemberNames[k]);
    if (!a) throw nb::python_error();
    if (!kIsProperty[k]) {
      own_member[k] = cls.function(kMemberNames[k]);
      Py_DECREF(a);
    } else {
      own_member[k] = nb::handle(a);  // keeps the reference
    }
  }

  kb::def_function(m, "trajectory_interp", "traj: ChamberTrajectory -> Callable[[float], float]", [](nb::handle traj) { return trajectory_interp(traj); }, nb::dict(),
                   "The trajectory's chamber pressure (Pa) as a function of time (s), ends held.");
  kb::set_all(m, {"ChamberModel", "ChamberTrajectory", "trajectory_interp"});

  // Keys are the Python names of the methods, so renaming a method means changing its key as well.
  // The properties got their text where they were defined.
  kb::set_docs(m, {
      {"ChamberModel.source_rate",
       "Chamber pressure rise from a batch sublimation rate m_dot_total (kg/s), Pa/s."},
      {"ChamberModel.removal_rate",
       "Chamber pressure fall from condenser capture at chamber pressure P (Pa), Pa/s; 0 while P is not above the condenser's ice pressure."},
      {"ChamberModel.removal_rate_kg_s",
       "Condenser capture rate at chamber pressure P (Pa), kg/s; 0 while P is not above the condenser's ice pressure."},
      {"ChamberModel.pressure_rhs",
       "dP/dt = source + leak - removal at time t (s), pressure P (Pa) and sublimation rate m_dot_total (kg/s), Pa/s."},
      {"ChamberModel.is_condenser_overloaded",
       "True when the ice load (kg) reached the condenser capacity or the condenser is no colder than the chamber at pressure P (Pa)."},
      {"ChamberModel.ice_load_from_rates",
       "Ice collected on the condenser, kg: the trapezoidal integral of m_dot_total (kg/s) over t_rates (s)."},
      {"ChamberModel.run_from_rates",
       "Integrates the chamber pressure for sublimation rates m_dot_rates (kg/s) at times t_rates (s) from P0 Pa (condenser pressure + 5 Pa when None); returns a ChamberTrajectory sampled at n_points times."},
  });
}
