"""Wall time of the default feasible-region scan (81 shelf temperatures x 51 chamber pressures,
4131 coarse model runs), serially and with 2, 4 and 8 worker processes, the pool's efficiency
(serial time / (workers x pooled time)), and the parent's own cost of a pooled scan whose
worker does nothing; with --old, side by side against another build. Every pooled mask must
equal the serial one, and with --old the new masks must equal the old ones.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_feasible_region.py \\
        [--old OLD_STAGE] [--rounds 3] [--workers 2 4 8] [--step 0.5]
"""
import argparse
import time

import _sides


def _noop(*args):
    """A worker that does nothing (the pool's own cost)."""
    return {"collapse": 0, "meltback": 0, "condenser_overload": 0, "choked_flow": 0}


def measure(kind, workers, step):
    """Seconds of one scan: kind "scan" (workers 0 = serial) or "noop" (a pooled no-op worker)."""
    from kelvane.config.pharma_schemas import LyophilizationInput
    from kelvane.suites.pharma.lyophilization import feasible_region as fr
    saved = {}
    if kind == "noop":
        for name in ("_worker_region_task", "_worker_region_point"):
            if hasattr(fr, name):
                saved[name] = getattr(fr, name)
                setattr(fr, name, _noop)
    try:
        t0 = time.perf_counter()
        res = fr.compute_feasible_region(LyophilizationInput(), T_shelf_range=(-40.0, 0.0, step),
                                         P_range=(5.0, 30.0, step), parallel=workers)
        seconds = time.perf_counter() - t0
    finally:
        for name, fn in saved.items():
            setattr(fr, name, fn)
    mask = "".join("1" if v else "0" for v in res.feasible.ravel())
    return {"seconds": [seconds], "info": {"mask": mask, "runs": res.metadata["n_runs"],
                                           "fraction": res.metadata["feasible_fraction"]}}


def main():
    ap = argparse.ArgumentParser()
    _sides.add_arguments(ap)
    ap.add_argument("--workers", type=int, nargs="+", default=[2, 4, 8])
    ap.add_argument("--step", type=float, default=0.5, help="grid step of both axes (0.5: the default scan)")
    ap.set_defaults(rounds=3)
    args = ap.parse_args()
    cases = [(("scan", 0), ["scan", 0, args.step])]
    cases += [(("scan", w), ["scan", w, args.step]) for w in args.workers]
    cases += [(("noop", w), ["noop", w, args.step]) for w in [max(args.workers)]]
    samples, info = _sides.compare(args, "bench_feasible_region", [(str(k), a) for k, a in cases])
    first = info[str(cases[0][0])]["new"]
    print(f"feasible-region scan, {first['runs']} runs, feasible fraction {first['fraction']:.4f}; "
          f"median wall time")
    serial = samples[str(("scan", 0))]
    for key, _ in cases:
        kind, w = key
        per_side = samples[str(key)]
        label = "serial" if w == 0 else (f"{w} workers" if kind == "scan" else f"no-op worker, {w} workers")
        line = _sides.ratio_line(label, per_side, unit=1.0, unit_name="s", width=28)
        if kind == "scan" and w:
            eff = {side: _sides.median(serial[side]) / (w * _sides.median(per_side[side])) for side in per_side}
            line += "  efficiency " + ", ".join(f"{side} {100 * e:.0f} %" for side, e in eff.items())
        print(line)
        if kind == "scan":
            for side, figures in info[str(key)].items():
                assert figures["mask"] == info[str(cases[0][0])][side]["mask"], (side, key)
                if "old" in info[str(key)]:
                    assert figures["mask"] == info[str(key)]["old"]["mask"], key
    print("every pooled mask equals the serial one" + (", new masks equal the old ones" if args.old else ""))


if __name__ == "__main__":
    main()
