"""Hostile input over every public callable: no child dies, hangs or shows C++ text.

A bounded, seeded run of tests/fuzz_harness.py; KELVANE_FUZZ_CASES and
KELVANE_FUZZ_SEED make it longer or different (the harness's __main__ is the
long manual run).
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import fuzz_harness  # noqa: E402


def test_hostile_arguments_never_crash_hang_or_leak_cxx_text():
    n = int(os.environ.get("KELVANE_FUZZ_CASES", "2000"))
    seed = int(os.environ.get("KELVANE_FUZZ_SEED", "0"))
    report = fuzz_harness.run(n, seed, timeout=20.0, workers=3, batch=250)
    assert report["done"] == n
    assert report["targets"] > 200
    assert not report["faults"], "\n".join(fuzz_harness.describe(f) for f in report["faults"][:20])


def test_the_harness_sees_a_dying_child():
    # A case that kills its worker is reported and the run goes on with the next case.
    cases = [{"id": 0, "target": "os:kill", "kwargs": {"pid": ["benign", "self"], "sig": ["benign", "segv"]}},
             {"id": 1, "target": "math:sqrt", "kwargs": {"x": ["benign", "one"]}}]
    faults, done = fuzz_harness.run_cases_forked(cases, timeout=10.0)
    assert done == 2
    assert [f["case"]["id"] for f in faults] == [0] and "signal 11" in faults[0]["fault"]
