import math
from types import SimpleNamespace

import pytest

from kelvane.core.chiller_loop import RefrigerantError
from kelvane.core.weather_data import Bin
from kelvane.suites.thermal.heatpump import annual
from kelvane.suites.thermal.heatpump.annual import AnnualSimulation, annual_simulation
from kelvane.suites.thermal.heatpump.models import HeatPumpDesignInput


def design(**kw):
    base = dict(refrigerant="R32", city=None, load_profile=None, seasonal_standards=[], evaporating_temp=5.0,
                condensing_temp=45.0, superheat=5.0, subcooling=3.0, isentropic_efficiency=0.7,
                cooling_capacity=10.0)
    base.update(kw)
    return SimpleNamespace(**base)


class FakeCycle:
    """Stands in for the refrigeration cycle: records solves, fails on chosen evaporating/condensing temperatures."""

    def __init__(self, fail=(), heating=6.0, power=2.0, cop=4.0):
        self.fail, self.heating, self.power, self.cop, self.calls = dict(fail), heating, power, cop, []

    def solve(self, **kw):
        self.calls.append(kw)
        for key in ("T_evap", "T_cond"):
            if kw[key] in self.fail:
                raise self.fail[kw[key]]
        return SimpleNamespace(heating_capacity_kw=self.heating, compressor_power_kw=self.power, cop=self.cop,
                               cooling_capacity_kw=self.heating - self.power)


class FakeMap:
    def __init__(self, value):
        self.value, self.calls = value, []

    def interp(self, t_out, plr):
        self.calls.append((t_out, plr))
        return self.value


def sim_with(cycle=None, cop_map=None, **kw):
    sim = AnnualSimulation(design(**kw))
    sim._cycle = cycle or FakeCycle()
    sim._cop_map = cop_map
    sim._skipped = 0
    return sim


LOSS = annual._DEFROST_FRACTION * (1.0 - annual._DEFROST_RECOVERY)


# ---------------------------------------------------------------- set-up


def test_module_constants_and_edges():
    assert annual.__all__ == ["AnnualSimulation", "annual_simulation"]
    for edges, n, first, last in ((annual._HEAT_EDGES, 23, -26.0, 18.0), (annual._COOL_EDGES, 14, 20.0, 46.0)):
        assert type(edges) is list and len(edges) == n and edges[0] == first and edges[-1] == last
        assert all(type(e) is float for e in edges)
        assert all(b - a == 2.0 for a, b in zip(edges, edges[1:]))
    assert annual._DT_EVAP_SLIDE == annual._HP_ENG["annual_dt_evap_slide_k"]
    assert annual._BALANCE_T_HEAT == annual._HVAC_COND["heating_balance_temperature_c"]


def test_load_lines():
    bh, dh, bc, dc = annual._BALANCE_T_HEAT, annual._DESIGN_T_HEAT, annual._BALANCE_T_COOL, annual._DESIGN_T_COOL
    for t, want in ((bh, 0.0), (bh + 5, 0.0), (dh, 1.0), (dh - 5, 1.0), ((bh + dh) / 2, 0.5)):
        assert annual._heating_load(t) == pytest.approx(want)
    for t, want in ((bc, 0.0), (bc - 5, 0.0), (dc, 1.0), (dc + 5, 1.0), ((bc + dc) / 2, 0.5)):
        assert annual._cooling_load(t_out=t) == pytest.approx(want)
    assert type(annual._heating_load(int(bh))) is float
    assert math.isnan(annual._heating_load(float("nan")))
    with pytest.raises(TypeError):
        annual._heating_load("5")


def test_equal_balance_and_design_temperature_divides_by_zero(monkeypatch):
    monkeypatch.setattr(annual, "_DESIGN_T_HEAT", annual._BALANCE_T_HEAT)
    with pytest.raises(ZeroDivisionError):
        annual._heating_load(0.0)


