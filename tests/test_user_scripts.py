"""Correct user scripts, one per suite and one of the argument forms the element-wise functions take,
written with typed variables as users write them: the type checkers find no error in them (mypy
--strict; pyright in its strict mode where it and its Node runtime are installed), and each one
runs and prints what its calls are known to give. The scripts
of typecheck_scripts/mistakes hold calls the runtime refuses or misreads: the checkers flag every
line marked ``# mistake`` there, and no other."""
import ast
import importlib.util
import json
import os
import pathlib
import re
import runpy
import shutil
import subprocess
import sys

import pytest

import kelvane

SCRIPTS = sorted(pathlib.Path(__file__).with_name("typecheck_scripts").glob("*.py"))
MISTAKES = sorted(pathlib.Path(__file__).with_name("typecheck_scripts").joinpath("mistakes").glob("*.py"))
# The package under test comes first on the checkers' search path, before any installed copy.
PACKAGE_PARENT = pathlib.Path(kelvane.__path__[0]).parent


def _imported(path):
    """The kelvane modules a script imports from."""
    tree = ast.parse(path.read_text())
    return {node.module for node in ast.walk(tree) if isinstance(node, ast.ImportFrom) and node.module} | {
        alias.name for node in ast.walk(tree) if isinstance(node, ast.Import) for alias in node.names}


def test_there_is_a_script_per_suite():
    # Every suite of the package (kelvane/suites/<field>/<suite>) is used by one of the scripts.
    root = pathlib.Path(kelvane.__path__[0]) / "suites"
    suites = sorted("kelvane.suites.%s.%s" % (p.parent.name, p.name) for p in root.glob("*/*")
                    if (p / "__init__.py").is_file())
    assert suites, "no suite found under %s" % root
    used = set().union(*map(_imported, SCRIPTS))
    assert [s for s in suites if not any(m == s or m.startswith(s + ".") for m in used)] == []


def _env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(PACKAGE_PARENT),
                                                                      os.environ.get("PYTHONPATH")])))


def _mypy(paths, tmp_path):
    """(file name, line, message) of every error mypy --strict reports in `paths`."""
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                          "--hide-error-context", "--no-pretty", "--no-error-summary", *map(str, paths)],
                         env=_env(), capture_output=True, text=True)
    found = re.findall(r"^(.*?):(\d+): error: (.*)$", run.stdout, re.M)
    assert found or run.returncode == 0, run.stdout + run.stderr
    return [(pathlib.Path(f).name, int(line), text) for f, line, text in found]


def _pyright(paths, tmp_path):
    """The same for pyright in its strict mode (skipped where it or its Node runtime is missing)."""
    if importlib.util.find_spec("pyright") is None or shutil.which("node") is None:
        pytest.skip("pyright or its Node runtime is not installed")
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict"}))
    run = subprocess.run([sys.executable, "-m", "pyright", "--outputjson", "-p", str(config),
                          "--pythonpath", sys.executable, *map(str, paths)],
                         env=_env(), capture_output=True, text=True, timeout=600)
    try:
        report = json.loads(run.stdout)
    except ValueError:
        pytest.fail("pyright did not run: " + run.stdout + run.stderr)
    assert report["summary"]["filesAnalyzed"] == len(paths)
    return [(pathlib.Path(d["file"]).name, d["range"]["start"]["line"] + 1, d["message"])
            for d in report["generalDiagnostics"] if d["severity"] == "error"]


CHECKERS = {"mypy": _mypy, "pyright": _pyright}


@pytest.mark.parametrize("checker", CHECKERS)
def test_the_checkers_find_no_error(checker, tmp_path):
    assert CHECKERS[checker](SCRIPTS, tmp_path) == []


def _marked(path):
    """(file name, line) of the lines whose inline comment marks a mistake."""
    return {(path.name, n) for n, line in enumerate(path.read_text().splitlines(), 1)
            if re.search(r"\S  # mistake\b", line)}


