# What the module refuses, and how: ValueError or TypeError for what is not a
# stack, a table or distances, RunError with the model's message for what the
# model refuses; never a crash or a wait.

import math
import os

import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

nan, inf = math.nan, math.inf
RHO = [1.0, 2.0, 3.0]
ROW = [1.0, 0.01, 1.4, 5.0, 1.2, 0.02, 1.4, 20.0]
CURVE_RHO = np.linspace(2.0, 25.0, 20)
CURVE = nlayered.reflectance(TWO_LAYER, CURVE_RHO)

CASES = [
    # description, call, exception, message (a regular expression)
    ("layers as text", lambda: nlayered.reflectance("1 0.01 1.4 5", RHO), TypeError, "sequence of layers"),
    ("one layer without a list", lambda: nlayered.reflectance(dict(musp=1, mua=0.01, n=1.4, thickness=5), RHO),
     TypeError, "single layer in a list"),
    ("a number as layers", lambda: nlayered.reflectance(5, RHO), TypeError, "sequence of layers"),
    ("three values a layer", lambda: nlayered.reflectance([[1.0, 0.01, 1.4]], RHO), ValueError, r"shape \(1, 3\)"),
    ("one flat layer", lambda: nlayered.reflectance([1.0, 0.01, 1.4, 5.0], RHO), ValueError, r"shape \(4,\)"),
    ("ragged layers", lambda: nlayered.reflectance([TWO_LAYER[0], (1.2, 0.02)], RHO), ValueError, "regular"),
    ("a string value", lambda: nlayered.reflectance([[1.0, 0.01, "1.4", 5.0]], RHO), TypeError, "strings"),
    ("None as a value", lambda: nlayered.reflectance([[1.0, None, 1.4, 5.0]], RHO), TypeError, "objects"),
    ("booleans", lambda: nlayered.reflectance([[True, False, True, True]], RHO), TypeError, "booleans"),
    ("complex values", lambda: nlayered.reflectance([[1j, 0.01, 1.4, 5]], RHO), TypeError, "complex"),
    ("NaN in a layer", lambda: nlayered.reflectance([TWO_LAYER[0], (1.2, nan, 1.4, 20)], RHO), ValueError,
     "layer 2 mua is nan"),
    ("infinite thickness", lambda: nlayered.reflectance([(1.0, 0.01, 1.4, inf)], RHO), ValueError,
     "layer 1 thickness is inf"),
    ("a dict without thickness", lambda: nlayered.reflectance([dict(musp=1, mua=0.01, n=1.4)], RHO), ValueError,
     "missing thickness"),
    ("a dict with g", lambda: nlayered.reflectance([dict(musp=1, mua=0.01, n=1.4, thickness=5, g=0.9)], RHO),
     ValueError, "unknown g"),
    ("NaN distance", lambda: nlayered.reflectance(TWO_LAYER, [1.0, nan]), ValueError, r"rho\[1\] is nan"),
    ("infinite distance", lambda: nlayered.reflectance(TWO_LAYER, -inf), ValueError, "rho must be finite"),
    ("distance as text", lambda: nlayered.reflectance(TWO_LAYER, "5"), TypeError, "rho must be numbers"),
    ("ragged distances", lambda: nlayered.reflectance(TWO_LAYER, [[1.0], [2.0, 3.0]]), ValueError, "regular"),
    ("float32 result", lambda: nlayered.reflectance(TWO_LAYER, RHO, dtype=np.float32), ValueError, "dtype"),
    ("no threads", lambda: nlayered.reflectance(TWO_LAYER, RHO, threads=0), ValueError, "at least 1"),
    ("half a thread", lambda: nlayered.reflectance(TWO_LAYER, RHO, threads=1.5), TypeError, "whole number"),
    # The model's own refusals.
    ("no layers", lambda: nlayered.reflectance([], RHO), nlayered.RunError,
     "^Ungültige Schichtanzahl 0: erlaubt sind 1 bis 1000000 Schichten$"),
    ("a stack thinner than the source's depth", lambda: nlayered.reflectance([(1.0, 0.01, 1.4, 0.5)], RHO),
     nlayered.RunError, "^Die Quelle liegt nicht im Schichtstapel: .* 0.990099 mm, .* nur 0.5 mm dick$"),
    # Sweeps.
    ("seven columns", lambda: nlayered.sweep(np.ones((3, 7)), RHO), ValueError, "7 columns"),
    ("no columns", lambda: nlayered.sweep(np.ones((3, 0)), RHO), ValueError, "0 columns"),
    ("one flat row", lambda: nlayered.sweep(ROW, RHO), ValueError, r"shape \(8,\)"),
    ("stacks of three values", lambda: nlayered.sweep(np.ones((2, 2, 3)), RHO), ValueError, "4 values per layer"),
    ("a row of six values", lambda: nlayered.sweep([ROW, ROW[:6]], RHO), ValueError, "row 1 has 6 values"),
    ("infinity in a row", lambda: nlayered.sweep([ROW, ROW[:4] + [inf] + ROW[5:]], RHO), ValueError,
     "row 1, layer 2 musp is inf"),
    ("NaN in a row of a list", lambda: nlayered.sweep([ROW, ROW[:3] + [nan]], RHO), ValueError,
     "row 1, layer 1 thickness is nan"),
    ("None as table", lambda: nlayered.sweep(None, RHO), TypeError, "M×4N array"),
    ("strings in the table", lambda: nlayered.sweep([["1"] * 8], RHO), TypeError, "strings"),
    ("a 2-D grid", lambda: nlayered.sweep([ROW], [RHO, RHO]), ValueError, "1-D"),
    ("unknown error mode", lambda: nlayered.sweep([ROW], RHO, errors="ignore"), ValueError, "errors must be"),
    ("a Dask chunk of no rows", lambda: nlayered.sweep([ROW], RHO, client=object(), chunk_size=0), ValueError,
     "chunk_size"),
    # Files and grids.
    ("grid of an array", lambda: nlayered.grid([30, 20], 1, 0.5), ValueError, "single number"),
    ("infinite grid end", lambda: nlayered.grid(inf, 1, 0.5), ValueError, "end must be finite"),
    ("grid without a step", lambda: nlayered.grid(30, 1, 0), nlayered.RunError, "^Gleitkommadivision durch Null$"),
    ("grid beyond the bound", lambda: nlayered.grid(1e300, 0, 1e-300), nlayered.RunError, "höchstens 10000000"),
    ("R shorter than rho", lambda: nlayered.write_reflectance(os.devnull, [1.0, 2.0], [1e-3]), ValueError,
     "same shape"),
    ("NaN to be written", lambda: nlayered.write_reflectance(os.devnull, [1.0], [nan]), ValueError,
     r"R\[0\] is nan"),
    ("writing into no directory", lambda: nlayered.write_reflectance("/nonexistent/r.dat", [1.0], [1e-3]),
     nlayered.RunError, "^Ungültiger Dateiname$"),
    ("reading a directory", lambda: nlayered.read_input("/"), IsADirectoryError, ""),
    ("reading a missing file", lambda: nlayered.read_input("/nonexistent/input.dat"), FileNotFoundError, ""),
    ("reading an endless device", lambda: nlayered.read_input("/dev/zero"), OSError, "not an ordinary file"),
    # Fits.
    ("fit of g", lambda: nlayered.fit(CURVE_RHO, CURVE, TWO_LAYER, ["g1"]), ValueError, "'g1' is not"),
    ("fit of a third layer", lambda: nlayered.fit(CURVE_RHO, CURVE, TWO_LAYER, ["mua3"]), ValueError,
     "2 layers"),
    ("fit of a name twice", lambda: nlayered.fit(CURVE_RHO, CURVE, TWO_LAYER, ["mua1", "mua1"]), ValueError,
     "twice"),
    ("fit of nothing", lambda: nlayered.fit(CURVE_RHO, CURVE, TWO_LAYER, []), ValueError, "no parameter"),
    ("fit of a negative curve", lambda: nlayered.fit(CURVE_RHO, -CURVE, TWO_LAYER, "mua1"), ValueError,
     "positive"),
    ("fit of a shorter curve", lambda: nlayered.fit(CURVE_RHO, CURVE[:5], TWO_LAYER, "mua1"), ValueError,
     "rho's shape"),
    ("fit with sigma and weights",
     lambda: nlayered.fit(CURVE_RHO, CURVE, TWO_LAYER, "mua1", sigma=CURVE, weights=CURVE), ValueError,
     "not both"),
    ("fit of n from the default 0", lambda: nlayered.fit(CURVE_RHO, CURVE, [(1, 0.01, 0, 10)], "n1"), ValueError,
     "outside its bounds"),
    ("fit of more than the data", lambda: nlayered.fit(CURVE_RHO[:1], CURVE[:1], TWO_LAYER, ["mua1", "mua2"]),
     ValueError, "cannot determine"),
    ("fit with a bound of a fixed one", lambda: nlayered.fit(CURVE_RHO, CURVE, TWO_LAYER, "mua1",
                                                             bounds={"mua2": (0, 1)}), ValueError, "not free"),
    ("fit where the model refuses the start", lambda: nlayered.fit(CURVE_RHO, CURVE, [(1, 0.01, 1.4, 0.5)], "mua1"),
     nlayered.RunError, "^Die Quelle liegt nicht im Schichtstapel"),
    ("fit from a start no tissue has", lambda: nlayered.fit(CURVE_RHO, CURVE, [(0, 0.01, 1.4, 10)], "mua1"),
     ValueError, "^musp of layer 1 is 0.0; the reduced scattering coefficient must be above 0$"),
]


@pytest.mark.parametrize("description, call, exception, message", CASES, ids=[c[0] for c in CASES])
def test_refused_with_a_clear_error(description, call, exception, message):
    with pytest.raises(exception, match=message):
        call()


def test_a_sweep_larger_than_the_machine_is_refused_at_once():
    # No memory of its own: the refusal names the rows before anything of the
    # table is converted or allocated.
    rows = np.broadcast_to(np.array(ROW), (10**10, len(ROW)))
    with pytest.raises(MemoryError, match="10000000000 rows"):
        nlayered.sweep(rows, RHO)


def test_read_input_refuses_what_a_run_refuses(tmp_path):
    (tmp_path / "input.dat").write_bytes(b"1\n1,0\n")
    with pytest.raises(nlayered.RunError, match="^Ungültige numerische Eingabe$") as raised:
        nlayered.read_input(tmp_path / "input.dat")
    # Where it lies, as the runner's second line says it.
    assert raised.value.detail == 'Zeile 2: "1,0"'
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not an ordinary file"):
        nlayered.read_input(fifo)
    with pytest.raises(nlayered.RunError) as raised:  # no reader at the other end
        nlayered.write_reflectance(fifo, [1.0], [1e-3])
    assert raised.value.detail == str(fifo)
