// Python face of the furnace batch cycle: FurnaceTransientCycle / run_transient_cycle
// over the steady heat balance of fuel_ledger.
#include <nanobind/stl/vector.h>

#include <optional>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "transient.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kf = kv::furnace;

namespace {

constexpr const char* kModule = "kelvane.suites.thermal.furnace.transient";
kb::Collaborators collaborator;  // this module: collaborators are looked up on it when a call runs


void init(nb::handle self, nb::handle design_input, nb::handle batch_load_kg, nb::handle load_cp_kj_kgk,
          nb::handle warmup_hours, nb::handle step_hours, nb::handle t_init, nb::handle soak_hours,
          nb::handle cooldown_hours) {
  const double m = kb::to_float(batch_load_kg, "batch_load_kg");
  const double cp = kb::to_float(load_cp_kj_kgk, "load_cp_kj_kgk");
  const double warmup = kb::to_float(warmup_hours, "warmup_hours");
  const double step = kb::to_float(step_hours, "step_hours");
  const double t0 = kb::to_float(t_init, "t_init");
  const double cooldown = kb::to_float(cooldown_hours, "cooldown_hours");
  std::optional<double> soak;
  if (!soak_hours.is_none()) soak = kb::to_float(soak_hours, "soak_hours");
  const double soak_eff = kf::checked_soak(m, cp, warmup, step, t0, soak, cooldown);
  self.attr("_input") = design_input;
  self.attr("_m") = m;
  self.attr("_cp") = cp;
  self.attr("_warmup_hours") = warmup;
  self.attr("_step_hours") = step;
  self.attr("_t_init") = t0;
  self.attr("_soak_hours") = soak_eff;
  self.attr("_cooldown_hours") = cooldown;
}

nb::object balance_at(nb::handle self, nb::handle t_furnace_h, nb::handle useful_h) {
  const double t_furnace = kb::to_float(t_furnace_h, "t_furnace");
  const double useful = kb::to_float(useful_h, "useful_kw");
  nb::object inp = self.attr("_input");
  const double t_op = kb::to_float(inp.attr("operating_temperature"), "operating_temperature");
  const double t_amb = kb::to_float(inp.attr("ambient_temp"), "ambient_temp");
  nb::object given = inp.attr("flue_gas_temp");
  std::optional<double> design_flue;
  if (!given.is_none()) design_flue = kb::to_float(given, "flue_gas_temp");
  const double flue = kf::scaled_flue_temp(t_op, t_amb, design_flue, t_furnace);
  nb::dict update;
  update["operating_temperature"] = t_furnace;
  update["useful_heat_load"] = useful;
  update["flue_gas_temp"] = flue;
  nb::object scaled = inp.attr("model_copy")("update"_a = update);
  return collaborator("FurnaceFuelLedger")(scaled).attr("run")();
}

double field(nb::handle self, const char* name) { return kb::to_float(self.attr(name), name); }

nb::dict run(nb::handle self) {
  kf::CycleSettings s{};
  s.mass_kg = field(self, "_m");
  s.cp_kj_kgk = field(self, "_cp");
  s.warmup_h = field(self, "_warmup_hours");
  s.step_h = field(self, "_step_hours");
  s.t_init_c = field(self, "_t_init");
  s.soak_h = field(self, "_soak_hours");
  s.cooldown_h = field(self, "_cooldown_hours");
  nb::object inp = self.attr("_input");
  kf::DesignPoint design{};
  design.t_op_c = kb::to_float(inp.attr("operating_temperature"), "operating_temperature");
  design.t_amb_c = kb::to_float(inp.attr("ambient_temp"), "ambient_temp");
  nb::object given = inp.attr("flue_gas_temp");
  if (!given.is_none()) design.flue_c = kb::to_float(given, "flue_gas_temp");
  design.useful_kw = kb::to_float(inp.attr("useful_heat_load"), "useful_heat_load");
  const double t_op = design.t_op_c;
  nb::object balance = self.attr("_balance_at");

  const kf::CycleResult r = kf::run_cycle(
      s, design,
      [&](double t_mid, double useful_kw) {
        return kb::guarded([&] {
          nb::object hb = balance(t_mid, useful_kw)["fuel_ledger"];
          kf::StepBalance b{};
          b.fuel = kb::float_of(hb["fuel_input"]);
          b.wall = kb::float_of(hb["wall_loss"]);
          b.flue = kb::float_of(hb["flue_gas"]);
          b.other = kb::float_of(hb["other"]);
          return b;
        });
      },
      [&] {
        return kb::guarded([&] {
          return kb::float_of(balance(t_op, inp.attr("useful_heat_load"))["fuel_ledger"]["fuel_input"]);
        });
      });

  using CR = kf::CycleResult;
  using CS = kf::CycleSettings;
  static const kb::DictFields<CR> kWarmupBalance{{"fuel_kwh", &CR::warmup_fuel_kwh},
                                                 {"product_heat_kwh", &CR::product_kwh},
                                                 {"wall_loss_kwh", &CR::wall_kwh},
                                                 {"flue_loss_kwh", &CR::flue_kwh},
                                                 {"other_loss_kwh", &CR::other_kwh},
                                                 {"closure_residual", &CR::closure}};
  static const kb::DictFields<CS> kPhaseHours{
      {"warmup_hours", &CS::warmup_h}, {"soak_hours", &CS::soak_h}, {"cooldown_hours", &CS::cooldown_h}};
  static const kb::DictFields<CR> kFuel{{"warmup_fuel_kwh", &CR::warmup_fuel_kwh},
                                        {"soak_fuel_kwh", &CR::soak_fuel_kwh},
                                        {"total_batch_fuel_kwh", &CR::total_kwh},
                                        {"steady_fuel_kw", &CR::steady_kw},
                                        {"peak_fuel_kw", &CR::peak_kw},
                                        {"product_heat_kwh", &CR::product_kwh},
                                        {"cooldown_recoverable_kwh", &CR::product_kwh}};
  nb::dict energy = kWarmupBalance(r);

  nb::dict out;
  out["phase"] = "transient";
  kPhaseHours.fill(out, s);
  kFuel.fill(out, r);
  out["temperature_series"] = nb::cast(r.temperatures);
  out["fuel_series"] = nb::cast(r.fuel);
  out["warmup_energy_balance"] = energy;
  return out;
}

// The constructor with every keyword of the call: the three required ones as floats, the
// others as given (their defaults are the constructor's).
nb::object run_transient_cycle(nb::handle design_input, nb::handle batch_load_kg, nb::handle load_cp_kj_kgk,
                               nb::handle warmup_hours, nb::handle step_hours, nb::handle t_init,
                               nb::handle soak_hours, nb::handle cooldown_hours) {
  const double batch = kb::to_float(batch_load_kg, "batch_load_kg");
  const double cp = kb::to_float(load_cp_kj_kgk, "load_cp_kj_kgk");
  const double warmup = kb::to_float(warmup_hours, "warmup_hours");
  nb::object cycle = collaborator("FurnaceTransientCycle")(
      design_input, "batch_load_kg"_a = batch, "load_cp_kj_kgk"_a = cp, "warmup_hours"_a = warmup,
      "step_hours"_a = step_hours, "t_init"_a = t_init, "soak_hours"_a = soak_hours,
      "cooldown_hours"_a = cooldown_hours);
  return cycle.attr("run")();
}

}  // namespace

