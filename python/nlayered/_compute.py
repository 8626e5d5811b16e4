"""R(rho) of one stack or of a table of stacks, and the two files of a run."""

import errno
import fcntl
import os
import stat
import warnings
from typing import NamedTuple

import numpy as np

from . import _core, _inputs, _refusals
from ._core import RunError

_ERRORS_DOC = """errors: what becomes of a value that cannot be vouched for (every other
    value is kept): "warn" (default) makes it NaN and warns once, naming how
    many and the first; "raise" raises the first one's RunError; "return"
    returns (values, refused), refused a list of (index, message) pairs, the
    index a tuple into the values."""


class Grid(NamedTuple):
    """The distance grid of input.dat [mm], in the file's order."""
    end: np.longdouble
    start: np.longdouble
    step: np.longdouble


class Input(NamedTuple):
    """The content of input.dat: the layers (N×4: musp, mua, n, thickness, top
    first) and the grid, as numpy.longdouble."""
    layers: np.ndarray
    grid: Grid


def reflectance(layers, rho, *, dtype=np.float64, threads=None, errors="warn"):
    """R(rho) [1/mm²] of one stack at the distances rho [mm].

    layers: N layers, top first, each musp [1/mm], mua [1/mm], n and thickness
    [mm] in that order: the rows of an N×4 array, tuples or lists, or dicts
    with those keys. rho: a number or an array of any shape. Returns R in rho's
    shape (a numpy scalar for a number): float64, the correctly rounded values
    of the extended ones that a run computes, or with dtype=numpy.longdouble
    those extended values themselves. threads: how many cores share the
    distances (None: all).

    Raises ValueError or TypeError for what is no stack or no distance, and
    RunError with the model's message for a stack the model refuses.
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    distances, shape = _inputs.distances(rho)
    R, refused = _core.reflectance(stack, distances, _inputs.thread_count(threads), keep=True)
    located = _refusals.settle(errors, refused, shape)
    R = _inputs.result(R.reshape(shape), dtype)
    return (R, located) if errors == "return" else R


def _nonnegative(values, what):
    """values as a flat longdouble array and its shape; each finite and >= 0."""
    array = _inputs.numbers(values, what)
    where = _inputs.first_nonfinite(array)
    if where is not None:
        raise ValueError(f"{what} must be finite; {what}{list(where) if where else ''} is {array[where]}")
    if (array < 0).any():
        where = tuple(int(i) for i in np.argwhere(array < 0)[0])
        raise ValueError(f"{what} must not be negative; {what}{list(where) if where else ''} is {array[where]}")
    return _inputs.extended(array).ravel(), array.shape


def _distances_and_frequencies(rho, frequency):
    """The shape rho and frequency broadcast to, and both broadcast to it, as
    extended values; ValueError for what is no distance or frequency."""
    rho_values, rho_shape = _nonnegative(rho, "rho")
    f_values, f_shape = _nonnegative(frequency, "frequency")
    shape = np.broadcast_shapes(rho_shape, f_shape)
    return (shape, np.broadcast_to(rho_values.reshape(rho_shape), shape),
            np.broadcast_to(f_values.reshape(f_shape), shape))


def reflectance_fd(layers, rho, frequency, *, dtype=np.complex128, threads=None, errors="warn"):
    """The frequency-domain reflectance R(rho, f) [1/mm²] of one stack.

    The Fourier transform of the time-resolved reflectance,
    R(f) = ∫ R(t) e^(−2πi f t) dt, at modulation frequencies f [MHz]: |R| is
    the amplitude and −angle(R) the phase lag (positive, radians); f = 0 is the
    steady state. rho [mm] and frequency broadcast against each other like
    numpy arrays; the result has their broadcast shape, complex128 (or
    numpy.clongdouble with dtype=numpy.clongdouble).

    Raises ValueError for a negative or non-finite distance or frequency, and
    RunError with the model's message for what the model refuses (a value that
    cannot be computed to 1e-9 names its distance).
    """
    errors = _refusals.mode(errors)
    dtype = np.dtype(dtype)
    if dtype not in (np.dtype(np.complex128), np.dtype(np.clongdouble)):
        raise ValueError(f"dtype must be numpy.complex128 or numpy.clongdouble, not {dtype}")
    stack = _inputs.stack(layers)
    shape, rho_b, f_b = _distances_and_frequencies(rho, frequency)
    out = np.empty(shape, dtype=np.clongdouble)
    threads = _inputs.thread_count(threads)
    refused = []
    for f in np.unique(f_b):
        where = f_b == f
        out[where], own = _core.reflectance_fd(stack, np.ascontiguousarray(rho_b[where]), f, threads, keep=True)
        positions = np.flatnonzero(where)
        refused += [(int(positions[index]), message) for index, message in own]
    located = _refusals.settle(errors, refused, shape)
    out = out.astype(dtype)
    out = out[()] if out.ndim == 0 else out
    return (out, located) if errors == "return" else out


def _times(t):
    """The times [ns] as extended values, flat, and their shape; ValueError
    for a time that is no finite number."""
    times = _inputs.numbers(t, "t")
    where = _inputs.first_nonfinite(times)
    if where is not None:
        raise ValueError(f"t must be finite; t{list(where) if where else ''} is {times[where]}")
    return _inputs.extended(times).ravel(), times.shape


def reflectance_td(layers, rho, t, *, dtype=np.float64, threads=None, errors="warn"):
    """The time-resolved reflectance R(rho, t) [1/(mm²·ns)] of one stack.

    The response at the distances rho [mm] to a pulse entering at t = 0, at the
    times t [ns] (t <= 0 gives 0): shape (len(rho), len(t)) for 1-d rho and t
    (rho's shape plus t's in general). By numerical inversion of the Laplace
    transform; each value is within 1e-8 of R(t), or of 1e-8 of the curve's
    largest value over the times asked for where R(t) is smaller, or refused
    with RunError naming the distance and the time.
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    rho_values, rho_shape = _nonnegative(rho, "rho")
    t_values, t_shape = _times(t)
    R, refused, peak, peak_time = _core.reflectance_td(stack, rho_values, t_values, _inputs.thread_count(threads),
                                                       keep=True)
    _far_below_the_peak(R, t_values, rho_values, peak, peak_time)
    located = _refusals.settle(errors, refused, rho_shape + t_shape)
    R = _inputs.result(R.reshape(rho_shape + t_shape), dtype)
    return (R, located) if errors == "return" else R


