"""
Energy use to CO2 emissions and cost: grid and fuel emission factors, tariffs and annual totals.
"""

from typing import Any


__all__: tuple[str, ...] = ('carbon_cost_summary',)

def carbon_cost_summary(annual_energy_kwh: float, peak_demand_kw: float, *, grid_factor_kg_per_kwh: float = 0.5703, energy_price_yuan_per_kwh: float = 0.8, demand_charge_yuan_per_kw_month: float = 35.0) -> dict[str, Any]:
    """
    Annual operational carbon (t CO2) and electricity cost (yuan) of E kWh per year
    with a peak demand of P kW.
    """
