"""The model against independent references, as figures and as checks.

Each check prints one line with its figure of merit and its bound; the script
exits with status 1 when any check falls outside its bound. The figures go to
the output directory (docs/validation by default). Run through
scripts/validate.sh, which finds the built module and Debian's interpreter.
"""

import argparse
import math
import pathlib
import subprocess
import sys
import time

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import BoundaryNorm, ListedColormap  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402

import nlayered  # noqa: E402

MC_DIR = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "mc"

# The two stacks of the Monte Carlo reference (top first: musp, mua, n, thickness).
TWO_LAYER = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]
SKIN = [(4.0, 0.05, 1.4, 0.08), (2.0, 0.02, 1.4, 1.5), (1.2, 0.005, 1.4, 20.0)]

failures = []


def check(name, merit, bound, passed, detail=""):
    """One line per check: its figure of merit against its bound."""
    status = "PASS" if passed else "FAIL"
    print(f"{status}  {name}: {merit} (bound {bound}){'; ' + detail if detail else ''}")
    if not passed:
        failures.append(name)


def two_panels(title):
    figure, (top, bottom) = plt.subplots(
        2, 1, sharex=True, figsize=(7, 6.5), gridspec_kw={"height_ratios": [2.2, 1]})
    figure.suptitle(title)
    return figure, top, bottom


def semi_infinite(out):
    """A deep stack of identical layers against the closed form of the half-space."""
    musp, mua, n, depth = 1.0, 0.01, 1.4, 50.0
    rho = np.linspace(0.0, 30.0, 301)
    model = nlayered.reflectance([(musp, mua, n, depth), (musp, mua, n, depth)], rho, dtype=np.longdouble)

    # The extrapolated-boundary solution for a half-space: the source one
    # transport mean free path deep and its negative image above the
    # extrapolated boundary, fluence and flux weighted with the Fresnel moments.
    ld = np.longdouble
    Rphi, RJ = (ld(v) for v in nlayered.fresnel_moments(n))
    Reff = (Rphi + RJ) / ((2 - Rphi) + RJ)
    A = (1 + Reff) / (1 - Reff)
    D = 1 / (3 * ld(musp))
    z0 = 1 / (ld(mua) + ld(musp))
    zb = 2 * A / (3 * ld(musp))
    mu = np.sqrt(ld(mua) / D)
    r = rho.astype(ld)
    r1 = np.sqrt(z0 ** 2 + r ** 2)
    r2 = np.sqrt((z0 + 2 * zb) ** 2 + r ** 2)
    pi = ld("3.14159265358979323846264338327950288")
    F = (np.exp(-mu * r1) / r1 - np.exp(-mu * r2) / r2) / (4 * pi * D)
    J = (z0 * (mu + 1 / r1) * np.exp(-mu * r1) / r1 ** 2
         + (z0 + 2 * zb) * (mu + 1 / r2) * np.exp(-mu * r2) / r2 ** 2) / (4 * pi)
    closed = (1 - Rphi) / 4 * F + (1 - RJ) / 2 * J
    difference = np.abs(model - closed) / np.abs(closed)

    near = float(difference[rho <= 10.0].max())
    far = float(difference.max())
    check("semi-infinite medium, 0-10 mm", f"max relative difference {near:.2e}", "1e-11", near < 1e-11)
    check("semi-infinite medium, 0-30 mm", f"max relative difference {far:.2e}", "2e-10", far < 2e-10)

    figure, top, bottom = two_panels("Two 50 mm layers of one tissue against the half-space closed form")
    top.semilogy(rho, model.astype(float), color="tab:red", lw=2, label="model (960-point transform)")
    top.semilogy(rho, closed.astype(float), color="black", ls="--", lw=1, label="closed form, half-space")
    top.set_ylabel("R [1/mm²]")
    top.legend()
    top.text(0.98, 0.6, f"musp = {musp}/mm, mua = {mua}/mm, n = {n}", transform=top.transAxes, ha="right")
    bottom.semilogy(rho, np.maximum(difference.astype(float), 1e-20), color="tab:blue", label="|model − closed| / closed")
    bottom.plot([0, 10, 10, 30], [1e-11, 1e-11, 2e-10, 2e-10], color="grey", ls=":", label="bound")
    bottom.set_xlabel("distance ρ [mm]")
    bottom.set_ylabel("relative difference")
    bottom.legend(loc="lower right")
    figure.savefig(out / "semi-infinite.png", dpi=110)
    plt.close(figure)


