"""Targets of the core components (kelvane.core): the hostile seeds, the hand-made valid calls and
the constructor calls of the records and classes."""
from .bases import lyo_input as _lyo_input, rebuilt as rec

C = "kelvane.core."

# Public callables without a valid call of their own.
NO_FINITE_CALL = {
    C + "weather_data:WeatherYear": "has no constructor: weather years come from load_city",
}


def _section():
    return {"width": 1.0, "nx": 12, "ny": 12,
            "wall_layers": [{"thickness": 0.2, "material": "concrete"}, {"thickness": 0.1, "material": "eps"}],
            "inclusions": [{"x0": 0.4, "x1": 0.6, "y0": 0.0, "y1": 0.3, "material": "slab"}]}


def _section_materials():
    return [{"name": "concrete", "k": 2.3}, {"name": "eps", "k": 0.035}, {"name": "slab", "k": 2.3}]


def _stefan_solver():
    from kelvane.core.heat_transfer import MaterialProperty
    from kelvane.core.stefan_front import InterfaceCondition, StefanFrontSolver
    ic = InterfaceCondition(2.84e6, interface_temperature=-25.0)
    return StefanFrontSolver(0.01, 6, 6, MaterialProperty(0.05, 1250.0, 150.0), MaterialProperty(2.3, 1950.0, 950.0),
                             2.84e6, ic)


def _stefan_step_args():
    import numpy as np
    from kelvane.core.heat_transfer import BoundaryCondition
    return {"T_dried": np.full(6, -25.0), "T_frozen": np.full(6, -30.0), "X_front": 2e-3, "dt": 60.0,
            "BC_bottom": BoundaryCondition("convection", 2.0, -10.0), "BC_top": BoundaryCondition("dirichlet", -20.0)}


def _stefan_solution():
    import numpy as np
    from kelvane.core.heat_transfer import BoundaryCondition
    return _stefan_solver().solve_full(None, np.full(6, -30.0), 1e-3, (0.0, 600.0),
                                       lambda t: BoundaryCondition("convection", 2.0, -10.0),
                                       lambda t: BoundaryCondition("dirichlet", -20.0), dt_max=60.0)


def _heating_bins():
    from kelvane.core.weather_data import Bin
    return [Bin(-5.0, 300.0, 0.8, 2.4), Bin(5.0, 1200.0, 0.5, 3.6), Bin(12.0, 800.0, 0.2, 4.4)]


def _cooling_bins():
    from kelvane.core.weather_data import Bin
    return [Bin(25.0, 600.0, 0.4, 4.5), Bin(32.0, 300.0, 0.9, 3.2)]


