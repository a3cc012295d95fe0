// Python face of the carbon and cost summary.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "core/energy_carbon/energy_carbon.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace kc = kv::carbon;

NB_MODULE(energy_carbon, m) {
  kb::init_module(m, "Energy use to CO2 emissions and cost: grid and fuel emission factors, tariffs and annual totals.");
  m.attr("__all__") = nb::make_tuple("carbon_cost_summary");

  nb::dict defaults;
  defaults["_GRID"] = kc::GRID_FACTOR_KG_PER_KWH;
  defaults["_PRICE"] = kc::ENERGY_PRICE_YUAN_PER_KWH;
  defaults["_DEMAND"] = kc::DEMAND_CHARGE_YUAN_PER_KW_MONTH;
  kb::def_function(
      m, "carbon_cost_summary",
      "annual_energy_kwh: float, peak_demand_kw: float, *, grid_factor_kg_per_kwh: float = _GRID, "
      "energy_price_yuan_per_kwh: float = _PRICE, "
      "demand_charge_yuan_per_kw_month: float = _DEMAND -> dict[str, Any]",
      [](nb::handle energy, nb::handle peak, nb::handle factor, nb::handle price, nb::handle charge) {
        const double e = kb::to_float(energy, "annual_energy_kwh");
        const double p = kb::to_float(peak, "peak_demand_kw");
        const double f = kb::to_float(factor, "grid_factor_kg_per_kwh");
        const double pr = kb::to_float(price, "energy_price_yuan_per_kwh");
        const double ch = kb::to_float(charge, "demand_charge_yuan_per_kw_month");
        const kc::CarbonCost c = kc::carbon_cost(e, p, f, pr, ch);
        nb::dict carbon;
        carbon["grid_factor_kg_per_kwh"] = f;
        carbon["operational_tonne"] = c.operational_tonne;
        carbon["total_tonne"] = c.operational_tonne;
        nb::dict d;
        d["annual_energy_kwh"] = e;
        d["peak_demand_kw"] = p;
        d["annual_carbon_tonne"] = carbon;
        using CC = kc::CarbonCost;
        static const kb::DictFields<CC> kCosts{{"annual_energy_cost_yuan", &CC::energy_cost_yuan},
                                               {"annual_demand_cost_yuan", &CC::demand_cost_yuan},
                                               {"annual_total_cost_yuan", &CC::total_cost_yuan}};
        kCosts.fill(d, c);
        return d;
      },
      defaults,
      "Annual operational carbon (t CO2) and electricity cost (yuan) of E kWh per year\n"
      "with a peak demand of P kW.");
}