def split_invariance(out):
    """Cutting layers into identical pieces leaves R unchanged, also through a deep source."""
    rho = np.linspace(0.0, 30.0, 301)
    cases = [
        ("two-layer example", TWO_LAYER,
         [(1.0, 0.01, 1.4, 2.0), (1.0, 0.01, 1.4, 3.0), (1.2, 0.02, 1.4, 8.0), (1.2, 0.02, 1.4, 12.0)]),
        ("skin-like stack (source in layer 2)", SKIN,
         [(4.0, 0.05, 1.4, 0.05), (4.0, 0.05, 1.4, 0.03), (2.0, 0.02, 1.4, 0.1), (2.0, 0.02, 1.4, 1.4),
          (1.2, 0.005, 1.4, 5.0), (1.2, 0.005, 1.4, 15.0)]),
    ]
    figure, top, bottom = two_panels("The same stacks with their layers cut into identical pieces")
    for (label, stack, split), colour in zip(cases, ["tab:red", "tab:green"]):
        whole = nlayered.reflectance(stack, rho, dtype=np.longdouble)
        cut = nlayered.reflectance(split, rho, dtype=np.longdouble)
        # On the scale of R near the source: far out R is the small remainder
        # of an integrand that oscillates through zero, and the rounding of
        # that integrand is what is left to compare.
        scale = np.abs(whole).max()
        difference = np.abs(cut - whole) / scale
        worst = float(difference.max())
        check(f"split invariance, {label}", f"max |difference| / max R {worst:.2e}", "1e-16", worst < 1e-16,
              f"{len(stack)} layers against {len(split)}")
        top.semilogy(rho, whole.astype(float), color=colour, lw=2, label=f"{label}, {len(stack)} layers")
        top.semilogy(rho, cut.astype(float), color="black", ls="--", lw=1)
        bottom.semilogy(rho, np.maximum(difference.astype(float), 1e-22), color=colour, label=label)
    top.plot([], [], color="black", ls="--", lw=1, label="the same, layers split")
    top.set_ylabel("R [1/mm²]")
    top.legend()
    bottom.axhline(1e-16, color="grey", ls=":", label="bound")
    bottom.set_xlabel("distance ρ [mm]")
    bottom.set_ylabel("|difference| / max R")
    bottom.legend(loc="best", fontsize="small")
    figure.savefig(out / "split-invariance.png", dpi=110)
    plt.close(figure)


