"""R(rho) of one stack or of a table of stacks, and the two files of a run.

Every function reads its input by the same rules:

- rho is a distance from the source: its sign is dropped, R(−rho) = R(rho),
  as a run's grid of input.dat does (a grid from −10 to 10 mm computes
  R(|rho|)). The model's R depends on the distance alone, so a negative rho
  has one meaning; refusing it in some functions and not in others, as
  before, made the same input valid or not by the function it went to.
- A modulation frequency [MHz] must not be negative: R(−f) is the complex
  conjugate of R(f), not the same value. A spatial frequency fx [1/mm] must
  not be negative either: no pattern is given so, and the fit's data refuse
  it too. Times t <= 0 give 0 (before the pulse).
- A frequency above 10 GHz (10000 MHz) warns that the unit is MHz: a
  frequency in Hz (1e8 for 100 MHz) would otherwise give a value of about 0
  without a word.
- Layers: a negative mua, a musp of 0 or less, an index below 1 other than
  the 0 that selects the default surface (n = 1.4), and a negative thickness
  raise ValueError naming the parameter and the layer, before the model
  computes anything; in sweep() that text is the refused row's message.
  What passes that check and the model still refuses is RunError.
- NaN and infinity are refused everywhere (ValueError), strings, booleans,
  complex numbers and objects where numbers belong are TypeError.

A value the model cannot vouch for costs no other: every domain function
keeps the rest, and its errors= says what becomes of the refused ones.
errors="warn" (default) makes them NaN and warns once, naming how many and
the first; "raise" raises the first one's RunError (its message names the
distance and time), without computing the rest; "return" returns (values, refused), refused a list of
(index, message) pairs, the index a tuple into the values. Refused
derivatives and pathlengths are refused by the row (a distance, or a
distance at a time).
"""

import errno
import fcntl
import os
import stat
import warnings
from typing import Any, Literal, NamedTuple, Optional, Union, overload

import numpy as np
import numpy.typing as npt

from . import _core, _inputs, _refusals
from ._core import RunError
from ._inputs import Layers, Number

# errors= of the domain functions: "warn" and "raise" return the values,
# "return" the values and the refused ones' (index, message) pairs.
Keep = Literal["warn", "raise"]
Refused = list[tuple[tuple[int, ...], str]]

# A frequency above this [MHz] is taken for one in Hz, and warned about.
_HIGHEST_FREQUENCY = 1e4

# The results. A function that returns an array for an array of distances
# returns a numpy scalar for a number (whose use as an array these types
# allow; a scalar cannot be indexed).
Real = npt.NDArray[np.floating[Any]]
Complex = npt.NDArray[np.complexfloating[Any, Any]]


class Grid(NamedTuple):
    """The distance grid of input.dat [mm], in the file's order."""
    end: np.longdouble
    start: np.longdouble
    step: np.longdouble


class Input(NamedTuple):
    """The content of input.dat: the layers (N×4: musp, mua, n, thickness, top
    first) and the grid, as numpy.longdouble."""
    layers: npt.NDArray[np.longdouble]
    grid: Grid


@overload
def reflectance(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = ..., threads: Optional[int] = ...,
                errors: Keep = ...) -> Real: ...
@overload
def reflectance(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = ..., threads: Optional[int] = ...,
                errors: Literal["return"]) -> tuple[Real, Refused]: ...
