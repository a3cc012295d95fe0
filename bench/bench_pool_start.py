"""What each start method costs a pooled scan, on the first pool of a process and on later ones.

The pools of the scans and the sensitivity study use the start method the caller set with
multiprocessing.set_start_method; where none is set, they fork while the calling process runs
one thread, and with another thread running (a notebook kernel, a GUI, a web server) use the
fork server (kelvane's own), or spawn where the platform has none. One row for each of these six
ways a pool starts. Each round runs, for each way and scan, one fresh interpreter that starts
`--pools` pooled scans one after another and times each: the first pool of "forkserver"
includes starting the server and loading the worker's module in it once; its later pools fork
from that server. Two scans: a two-point grid on two workers (the start cost itself) and the
main example's scan (231 points on --workers workers). Medians over the rounds; every pooled
mask must equal the serial one.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_pool_start.py \\
        [--rounds 5] [--pools 4] [--workers 8]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

# How a pool comes to start by its method: chosen for the caller ("one thread", "another
# thread", "no fork server"), or set by the caller.
METHODS = {
    "fork, one thread": ("fork", None),
    "forkserver, another thread": ("forkserver", None),
    "spawn, no fork server": ("spawn", None),
    "fork, set by the caller": ("fork", "fork"),
    "forkserver, set": ("forkserver", "forkserver"),
    "spawn, set": ("spawn", "spawn"),
}
SCANS = {
    "2 points, 2 workers": ((-25.0, -20.0, 5.0), (10.0, 11.0, 5.0), 2),
    "example scan, 231 points": ((-40.0, 0.0, 2.0), (5.0, 30.0, 2.5), None),
}


def child(method, scan, pools, workers):
    """Times `pools` pooled scans of kind `scan` in this process, started by `method`."""
    import multiprocessing

    from kelvane.config.pharma_schemas import LyophilizationInput
    from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region

    chosen, set_by_caller = METHODS[method]
    done = threading.Event()
    if set_by_caller:
        multiprocessing.set_start_method(set_by_caller)
    elif chosen != "fork":  # what makes the pools choose the method: another thread running ...
        threading.Thread(target=done.wait, daemon=True).start()
        if chosen == "spawn":  # ... on a platform without a fork server
            multiprocessing.get_all_start_methods = lambda: ["fork", "spawn"]
    t_range, p_range, n = SCANS[scan]
    serial = compute_feasible_region(LyophilizationInput(), t_range, p_range)
    t0 = time.perf_counter()
    compute_feasible_region(LyophilizationInput(), t_range, p_range)
    seconds = {"serial": time.perf_counter() - t0, "pools": []}
    for _ in range(pools):
        t0 = time.perf_counter()
        res = compute_feasible_region(LyophilizationInput(), t_range, p_range, parallel=n or workers)
        seconds["pools"].append(time.perf_counter() - t0)
        assert (res.feasible == serial.feasible).all(), (method, scan)
    done.set()
    print(json.dumps(seconds))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--pools", type=int, default=4, help="pooled scans per process (the first and later ones)")
    ap.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1), help="workers of the example scan")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        method, scan = json.loads(args.child)
        child(method, scan, args.pools, args.workers)
        return
    samples = {(m, s): {"first": [], "later": [], "serial": []} for m in METHODS for s in SCANS}
    cases = [(m, s) for s in SCANS for m in METHODS]
    for r in range(args.rounds):
        for method, scan in cases if r % 2 == 0 else cases[::-1]:
            proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", json.dumps([method, scan]),
                                   "--pools", str(args.pools), "--workers", str(args.workers)],
                                  capture_output=True, text=True, check=True)
            seconds = json.loads(proc.stdout)
            per = samples[(method, scan)]
            per["first"].append(seconds["pools"][0])
            per["later"].extend(seconds["pools"][1:])
            per["serial"].append(seconds["serial"])
    print(f"pooled scans by start method, median of {args.rounds} rounds (later: pools 2 to {args.pools} "
          f"of each process); example scan on {args.workers} workers")
    for scan in SCANS:
        serial = statistics.median(x for m in METHODS for x in samples[(m, scan)]["serial"])
        print(f"{scan}: serial {1e3 * serial:8.1f} ms")
        for method in METHODS:
            per = samples[(method, scan)]
            first, later = statistics.median(per["first"]), statistics.median(per["later"] or [float("nan")])
            print(f"  {method:<27} first pool {1e3 * first:8.1f} ms   later pools {1e3 * later:8.1f} ms")
    print("every pooled mask equals the serial one")


if __name__ == "__main__":
    main()
