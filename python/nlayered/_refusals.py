"""What the domain functions do with the values the model cannot vouch for:
every other value is kept, and the refused ones are NaN, warned of once,
raised, or returned with their messages."""

import warnings

import numpy as np

from ._core import RunError

ERRORS = ("warn", "raise", "return")


def mode(errors):
    """errors checked; sweep's earlier name "nan" is "warn"."""
    if errors == "nan":
        return "warn"
    if errors not in ERRORS:
        raise ValueError(f"errors must be one of {', '.join(repr(e) for e in ERRORS)}, not {errors!r}")
    return errors


def settle(errors, refused, shape, rows=()):
    """The refused values of a call, each (flat index, message) with the flat
    index into an array of `shape` (for rows of derivatives or pathlengths,
    `rows` being the trailing axes a refusal covers whole): raised as the first
    one's RunError for "raise", warned of once for "warn", and as a list of
    (index, message) pairs, the index a tuple into the result, for "return"."""
    located = [(tuple(int(i) for i in np.unravel_index(index, shape)) if shape else (), message)
               for index, message in sorted(refused, key=lambda pair: pair[0])]
    if located and errors == "raise":
        error = RunError(located[0][1])
        error.index = located[0][0]
        raise error
    if located and errors == "warn":
        warnings.warn(f"{len(located)} value{'s' if len(located) > 1 else ''} could not be vouched for and "
                      f"{'are' if len(located) > 1 else 'is'} NaN; the first at {list(located[0][0])}: "
                      f"{located[0][1]}. errors='return' gives each one's message, errors='raise' raises",
                      RuntimeWarning, stacklevel=3)
    return located
