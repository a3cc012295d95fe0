"""Psi of a concrete slab through 100 mm EPS on a 200 mm concrete wall.

One compute_psi_value call per grid (assembly, SimplicialLDLT factor and solve).
Targets: 40 x 40 under 5 ms, 200 x 200 under 0.4 s, 400 x 400 under 3 s.
Prints median wall times.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_fem_thermal_2d.py
"""

from kelvane.core.fem_thermal_2d import JunctionLoss2D
from _timing import median_time

MATERIALS = [{"name": "concrete", "k": 2.3}, {"name": "eps", "k": 0.035}]


def slab(n):
    return {"width": 1.0, "nx": n, "ny": n,
            "wall_layers": [{"thickness": 0.2, "material": "concrete"}, {"thickness": 0.1, "material": "eps"}],
            "inclusions": [{"x0": 0.4, "x1": 0.6, "y0": 0.0, "y1": 0.3, "material": "concrete"}]}


def main():
    solver = JunctionLoss2D()
    for n, repeats, target in ((40, 50, 5e-3), (200, 7, 0.4), (400, 3, 3.0)):
        g = slab(n)
        t = median_time(lambda: solver.compute_psi_value(g, MATERIALS), repeats)
        psi = solver.compute_psi_value(g, MATERIALS).psi
        print(f"slab {n:3d} x {n:3d}: median {t * 1e3:9.2f} ms (target {target * 1e3:.0f} ms), psi {psi:.4f} W/(m·K)")


if __name__ == "__main__":
    main()
