// Python face of the cake-structure module.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "suites/pharma/lyophilization/freezing/recipe_bind.hpp"
#include "suites/pharma/lyophilization/structure/structure.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace lyo = kv::lyo;
namespace st = kv::lyo::structure;

namespace {

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
// Both handles are plain pointers without ownership; the references taken in the module's init
// keep their objects alive.
nb::handle freezing_module;     // kelvane.suites.pharma.lyophilization.freezing
nb::handle native_freeze_point;  // its freeze_point_from_solids

// The module's freeze_point_from_solids, looked up when a call runs: the
// freezing stage's own function runs natively (reading its cryoscopic constant
// at the call), a replacement is called through Python.
st::FreezePointFn freeze_point_fn() {
  nb::object fn = collaborator("freeze_point_from_solids");
  // Identity, not equality, decides: only the very object stored at init takes the native path.
  if (fn.is(native_freeze_point)) {
    return [](double x, std::optional<double> M) {
      const double kf = kb::guarded([] { return kb::to_float(freezing_module.attr("_KF")); });
      return st::native_freeze_point(kf)(x, M);
    };
  }
  // The closure owns `fn`, so the replacement stays alive while the calculation uses it. Without a
  // molar mass it is called with the solids alone and its own default applies;
  // structure_linked_batch takes that path.
  return [fn](double x, std::optional<double> M) {
    return kb::guarded([&] { return kb::to_float(M ? fn(x, *M) : fn(x)); });
  };
}

// `model` compared for equality with the correlation names; its text names an unknown one.
st::CrystalSizeModel model_arg(nb::handle model) {
  // An exact str is matched natively. Anything else, a str subclass included, goes through
  // Python's == below, so its own comparison counts.
  if (PyUnicode_CheckExact(model.ptr())) return st::CrystalSizeModel::named(kb::to_name(model, "model"));
  auto equals = [&](const char* name) {
    int r = PyObject_RichCompareBool(model.ptr(), nb::str(name).ptr(), Py_EQ);
    // A negative result means that the comparison itself raised; the pending Python error is
    // passed on.
    if (r < 0) throw nb::python_error();
    return r == 1;
  };
  // An unknown model is not refused here. The crystal-size calculation refuses it after checking
  // the cooling rate and the supercooling, so those errors come first.
  st::CrystalSizeModel m;
  m.name = kb::py_str(model);
  m.kind = equals("nakagawa") ? st::CrystalSizeModel::nakagawa
           : equals("power_law") ? st::CrystalSizeModel::power_law
                                 : st::CrystalSizeModel::unknown;
  return m;
}

std::optional<double> optional_float(nb::handle h, const char* name) {
  if (h.is_none()) return std::nullopt;
  return kb::to_float(h, name);
}

// The freezing conditions of a crystal-size or pore-radius call.
struct Conditions {
  // Members are initialised in the order they are declared, which makes this the order in which
  // arguments are converted and the first bad one is reported. Moving a member changes which error
  // a caller sees.
  double T_nuc, cool_rate;
  st::CrystalSizeModel model;
  double solids;
  std::optional<double> freeze_point_C;
  double molar_mass;
  Conditions(nb::handle T, nb::handle rate, nb::handle mdl, nb::handle x, nb::handle fp, nb::handle M)
      : T_nuc(kb::to_float(T, "T_nuc")),
        cool_rate(kb::to_float(rate, "cool_rate")),
        model(model_arg(mdl)),
        solids(kb::to_float(x, "solids_concentration")),
        freeze_point_C(optional_float(fp, "freeze_point_C")),
        molar_mass(kb::to_float(M, "molar_mass")) {}
};

// The seed as default_rng takes it: None, or an integer (other numbers truncated).
// Integers of any size pass unchanged (a 128-bit entropy value is a valid seed).
nb::object seed_arg(nb::handle seed) {
  if (seed.is_none()) return nb::none();
  // Integers and objects with __index__, such as NumPy integers, take this branch. Floats are kept
  // out so that they reach the truncating conversion below.
  if (PyLong_Check(seed.ptr()) || (!PyFloat_Check(seed.ptr()) && PyIndex_Check(seed.ptr()))) {
    PyObject* as_int = PyNumber_Index(seed.ptr());
    if (!as_int) throw nb::python_error();
    // PyNumber_Index returns a new reference, which steal takes over without adding another.
    return nb::steal(as_int);
  }
  return nb::steal(PyLong_FromLongLong(kb::to_int(seed, "seed")));
}

// A fresh generator for each call: the same integer seed restarts the same sequence, while None
// seeds from the system's entropy.
nb::object default_rng(nb::handle seed) { return kb::numpy().attr("random").attr("default_rng")(seed); }
}  // namespace

