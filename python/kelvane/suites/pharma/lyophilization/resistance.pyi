"""
Dried-layer mass-transfer resistance of the cake: from pore radius and porosity, and fitted resistance curves Rp(L), in m/s-based SI units.
"""

from typing import Literal

from kelvane.core.phase_equilibrium import (
    PhaseEquilibrium as PhaseEquilibrium
)
from kelvane.core.porous_media import (
    PorousMediaTransport as PorousMediaTransport
)


def specific_resistance_from_pore_radius(pore_radius: float, porosity: float, tortuosity: float, temperature: float, pressure: float) -> float:
    """
    Specific resistance R_v T / K_eff of the dried cake, 1/s, from its pore radius (m), porosity and tortuosity at a temperature (°C) and chamber pressure (Pa).
    """

def dried_layer_resistance(X: float, L: float, pore_radius: float, porosity: float, tortuosity: float, temperature: float, pressure: float, model: Literal['permeability', 'power_law', 'collapse_aware'] = 'permeability', power_law_exponent: float = 1.0, collapse_resistance_factor: float = 3.0, collapse_threshold_fraction: float = 0.8) -> float:
    """
    Dried-layer resistance R_p in m/s at thickness X (m) of a fill of height L (m) in the 'permeability', 'power_law' or 'collapse_aware' model.
    """

__all__: list[str] = ['specific_resistance_from_pore_radius', 'dried_layer_resistance']
