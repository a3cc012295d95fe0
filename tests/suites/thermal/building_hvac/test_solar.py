"""Solar position, tilted-surface irradiance and angle-corrected SHGC."""
import inspect
import math
import re

import numpy as np
import pytest

import kelvane.suites.thermal.building_hvac.solar as solar

NAN = float("nan")
INF = float("inf")


def declination(day):
    # At the pole the sun's altitude is its declination, whatever the hour.
    return solar.solar_position(90.0, day, 7.0)[0]


def beam_incidence_cos(lat, day, hour, az_surface, tilt):
    """Cosine of the beam incidence angle, recovered from the irradiance split."""
    ghi = 1000.0
    alt = solar.solar_position(lat, day, hour)[0]
    total = solar.tilted_irradiance(lat, day, hour, az_surface, tilt, ghi)
    c = math.cos(math.radians(tilt))
    dni = 0.7 * ghi / max(math.sin(math.radians(alt)), 0.05)
    return (total - 0.3 * ghi * (1 + c) / 2 - 0.2 * ghi * (1 - c) / 2) / dni


# ------------------------------------------------------------------- geometry


@pytest.mark.parametrize(
    "day, delta",
    # Duffie & Beckman, Solar Engineering of Thermal Processes, Table 1.6.1:
    # recommended average day of each month and its declination (Cooper's equation).
    [(17, -20.9), (47, -13.0), (75, -2.4), (105, 9.4), (135, 18.8), (162, 23.1),
     (198, 21.2), (228, 13.5), (258, 2.2), (288, -9.6), (318, -18.9), (344, -23.0)],
)
def test_declination_of_the_monthly_mean_days(day, delta):
    assert declination(day) == pytest.approx(delta, abs=0.06)


def test_declination_at_the_solstices_and_its_period():
    assert declination(172) == pytest.approx(23.4498, abs=1e-4)
    assert declination(355) == pytest.approx(-23.4498, abs=1e-3)
    assert declination(172 + 365) == pytest.approx(declination(172), abs=1e-9)


@pytest.mark.parametrize(
    "day, hour, zenith, azimuth_from_south",
    # Duffie & Beckman Example 1.6.2, latitude 43 N: 9:30 on 13 February and
    # 18:30 on 1 July (solar time); the book rounds the declination to -14.0 and 23.1.
    [(44, 9.5, 66.5, -40.0), (182, 18.5, 79.6, 112.0)],
)
def test_zenith_and_azimuth_textbook_example(day, hour, zenith, azimuth_from_south):
    alt, az = solar.solar_position(43.0, day, hour)
    assert 90.0 - alt == pytest.approx(zenith, abs=0.1)
    assert az - 180.0 == pytest.approx(azimuth_from_south, abs=0.15)


def test_incidence_angle_textbook_example():
    # Duffie & Beckman Example 1.6.1: Madison (43 N), 10:30 solar time on 13 February,
    # surface tilted 45 degrees and facing 15 degrees west of south: theta = 35 degrees.
    cos_theta = beam_incidence_cos(43.0, 44, 10.5, 195.0, 45.0)
    assert math.degrees(math.acos(cos_theta)) == pytest.approx(35.0, abs=0.3)


def _noaa_position(lat, lon, utc_offset_h, day, clock_h):
    """NOAA Global Monitoring Laboratory, "General Solar Position Calculations":
    fractional-year series for the equation of time and the declination, true
    solar time from clock time, longitude and time zone."""
    y = 2 * math.pi / 365 * (day - 1 + (clock_h - 12) / 24)
    eqtime = 229.18 * (0.000075 + 0.001868 * math.cos(y) - 0.032077 * math.sin(y)
                       - 0.014615 * math.cos(2 * y) - 0.040849 * math.sin(2 * y))
    decl = (0.006918 - 0.399912 * math.cos(y) + 0.070257 * math.sin(y) - 0.006758 * math.cos(2 * y)
            + 0.000907 * math.sin(2 * y) - 0.002697 * math.cos(3 * y) + 0.00148 * math.sin(3 * y))
    tst_min = clock_h * 60 + eqtime + 4 * lon - 60 * utc_offset_h
    ha = math.radians(tst_min / 4 - 180)
    phi = math.radians(lat)
    alt = math.asin(math.sin(phi) * math.sin(decl) + math.cos(phi) * math.cos(decl) * math.cos(ha))
    az = math.degrees(math.atan2(math.sin(ha), math.cos(ha) * math.sin(phi) - math.tan(decl) * math.cos(phi))) + 180
    return math.degrees(alt), az, tst_min / 60


