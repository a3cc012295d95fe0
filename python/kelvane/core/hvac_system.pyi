"""
HVAC system energy models: part-load behaviour of chillers, boilers and heat pumps (part-load factor, COP at part load).
"""



__all__: tuple[str, ...] = ('HVACSystemModel',)

class HVACSystemModel:
    """Part-load efficiency of an HVAC plant (EN 14825 cycling form)."""

    def __init__(self, *, system_type: str = 'heat_pump', rated_cop: float = 3.5, cycling_loss_coefficient: float = 0.1, temp_correction_k: float = 0.0) -> None:
        """
        A plant of `system_type` with its rated COP, the cycling-loss coefficient and a temperature correction in K.
        """

    def __repr__(self) -> str: ...

    @property
    def system_type(self) -> str:
        """The plant type, as given."""

    @property
    def rated_cop(self) -> float:
        """Rated COP at full load, kW/kW."""

    @property
    def cycling_loss_coefficient(self) -> float:
        """Cycling-loss coefficient c of the part-load factor, 0..1."""

    @property
    def temp_correction_k(self) -> float:
        """
        Temperature correction, K: the COP falls 2.5 % per kelvin, to 10 % at the least.
        """

    def part_load_factor(self, plr: float) -> float:
        """
        Fraction of full-load input power at part-load ratio plr (clipped to [0, 1]).
        """

    def system_efficiency(self, plr: float, t_out: float) -> float:
        """Part-load COP at part-load ratio plr; 0.0 for plr <= 0 or NaN."""
