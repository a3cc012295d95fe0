"""Fixtures shared by the test modules."""
import pytest


@pytest.fixture
def section_backend():
    """set_backend of the 2-D section solver, switched back to "native" afterwards."""
    from kelvane.core import fem_thermal_2d

    yield fem_thermal_2d.set_backend
    fem_thermal_2d.set_backend("native")
