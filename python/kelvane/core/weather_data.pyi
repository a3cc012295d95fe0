"""
Reference weather years of the package's cities: deterministic synthetic years of 8760 hours
(dry bulb, relative humidity, global horizontal irradiance) under optional climate-change
shifts, and outdoor-temperature bin tables for the bin method.
"""

from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Never

import numpy
from kelvane._typing import RealArrayLike
from numpy.typing import NDArray


CITIES: tuple[str, ...] = ('Beijing', 'Guangzhou', 'Harbin', 'Kunming', 'Shanghai')

DEFAULT_CLIMATE_SCENARIO: str = 'baseline'

CLIMATE_SCENARIOS: dict[str, tuple[float, float]] = ...

@dataclass(frozen=True)
class Bin:
    """
    One outdoor-temperature bin: mid temperature t_out (°C), hours of the year in it, the part-load
    fraction at t_out and, where a caller sets it, the COP at the bin.
    """
    t_out: float
    hours: float
    load_fraction: float
    cop_at_bin: float | None = None

class WeatherYear:
    """
    The reference year of one city under one climate scenario (8760 hours).
    """

    def __init__(self, _no_constructor: Never, /) -> None:
        """
        No constructor: the module's functions make these objects; calling the class raises TypeError ("no constructor defined").
        """

    def __repr__(self) -> str: ...

    @property
    def city(self) -> str:
        """The city, one of CITIES."""

    @property
    def climate_scenario(self) -> str:
        """The climate scenario, a key of CLIMATE_SCENARIOS."""

    @property
    def latitude(self) -> float:
        """The city's latitude, degrees north."""

    @property
    def climate_zones(self) -> dict[str, Any]:
        """A new dict {'lat', 'gb_zone', 'ashrae_zone'} per access."""

    def temperature_series(self) -> NDArray[numpy.float64]:
        """Hourly outdoor dry bulb, °C: a new float64 array of 8760 values."""

    def humidity_series(self) -> NDArray[numpy.float64]:
        """
        Hourly outdoor relative humidity, %: a new float64 array of 8760 values in (0, 100].
        """

    def solar_series(self) -> NDArray[numpy.float64]:
        """
        Hourly global horizontal irradiance, W/m²: a new float64 array of 8760 values, 0 at night.
        """

    def to_bin_table(self, edges: RealArrayLike, load_fraction_fn: Callable[[float], float] | None = None) -> list[Bin]:
        """
        Bins e_k <= T < e_{k+1} of the dry bulb as a list of Bin, in edge order, empty bins included;
        load_fraction_fn(t_out) gives each bin's load fraction (1.0 when None).
        """

def load_city(city: str, climate_scenario: str | None = 'baseline') -> WeatherYear:
    """
    The reference WeatherYear of `city` (one of CITIES) under `climate_scenario` (a key of
    CLIMATE_SCENARIOS; None means the default). Unknown names raise ValueError.
    """

__all__: list[str] = ['load_city', 'CITIES', 'DEFAULT_CLIMATE_SCENARIO', 'CLIMATE_SCENARIOS', 'WeatherYear', 'Bin']
