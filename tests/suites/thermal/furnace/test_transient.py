import inspect
import math
import warnings

import pytest

from kelvane.suites.thermal.furnace import fuel_ledger, transient as tr, wall
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput

# A 10 t steel batch heated 20 -> 1200 C in 4 h; cp 0.6685 kJ/(kg K) is 0.789 GJ/t from
# 70 F to 2200 F (0.68 MMBtu per short ton).
BATCH = dict(batch_load_kg=10000.0, load_cp_kj_kgk=0.6685, warmup_hours=4.0)


@pytest.fixture
def furnace():
    return FurnaceDesignInput(operating_temperature=1200, excess_air_ratio=1.10, flue_gas_temp=900,
                              useful_heat_load=200, wall_area_m2=60)


@pytest.fixture
def cycle(furnace):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return tr.run_transient_cycle(furnace, **BATCH)


class RecordingLedger:
    """Stand-in balance: records the copies it is built on, fuel rises with temperature."""

    seen = []

    def __init__(self, design_input):
        self.d = design_input
        RecordingLedger.seen.append(design_input)

    def run(self):
        t, u = self.d.operating_temperature, self.d.useful_heat_load
        wall, flue = 0.01 * t, 0.1 * t
        fuel = (u + wall + flue) / 0.97
        return {"fuel_ledger": {"fuel_input": fuel, "useful": u, "flue_gas": flue, "wall_loss": wall,
                                "other": 0.03 * fuel}}


@pytest.fixture
def recording(monkeypatch):
    RecordingLedger.seen = []
    monkeypatch.setattr(tr, "FurnaceFuelLedger", RecordingLedger)
    return RecordingLedger.seen


def test_module_surface():
    assert tr.__all__ == ["FurnaceTransientCycle", "run_transient_cycle"]
    assert tr.FurnaceFuelLedger is fuel_ledger.FurnaceFuelLedger
    assert str(inspect.signature(tr.FurnaceTransientCycle)) == (
            "(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, *, "
            "batch_load_kg: float, load_cp_kj_kgk: float, warmup_hours: float, "
        "step_hours: float = 0.25, t_init: float = 20.0, "
        "soak_hours: Optional[float] = None, cooldown_hours: float = 2.0) -> None")
    assert str(inspect.signature(tr.run_transient_cycle)) == (
            "(design_input: kelvane.suites.thermal.furnace.models.FurnaceDesignInput, *, "
            "batch_load_kg: float, load_cp_kj_kgk: float, warmup_hours: float, "
        "step_hours: float = 0.25, t_init: float = 20.0, "
        "soak_hours: Optional[float] = None, cooldown_hours: float = 2.0) -> dict[str, typing.Any]")
    for obj in (tr, tr.FurnaceTransientCycle, tr.FurnaceTransientCycle.run, tr.run_transient_cycle):
        assert obj.__doc__


def test_fields(furnace):
    c = tr.FurnaceTransientCycle(design_input=furnace, batch_load_kg=10, load_cp_kj_kgk=1, warmup_hours=2,
                                 soak_hours=3)
    assert vars(c) == {"_input": furnace, "_m": 10.0, "_cp": 1.0, "_warmup_hours": 2.0, "_step_hours": 0.25,
                       "_t_init": 20.0, "_soak_hours": 3.0, "_cooldown_hours": 2.0}
    assert c._input is furnace
    assert all(type(v) is float for k, v in vars(c).items() if k != "_input")


def test_result_keys_and_heat_up_energy(cycle):
    assert list(cycle) == ["phase", "warmup_hours", "soak_hours", "cooldown_hours", "warmup_fuel_kwh",
                           "soak_fuel_kwh", "total_batch_fuel_kwh", "steady_fuel_kw", "peak_fuel_kw",
                           "product_heat_kwh", "cooldown_recoverable_kwh", "temperature_series", "fuel_series",
                           "warmup_energy_balance"]
    assert cycle["phase"] == "transient"
    assert (cycle["warmup_hours"], cycle["soak_hours"], cycle["cooldown_hours"]) == (4.0, 4.0, 2.0)
    assert cycle["product_heat_kwh"] == pytest.approx(10000 * 0.6685 * 1180 / 3600, rel=1e-14)
    assert cycle["product_heat_kwh"] == pytest.approx(2191.1944, abs=1e-4)
    assert cycle["cooldown_recoverable_kwh"] == cycle["product_heat_kwh"]
    assert cycle["total_batch_fuel_kwh"] == cycle["warmup_fuel_kwh"] + cycle["soak_fuel_kwh"]


