"""The Python module's values for the Octave tests, on the same stacks and
arguments, into a MAT-file: nlayered's functions called from Octave must give
these bit for bit, both front-ends calling the same library entries.

Usage: reference.py OUT.mat OUT-DIR-FOR-FILES
"""

import sys
from pathlib import Path

import numpy as np
import scipy.io

import nlayered

out, files = sys.argv[1], Path(sys.argv[2])
TWO = np.array([(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)])
THREE = np.array([(0.9, 0.008, 1.33, 2.0), (1.5, 0.03, 1.4, 3.5), (1.1, 0.015, 1.45, 40.0)])
rho = np.array([0.5, 1.0, 5.5, 10.0, 20.0, 30.0])
f = np.array([0.0, 100.0, 250.0])
t = np.array([-0.1, 0.25, 0.5, 1.0, 1.5])
rho_td = np.array([10.0, 20.0])
fx = np.array([0.0, 0.05, 0.1, 0.3])


def columns(J):
    """(..., N, 4) as (..., 4N): layer by layer, musp, mua, n, thickness."""
    return J.reshape(J.shape[:-2] + (-1,))


values = {}
for name, layers in (("two", TWO), ("three", THREE)):
    values[f"{name}_R"] = nlayered.reflectance(layers, rho)
    values[f"{name}_fd"] = nlayered.reflectance_fd(layers, rho[:, None], f)
    values[f"{name}_td"] = nlayered.reflectance_td(layers, rho_td, t)
    values[f"{name}_sfd"] = nlayered.reflectance_sfd(layers, fx)
    values[f"{name}_tmean"] = nlayered.mean_time(layers, rho)
    values[f"{name}_L"] = nlayered.partial_pathlengths(layers, rho)
    values[f"{name}_J"] = columns(nlayered.jacobian(layers, rho))
    values[f"{name}_Jfd"] = columns(nlayered.jacobian_fd(layers, rho[:, None], f))
    values[f"{name}_Jtd"] = columns(nlayered.jacobian_td(layers, rho_td, t))
    values[f"{name}_Jsfd"] = columns(nlayered.jacobian_sfd(layers, fx))
values["grid_half"] = nlayered.grid(30, 1, 0.5, dtype=np.float64)
values["grid_tenth"] = nlayered.grid(3, 0.1, 0.1, dtype=np.float64)
example = nlayered.read_input(Path(__file__).resolve().parents[2] / "examples/two-layer/input.dat")
values["example_layers"] = example.layers.astype(np.float64)
# The file as Python writes it from doubles, the values Octave holds.
grid = nlayered.grid(*example.grid, dtype=np.float64)
nlayered.write_reflectance(files / "python_doubles.dat", grid, nlayered.reflectance(example.layers, grid))
scipy.io.savemat(out, values, oned_as="column")
