"""Ctrl-C ends every long computation of the module at once with
KeyboardInterrupt, and the module computes as before afterwards.

Each call runs in a child process that is interrupted about a second into it;
the child stamps the moment KeyboardInterrupt reaches it on the same monotonic
clock as the parent's stamp of the signal. The module's own bound is 0.2 s; the
limit here leaves room for a shared, loaded test machine."""

import multiprocessing
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

CHILD = r"""
import sys, time
import numpy as np
import nlayered

HEAD = [(1.9, 0.018, 1.4, 3), (1.6, 0.016, 1.4, 7), (0.3, 0.004, 1.4, 2), (1.2, 0.036, 1.4, 100)]
T = np.linspace(0.3, 5.0, 300)
MANY = np.linspace(1.0, 60.0, 40000)
# Each many seconds long even on a fast machine, that the signal comes well
# inside it; interrupted, none of them runs to its end.
CALLS = {
    "reflectance_td": lambda: nlayered.reflectance_td(HEAD, np.linspace(20.0, 40.0, 8), T),
    "jacobian_td": lambda: nlayered.jacobian_td(HEAD, np.linspace(20.0, 40.0, 8), T),
    # The steady state's far distances take the accurate path, in double.
    "reflectance": lambda: nlayered.reflectance(HEAD, np.linspace(1.0, 60.0, 100000)),
    "reflectance_fd": lambda: nlayered.reflectance_fd(HEAD, MANY, 100.0),
    "jacobian": lambda: nlayered.jacobian(HEAD, MANY),
    "sweep, one thread": lambda: nlayered.sweep([np.ravel(HEAD)] * 1000, MANY[::400], threads=1),
}
before = nlayered.reflectance_td(HEAD, 30.0, T[:20], dtype=np.longdouble)
for name in sys.argv[1:]:
    print("start", flush=True)
    try:
        CALLS[name]()
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    else:
        print("finished", flush=True)
after = nlayered.reflectance_td(HEAD, 30.0, T[:20], dtype=np.longdouble)
print("same" if np.array_equal(before, after) else "changed", flush=True)
"""

CALLS = ["reflectance_td", "jacobian_td", "reflectance", "reflectance_fd", "jacobian", "sweep, one thread"]
LIMIT = 1.5  # seconds


def test_ctrl_c_ends_every_long_call_at_once():
    child = subprocess.Popen([sys.executable, "-c", CHILD, *CALLS], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    latencies = {}
    try:
        for name in CALLS:
            assert child.stdout.readline() == "start\n", name
            time.sleep(1.0)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            outcome = child.stdout.readline().split()
            assert outcome[:1] == ["interrupted"], (name, outcome)
            latencies[name] = float(outcome[1]) - sent
        assert child.stdout.readline() == "same\n"
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
        child.wait()
    print("Ctrl-C latencies [s]:", {name: round(latency, 3) for name, latency in latencies.items()})
    assert max(latencies.values()) < LIMIT, latencies


class _Stop(Exception):
    pass


def test_a_handler_that_computes_and_a_forked_child_compute_as_before():
    rho = np.linspace(1.0, 30.0, 30)
    expected = nlayered.reflectance(TWO_LAYER, rho)
    seen = []

    def handler(*_):
        # While the long call waits: computed on this thread, then the long
        # call is ended by the handler's own error.
        seen.append(nlayered.reflectance(TWO_LAYER, rho))
        raise _Stop

    head = [(1.9, 0.018, 1.4, 3), (1.6, 0.016, 1.4, 7), (0.3, 0.004, 1.4, 2), (1.2, 0.036, 1.4, 100)]
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(_Stop):
            nlayered.reflectance_td(head, np.linspace(20.0, 40.0, 8), np.linspace(0.3, 5.0, 300))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(seen) == 1 and np.array_equal(seen[0], expected)
    # A child has none of the threads of its parent, and computes all the same.
    with multiprocessing.get_context("fork").Pool(1) as pool:
        assert np.array_equal(pool.apply_async(nlayered.reflectance, (TWO_LAYER, rho)).get(timeout=60), expected)
