"""Freeze-drying configuration records.

``LyophilizationInput`` describes one formulation, vial batch and cycle
(SI units, temperatures in degrees Celsius, times in seconds, setpoint
programmes as (minutes, value) pairs); ``FreezeRecipe`` is the freezing
programme that the freezing, crystallisation and cake-structure stages read;
``LyophilizationResult`` holds the histories of one process-model run;
``BatchLayout`` and ``BatchZone`` describe the zones of a vial batch.

Units of ``LyophilizationInput`` (SI throughout, temperatures in °C; only the
setpoint programmes count time in minutes):

- programmes: ``shelf_temperature_profile`` (minutes, °C) and
  ``chamber_pressure_profile`` (minutes, Pa) pairs, ends held;
- numerics: ``n_nodes`` per layer, ``dt_max``, ``max_primary_drying_time`` and
  ``max_secondary_drying_time`` in s;
- vial heat transfer: ``h_shelf`` W/(m²·K) (Kv at 10 Pa per m² of product),
  ``kv_scale`` (-), ``contact_fraction`` (-), ``gap_distance`` m, ``h_top``
  W/(m²·K) (exchange of the cake top with the shelf above);
- dried layer: ``dried_layer_pore_radius`` m, ``dried_layer_porosity`` (-),
  ``dried_layer_tortuosity`` (-), ``dried_layer_thermal_conductivity`` W/(m·K),
  ``dried_layer_solid_density`` kg/m³, ``dried_layer_specific_heat`` J/(kg·K),
  ``sublimation_enthalpy`` J/kg;
- formulation: ``solids_concentration`` mass fraction, ``collapse_temperature``,
  ``eutectic_temperature``, ``loading_temperature``,
  ``initial_product_temperature`` °C;
- frozen layer: ``frozen_thermal_conductivity`` W/(m·K),
  ``frozen_specific_heat`` J/(kg·K), ``frozen_density`` kg/m³;
- secondary drying: ``desorption_A`` 1/s, ``desorption_Ea`` J/mol,
  ``desorption_enthalpy`` J/m³ per kg/kg (heat per volume per unit bound water desorbed), ``effective_diffusivity`` m²/s,
  ``initial_bound_water`` and ``target_residual_moisture`` kg water per kg dry
  solid, ``target_water_activity`` (-);
- batch and chamber: ``fill_height`` m, ``vial_cross_section`` m² (inner, the
  product area), ``n_vials``, ``condenser_temperature`` °C,
  ``condenser_capacity`` kg of ice, ``condenser_pumping_coefficient``
  kg/(s·Pa), ``chamber_volume`` m³, ``chamber_gas_temperature`` °C,
  ``chamber_leak_rate`` Pa/s.

Switching stages off: ``freeze_recipe=None`` skips the freezing stage (the run
starts at ``initial_product_temperature``); ``initial_bound_water=0`` gives no
secondary drying; ``h_top=0`` removes heat through the cake top;
``crystallizing_excipient=False`` leaves the pore radius without the
crystallinity factor; ``chamber_pressure_mode="setpoint"`` follows the pressure
programme instead of the chamber balance.

Input records validate every assignment, one field at a time, and refuse a
bad value with their own ``ValidationError`` while keeping the old one.
Numbers of the recipe and of the programme pairs keep their kind (an ``int``
stays an ``int``), so that a record dumped with ``model_dump(mode="json")``
and rebuilt with ``model_validate`` is equal to the original and runs alike.
"""
from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Annotated, Any, ClassVar, Literal

import numpy as np
from pydantic import (
    AfterValidator,
    BaseModel,
    BeforeValidator,
    ConfigDict,
    Field,
    StrictBool,
    StrictFloat,
    StrictInt,
    field_validator,
    model_validator,
)

__all__ = ["FreezeRecipe", "LyophilizationInput", "LyophilizationResult", "BatchZone", "BatchLayout"]

_CFG = ConfigDict(validate_assignment=True, extra="forbid", allow_inf_nan=False)