def _far_below_the_peak(R, t, rho, peak, peak_time):
    """A warning where every time asked for, at every distance, finds the
    curve below 1e-12 of its peak: most often times in ps, not ns."""
    if R.size == 0 or not (peak > 0).all():
        return
    below = np.abs(np.nan_to_num(R, nan=0.0)) < 1e-12 * peak[:, None]
    if below.all():
        k = int(np.argmax(peak))
        warnings.warn(f"every time asked for lies where R is below 1e-12 of its peak (at rho = {float(rho[k]):g} mm "
                      f"the peak is near t = {float(peak_time[k]):.3g} ns, times asked for "
                      f"{float(t.min()):g} to {float(t.max()):g}); t is in ns", UserWarning, stacklevel=3)


def reflectance_sfd(layers, fx, *, dtype=np.float64):
    """The spatial-frequency-domain reflectance R(fx) of one stack.

    The two-dimensional Fourier transform of R(rho) over the surface at spatial
    frequencies fx [1/mm] (dimensionless): the ratio of the reflected to the
    incident amplitude of an illumination pattern cos(2π fx x); fx = 0 is the
    total diffuse reflectance. Computed directly, without a back-transform.
    """
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    values, shape = _nonnegative(fx, "fx")
    return _inputs.result(_core.reflectance_sfd(stack, values).reshape(shape), dtype)


def mean_time(layers, rho, *, dtype=np.float64, threads=None, errors="warn"):
    """The mean time of flight [ns] of the light detected at the distances rho
    [mm]: ∫ t R(t) dt / ∫ R(t) dt, exact from the derivative of the solution at
    zero frequency (no time-resolved curve is computed)."""
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    values, shape = _nonnegative(rho, "rho")
    t, refused = _core.mean_time(stack, values, _inputs.thread_count(threads), keep=True)
    located = _refusals.settle(errors, refused, shape)
    t = _inputs.result(t.reshape(shape), dtype)
    return (t, located) if errors == "return" else t


