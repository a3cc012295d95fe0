"""
Morris and Sobol sensitivity studies of the freeze-drying process model.
"""

from dataclasses import dataclass
from typing import Any, Literal

from kelvane.analysis.sensitivity import (
    MorrisSensitivity as MorrisSensitivity,
    SobolSensitivity as SobolSensitivity
)
import kelvane.config.pharma_schemas
from kelvane.config.pharma_schemas import (
    FreezeRecipe as FreezeRecipe,
    LyophilizationInput as LyophilizationInput
)
from kelvane.suites.pharma.lyophilization.models import (
    LyophilizationModel as LyophilizationModel
)


@dataclass
class LyoSensitivityResult:
    target: str
    method: str
    rankings: list[tuple[str, float]]
    mu_star: dict[str, float] | None = None
    sigma: dict[str, float] | None = None
    S1: dict[str, tuple[float, float]] | None = None
    ST: dict[str, tuple[float, float]] | None = None
    n_evaluations: int = 0
    metadata: dict[str, Any] = ...

    def to_dict(self) -> dict[str, Any]:
        """
        The study as a plain dict: target, method, the ranking as {parameter, importance} entries and the indices, rounded, and the metadata.
        """

def lyo_sensitivity(base_config: kelvane.config.pharma_schemas.LyophilizationInput, targets: tuple[Literal['cycle_time', 'max_T_product', 'collapse_probability'], ...] = ('cycle_time',), parameters: tuple[str, ...] = ('kv_scale', 'rp', 'P_chamber', 'T_shelf', 'nucleation_T'), method: Literal['morris', 'sobol'] = 'morris', n_samples: int | None = None, n_trajectories: int = 10, seed: int | None = None, parallel: int = 0) -> list[LyoSensitivityResult]:
    """
    Morris screening or Sobol analysis of the process model for each of `targets` ('cycle_time' in s, 'max_T_product' in °C, 'collapse_probability' 1.0 for a run with collapse risk, else 0.0) over `parameters` (kv_scale -, rp m, P_chamber Pa, T_shelf and nucleation_T °C) varied across their default ranges around base_config; returns one LyoSensitivityResult per target, in order.

    With `parallel` > 0 the worker processes start by the start method set with multiprocessing.set_start_method where it is not the platform's default ("forkserver" or "spawn" on Linux). Otherwise ("fork" set included: it cannot be told from the default, which any use of multiprocessing fixes) they start by fork while this process runs one thread, else by a fork server of kelvane's own, so that a process with other threads running is never forked. They run nothing of the caller's main script, so a script read from standard input or one without the `if __name__ == "__main__":` guard works too. Fork-server and spawned workers import the package afresh: where an attribute of one of its modules or classes has been replaced in this process since it was loaded (a stand-in model, a patched method or service) and the workers are not forked, the evaluations run serially instead, with a warning naming it, and give the serial result. A failing evaluation's error is raised once every submitted evaluation has finished; an interrupt (Ctrl-C) ends the workers at once.
    """

__all__: list[str] = ['LyoSensitivityResult', 'lyo_sensitivity']