def monte_carlo(out, name, stack, file, title):
    """The model against the Monte Carlo curve of the same stack."""
    data = np.loadtxt(MC_DIR / file, skiprows=1)
    rho, R_mc, error = data[:, 0], data[:, 1], data[:, 2]
    # Monte Carlo counts per incident photon without the specular reflection;
    # the model's source is one photon inside the medium.
    n1 = stack[0][2]
    transmitted = 1.0 - ((n1 - 1.0) / (n1 + 1.0)) ** 2
    R_mc, error = R_mc / transmitted, error / transmitted
    model = nlayered.reflectance(stack, rho)
    ratio = model / R_mc

    window = (rho >= 5.0) & (rho <= 20.0)
    median = float(np.median(np.abs(ratio[window] - 1.0)))
    check(f"{name} against Monte Carlo, 5-20 mm", f"median |model/MC - 1| {median:.3f}", "0.20", median < 0.20)

    dense = np.linspace(0.1, 30.0, 600)
    curve = nlayered.reflectance(stack, dense)
    positive = bool((curve > 0).all())
    decreasing = bool((np.diff(curve) < 0).all())
    check(f"{name}: R positive and decreasing, 0.1-30 mm", f"min R {curve.min():.3e}, "
          f"largest step {np.diff(curve).max():.2e}", "R > 0, every step < 0", positive and decreasing)

    figure, top, bottom = two_panels(title)
    top.errorbar(rho, R_mc, yerr=error, fmt="o", ms=3, color="black", ecolor="grey",
                 label="Monte Carlo, per transmitted photon (±1 s.e.)")
    top.semilogy(dense, curve, color="tab:red", lw=2, label="diffusion model")
    top.set_yscale("log")
    top.set_ylabel("R [1/mm²]")
    top.legend()
    layers = "; ".join(f"{m:g}, {a:g}, {i:g}, {d:g}" for m, a, i, d in stack)
    top.text(0.98, 0.55, f"musp, mua, n, d per layer:\n{layers}", transform=top.transAxes, ha="right",
             fontsize="small")
    bottom.errorbar(rho, ratio, yerr=ratio * error / R_mc, fmt="o", ms=3, color="tab:blue",
                    label="model / Monte Carlo")
    bottom.axhline(1.0, color="black", lw=0.8)
    bottom.axvspan(5.0, 20.0, color="tab:orange", alpha=0.12, label=f"5-20 mm: median |ratio − 1| = {median:.3f}")
    bottom.set_ylim(0.5, 1.5)
    bottom.set_xlabel("distance ρ [mm]")
    bottom.set_ylabel("ratio")
    bottom.legend(loc="best", fontsize="small")
    figure.savefig(out / f"{name}-monte-carlo.png", dpi=110)
    plt.close(figure)


def fresnel(out):
    """Fresnel moments and the effective reflection coefficient against the refractive index."""
    n = np.linspace(1.0, 1.6, 121)
    moments = np.array([nlayered.fresnel_moments(x) for x in n])
    Reff = np.array([nlayered.effective_reflection(x) for x in n])
    R14 = nlayered.effective_reflection(1.4)
    Rphi14, RJ14 = nlayered.fresnel_moments(1.4)
    # The published Reff of n = 1.4 is 0.493; to 15 digits the moments give
    # 0.528985476868261, 0.388782818429191 and 0.493477582093524.
    digits = max(abs(Rphi14 - 0.528985476868261), abs(RJ14 - 0.388782818429191), abs(R14 - 0.493477582093524))
    check("Fresnel moments at n = 1.4", f"largest difference from the 15-digit values {digits:.1e}", "5e-15",
          digits < 5e-15)
    check("effective reflection at n = 1.4", f"Reff = {R14:.6f} against the published 0.493", "±0.0005",
          abs(R14 - 0.493) < 5e-4)
    at_one = max(abs(v) for v in (*nlayered.fresnel_moments(1.0), nlayered.effective_reflection(1.0)))
    check("no reflection at n = 1", f"largest of Rphi, RJ, Reff {at_one:.1e}", "1e-18", at_one < 1e-18)

    figure, axis = plt.subplots(figsize=(7, 4.8))
    axis.plot(n, moments[:, 0], color="tab:blue", label="Rphi (2 sinθ cosθ moment)")
    axis.plot(n, moments[:, 1], color="tab:green", label="RJ (3 sinθ cos²θ moment)")
    axis.plot(n, Reff, color="tab:red", lw=2, label="Reff = (Rphi + RJ) / (2 − Rphi + RJ)")
    axis.plot([1.4], [0.493], marker="o", ms=9, mfc="none", mec="black", ls="none",
              label="published Reff(1.4) ≈ 0.493")
    axis.annotate(f"Reff(1.4) = {R14:.6f}", (1.4, R14), xytext=(1.43, 0.36), arrowprops={"arrowstyle": "->"})
    axis.set_xlabel("refractive index n of the layer (outside: 1)")
    axis.set_ylabel("reflection coefficient")
    axis.set_title("Fresnel moments and effective reflection of the surface")
    axis.legend(loc="upper left")
    axis.grid(alpha=0.3)
    figure.savefig(out / "fresnel.png", dpi=110)
    plt.close(figure)


