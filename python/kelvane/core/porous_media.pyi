"""
Vapour transport through the porous dried cake of freeze-drying: effective vapour permeability from pore radius, porosity and tortuosity.
"""



def effective_vapor_permeability(r_pore_m: float, porosity: float, tortuosity: float, T_C: float, P_low_Pa: float, P_up_Pa: float) -> float:
    """
    Effective vapour permeability of the dried cake, m²/s (Knudsen plus viscous flow).
    """

class PorousMediaTransport:
    """Vapour transport through the porous cake, called on the class."""

    @staticmethod
    def effective_vapor_permeability(r_pore_m: float, porosity: float, tortuosity: float, T_C: float, P_low_Pa: float, P_up_Pa: float) -> float:
        """
        Effective vapour permeability of the dried cake, m²/s (Knudsen plus viscous flow).
        """

__all__: list[str] = ['PorousMediaTransport']
