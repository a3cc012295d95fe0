"""
Calibration of the freeze-drying process model against observed product temperature, sublimation flux and pressure-rise curves.
"""

from dataclasses import dataclass
from typing import Any, Literal

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    LyophilizationInput as LyophilizationInput,
    LyophilizationResult as LyophilizationResult
)
from kelvane.suites.pharma.lyophilization.models import (
    LyophilizationModel as LyophilizationModel
)
import kelvane.suites.pharma.lyophilization.valvetest
from kelvane.suites.pharma.lyophilization.valvetest import (
    ValvetestCurve as ValvetestCurve,
    simulate_pressure_rise as simulate_pressure_rise
)
from numpy.typing import NDArray
import numpy as np


@dataclass
class CalibrationData:
    t: NDArray[np.float64]
    T_product_meas: NDArray[np.float64]
    sublimation_rate_meas: NDArray[np.float64]
    valvetest: ValvetestCurve | None = None
    vial_T_product: NDArray[np.float64] | None = None
    vial_sublimation_rate: NDArray[np.float64] | None = None

@dataclass
class CalibrationResult:
    best_params: dict[str, float]
    residuals: NDArray[np.float64]
    r2_T: float
    r2_m: float
    cov: NDArray[np.float64]
    metadata: dict[str, Any] = ...

def calibrate(observations: CalibrationData, base_config: kelvane.config.pharma_schemas.LyophilizationInput, param_space: dict[str, tuple[float, float]] | dict[str, tuple[int, int]] | dict[str, list[float]] | dict[str, list[int]], sigma_T: float = 1.0, sigma_m_rel: float = 0.2, rtol: float = 1e-06, atol: float = 1e-09, coarse: bool = True, x0: dict[str, float] | None = None) -> CalibrationResult:
    """
    Fit the parameters of `param_space` (name -> (lo, hi)) by bounded weighted least squares.

    The residuals are the model's front temperature minus the measured product temperature, divided by sigma_T (°C; with several per-vial temperature rows, by the root of sigma_T² plus the mean across-vial variance), and the model's sublimation flux minus the measured one, divided by sigma_m_rel (dimensionless) times the largest absolute measured flux (kg/(m²·s)). rtol is the solver's step and cost tolerance, atol its gradient tolerance; coarse runs the model on 12 nodes with a 120 s maximum step; x0 maps parameter names to start values (others start at the middle of their bounds).

    Returns a CalibrationResult: best_params (name -> fitted value, in the units of the input field the name sets), residuals (the normalised residual vector at the optimum), r2_T and r2_m (R² of the temperature and flux channels), cov (parameter covariance in the order of param_space) and metadata with 'n_evals', 'success', 'sigma_T_C', 'sigma_T_eff_C' (°C), 'sigma_m_rel' and 'n_parameters'.
    """

def synthetic_multivial_observations(true_config: kelvane.config.pharma_schemas.LyophilizationInput, n_vials: int = 8, n_points: int = 10, noise_C: float = 1.0, seed: int | None = None) -> CalibrationData:
    """
    Per-vial observations with Gaussian temperature noise, and their vial mean.
    """

def synthetic_pressure_rise(true_config: kelvane.config.pharma_schemas.LyophilizationInput, t_start: float | None = None, t_window: float = 30.0, n_vials: int = 1000) -> kelvane.suites.pharma.lyophilization.valvetest.ValvetestCurve:
    """A pressure-rise curve simulated on a coarse run of `true_config`."""

def synthetic_observations(true_config: kelvane.config.pharma_schemas.LyophilizationInput, n_points: int = 10, t_start_fraction: float = 0.15, t_end_fraction: float = 0.85) -> CalibrationData:
    """
    Noise-free observations inside primary drying of a coarse run of `true_config`.
    """

@dataclass
class BayesianCalibrationResult:
    posterior_samples: dict[str, NDArray[np.float64]]
    credible_intervals: dict[str, tuple[float, float]]
    best_params: dict[str, float]
    corr_matrix: NDArray[np.float64]
    metadata: dict[str, Any] = ...

def calibrate_bayesian(observations: CalibrationData, base_config: kelvane.config.pharma_schemas.LyophilizationInput, param_space: dict[str, tuple[float, float]] | dict[str, tuple[int, int]] | dict[str, list[float]] | dict[str, list[int]], n_samples: int = 500, seed: int | None = None, sigma_T: float = 1.0, sigma_m_rel: float = 0.2, coarse: bool = True) -> BayesianCalibrationResult:
    """
    Laplace posterior around the least-squares optimum, sampled inside the bounds.

    Runs calibrate with sigma_T (°C, the temperature-channel noise scale), sigma_m_rel (dimensionless, the flux-channel noise scale as a fraction of the largest absolute measured flux) and coarse, then draws from the normal distribution of its optimum and covariance (a diagonal of a quarter of each bound range when the covariance is not finite) with numpy's default_rng(seed), keeping the draws inside every bound, until n_samples are kept (at most 200 batches).

    Returns a BayesianCalibrationResult: posterior_samples (name -> array of the kept draws), credible_intervals (name -> 2.5 and 97.5 percentiles), best_params (the least-squares optimum), corr_matrix (correlations of the samples in the order of param_space) and metadata with 'method' ('laplace'), 'n_samples', 'seed', 'n_evals', 'r2_T', 'r2_m', 'names', and the optimum's 'success' and 'residual_norm'.
    """

@dataclass
class CalibrationFitResult:
    best_params: dict[str, float]
    covariance: NDArray[np.float64]
    stderr: dict[str, float]
    credible_intervals: dict[str, tuple[float, float]] | None
    residual_norm: float
    r2_T: float
    r2_m: float
    method: str
    posterior_samples: dict[str, NDArray[np.float64]] | None = None
    metadata: dict[str, Any] = ...

    def to_dict(self) -> dict[str, Any]:
        """
        A JSON-ready summary: values rounded to 6 (covariance 8) digits, intervals as lists.
        """

def fit_lyo(observations: CalibrationData, base_config: kelvane.config.pharma_schemas.LyophilizationInput, *, params: tuple[str, ...] = ('h_shelf',), domain: dict[str, tuple[float, float]] | dict[str, tuple[int, int]] | dict[str, list[float]] | dict[str, list[int]] | None = None, from_excipient: str | None = None, method: Literal['lsq', 'bayesian'] = 'lsq', n_samples: int = 500, seed: int | None = None, sigma_T: float = 1.0, sigma_m_rel: float = 0.2, coarse: bool = True) -> CalibrationFitResult:
    """
    Fit process-model parameters by least squares ('lsq') or a Laplace posterior ('bayesian').
    """

__all__: list[str] = ['CalibrationData', 'CalibrationResult', 'BayesianCalibrationResult', 'CalibrationFitResult', 'calibrate', 'calibrate_bayesian', 'fit_lyo', 'synthetic_observations', 'synthetic_pressure_rise', 'synthetic_multivial_observations']