def test_warmup_balance_closes(cycle):
    eb = cycle["warmup_energy_balance"]
    assert list(eb) == ["fuel_kwh", "product_heat_kwh", "wall_loss_kwh", "flue_loss_kwh", "other_loss_kwh",
                        "closure_residual"]
    assert all(type(v) is float for v in eb.values())
    assert eb["fuel_kwh"] == cycle["warmup_fuel_kwh"] and eb["product_heat_kwh"] == cycle["product_heat_kwh"]
    assert eb["closure_residual"] < 1e-12
    parts = eb["product_heat_kwh"] + eb["wall_loss_kwh"] + eb["flue_loss_kwh"] + eb["other_loss_kwh"]
    assert eb["fuel_kwh"] == pytest.approx(parts, rel=1e-12)
    # 3141.9 = 2191.2 product + 82.8 wall + 773.6 flue + 94.3 other (kWh)
    assert [eb[k] for k in ("fuel_kwh", "wall_loss_kwh", "flue_loss_kwh", "other_loss_kwh")] == pytest.approx(
        [3141.86, 82.83, 773.58, 94.26], abs=0.01)


def test_series(cycle):
    temps, fuel = cycle["temperature_series"], cycle["fuel_series"]
    assert type(temps) is list and type(fuel) is list and len(temps) == len(fuel) == 16
    assert temps == pytest.approx([20.0 + 1180.0 * k / 16 for k in range(1, 17)], rel=1e-15)
    assert temps[-1] == 1200.0
    assert fuel == sorted(fuel) and fuel[0] == pytest.approx(574.2, abs=0.05)
    assert fuel[-1] == pytest.approx(1086.7, abs=0.05)
    assert cycle["peak_fuel_kw"] == fuel[-1] == max(fuel)
    assert cycle["warmup_fuel_kwh"] == pytest.approx(math.fsum(fuel) * 0.25, rel=1e-15)


def test_soak_is_the_steady_design(furnace, cycle):
    steady = fuel_ledger.run_fuel_ledger(furnace)["fuel_input_kw"]
    assert cycle["steady_fuel_kw"] == pytest.approx(steady, abs=1e-12)
    assert cycle["steady_fuel_kw"] == pytest.approx(458.2467, abs=1e-4)
    assert cycle["soak_fuel_kwh"] == cycle["steady_fuel_kw"] * cycle["soak_hours"]


def test_specific_energy_in_practice_band(cycle):
    # GJ per tonne: about 1.13 for the warm-up and 1.79 with the 4 h soak; reheating
    # furnaces in practice use 1.1 to 11 GJ/t.
    for kwh in (cycle["warmup_fuel_kwh"], cycle["total_batch_fuel_kwh"]):
        assert 0.9 < kwh * 3.6e-3 / 10.0 < 3.0


@pytest.mark.parametrize("warmup, step, n", [(2.0, 0.25, 8), (0.625, 0.25, 2), (0.875, 0.25, 4), (1.4, 0.4, 3),
                                             (0.1, 0.25, 1), (0.125, 0.25, 1), (4.0, 3.0, 1), (0.3, 0.1, 3)])
def test_step_count(furnace, recording, warmup, step, n):
    r = tr.FurnaceTransientCycle(furnace, batch_load_kg=1000, load_cp_kj_kgk=0.5, warmup_hours=warmup,
                                 step_hours=step).run()
    assert len(r["temperature_series"]) == n and len(recording) == n + 1
    dt = warmup / n
    assert r["warmup_energy_balance"]["wall_loss_kwh"] == pytest.approx(
        sum(0.01 * d.operating_temperature * dt for d in recording[:-1]), rel=1e-12)
    if n == 1:  # one step spans the warm-up, balanced halfway
        assert recording[0].operating_temperature == pytest.approx((20.0 + 1200.0) / 2)


