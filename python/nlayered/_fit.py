"""Optical properties from measurements in any domain: least squares with
scipy.optimize.least_squares and the model's exact Jacobian, within physical
bounds.

Each domain is a Measurement that turns a trial stack (and the time domain's
scale and t0) into weighted residuals and their derivatives; fit stacks the
residuals of all measurements given, so that one fit may join domains.
"""

import functools
import math
import re
import warnings
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Union

import numpy as np
import numpy.typing as npt

from . import _compute, _core, _inputs
from ._core import RunError

FloatArray = npt.NDArray[np.float64]
ExtendedArray = npt.NDArray[np.longdouble]
ComplexArray = npt.NDArray[np.complex128]
BoolArray = npt.NDArray[np.bool_]

_NAME = re.compile(r"(musp|mua|n|thickness)([1-9][0-9]*)")
_SCALE = re.compile(r"scale([1-9][0-9]*)?")

# Lower bounds keep the model away from what it refuses (no scattering, no
# thickness); n stays between air and the densest tissue-like media.
_DEFAULT_BOUNDS = {"musp": (1e-6, math.inf), "mua": (0.0, math.inf), "n": (1.0, 3.0),
                   "thickness": (1e-6, math.inf), "scale": (0.0, math.inf)}

# What a trial stack that the model refuses, or that gives R <= 0, costs: far
# more than any fit, so the optimiser steps back, yet finite as it requires.
_PENALTY = 1e6

# A response's samples at either end that together carry no more than this
# share of its area are left out of its support: what they would add to a bin
# lies far below the model's own accuracy (1e-8 of the curve's largest
# value), and a response sampled on the whole grid (a Gaussian, say) would
# otherwise ask the model for every time of the grid.
_NEGLIGIBLE_AREA = 1e-10

# Fitted bins that hold less than this share of the light the model reflects
# at their distance hold none: 1e30 photons are more than any source sends in
# a measurement, so such data must be on another scale (times in ps, say).
_NO_LIGHT = 1e-30

# Directions of the column-scaled Jacobian whose singular value lies below
# this share of the largest are no more than the derivatives' own error (the
# time domain's are good to about 1e-8): the data do not determine them.
_SINGULAR = 1e-8

# Above this reduced chi-square (with the data's standard errors as weights),
# the misfit is no longer noise.
_CHI2_WARNING = 3.0


class FitWarning(UserWarning):
    """A fit that ran but whose result needs a second look: a model that does
    not describe the data, or parameters the data do not determine."""


@dataclass(frozen=True, repr=False)
class FitResult:
    """layers: the fitted N×4 array (float64). values and errors: each free
    name's fitted value and its standard error (infinite for a parameter the
    data do not determine). residuals: the weighted residuals at the end (for
    the steady state, of log R). success and message: from least_squares,
    the message extended by what the fit found wanting. covariance and
    correlation: of the free parameters, in the order of free. nfev and njev:
    the evaluations of the model and of its Jacobian that least_squares made.
    chi2_reduced: the sum of squared residuals per degree of freedom (about 1
    when sigma is the data's standard error and the model fits). fitted: the
    model's curve in the form of the measured data (for several measurements,
    a list); for time-resolved data NaN in the bins outside the window.
    scale and t0: the time domain's amplitude per distance and shift [ns] at
    the end (None without time-resolved data)."""
    layers: FloatArray
    values: dict[str, float]
    errors: dict[str, float]
    residuals: FloatArray
    success: bool
    message: str
    covariance: FloatArray
    nfev: int
    njev: int = 0
    correlation: FloatArray | None = None
    chi2_reduced: float = math.nan
    fitted: Any = None
    scale: FloatArray | None = None
    t0: float | None = None

    def __repr__(self) -> str:
        lines = [f"{name} = {value:.6g} ± {self.errors[name]:.2g}" for name, value in self.values.items()]
        return f"FitResult(success={self.success}, {', '.join(lines)}, chi2_reduced={self.chi2_reduced:.3g})"


def _per_point(values: Any, name: str, shape: tuple[int, ...], positive: bool,
               owner: str = "the data's") -> FloatArray:
    array = _finite(values, name, shape, owner)
    bad = ~(array > 0) if positive else array < 0
    if bad.any():
        where = tuple(int(i) for i in np.argwhere(bad)[0])
        raise ValueError(f"{name} must be {'positive' if positive else 'non-negative'} at every point; "
                         f"{name}{list(where)} is {array[where]}")
    return array


def _finite(values: Any, name: str, shape: tuple[int, ...], owner: str = "the data's") -> FloatArray:
    array = _inputs.numbers(values, name).astype(np.float64)
    if array.shape != shape:
        raise ValueError(f"{name} must have {owner} shape {shape}, not {array.shape}")
    where = _inputs.first_nonfinite(array)
    if where is not None:
        raise ValueError(f"{name} must be finite; {name}{list(where)} is {array[where]}")
    return array


def _log_weights(measured: FloatArray, sigma: Any, weights: Any,
                 shape: tuple[int, ...]) -> tuple[FloatArray, bool]:
    """What multiplies a difference of logarithms: the inverse relative
    standard error, the root of a weight, or 1; and whether the first."""
    if sigma is not None and weights is not None:
        raise ValueError("give sigma or weights, not both")
    if sigma is not None:
        return measured / _per_point(sigma, "sigma", shape, positive=True), True
    if weights is not None:
        return np.sqrt(_per_point(weights, "weights", shape, positive=False)), False
    return np.ones(shape), False


class _Trial:
    """A trial point: the stack and the time domain's extras."""

    def __init__(self, stack: ExtendedArray, scale: FloatArray, t0: float) -> None:
        self.stack, self.scale, self.t0 = stack, scale, t0


class Measurement:
    """One set of data in one domain, for fit; several joined in one fit are
    passed as fit(None, [measurement, ...], layers, free).

    Measurement(rho, measured, sigma=..., weights=..., frequency=..., t=...,
    irf=..., window=..., fx=...) takes the same data and keywords as fit and
    checks them as fit does.
    """

    def __init__(self, rho: npt.ArrayLike | None, measured: Any, *, sigma: Any = None, weights: Any = None,
                 frequency: npt.ArrayLike | None = None, t: npt.ArrayLike | None = None, irf: Any = None,
                 window: float | npt.ArrayLike | None = None, fx: npt.ArrayLike | None = None) -> None:
        given = [name for name, value in (("frequency", frequency), ("t", t), ("fx", fx)) if value is not None]
        if len(given) > 1:
            raise ValueError(f"give one of frequency, t and fx, not {' and '.join(given)}; join domains "
                             f"with a list of Measurement")
        if (irf is not None or window is not None) and t is None:
            raise ValueError("irf and window belong to time-resolved data: give t too")
        self._domain: _Domain
        if fx is not None:
            self._domain = _SpatialFrequency(rho, measured, fx, sigma, weights)
        elif frequency is not None:
            self._domain = _FrequencyDomain(rho, measured, frequency, sigma, weights)
        elif t is not None:
            self._domain = _TimeResolved(rho, measured, t, irf, window, sigma, weights)
        else:
            self._domain = _Steady(rho, measured, sigma, weights)

    def __repr__(self) -> str:
        return f"Measurement({type(self._domain).__name__.lstrip('_')}, {self._domain.size} values)"


