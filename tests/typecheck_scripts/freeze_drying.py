"""A freeze-drying cycle of a sucrose formulation, its batch energy and its feasible region."""
from kelvane.config.pharma_schemas import LyophilizationInput, LyophilizationResult
from kelvane.suites.pharma.lyophilization.energy import BatchEnergyResult, batch_energy
from kelvane.suites.pharma.lyophilization.feasible_region import FeasibleRegionResult, compute_feasible_region
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel

shelf_programme: list[tuple[float, float]] = [(0.0, -25.0), (600.0, -25.0), (660.0, 20.0)]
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
pressure_range: tuple[float, float, float] = (10.0, 20.0, 10.0)
region: FeasibleRegionResult = compute_feasible_region(design, T_shelf_range=shelf_range, P_range=pressure_range)
safe_points = int(region.feasible.sum())
edge: list[tuple[float, float]] = region.collapse_boundary
print(f"{safe_points} of {region.feasible.size} operating points are safe; collapse edge {edge}")
