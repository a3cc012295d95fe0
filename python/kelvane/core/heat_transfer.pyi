"""
Boundary conditions and temperature-dependent material properties of the conduction solvers.
"""

from collections.abc import Callable

import numpy
import numpy.typing
from typing import ClassVar
from typing import Literal


class BoundaryCondition:
    """
    Condition at one end of a domain: 'dirichlet' (value = temperature, °C), 'neumann' (value = heat flux, W/m²) or 'convection' (value = h, W/(m²·K), with ambient T_inf in °C as a number or a callable of time in s).
    """

    def __init__(self, type: Literal['dirichlet', 'neumann', 'convection'], value: float, T_inf: float | Callable[[float], float] | None = None) -> None:
        """
        A condition of `type` with its value; T_inf the convective ambient (°C or a callable of time in s).
        """

    def __eq__(self, arg: object, /) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: ClassVar[None]  # type: ignore[assignment]

    @property
    def type(self) -> str:
        """'dirichlet', 'neumann' or 'convection'."""

    @type.setter
    def type(self, value: str) -> None: ...

    @property
    def value(self) -> float:
        """Temperature (°C), heat flux (W/m²) or h (W/(m²·K)), by type."""

    @value.setter
    def value(self, value: float) -> None: ...

    @property
    def T_inf(self) -> float | Callable[[float], float] | None:
        """The convective ambient as given: °C, a callable of time in s, or None."""

    @T_inf.setter
    def T_inf(self, value: float | Callable[[float], float] | None) -> None: ...

class MaterialProperty:
    """
    Thermal properties of one layer: k (W/(m·K)) and cp (J/(kg·K)) as constants, (T_points, values) tables interpolated linearly with the ends held, or callables of T (°C); rho in kg/m³.
    """

    def __init__(self, k: float | tuple[numpy.typing.ArrayLike, numpy.typing.ArrayLike] | list[list[float]] | list[numpy.typing.NDArray[numpy.float64]] | list[numpy.typing.ArrayLike] | Callable[[float], float], cp: float | tuple[numpy.typing.ArrayLike, numpy.typing.ArrayLike] | list[list[float]] | list[numpy.typing.NDArray[numpy.float64]] | list[numpy.typing.ArrayLike] | Callable[[float], float], rho: float, name: str = '') -> None:
        """
        Properties from k (W/(m·K)) and cp (J/(kg·K)), each a constant, a (T_points, values) table or a callable of T (°C), and rho (kg/m³).
        """

    def __eq__(self, arg: object, /) -> bool: ...

    def __repr__(self) -> str: ...

    __hash__: ClassVar[None]  # type: ignore[assignment]

    def get_k(self, T: float) -> float:
        """Thermal conductivity in W/(m·K) at T (°C)."""

    def get_cp(self, T: float) -> float:
        """Specific heat capacity in J/(kg·K) at T (°C)."""

    @property
    def rho(self) -> float:
        """Density, kg/m³."""

    @rho.setter
    def rho(self, value: float) -> None: ...

    @property
    def name(self) -> str:
        """The material's name."""

    @name.setter
    def name(self, value: str) -> None: ...

__all__: tuple[str, ...] = ('BoundaryCondition', 'MaterialProperty')
