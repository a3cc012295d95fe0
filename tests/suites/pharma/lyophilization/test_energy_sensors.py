"""Batch energy and simulated sensors on a hand-made drying result."""
from types import SimpleNamespace

import numpy as np
import pytest

from kelvane.suites.pharma.lyophilization.energy import BatchEnergyResult, batch_energy
from kelvane.suites.pharma.lyophilization.sensors import SimulatedPATResult, simulate_pat


def make_inputs(freezing_s=0.0, cycle_s=36000.0, rate=2e-4):
    t = np.array([0.0, 3600.0, 7200.0, 10800.0])
    result = SimpleNamespace(
        time=t, sublimation_rate=np.array([rate, rate, rate, 0.0]), T_front=np.array([-35.0, -34.0, -33.0, -20.0]),
        T_bottom=np.array([-33.0, -32.0, -31.0, -19.0]), chamber_pressure_actual=np.full(4, 10.0),
        residual_moisture=None, total_cycle_time=cycle_s, primary_drying_end_time=9000.0,
        metadata={"freezing_duration_s": freezing_s, "initial_product_temperature_C": -45.0})
    inp = SimpleNamespace(vial_cross_section=3.66e-4, n_vials=1000, sublimation_enthalpy=2.84e6,
                          condenser_temperature=-60.0, loading_temperature=5.0, dried_layer_porosity=0.9,
                          fill_height=0.01, initial_product_temperature=-40.0, condenser_pumping_coefficient=3.5e-6)
    return result, inp


def test_energy_rows_by_hand():
    result, inp = make_inputs(freezing_s=7200.0)
    e = batch_energy(result, inp)
    water = (3600 * 2e-4 * 2 + 1800 * 2e-4) * 3.66e-4 * 1000
    q = water * 2.84e6
    cop_c = 0.45 * (213.15 - 5) / ((35 + 5 + 273.15) - (213.15 - 5))
    m_ice = 917 * 0.9 * 0.01 * 3.66e-4 * 1000
    q_f = m_ice * (4186 * 5.0 + 333550 + 2050 * 45.0)
    cop_f = 0.45 * (273.15 - 50) / ((40 + 273.15) - (273.15 - 50))
    expect = {
        "water_removed_kg": water, "E_shelf_heating_kWh": q / 0.9 / 3.6e6, "E_condenser_kWh": q / cop_c / 3.6e6,
        "E_freezing_kWh": q_f / cop_f / 3.6e6, "E_vacuum_kWh": 1.5 * 10.0, "E_auxiliary_kWh": 0.5 * 12.0,
        "cycle_time_h": 10.0,
    }
    for k, v in expect.items():
        assert getattr(e, k) == pytest.approx(v, rel=1e-12)
    assert e.E_total_kWh == pytest.approx(sum(v for k, v in expect.items() if k.startswith("E_")), rel=1e-12)
    assert isinstance(e, BatchEnergyResult) and e.to_dict()["E_total_kWh"] == e.E_total_kWh
    with pytest.raises(Exception):
        e.E_total_kWh = 0.0  # frozen record
    assert batch_energy(*make_inputs(freezing_s=0.0)).E_freezing_kWh == 0.0


def test_energy_rises_with_cycle_time_at_equal_water():
    short = batch_energy(*make_inputs(cycle_s=20000.0))
    long = batch_energy(*make_inputs(cycle_s=40000.0))
    assert long.water_removed_kg == short.water_removed_kg and long.E_total_kWh > short.E_total_kWh


@pytest.mark.parametrize("kwargs,message", [
    ({"heater_efficiency": 0.0}, r"heater_efficiency must be in \(0, 1\]; got 0\.0\."),
    ({"carnot_fraction": 1.5}, r"carnot_fraction must be in \(0, 1\]; got 1\.5\."),
    ({"vacuum_pump_power_kW": -1.0}, r"vacuum_pump_power_kW must be >= 0; got -1\.0\."),
    ({"heat_rejection_temperature_C": -80.0}, "Heat rejection temperature must be above"),
    # An approach far larger than the condenser's distance from absolute zero gave negative energies.
    ({"approach_K": 1e6}, r"^condenser_temperature - approach_K = -60\.0 - 1000000\.0 = -1000060\.0 °C is at or "
                          r"below absolute zero \(-273\.15 °C\)\.$"),
    ({"approach_K": 213.15}, r"^condenser_temperature - approach_K = -60\.0 - 213\.15 = -273\.15 °C is at or below "),
    # A NaN approach is no evaporating temperature.
    ({"approach_K": float("nan")}, r"^condenser_temperature - approach_K = -60\.0 - nan = nan °C is not a "
                                   r"temperature\.$"),
])
def test_energy_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        batch_energy(*make_inputs(), **kwargs)


