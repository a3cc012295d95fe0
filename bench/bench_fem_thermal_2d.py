"""Psi of a concrete slab through 100 mm EPS on a 200 mm concrete wall, against the same
finite-volume system written with NumPy and scipy.sparse and solved with
splu(permc_spec="MMD_AT_PLUS_A"), and with --old against another build of the package.

One compute_psi_value call per grid (assembly, SimplicialLDLT factor and solve); the SciPy side
assembles with NumPy, factors and solves. Both give the same Psi (within 1e-9 relative).
Targets: 40 x 40 under 5 ms, 200 x 200 under 0.4 s, 400 x 400 under 3 s. Prints median wall
times and the speed-up over SciPy, which the loop alignment of the solver holds steady however
the linker places its code.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_fem_thermal_2d.py [--old OLD_STAGE] [--rounds 5]
"""
import argparse
import time

import _sides

MATERIALS = [{"name": "concrete", "k": 2.3}, {"name": "eps", "k": 0.035}]
K = {m["name"]: m["k"] for m in MATERIALS}
LAYERS = [(0.2, "concrete"), (0.1, "eps")]
INCLUSION = (0.4, 0.6, 0.0, 0.3, "concrete")  # x0, x1, y0, y1, material
WIDTH, T_IN, T_OUT, H_IN, H_OUT = 1.0, 20.0, 0.0, 1.0 / 0.13, 25.0
# (grid, calls per sample, wall-time target in s)
GRIDS = [(40, 50, 5e-3), (200, 7, 0.4), (400, 2, 3.0)]


def slab(n):
    x0, x1, y0, y1, mat = INCLUSION
    return {"width": WIDTH, "nx": n, "ny": n,
            "wall_layers": [{"thickness": d, "material": m} for d, m in LAYERS],
            "inclusions": [{"x0": x0, "x1": x1, "y0": y0, "y1": y1, "material": mat}]}


def rows_per_layer(n):
    """The section's rows per layer: shares by thickness, the largest remainder first."""
    total = sum(d for d, _ in LAYERS)
    quota = [n * d / total for d, _ in LAYERS]
    rows = [max(1, int(q)) for q in quota]
    while sum(rows) < n:
        rows[max(range(len(rows)), key=lambda i: (quota[i] - rows[i], -i))] += 1
    return rows


def scipy_psi(n):
    """Psi as a user writes it with NumPy and scipy.sparse: cell-centred finite volumes, the
    excess over the outdoor air as unknowns, one splu factorisation and solve."""
    import numpy as np
    import scipy.sparse as sp
    import scipy.sparse.linalg as spla
    rows = rows_per_layer(n)
    dy = np.concatenate([np.full(r, d / r) for r, (d, _) in zip(rows, LAYERS)])
    yc = np.concatenate([[0.0], np.cumsum(dy)[:-1]]) + dy / 2
    dx = WIDTH / n
    xc = (np.arange(n) + 0.5) * dx
    k = np.repeat([K[m] for _, m in LAYERS], rows)[:, None] * np.ones(n)
    x0, x1, y0, y1, mat = INCLUSION
    k[np.ix_((yc >= y0) & (yc <= y1), (xc >= x0) & (xc <= x1))] = K[mat]
    idx = np.arange(n * n).reshape(n, n)
    gx = dy[:, None] / (dx / (2 * k[:, :-1]) + dx / (2 * k[:, 1:]))
    gy = dx / (dy[:-1, None] / (2 * k[:-1]) + dy[1:, None] / (2 * k[1:]))
    g_in = dx / (1 / H_IN + dy[0] / (2 * k[0]))
    g_out = dx / (1 / H_OUT + dy[-1] / (2 * k[-1]))
    diag = np.zeros((n, n))
    diag[:, :-1] += gx
    diag[:, 1:] += gx
    diag[:-1] += gy
    diag[1:] += gy
    diag[0] += g_in
    diag[-1] += g_out
    i = np.concatenate([idx[:, :-1].ravel(), idx[:-1].ravel()])
    j = np.concatenate([idx[:, 1:].ravel(), idx[1:].ravel()])
    g = np.concatenate([gx.ravel(), gy.ravel()])
    A = sp.coo_matrix((np.concatenate([-g, -g, diag.ravel()]),
                       (np.concatenate([i, j, idx.ravel()]), np.concatenate([j, i, idx.ravel()]))),
                      shape=(n * n, n * n)).tocsc()
    dT = T_IN - T_OUT
    rhs = np.zeros(n * n)
    rhs[idx[0]] = g_in * dT
    theta = spla.splu(A, permc_spec="MMD_AT_PLUS_A").solve(rhs)
    q = float(np.sum(g_in * (dT - theta[idx[0]])))
    u_1d = 1.0 / (1 / H_IN + sum(d / K[m] for d, m in LAYERS) + 1 / H_OUT)
    return (q - u_1d * WIDTH * dT) / dT


def measure(kind, n, calls):
    """Seconds of `calls` single Psi computations: kind "kelvane" or "scipy"."""
    if kind == "kelvane":
        from kelvane.core.fem_thermal_2d import JunctionLoss2D
        solver, g = JunctionLoss2D(), slab(n)
        fn = lambda: solver.compute_psi_value(g, MATERIALS, T_IN, T_OUT, H_IN, H_OUT).psi  # noqa: E731
    else:
        fn = lambda: scipy_psi(n)  # noqa: E731
    psi = fn()  # warm-up
    seconds = []
    for _ in range(calls):
        t0 = time.perf_counter()
        fn()
        seconds.append(time.perf_counter() - t0)
    return {"seconds": seconds, "info": {"psi": psi}}


def main():
    ap = argparse.ArgumentParser()
    _sides.add_arguments(ap)
    ap.set_defaults(rounds=5)
    args = ap.parse_args()
    cases = [((kind, n), [kind, n, calls]) for n, calls, _ in GRIDS for kind in ("kelvane", "scipy")]
    samples, info = _sides.compare(args, "bench_fem_thermal_2d", cases)
    print(f"slab section, Psi per call, median wall time of {args.rounds} rounds")
    for n, _, target in GRIDS:
        per_side = samples[("kelvane", n)]
        line = _sides.ratio_line(f"slab {n:3d} x {n:3d}", per_side, width=16)
        new = _sides.median(per_side["new"])
        scipy_s = _sides.median([x for side in samples[("scipy", n)].values() for x in side])
        psi, psi_scipy = info[("kelvane", n)]["new"]["psi"], info[("scipy", n)]["new"]["psi"]
        assert abs(psi - psi_scipy) <= 1e-9 * abs(psi_scipy), (psi, psi_scipy)
        print(line + f"  (target {target * 1e3:.0f} ms)  scipy {scipy_s * 1e3:9.2f} ms  "
                     f"new is {scipy_s / new:5.2f}x faster  psi {psi:.4f} W/(m·K)")


if __name__ == "__main__":
    main()
