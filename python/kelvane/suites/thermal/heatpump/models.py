"""Heat-pump design input of the annual simulation: refrigerant, site or load
profile, the seasonal standards to evaluate and the rated cycle point.

Only types are validated here; the cycle solver and the annual simulation
report values they cannot use in their own words.
"""
from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, ClassVar, Literal

from pydantic import BaseModel, ConfigDict, Field

__all__ = ["StandardName", "HeatPumpDesignInput"]

StandardName = Literal["gb_iplv", "eu_erp", "us_ahri"]


if TYPE_CHECKING:
    # Any sequence of (outdoor temperature, hours) pairs, ints among them; the record keeps a list.
    LoadProfile = Sequence[tuple[float, float]]
    # A list or a tuple of standard names; the record keeps a list.
    Standards = Sequence[StandardName]
else:
    LoadProfile = list[tuple[float, float]]
    Standards = list[StandardName]


def _all_standards() -> list[StandardName]:
    return ["gb_iplv", "eu_erp", "us_ahri"]


class HeatPumpDesignInput(BaseModel):
    """Rated point in °C and K, cooling capacity in kW; ``load_profile`` holds
    (outdoor temperature °C, hours) pairs used when ``city`` is None."""

    model_config: ClassVar[ConfigDict] = ConfigDict(extra="forbid", validate_assignment=True)

    refrigerant: str = "R32"
    city: str | None = "Beijing"
    load_profile: LoadProfile | None = None
    seasonal_standards: Standards = Field(default_factory=_all_standards)
    evaporating_temp: float = 5.0
    condensing_temp: float = 45.0
    superheat: float = 5.0
    subcooling: float = 3.0
    isentropic_efficiency: float = 0.70
    cooling_capacity: float = 10.0
