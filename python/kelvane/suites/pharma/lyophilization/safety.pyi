"""
Safety checks of a freeze-drying cycle: product temperature against the collapse and eutectic limits, condenser capacity and choked flow, as violations over time.
"""

from dataclasses import dataclass

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    LyophilizationInput as LyophilizationInput
)
from kelvane.core.phase_equilibrium import (
    PhaseEquilibrium as PhaseEquilibrium
)
import kelvane.core.stefan_front
from kelvane.core.stefan_front import SafetyCheck as SafetyCheck
from kelvane.suites.pharma.lyophilization.crystallization import (
    effective_collapse_temperature as effective_collapse_temperature
)
from kelvane._typing import RealArrayLike


@dataclass
class LyoSafetyViolation:
    """A formatted lyophilization safety violation."""
    name: str
    severity: str
    t: float
    message: str

def shelf_temperature_at(formulation: kelvane.config.pharma_schemas.LyophilizationInput, t: float) -> float:
    """Shelf-temperature setpoint (°C) of a freeze-drying input at t seconds."""

def chamber_pressure_at(formulation: kelvane.config.pharma_schemas.LyophilizationInput, t: float) -> float:
    """Chamber-pressure setpoint (Pa) of a freeze-drying input at t seconds."""

def build_lyo_safety_checks(formulation: kelvane.config.pharma_schemas.LyophilizationInput, n_nodes_dried: int) -> list[kelvane.core.stefan_front.SafetyCheck]:
    """
    The four safety checks of primary drying (collapse, meltback, condenser_overload, choked_flow) for a freeze-drying input and the solver's dried-layer node count.
    """

def format_violation(check: kelvane.core.stefan_front.SafetyCheck, profile: RealArrayLike, x: float, t: float, formulation: kelvane.config.pharma_schemas.LyophilizationInput, n_nodes_dried: int) -> LyoSafetyViolation:
    """
    A LyoSafetyViolation for a check at one state, its message filled with the state's quantities.
    """

__all__: list[str] = ['build_lyo_safety_checks', 'format_violation', 'LyoSafetyViolation', 'chamber_pressure_at', 'shelf_temperature_at']