NB_MODULE(transient, m) {
  kb::init_module(m, "Warm-up, soak and cool-down of one batch in a batch furnace, step by step on the steady heat balance.", collaborator);
  kb::import_into(m, "kelvane.suites.thermal.furnace.fuel_ledger", {"FurnaceFuelLedger"});
  kb::import_into(m, "kelvane.suites.thermal.furnace.models", {"FurnaceDesignInput"});
  kb::set_all(m, {"FurnaceTransientCycle", "run_transient_cycle"});

  kb::PlainClass cls(m, "FurnaceTransientCycle",
                     "One batch of a batch furnace: the load (batch_load_kg in kg, load_cp_kj_kgk in kJ/(kg K))\n"
                     "is heated from t_init to the operating temperature (deg C) over warmup_hours in steps\n"
                     "of about step_hours, each a quasi-steady heat balance; then held for soak_hours (none:\n"
                     "the warm-up time, 0: no soak) and cooled for cooldown_hours (reported only).");
  cls.def("__init__",
          "self, design_input: FurnaceDesignInput, *, batch_load_kg: float, load_cp_kj_kgk: float, "
          "warmup_hours: float, step_hours: float = 0.25, t_init: float = 20.0, "
          "soak_hours: Optional[float] = None, cooldown_hours: float = 2.0 -> None",
          &init);
  cls.add("run", kb::py_function("run", "self -> dict[str, Any]", kb::impl_function([](nb::handle s) { return run(s); }), kModule,
                                 "FurnaceTransientCycle.run", nb::dict(),
                                 "Simulates the batch; returns the cycle mapping: fuel energies in kWh, fuel rates in "
                                 "kW,\nthe temperature (deg C) and fuel (kW) series of the warm-up steps and the "
                                 "warm-up energy balance."));
  cls.add("_balance_at",
          kb::py_function("_balance_at", "self, t_furnace, useful_kw", kb::impl_function(&balance_at), kModule,
                          "FurnaceTransientCycle._balance_at", nb::dict(),
                          "Steady heat balance (the fuel_ledger mapping) at furnace temperature t_furnace (deg C)\n"
                          "with useful load useful_kw (kW) and the stack temperature scaled to it."));
  cls.build();

  kb::def_function(
      m, "run_transient_cycle",
      "design_input: FurnaceDesignInput, *, batch_load_kg: float, load_cp_kj_kgk: float, warmup_hours: float, "
      "step_hours: float = 0.25, t_init: float = 20.0, soak_hours: Optional[float] = None, "
      "cooldown_hours: float = 2.0 -> dict[str, Any]",
      &run_transient_cycle, nb::dict(),
      "Runs FurnaceTransientCycle(design_input, ...) with the same keywords; returns its run() mapping.");
}
