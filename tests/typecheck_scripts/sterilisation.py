"""Lethality of a retort run logged as a table: F0 from the can's cold-spot column, the D-values of the
target spore over the logged temperatures, and the retention of a vitamin."""
import numpy as np
import pandas as pd

from kelvane.core.rate_laws import MicrobialInactivation, QualityDegradation, compute_F0, compute_cook_value

log = pd.DataFrame({"t_s": [0.0, 300.0, 600.0, 900.0, 1200.0, 1500.0],
                    "cold_spot_C": [70.0, 105.0, 118.0, 121.5, 121.5, 95.0]})
f0: float = compute_F0(log["cold_spot_C"], log["t_s"])
c0: float = compute_cook_value(log["cold_spot_C"].to_numpy(), log["t_s"].to_numpy())
spore = MicrobialInactivation(D_ref=0.21)
readings = [110, 115, 121]
d_values = spore.D_value(readings)
minutes = [0, 5, 10, 15, 20, 25]
thiamine = QualityDegradation(k_ref=2.0e-5, T_ref=121.1, Ea=1.1e5)
kept: float = thiamine.retention_percent(log["cold_spot_C"], [60.0 * m for m in minutes])
print(f"F0 {f0:.2f} min, C0 {c0:.1f} min, D {np.round(d_values, 3)} min, thiamine kept {kept:.1f} %")
