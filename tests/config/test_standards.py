"""Standards records: contents the compliance and refrigerant checks read, copies and errors."""
import dataclasses

import pytest

from kelvane.config import standards as st

NAMES = ("ashrae901_limits", "climate_zones", "eu_erp", "gb50189_limits", "gwp_limits")
LIMIT_KEYS = ["wall_u_max", "roof_u_max", "window_u_max", "window_shgc_max", "eui_max_kwh_m2"]
META = {
    "gwp_limits": ("IPCC AR4 GWP100", "IPCC AR4 WG1 Table 2.14; Regulation (EU) 2024/573; US EPA SNAP",
                   "EU 2024/573 Annex I (AR4 basis)"),
    "climate_zones": ("GB 50176-2016 / ASHRAE 169-2021 (kelvane city list)",
                      "GB 50176-2016 thermal zoning; ASHRAE 169-2021 climate zones",
                      "GB 50189-2015 App. A; ASHRAE 169-2021 Table B-1"),
    "gb50189_limits": ("GB 50189-2015",
                       "Design standard for energy efficiency of public buildings, Tables 3.3.1-1…6 (Class A)",
                       "GB 50189-2015 §3.3.1"),
    "ashrae901_limits": ("ASHRAE 90.1-2022", "Tables 5.5-2, 5.5-3, 5.5-4, 5.5-7 (nonresidential)",
                         "ANSI/ASHRAE/IES 90.1-2022 §5.5"),
    "eu_erp": ("EU 206/2012 Tier 2 + 626/2011",
               "Commission Regulations (EU) 206/2012 Annex I and 626/2011 Annex II; EN 14825:2022",
               "SCOP average heating season"),
}


def test_available_standards():
    assert st.available_standards() == NAMES


@pytest.mark.parametrize("name", NAMES)
def test_record_fields(name):
    rec = st.load_standard(name)
    assert isinstance(rec, st.StandardRecord)
    assert [f.name for f in dataclasses.fields(rec)] == ["name", "version", "source", "reference", "data"]
    assert (rec.name, rec.version, rec.source, rec.reference) == (name, *META[name])
    assert type(rec.data) is dict
    with pytest.raises(dataclasses.FrozenInstanceError):
        rec.version = "x"


def test_every_call_returns_a_deep_copy():
    first = st.load_standard("gwp_limits")
    first.data["refrigerants"]["R32"]["gwp"] = 0
    first.data["refrigerants"].pop("R134a")
    second = st.load_standard("gwp_limits")
    assert second is not first and second.data["refrigerants"]["R32"]["gwp"] == 675
    assert "R134a" in second.data["refrigerants"]


@pytest.mark.parametrize("name", ["no_such_record", "GWP_LIMITS", "gwp_limits.json", "../config/x", ""])
def test_unknown_name_raises_key_error(name):
    with pytest.raises(KeyError) as info:
        st.load_standard(name)
    assert info.value.args == (name,)


class _Text(str):
    pass


@pytest.mark.parametrize("name", [None, 1, b"eu_erp", _Text("eu_erp")])
def test_name_must_be_exact_text(name):
    with pytest.raises(TypeError):
        st.load_standard(name)


def test_climate_zones_cover_both_limit_records():
    cities = st.load_standard("climate_zones").data["cities"]
    assert cities == {
        "Harbin": {"gb_zone": "severe_cold_ab", "ashrae_zone": "7"},
        "Beijing": {"gb_zone": "cold", "ashrae_zone": "4A"},
        "Shanghai": {"gb_zone": "hot_summer_cold_winter", "ashrae_zone": "3A"},
        "Guangzhou": {"gb_zone": "hot_summer_warm_winter", "ashrae_zone": "2A"},
        "Kunming": {"gb_zone": "mild", "ashrae_zone": "3A"},
    }
    gb = st.load_standard("gb50189_limits").data["zones"]
    ashrae = st.load_standard("ashrae901_limits").data["zones"]
    assert {c["gb_zone"] for c in cities.values()} | {"cold"} <= set(gb)
    assert {c["ashrae_zone"] for c in cities.values()} | {"4A"} <= set(ashrae)


@pytest.mark.parametrize("name", ["gb50189_limits", "ashrae901_limits"])
def test_zone_limits_are_numbers(name):
    zones = st.load_standard(name).data["zones"]
    for zone, limits in zones.items():
        assert list(limits) == LIMIT_KEYS, zone
        assert all(type(v) is float for v in limits.values()), zone
        assert 0 < limits["wall_u_max"] < 6 and 0 < limits["roof_u_max"] < 6 and 0 < limits["window_u_max"] < 7
        assert 0 < limits["window_shgc_max"] <= 1.0 and limits["eui_max_kwh_m2"] > 0


