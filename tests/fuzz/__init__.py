"""Hostile-input fuzzing of every public callable of the package.

Each case calls one public callable (a module function, a class, or a method of
a default instance, optionally after setting one of its attributes) with hostile
arguments: None, NaN, inf, huge and negative integers, empty and non-contiguous
arrays, lone surrogates, objects whose __float__/__index__/__bool__/__len__
raise, arrays of ambiguous truth, and records built with model_construct. Every
sequence or iterable argument (and list field of a record) is also given as a
misbehaving sequence: a labelled series (length and iteration work, an integer
index is a KeyError), a __getitem__ that raises, a __len__ that reports more items
than there are, an iterator that raises half-way, items whose __float__ or
__index__ raise.

The finite mode makes a valid call of every public callable (hand-made, a
hostile seed, or the defaults) with one number set to a finite extreme, to a
mid-scale value (1e-6, 1e6) or, for a number whose name marks a fraction,
factor, efficiency or emissivity (PERCENT_WORDS), to 100 times its value (the
percent mistake): of an argument (the number defaults the call leaves out
included), of one element of an argument, of a record field (read back through
the record's own validation) or of the method's instance. With --percent, one
case per target makes the percent mistake in each such number in turn. It walks the whole
result (floats, arrays, lists, dicts, record fields, the attributes of the
package's objects) and reports a NaN or an infinity, and, by the name a number
sits under (QUANTITY_RULES), a temperature below absolute zero, a negative
absolute pressure or a negative energy or heating value, unless the outcome is
one that fuzz.allowances lists with its reason.

A zygote process imports the package once and forks one worker per batch; the
worker runs under a memory cap and reports each case before and after the call,
so the zygote sees a worker that dies (a signal, an abort) or stops reporting (a
hang) and goes on with the next case in a fresh worker. A call may raise any
Python error except SystemError, and no error text may carry C++ text.

The package, by concern:
    values       the hostile, misbehaving, benign and finite values
    recipes      how cases are drawn and how a worker builds their calls again
    targets/     the public callables and their valid calls, one module per suite
    rules        what makes an outcome a fault
    allowances   the outcomes the finite mode finds and keeps, each with its reason
    runner       the zygote, its workers and the command line

    python tests/fuzz                  # long run (seed 1, 100000 cases)
    python tests/fuzz --cases 20000 --seed 7 --timeout 20
    python tests/fuzz --mode finite --cases 5000 --seed 3 --percent
    KELVANE_FUZZ_CASES=50000 pytest tests/test_fuzz_smoke.py   # longer smoke run
"""
from .recipes import finite_statement
from .rules import finite_findings, non_finite
from .runner import describe, main, run, run_cases_forked
from .values import PERCENT, is_percent_name

__all__ = ["PERCENT", "describe", "finite_findings", "finite_statement", "is_percent_name", "main", "non_finite",
           "run", "run_cases_forked"]
