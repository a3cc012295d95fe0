"""Reference weather years: design extremes, humidity and irradiance bounds, determinism, bins."""
import dataclasses
import inspect
import math

import numpy as np
import pytest

from kelvane.core import weather_data as wd

# city: (T_sum, T_win, D_hot, D_cold, hottest daily mean, coldest daily mean, annual GHI kWh/m², latitude)
CITY_REFERENCE = {
    "Harbin": (30.7, -27.1, 200, 17, 25.70, -22.10, 1332.0, 45.75),
    "Beijing": (33.5, -9.9, 200, 17, 28.50, -4.90, 1495.0, 39.93),
    "Shanghai": (34.4, -2.2, 205, 22, 30.90, 1.30, 1267.0, 31.17),
    "Guangzhou": (34.2, 5.2, 200, 17, 30.70, 8.70, 1286.0, 23.13),
    "Kunming": (26.2, 0.9, 175, 357, 21.20, 5.90, 1584.0, 25.02),
}
HEAT_EDGES = [float(e) for e in range(-26, 17, 2)]


def test_module_constants():
    assert wd.CITIES == ("Beijing", "Guangzhou", "Harbin", "Kunming", "Shanghai")
    assert wd.DEFAULT_CLIMATE_SCENARIO == "baseline"
    assert wd.CLIMATE_SCENARIOS == {
        "baseline": (0.0, 0.0), "ssp245_2050": (1.5, 1.2), "ssp585_2050": (2.0, 1.6), "ssp585_2080": (3.8, 3.0)}
    assert inspect.signature(wd.load_city).parameters["climate_scenario"].default == "baseline"


@pytest.mark.parametrize("city", sorted(CITY_REFERENCE))
def test_year_shape_extremes_and_design_days(city):
    t_sum, t_win, d_hot, d_cold, mean_hot, mean_cold, _, lat = CITY_REFERENCE[city]
    year = wd.load_city(city)
    assert (year.city, year.climate_scenario, year.latitude) == (city, "baseline", lat)
    t, rh, ghi = year.temperature_series(), year.humidity_series(), year.solar_series()
    for series in (t, rh, ghi):
        assert series.shape == (8760,) and series.dtype == np.float64
    # The hottest hour is 15 h of the peak day, the coldest 3 h of the day half a year later.
    assert divmod(int(np.argmax(t)), 24) == (d_hot, 15)
    assert divmod(int(np.argmin(t)), 24) == (d_cold, 3)
    assert t.max() == pytest.approx(t_sum, abs=1e-9)
    assert t.min() == pytest.approx(t_win, abs=1e-9)
    daily = t.reshape(365, 24).mean(axis=1)
    assert (int(np.argmax(daily)), int(np.argmin(daily))) == (d_hot, d_cold)
    assert daily.max() == pytest.approx(mean_hot, abs=5e-3)
    assert daily.min() == pytest.approx(mean_cold, abs=5e-3)
    assert np.all((t > -100.0) & (t < 200.0))


@pytest.mark.parametrize("city", sorted(CITY_REFERENCE))
@pytest.mark.parametrize("scenario", sorted(wd.CLIMATE_SCENARIOS))
def test_humidity_within_0_100(city, scenario):
    rh = wd.load_city(city, climate_scenario=scenario).humidity_series()
    assert np.all(rh > 0.0) and np.all(rh <= 100.0)


@pytest.mark.parametrize("city", sorted(CITY_REFERENCE))
def test_irradiance_zero_exactly_when_the_sun_is_down(city):
    # Sunrise equation: the sun is up at hour angle w when |w| < acos(-tan(lat) tan(decl)).
    lat = math.radians(CITY_REFERENCE[city][7])
    ghi = wd.load_city(city).solar_series().reshape(365, 24)
    assert np.all(ghi >= 0.0)
    on_horizon = []
    for d in range(365):
        decl = math.radians(23.45 * math.sin(2 * math.pi * (284 + d) / 365))
        w0 = math.degrees(math.acos(-math.tan(lat) * math.tan(decl)))
        w = np.abs(15.0 * (np.arange(24) - 12.0))
        up, down = w < w0 - 1e-9, w > w0 + 1e-9
        assert np.all(ghi[d][up] > 0.0) and np.all(ghi[d][down] == 0.0), d
        on_horizon += [(d, h) for h in np.flatnonzero(~up & ~down)]
    # Only the equinox sunrise and sunset hours sit on the horizon to rounding (dark there).
    assert on_horizon == [(81, 6), (81, 18)]
    assert ghi[81, 6] == ghi[81, 18] == 0.0
    assert ghi.sum() / 1000.0 == pytest.approx(CITY_REFERENCE[city][6], rel=0.01)


