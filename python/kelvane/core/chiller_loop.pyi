"""
Vapour-compression refrigeration cycles on CoolProp properties: subcritical and transcritical CO2 cycle solutions, the saturation dome and refrigerant GWP checks.
"""

from dataclasses import dataclass
from typing import Any, Literal

import CoolProp.CoolProp

from kelvane.config.standards import load_standard as load_standard


HmassP_INPUTS: CoolProp.CoolProp.input_pairs

PSmass_INPUTS: CoolProp.CoolProp.input_pairs

PT_INPUTS: CoolProp.CoolProp.input_pairs

QT_INPUTS: CoolProp.CoolProp.input_pairs

class RefrigerantError(ValueError):
    """Raised for unsupported refrigerants or unphysical cycle conditions."""

@dataclass
class CycleResult:
    """Steady-state cycle solution (SI units throughout)."""
    refrigerant: str
    state_points: dict[str, dict[str, Any]]
    cop: float
    eer: float
    cooling_capacity_kw: float
    heating_capacity_kw: float
    compressor_power_kw: float
    mass_flow_rate_kg_s: float
    pressure_ratio: float
    q_evap: float
    q_cond: float
    w_comp: float
    energy_balance_residual: float
    fan_power_kw: float = 0.0
    pump_power_kw: float = 0.0

def gwp(refrigerant: str) -> float:
    """100-year GWP of `refrigerant` from the gwp_limits standards record."""

def gwp_check(refrigerant: str) -> dict[str, Any]:
    """GWP of `refrigerant` with its EU F-gas and US SNAP verdicts."""

class VaporCompressionCycle:
    """Steady-state vapor-compression cycle solver (subcritical)."""

    def __init__(self, refrigerant: str) -> None:
        """
        A cycle of the CoolProp fluid `refrigerant` (e.g. 'R32', 'R410A', 'R290').
        """

    @property
    def refrigerant(self) -> str:
        """The CoolProp name of the refrigerant, as given."""

    @refrigerant.setter
    def refrigerant(self, value: str) -> None: ...

    def solve(self, T_evap: float, T_cond: float, superheat: float = 5.0, subcooling: float = 5.0, eta_isentropic: float = 0.7, Q_evap: float | None = None, fan_power_kw: float = 0.0, pump_power_kw: float = 0.0) -> CycleResult:
        """
        Solve one subcritical cycle (temperatures °C, superheat/subcooling K, Q_evap kW or None for 1 kg/s).
        """

    def ph_diagram_data(self, result: CycleResult) -> dict[str, Any]:
        """
        Saturation dome of the refrigerant and the cycle polyline 1-2-3-4-1 for a pressure-enthalpy diagram.
        """

def co2_optimal_pressure(t_gc_out_c: float, t_evap_c: float = -5.0, t_air_c: float | None = None, method: Literal['liao', 'ge_tassou', 'sawalha', 'chen_gu'] = 'liao') -> float:
    """Optimal CO2 gas-cooler pressure (bar) from the correlation `method`."""

class TranscriticalCycle:
    """
    Steady-state transcritical CO2 cycle solver (gas cooler, optional internal heat exchanger).
    """

    def __init__(self, refrigerant: str = 'R744') -> None:
        """
        A transcritical cycle of the CoolProp fluid `refrigerant` (CO2 by default).
        """

    @property
    def refrigerant(self) -> str:
        """The CoolProp name of the refrigerant, as given."""

    @refrigerant.setter
    def refrigerant(self, value: str) -> None: ...

    def solve(self, T_evap: float, T_gc_out: float, P_high: float | None = None, superheat: float = 5.0, eta_isentropic: float = 0.7, ihx_effectiveness: float = 0.0, Q_evap: float | None = None, fan_power_kw: float = 0.0, pump_power_kw: float = 0.0, pressure_method: Literal['liao', 'ge_tassou', 'sawalha', 'chen_gu'] = 'liao') -> CycleResult:
        """
        Solve one transcritical cycle (temperatures °C, P_high Pa or None for the correlated optimum).
        """
