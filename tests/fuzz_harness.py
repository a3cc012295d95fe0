"""Hostile-input fuzzing of every public callable of the package.

Each case calls one public callable (a module function, a class, or a method of
a default instance, optionally after setting one of its attributes) with hostile
arguments: None, NaN, inf, huge and negative integers, empty and non-contiguous
arrays, lone surrogates, objects whose __float__/__index__/__bool__/__len__
raise, arrays of ambiguous truth, and records built with model_construct.

A zygote process imports the package once and forks one worker per batch; the
worker runs under a memory cap and reports each case before and after the call,
so the zygote sees a worker that dies (a signal, an abort) or stops reporting (a
hang) and goes on with the next case in a fresh worker. A call may raise any
Python error except SystemError, and no error text may carry C++ text.

    python tests/fuzz_harness.py                  # long run (seed 1, 100000 cases)
    python tests/fuzz_harness.py --cases 20000 --seed 7 --timeout 20
    KELVANE_FUZZ_CASES=50000 pytest tests/test_fuzz_smoke.py   # longer smoke run
"""
from __future__ import annotations

import argparse
import importlib
import inspect
import json
import os
import pkgutil
import random
import resource
import select
import signal
import subprocess
import sys
import time
import traceback
import warnings

# Texts that only C++ puts in a message.
CXX_MARKERS = ("std::", "vector::", "basic_string", "bad_cast", "bad_alloc", "max_size()", "_M_",
               "bad_optional_access", "nanobind", "nb::", "unordered_map::at", "map::at")

