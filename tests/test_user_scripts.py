"""Correct user scripts, one per suite, written with typed variables as users write them: the type
checkers find no error in them (mypy --strict; pyright in its strict mode where it and its Node
runtime are installed), and each one runs."""
import importlib.util
import json
import os
import pathlib
import runpy
import shutil
import subprocess
import sys

import pytest

import kelvane

SCRIPTS = sorted(pathlib.Path(__file__).with_name("typecheck_scripts").glob("*.py"))
# The package under test comes first on the checkers' search path, before any installed copy.
PACKAGE_PARENT = pathlib.Path(kelvane.__path__[0]).parent


def test_there_is_a_script_per_suite():
    assert [p.stem for p in SCRIPTS] == ["building", "conduction_2d", "freeze_drying", "furnace", "heat_pump",
                                         "psychrometrics"]


def _env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(PACKAGE_PARENT),
                                                                      os.environ.get("PYTHONPATH")])))


def test_mypy_strict_finds_no_error(tmp_path):
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                          "--hide-error-context", "--no-pretty", *map(str, SCRIPTS)],
                         env=_env(), capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr


def test_pyright_strict_finds_no_error(tmp_path):
    if importlib.util.find_spec("pyright") is None or shutil.which("node") is None:
        pytest.skip("pyright or its Node runtime is not installed")
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict"}))
    run = subprocess.run([sys.executable, "-m", "pyright", "--outputjson", "-p", str(config),
                          "--pythonpath", sys.executable, *map(str, SCRIPTS)],
                         env=_env(), capture_output=True, text=True, timeout=600)
    try:
        report = json.loads(run.stdout)
    except ValueError:
        pytest.fail("pyright did not run: " + run.stdout + run.stderr)
    errors = ["%s:%d: %s" % (pathlib.Path(d["file"]).name, d["range"]["start"]["line"] + 1, d["message"])
              for d in report["generalDiagnostics"] if d["severity"] == "error"]
    assert not errors
    assert report["summary"]["filesAnalyzed"] == len(SCRIPTS)


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda p: p.stem)
def test_the_script_runs(script, capsys):
    runpy.run_path(str(script), run_name="__main__")
    assert capsys.readouterr().out
