"""
Measured heat-pump COP maps over outdoor temperature and part-load ratio (CopMap): bilinear interpolation, the packaged default map and its loader.
"""

from collections.abc import Mapping
from typing import Any

import numpy

from kelvane.data.thermal_data_loader import (
    load_optional_table as load_optional_table
)
from numpy.typing import NDArray
from typing import Optional


class CopMapError(ValueError):
    """Raised for malformed COP map data."""

class CopMap:
    """
    Measured COP surface over outdoor temperature (°C) and part-load ratio,
    read back by bilinear interpolation; None outside the grid.
    """

    def __init__(self, t_outs: list[float] | list[int], plrs: list[float] | list[int], cop: NDArray[numpy.float64]) -> None: ...

    @classmethod
    def from_rows(cls, rows: list[dict[str, Any]] | list[Mapping[str, Any]]) -> CopMap:
        """
        Map from rows with the cells 't_out', 'plr' and 'cop' (numbers or numeric text).
        """

    @classmethod
    def from_packaged(cls) -> Optional[CopMap]:
        """Map from the packaged 'cop_map' table, or None when there is none."""

    def interp(self, t_out: float, plr: float) -> float | None:
        """
        COP at outdoor temperature t_out (°C) and part-load ratio plr (0..1), bilinear in the map, ends held.
        """
