import os
import pathlib

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]

# The two-layer example of examples/two-layer: musp, mua, n, thickness.
TWO_LAYER = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]


@pytest.fixture
def batch():
    """The headless runner that CTest names; the tests that compare with it are
    skipped without it."""
    path = os.environ.get("NLAYERED_BATCH")
    if not path:
        pytest.skip("NLAYERED_BATCH does not name nlayered-batch")
    return path
