"""ASHRAE 62.1 breathing-zone outdoor air and the demand-controlled people term."""
import math

import pytest

from kelvane.core.ventilation import (OCCUPANCY_CATEGORIES, breathing_zone_outdoor_air, dcv_people_term_l_s,
                                      load_ventilation_standard)


def test_office_of_known_area_and_occupancy():
    # Table 6-1 office: Rp 2.5 L/s·person, Ra 0.3 L/s·m²; 5 persons on 100 m².
    r = breathing_zone_outdoor_air("office", 5, 100.0)
    assert r == {
        "occupancy_category": "office",
        "rp_l_s_person": 2.5,
        "ra_l_s_m2": 0.3,
        "people_term_l_s": 12.5,
        "area_term_l_s": 30.0,
        "breathing_zone_flow_l_s": 42.5,
        "breathing_zone_flow_m3_h": 153.0,
    }
    assert list(r) == ["occupancy_category", "rp_l_s_person", "ra_l_s_m2", "people_term_l_s", "area_term_l_s",
                       "breathing_zone_flow_l_s", "breathing_zone_flow_m3_h"]


@pytest.mark.parametrize("category,people,area,vbz_l_s", [
    ("classroom_age_5_8", 25, 90.0, 5.0 * 25 + 0.6 * 90.0),
    ("restaurant_dining", 70, 100.0, 3.8 * 70 + 0.9 * 100.0),
    ("health_club_aerobics", 40, 100.0, 10.0 * 40 + 0.3 * 100.0),
    ("office", 0, 0, 0.0),
])
def test_breathing_zone_rates_of_other_categories(category, people, area, vbz_l_s):
    r = breathing_zone_outdoor_air(category, people, area)
    assert r["breathing_zone_flow_l_s"] == pytest.approx(vbz_l_s, rel=1e-15)
    assert r["breathing_zone_flow_m3_h"] == pytest.approx(3.6 * vbz_l_s, rel=1e-15)


def test_standard_rates_and_the_category_table():
    assert load_ventilation_standard("retail_sales") == {"occupancy_category": "retail_sales",
                                                         "rp_l_s_person": 3.8, "ra_l_s_m2": 0.6}
    assert len(OCCUPANCY_CATEGORIES) == 14
    assert OCCUPANCY_CATEGORIES["library"] == (2.5, 0.6)


@pytest.mark.parametrize("category", ["Office", "warehouse", "", None, 3])
def test_unknown_category_is_a_key_error_naming_it(category):
    for call in (lambda: load_ventilation_standard(category),
                 lambda: breathing_zone_outdoor_air(category, -1.0, "looked up first")):
        with pytest.raises(KeyError) as e:
            call()
        assert e.value.args == (category,)


@pytest.mark.parametrize("people,area,exc,msg", [
    (-1.0, 100.0, ValueError, r"^people must be >= 0; got -1\.0\.$"),
    (5.0, -0.5, ValueError, r"^area must be >= 0 m²; got -0\.5\.$"),
    (math.nan, 100.0, ValueError, r"^people must be >= 0; got nan\.$"),
    (5.0, math.nan, ValueError, r"^area must be >= 0 m²; got nan\.$"),
    ("5", 100.0, TypeError, "Argument 'people'"),
    (5.0, None, TypeError, "Argument 'area'"),
    (1e308, 100.0, ValueError, r"^people = 1e\+308 takes the breathing-zone flow \(m³/h\) out of the floating-point "),
])
def test_breathing_zone_argument_errors(people, area, exc, msg):
    with pytest.raises(exc, match=msg):
        breathing_zone_outdoor_air("office", people, area)


@pytest.mark.parametrize("people,area", [(50.0, 1000.0), (0.05 * 1234.5, 1234.5), (7.3, 0.0), (1e-3, 3.7)])
def test_dcv_flow_at_full_occupancy_is_the_design_flow_bit_for_bit(people, area):
    std = load_ventilation_standard("office")
    design = breathing_zone_outdoor_air("office", people, area)["breathing_zone_flow_m3_h"]
    term = dcv_people_term_l_s(people * 1.0, people, std["rp_l_s_person"])
    assert (term + std["ra_l_s_m2"] * area) * 3.6 == design


@pytest.mark.parametrize("now,design,rp,term", [
    (25.0, 50.0, 2.5, 62.5),   # half occupied
    (80.0, 50.0, 2.5, 125.0),  # capped at the design occupancy
    (-3.0, 50.0, 2.5, 0.0),
    (10.0, 0.0, 2.5, 0.0),     # no design occupancy
    (10.0, 50.0, 0.0, 0.0),
])
def test_dcv_people_term(now, design, rp, term):
    assert dcv_people_term_l_s(now, design, rp) == term


@pytest.mark.parametrize("now,design,rp,msg", [
    (10.0, -1.0, 2.5, r"^design_occupants must be >= 0; got -1\.0\.$"),
    (10.0, 50.0, -2.5, r"^rp must be >= 0 L/s per person; got -2\.5\.$"),
    (10.0, math.nan, 2.5, r"^design_occupants must be >= 0; got nan\.$"),
    (10.0, 50.0, math.nan, r"^rp must be >= 0 L/s per person; got nan\.$"),
    # A NaN head count is named itself, not blamed on the rate.
    (math.nan, 50.0, 2.5, r"^occupants_now must be a number; got nan\.$"),
    (10.0, 50.0, 1e308, r"^rp = 1e\+308 takes the people term \(L/s\) out of the "),
])
def test_dcv_rejects_negative_rates_and_occupancy(now, design, rp, msg):
    with pytest.raises(ValueError, match=msg):
        dcv_people_term_l_s(now, design, rp)
