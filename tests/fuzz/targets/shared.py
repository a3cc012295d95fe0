"""Targets outside the suites and the core (kelvane.analysis, kelvane.config.standards,
kelvane.data, the self-check): the hostile seeds and the constructor calls of the records and
classes."""
from .bases import rebuilt as rec


def seeds():
    """Valid keyword arguments per target, the base that one hostile change is made to."""
    return {
        "kelvane._selfcheck:percent_format": lambda: {"*args": ["%d %s", 3, "x"]},
    }


def hand_made_calls():
    """Valid calls that the defaults do not give: none beyond the constructor calls."""
    return {}


def record_calls():
    """Constructor calls of the records and classes: the record rebuilt from an instance the
    package made (or a small one made here)."""
    from kelvane.analysis import sensitivity
    from kelvane.config import standards

    def small_model(p):
        return p["a"] + 2.0 * p["b"]

    bounds = {"a": (0.0, 1.0), "b": (0.0, 1.0)}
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
        "kelvane.config.standards:StandardRecord": rec(lambda: standards.load_standard("gwp_limits")),
        "kelvane.config.standards:load_standard": (None, lambda _: (standards.load_standard, {"*args": ["eu_erp"]})),
        "kelvane.data.thermal_data_loader:load_key_values": (None, lambda _: (
            __import__("kelvane.data.thermal_data_loader", fromlist=["x"]).load_key_values,
            {"*args": ["heat_pump_engineering"]})),
        "kelvane.data.thermal_data_loader:load_thermal_table": (None, lambda _: (
            __import__("kelvane.data.thermal_data_loader", fromlist=["x"]).load_thermal_table,
            {"*args": ["ground_properties"]})),
        "kelvane.data.thermal_data_loader:load_optional_table": (None, lambda _: (
            __import__("kelvane.data.thermal_data_loader", fromlist=["x"]).load_optional_table,
            {"*args": ["cop_map"]})),
    }
