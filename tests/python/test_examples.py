# The examples in examples/python run as a user would run them.

import subprocess
import sys

import pytest

from conftest import SOURCE

EXAMPLES = SOURCE / "examples" / "python"


# Each drawing example: its script, and what it prints besides the figure.
DRAWINGS = [
    ("thickness_sweep.py", None),
    ("frequency_domain.py", "phase lag"),
    ("head_time_resolved.py", "mean time of flight"),
    ("head_pathlengths.py", "overtakes the scalp's at"),
    ("fit_time_domain.py", "converged after"),
]


@pytest.mark.parametrize("script, printed", DRAWINGS)
def test_drawing_examples_draw_their_figures(tmp_path, script, printed):
    figure = tmp_path / "figure.png"
    run = subprocess.run([sys.executable, EXAMPLES / script, figure], cwd=tmp_path, check=True, timeout=300,
                         capture_output=True, text=True)
    assert figure.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    if printed is not None:
        assert printed in run.stdout


def test_fit_prints_the_recovered_values(tmp_path):
    run = subprocess.run([sys.executable, EXAMPLES / "fit_two_layer.py"], cwd=tmp_path, check=True, timeout=120,
                         capture_output=True, text=True)
    for name in ("mua1", "musp1", "mua2", "musp2"):
        assert name in run.stdout
    assert "converged" in run.stdout