def test_copies_and_caller_record(furnace, recording):
    before = furnace.model_dump()
    c = tr.FurnaceTransientCycle(furnace, **BATCH)
    r = c.run()
    assert furnace.model_dump() == before
    assert len(recording) == 17 and all(d is not furnace for d in recording)
    for i, d in enumerate(recording[:-1]):
        assert d.model_fields_set >= {"operating_temperature", "useful_heat_load", "flue_gas_temp"}
        t_mid = 20.0 + 1180.0 * (i + 0.5) / 16
        assert d.operating_temperature == pytest.approx(t_mid, rel=1e-14)
        assert d.useful_heat_load == pytest.approx(2191.1944444 / 4.0, rel=1e-9)
        assert d.flue_gas_temp == pytest.approx(20.0 + 880.0 * (t_mid - 20.0) / 1180.0, rel=1e-14)
    soak = recording[-1]
    assert (soak.operating_temperature, soak.useful_heat_load) == (1200.0, 200.0)
    assert soak.flue_gas_temp == pytest.approx(900.0, rel=1e-15)
    assert r["fuel_series"][0] == pytest.approx((2191.1944444 / 4 + 0.11 * recording[0].operating_temperature) / 0.97)


def test_copy_update_order(furnace, monkeypatch, recording):
    updates = []
    cls = type(furnace)
    real = cls.model_copy

    def spy(self, *, update=None, deep=False):
        updates.append(list(update))
        return real(self, update=update, deep=deep)

    monkeypatch.setattr(cls, "model_copy", spy)
    tr.FurnaceTransientCycle(furnace, batch_load_kg=1.0, load_cp_kj_kgk=1.0, warmup_hours=0.5).run()
    assert updates == [["operating_temperature", "useful_heat_load", "flue_gas_temp"]] * 3


def test_changes_between_runs_take_effect(furnace, recording):
    c = tr.FurnaceTransientCycle(furnace, **BATCH)
    first = c.run()
    c._m = 5000.0
    assert c.run()["product_heat_kwh"] == pytest.approx(first["product_heat_kwh"] / 2)
    furnace.useful_heat_load = 100.0
    assert c.run()["steady_fuel_kw"] < first["steady_fuel_kw"]


def test_stack_temperature_floor_and_default(recording):
    # No design stack temperature: 0.7 x 1000 C scaled from ambient; the first
    # mid-step of a warm-up from ambient in 400 steps (21.225 C) scales to 20.85 C
    # and gets ambient + 1.
    d = FurnaceDesignInput(operating_temperature=1000.0, ambient_temp=20.0)
    c = tr.FurnaceTransientCycle(d, batch_load_kg=1.0, load_cp_kj_kgk=1.0, warmup_hours=1.0, step_hours=0.0025,
                                 t_init=20.0)
    c.run()
    assert recording[0].flue_gas_temp == 21.0
    assert recording[-1].flue_gas_temp == pytest.approx(700.0, rel=1e-15)
    # At or below ambient the design value is used unscaled (with the floor).
    cold = FurnaceDesignInput(operating_temperature=15.0, ambient_temp=20.0, flue_gas_temp=400.0)
    b = tr.FurnaceTransientCycle(cold, batch_load_kg=1.0, load_cp_kj_kgk=1.0, warmup_hours=1.0, t_init=10.0)
    assert b._balance_at(12, 3)["fuel_ledger"]["useful"] == 3.0
    assert recording[-1].flue_gas_temp == 400.0 and recording[-1].operating_temperature == 12.0


@pytest.mark.parametrize("t_init, step, first", [(15.0, 0.01, None), (15.0, 0.25, 89.0625), (0.0, 0.25, 75.0),
                                                  (-100.0, 0.25, None)])
def test_warmup_from_below_ambient(furnace, recording, t_init, step, first):
    # A start below ambient is balanced only when the first step's middle lies above it.
    kw = dict(batch_load_kg=1.0, load_cp_kj_kgk=1.0, warmup_hours=2.0, step_hours=step, t_init=t_init)
    if first is not None:
        tr.run_transient_cycle(furnace, **kw)
        assert recording[0].operating_temperature == pytest.approx(first)
        return
    mid = t_init + (1200.0 - t_init) / (2 * round(2.0 / step))
    with pytest.raises(ValueError) as err:
        tr.run_transient_cycle(furnace, **kw)
    assert str(err.value) == (f"t_init = {t_init!r}: the first warm-up step would be balanced at {mid!r} "
                              "<= ambient_temp = 20.0, and the steady heat balance needs a furnace hotter than "
                              "its surroundings")
    assert recording == []


