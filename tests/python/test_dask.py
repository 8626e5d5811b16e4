# A sweep spread over a Dask cluster of two worker processes on this machine
# gives the local array bit for bit, failed rows and their messages included.

import faulthandler

import numpy as np
import pytest

import nlayered

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    # The cluster talks over the loopback only; a fault that blocks it must not
    # hold CI: the whole file ends after two minutes whatever happens.
    faulthandler.dump_traceback_later(120, exit=True)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            yield client
    finally:
        faulthandler.cancel_dump_traceback_later()


def test_the_cluster_gives_the_local_array(client):
    rho = np.linspace(1.0, 30.0, 12)
    thickness = np.linspace(0.5, 12.0, 23)
    table = np.array([[1.0, 0.01 + d / 1000, 1.4, d, 1.2, 0.02, 1.38, 20.0] for d in thickness])
    table[7, [3, 7]] = 0.25  # a row the model refuses: thinner than the source's depth
    table[9, 5] = -0.02  # a row refused before the model: negative absorption

    local, local_messages = nlayered.sweep(table, rho, errors="return", dtype=np.longdouble)
    remote, remote_messages = nlayered.sweep(table, rho, errors="return", dtype=np.longdouble, client=client,
                                             chunk_size=5)
    assert remote.dtype == np.longdouble and remote.shape == local.shape
    assert np.array_equal(remote, local, equal_nan=True)
    assert remote_messages == local_messages and remote_messages[7].startswith("Die Quelle liegt nicht")
    assert remote_messages[9] == "mua of layer 2 is -0.02; absorption cannot be negative"

    # Default chunks, float64.
    good = np.delete(table, [7, 9], axis=0)
    assert np.array_equal(nlayered.sweep(good, rho, client=client), nlayered.sweep(good, rho))
