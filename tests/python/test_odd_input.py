# Odd input against every public function, by one rule: a distance is taken
# without its sign, a value that no layer of tissue has is a ValueError that
# names the parameter and the layer (in a sweep: that row's message), a
# frequency that looks like Hz is warned of, and what is no number is refused
# as such.

import math
import warnings

import numpy as np
import pytest

import nlayered
from conftest import TWO_LAYER

RHO = [2.0, 10.0, 20.0]
CURVE = nlayered.reflectance(TWO_LAYER, RHO)

# Every function that takes distances, called on a stack and distances.
AT_DISTANCES = {
    "reflectance": lambda layers, rho: nlayered.reflectance(layers, rho),
    "reflectance_fd": lambda layers, rho: nlayered.reflectance_fd(layers, rho, 100.0),
    "reflectance_td": lambda layers, rho: nlayered.reflectance_td(layers, rho, [0.5, 1.0]),
    "mean_time": lambda layers, rho: nlayered.mean_time(layers, rho),
    "partial_pathlengths": lambda layers, rho: nlayered.partial_pathlengths(layers, rho),
    "jacobian": lambda layers, rho: nlayered.jacobian(layers, rho),
    "jacobian_fd": lambda layers, rho: nlayered.jacobian_fd(layers, rho, 100.0),
    "jacobian_td": lambda layers, rho: nlayered.jacobian_td(layers, rho, [0.5, 1.0]),
    "sweep": lambda layers, rho: nlayered.sweep([layers], rho, errors="raise"),
}
# And those that take a stack without distances (or the fit's), on one.
ON_A_STACK = {
    **{name: (lambda call: lambda layers: call(layers, RHO))(call) for name, call in AT_DISTANCES.items()},
    # Not at fx = 0: with mua = 0 in the bottom layer the model divides by
    # zero there (a fault of the model's, not of the input).
    "reflectance_sfd": lambda layers: nlayered.reflectance_sfd(layers, [0.05, 0.1]),
    "jacobian_sfd": lambda layers: nlayered.jacobian_sfd(layers, [0.05, 0.1]),
    "fit": lambda layers: nlayered.fit(RHO, CURVE, layers, "mua1"),
}


def with_value(layer, parameter, value):
    stack = [list(layer) for layer in TWO_LAYER]
    stack[layer - 1][nlayered._inputs.PARAMETERS.index(parameter)] = value
    return stack


@pytest.mark.parametrize("name", AT_DISTANCES)
def test_a_distance_is_taken_without_its_sign(name):
    call = AT_DISTANCES[name]
    np.testing.assert_array_equal(call(TWO_LAYER, [-2.0, 10.0, -20.0]), call(TWO_LAYER, RHO))


# What no tissue has, each with the message every function gives.
IMPOSSIBLE = [
    (with_value(2, "mua", -0.01), "mua of layer 2 is -0.01; absorption cannot be negative"),
    (with_value(1, "musp", 0.0), "musp of layer 1 is 0.0; the reduced scattering coefficient must be above 0"),
    (with_value(2, "musp", -1.2), "musp of layer 2 is -1.2; the reduced scattering coefficient must be above 0"),
    (with_value(1, "n", 0.5), r"n of layer 1 is 0.5; an index must be at least 1 \(or 0 for the default of 1.4\)"),
    (with_value(2, "n", -1.4), "n of layer 2 is -1.4; an index must be at least 1"),
    (with_value(1, "thickness", -5.0), "thickness of layer 1 is -5.0; a thickness cannot be negative"),
    # Dicts and integers alike; the first value of the top layer first.
    ([dict(musp=1, mua=-1, n=0, thickness=-1)], "mua of layer 1 is -1; absorption"),
]


@pytest.mark.parametrize("name", ON_A_STACK)
def test_a_value_no_tissue_has_is_refused_by_name(name):
    for stack, message in IMPOSSIBLE:
        with pytest.raises(ValueError, match=f"^{message}"):
            ON_A_STACK[name](stack)


@pytest.mark.parametrize("name", ON_A_STACK)
def test_what_the_model_computes_at_the_edges_stays(name):
    # An index of 1 or 0 (the default surface, -0 as well), no absorption, a
    # layer of no thickness: each computes, as in a run.
    for stack in (with_value(1, "n", 1.0), with_value(2, "n", 0.0), with_value(2, "n", -0.0),
                  with_value(2, "mua", 0.0), with_value(1, "thickness", 0.0)):
        if name == "fit":
            stack[0][1] = 0.011  # a start away from the curve's own value
        ON_A_STACK[name](stack)


def test_a_sweep_gives_the_refused_rows_their_messages():
    stacks = [TWO_LAYER, with_value(2, "mua", -0.01), with_value(1, "thickness", 0.5)]
    stacks[2][1][3] = 0.25  # thinner than z0: refused by the model
    R, messages = nlayered.sweep(stacks, RHO, errors="return")
    assert messages[0] is None and messages[1] == "mua of layer 2 is -0.01; absorption cannot be negative"
    assert messages[2].startswith("The source does not lie within the stack")
    np.testing.assert_array_equal(R[0], nlayered.reflectance(TWO_LAYER, RHO))
    assert np.isnan(R[1:]).all()
    # The same from an array, and the first failed row raised with its type.
    table = np.array([np.ravel(stack) for stack in stacks])
    R_array, messages_array = nlayered.sweep(table, RHO, errors="return")
    assert messages_array == messages and np.array_equal(R_array, R, equal_nan=True)
    with pytest.raises(ValueError, match="^mua of layer 2") as raised:
        nlayered.sweep(table, RHO, errors="raise")
    assert raised.value.row == 1
    with pytest.raises(nlayered.RunError) as raised:
        nlayered.sweep(table[[0, 2]], RHO, errors="raise")
    assert raised.value.row == 1
    with pytest.warns(RuntimeWarning, match="2 of 3 rows failed .*row 1: mua of layer 2"):
        nlayered.sweep(table, RHO)