def test_at_operating_temperature_only_holds(furnace):
    r = tr.run_transient_cycle(furnace, **BATCH, t_init=1200.0)
    assert r["product_heat_kwh"] == 0.0
    assert r["temperature_series"] == [1200.0] * 16
    assert r["fuel_series"] == [r["fuel_series"][0]] * 16 and r["fuel_series"][0] < r["steady_fuel_kw"]


@pytest.mark.parametrize("soak, shown, fuel_factor", [(None, 4.0, 4.0), (3, 3.0, 3.0), (0, 0.0, 0.0),
                                                      (0.0, 0.0, 0.0), (True, 1.0, 1.0)])
def test_soak_hours(furnace, recording, soak, shown, fuel_factor):
    r = tr.run_transient_cycle(furnace, **BATCH, soak_hours=soak)
    assert r["soak_hours"] == shown and type(r["soak_hours"]) is float
    assert r["soak_fuel_kwh"] == r["steady_fuel_kw"] * fuel_factor
    assert r["steady_fuel_kw"] > 0.0


def test_cooldown_is_only_echoed(furnace, recording):
    a = tr.run_transient_cycle(furnace, **BATCH)
    b = tr.run_transient_cycle(furnace, **BATCH, cooldown_hours=7)
    assert b.pop("cooldown_hours") == 7.0 and a.pop("cooldown_hours") == 2.0
    assert a == b


