"""The functions applied element by element (the vapour pressure over ice and its inverse, the
quantile, distribution and density of a parameter distribution) called with the argument forms
users pass: a number of any kind gives a float, numbers nested to any depth (lists, tuples, ranges,
NumPy arrays of any element size, pandas columns and frames) an array of their shape. The type
checkers must read each call's result as the runtime gives it, and the values must be those of the
float calls."""
from typing import assert_type

import numpy as np
import pandas as pd
from numpy.typing import NDArray

from kelvane.analysis.uncertainty import Distribution
from kelvane.core.phase_equilibrium import PhaseEquilibrium

ice = PhaseEquilibrium.ice_saturation_pressure
inverse = PhaseEquilibrium.ice_temperature_from_pressure
spread = Distribution.normal(0.0, 1.0, low=-2.0)
Results = tuple[float | NDArray[np.float64], ...]
probes: list[tuple[object, Results]] = []

# Values every function takes: temperatures in °C, pressures in Pa, probabilities.
number = 0.5
integer = 1
single = np.float32(0.5)
wide = np.int64(1)
row = [0.25, 0.5]
grid = [[0.25, 0.5], [0.75, 1.0]]
deep = [[[0.5]]]
pairs = ((1, 1), (1, 1))
steps = range(1, 2)
block = np.full((2, 3), 0.5, dtype=np.float32)
column = pd.Series([0.25, 0.5], index=["low", "high"])
frame = pd.DataFrame({"a": [0.25, 0.5], "b": [0.75, 1.0]})

probes.append((number, (assert_type(ice(number), float), assert_type(inverse(number), float),
                        assert_type(spread.ppf(number), float), assert_type(spread.cdf(number), float),
                        assert_type(spread.pdf(number), float))))
probes.append((integer, (assert_type(ice(integer), float), assert_type(inverse(integer), float),
                         assert_type(spread.ppf(integer), float), assert_type(spread.cdf(integer), float),
                         assert_type(spread.pdf(integer), float))))
probes.append((single, (assert_type(ice(single), float), assert_type(inverse(single), float),
                        assert_type(spread.ppf(single), float), assert_type(spread.cdf(single), float),
                        assert_type(spread.pdf(single), float))))
probes.append((wide, (assert_type(ice(wide), float), assert_type(inverse(wide), float),
                      assert_type(spread.ppf(wide), float), assert_type(spread.cdf(wide), float),
                      assert_type(spread.pdf(wide), float))))
probes.append((row, (assert_type(ice(row), NDArray[np.float64]), assert_type(inverse(row), NDArray[np.float64]),
                     assert_type(spread.ppf(row), NDArray[np.float64]),
                     assert_type(spread.cdf(row), NDArray[np.float64]),
                     assert_type(spread.pdf(row), NDArray[np.float64]))))
probes.append((grid, (assert_type(ice(grid), NDArray[np.float64]), assert_type(inverse(grid), NDArray[np.float64]),
                      assert_type(spread.ppf(grid), NDArray[np.float64]),
                      assert_type(spread.cdf(grid), NDArray[np.float64]),
                      assert_type(spread.pdf(grid), NDArray[np.float64]))))
probes.append((deep, (assert_type(ice(deep), NDArray[np.float64]), assert_type(inverse(deep), NDArray[np.float64]),
                      assert_type(spread.ppf(deep), NDArray[np.float64]),
                      assert_type(spread.cdf(deep), NDArray[np.float64]),
                      assert_type(spread.pdf(deep), NDArray[np.float64]))))
probes.append((pairs, (assert_type(ice(pairs), NDArray[np.float64]),
                       assert_type(inverse(pairs), NDArray[np.float64]),
                       assert_type(spread.ppf(pairs), NDArray[np.float64]),
                       assert_type(spread.cdf(pairs), NDArray[np.float64]),
                       assert_type(spread.pdf(pairs), NDArray[np.float64]))))
probes.append((steps, (assert_type(ice(steps), NDArray[np.float64]),
                       assert_type(inverse(steps), NDArray[np.float64]),
                       assert_type(spread.ppf(steps), NDArray[np.float64]),
                       assert_type(spread.cdf(steps), NDArray[np.float64]),
                       assert_type(spread.pdf(steps), NDArray[np.float64]))))
probes.append((block, (assert_type(ice(block), NDArray[np.float64]),
                       assert_type(inverse(block), NDArray[np.float64]),
                       assert_type(spread.ppf(block), NDArray[np.float64]),
                       assert_type(spread.cdf(block), NDArray[np.float64]),
                       assert_type(spread.pdf(block), NDArray[np.float64]))))
probes.append((column, (assert_type(ice(column), NDArray[np.float64]),
                        assert_type(inverse(column), NDArray[np.float64]),
                        assert_type(spread.ppf(column), NDArray[np.float64]),
                        assert_type(spread.cdf(column), NDArray[np.float64]),
                        assert_type(spread.pdf(column), NDArray[np.float64]))))
probes.append((frame, (assert_type(ice(frame), NDArray[np.float64]),
                       assert_type(inverse(frame), NDArray[np.float64]),
                       assert_type(spread.ppf(frame), NDArray[np.float64]),
                       assert_type(spread.cdf(frame), NDArray[np.float64]),
                       assert_type(spread.pdf(frame), NDArray[np.float64]))))

# Each result against the float call at each element of its argument.
by_float = (ice, inverse, spread.ppf, spread.cdf, spread.pdf)
names = ("ice_saturation_pressure", "ice_temperature_from_pressure", "ppf", "cdf", "pdf")
for k, name in enumerate(names):
    floats = arrays = off = 0
    for value, results in probes:
        out = results[k]
        values = np.asarray(value, dtype=np.float64)
        if isinstance(out, np.ndarray):
            arrays += 1
            expected = [by_float[k](float(v)) for v in values.ravel()]
            off += out.dtype != np.float64 or out.shape != values.shape or out.ravel().tolist() != expected
        else:
            floats += type(out) is float
            off += type(out) is not float or values.ndim != 0 or out != by_float[k](float(values))
    print(f"{name}: {floats} floats, {arrays} arrays of their argument's shape, {off} off")
