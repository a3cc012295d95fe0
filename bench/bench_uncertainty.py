"""Throughput of the vectorised quantile, distribution function and density of the parameter
distributions on 10^6 values, and with --old against another build of the package.

The ordinary truncated normal is the case the robust feasible-region scan draws from; the far
tail and the intervals narrow against the std (one a small share of it, one far below it) are the
two other regimes of a truncated normal.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_uncertainty.py [--old OLD_STAGE] [--rounds 7]
"""
import argparse
import time

import _sides

N = 1_000_000
CALLS = 5
# (label, normal parameters)
CASES = [
    ("normal", dict(mean=0.0, std=1.0)),
    ("truncated [-1, 2]", dict(mean=0.0, std=1.0, low=-1.0, high=2.0)),
    ("truncated [3, inf)", dict(mean=0.0, std=1.0, low=3.0)),
    ("far tail [38, 40]", dict(mean=0.0, std=1.0, low=38.0, high=40.0)),
    ("narrow [10, 10.002]", dict(mean=10.0, std=1.0, low=10.0, high=10.002)),
    ("narrow, std 1e17 on [20, 30]", dict(mean=25.0, std=1e17, low=20.0, high=30.0)),
]
METHODS = ("ppf", "cdf", "pdf")


def measure(label, method, calls):
    """Seconds of `calls` calls of `method` on N values for the case `label`."""
    import numpy as np
    from kelvane.analysis.uncertainty import Distribution
    d = Distribution.normal(**dict(CASES)[label])
    u = np.random.default_rng(1).random(N)
    x = u if method == "ppf" else d.ppf(u)
    fn = getattr(d, method)
    fn(x)  # warm-up
    seconds = []
    for _ in range(calls):
        t0 = time.perf_counter()
        fn(x)
        seconds.append(time.perf_counter() - t0)
    return {"seconds": seconds}


def main():
    ap = argparse.ArgumentParser()
    _sides.add_arguments(ap)
    args = ap.parse_args()
    cases = [((label, method), [label, method, CALLS]) for label, _ in CASES for method in METHODS]
    samples, _ = _sides.compare(args, "bench_uncertainty", cases)
    print(f"Distribution.normal, {N:,} values per call, median of {args.rounds} rounds x {CALLS} calls")
    for label, _ in CASES:
        for method in METHODS:
            print(_sides.ratio_line(f"{label:<30} {method}", samples[(label, method)], width=36))


if __name__ == "__main__":
    main()
