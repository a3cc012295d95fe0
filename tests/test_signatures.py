"""The Python-level signatures of the extension modules' functions: annotations and frames."""
import inspect
import traceback
import typing

import numpy as np
import numpy.typing as npt
import pytest

from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization import feasible_region


def test_annotations_are_objects_a_type_checker_reads():
    sig = inspect.signature(feasible_region.compute_feasible_region)
    assert sig.parameters["base"].annotation is LyophilizationInput
    assert sig.parameters["coarse"].annotation is bool
    assert sig.return_annotation is feasible_region.FeasibleRegionResult
    assert "base: kelvane.config.pharma_schemas.LyophilizationInput" in str(sig)


def test_a_traceback_names_the_module_of_the_call():
    with pytest.raises(Exception) as info:
        feasible_region.compute_feasible_region(None)
    frames = traceback.extract_tb(info.tb)
    names = [(f.filename, f.name) for f in frames]
    assert ("<kelvane.suites.pharma.lyophilization.feasible_region>", "compute_feasible_region") in names
    assert all(f.filename != "<string>" for f in frames)
