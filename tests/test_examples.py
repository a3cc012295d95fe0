"""The runnable examples run to the end and print their results."""
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
HAVE_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None


def run_example(name, *args, cwd):
    env = dict(os.environ)
    env["MPLBACKEND"] = "Agg"
    proc = subprocess.run([sys.executable, str(EXAMPLES / name), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert "Traceback" not in proc.stderr
    return proc.stdout


def test_freeze_drying_cycle_text(tmp_path):
    out = run_example("freeze_drying_cycle.py", "--no-plot", "--workers", "2", cwd=tmp_path)
    for line in ("primary drying ends", "secondary drying", "max product temperature",
                 "safety-check violations", "condenser ice load", "batch energy",
                 "Feasible region", "warmest safe shelf"):
        assert line in out
    assert "(complete)" in out
    assert "#" in out and "." in out
    assert not list(tmp_path.iterdir())


@pytest.mark.skipif(not HAVE_MATPLOTLIB, reason="matplotlib is not installed")
def test_freeze_drying_cycle_plot(tmp_path):
    out = run_example("freeze_drying_cycle.py", "--workers", "0", "--out", "cycle.png",
                      cwd=tmp_path)
    png = tmp_path / "cycle.png"
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert str(png) in out


def test_freeze_drying_cycle_without_matplotlib(tmp_path):
    # A stand-in package that fails to import, ahead of the real one on the path.
    fake = tmp_path / "fake"
    (fake / "matplotlib").mkdir(parents=True)
    (fake / "matplotlib" / "__init__.py").write_text("raise ImportError('not here')\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(fake)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    proc = subprocess.run([sys.executable, str(EXAMPLES / "freeze_drying_cycle.py"),
                           "--workers", "0"], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert "No plot: matplotlib is not installed" in proc.stdout
    assert not list(tmp_path.glob("*.png"))


def test_sublimation_front(tmp_path):
    out = run_example("sublimation_front.py", cwd=tmp_path)
    assert out.strip()


def test_measured_coefficients(tmp_path):
    out = run_example("measured_coefficients.py", cwd=tmp_path)
    for field in ("h_shelf", "contact_fraction", "gap_distance", "dried_layer_pore_radius",
                  "dried_layer_porosity", "fill_height", "initial_bound_water = 0.0", "h_top = 0.0",
                  "R0", "A2", "Primary drying"):
        assert field in out
    # The converted vial reproduces the measured Kv(P) curve in closed form.
    diff = float(out.split("largest relative difference")[1].split()[0])
    assert diff < 1e-12
