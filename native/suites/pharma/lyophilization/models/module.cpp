// Python face of the freeze-drying process model: LyophilizationModel, the vial
// heat-transfer coefficient, the dried-layer mass-transfer rate and the effective
// pore radius. A run reads its input record once, takes the freezing-stage and
// cake-structure figures through those modules' Python entry points, runs the
// cycle in C++ and builds the LyophilizationResult.
#include <map>
#include <memory>

#include "bind/bind.hpp"
#include "bind/py_ops.hpp"
#include "bind/elementwise.hpp"
#include "bind/import_name.hpp"
#include "bind/plain_class.hpp"
#include "core/phase_equilibrium/phase_equilibrium.hpp"
#include "suites/pharma/lyophilization/models/models.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace lm = kv::lyo::models;
using namespace nb::literals;

namespace {

// The module path doubles as the name of the model's logger: run_sink and the module's `logger`
// attribute both use it. Messages of the front solver go out under the second name, so the two can
// be set to different levels.
constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.models";
constexpr const char* kSolverLogger = "kelvane.core.stefan_front";

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
// A plain handle, which owns nothing by itself. The reference is taken once at module load with
// inc_ref and is not given back, so the class object stays valid for check_input even after the
// schemas module binds a new class to the name.
nb::handle input_class;          // LyophilizationInput

// PyFloat_FromDouble returns a new reference; nb::steal takes it over without a second increment,
// which would leak one float per call.
nb::object py_float(double v) { return nb::steal(PyFloat_FromDouble(v)); }

// ------------------------------------------------------------------ services

// The vapour-pressure and permeability services as found now: the native correlations
// while they are the components' own functions, the caller's replacements otherwise.
// `sorption` (the snapshot's isotherm name and constants) serves the water-activity endpoint.
struct Sorption {
  std::string model;
  std::map<std::string, double> params;
  // The same constants twice: `params` feeds the native isotherm, while `params_py` is handed to a
  // Python replacement of the sorption function, which expects a dict.
  nb::dict params_py;
};

// Without `sorption` the water_activity member stays empty; mass_transfer_rate calls it this way
// because a flux needs only the ice pressure and the permeability. A run passes the snapshot's
// pointer, which is itself null outside the water-activity mode.
lm::Services services(std::shared_ptr<const Sorption> sorption = nullptr) {
  lm::Services s;
  // Both are needed: the module holds the `_NATIVE_` markers to compare with, the class holds the
  // functions a caller may have replaced.
  nb::object pe_mod = collaborator("phase_equilibrium");
  nb::object pe = collaborator("PhaseEquilibrium");
  nb::object ice = pe.attr("ice_saturation_pressure");
  // The test is object identity. When the attribute is still the native function, p_sat is left
  // empty, which selects the C++ correlation and spares a call into Python per evaluation; a
  // wrapper around the native function counts as a replacement and is called.
  if (!ice.is(pe_mod.attr("_NATIVE_ICE_SATURATION_PRESSURE"))) s.vapour.p_sat = kb::float_function<double>(ice);
  nb::object keff = collaborator("PorousMediaTransport").attr("effective_vapor_permeability");
  // The same rule for the permeability: an empty k_eff means the C++ correlation, and the six
  // doubles of the wrapper are its one result and five arguments.
  if (!keff.is(collaborator("porous_media").attr("_NATIVE_EFFECTIVE_VAPOR_PERMEABILITY")))
    s.vapour.k_eff = kb::float_function<double, double, double, double, double, double>(keff);
  if (sorption) {
    nb::object aw = pe.attr("water_activity_sorption");
    if (aw.is(pe_mod.attr("_NATIVE_WATER_ACTIVITY_SORPTION"))) {
      // The isotherm is checked at its first use, as the service would check it.
      auto iso = std::make_shared<std::optional<kv::phase_equilibrium::SorptionIsotherm>>();
      // The isotherm sits behind a shared pointer for two reasons: the lambda is not mutable, so
      // it can only fill a captured object through a pointer, and copies of the std::function then
      // share one isotherm instead of building one each.
      s.water_activity = [sorption, iso](double X, double T) {
        // Built on the first call and reused afterwards. If make_isotherm throws, the optional
        // stays empty and the error leaves through this call, so a bad isotherm shows up when the
        // endpoint is first evaluated, not at the start of the run.
        if (!*iso) *iso = kv::phase_equilibrium::make_isotherm(sorption->model, sorption->params);
        return kv::phase_equilibrium::water_activity(**iso, X, T);
      };
    } else {
      // The replacement receives the same dict on each call. It is the snapshot's copy, so keys a
      // replacement adds or removes do not reach the input record, but they do carry over to later
      // calls of the same run.
      s.water_activity = [sorption, aw](double X, double T) {
        return kb::guarded([&] { return kb::to_float(aw(X, sorption->model.c_str(), sorption->params_py, T)); });
      };
    }
  }
  return s;
}

// ------------------------------------------------------------------ logging

// A sink that asks the logger once per level and run whether a record would be emitted.
kv::LogSink run_sink(const char* name) {
  // The cache is shared by copies of the sink and lives as long as they do. run_model makes new
  // sinks per run, so a logger level changed during a run counts for levels not yet asked about,
  // and fully from the next run on.
  kv::LogSink base = kb::logger_sink(name);
  auto known = std::make_shared<std::map<int, bool>>();
  kv::LogSink s;
  s.enabled = [base, known](int level) {
    auto it = known->find(level);
    if (it != known->end()) return it->second;
    const bool on = base.enabled(level);
    known->emplace(level, on);
    return on;
  };
  // Emission bypasses the cache; only the question whether a level is enabled is remembered.
  s.emit = base.emit;
  return s;
}

// ------------------------------------------------------------------ stage B

// Effective pore radius (m): the configured radius times the cake-structure factor of the
// freeze recipe and the crystalline-skeleton factor of a crystallising excipient.
double effective_pore_radius(nb::handle inp) {
  // Both factors start at 1, so a record with no cooling rate and no crystallising excipient keeps
  // its configured radius. For example, 3e-5 m with a structure factor of 1.2 and a crystallinity
  // factor of 1 gives 3.6e-5 m.
  const double rp = kb::to_float(inp.attr("dried_layer_pore_radius"));
  nb::object recipe = inp.attr("freeze_recipe");
  double f_struct = 1.0;
  if (!recipe.is_none()) {
    nb::object rate = recipe.attr("cool_rate_C_per_min");
    // The structure factor needs a cooling rate; a recipe that leaves it None is treated like no
    // recipe here, and snapshot uses the same condition for the freezing stage.
    if (!rate.is_none()) {
      nb::object solids = inp.attr("solids_concentration");
      nb::object t_f = recipe.attr("freeze_point_C");
      // The freezing point has to be settled before the nucleation temperature, which is derived
      // from it. A value in the recipe wins over the estimate from the solids content.
      if (t_f.is_none()) t_f = collaborator("freezing").attr("freeze_point_from_solids")(solids);
      nb::object T_nuc = recipe.attr("nucleation_temperature_C");
      // Nucleation lies below the freezing point by the supercooling: a freezing point of -2 °C
      // and a supercooling of 10 give -12 °C. An explicit nucleation temperature makes the
      // supercooling irrelevant here.
      if (T_nuc.is_none()) T_nuc = t_f - recipe.attr("supercooling_delta_C");
      nb::object structure = collaborator("structure");
      nb::object D = structure.attr("ice_crystal_size_from_nucleation")(
          T_nuc, "cool_rate"_a = rate, "model"_a = inp.attr("crystal_size_model"), "solids_concentration"_a = solids,
          "freeze_point_C"_a = t_f);
      // The factor is a ratio to the reference size, so a crystal of exactly that size leaves the
      // radius unchanged and one twice as large doubles it. The reference is read from the
      // structure module at each call, so a changed value there takes effect.
      f_struct = kb::to_float(D) / kb::to_float(structure.attr("_D_REF"));
    }
  }
  double f_cryst = 1.0;
  // This factor does not depend on the branch above: it applies without a cooling rate too, and
  // the recipe passed on may then be None.
  if (kb::Conv<bool>::from_py(inp.attr("crystallizing_excipient"))) {
    nb::object cr = collaborator("crystallization");
    f_cryst = kb::to_float(cr.attr("rp_modifier_from_crystallinity")(cr.attr("crystallinity_after_anneal")(recipe)));
  }
  return rp * f_struct * f_cryst;
}

// ------------------------------------------------------------------ snapshot

lm::Programme programme(nb::handle pairs) {
  // Entries keep the order of the input, with the minutes first and the value second. Nothing is
  // sorted or merged, because the setpoint rule takes the first bracketing pair in list order and
  // reordering could change the value it returns.
  lm::Programme p;
  for (nb::handle pair : pairs) p.push_back({kb::to_float(kb::item_at(pair, 0)), kb::to_float(kb::item_at(pair, 1))});
  return p;
}

double real(nb::handle inp, const char* name) { return kb::to_float(inp.attr(name)); }

// What one run needs from the record. `sorption` is null unless the water-activity endpoint is
// chosen, and is shared because the callback made by services() holds it as well. The pressure
// mode is kept as the caller's own Python object so that the metadata returns that object, not a
// string made from it.
struct Snapshot {
  lm::Params p;
  std::shared_ptr<Sorption> sorption;
  nb::object chamber_pressure_mode;
};

// Everything is copied out before the cycle starts, so a Python replacement that changes the
// record during the run does not alter the parameters in use. The plain fields come first; the
// freezing, pore and collapse figures at the end call other modules and can overwrite or complete
// them.
Snapshot snapshot(nb::handle inp) {
  Snapshot s;
  lm::Params& p = s.p;
  p.shelf = programme(inp.attr("shelf_temperature_profile"));
  p.pressure = programme(inp.attr("chamber_pressure_profile"));
  p.n_nodes = kb::to_int(inp.attr("n_nodes"), "n_nodes");
  p.dt_max = real(inp, "dt_max");
  p.max_primary_drying_time = real(inp, "max_primary_drying_time");
  p.max_secondary_drying_time = real(inp, "max_secondary_drying_time");
  p.h_shelf = real(inp, "h_shelf");
  p.kv_scale = real(inp, "kv_scale");
  p.contact_fraction = real(inp, "contact_fraction");
  p.gap_distance = real(inp, "gap_distance");
  p.h_top = real(inp, "h_top");
  p.porosity = real(inp, "dried_layer_porosity");
  p.tortuosity = real(inp, "dried_layer_tortuosity");
  p.k_dried = real(inp, "dried_layer_thermal_conductivity");
  p.rho_solid = real(inp, "dried_layer_solid_density");
  p.cp_dried = real(inp, "dried_layer_specific_heat");
  p.sublimation_enthalpy = real(inp, "sublimation_enthalpy");
  p.eutectic_temperature = real(inp, "eutectic_temperature");
  p.k_frozen = real(inp, "frozen_thermal_conductivity");
  p.cp_frozen = real(inp, "frozen_specific_heat");
  p.rho_frozen = real(inp, "frozen_density");
  p.desorption_A = real(inp, "desorption_A");
  p.desorption_Ea = real(inp, "desorption_Ea");
  p.desorption_enthalpy = real(inp, "desorption_enthalpy");
  p.effective_diffusivity = real(inp, "effective_diffusivity");
  p.initial_bound_water = real(inp, "initial_bound_water");
  p.target_residual_moisture = real(inp, "target_residual_moisture");
  nb::object mode = inp.attr("endpoint_mode");
  // None is tested first so that it is never turned into a name; it means the endpoint is not
  // water activity.
  p.water_activity_mode = !mode.is_none() && kb::to_name(mode, "endpoint_mode") == "water_activity";
  p.target_water_activity = real(inp, "target_water_activity");
  // The sorption fields are read only in this mode, so with another endpoint their contents cannot
  // make the run fail.
  if (p.water_activity_mode) {
    auto sorption = std::make_shared<Sorption>();
    sorption->model = kb::to_name(inp.attr("sorption_model"), "sorption_model");
    nb::object params = inp.attr("sorption_params");
    // PyDict_Copy returns a new reference, or null with a Python error set, for instance when the
    // argument is not a dict. The copy is shallow and separates the run from later changes to the
    // record's dict.
    PyObject* copy = PyDict_Copy(params.ptr());
    if (!copy) throw nb::python_error();
    sorption->params_py = nb::steal<nb::dict>(copy);
    // The constants are converted even if a Python replacement will end up serving the water
    // activity, since that choice is made later in services().
    for (auto [k, v] : sorption->params_py)
      sorption->params[kb::to_name(k, "sorption_params")] = kb::to_float(v);
    s.sorption = std::move(sorption);
  }
  nb::object fill = inp.attr("fill_height");
  // A missing fill height means 0.01 m, the same figure as the default in Params.
  p.fill_height = fill.is_none() ? 0.01 : kb::to_float(fill);
  p.vial_cross_section = real(inp, "vial_cross_section");
  p.n_vials = kb::to_int(inp.attr("n_vials"), "n_vials");
  s.chamber_pressure_mode = inp.attr("chamber_pressure_mode");
  // Only this exact name turns the loop on; with another one the run follows the pressure
  // programme.
  p.closed_loop = kb::to_name(s.chamber_pressure_mode, "chamber_pressure_mode") == "closed_loop";
  p.condenser_temperature = real(inp, "condenser_temperature");
  p.condenser_overload_severity = kb::to_name(inp.attr("condenser_overload_severity"), "condenser_overload_severity");
  p.condenser_capacity = real(inp, "condenser_capacity");
  p.condenser_pumping_coefficient = real(inp, "condenser_pumping_coefficient");
  p.chamber_volume = real(inp, "chamber_volume");
  p.chamber_gas_temperature = real(inp, "chamber_gas_temperature");
  p.chamber_leak_rate = real(inp, "chamber_leak_rate");

  // Freezing stage (with a recipe that carries a cooling rate), cake structure, collapse limit.
  nb::object recipe = inp.attr("freeze_recipe");
  // These two values stand when there is no freezing stage: the run begins at the configured
  // temperature and freezing takes no time. A trajectory replaces both below.
  p.initial_product_temperature = real(inp, "initial_product_temperature");
  p.freezing_duration = 0.0;
  // The None test must come first, because None has no cooling-rate attribute to read.
  if (!recipe.is_none() && !recipe.attr("cool_rate_C_per_min").is_none()) {
    // The trajectory may cover at most 604800 s, which is seven days, in steps of 30 s, or 20160
    // steps.
    nb::object traj = collaborator("freezing").attr("freeze_trajectory")(
        recipe, "T_start"_a = inp.attr("loading_temperature"), "t_end"_a = 604800.0, "dt"_a = 30.0,
        "solids_concentration"_a = inp.attr("solids_concentration"),
        "eutectic_temperature_C"_a = inp.attr("eutectic_temperature"));
    // Drying starts from the last sample of the trajectory, and its time is the freezing duration.
    // Both are taken from the same index, so temperature and duration belong to the same moment;
    // an empty trajectory raises the Python index error.
    p.initial_product_temperature = kb::to_float(traj.attr("T_product")[-1]);
    p.freezing_duration = kb::to_float(traj.attr("t")[-1]);
  }
  // The same function is exposed to Python as effective_pore_radius, so a caller can reproduce the
  // radius a run uses. The value replaces the configured radius in the cake's resistance, not only
  // in the report.
  p.pore_radius = effective_pore_radius(inp);
  // This limit goes into the collapse check and the metadata; it is computed from the whole
  // record, not from the parameters gathered above.
  p.collapse_temperature =
      kb::to_float(collaborator("crystallization").attr("effective_collapse_temperature")(inp));
  return s;
}

// ------------------------------------------------------------------ result

nb::object optional_float(const std::optional<double>& v) { return v ? py_float(*v) : nb::none(); }

// Builds the metadata first, then the keyword arguments of the result class. Figures the model
// computed come from `r`, while inputs echoed back come from the snapshot, so the report shows the
// values actually used.
nb::object result_to_py(lm::Result&& r, const Snapshot& s) {
  const lm::Params& p = s.p;
  nb::dict summary, first;
  // The index ties the three arrays together: counts and first times are stored in the order of
  // CHECK_NAMES. Both dicts get all four names, so a check that never fired appears with its zero
  // count and None as its time.
  for (std::size_t c = 0; c < lm::CHECK_NAMES.size(); ++c) {
    // The string copy is needed because a string_view does not promise a terminating null, and the
    // dict key is given as a C string.
    const std::string name(lm::CHECK_NAMES[c]);
    summary[name.c_str()] = nb::steal(PyLong_FromLongLong(r.violation_counts[c]));
    first[name.c_str()] = optional_float(r.first_violation_t[c]);
  }
  nb::dict md;
  md["primary_safety_summary"] = summary;
  md["primary_first_violation_s"] = first;
  using P = lm::Params;
  // The table pairs each metadata key with a member of Params. It is static, so it is built at the
  // first result and reused. The pore radius and collapse temperature listed here are the
  // effective ones, not the record's fields.
  static const kb::DictFields<P> kCakeFields{{"vial_cross_section_m2", &P::vial_cross_section},
                                             {"dried_layer_pore_radius_m", &P::pore_radius},
                                             {"dried_layer_porosity", &P::porosity},
                                             {"dried_layer_tortuosity", &P::tortuosity},
                                             {"fill_height_m", &P::fill_height},
                                             {"n_vials", &P::n_vials},
                                             {"collapse_temperature_C", &P::collapse_temperature}};
  kCakeFields.fill(md, p);
  md["primary_drying_complete"] = nb::bool_(r.primary_drying_complete);
  md["secondary_drying_complete"] = nb::bool_(r.secondary_drying_complete);
  md["freezing_duration_s"] = py_float(p.freezing_duration);
  md["initial_product_temperature_C"] = py_float(p.initial_product_temperature);
  md["n_primary_steps"] = nb::steal(PyLong_FromLongLong(r.n_primary_steps));
  md["n_secondary_steps"] = nb::steal(PyLong_FromLongLong(r.n_secondary_steps));
  md["chamber_pressure_mode"] = s.chamber_pressure_mode;
  // The product is Kv at the reference pressure of 10 Pa, where the pressure factor S equals 1.
  // With kv_scale 1.0 and h_shelf 20 it is 20 W/(m²·K).
  md["kv_reference_W_m2K"] = py_float(p.kv_scale * p.h_shelf);
  md["condenser_ice_load_kg"] = py_float(r.condenser_ice_load);
  md["condenser_capacity_exceeded"] = nb::bool_(r.condenser_capacity_exceeded);
  md["max_secondary_temperature_C"] = optional_float(r.max_secondary_temperature);

  using R = lm::Result;
  // The keys are passed as keyword arguments to LyophilizationResult, so they must match its field
  // names; some differ from the C++ member, such as chamber_pressure_actual for chamber_pressure.
  static const kb::DictFields<R> kResultFields{{"time", &R::time},
                                               {"T_front", &R::T_front},
                                               {"sublimation_rate", &R::sublimation_rate},
                                               {"X_front", &R::X_front},
                                               {"chamber_pressure_actual", &R::chamber_pressure},
                                               {"T_bottom", &R::T_bottom},
                                               {"T_shelf", &R::T_shelf},
                                               {"residual_moisture", &R::residual_moisture},
                                               {"primary_drying_end_time", &R::primary_drying_end_time},
                                               {"total_cycle_time", &R::total_cycle_time},
                                               {"max_product_temperature", &R::max_product_temperature},
                                               {"collapse_risk", &R::collapse_risk}};
  nb::dict kw = kResultFields(r);
  kw["metadata"] = md;
  return collaborator.current("LyophilizationResult")(**kw);
}

// The order is fixed by data: services() needs the sorption data that snapshot() gathers, and the
// result needs the snapshot after the run. `inp` owns a reference, so rebinding self.inp from a
// callback cannot free the record while it is being read.
nb::object run_model(nb::handle self) {
  nb::object inp = self.attr("inp");
  const Snapshot s = snapshot(inp);
  const lm::Services svc = services(s.sorption);
  const lm::Logs logs{run_sink(kModule), run_sink(kSolverLogger)};
  lm::Result r = lm::run(s.p, svc, logs);
  return result_to_py(std::move(r), s);
}

// Refuses `inp` unless it is a LyophilizationInput: an instance of the class bound at load or of
// kelvane.config.pharma_schemas.LyophilizationInput as it is now, which differ once the schemas
// module was reloaded (an autoreloading notebook does that) or imported again.
void check_input(nb::handle inp) {
  // The usual case ends here, without looking at the loaded modules.
  if (kb::is_instance(inp, input_class)) return;
  constexpr const char* kSchemas = "kelvane.config.pharma_schemas";
  // PyImport_GetModule only looks in the loaded modules and does not import. It returns a new
  // reference, or null either because the module is absent, with no error set, or because the
  // lookup failed, which the branch below passes on.
  if (PyObject* mod = PyImport_GetModule(nb::str(kSchemas).ptr())) {
    nb::object schemas = nb::steal(mod);
    // The None default covers a schemas module that no longer has the name; the type check then
    // fails and the record is refused with the message below.
    nb::object current = nb::getattr(schemas, "LyophilizationInput", nb::none());
    // An unchanged class is skipped, as the instance test against it has already failed.
    // PyType_Check comes before the instance test so that a name rebound to something other than a
    // class is not used as one.
    if (!current.is(input_class) && PyType_Check(current.ptr()) && kb::is_instance(inp, current)) return;
  } else if (PyErr_Occurred()) {
    throw nb::python_error();
  }
  const std::string name = kb::py_type_name(inp);
  std::string got = name + ".";
  if (name == "LyophilizationInput") {
    // Two classes of one name: say which, rather than name the same class twice.
    nb::handle type = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(inp.ptr())));
    // `__module__` can be missing or hold something other than a string, so the message falls back
    // to "?" and the refusal is still a TypeError about the record.
    nb::object where = nb::getattr(type, "__module__", nb::none());
    const std::string module = nb::isinstance<nb::str>(where) ? kb::utf8(where) : std::string("?");
    // Same module and same class name, yet an instance of neither accepted class: the record was
    // made from a definition bound between the load and the latest one, or before the load.
    if (module == kSchemas)
      got = std::string("a record of an earlier ") + kSchemas + ".LyophilizationInput: the class was defined again "
            "(module reloaded?) after the record was made; make the record from the module as it is now.";
    else
      got = module + ".LyophilizationInput, another class of that name.";
  }
  kb::raise(PyExc_TypeError, "LyophilizationModel requires a LyophilizationInput; got " + got);
}

}  // namespace