@pytest.mark.parametrize("call", [
    lambda f: nlayered.reflectance_fd(TWO_LAYER, 10.0, f),
    lambda f: nlayered.jacobian_fd(TWO_LAYER, 10.0, f, with_value=True),
], ids=["reflectance_fd", "jacobian_fd"])
def test_a_frequency_in_hz_is_warned_of_once(call):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call([0.0, 10000.0])  # 10 GHz: no warning
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call([100.0, 1e8])
    assert len(caught) == 1 and caught[0].category is UserWarning
    assert "1e+08 MHz is above 10 GHz; frequencies are in MHz" in str(caught[0].message)
    assert caught[0].filename == __file__  # at the caller's line


# Input that is no number, no stack or of no use: (call, exception, message).
NONSENSE = [
    (lambda: nlayered.reflectance(TWO_LAYER, "5"), TypeError, "rho must be numbers"),
    (lambda: nlayered.mean_time(TWO_LAYER, [True]), TypeError, "booleans"),
    (lambda: nlayered.partial_pathlengths(TWO_LAYER, None), TypeError, "objects"),
    (lambda: nlayered.jacobian(TWO_LAYER, [1j]), TypeError, "complex"),
    (lambda: nlayered.reflectance_td(TWO_LAYER, 5.0, "1"), TypeError, "t must be numbers"),
    (lambda: nlayered.reflectance_fd(TWO_LAYER, 5.0, "100"), TypeError, "frequency must be numbers"),
    (lambda: nlayered.reflectance_fd(TWO_LAYER, 5.0, 100.0, dtype="nonsense"), TypeError, "dtype"),
    (lambda: nlayered.jacobian_sfd(TWO_LAYER, ["0.1"]), TypeError, "fx must be"),
    (lambda: nlayered.jacobian_td(TWO_LAYER, [math.nan], [1.0]), ValueError, "rho must be finite"),
    (lambda: nlayered.jacobian_fd(TWO_LAYER, 5.0, math.inf), ValueError, "frequency must be finite"),
    (lambda: nlayered.reflectance_sfd(TWO_LAYER, -0.1), ValueError, "fx must not be negative"),
    (lambda: nlayered.reflectance([TWO_LAYER], RHO), ValueError, r"shape \(1, 2, 4\)"),
    (lambda: nlayered.reflectance([dict(musp=1, mua=0.01, n=1.4, thickness="5")], RHO), TypeError, "strings"),
    (lambda: nlayered.jacobian(TWO_LAYER, RHO, with_value="no"), TypeError, "with_value must be True or False"),
    (lambda: nlayered.jacobian_sfd(TWO_LAYER, [0.1], with_value=None), TypeError, "with_value"),
    (lambda: nlayered.sweep(5.0, RHO), TypeError, "M×4N array"),
    (lambda: nlayered.sweep([TWO_LAYER], RHO, errors=None), ValueError, "errors must be"),
    (lambda: nlayered.grid("10", 0, 1), TypeError, "end must be numbers"),
    (lambda: nlayered.fresnel_moments("1.4"), TypeError, "n must be numbers"),
    # The boundary optics follow the layers' index rule; 0 has none of its own.
    (lambda: nlayered.fresnel_moments(0.5), ValueError, "n is 0.5; an index must be at least 1"),
    (lambda: nlayered.effective_reflection(0), ValueError, r"fresnel_moments\(1.4\)"),
    (lambda: nlayered.effective_reflection(-1.0), ValueError, "at least 1"),
    (lambda: nlayered.read_input(None), TypeError, ""),
]


@pytest.mark.parametrize("call, exception, message", NONSENSE)
def test_nonsense_is_refused_as_such(call, exception, message):
    with pytest.raises(exception, match=message):
        call()


@pytest.mark.parametrize("name", AT_DISTANCES)
def test_no_distances_and_a_single_one(name):
    call = AT_DISTANCES[name]
    many = call(TWO_LAYER, [10.0])
    one = call(TWO_LAYER, 10.0)
    none = call(TWO_LAYER, [])
    if name == "sweep":  # rows first, then the distances
        assert one.shape == many.shape == (1, 1) and none.shape == (1, 0)
    else:
        assert np.shape(one) == many.shape[1:] and none.shape == (0,) + many.shape[1:]
    np.testing.assert_array_equal(np.reshape(one, many.shape), many)
    # A layer given as a dict is the same layer.
    as_dicts = [dict(zip(nlayered._inputs.PARAMETERS, layer)) for layer in TWO_LAYER]
    np.testing.assert_array_equal(call(as_dicts, [10.0]), many)