def seeds():
    """Valid keyword arguments per target, the base that one hostile change is made to."""
    import numpy as np

    def domain():
        from kelvane.core.plate_conduction_2d import RectangularDomain
        return RectangularDomain(0.05, 0.02, 5, 5)

    def bc2d():
        from kelvane.core.plate_conduction_2d import BC2D
        return BC2D("dirichlet", "neumann", 80.0, 0.0)

    def _layer():
        from kelvane.core.building_envelope import Layer
        return Layer(0.1, 1.0, 1000.0, 900.0)

    gas = {"C": 0.85, "H": 0.12, "O": 0.01, "N": 0.01, "S": 0.01}
    T = np.array([100.0, 110.0, 121.0, 110.0, 100.0])
    tt = np.array([0.0, 60.0, 120.0, 180.0, 240.0])
    return {
        C + "psychrometrics:dew_point": lambda: {"T_db": 25.0, "rh": 0.5},
        C + "psychrometrics:from_db_rh": lambda: {"T_db": 25.0, "rh": 0.5},
        C + "psychrometrics:from_db_w": lambda: {"T_db": 25.0, "w": 0.01},
        C + "psychrometrics:from_db_wb": lambda: {"T_db": 25.0, "T_wb": 18.0},
        C + "psychrometrics:relative_humidity": lambda: {"T_db": 25.0, "w": 0.01},
        C + "psychrometrics:pmv_ppd": lambda: {"t_air_c": 24.0, "t_mrt_c": 24.0, "v_air": 0.1, "rh": 0.5,
                                                 "met": 1.2, "clo": 0.7},
        C + "combustion_model:stoichiometric_air": lambda: {"composition": dict(gas)},
        C + "combustion_model:actual_air": lambda: {"composition": dict(gas), "excess_air_ratio": 1.1},
        C + "combustion_model:flue_gas_composition": lambda: {"composition": dict(gas), "excess_air_ratio": 1.1},
        C + "combustion_model:lhv_from_composition": lambda: {"composition": dict(gas)},
        C + "combustion_model:adiabatic_flame_temperature": lambda: {"composition": dict(gas),
                                                                       "excess_air_ratio": 1.1},
        C + "radiation_exchange:mean_beam_length": lambda: {"V": 10.0, "A": 30.0},
        C + "radiation_exchange:gas_emissivity_wsgg": lambda: {"T_K": 1200.0, "p_total_L": 0.5},
        C + "rate_laws:compute_F0": lambda: {"T_history": T.copy(), "t": tt.copy()},
        C + "rate_laws:compute_Pu": lambda: {"T_history": T.copy(), "t": tt.copy()},
        C + "rate_laws:compute_cook_value": lambda: {"T_history": T.copy(), "t": tt.copy()},
        C + "plate_conduction_2d:HeatTransferSolver2D": lambda: {"domain": domain()},
        C + "plate_conduction_2d:HeatTransferSolver2D.solve": lambda: {
            "__self__": __import__("kelvane.core.plate_conduction_2d", fromlist=["x"]).HeatTransferSolver2D(domain()),
            "T_initial": np.full((5, 5), 20.0), "bc": bc2d(), "t_span": (0.0, 30.0), "dt": 3.0},
        C + "plate_conduction_2d:RectangularDomain.grid": lambda: {"__self__": domain()},
        C + "plate_conduction_2d:RectangularDomain.meshgrid": lambda: {"__self__": domain()},
        C + "plate_conduction_2d:_solve_profiled": lambda: {
            "solver": __import__("kelvane.core.plate_conduction_2d", fromlist=["x"]).HeatTransferSolver2D(domain()),
            "T_initial": np.full((5, 5), 20.0), "bc": bc2d(), "t_span": (0.0, 30.0), "dt": 3.0},
        C + "chiller_loop:gwp": lambda: {"refrigerant": "R134a"},
        C + "chiller_loop:gwp_check": lambda: {"refrigerant": "R134a"},
        C + "chiller_loop:VaporCompressionCycle": lambda: {"refrigerant": "R134a"},
        C + "chiller_loop:co2_optimal_pressure": lambda: {"t_gc_out_c": 35.0},
        C + "weather_data:load_city": lambda: {"city": "Beijing"},
        C + "seasonal_performance:SeasonalPerformance.iplv": lambda: {"cop_at_part_load": {1.0: 5.0, 0.75: 5.5,
                                                                                           0.5: 6.0, 0.25: 5.0}},
        C + "building_envelope:Construction": lambda: {"*args": ["wall", [_layer()]]},
        C + "building_envelope:Layer": lambda: {"*args": [0.1, 1.0, 1000.0, 900.0]},
        C + "ventilation:breathing_zone_outdoor_air": lambda: {"*args": ["office", 5, 100.0]},
        C + "stefan_front:neumann_stefan_lambda": lambda: {"*args": [0.5]},
        C + "stefan_front:neumann_stefan_solution": lambda: {"*args": [1e-7, 0.5, 3600.0]},
    }


