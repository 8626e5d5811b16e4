"""The model against independent references, as figures and as checks.

Each check prints one line with its figure of merit and its bound; the script
exits with status 1 when any check falls outside its bound. The figures go to
the output directory (docs/validation by default). Run through
scripts/validate.sh, which finds the built module and Debian's interpreter.
"""

import argparse
import math
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, required=True, help="where the figures go")
    parser.add_argument("--mc", type=pathlib.Path, help="the folder of the Monte Carlo curves")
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
    if failures:
        print(f"{len(failures)} check(s) outside their bounds: {', '.join(failures)}")
        return 1
    print(f"all checks within their bounds; figures in {arguments.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
