"""Optical properties from measurements in any domain: least squares with
scipy.optimize.least_squares and the model's exact Jacobian, within physical
bounds.

Each domain is a Measurement that turns a trial stack (and the time domain's
scale and t0) into weighted residuals and their derivatives; fit stacks the
residuals of all measurements given, so that one fit may join domains.
"""

import math
import re
from dataclasses import dataclass

import numpy as np

from . import _compute, _core, _inputs
from ._core import RunError

_NAME = re.compile(r"(musp|mua|n|thickness)([1-9][0-9]*)")
_SCALE = re.compile(r"scale([1-9][0-9]*)?")

# Lower bounds keep the model away from what it refuses (no scattering, no
# thickness); n stays between air and the densest tissue-like media.
_DEFAULT_BOUNDS = {"musp": (1e-6, math.inf), "mua": (0.0, math.inf), "n": (1.0, 3.0),
                   "thickness": (1e-6, math.inf), "scale": (0.0, math.inf)}

# What a trial stack that the model refuses, or that gives R <= 0, costs: far
# more than any fit, so the optimiser steps back, yet finite as it requires.
_PENALTY = 1e6


@dataclass(frozen=True, repr=False)
class FitResult:
    """layers: the fitted N×4 array (float64). values and errors: each free
    name's fitted value and its standard error. residuals: the weighted
    residuals at the end (for the steady state, of log R). success and
    message: from least_squares. covariance and correlation: of the free
    parameters, in the order of free. nfev and njev: the evaluations of the
    model and of its Jacobian that least_squares made. chi2_reduced: the sum
    of squared residuals per degree of freedom (about 1 when sigma is the
    data's standard error and the model fits). fitted: the model's curve in
    the form of the measured data (for several measurements, a list).
    scale and t0: the time domain's amplitude per distance and shift [ns] at
    the end (None without time-resolved data)."""
    layers: np.ndarray
    values: dict
    errors: dict
    residuals: np.ndarray
    success: bool
    message: str
    covariance: np.ndarray
    nfev: int
    njev: int = 0
    correlation: np.ndarray = None
    chi2_reduced: float = math.nan
    fitted: object = None
    scale: np.ndarray = None
    t0: float = None

    def __repr__(self):
        lines = [f"{name} = {value:.6g} ± {self.errors[name]:.2g}" for name, value in self.values.items()]
        return f"FitResult(success={self.success}, {', '.join(lines)}, chi2_reduced={self.chi2_reduced:.3g})"


def _per_point(values, name, shape, positive, owner="the data's"):
    array = _finite(values, name, shape, owner)
    bad = ~(array > 0) if positive else array < 0
    if bad.any():
        where = tuple(int(i) for i in np.argwhere(bad)[0])
        raise ValueError(f"{name} must be {'positive' if positive else 'non-negative'} at every point; "
                         f"{name}{list(where)} is {array[where]}")
    return array


def _finite(values, name, shape, owner="the data's"):
    array = _inputs.numbers(values, name).astype(np.float64)
    if array.shape != shape:
        raise ValueError(f"{name} must have {owner} shape {shape}, not {array.shape}")
    where = _inputs.first_nonfinite(array)
    if where is not None:
        raise ValueError(f"{name} must be finite; {name}{list(where)} is {array[where]}")
    return array


def _log_weights(measured, sigma, weights, shape):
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

    def __init__(self, stack, scale, t0):
        self.stack, self.scale, self.t0 = stack, scale, t0


