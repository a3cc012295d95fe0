"""Set up the process model from measured vial and cake coefficients.

Freeze-drying groups usually characterise a vial and a formulation by two fits:

- vial heat transfer, on the OUTER vial cross-section Av:
      Kv(P) = KC + KP·P / (1 + KD·P)              W/(m²·K), P in Pa
- dried-layer resistance, on the INNER (product) cross-section Ap:
      Rp(L) = R0 + A1·L / (1 + A2·L)              m/s (Pa·m²·s/kg), L the dried layer in m

The process model works per square metre of product. It writes Kv as
h_shelf·S(P), where h_shelf is Kv at 10 Pa and S(P) = (Kc + Kg(P)) / (Kc + Kg(10 Pa))
with Kc = f·1000 W/(m²·K) (f = contact_fraction) and Kg(P) = (1 - f)·1.333·P / (1 + l·1.333·P/0.0165)
(l = gap_distance); and it writes Rp = s_r·L with the specific resistance s_r (1/s) of a cake of
given pore radius, porosity and tortuosity. This example converts one to the other:

1. Av/Ap puts the vial's heat on the product area: Kv_model(P) = (Av/Ap)·Kv(P).
2. Matching the two rational forms term by term reproduces the whole Kv(P) curve in closed form:
   gap_distance l = KD·0.0165/1.333, contact_fraction f = r/(1 + r) with r = 1.333·KC/(1000·KP),
   h_shelf = (Av/Ap)·Kv(10 Pa), kv_scale = 1.
3. The pore radius is the root of s_r(rp) = A1 at the expected product temperature and pressure.
4. The porosity is the ice volume fraction of the frozen cake, so that the cake holds the same ice
   per volume as the filled solution; the fill height is the frozen cake's.
5. Stages the measured case lacks are switched off: initial_bound_water = 0 (no secondary drying),
   h_top = 0 (no heat through the cake top).

R0 and A2 have no counterpart in the model: R0 acts like a thin dried layer already present at the
start, and A2 flattens the resistance of thick layers; both make the real cake slower, so expect the
model to dry a few per cent sooner than the fit.

Conversions from the units of the literature: 1 cal/(s·cm²·K) = 41868 W/(m²·K);
1 Torr = 133.322 Pa; 1 cm²·Torr·h/g = 47996 Pa·m²·s/kg.
"""
import math

import numpy as np
from scipy.optimize import brentq

from kelvane.suites.pharma.lyophilization.models import (LyophilizationInput, LyophilizationModel,
                                                         vial_heat_transfer_coefficient)
from kelvane.suites.pharma.lyophilization.resistance import specific_resistance_from_pore_radius

# Measured vial (a 10 mL tubing vial on a steel shelf), SI units.
KC, KP, KD = 11.0, 0.53, 0.025        # W/(m²·K), W/(m²·K·Pa), 1/Pa
AV = math.pi * 0.024**2 / 4.0         # outer cross-section, m²
AP = 3.66e-4                          # inner (product) cross-section, m²
# Measured cake resistance (5 % sucrose).
R0, A1, A2 = 6.7e4, 7.7e7, 100.0      # m/s, 1/s, 1/m
TORTUOSITY = 2.0
# Fill and product.
FILL_ML = 3.0                         # mL of solution per vial
SOLIDS = 0.05                         # mass fraction of solids
RHO_SOLUTION, RHO_SOLIDS, RHO_ICE = 1017.0, 1590.0, 917.0   # kg/m³
# Expected conditions of primary drying.
SHELF_C, PRESSURE_PA, PRODUCT_C = -25.0, 10.0, -33.0

# Constants of the model's Kv(P) form.
ALPHA_LAMBDA0, VAPOUR_K, CONTACT_W, P_REF = 1.333, 0.0165, 1000.0, 10.0


def measured_kv(p):
    """The measured Kv(P) on the outer vial area, W/(m²·K)."""
    return KC + KP * p / (1.0 + KD * p)