def partial_pathlengths(layers, rho, *, dtype=np.float64, threads=None, errors="warn"):
    """The mean path [mm] of the detected light in each layer: shape
    (len(rho), N) for a 1-d rho (rho's shape plus N in general).

    L_i = −∂ln R/∂mua_i with the source held at its depth z0 (the model puts it
    at 1/(mua_1 + musp_1); moving it with mua_1 is no path of light). The
    speed in layer i being c/n_i, Σ n_i L_i / c is mean_time().
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    values, shape = _nonnegative(rho, "rho")
    L, refused = _core.partial_pathlengths(stack, values, _inputs.thread_count(threads), keep=True)
    located = _refusals.settle(errors, refused, shape)
    L = _inputs.result(L.reshape(shape + (stack.shape[0],)), dtype)
    return (L, located) if errors == "return" else L


_JACOBIAN_COLUMNS = """The last two axes are (N, 4): layer i (top first) and its parameters in the
    order musp, mua, n, thickness, as dR/dp per unit of p. Exact: carried
    through the solution itself (in reverse through the layers, not by
    differences) and integrated along the same paths as R, each derivative within 1e-9 of max(|R|, scale·|dR/dp|) per
    unit of its parameter's scale, or refused with RunError. The source depth
    z0 = 1/(mua₁ + musp₁) moves with the top layer's coefficients; where it
    lies exactly on an interface the source belongs to the layer above, and the
    columns that would move it out of that layer are the one-sided derivatives
    from the side where it stays (growing thickness, growing coefficients). An
    index of 0 (the defaults of 1.4) is no index to vary: its column is 0; the
    top's or the bottom's index at exactly 1 has no derivative (NaN). The last
    layer's thickness column is what the solution gives for the bottom
    boundary below it (small for a thick last layer)."""


def _jacobian_shape(J, leading, layer_count):
    return J.reshape(leading + (layer_count, 4))


def jacobian(layers, rho, *, with_value=False, threads=None, errors="warn"):
    """dR/dp [1/mm² per unit of p] of reflectance() with respect to every
    layer's parameters: float64, shape (len(rho), N, 4) for a 1-d rho (rho's
    shape plus (N, 4) in general). with_value=True returns (R, J) with R as
    reflectance() gives it."""
    errors = _refusals.mode(errors)
    stack = _inputs.stack(layers)
    values, shape = _nonnegative(rho, "rho")
    count = _inputs.thread_count(threads)
    J, refused = _core.jacobian(stack, values, count, keep=True)
    J = _jacobian_shape(J, shape, stack.shape[0]).astype(np.float64)
    result = (reflectance(stack, values.reshape(shape), threads=threads, errors="return")[0], J) if with_value else J
    return _settled(errors, refused, shape, result)


def _settled(errors, refused, shape, result):
    """A Jacobian's result (J, or (R, J)) after its refused rows are settled;
    R's own refusals are its rows' too."""
    located = _refusals.settle(errors, refused, shape)
    if errors == "return":
        return result + (located,) if isinstance(result, tuple) else (result, located)
    return result


def jacobian_fd(layers, rho, frequency, *, with_value=False, threads=None, errors="warn"):
    """dR/dp of reflectance_fd() with respect to every layer's parameters:
    complex128, shape broadcast(rho, frequency).shape + (N, 4), rho [mm] and
    frequency [MHz] broadcast like reflectance_fd(). with_value=True returns
    (R, J) with R as reflectance_fd() gives it."""
    errors = _refusals.mode(errors)
    stack = _inputs.stack(layers)
    shape, rho_b, f_b = _distances_and_frequencies(rho, frequency)
    N = stack.shape[0]
    out = np.empty(shape + (N, 4), dtype=np.clongdouble)
    count = _inputs.thread_count(threads)
    refused = []
    for f in np.unique(f_b):
        where = f_b == f
        rows, own = _core.jacobian_fd(stack, np.ascontiguousarray(rho_b[where]), f, count, keep=True)
        out[where] = rows.reshape(-1, N, 4)
        positions = np.flatnonzero(where)
        refused += [(int(positions[index]), message) for index, message in own]
    J = out.astype(np.complex128)
    result = (reflectance_fd(stack, rho_b, f_b, threads=threads, errors="return")[0], J) if with_value else J
    return _settled(errors, refused, shape, result)


def jacobian_td(layers, rho, t, *, with_value=False, threads=None, errors="warn"):
    """dR/dp [1/(mm²·ns) per unit of p] of reflectance_td() with respect to
    every layer's parameters: float64, shape (len(rho), len(t), N, 4) for 1-d
    rho and t. Each derivative within 1e-8 of the largest of |R| and the
    scaled derivatives at that time (or of 1e-8 of their largest over the
    times asked for), or refused. with_value=True returns (R, J) with R as
    reflectance_td() gives it."""
    errors = _refusals.mode(errors)
    stack = _inputs.stack(layers)
    rho_values, rho_shape = _nonnegative(rho, "rho")
    t_values, t_shape = _times(t)
    J, refused = _core.jacobian_td(stack, rho_values, t_values, _inputs.thread_count(threads), keep=True)
    J = _jacobian_shape(J, rho_shape + t_shape, stack.shape[0]).astype(np.float64)
    result = J
    if with_value:
        R = reflectance_td(stack, rho_values.reshape(rho_shape), t_values.reshape(t_shape), threads=threads,
                           errors="return")[0]
        result = (R, J)
    return _settled(errors, refused, rho_shape + t_shape, result)


def jacobian_sfd(layers, fx, *, with_value=False):
    """dR/dp of reflectance_sfd() with respect to every layer's parameters:
    float64, shape (len(fx), N, 4) for a 1-d fx. with_value=True returns
    (R, J) with R as reflectance_sfd() gives it."""
    stack = _inputs.stack(layers)
    values, shape = _nonnegative(fx, "fx")
    J = _jacobian_shape(_core.jacobian_sfd(stack, values), shape, stack.shape[0]).astype(np.float64)
    if with_value:
        return reflectance_sfd(stack, values.reshape(shape)), J
    return J


for _function in (jacobian, jacobian_fd, jacobian_td, jacobian_sfd):
    _function.__doc__ = _function.__doc__.rstrip() + "\n\n    " + _JACOBIAN_COLUMNS + "\n"
del _function


def sweep(table, rho, threads=None, *, errors="warn", dtype=np.float64, client=None, chunk_size=None):
    """R at the distances rho for every row of table: an M×len(rho) array.

    table: an M×4N array (musp, mua, n, thickness of each layer, top first, in
    each row), an M×N×4 array, or a list of M stacks (each as reflectance()
    takes it; their layer counts may differ). Each row is computed as
    reflectance() computes its stack, and the rows are spread over the cores
    (threads: how many; None: all).

    A row that the model refuses is NaN. errors="warn" (default; "nan" is its
    earlier name) warns once about such rows; errors="return" returns (R, messages), messages[i] being
    row i's error message or None; errors="raise" raises the first failed
    row's RunError (its attribute row is the row's index).

    client: a dask.distributed Client; the rows are then computed on its
    workers in chunks of chunk_size rows (default: four chunks per worker
    thread), each worker with the same library, for the same array.
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    threads = _inputs.thread_count(threads)
    distances, shape = _inputs.distances(rho)
    if len(shape) > 1:
        raise ValueError(f"rho must be a number or a 1-D array of distances, not an array of shape {shape}")
    values, offsets = _inputs.table(table, distances.size, dtype)
    if client is None:
        R, messages = _core.sweep(values, offsets, distances, threads)
    else:
        from . import _distributed
        R, messages = _distributed.sweep(client, values, offsets, distances, threads, chunk_size)
    failed = [i for i, message in enumerate(messages) if message is not None]
    if failed and errors == "raise":
        error = RunError(messages[failed[0]])
        error.row = failed[0]
        raise error
    if failed and errors == "warn":
        warnings.warn(f"{len(failed)} of {len(messages)} rows failed and are NaN (row {failed[0]}: "
                      f"{messages[failed[0]]}); errors='return' gives every row's message",
                      RuntimeWarning, stacklevel=2)
    R = _inputs.result(R, dtype)
    return (R, messages) if errors == "return" else R