def test_construction(monkeypatch):
    sim = AnnualSimulation(design_input=design())
    assert sim._input.refrigerant == "R32" and sim._cycle.refrigerant == "R32"
    assert sim._system.cycling_loss_coefficient == annual._HP_ENG["annual_cycling_loss_coefficient"]
    assert sim._system.rated_cop == 3.5 and sim._cop_map is None
    assert not hasattr(sim, "_skipped")


def test_construction_failures(monkeypatch):
    built = []
    monkeypatch.setattr(annual, "HVACSystemModel", lambda **kw: built.append(kw))
    with pytest.raises(RefrigerantError):
        AnnualSimulation(design(refrigerant="NoSuchFluid"))
    assert built == []
    monkeypatch.setattr(annual, "_HP_ENG", {})
    with pytest.raises(KeyError, match="annual_cycling_loss_coefficient"):
        AnnualSimulation(design())


def test_construction_reads_the_packaged_map(monkeypatch):
    marker = object()
    monkeypatch.setattr(annual.CopMap, "from_packaged", classmethod(lambda cls: marker))
    assert AnnualSimulation(design())._cop_map is marker


# ---------------------------------------------------------------- bin COPs


def test_defrost_penalty_band_ends():
    sim = sim_with()
    lo, hi = annual._FROST_T_MIN, annual._FROST_T_MAX
    for t in (lo, hi, (lo + hi) / 2):
        assert sim._apply_defrost_penalty(3.0, t) == pytest.approx(3.0 * (1.0 - LOSS))
    for t in (lo - 1e-9, hi + 1e-9):
        assert sim._apply_defrost_penalty(3.0, t) == 3.0


def test_map_cops():
    m = FakeMap(4.0)
    sim = sim_with(cop_map=m)
    assert sim._heating_cop(annual._FROST_T_MIN, 0.4) == pytest.approx(4.0 * (1.0 - LOSS))
    assert sim._heating_cop(annual._FROST_T_MAX + 3, 0.4) == 4.0
    assert sim._cooling_cop(30.0, 0.7) == 4.0
    assert m.calls == [(annual._FROST_T_MIN, 0.4), (annual._FROST_T_MAX + 3, 0.4), (30.0, 0.7)]
    assert sim._cycle.calls == []


def test_map_miss_falls_back_to_the_cycle():
    cycle = FakeCycle(heating=6.0, power=2.0, cop=4.5)
    sim = sim_with(cycle=cycle, cop_map=FakeMap(None))
    t = annual._FROST_T_MAX + 5.0
    assert sim._heating_cop(t, 0.3) == 3.0
    assert sim._heating_cop(t) == sim._heating_cop(t, 0.3)
    assert sim._cooling_cop(30.0) == 4.5
    assert cycle.calls[0] == dict(T_evap=t - annual._DT_EVAP_SLIDE, T_cond=45.0, superheat=5.0, subcooling=3.0,
                                  eta_isentropic=0.7)
    assert cycle.calls[-1]["T_evap"] == 5.0 and cycle.calls[-1]["T_cond"] == 30.0 + annual._DT_COND_SLIDE


def test_temperature_limits():
    cycle = FakeCycle()
    sim = sim_with(cycle=cycle)
    sim._heating_cop(-40.0 + annual._DT_EVAP_SLIDE - 10)
    sim._heating_cop(-40.0 + annual._DT_EVAP_SLIDE - 20)
    sim._cooling_cop(70.0 - annual._DT_COND_SLIDE + 5)
    assert [c["T_evap"] for c in cycle.calls[:2]] == [-40.0, -40.0]
    assert cycle.calls[2]["T_cond"] == 70.0
    # lift too small, equality included: None, no solve, not counted
    assert sim._heating_cop(45.0 - 1.0 + annual._DT_EVAP_SLIDE) is None
    assert sim._cooling_cop(5.0 + 1.0 - annual._DT_COND_SLIDE) is None
    assert len(cycle.calls) == 3 and sim._skipped == 0


