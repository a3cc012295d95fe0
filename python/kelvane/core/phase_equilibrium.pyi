"""
Vapour-phase equilibria of the freeze-drying models: ice saturation pressure, its inverse, and water-activity sorption isotherms (BET, GAB, Oswin).
"""

from collections.abc import Mapping
from typing import Any, Literal, overload

import numpy
from kelvane._typing import NestedRealArrayLike
from numpy.typing import NDArray


class PhaseEquilibrium:
    """Vapour pressure over ice and sorption isotherms, called on the class."""

    @staticmethod
    @overload
    def ice_saturation_pressure(T_C: float | numpy.bool | numpy.integer[Any] | numpy.floating[Any]) -> float:
        """
        Saturation vapour pressure over ice, Pa, at T_C in °C (IAPWS R14-08, continued above 0 °C up to its peak near 962 °C).
        """

    @staticmethod
    @overload
    def ice_saturation_pressure(T_C: NestedRealArrayLike) -> NDArray[numpy.float64]: ...

    @staticmethod
    @overload
    def ice_temperature_from_pressure(P: float | numpy.bool | numpy.integer[Any] | numpy.floating[Any]) -> float:
        """
        Temperature in °C at which the vapour pressure over ice equals P in Pa.
        """

    @staticmethod
    @overload
    def ice_temperature_from_pressure(P: NestedRealArrayLike) -> NDArray[numpy.float64]: ...

    @staticmethod
    def water_activity_sorption(X: float, model: Literal['gab', 'bet', 'oswin'], params: Mapping[str, float], T_C: float) -> float:
        """
        Water activity of moisture X (kg/kg dry) on a 'gab', 'bet' or 'oswin' isotherm at T_C in °C.
        """

    @staticmethod
    def moisture_from_water_activity(a_w: float, model: Literal['gab', 'bet', 'oswin'], params: Mapping[str, float], T_C: float) -> float:
        """
        Moisture (kg/kg dry) at water activity a_w on a 'gab', 'bet' or 'oswin' isotherm at T_C in °C.
        """

__all__: list[str] = ['PhaseEquilibrium']
