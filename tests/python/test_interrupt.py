"""Ctrl-C ends every long computation of the module at once with
KeyboardInterrupt, and the module computes as before afterwards.

Each call runs in a child process that is interrupted about a second into it;
the child stamps the moment KeyboardInterrupt reaches it on the same monotonic
clock as the parent's stamp of the signal. The module's own bound is 0.2 s; the
limit here leaves room for a shared, loaded test machine."""

import os
import signal
import subprocess
import sys
import time

CHILD = r"""
import sys, time
import numpy as np
import nlayered

HEAD = [(1.9, 0.018, 1.4, 3), (1.6, 0.016, 1.4, 7), (0.3, 0.004, 1.4, 2), (1.2, 0.036, 1.4, 100)]
T = np.linspace(0.3, 5.0, 300)
MANY = np.linspace(1.0, 60.0, 4000)
# Each many seconds long, that the signal comes well inside it.
CALLS = {
    "reflectance_td": lambda: nlayered.reflectance_td(HEAD, np.linspace(20.0, 40.0, 8), T),
    "jacobian_td": lambda: nlayered.jacobian_td(HEAD, np.linspace(20.0, 40.0, 8), T),
    "reflectance": lambda: nlayered.reflectance(HEAD, MANY),
    "reflectance_fd": lambda: nlayered.reflectance_fd(HEAD, MANY, 100.0),
    "jacobian": lambda: nlayered.jacobian(HEAD, MANY),
    "sweep, one thread": lambda: nlayered.sweep([np.ravel(HEAD)] * 50, MANY[::40], threads=1),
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