def reflectance(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = np.float64,
                threads: Optional[int] = None, errors: str = "warn") -> Union[Real, tuple[Real, Refused]]:
    """R(rho) [1/mm²] of one stack at the distances rho [mm].

    layers: N layers, top first, each musp [1/mm], mua [1/mm], n and thickness
    [mm] in that order: the rows of an N×4 array, tuples or lists, or dicts
    with those keys. rho: a number or an array of any shape. Returns R in rho's
    shape (a numpy scalar for a number): float64, the correctly rounded values
    of the extended ones that a run computes, or with dtype=numpy.longdouble
    those extended values themselves. threads: how many cores share the
    distances (None: all). A negative rho is the distance |rho|.

    Raises ValueError or TypeError for what is no stack or no distance (a
    value no layer of tissue has among them), and RunError with the model's
    message for a stack the model refuses. errors: what becomes of a value
    that cannot be vouched for (see the module's help): "warn", "raise" or
    "return".
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    distances, shape = _inputs.distances(rho)
    R, refused = _kept(_core.reflectance, stack, distances, _inputs.thread_count(threads), errors=errors)
    located = _refusals.settle(errors, refused, shape)
    R = _inputs.result(R.reshape(shape), dtype)
    return (R, located) if errors == "return" else R


def _kept(compute, *arguments, errors):
    """compute(*arguments) and the list of the values it refused. With
    errors="raise" no list is kept: the first refusal ends the call at once,
    where keeping the others would take each distance (or time) of a joint
    call that refuses again on its own first."""
    if errors == "raise":
        return compute(*arguments), []
    return compute(*arguments, keep=True)


def _nonnegative(values: npt.ArrayLike, what: str) -> tuple[npt.NDArray[np.longdouble], tuple[int, ...]]:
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
    extended values; ValueError for what is no distance or frequency. Warns
    the caller of the public function of a frequency that looks like Hz."""
    rho_values, rho_shape = _inputs.distances(rho)
    f_values, f_shape = _nonnegative(frequency, "frequency")
    if f_values.size and f_values.max() > _HIGHEST_FREQUENCY:
        highest = float(f_values.max())
        warnings.warn(f"frequency {highest:g} MHz is above 10 GHz; frequencies are in MHz (100 MHz is 100, "
                      f"not 1e8), and so high a frequency gives R of about 0", UserWarning, stacklevel=3)
    shape = np.broadcast_shapes(rho_shape, f_shape)
    return (shape, np.broadcast_to(rho_values.reshape(rho_shape), shape),
            np.broadcast_to(f_values.reshape(f_shape), shape))


def _per_frequency(compute, shape, rho_b, f_b, rows=()):
    """compute(distances, f) for each frequency's distances, put in place in
    an array of shape + rows, with the refused values' flat indices into
    shape."""
    out = np.empty(shape + rows, dtype=np.clongdouble)
    refused = []
    for f in np.unique(f_b):
        where = f_b == f
        values, own = compute(np.ascontiguousarray(rho_b[where]), f)
        out[where] = values.reshape((-1,) + rows)
        positions = np.flatnonzero(where)
        refused += [(int(positions[index]), message, german) for index, message, german in own]
    return out, refused


def _fd(stack, shape, rho_b, f_b, threads, errors="return"):
    """R at the broadcast distances and frequencies, as numpy.clongdouble,
    and the refused values."""
    return _per_frequency(lambda rho, f: _kept(_core.reflectance_fd, stack, rho, f, threads, errors=errors), shape,
                          rho_b, f_b)


@overload
def reflectance_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *, dtype: npt.DTypeLike = ...,
                   threads: Optional[int] = ..., errors: Keep = ...) -> Complex: ...
@overload
def reflectance_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *, dtype: npt.DTypeLike = ...,
                   threads: Optional[int] = ..., errors: Literal["return"]) -> tuple[Complex, Refused]: ...
def reflectance_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *,
                   dtype: npt.DTypeLike = np.complex128, threads: Optional[int] = None,
                   errors: str = "warn") -> Union[Complex, tuple[Complex, Refused]]:
    """The frequency-domain reflectance R(rho, f) [1/mm²] of one stack.

    The Fourier transform of the time-resolved reflectance,
    R(f) = ∫ R(t) e^(−2πi f t) dt, at modulation frequencies f [MHz]: |R| is
    the amplitude and −angle(R) the phase lag (positive, radians); f = 0 is the
    steady state. rho [mm] and frequency broadcast against each other like
    numpy arrays; the result has their broadcast shape, complex128 (or
    numpy.clongdouble with dtype=numpy.clongdouble).

    A negative rho is the distance |rho|. Raises ValueError for a negative
    frequency, a non-finite distance or frequency or a value no layer of
    tissue has, warns of a frequency above 10 GHz (the unit is MHz). A value
    that cannot be computed to 1e-9 is refused, naming its distance, as
    errors= says (see the module's help).
    """
    errors = _refusals.mode(errors)
    try:
        dtype = np.dtype(dtype)
    except TypeError as error:
        raise TypeError(f"dtype: {error}") from None
    if dtype not in (np.dtype(np.complex128), np.dtype(np.clongdouble)):
        raise ValueError(f"dtype must be numpy.complex128 or numpy.clongdouble, not {dtype}")
    stack = _inputs.stack(layers)
    shape, rho_b, f_b = _distances_and_frequencies(rho, frequency)
    out, refused = _fd(stack, shape, rho_b, f_b, _inputs.thread_count(threads), errors)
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


