"""
Calibration evidence report of a freeze-drying model fit, and its Markdown rendering.
"""

from typing import Any

import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    LyophilizationInput as LyophilizationInput
)
import kelvane.suites.pharma.lyophilization.calibration
from kelvane.suites.pharma.lyophilization.calibration import (
    CalibrationData as CalibrationData,
    CalibrationFitResult as CalibrationFitResult
)
from kelvane.suites.pharma.lyophilization.models import (
    LyophilizationModel as LyophilizationModel
)
from kelvane.suites.pharma.lyophilization.reference import (
    lookup_excipient as lookup_excipient
)
from kelvane.suites.pharma.lyophilization.valvetest import (
    simulate_pressure_rise as simulate_pressure_rise
)


def build_calibration_evidence(fit: kelvane.suites.pharma.lyophilization.calibration.CalibrationFitResult, observations: kelvane.suites.pharma.lyophilization.calibration.CalibrationData, base_config: kelvane.config.pharma_schemas.LyophilizationInput, from_excipient: str | None = None) -> dict[str, Any]:
    """
    Build the calibration evidence report dict.

    Re-runs the process model once at the fitted parameters (coarse settings) and reports per-channel residual statistics, the comparison with the excipient reference table and the identifiability verdict.
    """

def render_evidence_markdown(evidence: dict[str, Any]) -> str:
    """Render the evidence dict as a human-readable Markdown report."""

__all__: list[str] = ['build_calibration_evidence', 'render_evidence_markdown']
