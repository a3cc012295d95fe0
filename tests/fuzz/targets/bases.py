"""What the target tables of several suites build on: the small freeze-drying input, the results
the base calls start from (made once per process: the zygote makes them before it forks), the
record kinds of the finite mode, and the rebuild of a record from an instance."""


def lyo_input(**kw):
    """A freeze-drying input small enough for a fuzz case (12 nodes, steps of up to 300 s)."""
    from kelvane.config.pharma_schemas import LyophilizationInput
    return LyophilizationInput(**dict({"n_nodes": 12, "dt_max": 300.0}, **kw))


# Results the base calls build on, made once per process (the zygote makes them before it forks).
_FINITE_CACHE = {}


def _once(key, make):
    if key not in _FINITE_CACHE:
        _FINITE_CACHE[key] = make()
    return _FINITE_CACHE[key]


def base_result():
    from kelvane.suites.pharma.lyophilization.models import LyophilizationModel
    return _once("result", lambda: LyophilizationModel(lyo_input()).run())


def base_pat():
    from kelvane.suites.pharma.lyophilization.sensors import simulate_pat
    return _once("pat", lambda: simulate_pat(base_result(), lyo_input()))


def base_curve():
    from kelvane.suites.pharma.lyophilization.valvetest import simulate_pressure_rise
    return _once("curve", lambda: simulate_pressure_rise(base_result(), 3600.0))


def base_observations():
    from kelvane.suites.pharma.lyophilization.calibration import synthetic_observations
    return _once("observations", lambda: synthetic_observations(lyo_input()))


def base_fit():
    from kelvane.suites.pharma.lyophilization.calibration import fit_lyo
    return _once("fit", lambda: fit_lyo(base_observations(), lyo_input(), params=("h_shelf",)))


def base_desorption():
    from kelvane.suites.pharma.lyophilization.desorption_stage import distributed_desorption_stage
    return _once("desorption", lambda: distributed_desorption_stage(lyo_input(), t_primary_end=3600.0,
                                                                    t_cake_start=-20.0))


# The bases the zygote makes before it forks its workers.
WARM = (base_result, base_pat, base_curve, base_fit, base_desorption)


# Record kinds of the hand-made calls: the record class and its base instance. A record case
# sets one number of the base instance's dump and validates it through the record again.
def finite_kinds():
    from kelvane.config.pharma_schemas import FreezeRecipe, LyophilizationInput
    from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
    from kelvane.suites.thermal.furnace.models import FurnaceDesignInput
    from kelvane.suites.thermal.heatpump.borehole_field import BoreholeFieldInput
    from kelvane.suites.thermal.heatpump.models import HeatPumpDesignInput
    return {
        "building": (BuildingHVACInput, BuildingHVACInput),
        "furnace": (FurnaceDesignInput, FurnaceDesignInput),
        "lyo": (LyophilizationInput, lyo_input),
        "recipe": (FreezeRecipe, lambda: FreezeRecipe(anneal_temperature_C=-20.0)),
        "heatpump": (HeatPumpDesignInput, HeatPumpDesignInput),
        "borehole": (BoreholeFieldInput, lambda: BoreholeFieldInput(
            peak_cooling_rejection_kw=48.0, peak_heating_extraction_kw=30.0, design_fluid_max_c=35.0,
            design_fluid_min_c=0.0)),
    }


def from_instance(inst):
    """(class, keyword arguments) that build `inst` again: a record's constructor call."""
    import dataclasses
    cls = type(inst)
    if dataclasses.is_dataclass(inst):
        return cls, {f.name: getattr(inst, f.name) for f in dataclasses.fields(inst) if f.init}
    return cls, {k: getattr(inst, k) for k in cls.model_fields}


def rebuilt(make):
    """A finite call that builds again the record `make()` returns, from its own fields."""
    return None, lambda _: from_instance(make())