@pytest.mark.parametrize("day", [172, 355])
@pytest.mark.parametrize("clock_h", [8.0, 10.0, 12.0, 13.0, 15.0, 17.0])
def test_position_at_true_solar_time_matches_noaa(day, clock_h):
    # Boulder, Colorado (40.015 N, 105.2705 W, UTC-7) at the solstices, where the
    # two declination formulas agree; the caller turns clock time into solar time
    # (equation of time, longitude, time zone), which this model leaves out.
    alt_ref, az_ref, solar_hour = _noaa_position(40.015, -105.2705, -7, day, clock_h)
    alt, az = solar.solar_position(40.015, day, solar_hour)
    assert alt == pytest.approx(alt_ref, abs=0.05)
    assert az == pytest.approx(az_ref, abs=0.05)


def test_morning_and_afternoon_mirror_about_solar_noon():
    morning, afternoon = solar.solar_position(40.0, 172, 9.0), solar.solar_position(40.0, 172, 15.0)
    assert morning[0] == pytest.approx(48.82759, abs=1e-5) and afternoon[0] == morning[0]
    assert morning[1] == pytest.approx(99.80735, abs=1e-5)
    assert morning[1] + afternoon[1] == pytest.approx(360.0, abs=1e-9)


def test_noon_azimuth_is_not_mirrored():
    alt, az = solar.solar_position(40.0, 172, 12.0)
    assert alt == pytest.approx(90.0 - 40.0 + 23.4498, abs=1e-4)
    assert 179.99999 < az < 180.0
    assert 180.0 < solar.solar_position(40.0, 172, 12.0000001)[1] < 180.00001
    # South of the tropic the noon sun stands to the north.
    alt_s, az_s = solar.solar_position(-33.9, 172, 12.0)
    assert alt_s == pytest.approx(32.65022, abs=1e-5) and az_s == pytest.approx(0.0, abs=1e-5)


def test_night_is_reported_below_the_horizon():
    alt, az = solar.solar_position(40.0, 172, 0.0)
    assert alt == pytest.approx(-26.55022, abs=1e-5)
    assert az == pytest.approx(0.0, abs=1e-5)


def test_zenith_guard():
    assert solar.solar_position(NAN, 172, 12.0) == (90.0, 0.0)
    assert solar.solar_position(40.0, 172, NAN) == (90.0, 0.0)


@pytest.mark.parametrize("day", [172, 172.9, np.int64(172), np.float64(172.2), True * 172])
def test_day_is_an_integer(day):
    assert solar.solar_position(40.0, day, 10.0) == solar.solar_position(40.0, 172, 10.0)


@pytest.mark.parametrize("day", [2**70, -2**64, 1e20])
def test_day_beyond_64_bits_is_still_a_day(day):
    expected = 23.45 * math.sin(2.0 * math.pi * (284.0 + int(day)) / 365.0)
    assert declination(day) == pytest.approx(expected, abs=1e-9)
    assert solar.tilted_irradiance(40.0, day, 12.0, "S", 0.0, 500.0) == pytest.approx(500.0, rel=1e-12)


# ------------------------------------------------------------- tilted surfaces


def test_horizontal_surface_receives_the_global_horizontal_irradiance():
    for hour in (7.0, 9.5, 12.0, 16.0):
        assert solar.tilted_irradiance(40.0, 172, hour, "S", 0.0, 800.0) == pytest.approx(800.0, rel=1e-12)


