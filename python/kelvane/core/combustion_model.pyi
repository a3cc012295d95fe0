"""
Combustion of fuels given by mass composition: stoichiometric and actual air (kg/kg fuel), flue-gas composition, lower heating value (MJ/kg) and adiabatic flame temperature (°C).
"""

from collections.abc import Mapping


__all__: list[str] = ['stoichiometric_air', 'actual_air', 'flue_gas_composition', 'lhv_from_composition', 'adiabatic_flame_temperature']

def stoichiometric_air(composition: Mapping[str, float]) -> float:
    """
    Stoichiometric air of complete combustion, kg of dry air per kg of fuel.
    """

def actual_air(composition: Mapping[str, float], excess_air_ratio: float) -> float:
    """
    Combustion air at excess-air ratio alpha (> 0): alpha * stoichiometric_air, kg/kg.
    """

def flue_gas_composition(composition: Mapping[str, float], excess_air_ratio: float) -> dict[str, float]:
    """
    Wet flue-gas mole fractions (CO2, H2O, SO2, N2, O2) of complete combustion, alpha >= 1.
    """

def lhv_from_composition(composition: Mapping[str, float], fuel_hf_kj_per_kg: float = 0.0) -> float:
    """
    Lower heating value, MJ/kg, from the fuel's enthalpy of formation (kJ/kg); negative for a fuel so wet that evaporating its water takes more heat than burning it gives.
    """

def adiabatic_flame_temperature(composition: Mapping[str, float], excess_air_ratio: float, T_air: float = 25.0, fuel_hf_kj_per_kg: float = 0.0) -> float:
    """
    Adiabatic flame temperature, degrees C, of complete combustion without dissociation.

    `composition` is the fuel's ultimate analysis: a mapping of mass fractions (kg per kg of fuel as fired) with any of the keys 'C', 'H', 'O', 'N', 'S', 'ash' and 'moisture' (missing ones count as 0; the fractions are used as given, not renormalised). `excess_air_ratio` is the actual over the stoichiometric air (>= 1), `T_air` the combustion-air temperature (°C) and `fuel_hf_kj_per_kg` the fuel's enthalpy of formation (kJ/kg), which sets the lower heating value. A fuel whose lower heating value is not positive has no flame temperature (ValueError).
    """
