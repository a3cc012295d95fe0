"""GB 50189, ASHRAE 90.1 and EU ErP compliance checks side by side."""
import dataclasses
import inspect
import math
import types

import pytest

from kelvane.config.standards import load_standard
from kelvane.core.seasonal_performance import SeasonalPerformance
from kelvane.suites.thermal.building_hvac import compliance as cm
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput

# The annual-energy figures of the default Beijing office (bin method).
ENERGY = {"eui_kwh_m2": 63.0, "scop_heating": 3.26}
CHECKS = ["wall_u_ok", "roof_u_ok", "window_u_ok", "window_shgc_ok", "eui_ok"]


def element(u):
    return types.SimpleNamespace(u_value=lambda: u)


def window(u, shgc):
    return types.SimpleNamespace(u_value=u, shgc=shgc)


def design(walls=(0.4707,), windows=((2.2, 0.40),), roof=0.3390, city="Beijing", standards=()):
    """A stand-in design input: the calculator reads only these fields."""
    return types.SimpleNamespace(city=city, standards=list(standards), walls=[element(u) for u in walls],
                                 windows=[window(*w) for w in windows], roof=element(roof))


@pytest.fixture
def loads_counted(monkeypatch):
    """Replaces the module's load_standard by one that records the names it is asked for."""
    names = []

    def counted(name):
        names.append(name)
        return load_standard(name)

    monkeypatch.setattr(cm, "load_standard", counted)
    return names


@pytest.fixture
def records(monkeypatch):
    """Replaces the records: `records[name] = data` overrides the shipped data of `name`."""
    over = {}

    def fake(name):
        rec = load_standard(name)
        return dataclasses.replace(rec, data=over[name]) if name in over else rec

    monkeypatch.setattr(cm, "load_standard", fake)
    return over


def test_default_office_against_the_shipped_records():
    r = cm.run_compliance(BuildingHVACInput(), {}, dict(ENERGY))
    assert list(r) == ["compliance", "compliance_meta"]
    assert r["compliance"] == {
        "gb50189": dict(zip(CHECKS, [True, True, True, True, False])),
        "ashrae_901": dict(zip(CHECKS, [True, False, False, False, False])),
        "eu_erp": {"scop_ok": False, "label_ok": False, "eui_ok": False},
    }
    meta = r["compliance_meta"]
    for key, record in (("gb50189", "gb50189_limits"), ("ashrae_901", "ashrae901_limits")):
        rec = load_standard(record)
        assert meta[key] == {"version": rec.version, "source": rec.source, "reference": rec.reference}
        assert list(meta[key]) == ["version", "source", "reference"]
    eu = load_standard("eu_erp")
    assert meta["eu_erp"] == {"version": eu.version, "source": eu.source, "reference": eu.reference,
                              "scop_heating": 3.26, "energy_label": "B"}
    assert list(meta["eu_erp"]) == ["version", "source", "reference", "scop_heating", "energy_label"]
    assert meta["gb50189"]["version"] == "GB 50189-2015"


def test_construction_summary():
    c = cm.BuildingCompliance(design(walls=(0.4, 0.6, 0.5), windows=((2.2, 0.3), (1.8, 0.45))), {}, {"eui_kwh_m2": "63.5"})
    assert (c._wall_u, c._window_u, c._shgc, c._roof_u, c._eui) == (0.6, 2.2, 0.45, 0.3390, 63.5)
    assert list(vars(c)) == ["_input", "_loads", "_energy", "_gb_zone", "_ashrae_zone", "_wall_u", "_window_u",
                             "_shgc", "_roof_u", "_eui"]
    assert (c._gb_zone, c._ashrae_zone) == ("cold", "4A")


@pytest.mark.parametrize("city, zones", [("Harbin", ("severe_cold_ab", "7")), ("Guangzhou", ("hot_summer_warm_winter", "2A")),
                                         ("Atlantis", ("cold", "4A"))])
def test_zones_per_city(city, zones):
    c = cm.BuildingCompliance(design(city=city), {}, ENERGY)
    assert (c._gb_zone, c._ashrae_zone) == zones


