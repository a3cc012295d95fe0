"""Misspelt words of fixed sets: each line marked `# mistake` must be flagged by the type checkers,
and no other line."""
from kelvane.core.chiller_loop import TranscriticalCycle
from kelvane.core.heat_transfer import BoundaryCondition
from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain
from kelvane.core.stefan_front import SafetyCheck
from kelvane.suites.pharma.lyophilization.desorption_stage import moisture_to_water_activity
from kelvane.suites.pharma.lyophilization.structure import ice_crystal_size_from_nucleation
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput, Window
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
from kelvane.suites.thermal.heatpump.borehole_field import load_ground_properties


def mistakes(domain: RectangularDomain, sorption: dict[str, float]) -> None:
    Window(orientation="South")  # mistake: 'N', 'S', 'E', 'W' or an azimuth
    BC2D(type_x="dirichelt", value_x=20.0)  # mistake
    HeatTransferSolver2D(domain, method="crank-nicholson")  # mistake: 'crank_nicolson'
    load_ground_properties("Granite")  # mistake: 'granite'
    TranscriticalCycle().solve(-5.0, 35.0, pressure_method="Liao")  # mistake: 'liao'
    BuildingHVACInput(fresh_air_unit="per_m2")  # mistake: 'per_area'
    FurnaceDesignInput(wall_geometry="round")  # mistake: 'cylindrical'
    ice_crystal_size_from_nucleation(-10.0, model="nakagava")  # mistake
    moisture_to_water_activity(0.05, sorption, model="GAB")  # mistake: 'gab'
    BoundaryCondition("robin", 10.0)  # mistake
    SafetyCheck("collapse", lambda T, t, x: True, "fatal", "collapse")  # mistake: 'abort'
