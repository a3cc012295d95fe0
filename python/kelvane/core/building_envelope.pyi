"""
Building-envelope heat transfer: layered constructions (U-values), the thermal mass of slabs and the transient wall response.
"""

from collections.abc import Iterable, Sequence
from types import MappingProxyType as mappingproxy


__all__: tuple[str, ...] = ('Layer', 'Construction', 'EnvelopeModel', 'SCHEDULE_TEMPLATES', 'RSI', 'RSE')

RSI: float = 0.13

RSE: float = 0.04

class Layer:
    """One homogeneous layer: thickness m, k W/(m·K), rho kg/m³, cp J/(kg·K)."""

    def __init__(self, thickness: float, k: float, rho: float, cp: float) -> None:
        """
        A layer of thickness m, conductivity k W/(m·K), density rho kg/m³ and heat capacity cp J/(kg·K).
        """

    def __repr__(self) -> str: ...

    @property
    def thickness(self) -> float:
        """Thickness, m."""

    @property
    def k(self) -> float:
        """Thermal conductivity, W/(m·K)."""

    @property
    def rho(self) -> float:
        """Density, kg/m³."""

    @property
    def cp(self) -> float:
        """Specific heat capacity, J/(kg·K)."""

class Construction:
    """
    A named layered construction, layers listed from the outside surface inward.
    """

    def __init__(self, name: str, layers: Iterable[Layer]) -> None:
        """
        A construction named `name` of the given layers, outside surface first.
        """

    def __repr__(self) -> str: ...

    @property
    def name(self) -> str:
        """The construction's name."""

    @property
    def layers(self) -> tuple[Layer, ...]:
        """The layers, outside surface first."""

    def u_value(self) -> float:
        """ISO 6946 transmittance, W/(m²·K)."""

    def r_value(self) -> float:
        """Total resistance 1/U, m²·K/W."""

class EnvelopeModel:
    """Envelope conduction and internal-gain schedules of a weather year."""

    def __init__(self, weather: object) -> None:
        """
        An envelope model of the weather year `weather` (a WeatherYear or None).
        """

    def internal_loads(self, schedule_template: str | Sequence[float], hour: int) -> dict[str, float]:
        """
        Internal gains of an hour of the year: lighting and equipment W/m² (10 at full
        schedule) and the occupancy fraction.
        """

SCHEDULE_TEMPLATES: mappingproxy[str, mappingproxy[str, tuple[float, ...]]] = ...

def _u_value_of_layers(pairs: object | None) -> float: ...
