# The examples in examples/python run as a user would run them.

import subprocess
import sys

from conftest import SOURCE

EXAMPLES = SOURCE / "examples" / "python"


def test_thickness_sweep_draws_its_figure(tmp_path):
    figure = tmp_path / "sweep.png"
    subprocess.run([sys.executable, EXAMPLES / "thickness_sweep.py", figure], cwd=tmp_path, check=True,
                   timeout=120)
    assert figure.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_fit_prints_the_recovered_values(tmp_path):
    run = subprocess.run([sys.executable, EXAMPLES / "fit_two_layer.py"], cwd=tmp_path, check=True, timeout=120,
                         capture_output=True, text=True)
    for name in ("mua1", "musp1", "mua2", "musp2"):
        assert name in run.stdout
    assert "converged" in run.stdout


def test_frequency_domain_draws_amplitude_phase_and_mean_time(tmp_path):
    figure = tmp_path / "fd.png"
    run = subprocess.run([sys.executable, EXAMPLES / "frequency_domain.py", figure], cwd=tmp_path, check=True,
                         timeout=120, capture_output=True, text=True)
    assert figure.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert "phase lag" in run.stdout


def test_head_time_resolved_draws_its_curve(tmp_path):
    figure = tmp_path / "head.png"
    run = subprocess.run([sys.executable, EXAMPLES / "head_time_resolved.py", figure], cwd=tmp_path, check=True,
                         timeout=300, capture_output=True, text=True)
    assert figure.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert "mean time of flight" in run.stdout