def test_vertical_surfaces():
    south = solar.tilted_irradiance(40.0, 172, 12.0, "S", 90.0, 800.0)
    assert south == pytest.approx(166.4136 + 120.0 + 80.0, abs=1e-4)
    # Sun behind the surface: sky diffuse (0.3/2) and ground (0.2/2) only.
    assert solar.tilted_irradiance(40.0, 172, 12.0, "N", 90.0, 800.0) == pytest.approx(200.0, rel=1e-12)


def test_low_sun_beam_is_capped():
    # 4.7 h solar time: altitude about 1.2 degrees, sine below 0.05.
    assert solar.solar_position(40.0, 172, 4.7)[0] == pytest.approx(1.2149, abs=1e-4)
    assert solar.tilted_irradiance(40.0, 172, 4.7, "S", 0.0, 100.0) == pytest.approx(59.684, abs=1e-3)
    assert solar.tilted_irradiance(40.0, 172, 4.7, "E", 90.0, 100.0) == pytest.approx(1236.0, rel=1e-3)


def test_night_and_negative_irradiance_give_nothing():
    for surface, tilt in (("S", 0.0), ("E", 90.0), (135.0, 30.0)):
        assert solar.tilted_irradiance(40.0, 172, 0.0, surface, tilt, 900.0) == 0.0
    assert solar.tilted_irradiance(40.0, 172, 12.0, "S", 30.0, -50.0) == 0.0
    assert solar.tilted_irradiance(40.0, 172, 12.0, "S", 30.0, NAN) == 0.0


def test_incidence_geometry_of_a_surface_facing_the_sun():
    alt, az = solar.solar_position(40.0, 172, 9.0)
    assert beam_incidence_cos(40.0, 172, 9.0, az, 90.0 - alt) == pytest.approx(1.0, abs=1e-12)


class Text(str):
    pass


@pytest.mark.parametrize("surface", ["S", 180, 180.0, "180", " 180 \t", "1_80", b"180", bytearray(b"180"),
                                     np.float64(180.0), Text("S"), "١٨٠"])
def test_surface_azimuth_forms(surface):
    ref = solar.tilted_irradiance(40.0, 172, 10.0, 180.0, 60.0, 700.0)
    assert solar.tilted_irradiance(40.0, 172, 10.0, surface, 60.0, 700.0) == ref


@pytest.mark.parametrize("text, azimuth", [("N", 0.0), ("E", 90.0), ("S", 180.0), ("W", 270.0),
                                           ("  135  ", 135.0), ("-45", -45.0), ("2e2", 200.0)])
def test_orientation_texts(text, azimuth):
    assert solar._azimuth_deg(text) == azimuth


@pytest.mark.parametrize("text", ["s", "South", "SE", "", "1__0", "_1", "0x10", "\x0bS", "1e5\x1f"])
def test_unreadable_orientation_fails_even_at_night(text):
    with pytest.raises(ValueError, match="^" + re.escape("could not convert string to float: " + repr(text)) + "$"):
        solar.tilted_irradiance(40.0, 172, 0.0, text, 90.0, 800.0)


# ----------------------------------------------------------------- SHGC


@pytest.mark.parametrize(
    "shgc, angle, expected",
    [(0.6, 0.0, 0.6), (0.6, 30.0, 0.558586), (0.6, 60.0, 0.416913), (0.6, -10.0, 0.6),
     (1.5, 0.0, 1.0), (-0.2, 30.0, 0.0), (NAN, 0.0, 1.0)],
)
def test_shgc_correction(shgc, angle, expected):
    assert solar.shgc_corrected(shgc, angle) == pytest.approx(expected, abs=1e-6)


def test_shgc_at_grazing_incidence_is_tiny_but_positive():
    grazing = solar.shgc_corrected(0.6, 90.0)
    assert 0.0 < grazing < 1e-15
    assert solar.shgc_corrected(0.6, 120.0) == solar.shgc_corrected(0.6, NAN) == grazing


