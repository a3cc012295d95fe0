"""
Excipient crystallisation during freezing and annealing: crystallinity kinetics and the effective collapse temperature of a formulation.
"""

import kelvane.config.pharma_schemas


def mannitol_crystallization_fraction(T: float, t: float, A: float = 100000000000000.0, Ea: float = 83000.0, n: float = 1.5) -> float:
    """
    Crystallinity fraction after an isothermal hold of t seconds at T (°C), JMAK kinetics.
    """

def crystallinity_after_anneal(recipe: kelvane.config.pharma_schemas.FreezeRecipe | None, A: float = 100000000000000.0, Ea: float = 83000.0, n: float = 1.5) -> float:
    """
    Crystallinity reached during the anneal hold of a freeze recipe (0.0 without an anneal).
    """

def collapse_temperature_from_crystallinity(X_cryst: float, T_collapse_amorphous: float = -35.0, T_collapse_crystalline: float = 10.0) -> float:
    """
    Collapse temperature (°C) at a crystallinity, linear between the amorphous and crystalline limits.
    """

def rp_modifier_from_crystallinity(X_cryst: float) -> float:
    """Pore-radius multiplier of the crystalline skeleton, 1.0 to 1.5."""

def effective_collapse_temperature(inp: kelvane.config.pharma_schemas.LyophilizationInput, X_cryst: float | None = None) -> float:
    """Collapse temperature (°C) used for a lyophilization input."""

__all__: list[str] = ['mannitol_crystallization_fraction', 'crystallinity_after_anneal', 'collapse_temperature_from_crystallinity', 'rp_modifier_from_crystallinity', 'effective_collapse_temperature']
