# The package as a whole: its types as mypy sees them, and an interpreter run
# with -OO (no docstrings), and its version.

import importlib.metadata
import importlib.util
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import nlayered
from conftest import SOURCE, TWO_LAYER

HERE = pathlib.Path(__file__).parent
PACKAGE = pathlib.Path(nlayered.__file__).parent


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """mypy's errors on the package under test (in build/python or installed)
    and on typed_usage.py, as (file, line, text)."""
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("no mypy (Debian: python3-mypy)")
    work = tmp_path_factory.mktemp("mypy")
    # The package's sources and stubs beside the usage file, so that mypy
    # checks this package and no other nlayered; the compiled part is its stub.
    (work / "nlayered").mkdir()
    for source in PACKAGE.iterdir():
        if source.suffix in (".py", ".pyi") or source.name == "py.typed":
            shutil.copy(source, work / "nlayered")
    shutil.copy(HERE / "typed_usage.py", work)
    run = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(SOURCE / "pyproject.toml"),
                          "--cache-dir", str(work / "cache"), "--no-error-summary", "--show-error-codes",
                          "nlayered", "typed_usage.py"],
                         cwd=work, capture_output=True, text=True, timeout=300)
    errors = [(match[1], int(match[2]), line) for line in run.stdout.splitlines()
              if (match := re.match(r"(.+?):(\d+): error: ", line))]
    assert run.returncode in (0, 1) and (run.returncode == 1) == bool(errors), run.stdout + run.stderr
    return errors


def test_mypy_finds_no_fault_in_the_package(mypy_errors):
    assert [text for file, _, text in mypy_errors if file != "typed_usage.py"] == []


def test_mypy_passes_typed_use_and_catches_the_wrong_call(mypy_errors):
    lines = (HERE / "typed_usage.py").read_text().splitlines()
    marked = [number for number, line in enumerate(lines, 1) if line.endswith("# mypy: error")]
    assert len(marked) == 1
    usage = [(line, text) for file, line, text in mypy_errors if file == "typed_usage.py"]
    assert [line for line, _ in usage] == marked, usage
    # The keyword's type, or no overload of the function that takes it.
    assert '"threads"' in usage[0][1] or 'No overload variant of "reflectance"' in usage[0][1]


def test_the_package_works_without_docstrings():
    script = """
import sys
import numpy as np
import nlayered
assert sys.flags.optimize == 2 and nlayered.jacobian.__doc__ is None
layers = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]
rho = [2.0, 10.0, 20.0]
R, J = nlayered.jacobian(layers, rho, with_value=True)
R_fd = nlayered.reflectance_fd(layers, rho, 100.0)
rows = nlayered.sweep([layers, layers], rho)
fitted = nlayered.fit(rho, R, [(1.0, 0.012, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)], "mua1")
print(repr((R.tolist(), J.tolist(), R_fd.tolist(), rows.tolist(), nlayered.__version__)))
print(fitted.values["mua1"])
"""
    run = subprocess.run([sys.executable, "-OO", "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    values, mua1 = run.stdout.splitlines()
    rho = [2.0, 10.0, 20.0]
    R, J = nlayered.jacobian(TWO_LAYER, rho, with_value=True)
    expected = (R.tolist(), J.tolist(), nlayered.reflectance_fd(TWO_LAYER, rho, 100.0).tolist(),
                nlayered.sweep([TWO_LAYER, TWO_LAYER], rho).tolist(), nlayered.__version__)
    assert values == repr(expected)
    assert abs(float(mua1) - 0.01) < 1e-8


def test_the_version_is_the_installed_one():
    assert re.fullmatch(r"\d+\.\d+\.\d+\S*", nlayered.__version__)
    try:
        distribution = importlib.metadata.distribution("nlayered")
    except importlib.metadata.PackageNotFoundError:
        return  # build/python: no metadata beside it
    # An installed package's metadata take the version from the package itself.
    if pathlib.Path(distribution.locate_file("nlayered")).resolve() == PACKAGE.resolve():
        assert distribution.version == nlayered.__version__
