"""A time-resolved curve of a four-layer head model at 30 mm: scalp, skull,
cerebrospinal fluid and brain. The early photons have mostly stayed in the
scalp and skull, the late ones have more often reached the brain: the curve is
drawn with the times before and after its mean time of flight marked, beside
the same head with the brain's absorption raised by 10 %, whose difference
shows where in time the brain's signal lies.

Usage: PYTHONPATH=build/python python3 examples/python/head_time_resolved.py [FIGURE.png]
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nlayered  # noqa: E402

figure_path = sys.argv[1] if len(sys.argv) > 1 else "head_time_resolved.png"

# musp [1/mm], mua [1/mm], n, thickness [mm]; top first.
head = np.array([[1.9, 0.018, 1.4, 3.0],     # scalp
                 [1.6, 0.016, 1.4, 7.0],     # skull
                 [0.24, 0.004, 1.33, 2.0],   # cerebrospinal fluid
                 [2.2, 0.036, 1.4, 200.0]])  # brain
brain_more = head.copy()
brain_more[3, 1] *= 1.1

rho = 30.0
# From 0.4 ns on: before that this head's curve rises through values below
# 1e-2 of its peak, and before about 0.27 ns the inversion refuses them. Its
# early contours ask for the transform far to the right, where at 30 mm it is
# exponentially small against the integrand of its own back-transform (whose
# path has to stay below the fluid layer's lowest pole), and the transform's
# error estimate, though small against that integrand, outweighs the value.
t = np.linspace(0.4, 4.0, 73)
R = nlayered.reflectance_td(head, rho, t)
R_more = nlayered.reflectance_td(brain_more, rho, t)
mean = nlayered.mean_time(head, rho)
paths = nlayered.partial_pathlengths(head, rho)
print(f"mean time of flight at {rho:g} mm: {mean:.3f} ns; mean paths per layer [mm]: "
      + ", ".join(f"{p:.1f}" for p in paths))

fig, (curve, change) = plt.subplots(1, 2, figsize=(12, 4.5), constrained_layout=True)
curve.semilogy(t, R, color="black", label="head model")
curve.axvspan(t[0], mean, color="tab:orange", alpha=0.15, label="early photons (before the mean time)")
curve.axvspan(mean, t[-1], color="tab:blue", alpha=0.12, label="late photons")
curve.axvline(mean, color="grey", ls=":")
curve.set(xlabel="t [ns]", ylabel="R(30 mm, t) [1/(mm²·ns)]", title="time-resolved reflectance at 30 mm",
          ylim=(R.max() * 1e-6, R.max() * 3))
curve.legend(fontsize="small")
change.plot(t, -np.log(R_more / R), color="tab:red")
change.axvline(mean, color="grey", ls=":")
change.set(xlabel="t [ns]", ylabel="−Δ ln R", title="brain's absorption +10 %: where in time it shows")
fig.savefig(figure_path, dpi=100)
