import os
import signal
import threading
import time

import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

RHO = np.linspace(1.0, 30.0, 30)


def two_layer_table(thicknesses):
    return np.array([[1.0, 0.01, 1.4, d, 1.2, 0.02, 1.4, 20.0] for d in thicknesses])


def test_each_row_is_its_stack_alone():
    table = two_layer_table([1.0, 2.5, 5.0, 10.0, 0.1])
    R = nlayered.sweep(table, RHO, dtype=np.longdouble)
    assert R.shape == (5, RHO.size)
    for row, values in zip(table, R):
        assert np.array_equal(values, nlayered.reflectance(row.reshape(2, 4), RHO, dtype=np.longdouble))
    assert np.array_equal(nlayered.sweep(table.reshape(5, 2, 4), RHO, dtype=np.longdouble), R)
    assert np.array_equal(nlayered.sweep(table, RHO, threads=1, dtype=np.longdouble), R)
    assert np.array_equal(nlayered.sweep(table, RHO), R.astype(np.float64))


def test_stacks_of_different_depths_in_one_list():
    stacks = [TWO_LAYER,
              [dict(musp=1.0, mua=0.01, n=1.4, thickness=10.0)],
              [1.5, 0.01, 1.4, 0.5, 1.0, 0.02, 1.38, 1.0, 2.0, 0.03, 1.4, 30.0]]
    R = nlayered.sweep(stacks, RHO, dtype=np.longdouble)
    assert np.array_equal(R[0], nlayered.reflectance(TWO_LAYER, RHO, dtype=np.longdouble))
    assert np.array_equal(R[1], nlayered.reflectance([(1.0, 0.01, 1.4, 10.0)], RHO, dtype=np.longdouble))
    assert np.array_equal(R[2], nlayered.reflectance(np.reshape(stacks[2], (3, 4)), RHO, dtype=np.longdouble))


def test_a_failing_row_is_nan_with_its_message():
    table = two_layer_table([1.0, 2.0, 3.0])
    table[1, [3, 7]] = 0.25  # a stack thinner than the source's depth z0 = 1/(mua_1 + musp_1)
    good = nlayered.sweep(table[[0, 2]], RHO)

    with pytest.warns(RuntimeWarning, match="1 of 3 rows failed.*row 1: Die Quelle liegt nicht im Schichtstapel"):
        R = nlayered.sweep(table, RHO)
    assert np.all(np.isnan(R[1])) and np.array_equal(R[[0, 2]], good)

    R, messages = nlayered.sweep(table, RHO, errors="return")
    assert messages[0] is None and messages[2] is None
    assert messages[1].startswith("Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0")
    assert np.array_equal(R[[0, 2]], good)

    with pytest.raises(nlayered.RunError, match="^Die Quelle liegt nicht im Schichtstapel") as raised:
        nlayered.sweep(table, RHO, errors="raise")
    assert raised.value.row == 1 and isinstance(raised.value, RuntimeError)


def test_empty_tables_and_grids():
    assert nlayered.sweep(np.empty((0, 8)), RHO).shape == (0, RHO.size)
    assert nlayered.sweep([], RHO).shape == (0, RHO.size)
    assert nlayered.sweep(two_layer_table([1.0, 2.0]), []).shape == (2, 0)


def test_ctrl_c_ends_a_long_sweep():
    # Some 2 ms per row and core: seconds of work, which the interrupt must end
    # at once.
    table = two_layer_table(np.linspace(1.0, 10.0, 2500 * (os.cpu_count() or 1)))
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            nlayered.sweep(table, RHO)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 2.0
