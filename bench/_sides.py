"""Side-by-side timing of two builds of the package in one bench run.

Each side is a child interpreter with one package stage first on PYTHONPATH ("new": the stage
this bench runs with; "old": the stage named by --old or KELVANE_OLD_STAGE, e.g. the stage of a
build of main). The children import the bench module and run its measurement functions on
request; the requests alternate between the sides round by round, so that both see the same
machine load. Without an old stage only the new side is measured.
"""
import importlib
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def add_arguments(parser):
    parser.add_argument("--old", default=os.environ.get("KELVANE_OLD_STAGE"),
                        help="package stage of the build to compare against (PYTHONPATH folder)")
    parser.add_argument("--rounds", type=int, default=7, help="alternating rounds per case")


def new_stage():
    """The stage this process imports kelvane from."""
    import kelvane
    return os.path.dirname(os.path.dirname(os.path.abspath(kelvane.__file__)))


class Side:
    """A child interpreter serving the measurement functions of `module` for one stage."""

    def __init__(self, label, stage, module):
        self.label = label
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([stage, HERE]), OPENBLAS_NUM_THREADS="1")
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), module], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env, cwd=HERE)

    def call(self, name, *args):
        self.proc.stdin.write(json.dumps([name, list(args)]) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"{self.label} side ended unexpectedly")
        return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def sides(args, module):
    """[new] or [old, new]."""
    out = []
    if args.old:
        out.append(Side("old", os.path.abspath(args.old), module))
    out.append(Side("new", new_stage(), module))
    return out


def compare(args, module, cases, measure="measure"):
    """For every case name, the list of per-side sample lists: {case: {label: [seconds...]}}.

    `cases` is a list of (case, argument list); `measure(*arguments)` in `module` runs in the
    children and returns {"seconds": [samples], "info": figures}."""
    ss = sides(args, module)
    samples = {case: {s.label: [] for s in ss} for case, _ in cases}
    extra = {case: {} for case, _ in cases}
    try:
        for r in range(args.rounds):
            order = ss if r % 2 == 0 else ss[::-1]
            for case, margs in cases:
                for s in order:
                    res = s.call(measure, *margs)
                    samples[case][s.label].extend(res["seconds"])
                    extra[case][s.label] = res.get("info")
    finally:
        for s in ss:
            s.close()
    return samples, extra


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def ratio_line(label, per_side, unit=1e3, unit_name="ms", width=44):
    """One line: old and new medians and old/new."""
    new = median(per_side["new"])
    if "old" in per_side:
        old = median(per_side["old"])
        return (f"{label:<{width}} old {unit * old:9.3f} {unit_name}  new {unit * new:9.3f} {unit_name}  "
                f"speed-up {old / new:5.2f}x")
    return f"{label:<{width}} new {unit * new:9.3f} {unit_name}"


def _serve(module):
    mod = importlib.import_module(module)
    for line in sys.stdin:
        name, args = json.loads(line)
        print(json.dumps(getattr(mod, name)(*args)), flush=True)


if __name__ == "__main__":
    _serve(sys.argv[1])
