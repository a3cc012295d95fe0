"""
Steady 2-D conduction through wall sections and the linear thermal transmittance Psi (EN ISO 10211).
"""

from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, Literal


__all__: tuple[str, ...] = ('JunctionLoss2D', 'PsiResult', 'set_backend', 'get_backend')

@dataclass(frozen=True)
class PsiResult:
    """
    Psi of one section: psi (W/(m·K)), heat_flux_2d (Q' times the thickness),
    heat_flow_w_per_m (Q', W/m), u_1d (W/(m²·K)), delta_t (K), method ('fvm_2d'
    or '1d'), nx and ny.
    """
    psi: float
    heat_flux_2d: float
    heat_flow_w_per_m: float
    u_1d: float
    delta_t: float
    method: str
    nx: int
    ny: int

def set_backend(mode: Literal['native', 'unavailable', 'failing']) -> None:
    """
    Switch the solver: 'native' (default), 'unavailable' or 'failing' (for tests).
    """

def get_backend() -> str:
    """The current backend: 'native', 'unavailable' or 'failing'."""

class JunctionLoss2D:
    """
    Steady 2-D conduction through a layered wall section with rectangular inclusions
    (thermal bridges), by cell-centred finite volumes, and its linear thermal
    transmittance Psi after EN ISO 10211.

    Grid: nx equal columns; the ny rows are shared among the layers by thickness
    (largest remainder, at least one per layer), so layer interfaces lie on cell
    faces. A cell takes an inclusion's material when its centre lies inside it:
    place inclusion edges on cell faces. With edges off the faces the captured
    inclusion changes with the grid and Psi can move by up to about 20 % between
    grids; with edges on the faces doubling nx and ny changes Q' by well under
    1 % (the EN ISO 10211 grid criterion).
    """

    def __init__(self) -> None: ...

    @staticmethod
    def is_available() -> bool:
        """True unless the backend is switched to 'unavailable'."""

    def compute_psi_value(self, geometry: Mapping[str, Any], materials: list[dict[str, Any]] | list[Mapping[str, Any]] | tuple[Mapping[str, Any], ...], T_indoor: float = 20.0, T_outdoor: float = 0.0, h_inner: float = 7.692307692307692, h_outer: float = 25.0, use_fem: bool = True) -> PsiResult:
        """
        Psi of a section, W/(m·K): (Q' - U_1D·W·ΔT)/ΔT.

        geometry: {'wall_layers': [{'thickness': m, 'material': name}, ...] from the
        indoor side outward, 'width' (m, default 1.0), optional 'thickness' (the layer
        sum), 'nx' and 'ny' (1 ... 400, default 40), optional 'inclusions':
        [{'x0', 'x1', 'y0', 'y1' (m, y from the indoor face), 'material'}]}.
        materials: [{'name': str, 'k': W/(m·K)}]. Temperatures in °C, film
        coefficients in W/(m²·K). use_fem=False skips the solve (Q' = U_1D·W·ΔT,
        psi 0). Returns a PsiResult.
        """
