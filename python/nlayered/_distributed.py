"""A sweep spread over a Dask cluster: the rows go to the workers in chunks,
and every worker computes its chunk with the same library call as a local
sweep, so the assembled array is the local one bit for bit."""

import operator
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

from . import _core


def _sweep_chunk(values: npt.NDArray[np.longdouble], offsets: npt.NDArray[np.int64], rho: npt.NDArray[np.longdouble],
                 threads: int) -> tuple[npt.NDArray[np.longdouble], list[Optional[str]]]:
    """Runs on a worker: the extended values and messages of one chunk."""
    return _core.sweep(values, offsets, rho, threads)


def sweep(client: Any, values: npt.NDArray[np.longdouble], offsets: npt.NDArray[np.int64],
          rho: npt.NDArray[np.longdouble], threads: int,
          chunk_size: Optional[int]) -> tuple[npt.NDArray[np.longdouble], list[Optional[str]]]:
    rows = len(offsets) - 1
    if chunk_size is None:
        slots = sum(client.nthreads().values()) or 1
        chunk_size = max(1, -(-rows // (4 * slots)))
    else:
        if isinstance(chunk_size, bool):
            raise TypeError("chunk_size must be a whole number of rows")
        chunk_size = operator.index(chunk_size)
        if chunk_size < 1:
            raise ValueError(f"chunk_size must be at least 1, not {chunk_size}")
    if rows == 0:
        return _core.sweep(values, offsets, rho, threads)
    starts = list(range(0, rows, chunk_size))
    ends = starts[1:] + [rows]
    chunk_values = [values[offsets[a]:offsets[b]] for a, b in zip(starts, ends)]
    chunk_offsets = [offsets[a:b + 1] - offsets[a] for a, b in zip(starts, ends)]
    futures = client.map(_sweep_chunk, chunk_values, chunk_offsets, rho=rho, threads=threads, pure=False)
    try:
        results = client.gather(futures)
    finally:
        client.cancel(futures)
    R = np.concatenate([chunk for chunk, _ in results])
    messages = [message for _, chunk_messages in results for message in chunk_messages]
    return R, messages