def vial_fields():
    """h_shelf, kv_scale, contact_fraction and gap_distance reproducing (Av/Ap)·Kv(P)."""
    if KC <= 0.0 or KP <= 0.0 or KD <= 0.0:
        raise ValueError("KC, KP and KD must all be > 0 to map onto the model's contact and gas terms")
    area_ratio = AV / AP
    gap = KD * VAPOUR_K / ALPHA_LAMBDA0
    r = ALPHA_LAMBDA0 * KC / (CONTACT_W * KP)
    contact = r / (1.0 + r)
    h_shelf = area_ratio * measured_kv(P_REF)
    return area_ratio, dict(h_shelf=h_shelf, kv_scale=1.0, contact_fraction=contact, gap_distance=gap)


def cake_fields():
    """dried_layer_pore_radius, dried_layer_porosity, fill_height and vial_cross_section."""
    mass = FILL_ML * 1e-6 * RHO_SOLUTION
    ice_volume = mass * (1.0 - SOLIDS) / RHO_ICE
    frozen_volume = ice_volume + mass * SOLIDS / RHO_SOLIDS
    porosity = ice_volume / frozen_volume
    radius = brentq(lambda rp: specific_resistance_from_pore_radius(
        rp, porosity, TORTUOSITY, PRODUCT_C, PRESSURE_PA) - A1, 1e-8, 1e-2, xtol=1e-15, rtol=1e-12)
    return dict(dried_layer_pore_radius=radius, dried_layer_porosity=porosity,
                dried_layer_tortuosity=TORTUOSITY, fill_height=frozen_volume / AP,
                vial_cross_section=AP)


def main():
    area_ratio, vial = vial_fields()
    cake = cake_fields()
    print("Vial: Av/Ap = %.4f" % area_ratio)
    for name, value in vial.items():
        print("  %-24s = %.6g" % (name, value))
    pressures = np.linspace(1.0, 60.0, 60)
    model_kv = vial_heat_transfer_coefficient(vial["h_shelf"], vial["kv_scale"],
                                              vial["contact_fraction"], vial["gap_distance"], pressures)
    err = np.max(np.abs(model_kv / (area_ratio * measured_kv(pressures)) - 1.0))
    print("  model Kv(P) against (Av/Ap)·Kv(P), 1 to 60 Pa: largest relative difference %.1e" % err)

    print("Cake:")
    for name, value in cake.items():
        print("  %-24s = %.6g" % (name, value))
    print("  specific resistance at %.0f °C, %.0f Pa: %.4g 1/s (A1 = %.4g 1/s)" % (
        PRODUCT_C, PRESSURE_PA, specific_resistance_from_pore_radius(
            cake["dried_layer_pore_radius"], cake["dried_layer_porosity"], TORTUOSITY,
            PRODUCT_C, PRESSURE_PA), A1))
    print("  R0 = %.3g m/s has no counterpart: it equals %.2f mm of dried layer at A1;"
          " A2 = %.3g 1/m has none either (expect a few per cent shorter drying)." % (
              R0, 1e3 * R0 / A1, A2))

    inp = LyophilizationInput(
        **vial, **cake,
        shelf_temperature_profile=[(0.0, SHELF_C), (6000.0, SHELF_C)],
        chamber_pressure_profile=[(0.0, PRESSURE_PA)],
        initial_product_temperature=-40.0,
        initial_bound_water=0.0,     # no secondary drying
        h_top=0.0)                   # no heat through the cake top
    print("Switched off: initial_bound_water = 0.0 (no secondary drying), h_top = 0.0")
    result = LyophilizationModel(inp).run()
    t_max, t_collapse = result.max_product_temperature, inp.collapse_temperature
    print("Primary drying at %.0f °C shelf, %.0f Pa: %.2f h, product at most %.2f °C" % (
        SHELF_C, PRESSURE_PA, result.primary_drying_end_time / 3600.0, t_max))
    if t_max > t_collapse:
        print("  The product exceeds the collapse temperature (%.1f °C) by %.2f K: this shelf"
              " temperature and pressure risk collapsing the cake." % (t_collapse, t_max - t_collapse))
    else:
        print("  The product stays %.2f K below the collapse temperature (%.1f °C)." % (
            t_collapse - t_max, t_collapse))


if __name__ == "__main__":
    main()