@overload
def reflectance_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, dtype: npt.DTypeLike = ...,
                   threads: Optional[int] = ..., errors: Keep = ...) -> Real: ...
@overload
def reflectance_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, dtype: npt.DTypeLike = ...,
                   threads: Optional[int] = ..., errors: Literal["return"]) -> tuple[Real, Refused]: ...
def reflectance_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, dtype: npt.DTypeLike = np.float64,
                   threads: Optional[int] = None, errors: str = "warn") -> Union[Real, tuple[Real, Refused]]:
    """The time-resolved reflectance R(rho, t) [1/(mm²·ns)] of one stack.

    The response at the distances rho [mm] to a pulse entering at t = 0, at the
    times t [ns] (t <= 0 gives 0): shape (len(rho), len(t)) for 1-d rho and t
    (rho's shape plus t's in general). By numerical inversion of the Laplace
    transform; each value is within 1e-8 of R(t) or within 1e-12 of the
    curve's peak (its largest value over all times, asked for or not),
    whichever is larger; before the curve has risen to 1e-12 of its peak a
    value may be 0. What cannot be vouched for is refused, naming the
    distance and the time, as errors= says (see the module's help). Warns
    when every time asked for finds the curve below 1e-12 of its peak (times
    in ps, say). A negative rho is the distance |rho|.
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    rho_values, rho_shape = _inputs.distances(rho)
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


@overload
def reflectance_sfd(layers: Layers, fx: npt.ArrayLike, *, dtype: npt.DTypeLike = ..., errors: Keep = ...) -> Real: ...
@overload
def reflectance_sfd(layers: Layers, fx: npt.ArrayLike, *, dtype: npt.DTypeLike = ...,
                    errors: Literal["return"]) -> tuple[Real, Refused]: ...
def reflectance_sfd(layers: Layers, fx: npt.ArrayLike, *, dtype: npt.DTypeLike = np.float64,
                    errors: str = "warn") -> Union[Real, tuple[Real, Refused]]:
    """The spatial-frequency-domain reflectance R(fx) of one stack.

    The two-dimensional Fourier transform of R(rho) over the surface at spatial
    frequencies fx [1/mm] (dimensionless): the ratio of the reflected to the
    incident amplitude of an illumination pattern cos(2π fx x); fx = 0 is the
    total diffuse reflectance. Computed directly, without a back-transform.
    A negative fx is refused (ValueError). A value the arithmetic fails at is
    refused on its own, as errors= says (see the module's help).
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    values, shape = _nonnegative(fx, "fx")
    R, refused = _kept(_core.reflectance_sfd, stack, values, errors=errors)
    located = _refusals.settle(errors, refused, shape)
    R = _inputs.result(R.reshape(shape), dtype)
    return (R, located) if errors == "return" else R


@overload
def mean_time(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = ..., threads: Optional[int] = ...,
              errors: Keep = ...) -> Real: ...
@overload
def mean_time(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = ..., threads: Optional[int] = ...,
              errors: Literal["return"]) -> tuple[Real, Refused]: ...
def mean_time(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = np.float64,
              threads: Optional[int] = None, errors: str = "warn") -> Union[Real, tuple[Real, Refused]]:
    """The mean time of flight [ns] of the light detected at the distances rho
    [mm]: ∫ t R(t) dt / ∫ R(t) dt, exact from the derivative of the solution at
    zero frequency (no time-resolved curve is computed). A negative rho is the
    distance |rho|; errors= as the module's help says."""
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    values, shape = _inputs.distances(rho)
    t, refused = _kept(_core.mean_time, stack, values, _inputs.thread_count(threads), errors=errors)
    located = _refusals.settle(errors, refused, shape)
    t = _inputs.result(t.reshape(shape), dtype)
    return (t, located) if errors == "return" else t


@overload
def partial_pathlengths(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = ...,
                        threads: Optional[int] = ..., errors: Keep = ...) -> Real: ...
@overload
def partial_pathlengths(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = ...,
                        threads: Optional[int] = ..., errors: Literal["return"]) -> tuple[Real, Refused]: ...
def partial_pathlengths(layers: Layers, rho: npt.ArrayLike, *, dtype: npt.DTypeLike = np.float64,
                        threads: Optional[int] = None, errors: str = "warn") -> Union[Real, tuple[Real, Refused]]:
    """The mean path [mm] of the detected light in each layer: shape
    (len(rho), N) for a 1-d rho (rho's shape plus N in general).

    L_i = −∂ln R/∂mua_i with the source held at its depth z0 (the model puts it
    at 1/(mua_1 + musp_1); moving it with mua_1 is no path of light). The
    speed in layer i being c/n_i, Σ n_i L_i / c is mean_time(). A negative
    rho is the distance |rho|; errors= as the module's help says (a distance
    is refused with all its layers).
    """
    errors = _refusals.mode(errors)
    dtype = _inputs.dtype_of(dtype)
    stack = _inputs.stack(layers)
    values, shape = _inputs.distances(rho)
    L, refused = _kept(_core.partial_pathlengths, stack, values, _inputs.thread_count(threads), errors=errors)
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


def _flag(value: Any, name: str) -> bool:
    # A string or a list would be true; a mistyped flag is said so instead.
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


# with_value=True adds the value to the derivatives; a literal True or False
# tells a type checker which of the two comes back.
@overload
def jacobian(layers: Layers, rho: npt.ArrayLike, *, with_value: Literal[False] = ...,
             threads: Optional[int] = ..., errors: Keep = ...) -> Real: ...
@overload
def jacobian(layers: Layers, rho: npt.ArrayLike, *, with_value: Literal[True],
             threads: Optional[int] = ..., errors: Keep = ...) -> tuple[Real, Real]: ...
@overload
def jacobian(layers: Layers, rho: npt.ArrayLike, *, with_value: bool,
             threads: Optional[int] = ..., errors: Keep = ...) -> Union[Real, tuple[Real, Real]]: ...
@overload
def jacobian(layers: Layers, rho: npt.ArrayLike, *, with_value: bool = ...,
             threads: Optional[int] = ..., errors: Literal["return"]) -> tuple[Any, ...]: ...
def jacobian(layers: Layers, rho: npt.ArrayLike, *, with_value: bool = False,
             threads: Optional[int] = None, errors: str = "warn") -> Any:
    """dR/dp [1/mm² per unit of p] of reflectance() with respect to every
    layer's parameters: float64, shape (len(rho), N, 4) for a 1-d rho (rho's
    shape plus (N, 4) in general). with_value=True returns (R, J) with R as
    reflectance() gives it. A negative rho is the distance |rho|. errors= as
    the module's help says, a distance refused with all its derivatives;
    "return" adds the refused list last: (J, refused) or (R, J, refused)."""
    errors = _refusals.mode(errors)
    with_value = _flag(with_value, "with_value")
    stack = _inputs.stack(layers)
    values, shape = _inputs.distances(rho)
    count = _inputs.thread_count(threads)
    J, refused = _kept(_core.jacobian, stack, values, count, errors=errors)
    J = _jacobian_shape(J, shape, stack.shape[0]).astype(np.float64)
    if with_value:
        R = reflectance(stack, values.reshape(shape), threads=threads, errors="return")[0]
        return _settled(errors, refused, shape, (R, J))
    return _settled(errors, refused, shape, J)


def _settled(errors, refused, shape, result):
    """A Jacobian's result, J or (R, J), after its refused rows are settled
    (R's own refusals are among them: a row is refused with its value)."""
    located = _refusals.settle(errors, refused, shape)
    if errors == "return":
        return result + (located,) if isinstance(result, tuple) else (result, located)
    return result


@overload
def jacobian_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *,
                with_value: Literal[False] = ..., threads: Optional[int] = ..., errors: Keep = ...) -> Complex: ...
