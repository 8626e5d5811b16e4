"""STAND-IN for the exact Jacobians of the model, until the library has them.

Same names, arguments and shapes as nlayered.jacobian, jacobian_fd,
jacobian_td and jacobian_sfd (columns per layer: musp, mua, n, thickness), but
by forward differences of the value functions, so each costs 4N + 1 model
evaluations instead of about one. _fit takes the library's own function where
it exists and this one only where it does not; delete this file and the one
import in _fit.py once the exact ones are in.
"""

import numpy as np

from . import _compute, _inputs

# Forward differences, one evaluation per column: the fit needs the
# Jacobian for its steps and its standard errors, where a relative error of
# 1e-4 does not show. The step is relative, with a floor for mua = 0.
_STEP = 1e-5


def _differences(layers, value):
    stack = _inputs.stack(layers)
    base = value(stack)
    J = np.empty(np.shape(base) + stack.shape, dtype=base.dtype)
    for layer in range(stack.shape[0]):
        for column in range(4):
            x = stack[layer, column]
            h = _STEP * max(abs(x), 1e-2)
            up = stack.copy()
            up[layer, column] = x + h
            J[..., layer, column] = (value(up) - base) / (up[layer, column] - x)
    return base, J


def _finish(result, with_value):
    return result if with_value else result[1]


def jacobian(layers, rho, *, with_value=False, threads=None):
    rho = np.atleast_1d(np.asarray(rho, dtype=np.float64))
    return _finish(_differences(layers, lambda s: _compute.reflectance(s, rho, threads=threads)), with_value)


def jacobian_fd(layers, rho, frequency, *, with_value=False, threads=None):
    return _finish(_differences(layers, lambda s: np.asarray(
        _compute.reflectance_fd(s, rho, frequency, threads=threads))), with_value)


def jacobian_td(layers, rho, t, *, with_value=False, threads=None):
    rho = np.atleast_1d(np.asarray(rho, dtype=np.float64))
    t = np.atleast_1d(np.asarray(t, dtype=np.float64))
    return _finish(_differences(layers, lambda s: _compute.reflectance_td(s, rho, t, threads=threads)),
                   with_value)


def jacobian_sfd(layers, fx, *, with_value=False):
    fx = np.atleast_1d(np.asarray(fx, dtype=np.float64))
    return _finish(_differences(layers, lambda s: _compute.reflectance_sfd(s, fx)), with_value)
