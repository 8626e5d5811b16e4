"""Recovers mua and musp of both layers of the two-layer example from a noisy
synthetic measurement: R(rho) at 20 distances from 2 to 25 mm with 1 % noise,
fitted from starting values 30 % off, with the standard errors that the noise
leaves.

Usage: PYTHONPATH=build/python python3 examples/python/fit_two_layer.py
"""

import numpy as np

import nlayered

true_layers = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]  # musp, mua, n, thickness
rho = np.linspace(2.0, 25.0, 20)
rng = np.random.default_rng(2024)
measured = nlayered.reflectance(true_layers, rho) * (1 + 0.01 * rng.standard_normal(rho.size))

start = [(1.3, 0.007, 1.4, 5.0), (0.84, 0.026, 1.4, 20.0)]
free = ["mua1", "musp1", "mua2", "musp2"]
result = nlayered.fit(rho, measured, start, free, sigma=0.01 * measured)

true = {"musp1": 1.0, "mua1": 0.01, "musp2": 1.2, "mua2": 0.02}
print(f"{'':6} {'true':>8} {'start':>8} {'fitted':>9} {'± error':>8} {'off/error':>9}")
for name in free:
    layer, column = int(name[-1]) - 1, ("musp", "mua").index(name[:-1])
    value, error = result.values[name], result.errors[name]
    print(f"{name:6} {true[name]:8.4f} {start[layer][column]:8.4f} {value:9.5f} {error:8.5f} "
          f"{(value - true[name]) / error:+9.2f}")
chi2 = float(result.residuals @ result.residuals)
print(f"{'converged' if result.success else 'NOT converged'} after {result.nfev} evaluations; "
      f"chi² = {chi2:.1f} for {rho.size - len(free)} degrees of freedom")
