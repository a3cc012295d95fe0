// Python face of the freezing stage.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "suites/pharma/lyophilization/freezing/freezing.hpp"
#include "suites/pharma/lyophilization/freezing/recipe_bind.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace lyo = kv::lyo;

namespace {

kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs
constexpr const char* kModule = "kelvane.suites.pharma.lyophilization.freezing";

struct TrajectoryRecord {
  std::vector<double> t, T_product, frozen_fraction;
  double nucleation_time = 0.0;
};
kb::Record<TrajectoryRecord>* trajectory_record = nullptr;

nb::object trajectory_to_py(lyo::FreezeTrajectoryResult&& r, nb::handle nucleation_method) {
  nb::list phases;
  for (const auto& p : r.phases) phases.append(nb::make_tuple(p.name, p.t_start, p.t_end));
  nb::dict meta;
  meta["freeze_point_C"] = lyo::bind::to_py(r.freeze_point_C);
  meta["nucleation_temperature_C"] = lyo::bind::to_py(r.nucleation_temperature_C);
  meta["nucleation_method"] = nucleation_method;
  meta["final_temperature_C"] = r.final_temperature_C;
  meta["anneal_temperature_C"] = lyo::bind::to_py(r.anneal_temperature_C);
  TrajectoryRecord rec{std::move(r.t), std::move(r.T_product), std::move(r.frozen_fraction), r.nucleation_time};
  return trajectory_record->to_py(rec, {phases, meta});
}
}  // namespace

NB_MODULE(freezing, m) {
  kb::init_module(m, "Freezing of the product in the vial: supercooling and nucleation, the freezing-point depression of the solids, the shelf recipe's ramps and holds, and annealing.", collaborator);

  kb::import_into(m, "kelvane.config.pharma_schemas", {"FreezeRecipe"});
  m.attr("_KF") = lyo::KF;
  m.attr("_SUCROSE_MOLAR_MASS") = lyo::SUCROSE_MOLAR_MASS;

  trajectory_record = new kb::Record<TrajectoryRecord>("FreezeTrajectory", kModule);
  trajectory_record->field("t", &TrajectoryRecord::t, "NDArray[np.float64]")
      .field("T_product", &TrajectoryRecord::T_product, "NDArray[np.float64]")
      .field("frozen_fraction", &TrajectoryRecord::frozen_fraction, "NDArray[np.float64]")
      .field("nucleation_time", &TrajectoryRecord::nucleation_time, "float")
      .py_field("phases", "list[tuple[str, float, float]]", kb::new_list())
      .py_field("metadata", "dict[str, Any]", kb::new_dict());
  trajectory_record->build(m);

  nb::dict defaults;
  defaults["_SUCROSE_MOLAR_MASS"] = lyo::SUCROSE_MOLAR_MASS;

  // The cryoscopic constant is read from the module at each call.
  auto kf = [] { return kb::to_float(collaborator("_KF")); };

  kb::def_function(
      m, "freeze_point_from_solids", "solids_concentration: float, molar_mass: float = _SUCROSE_MOLAR_MASS -> float",
      [kf](nb::handle x, nb::handle molar_mass) {
        return lyo::freeze_point_from_solids(kb::to_float(x, "solids_concentration"),
                                             kb::to_float(molar_mass, "molar_mass"), kf());
      },
      defaults, "Freezing point (°C) of a solution from its solids mass fraction and solute molar mass (kg/mol).");

  kb::def_function(
      m, "_validate_recipe", "recipe, t_f, t_start",
      [](nb::handle recipe, nb::handle t_f, nb::handle t_start) {
        const double tf = kb::to_float(t_f, "t_f"), ts = kb::to_float(t_start, "t_start");
        lyo::validate_recipe(lyo::bind::recipe_reader(recipe), tf, ts);
      });

  kb::def_function(
      m, "freeze_trajectory",
      "recipe: FreezeRecipe, T_start: float, t_end: float, dt: float = 1.0, "
      "solids_concentration: float = 0.05, eutectic_temperature_C: float = -21.0, "
      "molar_mass: float = _SUCROSE_MOLAR_MASS -> FreezeTrajectory",
      [kf](nb::handle recipe, nb::handle T_start, nb::handle t_end, nb::handle dt, nb::handle solids,
           nb::handle eutectic, nb::handle molar_mass) {
        const double T0 = kb::to_float(T_start, "T_start"), tend = kb::to_float(t_end, "t_end"),
                     step = kb::to_float(dt, "dt"), x = kb::to_float(solids, "solids_concentration"),
                     eut = kb::to_float(eutectic, "eutectic_temperature_C"),
                     M = kb::to_float(molar_mass, "molar_mass");
        auto r = lyo::freeze_trajectory(lyo::bind::recipe_reader(recipe), T0, tend, step, x, eut, M, kf());
        nb::object method = recipe.attr("nucleation_method");
        return trajectory_to_py(std::move(r), method);
      },
      defaults,
      "Product temperature (°C) and equilibrium ice fraction of a freeze recipe from T_start up to t_end (s).");

  kb::set_all(m, {"FreezeRecipe", "FreezeTrajectory", "freeze_trajectory", "freeze_point_from_solids"});
}