class Measurement:
    """One set of data in one domain, for fit; several joined in one fit are
    passed as fit(None, [measurement, ...], layers, free).

    Measurement(rho, measured, sigma=..., weights=..., frequency=..., t=...,
    irf=..., window=..., fx=...) takes the same data and keywords as fit and
    checks them as fit does.
    """

    def __init__(self, rho, measured, *, sigma=None, weights=None, frequency=None, t=None, irf=None,
                 window=None, fx=None):
        given = [name for name, value in (("frequency", frequency), ("t", t), ("fx", fx)) if value is not None]
        if len(given) > 1:
            raise ValueError(f"give one of frequency, t and fx, not {' and '.join(given)}; join domains "
                             f"with a list of Measurement")
        if (irf is not None or window is not None) and t is None:
            raise ValueError("irf and window belong to time-resolved data: give t too")
        if fx is not None:
            self._domain = _SpatialFrequency(rho, measured, fx, sigma, weights)
        elif frequency is not None:
            self._domain = _FrequencyDomain(rho, measured, frequency, sigma, weights)
        elif t is not None:
            self._domain = _TimeResolved(rho, measured, t, irf, window, sigma, weights)
        else:
            self._domain = _Steady(rho, measured, sigma, weights)

    def __repr__(self):
        return f"Measurement({type(self._domain).__name__.lstrip('_')}, {self._domain.size} values)"


class _Steady:
    # The log of R, as ever: the curve spans decades, and relative errors are
    # what a detector's calibration leaves.
    distances_in_time = 0

    def __init__(self, rho, measured, sigma, weights):
        distances, shape = _inputs.distances(rho)
        if len(shape) != 1:
            raise ValueError(f"rho must be a 1-D array of distances, not an array of shape {shape}")
        self.rho = distances
        measured = _per_point(measured, "measured", shape, positive=True, owner="rho's")
        self.weight, self.absolute = _log_weights(measured, sigma, weights, shape)
        self.log_measured = np.log(measured.astype(np.longdouble))
        self.weight_extended = self.weight.astype(np.longdouble)
        self.size = distances.size

    def residuals(self, trial, threads):
        R = _core.reflectance(trial.stack, self.rho, _inputs.thread_count(threads))
        if not np.all(R > 0):
            raise _Unusable("the model gives R <= 0, where log R cannot be fitted")
        # The difference in extended precision, so that a curve the model
        # reproduces exactly leaves residuals of 0.
        return ((np.log(R) - self.log_measured) * self.weight_extended).astype(np.float64)

    def derivatives(self, trial, threads):
        R, J = _compute.jacobian(trial.stack, self.rho, with_value=True, threads=threads)
        return J / np.asarray(R, dtype=np.float64)[:, None, None] * self.weight[:, None, None], {}

    def fitted(self, trial, threads):
        return _core.reflectance(trial.stack, self.rho, _inputs.thread_count(threads)).astype(np.float64)


class _SpatialFrequency:
    distances_in_time = 0

    def __init__(self, rho, measured, fx, sigma, weights):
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

    def residuals(self, trial, threads):
        R = _core.reflectance_sfd(trial.stack, _inputs.extended(self.fx))
        if not np.all(R > 0):
            raise _Unusable("the model gives R <= 0, where log R cannot be fitted")
        return ((np.log(R) - self.log_measured) * self.weight.astype(np.longdouble)).astype(np.float64)

    def derivatives(self, trial, threads):
        R, J = _compute.jacobian_sfd(trial.stack, self.fx, with_value=True)
        return J / np.asarray(R, dtype=np.float64)[:, None, None] * self.weight[:, None, None], {}

    def fitted(self, trial, threads):
        return _core.reflectance_sfd(trial.stack, _inputs.extended(self.fx)).astype(np.float64)