def test_failed_solves_are_counted():
    t_h = 0.0
    t_evap = t_h - annual._DT_EVAP_SLIDE
    fail = {t_evap: RefrigerantError("no"), t_evap - 2.0: ValueError("flash failed"),
            30.0 + annual._DT_COND_SLIDE: ValueError("COP = 0.50 < 1.0")}
    sim = sim_with(cycle=FakeCycle(fail=fail))
    assert sim._heating_cop(t_h) is None
    assert sim._heating_cop(t_h - 2.0) is None
    assert sim._cooling_cop(30.0) is None
    assert sim._skipped == 3


def test_non_positive_compressor_power_skips_heating_bin():
    sim = sim_with(cycle=FakeCycle(power=0.0))
    assert sim._heating_cop(10.0) is None and sim._skipped == 1


def test_other_errors_propagate():
    sim = sim_with(cycle=FakeCycle(fail={10.0 - annual._DT_EVAP_SLIDE: RuntimeError("boom")}))
    with pytest.raises(RuntimeError):
        sim._heating_cop(10.0)


def test_design_capacity_and_ipvl(monkeypatch):
    cycle = FakeCycle(heating=5.0, power=1.0)  # cooling 4.0, cop_full 4.0
    sim = sim_with(cycle=cycle)
    assert sim._design_heating_capacity_kw() == 5.0
    assert cycle.calls[-1]["Q_evap"] == 10.0 and cycle.calls[-1]["T_evap"] == 5.0
    seen = {}

    class Engine:
        @staticmethod
        def ipvl(cops, standard):
            seen.update(cops=cops, standard=standard)
            return 3

    monkeypatch.setattr(annual, "SeasonalPerformance", Engine)
    sim._system = SimpleNamespace(part_load_factor=lambda plr: 1.0)
    assert sim._ipvl() == 3.0 and type(sim._ipvl()) is float
    assert "Q_evap" not in cycle.calls[-1]
    assert list(seen["cops"].items()) == [(1.0, 4.0), (0.75, 3.0), (0.5, 2.0), (0.25, 1.0)]
    assert seen["standard"] == "gb"
    sim._system = SimpleNamespace(part_load_factor=lambda plr: 0.0)
    with pytest.raises(ZeroDivisionError):
        sim._ipvl()


def test_real_cycle_bins():
    sim = AnnualSimulation(design())
    sim._skipped = 0
    cold = sim._heating_cop(-40.0 + annual._DT_EVAP_SLIDE - 1.0)
    assert cold == sim._heating_cop(-40.0 + annual._DT_EVAP_SLIDE - 6.0)  # both at −40 °C evaporating
    mild = sim._heating_cop(annual._FROST_T_MAX + 5.0)
    assert 1.0 < cold < mild
    assert sim._cooling_cop(35.0) > 1.0
    assert sim._design_heating_capacity_kw() > 10.0
    assert sim._skipped == 0


# ---------------------------------------------------------------- seasonal energy


def test_bin_energy_worked_examples():
    sim = sim_with(cooling_capacity=12.0)
    assert sim._bin_energy([Bin(0.0, 100, 0.5, 2.5)], 10.0) == (500.0, 200.0)
    assert sim._bin_energy_cooling([Bin(30.0, 40, 0.5, 4.0), Bin(36.0, 10, 1.0, 2.5)]) == (360.0, 108.0)
    assert sim._bin_energy([], 10.0) == (0.0, 0.0)


def test_bin_energy_skips_unusable_cops():
    bins = [Bin(0.0, 10, 1.0, 0.0), Bin(0.0, 10, 1.0, -1.0), Bin(0.0, 10, 1.0, float("nan")),
            Bin(0.0, 0.0, 1.0, 2.0), Bin(0.0, 10, 0.0, 2.0), Bin(0.0, 10, 1.0, 2.0)]
    assert AnnualSimulation._bin_energy(sim_with(), bins, 1.0) == (40.0, 5.0)