def test_zone_entries_default_independently_and_become_text(records):
    records["climate_zones"] = {"cities": {"Beijing": {"gb_zone": "mild"}, "X": {"gb_zone": 3, "ashrae_zone": 5}}}
    c = cm.BuildingCompliance(design(), {}, ENERGY)
    assert (c._gb_zone, c._ashrae_zone) == ("mild", "4A")
    c = cm.BuildingCompliance(design(city="X"), {}, ENERGY)
    assert (c._gb_zone, c._ashrae_zone) == ("3", "5")
    records["climate_zones"] = {}
    with pytest.raises(KeyError, match="cities"):
        cm.BuildingCompliance(design(), {}, ENERGY)


def at_limits(**zone):
    base = {"wall_u_max": 0.4707, "roof_u_max": 0.3390, "window_u_max": 2.2, "window_shgc_max": 0.40,
            "eui_max_kwh_m2": 63.0}
    return {"zones": {"cold": {**base, **zone}, "4A": {**base, **zone}}}


@pytest.mark.parametrize("table, key", [("gb50189_limits", "gb50189"), ("ashrae901_limits", "ashrae_901")])
def test_every_envelope_check_at_its_limit(records, table, key):
    c = cm.BuildingCompliance(design(), {}, ENERGY)
    records[table] = at_limits()
    assert c.run([key])["compliance"][key] == dict.fromkeys(CHECKS, True)
    values = {"wall_u_max": 0.4707, "roof_u_max": 0.3390, "window_u_max": 2.2, "window_shgc_max": 0.40,
              "eui_max_kwh_m2": 63.0}
    for limit, check in zip(values, CHECKS):
        below = math.nextafter(values[limit], 0.0)
        records[table] = at_limits(**{limit: below})
        assert c.run([key])["compliance"][key] == {ch: ch != check for ch in CHECKS}
        records[table] = at_limits(**{limit: math.nan})
        assert c.run([key])["compliance"][key][check] is False
    records[table] = at_limits(**{k: str(v) for k, v in values.items()})
    assert c.run([key])["compliance"][key] == dict.fromkeys(CHECKS, True)
    zone = at_limits()["zones"]["cold"]
    del zone["roof_u_max"]
    records[table] = {"zones": {"cold": zone, "4A": zone}}
    with pytest.raises(KeyError, match="roof_u_max"):
        c.run(["eu_erp", key])
    records[table] = {"zones": {}}
    with pytest.raises(KeyError):
        c.run([key])
    records[table] = at_limits(wall_u_max="high")
    with pytest.raises(ValueError, match="could not convert"):
        c.run([key])


def test_a_design_lacking_walls_or_windows_can_be_checked():
    c = cm.BuildingCompliance(design(walls=(), windows=()), {}, ENERGY)
    assert (c._wall_u, c._window_u, c._shgc) == (None, None, None)
    r = c.run(["gb50189", "eu_erp"])["compliance"]
    assert r["gb50189"] == dict(zip(CHECKS, [True, True, True, True, False]))
    c = cm.BuildingCompliance(design(walls=(0.9,), windows=()), {}, ENERGY)
    assert c.run(["gb50189"])["compliance"]["gb50189"]["wall_u_ok"] is False
    r = cm.run_compliance(BuildingHVACInput(walls=[], windows=[]), {}, ENERGY, ["eu_erp"])
    assert r["compliance"] == {"eu_erp": {"scop_ok": False, "label_ok": False, "eui_ok": False}}


