"""Which distances feel the lower layer? R(rho) of the two-layer example for top
layers from 1 to 15 mm thick, computed as one sweep on all cores, drawn into a
PNG: on the left the curves, on the right each curve against the stack whose
top layer is so thick that the light never reaches the layer below.

Usage: PYTHONPATH=build/python python3 examples/python/thickness_sweep.py [FIGURE.png]
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nlayered  # noqa: E402

figure_path = sys.argv[1] if len(sys.argv) > 1 else "thickness_sweep.png"

rho = nlayered.grid(30, 1, 0.25, dtype=np.float64)
thicknesses = np.array([1, 2, 3, 4, 6, 8, 10, 15])
top = (1.0, 0.01, 1.4)      # musp, mua, n of the top layer
bottom = (1.2, 0.02, 1.4, 20.0)
table = np.array([[*top, d, *bottom] for d in thicknesses] + [[*top, 200.0, *bottom]])
R = nlayered.sweep(table, rho)
reference = R[-1]  # the top layer alone, for practical purposes

fig, (curves, ratio) = plt.subplots(1, 2, figsize=(11, 4.5), constrained_layout=True)
colours = plt.cm.viridis(np.linspace(0, 0.9, len(thicknesses)))
for d, values, colour in zip(thicknesses, R, colours):
    curves.semilogy(rho, values, color=colour, label=f"{d} mm")
    ratio.plot(rho, values / reference, color=colour)
curves.semilogy(rho, reference, "k--", label="top layer only")
curves.set(xlabel="rho [mm]", ylabel="R [1/mm²]", title="Two layers: top-layer thickness")
curves.legend(title="top layer", fontsize="small")
ratio.axhline(1.0, color="k", linestyle="--")
ratio.set(xlabel="rho [mm]", ylabel="R / R(top layer only)",
          title="mua 0.01 → 0.02 1/mm, musp 1.0 → 1.2 1/mm below")
fig.savefig(figure_path, dpi=100)
print(f"{len(table)} stacks at {rho.size} distances: {figure_path}")