def test_bin_energy_uses_compensated_sums():
    bins = [Bin(0.0, h, 1.0, 1.0) for h in (1e16, 1.0, -1e16, 1.0)]
    assert sim_with()._bin_energy(bins, 1.0) == (2.0, 2.0)


def test_bin_energy_errors():
    sim = sim_with(cooling_capacity=None)
    assert sim._bin_energy_cooling([]) == (0.0, 0.0)
    with pytest.raises(TypeError):
        sim._bin_energy_cooling([Bin(30.0, 1.0, 1.0, 3.0)])
    with pytest.raises(TypeError):
        sim._bin_energy((Bin(0.0, 1.0, 1.0, 3.0),), 1.0)
    with pytest.raises(TypeError):
        sim._bin_energy([Bin(0.0, 1.0, 1.0, None)], 1.0)


# ---------------------------------------------------------------- bin tables


class FakeYear:
    def __init__(self, log):
        self.log = log

    def to_bin_table(self, edges, load_fraction_fn):
        self.log.append((edges, load_fraction_fn))
        if edges is annual._HEAT_EDGES:
            return [Bin(-5.0, 10.0, 0.8), Bin(1.0, 20.0, 0.5), Bin(9.0, 0.0, 0.1)]
        return [Bin(30.0, 5.0, 0.6)]


def fake_city(monkeypatch):
    log = []
    monkeypatch.setattr(annual, "load_city", lambda city: log.append(city) or FakeYear(log))
    return log


@pytest.mark.parametrize("city", ["Beijing", ""])
def test_city_bins(monkeypatch, city):
    log = fake_city(monkeypatch)
    sim = sim_with(city=city, load_profile=[(0.0, 100.0)])
    sim._heating_cop = lambda t, lf: None if t == 1.0 else 3.0
    sim._cooling_cop = lambda t, lf: 4.0
    heat, cool = sim._build_bins()
    assert log[0] == city
    assert log[1] == (annual._HEAT_EDGES, annual._heating_load)
    assert log[2] == (annual._COOL_EDGES, annual._cooling_load)
    assert heat == [Bin(-5.0, 10.0, 0.8, 3.0), Bin(9.0, 0.0, 0.1, 3.0)]
    assert cool == [Bin(30.0, 5.0, 0.6, 4.0)]


def test_profile_bins():
    sim = sim_with(load_profile=[("5", "10"), (0.0, 0.0), (1.0, -3.0), (40.0, 2.0), (5.0, 10.0)])
    sim._cooling_cop = lambda *a: pytest.fail("no cooling bins from a profile")
    profile = sim._bins_from_profile()
    assert profile == [Bin(t_out=5.0, hours=10.0, load_fraction=annual._heating_load(5.0)),
                       Bin(t_out=40.0, hours=2.0, load_fraction=0.0),
                       Bin(t_out=5.0, hours=10.0, load_fraction=annual._heating_load(5.0))]
    heat, cool = sim._build_bins()
    assert [b.t_out for b in heat] == [5.0, 40.0, 5.0] and cool == []
    assert all(b.cop_at_bin > 0 for b in heat)


def test_profile_edge_cases():
    assert sim_with(load_profile=[])._build_bins() == ([], [])
    with pytest.raises(ValueError) as err:
        sim_with()._build_bins()
    assert str(err.value) == "annual simulation requires city or load_profile"
    with pytest.raises(IndexError):
        sim_with(load_profile=[(1.0,)])._bins_from_profile()
    with pytest.raises(ValueError):
        sim_with(load_profile=[("warm", 1.0)])._bins_from_profile()


