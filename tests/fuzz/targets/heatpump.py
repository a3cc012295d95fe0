"""Targets of the heat-pump suite (kelvane.suites.thermal.heatpump): the hostile seeds, the
hand-made valid calls and the constructor calls of the records and classes."""
from .bases import from_instance as _from_instance

HP = "kelvane.suites.thermal.heatpump."


def seeds():
    """Valid keyword arguments per target, the base that one hostile change is made to."""
    import numpy as np

    def _borehole_input():
        from kelvane.suites.thermal.heatpump.borehole_field import BoreholeFieldInput
        return BoreholeFieldInput(peak_cooling_rejection_kw=48.0, peak_heating_extraction_kw=30.0,
                                  design_fluid_max_c=35.0, design_fluid_min_c=0.0)

    def _hp_input():
        from kelvane.suites.thermal.heatpump.models import HeatPumpDesignInput
        return HeatPumpDesignInput()

    return {
        HP + "borehole_field:borehole_resistance": lambda: {
            "borehole_radius_m": 0.075, "pipe_d_out_m": 0.032, "pipe_d_in_m": 0.026, "pipe_k_w_mk": 0.4,
            "grout_k_w_mk": 1.5, "fluid_h_w_m2k": 1000.0},
        HP + "borehole_field:ground_resistance_ils": lambda: {"ground_k_w_mk": 2.0, "ground_alpha_m2_s": 1e-6,
                                                             "borehole_radius_m": 0.075, "time_s": 3.15e7},
        HP + "borehole_field:ground_resistance_cs": lambda: {"ground_k_w_mk": 2.0, "ground_alpha_m2_s": 1e-6,
                                                            "borehole_radius_m": 0.075, "time_s": 3.15e7},
        HP + "borehole_field:short_pulse_resistance": lambda: {"ground_k_w_mk": 2.0, "design_pulse_s": 2.6e6,
                                                              "short_pulse_s": 14400.0},
        HP + "borehole_field:g_factor": lambda: {"fo": 4.28},
        HP + "borehole_field:borefield_length": lambda: dict(
            qlc_kw=60, qlh_kw=40, cop_c=4.0, cop_h=4.0, plfm=0.3, eflh_c_h=800, eflh_h_h=300, k_ground_w_mk=2.0,
            alpha_m2_day=0.08, t_ground_c=15, t_wi_c=30, t_wo_c=35, fsc=1.05, rb=0.12, bore_diameter_m=0.15),
        HP + "borehole_field:borehole_field_sizing": lambda: {"inp": _borehole_input()},
        HP + "annual:annual_simulation": lambda: {"design_input": _hp_input()},
        HP + "cop_surface:CopMap": lambda: {"t_outs": [-5.0, 5.0], "plrs": [0.5, 1.0],
                                           "cop": np.array([[2.0, 3.0], [4.0, 5.0]])},
    }


def hand_made_calls():
    """Valid calls built around the heat pump's design input ("heatpump"), the borehole field's
    input ("borehole") or none."""
    import numpy as np

    from kelvane.suites.thermal.heatpump import annual, borehole_field, cop_surface

    H = "heatpump"
    return {
        HP + "annual:annual_simulation": (H, lambda h: (annual.annual_simulation, {"design_input": h})),
        HP + "borehole_field:borehole_field_sizing": ("borehole", lambda inp: (
            borehole_field.borehole_field_sizing, {"inp": inp})),
        HP + "borehole_field:load_ground_properties": (None, lambda _: (borehole_field.load_ground_properties,
                                                                        {"soil_type": "granite"})),
        HP + "cop_surface:CopMap.interp": (None, lambda _: (cop_surface.CopMap(
            [-5.0, 5.0], [0.5, 1.0], np.array([[2.0, 3.0], [4.0, 5.0]])).interp, {"t_out": 0.0, "plr": 0.75})),
    }


def record_calls():
    """Constructor calls of the records and of the classes that take a design input."""
    from kelvane.suites.thermal.heatpump import annual, borehole_field

    H = "heatpump"
    return {
        HP + "annual:AnnualSimulation": (H, lambda h: (annual.AnnualSimulation, {"design_input": h})),
        HP + "borehole_field:BoreholeFieldInput": ("borehole", lambda inp: (
            borehole_field.BoreholeFieldInput, inp.model_dump())),
        HP + "borehole_field:BoreholeFieldResult": ("borehole", lambda inp: _from_instance(
            borehole_field.borehole_field_sizing(inp))),
    }