@overload
def jacobian_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *,
                with_value: Literal[True], threads: Optional[int] = ...,
                errors: Keep = ...) -> tuple[Complex, Complex]: ...
@overload
def jacobian_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *,
                with_value: bool, threads: Optional[int] = ...,
                errors: Keep = ...) -> Union[Complex, tuple[Complex, Complex]]: ...
@overload
def jacobian_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *,
                with_value: bool = ..., threads: Optional[int] = ...,
                errors: Literal["return"]) -> tuple[Any, ...]: ...
def jacobian_fd(layers: Layers, rho: npt.ArrayLike, frequency: npt.ArrayLike, *, with_value: bool = False,
                threads: Optional[int] = None, errors: str = "warn") -> Any:
    """dR/dp of reflectance_fd() with respect to every layer's parameters:
    complex128, shape broadcast(rho, frequency).shape + (N, 4), rho [mm] and
    frequency [MHz] broadcast and checked like reflectance_fd(). with_value=True
    returns (R, J) with R as reflectance_fd() gives it. errors= as for
    jacobian()."""
    errors = _refusals.mode(errors)
    with_value = _flag(with_value, "with_value")
    stack = _inputs.stack(layers)
    shape, rho_b, f_b = _distances_and_frequencies(rho, frequency)
    N = stack.shape[0]
    count = _inputs.thread_count(threads)
    out, refused = _per_frequency(lambda rho, f: _kept(_core.jacobian_fd, stack, rho, f, count, errors=errors), shape, rho_b,
                                  f_b, (N, 4))
    J = out.astype(np.complex128)
    if with_value:
        R = _fd(stack, shape, rho_b, f_b, count)[0].astype(np.complex128)
        return _settled(errors, refused, shape, (R[()] if R.ndim == 0 else R, J))
    return _settled(errors, refused, shape, J)


