import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

RHO = np.linspace(2.0, 25.0, 20)
FREE = ["mua1", "musp1", "mua2", "musp2"]
TRUE = {"musp1": 1.0, "mua1": 0.01, "musp2": 1.2, "mua2": 0.02}


def start_30_percent_off():
    # Two values too high, two too low.
    return [(1.0 * 1.3, 0.01 * 0.7, 1.4, 5.0), (1.2 * 0.7, 0.02 * 1.3, 1.4, 20.0)]


def test_a_noiseless_curve_gives_back_its_stack():
    result = nlayered.fit(RHO, nlayered.reflectance(TWO_LAYER, RHO), start_30_percent_off(), FREE)
    assert result.success
    for name in FREE:
        assert abs(result.values[name] / TRUE[name] - 1) < 1e-6, (name, result.values[name])
    assert np.allclose(result.layers, TWO_LAYER, rtol=1e-6, atol=0)
    assert result.layers.shape == (2, 4) and result.layers.dtype == np.float64
    assert np.max(np.abs(result.residuals)) < 1e-9


def test_one_percent_noise_stays_within_three_standard_errors():
    rng = np.random.default_rng(12)
    exact = nlayered.reflectance(TWO_LAYER, RHO)
    measured = exact * (1 + 0.01 * rng.standard_normal(RHO.size))
    for weighting in ({"sigma": 0.01 * measured}, {}):
        result = nlayered.fit(RHO, measured, start_30_percent_off(), FREE, **weighting)
        assert result.success
        for name in FREE:
            error = result.errors[name]
            assert 0 < error < 0.5 * TRUE[name], (name, error)
            assert abs(result.values[name] - TRUE[name]) < 3 * error, (name, result.values[name], error)


def test_fixed_parameters_stay_and_bounds_hold():
    curve = nlayered.reflectance(TWO_LAYER, RHO)
    start = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.03, 1.4, 20.0)]
    result = nlayered.fit(RHO, curve, start, "mua2", bounds={"mua2": (0.025, 0.05)})
    assert result.values["mua2"] == pytest.approx(0.025, rel=1e-12)  # the true 0.02 lies below the bound
    assert np.array_equal(np.delete(result.layers.ravel(), 5), np.delete(np.ravel(start), 5))
