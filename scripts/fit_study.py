"""How the time-domain fit's standard errors hold under Poisson noise, and
what the exact Jacobian saves: the study behind the fit's part of
docs/validation.md.

Noise: a two-layer stack (the two-layer example) seen at 20 mm through a
Gaussian instrument response, 100 histograms with Poisson noise about the
expected counts (made here with numpy.convolve, not with the fit's own
model), each fitted for both absorptions and the scale from starting values
10 % off. Counted: how often each value, and all at once, lies within three
standard errors of the truth; drawn: the normalised deviations.

Evaluations: the steady-state fit of tests/python/test_fit.py, once with the
model's Jacobian and once with least_squares' own differences, with the model
evaluations each needs and the time.

Usage: PYTHONPATH=build/python python3 scripts/fit_study.py [OUT_DIR] [--repetitions N] [--processes P]
"""

import argparse
import multiprocessing
import pathlib
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nlayered  # noqa: E402

TWO_LAYER = np.array([(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)])
START = np.array([(1.0, 0.011, 1.4, 5.0), (1.2, 0.018, 1.4, 20.0)])
FREE = ["mua1", "mua2", "scale"]
RHO = 20.0
T = np.arange(30) * 0.1  # ns
RESPONSE = np.exp(-0.5 * ((T - 0.5) / 0.25) ** 2)
PEAK_COUNTS = 2e4


def expected_counts():
    step = T[1] - T[0]
    R = np.zeros(T.size)
    R[1:] = nlayered.reflectance_td(TWO_LAYER, RHO, np.arange(1, T.size) * step)
    h = RESPONSE / (RESPONSE.sum() * step)
    curve = step * step * np.convolve(h, R)[:T.size]
    scale = PEAK_COUNTS / curve.max()
    return scale * curve, scale


def one_fit(arguments):
    seed, expected, options = arguments
    counts = np.random.default_rng(seed).poisson(expected)
    result = nlayered.fit(RHO, counts[None], START, FREE, t=T, irf=RESPONSE, window=0.01, threads=1, **options)
    return ([result.values[name] for name in FREE], [result.errors[name] for name in FREE], result.chi2_reduced,
            result.success)


def noise_study(out, repetitions, processes, options):
    expected, scale = expected_counts()
    truth = np.array([TWO_LAYER[0, 1], TWO_LAYER[1, 1], scale])
    started = time.time()
    with multiprocessing.Pool(processes) as pool:
        results = pool.map(one_fit, [(seed, expected, options) for seed in range(repetitions)])
    values = np.array([r[0] for r in results])
    errors = np.array([r[1] for r in results])
    chi2 = np.array([r[2] for r in results])
    converged = sum(r[3] for r in results)
    pulls = (values - truth) / errors
    within = np.abs(pulls) < 3
    print(f"{repetitions} noisy fits ({options or 'model Jacobian'}) ({PEAK_COUNTS:.0f} counts at the peak) in {time.time() - started:.0f} s, "
          f"{converged} converged")
    for i, name in enumerate(FREE):
        print(f"  {name}: within 3 standard errors in {within[:, i].sum()} of {repetitions}; "
              f"mean deviation {pulls[:, i].mean():+.2f}, spread {pulls[:, i].std():.2f} standard errors; "
              f"median error {np.median(errors[:, i] / truth[i]) * 100:.2f} %")
    print(f"  all three within 3 standard errors in {within.all(axis=1).sum()} of {repetitions}; "
          f"reduced chi-square {chi2.mean():.3f} ± {chi2.std():.3f}")

    fig, axes = plt.subplots(1, 2, figsize=(11, 4), constrained_layout=True)
    bins = np.linspace(-4, 4, 17)
    for i, name in enumerate(FREE):
        axes[0].hist(pulls[:, i], bins=bins, histtype="step", lw=1.5, label=name)
    x = np.linspace(-4, 4, 200)
    axes[0].plot(x, repetitions * (bins[1] - bins[0]) * np.exp(-x**2 / 2) / np.sqrt(2 * np.pi), "k:",
                 label="standard normal")
    axes[0].set(xlabel="(fitted − true) / standard error", ylabel="fits",
                title=f"{repetitions} Poisson-noise fits, two layers at {RHO:g} mm")
    axes[0].legend(fontsize="small")
    axes[1].hist(chi2, bins=15, color="grey")
    axes[1].set(xlabel="reduced chi-square", ylabel="fits", title="goodness of fit")
    fig.savefig(out / "fit-time-domain-noise.png", dpi=100)
    return within.all(axis=1).mean()


def evaluation_counts():
    rho = np.linspace(2.0, 25.0, 20)
    cases = [("steady state, 20 distances", 4,
              lambda **options: nlayered.fit(rho, nlayered.reflectance(TWO_LAYER, rho),
                                             [(1.3, 0.007, 1.4, 5.0), (0.84, 0.026, 1.4, 20.0)],
                                             ["mua1", "musp1", "mua2", "musp2"], **options))]
    expected, _ = expected_counts()
    counts = np.random.default_rng(0).poisson(expected)[None]
    cases.append(("time-resolved, one noisy histogram", len(FREE),
                  lambda **options: nlayered.fit(RHO, counts, START, FREE, t=T, irf=RESPONSE, window=0.01,
                                                 **options)))
    for case, free_count, run in cases:
        for label, options in (("model's Jacobian", {}), ("2-point differences", {"jac": "2-point"})):
            started = time.perf_counter()
            result = run(threads=1, **options)
            elapsed = time.perf_counter() - started
            # least_squares does not count the evaluations of its differences:
            # each of its Jacobians costs one per free parameter.
            evaluations = result.nfev + (result.njev * free_count if options else 0)
            print(f"{case}, {free_count} free, {label}: {result.nfev} evaluations of the model and "
                  f"{result.njev} Jacobians, {evaluations} model evaluations in all, {elapsed:.2f} s (one core)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default="docs/validation", type=pathlib.Path)
    parser.add_argument("--repetitions", type=int, default=100)
    parser.add_argument("--processes", type=int, default=2)
    parser.add_argument("--jac", help="least_squares' jac for the noisy fits instead of the model's Jacobian "
                                      "(2-point: its differences)")
    arguments = parser.parse_args()
    arguments.out.mkdir(parents=True, exist_ok=True)
    evaluation_counts()
    if arguments.repetitions:
        noise_study(arguments.out, arguments.repetitions, arguments.processes,
                    {"jac": arguments.jac} if arguments.jac else {})


if __name__ == "__main__":
    main()
