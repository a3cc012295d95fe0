"""
Building loads: design-day peaks and profiles, the full-year hourly profile, conduction
response factors, solar, internal and ventilation gains, ASHRAE 62.1 outdoor air with
demand control, and the comfort check.
"""

from typing import Any

from kelvane.core.building_envelope import (
    Construction as Construction,
    EnvelopeModel as EnvelopeModel,
    Layer as Layer
)
from kelvane.core.psychrometrics import (
    enthalpy as enthalpy,
    mixing_ratio as mixing_ratio,
    pmv_ppd as pmv_ppd,
    saturated_vapor_pressure as saturated_vapor_pressure
)
from kelvane.core.ventilation import (
    breathing_zone_outdoor_air as breathing_zone_outdoor_air,
    dcv_people_term_l_s as dcv_people_term_l_s,
    load_ventilation_standard as load_ventilation_standard
)
from kelvane.core.weather_data import load_city as load_city
from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values
)
import kelvane.suites.thermal.building_hvac.models
from kelvane.suites.thermal.building_hvac.models import (
    BuildingHVACInput as BuildingHVACInput,
    FloorConstruction as FloorConstruction,
    RoofConstruction as RoofConstruction,
    WallConstruction as WallConstruction
)


BUILDING_TO_VENTILATION_CATEGORY: dict[str, str] = ...

__all__: list[str] = ['BuildingLoads', 'run_loads']

class BuildingLoads:
    """
    Loads of one building design on its city's reference weather year: design-day
    peaks and profiles, the full-year hourly profile, outdoor-air flows with
    ASHRAE 62.1 compliance and demand control, and the comfort check.
    """

    def __init__(self, design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput) -> None:
        """
        Calculator on a design input, its city's weather year and envelope model.
        """

    def run(self) -> dict[str, Any]:
        """
        Design-day loads: peaks (kW), 24-hour profiles (kW), breakdown at the cooling peak,
        design days, ventilation compliance and the optional comfort check.
        """

    def run_hourly(self, dcv: bool | None = None) -> dict[str, Any]:
        """
        Full-year hourly cooling and heating loads (kW lists), annual sums (kWh), peaks (kW),
        hourly outdoor-air flow (m³/h) and the annual ventilation load (kWh). dcv: bool or
        None (None uses the input's dcv_enabled).
        """

    def ventilation_compliance(self) -> dict[str, Any]:
        """
        ASHRAE 62.1 verdict: required and provided outdoor air (m³/h), margin (%), compliant.
        """

    def dcv_ventilation_savings(self) -> dict[str, float]:
        """
        Annual ventilation load (kWh) with fixed and demand-controlled flow and the reduction.
        """

    def thermal_comfort_check(self) -> dict[str, Any]:
        """Fanger PMV/PPD at the two indoor setpoints and the ASHRAE 55 verdict."""

def run_loads(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput) -> dict[str, Any]:
    """
    Design-day loads of a building design input: BuildingLoads(design_input).run().
    """
