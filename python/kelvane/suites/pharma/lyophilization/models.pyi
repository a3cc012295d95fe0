"""
Freeze-drying process model of one vial: freezing, primary drying (moving sublimation front) and secondary drying (desorption), with the chamber-pressure loop when asked.

LyophilizationModel(inp).run() takes one LyophilizationInput and returns a LyophilizationResult (times in s, temperatures in °C, pressures in Pa, sublimation rate in kg/(m²·s) of product area, moisture in kg water per kg dry solid).

Units of the input fields: the setpoint programmes shelf_temperature_profile (minutes, °C) and chamber_pressure_profile (minutes, Pa) count time in minutes; every other field is SI with temperatures in °C (times and dt_max in s, lengths in m, h_shelf and h_top in W/(m²·K), conductivities W/(m·K), densities kg/m³, specific heats J/(kg·K), sublimation_enthalpy J/kg, desorption_A 1/s, desorption_Ea J/mol, effective_diffusivity m²/s, vial_cross_section m², condenser_capacity kg, condenser_pumping_coefficient kg/(s·Pa), chamber_volume m³, chamber_leak_rate Pa/s). The full list is in the module docstring of kelvane.config.pharma_schemas.

Switching a stage off: freeze_recipe=None skips the freezing stage (the run starts at initial_product_temperature); initial_bound_water=0 gives no secondary drying; h_top=0 removes the heat exchanged through the cake top; chamber_pressure_mode="setpoint" follows the pressure programme instead of the closed chamber balance.
"""

import logging

import numpy

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    FreezeRecipe as FreezeRecipe,
    LyophilizationInput as LyophilizationInput,
    LyophilizationResult as LyophilizationResult
)
from kelvane.core import (
    heat_transfer as heat_transfer,
    phase_equilibrium as phase_equilibrium,
    porous_media as porous_media,
    stefan_front as stefan_front
)
from kelvane.core.phase_equilibrium import (
    PhaseEquilibrium as PhaseEquilibrium
)
from kelvane.core.porous_media import (
    PorousMediaTransport as PorousMediaTransport
)
from kelvane.suites.pharma.lyophilization import (
    chamber as chamber,
    crystallization as crystallization,
    freezing as freezing,
    resistance as resistance,
    safety as safety,
    structure as structure
)
from kelvane._typing import RealArrayLike
from numpy.typing import NDArray


logger: logging.Logger = ...

class LyophilizationModel:
    """
    Freeze-drying process model of one vial: primary drying, secondary drying and optionally the closed chamber-pressure loop, run from one LyophilizationInput.
    """

    def __init__(self, inp: kelvane.config.pharma_schemas.LyophilizationInput) -> None: ...

    def run(self) -> kelvane.config.pharma_schemas.LyophilizationResult:
        """
        Runs the cycle of self.inp (freezing, primary and secondary drying) and returns a LyophilizationResult: histories over time (s) of front and bottom temperature (°C), front position (m), sublimation flux (kg/(m²·s)), chamber pressure (Pa), shelf temperature (°C) and residual moisture (kg/kg), the primary-drying end and total cycle time (s) and the run's metadata.
        """

def vial_heat_transfer_coefficient(h_shelf: float, kv_scale: float, contact_fraction: float, gap_distance: float, P: float | RealArrayLike) -> float | NDArray[numpy.float64]:
    """
    Vial heat-transfer coefficient Kv, W/(m²·K), at chamber pressure P (Pa).
    """

def mass_transfer_rate(T: float, P: float, X: float, pore_radius: float, porosity: float, tortuosity: float) -> float:
    """
    Sublimation flux, kg/(m²·s), through a dried layer of thickness X (m) with the front at T (°C).
    """

def effective_pore_radius(inp: kelvane.config.pharma_schemas.LyophilizationInput) -> float:
    """
    Pore radius (m) of the dried cake after the freeze recipe and any excipient crystallisation.
    """

__all__: list[str] = ['LyophilizationModel', 'LyophilizationInput', 'FreezeRecipe', 'LyophilizationResult', 'vial_heat_transfer_coefficient', 'mass_transfer_rate', 'effective_pore_radius']
