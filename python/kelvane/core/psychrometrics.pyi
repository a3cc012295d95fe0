"""
Psychrometrics of moist air (ASHRAE Fundamentals): saturation pressure, humidity ratio, relative humidity, enthalpy, dew and wet bulb, specific volume, full states, and the PMV/PPD comfort index. Temperatures °C, pressures Pa, humidity ratios kg/kg dry air.
"""

from dataclasses import dataclass


def saturated_vapor_pressure(T: float) -> float:
    """
    Saturation pressure of water vapour at T °C, Pa (over ice below 0 °C); ValueError outside [-100, 200] °C.
    """

def saturation_mixing_ratio(T: float, P: float = 101325.0) -> float:
    """
    Humidity ratio of saturated air at T °C and total pressure P Pa, kg/kg dry air.
    """

def mixing_ratio(p_w: float, P: float = 101325.0) -> float:
    """
    Humidity ratio from the vapour partial pressure p_w Pa at total pressure P Pa, kg/kg dry air.
    """

def vapor_pressure_from_mixing_ratio(w: float, P: float = 101325.0) -> float:
    """
    Vapour partial pressure of humidity ratio w (kg/kg dry air) at total pressure P Pa, Pa.
    """

def relative_humidity(T_db: float, w: float, P: float = 101325.0) -> float:
    """
    Relative humidity (0..1) of humidity ratio w (kg/kg) at dry bulb T_db °C and total pressure P Pa.
    """

def enthalpy(T_db: float, w: float) -> float:
    """
    Specific enthalpy of moist air at dry bulb T_db °C and humidity ratio w (kg/kg), kJ/kg dry air.
    """

def latent_heat_vaporization(T: float) -> float:
    """Latent heat of vaporisation of water at T °C, kJ/kg."""

def dew_point(T_db: float, rh: float, P: float = 101325.0) -> float:
    """
    Dew point (frost point below 0 °C) of air at dry bulb T_db °C and relative humidity rh (0..1), °C; P does not enter.
    """

def specific_volume(T_db: float, w: float, P: float = 101325.0) -> float:
    """
    Specific volume of moist air at T_db °C, humidity ratio w (kg/kg) and pressure P Pa, m³/kg dry air.
    """

@dataclass(frozen=True)
class PsychrometricState:
    """Complete moist-air state."""
    T_db: float
    T_wb: float
    T_dp: float
    rh: float
    w: float
    h: float
    v: float
    rho: float

    @property
    def density(self) -> float:
        """Moist-air density (kg/m³) = (1 + w) / v."""

def from_db_w(T_db: float, w: float, P: float = 101325.0) -> PsychrometricState:
    """
    The PsychrometricState of air at dry bulb T_db °C and humidity ratio w (kg/kg dry air), pressure P Pa.
    """

def from_db_rh(T_db: float, rh: float, P: float = 101325.0) -> PsychrometricState:
    """
    The PsychrometricState of air at dry bulb T_db °C and relative humidity rh (0..1), pressure P Pa.
    """

def from_db_wb(T_db: float, T_wb: float, P: float = 101325.0) -> PsychrometricState:
    """
    The PsychrometricState of air at dry bulb T_db °C and wet bulb T_wb °C, pressure P Pa.
    """

def pmv_ppd(t_air_c: float, t_mrt_c: float, v_air: float, rh: float, met: float, clo: float, w_mech: float = 0.0) -> dict[str, float]:
    """
    Fanger's PMV and PPD (%) for air and mean radiant temperature (°C), air speed (m/s), relative humidity (0..1), metabolic rate (met), clothing (clo) and external work (W/m²); returns a dict with 'pmv' and 'ppd'.
    """
