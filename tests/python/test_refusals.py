"""One value the model cannot vouch for costs no other: the three ways a
caller takes it, in every domain that refuses, and the time domain's warning
for times that miss the curve."""

import warnings

import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

# At 1000 MHz nothing vouches for 3000 mm (|R| there is 1e-300 of the curve's
# start); 10 and 20 mm are ordinary.
RHO = [10.0, 3000.0, 20.0]
F = 1000.0


def _alone(rho):
    return nlayered.reflectance_fd(TWO_LAYER, [rho], F)[0]


@pytest.mark.parametrize("call, refused_shape", [
    (lambda **kw: nlayered.reflectance_fd(TWO_LAYER, RHO, F, **kw), ()),
    (lambda **kw: nlayered.jacobian_fd(TWO_LAYER, RHO, F, **kw), (2, 4)),
])
def test_warn_raise_and_return(call, refused_shape):
    with pytest.warns(RuntimeWarning, match=r"1 value could not be vouched for and is NaN; the first at \[1\]"):
        values = call()
    assert np.isnan(values[1]).all()
    assert np.isfinite(values[[0, 2]]).all()

    with pytest.raises(nlayered.RunError) as raised:
        call(errors="raise")
    assert "3000 mm" in str(raised.value) and "3000 mm" in raised.value.german

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kept, refused = call(errors="return")
    np.testing.assert_array_equal(kept, values)
    assert [index for index, _ in refused] == [(1,)]
    assert "3000 mm" in refused[0][1]
    assert kept[1].shape == refused_shape


def test_kept_values_are_those_of_the_distance_alone():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        R = nlayered.reflectance_fd(TWO_LAYER, RHO, F)
    assert R[0] == _alone(10.0) and R[2] == _alone(20.0)


def test_broadcast_shapes_locate_the_refused_value():
    rho = np.array([[10.0, 3000.0], [20.0, 30.0]])
    R, refused = nlayered.reflectance_fd(TWO_LAYER, rho, [100.0, F], errors="return")
    assert [index for index, _ in refused] == [(0, 1)]
    assert np.isnan(R[0, 1]) and np.isfinite(R[1]).all() and np.isfinite(R[0, 0])
    R2, J, refused = nlayered.jacobian_fd(TWO_LAYER, rho, [100.0, F], with_value=True, errors="return")
    np.testing.assert_array_equal(R2, R)
    assert [index for index, _ in refused] == [(0, 1)]
    assert np.isnan(J[0, 1]).all() and np.isfinite(J[1]).all()


def test_errors_are_checked_and_sweeps_old_name_still_works():
    with pytest.raises(ValueError, match="errors must be one of 'warn', 'raise', 'return'"):
        nlayered.reflectance(TWO_LAYER, [5.0], errors="ignore")
    with pytest.warns(RuntimeWarning, match="rows failed"):
        R = nlayered.sweep([TWO_LAYER, [(0.0, 0.01, 1.4, 5.0)]], [5.0], errors="nan")
    assert np.isnan(R[1]).all()


def test_nothing_changes_where_nothing_is_refused():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        R, refused = nlayered.reflectance(TWO_LAYER, [5.0, 10.0], errors="return")
    assert refused == []
    np.testing.assert_array_equal(R, nlayered.reflectance(TWO_LAYER, [5.0, 10.0]))


def test_times_that_miss_the_curve_warn_of_the_unit():
    # Picoseconds taken for nanoseconds: the pulse has long died away.
    with pytest.warns(UserWarning, match="below 1e-12 of its peak .* t is in ns"):
        nlayered.reflectance_td(TWO_LAYER, 10.0, [100.0, 200.0, 500.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        nlayered.reflectance_td(TWO_LAYER, 10.0, [0.1, 0.5, 1.0])
