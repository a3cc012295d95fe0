import math

import pytest
from pydantic import ValidationError

from kelvane.suites.thermal.furnace.models import FurnaceDesignInput, FurnaceDesignResult


def test_defaults_describe_a_lined_natural_gas_furnace():
    d = FurnaceDesignInput()
    assert d.fuel_type == "natural_gas"
    assert sum(d.fuel_composition.values()) == pytest.approx(1.0)
    assert d.wall_layers == [
        {"thickness_m": 0.23, "k_W_mK": 1.1},
        {"thickness_m": 0.115, "k_W_mK": 0.3},
        {"thickness_m": 0.10, "k_W_mK": 0.10},
    ]
    assert (d.wall_geometry, d.use_fem_wall, d.fuel_lhv, d.flue_gas_temp) == ("flat", False, None, None)
    # every record gets its own mutable defaults
    d.wall_layers.append({})
    assert len(FurnaceDesignInput().wall_layers) == 3


def test_types_only_are_validated():
    # values the wall and balance tools reject themselves pass here
    d = FurnaceDesignInput(outer_heat_transfer_coeff=-1.0, wall_layers=[{"k_W_mK": "0.5"}], wall_geometry="Cylindrical")
    assert d.outer_heat_transfer_coeff == -1.0
    with pytest.raises(ValidationError):
        FurnaceDesignInput(operating_temperature="hot")
    with pytest.raises(ValidationError):
        FurnaceDesignInput(unknown_field=1)
    with pytest.raises(ValidationError):
        d.ambient_temp = "cold"


@pytest.mark.parametrize("fields, where", [
    (dict(useful_heat_load=math.nan), "useful_heat_load"),
    (dict(operating_temperature=math.nan), "operating_temperature"),
    (dict(flue_gas_temp=-math.inf), "flue_gas_temp"),
    (dict(wall_area_m2=math.inf), "wall_area_m2"),
    (dict(fuel_composition={"C": math.inf}), "fuel_composition.C"),
    (dict(wall_layers=[{"thickness_m": 0.2, "k_W_mK": math.nan}]), "wall_layers[0]['k_W_mK'] must be a number; got nan."),
])
def test_non_finite_numbers_are_refused(fields, where):
    with pytest.raises(ValidationError) as err:
        FurnaceDesignInput(**fields)
    assert where in str(err.value)
    (name, value), = fields.items()
    with pytest.raises(ValidationError, match=name):
        setattr(FurnaceDesignInput(), name, value)
    # ranges stay with the tools: a negative load or conductivity passes here
    d = FurnaceDesignInput(useful_heat_load=-500.0, wall_layers=[{"thickness_m": 0.2, "k_W_mK": -1.1}])
    assert d.useful_heat_load == -500.0


def test_model_copy_leaves_the_source_unchanged():
    src = FurnaceDesignInput()
    cp = src.model_copy(update={"excess_air_ratio": 1.3, "fuel_type": "coal"})
    assert (cp.excess_air_ratio, cp.fuel_type) == (1.3, "coal")
    assert (src.excess_air_ratio, src.fuel_type) == (1.15, "natural_gas")
    assert cp.wall_layers == src.wall_layers


def test_design_result_requires_the_balance_and_defaults_recovery_to_none():
    fields = {
        "fuel_ledger": {"useful": 500.0}, "thermal_efficiency": 60.0, "fuel_ledger_residual": 0.0,
        "theoretical_air": 17.2, "actual_air": 19.8, "flue_gas_composition": {"CO2": 0.1},
        "adiabatic_flame_temp": 1950.0, "flue_gas_temp": 700.0, "fuel_input_kw": 830.0,
        "fuel_lhv_mj_kg": 50.0, "wall_outer_surface_temp": 78.0, "wall_heat_flux": 575.0,
        "wall_temp_profile": [995.0, 78.0], "wall_used_fem": False, "energy_saving_potential": [],
    }
    r = FurnaceDesignResult.model_validate(fields)
    assert r.recovery_heat is None and r.recovery_type is None and r.recovery_flue_exit_temp_c is None
    incomplete = dict(fields)
    del incomplete["fuel_input_kw"]
    with pytest.raises(ValidationError):
        FurnaceDesignResult.model_validate(incomplete)
