"""
Seasonal performance metrics of heat pumps and chillers: IPLV, SCOP with the EU energy label, and SEER/HSPF from bin tables.
"""

from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Literal


__all__: tuple[str, ...] = ('SeasonalPerformance', 'SeasonalResult')

@dataclass(frozen=True)
class SeasonalResult:
    scop_h: float
    scop_c: float
    eu_energy_label: str
    q_heat_kwh: float
    e_heat_kwh: float
    q_cool_kwh: float
    e_cool_kwh: float

class SeasonalPerformance:
    """
    Seasonal bin-method engine: IPLV, EN 14825 SCOP with the EU energy label,
    and SEER/HSPF. Static methods only.
    """

    @staticmethod
    def eu_energy_label(scop: float) -> str:
        """
        Regulation (EU) 626/2011 heating energy class of a SCOP: 'A+++' ... 'G'.
        """

    @staticmethod
    def ipvl(cop_at_part_load: Mapping[float, float], standard: Literal['gb', 'ahri'] = 'gb') -> float:
        """
        Integrated part-load value: the COPs at part-load ratios 1.0, 0.75, 0.5 and 0.25
        weighted by the standard ('gb': GB 50189-2015, 'ahri': AHRI 550/590).
        """

    iplv = ipvl

    @staticmethod
    def scop(bins_heating: Sequence[Any], bins_cooling: Sequence[Any] | None = None, design_capacity_kw: float = 1.0, part_load_factor: float = 0.9, controls_factor: float = 1.0) -> SeasonalResult:
        """
        EN 14825 bin-method SCOP of the heating bins (and of the cooling bins, if given),
        with Cd = part_load_factor; returns a SeasonalResult.
        """

    @staticmethod
    def seer_hspf(bins_cooling: Sequence[Any], bins_heating: Sequence[Any]) -> tuple[float, float]:
        """(SEER of the cooling bins, HSPF of the heating bins) in Btu/(W·h)."""
