"""Targets of the building suite (kelvane.suites.thermal.building_hvac): the hostile seeds, the
hand-made valid calls and the constructor calls of the records and classes."""
from .bases import rebuilt as rec

bh = "kelvane.suites.thermal.building_hvac."

# A valid call of the design search runs a whole Optuna study, as long as a hostile count asks.
SKIP = {bh + "param_sweep:optimize_design"}


def _hourly(b):
    from kelvane.suites.thermal.building_hvac.loads import BuildingLoads
    return BuildingLoads(b).run_hourly()


def seeds():
    """Valid keyword arguments per target, the base that one hostile change is made to."""
    return {
        "kelvane.suites.thermal.building_hvac.solar:tilted_irradiance": lambda: {
            "lat": 40.0, "day": 172, "hour": 12.0, "az_surface": 180.0, "tilt": 30.0, "ghi": 800.0},
        "kelvane.suites.thermal.building_hvac.solar:solar_position": lambda: {"lat": 40.0, "day": 172, "hour": 12.0},
    }


def hand_made_calls():
    """Valid calls built around the building's design input ("building") or none."""
    from kelvane.suites.thermal.building_hvac import compliance, design, energy, junction_loss, loads
    from kelvane.suites.thermal.building_hvac import param_sweep, plant_models, solar

    B = "building"

    def with_energy(b):
        lo = loads.run_loads(b)
        return {"design_input": b, "loads": lo, "energy": energy.run_energy(b, lo)}

    return {
        bh + "loads:run_loads": (B, lambda b: (loads.run_loads, {"design_input": b})),
        bh + "loads:BuildingLoads.run_hourly": (B, lambda b: (loads.BuildingLoads(b).run_hourly, {})),
        bh + "loads:BuildingLoads.thermal_comfort_check": (
            B, lambda b: (loads.BuildingLoads(b).thermal_comfort_check, {})),
        bh + "loads:BuildingLoads.dcv_ventilation_savings": (
            B, lambda b: (loads.BuildingLoads(b).dcv_ventilation_savings, {})),
        bh + "loads:BuildingLoads.ventilation_compliance": (
            B, lambda b: (loads.BuildingLoads(b).ventilation_compliance, {})),
        bh + "energy:run_energy": (B, lambda b: (energy.run_energy, {"design_input": b,
                                                                     "loads": loads.run_loads(b)})),
        bh + "energy:run_energy_hourly": (B, lambda b: (energy.run_energy_hourly, {"design_input": b,
                                                                                   "hourly_loads": _hourly(b)})),
        bh + "plant_models:system_annual_energy": (B, lambda b: (plant_models.system_annual_energy, {
            "design_input": b, "hourly_loads": _hourly(b), "thermal_elec_kwh": 1000.0})),
        bh + "plant_models:HVACSystemEnergyModel.run": (B, lambda b: (plant_models.HVACSystemEnergyModel(
            b, _hourly(b), 1000.0).run, {})),
        bh + "param_sweep:scan_design": (B, lambda b: (param_sweep.scan_design, {
            "design_input": b, "vary": {"system_cop": [3.0], "window_shgc": [0.4], "wall_u": [0.5]}})),
        bh + "design:hvac_design": (B, lambda b: (design.hvac_design, {"design_input": b})),
        bh + "compliance:run_compliance": (B, lambda b: (compliance.run_compliance, with_energy(b))),
        bh + "junction_loss:run_junction_loss": (B, lambda b: (junction_loss.run_junction_loss,
                                                               {"design_input": b})),
        bh + "solar:tilted_irradiance": (None, lambda _: (solar.tilted_irradiance, dict(
            lat=40.0, day=172, hour=12.0, az_surface=180.0, tilt=30.0, ghi=800.0))),
        bh + "solar:solar_position": (None, lambda _: (solar.solar_position, dict(lat=40.0, day=172, hour=12.0))),
        bh + "solar:shgc_corrected": (None, lambda _: (solar.shgc_corrected, dict(shgc=0.4, incidence_angle=30.0))),
    }


def record_calls():
    """Constructor calls of the records and of the classes that take a design input."""
    from kelvane.suites.thermal.building_hvac import compliance, design, energy as b_energy, junction_loss, loads
    from kelvane.suites.thermal.building_hvac import models as b_models, plant_models

    B = "building"
    return {
        bh + "compliance:BuildingCompliance": (B, lambda b: (compliance.BuildingCompliance, {
            "design_input": b, "loads": loads.run_loads(b), "energy": b_energy.run_energy(b, loads.run_loads(b))})),
        bh + "compliance:BuildingCompliance.run": (B, lambda b: (compliance.BuildingCompliance(
            b, loads.run_loads(b), b_energy.run_energy(b, loads.run_loads(b))).run, {})),
        bh + "energy:BuildingEnergy": (B, lambda b: (b_energy.BuildingEnergy, {"design_input": b,
                                                                               "loads": loads.run_loads(b)})),
        bh + "junction_loss:BuildingJunctionLoss": (B, lambda b: (junction_loss.BuildingJunctionLoss,
                                                                  {"design_input": b})),
        bh + "loads:BuildingLoads": (B, lambda b: (loads.BuildingLoads, {"design_input": b})),
        bh + "models:ConstructionLayer": (None, lambda _: (b_models.ConstructionLayer, {
            "thickness_m": 0.2, "k_w_mk": 1.7, "rho_kg_m3": 2300.0, "cp_j_kgk": 880.0})),
        bh + "models:ConstructionRecord": (None, lambda _: (b_models.ConstructionRecord, {
            "name": "wall", "area": 100.0, "layers": [b_models.ConstructionLayer(
                thickness_m=0.2, k_w_mk=1.7, rho_kg_m3=2300.0, cp_j_kgk=880.0)]})),
        bh + "models:JunctionDefinition": (None, lambda _: (b_models.JunctionDefinition, {
            "type": "wall_floor", "length_m": 40.0})),
        bh + "models:BuildingHVACResult": rec(lambda: design.hvac_design(b_models.BuildingHVACInput())),
        bh + "plant_models:HVACSystemEnergyModel": (B, lambda b: (plant_models.HVACSystemEnergyModel, {
            "design_input": b, "hourly_loads": _hourly(b), "thermal_elec_kwh": 1000.0})),
        bh + "plant_models:SystemComponentEnergy": rec(lambda: plant_models.HVACSystemEnergyModel(
            b_models.BuildingHVACInput(), _hourly(b_models.BuildingHVACInput()), 1000.0).run()),
    }
