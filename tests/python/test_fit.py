import os
import subprocess
import sys
import warnings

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


def counts_at_20_mm(step=0.02, peak=1e5):
    """Expected counts of the two-layer example at 20 mm without a response,
    and their scale: R at the bins' times."""
    t = np.arange(1, int(3.0 / step)) * step
    R = nlayered.reflectance_td(TWO_LAYER, 20.0, t)
    scale = peak / (R.max() * step)
    return t, scale * R * step, scale


def test_standard_errors_hold_with_the_scale_free():
    # The scale (about 5e11 counts·mm²) beside absorptions of 0.01/mm: its
    # direction in the Jacobian is some 1e-14 of theirs, and errors that come
    # from the Jacobian as it stands lose it and are many times too small.
    # Ten Poisson histograms: every value within three standard errors of the
    # truth, and no warning for a fit that describes its data.
    t, expected, scale = counts_at_20_mm()
    truth = {"mua1": 0.01, "mua2": 0.02, "scale": scale}
    rng = np.random.default_rng(2024)
    for _ in range(10):
        with warnings.catch_warnings():
            warnings.simplefilter("error", nlayered._fit.FitWarning)
            result = nlayered.fit(20.0, rng.poisson(expected), TWO_LAYER, list(truth), t=t, window=0.3, threads=1)
        for name, value in truth.items():
            assert abs(result.values[name] - value) < 3 * result.errors[name], (name, result.values, result.errors)
        assert 0 < result.errors["scale"] < 0.05 * scale


def test_what_the_data_do_not_determine_is_said_and_gets_infinite_errors():
    # Two histograms, one scale each, and the window leaves out the second:
    # nothing fixes scale2.
    t, expected, scale = counts_at_20_mm(step=0.05)
    counts = np.stack([expected, expected])
    window = np.stack([expected > 0.3 * expected.max(), np.zeros(t.size, dtype=bool)])
    with pytest.warns(nlayered._fit.FitWarning, match="the data do not determine scale2"):
        result = nlayered.fit([20.0, 20.0], counts, TWO_LAYER, ["mua1", "scale1", "scale2"], t=t, window=window,
                              threads=1)
    assert result.errors["scale2"] == np.inf and "do not determine scale2" in result.message
    assert np.isfinite(result.errors["mua1"]) and result.values["scale1"] == pytest.approx(scale, rel=1e-8)
    assert np.isnan(result.correlation[0, 2]) and result.correlation[0, 0] == 1


def test_a_fit_far_outside_the_noise_warns_of_the_units():
    # Distances given in cm: the stack cannot describe the curve, whatever
    # its absorptions.
    rng = np.random.default_rng(5)
    measured = nlayered.reflectance(TWO_LAYER, RHO) * (1 + 0.01 * rng.standard_normal(RHO.size))
    with pytest.warns(nlayered._fit.FitWarning, match="t in ns, rho in mm, frequency in MHz"):
        result = nlayered.fit(RHO / 10, measured, TWO_LAYER, ["mua1", "mua2"], sigma=0.01 * measured)
    assert result.chi2_reduced > 3 and "does not describe the data" in result.message


def test_counts_on_another_time_scale_are_refused():
    # Times in ps: the model has no light at thousands of ns.
    t, expected, _ = counts_at_20_mm(step=0.05)
    with pytest.raises(ValueError, match="no light into the fitted bins at 20 mm.*t in ns"):
        nlayered.fit(20.0, np.round(expected), TWO_LAYER, ["mua1", "scale"], t=t * 1000, window=0.3)


def test_fits_run_without_docstrings():
    # python -OO drops the docstrings; nothing of the fit may need them.
    script = ("import numpy, nlayered; rho = numpy.linspace(5, 25, 6); "
              "layers = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]; "
              "r = nlayered.fit(rho, nlayered.reflectance(layers, rho), layers, ['mua1']); "
              "t = numpy.arange(1, 30) * 0.05; c = 1e9 * 0.05 * nlayered.reflectance_td(layers, 20.0, t); "
              "s = nlayered.fit(20.0, c, layers, ['mua1', 'scale'], t=t, window=0.3, threads=1); "
              "print(r.success, s.success, nlayered.fit.__doc__)")
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    imported = subprocess.run([sys.executable, "-OO", "-c", "import nlayered"], capture_output=True, text=True,
                              env=environment, timeout=60)
    if imported.returncode:
        pytest.skip(f"the package itself does not import without docstrings: {imported.stderr.splitlines()[-1]}")
    run = subprocess.run([sys.executable, "-OO", "-c", script], check=True, capture_output=True, text=True,
                         env=environment, timeout=120)
    assert run.stdout.split() == ["True", "True", "None"]
