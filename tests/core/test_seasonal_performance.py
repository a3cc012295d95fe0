"""Seasonal bin-method engine: IPLV, SCOP with its energy label, SEER and HSPF."""
import dataclasses
import math
from typing import NamedTuple

import pytest

from kelvane.core.seasonal_performance import SeasonalPerformance as SP
from kelvane.core.seasonal_performance import SeasonalResult


class Bin(NamedTuple):
    t_out: float
    hours: float
    load_fraction: float
    cop_at_bin: float | None = None


# --------------------------------------------------------------------- label

@pytest.mark.parametrize("scop,label", [
    (5.10, "A+++"), (5.0999, "A++"), (4.60, "A++"), (4.5999, "A+"), (4.00, "A+"), (3.9999, "A"),
    (3.40, "A"), (3.3999, "B"), (3.10, "B"), (3.0999, "C"), (2.80, "C"), (2.7999, "D"), (2.50, "D"),
    (2.4999, "E"), (2.20, "E"), (2.1999, "F"), (1.90, "F"), (1.8999, "G"), (0.0, "G"), (-1.0, "G"),
    (math.nan, "G"), (9, "A+++"),
])
def test_eu_energy_label_thresholds(scop, label):
    assert SP.eu_energy_label(scop) == label


@pytest.mark.parametrize("bad", [None, "4.0"])
def test_eu_energy_label_needs_a_number(bad):
    with pytest.raises(TypeError):
        SP.eu_energy_label(bad)


# --------------------------------------------------------------------- IPLV

COPS = {1.0: 3.0, 0.75: 4.0, 0.5: 5.0, 0.25: 6.0}


@pytest.mark.parametrize("standard,expected", [
    ("gb", 0.012 * 3.0 + 0.328 * 4.0 + 0.397 * 5.0 + 0.263 * 6.0),   # GB 50189-2015: 4.911
    ("ahri", 0.01 * 3.0 + 0.42 * 4.0 + 0.45 * 5.0 + 0.12 * 6.0),     # AHRI 550/590: 4.68
])
def test_iplv_with_the_weights_of_each_standard(standard, expected):
    assert SP.ipvl(COPS, standard=standard) == pytest.approx(expected, rel=1e-14)
    assert SP.iplv(COPS, standard) == SP.ipvl(COPS, standard)
    assert SP.ipvl({k: 4.2 for k in COPS}, standard) == pytest.approx(4.2, rel=1e-14)


def test_iplv_defaults_to_gb_and_takes_equal_keys():
    assert SP.ipvl(COPS) == pytest.approx(4.911, rel=1e-14)
    assert SP.ipvl({1: 3.0, 0.75: 4.0, 0.5: 5.0, 0.25: 6.0}) == SP.ipvl(COPS)


def test_iplv_errors():
    with pytest.raises(KeyError):
        SP.ipvl({1.0: 3.0, 0.75: 4.0, 0.5: 5.0})
    with pytest.raises(ValueError, match="'eu'"):
        SP.ipvl(COPS, standard="eu")


# --------------------------------------------------------------------- SCOP

@pytest.mark.parametrize("kw, message", [
    (dict(design_capacity_kw=-1.0), r"^design_capacity_kw must be >= 0 kW; got -1\.0\.$"),  # negative energies before
    (dict(design_capacity_kw=math.nan), r"^design_capacity_kw must be >= 0 kW; got nan\.$"),  # NaN energies before
    (dict(design_capacity_kw=1e308),
     r"^design_capacity_kw = 1e\+308 takes the seasonal energies and ratios out of the floating-point "),
    # factors in percent: a negative SCOP, and 285 labelled A+++, before
    (dict(part_load_factor=90), r"^part_load_factor must be in \[0, 1\]; got 90\.0: .*not percent\.$"),
    (dict(part_load_factor=-0.1), r"^part_load_factor must be in \[0, 1\]; got -0\.1:"),
    (dict(part_load_factor=math.nan), r"^part_load_factor must be in \[0, 1\]; got nan:"),
    (dict(controls_factor=95), r"^controls_factor must be in \(0, 1\]; got 95\.0: .*not percent\.$"),
    (dict(controls_factor=0.0), r"^controls_factor must be in \(0, 1\]; got 0\.0:"),
    (dict(controls_factor=1.0000001), r"^controls_factor must be in \(0, 1\]; got 1\.0000001:"),
])
def test_scop_refuses_inputs_it_cannot_rate(kw, message):
    with pytest.raises(ValueError, match=message):
        SP.scop([Bin(-5.0, 300.0, 0.8, 2.4)], **kw)


