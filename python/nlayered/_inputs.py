"""What callers pass, checked and turned into the arrays of numpy.longdouble
that the extension computes with.

Python floats and float64 values are taken as the decimal numbers they print
as and read as input.dat's reader reads that text, so that a stack typed as
0.01 is the stack of an input.dat that says 0.01, bit for bit. numpy.longdouble
values are taken as they are, integers and narrower floats exactly.
"""

import operator
import os
from collections.abc import Mapping

import numpy as np

from . import _core

PARAMETERS = ("musp", "mua", "n", "thickness")
_EXTENDED = np.dtype(np.longdouble)
_DTYPES = (np.dtype(np.float64), _EXTENDED)


def _kind(array):
    return {"b": "booleans", "c": "complex numbers", "U": "strings", "S": "bytes", "O": "objects"}.get(
        array.dtype.kind, str(array.dtype))


def numbers(obj, what):
    """obj as an ndarray of real numbers. Strings, booleans, complex numbers and
    other objects are a TypeError, ragged nesting a ValueError."""
    if isinstance(obj, (str, bytes, Mapping)):
        raise TypeError(f"{what} must be numbers, not {type(obj).__name__}")
    try:
        array = np.asarray(obj)
    except ValueError as error:
        raise ValueError(f"{what} must be a regular array of numbers ({error})") from None
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{what} must be real numbers, not {_kind(array)}")
    return array


def first_nonfinite(array):
    """The index of the first NaN or infinity, or None."""
    bad = ~np.isfinite(array)
    if not bad.any():
        return None
    return tuple(int(i) for i in np.argwhere(bad)[0])


def extended(array):
    """A C-contiguous longdouble copy or view of a real array of finite values."""
    if array.dtype == _EXTENDED:
        return np.ascontiguousarray(array)
    if array.dtype == np.float64:
        return _core.from_decimal(np.ascontiguousarray(array).ravel()).reshape(array.shape)
    return array.astype(_EXTENDED)


def _layer_values(layer, index, what):
    keys = set(layer)
    missing = [key for key in PARAMETERS if key not in keys]
    unknown = sorted(str(key) for key in keys - set(PARAMETERS))
    if missing or unknown:
        problems = ([f"missing {', '.join(missing)}"] if missing else []) + (
            [f"unknown {', '.join(unknown)}"] if unknown else [])
        raise ValueError(f"{what}: layer {index + 1} must have the keys musp, mua, n and thickness "
                         f"({'; '.join(problems)})")
    return [layer[key] for key in PARAMETERS]


def _stack_array(layers, what):
    """The stack as a numeric N×4 array, before finiteness and conversion."""
    if isinstance(layers, (str, bytes)):
        raise TypeError(f"{what} must be a sequence of layers, not {type(layers).__name__}")
    if isinstance(layers, Mapping):
        raise TypeError(f"{what} must be a sequence of layers; put a single layer in a list")
    if not isinstance(layers, np.ndarray):
        try:
            items = list(layers)
        except TypeError:
            raise TypeError(f"{what} must be a sequence of layers, not {type(layers).__name__}") from None
        layers = [_layer_values(item, i, what) if isinstance(item, Mapping) else item
                  for i, item in enumerate(items)]
    array = numbers(layers, what)
    if array.size == 0 and array.ndim <= 2:
        return array.reshape(0, 4)
    if array.ndim != 2 or array.shape[1] != 4:
        raise ValueError(f"{what} must be N layers of 4 values (musp, mua, n, thickness), "
                         f"not an array of shape {array.shape}")
    return array


def _check_stack_values(array, what, row=None):
    where = first_nonfinite(array)
    if where is not None:
        position = f"row {row}, " if row is not None else ""
        raise ValueError(f"{what}: {position}layer {where[0] + 1} {PARAMETERS[where[1]]} is "
                         f"{array[where]}; every value must be finite")


def stack(layers, what="layers"):
    """An N×4 longdouble array: musp, mua, n, thickness per layer, top first."""
    array = _stack_array(layers, what)
    _check_stack_values(array, what)
    return extended(array)


def distances(rho, what="rho"):
    """rho as a flat longdouble array, and its shape."""
    array = numbers(rho, what)
    where = first_nonfinite(array)
    if where is not None:
        raise ValueError(f"{what} must be finite; {what}{list(where) if where else ''} is {array[where]}")
    return extended(array).ravel(), array.shape


