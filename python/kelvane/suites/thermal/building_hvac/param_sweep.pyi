"""
Parameter studies of a building design over wall U-value, window SHGC and system COP: a Cartesian scan and a seeded Optuna search, single-objective or Pareto.
"""

from collections.abc import Iterable
from typing import Any, Literal

from kelvane.suites.thermal.building_hvac.design import (
    hvac_design as hvac_design
)
import kelvane.suites.thermal.building_hvac.models
from kelvane.suites.thermal.building_hvac.models import (
    BuildingHVACInput as BuildingHVACInput
)


__all__: list[str] = ['scan_design', 'optimize_design']

def scan_design(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, vary: dict[str, list[float]] | dict[str, list[int]] | dict[str, list[str]] | dict[str, list[float | str]] | dict[str, Iterable[float | str]]) -> list[dict[str, Any]]:
    """
    Run hvac_design over the Cartesian grid of vary (a dict from 'wall_u', 'window_shgc' or
    'system_cop' to a list of values, the last key varying fastest); returns one row per grid
    point: the grid values as listed, then annual_total_energy_kwh (kWh), eui_kwh_m2 (kWh/m²)
    and peak_cooling_load_kw (kW).
    """

def optimize_design(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, objective: Literal['min_annual_energy', 'pareto'] = 'min_annual_energy', constraint_peak_load_kw: float | None = None, n_trials: int = 100, seed: int = 42) -> dict[str, Any]:
    """
    Search wall U-value, window SHGC and system COP of the design with a seeded Optuna TPE study.
    objective 'min_annual_energy' returns best_annual_energy_kwh (kWh), best_params and n_trials (the
    best trial's index); 'pareto' returns the front of annual energy (kWh), carbon (t) and cost (yuan)
    sorted by energy, n_pareto and n_trials (the count run). constraint_peak_load_kw (kW, > 0) caps the
    peak cooling load by a penalty. RuntimeError when no design run succeeds or none meets the cap.
    """
