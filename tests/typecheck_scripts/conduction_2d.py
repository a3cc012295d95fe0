"""Cooling of a food slab on a 2-D grid, and the linear thermal transmittance of a wall with a steel stud."""
from typing import Any

import numpy as np
import pandas as pd
from numpy.typing import NDArray

from kelvane.core.fem_thermal_2d import JunctionLoss2D, PsiResult
from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain, Solution2D

slab = RectangularDomain(Lx=0.04, Ly=0.02, nx=12, ny=8)
solver = HeatTransferSolver2D(slab, k=0.5, rho=1050.0, cp=3600.0)
start: NDArray[np.float64] = np.full((slab.nx, slab.ny), 20.0)
chiller = BC2D(type_x="convection", type_y="convection", value_x=25.0, value_y=25.0, T_inf_x=2.0, T_inf_y=2.0)
t_span: list[float] = [0.0, 600.0]
cooled: Solution2D = solver.solve(start, chiller, t_span, dt=30.0)
print(f"after {cooled.t[-1]:.0f} s: centre {cooled.T_center[-1]:.1f} °C, corner {cooled.T_corner[-1]:.1f} °C")
implicit = HeatTransferSolver2D(slab, k=0.5, rho=1050.0, cp=3600.0, method="implicit")
held = BC2D(type_x="dirichlet", type_y="neumann", value_x=2.0, value_y=0.0)
uniform = [[20] * slab.ny for _ in range(slab.nx)]
quarter_hour = np.linspace(0.0, 900.0, 2)
chilled: Solution2D = implicit.solve(uniform, held, quarter_hour, dt=60.0)
print(f"iced edge after {chilled.t[-1]:.0f} s: centre {chilled.T_center[-1]:.1f} °C")
first_minute = np.arange(0, 120, 60)  # whole seconds: an int array (0, 60)
brief: Solution2D = solver.solve(start, chiller, t_span=first_minute, dt=10.0)
print(f"after the first minute: centre {brief.T_center[-1]:.1f} °C")
shift = pd.Series([0.0, 300.0], index=["start", "end"])  # a span from a log, by its labels
logged: Solution2D = solver.solve(start, chiller, shift, dt=30.0)
print(f"over the logged span: {logged.n_steps} steps")

layers: list[dict[str, Any]] = [{"thickness": 0.1, "material": "insulation"}, {"thickness": 0.02, "material": "board"}]
stud: list[dict[str, Any]] = [{"x0": 0.45, "x1": 0.55, "y0": 0.0, "y1": 0.1, "material": "steel"}]
geometry: dict[str, Any] = {"wall_layers": layers, "inclusions": stud, "width": 1.0, "nx": 20, "ny": 12}
materials: list[dict[str, Any]] = [
    {"name": "insulation", "k": 0.035}, {"name": "board", "k": 0.25}, {"name": "steel", "k": 50.0},
]
psi: PsiResult = JunctionLoss2D().compute_psi_value(geometry, materials, T_indoor=20.0, T_outdoor=-5.0)
print(f"psi {psi.psi:.3f} W/(m·K)")
