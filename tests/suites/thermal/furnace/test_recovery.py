import pytest

from kelvane.suites.thermal.furnace import recovery
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput

CP_AIR, CP_FLUE, EPS = 1.005, 1.26, 0.60


def balance(mdot_fuel=0.01, mdot_flue=0.19, t_flue=700.0, air=18.0):
    return {"mdot_fuel_kg_s": mdot_fuel, "mdot_flue_kg_s": mdot_flue, "flue_gas_temp": t_flue,
            "combustion": {"actual_air": air}}


def design(**kw):
    return FurnaceDesignInput(include_heat_recovery=True, **kw)


def test_public_names():
    assert recovery.__all__ == ["FurnaceRecovery", "SUPPORTED_RECOVERY_TYPES"]
    assert recovery.SUPPORTED_RECOVERY_TYPES == ("air_preheater",)


@pytest.mark.parametrize("b", [
    balance(),                                   # air side is C_min
    balance(mdot_fuel=0.02, mdot_flue=0.1),      # gas side is C_min
    balance(mdot_fuel=0.01, air=10.0, mdot_flue=0.01 * 10.0 * CP_AIR / CP_FLUE),  # balanced streams
])
def test_counter_flow_effectiveness_by_hand(b):
    t_amb = 25.0
    out = recovery.FurnaceRecovery(design(ambient_temp=t_amb), b).run()
    c_air = b["mdot_fuel_kg_s"] * b["combustion"]["actual_air"] * CP_AIR
    c_gas = b["mdot_flue_kg_s"] * CP_FLUE
    q = EPS * min(c_air, c_gas) * (b["flue_gas_temp"] - t_amb)
    assert out["recovery_type"] == "air_preheater"
    numbers = {k: v for k, v in out.items() if k != "recovery_type"}
    assert numbers == pytest.approx({
        "recovery_heat": q,
        "recovery_effectiveness": EPS,
        "recovery_air_preheat_temp_c": t_amb + q / c_air,
        "recovery_flue_exit_temp_c": b["flue_gas_temp"] - q / c_gas,
    }, rel=1e-12)
    assert list(out) == ["recovery_heat", "recovery_type", "recovery_effectiveness",
                         "recovery_air_preheat_temp_c", "recovery_flue_exit_temp_c"]


def test_no_recovery_when_flue_is_colder_than_air():
    out = recovery.FurnaceRecovery(design(ambient_temp=30.0), balance(t_flue=20.0)).run()
    assert out["recovery_heat"] == 0.0
    assert out["recovery_air_preheat_temp_c"] == 30.0
    assert out["recovery_flue_exit_temp_c"] == 20.0


@pytest.mark.parametrize("b, none_key", [
    (balance(mdot_fuel=0.0), "recovery_air_preheat_temp_c"),
    (balance(air=0.0), "recovery_air_preheat_temp_c"),
    (balance(mdot_flue=0.0), "recovery_flue_exit_temp_c"),
])
def test_empty_stream_gives_no_outlet_temperature(b, none_key):
    out = recovery.FurnaceRecovery(design(), b).run()
    assert out["recovery_heat"] == 0.0
    assert out[none_key] is None
    other = ({"recovery_air_preheat_temp_c", "recovery_flue_exit_temp_c"} - {none_key}).pop()
    assert isinstance(out[other], float)


@pytest.mark.parametrize("d, b, message", [
    (design(ambient_temp=-300.0), balance(),
     r"^ambient_temp = -300\.0 °C is at or below absolute zero \(-273\.15 °C\)\.$"),
    (design(), balance(t_flue=-273.15),
     r"^flue_gas_temp = -273\.15 °C is at or below absolute zero \(-273\.15 °C\)\.$"),
])
def test_inlet_temperatures_must_be_possible(d, b, message):
    # The preheated air lies between the inlets: it came back below absolute zero.
    with pytest.raises(ValueError, match=message):
        recovery.FurnaceRecovery(d, b).run()


@pytest.mark.parametrize("kind", [None, "economizer", "Air_Preheater", ""])
def test_unsupported_type_message(kind):
    with pytest.raises(ValueError) as info:
        recovery.FurnaceRecovery(design(heat_recovery_type=kind), balance())
    assert str(info.value) == f"heat_recovery_type '{kind}' not supported; supported: air_preheater"


@pytest.mark.parametrize("drop", ["mdot_fuel_kg_s", "mdot_flue_kg_s", "flue_gas_temp", "combustion", "actual_air"])
def test_missing_balance_key(drop):
    b = balance()
    if drop == "actual_air":
        b["combustion"] = {}
    else:
        del b[drop]
    rec = recovery.FurnaceRecovery(design(), b)
    with pytest.raises(KeyError, match=drop):
        rec.run()


def fake_data(monkeypatch, **values):
    data = {"furnace_cp_air_kj_kgk": CP_AIR, "furnace_cp_flue_kj_kgk": CP_FLUE,
            "furnace_recuperator_effectiveness": EPS, **values}
    calls = []

    def load(name, /):
        calls.append(name)
        return {k: v for k, v in data.items() if v is not None}

    monkeypatch.setattr(recovery, "load_key_values", load)
    return calls


@pytest.mark.parametrize("key", ["furnace_cp_air_kj_kgk", "furnace_cp_flue_kj_kgk",
                                 "furnace_recuperator_effectiveness"])
def test_missing_data_key(monkeypatch, key):
    fake_data(monkeypatch, **{key: None})
    with pytest.raises(KeyError, match=key):
        recovery.FurnaceRecovery(design(), balance())


def test_data_read_at_every_construction(monkeypatch):
    calls = fake_data(monkeypatch, furnace_recuperator_effectiveness=0.8)
    rec = recovery.FurnaceRecovery(design(ambient_temp=20.0), balance())
    recovery.FurnaceRecovery(design(), balance())
    assert calls == ["furnace_engineering", "furnace_engineering"]
    out = rec.run()
    assert out["recovery_effectiveness"] == 0.8
    assert out["recovery_heat"] == pytest.approx(0.8 * 0.01 * 18.0 * CP_AIR * 680.0)


def test_positional_arguments_and_fresh_results():
    b = balance()
    rec = recovery.FurnaceRecovery(design(), b)
    first = rec.run()
    first["recovery_heat"] = -1.0
    assert rec.run()["recovery_heat"] > 0.0
    assert b == balance()
