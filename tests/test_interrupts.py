"""The Ctrl-C tests hold however the test process was started."""
import pathlib
import signal
import subprocess
import sys

TESTS = pathlib.Path(__file__).resolve().parent
# The tests that send the process SIGINT while a native loop runs (tests/conftest.py, interrupt_after).
CTRL_C = [
    "core/test_plate_conduction_2d.py::test_a_long_solve_stops_at_ctrl_c",
    "suites/pharma/lyophilization/test_chamber.py::test_a_long_integration_stops_at_ctrl_c",
    "suites/pharma/lyophilization/test_feasible_region.py::test_ctrl_c_leaves_a_pooled_scan_at_once",
    "suites/pharma/lyophilization/test_models.py::test_a_long_run_stops_at_ctrl_c",
]


def test_the_ctrl_c_tests_pass_when_the_process_starts_with_sigint_ignored():
    # As a background job of a non-interactive shell is started: SIGINT ignored, so the
    # interpreter installs no handler of its own.
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *(str(TESTS / t) for t in CTRL_C)],
        cwd=TESTS.parent, capture_output=True, text=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-2000:]
    assert "9 passed" in proc.stdout, proc.stdout[-2000:]