def _open(path, flags, ordinary_only):
    # O_NONBLOCK: a FIFO without a partner fails (writing) or opens at once
    # (reading, refused below) instead of blocking for good. Output may go to
    # a device or a FIFO with a reader, as a run's may.
    fd = os.open(path, flags | os.O_NONBLOCK | os.O_CLOEXEC, 0o666)
    try:
        status = os.fstat(fd)
        if stat.S_ISDIR(status.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fspath(path))
        if ordinary_only and not stat.S_ISREG(status.st_mode):
            raise OSError(errno.EINVAL, "not an ordinary file", os.fspath(path))
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_input(path):
    """The layers and the grid of an input.dat, read by the run's own rules.
    Returns Input(layers, grid); RunError with the run's message for a file the
    run refuses, OSError for one that cannot be read."""
    with os.fdopen(_open(path, os.O_RDONLY, ordinary_only=True), "rb") as file:
        data = file.read()
    layers, grid = _core.read_input(data)
    return Input(layers, Grid(*grid))


def grid(end, start, step, *, dtype=np.longdouble):
    """The distances [mm] that a run walks for this grid (input.dat's order:
    end, start, step), as numpy.longdouble by default so that they go back into
    reflectance() unchanged. An empty array when the grid is empty; RunError
    with the run's message for a grid the run refuses."""
    dtype = _inputs.dtype_of(dtype)
    values = []
    for name, value in (("end", end), ("start", start), ("step", step)):
        array = _inputs.numbers(value, name)
        if array.ndim != 0:
            raise ValueError(f"{name} must be a single number, not an array of shape {array.shape}")
        if not np.isfinite(array):
            raise ValueError(f"{name} must be finite, not {array}")
        values.append(array)
    limits = np.concatenate([_inputs.extended(v.reshape(1)) for v in values])
    return _inputs.result(_core.grid(limits), dtype)


