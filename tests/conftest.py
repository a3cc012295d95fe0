"""Fixtures shared by the test modules."""
import os
import signal
import subprocess
import sys
import time

import pytest

# Every call the suite makes through the package's functions that returns normally is held
# against their annotations (kelvane._typecheck); this runs before any test module imports
# an extension module.
from kelvane import _typecheck

_typecheck.enable()


@pytest.fixture(autouse=True)
def _calls_hold_their_annotations():
    """Fails a test during which a call contradicted an annotation, even one whose
    AnnotationMismatch was caught on the way."""
    seen = len(_typecheck.mismatches)
    yield
    found = _typecheck.mismatches[seen:]
    del _typecheck.mismatches[seen:]
    if found:
        pytest.fail("calls contradicted the annotations:\n" + "\n".join(found), pytrace=False)


@pytest.fixture
def section_backend():
    """set_backend of the 2-D section solver, switched back to "native" afterwards."""
    from kelvane.core import fem_thermal_2d

    yield fem_thermal_2d.set_backend
    fem_thermal_2d.set_backend("native")


@pytest.fixture
def interrupt_after():
    """interrupt_after(seconds, fn, *args): call fn while another process sends this one SIGINT
    (Ctrl-C) after `seconds`; returns how long after the signal fn raised KeyboardInterrupt.
    (A thread of this process could not deliver it while native code holds the interpreter.)
    The interpreter's own SIGINT handler is installed for the fixture's duration: a process
    started with SIGINT ignored (a background job of a non-interactive shell) has none."""
    senders = []
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)

    def run(seconds, fn, *args, **kwargs):
        code = f"import os, signal, time; time.sleep({seconds}); os.kill({os.getpid()}, signal.SIGINT)"
        start = time.perf_counter()
        sender = subprocess.Popen([sys.executable, "-c", code])
        senders.append(sender)
        with pytest.raises(KeyboardInterrupt):
            try:
                fn(*args, **kwargs)
            except KeyboardInterrupt:
                ended = time.perf_counter()
                sender.wait()
                raise
            finally:
                if sender.poll() is None:  # the call ended first: no signal may follow
                    sender.kill()
                    sender.wait()
        assert sender.returncode == 0, "the call ended before the interrupt"
        return ended - start - seconds

    try:
        yield run
    finally:
        for s in senders:
            if s.poll() is None:
                s.kill()
                s.wait()
        signal.signal(signal.SIGINT, previous)
