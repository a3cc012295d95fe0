"""
Chamber pressure of a freeze-dryer: the vapour balance of sublimation source, leak and condenser removal (ChamberModel), its trajectory over time and interpolation.
"""

from collections.abc import Callable
from dataclasses import dataclass

from kelvane.core.phase_equilibrium import (
    PhaseEquilibrium as PhaseEquilibrium
)
from kelvane._typing import RealArrayLike
from numpy.typing import NDArray
import numpy as np


@dataclass
class ChamberTrajectory:
    t: NDArray[np.float64]
    P_chamber: NDArray[np.float64]
    ice_load: NDArray[np.float64]
    dPdt: NDArray[np.float64]

class ChamberModel:
    """
    Water-vapour balance of a freeze-dryer chamber: sublimation source, condenser and leak.
    """

    def __init__(self, V_chamber: float = 0.5, n_vials: int = 1000, A_vial: float = 0.000366, T_chamber: float = 25.0, leak_rate: float = 0.0, condenser_capacity: float = 50.0, condenser_temperature: float = -60.0, condenser_pumping_coefficient: float = 3.5e-06, rtol: float = 1e-06, atol: float = 1e-09) -> None: ...

    @property
    def P_sat_condenser(self) -> float:
        """Ice saturation pressure at condenser_temperature, Pa."""

    @property
    def condenser_pumping_effective(self) -> float:
        """
        condenser_pumping_coefficient scaled up (never down) to the batch size, kg/(s·Pa).
        """

    def source_rate(self, m_dot_total: float) -> float:
        """
        Chamber pressure rise from a batch sublimation rate m_dot_total (kg/s), Pa/s.
        """

    def removal_rate(self, P: float) -> float:
        """
        Chamber pressure fall from condenser capture at chamber pressure P (Pa), Pa/s; 0 while P is not above the condenser's ice pressure.
        """

    def removal_rate_kg_s(self, P: float) -> float:
        """
        Condenser capture rate at chamber pressure P (Pa), kg/s; 0 while P is not above the condenser's ice pressure.
        """

    def pressure_rhs(self, t: float, P: float, m_dot_total: float) -> float:
        """
        dP/dt = source + leak - removal at time t (s), pressure P (Pa) and sublimation rate m_dot_total (kg/s), Pa/s.
        """

    def is_condenser_overloaded(self, ice_load: float, P: float) -> bool:
        """
        True when the ice load (kg) reached the condenser capacity or the condenser is no colder than the chamber at pressure P (Pa).
        """

    def ice_load_from_rates(self, t_rates: RealArrayLike, m_dot_total: RealArrayLike) -> float:
        """
        Ice collected on the condenser, kg: the trapezoidal integral of m_dot_total (kg/s) over t_rates (s).
        """

    def run_from_rates(self, t_rates: RealArrayLike, m_dot_rates: RealArrayLike, P0: float | None = None, n_points: int = 400) -> ChamberTrajectory:
        """
        Integrates the chamber pressure for sublimation rates m_dot_rates (kg/s) at times t_rates (s) from P0 Pa (condenser pressure + 5 Pa when None); returns a ChamberTrajectory sampled at n_points times.
        """

def trajectory_interp(traj: ChamberTrajectory) -> Callable[[float], float]:
    """
    The trajectory's chamber pressure (Pa) as a function of time (s), ends held.
    """

__all__: list[str] = ['ChamberModel', 'ChamberTrajectory', 'trajectory_interp']
