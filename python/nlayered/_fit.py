"""Optical properties from a measured R(rho): least squares on log R with
scipy.optimize.least_squares, within physical bounds."""

import math
import re
from dataclasses import dataclass

import numpy as np

from . import _core, _inputs
from ._core import RunError

_NAME = re.compile(r"(musp|mua|n|thickness)([1-9][0-9]*)")

# Lower bounds keep the model away from what it refuses (no scattering, no
# thickness); n stays between air and the densest tissue-like media.
_DEFAULT_BOUNDS = {"musp": (1e-6, math.inf), "mua": (0.0, math.inf), "n": (1.0, 3.0),
                   "thickness": (1e-6, math.inf)}

# What a trial stack that the model refuses, or that gives R <= 0, costs: far
# more than any fit, so the optimiser steps back, yet finite as it requires.
_PENALTY = 1e6


@dataclass(frozen=True, repr=False)
class FitResult:
    """layers: the fitted N×4 array (float64). values and errors: each free
    name's fitted value and its standard error from the Jacobian. residuals:
    the weighted differences of log R at the end. success and message: from
    least_squares. covariance: of the free parameters, in the order of free."""
    layers: np.ndarray
    values: dict
    errors: dict
    residuals: np.ndarray
    success: bool
    message: str
    covariance: np.ndarray
    nfev: int

    def __repr__(self):
        lines = [f"{name} = {value:.6g} ± {self.errors[name]:.2g}" for name, value in self.values.items()]
        return f"FitResult(success={self.success}, {', '.join(lines)})"


def _positions(free, layer_count):
    names = [free] if isinstance(free, str) else list(free)
    if not names:
        raise ValueError("free names no parameter to fit")
    positions = []
    for name in names:
        match = _NAME.fullmatch(name) if isinstance(name, str) else None
        if match is None:
            raise ValueError(f"free parameter {name!r} is not musp, mua, n or thickness followed by a layer "
                             f"number, as in 'mua1' or 'musp2'")
        layer = int(match.group(2))
        if layer > layer_count:
            raise ValueError(f"free parameter {name!r}: the stack has {layer_count} layers")
        positions.append((layer - 1, _inputs.PARAMETERS.index(match.group(1))))
    if len(set(names)) != len(names):
        raise ValueError(f"free names a parameter twice: {names}")
    return names, positions


def _bounds(names, bounds):
    bounds = dict(bounds or {})
    unknown = sorted(set(bounds) - set(names))
    if unknown:
        raise ValueError(f"bounds names parameters that are not free: {', '.join(map(str, unknown))}")
    lower, upper = [], []
    for name in names:
        lo, hi = bounds.get(name, _DEFAULT_BOUNDS[_NAME.fullmatch(name).group(1)])
        if not lo < hi:
            raise ValueError(f"bounds of {name}: {lo} is not below {hi}")
        lower.append(float(lo))
        upper.append(float(hi))
    return np.array(lower), np.array(upper)


def _per_point(values, name, shape, positive):
    array = _inputs.numbers(values, name).astype(np.float64)
    if array.shape != shape:
        raise ValueError(f"{name} must have rho's shape {shape}, not {array.shape}")
    if not np.all(np.isfinite(array)) or not np.all(array > 0 if positive else array >= 0):
        raise ValueError(f"{name} must be finite and {'positive' if positive else 'non-negative'} at every point")
    return array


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


def fit(rho, measured, layers, free, *, sigma=None, weights=None, bounds=None, threads=None, **options):
    """Fits the free parameters of a stack to a measured curve R(rho).

    rho [mm] and measured [1/mm²]: the curve (measured > 0). layers: the stack
    as reflectance() takes it; its values are the starting values of the free
    parameters and the fixed values of the others. free: names such as "mua1",
    "musp2", "thickness1", "n1" (parameter and layer number, top = 1).

    Minimises the sum of squared differences of log R, each divided by the
    relative standard error sigma/measured when sigma (per point, in 1/mm²) is
    given, or multiplied by sqrt(weights) when weights are; the standard errors
    then come from the Jacobian as such (sigma) or scaled by the residual
    variance. bounds: {name: (low, high)} instead of the physical defaults
    (musp, thickness > 0, mua >= 0, 1 <= n <= 3). Further keywords go to
    scipy.optimize.least_squares (default x_scale="jac" and tolerances of
    1e-12).
    """
    from scipy.optimize import least_squares

    stack = _inputs.stack(layers)
    names, positions = _positions(free, len(stack))
    distances, shape = _inputs.distances(rho)
    if len(shape) != 1:
        raise ValueError(f"rho must be a 1-D array of distances, not an array of shape {shape}")
    if distances.size < len(names):
        raise ValueError(f"{distances.size} distances cannot determine {len(names)} free parameters")
    measured = _per_point(measured, "measured", shape, positive=True)
    if sigma is not None and weights is not None:
        raise ValueError("give sigma or weights, not both")
    if sigma is not None:
        scale = measured / _per_point(sigma, "sigma", shape, positive=True)
    elif weights is not None:
        scale = np.sqrt(_per_point(weights, "weights", shape, positive=False))
    else:
        scale = np.ones(shape)
    lower, upper = _bounds(names, bounds)
    rows, columns = zip(*positions)
    rows, columns = list(rows), list(columns)
    x0 = stack[rows, columns].astype(np.float64)
    outside = [name for name, x, lo, hi in zip(names, x0, lower, upper) if not lo <= x <= hi]
    if outside:
        raise ValueError(f"the starting value of {outside[0]} lies outside its bounds")
    thread_count = _inputs.thread_count(threads)
    log_measured = np.log(measured.astype(np.longdouble))
    scale_extended = scale.astype(np.longdouble)

    def trial(x):
        trial_stack = stack.copy()
        trial_stack[rows, columns] = x
        return trial_stack

    def residuals(x, strict=False):
        try:
            R = _core.reflectance(trial(x), distances, thread_count)
        except RunError:
            if strict:
                raise
            return np.full(distances.size, _PENALTY)
        if not np.all(R > 0):
            if strict:
                raise ValueError("the model gives R <= 0 at the starting values, where log R cannot be fitted")
            return np.full(distances.size, _PENALTY)
        # The difference in extended precision, so that a curve the model
        # reproduces exactly leaves residuals of 0.
        return ((np.log(R) - log_measured) * scale_extended).astype(np.float64)

    residuals(x0, strict=True)
    settings = {"x_scale": "jac", "xtol": 1e-12, "ftol": 1e-12, "gtol": 1e-12}
    settings.update(options)
    solution = least_squares(residuals, x0, bounds=(lower, upper), **settings)
    covariance = _covariance(solution.jac, solution.fun, absolute=sigma is not None)
    standard_errors = np.sqrt(np.diag(covariance))
    fitted = trial(solution.x).astype(np.float64)
    return FitResult(layers=fitted,
                     values={name: float(x) for name, x in zip(names, solution.x)},
                     errors={name: float(e) for name, e in zip(names, standard_errors)},
                     residuals=solution.fun, success=bool(solution.success), message=solution.message,
                     covariance=covariance, nfev=int(solution.nfev))
