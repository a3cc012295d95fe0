"""Furnace design input and the validated furnace design result.

The design input checks types and refuses numbers that are not finite (NaN,
infinities), in the layer mappings too; ranges are left to the wall,
combustion and balance tools, which report values they cannot use in their
own words.
"""
from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, ClassVar, Literal

from pydantic import BaseModel, ConfigDict, Field, field_validator

__all__ = ["FurnaceDesignInput", "FurnaceDesignResult"]


if TYPE_CHECKING:
    # The two wall models; the wall tool takes any other text for a flat wall.
    WallGeometry = Literal["flat", "cylindrical"]
else:
    WallGeometry = str


def _methane() -> dict[str, float]:
    return {"C": 0.749, "H": 0.251, "O": 0.0, "N": 0.0, "S": 0.0, "ash": 0.0, "moisture": 0.0}


def _refractory_lining() -> list[dict[str, Any]]:
    # Dense firebrick, insulating firebrick, mineral-wool board (innermost first).
    return [
        {"thickness_m": 0.23, "k_W_mK": 1.1},
        {"thickness_m": 0.115, "k_W_mK": 0.3},
        {"thickness_m": 0.10, "k_W_mK": 0.10},
    ]


class FurnaceDesignInput(BaseModel):
    """One furnace design: temperatures in °C, heat flows in kW, the wall as
    layers {"thickness_m", "k_W_mK"} innermost first."""

    model_config: ClassVar[ConfigDict] = ConfigDict(extra="forbid", validate_assignment=True, allow_inf_nan=False)

    fuel_type: str = "natural_gas"
    fuel_composition: dict[str, float] = Field(default_factory=_methane)
    fuel_lhv: float | None = None
    excess_air_ratio: float = 1.15
    fuel_price: float = 0.35
    ambient_temp: float = 20.0
    operating_temperature: float = 1000.0
    useful_heat_load: float = 500.0
    flue_gas_temp: float | None = None
    wall_geometry: WallGeometry = "flat"
    wall_layers: list[dict[str, Any]] = Field(default_factory=_refractory_lining)
    wall_area_m2: float = 60.0
    wall_diameter_m: float | None = None
    wall_length_m: float | None = None
    outer_heat_transfer_coeff: float = 10.0
    inner_emissivity: float = 0.8
    use_fem_wall: bool = False
    chamber_volume_m3: float | None = None
    annual_operating_hours: float = 6000.0
    include_heat_recovery: bool = False
    heat_recovery_type: str | None = "air_preheater"

    @field_validator("wall_layers")
    @classmethod
    def _finite_layer_numbers(cls, layers: list[dict[str, Any]]) -> list[dict[str, Any]]:
        for i, layer in enumerate(layers):
            for key, value in layer.items():
                if isinstance(value, float) and not math.isfinite(value):
                    # The words of the library's range rule for a number that must be finite.
                    what = "a number" if math.isnan(value) else "a finite number"
                    raise ValueError(f"wall_layers[{i}][{key!r}] must be {what}; got {value!r}.")
        return layers


class FurnaceDesignResult(BaseModel):
    """Balance, combustion and wall figures of one design, with the saving
    estimates and, when recovery ran, the recovery figures."""

    model_config: ClassVar[ConfigDict] = ConfigDict(extra="forbid", validate_assignment=True)

    fuel_ledger: dict[str, float]
    thermal_efficiency: float
    fuel_ledger_residual: float
    theoretical_air: float
    actual_air: float
    flue_gas_composition: dict[str, float]
    adiabatic_flame_temp: float
    flue_gas_temp: float
    fuel_input_kw: float
    fuel_lhv_mj_kg: float
    wall_outer_surface_temp: float
    wall_heat_flux: float
    wall_temp_profile: list[float]
    wall_used_fem: bool
    energy_saving_potential: list[dict[str, Any]]
    recovery_heat: float | None = None
    recovery_type: str | None = None
    recovery_effectiveness: float | None = None
    recovery_air_preheat_temp_c: float | None = None
    recovery_flue_exit_temp_c: float | None = None