@pytest.mark.parametrize("field, value, what", [
    # A batch too large for the double range gave E_total_kWh = inf.
    ("vial_cross_section", 1e300, "the shelf heating energy (kWh) out of the floating-point range (inf)."),
    ("vial_cross_section", 1e306, "the water removed (kg) out of the floating-point range (inf)."),
    ("n_vials", 1e306, "the shelf heating energy (kWh) out of the floating-point range (inf)."),
    ("heater_efficiency", 5e-324, "the shelf heating energy (kWh) out of the floating-point range (inf)."),
    ("carnot_fraction", 5e-324, "the condenser energy (kWh) out of the floating-point range (inf)."),
    ("vacuum_pump_power_kW", 1e306, "the vacuum pump energy (kWh) out of the floating-point range (inf)."),
    ("auxiliary_power_kW", 1e306, "the auxiliary energy (kWh) out of the floating-point range (inf)."),
])
def test_energies_out_of_the_double_range_name_their_cause(field, value, what):
    result, inp = make_inputs()
    kwargs = {}
    if hasattr(inp, field):
        setattr(inp, field, value)
    else:
        kwargs[field] = value
    with pytest.raises(ValueError) as err:
        batch_energy(result, inp, **kwargs)
    assert str(err.value) == f"{field} = {value!r} takes {what}"


def test_pat_ratio_and_probe():
    result, inp = make_inputs()
    pat = simulate_pat(result, inp)
    assert isinstance(pat, SimulatedPATResult)
    k = 3.5e-6
    p_w = np.minimum(10.0, result.sublimation_rate * 3.66e-4 * 1000 / k)
    np.testing.assert_allclose(pat.ratio, 1 + 0.6 * p_w / 10.0)
    np.testing.assert_array_equal(pat.T_probe, result.T_bottom)
    np.testing.assert_array_equal(pat.T_interface_est, result.T_front)
    np.testing.assert_allclose(pat.P_pirani, pat.ratio * 10.0)
    assert pat.metadata == {"pirani_gas_factor": 1.6, "condenser_conductance_kg_s_Pa": k, "sample_interval_s": None,
                            "primary_drying_end_time_s": 9000.0, "seed": None}
    resampled = simulate_pat(result, inp, sample_interval_s=1800.0)
    np.testing.assert_array_equal(resampled.t, np.arange(0.0, 10801.0, 1800.0))
    np.testing.assert_allclose(resampled.T_interface_est, np.interp(resampled.t, result.time, result.T_front))


def test_pat_noise_is_seeded():
    result, inp = make_inputs()
    a = simulate_pat(result, inp, noise_ratio_sd=0.01, noise_temperature_sd_C=0.5, seed=4)
    b = simulate_pat(result, inp, noise_ratio_sd=0.01, noise_temperature_sd_C=0.5, seed=4)
    np.testing.assert_array_equal(a.ratio, b.ratio)
    rng = np.random.default_rng(4)
    clean = simulate_pat(result, inp)
    np.testing.assert_array_equal(a.ratio, clean.ratio + rng.normal(0, 0.01, 4))
    np.testing.assert_array_equal(a.T_probe, clean.T_probe + rng.normal(0, 0.5, 4))


@pytest.mark.parametrize("kwargs,message", [
    ({"pirani_gas_factor": 0.9}, "pirani_gas_factor must be >= 1"),
    ({"sample_interval_s": 0.0}, "sample_interval_s must be > 0"),
    ({"noise_ratio_sd": -0.1}, "noise_ratio_sd must be >= 0"),
    ({"pirani_gas_factor": 1e308}, r"^pirani_gas_factor = 1e\+308 takes the Pirani reading out of the floating-point"),
])
def test_pat_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        simulate_pat(*make_inputs(), **kwargs)


@pytest.mark.parametrize("field, value, interval", [
    ("sublimation_rate", np.array([]), None),
    ("chamber_pressure_actual", (), None),
    ("T_front", np.array([-35.0]), 1800.0),
    ("T_bottom", np.empty((0, 0)), None),
    ("residual_moisture", [0.1, 0.2], None),
])
def test_pat_histories_of_another_length(field, value, interval):
    result, inp = make_inputs()
    setattr(result, field, value)
    with pytest.raises(ValueError, match=rf"^result\.{field} has \d+ values for 4 times\.$"):
        simulate_pat(result, inp, sample_interval_s=interval)
