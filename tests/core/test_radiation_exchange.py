import math

import pytest

from kelvane.core import radiation_exchange as rx


def test_sigma():
    assert rx._SIGMA == 5.670374419e-8


@pytest.mark.parametrize("side", [0.5, 1.0, 3.0])
def test_cube_mean_beam_length_is_six_tenths_of_side(side):
    assert rx.mean_beam_length(side**3, 6 * side**2) == pytest.approx(0.6 * side, rel=1e-12)


@pytest.mark.parametrize("V, A, message", [
    (1.0, 0.0, "A must be > 0 m²; got 0.0."), (1.0, -2.0, "A must be > 0 m²; got -2.0."),
    (-1.0, 6.0, "V must be >= 0 m³; got -1.0."),
    (1.0, math.nan, "A must be > 0 m²; got nan."), (math.nan, 6.0, "V must be >= 0 m³; got nan."),
])
def test_mean_beam_length_rejects_bad_geometry(V, A, message):
    with pytest.raises(ValueError) as err:
        rx.mean_beam_length(V, A)
    assert str(err.value) == message


def test_mean_beam_length_out_of_range_names_the_argument():
    with pytest.raises(ValueError, match=r"^A = 5e-324 takes the mean beam length \(m\) out of the floating-point "
                                         r"range \(inf\)\.$"):
        rx.mean_beam_length(10.0, 5e-324)


def test_mean_beam_length_converts_arguments():
    class Num:
        def __float__(self):
            return 6.0

    assert rx.mean_beam_length(1, Num()) == pytest.approx(0.6)
    with pytest.raises(TypeError, match="A"):
        rx.mean_beam_length(1.0, "6")
    with pytest.raises(TypeError, match="V"):
        rx.mean_beam_length(None, 6.0)


@pytest.mark.parametrize("flue, L, p, expected", [
    # amounts, normalised by the sum of every value
    ({"CO2": 1.0, "H2O": 2.0, "N2": 7.0}, 2.0, 1.0, (0.2, 0.1, 0.4, 0.2, 0.6)),
    # fractions at 2 atm
    ({"CO2": 0.1, "H2O": 0.2, "N2": 0.7}, 1.0, 2.0, (0.4, 0.2, 0.4, 0.2, 0.6)),
    # missing H2O counts as 0
    ({"CO2": 1.0, "N2": 3.0}, 4.0, 1.0, (0.0, 0.25, 0.0, 1.0, 1.0)),
    ({"N2": 1.0}, 1.0, 1.0, (0.0, 0.0, 0.0, 0.0, 0.0)),
    ({"CO2": 0.5, "H2O": 0.5}, 0.0, 1.0, (0.5, 0.5, 0.0, 0.0, 0.0)),
])
def test_flue_gas_pressure_length(flue, L, p, expected):
    out = rx.flue_gas_pressure_length(flue, L, p)
    assert type(out) is dict
    assert list(out) == ["p_h2o_atm", "p_co2_atm", "p_h2o_L", "p_co2_L", "p_total_L"]
    assert list(out.values()) == pytest.approx(expected, rel=1e-12, abs=1e-15)


def test_flue_gas_pressure_length_default_pressure_and_fresh_dicts():
    flue = {"CO2": 0.1, "H2O": 0.2, "N2": 0.7}
    first = rx.flue_gas_pressure_length(flue, 1.0)
    first["p_total_L"] = -1.0
    assert rx.flue_gas_pressure_length(flue, 1.0)["p_total_L"] == pytest.approx(0.3)
    assert flue == {"CO2": 0.1, "H2O": 0.2, "N2": 0.7}


NO_GAS = r"^sum\(flue\.values\(\)\) must be > 0; got 0\.0\.$"


@pytest.mark.parametrize("flue, L, p, match", [
    ({}, 1.0, 1.0, NO_GAS), ({"N2": 0.0}, 1.0, 1.0, NO_GAS), ({"CO2": 1.0, "N2": -1.0}, 1.0, 1.0, NO_GAS),
    ({"CO2": math.nan, "N2": 1.0}, 1.0, 1.0, r"^sum\(flue\.values\(\)\) must be > 0; got nan\.$"),
    ({"CO2": 1.0}, -0.1, 1.0, r"^L must be >= 0 m; got -0\.1\.$"),
    ({"CO2": 1.0}, math.nan, 1.0, r"^L must be >= 0 m; got nan\.$"),
    # a negative total pressure gave negative partial pressures
    ({"CO2": 0.1, "H2O": 0.2, "N2": 0.7}, 1.0, -50.0, r"^p_total_atm must be >= 0 atm; got -50\.0: it is the flue gas\'s total pressure\.$"),
    ({"CO2": 0.1, "H2O": 0.2, "N2": 0.7}, 1e10, 1e300,
     r"^p_total_atm = 1e\+300 takes the pressure path length out of the floating-point range"),
])
def test_flue_gas_pressure_length_rejects(flue, L, p, match):
    with pytest.raises(ValueError, match=match):
        rx.flue_gas_pressure_length(flue, L, p)


@pytest.mark.parametrize("T, pL, eps", [(1500.0, 0.1, 0.1518), (1500.0, 1.0, 0.3721), (2000.0, 1.0, 0.2853),
                                        (1000.0, 1.0, 0.4472)])
def test_wsgg_check_values(T, pL, eps):
    assert rx.gas_emissivity_wsgg(T, pL) == pytest.approx(eps, abs=5e-5)


def test_wsgg_clamps_temperature_to_fitted_range():
    assert rx.gas_emissivity_wsgg(300.0, 0.5) == rx.gas_emissivity_wsgg(600.0, 0.5)
    assert rx.gas_emissivity_wsgg(3000.0, 0.5) == rx.gas_emissivity_wsgg(2400.0, 0.5)


def test_wsgg_zero_path_and_growth():
    assert rx.gas_emissivity_wsgg(1500.0, 0.0) == 0.0
    values = [rx.gas_emissivity_wsgg(1500.0, pl) for pl in (0.01, 0.1, 1.0, 10.0)]
    assert values == sorted(values)
    assert values[-1] < 1.0


@pytest.mark.parametrize("T, pL, message", [
    (0.0, 1.0, "T_K must be > 0 K; got 0.0."), (-10.0, 1.0, "T_K must be > 0 K; got -10.0."),
    (math.nan, 1.0, "T_K must be > 0 K; got nan."),
    (1500.0, -0.01, "p_total_L must be >= 0 atm·m; got -0.01."),
    (1500.0, math.nan, "p_total_L must be >= 0 atm·m; got nan."),
])
def test_wsgg_rejects(T, pL, message):
    with pytest.raises(ValueError) as err:
        rx.gas_emissivity_wsgg(T, pL)
    assert str(err.value) == message