def read_map(tool):
    """The back-transform map's TSV as columns: numbers in extended precision, flags as they are."""
    started = time.monotonic()
    result = subprocess.run([str(tool)], capture_output=True, text=True, check=True)
    seconds = time.monotonic() - started
    lines = result.stdout.splitlines()
    header = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:]]
    columns = {name: [row[k] for row in rows] for k, name in enumerate(header)}
    table = {}
    for name, values in columns.items():
        if name.endswith("status") or name == "note":
            table[name] = np.array(values)
        elif name in ("kept", "a_priori"):
            table[name] = np.array(values, dtype=int) == 1
        else:
            table[name] = np.array(values, dtype=np.longdouble)
    return table, seconds


def back_transform(out, tool):
    """The fixed 960-point sum, the accurate path and the run against the half-space over a grid."""
    t, seconds = read_map(tool)
    exact = t["exact"]
    # Relative errors in extended precision first: far out R is far below the
    # double range at high absorption.
    def relative(values):
        return (np.abs(values - exact) / exact).astype(float)

    design, accurate, run = relative(t["design"]), relative(t["accurate"]), relative(t["run"])
    overflow = t["design_status"] == "overflow"
    refused = t["run_status"] != "ok"
    # A value that is reported but not a number fails every bound below.
    reported = np.where(refused | ~np.isfinite(run), np.inf, run)
    cells = len(exact)

    def extent(name):
        values = t[name].astype(float)
        return f"{values.min():g}-{values.max():g}"

    print(f"      back-transform map: {cells} points, musp {extent('musp')}/mm, rho {extent('rho')} mm, "
          f"mua {', '.join(f'{m:g}' for m in np.unique(t['mua'].astype(float)))}/mm; {seconds:.1f} s")

    large = exact >= 1e-12
    small = (exact >= 1e-15) & ~large
    tiny = exact < 1e-15
    worst = float(reported[large].max(initial=0.0))
    check("run against the half-space, R >= 1e-12", f"max relative error {worst:.2e} over "
          f"{int(large.sum())} points", "1e-9", worst <= 1e-9)
    worst = float(reported[small].max(initial=0.0))
    check("run against the half-space, 1e-15 <= R < 1e-12", f"max relative error {worst:.2e} over "
          f"{int(small.sum())} points", "1e-6", worst <= 1e-6)
    answered = tiny & ~refused
    worst = float(reported[answered].max(initial=0.0))
    check("run against the half-space, R < 1e-15", f"max relative error {worst:.2e} over "
          f"{int(answered.sum())} points reported, {int((tiny & refused).sum())} refused", "1e-6 or refused",
          worst <= 1e-6)
    refused_above = int((refused & ~tiny).sum())
    check("run refuses no value of R >= 1e-15", f"{refused_above} refused", "0", refused_above == 0)
    lowest = t["run"][~refused].min()
    check("run's R never negative", f"smallest R {np.format_float_scientific(lowest, precision=2)}", ">= 0",
          bool(lowest >= 0))
    # The refusal rests on the estimate: it must not claim more than it holds.
    actual = np.abs(t["accurate"] - exact)
    uncovered = int((~(actual <= t["accurate_error"])).sum())
    check("accurate path's error estimate covers its error", f"exceeded at {uncovered} of {cells} points; "
          f"largest error / estimate {float((actual / t['accurate_error']).max()):.2f}", "0 points", uncovered == 0,
          f"worst relative error {accurate.max():.1e}")
    kept = t["kept"]
    print(f"      the run keeps the fixed sum's bytes at {kept.mean():.1%} of the grid "
          f"({t['a_priori'].mean():.1%} by the a-priori test); its worst relative error there "
          f"{design[kept].max():.1e}")
    computed = ~overflow
    print(f"      fixed 960-point sum: beyond 1e-9 at {int((computed & ~(design <= 1e-9)).sum())} of {cells} points "
          f"(worst {np.nanmax(design[computed]):.0e}), overflow at {int(overflow.sum())}")

    # 0.001/mm is left out: there the fixed sum overflows at every point.
    figure_mua = [0.01, 0.1, 1.0]
    musp_values = np.unique(t["musp"].astype(float))
    rho_values = np.unique(t["rho"].astype(float))
    shape = (len(musp_values), len(rho_values))

    def grid(values, mua):
        selected = np.isclose(t["mua"].astype(float), mua)
        return np.asarray(values)[selected].reshape(shape)

    def edges(values):
        logs = np.log10(values)
        middle = (logs[1:] + logs[:-1]) / 2
        return 10 ** np.concatenate([[2 * logs[0] - middle[0]], middle, [2 * logs[-1] - middle[-1]]])

    # Blue up to the 1e-9 that every reported value keeps, light where the
    # error is smallest; yellow to red beyond it; dark beyond 100 %.
    decades = np.arange(-18, 1)
    colours = np.vstack([plt.get_cmap("Blues")(np.linspace(0.08, 0.72, 9)),
                         plt.get_cmap("YlOrRd")(np.linspace(0.15, 0.9, 9))])
    colour_map = ListedColormap(colours)
    colour_map.set_over("#3f007d")
    colour_map.set_under(colours[0])
    norm = BoundaryNorm(10.0 ** decades, colour_map.N)
    overflow_colour = ListedColormap(["#bdbdbd"])

    figure, axes = plt.subplots(len(figure_mua), 3, sharex=True, sharey=True, figsize=(13, 12),
                                constrained_layout=True)
    panels = [("fixed 960-point sum", design), ("accurate path", accurate), ("what the run reports", run)]
    for row, mua in enumerate(figure_mua):
        kept_map = grid(kept, mua).astype(float)
        exact_map = grid(exact.astype(float), mua)
        for column, (title, errors) in enumerate(panels):
            axis = axes[row, column]
            values = np.maximum(grid(errors, mua), 1e-18)
            mesh = axis.pcolormesh(edges(rho_values), edges(musp_values), np.ma.masked_invalid(values),
                                   cmap=colour_map, norm=norm)
            if column == 0:
                axis.pcolor(edges(rho_values), edges(musp_values),
                            np.ma.masked_where(~grid(overflow, mua), np.ones(shape)),
                            cmap=overflow_colour, hatch="xx", edgecolor="#636363", lw=0)
            axis.contour(rho_values, musp_values, kept_map, levels=[0.5], colors="black", linewidths=2)
            axis.contour(rho_values, musp_values, exact_map, levels=[1e-15, 1e-12], colors="#525252",
                         linewidths=1.2, linestyles=["dotted", "dashed"])
            axis.set_xscale("log")
            axis.set_yscale("log")
            axis.set_title(f"{title}, mua = {mua:g}/mm", fontsize="medium")
            if row == len(figure_mua) - 1:
                axis.set_xlabel("distance ρ [mm]")
            if column == 0:
                axis.set_ylabel("musp [1/mm]")
    bar = figure.colorbar(mesh, ax=axes, extend="max", ticks=10.0 ** decades[::3], shrink=0.85, pad=0.01,
                          format=matplotlib.ticker.LogFormatterSciNotation())
    bar.set_label("|R − R_half-space| / R_half-space")
    bar.ax.axhline(1e-9, color="black", lw=2)
    # Below the panels, in a strip that the layout keeps free for it.
    figure.get_layout_engine().set(rect=(0, 0.03, 1, 0.97))
    figure.legend(handles=[
        Line2D([], [], color="black", lw=2, label="edge of the region where the run keeps the fixed sum"),
        Line2D([], [], color="#525252", lw=1.2, ls="dashed", label="R = 10⁻¹² 1/mm²"),
        Line2D([], [], color="#525252", lw=1.2, ls="dotted", label="R = 10⁻¹⁵ 1/mm²"),
        Patch(facecolor="#bdbdbd", edgecolor="#636363", hatch="xx", label="fixed sum overflows"),
    ], loc="lower center", ncol=4, fontsize="small", frameon=False)
    figure.suptitle("Back-transform of a half-space (n = 1.4) against its closed form")
    figure.savefig(out / "back-transform.png", dpi=110)
    plt.close(figure)