// Load order matters: the component modules are bound as attributes first, because the calls find
// them by name on this module, and the class and functions are defined afterwards.
NB_MODULE(models, m) {
  kb::init_module(m, "Freeze-drying process model of one vial: freezing, primary drying (moving sublimation front) and "
                  "secondary drying (desorption), with the chamber-pressure loop when asked.\n\n"
                  "LyophilizationModel(inp).run() takes one LyophilizationInput and returns a LyophilizationResult "
                  "(times in s, temperatures in °C, pressures in Pa, sublimation rate in kg/(m²·s) of product area, moisture in kg water per "
                  "kg dry solid).\n\n"
                  "Units of the input fields: the setpoint programmes shelf_temperature_profile (minutes, °C) and "
                  "chamber_pressure_profile (minutes, Pa) count time in minutes; every other field is SI with "
                  "temperatures in °C (times and dt_max in s, lengths in m, h_shelf and h_top in W/(m²·K), conductivities "
                  "W/(m·K), densities kg/m³, specific heats J/(kg·K), sublimation_enthalpy J/kg, desorption_A 1/s, "
                  "desorption_Ea J/mol, effective_diffusivity m²/s, vial_cross_section m², condenser_capacity kg, "
                  "condenser_pumping_coefficient kg/(s·Pa), chamber_volume m³, chamber_leak_rate Pa/s). The full list is "
                  "in the module docstring of kelvane.config.pharma_schemas.\n\n"
                  "Switching a stage off: freeze_recipe=None skips the freezing stage (the run starts at "
                  "initial_product_temperature); initial_bound_water=0 gives no secondary drying; h_top=0 removes the "
                  "heat exchanged through the cake top; chamber_pressure_mode=\"setpoint\" follows the pressure "
                  "programme instead of the closed chamber balance.", collaborator);

  nb::module_ schemas = nb::module_::import_("kelvane.config.pharma_schemas");
  // Each module is bound under the last part of its path, so "kelvane.core.porous_media" becomes
  // `porous_media`. services(), effective_pore_radius and snapshot look up these short names, so a
  // renamed path also changes what they must ask for.
  for (const char* path :
       {"kelvane.core.stefan_front", "kelvane.core.heat_transfer", "kelvane.core.phase_equilibrium",
        "kelvane.core.porous_media", "kelvane.suites.pharma.lyophilization.freezing",
        "kelvane.suites.pharma.lyophilization.crystallization", "kelvane.suites.pharma.lyophilization.structure",
        "kelvane.suites.pharma.lyophilization.safety", "kelvane.suites.pharma.lyophilization.resistance",
        "kelvane.suites.pharma.lyophilization.chamber"}) {
    nb::module_ mod = nb::module_::import_(path);
    std::string name = path;
    m.attr(name.substr(name.rfind('.') + 1).c_str()) = mod;
  }
  // These two classes are taken from modules bound in the loop above, so the lines cannot move
  // before it. Rebinding either name on this module redirects the next call.
  m.attr("PhaseEquilibrium") = m.attr("phase_equilibrium").attr("PhaseEquilibrium");
  m.attr("PorousMediaTransport") = m.attr("porous_media").attr("PorousMediaTransport");
  collaborator.import_into("kelvane.config.pharma_schemas", {"LyophilizationInput", "FreezeRecipe", "LyophilizationResult"});
  // Keeps the class as it is at load. inc_ref supplies the reference that the global handle does
  // not own.
  input_class = schemas.attr("LyophilizationInput").inc_ref();
  m.attr("logger") = kb::get_logger(kModule, true);
  // Python sees copies of the constants. Assigning to these names later does not change the C++
  // model, which uses the compile-time values.
  m.attr("_KV_REFERENCE_PRESSURE_PA") = lm::KV_REFERENCE_PRESSURE_PA;
  m.attr("_X_START_FRACTION") = lm::X_START_FRACTION;
  m.attr("_X_END_FRACTION") = lm::X_END_FRACTION;

  kb::PlainClass cls(m, "LyophilizationModel",
                     "Freeze-drying process model of one vial: primary drying, secondary drying and optionally "
                     "the closed chamber-pressure loop, run from one LyophilizationInput.");
  // The check runs before the record is stored, so a refused argument leaves the object without
  // `inp`. The record is kept by reference: changes made to it between construction and run() are
  // seen by the run.
  cls.def("__init__", "self, inp: LyophilizationInput -> None", [](nb::handle self, nb::handle inp) {
    check_input(inp);
    self.attr("inp") = inp;
    return nb::none();
  });
  // The record is read afresh at each call, so the same object can be run again after its record
  // or a collaborator has changed.
  cls.def("run", "self -> LyophilizationResult",
          "Runs the cycle of self.inp (freezing, primary and secondary drying) and returns a "
          "LyophilizationResult: histories over time (s) of front and bottom temperature (°C), front "
          "position (m), sublimation flux (kg/(m²·s)), chamber pressure (Pa), shelf temperature (°C) and residual "
          "moisture (kg/kg), the primary-drying end and total cycle time (s) and the run's metadata.",
          [](nb::handle self) { return run_model(self); });
  cls.build();

  // The four coefficients are converted once, then the lambda is applied to each pressure; a
  // scalar P gives a float and an array gives an array. The checked variant is used because these
  // arguments have not passed through an input record.
  kb::def_function(
      m, "vial_heat_transfer_coefficient", "h_shelf: float, kv_scale: float, contact_fraction: float, gap_distance: float, "
                                           "P: float | RealArrayLike -> float | NDArray[np.float64]",
      [](nb::handle h, nb::handle scale, nb::handle f, nb::handle gap, nb::handle P) {
        const double h_ = kb::to_float(h, "h_shelf"), s_ = kb::to_float(scale, "kv_scale"),
                     f_ = kb::to_float(f, "contact_fraction"), l_ = kb::to_float(gap, "gap_distance");
        return kb::scalar_or_array(P, "P", [&](double p) {
          return lm::checked_vial_heat_transfer_coefficient(h_, s_, f_, l_, p);
        });
      },
      nb::dict(), "Vial heat-transfer coefficient Kv, W/(m²·K), at chamber pressure P (Pa).");

  // The services are looked up per call, so replaced correlations count here as in a run. The
  // result is not clamped: a chamber pressure above the ice pressure at T gives a negative flux.
  kb::def_function(
      m, "mass_transfer_rate", "T: float, P: float, X: float, pore_radius: float, porosity: float, tortuosity: float -> float",
      [](nb::handle T, nb::handle P, nb::handle X, nb::handle r, nb::handle eps, nb::handle tau) {
        const double T_ = kb::to_float(T, "T"), P_ = kb::to_float(P, "P"), X_ = kb::to_float(X, "X"),
                     r_ = kb::to_float(r, "pore_radius"), e_ = kb::to_float(eps, "porosity"),
                     t_ = kb::to_float(tau, "tortuosity");
        return lm::checked_mass_transfer_rate(services(), T_, P_, X_, r_, e_, t_);
      },
      nb::dict(), "Sublimation flux, kg/(m²·s), through a dried layer of thickness X (m) with the front at T (°C).");

  // Runs only the cake-structure step of a run, without the freezing trajectory or the drying
  // stages, so it is a cheap way to see the radius a recipe leads to.
  kb::def_function(
      m, "effective_pore_radius", "inp: LyophilizationInput -> float", [](nb::handle inp) { return effective_pore_radius(inp); }, nb::dict(),
      "Pore radius (m) of the dried cake after the freeze recipe and any excipient crystallisation.");

  // The input, recipe and result classes come from the schemas module but are listed here too, so
  // that callers can import them together with the model.
  kb::set_all(m, {"LyophilizationModel", "LyophilizationInput", "FreezeRecipe", "LyophilizationResult",
                  "vial_heat_transfer_coefficient", "mass_transfer_rate", "effective_pore_radius"});
}
