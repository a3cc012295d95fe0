"""
Secondary drying: one-dimensional bound-water desorption through the dried cake.
"""

from collections.abc import Mapping
from dataclasses import dataclass
from typing import Literal, TypeAlias

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    LyophilizationInput as LyophilizationInput
)
from kelvane.core.phase_equilibrium import (
    PhaseEquilibrium as PhaseEquilibrium
)
from numpy.typing import NDArray
import numpy as np


_SORPTION_MODELS: TypeAlias = Literal['bet', 'gab', 'oswin']

@dataclass
class DesorptionStageResult:
    t: NDArray[np.float64]
    C_b_profile: NDArray[np.float64]
    T_profile: NDArray[np.float64]
    mean_moisture: NDArray[np.float64]
    t_end: float
    endpoint_reached: bool = True

def distributed_desorption_stage(input_data: kelvane.config.pharma_schemas.LyophilizationInput, t_primary_end: float, t_cake_start: float, n_nodes: int = 20, rtol: float = 1e-06, atol: float = 1e-09) -> DesorptionStageResult:
    """
    Secondary drying through the cake depth: bound water and temperature on n_nodes nodes from t_primary_end (s), the cake starting at t_cake_start °C, until the moisture target or 72 h; returns a DesorptionStageResult.
    """

def moisture_to_water_activity(moisture_content: float, params: Mapping[str, float], model: Literal['gab', 'bet', 'oswin'] = 'gab', temperature: float = 25.0) -> float:
    """
    Water activity (0..1) of a moisture content (kg/kg dry solid) by the sorption isotherm `model` with `params`, at `temperature` °C. The model name goes to PhaseEquilibrium.water_activity_sorption unchanged; the packaged one knows 'gab', 'bet' and 'oswin'.
    """

def endpoint_from_water_activity(result: DesorptionStageResult, a_w_target: float, params: Mapping[str, float], model: Literal['gab', 'bet', 'oswin'] = 'gab', temperature: float = 25.0) -> float:
    """
    First time (s) at which the result's mean moisture reaches the water activity a_w_target (0..1) by the isotherm `model` (as for moisture_to_water_activity); the last time when never, 0.0 for an empty result, whose model is never asked.
    """

__all__: list[str] = ['DesorptionStageResult', 'distributed_desorption_stage', 'moisture_to_water_activity', 'endpoint_from_water_activity']
