"""
Pressure-rise (valve) tests of a freeze-dryer: simulated rise curves, and the product temperature and resistance estimated from them (ValvetestCurve).
"""

from dataclasses import dataclass

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    LyophilizationResult as LyophilizationResult
)
from kelvane.core.phase_equilibrium import (
    PhaseEquilibrium as PhaseEquilibrium
)
from kelvane.core.porous_media import (
    PorousMediaTransport as PorousMediaTransport
)
from numpy.typing import NDArray
from typing import Any
import numpy as np


@dataclass
class ValvetestCurve:
    t: NDArray[np.float64]
    P_chamber: NDArray[np.float64]
    dPdt: NDArray[np.float64]
    sublimation_rate: NDArray[np.float64]
    T_interface_est: NDArray[np.float64]
    context: dict[str, Any] = ...

@dataclass
class MTMResult:
    T_interface: float
    Rp: float
    m_dot: float
    confidence: float
    metadata: dict[str, Any] = ...

def simulate_pressure_rise(result: kelvane.config.pharma_schemas.LyophilizationResult, t_start: float, t_window: float = 30.0, V_chamber: float = 0.5, T_chamber: float = 25.0, leak_rate: float = 0.0, n_vials: int = 1000) -> ValvetestCurve:
    """
    Pressure-rise curve of isolating the chamber at t_start (s) of a finished drying run for t_window s.
    """

def invert_pressure_rise(curve: ValvetestCurve, linear_fraction: float = 0.3) -> MTMResult:
    """
    Sublimation flux, interface temperature and dried-layer resistance of a pressure-rise curve (MTM).
    """

def invert_from_synthetic(result: kelvane.config.pharma_schemas.LyophilizationResult, t_start: float, t_window: float = 30.0, V_chamber: float = 0.5, T_chamber: float = 25.0, leak_rate: float = 0.0, n_vials: int = 1000) -> tuple[MTMResult, ValvetestCurve]:
    """
    Simulate a pressure-rise test on a drying result and invert it at once: (MTMResult, ValvetestCurve).
    """

__all__: list[str] = ['ValvetestCurve', 'MTMResult', 'simulate_pressure_rise', 'invert_pressure_rise', 'invert_from_synthetic']
