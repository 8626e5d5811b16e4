"""Amplitude and phase against distance at 100 MHz: the two-layer example
beside its top layer alone (made deep enough to be a half-space), as a
frequency-domain instrument records them. The slope of the phase with
distance falls where the light reaches the more absorbing layer below, which
takes the long paths away; the mean time of flight, from the exact derivative
at zero frequency, is the phase slope's limit as the frequency falls.

Usage: PYTHONPATH=build/python python3 examples/python/frequency_domain.py [FIGURE.png]
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nlayered  # noqa: E402

figure_path = sys.argv[1] if len(sys.argv) > 1 else "frequency_domain.png"

MHz = 100.0
rho = np.linspace(2.0, 40.0, 77)
stacks = {
    "two layers (5 mm over 20 mm)": [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)],
    "top layer alone": [(1.0, 0.01, 1.4, 1000.0)],
}

fig, (amplitude, phase, time) = plt.subplots(1, 3, figsize=(14, 4.3), constrained_layout=True)
for (label, layers), colour in zip(stacks.items(), ["tab:red", "black"]):
    R = nlayered.reflectance_fd(layers, rho, MHz)
    lag = np.unwrap(-np.angle(R))  # radians; unwrapped along the distance
    amplitude.semilogy(rho, np.abs(R), color=colour, label=label)
    phase.plot(rho, np.degrees(lag), color=colour, label=label)
    time.plot(rho, nlayered.mean_time(layers, rho), color=colour, label=label)
    print(f"{label}: at 30 mm |R| = {np.abs(R[rho == 30.0][0]):.4e} 1/mm², "
          f"phase lag {np.degrees(lag[rho == 30.0][0]):.2f}°")
amplitude.set(xlabel="rho [mm]", ylabel="|R| [1/mm²]", title=f"amplitude at {MHz:g} MHz")
phase.set(xlabel="rho [mm]", ylabel="phase lag [°]", title=f"phase lag at {MHz:g} MHz")
time.set(xlabel="rho [mm]", ylabel="mean time of flight [ns]", title="mean time of flight")
for axis in (amplitude, phase, time):
    axis.legend(fontsize="small")
fig.savefig(figure_path, dpi=100)