def test_eu_check_limits_and_scop(records):
    records["eu_erp"] = {"scop_min": 3.26, "min_energy_label": "B", "annual_eui_max_kwh_m2": 63.0}
    c = cm.BuildingCompliance(design(), {}, ENERGY)
    assert c._eu_erp()[0] == {"scop_ok": True, "label_ok": True, "eui_ok": True}
    records["eu_erp"] = {"scop_min": math.nextafter(3.26, 4), "min_energy_label": "A+",
                         "annual_eui_max_kwh_m2": math.nextafter(63.0, 0)}
    assert c._eu_erp()[0] == {"scop_ok": False, "label_ok": False, "eui_ok": False}
    records["eu_erp"] = {"scop_min": "nan", "min_energy_label": 3, "annual_eui_max_kwh_m2": "63"}
    assert c._eu_erp()[0] == {"scop_ok": False, "label_ok": False, "eui_ok": True}
    for energy in ({"eui_kwh_m2": 1.0}, {"eui_kwh_m2": 1.0, "scop_heating": None}, {"eui_kwh_m2": 1.0, "scop_heating": 0}):
        checks, meta = cm.BuildingCompliance(design(), {}, energy)._eu_erp()
        assert checks["scop_ok"] is False and meta["scop_heating"] == 0.0 and meta["energy_label"] == "G"
    checks, meta = cm.BuildingCompliance(design(), {}, {"eui_kwh_m2": 1.0, "scop_heating": math.nan})._eu_erp()
    assert checks["scop_ok"] is False and meta["energy_label"] == "G"
    records["eu_erp"] = {"scop_min": 1.0, "annual_eui_max_kwh_m2": 63.0}
    with pytest.raises(KeyError, match="min_energy_label"):
        c._eu_erp()


@pytest.mark.parametrize("scop, label", [(5.10, "A+++"), (5.0999, "A++"), (4.60, "A++"), (4.00, "A+"), (3.40, "A"),
                                         (3.3999, "B"), (3.10, "B"), (1.90, "F"), (1.8999, "G"), (4, "A+")])
def test_eu_label_boundaries(scop, label):
    assert cm.BuildingCompliance._eu_label(scop) == label


def test_eu_label_argument_and_result(monkeypatch):
    for bad in (None, "3.4"):
        with pytest.raises(TypeError, match="Argument 'scop'"):
            cm.BuildingCompliance._eu_label(bad)
    monkeypatch.setattr(SeasonalPerformance, "eu_energy_label", staticmethod(lambda s: 3))
    with pytest.raises(TypeError, match="expected str"):
        cm.BuildingCompliance._eu_label(3.0)
    monkeypatch.setattr(SeasonalPerformance, "eu_energy_label", staticmethod(lambda s: None))
    assert cm.BuildingCompliance._eu_label(3.0) is None
    with pytest.raises(TypeError, match="Argument 'label'"):
        cm.BuildingCompliance(design(), {}, ENERGY)._eu_erp()
    monkeypatch.setattr(SeasonalPerformance, "eu_energy_label", staticmethod(lambda s: "A++++"))
    assert cm.BuildingCompliance(design(), {}, ENERGY)._eu_erp()[0]["label_ok"] is False


@pytest.mark.parametrize("label, threshold, ok", [
    ("A+", "A", True), ("A", "A", True), ("B", "A", False), ("A+++", "G", True), ("G", "A+++", False),
    ("A", "a", False), ("a+", "G", False), ("A ", "G", False), ("A", "A+ ", False), ("A++++", "G", False),
    ("A", "3", False), ("\ud800", "A", False),
])
def test_label_at_least(label, threshold, ok):
    assert cm.BuildingCompliance._label_at_least(label, threshold) is ok


def test_label_at_least_wants_text():
    with pytest.raises(TypeError, match=r"^Argument 'label' has incorrect type \(expected str, got NoneType\)$"):
        cm.BuildingCompliance._label_at_least(None, "A")
    with pytest.raises(TypeError, match="Argument 'threshold'"):
        cm.BuildingCompliance._label_at_least("A", 3)


def test_names_order_and_repeats(loads_counted):
    c = cm.BuildingCompliance(design(standards=["eu_erp"]), {}, ENERGY)
    assert loads_counted == ["climate_zones"]
    r = c.run(["gb50189-2015", "ashrae_901"])
    assert list(r["compliance"]) == list(r["compliance_meta"]) == ["gb50189", "ashrae_901"]
    del loads_counted[:]
    r = c.run(["eu_erp", "gb50189", "eu-erp-en14825"])
    assert loads_counted == ["eu_erp", "gb50189_limits", "eu_erp"]
    assert list(r["compliance"]) == ["eu_erp", "gb50189"]
    for default in (None, []):
        assert list(c.run(default)["compliance"]) == ["eu_erp"]
    assert list(c.run()["compliance"]) == ["eu_erp"]
    empty = cm.BuildingCompliance(design(standards=[]), {}, ENERGY)
    assert empty.run([]) == {"compliance": {}, "compliance_meta": {}}
    asked = ["gb50189"]
    c.run(asked)
    assert asked == ["gb50189"]


