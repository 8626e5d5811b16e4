"""How the time-domain fit's standard errors hold under Poisson noise, what
the exact Jacobian saves, and a fit of the four-layer head: the study behind
the fit's part of docs/validation.md.

Noise (--case): histograms of a stack seen through a Gaussian instrument
response, made with Poisson noise about the expected counts (made here with
numpy.convolve of R at the bins' delays, not with the fit's own model), each
fitted from starting values off the truth. Counted: how often each value lies
within one, two and three of its reported standard errors of the truth (a
standard normal: 68, 95 and 99.7 %); drawn: the normalised deviations.

- five (the default): the two-layer example at 20 mm, 20 ps bins, a response
  of 150 ps FWHM, recorded over ±4 σ, whose true position is 20 ps later than
  the recorded one, 10⁵ counts at the peak; free mua1, mua2, musp2, the scale
  and t0.
- three: the two-layer example at 20 mm, 0.1 ns bins, a response of σ 0.25
  ns, 2·10⁴ counts at the peak; free mua1, mua2 and the scale.

Evaluations: the steady-state fit of tests/python/test_fit.py and a
time-resolved one, once with the model's Jacobian and once with
least_squares' own differences, with the model evaluations each needs and the
time.

Head (--head): the four-layer head at 20 and 30 mm through a 150 ps FWHM
response, Poisson counts, free mua1, mua4, the scale and t0, with the time it
takes on one core.

Usage: PYTHONPATH=build/python python3 scripts/fit_study.py [OUT_DIR] [--case five|three] [--repetitions N]
       [--processes P] [--no-evaluations] [--head]
"""

import argparse
import multiprocessing
import pathlib
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nlayered  # noqa: E402

TWO_LAYER = np.array([(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)])
HEAD = np.array([(1.9, 0.018, 1.4, 3.0), (1.6, 0.016, 1.4, 7.0), (0.3, 0.004, 1.4, 2.0), (1.2, 0.036, 1.4, 100.0)])
FWHM = 2 * np.sqrt(2 * np.log(2))


def gaussian(t, centre, sigma):
    return np.exp(-0.5 * ((t - centre) / sigma) ** 2)


CASES = {
    "five": dict(rho=[20.0], t=np.arange(200) * 0.02, centre=0.5, sigma=0.150 / FWHM, span=4, shift=0.02, peak=1e5,
                 free=["mua1", "mua2", "musp2", "scale", "t0"],
                 start=[(1.0, 0.011, 1.4, 5.0), (1.1, 0.018, 1.4, 20.0)]),
    "three": dict(rho=[20.0], t=np.arange(30) * 0.1, centre=0.5, sigma=0.25, shift=0.0, peak=2e4,
                  free=["mua1", "mua2", "scale"], start=[(1.0, 0.011, 1.4, 5.0), (1.2, 0.018, 1.4, 20.0)]),
}


def expected_counts(layers, rho, t, centre, sigma, shift, peak):
    """The expected counts through the analytic response at its true position
    (shift later than the recorded one), and the scale that gives them."""
    step = t[1] - t[0]
    R = np.zeros((len(rho), t.size))
    R[:, 1:] = nlayered.reflectance_td(layers, rho, np.arange(1, t.size) * step)
    true_response = gaussian(t, centre + shift, sigma)
    h = true_response / (true_response.sum() * step)
    curves = np.array([step * step * np.convolve(h, curve)[:t.size] for curve in R])
    scale = peak / curves.max()
    return scale * curves, scale


def recorded(case):
    """The response as the fit is given it: on the grid t, or over ±span σ
    about its centre."""
    if not case.get("span"):
        return gaussian(case["t"], case["centre"], case["sigma"])
    step = case["t"][1] - case["t"][0]
    reach = int(np.ceil(case["span"] * case["sigma"] / step))
    times = case["centre"] + np.arange(-reach, reach + 1) * step
    return times, gaussian(times, case["centre"], case["sigma"])


def one_fit(arguments):
    seed, expected, case, options = arguments
    counts = np.random.default_rng(seed).poisson(expected)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = nlayered.fit(case["rho"], counts, case["start"], case["free"], t=case["t"], irf=recorded(case),
                              window=0.01, threads=1, **options)
    return ([result.values[name] for name in case["free"]], [result.errors[name] for name in case["free"]],
            result.chi2_reduced, result.success, len(caught))


