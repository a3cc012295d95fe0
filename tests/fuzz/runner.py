"""The runner: a zygote process imports the package once and forks one worker per batch; the
worker runs under a memory cap and reports each case before and after the call, so the zygote
sees a worker that dies (a signal, an abort) or stops reporting (a hang) and goes on with the
next case in a fresh worker.

    python tests/fuzz                  # long run (seed 1, 100000 cases)
    python tests/fuzz --cases 20000 --seed 7 --timeout 20
    python tests/fuzz --mode finite --cases 5000 --seed 3 --percent
"""
import argparse
import inspect
import json
import os
import re
import resource
import select
import signal
import subprocess
import sys
import time
import traceback
import warnings

from . import allowances
from .recipes import build, finite_calls_of, finite_places, finite_statement, make_cases, make_finite_cases
from .rules import error_fault, finite_findings
from .targets import SMALL, WARM, attr_names, collect_targets, finite_calls, finite_uncovered, public_modules
from .targets import records_of, resolve, seeds as target_seeds
from .values import PERCENT, SEQ_RECIPES, hostile_values, is_percent_name, misbehaving

MEMORY_CAP = 3 << 30
# The folder the package is imported from (the zygote imports it from there too).
_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_case(case, records, hv, seeds=None):
    """Runs one case; returns None or a fault text (SystemError, C++ text)."""
    if case.get("finite"):
        return run_finite_case(case)
    obj, rest = resolve(case["target"])
    if case.get("seed"):
        kwargs = seeds[case["target"]]()
        for k, v in case["kwargs"].items():
            if k == "*args":
                if "*args" not in kwargs:  # a call without arguments: only the attribute changes
                    continue
                args = list(kwargs["*args"])
                i = int(v[1] * len(args)) if v[0] == "mutate" else int(len(args) * 0.999)
                if v[0] == "mutate" and v[2] in SEQ_RECIPES:
                    args[i] = misbehaving(v[2], args[i], v[1])
                else:
                    args[i] = build(["hostile", v[2]] if v[0] == "mutate" else v, records, hv)
                kwargs["*args"] = args
            else:
                kwargs[k] = build(v, records, hv, kwargs.get(k))
        return _call(case, obj, rest, kwargs, records, hv)
    defaults = {}
    if "mutate" in json.dumps(case["kwargs"]):
        fn0 = getattr(obj(), rest[0]) if rest else obj
        try:
            defaults = {k: p.default for k, p in inspect.signature(fn0).parameters.items()}
        except (TypeError, ValueError):
            pass
    kwargs = {k: build(v, records, hv, defaults.get(k)) for k, v in case["kwargs"].items()}
    small = SMALL.get(case["target"].split(":")[1].split(".")[-1])
    if small:
        for k, v in small.items():
            kwargs.setdefault(k, v)
    return _call(case, obj, rest, kwargs, records, hv)


def _call(case, obj, rest, kwargs, records, hv):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if rest:
                inst = kwargs.pop("__self__") if "__self__" in kwargs else obj()
                if "setattr" in case:
                    names = attr_names(inst)
                    if names:
                        name = names[int(case["setattr_pick"] * len(names))]
                        try:
                            setattr(inst, name, build(case["setattr"], records, hv))
                        except Exception:
                            pass
                fn = getattr(inst, rest[0])
            else:
                fn = obj
            if "*args" in kwargs:
                fn(*kwargs["*args"])
                return None
            try:
                fn(**kwargs)
            except TypeError as e:
                # Keyword names unknown to a callable without a signature: call positionally.
                if "keyword" not in str(e) or not kwargs:
                    raise
                fn(*kwargs.values())
    except BaseException as e:  # noqa: BLE001 - every error kind is checked here
        return error_fault(e)
    return None


def run_finite_case(case):
    """Runs one finite case; returns None or a fault text (a NaN, an infinity or an impossible
    quantity in the result). A "percent_pass" case sets each percent-named number of its target's
    call in turn to 100 times its value and returns the list of fault texts, or None."""
    if case.get("percent_pass"):
        try:
            places = [(w, p) for w, p in finite_places(case["target"])
                      if is_percent_name(re.sub(r"\[.*?\]", "", p).split(".")[-1])]
        except Exception as e:  # noqa: BLE001 - the base call itself fails
            return ["harness: the base call of %s fails: %r" % (case["target"], e)]
        faults = [run_finite_case({"target": case["target"], "where": w, "place": p, "value": PERCENT})
                  for w, p in places]
        return [f for f in faults if f] or None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            built = finite_statement(case)
            if built is None:
                return None
            text, fn, kwargs, given = built
            args = kwargs.pop("*args", ())
            result = fn(*args, **kwargs)
    except SystemError as e:
        return "SystemError: %s" % e
    except Exception:  # noqa: BLE001 - refusing a finite input is allowed
        return None
    found = finite_findings(result, case["target"], text, given)
    if found:
        place, v, what = found[0]
        return "%s: %s returned %s = %r" % (what, text, place, v)
    return None


# ------------------------------------------------------------------ worker and zygote