def test_limits_tighten_towards_colder_zones():
    gb = st.load_standard("gb50189_limits").data["zones"]
    order = ["severe_cold_ab", "severe_cold_c", "cold", "hot_summer_cold_winter", "hot_summer_warm_winter"]
    for key in ("wall_u_max", "roof_u_max", "window_u_max"):
        values = [gb[z][key] for z in order]
        assert values == sorted(values), key
    ashrae = st.load_standard("ashrae901_limits").data["zones"]
    for key in ("wall_u_max", "roof_u_max", "window_u_max"):
        values = [ashrae[z][key] for z in ("7", "4A", "3A", "2A")]
        assert values == sorted(values), key


def test_ashrae_si_values_convert_the_ip_u_factors():
    data = st.load_standard("ashrae901_limits").data
    for zone, ip in data["notes"]["ip_u_factors"].items():
        limits = data["zones"][zone]
        for part, key in (("wall", "wall_u_max"), ("roof", "roof_u_max"), ("window", "window_u_max")):
            assert limits[key] == round(ip[part] * 5.678, 2), (zone, part)


def test_records_say_which_limits_were_checked():
    gb = st.load_standard("gb50189_limits").data["notes"]
    ashrae = st.load_standard("ashrae901_limits").data["notes"]["verification"]
    assert gb["verification"].startswith("not checked")
    assert set(ashrae) == {"checked_source", "2A", "3A", "4A", "7"}


def test_eu_erp():
    data = st.load_standard("eu_erp").data
    assert (data["scop_min"], data["min_energy_label"], data["annual_eui_max_kwh_m2"]) == (3.8, "A", 50.0)
    assert 3.40 <= data["scop_min"] < 4.00  # the 626/2011 class A band


GWP = {"R134a": 1430, "R32": 675, "R410A": 2088, "R407C": 1774, "R404A": 3922, "R22": 1810, "R290": 3,
       "R600a": 3, "R744": 1, "R717": 0, "R1234yf": 4, "R1234ze(E)": 7}


def test_gwp_limits():
    refrigerants = dict(st.load_standard("gwp_limits").data["refrigerants"])
    assert {k: v["gwp"] for k, v in refrigerants.items()} == GWP
    for name, entry in refrigerants.items():
        assert list(entry) == ["gwp", "eu_fgas_status", "us_snap_status"]
        assert type(entry["gwp"]) is int
        low = entry["eu_fgas_status"] == "exempt_low_gwp"
        assert low == (entry["gwp"] < 150), name
    assert refrigerants["R404A"]["us_snap_status"] == "unacceptable"


def test_gwp_of_blends_is_mass_weighted():
    # AR4 GWP100 of the components: R32 675, R125 3500, R134a 1430, R143a 4470.
    assert round(0.5 * 675 + 0.5 * 3500) == GWP["R410A"]
    assert round(0.23 * 675 + 0.25 * 3500 + 0.52 * 1430) == GWP["R407C"]
    assert round(0.44 * 3500 + 0.52 * 4470 + 0.04 * 1430) == GWP["R404A"]


def test_gwp_names_are_coolprop_fluids():
    cp = pytest.importorskip("CoolProp.CoolProp")
    for name in st.load_standard("gwp_limits").data["refrigerants"]:
        assert cp.PropsSI("Tcrit", "HEOS::" + name) > 200.0, name


def test_name_too_long_for_a_file_is_unknown():
    with pytest.raises(KeyError) as info:
        st.load_standard("a" * 300)
    assert info.value.args == ("a" * 300,) and isinstance(info.value.__cause__, OSError)


def test_unreadable_record_raises_value_error_from_the_cause(tmp_path, monkeypatch):
    monkeypatch.setattr(st, "_RECORDS_DIR", tmp_path)
    monkeypatch.setattr(st, "_cache", {})
    (tmp_path / "latin.json").write_bytes('{"version": "\xb0"}'.encode("latin-1"))
    with pytest.raises(ValueError, match="standards record 'latin' cannot be read") as info:
        st.load_standard("latin")
    assert isinstance(info.value.__cause__, UnicodeDecodeError)
    with pytest.raises(KeyError):
        st.load_standard("../../etc/passwd")