class _FrequencyDomain:
    # ln amplitude and phase lag, each against its own standard error: the
    # two are measured by different means and scatter differently.
    distances_in_time = 0

    def __init__(self, rho, measured, frequency, sigma, weights):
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

    def _model(self, stack, threads):
        return np.asarray(_compute.reflectance_fd(stack, self.rho, self.frequency, dtype=np.clongdouble,
                                                  threads=threads))

    def _residuals_of(self, R):
        if not np.all(np.abs(R) > 0):
            raise _Unusable("the model gives R = 0, where log R cannot be fitted")
        log_amplitude = np.log(np.abs(R)).astype(np.float64)
        # The phase's difference wrapped into (−π, π], so that a lag beyond π
        # is not taken for one less a turn.
        phase = -np.angle(R.astype(np.complex128))
        dphase = np.angle(np.exp(1j * (phase - self.phase)))
        return np.concatenate([log_amplitude - self.log_amplitude, dphase]) * self.weight

    def residuals(self, trial, threads):
        return self._residuals_of(self._model(trial.stack, threads))

    def derivatives(self, trial, threads):
        R, J = _compute.jacobian_fd(trial.stack, self.rho, self.frequency, with_value=True,
                                              threads=threads)
        log_derivative = J / np.asarray(R, dtype=np.complex128)[:, None, None]
        return np.concatenate([log_derivative.real, -log_derivative.imag]) * self.weight[:, None, None], {}

    def fitted(self, trial, threads):
        R = self._model(trial.stack, threads).astype(np.complex128)
        return np.abs(R).reshape(self.shape), -np.angle(R).reshape(self.shape)


