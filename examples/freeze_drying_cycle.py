"""Design a freeze-drying cycle for the default formulation.

The default input is a 5 % sucrose formulation, 10 mm fill in 1000 vials, frozen
at -40 °C, primary drying on a -25 °C shelf at 10 Pa, then a ramp to 25 °C for
secondary drying. The example

1. runs the process model once and prints a cycle summary: primary and secondary
   drying times, the highest product temperature against the collapse
   temperature, the safety-check counts, the condenser ice load and the batch
   energy;
2. scans shelf temperature against chamber pressure for the operating points
   where primary drying stays within all four safety limits (collapse, meltback,
   choked flow, condenser) and prints the feasible region as a text map. The
   scan runs its own programme at every point, not the default cycle's: the
   shelf is held at the point's temperature for 3000 min (50 h) and then
   stepped to 20 °C, so a point whose primary drying takes longer than 50 h
   shows as unsafe;
3. writes a PNG plot of the product temperature and sublimation rate over the
   cycle and of the feasible region (with matplotlib; without it the example
   prints the text only and says why). The sublimation rate spikes in its first
   minutes: a start-up transient of the frozen product beginning to sublime at
   the chamber pressure, which cools it.

Usage: python examples/freeze_drying_cycle.py [--out PATH] [--workers N] [--no-plot]
"""
import argparse
import os
import sys
import textwrap
import time

import numpy as np

from kelvane.suites.pharma.lyophilization.energy import batch_energy
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
from kelvane.suites.pharma.lyophilization.models import LyophilizationInput, LyophilizationModel

# Scan: shelf temperature (°C) and chamber pressure (Pa), (start, stop, step).
T_SHELF_RANGE = (-40.0, 0.0, 2.0)
P_RANGE = (5.0, 30.0, 2.5)


def cycle_summary(inp, result):
    """Print the cycle summary of one process-model run."""
    meta = result.metadata
    t_primary = result.primary_drying_end_time
    t_total = result.total_cycle_time
    freezing = meta.get("freezing_duration_s") or 0.0
    energy = batch_energy(result, inp)
    print("Cycle summary: %s, %d vials, fill %.1f mm" % (inp.formulation_name, inp.n_vials,
                                                          1e3 * inp.fill_height))
    print("  primary drying ends      %8.2f h (%s)" % (
        t_primary / 3600.0, "complete" if meta["primary_drying_complete"] else "NOT complete"))
    print("  secondary drying         %8.2f h (%s)" % (
        (t_total - t_primary) / 3600.0,
        "complete" if meta["secondary_drying_complete"] else "NOT complete"))
    print("  whole cycle              %8.2f h%s" % (
        t_total / 3600.0, " (freezing %.2f h before it)" % (freezing / 3600.0) if freezing else ""))
    margin = meta["collapse_temperature_C"] - result.max_product_temperature
    print("  max product temperature  %8.2f °C against collapse at %.1f °C (margin %.2f K)%s" % (
        result.max_product_temperature, meta["collapse_temperature_C"], margin,
        "  COLLAPSE RISK" if result.collapse_risk else ""))
    print("  safety-check violations  " + ", ".join(
        "%s %d" % (name, count) for name, count in meta["primary_safety_summary"].items()))
    print("  condenser ice load       %8.2f kg of %.1f kg capacity%s" % (
        meta["condenser_ice_load_kg"], inp.condenser_capacity,
        "  EXCEEDED" if meta["condenser_capacity_exceeded"] else ""))
    print("  batch energy             %8.1f kWh (shelf %.1f, condenser %.1f, freezing %.1f,"
          " vacuum %.1f, auxiliary %.1f)" % (
              energy.E_total_kWh, energy.E_shelf_heating_kWh, energy.E_condenser_kWh,
              energy.E_freezing_kWh, energy.E_vacuum_kWh, energy.E_auxiliary_kWh))
    print("  water removed            %8.2f kg" % energy.water_removed_kg)


# The scan's own programme for every operating point (not the default cycle's times).
SCAN_HOLD_MIN, SCAN_STEP_TO_C = 3000.0, 20.0
SCAN_PROGRAMME = ("each point holds the shelf at its temperature for %.0f min (%.0f h), then steps it to "
                  "%.0f °C, at a constant chamber pressure" % (SCAN_HOLD_MIN, SCAN_HOLD_MIN / 60.0,
                                                              SCAN_STEP_TO_C))
SCAN_SLOW = ("a point whose primary drying takes longer than the %.0f-hour hold shows as unsafe"
             % (SCAN_HOLD_MIN / 60.0))


