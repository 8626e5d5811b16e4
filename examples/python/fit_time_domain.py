"""A time-domain fit of a two-layer stack through a measured instrument
response: histograms of photon counts at 15 and 25 mm, made from the two-layer
example with Poisson noise, fitted for the absorption of both layers, one
scale for both distances and the response's shift t0, with the response
itself as noisy as a measured one. The figure shows the data, the fit, the
response and the normalised residuals.

Usage: PYTHONPATH=build/python python3 examples/python/fit_time_domain.py [FIGURE.png]
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy.special import erfc  # noqa: E402

import nlayered  # noqa: E402

figure_path = sys.argv[1] if len(sys.argv) > 1 else "fit_time_domain.png"
rng = np.random.default_rng(7)

true_layers = np.array([(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)])  # musp, mua, n, thickness
rho = np.array([15.0, 25.0])  # mm
step = 0.05  # ns, the histograms' bin width
t = np.arange(80) * step



def response(times):
    """A pulsed laser through a single-photon detector: a Gaussian peak
    (sigma 80 ps) with the detector's exponential tail (100 ps), and a small
    late bump."""
    sigma, decay, centre = 0.08, 0.1, 0.6
    rate = 1 / decay
    main = rate / 2 * np.exp(rate / 2 * (2 * centre + rate * sigma**2 - 2 * times)) * erfc(
        (centre + rate * sigma**2 - times) / (np.sqrt(2) * sigma))
    return main + 0.1 * np.exp(-0.5 * ((times - 1.3) / 0.1) ** 2)


# The response as measured: a histogram of 2·10⁵ counts.
shape = response(t)
irf = rng.poisson(2e5 * shape / shape.sum())

# The counts the stack would give through the true response, 30 ps later
# than the recorded one (recorded with another cable, say), with Poisson
# noise: the expected counts by numpy.convolve of R at the bins' delays with
# the true response of unit area.
shift = 0.03
true_shape = response(t - shift)
h = true_shape / (true_shape.sum() * step)
R = np.zeros((rho.size, t.size))
R[:, 1:] = nlayered.reflectance_td(true_layers, rho, t[1:])
true_scale = 4e10  # counts·mm²
expected = np.array([true_scale * step * step * np.convolve(h, curve)[:t.size] for curve in R])
counts = rng.poisson(expected)

start = true_layers.copy()
start[:, 1] = (0.013, 0.016)
free = ["mua1", "mua2", "scale", "t0"]
result = nlayered.fit(rho, counts, start, free, t=t, irf=irf, window=0.01)

true = {"mua1": 0.01, "mua2": 0.02, "scale": true_scale, "t0": shift}
print(f"{'':6} {'true':>10} {'fitted':>11} {'± error':>10} {'off/error':>9}")
for name in free:
    value, error = result.values[name], result.errors[name]
    print(f"{name:6} {true[name]:10.4g} {value:11.5g} {error:10.2g} {(value - true[name]) / error:+9.2f}")
print(f"{'converged' if result.success else 'NOT converged'} after {result.nfev} evaluations and {result.njev} "
      f"Jacobians; reduced chi-square {result.chi2_reduced:.3f}")

fig, (curves, residuals) = plt.subplots(2, 1, figsize=(9, 7), sharex=True, height_ratios=(3, 1),
                                        constrained_layout=True)
colors = ["tab:blue", "tab:red"]
fitted = result.fitted
for k, r in enumerate(rho):
    curves.semilogy(t, np.where(counts[k] > 0, counts[k], np.nan), ".", color=colors[k], ms=4,
                    label=f"data, {r:g} mm")
    curves.semilogy(t, fitted[k], "-", color=colors[k], lw=1, label=f"fit, {r:g} mm")
curves.semilogy(t, np.where(irf > 0, irf, np.nan) * counts.max() / irf.max(), color="grey", lw=1,
                label="instrument response (scaled)")
curves.set(ylabel="counts per bin", ylim=(0.5, counts.max() * 3),
           title="two-layer stack: both absorptions, the scale and t0 from two histograms")
curves.legend(fontsize="small", ncol=2)
# The normalised residuals of the fitted bins, (data − fit)/sqrt(data).
for k in range(rho.size):
    inside = (counts[k] >= 0.01 * counts[k].max())
    first, last = np.flatnonzero(inside)[[0, -1]]
    bins = slice(first, last + 1)
    normalised = (counts[k][bins] - fitted[k][bins]) / np.sqrt(np.maximum(counts[k][bins], 1))
    residuals.plot(t[bins], normalised, ".-", color=colors[k], ms=3, lw=0.5)
residuals.axhline(0, color="black", lw=0.5)
residuals.set(xlabel="t [ns]", ylabel="(data − fit)/√data")
fig.savefig(figure_path, dpi=100)