def test_unknown_name_fails_before_any_limits_record(loads_counted):
    c = cm.BuildingCompliance(design(), {}, ENERGY)
    del loads_counted[:]
    for bad in ("gb50189-2016", "GB50189", "eu_erp ", "\ud800"):
        with pytest.raises(cm.ComplianceError) as err:
            c.run(["gb50189", bad])
        assert err.value.args == (f"unknown standard '{bad}'; supported: gb50189-2015, ashrae90.1-2022, eu-erp-en14825",)
    assert loads_counted == []
    assert cm._canonical("ashrae90.1-2022") == "ashrae_901" and cm._canonical("eu_erp") == "eu_erp"


def test_supported_standards_are_read_at_each_resolution(monkeypatch):
    monkeypatch.setitem(cm.SUPPORTED_STANDARDS, "gb50189", "gb-2015")
    assert cm._canonical("gb-2015") == "gb50189"
    with pytest.raises(cm.ComplianceError, match="supported: gb-2015, ashrae90.1-2022"):
        cm._canonical("gb50189-2015")


def test_error_class_and_public_names():
    assert cm.ComplianceError.__bases__ == (ValueError,)
    assert cm.ComplianceError.__doc__ == "Raised for unknown standards or missing inputs."
    assert cm.__all__ == ["BuildingCompliance", "run_compliance", "SUPPORTED_STANDARDS"]
    assert cm.SUPPORTED_STANDARDS == {"gb50189": "gb50189-2015", "ashrae_901": "ashrae90.1-2022",
                                      "eu_erp": "eu-erp-en14825"}
    assert cm.BuildingCompliance.__bases__ == (object,)
    assert cm.BuildingCompliance.__doc__ == "Evaluate GB / ASHRAE / EU compliance for one building design."
    assert str(inspect.signature(cm.run_compliance)) == (
        "(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, "
        "loads: dict[str, typing.Any], energy: dict[str, typing.Any], "
        "standards: Optional[list[str]] = None) -> dict[str, typing.Any]")
    assert str(inspect.signature(cm.BuildingCompliance.run)) == (
        "(self, standards: Optional[list[str]] = None) -> dict[str, typing.Any]")
    assert str(inspect.signature(cm.BuildingCompliance._limits)) == "(self, table_name, zone)"


class Sub(dict):
    pass


@pytest.mark.parametrize("call, text", [
    (lambda: cm.BuildingCompliance(design(), Sub(), ENERGY), "Argument 'loads' has incorrect type (expected dict, got Sub)"),
    (lambda: cm.run_compliance(design(), {}, [("eui_kwh_m2", 1.0)]), "Argument 'energy' has incorrect type (expected dict, got list)"),
    (lambda: cm.run_compliance(design(), {}, ENERGY, ("gb50189",)), "Argument 'standards' has incorrect type (expected list, got tuple)"),
    (lambda: cm.BuildingCompliance(design(), None, ENERGY), "Argument 'loads' has incorrect type (expected dict, got NoneType)"),
    (lambda: cm.BuildingCompliance(design(), {}, ENERGY).run(["gb50189", 1]), "Argument 'name' has incorrect type (expected str, got int)"),
    (lambda: cm._canonical(None), "Argument 'name' has incorrect type (expected str, got NoneType)"),
    (lambda: cm.BuildingCompliance(design(), {}, ENERGY)._limits(b"gb50189_limits", "cold"), "Argument 'table_name' has incorrect type (expected str, got bytes)"),
    (lambda: cm.BuildingCompliance(design(), {}, ENERGY)._limits("gb50189_limits", 4), "Argument 'zone' has incorrect type (expected str, got int)"),
])
def test_argument_rules(call, text):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == text


