"""The mean paths of the detected light in each layer of a four-layer head
model (scalp, skull, cerebrospinal fluid, brain) against the source–detector
distance, and the distance beyond which the brain holds a larger share of the
path than the scalp: what decides how far apart a near-infrared probe's
source and detector must be to see the brain rather than the skin. In this
head, with a 7 mm skull and a fluid layer that scatters little, the skull
and the fluid carry much of the deep light, and the brain's share passes
the scalp's only far out.

Usage: PYTHONPATH=build/python python3 examples/python/head_pathlengths.py [FIGURE.png]
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nlayered  # noqa: E402

figure_path = sys.argv[1] if len(sys.argv) > 1 else "head_pathlengths.png"

# musp [1/mm], mua [1/mm], n, thickness [mm]; top first. The head of
# head_time_resolved.py.
head = np.array([[1.9, 0.018, 1.4, 3.0],     # scalp
                 [1.6, 0.016, 1.4, 7.0],     # skull
                 [0.24, 0.004, 1.33, 2.0],   # cerebrospinal fluid
                 [2.2, 0.036, 1.4, 200.0]])  # brain
names = ["scalp", "skull", "fluid", "brain"]

rho = np.linspace(5.0, 100.0, 96)
L = nlayered.partial_pathlengths(head, rho)  # (len(rho), 4), mm
share = L / L.sum(axis=1, keepdims=True)

# Where the brain's share first exceeds the scalp's, between two distances of
# the grid by linear interpolation of the difference.
difference = share[:, 3] - share[:, 0]
above = np.flatnonzero(difference > 0)
if above.size and above[0] > 0:
    i = above[0]
    crossing = rho[i - 1] - difference[i - 1] * (rho[i] - rho[i - 1]) / (difference[i] - difference[i - 1])
    print(f"the brain's share of the path overtakes the scalp's at {crossing:.1f} mm "
          f"(both {np.interp(crossing, rho, share[:, 0]) * 100:.0f} % of the path)")
else:
    crossing = None
    print("the brain's share of the path does not overtake the scalp's between 5 and 100 mm")
for r in (10.0, 30.0, 60.0):
    j = int(np.argmin(np.abs(rho - r)))
    print(f"at {rho[j]:g} mm, mean paths [mm]: " + ", ".join(f"{n} {p:.1f}" for n, p in zip(names, L[j])))

fig, (paths, shares) = plt.subplots(1, 2, figsize=(12, 4.5), constrained_layout=True)
colors = ["tab:orange", "tab:grey", "tab:cyan", "tab:purple"]
for k in range(4):
    paths.plot(rho, L[:, k], color=colors[k], label=names[k])
    shares.plot(rho, 100 * share[:, k], color=colors[k], label=names[k])
paths.set(xlabel="source–detector distance ρ [mm]", ylabel="mean path in the layer [mm]",
          title="partial pathlengths of a four-layer head")
paths.legend(fontsize="small")
if crossing is not None:
    shares.axvline(crossing, color="black", ls=":")
    shares.annotate(f"brain overtakes scalp\nat {crossing:.1f} mm", (crossing, 100 * np.interp(crossing, rho, share[:, 3])),
                    xytext=(10, 25), textcoords="offset points", fontsize="small")
shares.set(xlabel="source–detector distance ρ [mm]", ylabel="share of the path [%]",
           title="each layer's share of the detected light's path")
shares.legend(fontsize="small")
fig.savefig(figure_path, dpi=100)