def hand_made_calls():
    """Valid calls of the property services and components that the hostile seeds and the
    defaults do not reach, and of the methods of instances that need arguments."""
    from kelvane.core import chiller_loop, energy_carbon, psychrometrics, radiation_exchange, rate_laws
    from kelvane.core import seasonal_performance, ventilation, weather_data
    from kelvane.core.fem_thermal_2d import JunctionLoss2D
    from kelvane.core.heat_transfer import MaterialProperty
    from kelvane.core.phase_equilibrium import PhaseEquilibrium
    from kelvane.core.plate_conduction_2d import RectangularDomain
    from kelvane.core.porous_media import PorousMediaTransport

    gab = {"Xm": 0.05, "C": 10.0, "K": 0.9}
    gas = {"C": 0.85, "H": 0.12, "O": 0.01, "N": 0.01, "S": 0.01}
    T_hist, t_hist = [100.0, 110.0, 121.0, 110.0, 100.0], [0.0, 60.0, 120.0, 180.0, 240.0]
    PE, PMT = PhaseEquilibrium, PorousMediaTransport
    return {
        C + "fem_thermal_2d:JunctionLoss2D.compute_psi_value": (None, lambda _: (
            JunctionLoss2D().compute_psi_value, {"geometry": _section(), "materials": _section_materials(),
                                                 "T_indoor": 20.0, "T_outdoor": 0.0, "h_inner": 1 / 0.13,
                                                 "h_outer": 25.0})),
        C + "phase_equilibrium:PhaseEquilibrium.ice_saturation_pressure": (None, lambda _: (
            PE.ice_saturation_pressure, {"T_C": -30.0})),
        C + "phase_equilibrium:PhaseEquilibrium.ice_temperature_from_pressure": (None, lambda _: (
            PE.ice_temperature_from_pressure, {"P": 10.0})),
        C + "phase_equilibrium:PhaseEquilibrium.water_activity_sorption": (None, lambda _: (
            PE.water_activity_sorption, {"X": 0.05, "model": "gab", "params": dict(gab), "T_C": 25.0})),
        C + "phase_equilibrium:PhaseEquilibrium.moisture_from_water_activity": (None, lambda _: (
            PE.moisture_from_water_activity, {"a_w": 0.3, "model": "gab", "params": dict(gab), "T_C": 25.0})),
        C + "porous_media:PorousMediaTransport.effective_vapor_permeability": (None, lambda _: (
            PMT.effective_vapor_permeability, {"r_pore_m": 2e-5, "porosity": 0.85, "tortuosity": 2.0,
                                               "T_C": -30.0, "P_low_Pa": 10.0, "P_up_Pa": 38.0})),
        C + "psychrometrics:enthalpy": (None, lambda _: (psychrometrics.enthalpy, {"T_db": 25.0, "w": 0.01})),
        C + "psychrometrics:latent_heat_vaporization": (None, lambda _: (psychrometrics.latent_heat_vaporization,
                                                                         {"T": 20.0})),
        C + "psychrometrics:mixing_ratio": (None, lambda _: (psychrometrics.mixing_ratio, {"p_w": 1500.0})),
        C + "psychrometrics:saturated_vapor_pressure": (None, lambda _: (psychrometrics.saturated_vapor_pressure,
                                                                         {"T": 20.0})),
        C + "psychrometrics:saturation_mixing_ratio": (None, lambda _: (psychrometrics.saturation_mixing_ratio,
                                                                        {"T": 20.0})),
        C + "psychrometrics:specific_volume": (None, lambda _: (psychrometrics.specific_volume,
                                                                {"T_db": 25.0, "w": 0.01})),
        C + "psychrometrics:vapor_pressure_from_mixing_ratio": (None, lambda _: (
            psychrometrics.vapor_pressure_from_mixing_ratio, {"w": 0.01})),
        C + "radiation_exchange:flue_gas_pressure_length": (None, lambda _: (
            radiation_exchange.flue_gas_pressure_length, {"flue": __import__(
                C + "combustion_model", fromlist=["x"]).flue_gas_composition(gas, 1.1), "L": 2.0})),
        C + "energy_carbon:carbon_cost_summary": (None, lambda _: (energy_carbon.carbon_cost_summary, {
            "annual_energy_kwh": 1e5, "peak_demand_kw": 50.0})),
        C + "ventilation:load_ventilation_standard": (None, lambda _: (ventilation.load_ventilation_standard,
                                                                       {"category": "office"})),
        C + "ventilation:dcv_people_term_l_s": (None, lambda _: (ventilation.dcv_people_term_l_s, {
            "occupants_now": 10.0, "design_occupants": 20.0, "rp": 2.5})),
        C + "rate_laws:MicrobialInactivation.log_reduction": (None, lambda _: (
            rate_laws.MicrobialInactivation(0.21).log_reduction, {"T_history": list(T_hist), "t": list(t_hist)})),
        C + "rate_laws:MicrobialInactivation.survival_probability": (None, lambda _: (
            rate_laws.MicrobialInactivation(0.21).survival_probability, {"T_history": list(T_hist),
                                                                         "t": list(t_hist), "N0": 1e6})),
        C + "rate_laws:MicrobialInactivation.F_value": (None, lambda _: (
            rate_laws.MicrobialInactivation(0.21).F_value, {"T_history": list(T_hist), "t": list(t_hist)})),
        C + "rate_laws:MicrobialInactivation.D_value": (None, lambda _: (
            rate_laws.MicrobialInactivation(0.21).D_value, {"T": 115.0})),
        C + "rate_laws:MicrobialInactivation.rate": (None, lambda _: (
            rate_laws.MicrobialInactivation(0.21).rate, {"T": 115.0})),
        C + "rate_laws:QualityDegradation.retention": (None, lambda _: (
            rate_laws.QualityDegradation(1e-4, 121.1, 1e5).retention, {"T_history": list(T_hist),
                                                                       "t": list(t_hist)})),
        C + "rate_laws:QualityDegradation.retention_percent": (None, lambda _: (
            rate_laws.QualityDegradation(1e-4, 121.1, 1e5).retention_percent, {"T_history": list(T_hist),
                                                                               "t": list(t_hist)})),
        C + "rate_laws:QualityDegradation.rate": (None, lambda _: (
            rate_laws.QualityDegradation(1e-4, 121.1, 1e5).rate, {"T": 115.0})),
        C + "seasonal_performance:SeasonalPerformance.eu_energy_label": (None, lambda _: (
            seasonal_performance.SeasonalPerformance.eu_energy_label, {"scop": 4.0})),
        C + "seasonal_performance:SeasonalPerformance.ipvl": (None, lambda _: (
            seasonal_performance.SeasonalPerformance.ipvl, {"cop_at_part_load": {1.0: 5.0, 0.75: 5.5, 0.5: 6.0,
                                                                                 0.25: 5.0}})),
        C + "seasonal_performance:SeasonalPerformance.scop": (None, lambda _: (
            seasonal_performance.SeasonalPerformance.scop, {"bins_heating": _heating_bins(),
                                                            "bins_cooling": _cooling_bins(),
                                                            "design_capacity_kw": 10.0})),
        C + "seasonal_performance:SeasonalPerformance.seer_hspf": (None, lambda _: (
            seasonal_performance.SeasonalPerformance.seer_hspf, {"bins_cooling": _cooling_bins(),
                                                                 "bins_heating": _heating_bins()})),
        C + "weather_data:WeatherYear.to_bin_table": (None, lambda _: (
            weather_data.load_city("Beijing").to_bin_table, {"edges": [-10.0, 0.0, 10.0, 20.0, 30.0]})),
        C + "building_envelope:EnvelopeModel.internal_loads": (None, lambda _: (
            __import__(C + "building_envelope", fromlist=["x"]).EnvelopeModel(
                weather_data.load_city("Beijing")).internal_loads, {"schedule_template": [0.5] * 24, "hour": 12})),
        C + "hvac_system:HVACSystemModel.part_load_factor": (None, lambda _: (
            __import__(C + "hvac_system", fromlist=["x"]).HVACSystemModel().part_load_factor, {"plr": 0.5})),
        C + "hvac_system:HVACSystemModel.system_efficiency": (None, lambda _: (
            __import__(C + "hvac_system", fromlist=["x"]).HVACSystemModel().system_efficiency,
            {"plr": 0.5, "t_out": 5.0})),
        C + "chiller_loop:VaporCompressionCycle.solve": (None, lambda _: (
            chiller_loop.VaporCompressionCycle("R134a").solve, {"T_evap": 5.0, "T_cond": 45.0, "Q_evap": 10.0})),
        C + "chiller_loop:TranscriticalCycle.solve": (None, lambda _: (
            chiller_loop.TranscriticalCycle().solve, {"T_evap": -5.0, "T_gc_out": 35.0, "Q_evap": 10.0})),
        C + "stefan_front:StefanFrontSolver.solve_step": (None, lambda _: (_stefan_solver().solve_step,
                                                                           _stefan_step_args())),
        C + "heat_transfer:MaterialProperty.get_k": (None, lambda _: (
            MaterialProperty(([-40.0, 0.0], [2.4, 2.2]), 2000.0, 917.0).get_k, {"T": -20.0})),
        C + "heat_transfer:MaterialProperty.get_cp": (None, lambda _: (
            MaterialProperty(2.2, ([-40.0, 0.0], [1900.0, 2100.0]), 917.0).get_cp, {"T": -20.0})),
        C + "plate_conduction_2d:RectangularDomain": (None, lambda _: (RectangularDomain, {
            "Lx": 0.05, "Ly": 0.02, "nx": 5, "ny": 5})),
    }