class _Steady:
    # The log of R, as ever: the curve spans decades, and relative errors are
    # what a detector's calibration leaves.
    distances_in_time = 0

    def __init__(self, rho: Any, measured: Any, sigma: Any, weights: Any) -> None:
        distances, shape = _inputs.distances(rho)
        if len(shape) != 1:
            raise ValueError(f"rho must be a 1-D array of distances, not an array of shape {shape}")
        self.rho = distances
        measured = _per_point(measured, "measured", shape, positive=True, owner="rho's")
        self.weight, self.absolute = _log_weights(measured, sigma, weights, shape)
        self.log_measured = np.log(measured.astype(np.longdouble))
        self.weight_extended = self.weight.astype(np.longdouble)
        self.size = distances.size

    def residuals(self, trial: _Trial, threads: int | None) -> FloatArray:
        R = _core.reflectance(trial.stack, self.rho, _inputs.thread_count(threads))
        if not np.all(R > 0):
            raise _Unusable("the model gives R <= 0, where log R cannot be fitted")
        # The difference in extended precision, so that a curve the model
        # reproduces exactly leaves residuals of 0.
        return ((np.log(R) - self.log_measured) * self.weight_extended).astype(np.float64)

    def derivatives(self, trial: _Trial, threads: int | None) -> tuple[FloatArray, dict[str, Any]]:
        R, J = _compute.jacobian(trial.stack, self.rho, with_value=True, threads=threads, errors="raise")
        return J / np.asarray(R, dtype=np.float64)[:, None, None] * self.weight[:, None, None], {}

    def fitted(self, trial: _Trial, threads: int | None) -> FloatArray:
        return _core.reflectance(trial.stack, self.rho, _inputs.thread_count(threads)).astype(np.float64)


class _SpatialFrequency:
    distances_in_time = 0

    def __init__(self, rho: Any, measured: Any, fx: npt.ArrayLike, sigma: Any, weights: Any) -> None:
        if rho is not None:
            raise ValueError("spatial-frequency data have no distances: pass rho=None with fx")
        array = _inputs.numbers(fx, "fx")
        if array.ndim != 1:
            raise ValueError(f"fx must be a 1-D array of spatial frequencies, not an array of shape {array.shape}")
        self.fx = _per_point(array, "fx", array.shape, positive=False)
        measured = _per_point(measured, "measured", array.shape, positive=True)
        self.weight, self.absolute = _log_weights(measured, sigma, weights, array.shape)
        self.log_measured = np.log(measured.astype(np.longdouble))
        self.size = array.size

    def residuals(self, trial: _Trial, threads: int | None) -> FloatArray:
        R = _core.reflectance_sfd(trial.stack, _inputs.extended(self.fx))
        if not np.all(R > 0):
            raise _Unusable("the model gives R <= 0, where log R cannot be fitted")
        return ((np.log(R) - self.log_measured) * self.weight.astype(np.longdouble)).astype(np.float64)

    def derivatives(self, trial: _Trial, threads: int | None) -> tuple[FloatArray, dict[str, Any]]:
        R, J = _compute.jacobian_sfd(trial.stack, self.fx, with_value=True, errors="raise")
        return J / np.asarray(R, dtype=np.float64)[:, None, None] * self.weight[:, None, None], {}

    def fitted(self, trial: _Trial, threads: int | None) -> FloatArray:
        return _core.reflectance_sfd(trial.stack, _inputs.extended(self.fx)).astype(np.float64)


class _FrequencyDomain:
    # ln amplitude and phase lag, each against its own standard error: the
    # two are measured by different means and scatter differently.
    distances_in_time = 0

    def __init__(self, rho: Any, measured: Any, frequency: npt.ArrayLike, sigma: Any,
                 weights: Any) -> None:
        if not (isinstance(measured, (tuple, list)) and len(measured) == 2):
            raise ValueError("frequency-domain data are measured=(amplitude, phase): the amplitude [1/mm²] and "
                             "the phase lag [rad] at each distance and frequency")
        rho_array, f_array = _inputs.numbers(rho, "rho"), _inputs.numbers(frequency, "frequency")
        shape = np.broadcast_shapes(rho_array.shape, f_array.shape)
        self.rho = np.broadcast_to(_per_point(rho_array, "rho", rho_array.shape, positive=False), shape).ravel()
        self.frequency = np.broadcast_to(_per_point(f_array, "frequency", f_array.shape, positive=False),
                                         shape).ravel()
        self.shape = shape
        amplitude = _per_point(measured[0], "amplitude", shape, positive=True)
        phase = _finite(measured[1], "phase", shape)
        self.log_amplitude, self.phase = np.log(amplitude).ravel(), phase.ravel()
        pairs = [(name, value) for name, value in (("sigma", sigma), ("weights", weights)) if value is not None]
        if len(pairs) > 1:
            raise ValueError("give sigma or weights, not both")
        if pairs:
            name, value = pairs[0]
            if not (isinstance(value, (tuple, list)) and len(value) == 2):
                raise ValueError(f"{name} of frequency-domain data is a pair: one for the amplitude, one for "
                                 f"the phase")
            if name == "sigma":
                weight_a = amplitude / _per_point(value[0], "sigma of the amplitude", shape, positive=True)
                weight_p = 1 / _per_point(value[1], "sigma of the phase", shape, positive=True)
            else:
                weight_a = np.sqrt(_per_point(value[0], "weights of the amplitude", shape, positive=False))
                weight_p = np.sqrt(_per_point(value[1], "weights of the phase", shape, positive=False))
            self.absolute = name == "sigma"
        else:
            weight_a, weight_p, self.absolute = np.ones(shape), np.ones(shape), False
        self.weight = np.concatenate([np.ravel(weight_a), np.ravel(weight_p)])
        self.size = 2 * self.rho.size

    def _model(self, stack: ExtendedArray, threads: int | None) -> npt.NDArray[np.clongdouble]:
        return np.asarray(_compute.reflectance_fd(stack, self.rho, self.frequency, dtype=np.clongdouble,
                                                  threads=threads, errors="raise"))

    def _residuals_of(self, R: npt.NDArray[np.clongdouble]) -> FloatArray:
        if not np.all(np.abs(R) > 0):
            raise _Unusable("the model gives R = 0, where log R cannot be fitted")
        log_amplitude = np.log(np.abs(R)).astype(np.float64)
        # The phase's difference wrapped into (−π, π], so that a lag beyond π
        # is not taken for one less a turn.
        phase = -np.angle(R.astype(np.complex128))
        dphase = np.angle(np.exp(1j * (phase - self.phase)))
        return np.concatenate([log_amplitude - self.log_amplitude, dphase]) * self.weight

    def residuals(self, trial: _Trial, threads: int | None) -> FloatArray:
        return self._residuals_of(self._model(trial.stack, threads))

    def derivatives(self, trial: _Trial, threads: int | None) -> tuple[FloatArray, dict[str, Any]]:
        R, J = _compute.jacobian_fd(trial.stack, self.rho, self.frequency, with_value=True, threads=threads,
                                      errors="raise")
        log_derivative = J / np.asarray(R, dtype=np.complex128)[:, None, None]
        return np.concatenate([log_derivative.real, -log_derivative.imag]) * self.weight[:, None, None], {}

    def fitted(self, trial: _Trial, threads: int | None) -> tuple[FloatArray, FloatArray]:
        R = self._model(trial.stack, threads).astype(np.complex128)
        return np.abs(R).reshape(self.shape), -np.angle(R).reshape(self.shape)