def _numpy_scalar_to_python(value: Any) -> Any:
    """A NumPy scalar as the Python number (or flag) it holds; anything else unchanged."""
    if isinstance(value, np.generic):
        return value.item()
    return value


def _refuse_text_and_bool(value: Any) -> Any:
    """Numbers only: text and flags are refused instead of being read as numbers."""
    value = _numpy_scalar_to_python(value)
    if isinstance(value, (str, bytes, bytearray, bool)):
        raise ValueError(f"a number is required, not {type(value).__name__}")
    return value


def _finite(value: int | float) -> int | float:
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f"a finite number is required; got {value!r}")
    return value


# A real number stored as float (an int is converted; text and flags are refused).
Real = Annotated[float, BeforeValidator(_refuse_text_and_bool)]
# A finite number stored as given: an int stays an int, a float stays a float.
Num = Annotated[StrictInt | StrictFloat, BeforeValidator(_numpy_scalar_to_python), AfterValidator(_finite)]
# An integer count (an integral float such as 12.0 is stored as 12; 12.5 is refused).
Count = Annotated[int, BeforeValidator(_refuse_text_and_bool)]
# A flag (True or False only).
Flag = Annotated[StrictBool, BeforeValidator(_numpy_scalar_to_python)]
# One setpoint: (time in minutes, value).
Pair = tuple[Num, Num]
if TYPE_CHECKING:
    # A programme is any sequence of pairs (a list of int pairs, a tuple of pairs); the record
    # keeps it as a list.
    Programme = Sequence[Pair]
else:
    Programme = list[Pair]


def _check_programme(pairs: list[tuple[Any, Any]], name: str, low: float, high: float,
                     low_open: bool) -> list[tuple[Any, Any]]:
    if len(pairs) == 0:
        raise ValueError(f"{name} needs at least one (minutes, value) pair")
    for i, (time_min, value) in enumerate(pairs):
        if i > 0 and time_min < pairs[i - 1][0]:
            raise ValueError(f"{name} times must be non-decreasing; got {pairs[i - 1][0]!r} then {time_min!r}")
        below = value <= low if low_open else value < low
        if below or value > high:
            interval = f"({low!r}, {high!r}]" if low_open else f"[{low!r}, {high!r}]"
            raise ValueError(f"{name} values must lie in {interval}; got {value!r}")
    return pairs


class FreezeRecipe(BaseModel):
    """Freezing programme: cooling to nucleation, optional anneal, cooling to the final
    temperature and a final hold. Rates in degC/min, holds in minutes, temperatures in degC."""

    model_config: ClassVar[ConfigDict] = _CFG

    cool_rate_C_per_min: Num | None = 1.0
    nucleation_temperature_C: Num | None = None
    supercooling_delta_C: Num = 5.0
    freeze_point_C: Num | None = None
    anneal_rate_C_per_min: Num = 1.0
    anneal_temperature_C: Num | None = None
    anneal_hold_min: Num = 120.0
    final_temperature_C: Num | None = -45.0
    hold_min: Num = 60.0
    nucleation_method: str | None = "spontaneous"


