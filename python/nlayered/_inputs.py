"""What callers pass, checked and turned into the arrays of numpy.longdouble
that the extension computes with.

Python floats and float64 values are taken as the decimal numbers they print
as and read as input.dat's reader reads that text, so that a stack typed as
0.01 is the stack of an input.dat that says 0.01, bit for bit. numpy.longdouble
values are taken as they are, integers and narrower floats exactly.

What no layer of tissue can have is refused here, for every function alike
(the starting stack of a fit and every row of a sweep included): a negative
absorption, a reduced scattering coefficient of 0 or less, an index below 1
other than the 0 that selects the default surface (n = 1.4), and a negative
thickness. A thickness of 0 stays: the model computes such a layer as absent,
as a run does.
"""

import operator
import os
from collections.abc import Mapping, Sequence
from typing import Any, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _core

# What the public functions take as a stack: an N×4 array, a sequence of rows
# of 4 numbers, or a sequence of dicts with the four keys.
Layers = Union[npt.ArrayLike, Sequence[Mapping[str, float]]]
# One number: a Python int or float or a numpy scalar (numpy.longdouble
# included, which is no float to a type checker).
Number = Union[float, np.floating[Any], np.integer[Any]]

PARAMETERS = ("musp", "mua", "n", "thickness")
_EXTENDED = np.dtype(np.longdouble)
_DTYPES = (np.dtype(np.float64), _EXTENDED)

# Why each parameter's value is impossible, in PARAMETERS' order.
_IMPOSSIBLE = ("the reduced scattering coefficient must be above 0",
               "absorption cannot be negative",
               "an index must be at least 1 (or 0 for the default of 1.4)",
               "a thickness cannot be negative")


def _kind(array: np.ndarray) -> str:
    return {"b": "booleans", "c": "complex numbers", "U": "strings", "S": "bytes", "O": "objects"}.get(
        array.dtype.kind, str(array.dtype))


def numbers(obj: Any, what: str) -> np.ndarray:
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


def first_nonfinite(array: np.ndarray) -> Optional[tuple[int, ...]]:
    """The index of the first NaN or infinity, or None."""
    bad = ~np.isfinite(array)
    if not bad.any():
        return None
    return tuple(int(i) for i in np.argwhere(bad)[0])


def extended(array: np.ndarray) -> npt.NDArray[np.longdouble]:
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


def _impossible_mask(array: np.ndarray) -> np.ndarray:
    """Where the finite values of (..., 4) stacks are no tissue's."""
    musp, mua, n, thickness = (array[..., i] for i in range(4))
    # -0 selects the default index as 0 does (it compares equal to 0).
    return np.stack([musp <= 0, mua < 0, (n < 1) & (n != 0), thickness < 0], axis=-1)


def _impossible_message(array: np.ndarray, bad: np.ndarray) -> str:
    layer, column = (int(i) for i in np.argwhere(bad)[0])
    return f"{PARAMETERS[column]} of layer {layer + 1} is {array[layer, column]}; {_IMPOSSIBLE[column]}"


def impossible(array: np.ndarray) -> Optional[str]:
    """Why the finite N×4 stack array is no tissue (its first such value, top
    first), or None."""
    bad = _impossible_mask(array)
    return _impossible_message(array, bad) if bad.any() else None


def stack(layers: Layers, what: str = "layers") -> npt.NDArray[np.longdouble]:
    """An N×4 longdouble array: musp, mua, n, thickness per layer, top first.
    ValueError for a value that is no finite number or no tissue's."""
    array = _stack_array(layers, what)
    _check_stack_values(array, what)
    message = impossible(array)
    if message is not None:
        raise ValueError(message if what == "layers" else f"{what}: {message}")
    return extended(array)


def distances(rho: npt.ArrayLike, what: str = "rho") -> tuple[npt.NDArray[np.longdouble], tuple[int, ...]]:
    """|rho| as a flat longdouble array, and its shape. A distance is taken
    without its sign, as a run's grid takes it."""
    array = numbers(rho, what)
    where = first_nonfinite(array)
    if where is not None:
        raise ValueError(f"{what} must be finite; {what}{list(where) if where else ''} is {array[where]}")
    return np.abs(extended(array)).ravel(), array.shape


def dtype_of(dtype: npt.DTypeLike) -> np.dtype:
    try:
        dtype = np.dtype(dtype)
    except TypeError as error:
        raise TypeError(f"dtype: {error}") from None
    if dtype not in _DTYPES:
        raise ValueError(f"dtype must be numpy.float64 or numpy.longdouble, not {dtype}")
    return dtype


def result(R: np.ndarray, dtype: np.dtype) -> Any:
    """R (longdouble) in the dtype asked for; a numpy scalar for a 0-d R."""
    if dtype != _EXTENDED:
        R = R.astype(dtype)
    return R[()] if R.ndim == 0 else R


def thread_count(threads: Optional[int]) -> int:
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


class Rows(NamedTuple):
    """The rows of a sweep that go to the model, and those refused before."""
    values: npt.NDArray[np.longdouble]  # the computed rows' values, one after the other
    offsets: npt.NDArray[np.int64]  # where each computed row starts, and the end
    total: int  # all rows, refused ones included
    refused: dict[int, str]  # row index: why no tissue has that row's values


def _kept(flats: list[np.ndarray], refused: dict[int, str]) -> tuple[np.ndarray, np.ndarray]:
    kept = [flat for i, flat in enumerate(flats) if i not in refused]
    offsets = np.zeros(len(kept) + 1, dtype=np.int64)
    np.cumsum([flat.size for flat in kept], out=offsets[1:])
    values = np.concatenate([extended(flat) for flat in kept]) if kept else np.empty(0, _EXTENDED)
    return values, offsets


def table(table: Any, distances_count: int, dtype: np.dtype) -> Rows:
    """The rows of a sweep: those of possible stacks as one flat longdouble
    array of all their values and the offsets at which each row starts, and
    the message of each row refused as no tissue's (whose row is NaN, as a row
    the model refuses)."""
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
            _check_size(len(flats), sum(flat.size for flat in flats), distances_count, dtype)
            refused = {}
            for i, flat in enumerate(flats):
                _check_stack_values(flat.reshape(-1, 4), "table", row=i)
                message = impossible(flat.reshape(-1, 4))
                if message is not None:
                    refused[i] = message
            return Rows(*_kept(flats, refused), len(flats), refused)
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
    bad = _impossible_mask(array.reshape(M, -1, 4)) if M else np.zeros((0, 0, 4), dtype=bool)
    bad_rows = bad.any(axis=(1, 2))
    if not bad_rows.any():
        offsets = np.arange(M + 1, dtype=np.int64) * columns
        return Rows(extended(array).ravel(), offsets, M, {})
    refused = {int(i): _impossible_message(array[i].reshape(-1, 4), bad[i]) for i in np.flatnonzero(bad_rows)}
    kept = array[~bad_rows]
    offsets = np.arange(kept.shape[0] + 1, dtype=np.int64) * columns
    return Rows(extended(kept).ravel(), offsets, M, refused)