NB_MODULE(structure, m) {
  kb::init_module(m, "Ice structure from freezing: nucleation temperature distribution, supercooling, mean pore size of the dried cake and its resistance.", collaborator);

  nb::module_ freezing = nb::module_::import_("kelvane.suites.pharma.lyophilization.freezing");
  // The extra reference is kept on purpose: the local `freezing` releases its own at the end of
  // init, and the global handle would dangle without this one.
  freezing_module = freezing.inc_ref();
  native_freeze_point = freezing.attr("freeze_point_from_solids").inc_ref();
  // Publishes the same object that freeze_point_fn compares against, so calls run natively until
  // this attribute is replaced.
  m.attr("freeze_point_from_solids") = native_freeze_point;
  kb::import_into(m, "kelvane.config.pharma_schemas", {"FreezeRecipe"});
  m.attr("np") = kb::numpy();
  // These are copies for Python readers. The calculation uses the C++ constants, so assigning to
  // the attributes does not change a result.
  m.attr("_D_REF") = st::D_REF;
  m.attr("_DT_REF") = st::DT_REF;

  kb::def_function(
      m, "_supercooling", "T_nuc, solids_concentration, freeze_point_C, molar_mass",
      [](nb::handle T_nuc, nb::handle x, nb::handle fp, nb::handle M) {
        const double T = kb::to_float(T_nuc, "T_nuc"), s = kb::to_float(x, "solids_concentration");
        const auto t_f = optional_float(fp, "freeze_point_C");
        const double mm = kb::to_float(M, "molar_mass");
        // freeze_point_fn runs inside the call, not at import, so a replacement set on the module
        // in between is picked up. The function it returns is used only when freeze_point_C is
        // None.
        return st::supercooling(T, s, t_f, mm, freeze_point_fn());
      });

  kb::def_function(
      m, "ice_crystal_size_from_nucleation",
      "T_nuc: float, cool_rate: float = 1.0, model: Literal['nakagawa', 'power_law'] = 'nakagawa', "
      "solids_concentration: float = 0.05, freeze_point_C: Optional[float] = None, "
      "molar_mass: float = 0.3423 -> float",
      [](nb::handle T_nuc, nb::handle rate, nb::handle model, nb::handle x, nb::handle fp, nb::handle M) {
        const Conditions c(T_nuc, rate, model, x, fp, M);
        return st::ice_crystal_size_from_nucleation(c.T_nuc, c.cool_rate, c.model, c.solids, c.freeze_point_C,
                                                    c.molar_mass, freeze_point_fn());
      },
      nb::dict(), "Mean ice crystal size (m) for nucleation at T_nuc (°C) and cooling at cool_rate (°C/min).");

  kb::def_function(
      m, "pore_radius_from_nucleation",
      "T_nuc: float, solids_concentration: float, model: Literal['nakagawa', 'power_law'] = 'nakagawa', cool_rate: float = 1.0, "
      "freeze_point_C: Optional[float] = None, molar_mass: float = 0.3423 -> float",
      [](nb::handle T_nuc, nb::handle x, nb::handle model, nb::handle rate, nb::handle fp, nb::handle M) {
        // The Python signature here has the solids second and the cooling rate fourth, while
        // Conditions takes the rate second and the solids fourth. All are plain handles, so the
        // compiler would not notice a swap.
        const Conditions c(T_nuc, rate, model, x, fp, M);
        return st::pore_radius_from_nucleation(c.T_nuc, c.solids, c.model, c.cool_rate, c.freeze_point_C,
                                               c.molar_mass, freeze_point_fn());
      },
      nb::dict(), "Dried-cake pore radius (m) left by the ice crystals of nucleation at T_nuc (°C).");

  kb::def_function(
      m, "structure_linked_rp", "recipe: FreezeRecipe, solids_concentration: float, base_rp: Optional[float] = None, "
                                "model: Literal['nakagawa', 'power_law'] = 'nakagawa', molar_mass: float = 0.3423 -> float",
      [](nb::handle recipe, nb::handle x, nb::handle base_rp, nb::handle model, nb::handle M) {
        const double s = kb::to_float(x, "solids_concentration");
        const auto base = optional_float(base_rp, "base_rp");
        const auto mdl = model_arg(model);
        const double mm = kb::to_float(M, "molar_mass");
        // `base` is returned only when the recipe has no cooling rate, with a built-in radius in
        // place of None. The freezing point and nucleation temperature are read before that, so a
        // recipe must still supply them.
        return st::structure_linked_rp(lyo::bind::recipe_reader(recipe), s, base, mdl, mm, freeze_point_fn());
      },
      nb::dict(), "Dried-cake pore radius (m) for a freeze recipe; base_rp without a cooling rate.");

  kb::def_function(
      m, "nucleation_temperature_distribution", "T_nuc_mean: float, sigma: float, n: int = 1000, seed: Optional[int] = None -> NDArray[np.float64]",
      [](nb::handle mean, nb::handle sigma, nb::handle n, nb::handle seed) {
        const double mu = kb::to_float(mean, "T_nuc_mean"), sd = kb::to_float(sigma, "sigma");
        const long long count = kb::to_int(n, "n");
        nb::object seed_obj = seed_arg(seed);
        // Called only after sigma, n and the lowest clipped temperature have passed their checks,
        // so refused arguments never create a generator. A mean of -10 with sigma 2 has its draws
        // clipped to the range -18 to -2.
        auto draw = [&](double mu_, double sd_, long long size) {
          return kb::guarded([&] { return kb::to_vector(default_rng(seed_obj).attr("normal")(mu_, sd_, size)); });
        };
        return kb::to_numpy(st::nucleation_temperature_distribution(mu, sd, count, draw));
      },
      nb::dict(), "Per-vial nucleation temperatures (°C): n seeded normal draws clipped to the mean ± 4 sigma.");

  kb::def_function(
      m, "structure_linked_batch", "layout: kelvane.config.pharma_schemas.BatchLayout, recipe: FreezeRecipe, "
                                   "solids_concentration: float, model: Literal['nakagawa', 'power_law'] = 'nakagawa', sigma_nuc: float = 3.0, "
                                   "seed: Optional[int] = None -> dict[Any, float]",
      [](nb::handle layout, nb::handle recipe, nb::handle x, nb::handle model, nb::handle sigma_nuc,
            nb::handle seed) {
        const double s = kb::to_float(x, "solids_concentration");
        const auto mdl = model_arg(model);
        const double sd = kb::to_float(sigma_nuc, "sigma_nuc");
        nb::object seed_obj = seed_arg(seed);
        // Filled by zone_count as a side effect and read again when the result is built, so
        // names[i] belongs to radii[i].
        nb::list names;
        // Walks the zones once, collecting names and count together. The calculation calls it
        // after reading the recipe's freezing point and nucleation temperature, so errors in those
        // come before errors in the layout.
        auto zone_count = [&]() -> size_t {
          return kb::guarded([&] {
            for (nb::handle zone : layout.attr("zones")) names.append(zone.attr("name"));
            return nb::len(names);
          });
        };
        // One generator serves the whole batch, and each zone takes the next draw from it. Making
        // one per zone would give every zone the same temperature under a fixed integer seed.
        auto make_generator = [&]() -> st::NormalDraw {
          nb::object rng = kb::guarded([&] { return default_rng(seed_obj); });
          // Capturing `rng` by value keeps the generator alive after make_generator has returned.
          return [rng](double mu, double sdev) {
            return kb::guarded([&] { return kb::to_float(rng.attr("normal")(mu, sdev)); });
          };
        };
        auto radii = st::structure_linked_batch(lyo::bind::recipe_reader(recipe), zone_count, s, mdl, sd,
                                                make_generator, freeze_point_fn());
        nb::dict out;
        // Zones are keyed by name, so if two share a name the later one's radius is kept. A layout
        // without zones gives an empty dict.
        for (size_t i = 0; i < radii.size(); ++i) out[names[i]] = radii[i];
        return out;
      },
      nb::dict(), "Pore radius (m) per batch zone, each zone drawing its own nucleation temperature.");

  kb::set_all(m, {"ice_crystal_size_from_nucleation", "pore_radius_from_nucleation", "structure_linked_rp",
                  "nucleation_temperature_distribution", "structure_linked_batch"});
}
