"""Hostile-input fuzzing of every public callable of the package.

Each case calls one public callable (a module function, a class, or a method of
a default instance, optionally after setting one of its attributes) with hostile
arguments: None, NaN, inf, huge and negative integers, empty and non-contiguous
arrays, lone surrogates, objects whose __float__/__index__/__bool__/__len__
raise, arrays of ambiguous truth, and records built with model_construct. Every
sequence or iterable argument (and list field of a record) is also given as a
misbehaving sequence: a labelled series (length and iteration work, an integer
index is a KeyError), a __getitem__ that raises, a __len__ that reports more items
than there are, an iterator that raises half-way, items whose __float__ or
__index__ raise.

The finite mode calls the building, furnace and section-solver targets with
inputs that are all finite and pass the records (one number of a record, read
back through the record's own validation, or of an argument set to a finite
extreme) and reports a call that returns a NaN or an infinity anywhere in its
result (floats, arrays, lists, dicts, record fields).

A zygote process imports the package once and forks one worker per batch; the
worker runs under a memory cap and reports each case before and after the call,
so the zygote sees a worker that dies (a signal, an abort) or stops reporting (a
hang) and goes on with the next case in a fresh worker. A call may raise any
Python error except SystemError, and no error text may carry C++ text.

    python tests/fuzz_harness.py                  # long run (seed 1, 100000 cases)
    python tests/fuzz_harness.py --cases 20000 --seed 7 --timeout 20
    python tests/fuzz_harness.py --mode finite --cases 5000 --seed 3
    KELVANE_FUZZ_CASES=50000 pytest tests/test_fuzz_smoke.py   # longer smoke run
"""
from __future__ import annotations

import argparse
import importlib
import inspect
import json
import os
import pkgutil
import random
import resource
import select
import signal
import subprocess
import sys
import time
import traceback
import warnings

# Texts that only C++ puts in a message.
CXX_MARKERS = ("std::", "vector::", "basic_string", "bad_cast", "bad_alloc", "max_size()", "_M_",
               "bad_optional_access", "nanobind", "nb::", "unordered_map::at", "map::at")

