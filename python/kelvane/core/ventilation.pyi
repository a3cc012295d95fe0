"""
ASHRAE 62.1 breathing-zone outdoor air and the people term of demand-controlled ventilation, in L/s and m³/h.
"""

from typing import Any


__all__: tuple[str, ...] = ('OCCUPANCY_CATEGORIES', 'load_ventilation_standard', 'breathing_zone_outdoor_air', 'dcv_people_term_l_s')

OCCUPANCY_CATEGORIES: dict[str, tuple[float, float]] = ...

def load_ventilation_standard(category: str) -> dict[str, Any]:
    """
    ASHRAE 62.1 people rate (L/s per person) and area rate (L/s per m²) of an occupancy category.
    """

def breathing_zone_outdoor_air(category: str, people: float, area: float) -> dict[str, Any]:
    """
    Breathing-zone outdoor air Vbz = Rp·Pz + Ra·Az of `people` persons on `area` m², in L/s and m³/h.
    """

def dcv_people_term_l_s(occupants_now: float, design_occupants: float, rp: float) -> float:
    """
    People term of the demand-controlled flow, L/s: rp times the occupants present, capped at the design.
    """
