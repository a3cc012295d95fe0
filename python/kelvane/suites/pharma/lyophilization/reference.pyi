"""
Reference data of pharmaceutical excipients: collapse and eutectic temperatures, heat-transfer and resistance starting values, with their sources (ExcipientEntry, lookup_excipient).
"""

from dataclasses import dataclass
import os
from typing import Any


@dataclass(frozen=True)
class ExcipientEntry:
    name: str
    Tg_prime_C: float | None = None
    collapse_T_C: float | None = None
    eutectic_T_C: float | None = None
    kv_initial_W_m2K: float | None = None
    rp_initial_m: float | None = None
    rp_powerlaw_n: float | None = None
    source: str = ''
    license_tier: str = 'L1'

    def to_dict(self) -> dict[str, Any]:
        """The entry's fields as a plain dict, in field order."""

def load_excipient_properties(csv_path: str | os.PathLike[str] | None = None) -> dict[str, ExcipientEntry]:
    """
    The excipient reference table (normalised name -> ExcipientEntry) read from csv_path, or from the packaged excipient_properties.csv when it is None.
    """

def lookup_excipient(name: str, *, table: dict[str, ExcipientEntry] | dict[str, ExcipientEntry | None] | None = None, strict: bool = False) -> ExcipientEntry | None:
    """
    The ExcipientEntry of `name` (blanks, hyphens and letter case ignored) in `table` or the packaged table; None when absent, KeyError when absent and `strict`.
    """

__all__: list[str] = ['ExcipientEntry', 'load_excipient_properties', 'lookup_excipient']
