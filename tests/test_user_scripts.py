"""Correct user scripts, one per suite, written with typed variables as users write them: the type
checkers find no error in them (mypy --strict; pyright in its strict mode where it and its Node
runtime are installed), and each one runs. The scripts of typecheck_scripts/mistakes hold calls the
runtime refuses or misreads: the checkers flag every line marked ``# mistake`` there, and no other."""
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


def test_there_is_a_script_per_suite():
    assert [p.stem for p in SCRIPTS] == ["building", "conduction_2d", "freeze_drying", "furnace", "heat_pump",
                                         "psychrometrics", "sterilisation"]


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


def test_there_are_mistakes_of_containers_and_of_words():
    assert [p.stem for p in MISTAKES] == ["containers", "words"]
    assert all(_marked(p) for p in MISTAKES)


@pytest.mark.parametrize("checker", CHECKERS)
def test_the_checkers_flag_every_mistake_and_nothing_else(checker, tmp_path):
    flagged = {(name, line) for name, line, _ in CHECKERS[checker](MISTAKES, tmp_path)}
    marked = set().union(*map(_marked, MISTAKES))
    assert sorted(marked - flagged) == [], "mistakes not flagged"
    assert sorted(flagged - marked) == [], "correct lines flagged"


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda p: p.stem)
def test_the_script_runs(script, capsys):
    runpy.run_path(str(script), run_name="__main__")
    assert capsys.readouterr().out
