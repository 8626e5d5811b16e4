# fit in the frequency, time-resolved and spatial-frequency domains, and
# several domains joined: synthetic data of a known stack, made here without
# the fit's own code (numpy.convolve for the instrument response, the shift
# as the analytic response sampled at t − t0), must give the stack back.

import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

TRUE = {"musp1": 1.0, "mua1": 0.01, "musp2": 1.2, "mua2": 0.02}
START = [(1.1, 0.011, 1.4, 5.0), (1.1, 0.018, 1.4, 20.0)]


def gaussian(t, centre, width):
    return np.exp(-0.5 * ((t - centre) / width) ** 2)


def histograms(rho, t, response, scale):
    """Counts per bin: scale · Δt · Σ_k R(τ_k) h(t_j − τ_k) Δt, h of unit area,
    R at the delays 0, Δt, 2Δt, .. (R(0) = 0)."""
    step = t[1] - t[0]
    R = np.zeros((len(rho), t.size))
    R[:, 1:] = nlayered.reflectance_td(TWO_LAYER, rho, np.arange(1, t.size) * step)
    h = response / (response.sum() * step)
    return np.array([scale * step * step * np.convolve(h, curve)[:t.size] for curve in R])


def steady(rho=np.linspace(5.0, 25.0, 6)):
    return nlayered.Measurement(rho, nlayered.reflectance(TWO_LAYER, rho))


def frequency_domain(rho=np.array([10.0, 20.0, 30.0]), frequency=np.array([[100.0], [300.0]])):
    R = nlayered.reflectance_fd(TWO_LAYER, rho, frequency)
    return nlayered.Measurement(rho, (np.abs(R), -np.angle(R)), frequency=frequency)


def spatial_frequency(fx=np.linspace(0.0, 0.3, 8)):
    return nlayered.Measurement(None, nlayered.reflectance_sfd(TWO_LAYER, fx), fx=fx)


@pytest.mark.parametrize("description, measurements", [
    ("steady state", lambda: [steady()]),
    ("amplitude and phase at two frequencies and three distances", lambda: [frequency_domain()]),
    ("spatial frequencies", lambda: [spatial_frequency()]),
    ("steady state and frequency domain joined", lambda: [steady(np.array([8.0, 16.0, 24.0])),
                                                          frequency_domain(np.array([20.0, 30.0]),
                                                                           np.array([200.0]))]),
])
def test_noiseless_data_give_back_the_stack(description, measurements):
    free = list(TRUE)
    result = nlayered.fit(None, measurements(), START, free)
    assert result.success, description
    for name in free:
        assert result.values[name] == pytest.approx(TRUE[name], rel=1e-8), (description, name)
    assert np.allclose(np.diag(result.correlation), 1.0)
    assert result.correlation.shape == (4, 4) and result.chi2_reduced < 1e-12


def test_frequency_domain_weights_amplitude_and_phase_each_by_its_own_error():
    rho, frequency = np.array([15.0, 25.0]), np.array([[100.0], [200.0], [300.0]])
    R = nlayered.reflectance_fd(TWO_LAYER, rho, frequency)
    rng = np.random.default_rng(3)
    amplitude = np.abs(R) * (1 + 0.005 * rng.standard_normal(R.shape))
    phase = -np.angle(R) + 0.002 * rng.standard_normal(R.shape)  # rad
    result = nlayered.fit(rho, (amplitude, phase), START, list(TRUE), frequency=frequency,
                          sigma=(0.005 * amplitude, np.full(R.shape, 0.002)))
    for name, value in TRUE.items():
        assert abs(result.values[name] - value) < 3 * result.errors[name], name
    assert 0.2 < result.chi2_reduced < 3
    fitted_amplitude, fitted_phase = result.fitted
    assert fitted_amplitude.shape == R.shape and np.all(fitted_phase > 0)


def test_the_shift_t0_moves_the_instrument_response_later():
    # Only scale and t0 free: the data were made with the analytic response
    # centred 37 ps later than the sampled one the fit is given.
    t = np.arange(45) * 0.1  # ns
    counts = histograms([20.0], t, gaussian(t, 1.537, 0.25), scale=1e9)
    result = nlayered.fit(20.0, counts, TWO_LAYER, ["scale", "t0"], t=t, irf=gaussian(t, 1.5, 0.25),
                          window=0.01)
    assert result.values["t0"] == pytest.approx(0.037, rel=1e-8)
    assert result.values["scale"] == pytest.approx(1e9, rel=1e-8)
    assert result.fitted.shape == counts.shape and result.t0 == result.values["t0"]


def test_steady_state_and_time_resolved_joined_give_back_the_layers():
    # Steady R at several distances and one histogram, fitted together for
    # both absorptions and the scale from starting values 10 % off. (The
    # response starts cut off at t = 0, fine unshifted; t0 is left out.)
    rho = np.linspace(5.0, 25.0, 5)
    t = np.arange(30) * 0.1  # ns
    response = gaussian(t, 0.5, 0.25)
    counts = histograms([20.0], t, response, scale=1e9)
    result = nlayered.fit(None, [nlayered.Measurement(rho, nlayered.reflectance(TWO_LAYER, rho)),
                                 nlayered.Measurement([20.0], counts, t=t, irf=response, window=0.01)],
                          [(1.0, 0.011, 1.4, 5.0), (1.2, 0.018, 1.4, 20.0)], ["mua1", "mua2", "scale"])
    assert result.success
    for name, value in (("mua1", 0.01), ("mua2", 0.02), ("scale", 1e9)):
        assert result.values[name] == pytest.approx(value, rel=1e-8), name
    assert result.fitted[0].shape == rho.shape and result.fitted[1].shape == counts.shape


