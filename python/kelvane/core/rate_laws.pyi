"""
First-order rate laws of thermal food processing: Bigelow microbial inactivation (D- and z-values, F-values), Arrhenius quality degradation, over temperature histories in °C and times in s.
"""

from collections.abc import Sequence

import numpy
from kelvane._typing import RealArrayLike
from numpy.typing import NDArray
import numpy as np


R_GAS: float = 8.314462618

LN10: numpy.float64 = np.float64(2.302585092994046)

class MicrobialInactivation:
    """
    Bigelow first-order thermal death: D-value at T_ref (min) and z-value (C).
    """

    def __init__(self, D_ref: float, T_ref: float = 121.1, z: float = 10.0) -> None: ...

    def rate(self, T: float | RealArrayLike | Sequence[Sequence[float]]) -> float | NDArray[numpy.float64]:
        """Inactivation rate constant at T °C (scalar or array), 1/s."""

    def D_value(self, T: float | RealArrayLike | Sequence[Sequence[float]]) -> float | NDArray[numpy.float64]:
        """Decimal reduction time at T °C (scalar or array), min."""

    def log_reduction(self, T_history: RealArrayLike, t: RealArrayLike) -> float:
        """
        Total log reduction log10(N0/N) over the history T_history (°C) at times t (s), a float.
        """

    def survival_probability(self, T_history: RealArrayLike, t: RealArrayLike, N0: float = 1.0) -> float:
        """
        Probability that at least one of N0 organisms survives the history T_history (°C) at times t (s).
        """

    def F_value(self, T_history: RealArrayLike, t: RealArrayLike, T_ref: float = 121.1, z: float = 10.0) -> float:
        """
        Equivalent time at T_ref °C for z-value z (°C) of the history T_history (°C) at times t (s), min.
        """

class QualityDegradation:
    """
    First-order quality loss with an Arrhenius rate constant k_ref (1/s) at T_ref (C).
    """

    def __init__(self, k_ref: float, T_ref: float, Ea: float) -> None: ...

    def rate(self, T: float | RealArrayLike | Sequence[Sequence[float]]) -> float | NDArray[numpy.float64]:
        """Arrhenius degradation rate constant at T °C (scalar or array), 1/s."""

    def retention(self, T_history: RealArrayLike, t: RealArrayLike) -> float:
        """
        Fraction (0..1) of the quality attribute retained over the history T_history (°C) at times t (s).
        """

    def retention_percent(self, T_history: RealArrayLike, t: RealArrayLike) -> float:
        """Retention over the history T_history (°C) at times t (s), %."""

def compute_F0(T_history: RealArrayLike, t: RealArrayLike, T_ref: float = 121.1, z: float = 10.0) -> float:
    """
    Sterilisation value F0 (min at 121.1 C, z = 10 C) of a history T (C) at times t (s).
    """

def compute_Pu(T_history: RealArrayLike, t: RealArrayLike, T_ref: float = 60.0, z: float = 7.0) -> float:
    """
    Pasteurisation units (min at 60 C, z = 7 C) of a history T (C) at times t (s).
    """

def compute_cook_value(T_history: RealArrayLike, t: RealArrayLike, T_ref: float = 100.0, z: float = 33.0) -> float:
    """
    Cook value C0 (min at 100 C, z = 33 C) of a history T (C) at times t (s).
    """