def domains(out):
    """The frequency and spatial-frequency domains against the half-space's
    closed forms, and the mean time of flight against Monte Carlo."""
    ld, cld = np.longdouble, np.clongdouble
    pi = ld("3.14159265358979323846264338327950288")
    c = ld("299.792458")
    n = 1.4

    def half_space_terms(musp, mua):
        Rphi, RJ = (ld(v) for v in nlayered.fresnel_moments(n))
        Reff = (Rphi + RJ) / ((2 - Rphi) + RJ)
        A = (1 + Reff) / (1 - Reff)
        D = 1 / (3 * ld(musp))
        z0 = 1 / (ld(mua) + ld(musp))
        return Rphi, RJ, D, z0, 2 * A * D

    def frequency_closed(musp, mua, rho, MHz):
        # The steady state's closed form with the absorption mua + i omega n/c.
        Rphi, RJ, D, z0, zb = half_space_terms(musp, mua)
        omega = 2 * pi * ld(MHz) * ld("1e-3")
        mu = np.sqrt((ld(mua) + 1j * omega * ld(n) / c).astype(cld) / D)
        r = rho.astype(ld)
        r1, r2 = np.sqrt(z0 ** 2 + r ** 2), np.sqrt((z0 + 2 * zb) ** 2 + r ** 2)
        F = (np.exp(-mu * r1) / r1 - np.exp(-mu * r2) / r2) / (4 * pi * D)
        J = (z0 * (mu + 1 / r1) * np.exp(-mu * r1) / r1 ** 2
             + (z0 + 2 * zb) * (mu + 1 / r2) * np.exp(-mu * r2) / r2 ** 2) / (4 * pi)
        return (1 - Rphi) / 4 * F + (1 - RJ) / 2 * J

    def spatial_closed(musp, mua, fx):
        # The source and its negative image in the Fourier domain.
        Rphi, RJ, D, z0, zb = half_space_terms(musp, mua)
        alpha = np.sqrt((2 * pi * fx.astype(ld)) ** 2 + ld(mua) / D)
        source, image = np.exp(-alpha * z0), np.exp(-alpha * (z0 + 2 * zb))
        return (1 - Rphi) / 4 * (source - image) / (2 * D * alpha) + (1 - RJ) / 2 * (source + image) / 2

    rho = np.linspace(0.5, 60.0, 120)
    fx = np.linspace(0.0, 1.0, 101)
    tissues = [(1.0, 0.01), (2.0, 0.1), (10.0, 0.02)]
    figure, (fd_axis, sfd_axis, time_axis, path_axis) = plt.subplots(1, 4, figsize=(19, 4.6),
                                                                      constrained_layout=True)
    worst_fd, worst_sfd = 0.0, 0.0
    for (musp, mua), colour in zip(tissues, ["tab:red", "tab:green", "tab:blue"]):
        layers = [(musp, mua, n, 1e6)]
        for MHz, style in ((100.0, "-"), (1000.0, "--")):
            exact = frequency_closed(musp, mua, rho, MHz)
            model = nlayered.reflectance_fd(layers, rho, MHz, dtype=cld)
            keep = np.abs(exact) >= 1e-15
            error = (np.abs(model - exact) / np.abs(exact))[keep]
            worst_fd = max(worst_fd, float(error.max()))
            fd_axis.semilogy(rho[keep], np.maximum(error.astype(float), 1e-20), color=colour, ls=style,
                             label=f"musp {musp:g}, mua {mua:g}, {MHz:g} MHz")
        exact = spatial_closed(musp, mua, fx)
        model = nlayered.reflectance_sfd(layers, fx, dtype=ld)
        error = np.abs(model - exact) / exact
        worst_sfd = max(worst_sfd, float(error.max()))
        sfd_axis.semilogy(fx, np.maximum(error.astype(float), 1e-20), color=colour,
                          label=f"musp {musp:g}, mua {mua:g}")
    # The distances of a call share the steady state's 960 points where its a-priori test holds, and are
    # held to the run's own bound there.
    check("frequency domain against the half-space, 0.5-60 mm, 100 MHz and 1 GHz",
          f"max relative difference {worst_fd:.2e}", "1e-9", worst_fd < 1e-9, "where |R| >= 1e-15 1/mm²")
    check("spatial-frequency domain against the half-space, fx 0-1/mm", f"max relative difference {worst_sfd:.2e}",
          "1e-10", worst_sfd < 1e-10)
    for axis, title, xlabel, bound in ((fd_axis, "frequency domain vs closed form", "distance ρ [mm]", 1e-9),
                                       (sfd_axis, "spatial-frequency domain vs closed form", "fx [1/mm]", 1e-10)):
        axis.axhline(bound, color="grey", ls=":", label="bound")
        axis.set(title=title, xlabel=xlabel, ylabel="relative difference", ylim=(1e-20, 1e-6))
        axis.legend(fontsize="x-small")

    # Monte Carlo's mean time of flight of the two-layer example against the
    # model's, exact from the derivative at zero frequency.
    data = np.loadtxt(MC_DIR / "two-layer-example-pathlengths.tsv", comments="#")
    rho_mc, t_mc, t_se = data[:, 0], data[:, 1], data[:, 2]
    t_model = nlayered.mean_time(TWO_LAYER, rho_mc)
    window = (rho_mc >= 5) & (rho_mc <= 20)
    median = float(np.median(np.abs(t_model[window] / t_mc[window] - 1)))
    check("two-layer example: mean time of flight against Monte Carlo, 5-20 mm",
          f"median |model/MC - 1| {median:.3f}", "0.20", median < 0.20)
    time_axis.errorbar(rho_mc, t_mc, yerr=t_se, fmt="o", ms=3, color="black", label="Monte Carlo")
    time_axis.plot(rho_mc, t_model, color="tab:red", lw=2, label="diffusion model")
    time_axis.set(title="two-layer example: mean time of flight", xlabel="distance ρ [mm]",
                  ylabel="mean time [ns]")
    time_axis.text(0.97, 0.05, f"5-20 mm: median |model/MC − 1| = {median:.3f}", transform=time_axis.transAxes,
                   ha="right", fontsize="small")
    time_axis.legend()

    # The mean path in each layer, -d ln R/d mua_i with the source held,
    # against the simulation's per-layer pathlengths.
    L_model = nlayered.partial_pathlengths(TWO_LAYER, rho_mc)
    for i, colour in ((0, "tab:red"), (1, "tab:blue")):
        L_mc, L_se = data[:, 3 + 2 * i], data[:, 4 + 2 * i]
        median = float(np.median(np.abs(L_model[window, i] / L_mc[window] - 1)))
        check(f"two-layer example: mean path in layer {i + 1} against Monte Carlo, 5-20 mm",
              f"median |model/MC - 1| {median:.3f}", "0.20", median < 0.20)
        path_axis.errorbar(rho_mc, L_mc, yerr=L_se, fmt="o", ms=3, color=colour,
                           label=f"layer {i + 1}, Monte Carlo")
        path_axis.plot(rho_mc, L_model[:, i], color=colour, lw=2, label=f"layer {i + 1}, model")
    path_axis.set(title="two-layer example: mean path per layer", xlabel="distance ρ [mm]", ylabel="path [mm]")
    path_axis.legend(fontsize="small")
    figure.savefig(out / "domains.png", dpi=110)
    plt.close(figure)


