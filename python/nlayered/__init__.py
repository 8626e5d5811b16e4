"""nlayered: the diffuse reflectance R(rho) [1/mm²] of a stack of turbid layers
from the diffusion equation, computed in 80-bit extended precision by the same
library as the window and nlayered-batch.

    >>> import nlayered
    >>> layers = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]  # musp, mua, n, thickness
    >>> R = nlayered.reflectance(layers, [5.0, 10.0, 20.0])       # float64, 1/mm²

reflectance: one stack at any distances. reflectance_td, reflectance_fd,
reflectance_sfd, mean_time and partial_pathlengths: the time, frequency and
spatial-frequency domains, the mean time of flight and the paths per layer of
the same stacks. jacobian, jacobian_fd, jacobian_td and jacobian_sfd: the exact
derivatives of each domain with respect to every layer's four parameters.
sweep: a table of stacks, one per row, on all cores or on a Dask cluster. fit:
free parameters of a stack from measured data in any domain, or from several
joined (Measurement). read_input, grid and write_reflectance: the files of a run.
fresnel_moments and effective_reflection: the boundary optics of a surface.
RunError carries the model's own message for what the model refuses, and in
`detail` where the fault lies (a line and token of input.dat). Values no layer
of tissue can have (a negative mua, say) are a ValueError naming the
parameter and the layer; a negative distance is taken as |rho| by every
function. The package is typed (py.typed): mypy sees the public API's types.
"""

from ._core import RunError
from ._version import __version__
from ._compute import (Grid, Input, effective_reflection, fresnel_moments, grid, jacobian, jacobian_fd, jacobian_sfd,
                       jacobian_td, mean_time, partial_pathlengths, read_input, reflectance, reflectance_fd,
                       reflectance_sfd, reflectance_td, sweep, write_reflectance)
from ._fit import FitResult, FitWarning, Measurement, fit

RunError.__module__ = __name__
RunError.__doc__ = "What the model refuses: str() is the message in English, german the window's and nlayered-batch's."

__all__ = ["__version__", "FitResult", "FitWarning", "Grid", "Input", "Measurement", "RunError", "effective_reflection", "fit", "fresnel_moments",
           "grid", "jacobian", "jacobian_fd", "jacobian_sfd", "jacobian_td", "mean_time", "partial_pathlengths", "read_input",
           "reflectance", "reflectance_fd", "reflectance_sfd", "reflectance_td", "sweep", "write_reflectance"]