def test_irradiance_matches_the_solar_altitude():
    solar = pytest.importorskip("kelvane.suites.thermal.building_hvac.solar")
    for city in ("Harbin", "Guangzhou"):
        year = wd.load_city(city)
        ghi = year.solar_series()
        for i in range(0, 8760):
            alt, _ = solar.solar_position(year.latitude, i // 24, float(i % 24))
            if abs(alt) > 1e-9:  # not the equinox hours that sit on the horizon to rounding
                assert (ghi[i] > 0.0) == (alt > 0.0), (city, i)


@pytest.mark.parametrize("city,hdd18", [("Beijing", 2768.0), ("Harbin", 5350.0)])
def test_heating_degree_days(city, hdd18):
    daily = wd.load_city(city).temperature_series().reshape(365, 24).mean(axis=1)
    assert np.maximum(18.0 - daily, 0.0).sum() == pytest.approx(hdd18, abs=1.0)


def test_same_call_twice_gives_equal_fresh_arrays():
    a, b = wd.load_city("Shanghai", "ssp245_2050"), wd.load_city("Shanghai", "ssp245_2050")
    assert a is not b
    for name in ("temperature_series", "humidity_series", "solar_series"):
        x, y = getattr(a, name)(), getattr(b, name)()
        assert np.array_equal(x, y)
        assert x.flags["C_CONTIGUOUS"] and x.flags["WRITEABLE"]
        x[:] = -999.0  # a caller's edit stays in its own copy
        assert np.array_equal(getattr(a, name)(), y)
    wd._clear_cache()  # built again from scratch: bit for bit the same year
    c = wd.load_city("Shanghai", "ssp245_2050")
    assert np.array_equal(c.temperature_series(), b.temperature_series())
    assert np.array_equal(c.humidity_series(), b.humidity_series())
    assert np.array_equal(c.solar_series(), b.solar_series())


def _dew_point(t, rh):
    # Inverse of the Magnus formula e(x) = 610.94 exp(17.625 x / (x + 243.04)).
    g = np.log(rh / 100.0) + 17.625 * t / (t + 243.04)
    return 243.04 * g / (17.625 - g)


@pytest.mark.parametrize("scenario", ["ssp245_2050", "ssp585_2050", "ssp585_2080"])
def test_scenario_shifts_dry_bulb_and_dew_point(scenario):
    d_t, d_td = wd.CLIMATE_SCENARIOS[scenario]
    base, shifted = wd.load_city("Beijing"), wd.load_city("Beijing", climate_scenario=scenario)
    assert shifted.climate_scenario == scenario
    assert np.allclose(shifted.temperature_series() - base.temperature_series(), d_t, rtol=0, atol=1e-12)
    t0, rh0 = base.temperature_series(), base.humidity_series()
    t1, rh1 = shifted.temperature_series(), shifted.humidity_series()
    unsaturated = (rh0 < 100.0) & (rh1 < 100.0)
    assert np.allclose((_dew_point(t1, rh1) - _dew_point(t0, rh0))[unsaturated], d_td, atol=1e-9)
    # One dew point per day.
    td = _dew_point(t0, rh0).reshape(365, 24)
    assert np.allclose(td, td[:, :1], atol=1e-9)


def test_none_scenario_is_baseline():
    year = wd.load_city("Kunming", None)
    assert year.climate_scenario == "baseline"
    assert np.array_equal(year.temperature_series(), wd.load_city("Kunming").temperature_series())


@pytest.mark.parametrize("args,exc,text", [
    (("Paris",), ValueError, "unknown city 'Paris'; known: Beijing, Guangzhou, Harbin, Kunming, Shanghai"),
    (("beijing",), ValueError, "unknown city 'beijing'; known: Beijing, Guangzhou, Harbin, Kunming, Shanghai"),
    (("",), ValueError, "unknown city ''"),
    (("Beijing", "ssp126_2050"), ValueError, "unknown climate scenario 'ssp126_2050'"),
    ((None,), TypeError, "Argument 'city'"),
    ((39.9,), TypeError, "Argument 'city'"),
    (("Beijing", 1), TypeError, "Argument 'climate_scenario'"),
])
def test_load_city_errors(args, exc, text):
    with pytest.raises(exc) as info:
        wd.load_city(*args)
    assert str(info.value).startswith(text)


def test_climate_zones_agree_with_the_standards_record():
    from kelvane.config.standards import load_standard
    cities = load_standard("climate_zones").data["cities"]
    assert set(cities) == set(wd.CITIES)
    for city in wd.CITIES:
        year = wd.load_city(city)
        zones = year.climate_zones
        assert zones == {"lat": year.latitude, **cities[city]}
        zones["lat"] = 0.0
        assert year.climate_zones["lat"] == year.latitude


def test_beijing_heating_bins():
    edges = list(HEAT_EDGES)
    bins = wd.load_city("Beijing").to_bin_table(edges, load_fraction_fn=lambda t: 0.5)
    assert type(bins) is list and len(bins) == 21
    assert edges == HEAT_EDGES
    assert [b.t_out for b in bins] == [e + 1.0 for e in HEAT_EDGES[:-1]]
    assert sum(b.hours for b in bins) == 4968.0
    minus9 = [b for b in bins if b.t_out == -9.0][0]
    assert (minus9.hours, minus9.load_fraction, minus9.cop_at_bin) == (19.0, 0.5, None)
    assert all(b.hours == 0.0 for b in bins if b.t_out < -9.0)
    assert all(type(b.hours) is float for b in bins)


@pytest.mark.parametrize("edges", [
    [-30.0, 40.0], [0, 5, 10], (20.0, 22.5, 25.0, 60.0), np.linspace(-10.0, 10.0, 9), range(-20, 40, 7),
])
@pytest.mark.parametrize("city", ["Harbin", "Guangzhou"])
def test_bins_sum_to_the_hours_inside_the_edges(city, edges):
    year = wd.load_city(city)
    t = year.temperature_series()
    e = np.asarray(list(edges), dtype=float)
    bins = year.to_bin_table(edges)
    counts = [np.count_nonzero((t >= lo) & (t < hi)) for lo, hi in zip(e[:-1], e[1:])]
    assert [b.hours for b in bins] == counts
    assert sum(b.hours for b in bins) == np.count_nonzero((t >= e[0]) & (t < e[-1]))
    assert all(b.load_fraction == 1.0 for b in bins)


def test_bin_edge_is_half_open():
    year = wd.load_city("Beijing")
    t = year.temperature_series()
    t_max = float(t.max())
    bins = year.to_bin_table([t_max - 1.0, t_max, t_max + 1.0])
    # The hottest hour sits on an edge: it belongs to the bin above, not to the one below.
    assert [b.hours for b in bins] == [np.count_nonzero((t >= t_max - 1.0) & (t < t_max)), 1.0]
    assert year.to_bin_table([t_max - 1.0, t_max])[0].hours == bins[0].hours


def test_load_fraction_called_once_per_bin_in_order():
    calls = []

    def fraction(t):
        calls.append(t)
        return math.nan if t > 30 else np.float64(t / 100.0)

    bins = wd.load_city("Guangzhou").to_bin_table([20, 25, 30, 35], load_fraction_fn=fraction)
    assert calls == [22.5, 27.5, 32.5]
    assert [b.load_fraction for b in bins[:2]] == [0.225, 0.275]
    assert math.isnan(bins[2].load_fraction)
    assert type(bins[0].load_fraction) is float


def test_load_fraction_error_propagates():
    def broken(t):
        raise ZeroDivisionError("no load model")

    with pytest.raises(ZeroDivisionError, match="no load model"):
        wd.load_city("Beijing").to_bin_table([0.0, 10.0], load_fraction_fn=broken)


@pytest.mark.parametrize("edges", [[], [5.0], [0.0, 0.0], [10.0, 0.0], [0.0, 5.0, 4.0], [0.0, math.nan],
                                   [-math.inf, 0.0], [0.0, math.inf]])
def test_bad_bin_edges(edges):
    with pytest.raises(ValueError, match="^bin edges must be at least two strictly ascending finite temperatures$"):
        wd.load_city("Beijing").to_bin_table(edges)


def test_bin_record():
    assert [f.name for f in dataclasses.fields(wd.Bin)] == ["t_out", "hours", "load_fraction", "cop_at_bin"]
    positional = wd.Bin(-7.0, 120.0, 0.8, 2.9)
    keywords = wd.Bin(t_out=-7.0, hours=120.0, load_fraction=0.8)
    assert keywords.cop_at_bin is None
    assert positional == wd.Bin(-7.0, 120.0, 0.8, 2.9) and positional != keywords
    assert repr(keywords) == "Bin(t_out=-7.0, hours=120.0, load_fraction=0.8, cop_at_bin=None)"
    assert wd.Bin(1, 2, 3).t_out == 1 and type(wd.Bin(1, 2, 3).t_out) is int  # stored as given
    with pytest.raises(dataclasses.FrozenInstanceError):
        positional.hours = 0.0
    assert wd.Bin.__module__ == "kelvane.core.weather_data"


def test_weather_year_attributes_are_read_only():
    year = wd.load_city("Harbin")
    for name in ("city", "climate_scenario", "latitude"):
        with pytest.raises(AttributeError):
            setattr(year, name, None)
    assert repr(year) == "WeatherYear(city='Harbin', climate_scenario='baseline')"


@pytest.mark.parametrize("args, message", [
    (("\ud800",), r"^unknown city '\\ud800'; known: "),
    (("Beijing\udcff",), r"^unknown city 'Beijing\\udcff'; known: "),
    (("Beijing", "\ud800"), r"^unknown climate scenario '\\ud800'; known: "),
])
def test_texts_utf8_cannot_hold_are_unknown_names(args, message):
    with pytest.raises(ValueError, match=message):
        wd.load_city(*args)