T = np.arange(20) * 0.1
COUNTS = np.full((1, 20), 100.0)


def bad(**changes):
    arguments = dict(rho=[20.0], measured=COUNTS, layers=TWO_LAYER, free=["mua1", "scale"], t=T,
                     irf=gaussian(T, 0.5, 0.2))
    arguments.update(changes)
    return arguments


@pytest.mark.parametrize("arguments, message", [
    (bad(free=["mua3"]), "'mua3': the stack has 2 layers"),
    (bad(free=["absorption1"]), "'absorption1' is not musp, mua, n or thickness"),
    (bad(free=["scale2"]), "'scale2': the time-resolved data have 1 distances"),
    (bad(t=None, irf=None, measured=[1e-3], free=["t0"]), "'t0' belongs to time-resolved data"),
    (bad(irf=(np.arange(20) * 0.05, np.ones(20))), "the irf's time step 0.05 ns differs from the step of t, 0.1 ns"),
    (bad(irf=np.ones(19)), "the irf has 19 values for the 20 times of t"),
    (bad(irf=(T, np.ones(19))), "the irf has 19 values for 20 times"),
    (bad(measured=np.where(T == 0.5, np.nan, 100.0)[None]), r"counts must be finite; counts\[0, 5\] is nan"),
    (bad(measured=np.where(T == 0.5, -1.0, 100.0)[None]), r"counts must not be negative; counts\[0, 5\] is -1.0"),
    (bad(irf=np.where(T == 0.5, np.inf, 1.0)), r"the irf must be finite; irf\[5\] is inf"),
    (bad(free=["mua1"]), "time-resolved counts need scale="),
    (bad(window=np.zeros(20, dtype=bool)), "the window leaves no bin to fit"),
    (bad(irf=None, free=["mua1", "scale", "t0"]), "'t0' shifts the instrument response, and there is none"),
    (bad(free=["mua1", "scale", "t0"], bounds={"t0": (-np.inf, 0.1)}), "t0 must stay within the span"),
    (bad(t=np.array([0.0, 0.1, 0.3] + list(np.arange(4, 21) * 0.1))), "t must be evenly spaced"),
    (dict(rho=[10.0], measured=[1e-3], layers=TWO_LAYER, free=["mua1"], frequency=100.0),
     r"measured=\(amplitude, phase\)"),
])
def test_bad_input_says_what_is_wrong(arguments, message):
    with pytest.raises(ValueError, match=message):
        nlayered.fit(arguments.pop("rho"), arguments.pop("measured"), arguments.pop("layers"),
                     arguments.pop("free"), **arguments)


def test_only_the_delays_that_reach_fitted_bins_reach_the_model(monkeypatch):
    # A response recorded over 0.3–0.9 ns, t0 free within ±0.05 ns and the
    # bins from 1.5 to 2.5 ns fitted: the model may be asked only for delays
    # within [1.5 − 0.9 − 0.05, 2.5 − 0.3 + 0.05], one bin more either side
    # for the shift's spread, yet every fitted bin must be its complete sum
    # (the stack comes back to 1e-8). The counts outside the window are
    # wiped: they must not matter.
    step = 0.05
    t = np.arange(80) * step
    response_times = 0.3 + np.arange(13) * step
    response = gaussian(response_times, 0.6, 0.1)
    on_grid = np.where((t > 0.29) & (t < 0.91), gaussian(t, 0.6, 0.1), 0.0)
    window = (t > 1.49) & (t < 2.51)
    counts = np.where(window, histograms([20.0], t, on_grid, scale=1e9), 0.0)
    asked = []
    for name in ("reflectance_td", "jacobian_td"):
        original = getattr(nlayered._compute, name)

        def recording(layers, rho, times, *args, original=original, **kwargs):
            asked.append(np.asarray(times, dtype=np.float64))
            return original(layers, rho, times, *args, **kwargs)
        monkeypatch.setattr(nlayered._compute, name, recording)
    result = nlayered.fit(20.0, counts, [(1.0, 0.011, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)], ["mua1", "scale", "t0"],
                          t=t, irf=(response_times, response), window=window, bounds={"t0": (-0.05, 0.05)})
    delays = np.concatenate(asked)
    assert delays.min() >= 1.5 - 0.9 - 0.05 - step - 1e-9 and delays.max() <= 2.5 - 0.3 + 0.05 + step + 1e-9
    assert result.values["mua1"] == pytest.approx(0.01, rel=1e-8)
    assert result.values["scale"] == pytest.approx(1e9, rel=1e-8)
    assert abs(result.values["t0"]) < 1e-9
    assert np.all(np.isnan(result.fitted[0, ~window])) and np.allclose(result.fitted[0, window], counts[0, window])