def test_shgc_falls_with_the_angle():
    values = [solar.shgc_corrected(0.7, a) for a in np.linspace(0.0, 90.0, 91)]
    assert all(b <= a for a, b in zip(values, values[1:]))


# ------------------------------------------------------------------ errors


@pytest.mark.parametrize(
    "call",
    [
        lambda: solar.solar_position(INF, 172, 12.0),
        lambda: solar.solar_position(40.0, 172, -INF),
        lambda: solar.solar_position(40.0, 172, 1e308),  # the hour angle overflows
        lambda: solar.tilted_irradiance(40.0, 172, 12.0, "S", INF, 800.0),
        lambda: solar.tilted_irradiance(40.0, 172, 12.0, INF, 90.0, 800.0),
        lambda: solar.tilted_irradiance(40.0, 172, 12.0, "-inf", 90.0, 800.0),
    ],
)
def test_infinite_angle_is_a_math_domain_error(call):
    with pytest.raises(ValueError, match="^math domain error$"):
        call()


def test_infinite_surface_angles_do_not_matter_at_night():
    assert solar.tilted_irradiance(40.0, 172, 0.0, INF, INF, 800.0) == 0.0


@pytest.mark.parametrize(
    "day, error, message",
    [("172", TypeError, r"^Argument 'day' has incorrect type \(expected int, got str\)$"),
     (None, TypeError, r"^Argument 'day' has incorrect type \(expected int, got NoneType\)$"),
     (NAN, ValueError, "NaN"), (INF, OverflowError, "infinity"), (1j, TypeError, "complex"),
     (10**400, OverflowError, "^int too large to convert to float$")],
)
def test_day_conversion_errors(day, error, message):
    with pytest.raises(error, match=message):
        solar.solar_position(40.0, day, 12.0)


def test_argument_errors():
    with pytest.raises(TypeError, match=r"^Argument 'lat' has incorrect type \(expected float, got str\)$"):
        solar.solar_position("40", 172, 12.0)
    with pytest.raises(TypeError, match="Argument 'hour'"):
        solar.solar_position(40.0, 172, np.array([10.0, 11.0]))
    with pytest.raises(TypeError, match="Argument 'ghi'"):
        solar.tilted_irradiance(40.0, 172, 12.0, "S", 90.0, None)
    with pytest.raises(TypeError, match="NoneType"):
        solar.tilted_irradiance(40.0, 172, 12.0, None, 90.0, 800.0)
    with pytest.raises(TypeError):
        solar.solar_position(40.0, 172)
    with pytest.raises(TypeError):
        solar.shgc_corrected(0.6, 10.0, 1)
    with pytest.raises(TypeError):
        solar.shgc_corrected(shgc=0.6, angle=10.0)
    with pytest.raises(TypeError, match=r"^Argument 'orientation' has incorrect type \(expected str, got Text\)$"):
        solar._azimuth_deg(Text("S"))
    with pytest.raises(TypeError, match="expected str, got int"):
        solar._azimuth_deg(180)


def test_interface():
    assert solar.__all__ == ["solar_position", "tilted_irradiance", "shgc_corrected"]
    assert str(inspect.signature(solar.tilted_irradiance)) == (
        "(lat: float, day: int, hour: float, az_surface: float | str | bytes | bytearray, "
        "tilt: float, ghi: float) -> float")
    assert solar.solar_position(lat=40.0, day=172, hour=12.0) == solar.solar_position(40.0, 172, 12.0)
    assert solar.shgc_corrected(shgc=0.6, incidence_angle=60.0) == solar.shgc_corrected(0.6, 60.0)
    pos = solar.solar_position(40, 172, 9)
    assert type(pos) is tuple and all(type(x) is float for x in pos)
    assert type(solar.tilted_irradiance(40, 172, 9, 90, 90, 500)) is float