def dtype_of(dtype):
    try:
        dtype = np.dtype(dtype)
    except TypeError as error:
        raise TypeError(f"dtype: {error}") from None
    if dtype not in _DTYPES:
        raise ValueError(f"dtype must be numpy.float64 or numpy.longdouble, not {dtype}")
    return dtype


def result(R, dtype):
    """R (longdouble) in the dtype asked for; a numpy scalar for a 0-d R."""
    if dtype != _EXTENDED:
        R = R.astype(dtype)
    return R[()] if R.ndim == 0 else R


def thread_count(threads):
    """The extension's count: 0 for all cores."""
    if threads is None:
        return 0
    if isinstance(threads, bool):
        raise TypeError("threads must be a whole number or None")
    try:
        threads = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be a whole number or None, not {type(threads).__name__}") from None
    if threads < 1:
        raise ValueError(f"threads must be at least 1 (None: all cores), not {threads}")
    return min(threads, 1024)


def _row_array(row, index):
    """One row of a list of stacks as a numeric flat array of 4N values."""
    if isinstance(row, np.ndarray) or not isinstance(row, (str, bytes, Mapping)):
        try:
            flat = np.asarray(row)
        except ValueError:
            flat = None
        if flat is not None and flat.dtype.kind in "iuf" and flat.ndim == 1:
            if flat.size % 4 != 0:
                raise ValueError(f"table: row {index} has {flat.size} values; a row holds 4 per layer "
                                 "(musp, mua, n, thickness)")
            return flat
    return _stack_array(row, f"table row {index}").ravel()


def _memory_bytes():
    try:
        return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError):
        return None


def _check_size(rows, values, distances_count, dtype):
    """Refuses a sweep whose arrays could not fit the machine, before any of
    them is made."""
    need = (values + rows * distances_count) * _EXTENDED.itemsize + rows * distances_count * dtype.itemsize
    memory = _memory_bytes()
    if memory is not None and need > memory:
        raise MemoryError(f"a sweep of {rows} rows at {distances_count} distances needs {need / 2**30:.1f} GiB "
                          f"of arrays, more than this machine's {memory / 2**30:.1f} GiB")


def table(table, distances_count, dtype):
    """The rows of a sweep as one flat longdouble array of all their values and
    the offsets at which each row starts (M + 1 of them)."""
    if isinstance(table, (str, bytes, Mapping)):
        raise TypeError(f"table must be an M×4N array or a list of stacks, not {type(table).__name__}")
    array = None
    if isinstance(table, np.ndarray):
        array = table
    else:
        try:
            rows = list(table)
        except TypeError:
            raise TypeError(f"table must be an M×4N array or a list of stacks, "
                            f"not {type(table).__name__}") from None
        try:
            array = np.asarray(rows)
        except ValueError:
            array = None  # rows of different lengths: each row on its own
        if array is not None and array.dtype.kind not in "iuf":
            array = None
        if array is None:
            flats = [_row_array(row, i) for i, row in enumerate(rows)]
            counts = [flat.size for flat in flats]
            offsets = np.zeros(len(flats) + 1, dtype=np.int64)
            np.cumsum(counts, out=offsets[1:])
            _check_size(len(flats), int(offsets[-1]), distances_count, dtype)
            for i, flat in enumerate(flats):
                _check_stack_values(flat.reshape(-1, 4), "table", row=i)
            if not flats:
                return np.empty(0, _EXTENDED), offsets
            return np.concatenate([extended(flat) for flat in flats]), offsets
    array = numbers(array, "table")
    if array.ndim == 1 and array.size == 0:
        array = array.reshape(0, 0)
    if array.ndim == 3:
        if array.shape[2] != 4:
            raise ValueError(f"table: a list of stacks needs 4 values per layer (musp, mua, n, thickness), "
                             f"not {array.shape[2]}")
        array = array.reshape(array.shape[0], -1)
    if array.ndim != 2:
        raise ValueError(f"table must be M rows of 4N values, one parameter set per row; "
                         f"got an array of shape {array.shape}")
    M, columns = array.shape
    if M > 0 and (columns == 0 or columns % 4 != 0):
        raise ValueError(f"table has {columns} columns; a row holds 4 values per layer "
                         f"(musp, mua, n, thickness), so the count must be a positive multiple of 4")
    _check_size(M, M * columns, distances_count, dtype)
    where = first_nonfinite(array)
    if where is not None:
        row, column = where
        raise ValueError(f"table: row {row}, layer {column // 4 + 1} {PARAMETERS[column % 4]} is "
                         f"{array[where]}; every value must be finite")
    offsets = np.arange(M + 1, dtype=np.int64) * columns
    return extended(array).ravel(), offsets
