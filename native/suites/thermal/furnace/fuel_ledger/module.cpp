// Python face of the furnace heat balance: FurnaceFuelLedger / run_fuel_ledger
// over the combustion and wall models.
#include <string>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "bind/raise_chained.hpp"
#include "common/constants.hpp"
#include "common/errors.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"
#include "fuel_ledger.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kf = kv::furnace;

namespace {

constexpr const char* kLoader = "kelvane.data.thermal_data_loader";
constexpr const char* kModels = "kelvane.suites.thermal.furnace.models";

kb::Collaborators collaborator;  // looked up on this module when a call runs


using kb::import_name;

// Stack temperature in °C, worked out by the same rule as kf::design_flue_temp: an operating
// temperature of 1000 without a given value yields 700. The 0.7 stands in both places and has to
// stay equal. A given value of 0 is kept, because the fallback depends on None and not on truth.
double flue_gas_temp(nb::handle self) {
  nb::object inp = self.attr("_input");
  nb::object given = inp.attr("flue_gas_temp");
  if (!given.is_none()) return kb::float_of(given);
  return kb::float_of(nb::float_(0.7) * inp.attr("operating_temperature"));
}

// None or zero become the fallback; anything else is float(value).
double length_or(nb::handle value, double fallback) {
  // NaN is truthy in Python, so it passes through as NaN and does not take the fallback.
  if (value.is_none() || !kb::truth(value)) return fallback;
  return kb::float_of(value);
}

// Wall loss for geometries other than flat. A flux of 500 W/m² with D = 2 m and L = 3 m acts on
// about 18.85 m² and gives about 9.42 kW.
double cyl_wall_loss_kw(nb::handle self, nb::handle wall) {
  nb::object inp = self.attr("_input");
  // The two fallbacks act differently: no diameter means no shell area and so no wall loss, while
  // no length means the loss of one metre of shell.
  const double d = length_or(inp.attr("wall_diameter_m"), 0.0);
  const double l = length_or(inp.attr("wall_length_m"), 1.0);
  return kf::cylinder_loss_kw(kb::float_of(wall.attr("heat_flux")), d, l);
}

// Builds the balance in stages: combustion, operating-point check, wall model, closed-form
// solution. The private steps are called through self, so a Python subclass that overrides
// _flue_gas_temp, _wall_area or _cyl_wall_loss_kw changes the result. Errors from the check or the
// solver propagate, and no partial dict is returned.
nb::object run(nb::handle self) {
  nb::object inp = self.attr("_input");
  nb::object combustion = collaborator("run_combustion")(inp);
  kf::BalanceInputs in{};
  in.lhv_mj_kg = kb::float_of(combustion["fuel_lhv_mj_kg"]);
  in.actual_air = kb::float_of(combustion["actual_air"]);
  in.flue_temp_c = kb::float_of(self.attr("_flue_gas_temp")());
  in.ambient_c = kb::float_of(inp.attr("ambient_temp"));
  in.useful_kw = kb::float_of(inp.attr("useful_heat_load"));
  // Runs ahead of the wall model, so an impossible operating point is reported by field name
  // before wall work starts. The flag comes from the input field itself, which lets the message
  // tell a given stack temperature from a derived one.
  kf::check_operating_point(kb::to_float(inp.attr("operating_temperature"), "operating_temperature"),
                            in.flue_temp_c, !inp.attr("flue_gas_temp").is_none(), in.ambient_c, in.useful_kw);

  nb::object wall = collaborator("FurnaceWall")(inp).attr("run")();
  // Any geometry other than "flat" takes the cylinder branch; no other value is singled out or
  // refused here.
  if (kb::compare(inp.attr("wall_geometry"), nb::str("flat"), Py_EQ)) {
    nb::object area = self.attr("_wall_area")();
    // W/m² times m² gives W, and the division makes it kW: 800 W/m² over 50 m² is 40 kW. The
    // product is formed on Python objects before the range check, so an area of None fails as
    // Python arithmetic does, not as a range error.
    in.wall_kw = kb::float_of(wall.attr("heat_flux") * area / nb::float_(1000.0));
    // Zero passes and means no wall loss; a negative, infinite or NaN area raises here, before the
    // solver sees the loss.
    kv::require_in_interval(kb::float_of(area), "wall_area_m2", kf::kWallArea, "m²");
  } else
    in.wall_kw = kb::float_of(self.attr("_cyl_wall_loss_kw")(wall));
  // Both constants are read back from the module attributes on each run, so a value replaced there
  // after import is used by the next balance.
  in.cp_flue = kb::float_of(collaborator("_CP_FLUE"));
  in.other_fraction = kb::float_of(collaborator("_OTHER_FRACTION"));

  const kf::BalanceFigures b = kf::solve_balance(in);
  // A poor closure warns but does not stop the run; the figures are still returned. The residual
  // is a fraction, so 0.01 is the 1% named in the message.
  if (b.residual > 0.01)
    kb::warn(kv::text::format_msg("heat-balance closure residual = {:.3f} (> 1%): check furnace inputs "
                                  "(operating temp, wall layers, useful load)",
                                  b.residual));

  using BF = kf::BalanceFigures;
  static const kb::DictFields<BF> kLedger{{"fuel_input", &BF::fuel_input}, {"useful", &BF::useful},
                                          {"flue_gas", &BF::flue_gas},     {"wall_loss", &BF::wall_loss},
                                          {"other", &BF::other}};
  // fuel_input is published twice from one member, as fuel_ledger["fuel_input"] and as
  // fuel_input_kw, so the two agree. furnace_design reads both.
  static const kb::DictFields<BF> kFigures{{"thermal_efficiency", &BF::efficiency},
                                           {"fuel_ledger_residual", &BF::residual},
                                           {"fuel_input_kw", &BF::fuel_input}};
  static const kb::DictFields<BF> kFlows{{"mdot_fuel_kg_s", &BF::mdot_fuel}, {"mdot_flue_kg_s", &BF::mdot_flue}};

  nb::dict out;
  out["fuel_ledger"] = kLedger(b);
  kFigures.fill(out, b);
  out["fuel_lhv_mj_kg"] = in.lhv_mj_kg;
  kFlows.fill(out, b);
  out["flue_gas_temp"] = in.flue_temp_c;
  // The wall result and the combustion dict go out as the same Python objects, not copies. Later
  // assessments take them from the balance instead of running the models again, so a change made
  // to them there shows up here too.
  out["wall"] = wall;
  out["combustion"] = combustion;
  return out;
}

// ------------------------------------------------------------ design result

nb::dict saving_entry(const char* measure, nb::handle name, double kw, double fuel_input) {
  nb::dict e;
  // A non-null measure wins and name is ignored; a null measure selects name. Callers with a fixed
  // label pass None for name, and the heat-recovery entry passes nullptr for measure because its
  // label is built at run time.
  if (measure) e["measure"] = measure; else e["measure"] = name;
  e["saving_kw"] = kw;
  // A saving of 50 kW on an input of 1000 kW is 5%. A fuel input of zero raises ZeroDivisionError
  // instead of giving an entry.
  e["saving_pct"] = kf::saving_pct(kw, fuel_input);
  return e;
}

// Turns a finished balance into the list of savings. Energy and air figures come from the balance,
// while ambient temperature and excess air come from the design, so both arguments have to
// describe the same furnace.
nb::list saving_potential(nb::handle design_input, nb::handle balance) {
  nb::object ledger = balance["fuel_ledger"];
  nb::object comb = balance["combustion"];
  kf::SavingInputs in{};
  in.fuel_input = kb::float_of(ledger["fuel_input"]);
  in.flue_gas = kb::float_of(ledger["flue_gas"]);
  in.mdot_fuel = kb::float_of(balance["mdot_fuel_kg_s"]);
  in.actual_air = kb::float_of(comb["actual_air"]);
  in.theoretical_air = kb::float_of(comb["theoretical_air"]);
  in.ambient_c = kb::float_of(design_input.attr("ambient_temp"));
  in.excess_air_ratio = kb::float_of(design_input.attr("excess_air_ratio"));
  in.cp_air = kb::float_of(collaborator("_CP_AIR"));
  in.preheat_c = kb::float_of(collaborator("_PREHEAT_TEMP"));
  // The enrichment case lowers alpha by 0.1 with a floor of 1: 1.15 becomes 1.05, but 1.05 becomes
  // 1.0. Both savings are floored at zero, so the two entries appear even when a measure brings
  // nothing.
  const kf::SavingPotentials sp = kf::saving_potentials(in);

  nb::list out;
  out.append(saving_entry("combustion_air_preheat", nb::none(), sp.air_preheat_kw, in.fuel_input));
  out.append(saving_entry("oxygen_enrichment", nb::none(), sp.oxygen_enrichment_kw, in.fuel_input));
  return out;
}

// Runs the balance once and draws the remaining figures from it, converting them to plain floats,
// dicts and lists before the result model validates them. Heat recovery is added last, since it
// needs the finished balance and extends the savings list.
nb::object furnace_design(nb::handle design_input) {
  nb::object balance = collaborator("run_fuel_ledger")(design_input);
  nb::object wall = balance["wall"];
  nb::object comb = balance["combustion"];
  nb::object ledger = balance["fuel_ledger"];
  nb::object savings = collaborator("_saving_potential")(design_input, balance);

  nb::dict breakdown;
  for (const char* k : {"fuel_input", "useful", "flue_gas", "wall_loss", "other"})
    breakdown[k] = kb::float_of(ledger[k]);
  nb::dict flue;
  // Copies the composition into a new dict, so the result does not share the one held by the
  // balance. The values themselves are passed on unconverted.
  for (nb::handle item : nb::iter(comb["flue_gas_composition"].attr("items")())) flue[item[0]] = item[1];
  nb::list profile;
  for (nb::handle t : nb::iter(wall.attr("temp_profile"))) profile.append(kb::float_of(t));

  nb::dict out;
  out["fuel_ledger"] = breakdown;
  out["thermal_efficiency"] = kb::float_of(balance["thermal_efficiency"]);
  out["fuel_ledger_residual"] = kb::float_of(balance["fuel_ledger_residual"]);
  out["theoretical_air"] = kb::float_of(comb["theoretical_air"]);
  out["actual_air"] = kb::float_of(comb["actual_air"]);
  out["flue_gas_composition"] = flue;
  out["adiabatic_flame_temp"] = kb::float_of(comb["adiabatic_flame_temp"]);
  out["flue_gas_temp"] = kb::float_of(balance["flue_gas_temp"]);
  out["fuel_input_kw"] = kb::float_of(balance["fuel_input_kw"]);
  out["fuel_lhv_mj_kg"] = kb::float_of(comb["fuel_lhv_mj_kg"]);
  out["wall_outer_surface_temp"] = kb::float_of(wall.attr("outer_surface_temp"));
  out["wall_heat_flux"] = kb::float_of(wall.attr("heat_flux"));
  out["wall_temp_profile"] = profile;
  out["wall_used_fem"] = kb::truth(wall.attr("used_fem"));
  out["energy_saving_potential"] = savings;

  // The recovery module is imported inside this branch, so a design without heat recovery does not
  // need it to load.
  if (kb::truth(design_input.attr("include_heat_recovery"))) {
    nb::object recovery_cls = import_name("kelvane.suites.thermal.furnace.recovery", "FurnaceRecovery");
    nb::object recovery = recovery_cls(design_input, balance).attr("run")();
    // Recovery figures are merged into the top level of the result; a key that already exists
    // there is overwritten.
    for (nb::handle item : nb::iter(recovery.attr("items")())) out[item[0]] = item[1];
    nb::object heat = recovery["recovery_heat"];
    // Missing or zero recovered heat counts as 0.0, and the entry is still appended with a saving
    // of 0 kW.
    const double h = (heat.is_none() || !kb::truth(heat)) ? 0.0 : kb::float_of(heat);
    nb::str name(("heat_recovery_" + kb::py_str(design_input.attr("heat_recovery_type"))).c_str());
    // out already holds this same list object, so the appended entry reaches the result without
    // being stored again. It has to happen before model_validate reads the dict.
    savings.attr("append")(saving_entry(nullptr, name, h, kb::float_of(ledger["fuel_input"])));
  }
  return collaborator.current("FurnaceDesignResult").attr("model_validate")(out);
}

// ------------------------------------------------------------ flue oxygen and O2 trim

double amount(nb::handle comp, const char* key) {
  // An absent species counts as zero. A key that is present with the value None is not replaced by
  // the default and goes to the float conversion as it is.
  nb::object v = comp.attr("get")(key, 0.0);
  return kb::float_of(v);
}

double flue_o2_dry_pct(nb::handle flue) {
  kb::check_exact_type(flue, reinterpret_cast<PyObject*>(&PyDict_Type), "flue_composition", "dict");
  // O2 and CO2 are read in statements of their own because C++ leaves the order of argument
  // evaluation open. This way a bad O2 value is reported before a bad CO2, and both before N2.
  // Amounts of 0.3, 1.0 and 8.7 sum to 10 and give 3% O2; water vapour is not read, which makes
  // the basis dry.
  const double o2 = amount(flue, "O2");
  const double co2 = amount(flue, "CO2");
  return kf::flue_o2_dry_pct(o2, co2, amount(flue, "N2"));
}

// Finds the alpha at which the modelled dry flue O2 equals the target, as the root of their
// difference between 1 and 3. Brent's method needs opposite signs at the two ends: for a target of
// 3%, a flue with 0% at alpha 1 and 14% at alpha 3 gives -3 and +11, so a root is bracketed.
double excess_air_for_flue_o2(nb::handle fuel, double target) {
  kb::check_exact_type(fuel, reinterpret_cast<PyObject*>(&PyDict_Type), "fuel_composition", "dict");
  nb::object brentq = import_name("scipy.optimize", "brentq");
  nb::object flue_gas = import_name("kelvane.core.combustion_model", "flue_gas_composition");
  const std::string shown = kv::text::repr(target);
  // Written as a negated range so that NaN, which fails every comparison, is refused too. Both end
  // points are excluded.
  if (!(target > 0.0 && target < 21.0))
    throw kv::ValueError("target O2 = " + shown + " outside (0, 21) vol%");
  nb::object fuel_ref = nb::borrow(fuel);
  // The closure holds its own references to the fuel dict and the model function, so they stay
  // alive while the solver calls back. The O2 figure is looked up through the module, hence a
  // replaced flue_o2_dry_pct also drives the solver.
  nb::object residual = nb::cpp_function([fuel_ref, flue_gas, target](double alpha) {
    return collaborator("flue_o2_dry_pct")(flue_gas(fuel_ref, nb::float_(alpha))).attr("__sub__")(nb::float_(target));
  });
  try {
    // The tolerance applies to alpha, not to the O2 percentage.
    return kb::float_of(brentq(residual, 1.0, 3.0, "xtol"_a = 1e-8));
  } catch (nb::python_error& e) {
    // A ValueError covers a target not bracketed by alpha 1 to 3, but also one raised inside the
    // residual, such as a flue with no dry gas. Both get the message below with the original
    // chained to it; other exception types pass through unchanged.
    if (!e.matches(PyExc_ValueError)) throw;
    kb::raise_chained(PyExc_ValueError,
                      "cannot solve excess air for O2 = " + shown +
                          " vol% (alpha range [1, 3]): check fuel composition",
                      e);
  }
}

// Compares two balances of one design, at its current alpha and at the alpha that meets the target
// O2. The fuel is first copied into a plain dict of floats, since excess_air_for_flue_o2 checks
// for a dict.
nb::dict o2_trim_assessment(nb::handle design_input, double target) {
  nb::dict fuel;
  for (nb::handle item : nb::iter(design_input.attr("fuel_composition").attr("items")()))
    fuel[item[0]] = kb::float_of(item[1]);
  const double alpha_after = kb::float_of(collaborator("excess_air_for_flue_o2")(fuel, target));
  nb::object alpha_now = design_input.attr("excess_air_ratio");
  // Refuses a target that would keep or raise the air: with a current alpha of 1.20, a solution of
  // 1.20 or 1.25 raises. Checking here avoids running two balances for a trim that cannot be made.
  if (kb::compare(nb::float_(alpha_after), alpha_now, Py_GE))
    throw kv::ValueError(kv::text::format_msg(
        "target O2 {:.1f} vol% implies alpha {:.3f} >= current {:.3f}: trim only reduces excess air", target,
        alpha_after, kb::float_of(alpha_now)));
  nb::object base = collaborator("run_fuel_ledger")(design_input);
  nb::dict update;
  update["excess_air_ratio"] = alpha_after;
  // model_copy leaves the caller's design untouched and does not validate the update. The other
  // inputs are identical in both runs, so the differences in fuel and efficiency come from alpha
  // alone.
  nb::object trim = collaborator("run_fuel_ledger")(design_input.attr("model_copy")("update"_a = update));
  const double q_before = kb::float_of(base["fuel_ledger"]["fuel_input"]);
  const double q_after = kb::float_of(trim["fuel_ledger"]["fuel_input"]);
  const double eff_before = kb::float_of(base["thermal_efficiency"]);
  const double eff_after = kb::float_of(trim["thermal_efficiency"]);
  const double hours = kb::float_of(design_input.attr("annual_operating_hours"));
  const double price = kb::float_of(design_input.attr("fuel_price"));
  // With 1000 kW before and 960 kW after, the saving is 40 kW or 4%, and over 8000 h it comes to
  // 320000 kWh.
  const kf::TrimFigures f = kf::trim_figures(q_before, q_after, eff_before, eff_after, hours, price);

  nb::dict out;
  // The O2 before is worked out from the base flue gas, while the O2 after is reported as the
  // requested target and not recomputed from the trimmed balance.
  out["o2_before_dry_pct"] = kb::float_of(collaborator("flue_o2_dry_pct")(base["combustion"]["flue_gas_composition"]));
  out["o2_after_dry_pct"] = target;
  out["alpha_before"] = kb::float_of(alpha_now);
  out["alpha_after"] = alpha_after;
  out["efficiency_before_pct"] = eff_before;
  out["efficiency_after_pct"] = eff_after;
  using T = kf::TrimFigures;
  static const kb::DictFields<T> kTrim{
      {"efficiency_gain_pct", &T::efficiency_gain_pct}, {"fuel_input_before_kw", &T::fuel_input_before_kw},
      {"fuel_input_after_kw", &T::fuel_input_after_kw}, {"fuel_saving_kw", &T::fuel_saving_kw},
      {"fuel_saving_pct", &T::fuel_saving_pct},         {"annual_saving_kwh", &T::annual_saving_kwh},
      {"annual_saving_yuan", &T::annual_saving_yuan}};
  kTrim.fill(out, f);
  return out;
}

// ------------------------------------------------------------ gas radiation

double chamber_volume(nb::handle design_input) {
  nb::object given = design_input.attr("chamber_volume_m3");
  // A given volume is returned as it is, without a range check, and the wall area is then not read
  // at all.
  if (!given.is_none()) return kb::float_of(given);
  // Cube whose six faces add up to the wall area; Python arithmetic so that a
  // missing area fails as it would there.
  nb::object area = design_input.attr("wall_area_m2");
  // An area of 24 m² gives faces of 4 m², so edges of 2 m and a volume of 4 ** 1.5 = 8 m³. True
  // division also turns an integer area into a float, which matters below: int.__pow__ called
  // directly with a float returns NotImplemented.
  nb::object side_area = area / nb::int_(6);
  // Sits between the division and the power on purpose. An area of None has already failed in the
  // division, and a negative one must stop here because Python yields a complex number for a
  // negative base raised to 1.5.
  kv::require_in_interval(kb::float_of(area), "wall_area_m2", kf::kWallArea, "m²");
  return kb::float_of(side_area.attr("__pow__")(nb::float_(1.5)));
}

// Goes from chamber volume and wall area to beam length, then to the partial-pressure path
// lengths, the gas emissivity and the exchange with the load. The adiabatic flame temperature
// serves as the gas temperature.
nb::dict radiation_assessment(nb::handle design_input, nb::handle balance) {
  if (!balance.is_none()) kb::check_exact_type(balance, reinterpret_cast<PyObject*>(&PyDict_Type), "balance", "dict");
  constexpr const char* kRad = "kelvane.core.radiation_exchange";
  const double sigma = kb::float_of(import_name(kRad, "_SIGMA"));
  nb::object pressure_length = import_name(kRad, "flue_gas_pressure_length");
  nb::object emissivity = import_name(kRad, "gas_emissivity_wsgg");
  nb::object beam_length = import_name(kRad, "mean_beam_length");

  // A balance handed in is used without a new run. Flue gas and flame temperature then come from
  // it, while area, operating temperature and wall emissivity come from the design, and nothing
  // here checks that the two belong together.
  nb::object bal = balance.is_none() ? collaborator("run_fuel_ledger")(design_input) : nb::borrow(balance);
  nb::object comb = bal["combustion"];
  nb::object flue = comb["flue_gas_composition"];
  const double v = kb::float_of(collaborator("furnace_chamber_volume_m3")(design_input));
  nb::object area = design_input.attr("wall_area_m2");
  // Needed even though the volume helper checks the area, because that helper returns early when
  // the design gives a volume. The area is also used directly, for the beam length and the
  // radiating surface.
  kv::require_in_interval(kb::float_of(area), "wall_area_m2", kf::kWallArea, "m²");
  nb::object l = beam_length(nb::float_(v), area);
  nb::object pl = pressure_length(flue, l);
  // The balance keeps Celsius, but radiation depends on absolute temperature, so gas and load are
  // both shifted to kelvin before use.
  const double t_g = kb::float_of(comb["adiabatic_flame_temp"]) + kv::constants::kCelsiusOffset;
  const double t_load_c = kb::float_of(design_input.attr("operating_temperature"));
  kv::require_above_absolute_zero("operating_temperature", t_load_c);  // also with a balance handed in
  const double t_load = t_load_c + kv::constants::kCelsiusOffset;
  const double eps_g = kb::float_of(emissivity(nb::float_(t_g), pl["p_total_L"]));
  const double eps_w = kb::float_of(design_input.attr("inner_emissivity"));
  const double area_m2 = kb::float_of(area);
  const double h_conv = kb::float_of(collaborator("_FUR_ENG")["furnace_inner_h_conv_w_m2k"]);
  const kf::GasRadiation r = kf::gas_radiation(sigma, t_g, t_load, eps_g, eps_w, area_m2, h_conv);

  nb::dict out;
  out["chamber_volume_m3"] = v;
  out["mean_beam_length_m"] = kb::float_of(l);
  out["p_h2o_L"] = kb::float_of(pl["p_h2o_L"]);
  out["p_co2_L"] = kb::float_of(pl["p_co2_L"]);
  out["gas_emissivity"] = eps_g;
  out["wall_emissivity"] = eps_w;
  using G = kf::GasRadiation;
  static const kb::DictFields<G> kRadiation{
      {"effective_emissivity", &G::effective_emissivity}, {"radiation_flux_w_m2", &G::flux_w_m2},
      {"radiation_kw", &G::power_kw},                     {"radiation_htc_w_m2k", &G::h_rad_w_m2k},
      {"convection_htc_w_m2k", &G::h_conv_w_m2k},         {"radiation_share_of_gas_heat_transfer", &G::radiation_share_pct}};
  kRadiation.fill(out, r);
  out["gas_temperature_k"] = t_g;
  out["load_temperature_k"] = t_load;
  return out;
}

// ------------------------------------------------------------ zonal uniformity

nb::dict zonal_uniformity(nb::handle zones, double target) {
  // The list and non-empty checks come before any conversion, and the second one upholds the
  // precondition of kf::zonal_figures.
  kb::check_exact_type(zones, reinterpret_cast<PyObject*>(&PyList_Type), "zone_temperatures_c", "list");
  if (nb::len(zones) == 0) throw kv::ValueError("zone_temperatures_c must be non-empty");
  nb::list ts;
  std::vector<double> v;
  for (nb::handle z : nb::list(nb::borrow(zones))) {
    nb::float_ t(z);  // float(z): numbers and numeric text
    // The converted floats are what the result echoes, so an input of "850" comes back as 850.0.
    ts.append(t);
    v.push_back(nb::cast<double>(t));
  }
  // Zones of 840, 850 and 860 about a target of 850 give a mean of 850, a spread of 20 and a
  // largest deviation of 10, which is inside the 25 K band.
  const kf::ZonalFigures z = kf::zonal_figures(v, target);

  nb::dict out;
  out["n_zones"] = nb::int_(v.size());
  out["target_temperature_c"] = target;
  out["zone_temperatures_c"] = ts;
  using Z = kf::ZonalFigures;
  static const kb::DictFields<Z> kZonal{
      {"max_temperature_c", &Z::max_c},     {"min_temperature_c", &Z::min_c},
      {"mean_temperature_c", &Z::mean_c},   {"spread_c", &Z::spread_c},
      {"std_c", &Z::std_c},                 {"uniformity_index", &Z::uniformity_index},
      {"max_deviation_from_target_c", &Z::max_deviation_c}, {"meets_band", &Z::meets_band}};
  kZonal.fill(out, z);
  return out;
}

}  // namespace