def record_calls():
    """Constructor calls of the records and classes: the record rebuilt from an instance the
    package made (or a small one made here)."""
    import numpy as np

    from kelvane.core import chiller_loop, psychrometrics, seasonal_performance, stefan_front, weather_data
    from kelvane.core.fem_thermal_2d import JunctionLoss2D
    from kelvane.core.heat_transfer import BoundaryCondition, MaterialProperty
    from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain
    from kelvane.suites.pharma.lyophilization import safety

    def solution2d():
        d = RectangularDomain(0.05, 0.02, 5, 5)
        return HeatTransferSolver2D(d).solve(np.full((5, 5), 20.0), BC2D("dirichlet", "neumann", 80.0, 0.0),
                                             (0.0, 30.0), 3.0)

    return {
        C + "chiller_loop:CycleResult": rec(lambda: chiller_loop.VaporCompressionCycle("R134a").solve(5.0, 45.0,
                                                                                                      Q_evap=10.0)),
        C + "fem_thermal_2d:PsiResult": rec(lambda: JunctionLoss2D().compute_psi_value(
            _section(), _section_materials(), T_indoor=20.0, T_outdoor=0.0, h_inner=1 / 0.13, h_outer=25.0)),
        C + "fem_thermal_2d:set_backend": (None, lambda _: (
            __import__(C + "fem_thermal_2d", fromlist=["x"]).set_backend, {"mode": "native"})),
        C + "heat_transfer:BoundaryCondition": (None, lambda _: (BoundaryCondition, {
            "type": "convection", "value": 20.0, "T_inf": -10.0})),
        C + "heat_transfer:MaterialProperty": (None, lambda _: (MaterialProperty, {
            "k": ([-40.0, 0.0], [2.4, 2.2]), "cp": 2000.0, "rho": 917.0})),
        C + "hvac_system:HVACSystemModel": (None, lambda _: (
            __import__(C + "hvac_system", fromlist=["x"]).HVACSystemModel, {"rated_cop": 3.5})),
        C + "plate_conduction_2d:Solution2D": rec(solution2d),
        C + "psychrometrics:PsychrometricState": rec(lambda: psychrometrics.from_db_rh(25.0, 0.5)),
        C + "rate_laws:MicrobialInactivation": (None, lambda _: (
            __import__(C + "rate_laws", fromlist=["x"]).MicrobialInactivation, {"D_ref": 0.21})),
        C + "rate_laws:QualityDegradation": (None, lambda _: (
            __import__(C + "rate_laws", fromlist=["x"]).QualityDegradation, {"k_ref": 1e-4, "T_ref": 121.1,
                                                                            "Ea": 1e5})),
        C + "seasonal_performance:SeasonalResult": rec(lambda: seasonal_performance.SeasonalPerformance.scop(
            _heating_bins(), design_capacity_kw=10.0)),
        C + "stefan_front:StefanFrontSolver": (None, lambda _: (stefan_front.StefanFrontSolver, {
            "domain_length": 0.01, "n_nodes_dried": 6, "n_nodes_frozen": 6,
            "material_dried": MaterialProperty(0.05, 1250.0, 150.0),
            "material_frozen": MaterialProperty(2.3, 1950.0, 950.0), "latent_heat": 2.84e6,
            "interface_bc": stefan_front.InterfaceCondition(2.84e6, interface_temperature=-25.0)})),
        C + "stefan_front:InterfaceCondition": (None, lambda _: (stefan_front.InterfaceCondition, {
            "latent_heat": 2.84e6, "interface_temperature": -25.0})),
        C + "stefan_front:SafetyCheck": rec(lambda: safety.build_lyo_safety_checks(_lyo_input(), 5)[0]),
        C + "stefan_front:StefanFrontStepResult": rec(lambda: _stefan_solver().solve_step(**_stefan_step_args())),
        C + "stefan_front:StefanFrontSolution": rec(_stefan_solution),
        C + "stefan_front:StefanFrontSolver.solve_full": (None, lambda _: (_stefan_solution, {})),
        C + "weather_data:Bin": rec(lambda: _heating_bins()[0]),
        C + "building_envelope:EnvelopeModel": (None, lambda _: (
            __import__(C + "building_envelope", fromlist=["x"]).EnvelopeModel, {"weather": weather_data.load_city(
                "Beijing")})),
    }