def test_skipped_bins_reset_on_each_build():
    t_evap = 0.0 - annual._DT_EVAP_SLIDE
    sim = sim_with(cycle=FakeCycle(fail={t_evap: ValueError("x")}), load_profile=[(0.0, 5.0), (2.0, 5.0), (0.0, 1.0)])
    for _ in range(2):
        heat, _cool = sim._build_bins()
        assert [b.t_out for b in heat] == [2.0] and sim._skipped == 2


def test_bin_table_must_be_a_list(monkeypatch):
    monkeypatch.setattr(annual, "load_city", lambda city: SimpleNamespace(to_bin_table=lambda e, load_fraction_fn: None))
    with pytest.raises(TypeError):
        sim_with(city="X")._build_bins()


# ---------------------------------------------------------------- run


COMMON = ["seasonal_cop", "annual_energy_kwh", "annual_delivered_kwh", "annual_hours", "skipped_bins"]


class Engine:
    calls = []

    @staticmethod
    def scop(heating, bins_cooling, design_capacity_kw, part_load_factor, controls_factor):
        Engine.calls.append(("scop", heating, bins_cooling, design_capacity_kw, part_load_factor, controls_factor))
        return SimpleNamespace(scop_h=3.1, scop_c=2.9, eu_energy_label="A")

    @staticmethod
    def seer_hspf(cooling, heating):
        Engine.calls.append(("seer_hspf", cooling, heating))
        return (14.0, 9.0)

    @staticmethod
    def ipvl(cops, standard):
        Engine.calls.append(("ipvl",))
        return 4.2


@pytest.fixture
def engine(monkeypatch):
    Engine.calls = []
    monkeypatch.setattr(annual, "SeasonalPerformance", Engine)
    return Engine


@pytest.mark.parametrize(
    "standards, keys",
    [
        ([], []),
        (["us_ahri", "gb_iplv"], ["iplv", "seer", "hspf"]),
        (("eu_erp", "other", "eu_erp"), ["scop_heating", "scop_cooling", "eu_energy_label"]),
        (["us_ahri", "eu_erp", "gb_iplv"],
         ["iplv", "scop_heating", "scop_cooling", "eu_energy_label", "seer", "hspf"]),
    ],
)
def test_result_keys(engine, standards, keys):
    cycle = FakeCycle(heating=5.0, power=2.0)
    sim = sim_with(cycle=cycle, load_profile=[(-5.0, 100.0), (10.0, 50.0)], seasonal_standards=standards)
    out = sim.run()
    assert list(out) == ["gwp_check"] + keys + COMMON
    assert [c[0] for c in engine.calls].count("scop") == ("eu_erp" in standards)
    assert any("Q_evap" in c for c in cycle.calls)  # design capacity is always computed
    assert out["gwp_check"]["refrigerant"] == "R32"


def test_run_totals_from_a_profile(engine):
    cycle = FakeCycle(heating=5.0, power=2.0)  # design capacity 5 kW, heating COP 2.5
    profile = [(annual._FROST_T_MAX + 1, 100.0), (annual._DESIGN_T_HEAT, 10.0)]
    sim = sim_with(cycle=cycle, load_profile=profile, seasonal_standards=["eu_erp", "us_ahri"])
    out = sim.run()
    lf = annual._heating_load(profile[0][0])
    delivered = 100.0 * lf * 5.0 + 10.0 * 1.0 * 5.0
    assert out["annual_delivered_kwh"] == pytest.approx(delivered)
    assert out["annual_energy_kwh"] == pytest.approx(delivered / 2.5)
    assert out["seasonal_cop"] == pytest.approx(2.5)
    assert out["annual_hours"] == 110.0 and out["skipped_bins"] == 0
    scop_call = next(c for c in engine.calls if c[0] == "scop")
    assert scop_call[2] is None and scop_call[3:] == (5.0, 0.9, 1.0)
    seer_call = next(c for c in engine.calls if c[0] == "seer_hspf")
    assert seer_call[1] == [] and len(seer_call[2]) == 2
    assert (out["scop_heating"], out["eu_energy_label"], out["seer"], out["hspf"]) == (3.1, "A", 14.0, 9.0)


