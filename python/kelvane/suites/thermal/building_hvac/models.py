"""Building design records: constructions, windows, thermal-bridge junctions,
the design input of a single-zone building and the design result.

Constructions list their layers from the outside surface inward. Their
``u_value()`` is the ISO 6946 transmittance computed by the envelope
component itself (``kelvane.core.building_envelope``), so a record and the
core construction built from it give the same U value bit for bit.
"""
from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Annotated, Any, ClassVar, Literal

from pydantic import BaseModel, ConfigDict, Field, field_validator

from kelvane.core.building_envelope import SCHEDULE_TEMPLATES, _u_value_of_layers

__all__ = [
    "ConstructionLayer",
    "ConstructionRecord",
    "WallConstruction",
    "RoofConstruction",
    "FloorConstruction",
    "Window",
    "JunctionDefinition",
    "BuildingHVACInput",
    "BuildingHVACResult",
    "BUILDING_TO_VENTILATION_CATEGORY",
]

# Numbers are finite in every design record: NaN and infinities are refused with
# the field's name (no building has an infinite area or a NaN clothing level).
_CONFIG = ConfigDict(extra="forbid", validate_assignment=True, allow_inf_nan=False)

# Building type -> ASHRAE 62.1 occupancy category of kelvane.core.ventilation.
BUILDING_TO_VENTILATION_CATEGORY: dict[str, str] = {
    "office": "office",
    "retail": "retail_sales",
    "school": "classroom_age_9_plus",
    "hotel": "hotel_bedroom",
    "restaurant": "restaurant_dining",
    "residential": "dwelling_unit",
    "library": "library",
    "mall": "mall_common_area",
}


class ConstructionLayer(BaseModel):
    """One homogeneous layer: thickness m, conductivity W/(m·K), density kg/m³,
    specific heat J/(kg·K)."""

    model_config: ClassVar[ConfigDict] = _CONFIG

    material: str = ""
    thickness_m: float = Field(gt=0)
    k_w_mk: float = Field(gt=0)
    rho_kg_m3: float = Field(gt=0)
    cp_j_kgk: float = Field(gt=0)


def _layer(material: str, d: float, k: float, rho: float, cp: float) -> ConstructionLayer:
    return ConstructionLayer(material=material, thickness_m=d, k_w_mk=k, rho_kg_m3=rho, cp_j_kgk=cp)


# Material data: GB 50176-2016 Appendix B.
def _wall_layers() -> list[ConstructionLayer]:
    return [
        _layer("cement_mortar", 0.02, 0.93, 1800.0, 1050.0),
        _layer("eps_insulation", 0.07, 0.039, 20.0, 1380.0),
        _layer("reinforced_concrete", 0.20, 1.74, 2500.0, 920.0),
        _layer("lime_cement_plaster", 0.02, 0.87, 1700.0, 1050.0),
    ]


def _roof_layers() -> list[ConstructionLayer]:
    return [
        _layer("cement_mortar", 0.02, 0.93, 1800.0, 1050.0),
        _layer("xps_insulation", 0.08, 0.030, 30.0, 1380.0),
        _layer("reinforced_concrete", 0.12, 1.74, 2500.0, 920.0),
        _layer("lime_cement_plaster", 0.02, 0.87, 1700.0, 1050.0),
    ]


def _floor_layers() -> list[ConstructionLayer]:
    return [
        _layer("reinforced_concrete", 0.12, 1.74, 2500.0, 920.0),
        _layer("xps_insulation", 0.05, 0.030, 30.0, 1380.0),
        _layer("cement_mortar", 0.03, 0.93, 1800.0, 1050.0),
    ]


class ConstructionRecord(BaseModel):
    """A layered opaque construction of area ``area`` m², layers outside first."""

    model_config: ClassVar[ConfigDict] = _CONFIG

    name: str
    area: float = Field(ge=0)
    layers: list[ConstructionLayer]

    def u_value(self) -> float:
        """ISO 6946 transmittance of the current layers, W/(m²·K), with the
        horizontal-flow surface resistances 0.13 (inside) and 0.04 (outside)."""
        return _u_value_of_layers([(layer.thickness_m, layer.k_w_mk) for layer in self.layers])


class WallConstruction(ConstructionRecord):
    """An external wall: its name, area (m²) and layers from inside to outside."""

    name: str = "external_wall"
    area: float = Field(default=320.0, ge=0)
    layers: list[ConstructionLayer] = Field(default_factory=_wall_layers)


class RoofConstruction(ConstructionRecord):
    """A roof: its name, area (m²) and layers from inside to outside."""

    name: str = "roof"
    area: float = Field(default=1000.0, ge=0)
    layers: list[ConstructionLayer] = Field(default_factory=_roof_layers)


class FloorConstruction(ConstructionRecord):
    """A ground floor: its name, area (m²) and layers from inside to outside."""

    name: str = "ground_floor"
    area: float = Field(default=1000.0, ge=0)
    layers: list[ConstructionLayer] = Field(default_factory=_floor_layers)


_ORIENTATION_LETTERS = ("N", "S", "E", "W")

# A schedule fraction as the list holds it: the schedule rule checks the values,
# so a bad list gives one message naming the hour instead of one per item.
_Fraction = Annotated[float, Field(allow_inf_nan=True)]

if TYPE_CHECKING:
    # What a type checker holds callers to: the four letters or an azimuth number (the validator
    # also reads a number written as text), the two units of the fresh-air rate (any other text
    # is taken as per area for the design flow and as no flow by demand control), and a schedule
    # of any sequence of fractions, ints among them (the record keeps a list).
    Orientation = Literal["N", "S", "E", "W"] | float
    FreshAirUnit = Literal["per_person", "per_area"]
    Schedule = str | Sequence[float]