BAD = [
    (dict(batch_load_kg=0), "batch_load_kg = 0.0 <= 0: set the batch mass"),
    (dict(batch_load_kg=-5, warmup_hours=0), "batch_load_kg = -5.0 <= 0: set the batch mass"),
    (dict(load_cp_kj_kgk=0, warmup_hours=-1), "load_cp_kj_kgk = 0.0 <= 0"),
    (dict(warmup_hours=-5), "warmup_hours = -5.0 <= 0"),
    (dict(batch_load_kg=-math.inf), "batch_load_kg = -inf <= 0: set the batch mass"),
    (dict(batch_load_kg=math.nan), "batch_load_kg must be a number; got nan."),
    (dict(load_cp_kj_kgk=math.inf), "load_cp_kj_kgk must be a finite number; got inf."),
    (dict(warmup_hours=math.nan), "warmup_hours must be a number; got nan."),
    (dict(step_hours=math.nan), "step_hours must be > 0 h; got nan."),
    (dict(step_hours=math.inf), "step_hours must be a finite number > 0 h; got inf."),
    (dict(t_init=math.nan), "t_init must be a number; got nan."),
    (dict(t_init=-math.inf), "t_init must be a finite number; got -inf."),
    (dict(step_hours=0), "step_hours must be > 0 h; got 0.0."),
    (dict(step_hours=-0.5), "step_hours must be > 0 h; got -0.5."),
    (dict(soak_hours=-3), "soak_hours must be >= 0 h; got -3.0."),
    (dict(soak_hours=math.nan), "soak_hours must be >= 0 h; got nan."),
    (dict(soak_hours=math.inf), "soak_hours must be a finite number >= 0 h; got inf."),
    (dict(batch_load_kg=math.nan, step_hours=0), "batch_load_kg must be a number; got nan."),
    (dict(step_hours=0, soak_hours=-1), "step_hours must be > 0 h; got 0.0."),
    (dict(t_init=-300.0), "t_init = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    (dict(t_init=-273.15), "t_init = -273.15 °C is at or below absolute zero (-273.15 °C)."),
    (dict(cooldown_hours=-2), "cooldown_hours must be >= 0 h; got -2.0."),
    (dict(cooldown_hours=math.nan), "cooldown_hours must be >= 0 h; got nan."),
    (dict(cooldown_hours=math.inf), "cooldown_hours must be a finite number >= 0 h; got inf."),
    (dict(t_init=-300.0, cooldown_hours=-2), "t_init = -300.0 °C is at or below absolute zero (-273.15 °C)."),
]


@pytest.mark.parametrize("change, message", BAD)
def test_constructor_values(furnace, change, message):
    with pytest.raises(ValueError) as err:
        tr.FurnaceTransientCycle(furnace, **{**BATCH, **change})
    assert str(err.value) == message
    with pytest.raises(ValueError) as err:
        tr.run_transient_cycle(furnace, **{**BATCH, **change})
    assert str(err.value) == message


@pytest.mark.parametrize("name, value", [("batch_load_kg", "10"), ("load_cp_kj_kgk", None), ("warmup_hours", [4]),
                                         ("step_hours", None), ("t_init", "20"), ("soak_hours", "1"),
                                         ("cooldown_hours", None)])
def test_constructor_types(furnace, name, value):
    with pytest.raises(TypeError, match=name):
        tr.FurnaceTransientCycle(furnace, **{**BATCH, name: value})


def test_conversions(furnace, recording):
    class Num:
        def __float__(self):
            return 2.0

    c = tr.FurnaceTransientCycle(furnace, batch_load_kg=True, load_cp_kj_kgk=Num(), warmup_hours=1)
    assert (c._m, c._cp, c._warmup_hours) == (1.0, 2.0, 1.0)


def test_missing_and_unknown_keywords(furnace):
    with pytest.raises(TypeError, match="warmup_hours"):
        tr.FurnaceTransientCycle(furnace, batch_load_kg=1.0, load_cp_kj_kgk=1.0)
    with pytest.raises(TypeError, match="load_cp_kj_kgk"):
        tr.run_transient_cycle(furnace, batch_load_kg=1.0, warmup_hours=1.0)
    with pytest.raises(TypeError, match="soak"):
        tr.run_transient_cycle(furnace, **BATCH, soak=1.0)
    with pytest.raises(TypeError):
        tr.FurnaceTransientCycle(furnace, 1.0, 1.0, 1.0)


def test_run_transient_cycle_forwards(furnace, recording):
    args = dict(step_hours=0.5, t_init=100, soak_hours=1, cooldown_hours=3)
    assert tr.run_transient_cycle(furnace, **BATCH, **args) == \
        tr.FurnaceTransientCycle(furnace, **BATCH, **args).run()
    assert len(tr.run_transient_cycle(furnace, **BATCH, step_hours=0.5)["fuel_series"]) == 8


def test_initial_temperature_above_operating(furnace, recording):
    with pytest.raises(ValueError) as err:
        tr.run_transient_cycle(furnace, **BATCH, t_init=1500)
    assert str(err.value) == "t_init must be <= 1200 °C; got 1500.0: the batch cycle only heats, up to operating_temperature."
    assert recording == []


def test_balance_errors_end_the_run(furnace, monkeypatch):
    calls = []

    class Failing:
        def __init__(self, d):
            calls.append(d)

        def run(self):
            if len(calls) == 3:
                raise ValueError("heat balance infeasible")
            return {"fuel_ledger": {"fuel_input": 1.0, "wall_loss": 0.0, "flue_gas": 0.0, "other": 0.0}}

    monkeypatch.setattr(tr, "FurnaceFuelLedger", Failing)
    with pytest.raises(ValueError, match="infeasible"):
        tr.run_transient_cycle(furnace, **BATCH)
    assert len(calls) == 3
    bad_load = furnace.model_copy(update={"useful_heat_load": "hot"})
    with pytest.raises(TypeError):
        calls.clear()
        tr.run_transient_cycle(bad_load, **BATCH, warmup_hours=0.25)


def test_overridden_balance_is_used(furnace):
    class Cycle(tr.FurnaceTransientCycle):
        def _balance_at(self, t_furnace, useful_kw):
            return {"fuel_ledger": {"fuel_input": t_furnace, "wall_loss": 0.0, "flue_gas": 0.0, "other": 0.0}}

    r = Cycle(furnace, batch_load_kg=1.0, load_cp_kj_kgk=1.0, warmup_hours=0.5).run()
    assert r["fuel_series"] == pytest.approx([20 + 1180 * 0.25, 20 + 1180 * 0.75])
    assert r["steady_fuel_kw"] == 1200.0


def test_closure_divides_by_a_floor(furnace, monkeypatch):
    class Zero:
        def __init__(self, d):
            pass

        def run(self):
            return {"fuel_ledger": {"fuel_input": 0.0, "wall_loss": 0.0, "flue_gas": 0.0, "other": 0.0}}

    monkeypatch.setattr(tr, "FurnaceFuelLedger", Zero)
    r = tr.run_transient_cycle(furnace, batch_load_kg=3.6e-9, load_cp_kj_kgk=1.0, warmup_hours=1.0, t_init=1199.0)
    assert r["warmup_energy_balance"]["closure_residual"] == pytest.approx(1e-12 / 1e-9)


@pytest.mark.parametrize("warmup, step, error", [(25000.0, 0.25, None), (25000.25, 0.25, ValueError),
                                                 (1e6, 1e-12, ValueError), (2.0, 1e-9, ValueError),
                                                 (1e300, 1e-300, OverflowError), (4.0, 5e-324, OverflowError)])
def test_huge_step_counts_fail_cleanly(furnace, monkeypatch, warmup, step, error):
    class Stop:
        def __init__(self, d):
            raise RuntimeError("stop at the first step")

    monkeypatch.setattr(tr, "FurnaceFuelLedger", Stop)
    with pytest.raises(error or RuntimeError) as err:
        # from above ambient: the first step's middle stays above it however many steps
        tr.run_transient_cycle(furnace, **{**BATCH, "warmup_hours": warmup}, step_hours=step, t_init=100.0)
    if error:  # the count names the two arguments it comes from
        assert str(err.value).startswith(f"warmup_hours / step_hours = {warmup!r} / {step!r}: ")


def test_fields_changed_after_construction_fail_as_arithmetic(furnace, recording):
    c = tr.FurnaceTransientCycle(furnace, **BATCH)
    for value, error in [(0.0, ZeroDivisionError), (math.nan, ValueError), ("x", TypeError)]:
        c._step_hours = value
        with pytest.raises(error):
            c.run()
    assert recording == []


class Raises:
    """A number whose conversions raise."""

    def __float__(self):
        raise RuntimeError("no float")


SHARED = "Argument '{}' has incorrect type (expected float, got {})"


@pytest.mark.parametrize("name, value, exc, text", [
    # None reaches the conversion of the convenience function too, with the shared text.
    ("batch_load_kg", None, TypeError, SHARED.format("batch_load_kg", "NoneType")),
    ("load_cp_kj_kgk", None, TypeError, SHARED.format("load_cp_kj_kgk", "NoneType")),
    ("warmup_hours", None, TypeError, SHARED.format("warmup_hours", "NoneType")),
    ("warmup_hours", "\ud800", TypeError, SHARED.format("warmup_hours", "str")),
    ("batch_load_kg", Raises(), RuntimeError, "no float"),
    ("soak_hours", Raises(), RuntimeError, "no float"),
    ("batch_load_kg", 10**400, OverflowError, "too large"),
    # Finite inputs whose batch heat overflows.
    ("batch_load_kg", 1e308, ValueError,
     "the batch heat m*cp*(operating_temperature - t_init) = inf kJ over warmup_hours = 4.0 is not a finite number"),
])
def test_hostile_arguments(furnace, recording, name, value, exc, text):
    with pytest.raises(exc) as err:
        tr.run_transient_cycle(furnace, **{**BATCH, name: value})
    assert text in str(err.value)
    assert recording == []


@pytest.mark.parametrize("fields, exc, text", [
    (dict(operating_temperature=math.nan), ValueError, "operating_temperature must be a number; got nan."),
    (dict(operating_temperature=math.inf), ValueError, "operating_temperature must be a finite number; got inf."),
    (dict(operating_temperature="hot"), TypeError, SHARED.format("operating_temperature", "str")),
    # The balance reads the operating and ambient temperatures before the stack temperature.
    (dict(ambient_temp=None, flue_gas_temp="x"), TypeError, SHARED.format("ambient_temp", "NoneType")),
    # The design load is read before the first step, as the field it is.
    (dict(useful_heat_load=None), TypeError, SHARED.format("useful_heat_load", "NoneType")),
])
def test_unvalidated_records(furnace, fields, exc, text):
    bad = FurnaceDesignInput.model_construct(**{**dict(furnace), **fields})
    with pytest.raises(exc) as err:
        tr.run_transient_cycle(bad, **BATCH)
    assert str(err.value) == text


TK = dict(batch_load_kg=1000.0, load_cp_kj_kgk=0.5, warmup_hours=2.0)
LINING = FurnaceDesignInput().wall_layers


@pytest.mark.parametrize("fields, exc, text, balances", [
    # Refused before the first step: the soak would balance these.
    (dict(useful_heat_load=-500.0), ValueError,
     "useful_heat_load must be >= 0 kW; got -500.0: a useful load cannot be negative.", 0),
    (dict(useful_heat_load=math.nan), ValueError, "useful_heat_load must be a number; got nan.", 0),
    (dict(operating_temperature=15.0), ValueError,
     "t_init must be <= 15 °C; got 20.0: the batch cycle only heats, up to operating_temperature.", 0),
    (dict(ambient_temp=30.0, operating_temperature=25.0), ValueError,
     "operating_temperature must be > 30 °C; got 25.0: the furnace must be hotter than its surroundings (ambient_temp).", 0),
    (dict(flue_gas_temp=15.0), ValueError,
     "flue_gas_temp must be > 20 °C; got 15.0: the flue gas must leave hotter than the air it came from (ambient_temp).", 0),
    # Refused by the first step's balance, where the wall is read.
    (dict(wall_layers=[{"thickness_m": 0.23, "k_W_mK": -1.1}] + LINING[1:]), wall.WallError,
     "wall_layers[0]['k_W_mK'] must be > 0 W/(m·K); got -1.1.", 1),
    (dict(wall_area_m2=-60.0), ValueError, "wall_area_m2 must be >= 0 m²; got -60.0.", 1),
    # in percent, it gave a plausible 222.9 kWh batch
    (dict(inner_emissivity=80.0), ValueError,
     "inner_emissivity must be in [0, 1]; got 80.0: an emissivity is a fraction, not percent.", 1),
    # Finite but too large: refused where the energy overflows, not returned as inf.
    (dict(wall_area_m2=1e308), ValueError,
     "the wall loss = inf kW is not a finite number: the wall area or its heat flux is too large", 1),
    (dict(useful_heat_load=1e308), ValueError,
     "the cycle's soak_fuel_kwh = inf is not a finite number: the batch energies are too large", 9),
])
def test_impossible_designs(monkeypatch, fields, exc, text, balances):
    runs = []

    class Counting(fuel_ledger.FurnaceFuelLedger):
        def run(self):
            runs.append(self)
            return super().run()

    monkeypatch.setattr(tr, "FurnaceFuelLedger", Counting)
    d = FurnaceDesignInput().model_copy(update=fields)  # unvalidated, as the record would refuse NaN
    with pytest.raises(exc) as err:
        tr.run_transient_cycle(d, **TK)
    assert type(err.value) is exc and str(err.value) == text
    assert len(runs) == balances


def test_balance_entries_are_read_as_float_reads_them(furnace, recording, monkeypatch):
    # float() of each entry: a ledger that hands back numeric text gives the same cycle.
    class TextLedger(RecordingLedger):
        def run(self):
            hb = super().run()["fuel_ledger"]
            return {"fuel_ledger": {k: repr(v) for k, v in hb.items()}}

    plain = tr.run_transient_cycle(furnace, **BATCH)
    monkeypatch.setattr(tr, "FurnaceFuelLedger", TextLedger)
    assert tr.run_transient_cycle(furnace, **BATCH) == plain
    monkeypatch.setattr(tr, "FurnaceFuelLedger", type("Odd", (RecordingLedger,), {
        "run": lambda self: {"fuel_ledger": {"fuel_input": "lots", "wall_loss": 1, "flue_gas": 1, "other": 1}}}))
    with pytest.raises(ValueError, match="could not convert string to float: 'lots'"):
        tr.run_transient_cycle(furnace, **BATCH)
