"""
One-dimensional two-layer moving-front (Stefan) solver with interface mass transfer, adaptive stepping, an enthalpy fallback, safety checks and the Neumann solution.
"""

from collections.abc import Callable
from dataclasses import dataclass
import logging
from typing import Literal, TypeAlias

import kelvane.core.heat_transfer
from kelvane.core.heat_transfer import (
    BoundaryCondition as BoundaryCondition,
    MaterialProperty as MaterialProperty
)
from kelvane._typing import RealArrayLike
from numpy.typing import NDArray
from typing import Any
import numpy as np


MassTransferModel: TypeAlias = Callable[[float, float, float], float]

_DirBC: TypeAlias = tuple[Literal['dirichlet'], float]

_Boundary: TypeAlias = kelvane.core.heat_transfer.BoundaryCondition | tuple[Literal['dirichlet'], float]

class SafetyViolationError(RuntimeError):
    """An abort-level safety check failed for the fourth time in a run."""

class StabilityError(RuntimeError):
    """The explicit enthalpy step is unstable for the requested time step."""

class ConvergenceError(RuntimeError):
    """The adaptive time stepping failed to converge."""

logger: logging.Logger = ...

@dataclass
class InterfaceCondition:
    latent_heat: float
    mass_transfer_model: MassTransferModel | None = None
    energy_jump: bool = True
    interface_temperature: float | None = None
    rho_consumed: float = 917.0
    solid_fraction: float = 1.0

@dataclass
class SafetyCheck:
    name: str
    check_fn: Callable[[NDArray[np.float64], float, float], bool]
    severity: Literal['warning', 'error', 'abort']
    message_template: str

@dataclass
class StefanFrontStepResult:
    T_dried_new: NDArray[np.float64]
    T_frozen_new: NDArray[np.float64]
    X_front_new: float
    dXdt: float
    interface_fluxes: dict[str, float]
    dt_used: float

@dataclass
class StefanFrontSolution:
    time: NDArray[np.float64]
    X_front: NDArray[np.float64]
    dXdt: NDArray[np.float64]
    m_dot_sub: NDArray[np.float64]
    T_dried_history: NDArray[np.float64]
    T_frozen_history: NDArray[np.float64]
    safety_violations: list[dict[str, Any]] = ...
    metadata: dict[str, Any] = ...

class StefanFrontSolver:
    """
    Two-layer moving-front solver: dried layer on [0, X] and frozen layer on [X, L].
    """

    def __init__(self, domain_length: float, n_nodes_dried: int, n_nodes_frozen: int, material_dried: kelvane.core.heat_transfer.MaterialProperty, material_frozen: kelvane.core.heat_transfer.MaterialProperty, latent_heat: float, interface_bc: InterfaceCondition) -> None:
        """
        A solver for a layer of length domain_length (m) split into a dried and a frozen part of n_nodes_dried and n_nodes_frozen nodes, their materials (get_k(T) W/(m·K), get_cp(T) J/(kg·K), rho kg/m³), the latent heat (J/kg) and the interface condition.
        """

    @property
    def L(self) -> float:
        """Domain length, m."""

    @L.setter
    def L(self, value: float) -> None: ...

    @property
    def n_dried(self) -> int:
        """Number of nodes of the dried layer."""

    @n_dried.setter
    def n_dried(self, value: int) -> None: ...

    @property
    def n_frozen(self) -> int:
        """Number of nodes of the frozen layer."""

    @n_frozen.setter
    def n_frozen(self, value: int) -> None: ...

    @property
    def latent_heat(self) -> float:
        """Latent heat of the phase change at the front, J/kg."""

    @latent_heat.setter
    def latent_heat(self, value: float) -> None: ...

    @property
    def material_dried(self) -> kelvane.core.heat_transfer.MaterialProperty:
        """Material of the dried layer on [0, X]."""

    @material_dried.setter
    def material_dried(self, value: kelvane.core.heat_transfer.MaterialProperty) -> None: ...

    @property
    def material_frozen(self) -> kelvane.core.heat_transfer.MaterialProperty:
        """Material of the frozen layer on [X, L]."""

    @material_frozen.setter
    def material_frozen(self, value: kelvane.core.heat_transfer.MaterialProperty) -> None: ...

    @property
    def interface_bc(self) -> InterfaceCondition:
        """The InterfaceCondition at the front, read when each call runs."""

    @interface_bc.setter
    def interface_bc(self, value: InterfaceCondition) -> None: ...

    def solve_step(self, T_dried: RealArrayLike, T_frozen: RealArrayLike, X_front: float, dt: float, BC_bottom: kelvane.core.heat_transfer.BoundaryCondition | tuple[str, float], BC_top: kelvane.core.heat_transfer.BoundaryCondition | tuple[str, float], P_chamber: float = 0.0, T_int_guess: float | None = None) -> StefanFrontStepResult:
        """
        Advances both layers and the front by one step dt (s); returns a StefanFrontStepResult.
        """

    def solve_full(self, T_initial_dried: RealArrayLike | None, T_initial_frozen: RealArrayLike, X_initial: float, t_span: RealArrayLike, BC_bottom: Callable[[float], kelvane.core.heat_transfer.BoundaryCondition | tuple[str, float]], BC_top: Callable[[float], kelvane.core.heat_transfer.BoundaryCondition | tuple[str, float]], P_chamber: Callable[[float], float] | None = None, dt_max: float = 10.0, adaptive: bool = True, safety_checks: list[SafetyCheck] | None = None, rtol: float = 1e-06, atol: float = 1e-09, stop_condition: Callable[[float, float], bool] | None = None) -> StefanFrontSolution:
        """
        Advances the front from t_span[0] to t_span[1] (s) with boundary conditions BC_bottom(t) and BC_top(t); returns a StefanFrontSolution.
        """

def neumann_stefan_lambda(Ste: float) -> float:
    """
    Front constant lambda (-) of the Neumann solution for the Stefan number Ste (-): lambda·sqrt(pi)·exp(lambda²)·erf(lambda) = Ste.
    """

def neumann_stefan_solution(alpha: float, Ste: float, t: float) -> float:
    """
    Front position X = 2·lambda·sqrt(alpha·t) (m) of the Neumann solution, alpha in m²/s, t in s.
    """

__all__: list[str] = ['StefanFrontSolver', 'InterfaceCondition', 'SafetyCheck', 'SafetyViolationError', 'StefanFrontStepResult', 'StefanFrontSolution', 'neumann_stefan_lambda', 'neumann_stefan_solution']
