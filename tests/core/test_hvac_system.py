"""Part-load factor and part-load COP of the HVAC system model."""
import math

import pytest

from kelvane.core.hvac_system import HVACSystemModel


def test_defaults():
    s = HVACSystemModel()
    assert (s.system_type, s.rated_cop, s.cycling_loss_coefficient, s.temp_correction_k) == \
        ("heat_pump", 3.5, 0.10, 0.0)


@pytest.mark.parametrize("plr,plf", [(1.0, 1.0), (0.75, 0.775), (0.5, 0.55), (0.25, 0.325),
                                     (1.5, 1.0), (0.0, 0.1), (-2.0, 0.1)])
def test_part_load_factor_table(plr, plf):
    assert HVACSystemModel().part_load_factor(plr) == pytest.approx(plf, rel=1e-15)


@pytest.mark.parametrize("c", [0.0, 0.1, 0.25, 1.0])
@pytest.mark.parametrize("cr", [0.2, 0.5, 0.9])
def test_part_load_cop_is_the_en14825_cycling_form(c, cr):
    # COP_full·CR/(Cd·CR + 1 − Cd) with Cd = 1 − c.
    s = HVACSystemModel(rated_cop=4.0, cycling_loss_coefficient=c)
    cd = 1.0 - c
    assert s.system_efficiency(cr, 7.0) == pytest.approx(4.0 * cr / (cd * cr + 1.0 - cd), rel=1e-14)


@pytest.mark.parametrize("plr,cop", [(1.0, 3.5), (1.2, 3.5), (0.0, 0.0), (-0.5, 0.0), (math.nan, 0.0)])
def test_system_efficiency_ends(plr, cop):
    assert HVACSystemModel().system_efficiency(plr, -5.0) == cop


@pytest.mark.parametrize("k,factor", [(4.0, 0.9), (-4.0, 1.1), (100.0, 0.1)])
def test_temperature_correction(k, factor):
    s = HVACSystemModel(rated_cop=3.0, temp_correction_k=k)
    assert s.system_efficiency(1.0, 30.0) == pytest.approx(3.0 * factor, rel=1e-14)


def test_cop_at_or_below_zero_flows_through():
    assert HVACSystemModel(rated_cop=0.0).system_efficiency(0.5, 0.0) == 0.0
    assert HVACSystemModel(rated_cop=-2.0).system_efficiency(1.0, 0.0) == -2.0


@pytest.mark.parametrize("kwargs,exc,msg", [
    ({"cycling_loss_coefficient": 1.5}, ValueError, r"^cycling_loss_coefficient must be in \[0, 1\]; got 1\.5\.$"),
    ({"cycling_loss_coefficient": -0.1}, ValueError, r"^cycling_loss_coefficient must be in \[0, 1\]; got -0\.1\.$"),
    ({"cycling_loss_coefficient": math.nan}, ValueError, r"^cycling_loss_coefficient must be in \[0, 1\]; got nan\.$"),
    ({"system_type": None}, TypeError, "Argument 'system_type'"),
    ({"rated_cop": "3.5"}, TypeError, "Argument 'rated_cop'"),
    ({"temp_correction_k": None}, TypeError, "Argument 'temp_correction_k'"),
])
def test_constructor_errors(kwargs, exc, msg):
    with pytest.raises(exc, match=msg):
        HVACSystemModel(**kwargs)


def test_arguments_are_keyword_only():
    with pytest.raises(TypeError):
        HVACSystemModel("vav", 3.5)
    assert HVACSystemModel(system_type="vav", rated_cop=4, cycling_loss_coefficient=0).rated_cop == 4.0


def test_system_type_utf8_cannot_hold_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError):
        HVACSystemModel(system_type="\ud800")
