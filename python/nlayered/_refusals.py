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


def settle(errors, refused, shape):
    """The refused values of a call, each (flat index, English message, German
    message) with the flat index into an array of `shape` (for rows of
    derivatives or pathlengths, into their rows): raised as the first one's
    RunError for "raise", warned of once for "warn", and as a list of
    (index, message) pairs, the index a tuple into the result, for "return"."""
    ordered = sorted(refused, key=lambda item: item[0])
    located = [(tuple(int(i) for i in np.unravel_index(index, shape)) if shape else (), message)
               for index, message, _ in ordered]
    if located and errors == "raise":
        raise RunError(ordered[0][1], ordered[0][2])
    if located and errors == "warn":
        where = f" at {list(located[0][0])}" if located[0][0] else ""
        warnings.warn(f"{len(located)} value{'s' if len(located) > 1 else ''} could not be vouched for and "
                      f"{'are' if len(located) > 1 else 'is'} NaN; the first{where}: "
                      f"{located[0][1]}. errors='return' gives each one's message, errors='raise' raises",
                      RuntimeWarning, stacklevel=3)
    return located
