"""The exact derivatives from Python: the agreed names and shapes, the values
they come with, differences of the longdouble values, and the refusal of
what is no distance, frequency or time."""

import numpy as np
import pytest

import nlayered

TWO_LAYER = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.33, 20.0)]


def test_shapes_values_and_dtypes():
    rho = np.array([2.0, 5.0, 10.0])
    J = nlayered.jacobian(TWO_LAYER, rho)
    assert J.shape == (3, 2, 4) and J.dtype == np.float64
    R, J2 = nlayered.jacobian(TWO_LAYER, rho, with_value=True)
    np.testing.assert_array_equal(R, nlayered.reflectance(TWO_LAYER, rho))
    np.testing.assert_array_equal(J, J2)

    frequency = np.array([0.0, 100.0])
    R_fd, J_fd = nlayered.jacobian_fd(TWO_LAYER, rho[:, None], frequency, with_value=True)
    assert J_fd.shape == (3, 2, 2, 4) and J_fd.dtype == np.complex128
    np.testing.assert_array_equal(R_fd, nlayered.reflectance_fd(TWO_LAYER, rho[:, None], frequency))
    # Zero frequency is the steady state's.
    np.testing.assert_array_equal(J_fd[:, 0].real, J)

    fx = [0.0, 0.05, 0.2]
    R_sfd, J_sfd = nlayered.jacobian_sfd(TWO_LAYER, fx, with_value=True)
    assert J_sfd.shape == (3, 2, 4)
    np.testing.assert_array_equal(R_sfd, nlayered.reflectance_sfd(TWO_LAYER, fx))

    t = [0.5, 2.0]
    R_td, J_td = nlayered.jacobian_td(TWO_LAYER, [10.0], t, with_value=True)
    assert J_td.shape == (1, 2, 2, 4) and J_td.dtype == np.float64
    np.testing.assert_array_equal(R_td, nlayered.reflectance_td(TWO_LAYER, [10.0], t))
    # More absorption, less light, at every time.
    assert (J_td[..., 1] < 0).all()


def test_a_fits_columns_with_their_value_from_one_inversion():
    # What the time-domain fit takes at each point: R and the free columns
    # from one inversion, each within what it promises of the functions' own
    # values, the other columns NaN.
    from nlayered import _compute
    t = np.array([0.0, 0.1, 0.5, 1.0, 2.0])
    wanted = np.zeros((2, 4), dtype=bool)
    wanted[0, 1] = wanted[1, 1] = wanted[1, 0] = True
    R, J, refused = _compute._joint_td(TWO_LAYER, [10.0, 20.0], t, wanted.ravel().tolist())
    assert R.shape == (2, 5) and J.shape == (2, 5, 2, 4) and refused == []
    expected_R = nlayered.reflectance_td(TWO_LAYER, [10.0, 20.0], t)
    expected_J = nlayered.jacobian_td(TWO_LAYER, [10.0, 20.0], t)
    for k in range(2):
        np.testing.assert_allclose(R[k], expected_R[k], rtol=1e-8, atol=1e-12 * expected_R[k].max())
        for column in zip(*np.nonzero(wanted)):
            largest = np.abs(expected_J[k][(slice(None),) + column]).max()
            np.testing.assert_allclose(J[k][(slice(None),) + column], expected_J[k][(slice(None),) + column],
                                       rtol=1e-8, atol=1e-12 * largest)
    assert np.isnan(J[..., ~wanted]).all()


def test_against_differences_of_the_extended_values():
    # The spatial-frequency domain needs no back-transform: its longdouble
    # values differ smoothly down to rounding.
    fx = np.array([0.0, 0.1])
    R, J = nlayered.jacobian_sfd(TWO_LAYER, fx, with_value=True)
    base = np.array(TWO_LAYER, dtype=np.longdouble)
    for layer in range(2):
        for column in range(4):
            h = base[layer, column] * np.longdouble("1e-4")

            def at(step):
                moved = base.copy()
                moved[layer, column] += step
                return nlayered.reflectance_sfd(moved, fx, dtype=np.longdouble)

            coarse = (at(h) - at(-h)) / (2 * h)
            fine = (at(h / 2) - at(-h / 2)) / h
            estimate = (4 * fine - coarse) / 3
            # Within 1e-7 of the derivative, or of R per the parameter's size
            # where the derivative is all but 0 (the last layer's thickness).
            bound = 1e-7 * np.maximum(np.abs(J[:, layer, column]), R / float(base[layer, column]))
            assert (np.abs(J[:, layer, column] - estimate.astype(np.float64)) <= bound).all(), (layer, column)


@pytest.mark.parametrize("call, message", [
    (lambda: nlayered.jacobian(TWO_LAYER, [np.nan]), "rho must be finite"),
    (lambda: nlayered.jacobian_fd(TWO_LAYER, [5.0], -100.0), "frequency must not be negative"),
    (lambda: nlayered.jacobian_td(TWO_LAYER, [5.0], [np.inf]), "t must be finite"),
    (lambda: nlayered.jacobian_sfd(TWO_LAYER, [-0.1]), "fx must not be negative"),
    (lambda: nlayered.jacobian([(1.0, 0.01, 1.4)], [5.0]), "layers"),
])
def test_bad_input_is_a_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_refusals_are_the_models():
    # A stack thinner than the source's depth, as every domain refuses it.
    with pytest.raises(nlayered.RunError, match="source"):
        nlayered.jacobian([(1.0, 0.01, 1.4, 0.5)], [5.0])
