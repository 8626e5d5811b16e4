"""Time-resolved curves from t = 0 on the stacks users measure, checked
against what any curve must satisfy.

For each stack and distance: the curve on a fine grid from 0 to 10 ns (how
many values were refused, how far below 0 any value lies, where the curve
first reaches 1e-12 of its peak), and, on a grid in log t fine enough for
quadrature, its integral against the steady state, its mean time against the
mean time of flight and its Fourier transform against the frequency domain.
Prints one line per stack and distance; exits with status 1 when a check
fails. Slow (minutes): run by hand,

    PYTHONPATH=build/python /usr/bin/python3 scripts/time_domain_study.py
"""

import argparse
import sys
import time
import warnings

import numpy as np

import nlayered

STACKS = {
    "head": [(1.9, 0.018, 1.4, 3.0), (1.6, 0.016, 1.4, 7.0), (0.3, 0.004, 1.4, 2.0), (1.2, 0.036, 1.4, 100.0)],
    "two-layer": [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)],
    # The source, at 1/(mua + musp) = 0.25 mm, lies below the 0.08 mm top layer.
    "skin": [(4.0, 0.05, 1.4, 0.08), (2.0, 0.02, 1.4, 1.5), (1.2, 0.005, 1.4, 20.0)],
}
DISTANCES = [5.0, 10.0, 20.0, 30.0, 40.0]


def moments(layers, rho, frequency):
    """The integral, the mean time and the Fourier transform at `frequency`
    [MHz] of the curve: t = e^x and the trapezoidal rule in x, whose
    integrand dies off faster than exponentially at both ends and is analytic
    in a strip, so that a step of 0.05 leaves nothing of the 1e-8 asked."""
    h = 0.05
    t = np.exp(np.arange(np.log(1e-3), np.log(400.0), h))
    R = nlayered.reflectance_td(layers, rho, t, errors="raise")
    omega = 2 * np.pi * frequency * 1e-3
    zeroth = h * np.sum(t * R)
    first = h * np.sum(t * t * R)
    fourier = h * np.sum(t * R * np.exp(-1j * omega * t))
    return zeroth, first / zeroth, fourier


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--stacks", nargs="*", default=list(STACKS))
    parser.add_argument("--distances", nargs="*", type=float, default=DISTANCES)
    args = parser.parse_args()
    failed = False
    t = np.round(np.arange(0, 1001) * 0.01, 10)
    print("stack       rho  refused  min/peak   first>=1e-12 peak  peak [ns]  "
          "|int-R|/R  |mean-t|/t  |F-R(f)|/|R(f)|  seconds")
    for name in args.stacks:
        layers = STACKS[name]
        for rho in args.distances:
            start = time.process_time()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                R, refused = nlayered.reflectance_td(layers, rho, t, errors="return")
            peak = np.nanmax(R)
            where = t[np.argmax(R)]
            first = t[np.argmax(R >= 1e-12 * peak)]
            lowest = np.nanmin(R) / peak
            zeroth, mean, fourier = moments(layers, rho, 100.0)
            steady = float(nlayered.reflectance(layers, rho))
            mean_time = float(nlayered.mean_time(layers, rho))
            fd = complex(nlayered.reflectance_fd(layers, rho, 100.0))
            e_int = abs(zeroth - steady) / steady
            e_mean = abs(mean - mean_time) / mean_time
            e_fd = abs(fourier - fd) / abs(fd)
            seconds = time.process_time() - start
            ok = not refused and lowest > -1e-12 and max(e_int, e_mean, e_fd) < 1e-8
            failed |= not ok
            print(f"{name:10s} {rho:4g}  {len(refused):7d}  {lowest:9.2e}  {first:17.2f}  {where:9.2f}  "
                  f"{e_int:9.1e}  {e_mean:10.1e}  {e_fd:15.1e}  {seconds:7.1f}  {'ok' if ok else 'FAIL'}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
