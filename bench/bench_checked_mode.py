"""What the checked mode (the test suite's mode, kelvane._typecheck) costs a call of the
element-wise functions with overloads, as a ratio to the same call with the mode off.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_checked_mode.py [--old STAGE] [--rounds 7]

Each round runs one child interpreter per mode (and per stage, with --old: the PYTHONPATH folder
of another build, e.g. .venv/lib/python3.12/site-packages for the installed package); a child
times every case as the median of several runs of many calls. The figures are the medians over
the rounds of the per-call times and of the checked / plain ratios, whose target is at most 15
for an array of 10.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = 15.0
# (case, whether the target holds for it)
CASES = [("ice_saturation_pressure, array of 10", True), ("ppf, array of 10", True),
         ("ice_saturation_pressure, float", False), ("ppf, float", False),
         ("ice_saturation_pressure, 2-D list of 10", False), ("ppf, 3-D list of 10", False)]


def _calls():
    import numpy as np

    from kelvane.analysis.uncertainty import Distribution
    from kelvane.core.phase_equilibrium import PhaseEquilibrium

    ice = PhaseEquilibrium.ice_saturation_pressure
    spread = Distribution.normal(0.0, 1.0)
    temperatures = np.linspace(-60.0, -10.0, 10)
    levels = np.linspace(0.05, 0.95, 10)
    grid = temperatures.reshape(2, 5).tolist()
    deep = levels.reshape(2, 5, 1).tolist()
    return {CASES[0][0]: lambda: ice(temperatures), CASES[1][0]: lambda: spread.ppf(levels),
            CASES[2][0]: lambda: ice(-20.0), CASES[3][0]: lambda: spread.ppf(0.5),
            CASES[4][0]: lambda: ice(grid), CASES[5][0]: lambda: spread.ppf(deep)}


def child(checked, runs=7, number=2000):
    """{case: seconds per call, the median of `runs` runs of `number` calls; or the text of the
    error the call raised}."""
    if checked:
        from kelvane import _typecheck
        _typecheck.enable()
    out = {}
    for case, fn in _calls().items():
        try:
            fn()
        except Exception as e:  # noqa: BLE001 - a build whose checked mode refuses the call
            out[case] = "%s: %s" % (type(e).__name__, str(e).splitlines()[0][:60])
            continue
        out[case] = statistics.median(timeit.repeat(fn, number=number, repeat=runs)) / number
    return out


def _run(stage, checked):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    if stage is not None:
        env["PYTHONPATH"] = stage
    else:
        env.pop("PYTHONPATH", None)
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "on" if checked else "off"],
                         env=env, cwd=HERE, capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old", help="package stage (PYTHONPATH folder) of the build to compare against")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--child", choices=["on", "off"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(args.child == "on")))
        return
    import kelvane
    sides = [("new", os.path.dirname(os.path.dirname(os.path.abspath(kelvane.__file__))))]
    if args.old:
        sides.insert(0, ("old", os.path.abspath(args.old)))
    samples = {(label, case): {"off": [], "on": [], "ratio": []} for label, _ in sides for case, _ in CASES}
    refused = {}
    for r in range(args.rounds):
        for label, stage in (sides if r % 2 == 0 else sides[::-1]):
            plain, checked = _run(stage, False), _run(stage, True)
            for case, _ in CASES:
                if isinstance(checked[case], str):
                    refused[label, case] = checked[case]
                    continue
                s = samples[label, case]
                s["off"].append(plain[case])
                s["on"].append(checked[case])
                s["ratio"].append(checked[case] / plain[case])
    print(f"checked mode / plain call, medians of {args.rounds} rounds (target <= {TARGET:g}x for an array of 10)")
    for case, targeted in CASES:
        for label, _ in sides:
            if (label, case) in refused:
                print(f"{case:<40} {label:<3}  checked mode refuses the call: {refused[label, case]}")
                continue
            s = samples[label, case]
            ratio = statistics.median(s["ratio"])
            mark = ("  ok" if ratio <= TARGET else "  OVER TARGET") if targeted else ""
            print(f"{case:<40} {label:<3}  plain {1e6 * statistics.median(s['off']):7.2f} us  "
                  f"checked {1e6 * statistics.median(s['on']):8.2f} us  {ratio:6.1f}x{mark}")


if __name__ == "__main__":
    main()