# Arguments that make a valid call too expensive for a fuzz case, by target.
SMALL = {
    "compute_feasible_region": {"T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0), "coarse": True},
    "robust_feasible_region": {"n_mc": 1, "T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0)},
}
# Callables left out: a valid call runs a whole study (Morris or Sobol screening, an
# Optuna search, MCMC) whose size a hostile count makes as long as asked; the modules'
# own tests cover their argument checks.
SKIP = {
    "kelvane.suites.pharma.lyophilization.sensitivity:lyo_sensitivity",
    "kelvane.suites.pharma.lyophilization.optimizer:LyophilizationOptimizer.run",
    "kelvane.suites.pharma.lyophilization.calibration:calibrate_bayesian",
    "kelvane.suites.thermal.furnace.optimize:optimize_furnace",
    "kelvane.suites.thermal.furnace.optimize:FurnaceOptimizer.optimize",
    "kelvane.suites.thermal.building_hvac.param_sweep:optimize_design",
}

MEMORY_CAP = 3 << 30


def _seeds():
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

    def domain():
        from kelvane.core.plate_conduction_2d import RectangularDomain
        return RectangularDomain(0.05, 0.02, 5, 5)

    def bc2d():
        from kelvane.core.plate_conduction_2d import BC2D
        return BC2D("dirichlet", "neumann", 80.0, 0.0)

    def curve():
        from kelvane.suites.pharma.lyophilization.valvetest import simulate_pressure_rise
        return simulate_pressure_rise(result(), float(result().time[len(result().time) // 2]))

    H = "kelvane.suites.thermal.heatpump."

    def _borehole_input():
        from kelvane.suites.thermal.heatpump.borehole_field import BoreholeFieldInput
        return BoreholeFieldInput(peak_cooling_rejection_kw=48.0, peak_heating_extraction_kw=30.0,
                                  design_fluid_max_c=35.0, design_fluid_min_c=0.0)

    def _hp_input():
        from kelvane.suites.thermal.heatpump.models import HeatPumpDesignInput
        return HeatPumpDesignInput()

    def _layer():
        from kelvane.core.building_envelope import Layer
        return Layer(0.1, 1.0, 1000.0, 900.0)

    gas = {"C": 0.85, "H": 0.12, "O": 0.01, "N": 0.01, "S": 0.01}
    T = np.array([100.0, 110.0, 121.0, 110.0, 100.0])
    tt = np.array([0.0, 60.0, 120.0, 180.0, 240.0])
    S = "kelvane.suites.pharma.lyophilization."
    C = "kelvane.core."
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
        "kelvane.suites.thermal.building_hvac.solar:tilted_irradiance": lambda: {
            "lat": 40.0, "day": 172, "hour": 12.0, "az_surface": 180.0, "tilt": 30.0, "ghi": 800.0},
        "kelvane._selfcheck:percent_format": lambda: {"*args": ["%d %s", 3, "x"]},
        H + "borehole_field:borehole_resistance": lambda: {
            "borehole_radius_m": 0.075, "pipe_d_out_m": 0.032, "pipe_d_in_m": 0.026, "pipe_k_w_mk": 0.4,
            "grout_k_w_mk": 1.5, "fluid_h_w_m2k": 1000.0},
        H + "borehole_field:ground_resistance_ils": lambda: {"ground_k_w_mk": 2.0, "ground_alpha_m2_s": 1e-6,
                                                             "borehole_radius_m": 0.075, "time_s": 3.15e7},
        H + "borehole_field:ground_resistance_cs": lambda: {"ground_k_w_mk": 2.0, "ground_alpha_m2_s": 1e-6,
                                                            "borehole_radius_m": 0.075, "time_s": 3.15e7},
        H + "borehole_field:short_pulse_resistance": lambda: {"ground_k_w_mk": 2.0, "design_pulse_s": 2.6e6,
                                                              "short_pulse_s": 14400.0},
        H + "borehole_field:g_factor": lambda: {"fo": 4.28},
        H + "borehole_field:borefield_length": lambda: dict(
            qlc_kw=60, qlh_kw=40, cop_c=4.0, cop_h=4.0, plfm=0.3, eflh_c_h=800, eflh_h_h=300, k_ground_w_mk=2.0,
            alpha_m2_day=0.08, t_ground_c=15, t_wi_c=30, t_wo_c=35, fsc=1.05, rb=0.12, bore_diameter_m=0.15),
        H + "borehole_field:borehole_field_sizing": lambda: {"inp": _borehole_input()},
        H + "annual:annual_simulation": lambda: {"design_input": _hp_input()},
        H + "cop_surface:CopMap": lambda: {"t_outs": [-5.0, 5.0], "plrs": [0.5, 1.0],
                                           "cop": np.array([[2.0, 3.0], [4.0, 5.0]])},
        C + "building_envelope:Construction": lambda: {"*args": ["wall", [_layer()]]},
        C + "building_envelope:Layer": lambda: {"*args": [0.1, 1.0, 1000.0, 900.0]},
        C + "ventilation:breathing_zone_outdoor_air": lambda: {"*args": ["office", 5, 100.0]},
        C + "stefan_front:neumann_stefan_lambda": lambda: {"*args": [0.5]},
        C + "stefan_front:neumann_stefan_solution": lambda: {"*args": [1e-7, 0.5, 3600.0]},
        "kelvane.suites.thermal.building_hvac.solar:solar_position": lambda: {"lat": 40.0, "day": 172, "hour": 12.0},
        S + "valvetest:invert_from_synthetic": lambda: {"result": result(),
                                                         "t_start": float(result().time[len(result().time) // 2])},
        S + "desorption_stage:moisture_to_water_activity": lambda: {
            "moisture_content": 0.03, "params": {"Xm": 0.05, "C": 10.0, "K": 0.9}},
    }


# ------------------------------------------------------------------ hostile values

class _Raises:
    def __init__(self, *what):
        self.what = what

    def _raise(self, *a, **k):
        raise ArithmeticError("hostile conversion")

    def __repr__(self):
        return "<hostile %s>" % ",".join(self.what)


def _raising(*methods):
    ns = {m: _Raises._raise for m in methods}
    return type("Hostile_" + "_".join(m.strip("_") for m in methods), (_Raises,), ns)(*methods)


# ------------------------------------------------------------------ misbehaving sequences

class HostileLookup(LookupError):
    """The error of a sequence stand-in whose own lookup or iteration fails."""


class LabelledSeries:
    """A series with labels (as pandas has them): len() and iteration work, an
    integer index is a KeyError; its items are read by label."""

    def __init__(self, items):
        self._items = list(items)
        self.index = ["i%d" % k for k in range(len(self._items))]

    def __len__(self):
        return len(self._items)

    def __iter__(self):
        return iter(self._items)

    def __getitem__(self, key):
        if isinstance(key, str) and key in self.index:
            return self._items[self.index.index(key)]
        raise KeyError(key)

    def __repr__(self):
        return "LabelledSeries(%r)" % (self._items,)


class GetitemRaises(LabelledSeries):
    """len() and iteration work; every item lookup raises."""

    def __getitem__(self, key):
        raise HostileLookup("hostile __getitem__ (%r)" % (key,))


class LenLies(LabelledSeries):
    """len() reports two items more than there are; lookups past the end are IndexError."""

    def __len__(self):
        return len(self._items) + 2

    def __getitem__(self, key):
        return self._items[key]


class IterRaisesHalfWay(LabelledSeries):
    """Iteration and lookups raise at the middle item; len() is right."""

    def _check(self, k):
        if k >= len(self._items) // 2:
            raise HostileLookup("hostile iteration at item %d" % k)

    def __iter__(self):
        for k, item in enumerate(self._items):
            self._check(k)
            yield item

    def __getitem__(self, key):
        if isinstance(key, int):
            self._check(key if key >= 0 else len(self._items) + key)
        return self._items[key]


def _raising_iterator(items):
    """A bare iterator (no len) that yields the first half and then raises."""
    for k, item in enumerate(items):
        if k >= len(items) // 2:
            raise HostileLookup("hostile iterator at item %d" % k)
        yield item


def _seq_items(base):
    """The items of a sequence-like default (list, tuple, 1-D or deeper array), else None."""
    if isinstance(base, (list, tuple)):
        return list(base)
    if type(base).__name__ == "ndarray" and getattr(base, "ndim", 0) >= 1 and base.size:
        return base.tolist()
    return None


def _bad_item(items, pick, methods):
    out = list(items) or [1.0, 2.0, 3.0]
    k = int(pick * len(out))
    inner = _seq_items(out[k])
    if inner:  # one number of a nested entry, e.g. the value of a (time, value) pair
        inner[int(pick * 7919) % len(inner)] = _raising(*methods)
        out[k] = type(out[k])(inner) if isinstance(out[k], (list, tuple)) else inner
    else:
        out[k] = _raising(*methods)
    return out


SEQ_RECIPES = {
    "seq_labelled": lambda items, pick: LabelledSeries(items),
    "seq_getitem_raises": lambda items, pick: GetitemRaises(items),
    "seq_len_lies": lambda items, pick: LenLies(items),
    "seq_iter_raises": lambda items, pick: IterRaisesHalfWay(items),
    "seq_iterator_raises": lambda items, pick: _raising_iterator(items),
    "seq_item_bad_float": lambda items, pick: _bad_item(items, pick, ("__float__",)),
    "seq_item_bad_index": lambda items, pick: _bad_item(items, pick, ("__index__", "__int__")),
}


def misbehaving(recipe, base, pick=0.5):
    """`base` (a sequence default, else three floats) as the misbehaving sequence `recipe`.
    With a low pick, a nested entry of `base` (a pair of a programme) misbehaves instead."""
    items = _seq_items(base) or [1.0, 2.0, 3.0]
    if pick < 0.3 and recipe not in ("seq_item_bad_float", "seq_item_bad_index"):
        nested = [k for k, it in enumerate(items) if _seq_items(it)]
        if nested:
            k = nested[int(pick / 0.3 * len(nested))]
            items[k] = SEQ_RECIPES[recipe](_seq_items(items[k]), pick)
            return type(base)(items) if isinstance(base, (list, tuple)) else items
    return SEQ_RECIPES[recipe](items, pick)


def hostile_values():
    """name -> factory of one hostile value (a fresh object per call)."""
    import numpy as np
    v = {
        "none": lambda: None,
        "nan": lambda: float("nan"),
        "inf": lambda: float("inf"),
        "-inf": lambda: float("-inf"),
        "zero": lambda: 0,
        "neg": lambda: -1,
        "negf": lambda: -1.0,
        "tiny": lambda: 5e-324,
        "1e-300": lambda: 1e-300,
        "1e300": lambda: 1e300,
        "-1e300": lambda: -1e300,
        "2**31": lambda: 2 ** 31,
        "2**63-1": lambda: 2 ** 63 - 1,
        "2**63": lambda: 2 ** 63,
        "2**64": lambda: 2 ** 64,
        "-2**63": lambda: -2 ** 63,
        "10**30": lambda: 10 ** 30,
        "true": lambda: True,
        "empty_str": lambda: "",
        "surrogate": lambda: "\ud800",
        "surrogate_mix": lambda: "water\udcff",
        "nul": lambda: "a\x00b",
        "long_str": lambda: "x" * 300,
        "bytes": lambda: b"\xff\xfe",
        "empty_list": lambda: [],
        "empty_tuple": lambda: (),
        "empty_dict": lambda: {},
        "list_none": lambda: [None, None, None],
        "list_nan": lambda: [float("nan")] * 3,
        "nested": lambda: [[1.0, 2.0], [3.0]],
        "empty_arr": lambda: np.array([]),
        "empty_2d": lambda: np.empty((0, 0)),
        "empty_cols": lambda: np.empty((3, 0)),
        "noncontig": lambda: np.arange(20.0)[::2],
        "noncontig2d": lambda: np.arange(30.0).reshape(5, 6).T,
        "nan_arr": lambda: np.array([1.0, np.nan, 3.0]),
        "inf_arr": lambda: np.array([np.inf, 1.0, 2.0]),
        "int_arr": lambda: np.arange(5),
        "bool_arr": lambda: np.array([True, False]),
        "obj_arr": lambda: np.array([None, "a", 1.0], dtype=object),
        "str_arr": lambda: np.array(["a", "b"]),
        "cplx_arr": lambda: np.array([1 + 1j, 2.0]),
        "arr3d": lambda: np.ones((2, 2, 2)),
        "scalar_arr": lambda: np.array(3.0),
        "np_nan": lambda: np.float64("nan"),
        "np_int_big": lambda: np.uint64(2 ** 64 - 1),
        "bad_float": lambda: _raising("__float__"),
        "bad_index": lambda: _raising("__index__", "__int__"),
        "bad_bool": lambda: _raising("__bool__"),
        "bad_len": lambda: _raising("__len__", "__iter__"),
        "bad_all": lambda: _raising("__float__", "__index__", "__int__", "__bool__", "__len__", "__iter__",
                                    "__getitem__", "__eq__", "__lt__", "__hash__", "__str__", "__repr__"),
        "object": lambda: object(),
        "raising_callable": lambda: _raising("__call__"),
        "callable_nan": lambda: (lambda *a, **k: float("nan")),
        "callable_none": lambda: (lambda *a, **k: None),
    }
    for name in SEQ_RECIPES:
        v[name] = (lambda name: lambda: misbehaving(name, None))(name)
    return v


SEQ_NAMES = sorted(SEQ_RECIPES)

# Hostile stand-ins for one number inside a default.
NUMERIC = ["nan", "inf", "-inf", "zero", "neg", "negf", "tiny", "1e-300", "1e300", "-1e300", "2**63", "2**64",
           "-2**63", "10**30", "bad_float", "bad_index", "bad_bool", "none", "surrogate"]

BENIGN = {
    "one": lambda: 1.0,
    "twenty": lambda: 20.0,
    "half": lambda: 0.5,
    "ten": lambda: 10,
    "three": lambda: 3,
    "water": lambda: "water",
    "linspace": lambda: __import__("numpy").linspace(0.0, 1.0, 5),
    "pair": lambda: [1.0, 2.0],
    "truth": lambda: True,
    "grid": lambda: __import__("numpy").full((5, 5), 20.0),
    "self": os.getpid,
    "segv": lambda: signal.SIGSEGV,
}


# ------------------------------------------------------------------ targets

def _public_modules():
    import kelvane
    out = []
    for info in pkgutil.walk_packages(kelvane.__path__, "kelvane."):
        try:
            out.append(importlib.import_module(info.name))
        except Exception:  # a module that does not import is reported by its own tests
            continue
    return out


def _records(modules):
    """Pydantic models of the package: name -> class."""
    recs = {}
    for mod in modules:
        for k, obj in vars(mod).items():
            if (isinstance(obj, type) and hasattr(obj, "model_construct") and hasattr(obj, "model_fields")
                    and obj.__module__.startswith("kelvane")):
                try:
                    obj()  # records with required fields are left to model_construct
                except Exception:
                    continue
                recs[obj.__qualname__] = obj
    return recs


def _params(fn):
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return None
    ps = []
    for p in sig.parameters.values():
        if p.name == "self" or p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        ps.append((p.name, p.default is not p.empty))
    return ps


def collect_targets(modules):
    """[(target id, parameter list or None)]: module callables, classes, methods of default instances."""
    targets = []
    seen = set()
    try:  # the record library's own methods are not the package's
        import pydantic
        inherited = set(dir(pydantic.BaseModel))
    except ImportError:
        inherited = set()
    for mod in modules:
        names = getattr(mod, "__all__", None) or [k for k in dir(mod) if not k.startswith("_")]
        for name in names:
            obj = getattr(mod, name, None)
            if not callable(obj) or getattr(obj, "__module__", "") != mod.__name__:
                continue
            if isinstance(obj, type) and issubclass(obj, BaseException):
                continue
            tid = "%s:%s" % (mod.__name__, name)
            if tid in seen or tid in SKIP:
                continue
            seen.add(tid)
            targets.append((tid, _params(obj)))
            if isinstance(obj, type):
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        inst = obj()
                except Exception:
                    continue
                for mname in dir(obj):
                    if mname.startswith("_") or mname in inherited:
                        continue
                    try:
                        attr = getattr(inst, mname)
                    except Exception:
                        continue
                    mid = "%s.%s" % (tid, mname)
                    if callable(attr) and not isinstance(attr, type) and mid not in SKIP:
                        targets.append((mid, _params(attr)))
    return targets


def _attr_names(inst):
    out = []
    fields = getattr(type(inst), "model_fields", None)
    if fields:
        return list(fields)
    fields = getattr(type(inst), "__dataclass_fields__", None)
    if fields:
        return list(fields)
    for k in dir(inst):
        if k.startswith("_"):
            continue
        try:
            if not callable(getattr(inst, k)):
                out.append(k)
        except Exception:
            continue
    return out


# ------------------------------------------------------------------ cases

def _near_records(tid, records):
    """Records defined closest to the target's module (most shared leading package names)."""
    mod = tid.split(":")[0].split(".")

    def shared(rec):
        other = records[rec].__module__.split(".")
        k = 0
        while k < min(len(mod), len(other)) and mod[k] == other[k]:
            k += 1
        if other[-1].split("_")[0] in mod[1:]:  # kelvane.config.pharma_schemas for kelvane.suites.pharma...
            k = max(k, 3)
        return k

    if not records:
        return []
    best = max(shared(r) for r in records)
    if best < 2:  # only "kelvane" in common
        return []
    return sorted(r for r in records if shared(r) == best)


def make_cases(targets, records, n, seed, seeds=None):
    """n cases as JSON-able dicts, drawn with a seeded generator."""
    rng = random.Random(seed)
    seeds = seeds or {}
    seed_params = {}
    for tid, make in seeds.items():
        try:
            seed_params[tid] = sorted(k for k in make() if k != "__self__") or ["*args"]
        except Exception:  # a seed that no longer builds is left out
            continue
    hostile = sorted(hostile_values())
    benign = sorted(BENIGN)
    rec_names = sorted(records)
    rec_fields = {r: sorted(records[r].model_fields) for r in rec_names}
    cases = []
    for i in range(n):
        tid, params = targets[i % len(targets)] if i < len(targets) else rng.choice(targets)
        if params is None:
            params = [("a%d" % k, False) for k in range(rng.randint(0, 3))]

        def value():
            r = rng.random()
            if r < 0.2 and rec_names:
                rec = rng.choice(near) if near and r < 0.15 else rng.choice(rec_names)
                if rng.random() < 0.3 or not rec_fields[rec]:
                    return ["record", rec]
                bad = rng.choice(SEQ_NAMES) if rng.random() < 0.2 else rng.choice(hostile)
                if rng.random() < 0.3:  # one field of a record inside the record
                    return ["construct_deep", rec, rng.random(), rng.random(), bad]
                return ["construct", rec, rng.choice(rec_fields[rec]), bad]
            return ["hostile", rng.choice(hostile)]

        near = _near_records(tid, records)

        def plain(first=False):
            r = rng.random()
            if near and r < (0.7 if first else 0.3):  # the module's own input record
                return ["record", rng.choice(near)]
            if rec_names and r < 0.35:
                return ["record", rng.choice(rec_names)]
            if r < 0.55:  # most parameters are reals
                return ["benign", rng.choice(["one", "twenty", "half"])]
            return ["benign", rng.choice(benign)]

        def stand_in():
            r = rng.random()
            return rng.choice(SEQ_NAMES if r < 0.25 else NUMERIC if r < 0.775 else hostile)

        if tid in seed_params and rng.random() < 0.7:  # a valid call with one argument changed
            p = rng.choice(seed_params[tid])
            bad = ["mutate", rng.random(), stand_in()] if rng.random() < 0.6 else value()
            case = {"id": i, "target": tid, "seed": True, "kwargs": {p: bad}}
            if "." in tid.split(":")[1] and rng.random() < 0.35:
                case["setattr"] = value()
                case["setattr_pick"] = rng.random()
            cases.append(case)
            continue
        args = {}
        mode = rng.random()
        required = [p for p, has_default in params if not has_default]
        optional = [p for p, has_default in params if has_default]
        for k, p in enumerate(required):
            args[p] = plain(first=k == 0)
        if params:
            if optional and mode < 0.3:  # one default changed in one place
                args[rng.choice(optional)] = ["mutate", rng.random(), stand_in()]
            elif mode < 0.6:  # one hostile argument, the rest plain
                args[rng.choice([p for p, _ in params])] = value()
            else:  # every required argument and some optional ones hostile
                for p in required:
                    args[p] = value()
                for p in optional:
                    if rng.random() < 0.3:
                        args[p] = value()
        case = {"id": i, "target": tid, "kwargs": args}
        if "." in tid.split(":")[1] and rng.random() < 0.35:
            case["setattr"] = value()
            case["setattr_pick"] = rng.random()
        cases.append(case)
    return cases


def _build(spec, records, hv, default=None):
    kind = spec[0]
    if kind == "hostile":
        return hv[spec[1]]()
    if kind == "benign":
        return BENIGN[spec[1]]()
    if kind == "record":
        return records[spec[1]]()
    if kind == "construct":  # the default record with one field replaced, unchecked
        rec = records[spec[1]]
        fields = dict(rec())
        fields[spec[2]] = _stand_in(spec[3], fields.get(spec[2]), hv)
        return rec.model_construct(**fields)
    if kind == "construct_deep":  # the default record with one field of a nested record replaced
        rec = records[spec[1]]
        fields = dict(rec())
        nested = {}
        for k, info in rec.model_fields.items():
            if hasattr(type(fields.get(k)), "model_construct"):
                nested[k] = type(fields[k])
                continue
            for arg in getattr(info.annotation, "__args__", ()) or (info.annotation,):
                if isinstance(arg, type) and hasattr(arg, "model_construct"):
                    nested[k] = arg  # an optional record left out by default
        if not nested:
            return _build(["construct", spec[1], sorted(fields)[int(spec[2] * len(fields))], spec[4]], records, hv)
        name = sorted(nested)[int(spec[2] * len(nested))]
        try:
            inner = dict(fields[name] if fields[name] is not None else nested[name]())
        except Exception:  # a nested record with required fields
            inner = {}
        if not inner:
            fields[name] = _stand_in(spec[4], fields[name], hv)
            return rec.model_construct(**fields)
        inner_name = sorted(inner)[int(spec[3] * len(inner))]
        inner[inner_name] = _stand_in(spec[4], inner[inner_name], hv)
        fields[name] = nested[name].model_construct(**inner)
        return rec.model_construct(**fields)
    if kind == "mutate":  # the parameter's default with one element (or itself) replaced
        dflt = default
        if spec[2] in SEQ_RECIPES:
            return misbehaving(spec[2], dflt, spec[1])
        bad = hv[spec[2]]()
        if isinstance(dflt, (tuple, list)) and dflt:
            items = list(dflt)
            items[int(spec[1] * len(items))] = bad
            return type(dflt)(items)
        if isinstance(dflt, dict) and dflt:
            out = dict(dflt)
            out[sorted(out, key=repr)[int(spec[1] * len(out))]] = bad
            return out
        if type(dflt).__name__ == "ndarray" and dflt.size:
            out = dflt.astype(float)
            try:
                out.flat[int(spec[1] * out.size)] = bad
            except Exception:
                return bad
            return out
        import copy
        import dataclasses
        if dataclasses.is_dataclass(dflt) and not isinstance(dflt, type):
            names = [f.name for f in dataclasses.fields(dflt)]
            out = copy.copy(dflt)
            try:
                object.__setattr__(out, names[int(spec[1] * len(names))], bad)
            except Exception:
                return bad
            return out
        if hasattr(type(dflt), "model_construct") and hasattr(type(dflt), "model_fields"):
            fields = dict(dflt)
            names = sorted(fields)
            fields[names[int(spec[1] * len(names))]] = bad
            return type(dflt).model_construct(**fields)
        return bad
    raise AssertionError(spec)


def _stand_in(name, current, hv):
    """The hostile value `name`; a sequence recipe wraps the current value when it is a sequence."""
    if name in SEQ_RECIPES:
        return misbehaving(name, current, 0.5)
    return hv[name]()


def _resolve(tid):
    modname, path = tid.split(":")
    obj = importlib.import_module(modname)
    parts = path.split(".")
    obj = getattr(obj, parts[0])
    return obj, parts[1:]


def run_case(case, records, hv, seeds=None):
    """Runs one case; returns None or a fault text (SystemError, C++ text)."""
    if case.get("finite"):
        return run_finite_case(case)
    obj, rest = _resolve(case["target"])
    if case.get("seed"):
        kwargs = seeds[case["target"]]()
        for k, v in case["kwargs"].items():
            if k == "*args":
                if "*args" not in kwargs:  # a call without arguments: only the attribute changes
                    continue
                args = list(kwargs["*args"])
                i = int(v[1] * len(args)) if v[0] == "mutate" else int(len(args) * 0.999)
                if v[0] == "mutate" and v[2] in SEQ_RECIPES:
                    args[i] = misbehaving(v[2], args[i], v[1])
                else:
                    args[i] = _build(["hostile", v[2]] if v[0] == "mutate" else v, records, hv)
                kwargs["*args"] = args
            else:
                kwargs[k] = _build(v, records, hv, kwargs.get(k))
        return _call(case, obj, rest, kwargs, records, hv)
    defaults = {}
    if "mutate" in json.dumps(case["kwargs"]):
        fn0 = getattr(obj(), rest[0]) if rest else obj
        try:
            defaults = {k: p.default for k, p in inspect.signature(fn0).parameters.items()}
        except (TypeError, ValueError):
            pass
    kwargs = {k: _build(v, records, hv, defaults.get(k)) for k, v in case["kwargs"].items()}
    small = SMALL.get(case["target"].split(":")[1].split(".")[-1])
    if small:
        for k, v in small.items():
            kwargs.setdefault(k, v)
    return _call(case, obj, rest, kwargs, records, hv)


def _call(case, obj, rest, kwargs, records, hv):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if rest:
                inst = kwargs.pop("__self__") if "__self__" in kwargs else obj()
                if "setattr" in case:
                    names = _attr_names(inst)
                    if names:
                        name = names[int(case["setattr_pick"] * len(names))]
                        try:
                            setattr(inst, name, _build(case["setattr"], records, hv))
                        except Exception:
                            pass
                fn = getattr(inst, rest[0])
            else:
                fn = obj
            if "*args" in kwargs:
                fn(*kwargs["*args"])
                return None
            try:
                fn(**kwargs)
            except TypeError as e:
                # Keyword names unknown to a callable without a signature: call positionally.
                if "keyword" not in str(e) or not kwargs:
                    raise
                fn(*kwargs.values())
    except SystemError as e:
        return "SystemError: %s" % e
    except BaseException as e:  # noqa: BLE001 - every error kind is checked here
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            return "%s escaped" % type(e).__name__
        if isinstance(e, MemoryError) and "this call asks for" in str(e):
            # The translator's fallback: a size taken from the arguments went unchecked.
            return "unnamed allocation failure: %s" % e
        for text in _texts(e):
            for marker in CXX_MARKERS:
                if marker in text:
                    return "C++ text in %s: %s" % (type(e).__name__, text[:300])
    return None


def _texts(e, depth=0):
    try:
        yield str(e)
    except Exception:
        yield ""
    for note in getattr(e, "__notes__", []) or []:
        yield str(note)
    for nxt in (e.__cause__, e.__context__):
        if nxt is not None and depth < 5:
            yield from _texts(nxt, depth + 1)


# ------------------------------------------------------------------ finite results

# Finite extremes that one number of a valid call is set to.
FINITE_VALUES = [0, 0.0, -1.0, -50.0, -300.0, 5e-324, 1e-300, 1e-9, 0.5, 2.0, 1e9, 1e300, -1e300, 1e308, -1e308,
                 2 ** 63, 10 ** 30]
# Arguments whose size is the length of the call (a count of trials): left as they are.
FINITE_FIXED = {"n_trials"}

_FINITE = {}


def finite_calls():
    """target id -> (record kind or None, make(record) -> (callable, kwargs)): valid calls of the
    building, furnace and section-solver targets."""
    if _FINITE:
        return _FINITE
    from kelvane.core.fem_thermal_2d import JunctionLoss2D
    from kelvane.suites.thermal.building_hvac import compliance, design, energy, junction_loss, loads
    from kelvane.suites.thermal.building_hvac import param_sweep, plant_models, solar
    from kelvane.suites.thermal.furnace import combustion, fuel_ledger, optimize, recovery, transient, wall

    B, F = "building", "furnace"
    bh, fu = "kelvane.suites.thermal.building_hvac.", "kelvane.suites.thermal.furnace."
    batch = dict(batch_load_kg=1000.0, load_cp_kj_kgk=0.5, warmup_hours=2.0, step_hours=0.25, t_init=20.0,
                 cooldown_hours=2.0)
    section = {"width": 1.0, "nx": 12, "ny": 12,
               "wall_layers": [{"thickness": 0.2, "material": "concrete"}, {"thickness": 0.1, "material": "eps"}],
               "inclusions": [{"x0": 0.4, "x1": 0.6, "y0": 0.0, "y1": 0.3, "material": "slab"}]}
    section_materials = [{"name": "concrete", "k": 2.3}, {"name": "eps", "k": 0.035}, {"name": "slab", "k": 2.3}]
    balance = {"mdot_fuel_kg_s": 0.01, "mdot_flue_kg_s": 0.19, "flue_gas_temp": 700.0,
               "combustion": {"actual_air": 18.0}}

    def hourly(b):
        return loads.BuildingLoads(b).run_hourly()

    def with_energy(b):
        lo = loads.run_loads(b)
        return {"design_input": b, "loads": lo, "energy": energy.run_energy(b, lo)}

    _FINITE.update({
        bh + "loads:run_loads": (B, lambda b: (loads.run_loads, {"design_input": b})),
        bh + "loads:BuildingLoads.run_hourly": (B, lambda b: (loads.BuildingLoads(b).run_hourly, {})),
        bh + "loads:BuildingLoads.thermal_comfort_check": (
            B, lambda b: (loads.BuildingLoads(b).thermal_comfort_check, {})),
        bh + "energy:run_energy": (B, lambda b: (energy.run_energy, {"design_input": b,
                                                                     "loads": loads.run_loads(b)})),
        bh + "energy:run_energy_hourly": (B, lambda b: (energy.run_energy_hourly, {"design_input": b,
                                                                                   "hourly_loads": hourly(b)})),
        bh + "plant_models:system_annual_energy": (B, lambda b: (plant_models.system_annual_energy, {
            "design_input": b, "hourly_loads": hourly(b), "thermal_elec_kwh": 1000.0})),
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
        fu + "combustion:run_combustion": (F, lambda f: (combustion.run_combustion, {"design_input": f})),
        fu + "fuel_ledger:run_fuel_ledger": (F, lambda f: (fuel_ledger.run_fuel_ledger, {"design_input": f})),
        fu + "fuel_ledger:furnace_design": (F, lambda f: (fuel_ledger.furnace_design, {"design_input": f})),
        fu + "wall:wall_heat_loss": (F, lambda f: (wall.wall_heat_loss, {"design_input": f})),
        fu + "recovery:FurnaceRecovery.run": (F, lambda f: (
            recovery.FurnaceRecovery(f.model_copy(update={"include_heat_recovery": True}), balance).run, {})),
        fu + "transient:run_transient_cycle": (F, lambda f: (transient.run_transient_cycle,
                                                             {"design_input": f, **batch})),
        fu + "optimize:optimize_furnace": (F, lambda f: (optimize.optimize_furnace, {"design_input": f,
                                                                                     "n_trials": 2})),
        "kelvane.core.fem_thermal_2d:JunctionLoss2D.compute_psi_value": (None, lambda _: (
            JunctionLoss2D().compute_psi_value, {"geometry": section, "materials": section_materials,
                                                 "T_indoor": 20.0, "T_outdoor": 0.0, "h_inner": 1 / 0.13,
                                                 "h_outer": 25.0})),
    })
    return _FINITE


def _finite_record(kind):
    if kind == "building":
        from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
        return BuildingHVACInput
    from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
    return FurnaceDesignInput


def _is_real(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool)


def _leaves(obj, path=()):
    """Places of the numbers in plain data: (path, "leaf") for a number, (path, "all") and
    (path, "one") for a list of numbers (every item, or one item, set)."""
    if _is_real(obj):
        return [(path, "leaf")]
    if type(obj).__name__ == "ndarray":
        obj = obj.tolist()
    if isinstance(obj, dict):
        return [leaf for k, v in obj.items() if k not in FINITE_FIXED for leaf in _leaves(v, path + (k,))]
    if isinstance(obj, (list, tuple)):
        if obj and all(_is_real(x) for x in obj):
            return [(path, "all"), (path, "one")]
        return [leaf for i, v in enumerate(obj) for leaf in _leaves(v, path + (i,))]
    return []


def _set_leaf(obj, path, mode, value, pick):
    """A copy of `obj` with the number(s) at `path` set to `value`."""
    if not path:
        if mode == "leaf":
            return value
        items = list(obj)
        if mode == "all":
            items = [value] * len(items)
        else:
            items[int(pick * len(items))] = value
        return type(obj)(items) if isinstance(obj, (list, tuple)) else items
    k = path[0]
    if isinstance(obj, dict):
        out = dict(obj)
    else:
        out = list(obj.tolist() if type(obj).__name__ == "ndarray" else obj)
    out[k] = _set_leaf(obj[k], path[1:], mode, value, pick)
    return out if isinstance(obj, (dict, list)) or type(obj).__name__ == "ndarray" else type(obj)(out)


def _place(path, mode):
    text = "".join(".%s" % p if isinstance(p, str) and p.isidentifier() else "[%r]" % (p,) for p in path)
    return text.lstrip(".") + {"leaf": "", "all": "[:]", "one": "[k]", "list24": ""}[mode]


def non_finite(obj, path="result", depth=0):
    """(place, value) of the first NaN or infinity in a result, else None."""
    import dataclasses
    import math
    import numpy as np
    if depth > 8 or obj is None or isinstance(obj, (bool, int, str, bytes)):
        return None
    if isinstance(obj, (float, np.floating)):
        return None if math.isfinite(obj) else (path, float(obj))
    if isinstance(obj, np.ndarray):
        if obj.dtype.kind in "fc":
            bad = ~np.isfinite(obj)
            if bad.any():
                idx = tuple(int(i) for i in np.argwhere(bad)[0])
                return "%s[%s]" % (path, ", ".join(map(str, idx))), obj[idx].item()
            return None
        if obj.dtype == object:
            for i, v in enumerate(obj.flat):
                r = non_finite(v, "%s.flat[%d]" % (path, i), depth + 1)
                if r:
                    return r
        return None
    if isinstance(obj, dict):
        items = obj.items()
    elif isinstance(obj, (list, tuple)):
        items = enumerate(obj)
    elif hasattr(type(obj), "model_fields"):
        items = ((name, getattr(obj, name, None)) for name in type(obj).model_fields)
    elif dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        items = ((f.name, getattr(obj, f.name, None)) for f in dataclasses.fields(obj))
    else:
        return None
    for k, v in items:
        sub = "%s.%s" % (path, k) if isinstance(k, str) and k.isidentifier() and not isinstance(obj, dict) else \
            "%s[%r]" % (path, k)
        r = non_finite(v, sub, depth + 1)
        if r:
            return r
    return None


def finite_statement(case):
    """The call of a finite case, or None when the records refuse its input (no call to make):
    (text, callable, kwargs)."""
    kind, make = finite_calls()[case["target"]]
    value = FINITE_VALUES[case["value"]]
    name = case["target"].split(":")[1]
    if case["where"] == "record":
        rec = _finite_record(kind)
        data = rec().model_dump()
        places = _leaves(data)
        if kind == "building":
            places.append((("schedule_template",), "list24"))
        path, mode = places[int(case["pick"] * len(places))]
        if mode == "list24":
            data = dict(data, schedule_template=[value] * 24)
        else:
            data = _set_leaf(data, path, mode, value, case["pick2"])
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                record = rec.model_validate(data)
        except Exception:  # the record refuses it: not a call with valid inputs
            return None
        shown = "[%r] * 24" % (value,) if mode == "list24" else repr(value)
        text = "%s(%s(%s=%s))" % (name, rec.__name__, _place(path, mode), shown)
        fn, kwargs = make(record)
        return text, fn, kwargs
    record = _finite_record(kind)() if kind else None
    fn, kwargs = make(record)
    plain = {k: v for k, v in kwargs.items() if not hasattr(type(v), "model_fields")}
    places = _leaves(plain)
    if not places:
        return None
    path, mode = places[int(case["pick"] * len(places))]
    kwargs = dict(kwargs, **_set_leaf(plain, path, mode, value, case["pick2"]))
    return "%s(%s=%r)" % (name, _place(path, mode), value), fn, kwargs


def run_finite_case(case):
    """Runs one finite case; returns None or a fault text (a NaN or an infinity in the result)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            built = finite_statement(case)
            if built is None:
                return None
            text, fn, kwargs = built
            result = fn(**kwargs)
    except SystemError as e:
        return "SystemError: %s" % e
    except Exception:  # noqa: BLE001 - refusing a finite input is allowed
        return None
    found = non_finite(result)
    if found:
        return "non-finite result: %s returned %s = %r" % (text, found[0], found[1])
    return None


def make_finite_cases(n, seed):
    rng = random.Random(seed)
    calls = finite_calls()
    targets = sorted(calls)
    cases = []
    for i in range(n):
        tid = targets[i % len(targets)] if i < len(targets) else rng.choice(targets)
        where = "record" if calls[tid][0] and rng.random() < 0.6 else "arg"
        cases.append({"id": i, "target": tid, "finite": True, "where": where, "pick": rng.random(),
                      "pick2": rng.random(), "value": rng.randrange(len(FINITE_VALUES))})
    return cases


# ------------------------------------------------------------------ worker and zygote

def _worker(cases, wfd, records, hv, seeds):
    import faulthandler
    faulthandler.disable()  # a dying case is reported by the zygote, not dumped
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    out = os.fdopen(wfd, "w", buffering=1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    for case in cases:
        out.write("S %d\n" % case["id"])
        try:
            fault = run_case(case, records, hv, seeds)
        except BaseException:  # the harness itself failed to build the case
            fault = "harness: " + traceback.format_exc(limit=2)[-300:]
        out.write("E %d %s\n" % (case["id"], json.dumps(fault)))
    out.close()
    os._exit(0)


def _run_batch(cases, records, hv, seeds, timeout):
    """Runs cases in forked workers; returns (faults, n_done)."""
    faults = []
    pending = list(cases)
    done = 0
    while pending:
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                _worker(pending, w, records, hv, seeds)
            finally:
                os._exit(3)
        os.close(w)
        current = None
        buf = b""
        last = time.monotonic()
        finished = set()
        killed = False
        while True:
            ready, _, _ = select.select([r], [], [], 0.2)
            if ready:
                chunk = os.read(r, 65536)
                if not chunk:
                    break
                buf += chunk
                *lines, buf = buf.split(b"\n")
                for line in lines:
                    tag, cid, *rest = line.decode().split(" ", 2)
                    cid = int(cid)
                    if tag == "S":
                        current, last = cid, time.monotonic()
                    else:
                        finished.add(cid)
                        done += 1
                        fault = json.loads(rest[0])
                        if fault:
                            faults.append({"case": _case_by_id(pending, cid), "fault": fault})
                        current = None
            if current is not None and time.monotonic() - last > timeout:
                os.kill(pid, signal.SIGKILL)
                killed = True
                break
        os.close(r)
        _, status = os.waitpid(pid, 0)
        if current is not None:
            done += 1
            finished.add(current)
            what = ("hang (no return within %g s)" % timeout if killed else
                    "child died: %s" % (("signal %d" % os.WTERMSIG(status)) if os.WIFSIGNALED(status)
                                        else "exit %d" % os.WEXITSTATUS(status)))
            faults.append({"case": _case_by_id(pending, current), "fault": what})
        pending = [c for c in pending if c["id"] not in finished]
        if pending and current is None:  # the worker stopped between cases
            faults.append({"case": pending[0], "fault": "worker ended early"})
            pending = pending[1:]
    return faults, done


def run_cases_forked(cases, timeout=10.0):
    """Runs `cases` in forked workers of this process (no records, no seeds): (faults, n_done)."""
    return _run_batch(cases, {}, hostile_values(), {}, timeout)


def _case_by_id(cases, cid):
    for c in cases:
        if c["id"] == cid:
            return c
    return {"id": cid}


def zygote(n, seed, timeout, workers, batch, only="", mode="hostile"):
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    warnings.simplefilter("ignore")
    modules = _public_modules()
    hv = hostile_values()
    if mode == "finite":
        records, seeds = {}, {}
        cases = make_finite_cases(n, seed)
        if only:
            cases = [c for c in cases if only in c["target"]]
        targets = sorted({c["target"] for c in cases})
    else:
        records = _records(modules)
        targets = collect_targets(modules)
        seeds = _seeds()
        known = {t for t, _ in targets}
        targets += [(t, None) for t in sorted(seeds) if t not in known]
        if only:
            targets = [t for t in targets if only in t[0]]
        cases = make_cases(targets, records, n, seed, seeds)
    batches = [cases[k:k + batch] for k in range(0, len(cases), batch)]
    faults, done = [], 0
    # Batches run in forked children of forked children, `workers` at a time.
    running = {}
    while batches or running:
        while batches and len(running) < workers:
            b = batches.pop(0)
            rfd, wfd = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(rfd)
                f, d = _run_batch(b, records, hv, seeds, timeout)
                with os.fdopen(wfd, "w") as out:
                    json.dump({"faults": f, "done": d}, out)
                os._exit(0)
            os.close(wfd)
            running[pid] = rfd
        pid, _ = os.wait()
        rfd = running.pop(pid)
        with os.fdopen(rfd) as inp:
            text = inp.read()
        try:
            res = json.loads(text)
        except ValueError:
            res = {"faults": [{"case": {}, "fault": "batch runner died"}], "done": 0}
        faults += res["faults"]
        done += res["done"]
    return {"targets": len(targets), "cases": len(cases), "done": done, "faults": faults}


def run(n, seed, timeout=10.0, workers=3, batch=250, only="", mode="hostile"):
    """Runs the zygote in a subprocess; returns its report. `mode` is "hostile" or "finite"."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", PYTHONHASHSEED="0")
    proc = subprocess.run(
        [sys.executable, __file__, "--zygote", "--cases", str(n), "--seed", str(seed),
         "--timeout", str(timeout), "--workers", str(workers), "--batch", str(batch), "--only", only,
         "--mode", mode],
        capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError("fuzz zygote failed:\n" + proc.stderr[-3000:])
    return json.loads(proc.stdout.splitlines()[-1])


def describe(fault):
    c = fault["case"]
    if c.get("finite"):
        if fault["fault"].startswith("non-finite result"):
            return "%s -> %s" % (c.get("target"), fault["fault"])
        try:
            text = finite_statement(c)[0]
        except Exception:  # noqa: BLE001 - the description only
            text = json.dumps(c)
        return "%s -> %s: %s" % (c.get("target"), text, fault["fault"])
    return "%s %s setattr=%s -> %s" % (c.get("target"), c.get("kwargs"), c.get("setattr"), fault["fault"])


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cases", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--only", default="", help="fuzz only the targets whose id contains this text")
    ap.add_argument("--mode", choices=["hostile", "finite", "both"], default="hostile",
                    help="hostile arguments, finite inputs whose results must be finite, or both")
    ap.add_argument("--zygote", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args(argv)
    if a.zygote:
        rep = zygote(a.cases, a.seed, a.timeout, a.workers, a.batch, a.only, a.mode)
        sys.stdout.write(json.dumps(rep) + "\n")
        return 0
    failed = False
    for mode in (["hostile", "finite"] if a.mode == "both" else [a.mode]):
        t0 = time.monotonic()
        rep = run(a.cases, a.seed, a.timeout, a.workers, a.batch, a.only, mode)
        for f in rep["faults"]:
            print(describe(f))
        print("%s: %d cases over %d callables, %d faults, %.0f s" % (
            mode, rep["done"], rep["targets"], len(rep["faults"]), time.monotonic() - t0))
        failed = failed or bool(rep["faults"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
