"""
Building compliance with GB 50189-2015, ASHRAE 90.1-2022 and EU ErP (EN 14825), side by side.
"""

from typing import Any

from kelvane.config.standards import load_standard as load_standard
import kelvane.suites.thermal.building_hvac.models
from kelvane.suites.thermal.building_hvac.models import (
    BuildingHVACInput as BuildingHVACInput
)


__all__: list[str] = ['BuildingCompliance', 'run_compliance', 'SUPPORTED_STANDARDS']

SUPPORTED_STANDARDS: dict[str, str] = ...

class ComplianceError(ValueError):
    """Raised for unknown standards or missing inputs."""

class BuildingCompliance:
    """Evaluate GB / ASHRAE / EU compliance for one building design."""

    def __init__(self, design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, loads: dict[str, Any], energy: dict[str, Any]) -> None:
        """
        Climate zones of the design's city, its envelope maxima (W/(m²·K); None for
        a kind of element it lacks) and its EUI (kWh/m²).
        """

    def run(self, standards: list[str] | None = None) -> dict[str, Any]:
        """
        Evaluate the requested (or default) standards: {'compliance': {key: checks},
        'compliance_meta': {key: metadata}}.
        """

def run_compliance(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, loads: dict[str, Any], energy: dict[str, Any], standards: list[str] | None = None) -> dict[str, Any]:
    """
    Convenience function that runs the three-standard compliance checks.

    `loads` is the dict of run_loads (kept, not read), `energy` the dict of run_energy (its 'eui_kwh_m2' and 'scop_heating' are read); `standards` lists standard names (keys or display names of SUPPORTED_STANDARDS; None: the design input's own). Returns a dict with two keys: 'compliance' maps each standard's key ('gb50189', 'ashrae_901', 'eu_erp') to its verdicts (check name -> bool: 'wall_u_ok', 'roof_u_ok', 'window_u_ok', 'window_shgc_ok' and 'eui_ok' for GB 50189 and ASHRAE 90.1; 'scop_ok', 'label_ok' and 'eui_ok' for EU ErP), and 'compliance_meta' maps the same keys to the limits record's 'version', 'source' and 'reference' (for EU ErP also 'scop_heating' and 'energy_label').
    """
