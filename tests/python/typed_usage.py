# The public API as a typed caller uses it, for mypy (test_package.py), never
# run. Every line must pass the check but the one marked "mypy: error", which
# must fail it: the types are there and they are checked.
from typing import Optional

import numpy as np
import numpy.typing as npt

import nlayered

layers = [(1.0, 0.01, 1.4, 5.0), (1.2, 0.02, 1.4, 20.0)]
as_dicts = [dict(musp=1.0, mua=0.01, n=1.4, thickness=5.0)]
as_array = np.array(layers)
rho = np.linspace(1.0, 30.0, 30)

R: npt.NDArray[np.floating] = nlayered.reflectance(layers, rho, threads=2)
R_extended = nlayered.reflectance(as_dicts, [5.0, 10.0], dtype=np.longdouble)
R_fd: npt.NDArray[np.complexfloating] = nlayered.reflectance_fd(as_array, rho, [[100.0], [200.0]])
lag = -np.angle(R_fd)
R_td = nlayered.reflectance_td(layers, rho, np.linspace(0.1, 5.0, 50))
R_kept, refused = nlayered.reflectance_td(layers, rho, np.linspace(0.1, 5.0, 50), errors="return")
first_refused: tuple[int, ...] = refused[0][0] if refused else ()
R_sfd = nlayered.reflectance_sfd(layers, [0.0, 0.1])
t_mean = nlayered.mean_time(layers, 10.0)
paths = nlayered.partial_pathlengths(layers, rho)
scale = float(paths.sum())

J: npt.NDArray[np.floating] = nlayered.jacobian(layers, rho)
R_value, J_value = nlayered.jacobian(layers, rho, with_value=True)
J_fd = nlayered.jacobian_fd(layers, rho, 100.0)
R_fd_value, J_fd_value = nlayered.jacobian_fd(layers, rho, 100.0, with_value=True)
J_td = nlayered.jacobian_td(layers, rho, [1.0, 2.0])
J_sfd = nlayered.jacobian_sfd(layers, [0.1])
shape: tuple[int, ...] = J_td.shape + J_sfd.shape + J_fd.shape + R_value.shape + J_value.shape


def derivatives(with_value: bool) -> None:
    either = nlayered.jacobian(layers, rho, with_value=with_value)
    print(either)


table = np.tile(np.ravel(layers), (4, 1))
R_table: npt.NDArray[np.floating] = nlayered.sweep(table, rho)
R_rows, messages = nlayered.sweep([layers, as_dicts], rho, errors="return", threads=None)
first: Optional[str] = messages[0]

given: nlayered.Input = nlayered.read_input("input.dat")
end: np.longdouble = given.grid.end
distances = nlayered.grid(*given.grid)
nlayered.write_reflectance("reflectance.dat", distances, nlayered.reflectance(given.layers, distances))
Rphi, RJ = nlayered.fresnel_moments(1.4)
Reff: np.longdouble = nlayered.effective_reflection(1.33)
version: str = nlayered.__version__

try:
    nlayered.reflectance(layers, rho)
except nlayered.RunError as error:
    where: str = error.detail

nlayered.reflectance(layers, rho, threads="all")  # mypy: error
