"""The shared paths' values in double against independent ones: the figure
behind docs/validation.md's section on them.

Runs build/tests/nlayered-shared-path-map (random one- to four-layer stacks,
distances 1-60 mm, Laplace variables and frequencies on the shared paths, the
late contours' nodes on the product rule's path), then draws each kept value's
true relative error against its estimate (its own plus the reference's).

Usage: python3 scripts/shared_path_figure.py [STACKS] [OUT.png]
"""

import pathlib
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent


def main() -> None:
    stacks = sys.argv[1] if len(sys.argv) > 1 else "300"
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "docs" / "validation" / "shared-paths.png"
    with tempfile.NamedTemporaryFile(suffix=".txt") as table:
        summary = subprocess.run([str(ROOT / "build" / "tests" / "nlayered-shared-path-map"), stacks, table.name],
                                 check=True, capture_output=True, text=True).stdout.strip()
        data = np.loadtxt(table.name, ndmin=2)
    print(summary)
    error, estimate, closed = data[:, 0], data[:, 1], data[:, 2].astype(bool)
    product = data[:, 3].astype(bool) if data.shape[1] > 3 else np.zeros_like(closed)
    floor = 1e-20
    fig, ax = plt.subplots(figsize=(6.0, 5.0))
    for mask, label, colour in (
            (~closed & ~product, "shared paths, layered: against the accurate path (extended)", "C0"),
            (closed & ~product, "shared paths, half-spaces: against the closed form", "C1"),
            (~closed & product, "late contours' product rule, layered: against the accurate path", "C2"),
            (closed & product, "late contours' product rule, half-spaces: against the closed form", "C3")):
        ax.loglog(np.maximum(estimate[mask], floor), np.maximum(error[mask], floor), ".", ms=2, color=colour,
                  label=f"{label} ({mask.sum()})")
    line = np.array([1e-18, 1e-10])
    ax.loglog(line, line, "k-", lw=0.8, label="error = estimate")
    ax.set_xlabel("estimated relative error")
    ax.set_ylabel("true relative error")
    ax.set_title("Laplace and frequency values kept in double")
    ax.legend(fontsize=7, loc="upper left")
    fig.tight_layout()
    fig.savefig(out, dpi=120)
    print(out)


if __name__ == "__main__":
    main()
