"""Calls the runtime refuses or misreads, with arguments held in typed variables: each line marked
`# mistake` must be flagged by the type checkers, and no other line."""
from types import MappingProxyType

import numpy as np
from numpy.typing import NDArray

from kelvane.analysis.uncertainty import Distribution
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.core.rate_laws import compute_F0
from kelvane.core.weather_data import WeatherYear
from kelvane.suites.pharma.lyophilization.calibration import CalibrationData, calibrate, fit_lyo
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
from kelvane.suites.pharma.lyophilization.models import vial_heat_transfer_coefficient
from kelvane.suites.thermal.furnace.fuel_ledger import zonal_uniformity
from kelvane.suites.thermal.heatpump.cop_surface import CopMap


def mistakes(design: LyophilizationInput, data: CalibrationData, cop: NDArray[np.float64],
             spread: Distribution) -> None:
    shelf_range = (-30.0, -10.0)
    compute_feasible_region(design, T_shelf_range=shelf_range)  # mistake: a range is (start, stop, step)
    bounds = {"h_shelf": (10, 45)}
    calibrate(data, design, MappingProxyType(bounds))  # mistake: the bounds must be a dict
    names = ["h_shelf"]
    fit_lyo(data, design, params=names)  # mistake: the fitted names are a tuple
    readings = (1195, 1203, 1188)
    zonal_uniformity(readings, 1200.0)  # mistake: the readings must be a list
    axis = (-10, 0, 10)
    CopMap(axis, [0.5, 1.0], cop)  # mistake: the axes must be lists
    pressure = "10"
    vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, pressure)  # mistake: text, not pressures
    history = "70,105,121"
    compute_F0(history, [0.0, 300.0, 600.0])  # mistake: text, not temperatures
    WeatherYear()  # mistake: no constructor; load_city makes a weather year
    fronts = [["-40", "-30"], ["-20", "-10"]]
    PhaseEquilibrium.ice_saturation_pressure(fronts)  # mistake: texts, not temperatures
    level = "0.5"
    spread.ppf(level)  # mistake: text, not a probability
