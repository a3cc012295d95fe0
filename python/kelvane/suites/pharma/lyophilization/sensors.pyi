"""
Simulated process sensors (Pirani/capacitance ratio, product probe) of a freeze-drying run.
"""

from dataclasses import dataclass

import kelvane.config.pharma_schemas
from numpy.typing import NDArray
from typing import Any
import numpy as np


@dataclass
class SimulatedPATResult:
    t: NDArray[np.float64]
    ratio: NDArray[np.float64]
    T_probe: NDArray[np.float64]
    T_interface_est: NDArray[np.float64]
    P_capacitance: NDArray[np.float64] | None = None
    P_pirani: NDArray[np.float64] | None = None
    residual_moisture: NDArray[np.float64] | None = None
    metadata: dict[str, Any] = ...

def simulate_pat(result: kelvane.config.pharma_schemas.LyophilizationResult, inp: kelvane.config.pharma_schemas.LyophilizationInput, *, pirani_gas_factor: float = 1.6, sample_interval_s: float | None = None, noise_ratio_sd: float = 0.0, noise_temperature_sd_C: float = 0.0, seed: int | None = None) -> SimulatedPATResult:
    """
    Process-analytical signals of a process result: Pirani/capacitance ratio, probe and interface temperatures, sampled every sample_interval_s s with optional Gaussian noise; returns a SimulatedPATResult.
    """

__all__: list[str] = ['SimulatedPATResult', 'simulate_pat']
