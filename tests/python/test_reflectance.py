import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

RHO = np.arange(1.0, 30.5, 0.5)

LAYER_FORMS = {
    "tuples": TWO_LAYER,
    "lists": [list(layer) for layer in TWO_LAYER],
    "float64 array": np.array(TWO_LAYER),
    "float32 thicknesses": [(1.0, 0.01, 1.4, np.float32(5)), (1.2, 0.02, 1.4, np.float32(20))],
    "integers where whole": [(1, 0.01, 1.4, 5), (1.2, 0.02, 1.4, 20)],
    "dicts": [dict(musp=1.0, mua=0.01, n=1.4, thickness=5.0), dict(thickness=20, n=1.4, mua=0.02, musp=1.2)],
    "dict and tuple": [dict(musp=1.0, mua=0.01, n=1.4, thickness=5.0), (1.2, 0.02, 1.4, 20.0)],
    "longdouble array": np.array([["1.0", "0.01", "1.4", "5"], ["1.2", "0.02", "1.4", "20"]], dtype=np.longdouble),
    "generator": (layer for layer in TWO_LAYER),
}


@pytest.mark.parametrize("form", LAYER_FORMS, ids=str)
def test_every_form_of_a_stack_gives_the_same_values(form):
    expected = nlayered.reflectance(TWO_LAYER, RHO, dtype=np.longdouble)
    assert np.array_equal(nlayered.reflectance(LAYER_FORMS[form], RHO, dtype=np.longdouble), expected)


def test_result_takes_the_shape_and_dtype_asked_for():
    flat = nlayered.reflectance(TWO_LAYER, RHO)
    assert flat.dtype == np.float64 and flat.shape == RHO.shape
    assert np.all(flat > 0) and np.all(np.diff(flat) < 0)
    square = nlayered.reflectance(TWO_LAYER, RHO[:58].reshape(2, 29))
    assert square.shape == (2, 29) and np.array_equal(square.ravel(), flat[:58])
    scalar = nlayered.reflectance(TWO_LAYER, 5.0)
    assert isinstance(scalar, np.float64) and scalar == flat[8]
    extended = nlayered.reflectance(TWO_LAYER, 5.0, dtype=np.longdouble)
    assert isinstance(extended, np.longdouble) and np.float64(extended) == scalar
    assert nlayered.reflectance(TWO_LAYER, []).shape == (0,)


def test_one_thread_gives_what_all_cores_give():
    assert np.array_equal(nlayered.reflectance(TWO_LAYER, RHO, threads=1, dtype=np.longdouble),
                          nlayered.reflectance(TWO_LAYER, RHO, dtype=np.longdouble))


def test_a_long_call_in_blocks_gives_each_distance_its_own_value():
    rho = np.linspace(0.0, 30.0, 70_001)
    R = nlayered.reflectance(TWO_LAYER, rho, dtype=np.longdouble)
    around = slice(65_530, 65_540)  # across the first block's end
    assert np.array_equal(R[around], nlayered.reflectance(TWO_LAYER, rho[around], dtype=np.longdouble))
    assert np.array_equal(R[-3:], nlayered.reflectance(TWO_LAYER, rho[-3:], dtype=np.longdouble))
