"""The Python module's costs beside the arithmetic they wrap.

sweep: 2,000 rows of the two-layer example at 30 distances on all cores,
beside the floor (the same 2,000·30·960 J0 calls spread over the same cores,
nothing else) and beside the library's own time for one stack on one thread.
reflectance: one stack at the example's 59 distances, the whole Python call
beside the library call timed inside the extension; the difference is the
call's own cost (conversion, checks, dispatch). fit_td: a time-domain fit
of two distances x 300 bins with five free parameters, as a user runs it.
With --dask, the same sweep through a LocalCluster of two worker processes as
well.

Run after a build:  PYTHONPATH=build/python:build/bench/python /usr/bin/python3 bench/python_bench.py [--dask]
(build/bench/python holds _nlayered_bench, the floors, built with the benchmarks.)
Each figure is the median of repetitions that alternate with their reference,
so that both meet the same noise of a shared machine.
"""

import argparse
import statistics
import time

import numpy as np

import _nlayered_bench as floors
import nlayered
from nlayered import _core, _inputs

TWO_LAYER = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def bench_sweep(rows, distances, repeats, threads):
    rho = np.linspace(1.0, 30.0, distances)
    table = np.tile(np.ravel(TWO_LAYER), (rows, 1))
    rho_extended = _inputs.extended(rho)
    nlayered.sweep(table[:10], rho)  # the pool's threads started
    sweep, floor = [], []
    for _ in range(repeats):
        sweep.append(timed(lambda: nlayered.sweep(table, rho, threads=threads)))
        floor.append(floors.j0_floor(np.longdouble(1.0), rho_extended, rows, threads or 0))
    cores = threads or _core.core_count()
    stack = _inputs.stack(TWO_LAYER)
    alone = statistics.median(floors.time_reflectance(stack, rho_extended, 1, 200))
    derive = statistics.median(floors.time_reflectance(stack, rho_extended[:0], 1, 200))
    first = statistics.median(floors.time_reflectance(stack, rho_extended[:1], 1, 200))
    s, f = statistics.median(sweep), statistics.median(floor)
    print(f"sweep of {rows} rows at {distances} distances on {cores} cores: {s * 1e3:.0f} ms; "
          f"floor ({rows}·{distances}·960 J0 on {cores} cores) {f * 1e3:.0f} ms; ratio {s / f:.2f}")
    print(f"  per row and core: sweep {s * cores / rows * 1e3:.3f} ms, the library alone on one thread "
          f"{alone * 1e3:.3f} ms, of which model constants {derive * 1e3:.3f} ms, factor table "
          f"{(first - derive) * 1e3 - f * cores / rows / distances * 1e3:.3f} ms, "
          f"J0 {f * cores / rows * 1e3:.3f} ms (floor)")
    return table, rho


def bench_reflectance(repeats):
    rho = nlayered.grid(30, 1, 0.5, dtype=np.float64)  # the example's 59 distances
    stack, rho_extended = _inputs.stack(TWO_LAYER), _inputs.extended(rho)
    whole, library = [], []
    for _ in range(repeats):
        whole.append(timed(lambda: nlayered.reflectance(TWO_LAYER, rho)))
        library.extend(floors.time_reflectance(stack, rho_extended, 0, 1))
    w, a = statistics.median(whole), statistics.median(library)
    print(f"reflectance at {rho.size} distances: call {w * 1e3:.3f} ms, library {a * 1e3:.3f} ms; "
          f"overhead {(w - a) * 1e6:.0f} µs = {(w - a) / a * 100:.1f} % of the arithmetic")
    overhead = [timed(lambda: (_inputs.stack(TWO_LAYER), _inputs.distances(rho))) for _ in range(repeats)]
    print(f"  conversion and checks alone: {statistics.median(overhead) * 1e6:.0f} µs")


def bench_dask(table, rho, repeats):
    from distributed import Client, LocalCluster

    start = time.perf_counter()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=40) as cluster, Client(cluster) as client:
        print(f"LocalCluster of 2 worker processes up in {time.perf_counter() - start:.1f} s")
        nlayered.sweep(table[:10], rho, client=client)
        local, remote = [], []
        for _ in range(repeats):
            local.append(timed(lambda: nlayered.sweep(table, rho)))
            remote.append(timed(lambda: nlayered.sweep(table, rho, client=client)))
    lo, re = statistics.median(local), statistics.median(remote)
    print(f"sweep of {len(table)} rows: local {lo * 1e3:.0f} ms, through the cluster {re * 1e3:.0f} ms "
          f"({re / lo:.2f}×), {len(table) / re:.0f} rows/s")


def bench_fit_td(repeats):
    """A time-domain fit of two distances (15 and 25 mm) x 300 bins of 15 ps
    through a Gaussian response of 150 ps FWHM, Poisson counts (10^5 at the
    peak), five free parameters (mua1, mua2, musp2, the scale, t0), from
    starting values off the truth: on all cores, as a user runs it."""
    rng = np.random.default_rng(1)
    rho = [15.0, 25.0]
    step, sigma, centre = 0.015, 0.150 / (2 * np.sqrt(2 * np.log(2))), 0.5
    t = np.arange(300) * step
    R = np.zeros((2, t.size))
    R[:, 1:] = nlayered.reflectance_td(TWO_LAYER, rho, t[1:])
    response = np.exp(-0.5 * ((t - centre - 0.02) / sigma) ** 2)
    response /= response.sum() * step
    curves = np.array([step * step * np.convolve(response, curve)[:t.size] for curve in R])
    counts = rng.poisson(curves * (1e5 / curves.max()))
    reach = int(np.ceil(4 * sigma / step))
    irf_t = centre + np.arange(-reach, reach + 1) * step
    irf = (irf_t, np.exp(-0.5 * ((irf_t - centre) / sigma) ** 2))
    start = [(1.0, 0.011, 1.4, 5.0), (1.1, 0.018, 1.4, 20.0)]
    free = ["mua1", "mua2", "musp2", "scale", "t0"]
    times = []
    for _ in range(repeats):
        times.append(timed(lambda: nlayered.fit(rho, counts, start, free, t=t, irf=irf, window=0.01)))
    print(f"fit_td: two distances x 300 bins, five free parameters, all cores: {statistics.median(times):.2f} s "
          f"(median of {repeats})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dask", action="store_true", help="also through a LocalCluster of two workers")
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--threads", type=int, default=None, help="cores for the sweep (default: all)")
    args = parser.parse_args()
    table, rho = bench_sweep(args.rows, 30, 7, args.threads)
    bench_reflectance(300)
    bench_fit_td(3)
    if args.dask:
        bench_dask(table, rho, 5)


if __name__ == "__main__":
    main()
