"""
Vertical ground-source borehole fields: ground thermal response (line and cylinder sources), single U-tube borehole resistance, peak-load sizing and the three-pulse bore length. Lengths m, resistances m·K/W, loads kW.
"""

from typing import Any, Literal

import pydantic.main

from kelvane.data.thermal_data_loader import (
    load_key_values as load_key_values,
    load_thermal_table as load_thermal_table
)


__all__: list[str] = ['BoreholeFieldInput', 'BoreholeFieldResult', 'GROUND_TYPES', 'load_ground_properties', 'borehole_resistance', 'ground_resistance_ils', 'short_pulse_resistance', 'g_factor', 'ground_resistance_cs', 'borefield_length', 'borehole_field_sizing']

class BoreholeFieldInput(pydantic.main.BaseModel):
    """Vertical borefield design inputs (SI)."""
    ground_k_w_mk: float = 2.0
    ground_alpha_m2_s: float = 1e-06
    ground_temp_c: float = 15.0
    borehole_radius_m: float = 0.075
    pipe_d_out_m: float = 0.032
    pipe_d_in_m: float = 0.026
    pipe_k_w_mk: float = 0.4
    grout_k_w_mk: float = 1.5
    fluid_h_w_m2k: float = 1000.0
    design_pulse_days: float = 30.0
    short_pulse_hours: float = 4.0
    peak_cooling_rejection_kw: float
    peak_heating_extraction_kw: float
    design_fluid_max_c: float
    design_fluid_min_c: float
    running_fraction_cooling: float = 0.5
    running_fraction_heating: float = 0.5
    borehole_depth_m: float | None = 100.0
    borehole_resistance_m_kw: float | None = None

class BoreholeFieldResult(pydantic.main.BaseModel):
    """Borefield sizing output."""
    borehole_resistance_m_kw: float
    ground_resistance_cooling_m_kw: float
    ground_resistance_heating_m_kw: float
    short_pulse_resistance_m_kw: float
    cooling_length_m: float
    heating_length_m: float
    required_length_m: float
    governing_mode: str
    borehole_depth_m: float
    number_of_boreholes: int

    def to_dict(self) -> dict[str, Any]:
        """The result as a plain dict of its fields."""

def borehole_resistance(borehole_radius_m: float, pipe_d_out_m: float, pipe_d_in_m: float, pipe_k_w_mk: float, grout_k_w_mk: float, fluid_h_w_m2k: float) -> float:
    """
    Fluid-to-wall resistance of a grouted single U-tube, m·K/W, from borehole radius (m), pipe outer and inner diameters (m), pipe and grout conductivities (W/(m·K)) and the fluid film coefficient (W/(m²·K)).
    """

def ground_resistance_ils(ground_k_w_mk: float, ground_alpha_m2_s: float, borehole_radius_m: float, time_s: float) -> float:
    """
    Infinite-line-source ground resistance after time_s seconds, m·K/W, for ground conductivity (W/(m·K)), diffusivity (m²/s) and borehole radius (m).
    """

def short_pulse_resistance(ground_k_w_mk: float, design_pulse_s: float, short_pulse_s: float) -> float:
    """
    Extra line-source resistance of a short pulse (short_pulse_s s) over the design pulse (design_pulse_s s), m·K/W, for ground conductivity in W/(m·K).
    """

def load_ground_properties(soil_type: Literal['granite', 'heavy_clay_15pct_water', 'heavy_clay_5pct_water', 'heavy_sand_15pct_water', 'light_clay_15pct_water', 'light_sand_15pct_water', 'limestone', 'sandstone', 'shale_wet']) -> dict[str, Any]:
    """
    Ground properties of a soil type from the data set: conductivity k_w_mk (W/(m·K)) with its range, density (kg/m³), diffusivity (m²/day) and source; returns a dict. KeyError for an unknown type.
    """

GROUND_TYPES: tuple[Literal['granite', 'heavy_clay_15pct_water', 'heavy_clay_5pct_water', 'heavy_sand_15pct_water', 'light_clay_15pct_water', 'light_sand_15pct_water', 'limestone', 'sandstone', 'shale_wet'], ...] = ('granite', 'heavy_clay_15pct_water', 'heavy_clay_5pct_water', 'heavy_sand_15pct_water', 'light_clay_15pct_water', 'light_sand_15pct_water', 'limestone', 'sandstone', 'shale_wet')

def g_factor(fo: float) -> float:
    """
    G-factor of the cylindrical heat source at Fourier number fo (dimensionless).
    """

def ground_resistance_cs(ground_k_w_mk: float, ground_alpha_m2_s: float, borehole_radius_m: float, time_s: float) -> float:
    """
    Cylindrical-source ground resistance after time_s seconds, m·K/W: g_factor(alpha·t/r_b²) / k.
    """

def borefield_length(*, qlc_kw: float, qlh_kw: float, cop_c: float, cop_h: float, plfm: float, eflh_c_h: float, eflh_h_h: float, k_ground_w_mk: float, alpha_m2_day: float, t_ground_c: float, t_wi_c: float, t_wo_c: float, fsc: float, rb: float | None = None, capacity_kw: float | None = None, t_wh_c: float | None = None, t_wh_out_c: float | None = None, bore_diameter_m: float | None = None, years: int = 10, month_days: float = 30.0, peak_hours: float = 4.0, tp_c: float | None = None) -> dict[str, Any]:
    """
    Three-pulse (Kavanaugh) total bore length for cooling and heating loads (kW), COPs, ground and fluid temperatures (°C) and ground properties, m; returns a dict of the cooling, heating and design lengths (m), the loads (kW), the resistances and the G-factors.
    """

def borehole_field_sizing(inp: BoreholeFieldInput) -> BoreholeFieldResult:
    """
    Peak-load sizing of a borehole field from a BoreholeFieldInput: bore count and depth, ground and borehole resistances; returns a BoreholeFieldResult.
    """