def test_run_without_any_bin_cop():
    t_evap = 0.0 - annual._DT_EVAP_SLIDE
    sim = sim_with(cycle=FakeCycle(fail={t_evap: ValueError("x")}), load_profile=[(0.0, 5.0), (0.0, 7.0), (60.0, 3.0)])
    out = sim.run()
    assert out["annual_hours"] == 0.0 and out["annual_energy_kwh"] == 0.0 and out["annual_delivered_kwh"] == 0.0
    assert out["seasonal_cop"] is None and out["skipped_bins"] == 2


def test_zero_electricity_gives_no_seasonal_cop():
    sim = sim_with(load_profile=[(annual._BALANCE_T_HEAT + 2, 50.0)])  # load fraction 0
    out = sim.run()
    assert out["annual_hours"] == 50.0 and out["annual_energy_kwh"] == 0.0 and out["seasonal_cop"] is None


def test_run_failures():
    with pytest.raises(TypeError):
        sim_with(load_profile=[], seasonal_standards=None).run()
    sim = sim_with(load_profile=[])
    sim._input = design(refrigerant="Water", load_profile=[])
    with pytest.raises(RefrigerantError) as err:
        sim.run()
    assert str(err.value).startswith("refrigerant 'Water' has no GWP entry; known: R1234yf, R1234ze(E), R134a")


NEGATIVE_CAPACITY = r"^cooling_capacity must be >= 0 kW; got -10\.0: the heat-pump design input\'s duty cannot be negative\.$"


@pytest.mark.parametrize("standards", [[], ["gb_iplv"], ["us_ahri"], ["eu_erp"], ["gb_iplv", "eu_erp", "us_ahri"]])
def test_a_negative_cooling_capacity_is_refused_whatever_the_standards(standards):
    # gb_iplv or us_ahri alone used to return a negative annual energy.
    hp = HeatPumpDesignInput(city="Beijing", cooling_capacity=-10, seasonal_standards=standards)
    with pytest.raises(ValueError, match=NEGATIVE_CAPACITY):
        annual_simulation(hp)


def test_each_reader_of_the_cooling_capacity_refuses_a_negative_one():
    sim = sim_with(cooling_capacity=-10.0)
    with pytest.raises(ValueError, match=NEGATIVE_CAPACITY):
        sim._design_heating_capacity_kw()
    with pytest.raises(ValueError, match=NEGATIVE_CAPACITY):
        sim._bin_energy_cooling([Bin(30.0, 40, 0.5, 4.0)])
    with pytest.raises(ValueError, match=r"^cooling_capacity must be >= 0 kW; got nan: "):
        sim_with(cooling_capacity=math.nan)._design_heating_capacity_kw()
    # zero is handed on to the cycle, where a zero duty has no EER
    assert sim_with(cooling_capacity=0.0)._bin_energy_cooling([Bin(30.0, 40, 0.5, 4.0)]) == (0.0, 0.0)
    with pytest.raises(ZeroDivisionError):
        AnnualSimulation(design(cooling_capacity=0.0))._design_heating_capacity_kw()


def test_annual_simulation_matches_run_on_a_city_year():
    hp = HeatPumpDesignInput(city="Beijing")
    out = annual_simulation(hp)
    assert out == AnnualSimulation(hp).run()
    assert list(out) == ["gwp_check", "iplv", "scop_heating", "scop_cooling", "eu_energy_label", "seer", "hspf"] + COMMON
    assert out["skipped_bins"] == 0 and type(out["skipped_bins"]) is int
    assert out["annual_hours"] > 0 and out["seasonal_cop"] > 1.0
    assert out["seasonal_cop"] == pytest.approx(out["annual_delivered_kwh"] / out["annual_energy_kwh"])
