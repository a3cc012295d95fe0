"""
End of primary and secondary drying from process-analytical sensor series.
"""

from dataclasses import dataclass
from typing import Any, Literal

import kelvane.suites.pharma.lyophilization.sensors
from kelvane.suites.pharma.lyophilization.sensors import (
    SimulatedPATResult as SimulatedPATResult
)
from kelvane._typing import RealArrayLike


@dataclass
class EndpointDetection:
    t_end_est: float
    confidence: float
    method: str
    metadata: dict[str, Any] = ...

def ratio_endpoint(pat: kelvane.suites.pharma.lyophilization.sensors.SimulatedPATResult, eps: float = 0.05) -> EndpointDetection:
    """
    End of primary drying from the Pirani/capacitance ratio of a PAT record: the ratio settling within eps of 1; returns an EndpointDetection (time s, confidence).
    """

def temperature_endpoint(pat: kelvane.suites.pharma.lyophilization.sensors.SimulatedPATResult, rise_threshold: float = 5.0, eps: float = 0.05) -> EndpointDetection:
    """
    End of primary drying from the ratio, confirmed by the product probe rising by rise_threshold K; returns an EndpointDetection.
    """

def pressure_rise_endpoint(pat: kelvane.suites.pharma.lyophilization.sensors.SimulatedPATResult, rise_threshold: float = 5.0, eps: float = 0.05) -> EndpointDetection:
    """
    End of primary drying from the ratio, confirmed by the interface-temperature estimate rising by rise_threshold K; returns an EndpointDetection.
    """

def fuse_endpoints(detections: list[EndpointDetection]) -> EndpointDetection:
    """
    Confidence-weighted fusion of several EndpointDetection estimates; returns an EndpointDetection.
    """

def detect_primary_end(pat: kelvane.suites.pharma.lyophilization.sensors.SimulatedPATResult, valvetest_series: Any | None = None, method: Literal['ratio', 'temperature', 'pressure_rise', 'fusion'] = 'ratio', threshold: float | None = None) -> EndpointDetection:
    """
    End of primary drying by `method` ('ratio', 'temperature', 'pressure_rise' or 'fusion') with an optional threshold; returns an EndpointDetection (time s).
    """

def detect_secondary_end(pat: kelvane.suites.pharma.lyophilization.sensors.SimulatedPATResult, moisture_target: float | None = None, moisture: RealArrayLike | None = None, t_moisture: RealArrayLike | None = None, eps: float = 0.01) -> EndpointDetection:
    """
    End of secondary drying: the ratio reaching 1 within eps, or the moisture series (t_moisture s) reaching moisture_target when given; returns an EndpointDetection.
    """

__all__: list[str] = ['EndpointDetection', 'ratio_endpoint', 'temperature_endpoint', 'pressure_rise_endpoint', 'fuse_endpoints', 'detect_primary_end', 'detect_secondary_end']