@overload
def jacobian_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, with_value: Literal[False] = ...,
                threads: Optional[int] = ..., errors: Keep = ...) -> Real: ...
@overload
def jacobian_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, with_value: Literal[True],
                threads: Optional[int] = ..., errors: Keep = ...) -> tuple[Real, Real]: ...
@overload
def jacobian_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, with_value: bool,
                threads: Optional[int] = ..., errors: Keep = ...) -> Union[Real, tuple[Real, Real]]: ...
@overload
def jacobian_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, with_value: bool = ...,
                threads: Optional[int] = ..., errors: Literal["return"]) -> tuple[Any, ...]: ...
def jacobian_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, with_value: bool = False,
                threads: Optional[int] = None, errors: str = "warn") -> Any:
    """dR/dp [1/(mm²·ns) per unit of p] of reflectance_td() with respect to
    every layer's parameters: float64, shape (len(rho), len(t), N, 4) for 1-d
    rho and t. Each derivative within 1e-8 of the largest of |R| and the
    scaled derivatives at that time, or within 1e-12 of R's peak or of their
    largest over the times asked for, or refused as errors= says (as for
    jacobian(); a distance at a time is refused with all its derivatives).
    with_value=True returns (R, J) with R as reflectance_td() gives it. A
    negative rho is the distance |rho|."""
    return _jacobian_td(layers, rho, t, with_value=with_value, threads=threads, errors=errors)


def _jacobian_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, *, with_value: bool = False,
                 threads: Optional[int] = None, errors: str = "warn", wanted: Optional[list[bool]] = None) -> Any:
    """jacobian_td(), with `wanted` (4N flags, layer by layer) the columns to
    compute, the others NaN: a fit with few free parameters pays for those
    alone."""
    errors = _refusals.mode(errors)
    with_value = _flag(with_value, "with_value")
    stack = _inputs.stack(layers)
    rho_values, rho_shape = _inputs.distances(rho)
    t_values, t_shape = _times(t)
    count = _inputs.thread_count(threads)
    if wanted is None:
        J, refused = _kept(_core.jacobian_td, stack, rho_values, t_values, count, errors=errors)
    elif errors == "raise":
        J, refused = _core.jacobian_td(stack, rho_values, t_values, count, wanted=wanted), []
    else:
        J, refused = _core.jacobian_td(stack, rho_values, t_values, count, keep=True, wanted=wanted)
    J = _jacobian_shape(J, rho_shape + t_shape, stack.shape[0]).astype(np.float64)
    if with_value:
        R = reflectance_td(stack, rho_values.reshape(rho_shape), t_values.reshape(t_shape), threads=threads,
                           errors="return")[0]
        return _settled(errors, refused, rho_shape + t_shape, (R, J))
    return _settled(errors, refused, rho_shape + t_shape, J)