def region_map(region):
    """Print the feasible region as a text map: shelf temperature down, pressure across."""
    T, P, ok = region.T_grid, region.P_grid, np.asarray(region.feasible, dtype=bool)
    print()
    print("Feasible region of primary drying ('#' all four limits kept, '.' a limit broken); "
          "%.0f %% of %d points" % (100.0 * region.feasible_fraction, ok.size))
    print("  The scan's programme: %s;\n  %s: most of the cold rows dry too slowly, not too warm." % (
        SCAN_PROGRAMME, SCAN_SLOW))
    print("  P_chamber (Pa)    " + "".join("%5.1f" % p for p in P))
    print("  T_shelf (°C)")
    for i in range(len(T) - 1, -1, -1):
        print("  %12.1f     " % T[i] + "".join("    #" if v else "    ." for v in ok[i]))
    hot = [(P[j], T[int(np.flatnonzero(ok[:, j]).max())]) for j in range(len(P)) if ok[:, j].any()]
    if hot:
        p_best, t_best = max(hot, key=lambda pt: (pt[1], -pt[0]))
        print("  warmest safe shelf: %.1f °C at %.1f Pa" % (t_best, p_best))


def plot(result, region, path):
    """Write the cycle and the feasible region to a PNG; returns False without matplotlib."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.colors import ListedColormap
        from matplotlib.patches import Patch
    except ImportError as exc:
        print("\nNo plot: matplotlib is not installed (%s); the text above is the whole result." % exc)
        return False
    fig = plt.figure(figsize=(13, 7))
    grid = fig.add_gridspec(2, 2, height_ratios=(2, 1), width_ratios=(1.25, 1))
    ax_t = fig.add_subplot(grid[0, 0])
    ax_m = fig.add_subplot(grid[1, 0], sharex=ax_t)
    ax_r = fig.add_subplot(grid[:, 1])
    hours = np.asarray(result.time) / 3600.0
    ax_t.plot(hours, result.T_front, label="front (product) temperature")
    ax_t.plot(hours, result.T_bottom, label="vial bottom temperature")
    ax_t.plot(hours, result.T_shelf, "--", label="shelf temperature")
    ax_t.axhline(result.metadata["collapse_temperature_C"], color="red", lw=0.8, label="collapse temperature")
    ax_t.set_ylabel("temperature (°C)")
    ax_t.legend(loc="upper left", fontsize=8)
    ax_t.set_title("Default cycle")
    ax_t.tick_params(labelbottom=False)
    ax_m.plot(hours, np.asarray(result.sublimation_rate) * 3600.0, color="tab:purple",
              label="sublimation rate")
    ax_m.set_xlabel("time (h)")
    ax_m.set_ylabel("kg/(m²·h)")
    ax_m.legend(loc="upper right", fontsize=8)
    ax_m.set_title("Sublimation rate (the spike of the first minutes is a start-up transient)", fontsize=10)
    colours = ("tab:red", "tab:green")
    ok = np.asarray(region.feasible, dtype=float)
    ax_r.pcolormesh(region.P_grid, region.T_grid, ok, cmap=ListedColormap(colours), vmin=0, vmax=1,
                    shading="nearest")
    ax_r.set_xlabel("chamber pressure (Pa)")
    ax_r.set_ylabel("shelf temperature (°C)")
    ax_r.set_title("Feasible primary-drying region")
    ax_r.legend(handles=[Patch(color=colours[1], label="all four limits kept"),
                         Patch(color=colours[0], label="a limit broken")],
                loc="upper right", fontsize=8, framealpha=0.9)
    caption = [
        "Sublimation rate: the spike in the first minutes is a start-up transient (the frozen product "
        "starts to sublime and cools itself); the temperatures do not jump.",
        "Region: %s; %s." % (SCAN_PROGRAMME, SCAN_SLOW)]
    fig.text(0.01, 0.01, "\n".join(textwrap.fill(line, 180) for line in caption), ha="left", va="bottom",
             fontsize=9)
    fig.tight_layout(rect=(0, 0.08, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    print("\nPlot written to %s" % os.path.abspath(path))
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="freeze_drying_cycle.png", help="PNG path")
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes for the scan (default: the machine's cores)")
    parser.add_argument("--no-plot", action="store_true", help="print the text only")
    args = parser.parse_args(argv)

    inp = LyophilizationInput()
    result = LyophilizationModel(inp).run()
    cycle_summary(inp, result)

    workers = args.workers if args.workers is not None else (os.cpu_count() or 1)
    n_points = (len(np.arange(*T_SHELF_RANGE)) + 1) * (len(np.arange(*P_RANGE)) + 1)
    workers = max(0, min(workers, n_points)) if workers > 1 else 0
    start = time.perf_counter()
    region = compute_feasible_region(inp, T_shelf_range=T_SHELF_RANGE, P_range=P_RANGE,
                                     parallel=workers)
    elapsed = time.perf_counter() - start
    region_map(region)
    print("  scan: %d model runs in %.1f s (%s)" % (
        region.feasible.size, elapsed, "%d workers" % workers if workers else "serial"))
    if not args.no_plot:
        plot(result, region, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