def test_constructor_failures():
    with pytest.raises(KeyError, match="eui_kwh_m2"):
        cm.BuildingCompliance(design(), {}, {})
    with pytest.raises(ValueError, match="could not convert"):
        cm.BuildingCompliance(design(), {}, {"eui_kwh_m2": "much"})
    with pytest.raises(TypeError):
        cm.BuildingCompliance(design(), {}, {"eui_kwh_m2": None})


def test_run_compliance_equals_the_class_run():
    d = BuildingHVACInput()
    assert cm.run_compliance(d, {}, dict(ENERGY)) == cm.BuildingCompliance(d, {}, dict(ENERGY)).run()
    assert cm.run_compliance(design_input=d, loads={}, energy=ENERGY, standards=["eu_erp"])["compliance"]["eu_erp"]


def test_default_office_end_to_end():
    from kelvane.suites.thermal.building_hvac.energy import run_energy
    from kelvane.suites.thermal.building_hvac.loads import run_loads

    d = BuildingHVACInput()
    loads = run_loads(d)
    energy = run_energy(d, loads)
    assert energy["eui_kwh_m2"] == pytest.approx(63.0, abs=0.05)
    assert energy["scop_heating"] == pytest.approx(3.26, abs=0.005)
    r = cm.run_compliance(d, loads, energy)
    hand = cm.run_compliance(d, {}, dict(ENERGY))
    assert r["compliance"] == hand["compliance"]
    assert r["compliance_meta"]["eu_erp"]["scop_heating"] == energy["scop_heating"]
    assert r["compliance_meta"]["eu_erp"]["energy_label"] == "B"


class Raises:
    """A value whose conversions raise."""

    def __float__(self):
        raise RuntimeError("no float")

    def __bool__(self):
        raise RuntimeError("no truth")


def built(**fields):
    """The default design record built without validation, holding bad values."""
    d = BuildingHVACInput()
    return BuildingHVACInput.model_construct(**{**dict(d), **fields})


@pytest.mark.parametrize("call, exc, text", [
    (lambda: cm.run_compliance(design(), {}, {"eui_kwh_m2": Raises()}), RuntimeError, "no float"),
    (lambda: cm.run_compliance(design(), {}, {"eui_kwh_m2": 10**400}), OverflowError, ""),
    (lambda: cm.run_compliance(design(), {}, {"eui_kwh_m2": 1.0, "scop_heating": Raises()}, ["eu_erp"]),
     RuntimeError, "no truth"),
    (lambda: cm.run_compliance(design(), {}, {"eui_kwh_m2": 1.0, "scop_heating": "x"}, ["eu_erp"]),
     ValueError, "could not convert"),
    (lambda: cm.BuildingCompliance._eu_label(Raises()), RuntimeError, "no float"),
    (lambda: cm.BuildingCompliance._eu_label("3.5"), TypeError, "Argument 'scop' has incorrect type"),
    (lambda: cm.run_compliance(design(), {}, ENERGY, ["\ud800"]), cm.ComplianceError, "unknown standard '\ud800'"),
    (lambda: cm.run_compliance(built(walls=None), {}, ENERGY), TypeError, "not iterable"),
    (lambda: cm.run_compliance(built(city=[]), {}, ENERGY), TypeError, "unhashable"),
    (lambda: cm.run_compliance(built(standards=None), {}, ENERGY), TypeError, "not iterable"),
    (lambda: cm.run_compliance(built(standards=["\udcff"]), {}, ENERGY), cm.ComplianceError, "'\udcff'"),
    (lambda: cm.run_compliance(built(roof=None), {}, ENERGY), AttributeError, "u_value"),
])
def test_hostile_input(call, exc, text):
    with pytest.raises(exc) as err:
        call()
    assert text in str(err.value)


@pytest.mark.parametrize("value, ok", [(math.nan, False), (math.inf, False), (-math.inf, True), (True, True)])
def test_odd_design_values_compare_as_stored(value, ok):
    d = built(windows=[types.SimpleNamespace(u_value=value, shgc=0.3)])
    checks = cm.run_compliance(d, {}, ENERGY, ["gb50189"])["compliance"]["gb50189"]
    assert checks["window_u_ok"] is ok and checks["window_shgc_ok"] is True