else:
    Orientation = str | Annotated[float, Field(allow_inf_nan=True)]  # the validator names a non-finite azimuth
    FreshAirUnit = str
    Schedule = str | list[_Fraction]


class Window(BaseModel):
    """A glazed opening: U W/(m²·K), SHGC at normal incidence, area m², the
    azimuth it faces ("N", "S", "E", "W" or degrees from north) and its tilt
    from the horizontal in degrees."""

    model_config: ClassVar[ConfigDict] = _CONFIG

    name: str = "window"
    u_value: float = Field(default=2.2, gt=0)
    shgc: float = Field(default=0.40, ge=0, le=1)
    area: float = Field(default=10.0, ge=0)
    orientation: Orientation = "S"
    tilt_deg: float = Field(default=90.0, ge=0, le=180)

    @field_validator("orientation")
    @classmethod
    def _check_orientation(cls, v: str | float) -> str | float:
        if isinstance(v, str):
            if v in _ORIENTATION_LETTERS:
                return v
            try:
                number = float(v)
            except ValueError:
                raise ValueError(
                    f"orientation must be 'N', 'S', 'E', 'W' or an azimuth in degrees, got {v!r}"
                ) from None
        else:
            number = v
        if not math.isfinite(number):
            raise ValueError(f"orientation azimuth must be finite, got {v!r}")
        return v


class JunctionDefinition(BaseModel):
    """A linear thermal bridge: its type, length (m, for information) and the
    section description handed to the two-dimensional solver."""

    model_config: ClassVar[ConfigDict] = _CONFIG

    type: str
    length_m: float = Field(default=1.0, ge=0)
    geometry_params: dict[str, Any] = Field(default_factory=dict)
    materials: list[dict[str, Any]] = Field(default_factory=list)


def _default_windows() -> list[Window]:
    return [
        Window(name="window_south", orientation="S", area=50.0),
        Window(name="window_north", orientation="N", area=40.0),
        Window(name="window_east", orientation="E", area=23.0),
        Window(name="window_west", orientation="W", area=23.0),
    ]


class BuildingHVACInput(BaseModel):
    """Design input of a single-zone building; the defaults describe a 1000 m²
    office in Beijing."""

    model_config: ClassVar[ConfigDict] = _CONFIG

    city: str = "Beijing"
    climate_scenario: str | None = "baseline"
    building_type: str = "office"
    floor_area_m2: float = Field(default=1000.0, ge=0)
    # persons/m²: ASHRAE 62.1 office default, 5 per 100 m²
    occupancy_density: float = Field(default=0.05, ge=0)
    # W/m²: GB 50034-2013 office lighting
    lighting_power_density: float = Field(default=9.0, ge=0)
    # W/m²: GB 50189-2015 Appendix B office equipment
    equipment_power_density: float = Field(default=15.0, ge=0)
    schedule_template: Schedule = "office"
    ventilation_standard: str = "ashrae_62_1"
    occupancy_category: str | None = None
    fresh_air_unit: FreshAirUnit = "per_person"
    # m³/h per person: GB 50736-2012 office
    fresh_air_rate: float = Field(default=30.0, ge=0)
    dcv_enabled: bool = False
    comfort_check: bool = False
    comfort_met: float = 1.2
    # ASHRAE 55: trousers and long-sleeve shirt
    comfort_clo: float = 0.61
    comfort_air_speed: float = 0.1
    walls: list[WallConstruction] = Field(default_factory=lambda: [WallConstruction()])
    windows: list[Window] = Field(default_factory=_default_windows)
    roof: RoofConstruction = Field(default_factory=RoofConstruction)
    floor: FloorConstruction = Field(default_factory=FloorConstruction)
    system_type: str = "vav"
    system_cop: float = Field(default=3.5, gt=0)
    standards: list[str] = Field(default_factory=lambda: ["gb50189", "ashrae_901", "eu_erp"])
    junction_losses: list[JunctionDefinition] | None = None
    use_fem_junction_loss: bool = False

    @field_validator("schedule_template")
    @classmethod
    def _check_schedule(cls, v: str | list[float]) -> str | list[float]:
        if isinstance(v, str):
            if v not in SCHEDULE_TEMPLATES:
                known = ", ".join(SCHEDULE_TEMPLATES)
                raise ValueError(f"unknown schedule template {v!r}; known: {known}")
            return v
        if len(v) not in (24, 168):
            raise ValueError(f"a schedule list needs 24 or 168 fractions, got {len(v)}")
        for hour, f in enumerate(v):
            if not (math.isfinite(f) and f >= 0):
                raise ValueError(f"schedule fractions must be finite and >= 0, got {f!r} at hour {hour}")
        return v


class BuildingHVACResult(BaseModel):
    """Result of one building design: peaks kW, design-day profiles kW, load
    breakdown kW, annual energies kWh, EUI kWh/m², plant capacities kW and the
    compliance verdicts with their metadata. It holds what the steps computed,
    unchecked: the design records already refuse the inputs that no building has."""

    model_config: ClassVar[ConfigDict] = ConfigDict(extra="forbid", validate_assignment=True)

    peak_cooling_load_kw: float
    peak_heating_load_kw: float
    hourly_cooling_load: list[float]
    hourly_heating_load: list[float]
    load_breakdown: dict[str, float]
    annual_cooling_energy_kwh: float
    annual_heating_energy_kwh: float
    annual_total_energy_kwh: float
    eui_kwh_m2: float
    recommended_chiller_capacity_kw: float
    recommended_boiler_capacity_kw: float
    compliance: dict[str, dict[str, bool]]
    compliance_meta: dict[str, dict[str, Any]]
    junction_loss_psi_values: dict[str, float] | None = None
