"""A freeze-drying cycle of a sucrose formulation, its batch energy and its feasible region, the vial heat
transfer over the chamber pressures, the shelf heat transfer calibrated back from the cycle, the vapour
pressure over ice at the front temperatures, and the spread of the shelf heat transfer drawn for a
robust scan."""
import numpy as np
import pandas as pd
from numpy.typing import NDArray

from kelvane.analysis.uncertainty import Distribution
from kelvane.core.phase_equilibrium import PhaseEquilibrium

from kelvane.config.pharma_schemas import LyophilizationInput, LyophilizationResult
from kelvane.suites.pharma.lyophilization.calibration import CalibrationResult, calibrate, synthetic_observations
from kelvane.suites.pharma.lyophilization.energy import BatchEnergyResult, batch_energy
from kelvane.suites.pharma.lyophilization.feasible_region import FeasibleRegionResult, compute_feasible_region
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel, vial_heat_transfer_coefficient

shelf_programme = [(0, -25), (600, -25), (660, 20)]
pressure_programme: list[tuple[float, float]] = [(0.0, 10.0)]
design = LyophilizationInput(shelf_temperature_profile=shelf_programme, chamber_pressure_profile=pressure_programme,
                             n_nodes=10, initial_bound_water=0.0, freeze_recipe=None)
result: LyophilizationResult = LyophilizationModel(design).run()
hours: float = result.primary_drying_end_time / 3600.0
energy: BatchEnergyResult = batch_energy(result, design)
kwh: dict[str, float] = energy.to_dict()
print(f"primary drying {hours:.1f} h, max product {result.max_product_temperature:.1f} °C, "
      f"{kwh['E_total_kWh']:.1f} kWh")

shelf_range: list[float] = [-30.0, -20.0, 10.0]
settings = pd.DataFrame({"name": ["T_step", "P_start", "P_stop", "P_step"], "value": [10.0, 10.0, 20.0, 10.0]})
pressure_range = settings["value"][settings["name"].str.startswith("P_")]  # index 1, 2, 3
region: FeasibleRegionResult = compute_feasible_region(design, T_shelf_range=shelf_range, P_range=pressure_range)
safe_points = int(region.feasible.sum())
edge: list[tuple[float, float]] = region.collapse_boundary
print(f"{safe_points} of {region.feasible.size} operating points are safe; collapse edge {edge}")

pressures = [5, 10, 20]
kv = vial_heat_transfer_coefficient(design.h_shelf, design.kv_scale, design.contact_fraction, design.gap_distance,
                                    pressures)
print(f"Kv at {pressures} Pa: {kv} W/(m²·K)")

observations = synthetic_observations(design, n_points=5)
bounds = {"h_shelf": (10, 45)}
fit: CalibrationResult = calibrate(observations, design, bounds)
print(f"calibrated h_shelf {fit.best_params['h_shelf']:.1f} W/(m²·K)")

p_front: float = PhaseEquilibrium.ice_saturation_pressure(-20.0)
front_temperatures = np.array([-40.0, -30.0])
p_profile: NDArray[np.float64] = PhaseEquilibrium.ice_saturation_pressure(front_temperatures)
T_back: float = PhaseEquilibrium.ice_temperature_from_pressure(p_front)
print(f"ice at -20 °C: {p_front:.3f} Pa (back to {T_back:.6f} °C); at -40, -30 °C: {p_profile[0]:.4f}, "
      f"{p_profile[1]:.4f} Pa")

h_spread = Distribution.normal(20.0, 2.0, low=15.0, high=25.0)
h_median: float = h_spread.ppf(0.5)
h_draws: NDArray[np.float64] = h_spread.sample(200, seed=1)
print(f"h_shelf median {h_median:.6f}, {h_draws.size} draws in [{h_draws.min():.2f}, {h_draws.max():.2f}]")