def _worker(cases, wfd, records, hv, seeds):
    import faulthandler
    faulthandler.disable()  # a dying case is reported by the zygote, not dumped
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    out = os.fdopen(wfd, "w", buffering=1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    for case in cases:
        out.write("S %d\n" % case["id"])
        try:
            fault = run_case(case, records, hv, seeds)
        except BaseException:  # the harness itself failed to build the case
            fault = "harness: " + traceback.format_exc(limit=2)[-300:]
        if allowances.FOUND is not None:  # the findings of the case, for the allowance check
            out.write("F %d %s\n" % (case["id"], json.dumps(allowances.FOUND)))
            allowances.FOUND.clear()
        if allowances.PLACES is not None:  # the places of its result, for the same check
            out.write("P %d %s\n" % (case["id"], json.dumps(allowances.PLACES)))
            allowances.PLACES.clear()
        out.write("E %d %s\n" % (case["id"], json.dumps(fault)))
    out.write("H 0 %s\n" % json.dumps({"hits": allowances.HITS, "examples": allowances.EXAMPLES}))
    out.close()
    os._exit(0)


def _run_batch(cases, records, hv, seeds, timeout, hits=None):
    """Runs cases in forked workers; returns (faults, n_done). The workers' counts of the allowed
    outcomes they met are added to `hits` (entry index -> count), and the findings of each case
    and the places of its result, when recorded, to hits["found"] and hits["places"] (case id ->
    findings, places)."""
    faults = []
    pending = list(cases)
    done = 0
    while pending:
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                _worker(pending, w, records, hv, seeds)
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
                    elif tag == "H":
                        h = json.loads(rest[0])
                        for k, c in h["hits"].items():
                            if hits is not None:
                                hits[k] = hits.get(k, 0) + c
                                seen = hits.setdefault("examples", {}).setdefault(k, {})
                                for key, ex in h["examples"].get(k, {}).items():
                                    if len(seen) < 40:
                                        seen.setdefault(key, ex)
                    elif tag in ("F", "P"):
                        if hits is not None:
                            hits.setdefault("found" if tag == "F" else "places", {})[str(cid)] = json.loads(rest[0])
                    else:
                        finished.add(cid)
                        done += 1
                        fault = json.loads(rest[0])
                        for f in (fault if isinstance(fault, list) else [fault] if fault else []):
                            faults.append({"case": _case_by_id(pending, cid), "fault": f})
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


def run_cases_forked(cases, timeout=10.0):
    """Runs `cases` in forked workers of this process (no records, no seeds): (faults, n_done)."""
    return _run_batch(cases, {}, hostile_values(), {}, timeout)


def _case_by_id(cases, cid):
    for c in cases:
        if c["id"] == cid:
            return c
    return {"id": cid}


def zygote(n, seed, timeout, workers, batch, only="", mode="hostile", percent=False, listed=None):
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    warnings.simplefilter("ignore")
    modules = public_modules()
    hv = hostile_values()
    uncovered, callables = [], 0
    if mode == "finite":
        records, seeds = {}, {}
        if listed is not None:
            cases = [dict(c, id=i, finite=True) for i, c in enumerate(listed)]
        else:
            cases = make_finite_cases(n, seed, percent)
        uncovered = finite_uncovered()
        callables = len(finite_calls())
        for warm in WARM:
            try:  # made once here, shared by the forked workers
                warm()
            except Exception:  # noqa: BLE001 - a base that fails is reported by its cases
                pass
        if only:
            cases = [c for c in cases if only in c["target"]]
        targets = sorted({c["target"] for c in cases})
    else:
        records = records_of(modules)
        targets = collect_targets(modules)
        seeds = target_seeds()
        known = {t for t, _ in targets}
        targets += [(t, None) for t in sorted(seeds) if t not in known]
        if only:
            targets = [t for t in targets if only in t[0]]
        cases = make_cases(targets, records, n, seed, seeds)
    batches = [cases[k:k + batch] for k in range(0, len(cases), batch)]
    faults, done, hits, examples, found, places, calls = [], 0, {}, {}, {}, {}, {}
    if listed is not None and mode == "finite":
        allowances.FOUND = []  # the workers record every case's findings and the places of its result
        allowances.PLACES = {}
        calls = {t: finite_calls_of(t) for t in sorted(finite_calls())}
    # Batches run in forked children of forked children, `workers` at a time; each sends its
    # results through a pipe, read as they come (a large result does not wait on the others).
    running, received = {}, {}
    while batches or running:
        while batches and len(running) < workers:
            b = batches.pop(0)
            rfd, wfd = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(rfd)
                h = {}
                f, d = _run_batch(b, records, hv, seeds, timeout, h)
                with os.fdopen(wfd, "w") as out:
                    json.dump({"faults": f, "done": d, "hits": h}, out)
                os._exit(0)
            os.close(wfd)
            running[rfd], received[rfd] = pid, []
        ready, _, _ = select.select(list(running), [], [])
        rfd = ready[0]
        chunk = os.read(rfd, 1 << 16)
        if chunk:
            received[rfd].append(chunk)
            continue
        os.close(rfd)
        os.waitpid(running.pop(rfd), 0)
        try:
            res = json.loads(b"".join(received.pop(rfd)))
        except ValueError:
            res = {"faults": [{"case": {}, "fault": "batch runner died"}], "done": 0, "hits": {}}
        faults += res["faults"]
        done += res["done"]
        for k, c in res["hits"].items():
            if k == "found":
                found.update(c)
            elif k == "places":
                places.update(c)
            elif k == "examples":
                for i, seen in c.items():
                    ex = examples.setdefault(int(i), {})
                    for key, e in seen.items():
                        if len(ex) < 40:
                            ex.setdefault(key, e)
            else:
                hits[int(k)] = hits.get(int(k), 0) + c
    n_allowed = len(allowances.ALLOWED)
    return {"targets": len(targets), "cases": len(cases), "done": done, "faults": faults, "uncovered": uncovered,
            "callables": callables, "allowed_hits": [hits.get(i, 0) for i in range(n_allowed)],
            "allowed_examples": [list(examples.get(i, {}).values()) for i in range(n_allowed)],
            "found": found, "places": places, "calls": calls,
            "finite_targets": sorted(finite_calls()) if mode == "finite" else []}


def run(n, seed, timeout=10.0, workers=3, batch=250, only="", mode="hostile", percent=False, listed=None):
    """Runs the zygote in a subprocess; returns its report. `mode` is "hostile" or "finite"; in the
    finite mode `percent` adds the pass over the percent mistakes, and `listed` (finite cases naming
    their target, "where", "place" and "number" or "value") replaces the drawn cases. The report's
    "allowed_hits" counts, per entry of ALLOWED, the findings the entry answered; with `listed`, its
    "found" holds every finding of each listed case (by its index, as fuzz.allowances.found()
    records them), "places" the places of each one's result (as fuzz.allowances.result_place()
    enters them), "calls" every finite case of every target (as fuzz.recipes.finite_calls_of()
    lists them), and "finite_targets" the ids of the finite mode's targets."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", PYTHONHASHSEED="0")
    env["PYTHONPATH"] = os.pathsep.join([_TESTS] + [p for p in [os.environ.get("PYTHONPATH")] if p])
    proc = subprocess.run(
        [sys.executable, "-m", __package__, "--zygote", "--cases", str(n), "--seed", str(seed),
         "--timeout", str(timeout), "--workers", str(workers), "--batch", str(batch), "--only", only,
         "--mode", mode] + (["--percent"] if percent else []) + (["--listed"] if listed is not None else []),
        input=json.dumps(listed) if listed is not None else "", capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError("fuzz zygote failed:\n" + proc.stderr[-3000:])
    return json.loads(proc.stdout.splitlines()[-1])


def describe(fault):
    c = fault["case"]
    if c.get("finite"):
        if " returned " in fault["fault"]:
            return "%s -> %s" % (c.get("target"), fault["fault"])
        try:
            text = finite_statement(c)[0]
        except Exception:  # noqa: BLE001 - the description only
            text = json.dumps(c)
        return "%s -> %s: %s" % (c.get("target"), text, fault["fault"])
    return "%s %s setattr=%s -> %s" % (c.get("target"), c.get("kwargs"), c.get("setattr"), fault["fault"])


def main(argv=None):
    ap = argparse.ArgumentParser(description=sys.modules[__package__].__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cases", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--only", default="", help="fuzz only the targets whose id contains this text")
    ap.add_argument("--mode", choices=["hostile", "finite", "both"], default="hostile",
                    help="hostile arguments, finite inputs whose results must be finite, or both")
    ap.add_argument("--percent", action="store_true",
                    help="finite mode: also make the percent mistake in every percent-named number of every target")
    ap.add_argument("--show-allowed", action="store_true",
                    help="finite mode: print a few of the findings each allowance answered")
    ap.add_argument("--zygote", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--listed", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args(argv)
    if a.zygote:
        listed = json.load(sys.stdin) if a.listed else None
        rep = zygote(a.cases, a.seed, a.timeout, a.workers, a.batch, a.only, a.mode, a.percent, listed)
        sys.stdout.write(json.dumps(rep) + "\n")
        return 0
    failed = False
    for mode in (["hostile", "finite"] if a.mode == "both" else [a.mode]):
        t0 = time.monotonic()
        rep = run(a.cases, a.seed, a.timeout, a.workers, a.batch, a.only, mode, a.percent)
        for f in rep["faults"]:
            print(describe(f))
        print("%s: %d cases over %d callables, %d faults, %.0f s" % (
            mode, rep["done"], rep["targets"], len(rep["faults"]), time.monotonic() - t0))
        if mode == "finite":
            for i, c in enumerate(rep["allowed_hits"]):
                print("allowed[%d] answered %d findings: %s" % (i, c, allowances.ALLOWED[i]["reason"][:70]))
                if a.show_allowed:
                    for text, place, value in rep["allowed_examples"][i]:
                        print("    %s -> %s = %s" % (text, place, value))
        failed = failed or bool(rep["faults"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
