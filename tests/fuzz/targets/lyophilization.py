"""Targets of the freeze-drying suite (kelvane.suites.pharma.lyophilization and its records in
kelvane.config.pharma_schemas): the hostile seeds, the hand-made valid calls and the constructor
calls of the records and classes."""
from .bases import base_curve as _base_curve, base_desorption as _base_desorption, base_fit as _base_fit
from .bases import base_observations as _base_observations, base_pat as _base_pat, base_result as _base_result
from .bases import lyo_input as _lyo_input, rebuilt as rec

S = "kelvane.suites.pharma.lyophilization."

# Callables left out: a valid call runs a whole study (Morris or Sobol screening, an Optuna
# search, MCMC) whose size a hostile count makes as long as asked; the modules' own tests cover
# their argument checks.
SKIP = {
    S + "sensitivity:lyo_sensitivity",
    S + "optimizer:LyophilizationOptimizer.run",
    S + "calibration:calibrate_bayesian",
}

# Arguments that make a valid call too expensive for a fuzz case, by callable name.
SMALL = {
    "compute_feasible_region": {"T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0), "coarse": True},
    "robust_feasible_region": {"n_mc": 1, "T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0)},
}


def seeds():
    """Valid keyword arguments per target, the base that one hostile change is made to."""
    import numpy as np

    from kelvane.config.pharma_schemas import BatchLayout, FreezeRecipe, LyophilizationInput
    from kelvane.suites.pharma.lyophilization.models import LyophilizationModel

    lyo = LyophilizationInput
    cache = {}

    def result():
        if "r" not in cache:
            cache["r"] = LyophilizationModel(lyo(n_nodes=12, dt_max=300.0)).run()
        return cache["r"]

    def pat():
        from kelvane.suites.pharma.lyophilization.sensors import simulate_pat
        return simulate_pat(result(), lyo())

    def obs():
        from kelvane.suites.pharma.lyophilization.calibration import synthetic_observations
        return synthetic_observations(lyo(n_nodes=12, dt_max=300.0))

    def curve():
        from kelvane.suites.pharma.lyophilization.valvetest import simulate_pressure_rise
        return simulate_pressure_rise(result(), float(result().time[len(result().time) // 2]))

    return {
        S + "models:LyophilizationModel": lambda: {"inp": lyo(n_nodes=12, dt_max=300.0)},
        S + "models:vial_heat_transfer_coefficient": lambda: {"h_shelf": 20.0, "kv_scale": 1.0,
                                                               "contact_fraction": 0.5, "gap_distance": 1e-4,
                                                               "P": 10.0},
        S + "models:mass_transfer_rate": lambda: {"T": -30.0, "P": 10.0, "X": 1e-3, "pore_radius": 2e-5,
                                                   "porosity": 0.9, "tortuosity": 2.0},
        S + "models:effective_pore_radius": lambda: {"inp": lyo()},
        S + "feasible_region:compute_feasible_region": lambda: {"base": lyo(), **SMALL["compute_feasible_region"]},
        S + "feasible_region:robust_feasible_region": lambda: {
            "base": lyo(), "parameter_distributions": {
                "kv_scale": __import__("kelvane.analysis.uncertainty", fromlist=["x"]).Distribution(
                    "uniform", low=0.9, high=1.1)}, **SMALL["robust_feasible_region"]},
        S + "feasible_region:boundary_from_mask": lambda: {"safe": np.array([[True, False], [True, True]])},
        S + "feasible_region:_grid_values": lambda: {"lo": -40.0, "hi": 0.0, "step": 0.5},
        S + "chamber:ChamberModel.run_from_rates": lambda: {"t_rates": [0.0, 600.0], "m_dot_rates": [1e-5, 1e-5]},
        S + "chamber:ChamberModel.ice_load_from_rates": lambda: {"t_rates": [0.0, 600.0],
                                                                  "m_dot_total": [1e-5, 1e-5]},
        S + "safety:build_lyo_safety_checks": lambda: {"formulation": lyo(), "n_nodes_dried": 5},
        S + "safety:chamber_pressure_at": lambda: {"formulation": lyo(), "t": 100.0},
        S + "safety:shelf_temperature_at": lambda: {"formulation": lyo(), "t": 100.0},
        S + "energy:batch_energy": lambda: {"result": result(), "inp": lyo()},
        S + "sensors:simulate_pat": lambda: {"result": result(), "inp": lyo()},
        S + "endpoint:detect_primary_end": lambda: {"pat": pat()},
        S + "endpoint:ratio_endpoint": lambda: {"pat": pat()},
        S + "endpoint:temperature_endpoint": lambda: {"pat": pat()},
        S + "valvetest:simulate_pressure_rise": lambda: {"result": result(),
                                                          "t_start": float(result().time[len(result().time) // 2])},
        S + "valvetest:invert_pressure_rise": lambda: {"curve": curve()},
        S + "calibration:fit_lyo": lambda: {"observations": obs(), "base_config": lyo(n_nodes=12, dt_max=300.0),
                                            "params": ("h_shelf",)},
        S + "calibration:synthetic_observations": lambda: {"true_config": lyo(n_nodes=12, dt_max=300.0)},
        S + "desorption_stage:distributed_desorption_stage": lambda: {"input_data": lyo(), "t_primary_end": 3600.0,
                                                                      "t_cake_start": 3600.0},
        S + "freezing:freeze_trajectory": lambda: {"recipe": FreezeRecipe(), "T_start": 20.0, "t_end": 3600.0},
        S + "structure:pore_radius_from_nucleation": lambda: {"T_nuc": -10.0, "solids_concentration": 0.05},
        S + "structure:structure_linked_rp": lambda: {"recipe": FreezeRecipe(), "solids_concentration": 0.05},
        S + "structure:structure_linked_batch": lambda: {"layout": BatchLayout(), "recipe": FreezeRecipe(),
                                                         "solids_concentration": 0.05},
        S + "resistance:dried_layer_resistance": lambda: {"X": 1e-3, "L": 5e-3, "pore_radius": 2e-5,
                                                          "porosity": 0.9, "tortuosity": 2.0,
                                                          "temperature": 240.0, "pressure": 10.0},
        S + "crystallization:mannitol_crystallization_fraction": lambda: {"T": -20.0, "t": 3600.0},
        S + "valvetest:invert_from_synthetic": lambda: {"result": result(),
                                                         "t_start": float(result().time[len(result().time) // 2])},
        S + "desorption_stage:moisture_to_water_activity": lambda: {
            "moisture_content": 0.03, "params": {"Xm": 0.05, "C": 10.0, "K": 0.9}},
    }


def hand_made_calls():
    """Valid calls built around a record of one kind ("lyo": the input, "recipe": the freezing
    recipe) or none: the model and what is built on its results."""
    import numpy as np

    from kelvane.suites.pharma.lyophilization import calibration, chamber, crystallization, desorption_stage
    from kelvane.suites.pharma.lyophilization import endpoint, evidence, freezing, models, reference, resistance
    from kelvane.suites.pharma.lyophilization import safety, sensors, structure, valvetest

    L, R = "lyo", "recipe"
    gab = {"Xm": 0.05, "C": 10.0, "K": 0.9}

    def run(inp):
        return models.LyophilizationModel(inp).run()

    return {
        S + "models:LyophilizationModel.run": (L, lambda inp: (models.LyophilizationModel(inp).run, {})),
        S + "models:effective_pore_radius": (L, lambda inp: (models.effective_pore_radius, {"inp": inp})),
        S + "energy:batch_energy": (L, lambda inp: (__import__(S + "energy", fromlist=["x"]).batch_energy, {
            "result": run(inp), "inp": inp})),
        S + "sensors:simulate_pat": (L, lambda inp: (sensors.simulate_pat, {"result": run(inp), "inp": inp})),
        S + "valvetest:simulate_pressure_rise": (L, lambda inp: (valvetest.simulate_pressure_rise, {
            "result": run(inp), "t_start": 3600.0})),
        S + "valvetest:invert_from_synthetic": (L, lambda inp: (valvetest.invert_from_synthetic, {
            "result": run(inp), "t_start": 3600.0})),
        S + "desorption_stage:distributed_desorption_stage": (L, lambda inp: (
            desorption_stage.distributed_desorption_stage,
            {"input_data": inp, "t_primary_end": 3600.0, "t_cake_start": -20.0})),
        S + "desorption_stage:endpoint_from_water_activity": (None, lambda _: (
            desorption_stage.endpoint_from_water_activity, {"result": _base_desorption(), "a_w_target": 0.2,
                                                            "params": dict(gab)})),
        S + "safety:build_lyo_safety_checks": (L, lambda inp: (safety.build_lyo_safety_checks, {
            "formulation": inp, "n_nodes_dried": 5})),
        S + "safety:format_violation": (L, lambda inp: (safety.format_violation, {
            "check": safety.build_lyo_safety_checks(inp, 5)[0], "profile": np.linspace(-20.0, -35.0, 10),
            "x": 2e-3, "t": 600.0, "formulation": inp, "n_nodes_dried": 5})),
        S + "crystallization:effective_collapse_temperature": (L, lambda inp: (
            crystallization.effective_collapse_temperature, {"inp": inp})),
        S + "crystallization:crystallinity_after_anneal": (R, lambda rec: (
            crystallization.crystallinity_after_anneal, {"recipe": rec})),
        S + "freezing:freeze_trajectory": (R, lambda rec: (freezing.freeze_trajectory, {
            "recipe": rec, "T_start": 20.0, "t_end": 3600.0, "dt": 10.0})),
        S + "structure:structure_linked_rp": (R, lambda rec: (structure.structure_linked_rp, {
            "recipe": rec, "solids_concentration": 0.05})),
        S + "calibration:synthetic_observations": (L, lambda inp: (calibration.synthetic_observations,
                                                                   {"true_config": inp})),
        S + "calibration:synthetic_pressure_rise": (L, lambda inp: (calibration.synthetic_pressure_rise,
                                                                    {"true_config": inp, "n_vials": 1000})),
        S + "calibration:synthetic_multivial_observations": (L, lambda inp: (
            calibration.synthetic_multivial_observations, {"true_config": inp, "n_vials": 2, "n_points": 5,
                                                           "seed": 1})),
        S + "calibration:calibrate": (None, lambda _: (calibration.calibrate, {
            "observations": _base_observations(), "base_config": _lyo_input(), "param_space": {"h_shelf": (10.0, 40.0)},
            "coarse": True})),
        S + "evidence:build_calibration_evidence": (None, lambda _: (evidence.build_calibration_evidence, {
            "fit": _base_fit(), "observations": _base_observations(), "base_config": _lyo_input()})),
        S + "endpoint:pressure_rise_endpoint": (None, lambda _: (endpoint.pressure_rise_endpoint,
                                                                 {"pat": _base_pat()})),
        S + "endpoint:detect_secondary_end": (None, lambda _: (endpoint.detect_secondary_end, {"pat": _base_pat()})),
        S + "endpoint:fuse_endpoints": (None, lambda _: (endpoint.fuse_endpoints, {"detections": [
            endpoint.EndpointDetection(30000.0, 0.8, "ratio"), endpoint.EndpointDetection(31000.0, 0.6,
                                                                                          "temperature")]})),
        S + "chamber:ChamberModel.is_condenser_overloaded": (None, lambda _: (
            chamber.ChamberModel().is_condenser_overloaded, {"ice_load": 1.0, "P": 10.0})),
        S + "chamber:ChamberModel.pressure_rhs": (None, lambda _: (chamber.ChamberModel().pressure_rhs, {
            "t": 0.0, "P": 10.0, "m_dot_total": 1e-4})),
        S + "chamber:ChamberModel.removal_rate": (None, lambda _: (chamber.ChamberModel().removal_rate,
                                                                   {"P": 10.0})),
        S + "chamber:ChamberModel.removal_rate_kg_s": (None, lambda _: (chamber.ChamberModel().removal_rate_kg_s,
                                                                        {"P": 10.0})),
        S + "chamber:ChamberModel.source_rate": (None, lambda _: (chamber.ChamberModel().source_rate,
                                                                  {"m_dot_total": 1e-4})),
        S + "chamber:trajectory_interp": (None, lambda _: (lambda traj: chamber.trajectory_interp(traj)(300.0), {
            "traj": chamber.ChamberModel().run_from_rates([0.0, 600.0], [1e-5, 1e-5])})),
        S + "crystallization:collapse_temperature_from_crystallinity": (None, lambda _: (
            crystallization.collapse_temperature_from_crystallinity, {"X_cryst": 0.5})),
        S + "crystallization:rp_modifier_from_crystallinity": (None, lambda _: (
            crystallization.rp_modifier_from_crystallinity, {"X_cryst": 0.5})),
        S + "freezing:freeze_point_from_solids": (None, lambda _: (freezing.freeze_point_from_solids,
                                                                   {"solids_concentration": 0.05})),
        S + "structure:ice_crystal_size_from_nucleation": (None, lambda _: (
            structure.ice_crystal_size_from_nucleation, {"T_nuc": -10.0})),
        S + "structure:nucleation_temperature_distribution": (None, lambda _: (
            structure.nucleation_temperature_distribution, {"T_nuc_mean": -10.0, "sigma": 2.0, "n": 20,
                                                            "seed": 1})),
        S + "resistance:specific_resistance_from_pore_radius": (None, lambda _: (
            resistance.specific_resistance_from_pore_radius, {"pore_radius": 2e-5, "porosity": 0.85,
                                                              "tortuosity": 2.0, "temperature": -30.0,
                                                              "pressure": 10.0})),
        S + "reference:lookup_excipient": (None, lambda _: (reference.lookup_excipient, {"name": "sucrose"})),
        S + "evidence:render_evidence_markdown": (None, lambda _: (evidence.render_evidence_markdown, {
            "evidence": evidence.build_calibration_evidence(_base_fit(), _base_observations(), _lyo_input())})),
    }


def record_calls():
    """Constructor calls of the records and classes: the record rebuilt from an instance the
    package made (or a small one made here)."""
    import numpy as np

    from kelvane.suites.pharma.lyophilization import calibration, chamber, endpoint, energy
    from kelvane.suites.pharma.lyophilization import feasible_region, freezing, optimizer, reference
    from kelvane.suites.pharma.lyophilization import safety, sensitivity as lyo_sensitivity, sensors, valvetest

    L = "lyo"

    def violation():
        inp = _lyo_input()
        return safety.format_violation(safety.build_lyo_safety_checks(inp, 5)[0], np.linspace(-20.0, -35.0, 10),
                                       2e-3, 600.0, inp, 5)

    small = {"T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0)}
    return {
        "kelvane.config.pharma_schemas:LyophilizationResult": rec(_base_result),
        "kelvane.config.pharma_schemas:BatchZone": (None, lambda _: (
            __import__("kelvane.config.pharma_schemas", fromlist=["x"]).BatchZone, {"name": "edge", "n_vials": 100,
                                                                                    "kv_scale": 1.1})),
        S + "calibration:CalibrationData": rec(_base_observations),
        S + "calibration:CalibrationFitResult": rec(_base_fit),
        S + "calibration:CalibrationResult": rec(lambda: calibration.calibrate(
            _base_observations(), _lyo_input(), {"h_shelf": (10.0, 40.0)}, coarse=True)),
        S + "calibration:BayesianCalibrationResult": (None, lambda _: (calibration.BayesianCalibrationResult, {
            "posterior_samples": {"h_shelf": np.array([19.0, 20.0, 21.0])},
            "credible_intervals": {"h_shelf": (19.0, 21.0)}, "best_params": {"h_shelf": 20.0},
            "corr_matrix": np.eye(1)})),
        S + "chamber:ChamberTrajectory": rec(lambda: chamber.ChamberModel().run_from_rates([0.0, 600.0],
                                                                                          [1e-5, 1e-5])),
        S + "desorption_stage:DesorptionStageResult": rec(_base_desorption),
        S + "endpoint:EndpointDetection": (None, lambda _: (endpoint.EndpointDetection, {
            "t_end_est": 30000.0, "confidence": 0.8, "method": "ratio"})),
        S + "energy:BatchEnergyResult": rec(lambda: energy.batch_energy(_base_result(), _lyo_input())),
        S + "feasible_region:FeasibleRegionResult": rec(lambda: feasible_region.compute_feasible_region(
            _lyo_input(), coarse=True, **small)),
        S + "feasible_region:RobustFeasibleRegionResult": rec(lambda: feasible_region.robust_feasible_region(
            _lyo_input(), {"kv_scale": __import__("kelvane.analysis.uncertainty", fromlist=["x"]).Distribution(
                "uniform", low=0.9, high=1.1)}, n_mc=1, **small)),
        S + "freezing:FreezeTrajectory": rec(lambda: freezing.freeze_trajectory(
            __import__("kelvane.config.pharma_schemas", fromlist=["x"]).FreezeRecipe(), 20.0, 3600.0)),
        S + "optimizer:LyophilizationOptimizer": (L, lambda inp: (optimizer.LyophilizationOptimizer, {
            "base_config": inp, "n_trials": 2})),
        S + "optimizer:OptimizationResult": (None, lambda _: (optimizer.OptimizationResult, {
            "best_params": {"ramp_h": 8.0}, "best_value": 1.2e5, "n_trials": 2})),
        S + "reference:ExcipientEntry": rec(lambda: reference.lookup_excipient("sucrose")),
        S + "safety:LyoSafetyViolation": rec(violation),
        S + "sensitivity:LyoSensitivityResult": (None, lambda _: (lyo_sensitivity.LyoSensitivityResult, {
            "target": "total_cycle_time", "method": "morris", "rankings": ["h_shelf"], "mu_star": {"h_shelf": 1.0},
            "sigma": {"h_shelf": 0.1}, "n_evaluations": 6})),
        S + "sensors:SimulatedPATResult": rec(lambda: sensors.simulate_pat(_base_result(), _lyo_input())),
        S + "valvetest:ValvetestCurve": rec(_base_curve),
        S + "valvetest:MTMResult": rec(lambda: valvetest.invert_pressure_rise(_base_curve())),
    }