def noise_study(out, name, repetitions, processes, options):
    case = CASES[name]
    expected, scale = expected_counts(TWO_LAYER, case["rho"], case["t"], case["centre"], case["sigma"],
                                      case["shift"], case["peak"])
    truths = {"mua1": TWO_LAYER[0, 1], "mua2": TWO_LAYER[1, 1], "musp2": TWO_LAYER[1, 0], "scale": scale,
              "t0": case["shift"]}
    free = case["free"]
    truth = np.array([truths[name] for name in free])
    started = time.time()
    results = []
    with multiprocessing.Pool(processes) as pool:
        # Each fit as it ends, so that a long study shows how it goes.
        for seed, result in enumerate(pool.imap(one_fit, [(seed, expected, case, options)
                                                          for seed in range(repetitions)])):
            results.append(result)
            deviations = " ".join(f"{name} {(value - t) / error:+.2f}"
                                  for name, value, error, t in zip(case["free"], result[0], result[1], truth))
            print(f"  fit {seed + 1}: {deviations} standard errors, {time.time() - started:.0f} s", flush=True)
    values = np.array([r[0] for r in results])
    errors = np.array([r[1] for r in results])
    chi2 = np.array([r[2] for r in results])
    converged = sum(r[3] for r in results)
    warned = sum(r[4] > 0 for r in results)
    pulls = (values - truth) / errors
    print(f"{repetitions} noisy fits, case {name} ({', '.join(free)}; {options or 'model Jacobian'}; "
          f"{case['peak']:.0f} counts at the peak) in {time.time() - started:.0f} s on {processes} "
          f"process(es), {converged} converged, {warned} with a warning")
    print(f"  {'':6} {'within 1':>9} {'within 2':>9} {'within 3':>9}  (standard errors; normal: 68.3, 95.4, 99.7 %)")
    for i, parameter in enumerate(free):
        within = [100 * np.mean(np.abs(pulls[:, i]) < k) for k in (1, 2, 3)]
        print(f"  {parameter:6} {within[0]:8.0f}% {within[1]:8.0f}% {within[2]:8.0f}%  mean deviation "
              f"{pulls[:, i].mean():+.2f}, spread {pulls[:, i].std():.2f} standard errors; median error "
              f"{np.median(errors[:, i] / abs(truth[i] if truth[i] else 1)) * (100 if truth[i] else 1):.3g}"
              f"{' %' if truth[i] else ' ns'}")
    print(f"  all within 2 standard errors in {np.all(np.abs(pulls) < 2, axis=1).sum()} of {repetitions}; "
          f"reduced chi-square {chi2.mean():.3f} ± {chi2.std():.3f}")

    fig, axes = plt.subplots(1, 2, figsize=(11, 4), constrained_layout=True)
    bins = np.linspace(-4, 4, 17)
    for i, parameter in enumerate(free):
        axes[0].hist(np.clip(pulls[:, i], -4, 4), bins=bins, histtype="step", lw=1.5, label=parameter)
    x = np.linspace(-4, 4, 200)
    axes[0].plot(x, repetitions * (bins[1] - bins[0]) * np.exp(-x**2 / 2) / np.sqrt(2 * np.pi), "k:",
                 label="standard normal")
    axes[0].set(xlabel="(fitted − true) / standard error", ylabel="fits",
                title=f"{repetitions} Poisson-noise fits, two layers at {case['rho'][0]:g} mm")
    axes[0].legend(fontsize="small")
    axes[1].hist(chi2, bins=15, color="grey")
    axes[1].set(xlabel="reduced chi-square", ylabel="fits", title="goodness of fit")
    fig.savefig(out / f"fit-time-domain-noise-{name}.png", dpi=100)


def evaluation_counts():
    rho = np.linspace(2.0, 25.0, 20)
    cases = [("steady state, 20 distances", 4,
              lambda **options: nlayered.fit(rho, nlayered.reflectance(TWO_LAYER, rho),
                                             [(1.3, 0.007, 1.4, 5.0), (0.84, 0.026, 1.4, 20.0)],
                                             ["mua1", "musp1", "mua2", "musp2"], **options))]
    case = CASES["three"]
    expected, _ = expected_counts(TWO_LAYER, case["rho"], case["t"], case["centre"], case["sigma"], 0.0,
                                  case["peak"])
    counts = np.random.default_rng(0).poisson(expected)
    response = gaussian(case["t"], case["centre"], case["sigma"])
    cases.append(("time-resolved, one noisy histogram", len(case["free"]),
                  lambda **options: nlayered.fit(case["rho"], counts, case["start"], case["free"], t=case["t"],
                                                 irf=response, window=0.01, **options)))
    for label_case, free_count, run in cases:
        for label, options in (("model's Jacobian", {}), ("2-point differences", {"jac": "2-point"})):
            started = time.perf_counter()
            result = run(threads=1, **options)
            elapsed = time.perf_counter() - started
            # least_squares does not count the evaluations of its differences:
            # each of its Jacobians costs one per free parameter.
            evaluations = result.nfev + (result.njev * free_count if options else 0)
            print(f"{label_case}, {free_count} free, {label}: {result.nfev} evaluations of the model and "
                  f"{result.njev} Jacobians, {evaluations} model evaluations in all, {elapsed:.2f} s (one core)")