// Order matters here: the module is set up and its imports bound first, then the engineering
// constants are loaded with one of those imports, then the class and functions are registered, and
// the docs are attached last, once the names they describe exist.
NB_MODULE(fuel_ledger, m) {
  kb::init_module(m, "Steady-state heat balance of a fuel-fired furnace (FurnaceFuelLedger) and the assessments built on it: the design result with saving potentials, flue O2 and O2 trim, gas radiation and zonal temperature uniformity. Powers kW, temperatures °C.", collaborator);
  kb::import_into(m, kLoader, {"load_key_values"});
  kb::import_into(m, "kelvane.suites.thermal.furnace.combustion", {"run_combustion"});
  collaborator.import_into(kModels, {"FurnaceDesignInput", "FurnaceDesignResult"});
  kb::import_into(m, "kelvane.suites.thermal.furnace.wall", {"FurnaceWall"});

  // Three names are public. The O2, radiation and zonal functions defined below are still module
  // attributes and can be called by name.
  kb::set_all(m, {"FurnaceFuelLedger", "run_fuel_ledger", "furnace_design"});

  // The table is loaded once, at import, and a missing key among those read below makes the import
  // fail. The whole table is kept as _FUR_ENG because radiation_assessment looks up its convection
  // coefficient there at call time.
  nb::object eng = m.attr("load_key_values")("furnace_engineering");
  m.attr("_FUR_ENG") = eng;
  m.attr("_CP_FLUE") = nb::float_(kb::float_of(eng["furnace_cp_flue_kj_kgk"]));
  m.attr("_CP_AIR") = nb::float_(kb::float_of(eng["furnace_cp_air_kj_kgk"]));
  m.attr("_OTHER_FRACTION") = nb::float_(kb::float_of(eng["furnace_other_loss_fraction"]));
  m.attr("_PREHEAT_TEMP") = nb::float_(kb::float_of(eng["furnace_air_preheat_ref_c"]));

  kb::PlainClass cls(m, "FurnaceFuelLedger",
                     "Steady-state heat balance of one furnace design: fuel input split into useful\n"
                     "heat, flue-gas, wall and other losses, with thermal efficiency.");
  // The constructor stores the design and checks nothing; bad inputs surface when run is called.
  cls.def("__init__", "self, design_input: FurnaceDesignInput -> None", [](nb::handle s, nb::handle d) { s.attr("_input") = d; });
  cls.def("run", "self -> dict[str, Any]", [](nb::handle s) { return run(s); });
  cls.def("_flue_gas_temp", "self", [](nb::handle s) { return flue_gas_temp(s); });
  cls.def("_wall_area", "self", [](nb::handle s) { return s.attr("_input").attr("wall_area_m2"); });
  cls.def("_cyl_wall_loss_kw", "self, wall", [](nb::handle s, nb::handle w) { return cyl_wall_loss_kw(s, w); });
  cls.build();

  // Each call builds a new ledger object through the module attribute, so a replacement
  // FurnaceFuelLedger class is picked up by furnace_design and the assessments as well.
  kb::def_function(m, "run_fuel_ledger", "design_input: FurnaceDesignInput -> dict[str, Any]",
                   [](nb::handle d) { return collaborator("FurnaceFuelLedger")(d).attr("run")(); });
  kb::def_function(m, "furnace_design", "design_input: FurnaceDesignInput -> FurnaceDesignResult", [](nb::handle d) { return furnace_design(d); });
  kb::def_function(m, "_saving_potential", "design_input, balance",
                   [](nb::handle d, nb::handle b) { return saving_potential(d, b); });
  kb::def_function(m, "flue_o2_dry_pct", "flue_composition: dict[str, float] -> float", [](nb::handle f) { return flue_o2_dry_pct(f); });
  kb::def_function(m, "excess_air_for_flue_o2", "fuel_composition: dict[str, float], target_o2_dry_pct: float -> float",
                   [](nb::handle f, nb::handle t) {
                     // The target is converted at the Python boundary under its argument name, so
                     // a value that is not a number is reported before the solver starts.
                     return excess_air_for_flue_o2(f, kb::to_float(t, "target_o2_dry_pct"));
                   });
  kb::def_function(m, "o2_trim_assessment", "design_input: FurnaceDesignInput, target_o2_dry_pct: float -> dict[str, Any]",
                   [](nb::handle d, nb::handle t) { return o2_trim_assessment(d, kb::to_float(t, "target_o2_dry_pct")); });
  kb::def_function(m, "furnace_chamber_volume_m3", "design_input: FurnaceDesignInput -> float",
                   [](nb::handle d) { return chamber_volume(d); });
  kb::def_function(m, "radiation_assessment", "design_input: FurnaceDesignInput, balance: Optional[dict[str, Any]] = None -> dict[str, Any]",
                   [](nb::handle d, nb::handle b) { return radiation_assessment(d, b); });
  kb::def_function(m, "zonal_uniformity", "zone_temperatures_c: list[float] | list[int] | list[str] | list[float | str], target_temperature_c: float -> dict[str, Any]",
                   [](nb::handle z, nb::handle t) { return zonal_uniformity(z, kb::to_float(t, "target_temperature_c")); });

  kb::set_docs(m, {
      {"FurnaceFuelLedger.run",
       "Heat balance of the design: fuel input split into useful heat, flue-gas, wall and other losses (kW), thermal efficiency (%), fuel and flue mass flows (kg/s); returns a dict."},
      {"run_fuel_ledger",
       "FurnaceFuelLedger(design_input).run(): the heat balance of a furnace design as a dict."},
      {"furnace_design",
       "The full design result of a furnace: heat balance, combustion, wall, saving potentials and, when asked, heat recovery; returns a FurnaceDesignResult."},
  });
}
