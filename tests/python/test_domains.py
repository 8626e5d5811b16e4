"""The frequency and spatial-frequency domains and the mean time of flight
from Python: shapes, the refusal of what is no frequency or distance, and the
model's own refusals."""

import math

import numpy as np
import pytest

import nlayered

TWO_LAYER = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]


def test_frequency_domain_broadcasts_and_meets_the_steady_state():
    rho = np.array([5.0, 10.0, 20.0])
    R = nlayered.reflectance_fd(TWO_LAYER, rho[:, None], [0.0, 100.0, 1000.0])
    assert R.shape == (3, 3) and R.dtype == np.complex128
    # Zero frequency is the steady state, the run's own values.
    np.testing.assert_array_equal(R[:, 0].real, nlayered.reflectance(TWO_LAYER, rho))
    assert (R[:, 0].imag == 0).all()
    # The amplitude falls and the phase lag grows with the frequency.
    assert (np.abs(R[:, 2]) < np.abs(R[:, 1])).all() and (np.abs(R[:, 1]) < np.abs(R[:, 0])).all()
    assert (-np.angle(R[:, 1]) > 0).all()
    scalar = nlayered.reflectance_fd(TWO_LAYER, 10.0, 100.0)
    assert np.ndim(scalar) == 0 and scalar == R[1, 1]
    extended = nlayered.reflectance_fd(TWO_LAYER, 10.0, 100.0, dtype=np.clongdouble)
    assert extended.dtype == np.clongdouble and complex(extended) == scalar


def test_mean_time_is_the_phase_slope_at_zero_frequency():
    rho = np.array([3.0, 12.0, 25.0])
    t = nlayered.mean_time(TWO_LAYER, rho)
    f = 1e-3  # MHz
    lag = -np.angle(nlayered.reflectance_fd(TWO_LAYER, rho, f))
    np.testing.assert_allclose(lag / (2 * math.pi * f * 1e-3), t, rtol=1e-8)
    # Light seen farther away has travelled longer.
    assert (np.diff(t) > 0).all()


def test_spatial_frequency_domain():
    fx = np.array([0.0, 0.02, 0.1, 0.5])
    R = nlayered.reflectance_sfd(TWO_LAYER, fx)
    assert R.shape == fx.shape and (np.diff(R) < 0).all()
    # The total diffuse reflectance is a fraction of the light that entered.
    assert 0 < R[0] < 1


@pytest.mark.parametrize("call, message", [
    (lambda: nlayered.reflectance_fd(TWO_LAYER, 10, -100), "frequency must not be negative"),
    (lambda: nlayered.reflectance_fd(TWO_LAYER, 10, math.nan), "frequency must be finite"),
    (lambda: nlayered.reflectance_fd(TWO_LAYER, [1, 2], [1, 2, 3]), "broadcast"),
    (lambda: nlayered.reflectance_sfd(TWO_LAYER, [0.1, math.inf]), "fx must be finite"),
    (lambda: nlayered.mean_time(TWO_LAYER, math.nan), "rho must be finite"),
])
def test_what_is_no_frequency_or_distance_is_a_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_the_model_refuses_as_in_the_steady_state():
    # Thinner than the source's depth z0 = 1/(mua + musp) = 0.99 mm.
    too_thin = [(1.0, 0.01, 1.4, 0.5)]
    for call in (lambda: nlayered.reflectance_fd(too_thin, 1.0, 100.0),
                 lambda: nlayered.reflectance_sfd(too_thin, 0.1),
                 lambda: nlayered.mean_time(too_thin, 1.0)):
        with pytest.raises(nlayered.RunError, match="^Die Quelle liegt nicht im Schichtstapel"):
            call()


def test_partial_pathlengths_add_up_to_the_mean_time():
    rho = np.array([5.0, 10.0, 20.0])
    L = nlayered.partial_pathlengths(TWO_LAYER, rho, dtype=np.longdouble)
    assert L.shape == (3, 2) and (L > 0).all()
    t = nlayered.mean_time(TWO_LAYER, rho, dtype=np.longdouble)
    c = np.longdouble("299.792458")
    weighted = (L * np.array([np.longdouble("1.4")] * 2)).sum(axis=1) / c
    np.testing.assert_allclose(weighted.astype(float), t.astype(float), rtol=1e-12)
    assert nlayered.partial_pathlengths(TWO_LAYER, 10.0).shape == (2,)


def test_time_domain_shapes_zero_before_the_pulse_and_its_integral():
    rho = np.array([10.0, 20.0])
    t = np.linspace(-0.5, 6.0, 651)
    R = nlayered.reflectance_td(TWO_LAYER, rho, t)
    assert R.shape == (2, 651)
    assert (R[:, t <= 0] == 0).all() and (R[:, t > 0] >= 0).all()
    # Its integral over time is the steady state (the tail beyond 6 ns holds
    # less than 1e-4 of it for this stack).
    integral = np.trapz(R, t, axis=1)
    np.testing.assert_allclose(integral, nlayered.reflectance(TWO_LAYER, rho), rtol=1e-3)
    with pytest.raises(ValueError, match="t must be finite"):
        nlayered.reflectance_td(TWO_LAYER, 10.0, [0.1, math.nan])


@pytest.mark.parametrize("layers, rho", [
    (TWO_LAYER, 10.0),
    # Indices of their own in every layer (each its own speed of light) and
    # the source below a thin top layer.
    ([(1.0, 0.02, 1.33, 0.5), (1.5, 0.01, 1.5, 3.0), (1.2, 0.02, 1.4, 20.0)], 15.0),
])
def test_the_fourier_transform_of_the_time_resolved_curve_is_the_frequency_domain(layers, rho):
    # Gauss-Legendre panels, fine over the rise and the peak, geometric over
    # the tail, out to where R(t) has fallen below 1e-30 of its peak.
    nodes, weights = np.polynomial.legendre.leggauss(24)
    edges = np.unique(np.concatenate([np.linspace(0.0, 1.0, 21), np.geomspace(1.1, 40.0, 40)]))
    low, high = edges[:-1, None], edges[1:, None]
    t = ((high - low) * (nodes + 1) / 2 + low).ravel().astype(np.longdouble)
    w = ((high - low) * weights / 2).ravel().astype(np.longdouble)
    R = nlayered.reflectance_td(layers, [rho], t, dtype=np.longdouble)[0]
    assert R[-1] < 1e-30 * R.max()
    for MHz in (0.0, 100.0, 800.0):
        omega = 2 * np.longdouble(np.pi) * MHz * np.longdouble("1e-3")
        transform = np.sum(w * R * np.exp(-1j * omega * t))
        expected = nlayered.reflectance_fd(layers, rho, MHz, dtype=np.clongdouble)
        # Each side is vouched for to 1e-8 (the curve) and 1e-9 (the value).
        assert abs(transform - expected) <= 1e-8 * abs(expected), MHz