@pytest.mark.parametrize("cd, scop", [(0.0, 1.5), (1.0, 3.0)])
def test_scop_takes_the_ends_of_the_part_load_factor(cd, scop):
    # One half-load bin at COP 3: Cd 0 gives COP_PL = 3·0.5/1, Cd 1 gives 3·0.5/0.5.
    r = SP.scop([Bin(2.0, 100.0, 0.5, 3.0)], part_load_factor=cd, controls_factor=1.0)
    assert r.scop_h == pytest.approx(scop, rel=1e-14)

def test_scop_of_a_small_bin_set_by_hand():
    # Cd 0.9: the half-load bin runs at COP 3·0.5/(0.45 + 0.1) = 30/11, the full-load
    # bin at its COP 2. Q = 100·0.5 + 50·1 = 100 kWh; E = 50·11/30 + 50/2 = 130/3 kWh.
    bins = [Bin(2.0, 100.0, 0.5, 3.0), Bin(-7.0, 50.0, 1.0, 2.0),
            Bin(10.0, 30.0, 0.3, None), Bin(12.0, 0.0, 0.2, 4.0), Bin(14.0, 20.0, 0.0, 4.0),
            Bin(16.0, 20.0, 0.1, 0.0)]
    r = SP.scop(bins, design_capacity_kw=1.0, part_load_factor=0.9, controls_factor=1.0)
    assert r.q_heat_kwh == pytest.approx(100.0, rel=1e-14)
    assert r.e_heat_kwh == pytest.approx(130.0 / 3.0, rel=1e-14)
    assert r.scop_h == pytest.approx(30.0 / 13.0, rel=1e-14)
    assert r.eu_energy_label == "E"
    assert (r.scop_c, r.q_cool_kwh, r.e_cool_kwh) == (0.0, 0.0, 0.0)


def test_scop_scales_with_capacity_and_controls_and_rates_cooling_bins():
    heat = [Bin(2.0, 100.0, 0.5, 3.0), Bin(-7.0, 50.0, 1.0, 2.0)]
    cool = [Bin(30.0, 200.0, 0.4, 4.0)]
    r = SP.scop(heat, bins_cooling=cool, design_capacity_kw=10.0, controls_factor=0.95)
    assert r.q_heat_kwh == pytest.approx(1000.0, rel=1e-14)
    assert r.scop_h == pytest.approx(0.95 * 30.0 / 13.0, rel=1e-14)
    # 4·0.4/(0.36 + 0.1) = 80/23
    assert r.scop_c == pytest.approx(0.95 * 80.0 / 23.0, rel=1e-14)
    assert r.q_cool_kwh == pytest.approx(800.0, rel=1e-14)


def test_scop_of_a_constant_full_load_cop_is_that_cop():
    r = SP.scop([Bin(t, 10.0 + t, 1.0, 3.3) for t in range(-5, 6)])
    assert r.scop_h == pytest.approx(3.3, rel=1e-14)
    assert SP.scop([]).scop_h == 0.0


def test_seasonal_result_is_a_frozen_record():
    r = SP.scop([Bin(0.0, 10.0, 1.0, 3.0)])
    assert [f.name for f in dataclasses.fields(SeasonalResult)] == [
        "scop_h", "scop_c", "eu_energy_label", "q_heat_kwh", "e_heat_kwh", "q_cool_kwh", "e_cool_kwh"]
    assert type(r) is SeasonalResult
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.scop_h = 1.0


# ---------------------------------------------------------------- SEER, HSPF

def test_seer_and_hspf_of_small_bin_sets_by_hand():
    cool = [Bin(30.0, 200.0, 0.5, 4.0), Bin(35.0, 100.0, 1.0, 3.0), Bin(25.0, 50.0, 0.2, None)]
    heat = [Bin(0.0, 300.0, 0.25, 2.5)]
    # Cooling: PLF 0.875 and 1; Σ h·CR = 200, Σ h·CR/(cop·PLF) = 100/3.5 + 100/3 = 1300/21.
    # Heating: PLF 1 − 0.25·0.75 = 0.8125; the ratio reduces to cop·PLF.
    seer, hspf = SP.seer_hspf(cool, heat)
    assert seer == pytest.approx(3.412142 * 200.0 * 21.0 / 1300.0, rel=1e-14)
    assert hspf == pytest.approx(3.412142 * 2.5 * 0.8125, rel=1e-14)
    assert SP.seer_hspf([], heat) == (0.0, hspf)


def test_bins_are_read_by_attribute():
    with pytest.raises(AttributeError):
        SP.scop([(0.0, 10.0, 1.0, 3.0)])


def test_iplv_standard_utf8_cannot_hold_is_unknown():
    cops = {1.0: 5.0, 0.75: 5.5, 0.5: 6.0, 0.25: 5.0}
    with pytest.raises(ValueError, match=r"^unknown IPLV standard '\\ud800'; known: 'gb', 'ahri'$"):
        SP().iplv(cops, standard="\ud800")