def _uniform_grid(times, name):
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

    the integral as the sum over τ_k on the grid's spacing (the model's times
    are t − t_irf, never below 0, where R is 0). scale [counts·mm²] holds the
    photons sent and the detector's area and efficiency.

    t0 moves h, not R: h is shifted in the Fourier domain (scipy.fft), as the
    band-limited interpolation of its samples, so that d/dt0 is exact and
    costs no model evaluation, only transforms. h is padded with zeros on both
    sides so that the shift does not wrap round; t0 stays within that padding.
    A response several bins wide that falls to about 0 at both ends of its
    samples shifts without ringing; one cut off at an end shifts exactly only
    by t0 = 0.
    """

    def __init__(self, rho, counts, t, irf, window, sigma, weights):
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
        if sigma is not None and weights is not None:
            raise ValueError("give sigma or weights, not both")
        if sigma is not None:
            self.weight, self.absolute = 1 / _per_point(sigma, "sigma", count_shape, positive=True), True
        elif weights is not None:
            self.weight, self.absolute = np.sqrt(_per_point(weights, "weights", count_shape, positive=False)), False
        else:
            # Poisson: the variance of a bin is its expected count, taken from
            # the data; an empty bin counts as one.
            self.weight, self.absolute = 1 / np.sqrt(np.maximum(self.counts, 1.0)), True
        self.weight = self.weight[self.mask]
        self.measured = self.counts[self.mask]
        self.size = self.measured.size
        self.distances_in_time = distances.size
        self._response(irf)

    def _window(self, window):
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

    def _response(self, irf):
        from scipy import fft
        if irf is None:
            # No response given: a delta at t = 0, i.e. the counts are R
            # itself at the bin times.
            self.h_times = None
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
        padding = max(values.size // 8, 4)
        h = np.concatenate([np.zeros(padding), values / (values.sum() * self.step), np.zeros(padding)])
        self.h_length = fft.next_fast_len(h.size, real=True)
        h = np.concatenate([h, np.zeros(self.h_length - h.size)])
        self.h_spectrum = fft.rfft(h)
        self.h_frequency = fft.rfftfreq(self.h_length, self.step)
        self.h_times = times[0] - padding * self.step
        self.t0_limit = (padding - 1) * self.step
        # The model's times: τ = t_j − (h's time i), from the first above 0 to
        # the last that a fitted bin needs.
        offset = self.t[0] - self.h_times
        last = int(np.max(np.flatnonzero(self.mask.any(axis=0))))
        first = int(math.floor(-offset / self.step)) + 1
        self.k = np.arange(first, last + 1)
        tau = offset + self.k * self.step
        if tau[0] <= 1e-9 * self.step:
            self.k, tau = self.k[1:], tau[1:]
        self.tau = tau

    def _shifted_response(self, t0):
        from scipy import fft
        turn = np.exp(-2j * np.pi * self.h_frequency * t0)
        h = fft.irfft(self.h_spectrum * turn, self.h_length)
        dh = fft.irfft(self.h_spectrum * turn * (-2j * np.pi * self.h_frequency), self.h_length)
        return h, dh

    def _convolve(self, values, h):
        """Δt² Σ h_i R_{j−i} at the bins of t, for values (distances, τ, ...)."""
        from scipy.signal import fftconvolve
        h = h.reshape((1, -1) + (1,) * (values.ndim - 2))
        full = fftconvolve(values, h, axes=1)
        # full[q] belongs to the bin j = q + k[0].
        rows = np.arange(self.t.size) - self.k[0]
        inside = (rows >= 0) & (rows < full.shape[1])
        out = np.zeros((values.shape[0], self.t.size) + values.shape[2:])
        out[:, inside] = full[:, rows[inside]]
        return out * self.step**2

    def curve(self, R, trial):
        """Counts per bin from R(rho, τ) (or its derivatives along axis 1)."""
        if self.h_times is None:
            return R * self.step
        h, _ = self._shifted_response(trial.t0)
        return self._convolve(R, h)

    def _model_times(self):
        return self.tau if self.h_times is not None else self.t

    def _R(self, stack, threads):
        tau = self._model_times()
        R = np.zeros((self.rho.size, tau.size))
        positive = tau > 0
        R[:, positive] = _compute.reflectance_td(stack, self.rho, tau[positive], threads=threads)
        # least_squares asks for the Jacobian where it has just asked for the
        # residuals; the curve is kept so that it is not computed twice.
        self._last = (stack.tobytes(), R)
        return R

    def _counts(self, trial, R):
        return self.curve(R, trial) * trial.scale[:, None]

    def residuals(self, trial, threads):
        model = self._counts(trial, self._R(trial.stack, threads))
        return (model[self.mask] - self.measured) * self.weight

    def derivatives(self, trial, threads, layers_free=True):
        tau = self._model_times()
        positive = tau > 0
        N = trial.stack.shape[0]
        R = np.zeros((self.rho.size, tau.size))
        J = np.zeros((self.rho.size, tau.size, N, 4))
        last = getattr(self, "_last", None)
        if layers_free and last is not None and last[0] == trial.stack.tobytes():
            R = last[1]
            J[:, positive] = _compute.jacobian_td(trial.stack, self.rho, tau[positive], threads=threads)
        elif layers_free:
            R[:, positive], J[:, positive] = _compute.jacobian_td(trial.stack, self.rho, tau[positive],
                                                                   with_value=True, threads=threads)
        else:
            # Only the scale and t0 free: their derivatives come from R alone.
            R = self._R(trial.stack, threads)
        unscaled = self.curve(R, trial)
        layers = self.curve(J.reshape(J.shape[:2] + (4 * N,)), trial).reshape(unscaled.shape + (N, 4))
        layers = layers * trial.scale[:, None, None, None]
        weight = self.weight[:, None, None]
        extras = {"scale": (unscaled[self.mask] * self.weight, self._distance_of_values())}
        if self.h_times is not None:
            _, dh = self._shifted_response(trial.t0)
            extras["t0"] = (self._convolve(R, dh) * trial.scale[:, None])[self.mask] * self.weight
        return layers[self.mask] * weight, extras

    def _distance_of_values(self):
        return np.broadcast_to(np.arange(self.rho.size)[:, None], self.counts.shape)[self.mask]

    def fitted(self, trial, threads):
        return self._counts(trial, self._R(trial.stack, threads))

    def unit_curve(self, stack, threads):
        """The counts for scale 1 and t0 0, for a first guess of the scale."""
        return self.curve(self._R(stack, threads), _Trial(stack, None, 0.0))


class _Unusable(Exception):
    """A trial point where the model gives no usable value."""


def _free_names(free, layer_count, time_distances):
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


def _bounds(names, bounds, t0_limit):
    bounds = dict(bounds or {})
    unknown = sorted(set(bounds) - set(names))
    if unknown:
        raise ValueError(f"bounds names parameters that are not free: {', '.join(map(str, unknown))}")
    lower, upper = [], []
    for name in names:
        if name == "t0":
            default = (-t0_limit, t0_limit)
        elif name.startswith("scale"):
            default = _DEFAULT_BOUNDS["scale"]
        else:
            default = _DEFAULT_BOUNDS[_NAME.fullmatch(name).group(1)]
        lo, hi = bounds.get(name, default)
        if not lo < hi:
            raise ValueError(f"bounds of {name}: {lo} is not below {hi}")
        lower.append(float(lo))
        upper.append(float(hi))
    return np.array(lower), np.array(upper)


def _covariance(jac, residuals, absolute):
    # As scipy's curve_fit: the pseudo-inverse of J^T J, dropping directions
    # the data do not constrain; scaled by the residual variance unless the
    # weights are the inverse standard errors themselves.
    _, s, vt = np.linalg.svd(jac, full_matrices=False)
    keep = s > np.finfo(float).eps * max(jac.shape) * (s[0] if s.size else 0.0)
    s, vt = s[keep], vt[:keep.sum()]
    covariance = (vt.T / s**2) @ vt
    if not absolute:
        dof = jac.shape[0] - jac.shape[1]
        covariance = covariance * (residuals @ residuals / dof if dof > 0 else math.inf)
    return covariance


def _first_scales(measurements, stack, scale, names, threads):
    """The time domain's scale per distance at the start: as given, or the
    weighted least-squares amplitude of the starting stack's curve."""
    distances = sum(m.distances_in_time for m in measurements)
    if scale is not None:
        values = np.broadcast_to(np.asarray(scale, dtype=np.float64), (distances,)).copy()
        if not np.all(np.isfinite(values) & (values > 0)):
            raise ValueError(f"scale must be finite and positive, not {scale}")
        return values
    free_scales = [name for name in names if name.startswith("scale")]
    if not free_scales or ("scale" not in free_scales and len(free_scales) < distances):
        raise ValueError("time-resolved counts need scale= (counts·mm² per unit of R) for every distance whose "
                         "scale is not free; free 'scale' or 'scale1'.. to fit it")
    products, squares = [], []
    for m in measurements:
        if m.distances_in_time:
            unit = m.unit_curve(stack, threads)
            weight = np.zeros(unit.shape)
            weight[m.mask] = m.weight**2
            products.append(np.sum(weight * unit * np.where(m.mask, m.counts, 0.0), axis=1))
            squares.append(np.sum(weight * unit**2, axis=1))
    products, squares = np.concatenate(products), np.concatenate(squares)
    if "scale" in free_scales:
        return np.full(distances, products.sum() / squares.sum())
    return products / squares


