# The module against the headless runner: for every example and every input of
# the test corpus, the same reflectance.dat bytes or the same message.

import re
import subprocess

import numpy as np
import pytest

import nlayered
from conftest import SOURCE, TWO_LAYER


def run_inputs():
    examples = sorted(SOURCE.glob("examples/*/input.dat"))
    return examples + sorted((SOURCE / "tests/corpus").iterdir())


def box_text(message):
    """The message as the runner prints it: a full stop after a last character
    that comes after "." in code order."""
    return message + "." if message and message.encode()[-1] > ord(".") else message


@pytest.mark.parametrize("path", run_inputs(), ids=lambda p: p.parent.name if p.name == "input.dat" else p.name)
def test_same_bytes_or_message_as_the_runner(path, batch, tmp_path):
    (tmp_path / "input.dat").write_bytes(path.read_bytes())
    run = subprocess.run([batch], cwd=tmp_path, capture_output=True, timeout=120)

    message = None
    try:
        given = nlayered.read_input(tmp_path / "input.dat")
        # A run refuses the stack before it looks at the grid.
        nlayered.reflectance(given.layers, [])
        rho = nlayered.grid(*given.grid)
        R = nlayered.reflectance(given.layers, rho, dtype=np.longdouble)
    except nlayered.RunError as error:
        message = str(error)
    except ValueError as error:
        # A value no tissue has, refused by the module before the model (with
        # its own message): the runner refuses each of these files too.
        assert re.match(r"(musp|mua|n|thickness) of layer \d+ is ", str(error)), error
        assert run.returncode != 0 and run.stderr
        return

    if run.returncode != 0:
        assert message is not None, run.stderr
        # The runner's first line is the message; a second says where it lies.
        assert run.stderr.split(b"\n")[0].decode() == box_text(message)
        return
    assert message is None
    nlayered.write_reflectance(tmp_path / "module.dat", rho, R)
    assert (tmp_path / "module.dat").read_bytes() == (tmp_path / "reflectance.dat").read_bytes()
    # float64 is the extended value rounded, nothing computed otherwise.
    assert np.array_equal(nlayered.reflectance(given.layers, rho), R.astype(np.float64))


def test_floats_are_the_decimals_of_input_dat(tmp_path):
    """A stack and distances typed in Python are the stack and grid of the
    input.dat that says the same numbers."""
    text = "2\n1.0\n0.01\n1.4\n5\n1.2\n0.02\n1.4\n20\n3\n0.1\n0.1\n"
    (tmp_path / "input.dat").write_text(text)
    given = nlayered.read_input(tmp_path / "input.dat")
    assert given.grid == (3, np.longdouble("0.1"), np.longdouble("0.1"))
    rho = nlayered.grid(*given.grid)
    assert np.array_equal(rho, nlayered.grid(3, 0.1, 0.1))
    expected = nlayered.reflectance(given.layers, rho, dtype=np.longdouble)
    assert np.array_equal(nlayered.reflectance(TWO_LAYER, rho, dtype=np.longdouble), expected)


def test_grid_walks_the_run_distances():
    assert np.array_equal(nlayered.grid(2, 1, 0.5), np.array([1, 1.5, 2], dtype=np.longdouble))
    assert nlayered.grid(2, 1, 0.5, dtype=np.float64).dtype == np.float64
    assert nlayered.grid(1, 2, 0.5).size == 0