def time_resolved(out):
    """The two-layer example's time-resolved curves against Monte Carlo, and
    the model's mean time of flight against the simulation's."""
    data = np.loadtxt(MC_DIR / "two-layer-example-td.tsv", comments="#")
    rho, t = np.unique(data[:, 0]), np.unique(data[:, 1])
    transmitted = 1 - ((1.4 - 1) / (1.4 + 1)) ** 2
    R_mc = data[:, 2].reshape(rho.size, t.size) / transmitted
    error = data[:, 3].reshape(rho.size, t.size) / transmitted
    model = nlayered.reflectance_td(TWO_LAYER, rho, t)
    mean_model = nlayered.mean_time(TWO_LAYER, rho)
    figure, (curve_axis, ratio_axis) = plt.subplots(1, 2, figsize=(13, 5), constrained_layout=True)
    colours = plt.cm.viridis(np.linspace(0.0, 0.9, rho.size))
    worst_median, worst_mean = 0.0, 0.0
    for i, colour in enumerate(colours):
        # The histogram's 20 ps bins reach to 5 ns, beyond which the model's
        # curve holds less than 1e-4 of the light at every distance.
        mean_mc = float(np.sum(t * R_mc[i]) / np.sum(R_mc[i]))
        worst_mean = max(worst_mean, abs(mean_model[i] / mean_mc - 1))
        shown = R_mc[i] > 0
        curve_axis.errorbar(t[shown], R_mc[i, shown], yerr=error[i, shown], fmt="o", ms=2, color=colour,
                            alpha=0.6)
        curve_axis.semilogy(t, model[i], color=colour, lw=1.5,
                            label=f"ρ = {rho[i]:g} mm: ⟨t⟩ {mean_model[i]:.3f} ns (MC {mean_mc:.3f} ns)")
        # Where the simulation has counted enough photons to say something.
        counted = (R_mc[i] >= 0.01 * R_mc[i].max()) & (error[i] < 0.1 * R_mc[i])
        ratio = model[i, counted] / R_mc[i, counted]
        worst_median = max(worst_median, float(np.median(np.abs(ratio - 1))))
        ratio_axis.errorbar(t[counted], ratio, yerr=ratio * error[i, counted] / R_mc[i, counted], fmt="o",
                            ms=2, color=colour, label=f"ρ = {rho[i]:g} mm")
    check("two-layer example: time-resolved curves against Monte Carlo, 5-30 mm",
          f"worst median |model/MC - 1| {worst_median:.3f}", "0.15", worst_median < 0.15,
          "over the bins above 1 % of the peak with a standard error below 10 %")
    check("two-layer example: mean time of flight against the Monte Carlo histograms, 5-30 mm",
          f"max |model/MC - 1| {worst_mean:.3f}", "0.05", worst_mean < 0.05)
    curve_axis.set(title="two-layer example: R(ρ, t), Monte Carlo (points) and diffusion model (lines)",
                   xlabel="time t [ns]", ylabel="R [1/(mm² ns)]", ylim=(1e-9, 0.1), xlim=(0, 3))
    curve_axis.legend(fontsize="x-small", title="mean time of flight", title_fontsize="x-small")
    ratio_axis.axhline(1.0, color="grey", lw=0.8)
    ratio_axis.set(title="model / Monte Carlo (bins above 1 % of the peak)", xlabel="time t [ns]",
                   ylabel="ratio", ylim=(0.5, 2.0), xlim=(0, 3))
    ratio_axis.legend(fontsize="x-small")
    figure.savefig(out / "time-resolved-monte-carlo.png", dpi=110)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, required=True, help="where the figures go")
    parser.add_argument("--mc", type=pathlib.Path, help="the folder of the Monte Carlo curves")
    parser.add_argument("--map-tool", type=pathlib.Path, required=True,
                        help="nlayered-backtransform-map of the same build")
    arguments = parser.parse_args()
    global MC_DIR
    if arguments.mc is not None:
        MC_DIR = arguments.mc
    arguments.out.mkdir(parents=True, exist_ok=True)
    semi_infinite(arguments.out)
    split_invariance(arguments.out)
    monte_carlo(arguments.out, "skin", SKIN, "skin-three-layer.tsv",
                "Skin-like stack (source below its 0.08 mm top layer) against Monte Carlo")
    monte_carlo(arguments.out, "two-layer", TWO_LAYER, "two-layer-example.tsv",
                "The two-layer example against Monte Carlo")
    fresnel(arguments.out)
    back_transform(arguments.out, arguments.map_tool)
    domains(arguments.out)
    time_resolved(arguments.out)
    if failures:
        print(f"{len(failures)} check(s) outside their bounds: {', '.join(failures)}")
        return 1
    print(f"all checks within their bounds; figures in {arguments.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
