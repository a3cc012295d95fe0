"""Two-dimensional conduction: a 100 x 100 quarter grid over 1000 implicit steps, against the same
steps written with scipy.sparse and splu(permc_spec="MMD_AT_PLUS_A"), and with --old against
another build of the package (the final fields must agree within 1e-10 K).

Prints the median wall time of a whole solve and the share of it spent in the linear solves,
with the factors reused (constant properties: one factorisation) and refactorised every step.
Target: with the factors reused, at least 1.3 times as fast as SciPy (its substitution loops
are aligned, so the figure does not move with where the linker places them).

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_plate_conduction_2d.py \\
        [--old OLD_STAGE] [--rounds 3] [--refactor-steps 100]
"""
import argparse
import time

import _sides

K, RHO, CP, H, T_INF = 0.6, 1050.0, 3600.0, 250.0, 121.1
TARGET_SPEED_UP = 1.3  # over SciPy, factors reused


def case(n):
    from kelvane.core import plate_conduction_2d as pc
    domain = pc.RectangularDomain(0.05, 0.03, n, n)
    solver = pc.HeatTransferSolver2D(domain, k=K, rho=RHO, cp=CP, method="implicit")
    return pc, domain, solver


def measure(kind, n, steps, reuse=True):
    """Seconds of one solve: kind "kelvane" (with the phase timings) or "scipy"."""
    import numpy as np
    pc, domain, solver = case(n)
    T0 = np.full((n, n), 20.0)
    dt = 1.0
    if kind == "kelvane":
        bc = pc.BC2D("convection", "convection", H, H, T_INF, T_INF)
        start = time.perf_counter()
        sol, tm = pc._solve_profiled(solver, T0, bc, (0.0, steps * dt), dt, reuse_factorization=reuse)
        wall = time.perf_counter() - start
        assert sol.n_steps == steps
        return {"seconds": [wall], "info": {"timings": dict(tm), "T": sol.T_final.ravel(order="F").tolist()}}
    start = time.perf_counter()
    T = scipy_steps(solver, domain, T0, dt, steps)
    wall = time.perf_counter() - start
    return {"seconds": [wall], "info": {"T": T.tolist()}}


def scipy_steps(solver, domain, T0, dt, steps):
    """The same implicit steps as a user writes them with scipy.sparse: the face rows replaced
    by the convection equations, one splu factorisation, one solve per step (clipped)."""
    import numpy as np
    import scipy.sparse as sp
    import scipy.sparse.linalg as spla
    nx, ny = domain.nx, domain.ny
    N = nx * ny
    A = solver._A.tocsr()
    L = (sp.identity(N, format="csr") - (dt * K / (RHO * CP)) * A).tolil()
    faces = [(j * nx + nx - 1, j * nx + nx - 2, domain.dx) for j in range(ny)]
    faces += [((ny - 1) * nx + i, (ny - 2) * nx + i, domain.dy) for i in range(nx)]
    face_rhs = []
    for node, inner, delta in faces:  # the corner ends with the y-face row
        c = K / delta
        L.rows[node], L.data[node] = [], []
        L[node, node] = 1.0
        L[node, inner] = -c / (c + H)
        face_rhs.append((node, H * T_INF / (c + H)))
    lu = spla.splu(L.tocsc(), permc_spec="MMD_AT_PLUS_A")
    nodes = np.array([f[0] for f in face_rhs])
    values = np.array([f[1] for f in face_rhs])
    T = T0.ravel(order="F").copy()
    for _ in range(steps):
        rhs = T.copy()
        rhs[nodes] = values
        T = np.clip(lu.solve(rhs), -200.0, 500.0)
    return T


def report(label, per_side, info, steps):
    line = _sides.ratio_line(label, per_side, unit=1.0, unit_name="s", width=34)
    tm = info["new"].get("timings")
    if tm:
        wall = _sides.median(per_side["new"])
        linear = tm["factorize_s"] + tm["solve_s"]
        line += (f"  (new: {1e3 * wall / steps:.3f} ms/step, linear solve {100 * linear / wall:.0f} %, "
                 f"factorise {tm['factorize_s']:.3f} s x{tm['factorizations']}, substitute {tm['solve_s']:.3f} s, "
                 f"assembly {tm['assemble_s']:.3f} s)")
    print(line)


def main():
    ap = argparse.ArgumentParser()
    _sides.add_arguments(ap)
    ap.add_argument("--n", type=int, default=100, help="grid points per axis")
    ap.add_argument("--steps", type=int, default=1000)
    ap.add_argument("--refactor-steps", type=int, default=100,
                    help="steps of the run that refactorises every step (it is slow)")
    ap.set_defaults(rounds=3)
    args = ap.parse_args()
    cases = [("reused", ["kelvane", args.n, args.steps, True]),
             ("scipy", ["scipy", args.n, args.steps]),
             ("refactorised", ["kelvane", args.n, args.refactor_steps, False])]
    # The user's SciPy version runs in the children too, between the package's solves.
    samples, info = _sides.compare(args, "bench_plate_conduction_2d", cases)
    import numpy as np
    scipy_s = [x for side in samples["scipy"].values() for x in side]
    T_scipy = np.array(info["scipy"]["new"]["T"])
    print(f"grid {args.n} x {args.n} ({args.n * args.n} nodes), implicit, dt 1.0 s, convection on both faces; "
          f"median wall time of {args.rounds} rounds")
    report(f"reused factorisation, {args.steps} steps", samples["reused"], info["reused"], args.steps)
    report(f"refactorised, {args.refactor_steps} steps", samples["refactorised"], info["refactorised"],
           args.refactor_steps)
    new = _sides.median(samples["reused"]["new"])
    print(f"{'scipy splu MMD_AT_PLUS_A, ' + str(args.steps) + ' steps':<34} {_sides.median(scipy_s):9.3f} s  "
          f"new is {_sides.median(scipy_s) / new:5.2f}x faster (target {TARGET_SPEED_UP:.1f}x)")
    T_new = np.array(info["reused"]["new"]["T"])
    print(f"largest |new - scipy| {np.max(np.abs(T_new - T_scipy)):.2e} K", end="")
    if "old" in info["reused"]:
        d = np.max(np.abs(T_new - np.array(info["reused"]["old"]["T"])))
        print(f", largest |new - old| {d:.2e} K")
        assert d <= 1e-10
    else:
        print()


if __name__ == "__main__":
    main()