def _joint_td(layers: Layers, rho: npt.ArrayLike, t: npt.ArrayLike, wanted: list[bool], *,
              threads: Optional[int] = None) -> tuple[Real, Real, Refused]:
    """R and the Jacobian's columns `wanted` (4N flags, layer by layer; the
    others NaN) of one inversion, for a fit that needs both at each point:
    (R, J, refused), R shaped (len(rho), len(t)) and J (len(rho), len(t), N,
    4) for 1-d rho and t, a refused row NaN in both and in the list. R is
    the Jacobian's own, which may differ from reflectance_td()'s in the
    digits the inversions leave."""
    stack = _inputs.stack(layers)
    rho_values, rho_shape = _inputs.distances(rho)
    t_values, t_shape = _times(t)
    (J, R), refused = _core.jacobian_td(stack, rho_values, t_values, _inputs.thread_count(threads), True, wanted,
                                        True)
    shape = rho_shape + t_shape
    located = _refusals.settle("return", refused, shape)
    return (np.asarray(R).reshape(shape).astype(np.float64),
            _jacobian_shape(J, shape, stack.shape[0]).astype(np.float64), located)


@overload
def jacobian_sfd(layers: Layers, fx: npt.ArrayLike, *, with_value: Literal[False] = ...,
                 errors: Keep = ...) -> Real: ...
@overload
def jacobian_sfd(layers: Layers, fx: npt.ArrayLike, *, with_value: Literal[True],
                 errors: Keep = ...) -> tuple[Real, Real]: ...
@overload
def jacobian_sfd(layers: Layers, fx: npt.ArrayLike, *, with_value: bool,
                 errors: Keep = ...) -> Union[Real, tuple[Real, Real]]: ...
@overload
def jacobian_sfd(layers: Layers, fx: npt.ArrayLike, *, with_value: bool = ...,
                 errors: Literal["return"]) -> tuple[Any, ...]: ...
def jacobian_sfd(layers: Layers, fx: npt.ArrayLike, *, with_value: bool = False, errors: str = "warn") -> Any:
    """dR/dp of reflectance_sfd() with respect to every layer's parameters:
    float64, shape (len(fx), N, 4) for a 1-d fx. with_value=True returns
    (R, J) with R as reflectance_sfd() gives it. errors= as for jacobian()."""
    errors = _refusals.mode(errors)
    with_value = _flag(with_value, "with_value")
    stack = _inputs.stack(layers)
    values, shape = _nonnegative(fx, "fx")
    J, refused = _kept(_core.jacobian_sfd, stack, values, errors=errors)
    J = _jacobian_shape(J, shape, stack.shape[0]).astype(np.float64)
    if with_value:
        R = reflectance_sfd(stack, values.reshape(shape), errors="return")[0]
        return _settled(errors, refused, shape, (R, J))
    return _settled(errors, refused, shape, J)


# Without docstrings (python -OO) there is nothing to add to.
for _function in (jacobian, jacobian_fd, jacobian_td, jacobian_sfd):
    if _function.__doc__ is not None:
        _function.__doc__ = _function.__doc__.rstrip() + "\n\n    " + _JACOBIAN_COLUMNS + "\n"
del _function


@overload
def sweep(table: Any, rho: npt.ArrayLike, threads: Optional[int] = ..., *,
          errors: Literal["warn", "nan", "raise"] = ...,
          dtype: npt.DTypeLike = ..., client: Any = ..., chunk_size: Optional[int] = ...) -> Real: ...
@overload
def sweep(table: Any, rho: npt.ArrayLike, threads: Optional[int] = ..., *, errors: Literal["return"],
          dtype: npt.DTypeLike = ..., client: Any = ...,
          chunk_size: Optional[int] = ...) -> tuple[Real, list[Optional[str]]]: ...