def _boundary_optics(n):
    array = _inputs.numbers(n, "n")
    if array.ndim != 0:
        raise ValueError(f"n must be a single number, not an array of shape {array.shape}")
    if not np.isfinite(array):
        raise ValueError(f"n must be finite, not {array}")
    return _core.boundary_optics(_inputs.extended(array.reshape(1)))


def fresnel_moments(n):
    """The angular moments (Rphi, RJ) of the Fresnel reflectance at the surface
    between a layer of index n and the outside (index 1), for light from
    inside: Rphi weighted with 2 sin θ cos θ, RJ with 3 sin θ cos² θ. As
    numpy.longdouble, the values the model uses for its top surface."""
    optics = _boundary_optics(n)
    return optics[0], optics[1]


def effective_reflection(n):
    """The effective reflection coefficient (Rphi + RJ) / (2 − Rphi + RJ) of the
    same surface, as numpy.longdouble."""
    return _boundary_optics(n)[2]


def write_reflectance(path, rho, R):
    """Writes reflectance.dat as a run writes it: one 51-byte line per distance,
    rho and R in 23-character scientific fields, CR LF. Pass R as
    numpy.longdouble (reflectance(..., dtype=numpy.longdouble)) for the run's
    exact bytes. A file that cannot be written raises RunError with the run's
    own message ("Ungültiger Dateiname", ...) and the path as its detail."""
    rho_values = _inputs.numbers(rho, "rho")
    R_values = _inputs.numbers(R, "R")
    if rho_values.shape != R_values.shape:
        raise ValueError(f"rho and R must have the same shape, not {rho_values.shape} and {R_values.shape}")
    for name, values in (("rho", rho_values), ("R", R_values)):
        where = _inputs.first_nonfinite(values)
        if where is not None:
            raise ValueError(f"{name} must be finite to be written; {name}{list(where)} is {values[where]}")
    text = _core.reflectance_lines(_inputs.extended(rho_values).ravel(), _inputs.extended(R_values).ravel())
    # Written as a run writes its file: never blocking on the open (a FIFO
    # without a reader fails), and a failure is the run's RunError with the
    # path as its detail.
    _core.write_file(os.fsdecode(path), text)