def fit(rho, measured, layers, free, *, sigma=None, weights=None, bounds=None, threads=None, frequency=None,
        t=None, irf=None, window=None, fx=None, scale=None, t0=0.0, **options):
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
      1 % of the peak on the rising edge to 1 % on the tail. scale and t0:
      the fixed values of the extras that are not free, or the starting
      values of those that are (scale None: the best amplitude of the
      starting stack's curve; t0 0). t0 moves the response by a shift in
      the Fourier domain, exact in its derivative, for which the response
      should fall to about 0 at both ends of its samples.
    - fx [1/mm] with rho=None: the spatial-frequency domain, measured R(fx)
      > 0, fitted as log R like the steady state.

    Several measurements in one fit: fit(None, [Measurement(...), ...],
    layers, free, ...), each Measurement taking the data and keywords above.

    The standard errors come from the exact Jacobian as such when the weights
    are inverse standard errors (sigma given, or Poisson counts), else scaled
    by the residual variance. bounds: {name: (low, high)} instead of the
    physical defaults (musp, thickness > 0, mua >= 0, 1 <= n <= 3, scale >= 0,
    |t0| within the response's padding). Further keywords go to
    scipy.optimize.least_squares (default x_scale="jac", tolerances of 1e-12
    and the model's exact Jacobian; jac="2-point" differences instead).

    Returns a FitResult; raises ValueError for data, names or bounds that
    cannot be fitted, and RunError when the model refuses the starting stack.
    """
    from scipy.optimize import least_squares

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
    time_distances = sum(m.distances_in_time for m in measurements)
    names, positions = _free_names(free, len(stack), time_distances)
    layer_names = [name for name in names if _NAME.fullmatch(name)]
    size = sum(m.size for m in measurements)
    if size < len(names):
        raise ValueError(f"{size} data points cannot determine {len(names)} free parameters")
    t0_limit = min((m.t0_limit for m in measurements if getattr(m, "h_times", None) is not None), default=math.inf)
    t0 = float(t0)
    if not math.isfinite(t0):
        raise ValueError(f"t0 must be finite, not {t0}")
    lower, upper = _bounds(names, bounds, t0_limit)
    rows = [row for row, _ in positions]
    columns = [column for _, column in positions]
    _inputs.thread_count(threads)
    thread_count = threads
    scales = _first_scales(measurements, stack, scale, names, thread_count) if time_distances else np.zeros(0)

    def trial(x):
        values = dict(zip(names, x))
        trial_stack = stack.copy()
        trial_stack[rows, columns] = [values[name] for name in layer_names]
        trial_scales = scales.copy()
        if "scale" in values:
            trial_scales[:] = values["scale"]
        for name in names:
            if name.startswith("scale") and name != "scale":
                trial_scales[int(name[5:]) - 1] = values[name]
        return _Trial(trial_stack, trial_scales, values.get("t0", t0))

    def parts(point):
        start = 0
        for m in measurements:
            part = _Trial(point.stack, point.scale[start:start + m.distances_in_time], point.t0)
            start += m.distances_in_time
            yield m, part

    def residuals(x, strict=False):
        point = trial(x)
        try:
            return np.concatenate([m.residuals(part, thread_count) for m, part in parts(point)])
        except (RunError, _Unusable) as error:
            if strict:
                if isinstance(error, _Unusable):
                    raise ValueError(f"{error} at the starting values") from None
                raise
            return np.full(size, _PENALTY)

    def differences(x):
        base = residuals(x)
        columns = []
        for i in range(len(names)):
            step = 1e-6 * max(abs(x[i]), 1e-3 if names[i] != "t0" else 1e-2)
            moved = x.copy()
            moved[i] = x[i] + step if x[i] + step <= upper[i] else x[i] - step
            columns.append((residuals(moved) - base) / (moved[i] - x[i]))
        return np.stack(columns, axis=1)

    def jacobian(x):
        point = trial(x)
        blocks = []
        time_start = 0
        for m, part in parts(point):
            try:
                if isinstance(m, _TimeResolved):
                    layer_part, extras = m.derivatives(part, thread_count, layers_free=bool(layer_names))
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
    solution = least_squares(residuals, x0, bounds=(lower, upper), **settings)
    covariance = _covariance(solution.jac, solution.fun, absolute=all(m.absolute for m in measurements))
    standard_errors = np.sqrt(np.diag(covariance))
    with np.errstate(invalid="ignore", divide="ignore"):
        correlation = covariance / np.outer(standard_errors, standard_errors)
    dof = size - len(names)
    end = trial(solution.x)
    fitted = [m.fitted(part, thread_count) for m, part in parts(end)]
    return FitResult(layers=end.stack.astype(np.float64),
                     values={name: float(x) for name, x in zip(names, solution.x)},
                     errors={name: float(e) for name, e in zip(names, standard_errors)},
                     residuals=solution.fun, success=bool(solution.success), message=solution.message,
                     covariance=covariance, nfev=int(solution.nfev), njev=int(solution.njev or 0),
                     correlation=correlation,
                     chi2_reduced=float(solution.fun @ solution.fun / dof) if dof > 0 else math.nan,
                     fitted=fitted[0] if single else fitted,
                     scale=end.scale if time_distances else None,
                     t0=end.t0 if time_distances else None)