def sweep(table: Any, rho: npt.ArrayLike, threads: Optional[int] = None, *, errors: str = "warn",
          dtype: npt.DTypeLike = np.float64, client: Any = None,
          chunk_size: Optional[int] = None) -> Union[Real, tuple[Real, list[Optional[str]]]]:
    """R at the distances rho for every row of table: an M×len(rho) array.

    table: an M×4N array (musp, mua, n, thickness of each layer, top first, in
    each row), an M×N×4 array, or a list of M stacks (each as reflectance()
    takes it; their layer counts may differ). Each row is computed as
    reflectance() computes its stack, and the rows are spread over the cores
    (threads: how many; None: all).

    A row that the model refuses is NaN, and so is a row with a value that no
    layer of tissue has (see reflectance(); such a row is not computed, and
    its message is the ValueError's of reflectance()). errors="warn" (default;
    "nan" is its earlier name) warns once about such rows; errors="return" returns (R, messages),
    messages[i] being row i's error message or None; errors="raise" raises
    the first failed row's error (its attribute row is the row's index):
    ValueError for a value no tissue has, RunError for what the model
    refuses. A negative rho is the distance |rho|, as in a run.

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
    rows = _inputs.table(table, distances.size, dtype)
    if client is None:
        R, messages, german = _core.sweep(rows.values, rows.offsets, distances, threads)
    else:
        from . import _distributed
        R, messages, german = _distributed.sweep(client, rows.values, rows.offsets, distances, threads, chunk_size)
    if rows.refused:
        computed = np.setdiff1d(np.arange(rows.total), list(rows.refused))
        every = np.full((rows.total, distances.size), np.nan, dtype=R.dtype)
        every[computed] = R
        R = every
        every_message: list[Optional[str]] = [None] * rows.total
        every_german: list[Optional[str]] = [None] * rows.total
        for i, message, text in zip(computed, messages, german):
            every_message[i] = message
            every_german[i] = text
        for i, message in rows.refused.items():
            every_message[i] = message
            every_german[i] = message
        messages, german = every_message, every_german
    failed = [i for i, message in enumerate(messages) if message is not None]
    if failed and errors == "raise":
        first = failed[0]
        error = (ValueError(messages[first]) if first in rows.refused
                 else RunError(str(messages[first]), german[first]))
        setattr(error, "row", first)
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


def read_input(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> Input:
    """The layers and the grid of an input.dat, read by the run's own rules.
    Returns Input(layers, grid); RunError with the run's message for a file the
    run refuses, OSError for one that cannot be read."""
    with os.fdopen(_open(path, os.O_RDONLY, ordinary_only=True), "rb") as file:
        data = file.read()
    layers, grid = _core.read_input(data)
    return Input(layers, Grid(*grid))


def grid(end: Number, start: Number, step: Number, *, dtype: npt.DTypeLike = np.longdouble) -> Real:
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


def _boundary_optics(n: Number) -> npt.NDArray[np.longdouble]:
    array = _inputs.numbers(n, "n")
    if array.ndim != 0:
        raise ValueError(f"n must be a single number, not an array of shape {array.shape}")
    if not np.isfinite(array):
        raise ValueError(f"n must be finite, not {array}")
    # The index rule of the layers; 0, which selects a stack's default
    # surface, has no optics of its own here (those of the formula at 0 are
    # not what the model uses).
    if array < 1:
        raise ValueError(f"n is {array}; an index must be at least 1 (a layer's index 0 selects the surface "
                         f"of n = 1.4, whose values fresnel_moments(1.4) gives)")
    return _core.boundary_optics(_inputs.extended(array.reshape(1)))


def fresnel_moments(n: Number) -> tuple[np.longdouble, np.longdouble]:
    """The angular moments (Rphi, RJ) of the Fresnel reflectance at the surface
    between a layer of index n and the outside (index 1), for light from
    inside: Rphi weighted with 2 sin θ cos θ, RJ with 3 sin θ cos² θ. As
    numpy.longdouble, the values the model uses for its top surface. An
    index below 1 is a ValueError."""
    optics = _boundary_optics(n)
    return optics[0], optics[1]


def effective_reflection(n: Number) -> np.longdouble:
    """The effective reflection coefficient (Rphi + RJ) / (2 − Rphi + RJ) of the
    same surface, as numpy.longdouble."""
    return _boundary_optics(n)[2]


def write_reflectance(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], rho: npt.ArrayLike,
                      R: npt.ArrayLike) -> None:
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
