"""
Radiative exchange in furnace chambers: Hottel's mean beam length, H2O/CO2 pressure-path lengths of a flue gas, and the weighted-sum-of-grey-gases gas emissivity.
"""

from collections.abc import Mapping


__all__: list[str] = ['mean_beam_length', 'flue_gas_pressure_length', 'gas_emissivity_wsgg']

def mean_beam_length(V: float, A: float) -> float:
    """
    Mean beam length L_e = 3.6·V/A, m, of a gas volume V (m³) bounded by area A (m²).
    """

def flue_gas_pressure_length(flue: Mapping[str, float], L: float, p_total_atm: float = 1.0) -> dict[str, float]:
    """
    Partial pressures (atm) and pressure-path lengths (atm·m) of H2O, CO2 and their sum for a flue composition over path length L (m) at total pressure p_total_atm; returns a dict.
    """

def gas_emissivity_wsgg(T_K: float, p_total_L: float) -> float:
    """
    Total emissivity of the flue gas at T_K kelvin (clamped to 600..2400 K) for pressure-path length p_total_L (atm·m), weighted sum of grey gases.
    """