@pytest.mark.parametrize("checker", CHECKERS)
def test_the_checkers_flag_every_mistake_and_nothing_else(checker, tmp_path):
    # Every script of mistakes marks some: one that marks none would pass unchecked.
    assert MISTAKES and [p.name for p in MISTAKES if not _marked(p)] == []
    flagged = {(name, line) for name, line, _ in CHECKERS[checker](MISTAKES, tmp_path)}
    marked = set().union(*map(_marked, MISTAKES))
    assert sorted(marked - flagged) == [], "mistakes not flagged"
    assert sorted(flagged - marked) == [], "correct lines flagged"


def _near(value, expected, tolerance):
    return abs(value - expected) <= tolerance


# What each script prints, by the lines it prints: (a pattern of a line, with the numbers it shows
# as groups; what those numbers are known to be). The values come from outside the package where
# there is such a source; the rest are relations the calls must keep.
PRINTED = {
    "building": [
        # The sweep's system COP divides the HVAC energy: energy x COP is one number over the sweep
        # and at the design's own COP of 4 (to the printed kWh).
        (r"design: ([\d.]+) kW cooling, (\d+) kWh a year\n  COP 3: (\d+) kWh\n  COP 5: (\d+) kWh",
         lambda peak, e4, e3, e5: _near(3 * e3 / (4 * e4), 1.0, 1e-4) and _near(5 * e5 / (4 * e4), 1.0, 1e-4)),
        # The design's peak is that of the loads it was made from.
        (r"peak cooling ([\d.]+) kW(?s:.*)design: ([\d.]+) kW cooling", lambda loads, design: loads == design),
    ],
    "conduction_2d": [
        # A slab at 20 °C in 2 °C air: the corner, cooled from two faces, runs ahead of the centre.
        (r"after 600 s: centre ([\d.-]+) °C, corner ([\d.-]+) °C",
         lambda centre, corner: 2.0 < corner < centre < 20.0),
        (r"iced edge after 900 s: centre ([\d.-]+) °C", lambda centre: 2.0 < centre < 20.0),
        # A labelled pandas Series as the span: its two values, 300 s in steps of 30 s.
        (r"over the logged span: (\d+) steps", lambda n: n == 10),
        # A steel stud through the insulation carries heat past it.
        (r"psi ([\d.-]+) W/\(m·K\)", lambda psi: psi > 0.0),
    ],
    "elementwise": [
        # Each function gives a float for each of the four kinds of number and an array of the
        # argument's shape for each of the eight array forms, with the float call's values.
        (r"ice_saturation_pressure: (\d+) floats, (\d+) arrays.*, (\d+) off\n"
         r"ice_temperature_from_pressure: (\d+) floats, (\d+) arrays.*, (\d+) off\n"
         r"ppf: (\d+) floats, (\d+) arrays.*, (\d+) off\ncdf: (\d+) floats, (\d+) arrays.*, (\d+) off\n"
         r"pdf: (\d+) floats, (\d+) arrays.*, (\d+) off",
         lambda *counts: counts == (4.0, 8.0, 0.0) * 5),
    ],
    "freeze_drying": [
        # The grids are (start, stop, step): two shelf temperatures by two pressures, and the
        # collapse edge has a point per shelf temperature.
        (r"(\d+) of (\d+) operating points are safe; collapse edge \[\(([\d.-]+), [\d.]+\), \(([\d.-]+), ",
         lambda safe, points, t1, t2: points == 4 and 0 <= safe <= 4 and (t1, t2) == (-30.0, -20.0)),
        # The vial heat transfer grows with the chamber pressure (gas conduction in the gap).
        (r"Kv at \[5, 10, 20\] Pa: \[\s*([\d.]+)\s+([\d.]+)\s+([\d.]+)\]", lambda k5, k10, k20: k5 < k10 < k20),
        # Fitted to observations the design itself made, the calibration gives back its h_shelf.
        (r"calibrated h_shelf ([\d.]+) ", lambda h: _near(h, 20.0, 0.5)),
        # IAPWS R14-08: 103.239 Pa at -20 °C, 12.8412 and 38.0051 Pa at -40 and -30 °C.
        (r"ice at -20 °C: ([\d.]+) Pa \(back to ([\d.-]+) °C\); at -40, -30 °C: ([\d.]+), ([\d.]+) Pa",
         lambda p20, t, p40, p30: _near(p20, 103.239, 5e-4) and _near(t, -20.0, 1e-6) and _near(p40, 12.8412, 5e-5)
         and _near(p30, 38.0051, 5e-5)),
        # A normal truncated symmetrically about its mean has that mean as its median; draws stay within.
        (r"h_shelf median ([\d.]+), (\d+) draws in \[([\d.]+), ([\d.]+)\]",
         lambda median, n, lo, hi: _near(median, 20.0, 1e-6) and n == 200 and 15.0 <= lo < hi <= 25.0),
    ],
    "furnace": [
        # The spreads of the readings: 1104 - 1091 and 1203 - 1188.
        (r"zone spread ([\d.]+) K", lambda spread: spread == 13.0),
        (r"thermocouple spread ([\d.]+) K", lambda spread: spread == 15.0),
        (r"thermal efficiency ([\d.]+) %", lambda eta: 0.0 < eta < 100.0),
    ],
    "heat_pump": [
        # The cooling COP is the evaporator duty (8 kW) over the compressor power.
        (r"COP ([\d.]+), compressor ([\d.]+) kW", lambda cop, power: _near(cop * power, 8.0, 0.03)),
        # The rows lie on the plane 2.2 + 0.05 t_out + 0.4 plr, which interpolation reproduces.
        (r"mapped COP at 5 °C, 75 % load: ([\d.]+)", lambda cop: _near(cop, 2.75, 1e-9)),
        # Midway in both axes of the grid: the mean of its four corners 2.9, 2.6, 3.8 and 3.4.
        (r"grid COP at 5 °C, 75 % load: ([\d.]+)", lambda cop: _near(cop, 3.175, 1e-9)),
        (r"(\d+) bins of the site's own load profile", lambda n: n == 3),
    ],
    "psychrometrics": [
        # Moist air at 24 °C and 50 % relative humidity (the psychrometric tables): h 47.8 kJ/kg,
        # dew point 12.9 °C.
        (r"room h ([\d.]+) kJ/kg, dew point ([\d.]+) °C",
         lambda h, dew: _near(h, 47.8, 0.15) and _near(dew, 12.9, 0.1)),
        # At noon of the summer solstice at 31.2° N the sun is due south, 90 - 31.2 + 23.45 high,
        # and four hours either side of noon it stands as high, mirrored about south.
        (r" 8\.0 h: altitude +([\d.]+)°, azimuth +([\d.]+)°.*\n12\.0 h: altitude +([\d.]+)°, azimuth +([\d.]+)°.*\n"
         r"16\.0 h: altitude +([\d.]+)°, azimuth +([\d.]+)°",
         lambda a8, z8, a12, z12, a16, z16: _near(a12, 82.25, 0.1) and _near(z12, 180.0, 0.1) and _near(a8, a16, 0.1)
         and _near(z8 + z16, 360.0, 0.15)),
    ],
    "sterilisation": [
        # F0 by the general method over the log (trapezoids of 10^((T - 121.1)/10) minutes): 13.54
        # min; D-values D_ref·10^((121.1 - T)/10) for 110, 115 and 121 °C: 2.705, 0.855, 0.215 min.
        (r"F0 ([\d.]+) min, C0 [\d.]+ min, D \[([\d.]+) ([\d.]+) ([\d.]+)\] min",
         lambda f0, *d: _near(f0, 13.54, 0.006) and all(map(_near, d, (2.705, 0.855, 0.215), [0.0011] * 3))),
    ],
}


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda p: p.stem)
def test_the_script_prints_what_its_calls_are_known_to_give(script, capsys):
    assert script.stem in PRINTED, "no printed results are listed for %s" % script.name
    runpy.run_path(str(script), run_name="__main__")
    out = capsys.readouterr().out
    for pattern, holds in PRINTED[script.stem]:
        found = re.search(pattern, out)
        assert found, "%s printed no line like %r:\n%s" % (script.name, pattern, out)
        numbers = [float(g) for g in found.groups()]
        assert holds(*numbers), "%s: %r gives %s:\n%s" % (script.name, pattern, numbers, out)