# Arguments that make a valid call too expensive for a fuzz case, by target.
SMALL = {
    "compute_feasible_region": {"T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0), "coarse": True},
    "robust_feasible_region": {"n_mc": 1, "T_shelf_range": (-20.0, -19.0, 5.0), "P_range": (10.0, 11.0, 5.0)},
}
# Callables left out: their valid calls run whole studies with sizes taken from
# defaults (the modules' own tests cover their argument checks), or they only exist to
# crash on purpose.
SKIP = {
    "kelvane.analysis.sensitivity:SobolSensitivity.run",
    "kelvane.analysis.sensitivity:MorrisSensitivity.run",
    "kelvane.suites.pharma.lyophilization.sensitivity:lyo_sensitivity",
    "kelvane.suites.pharma.lyophilization.optimizer:LyophilizationOptimizer.optimize",
    "kelvane.suites.pharma.lyophilization.calibration:calibrate_bayesian",
}

MEMORY_CAP = 3 << 30


# ------------------------------------------------------------------ hostile values

class _Raises:
    def __init__(self, *what):
        self.what = what

    def _raise(self, *a, **k):
        raise ArithmeticError("hostile conversion")

    def __repr__(self):
        return "<hostile %s>" % ",".join(self.what)


def _raising(*methods):
    ns = {m: _Raises._raise for m in methods}
    return type("Hostile_" + "_".join(m.strip("_") for m in methods), (_Raises,), ns)(*methods)


def hostile_values():
    """name -> factory of one hostile value (a fresh object per call)."""
    import numpy as np
    v = {
        "none": lambda: None,
        "nan": lambda: float("nan"),
        "inf": lambda: float("inf"),
        "-inf": lambda: float("-inf"),
        "zero": lambda: 0,
        "neg": lambda: -1,
        "negf": lambda: -1.0,
        "tiny": lambda: 5e-324,
        "1e-300": lambda: 1e-300,
        "1e300": lambda: 1e300,
        "-1e300": lambda: -1e300,
        "2**31": lambda: 2 ** 31,
        "2**63-1": lambda: 2 ** 63 - 1,
        "2**63": lambda: 2 ** 63,
        "2**64": lambda: 2 ** 64,
        "-2**63": lambda: -2 ** 63,
        "10**30": lambda: 10 ** 30,
        "true": lambda: True,
        "empty_str": lambda: "",
        "surrogate": lambda: "\ud800",
        "surrogate_mix": lambda: "water\udcff",
        "nul": lambda: "a\x00b",
        "long_str": lambda: "x" * 300,
        "bytes": lambda: b"\xff\xfe",
        "empty_list": lambda: [],
        "empty_tuple": lambda: (),
        "empty_dict": lambda: {},
        "list_none": lambda: [None, None, None],
        "list_nan": lambda: [float("nan")] * 3,
        "nested": lambda: [[1.0, 2.0], [3.0]],
        "empty_arr": lambda: np.array([]),
        "empty_2d": lambda: np.empty((0, 0)),
        "empty_cols": lambda: np.empty((3, 0)),
        "noncontig": lambda: np.arange(20.0)[::2],
        "noncontig2d": lambda: np.arange(30.0).reshape(5, 6).T,
        "nan_arr": lambda: np.array([1.0, np.nan, 3.0]),
        "inf_arr": lambda: np.array([np.inf, 1.0, 2.0]),
        "int_arr": lambda: np.arange(5),
        "bool_arr": lambda: np.array([True, False]),
        "obj_arr": lambda: np.array([None, "a", 1.0], dtype=object),
        "str_arr": lambda: np.array(["a", "b"]),
        "cplx_arr": lambda: np.array([1 + 1j, 2.0]),
        "arr3d": lambda: np.ones((2, 2, 2)),
        "scalar_arr": lambda: np.array(3.0),
        "np_nan": lambda: np.float64("nan"),
        "np_int_big": lambda: np.uint64(2 ** 64 - 1),
        "bad_float": lambda: _raising("__float__"),
        "bad_index": lambda: _raising("__index__", "__int__"),
        "bad_bool": lambda: _raising("__bool__"),
        "bad_len": lambda: _raising("__len__", "__iter__"),
        "bad_all": lambda: _raising("__float__", "__index__", "__int__", "__bool__", "__len__", "__iter__",
                                    "__getitem__", "__eq__", "__lt__", "__hash__", "__str__", "__repr__"),
        "object": lambda: object(),
        "raising_callable": lambda: _raising("__call__"),
        "callable_nan": lambda: (lambda *a, **k: float("nan")),
        "callable_none": lambda: (lambda *a, **k: None),
    }
    return v


# Hostile stand-ins for one number inside a default.
NUMERIC = ["nan", "inf", "-inf", "zero", "neg", "negf", "tiny", "1e-300", "1e300", "-1e300", "2**63", "2**64",
           "-2**63", "10**30", "bad_float", "bad_index", "bad_bool", "none", "surrogate"]

BENIGN = {
    "one": lambda: 1.0,
    "twenty": lambda: 20.0,
    "half": lambda: 0.5,
    "ten": lambda: 10,
    "three": lambda: 3,
    "water": lambda: "water",
    "linspace": lambda: __import__("numpy").linspace(0.0, 1.0, 5),
    "pair": lambda: [1.0, 2.0],
    "truth": lambda: True,
    "grid": lambda: __import__("numpy").full((5, 5), 20.0),
}


# ------------------------------------------------------------------ targets

def _public_modules():
    import kelvane
    out = []
    for info in pkgutil.walk_packages(kelvane.__path__, "kelvane."):
        try:
            out.append(importlib.import_module(info.name))
        except Exception:  # a module that does not import is reported by its own tests
            continue
    return out


def _records(modules):
    """Pydantic models of the package: name -> class."""
    recs = {}
    for mod in modules:
        for k, obj in vars(mod).items():
            if (isinstance(obj, type) and hasattr(obj, "model_construct") and hasattr(obj, "model_fields")
                    and obj.__module__.startswith("kelvane")):
                try:
                    obj()  # records with required fields are left to model_construct
                except Exception:
                    continue
                recs[obj.__qualname__] = obj
    return recs


def _params(fn):
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return None
    ps = []
    for p in sig.parameters.values():
        if p.name == "self" or p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        ps.append((p.name, p.default is not p.empty))
    return ps


def collect_targets(modules):
    """[(target id, parameter list or None)]: module callables, classes, methods of default instances."""
    targets = []
    seen = set()
    for mod in modules:
        names = getattr(mod, "__all__", None) or [k for k in dir(mod) if not k.startswith("_")]
        for name in names:
            obj = getattr(mod, name, None)
            if not callable(obj) or getattr(obj, "__module__", "") != mod.__name__:
                continue
            if isinstance(obj, type) and issubclass(obj, BaseException):
                continue
            tid = "%s:%s" % (mod.__name__, name)
            if tid in seen or tid in SKIP:
                continue
            seen.add(tid)
            targets.append((tid, _params(obj)))
            if isinstance(obj, type):
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        inst = obj()
                except Exception:
                    continue
                for mname in dir(obj):
                    if mname.startswith("_") or mname.startswith("model_"):
                        continue
                    try:
                        attr = getattr(inst, mname)
                    except Exception:
                        continue
                    mid = "%s.%s" % (tid, mname)
                    if callable(attr) and not isinstance(attr, type) and mid not in SKIP:
                        targets.append((mid, _params(attr)))
    return targets


def _attr_names(inst):
    out = []
    fields = getattr(type(inst), "model_fields", None)
    if fields:
        return list(fields)
    fields = getattr(type(inst), "__dataclass_fields__", None)
    if fields:
        return list(fields)
    for k in dir(inst):
        if k.startswith("_"):
            continue
        try:
            if not callable(getattr(inst, k)):
                out.append(k)
        except Exception:
            continue
    return out


# ------------------------------------------------------------------ cases

def _near_records(tid, records):
    """Records defined closest to the target's module (most shared leading package names)."""
    mod = tid.split(":")[0].split(".")

    def shared(rec):
        other = records[rec].__module__.split(".")
        k = 0
        while k < min(len(mod), len(other)) and mod[k] == other[k]:
            k += 1
        if other[-1].split("_")[0] in mod[1:]:  # kelvane.config.pharma_schemas for kelvane.suites.pharma...
            k = max(k, 3)
        return k

    if not records:
        return []
    best = max(shared(r) for r in records)
    if best < 2:  # only "kelvane" in common
        return []
    return sorted(r for r in records if shared(r) == best)


def make_cases(targets, records, n, seed):
    """n cases as JSON-able dicts, drawn with a seeded generator."""
    rng = random.Random(seed)
    hostile = sorted(hostile_values())
    benign = sorted(BENIGN)
    rec_names = sorted(records)
    rec_fields = {r: sorted(records[r].model_fields) for r in rec_names}
    cases = []
    for i in range(n):
        tid, params = targets[i % len(targets)] if i < len(targets) else rng.choice(targets)
        if params is None:
            params = [("a%d" % k, False) for k in range(rng.randint(0, 3))]

        def value():
            r = rng.random()
            if r < 0.2 and rec_names:
                rec = rng.choice(near) if near and r < 0.15 else rng.choice(rec_names)
                if rng.random() < 0.3 or not rec_fields[rec]:
                    return ["record", rec]
                return ["construct", rec, rng.choice(rec_fields[rec]), rng.choice(hostile)]
            return ["hostile", rng.choice(hostile)]

        near = _near_records(tid, records)

        def plain(first=False):
            r = rng.random()
            if near and r < (0.7 if first else 0.3):  # the module's own input record
                return ["record", rng.choice(near)]
            if rec_names and r < 0.35:
                return ["record", rng.choice(rec_names)]
            if r < 0.55:  # most parameters are reals
                return ["benign", rng.choice(["one", "twenty", "half"])]
            return ["benign", rng.choice(benign)]

        args = {}
        mode = rng.random()
        required = [p for p, has_default in params if not has_default]
        optional = [p for p, has_default in params if has_default]
        for k, p in enumerate(required):
            args[p] = plain(first=k == 0)
        if params:
            if optional and mode < 0.3:  # one default changed in one place
                args[rng.choice(optional)] = ["mutate", rng.random(), rng.choice(NUMERIC if rng.random() < 0.7
                                                                                 else hostile)]
            elif mode < 0.6:  # one hostile argument, the rest plain
                args[rng.choice([p for p, _ in params])] = value()
            else:  # every required argument and some optional ones hostile
                for p in required:
                    args[p] = value()
                for p in optional:
                    if rng.random() < 0.3:
                        args[p] = value()
        case = {"id": i, "target": tid, "kwargs": args}
        if "." in tid.split(":")[1] and rng.random() < 0.35:
            case["setattr"] = value()
            case["setattr_pick"] = rng.random()
        cases.append(case)
    return cases


def _build(spec, records, hv, default=None):
    kind = spec[0]
    if kind == "hostile":
        return hv[spec[1]]()
    if kind == "benign":
        return BENIGN[spec[1]]()
    if kind == "record":
        return records[spec[1]]()
    if kind == "construct":  # the default record with one field replaced, unchecked
        rec = records[spec[1]]
        fields = dict(rec())
        fields[spec[2]] = hv[spec[3]]()
        return rec.model_construct(**fields)
    if kind == "mutate":  # the parameter's default with one element (or itself) replaced
        dflt = default
        bad = hv[spec[2]]()
        if isinstance(dflt, (tuple, list)) and dflt:
            items = list(dflt)
            items[int(spec[1] * len(items))] = bad
            return type(dflt)(items)
        if hasattr(type(dflt), "model_construct") and hasattr(type(dflt), "model_fields"):
            fields = dict(dflt)
            names = sorted(fields)
            fields[names[int(spec[1] * len(names))]] = bad
            return type(dflt).model_construct(**fields)
        return bad
    raise AssertionError(spec)


def _resolve(tid):
    modname, path = tid.split(":")
    obj = importlib.import_module(modname)
    parts = path.split(".")
    obj = getattr(obj, parts[0])
    return obj, parts[1:]


def run_case(case, records, hv):
    """Runs one case; returns None or a fault text (SystemError, C++ text)."""
    obj, rest = _resolve(case["target"])
    defaults = {}
    if "mutate" in json.dumps(case["kwargs"]):
        fn0 = getattr(obj(), rest[0]) if rest else obj
        try:
            defaults = {k: p.default for k, p in inspect.signature(fn0).parameters.items()}
        except (TypeError, ValueError):
            pass
    kwargs = {k: _build(v, records, hv, defaults.get(k)) for k, v in case["kwargs"].items()}
    small = SMALL.get(case["target"].split(":")[1].split(".")[-1])
    if small:
        for k, v in small.items():
            kwargs.setdefault(k, v)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if rest:
                inst = obj()
                if "setattr" in case:
                    names = _attr_names(inst)
                    if names:
                        name = names[int(case["setattr_pick"] * len(names))]
                        try:
                            setattr(inst, name, _build(case["setattr"], records, hv))
                        except Exception:
                            pass
                fn = getattr(inst, rest[0])
            else:
                fn = obj
            try:
                fn(**kwargs)
            except TypeError as e:
                # Keyword names unknown to a callable without a signature: call positionally.
                if "keyword" not in str(e) or not kwargs:
                    raise
                fn(*kwargs.values())
    except SystemError as e:
        return "SystemError: %s" % e
    except BaseException as e:  # noqa: BLE001 - every error kind is checked here
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            return "%s escaped" % type(e).__name__
        for text in _texts(e):
            for marker in CXX_MARKERS:
                if marker in text:
                    return "C++ text in %s: %s" % (type(e).__name__, text[:300])
    return None


def _texts(e, depth=0):
    try:
        yield str(e)
    except Exception:
        yield ""
    for note in getattr(e, "__notes__", []) or []:
        yield str(note)
    for nxt in (e.__cause__, e.__context__):
        if nxt is not None and depth < 5:
            yield from _texts(nxt, depth + 1)


# ------------------------------------------------------------------ worker and zygote

def _worker(cases, wfd, records, hv):
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    out = os.fdopen(wfd, "w", buffering=1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    for case in cases:
        out.write("S %d\n" % case["id"])
        try:
            fault = run_case(case, records, hv)
        except BaseException:  # the harness itself failed to build the case
            fault = "harness: " + traceback.format_exc(limit=2)[-300:]
        out.write("E %d %s\n" % (case["id"], json.dumps(fault)))
    out.close()
    os._exit(0)


def _run_batch(cases, records, hv, timeout):
    """Runs cases in forked workers; returns (faults, n_done)."""
    faults = []
    pending = list(cases)
    done = 0
    while pending:
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                _worker(pending, w, records, hv)
            finally:
                os._exit(3)
        os.close(w)
        current = None
        buf = b""
        last = time.monotonic()
        finished = set()
        killed = False
        while True:
            ready, _, _ = select.select([r], [], [], 0.2)
            if ready:
                chunk = os.read(r, 65536)
                if not chunk:
                    break
                buf += chunk
                *lines, buf = buf.split(b"\n")
                for line in lines:
                    tag, cid, *rest = line.decode().split(" ", 2)
                    cid = int(cid)
                    if tag == "S":
                        current, last = cid, time.monotonic()
                    else:
                        finished.add(cid)
                        done += 1
                        fault = json.loads(rest[0])
                        if fault:
                            faults.append({"case": _case_by_id(pending, cid), "fault": fault})
                        current = None
            if current is not None and time.monotonic() - last > timeout:
                os.kill(pid, signal.SIGKILL)
                killed = True
                break
        os.close(r)
        _, status = os.waitpid(pid, 0)
        if current is not None:
            done += 1
            finished.add(current)
            what = ("hang (no return within %g s)" % timeout if killed else
                    "child died: %s" % (("signal %d" % os.WTERMSIG(status)) if os.WIFSIGNALED(status)
                                        else "exit %d" % os.WEXITSTATUS(status)))
            faults.append({"case": _case_by_id(pending, current), "fault": what})
        pending = [c for c in pending if c["id"] not in finished]
        if pending and current is None:  # the worker stopped between cases
            faults.append({"case": pending[0], "fault": "worker ended early"})
            pending = pending[1:]
    return faults, done


def _case_by_id(cases, cid):
    for c in cases:
        if c["id"] == cid:
            return c
    return {"id": cid}


def zygote(n, seed, timeout, workers, batch):
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    warnings.simplefilter("ignore")
    modules = _public_modules()
    records = _records(modules)
    targets = collect_targets(modules)
    hv = hostile_values()
    cases = make_cases(targets, records, n, seed)
    batches = [cases[k:k + batch] for k in range(0, len(cases), batch)]
    faults, done = [], 0
    # Batches run in forked children of forked children, `workers` at a time.
    running = {}
    while batches or running:
        while batches and len(running) < workers:
            b = batches.pop(0)
            rfd, wfd = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(rfd)
                f, d = _run_batch(b, records, hv, timeout)
                with os.fdopen(wfd, "w") as out:
                    json.dump({"faults": f, "done": d}, out)
                os._exit(0)
            os.close(wfd)
            running[pid] = rfd
        pid, _ = os.wait()
        rfd = running.pop(pid)
        with os.fdopen(rfd) as inp:
            text = inp.read()
        try:
            res = json.loads(text)
        except ValueError:
            res = {"faults": [{"case": {}, "fault": "batch runner died"}], "done": 0}
        faults += res["faults"]
        done += res["done"]
    return {"targets": len(targets), "cases": n, "done": done, "faults": faults}


def run(n, seed, timeout=10.0, workers=3, batch=250):
    """Runs the zygote in a subprocess; returns its report."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", PYTHONHASHSEED="0")
    proc = subprocess.run(
        [sys.executable, __file__, "--zygote", "--cases", str(n), "--seed", str(seed),
         "--timeout", str(timeout), "--workers", str(workers), "--batch", str(batch)],
        capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError("fuzz zygote failed:\n" + proc.stderr[-3000:])
    return json.loads(proc.stdout.splitlines()[-1])


def describe(fault):
    c = fault["case"]
    return "%s %s setattr=%s -> %s" % (c.get("target"), c.get("kwargs"), c.get("setattr"), fault["fault"])


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cases", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--zygote", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args(argv)
    if a.zygote:
        rep = zygote(a.cases, a.seed, a.timeout, a.workers, a.batch)
        sys.stdout.write(json.dumps(rep) + "\n")
        return 0
    t0 = time.monotonic()
    rep = run(a.cases, a.seed, a.timeout, a.workers, a.batch)
    for f in rep["faults"]:
        print(describe(f))
    print("%d cases over %d callables, %d faults, %.0f s" % (rep["done"], rep["targets"], len(rep["faults"]),
                                                             time.monotonic() - t0))
    return 1 if rep["faults"] else 0


if __name__ == "__main__":
    sys.exit(main())
