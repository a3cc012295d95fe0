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

The finite mode makes a valid call of every public callable (hand-made, a
hostile seed, or the defaults) with one number set to a finite extreme, to a
mid-scale value (1e-6, 1e6) or, for a number whose name marks a fraction,
factor, efficiency or emissivity (PERCENT_WORDS), to 100 times its value (the
percent mistake): of an argument (the number defaults the call leaves out
included), of one element of an argument, of a record field (read back through
the record's own validation) or of the method's instance. With --percent, one
case per target makes the percent mistake in each such number in turn. It walks the whole
result (floats, arrays, lists, dicts, record fields, the attributes of the
package's objects) and reports a NaN or an infinity, and, by the name a number
sits under (QUANTITY_RULES), a temperature below absolute zero, a negative
absolute pressure or a negative energy or heating value, unless the outcome is
one that tests/fuzz_allowed.py lists with its reason.

A zygote process imports the package once and forks one worker per batch; the
worker runs under a memory cap and reports each case before and after the call,
so the zygote sees a worker that dies (a signal, an abort) or stops reporting (a
hang) and goes on with the next case in a fresh worker. A call may raise any
Python error except SystemError, and no error text may carry C++ text.

    python tests/fuzz_harness.py                  # long run (seed 1, 100000 cases)
    python tests/fuzz_harness.py --cases 20000 --seed 7 --timeout 20
    python tests/fuzz_harness.py --mode finite --cases 5000 --seed 3 --percent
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
import re
import resource
import select
import signal
import subprocess
import sys
import time
import traceback
import warnings

import fuzz_allowed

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
FINITE_VALUES = [0, 0.0, -1.0, -50.0, -300.0, 5e-324, 1e-300, 1e-9, 1e-6, 0.5, 2.0, 1e6, 1e9, 1e300, -1e300, 1e308,
                 -1e308, 2 ** 63, 10 ** 30]
# The value of a case that sets a number to 100 times what it was: a fraction, factor, efficiency
# or emissivity given in percent.
PERCENT = "x100"
# Words of a name (split at "_", any case) that mark a fraction, factor, efficiency or emissivity.
PERCENT_WORDS = frozenset({
    "fraction", "fractions", "frac", "factor", "factors", "efficiency", "efficiencies", "eff", "eta",
    "emissivity", "emissivities", "porosity", "shgc", "rh", "absorptance", "absorptivity", "transmittance",
    "reflectance", "albedo", "crystallinity", "cd", "plr"})
# Arguments, fields and attributes whose size is the amount of work asked for (trials, grid
# nodes, samples, draws, time steps, the pressure-rise window's samples): left as they are.
FINITE_FIXED = {"n_trials", "n_nodes", "nx", "ny", "n_mc", "n_samples", "n_bootstrap", "n_trajectories", "dt_max",
                "num_levels", "n", "n_points", "size", "n_nodes_dried", "n_nodes_frozen", "maxiter", "t_window", "dt"}
# Arguments that are a work size of one callable only (by its name): the vials simulated, the
# (lo, hi, step) scans whose grid the two ends and the step make.
FINITE_FIXED_OF = {"synthetic_multivial_observations": {"n_vials"},
                   "compute_feasible_region": {"T_shelf_range", "P_range"},
                   "robust_feasible_region": {"T_shelf_range", "P_range"}}

_FINITE = {}


def _is_public(tid):
    modname, path = tid.split(":")
    return not any(p.startswith("_") for p in modname.split(".")[1:] + path.split("."))


def _lyo_input(**kw):
    from kelvane.config.pharma_schemas import LyophilizationInput
    return LyophilizationInput(**dict({"n_nodes": 12, "dt_max": 300.0}, **kw))


# Results the base calls build on, made once per process (the zygote makes them before it forks).
_FINITE_CACHE = {}


def _once(key, make):
    if key not in _FINITE_CACHE:
        _FINITE_CACHE[key] = make()
    return _FINITE_CACHE[key]


def _base_result():
    from kelvane.suites.pharma.lyophilization.models import LyophilizationModel
    return _once("result", lambda: LyophilizationModel(_lyo_input()).run())


def _base_pat():
    from kelvane.suites.pharma.lyophilization.sensors import simulate_pat
    return _once("pat", lambda: simulate_pat(_base_result(), _lyo_input()))


def _base_curve():
    from kelvane.suites.pharma.lyophilization.valvetest import simulate_pressure_rise
    return _once("curve", lambda: simulate_pressure_rise(_base_result(), 3600.0))


def _base_observations():
    from kelvane.suites.pharma.lyophilization.calibration import synthetic_observations
    return _once("observations", lambda: synthetic_observations(_lyo_input()))


def _base_fit():
    from kelvane.suites.pharma.lyophilization.calibration import fit_lyo
    return _once("fit", lambda: fit_lyo(_base_observations(), _lyo_input(), params=("h_shelf",)))


def _base_desorption():
    from kelvane.suites.pharma.lyophilization.desorption_stage import distributed_desorption_stage
    return _once("desorption", lambda: distributed_desorption_stage(_lyo_input(), t_primary_end=3600.0,
                                                                     t_cake_start=-20.0))


def _section():
    return {"width": 1.0, "nx": 12, "ny": 12,
            "wall_layers": [{"thickness": 0.2, "material": "concrete"}, {"thickness": 0.1, "material": "eps"}],
            "inclusions": [{"x0": 0.4, "x1": 0.6, "y0": 0.0, "y1": 0.3, "material": "slab"}]}


def _section_materials():
    return [{"name": "concrete", "k": 2.3}, {"name": "eps", "k": 0.035}, {"name": "slab", "k": 2.3}]


def _balance():
    return {"mdot_fuel_kg_s": 0.01, "mdot_flue_kg_s": 0.19, "flue_gas_temp": 700.0,
            "combustion": {"actual_air": 18.0}}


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


def _hourly(b):
    from kelvane.suites.thermal.building_hvac.loads import BuildingLoads
    return BuildingLoads(b).run_hourly()


# Record kinds of the hand-made calls: the record class and its base instance. A record case
# sets one number of the base instance's dump and validates it through the record again.
def _finite_kinds():
    from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput
    from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
    from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
    from kelvane.suites.thermal.heatpump.borehole_field import BoreholeFieldInput
    from kelvane.suites.thermal.heatpump.models import HeatPumpDesignInput
    return {
        "building": (BuildingHVACInput, BuildingHVACInput),
        "furnace": (FurnaceDesignInput, FurnaceDesignInput),
        "lyo": (LyophilizationInput, _lyo_input),
        "recipe": (FreezeRecipe, lambda: FreezeRecipe(anneal_temperature_C=-20.0)),
        "heatpump": (HeatPumpDesignInput, HeatPumpDesignInput),
        "borehole": (BoreholeFieldInput, lambda: BoreholeFieldInput(
            peak_cooling_rejection_kw=48.0, peak_heating_extraction_kw=30.0, design_fluid_max_c=35.0,
            design_fluid_min_c=0.0)),
    }


def _hand_made_calls():
    """Valid calls built around a record of one kind (or none), for the targets the hostile
    seeds and the defaults do not reach, and for the methods of instances that need arguments."""
    import numpy as np

    from kelvane.core import chiller_loop, energy_carbon, psychrometrics, radiation_exchange, rate_laws
    from kelvane.core import seasonal_performance, ventilation, weather_data
    from kelvane.core.fem_thermal_2d import JunctionLoss2D
    from kelvane.core.heat_transfer import MaterialProperty
    from kelvane.core.phase_equilibrium import PhaseEquilibrium
    from kelvane.core.plate_conduction_2d import RectangularDomain
    from kelvane.core.porous_media import PorousMediaTransport
    from kelvane.suites.pharma.lyophilization import calibration, chamber, crystallization, desorption_stage
    from kelvane.suites.pharma.lyophilization import endpoint, evidence, freezing, models, reference, resistance
    from kelvane.suites.pharma.lyophilization import safety, sensors, structure, valvetest
    from kelvane.suites.thermal.building_hvac import compliance, design, energy, junction_loss, loads
    from kelvane.suites.thermal.building_hvac import param_sweep, plant_models, solar
    from kelvane.suites.thermal.furnace import combustion, fuel_ledger, optimize, recovery, transient, wall
    from kelvane.suites.thermal.heatpump import annual, borehole_field, cop_surface

    B, F, L, R, H = "building", "furnace", "lyo", "recipe", "heatpump"
    bh, fu = "kelvane.suites.thermal.building_hvac.", "kelvane.suites.thermal.furnace."
    S, C, HP = "kelvane.suites.pharma.lyophilization.", "kelvane.core.", "kelvane.suites.thermal.heatpump."
    batch = dict(batch_load_kg=1000.0, load_cp_kj_kgk=0.5, warmup_hours=2.0, step_hours=0.25, t_init=20.0,
                 cooldown_hours=2.0)
    gab = {"Xm": 0.05, "C": 10.0, "K": 0.9}
    gas = {"C": 0.85, "H": 0.12, "O": 0.01, "N": 0.01, "S": 0.01}
    T_hist, t_hist = [100.0, 110.0, 121.0, 110.0, 100.0], [0.0, 60.0, 120.0, 180.0, 240.0]

    def with_energy(b):
        lo = loads.run_loads(b)
        return {"design_input": b, "loads": lo, "energy": energy.run_energy(b, lo)}

    def run(inp):
        return models.LyophilizationModel(inp).run()

    PE, PMT = PhaseEquilibrium, PorousMediaTransport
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
        fu + "combustion:run_combustion": (F, lambda f: (combustion.run_combustion, {"design_input": f})),
        fu + "fuel_ledger:run_fuel_ledger": (F, lambda f: (fuel_ledger.run_fuel_ledger, {"design_input": f})),
        fu + "fuel_ledger:furnace_design": (F, lambda f: (fuel_ledger.furnace_design, {"design_input": f})),
        fu + "wall:wall_heat_loss": (F, lambda f: (wall.wall_heat_loss, {"design_input": f})),
        fu + "recovery:FurnaceRecovery.run": (F, lambda f: (
            recovery.FurnaceRecovery(f.model_copy(update={"include_heat_recovery": True}), _balance()).run, {})),
        fu + "transient:run_transient_cycle": (F, lambda f: (transient.run_transient_cycle,
                                                             {"design_input": f, **batch})),
        fu + "optimize:optimize_furnace": (F, lambda f: (optimize.optimize_furnace, {"design_input": f,
                                                                                     "n_trials": 2})),
        fu + "optimize:FurnaceOptimizer.optimize": (F, lambda f: (optimize.FurnaceOptimizer(f).optimize,
                                                                  {"n_trials": 2})),
        C + "fem_thermal_2d:JunctionLoss2D.compute_psi_value": (None, lambda _: (
            JunctionLoss2D().compute_psi_value, {"geometry": _section(), "materials": _section_materials(),
                                                 "T_indoor": 20.0, "T_outdoor": 0.0, "h_inner": 1 / 0.13,
                                                 "h_outer": 25.0})),
        # Freeze-drying: the model and what is built on its results.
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
        # Core property services and components.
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
        # Heat pumps.
        HP + "annual:annual_simulation": (H, lambda h: (annual.annual_simulation, {"design_input": h})),
        HP + "borehole_field:borehole_field_sizing": ("borehole", lambda inp: (
            borehole_field.borehole_field_sizing, {"inp": inp})),
        HP + "borehole_field:load_ground_properties": (None, lambda _: (borehole_field.load_ground_properties,
                                                                        {"soil_type": "granite"})),
        HP + "cop_surface:CopMap.interp": (None, lambda _: (cop_surface.CopMap(
            [-5.0, 5.0], [0.5, 1.0], np.array([[2.0, 3.0], [4.0, 5.0]])).interp, {"t_out": 0.0, "plr": 0.75})),
    }


def _call_of(tid, kwargs):
    """(callable, kwargs) of a hostile seed's keyword arguments (a "__self__" entry is the instance)."""
    obj, rest = _resolve(tid)
    if rest:
        inst = kwargs.pop("__self__") if "__self__" in kwargs else obj()
        obj = getattr(inst, rest[0])
    return obj, kwargs


def finite_calls():
    """target id -> (record kind or None, make(record) -> (callable, kwargs)): a valid call of every
    public callable, made afresh for each case: the hand-made calls, the hostile mode's seeds, and
    the callables (module functions, classes, methods of default instances) whose parameters all
    have defaults."""
    if _FINITE:
        return _FINITE
    calls = dict(_hand_made_calls(), **_record_calls())
    for tid, make in _seeds().items():
        if _is_public(tid) and tid not in calls:
            calls[tid] = (None, lambda _, tid=tid, make=make: _call_of(tid, make()))
    for tid, params in collect_targets(_public_modules()):
        if _is_public(tid) and tid not in calls and params is not None and all(d for _, d in params):
            calls[tid] = (None, lambda _, tid=tid: _call_of(tid, {}))
    _FINITE.update(calls)
    return _FINITE


# Public callables without a valid call of their own.
NO_FINITE_CALL = {
    "kelvane.core.weather_data:WeatherYear": "has no constructor: weather years come from load_city",
}


def finite_uncovered():
    """Public targets of the hostile mode that the finite mode has no valid call for."""
    calls = finite_calls()
    targets = [t for t, _ in collect_targets(_public_modules())] + sorted(_seeds())
    return sorted({t for t in targets if _is_public(t) and t not in calls and t not in NO_FINITE_CALL})


def _from_instance(inst):
    """(class, keyword arguments) that build `inst` again: a record's constructor call."""
    import dataclasses
    cls = type(inst)
    if dataclasses.is_dataclass(inst):
        return cls, {f.name: getattr(inst, f.name) for f in dataclasses.fields(inst) if f.init}
    return cls, {k: getattr(inst, k) for k in cls.model_fields}


def _record_calls():
    """Constructor calls of the records and of the classes that take a design input: the record
    rebuilt from an instance the package made (or a small one made here)."""
    import numpy as np

    from kelvane.analysis import sensitivity
    from kelvane.config import standards
    from kelvane.core import chiller_loop, psychrometrics, seasonal_performance, stefan_front, weather_data
    from kelvane.core.fem_thermal_2d import JunctionLoss2D
    from kelvane.core.heat_transfer import BoundaryCondition, MaterialProperty
    from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain
    from kelvane.suites.pharma.lyophilization import calibration, chamber, endpoint, energy
    from kelvane.suites.pharma.lyophilization import feasible_region, freezing, optimizer, reference
    from kelvane.suites.pharma.lyophilization import safety, sensitivity as lyo_sensitivity, sensors, valvetest
    from kelvane.suites.thermal.building_hvac import compliance, design, energy as b_energy, junction_loss, loads
    from kelvane.suites.thermal.building_hvac import models as b_models, plant_models
    from kelvane.suites.thermal.furnace import combustion, fuel_ledger, optimize, recovery, transient, wall
    from kelvane.suites.thermal.heatpump import annual, borehole_field

    B, F, L, H = "building", "furnace", "lyo", "heatpump"
    bh, fu = "kelvane.suites.thermal.building_hvac.", "kelvane.suites.thermal.furnace."
    S, C, HP = "kelvane.suites.pharma.lyophilization.", "kelvane.core.", "kelvane.suites.thermal.heatpump."

    def rec(make):
        return None, lambda _: _from_instance(make())

    def small_model(p):
        return p["a"] + 2.0 * p["b"]

    bounds = {"a": (0.0, 1.0), "b": (0.0, 1.0)}

    def solution2d():
        d = RectangularDomain(0.05, 0.02, 5, 5)
        return HeatTransferSolver2D(d).solve(np.full((5, 5), 20.0), BC2D("dirichlet", "neumann", 80.0, 0.0),
                                             (0.0, 30.0), 3.0)

    def violation():
        inp = _lyo_input()
        return safety.format_violation(safety.build_lyo_safety_checks(inp, 5)[0], np.linspace(-20.0, -35.0, 10),
                                       2e-3, 600.0, inp, 5)

    small = {"T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0)}
    return {
        "kelvane.analysis.sensitivity:MorrisResult": rec(lambda: sensitivity.MorrisSensitivity(
            small_model, bounds, n_trajectories=2, seed=1).analyze()),
        "kelvane.analysis.sensitivity:SobolResult": rec(lambda: sensitivity.SobolSensitivity(
            small_model, bounds, n_samples=8, seed=1, n_bootstrap=10).analyze()),
        "kelvane.analysis.sensitivity:MorrisSensitivity": (None, lambda _: (sensitivity.MorrisSensitivity, {
            "model": small_model, "bounds": dict(bounds), "n_trajectories": 2, "seed": 1})),
        "kelvane.analysis.sensitivity:SobolSensitivity": (None, lambda _: (sensitivity.SobolSensitivity, {
            "model": small_model, "bounds": dict(bounds), "n_samples": 8, "seed": 1})),
        "kelvane.analysis.sensitivity:MorrisSensitivity.analyze": (None, lambda _: (sensitivity.MorrisSensitivity(
            small_model, bounds, n_trajectories=2, seed=1).analyze, {})),
        "kelvane.analysis.uncertainty:Distribution": (None, lambda _: (
            __import__("kelvane.analysis.uncertainty", fromlist=["x"]).Distribution,
            {"*args": ["normal"], "mean": 1.0, "std": 0.1})),
        "kelvane.config.pharma_schemas:LyophilizationResult": rec(_base_result),
        "kelvane.config.pharma_schemas:BatchZone": (None, lambda _: (
            __import__("kelvane.config.pharma_schemas", fromlist=["x"]).BatchZone, {"name": "edge", "n_vials": 100,
                                                                                    "kv_scale": 1.1})),
        "kelvane.config.standards:StandardRecord": rec(lambda: standards.load_standard("gwp_limits")),
        "kelvane.config.standards:load_standard": (None, lambda _: (standards.load_standard, {"*args": ["eu_erp"]})),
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
        "kelvane.data.thermal_data_loader:load_key_values": (None, lambda _: (
            __import__("kelvane.data.thermal_data_loader", fromlist=["x"]).load_key_values,
            {"*args": ["heat_pump_engineering"]})),
        "kelvane.data.thermal_data_loader:load_thermal_table": (None, lambda _: (
            __import__("kelvane.data.thermal_data_loader", fromlist=["x"]).load_thermal_table,
            {"*args": ["ground_properties"]})),
        "kelvane.data.thermal_data_loader:load_optional_table": (None, lambda _: (
            __import__("kelvane.data.thermal_data_loader", fromlist=["x"]).load_optional_table,
            {"*args": ["cop_map"]})),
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
        fu + "combustion:FurnaceCombustion": (F, lambda f: (combustion.FurnaceCombustion, {"design_input": f})),
        fu + "fuel_ledger:FurnaceFuelLedger": (F, lambda f: (fuel_ledger.FurnaceFuelLedger, {"design_input": f})),
        fu + "models:FurnaceDesignResult": rec(lambda: fuel_ledger.furnace_design(
            __import__(fu + "models", fromlist=["x"]).FurnaceDesignInput())),
        fu + "optimize:FurnaceOptimizer": (F, lambda f: (optimize.FurnaceOptimizer, {"design_input": f})),
        fu + "recovery:FurnaceRecovery": (F, lambda f: (recovery.FurnaceRecovery, {"design_input": f,
                                                                                   "balance": _balance()})),
        fu + "transient:FurnaceTransientCycle": (F, lambda f: (transient.FurnaceTransientCycle, {
            "design_input": f, "batch_load_kg": 1000.0, "load_cp_kj_kgk": 0.5, "warmup_hours": 2.0})),
        fu + "wall:WallResult": rec(lambda: wall.wall_heat_loss(
            __import__(fu + "models", fromlist=["x"]).FurnaceDesignInput())),
        fu + "wall:FurnaceWall": (F, lambda f: (wall.FurnaceWall, {"design_input": f})),
        HP + "annual:AnnualSimulation": (H, lambda h: (annual.AnnualSimulation, {"design_input": h})),
        HP + "borehole_field:BoreholeFieldInput": ("borehole", lambda inp: (
            borehole_field.BoreholeFieldInput, inp.model_dump())),
        HP + "borehole_field:BoreholeFieldResult": ("borehole", lambda inp: _from_instance(
            borehole_field.borehole_field_sizing(inp))),
    }


def _is_real(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool)


def _is_record(v):
    import dataclasses
    return (hasattr(type(v), "model_fields") and hasattr(type(v), "model_validate")) or (
        dataclasses.is_dataclass(v) and not isinstance(v, type))


def _is_number_array(obj):
    return type(obj).__name__ == "ndarray" and obj.dtype.kind in "fiu" and obj.size > 0


def _leaves(obj, path=()):
    """Places of the numbers in plain data: (path, "leaf") for a number, (path, "all") and
    (path, "one") for a list or array of numbers (every item, or one item, set)."""
    if _is_real(obj):
        return [(path, "leaf")]
    if _is_number_array(obj):
        return [(path, "all"), (path, "one")]
    if type(obj).__name__ == "ndarray" and obj.dtype == object:
        obj = obj.tolist()
    if isinstance(obj, dict):
        return [leaf for k, v in obj.items() if k not in FINITE_FIXED for leaf in _leaves(v, path + (k,))]
    if isinstance(obj, (list, tuple)):
        if obj and all(_is_real(x) for x in obj):
            return [(path, "all"), (path, "one")]
        return [leaf for i, v in enumerate(obj) for leaf in _leaves(v, path + (i,))]
    return []


def is_percent_name(name):
    """Whether a name marks a fraction, factor, efficiency or emissivity (PERCENT_WORDS)."""
    return bool(name) and any(w in PERCENT_WORDS for w in name.lower().split("_"))


def _set_leaf(obj, path, mode, value, pick, written=None):
    """A copy of `obj` with the number(s) at `path` set to `value` (PERCENT: 100 times what they
    were); the numbers set are appended to `written`."""
    def new(old):
        v = 100 * old if value == PERCENT else value
        if written is not None:
            written.append(v)
        return v

    if not path:
        if mode == "leaf":
            return new(obj)
        if type(obj).__name__ == "ndarray":
            import numpy as np
            out = np.array(obj, dtype=float)
            if mode == "all":
                out.flat[:] = [new(x) for x in out.flat]
            else:
                i = int(pick * out.size)
                out.flat[i] = float(new(out.flat[i]))
            return out
        items = list(obj)
        if mode == "all":
            items = [new(x) for x in items]
        else:
            i = int(pick * len(items))
            items[i] = new(items[i])
        return type(obj)(items) if isinstance(obj, (list, tuple)) else items
    k = path[0]
    if isinstance(obj, dict):
        out = dict(obj)
    else:
        out = list(obj.tolist() if type(obj).__name__ == "ndarray" else obj)
    out[k] = _set_leaf(obj[k], path[1:], mode, value, pick, written)
    return out if isinstance(obj, (dict, list)) or type(obj).__name__ == "ndarray" else type(obj)(out)


def _place(path, mode):
    text = "".join(".%s" % p if isinstance(p, str) and p.isidentifier() else "[%r]" % (p,) for p in path)
    return text.lstrip(".") + {"leaf": "", "all": "[:]", "one": "[k]", "list24": ""}[mode]


def _record_leaves(rec):
    import dataclasses
    if hasattr(type(rec), "model_fields"):
        return _leaves(rec.model_dump())
    return [leaf for f in dataclasses.fields(rec) if f.init and f.name not in FINITE_FIXED
            for leaf in _leaves(getattr(rec, f.name), (f.name,))]


def _replaced(rec, path, mode, value, pick, written=None):
    """`rec` with one number set, validated through the record (its constructor or model_validate)."""
    import dataclasses
    if hasattr(type(rec), "model_fields"):
        return type(rec).model_validate(_set_leaf(rec.model_dump(), path, mode, value, pick, written))
    name = path[0]
    return dataclasses.replace(rec, **{name: _set_leaf(getattr(rec, name), path[1:], mode, value, pick, written)})


def _self_leaves(fn):
    """Places of the numbers among the public attributes of a bound method's instance."""
    inst = getattr(fn, "__self__", None)
    if inst is None or isinstance(inst, type) or not type(inst).__module__.startswith("kelvane"):
        return []
    out = []
    for name in _attr_names(inst):
        if name in FINITE_FIXED:
            continue
        try:
            v = getattr(inst, name)
        except Exception:
            continue
        out += _leaves(v, (name,)) if not _is_record(v) else []
    return out


def _case_value(case):
    """The number a finite case sets: FINITE_VALUES by index, PERCENT, or the case's own "number"."""
    if "number" in case:
        return case["number"]
    return PERCENT if case["value"] == PERCENT else FINITE_VALUES[case["value"]]


def _shown(value, written, mode):
    if value != PERCENT or (mode != "all" and len(written) == 1):
        return repr(written[0] if value == PERCENT else value)
    return "100 * %s" % ("its values" if len(written) > 4 else repr(written))


def _record_places(kind, base):
    places = [(None, p, m) for p, m in _leaves(base.model_dump())]
    if kind == "building":
        places.append((None, ("schedule_template",), "list24"))
    return places


def _pick_place(case, places, value, pick):
    """One of `places`: the one named by the case's "place", else by `pick` among them (among the
    percent-named ones for PERCENT)."""
    if value == PERCENT:
        places = [pl for pl in places if pl[2] != "list24" and is_percent_name(_last_name(pl[1]))]
    if "place" in case:
        places = [pl for pl in places if _place(pl[1], pl[2]) == case["place"]]
    return places[int(pick * len(places))] if places else None


def finite_places(target):
    """Every place a finite case of `target` can set, as (where, place text): where is "record"
    (the call's record kind), "arg", "field" (a record among the arguments) or "self"."""
    kind, make = finite_calls()[target]
    out = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        base = _finite_kinds()[kind][1]() if kind else None
        if kind:
            out += [("record", _place(p, m)) for _, p, m in _record_places(kind, base)]
        fn, kwargs = make(base)
        for where, places in _call_places(kind, fn, kwargs).items():
            out += [(where, _place(p, m)) for _, p, m in places]
    return out


def _numeric_defaults(fn, kwargs):
    """The parameters of `fn` that the call leaves at a number default, with their defaults."""
    try:
        params = inspect.signature(fn).parameters.values()
    except (TypeError, ValueError):
        return {}
    return {p.name: p.default for p in params if p.name not in kwargs and p.name not in FINITE_FIXED
            and p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY) and _is_real(p.default)}


def _plain_args(fn, kwargs):
    """The call's arguments that are not records, with the number defaults it leaves out (work
    sizes of the callable left out)."""
    fixed = FINITE_FIXED_OF.get(getattr(fn, "__name__", ""), ())
    return {k: v for k, v in dict(_numeric_defaults(fn, kwargs), **kwargs).items()
            if not _is_record(v) and k not in fixed}


def _call_places(kind, fn, kwargs):
    plain = _plain_args(fn, kwargs)
    groups = {"arg": [(None, p, m) for p, m in _leaves(plain)],
              "self": [(None, p, m) for p, m in _self_leaves(fn)]}
    if not kind:
        groups["field"] = [(k, p, m) for k, v in kwargs.items() if _is_record(v) for p, m in _record_leaves(v)]
    return {g: places for g, places in groups.items() if places}


def finite_statement(case):
    """The call of a finite case, or None when a record or attribute refuses its input or the case
    finds no place to set (no call to make): (text, callable, kwargs, (name, numbers set)). A case
    sets one number (or every item of one list) of the target's base call: of its record kind, of an
    argument, of a record among the arguments, or of the method's instance; the case's "where" and
    "place" name it, or its picks choose it."""
    case = dict({"pick0": 0.0, "pick": 0.0, "pick2": 0.0}, **case)
    kind, make = finite_calls()[case["target"]]
    value = _case_value(case)
    name = case["target"].split(":")[1]
    where = case.get("where")
    written = []
    if kind and (where == "record" or (where is None and case["pick0"] < 0.6)):
        base = _finite_kinds()[kind][1]()
        chosen = _pick_place(case, _record_places(kind, base), value, case["pick"])
        if chosen is None and where is None and value == PERCENT:
            where = "call"  # no percent-named field: one of the call's own numbers
        elif chosen is None:
            return None
        else:
            _, path, mode = chosen
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    if mode == "list24":
                        data = dict(base.model_dump(), schedule_template=[value] * 24)
                        written = [value]
                    else:
                        data = _set_leaf(base.model_dump(), path, mode, value, case["pick2"], written)
                    rec = type(base).model_validate(data)
            except Exception:  # the record refuses it: not a call with valid inputs
                return None
            shown = "[%r] * 24" % (value,) if mode == "list24" else _shown(value, written, mode)
            fn, kwargs = make(rec)
            return ("%s(%s(%s=%s))" % (name, type(rec).__name__, _place(path, mode), shown), fn, kwargs,
                    (_last_name(path), tuple(written)))
    fn, kwargs = make(_finite_kinds()[kind][1]() if kind else None)
    groups = _call_places(kind, fn, kwargs)
    if where in groups:
        groups = {where: groups[where]}
    elif where not in (None, "call"):
        return None
    if value == PERCENT:
        groups = {g: places for g, places in groups.items() if _pick_place(case, places, value, 0.0)}
    if not groups:  # nothing to set: the base call itself
        return ("%s(...)" % name, fn, kwargs, None) if value != PERCENT and "place" not in case else None
    p0 = case.get("pick0", 0.0)
    if kind:  # the part of pick0 that did not choose the record
        p0 = (p0 - 0.6) / 0.4 if p0 >= 0.6 else p0 / 0.6
    where = sorted(groups)[min(int(p0 * len(groups)), len(groups) - 1)]
    key, path, mode = _pick_place(case, groups[where], value, case["pick"]) or (None, None, None)
    if path is None:
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if where == "arg":
                kwargs = dict(kwargs, **_set_leaf(_plain_args(fn, kwargs), path, mode, value, case["pick2"], written))
                text = "%s(%s=%s)" % (name, _place(path, mode), _shown(value, written, mode))
            elif where == "field":
                rec = _replaced(kwargs[key], path, mode, value, case["pick2"], written)
                kwargs = dict(kwargs, **{key: rec})
                text = "%s(%s=%s(%s=%s))" % (name, key, type(rec).__name__, _place(path, mode),
                                             _shown(value, written, mode))
            else:
                inst = fn.__self__
                setattr(inst, path[0], _set_leaf(getattr(inst, path[0]), path[1:], mode, value, case["pick2"],
                                                 written))
                text = "%s(...) with self.%s = %s" % (name, _place(path, mode), _shown(value, written, mode))
            return text, fn, kwargs, (_last_name(path), tuple(written))
    except Exception:  # the record or the attribute refuses it: not a call with valid inputs
        return None


def _last_name(path):
    names = [p for p in path if isinstance(p, str) and p != "*args"]
    return names[-1] if names else None


def _walk(obj, path="result", name="", depth=0, owner=None):
    """(place, name, value, owner) of every number in a result (floats, arrays, lists, dicts, record
    fields, the public attributes of the package's objects); `name` is the nearest key, field or
    attribute, `owner` the record, object or dict that holds it under that name."""
    import dataclasses
    import numpy as np
    if depth > 8 or obj is None or isinstance(obj, (bool, np.bool_, str, bytes)):
        return
    if isinstance(obj, (int, float, np.integer, np.floating)):
        yield path, name, obj, owner
        return
    if isinstance(obj, (complex, np.complexfloating)):
        yield path, name, obj, owner
        return
    if isinstance(obj, np.ndarray):
        if obj.dtype.kind in "fciu":
            flat = obj.reshape(-1)
            for i in range(flat.size):
                idx = np.unravel_index(i, obj.shape) if obj.ndim else ()
                yield "%s[%s]" % (path, ", ".join(map(str, idx))), name, flat[i].item(), owner
        elif obj.dtype == object:
            for i, v in enumerate(obj.flat):
                yield from _walk(v, "%s.flat[%d]" % (path, i), name, depth + 1, owner)
        return
    if isinstance(obj, dict):
        items = ((k, v, k if isinstance(k, str) else name) for k, v in obj.items())
    elif isinstance(obj, (list, tuple)):
        items = ((i, v, name) for i, v in enumerate(obj))
    elif hasattr(type(obj), "model_fields"):
        items = ((k, getattr(obj, k, None), k) for k in type(obj).model_fields)
    elif dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        items = ((f.name, getattr(obj, f.name, None), f.name) for f in dataclasses.fields(obj))
    elif type(obj).__module__.startswith("kelvane") and not isinstance(obj, type) and not callable(obj):
        items = []
        for k in _attr_names(obj):
            try:
                items.append((k, getattr(obj, k), k))
            except Exception:  # an attribute that cannot be read is not part of the result
                continue
    else:
        return
    for k, v, sub_name in items:
        if isinstance(obj, dict) or not isinstance(k, str):
            sub = "%s[%r]" % (path, k)
        else:
            sub = "%s.%s" % (path, k)
        yield from _walk(v, sub, sub_name, depth + 1, owner if isinstance(obj, (list, tuple)) else obj)


def non_finite(obj, path="result", depth=0):
    """(place, value) of the first NaN or infinity in a result, else None."""
    import cmath
    for place, _, v, _ in _walk(obj, path, "", depth):
        if not isinstance(v, int) and not cmath.isfinite(v):
            return place, v
    return None


# What a number may not be, by the name of the key, field or attribute it sits under (a list's or
# an array's items take its name): (what, names, names left out, lowest value). The first rule
# whose names match and whose left-out names do not match decides. Temperatures are in °C at
# every interface (T, T_*, *_temp*, *temperature*, *_c, *_C, t_out, t_init); differences,
# spreads, thresholds and rates in °C are not temperatures, nor are the (minutes, value) pairs of
# the setpoint programmes. Rates of pressure change (a right-hand side dP/dt) are not pressures.
QUANTITY_RULES = [
    ("a temperature below absolute zero", re.compile(r"^T($|_|[a-z])|temp|_[cC]$|^t_(out|init)$"),
     re.compile(r"correction|delta|sigma|threshold|rise|noise|^scop|^shelf_temperature_profile$", re.I), -273.15),
    ("a temperature below 0 K", re.compile(r"(^|_)T_K$|kelvin"), None, 0.0),
    ("a negative absolute pressure", re.compile(r"^P($|_|\d)|^p_|pressure|_Pa$"),
     re.compile(r"^chamber_pressure_profile$|conductance|_rhs$|rate", re.I), 0.0),
    ("a negative energy or heating value", re.compile(r"_kwh|energy|(^|_)[lh]hv(_|$)|heating_value", re.I),
     re.compile(r"residual|_per_kwh|cost|price|yuan", re.I), 0.0),
]
_QUANTITY_OF = {}


def _quantity(name):
    """(what, lowest value) for a number stored under `name`, or None."""
    if name not in _QUANTITY_OF:
        _QUANTITY_OF[name] = next(((what, low) for what, names, left_out, low in QUANTITY_RULES
                                   if names.search(name) and not (left_out and left_out.search(name))), None)
    return _QUANTITY_OF[name]


def finite_findings(result, target, text, given=None):
    """Numbers of a result that a finite input must not give: (place, value, what), the outcomes
    listed in the allowed table left out."""
    import cmath
    out = []
    # A bare number takes the callable's own name (ice_saturation_pressure, lhv_from_composition).
    for place, name, v, owner in _walk(result, name=target.split(":")[1].split(".")[-1]):
        if isinstance(v, complex):
            if cmath.isfinite(v):
                continue
            what = "not finite"
        elif not isinstance(v, int) and not cmath.isfinite(v):
            what = "not finite"
        else:
            q = _quantity(name)
            if q is None or v >= q[1]:
                continue
            what = q[0]
        if fuzz_allowed.allowed(target, text, place, v, what, given, owner) is None:
            out.append((place, v, what))
    return out


def run_finite_case(case):
    """Runs one finite case; returns None or a fault text (a NaN, an infinity or an impossible
    quantity in the result). A "percent_pass" case sets each percent-named number of its target's
    call in turn to 100 times its value and returns the list of fault texts, or None."""
    if case.get("percent_pass"):
        try:
            places = [(w, p) for w, p in finite_places(case["target"])
                      if is_percent_name(re.sub(r"\[.*?\]", "", p).split(".")[-1])]
        except Exception as e:  # noqa: BLE001 - the base call itself fails
            return ["harness: the base call of %s fails: %r" % (case["target"], e)]
        faults = [run_finite_case({"target": case["target"], "where": w, "place": p, "value": PERCENT})
                  for w, p in places]
        return [f for f in faults if f] or None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            built = finite_statement(case)
            if built is None:
                return None
            text, fn, kwargs, given = built
            args = kwargs.pop("*args", ())
            result = fn(*args, **kwargs)
    except SystemError as e:
        return "SystemError: %s" % e
    except Exception:  # noqa: BLE001 - refusing a finite input is allowed
        return None
    found = finite_findings(result, case["target"], text, given)
    if found:
        place, v, what = found[0]
        return "%s: %s returned %s = %r" % (what, text, place, v)
    return None


def make_finite_cases(n, seed, percent=False):
    """`n` drawn cases (the first visit every target once; a value is one of FINITE_VALUES or
    PERCENT), then, with `percent`, one case per target that makes the percent mistake in each of its
    percent-named numbers."""
    rng = random.Random(seed)
    targets = sorted(finite_calls())
    cases = []
    for i in range(n):
        tid = targets[i % len(targets)] if i < len(targets) else rng.choice(targets)
        v = rng.randrange(len(FINITE_VALUES) + 1)
        cases.append({"id": i, "target": tid, "finite": True, "pick0": rng.random(), "pick": rng.random(),
                      "pick2": rng.random(), "value": PERCENT if v == len(FINITE_VALUES) else v})
    if percent:
        cases += [{"id": n + k, "target": tid, "finite": True, "percent_pass": True} for k, tid in enumerate(targets)]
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
    out.write("H 0 %s\n" % json.dumps({"hits": fuzz_allowed.HITS, "examples": fuzz_allowed.EXAMPLES}))
    out.close()
    os._exit(0)


def _run_batch(cases, records, hv, seeds, timeout, hits=None):
    """Runs cases in forked workers; returns (faults, n_done). The workers' counts of the allowed
    outcomes they met are added to `hits` (entry index -> count)."""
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
                    elif tag == "H":
                        h = json.loads(rest[0])
                        for k, c in h["hits"].items():
                            if hits is not None:
                                hits[k] = hits.get(k, 0) + c
                                seen = hits.setdefault("examples", {}).setdefault(k, {})
                                for key, ex in h["examples"].get(k, {}).items():
                                    if len(seen) < 40:
                                        seen.setdefault(key, ex)
                    else:
                        finished.add(cid)
                        done += 1
                        fault = json.loads(rest[0])
                        for f in (fault if isinstance(fault, list) else [fault] if fault else []):
                            faults.append({"case": _case_by_id(pending, cid), "fault": f})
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


def zygote(n, seed, timeout, workers, batch, only="", mode="hostile", percent=False, listed=None):
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    warnings.simplefilter("ignore")
    modules = _public_modules()
    hv = hostile_values()
    uncovered, callables = [], 0
    if mode == "finite":
        records, seeds = {}, {}
        if listed is not None:
            cases = [dict(c, id=i, finite=True) for i, c in enumerate(listed)]
        else:
            cases = make_finite_cases(n, seed, percent)
        uncovered = finite_uncovered()
        callables = len(finite_calls())
        for warm in (_base_result, _base_pat, _base_curve, _base_fit, _base_desorption):
            try:  # made once here, shared by the forked workers
                warm()
            except Exception:  # noqa: BLE001 - a base that fails is reported by its cases
                pass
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
    faults, done, hits, examples = [], 0, {}, {}
    # Batches run in forked children of forked children, `workers` at a time.
    running = {}
    while batches or running:
        while batches and len(running) < workers:
            b = batches.pop(0)
            rfd, wfd = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(rfd)
                h = {}
                f, d = _run_batch(b, records, hv, seeds, timeout, h)
                with os.fdopen(wfd, "w") as out:
                    json.dump({"faults": f, "done": d, "hits": h}, out)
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
            res = {"faults": [{"case": {}, "fault": "batch runner died"}], "done": 0, "hits": {}}
        faults += res["faults"]
        done += res["done"]
        for k, c in res["hits"].items():
            if k == "examples":
                for i, seen in c.items():
                    ex = examples.setdefault(int(i), {})
                    for key, e in seen.items():
                        if len(ex) < 40:
                            ex.setdefault(key, e)
            else:
                hits[int(k)] = hits.get(int(k), 0) + c
    n_allowed = len(fuzz_allowed.ALLOWED)
    return {"targets": len(targets), "cases": len(cases), "done": done, "faults": faults, "uncovered": uncovered,
            "callables": callables, "allowed_hits": [hits.get(i, 0) for i in range(n_allowed)],
            "allowed_examples": [list(examples.get(i, {}).values()) for i in range(n_allowed)]}


def run(n, seed, timeout=10.0, workers=3, batch=250, only="", mode="hostile", percent=False, listed=None):
    """Runs the zygote in a subprocess; returns its report. `mode` is "hostile" or "finite"; in the
    finite mode `percent` adds the pass over the percent mistakes, and `listed` (finite cases naming
    their target, "where", "place" and "number" or "value") replaces the drawn cases. The report's
    "allowed_hits" counts, per entry of ALLOWED, the findings the entry answered."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", PYTHONHASHSEED="0")
    proc = subprocess.run(
        [sys.executable, __file__, "--zygote", "--cases", str(n), "--seed", str(seed),
         "--timeout", str(timeout), "--workers", str(workers), "--batch", str(batch), "--only", only,
         "--mode", mode] + (["--percent"] if percent else []) + (["--listed"] if listed is not None else []),
        input=json.dumps(listed) if listed is not None else "", capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError("fuzz zygote failed:\n" + proc.stderr[-3000:])
    return json.loads(proc.stdout.splitlines()[-1])


def describe(fault):
    c = fault["case"]
    if c.get("finite"):
        if " returned " in fault["fault"]:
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
    ap.add_argument("--percent", action="store_true",
                    help="finite mode: also make the percent mistake in every percent-named number of every target")
    ap.add_argument("--show-allowed", action="store_true",
                    help="finite mode: print a few of the findings each allowance answered")
    ap.add_argument("--zygote", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--listed", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args(argv)
    if a.zygote:
        listed = json.load(sys.stdin) if a.listed else None
        rep = zygote(a.cases, a.seed, a.timeout, a.workers, a.batch, a.only, a.mode, a.percent, listed)
        sys.stdout.write(json.dumps(rep) + "\n")
        return 0
    failed = False
    for mode in (["hostile", "finite"] if a.mode == "both" else [a.mode]):
        t0 = time.monotonic()
        rep = run(a.cases, a.seed, a.timeout, a.workers, a.batch, a.only, mode, a.percent)
        for f in rep["faults"]:
            print(describe(f))
        print("%s: %d cases over %d callables, %d faults, %.0f s" % (
            mode, rep["done"], rep["targets"], len(rep["faults"]), time.monotonic() - t0))
        if mode == "finite":
            for i, c in enumerate(rep["allowed_hits"]):
                print("allowed[%d] answered %d findings: %s" % (i, c, fuzz_allowed.ALLOWED[i]["reason"][:70]))
                if a.show_allowed:
                    for text, place, value in rep["allowed_examples"][i]:
                        print("    %s -> %s = %s" % (text, place, value))
        failed = failed or bool(rep["faults"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
