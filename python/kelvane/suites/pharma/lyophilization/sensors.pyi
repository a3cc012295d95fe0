"""
Simulated process sensors (Pirani/capacitance ratio, product probe) of a freeze-drying run.
"""

from dataclasses import dataclass

import kelvane.config.pharma_schemas
import numpy


@dataclass
class SimulatedPATResult:
    t: numpy.ndarray
    ratio: numpy.ndarray
    T_probe: numpy.ndarray
    T_interface_est: numpy.ndarray
    P_capacitance: numpy.ndarray | None = None
    P_pirani: numpy.ndarray | None = None
    residual_moisture: numpy.ndarray | None = None
    metadata: dict = ...

def simulate_pat(result: kelvane.config.pharma_schemas.LyophilizationResult, inp: kelvane.config.pharma_schemas.LyophilizationInput, *, pirani_gas_factor: float = 1.6, sample_interval_s: float | None = None, noise_ratio_sd: float = 0.0, noise_temperature_sd_C: float = 0.0, seed: int | None = None) -> SimulatedPATResult:
    """
    Process-analytical signals of a process result: Pirani/capacitance ratio, probe and interface temperatures, sampled every sample_interval_s s with optional Gaussian noise; returns a SimulatedPATResult.
    """

__all__: list = ['SimulatedPATResult', 'simulate_pat']