class LyophilizationInput(BaseModel):
    """One freeze-drying cycle: formulation, vial batch, chamber and condenser, setpoint
    programmes and numerical settings. The defaults describe a sucrose-like reference
    formulation."""

    model_config: ClassVar[ConfigDict] = _CFG

    # Setpoint programmes: (minutes, degC) and (minutes, Pa) pairs.
    shelf_temperature_profile: Programme = Field(
        default_factory=lambda: [(0.0, -40.0), (60.0, -25.0), (2100.0, -25.0), (2220.0, 25.0), (3000.0, 25.0)])
    chamber_pressure_profile: Programme = Field(default_factory=lambda: [(0.0, 10.0)])

    # Numerics.
    n_nodes: Annotated[Count, Field(ge=5, le=400)] = 20
    dt_max: Annotated[Real, Field(gt=0.0, le=3600.0)] = 60.0
    max_primary_drying_time: Annotated[Real, Field(gt=0.0, le=3.6e6)] = 360000.0
    max_secondary_drying_time: Annotated[Real, Field(gt=0.0, le=3.6e6)] = 259200.0

    # Vial heat transfer.
    h_shelf: Annotated[Real, Field(gt=0.0, le=1000.0)] = 20.0
    kv_scale: Annotated[Real, Field(gt=0.0, le=10.0)] = 1.0
    contact_fraction: Annotated[Real, Field(gt=0.0, lt=1.0)] = 0.02
    gap_distance: Annotated[Real, Field(gt=0.0, le=0.01)] = 3e-4
    h_top: Annotated[Real, Field(ge=0.0)] = 2.0

    # Dried layer and mass transfer.
    dried_layer_pore_radius: Annotated[Real, Field(gt=0.0, le=1e-2)] = 3e-5
    dried_layer_porosity: Annotated[Real, Field(gt=0.0, lt=1.0)] = 0.9
    dried_layer_tortuosity: Annotated[Real, Field(ge=1.0)] = 2.0
    dried_layer_thermal_conductivity: Annotated[Real, Field(gt=0.0)] = 0.05
    dried_layer_solid_density: Annotated[Real, Field(gt=0.0)] = 1500.0
    dried_layer_specific_heat: Annotated[Real, Field(gt=0.0)] = 1250.0
    sublimation_enthalpy: Annotated[Real, Field(gt=0.0)] = 2.84e6

    # Formulation and limits.
    formulation_name: str = "sucrose 5 %"
    solids_concentration: Annotated[Real, Field(gt=0.0, lt=1.0)] = 0.05
    collapse_temperature: Annotated[Real, Field(ge=-100.0, le=100.0)] = -32.0
    eutectic_temperature: Annotated[Real, Field(ge=-100.0, le=100.0)] = -21.0
    crystallizing_excipient: Flag | None = False
    crystal_size_model: Literal["nakagawa", "power_law"] = "nakagawa"
    freeze_recipe: FreezeRecipe | None = None
    loading_temperature: Annotated[Real, Field(ge=-10.0, le=60.0)] = 5.0
    initial_product_temperature: Annotated[Real, Field(ge=-100.0, le=0.0)] = -40.0

    # Frozen layer.
    frozen_thermal_conductivity: Annotated[Real, Field(gt=0.0)] = 2.3
    frozen_specific_heat: Annotated[Real, Field(gt=0.0)] = 1950.0
    frozen_density: Annotated[Real, Field(gt=0.0)] = 950.0

    # Secondary drying.
    desorption_A: Annotated[Real, Field(gt=0.0)] = 2.0e6
    desorption_Ea: Annotated[Real, Field(gt=0.0)] = 6.0e4
    desorption_enthalpy: Real = -4.0e8
    effective_diffusivity: Annotated[Real, Field(ge=0.0)] = 1e-9
    initial_bound_water: Annotated[Real, Field(ge=0.0)] = 0.06
    target_residual_moisture: Annotated[Real, Field(ge=0.0)] = 0.01
    endpoint_mode: Literal["residual_moisture", "water_activity"] | None = "residual_moisture"
    sorption_model: Literal["gab", "bet", "oswin"] = "gab"
    sorption_params: dict[str, Real] = Field(default_factory=lambda: {"Xm": 0.05, "C": 10.0, "K": 0.9})
    target_water_activity: Annotated[Real, Field(gt=0.0, lt=1.0)] = 0.1

    # Chamber, condenser and batch.
    fill_height: Annotated[Real, Field(gt=0.0, le=0.1)] | None = 0.01
    vial_cross_section: Annotated[Real, Field(gt=0.0)] = 3.66e-4
    n_vials: Annotated[Count, Field(ge=1)] = 1000
    chamber_pressure_mode: Literal["setpoint", "closed_loop"] = "setpoint"
    condenser_temperature: Annotated[Real, Field(ge=-120.0, le=20.0)] = -60.0
    condenser_overload_severity: Literal["warning", "error", "abort"] = "error"
    condenser_capacity: Annotated[Real, Field(gt=0.0)] = 50.0
    condenser_pumping_coefficient: Annotated[Real, Field(gt=0.0)] = 3.5e-6
    chamber_volume: Annotated[Real, Field(gt=0.0)] = 0.5
    chamber_gas_temperature: Annotated[Real, Field(ge=-50.0, le=100.0)] = 25.0
    chamber_leak_rate: Annotated[Real, Field(ge=0.0)] = 0.0

    @field_validator("shelf_temperature_profile")
    @classmethod
    def _shelf_programme(cls, pairs: list[tuple[Any, Any]]) -> list[tuple[Any, Any]]:
        return _check_programme(pairs, "shelf_temperature_profile", -100.0, 150.0, low_open=False)

    @field_validator("chamber_pressure_profile")
    @classmethod
    def _pressure_programme(cls, pairs: list[tuple[Any, Any]]) -> list[tuple[Any, Any]]:
        return _check_programme(pairs, "chamber_pressure_profile", 0.0, 1e5, low_open=True)


