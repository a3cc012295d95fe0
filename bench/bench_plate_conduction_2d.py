"""Two-dimensional conduction: implicit and Crank-Nicolson steps on square quarter grids of 50 to
2000 points a side (h 250 W/(m2 K) toward 121.1 C on both faces, from 20 C), by the package's fast
path (the step in the eigenbases of the two 1-D operators), by its general sparse solve (the fast
path off), and as a user writes them with scipy.sparse: the face rows replaced by their equations,
one splu factorisation, one solve per step, clipped. Up to 400 x 400 splu orders the system with
permc_spec="MMD_AT_PLUS_A"; above, with its default COLAMD, which orders and factors those grids
several times faster (7 s against 44 s at 800 x 800) with less fill.

For every grid and method: the median wall time of a whole run (setup included) per step, how it
grows from the grid half as fine (4x the nodes, as many steps), the fast path's share of it spent
on the eigenbases and whole-field transforms (of the last round), the speed-ups over SciPy, the
memory each solve holds across steps (fast path: the two eigenbases, (nx-1)^2 + (ny-1)^2 doubles,
and four inner fields; general solve: the symmetric system and its LDL^T factors; SciPy: the L and
U factors), and the largest differences of the final fields. The rounds alternate the three
solves, in one process per package stage. With --old (the package stage of another build, e.g.
one of main) that build's default solve runs beside them too, and its final fields must agree
within 1e-9 K.

Grids above 400 x 400 run a few steps (--huge-steps) in fewer rounds (--huge-rounds): there the
run is mostly its set-up, the eigenbases or the factorisation. SciPy runs up to --scipy-max points
a side: at 1000 x 1000 its factorisation peaks near 4 GB, and at 2000 x 2000 it did not finish
within 12 GB.

Goal: 1000 implicit steps at 100 x 100 and at 200 x 200 take the fast path at least 2.5 times
less time than SciPy's factor-once substitution, median of 5 alternating rounds, final fields
within 1e-9 K of the general solve's and SciPy's.

Path choice (--choice, grids nx x ny x steps): where the operator separates, a run takes the path
estimated to cost less, the fast path (its set-up grows as the squares and cubes of the axes' point
counts) or the general solve (its factorisation and a substitution a step). For each grid: the
default solve against the two paths forced (fast_path True and False), implicit steps, medians of
--choice-rounds alternating rounds. Goal: at 1500 x 30 and 4096 x 70 (5 steps) and 400 x 400 (2
steps) the default solve takes at most 1.3x the time of the faster forced path.

Memory (--memory, grid sizes): the peak resident memory of one interpreter that builds the solver
and its field and runs 2 implicit steps by the default solve, against what it held before the
solve; each run in a fresh interpreter (the old build's beside it with --old). Goal: a 2000 x 2000
solve peaks at 800 MB at most.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_plate_conduction_2d.py \\
        [--old OLD_STAGE] [--rounds 5] [--sizes 50 100 200 400 800 1000 2000] [--steps 1000] \\
        [--large-steps 100] [--huge-steps 2] [--huge-rounds 3] [--scipy-max 1000] \\
        [--methods implicit crank_nicolson] [--memory 2000] [--choice 1500x30x5 4096x70x5 400x400x2] \\
        [--choice-rounds 9]
"""
import argparse
import inspect
import json
import os
import subprocess
import sys
import time

import _sides

K, RHO, CP, H, T_INF = 0.6, 1050.0, 3600.0, 250.0, 121.1
DT = 1.0
TARGET_SPEED_UP = 2.5  # fast path over SciPy, implicit
GOAL_SIZES = (100, 200)
AGREEMENT_K = 1e-9
METHODS = ("implicit", "crank_nicolson")
SOLVES = ("fast", "general", "scipy")
LARGE, HUGE = 200, 400  # grids above these sizes take --large-steps and --huge-steps
MEMORY_GOAL_MB, MEMORY_GOAL_SIZE = 800.0, 2000
CHOICE_GOAL = 1.3  # the default solve over the faster forced path
CHOICE_CASES = ("1500x30x5", "4096x70x5", "400x400x2")
PATHS = {"default": {}, "fast": {"fast_path": True}, "general": {"fast_path": False}}

