"""The module computes in the tool's own mode whatever rounding the interpreter's
thread has, and gives the thread its rounding back."""

import ctypes
import ctypes.util

import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
FE_TOWARDZERO = 0xC00  # x86: the x87 and SSE rounding fields alike
RHO = nlayered.grid(30, 0.1, 0.1)

CALLS = {
    "reflectance, 1 thread": lambda: nlayered.reflectance(TWO_LAYER, RHO, threads=1, dtype=np.longdouble),
    "reflectance, 2 threads": lambda: nlayered.reflectance(TWO_LAYER, RHO, threads=2, dtype=np.longdouble),
    "sweep": lambda: nlayered.sweep([TWO_LAYER, TWO_LAYER[:1]], RHO, threads=2, dtype=np.longdouble),
    "grid": lambda: nlayered.grid(30, 0.1, 0.1),
}


@pytest.mark.parametrize("call", CALLS, ids=str)
def test_a_caller_rounding_toward_zero_gets_the_same_values_and_keeps_its_rounding(call):
    expected = CALLS[call]()
    nearest = LIBM.fegetround()
    assert LIBM.fesetround(FE_TOWARDZERO) == 0
    try:
        values = CALLS[call]()
        rounding = LIBM.fegetround()
    finally:
        LIBM.fesetround(nearest)
    assert rounding == FE_TOWARDZERO
    assert np.array_equal(values, expected)