def head_fit():
    """The head at 20 and 30 mm, the window from 0.5 and 0.6 ns after the
    response's centre to 1 % of the peak on the tail."""
    rho = [20.0, 30.0]
    t = np.arange(250) * 0.02
    sigma = 0.150 / FWHM
    # The response as recorded: its samples over ±4 σ, 20 ps bins.
    response_times = 0.5 + np.arange(-13, 14) * 0.02
    response = gaussian(response_times, 0.5, sigma)
    step = t[1] - t[0]
    R = nlayered.reflectance_td(HEAD, rho, t)
    h = np.zeros(t.size)
    h[25 - 13:25 + 14] = response / (response.sum() * step)
    curves = np.array([step * step * np.convolve(h, curve)[:t.size] for curve in R])
    scale = 1e5 / curves.max()
    # Values far below the peak may come out a little below 0.
    counts = np.random.default_rng(5).poisson(scale * np.clip(curves, 0.0, None))
    # The response reaches back 0.34 ns, so the model is asked for delays
    # from 0.16 ns (20 mm) and 0.26 ns (30 mm) on. Earlier bins, on the
    # head's first light, are computed too, but there every contour is taken
    # again further left for each of the 16 derivatives, which makes a fit
    # take many times as long.
    window = np.zeros(counts.shape, dtype=bool)
    for row, (histogram, delay) in enumerate(zip(counts, (0.5, 0.6))):
        peak = int(np.argmax(histogram))
        last = peak + int(np.argmax(histogram[peak:] < 0.01 * histogram[peak]))
        window[row, int(round((0.5 + delay) / step)):last] = True
    start = HEAD.copy()
    start[0, 1], start[3, 1] = 0.02, 0.03
    started = time.perf_counter()
    result = nlayered.fit(rho, counts, start, ["mua1", "mua4", "scale", "t0"], t=t, irf=(response_times, response),
                          window=window, threads=1)
    elapsed = time.perf_counter() - started
    print(f"head at 20 and 30 mm, {window.sum()} bins, mua1, mua4, scale and t0 free: {result} in {elapsed:.1f} s "
          f"(one core), {result.nfev} evaluations and {result.njev} Jacobians; true mua1 0.018, mua4 0.036, "
          f"scale {scale:.4g}, t0 0")


def main():
    parser = argparse.ArgumentParser(description="the time-domain fit's standard errors, evaluations and the head")
    parser.add_argument("out", nargs="?", default="docs/validation", type=pathlib.Path)
    parser.add_argument("--case", choices=sorted(CASES), default="five")
    parser.add_argument("--repetitions", type=int, default=50)
    parser.add_argument("--processes", type=int, default=1)
    parser.add_argument("--no-evaluations", action="store_true", help="skip the count of evaluations")
    parser.add_argument("--head", action="store_true", help="fit the four-layer head as well")
    parser.add_argument("--jac", help="least_squares' jac for the noisy fits instead of the model's Jacobian "
                                      "(2-point: its differences)")
    parser.add_argument("--tolerance", type=float, help="least_squares' ftol, xtol and gtol for the noisy fits "
                                                        "instead of the fit's 1e-12")
    arguments = parser.parse_args()
    arguments.out.mkdir(parents=True, exist_ok=True)
    if not arguments.no_evaluations:
        evaluation_counts()
    if arguments.head:
        head_fit()
    if arguments.repetitions:
        options = {"jac": arguments.jac} if arguments.jac else {}
        if arguments.tolerance:
            options.update(ftol=arguments.tolerance, xtol=arguments.tolerance, gtol=arguments.tolerance)
        noise_study(arguments.out, arguments.case, arguments.repetitions, arguments.processes, options)


if __name__ == "__main__":
    main()
