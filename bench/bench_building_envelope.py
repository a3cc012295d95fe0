"""One 8760-hour pass of the envelope slab step for a three-layer wall.

The native pass runs the hourly loop in C++ (one call); the Python pass calls
the envelope model's single step once per hour, as a Python caller would.
Prints median wall times over several repeats.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_building_envelope.py
"""

import numpy as np

from kelvane.core.building_envelope import Construction, EnvelopeModel, Layer, _advance_series
from _timing import median_time

HOURS = 8760


def wall():
    # outside → inside: 20 mm render, 100 mm mineral wool, 200 mm concrete
    return Construction("three_layer_wall", [Layer(0.02, 0.93, 1800.0, 1050.0), Layer(0.10, 0.040, 30.0, 1030.0),
                                             Layer(0.20, 1.74, 2500.0, 920.0)])


def outdoor_year():
    h = np.arange(HOURS)
    return 12.0 - 14.0 * np.cos(2 * np.pi * (h / 24.0 - 15.0) / 365.0) + 5.0 * np.cos(2 * np.pi * (h % 24 - 15) / 24.0)


def main():
    c = wall()
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(c)
    t_out = outdoor_year()
    t_out_list = t_out.tolist()

    def native(dt=3600.0, series=t_out):
        T = np.zeros(nodes)
        return _advance_series(c, T, 20.0, series, dt)

    def python():
        T = np.zeros(nodes)
        step = env._advance_cn
        return [step(c, npl, nodes, T, 20.0, t, 3600.0) for t in t_out_list]

    assert np.array_equal(native(), python())
    sub = np.repeat(t_out, 12)
    t_native = median_time(native, 21)
    t_sub = median_time(lambda: native(300.0, sub), 7)
    t_python = median_time(python, 5)
    print(f"three-layer wall, {nodes} cells, {HOURS} hourly steps")
    print(f"  C++ loop (one call), dt 3600 s:          {t_native * 1e3:8.3f} ms  ({t_native / HOURS * 1e9:6.1f} ns/step)")
    print(f"  C++ loop, 12 x 300 s steps per hour:     {t_sub * 1e3:8.3f} ms  ({t_sub / sub.size * 1e9:6.1f} ns/step)")
    print(f"  Python loop of _advance_cn, dt 3600 s:   {t_python * 1e3:8.3f} ms  ({t_python / HOURS * 1e9:6.1f} ns/step)")
    print(f"  Python / C++: {t_python / t_native:.0f}x")


if __name__ == "__main__":
    main()
