"""Ctrl-C during a call: the core's cancellation check runs the
interpreter's signal handlers, and the call ends with KeyboardInterrupt."""

import signal
import threading
import time
import warnings

import numpy as np
import pytest

import rova
from conftest import SANITIZED


@pytest.fixture
def python_sigint():
    """Python's own SIGINT handler, whatever the test runner installed."""
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)


def test_the_check_raises_the_interrupt(python_sigint):
    """SIGINT arriving while the lock is released: the check takes the
    lock, the handler raises KeyboardInterrupt, and the call ends with it
    once it has the lock back."""
    assert rova._rova._interrupt_probe(False) is False
    with pytest.raises(KeyboardInterrupt) as caught:
        rova._rova._interrupt_probe(True)
    # The probe's own work was not stopped for it.
    assert not hasattr(caught.value, "fault")
    # Nothing is left pending.
    assert rova._rova._interrupt_probe(False) is False


RNG = np.random.default_rng(1)
N = 4_000_000
E = RNG.integers(-800, 0, N).astype(float)
O = RNG.normal(size=N)
RUNS = [(0.40 + 0.002 * r, RNG.integers(-800, 0, 200_000).astype(float),
         RNG.normal(size=200_000)) for r in range(16)]
BETAS = np.linspace(0.40, 0.43, 2000)

# Calls that take from 0.7 s (jacktau) to 11 s on one core.
LONG = {
    "jacktau": lambda: rova.jacktau(E, O, curves=True),
    "jackrew": lambda: rova.jackrew(E, O, 0.4, np.linspace(0.399, 0.401, 20000), jack=50),
    "jackmulti": lambda: rova.jackmulti(RUNS, BETAS, jack=50, peaks=True),
    "crossings": lambda: rova.crossings(RUNS[:8], RUNS[8:], BETAS, jack=50),
}


@pytest.mark.skipif(not rova._rova.cancellable,
                    reason="rova.h's calls take no Execution, so the module cannot pass its "
                           "cancellation check to the core (module.cpp: Control)")
@pytest.mark.parametrize("call", sorted(LONG))
def test_a_long_call_ends_with_keyboard_interrupt(python_sigint, call):
    main = threading.main_thread().ident
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)

    timer = threading.Timer(0.2, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                LONG[call]()
        ended = time.monotonic()
    finally:
        timer.cancel()
    # The core stopped for it (Fault::cancelled) at its next step, not at
    # its end: within a fraction of a second (the sanitizers' build runs
    # some ten times slower).
    assert getattr(caught.value, "fault", None) == "cancelled"
    assert sent and ended - sent[0] < (10.0 if SANITIZED else 1.0)