PEAK_SCRIPT = """
import resource, sys
import numpy as np
from kelvane.core import plate_conduction_2d as pc
n = int(sys.argv[1])
solver = pc.HeatTransferSolver2D(pc.RectangularDomain(0.05, 0.03, n, n), k=%r, rho=%r, cp=%r, method="implicit")
T0 = np.full((n, n), 20.0)
bc = pc.BC2D("convection", "convection", %r, %r, %r, %r)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
solver.solve(T0, bc, (0.0, 2.0), 1.0)
print(before / 1024, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


def case(n, method):
    from kelvane.core import plate_conduction_2d as pc
    domain = pc.RectangularDomain(0.05, 0.03, n, n)
    solver = pc.HeatTransferSolver2D(domain, k=K, rho=RHO, cp=CP, method=method)
    return pc, domain, solver


def measure(kind, method, n, steps):
    """Seconds of one run: kind "fast" or "general" (the package, with its phase timings; a build
    without the fast path runs its default solve for both) or "scipy"."""
    import numpy as np
    pc, domain, solver = case(n, method)
    T0 = np.full((n, n), 20.0)
    start = time.perf_counter()
    if kind == "scipy":
        T, held = scipy_steps(solver, domain, T0, method, steps)
        info = {"held_bytes": held}
    else:
        bc = pc.BC2D("convection", "convection", H, H, T_INF, T_INF)
        kw = {"fast_path": kind == "fast"} if "fast_path" in inspect.signature(pc._solve_profiled).parameters else {}
        sol, tm = pc._solve_profiled(solver, T0, bc, (0.0, steps * DT), DT, **kw)
        assert sol.n_steps == steps
        T = sol.T_final.ravel(order="F")
        info = {"timings": dict(tm)}
    wall = time.perf_counter() - start
    info["T"] = T.tolist()
    return {"seconds": [wall], "info": info}


def measure_path(path, nx, ny, steps):
    """Seconds of one implicit run of `steps` steps on an nx x ny grid by the default solve or with
    the path forced, and which path it took."""
    import numpy as np
    from kelvane.core import plate_conduction_2d as pc
    solver = pc.HeatTransferSolver2D(pc.RectangularDomain(0.05, 0.03, nx, ny), k=K, rho=RHO, cp=CP,
                                     method="implicit")
    bc = pc.BC2D("convection", "convection", H, H, T_INF, T_INF)
    T0 = np.full((nx, ny), 20.0)
    start = time.perf_counter()
    sol, tm = pc._solve_profiled(solver, T0, bc, (0.0, steps * DT), DT, **PATHS[path])
    wall = time.perf_counter() - start
    return {"seconds": [wall], "info": {"fast_steps": tm["fast_steps"]}}


def peak_memory(stage, n):
    """(MB held before the solve, peak MB) of a default n x n solve in a fresh interpreter."""
    env = dict(os.environ, PYTHONPATH=stage, OPENBLAS_NUM_THREADS="1")
    script = PEAK_SCRIPT % (K, RHO, CP, H, H, T_INF, T_INF)
    out = subprocess.run([sys.executable, "-c", script, str(n)], env=env, capture_output=True, text=True, check=True)
    return tuple(float(v) for v in out.stdout.split())


def scipy_steps(solver, domain, T0, method, steps):
    """The run as a user writes it with scipy.sparse, and the bytes of its LU factors."""
    import numpy as np
    import scipy.sparse as sp
    import scipy.sparse.linalg as spla
    theta = 1.0 if method == "implicit" else 0.5
    nx, ny = domain.nx, domain.ny
    N = nx * ny
    A = solver._A.tocsr()
    D = (K / (RHO * CP)) * A
    L = (sp.identity(N, format="csr") - (DT * theta) * D).tolil()
    R = (sp.identity(N, format="csr") + (DT * (1.0 - theta)) * D).tocsr()
    faces = [(j * nx + nx - 1, j * nx + nx - 2, domain.dx) for j in range(ny)]
    faces += [((ny - 1) * nx + i, (ny - 2) * nx + i, domain.dy) for i in range(nx)]
    face_rhs = {}
    for node, inner, delta in faces:  # the corner ends with the y-face row
        c = K / delta
        L.rows[node], L.data[node] = [], []
        L[node, node] = 1.0
        L[node, inner] = -c / (c + H)
        face_rhs[node] = H * T_INF / (c + H)
    lu = spla.splu(L.tocsc(), permc_spec="MMD_AT_PLUS_A" if nx <= HUGE else "COLAMD")
    nodes = np.array(list(face_rhs))
    values = np.array(list(face_rhs.values()))
    T = T0.ravel(order="F").copy()
    for _ in range(steps):
        rhs = T.copy() if theta == 1.0 else R @ T
        rhs[nodes] = values
        T = np.clip(lu.solve(rhs), -200.0, 500.0)
    return T, 12.0 * (lu.L.nnz + lu.U.nnz)


def main():
    ap = argparse.ArgumentParser()
    _sides.add_arguments(ap)
    ap.add_argument("--sizes", type=int, nargs="+", default=[50, 100, 200, 400, 800, 1000, 2000],
                    help="grid points per axis")
    ap.add_argument("--steps", type=int, default=1000)
    ap.add_argument("--large-steps", type=int, default=100,
                    help=f"steps on grids above {LARGE} x {LARGE} (the general and SciPy solves are slow there)")
    ap.add_argument("--huge-steps", type=int, default=2, help=f"steps on grids above {HUGE} x {HUGE}")
    ap.add_argument("--huge-rounds", type=int, default=3, help=f"rounds on grids above {HUGE} x {HUGE}")
    ap.add_argument("--scipy-max", type=int, default=1000, help="largest grid (points a side) SciPy runs on")
    ap.add_argument("--methods", nargs="+", default=list(METHODS), choices=METHODS)
    ap.add_argument("--choice", nargs="*", default=list(CHOICE_CASES),
                    help="grids and step counts nx x ny x steps for the path choice; none to skip")
    ap.add_argument("--choice-rounds", type=int, default=9, help="alternating rounds of the path choice")
    ap.add_argument("--memory", type=int, nargs="*", default=[MEMORY_GOAL_SIZE],
                    help="grids (points a side) whose peak memory is measured; none to skip")
    ap.set_defaults(rounds=5)
    args = ap.parse_args()
    steps_of = {n: args.steps if n <= LARGE else args.large_steps if n <= HUGE else args.huge_steps
                for n in args.sizes}
    kinds_of = {n: [k for k in SOLVES if k != "scipy" or n <= args.scipy_max] for n in args.sizes}
    samples, info = {}, {}
    for huge in (False, True):
        cases = [((kind, method, n), [kind, method, n, steps_of[n]])
                 for method in args.methods for n in args.sizes if (n > HUGE) == huge for kind in kinds_of[n]]
        if cases:
            group = argparse.Namespace(**dict(vars(args), rounds=args.huge_rounds if huge else args.rounds))
            s, i = _sides.compare(group, "bench_plate_conduction_2d", cases)
            samples.update(s)
            info.update(i)

    import numpy as np
    print(f"quarter grids n x n, dt {DT} s, convection on both faces (h {H} W/(m2 K) toward {T_INF} C), from 20 C; "
          f"medians of {args.rounds} alternating rounds ({args.huge_rounds} above {HUGE} x {HUGE}); per step = whole "
          f"run (setup included) / steps; growth = per-step time over that of the grid half as fine (4x the nodes); "
          f"held = memory kept across steps (MB); - = not run. The machine is shared: figures move from run to run.")
    goal = []
    for method in args.methods:
        print(f"\n{method}")
        head = (f"{'grid':>11} {'steps':>5}  {'fast ms/step':>19} {'of it set-up':>12}  {'general ms/step':>19}  "
                f"{'scipy ms/step':>19}  {'scipy/fast':>10} {'scipy/general':>13}  {'held fast/general/scipy MB':>27}  "
                f"{'|fast-general| K':>16} {'|fast-scipy| K':>14}")
        if args.old:
            head += f"  {'old ms/step':>11} {'old/fast':>8}"
        print(head)
        previous = {}
        for n in args.sizes:
            steps, kinds = steps_of[n], kinds_of[n]
            per_step, cells = {}, {}
            for kind in kinds:
                per_step[kind] = _sides.median(samples[(kind, method, n)]["new"]) / steps
                growth = (f"(x{per_step[kind] / previous[kind]:4.1f})"
                          if kind in previous and 2 * previous["n"] == n and previous["steps"] == steps else "")
                cells[kind] = f"{1e3 * per_step[kind]:11.4f} {growth:>7}"
            new = {kind: info[(kind, method, n)]["new"] for kind in kinds}
            T = {kind: np.array(new[kind]["T"]) for kind in kinds}
            held = [new["fast"]["timings"]["fast_bytes"], new["general"]["timings"]["general_bytes"]]
            d_general = np.max(np.abs(T["fast"] - T["general"]))
            # the eigenbases and the whole-field transforms (at the start and the end), per step
            setup = new["fast"]["timings"].get("transform_s", 0.0) / steps
            if "scipy" in kinds:
                held.append(new["scipy"]["held_bytes"])
                d_scipy = np.max(np.abs(T["fast"] - T["scipy"]))
                ratio = per_step["scipy"] / per_step["fast"]
                scipy_cells = (f"{cells['scipy']}  {ratio:9.2f}x {per_step['scipy'] / per_step['general']:12.2f}x",
                               f"{d_scipy:14.1e}")
            else:
                d_scipy, ratio = 0.0, float("nan")
                scipy_cells = (f"{'-':>19}  {'-':>10} {'-':>13}", f"{'-':>14}")
            held_text = "/".join(f"{b / 1e6:.2f}" for b in held) + ("" if "scipy" in kinds else "/-")
            line = (f"{n:>5} x {n:<5}{steps:>5}  {cells['fast']} {1e3 * setup:12.4f}  {cells['general']}  "
                    f"{scipy_cells[0]}  {held_text:>27}  {d_general:16.1e} {scipy_cells[1]}")
            if args.old:
                old = _sides.median(samples[("fast", method, n)]["old"]) / steps
                d_old = np.max(np.abs(T["fast"] - np.array(info[("fast", method, n)]["old"]["T"])))
                line += f"  {1e3 * old:11.4f} {old / per_step['fast']:7.2f}x"
                assert d_old <= AGREEMENT_K, f"{method} {n} x {n}: |new - old| {d_old:.2e} K"
            print(line)
            previous = dict(per_step, n=n, steps=steps)
            if method == "implicit" and n in GOAL_SIZES and steps == 1000:
                goal.append((n, ratio, max(d_general, d_scipy)))
    if args.choice:
        shapes = [tuple(int(v) for v in c.split("x")) for c in args.choice]
        cases = [((path, shape), [path, *shape]) for shape in shapes for path in PATHS]
        group = argparse.Namespace(**dict(vars(args), rounds=args.choice_rounds))
        s, i = _sides.compare(group, "bench_plate_conduction_2d", cases, measure="measure_path")
        print(f"\npath choice, implicit steps: medians of {args.choice_rounds} alternating rounds, ms; the path the "
              f"default took; default over the faster forced path")
        met = True
        for shape in shapes:
            ms = {path: 1e3 * _sides.median(s[(path, shape)]["new"]) for path in PATHS}
            took = "fast" if i[("default", shape)]["new"]["fast_steps"] else "general"
            ratio = ms["default"] / min(ms["fast"], ms["general"])
            line = (f"{shape[0]:>5} x {shape[1]:<5}{shape[2]:>5} steps  default {ms['default']:9.1f} ({took:>7})  "
                    f"fast {ms['fast']:9.1f}  general {ms['general']:9.1f}  default/faster {ratio:5.2f}x")
            if args.old:
                old = 1e3 * _sides.median(s[("default", shape)]["old"])
                line += f"  old default {old:9.1f}  old/new {old / ms['default']:5.2f}x"
            print(line)
            met = met and ratio <= CHOICE_GOAL
        if set(CHOICE_CASES) <= set(args.choice):
            print(f"goal: the default solve at most {CHOICE_GOAL}x the faster forced path at "
                  f"{', '.join(CHOICE_CASES)}: {'met' if met else 'NOT met'}")
    if args.memory:
        stages = [("new", _sides.new_stage())] + ([("old", os.path.abspath(args.old))] if args.old else [])
        print(f"\npeak memory of a default solve (2 implicit steps), each in a fresh interpreter: held before the "
              f"solve / peak, MB")
        for n in args.memory:
            figures = {label: peak_memory(stage, n) for label, stage in stages}
            print(f"{n:>5} x {n:<5}  " + "  ".join(f"{label} {before:7.0f} / {peak:7.0f}"
                                                  for label, (before, peak) in figures.items()))
            if n == MEMORY_GOAL_SIZE:
                peak = figures["new"][1]
                print(f"goal: a {n} x {n} solve peaks at <= {MEMORY_GOAL_MB:.0f} MB: {peak:.0f} MB: "
                      f"{'met' if peak <= MEMORY_GOAL_MB else 'NOT met'}")
    if goal:
        met = all(r >= TARGET_SPEED_UP and d <= AGREEMENT_K for _, r, d in goal)
        figures = ", ".join(f"{n} x {n} {r:.1f}x (fields within {d:.1e} K)" for n, r, d in goal)
        print(f"\ngoal: 1000 implicit steps, fast path >= {TARGET_SPEED_UP}x less time than SciPy's factor-once "
              f"substitution, fields within {AGREEMENT_K:g} K: {figures}: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
