"""
Transient two-dimensional conduction in the symmetric quarter of a rectangular plate (theta method, five-point grid): RectangularDomain (extents Lx, Ly in m, nx by ny nodes), BC2D (the outer x and y faces), HeatTransferSolver2D (k W/(m·K), rho kg/m³, cp J/(kg·K), temperatures in °C, times in s) and its result Solution2D.
"""

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Literal

import numpy
from kelvane._typing import RealArrayLike
from numpy.typing import NDArray
from typing import Any
from typing import Dict
from typing import Optional
from typing import Union
import numpy as np


@dataclass
class RectangularDomain:
    Lx: float
    Ly: float
    nx: int = 50
    ny: int = 50

    def __post_init__(self) -> None: ...

    def grid(self) -> tuple[NDArray[numpy.float64], NDArray[numpy.float64]]:
        """
        The node coordinates (x, y) in m: two 1-D arrays from 0 to Lx and Ly, nx and ny long.
        """

    def meshgrid(self) -> tuple[NDArray[numpy.float64], NDArray[numpy.float64]]:
        """The node coordinates as two (nx, ny) arrays X, Y in m (ij indexing)."""

    @property
    def dx(self) -> float: ...

    @property
    def dy(self) -> float: ...

    @property
    def n_nodes(self) -> int: ...

@dataclass
class BC2D:
    type_x: Literal['dirichlet', 'neumann', 'convection'] = 'convection'
    type_y: Literal['dirichlet', 'neumann', 'convection'] = 'convection'
    value_x: float = 500.0
    value_y: float = 500.0
    T_inf_x: Optional[Union[float, Callable[[float], float]]] = None
    T_inf_y: Optional[Union[float, Callable[[float], float]]] = None

@dataclass
class Solution2D:
    t: NDArray[np.float64]
    T_history: Optional[NDArray[np.float64]]
    T_final: NDArray[np.float64]
    T_center: NDArray[np.float64]
    T_corner: NDArray[np.float64]
    method: str
    n_steps: int
    metadata: Dict[str, Any] = ...

class HeatTransferSolver2D:
    """
    Theta-method transient conduction on the symmetric quarter of a rectangle.
    """

    def __init__(self, domain: RectangularDomain, k: float | Callable[[float], float] = 0.5, rho: float = 1000.0, cp: float | Callable[[float], float] = 4180.0, method: Literal['crank_nicolson', 'implicit'] = 'crank_nicolson') -> None: ...

    def solve(self, T_initial: RealArrayLike | Sequence[Sequence[float]], bc: BC2D, t_span: RealArrayLike, dt: float, callback: Callable[[float, NDArray[numpy.float64]], object] | None = None) -> Solution2D:
        """
        Advances T_initial (°C, shape (nx, ny)) over t_span (s) in steps dt (s) with the outer-face conditions bc (a BC2D), calling callback(t, T) after each step when given; returns a Solution2D. The properties must be finite, k >= 0 and rho, cp > 0 (a function's values at every node of every step), and the arrays of the operator _A are read-only while the run reads them (set back when it ends). With constant k and cp and faces whose kind and coefficient stay as they are, the steps are taken in the eigenbases of the grid's x and y operators where that is estimated to cost less than the sparse solve (its set-up grows as the squares and cubes of the point counts of the axes, so that a long thin grid over few steps takes the sparse solve), and the whole field is formed only for the callback, where the clipping band might bind, and at the end; otherwise each step solves the sparse system. A convection face's equation, k (T_face - T_inner) / d = h (T_inf - T_face) with d the spacing normal to the face, is a one-sided difference with no half cell at the face, so the solution is first order in the grid spacing there (a heat-flux face likewise; fixed temperatures keep the second order of the interior): against the series solution of a 2 cm by 1 cm quarter with h = 50 W/(m²·K) toward 120 °C from 20 °C (Biot numbers 2 and 1), after 400 s, each halving of dx and dy halved the largest error, by ratios of 1.97 to 2.02, from 3.3 K at 2.5 mm spacing to 0.10 K at 0.08 mm.
        """
