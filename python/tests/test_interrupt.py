"""Ctrl-C during a call: the core's cancellation check runs the
interpreter's signal handlers, and the call ends with KeyboardInterrupt."""

import signal
import threading
import time

import numpy as np
import pytest

import rova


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
    with pytest.raises(KeyboardInterrupt):
        rova._rova._interrupt_probe(True)
    # Nothing is left pending.
    assert rova._rova._interrupt_probe(False) is False


@pytest.mark.skipif(not rova._rova.cancellable,
                    reason="rova.h's calls take no Execution yet, so the module cannot pass "
                           "its cancellation check to the core (module.cpp: Control)")
def test_a_long_call_ends_with_keyboard_interrupt(python_sigint):
    rng = np.random.default_rng(1)
    runs = [(0.40 + 0.002 * r, rng.integers(-800, 0, 200_000).astype(float),
             rng.normal(size=200_000)) for r in range(16)]
    betas = np.linspace(0.40, 0.43, 2000)
    main = threading.main_thread().ident
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            rova.jackmulti(runs, betas, jack=50, peaks=True)
        ended = time.monotonic()
    finally:
        timer.cancel()
    # Without the check the call runs for minutes; with it, it stops at
    # its next step.
    assert sent and ended - sent[0] < 2.0