def _as_float_array(value: Any) -> np.ndarray:
    """A 1-D C-contiguous float64 array (the same object when it already is one)."""
    arr = np.ascontiguousarray(np.asarray(value, dtype=np.float64))
    if arr.ndim != 1:
        raise ValueError(f"a 1-D array is required; got shape {arr.shape}")
    return arr


FloatArray = Annotated[np.ndarray, BeforeValidator(_as_float_array)]

_ARRAY_FIELDS = ("time", "T_front", "sublimation_rate", "X_front", "chamber_pressure_actual",
                 "T_bottom", "T_shelf", "residual_moisture")


class LyophilizationResult(BaseModel):
    """Histories of one freeze-drying run on the time axis of the setpoint programmes
    (s from the start of primary drying), with the run's summary figures and metadata."""

    model_config: ClassVar[ConfigDict] = ConfigDict(arbitrary_types_allowed=True, extra="forbid")

    time: FloatArray
    T_front: FloatArray
    sublimation_rate: FloatArray
    X_front: FloatArray
    chamber_pressure_actual: FloatArray
    T_bottom: FloatArray | None = None
    T_shelf: FloatArray | None = None
    residual_moisture: FloatArray | None = None
    primary_drying_end_time: float = 0.0
    total_cycle_time: float = 0.0
    max_product_temperature: float = math.nan
    collapse_risk: bool = False
    metadata: dict[str, Any] = Field(default_factory=dict)

    @model_validator(mode="after")
    def _series_agree(self) -> LyophilizationResult:
        n = self.time.shape[0]
        for name in _ARRAY_FIELDS[1:]:
            arr = getattr(self, name)
            if arr is not None and arr.shape[0] != n:
                raise ValueError(f"{name} has {arr.shape[0]} samples but time has {n}")
        if n > 1 and not bool(np.all(self.time[1:] >= self.time[:-1])):
            raise ValueError("time must be non-decreasing")
        return self

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        for name in type(self).model_fields:
            a, b = getattr(self, name), getattr(other, name)
            if name in _ARRAY_FIELDS:
                if a is None or b is None:
                    if a is not b:
                        return False
                elif not np.array_equal(a, b, equal_nan=True):
                    return False
            elif isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
                continue
            elif a != b:
                return False
        return True

    __hash__ = None  # type: ignore[assignment]


class BatchZone(BaseModel):
    """One zone of a vial batch: its name, vial count and heat-transfer scale."""

    model_config: ClassVar[ConfigDict] = _CFG

    name: Annotated[str, Field(min_length=1)]
    n_vials: Annotated[Count, Field(ge=1)] = 1
    kv_scale: Annotated[Real, Field(gt=0.0)] = 1.0


class BatchLayout(BaseModel):
    """The zones of a vial batch, in order; zone names may repeat."""

    model_config: ClassVar[ConfigDict] = _CFG

    zones: list[BatchZone] = Field(default_factory=list)