def _uniform_grid(times: npt.ArrayLike, name: str) -> tuple[FloatArray, float]:
    array = _inputs.numbers(times, name).astype(np.float64)
    if array.ndim != 1 or array.size < 2:
        raise ValueError(f"{name} must be a 1-D grid of at least two times, not an array of shape {array.shape}")
    where = _inputs.first_nonfinite(array)
    if where is not None:
        raise ValueError(f"{name} must be finite; {name}{list(where)} is {array[where]}")
    steps = np.diff(array)
    step = (array[-1] - array[0]) / (array.size - 1)
    if not step > 0 or np.max(np.abs(steps - step)) > 1e-6 * step:
        raise ValueError(f"{name} must be evenly spaced and increasing (histogram bins of one width)")
    return array, step


class _TimeResolved:
    """Histograms of photon counts, one per distance on the grid t, as the
    model convolved with the instrument response.

    The instrument response h is normalised to unit area, and the counts in
    the bin at t_j are modelled as

        counts(rho, t_j) = scale(rho) · Δt · ∫ R(rho, τ) h(t_j − τ − t0) dτ,

    the integral as the sum over τ_k on the grid's spacing (R is 0 for
    τ <= 0). scale [counts·mm²] holds the photons sent and the detector's
    area and efficiency.

    Only the fitted bins are computed, and the model is asked only for the
    delays τ that reach them through the response: its support (its samples
    less the ends that together carry no more than 1e-10 of its area), widened
    by the range t0 may take. Each fitted bin's sum is complete, so that it
    is exact; bins outside the window never reach the model.

    t0 moves h, not R: h is shifted in the Fourier domain (scipy.fft), as the
    band-limited interpolation of its samples, so that d/dt0 is exact and
    costs no model evaluation, only transforms. The shifted h is then taken
    over the support moved by t0's range and one bin either side, the same
    samples for every t0, so that the sums stay complete and the derivative
    is that of the model itself. A response several bins wide that falls to
    about 0 at both ends shifts without ringing; one cut off at an end shifts
    exactly only by t0 = 0.
    """

    def __init__(self, rho: Any, counts: npt.ArrayLike, t: npt.ArrayLike, irf: Any, window: Any,
                 sigma: Any, weights: Any) -> None:
        distances, shape = _inputs.distances(rho)
        if len(shape) > 1:
            raise ValueError(f"rho must be a number or a 1-D array of distances, not an array of shape {shape}")
        self.rho = distances
        self.t, self.step = _uniform_grid(t, "t")
        count_shape = (distances.size, self.t.size)
        array = _inputs.numbers(counts, "counts")
        if array.ndim == 1 and distances.size == 1:
            array = array.reshape(count_shape)
        if array.shape != count_shape:
            raise ValueError(f"counts must be one histogram per distance on the grid t, shape {count_shape}, "
                             f"not {array.shape}")
        where = _inputs.first_nonfinite(array)
        if where is not None:
            raise ValueError(f"counts must be finite; counts{list(where)} is {array[where]}")
        if (array < 0).any():
            where = tuple(int(i) for i in np.argwhere(array < 0)[0])
            raise ValueError(f"counts must not be negative; counts{list(where)} is {array[where]}")
        self.counts = array.astype(np.float64)
        self.mask = self._window(window)
        if not self.mask.any():
            raise ValueError("the window leaves no bin to fit")
        if sigma is not None and weights is not None:
            raise ValueError("give sigma or weights, not both")
        if sigma is not None:
            weight, self.absolute = 1 / _per_point(sigma, "sigma", count_shape, positive=True), True
        elif weights is not None:
            weight, self.absolute = np.sqrt(_per_point(weights, "weights", count_shape, positive=False)), False
        else:
            # Poisson: the variance of a bin is its expected count, taken from
            # the data; an empty bin counts as one.
            weight, self.absolute = 1 / np.sqrt(np.maximum(self.counts, 1.0)), True
        self.weight = weight[self.mask]
        self.measured = self.counts[self.mask]
        self.size = int(self.measured.size)
        self.distances_in_time = int(distances.size)
        # The fitted values in the order of counts[mask]: their distance and bin.
        self.rows, self.bins = np.nonzero(self.mask)
        self._response(irf)
        self._last: tuple[bytes, FloatArray] | None = None
        self._last_J: tuple[bytes, FloatArray] | None = None
        # The free layers' (layer, parameter) pairs where the fit takes the
        # exact Jacobian: then R and J come from one inversion at each point.
        self.columns: list[tuple[int, int]] | None = None
        self.prepare(0.0, 0.0)

    def _window(self, window: Any) -> BoolArray:
        if window is None:
            return np.ones(self.counts.shape, dtype=bool)
        if isinstance(window, (int, float)) and not isinstance(window, bool):
            if not 0 < window < 1:
                raise ValueError(f"window as a fraction of the peak must lie between 0 and 1, not {window}")
            mask = np.zeros(self.counts.shape, dtype=bool)
            for row, histogram in enumerate(self.counts):
                peak = int(np.argmax(histogram))
                below = histogram < window * histogram[peak]
                before = np.flatnonzero(below[:peak])
                after = np.flatnonzero(below[peak:])
                first = before[-1] + 1 if before.size else 0
                last = peak + after[0] if after.size else histogram.size
                mask[row, first:last] = True
            return mask
        mask = np.asarray(window)
        if mask.dtype != bool:
            raise ValueError("window must be a fraction of the peak or an array of booleans (True: fitted)")
        try:
            return np.broadcast_to(mask, self.counts.shape).copy()
        except ValueError:
            raise ValueError(f"window's shape {mask.shape} does not fit the counts' {self.counts.shape}") from None

    def _response(self, irf: Any) -> None:
        self.response: FloatArray | None
        if irf is None:
            # No response given: a delta at t = 0, i.e. the counts are R
            # itself at the bin times.
            self.response, self.response_start, self.t0_limit = None, 0.0, math.inf
            return
        if isinstance(irf, tuple):
            if len(irf) != 2:
                raise ValueError("irf is the response on the grid t, or a pair (times, values) of one bin width")
            times, step = _uniform_grid(irf[0], "the irf's times")
            if abs(step - self.step) > 1e-6 * self.step:
                raise ValueError(f"the irf's time step {step:.6g} ns differs from the step of t, "
                                 f"{self.step:.6g} ns; both must be the same bins")
            values = _inputs.numbers(irf[1], "irf").astype(np.float64)
            if values.shape != times.shape:
                raise ValueError(f"the irf has {values.size} values for {times.size} times")
        else:
            times = self.t
            values = _inputs.numbers(irf, "irf").astype(np.float64)
            if values.shape != times.shape:
                raise ValueError(f"the irf has {values.size} values for the {times.size} times of t; give it on "
                                 f"the grid t or as a pair (times, values)")
        where = _inputs.first_nonfinite(values)
        if where is not None:
            raise ValueError(f"the irf must be finite; irf{list(where)} is {values[where]}")
        if (values < 0).any() or not values.sum() > 0:
            raise ValueError("the irf must be non-negative with a positive sum")
        total = values.sum()
        # Normalised by the whole area, so that leaving out the negligible
        # ends changes nothing else.
        first = int(np.searchsorted(np.cumsum(values) / total, _NEGLIGIBLE_AREA, side="right"))
        last = values.size - 1 - int(np.searchsorted(np.cumsum(values[::-1]) / total, _NEGLIGIBLE_AREA, side="right"))
        response = values[first:last + 1] / (total * self.step)
        self.response, self.response_start = response, float(times[0] + first * self.step)
        self.t0_limit = (max(response.size // 8, 4) - 1) * self.step

    def prepare(self, low: float, high: float) -> None:
        """The kernel that the bins see and the model's times, for shifts t0
        within [low, high] [ns]."""
        from scipy import fft
        self.spectrum: ComplexArray | None = None
        if self.response is None:
            # A kernel of one sample, 1/Δt at the delay 0: the bins are R·Δt.
            self.kernel, kernel_start = np.array([1 / self.step]), 0.0
        else:
            span = self.t[-1] - self.t[0] + self.response.size * self.step
            if not (math.isfinite(low) and math.isfinite(high)) or max(abs(low), abs(high)) > span:
                raise ValueError(f"t0 must stay within the span of the histograms and the response ({span:.6g} ns); "
                                 f"its range is [{low:.6g}, {high:.6g}] ns")
            if low == high == 0:
                first, last = 0, 0
            else:
                first, last = math.floor(low / self.step) - 1, math.ceil(high / self.step) + 1
            size = self.response.size + last - first
            kernel_start = self.response_start + first * self.step
            # Kernel sample q is the response's sample q + first.
            self.kernel = np.zeros(size)
            q_low, q_high = max(0, -first), min(size, self.response.size - first)
            self.kernel[q_low:q_high] = self.response[q_low + first:q_high + first]
            if (low, high) != (0, 0):
                # On the transform's grid the response starts at `origin` and
                # the kernel at kernel_offset, with room for the shift on both
                # sides so that it does not wrap round onto the kernel.
                pad = max(4, size // 8)
                origin = pad + max(-first, 0)
                self.kernel_offset = origin + first
                length = fft.next_fast_len(max(origin + self.response.size, self.kernel_offset + size) + pad,
                                           real=True)
                base = np.zeros(length)
                base[origin:origin + self.response.size] = self.response
                self.spectrum = fft.rfft(base)
                self.frequency = fft.rfftfreq(length, self.step)
                self.length = length
        # Model time k (τ_k = offset + k·Δt) meets kernel sample q in bin
        # j = k + q: each fitted bin needs the kernel's length of times
        # before it, no others.
        size = self.kernel.size
        offset = self.t[0] - kernel_start
        fitted_bins = np.flatnonzero(self.mask.any(axis=0))
        low_bin, high_bin = int(fitted_bins[0]), int(fitted_bins[-1])
        self.first_time = low_bin - size + 1
        tau = offset + (self.first_time + np.arange(high_bin - self.first_time + 1)) * self.step
        reach = np.ones(size)
        needed = np.array([np.convolve(row[low_bin:high_bin + 1].astype(float), reach) > 0.5 for row in self.mask])
        # R is 0 until light arrives: τ <= 0 needs no model.
        self.needed = needed & (tau > 1e-9 * self.step)
        self.tau = tau
        self._last = None
        self._last_J = None

    def _kernels(self, t0: float) -> tuple[FloatArray, FloatArray]:
        """The kernel shifted by t0, and its derivative with respect to t0."""
        if self.spectrum is None:
            # No response, or one prepared for t0 = 0 only (t0 fixed there).
            return self.kernel, np.zeros_like(self.kernel)
        from scipy import fft
        turn = self.spectrum * np.exp(-2j * np.pi * self.frequency * t0)
        window = slice(self.kernel_offset, self.kernel_offset + self.kernel.size)
        h = fft.irfft(turn, self.length)[window]
        dh = fft.irfft(turn * (-2j * np.pi * self.frequency), self.length)[window]
        return h, dh

    def _at_fitted(self, values: FloatArray, kernel: FloatArray) -> FloatArray:
        """Δt² Σ_q kernel_q R_{j−q} at the fitted bins j, for values
        (distances, model times, ...)."""
        if kernel.size == 1:
            full = values * kernel[0]
        else:
            from scipy.signal import fftconvolve
            full = fftconvolve(values, kernel.reshape((1, -1) + (1,) * (values.ndim - 2)), axes=1)
        # full[:, p] is the bin j = first_time + p.
        return full[self.rows, self.bins - self.first_time] * self.step**2

    def _R(self, stack: ExtendedArray, threads: int | None) -> FloatArray:
        # least_squares asks for the Jacobian where it has just asked for the
        # residuals; the curve is kept so that it is not computed twice.
        key = stack.tobytes()
        if self._last is not None and self._last[0] == key:
            return self._last[1]
        if self.columns is not None:
            # Most trial points are taken, and then the Jacobian is asked for
            # there: the free columns cost less than twice the curve, so both
            # from one inversion at every point cost less than the curve at
            # every point and the Jacobian at most. Where it refuses a row the
            # curve needs, the curve alone.
            joint = self._joint(stack, threads)
            if joint is not None:
                self._last, self._last_J = (key, joint[0]), (key + repr(self.columns).encode(), joint[1])
                return joint[0]
        R = np.zeros(self.needed.shape)
        self._per_distance(_compute.reflectance_td, stack, threads, R)
        self._last = (key, R)
        return R

    def _joint(self, stack: ExtendedArray, threads: int | None) -> tuple[FloatArray, FloatArray] | None:
        """R and J (the free columns) at every distance's own times, from one
        call at the times any distance needs; None where a value a distance
        needs is refused."""
        assert self.columns is not None
        N = stack.shape[0]
        mask = np.zeros((N, 4), dtype=bool)
        for row, column in self.columns:
            mask[row, column] = True
        R = np.zeros(self.needed.shape)
        J = np.zeros(self.needed.shape + (N, 4))
        rows, union = self._union()
        if not rows:
            return R, J
        R_all, J_all, refused = _compute._joint_td(stack, self.rho[rows], self.tau[union], mask.ravel().tolist(),
                                                    threads=threads)
        if self._refused_where_needed(rows, union, refused):
            return None
        for k, distance in enumerate(rows):
            needed = self.needed[distance]
            R[distance, needed] = R_all[k][needed[union]]
            J[distance, needed] = J_all[k][needed[union]]
        J[..., ~mask] = 0.0
        return R, J

    def _union(self) -> tuple[list[int], BoolArray]:
        """The distances that need model times, and the times any of them
        needs (a mask of tau)."""
        rows = [distance for distance, needed in enumerate(self.needed) if needed.any()]
        return rows, self.needed[rows].any(axis=0)

    def _refused_where_needed(self, rows: list[int], union: BoolArray, refused: list) -> set[int]:
        """The positions in rows whose distance needs a value of a call at
        the union's times that the call refused."""
        at = np.flatnonzero(union)
        return {index[0] for index, _ in refused if self.needed[rows[index[0]], at[index[1]]]}

    def _per_distance(self, compute, stack: ExtendedArray, threads: int | None, out: FloatArray) -> None:
        """out[distance, needed] = compute(stack, rho, times)'s values at every
        distance's own times, from one call at the times any of them needs:
        the library spreads the distances over the cores, where a call per
        distance leaves one idle while each window's first node is taken. A
        value refused where its distance needs it is taken again in a call of
        its own, which raises if it refuses it too."""
        rows, union = self._union()
        if not rows:
            return
        values, refused = compute(stack, self.rho[rows], self.tau[union], threads=threads, errors="return")
        again = self._refused_where_needed(rows, union, refused)
        for k, distance in enumerate(rows):
            needed = self.needed[distance]
            if k in again:
                out[distance, needed] = compute(stack, self.rho[distance:distance + 1], self.tau[needed],
                                                threads=threads, errors="raise")[0]
            else:
                out[distance, needed] = values[k][needed[union]]

    def _counts(self, trial: _Trial, R: FloatArray) -> FloatArray:
        return self._at_fitted(R, self._kernels(trial.t0)[0]) * trial.scale[self.rows]

    def residuals(self, trial: _Trial, threads: int | None) -> FloatArray:
        return (self._counts(trial, self._R(trial.stack, threads)) - self.measured) * self.weight

    def derivatives(self, trial: _Trial, threads: int | None, layers_free: bool = True,
                    columns: list[tuple[int, int]] | None = None) -> tuple[FloatArray, dict[str, Any]]:
        N = trial.stack.shape[0]
        R = self._R(trial.stack, threads)
        J = np.zeros(self.needed.shape + (N, 4) if layers_free else (0,))
        key = trial.stack.tobytes() + repr(columns).encode()
        if layers_free and self._last_J is not None and self._last_J[0] == key:
            J = self._last_J[1]
        elif layers_free:
            # Only the free layers' parameters (`columns`, (layer, parameter)
            # pairs): the others cost the time-domain Jacobian as much again.
            compute: Any = _compute.jacobian_td
            if columns is not None:
                mask = np.zeros((N, 4), dtype=bool)
                for row, column in columns:
                    mask[row, column] = True
                compute = functools.partial(_compute._jacobian_td, wanted=mask.ravel().tolist())
            self._per_distance(compute, trial.stack, threads, J)
            if columns is not None:
                J[..., ~mask] = 0.0
        h, dh = self._kernels(trial.t0)
        scale = trial.scale[self.rows]
        if layers_free:
            layers = self._at_fitted(J.reshape(J.shape[:2] + (4 * N,)), h).reshape((-1, N, 4))
            layers = layers * (scale * self.weight)[:, None, None]
        else:
            # Only the scale and t0 free: their derivatives come from R alone.
            layers = np.zeros((self.size, N, 4))
        extras: dict[str, Any] = {"scale": (self._at_fitted(R, h) * self.weight, self.rows)}
        if self.spectrum is not None:
            extras["t0"] = self._at_fitted(R, dh) * scale * self.weight
        return layers, extras

    def fitted(self, trial: _Trial, threads: int | None) -> FloatArray:
        curve = np.full(self.counts.shape, np.nan)
        curve[self.mask] = self._counts(trial, self._R(trial.stack, threads))
        return curve

    def unit_curve(self, stack: ExtendedArray, threads: int | None, t0: float) -> FloatArray:
        """The fitted bins' counts for scale 1, for a first guess of the
        scale and to see that the model has light there at all."""
        return self._at_fitted(self._R(stack, threads), self._kernels(t0)[0])


class _Unusable(Exception):
    """A trial point where the model gives no usable value."""


_Domain = Union[_Steady, _SpatialFrequency, _FrequencyDomain, _TimeResolved]


def _free_names(free: str | Sequence[str], layer_count: int,
                time_distances: int) -> tuple[list[str], list[tuple[int, int]]]:
    names = [free] if isinstance(free, str) else list(free)
    if not names:
        raise ValueError("free names no parameter to fit")
    layer_positions, extras = [], []
    for name in names:
        match = _NAME.fullmatch(name) if isinstance(name, str) else None
        if match is not None:
            layer = int(match.group(2))
            if layer > layer_count:
                raise ValueError(f"free parameter {name!r}: the stack has {layer_count} layers")
            layer_positions.append((layer - 1, _inputs.PARAMETERS.index(match.group(1))))
            continue
        extra = isinstance(name, str) and (name == "t0" or _SCALE.fullmatch(name))
        if not extra:
            raise ValueError(f"free parameter {name!r} is not musp, mua, n or thickness followed by a layer "
                             f"number, as in 'mua1' or 'musp2', nor the time domain's 'scale', 'scale1'.. or 't0'")
        if not time_distances:
            raise ValueError(f"free parameter {name!r} belongs to time-resolved data, and there are none")
        if name != "t0" and name != "scale" and int(name[5:]) > time_distances:
            raise ValueError(f"free parameter {name!r}: the time-resolved data have {time_distances} distances")
        extras.append(name)
    if len(set(names)) != len(names):
        raise ValueError(f"free names a parameter twice: {names}")
    if "scale" in extras and any(name.startswith("scale") and name != "scale" for name in extras):
        raise ValueError("free has 'scale' (one for all distances) and per-distance scales; give one or the other")
    return names, layer_positions


def _bounds(names: list[str], bounds: Mapping[str, tuple[float, float]] | None,
            t0_limit: float) -> tuple[FloatArray, FloatArray]:
    given = dict(bounds or {})
    unknown = sorted(set(given) - set(names))
    if unknown:
        raise ValueError(f"bounds names parameters that are not free: {', '.join(map(str, unknown))}")
    lower, upper = [], []
    for name in names:
        match = _NAME.fullmatch(name)
        if name == "t0":
            default = (-t0_limit, t0_limit)
        elif match is None:
            default = _DEFAULT_BOUNDS["scale"]
        else:
            default = _DEFAULT_BOUNDS[match.group(1)]
        lo, hi = given.get(name, default)
        if not lo < hi:
            raise ValueError(f"bounds of {name}: {lo} is not below {hi}")
        lower.append(float(lo))
        upper.append(float(hi))
    return np.array(lower), np.array(upper)


def _covariance(jac: FloatArray, residuals: FloatArray, absolute: bool) -> tuple[FloatArray, BoolArray]:
    """The covariance of the free parameters, and which of them the data do
    not determine (their variances infinite, their covariances NaN).

    The Jacobian's columns are first scaled to unit length: the parameters'
    units differ by many decades (a scale of 1e10 counts·mm² beside an mua of
    0.01/mm), and a cut of small singular values of the unscaled Jacobian
    drops the direction of whichever parameter has the largest unit, making
    every error that involves it far too small. Of the scaled Jacobian no
    direction is dropped unless it is singular. Scaled by the residual
    variance unless the weights are the inverse standard errors themselves.
    """
    count = jac.shape[1]
    norms = np.sqrt(np.sum(jac**2, axis=0))
    usable = np.isfinite(norms) & (norms > 0)
    undetermined = ~usable
    covariance = np.full((count, count), np.nan)
    if usable.any():
        _, s, vt = np.linalg.svd(jac[:, usable] / norms[usable], full_matrices=False)
        keep = s > _SINGULAR * s[0]
        inverse = (vt[keep].T / s[keep] ** 2) @ vt[keep]
        # A parameter with a share of a dropped direction goes with it.
        loose = np.any(np.abs(vt[~keep]) > 1e-6, axis=0)
        undetermined[np.flatnonzero(usable)[loose]] = True
        inverse = inverse / np.outer(norms[usable], norms[usable])
        covariance[np.ix_(usable, usable)] = inverse
    covariance[undetermined, :] = np.nan
    covariance[:, undetermined] = np.nan
    covariance[undetermined, undetermined] = math.inf
    if not absolute:
        dof = jac.shape[0] - count
        covariance = covariance * (residuals @ residuals / dof if dof > 0 else math.inf)
    return covariance, undetermined


def _first_scales(measurements: list[_Domain], units: list[FloatArray], scale: npt.ArrayLike | None,
                  names: list[str]) -> FloatArray:
    """The time domain's scale per distance at the start: as given, or the
    weighted least-squares amplitude of the starting stack's curve (units:
    each time-resolved measurement's fitted bins for scale 1)."""
    distances = sum(m.distances_in_time for m in measurements)
    if scale is not None:
        values = np.broadcast_to(np.asarray(scale, dtype=np.float64), (distances,)).copy()
        if not np.all(np.isfinite(values) & (values > 0)):
            raise ValueError(f"scale must be finite and positive, not {scale!r}")
        return values
    free_scales = [name for name in names if name.startswith("scale")]
    if not free_scales or ("scale" not in free_scales and len(free_scales) < distances):
        raise ValueError("time-resolved counts need scale= (counts·mm² per unit of R) for every distance whose "
                         "scale is not free; free 'scale' or 'scale1'.. to fit it")
    time_resolved = [m for m in measurements if isinstance(m, _TimeResolved)]
    products = np.concatenate([np.bincount(m.rows, m.weight**2 * unit * m.measured, m.distances_in_time)
                               for m, unit in zip(time_resolved, units)])
    squares = np.concatenate([np.bincount(m.rows, (m.weight * unit) ** 2, m.distances_in_time)
                              for m, unit in zip(time_resolved, units)])
    if "scale" in free_scales:
        return np.full(distances, products.sum() / squares.sum())
    with np.errstate(invalid="ignore", divide="ignore"):
        # A distance without fitted bins keeps a scale of 1: nothing depends on it.
        return np.where(squares > 0, products / np.where(squares > 0, squares, 1.0), 1.0)


def _check_light(m: _TimeResolved, unit: FloatArray, stack: ExtendedArray, threads: int | None) -> None:
    """Refuses data whose fitted bins hold (practically) no light of the
    model's at the starting values: no scale could make the curve fit, and a
    fit would only drive it to an absurd one."""
    in_bins = np.bincount(m.rows, unit, m.distances_in_time)
    try:
        total = np.asarray(_compute.reflectance(stack, m.rho, threads=threads, errors="raise"), dtype=np.float64)
    except RunError:
        total = np.full(m.rho.size, np.inf) if np.all(in_bins <= 0) else in_bins
    fitted = np.bincount(m.rows, minlength=m.distances_in_time) > 0
    share = np.where(total > 0, in_bins / np.where(total > 0, total, 1.0), 0.0)
    dark = np.flatnonzero(fitted & ~(share >= _NO_LIGHT))
    if dark.size:
        distance = float(m.rho[dark[0]])
        raise ValueError(f"the model puts no light into the fitted bins at {distance:g} mm (a share of "
                         f"{share[dark[0]]:.2g} of what it reflects there) at the starting values: the data "
                         f"cannot be counts of this stack; t in ns, rho in mm?")


def fit(rho: npt.ArrayLike | None, measured: Any, layers: Any, free: str | Sequence[str], *, sigma: Any = None,
        weights: Any = None, bounds: Mapping[str, tuple[float, float]] | None = None, threads: int | None = None,
        frequency: npt.ArrayLike | None = None, t: npt.ArrayLike | None = None, irf: Any = None,
        window: float | npt.ArrayLike | None = None, fx: npt.ArrayLike | None = None,
        scale: npt.ArrayLike | None = None, t0: float = 0.0, **options: Any) -> FitResult:
    """Fits the free parameters of a stack to measured data in any domain.

    layers: the stack as reflectance() takes it; its values are the starting
    values of the free parameters and the fixed values of the others. free:
    names such as "mua1", "musp2", "thickness1", "n1" (parameter and layer
    number, top = 1), and for time-resolved data "scale" (one amplitude for
    all distances) or "scale1", "scale2".. (one per distance, in rho's order)
    and "t0" (a shift of the instrument response [ns]).

    The domain follows from the keywords:

    - none: the steady state. rho [mm] and measured R [1/mm²] > 0; least
      squares on log R, each difference divided by the relative standard
      error sigma/measured when sigma (per point, in 1/mm²) is given, or
      multiplied by sqrt(weights) when weights are.
    - frequency [MHz] (broadcast against rho): measured = (amplitude, phase),
      the amplitude |R| [1/mm²] and the phase lag −angle(R) [rad] as
      reflectance_fd gives them, of the broadcast shape; fitted jointly as
      ln amplitude and phase, sigma = (sigma_amplitude, sigma_phase) each per
      point (or weights as a pair).
    - t [ns] (an even grid of bin times): measured = photon counts, one
      histogram per distance, shape (len(rho), len(t)); fitted as
      scale · Δt · (R ⊛ h)(t − t0) per bin, h the instrument response irf
      normalised to unit area (sampled on t, or a pair (times, values) with
      t's bin width; None: no response). Weights are Poisson (1/sqrt(counts),
      empty bins as one count) unless sigma or weights are given. window:
      the bins fitted, a boolean array of the counts' shape (or broadcast to
      it), or a fraction such as 0.01 for, in each histogram, the bins from
      1 % of the peak on the rising edge to 1 % on the tail. Only the fitted
      bins are computed, from the model at the delays that reach them through
      the response's support (without the ends that carry 1e-10 of its area)
      and t0's range: the bins outside the window never reach the model, and
      a narrower response or t0 range asks it for fewer times. scale and t0:
      the fixed values of the extras that are not free, or the starting
      values of those that are (scale None: the best amplitude of the
      starting stack's curve; t0 0). t0 moves the response by a shift in
      the Fourier domain, exact in its derivative, for which the response
      should fall to about 0 at both ends of its samples.
    - fx [1/mm] with rho=None: the spatial-frequency domain, measured R(fx)
      > 0, fitted as log R like the steady state.

    Several measurements in one fit: fit(None, [Measurement(...), ...],
    layers, free, ...), each Measurement taking the data and keywords above.

    The standard errors come from the exact Jacobian, its columns scaled to
    unit length so that no parameter's unit hides its direction, as such when
    the weights are inverse standard errors (sigma given, or Poisson counts),
    else scaled by the residual variance. Parameters the data do not
    determine get infinite errors, named in a FitWarning and in the message;
    so does a reduced chi-square above 3 with such weights, where the model
    does not describe the data. bounds: {name: (low, high)} instead of the
    physical defaults (musp, thickness > 0, mua >= 0, 1 <= n <= 3, scale >= 0,
    |t0| within an eighth of the response's support, 4 bins at least, less
    one). Further keywords go to scipy.optimize.least_squares (default
    x_scale="jac", tolerances of 1e-12 and the model's exact Jacobian;
    jac="2-point" differences instead).

    Returns a FitResult; raises ValueError for data, names or bounds that
    cannot be fitted (among them counts in whose fitted bins the starting
    stack puts no light), and RunError when the model refuses the starting
    stack.
    """
    from scipy.optimize import least_squares

    measurements: list[_Domain]
    if isinstance(measured, (list, tuple)) and measured and all(isinstance(m, Measurement) for m in measured):
        if rho is not None:
            raise ValueError("with a list of Measurement, rho is None (each measurement has its own)")
        extra_keywords = [name for name, value in (("sigma", sigma), ("weights", weights), ("frequency", frequency),
                                                   ("t", t), ("irf", irf), ("window", window), ("fx", fx))
                          if value is not None]
        if extra_keywords:
            raise ValueError(f"with a list of Measurement, {', '.join(extra_keywords)} belong to each Measurement")
        measurements = [m._domain for m in measured]
        single = False
    else:
        measurements = [Measurement(rho, measured, sigma=sigma, weights=weights, frequency=frequency, t=t, irf=irf,
                                    window=window, fx=fx)._domain]
        single = True

    stack = _inputs.stack(layers)
    time_resolved = [m for m in measurements if isinstance(m, _TimeResolved)]
    time_distances = sum(m.distances_in_time for m in measurements)
    names, positions = _free_names(free, len(stack), time_distances)
    layer_names = [name for name in names if _NAME.fullmatch(name)]
    size = sum(m.size for m in measurements)
    if size < len(names):
        raise ValueError(f"{size} data points cannot determine {len(names)} free parameters")
    with_response = [m for m in time_resolved if m.response is not None]
    if "t0" in names and not with_response:
        raise ValueError("free parameter 't0' shifts the instrument response, and there is none: give irf")
    t0_limit = min((m.t0_limit for m in with_response), default=math.inf)
    t0 = float(t0)
    if not math.isfinite(t0):
        raise ValueError(f"t0 must be finite, not {t0}")
    lower, upper = _bounds(names, bounds, t0_limit)
    rows = [row for row, _ in positions]
    columns = [column for _, column in positions]
    _inputs.thread_count(threads)
    thread_count = threads
    if "t0" in names:
        shifts = (lower[names.index("t0")], upper[names.index("t0")])
        if not lower[names.index("t0")] <= t0 <= upper[names.index("t0")]:
            raise ValueError("the starting value of t0 lies outside its bounds")
    else:
        shifts = (t0, t0)
    for m in time_resolved:
        m.prepare(*shifts)
    units = [m.unit_curve(stack, thread_count, t0) for m in time_resolved]
    for m, unit in zip(time_resolved, units):
        _check_light(m, unit, stack, thread_count)
    scales = _first_scales(measurements, units, scale, names) if time_distances else np.zeros(0)

    def trial(x: FloatArray) -> _Trial:
        values = dict(zip(names, x))
        trial_stack = stack.copy()
        trial_stack[rows, columns] = [values[name] for name in layer_names]
        trial_scales = scales.copy()
        if "scale" in values:
            trial_scales[:] = values["scale"]
        for name in names:
            if name.startswith("scale") and name != "scale":
                trial_scales[int(name[5:]) - 1] = values[name]
        return _Trial(trial_stack, trial_scales, float(values.get("t0", t0)))

    def parts(point: _Trial) -> Iterator[tuple[_Domain, _Trial]]:
        start = 0
        for m in measurements:
            part = _Trial(point.stack, point.scale[start:start + m.distances_in_time], point.t0)
            start += m.distances_in_time
            yield m, part

    def residuals(x: FloatArray, strict: bool = False) -> FloatArray:
        point = trial(x)
        try:
            return np.concatenate([m.residuals(part, thread_count) for m, part in parts(point)])
        except (RunError, _Unusable) as error:
            if strict:
                if isinstance(error, _Unusable):
                    raise ValueError(f"{error} at the starting values") from None
                raise
            return np.full(size, _PENALTY)

    def differences(x: FloatArray) -> FloatArray:
        base = residuals(x)
        columns = []
        for i in range(len(names)):
            step = 1e-6 * max(abs(x[i]), 1e-3 if names[i] != "t0" else 1e-2)
            moved = x.copy()
            moved[i] = x[i] + step if x[i] + step <= upper[i] else x[i] - step
            columns.append((residuals(moved) - base) / (moved[i] - x[i]))
        return np.stack(columns, axis=1)

    def jacobian(x: FloatArray) -> FloatArray:
        point = trial(x)
        blocks = []
        time_start = 0
        for m, part in parts(point):
            try:
                if isinstance(m, _TimeResolved):
                    layer_part, extras = m.derivatives(part, thread_count, layers_free=bool(layer_names),
                                                       columns=positions)
                else:
                    layer_part, extras = m.derivatives(part, thread_count)
            except RunError:
                # The model computes every layer's four derivatives and may
                # refuse one that no fit here needs (a bottom layer's
                # thickness at the first times of a curve, say): then forward
                # differences of the free parameters stand in at this point.
                return differences(x)
            block = np.zeros((m.size, len(names)))
            layer_index = 0
            for index, name in enumerate(names):
                if _NAME.fullmatch(name):
                    row, column = positions[layer_index]
                    block[:, index] = layer_part[:, row, column]
                    layer_index += 1
                elif name == "t0" and "t0" in extras:
                    block[:, index] = extras["t0"]
                elif name.startswith("scale") and "scale" in extras:
                    derivative, distance = extras["scale"]
                    if name == "scale":
                        block[:, index] = derivative
                    else:
                        block[:, index] = np.where(distance + time_start == int(name[5:]) - 1, derivative, 0.0)
            time_start += m.distances_in_time
            blocks.append(block)
        return np.concatenate(blocks)

    starts = {name: float(stack[row, column]) for name, (row, column) in zip(layer_names, positions)}
    for name in names:
        if name == "t0":
            starts[name] = t0
        elif name == "scale":
            starts[name] = float(scales[0])
        elif name.startswith("scale"):
            starts[name] = float(scales[int(name[5:]) - 1])
    x0 = np.array([starts[name] for name in names])
    outside = [name for name, x, lo, hi in zip(names, x0, lower, upper) if not lo <= x <= hi]
    if outside:
        raise ValueError(f"the starting value of {outside[0]} lies outside its bounds")

    residuals(x0, strict=True)
    settings = {"x_scale": "jac", "xtol": 1e-12, "ftol": 1e-12, "gtol": 1e-12, "jac": jacobian}
    settings.update(options)
    for m in time_resolved:
        m.columns = positions if settings["jac"] is jacobian and layer_names else None
    solution = least_squares(residuals, x0, bounds=(lower, upper), **settings)
    absolute = all(m.absolute for m in measurements)
    covariance, undetermined = _covariance(solution.jac, solution.fun, absolute)
    standard_errors = np.sqrt(np.diag(covariance))
    with np.errstate(invalid="ignore", divide="ignore"):
        correlation = covariance / np.outer(standard_errors, standard_errors)
    np.fill_diagonal(correlation, np.where(undetermined, np.nan, 1.0))
    dof = size - len(names)
    chi2_reduced = float(solution.fun @ solution.fun / dof) if dof > 0 else math.nan
    message = str(solution.message)
    concerns = []
    if undetermined.any():
        loose = [name for name, flag in zip(names, undetermined) if flag]
        concerns.append(f"the data do not determine {', '.join(loose)} (the Jacobian is singular in "
                        f"{'its direction' if len(loose) == 1 else 'their directions'}): "
                        f"{'its standard error is' if len(loose) == 1 else 'their standard errors are'} infinite")
    if absolute and chi2_reduced > _CHI2_WARNING:
        concerns.append(f"the model does not describe the data (reduced chi-square {chi2_reduced:.3g}); "
                        f"t in ns, rho in mm, frequency in MHz?")
    for concern in concerns:
        warnings.warn(concern, FitWarning, stacklevel=2)
        message += f"; {concern}"
    end = trial(solution.x)
    fitted = [m.fitted(part, thread_count) for m, part in parts(end)]
    return FitResult(layers=end.stack.astype(np.float64),
                     values={name: float(x) for name, x in zip(names, solution.x)},
                     errors={name: float(e) for name, e in zip(names, standard_errors)},
                     residuals=solution.fun, success=bool(solution.success), message=message,
                     covariance=covariance, nfev=int(solution.nfev), njev=int(solution.njev or 0),
                     correlation=correlation, chi2_reduced=chi2_reduced,
                     fitted=fitted[0] if single else fitted,
                     scale=end.scale if time_distances else None,
                     t0=end.t0 if time_distances else None)
