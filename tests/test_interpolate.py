"""`UniInterpolator`: methods, extension past the knots, derivatives, shapes,
messages, pickling and the parallel evaluation paths."""

import os
import pickle
import subprocess
import sys
import threading

import numpy as np
import pytest
from numpy.polynomial import polynomial as P
from scipy.interpolate import Akima1DInterpolator, PchipInterpolator

import orvenna
from orvenna import UniInterpolator
from orvenna._orvenna import _interpolate

METHODS = ["linear", "pchip", "makima", "sprague", "fh"]


def uneven_knots(n, seed=0, lo=400.0, hi=800.0):
    rng = np.random.default_rng(seed)
    steps = rng.uniform(0.5, 1.5, n - 1)
    return lo + np.concatenate([[0.0], np.cumsum(steps)]) * (hi - lo) / steps.sum()


def fd_step(x):
    return max(abs(x[-1] - x[0]), 1.0) * 1e-6


# ---- module and class surface ----


def test_module_registers_only_the_class():
    assert _interpolate.__all__ == ["UniInterpolator"]
    assert _interpolate.__doc__ == "Register the interpolation submodule (`orvenna._orvenna._interpolate`)."
    assert orvenna.UniInterpolator is _interpolate.UniInterpolator
    assert UniInterpolator.__doc__.split("\n\n")[0] == (
        'UniInterpolator(x, y, method="pchip", robust=False, d=3, extrap="linear")'
    )


@pytest.mark.parametrize(
    "method, prefix",
    [
        ("__call__", "__call__($self, target_x"),
        ("eval", "eval($self, target_x"),
        ("derivative", "derivative($self, target_x"),
        ("get_x", "get_x($self)"),
        ("get_y", "get_y($self, signal"),
        ("get_slopes", "get_slopes($self, signal"),
    ],
)
def test_method_docstrings_begin_with_signature(method, prefix):
    assert getattr(UniInterpolator, method).__doc__.startswith(prefix)


# ---- methods against independent references ----


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_pchip_matches_scipy(seed):
    rng = np.random.default_rng(seed)
    x = uneven_knots(25, seed)
    y = rng.normal(size=(3, 25))
    y[1, 5:9] = 0.7  # a flat run
    y[2] = np.cumsum(np.abs(y[2]))  # monotone
    ref = PchipInterpolator(x, y, axis=1)
    t = rng.uniform(x[0], x[-1], 500)
    t[:3] = [x[0], x[7], x[-1]]
    ip = UniInterpolator(x, y, "pchip")
    np.testing.assert_allclose(ip(t), ref(t), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(ip.derivative(t), ref.derivative()(t), rtol=1e-11, atol=1e-11)
    np.testing.assert_allclose(ip.get_slopes(), ref.derivative()(x), rtol=1e-12, atol=1e-12)


def test_pchip_slope_is_zero_at_local_maximum_and_in_flat_run():
    x = np.arange(8.0)
    y = np.array([0.0, 1.0, 3.0, 1.0, 1.0, 1.0, 2.0, 5.0])
    s = UniInterpolator(x, y, "pchip").get_slopes()
    assert s[2] == 0.0  # local maximum
    assert s[4] == 0.0  # inside the flat run 3..5


@pytest.mark.parametrize("seed", [0, 1])
def test_makima_matches_scipy(seed):
    rng = np.random.default_rng(seed)
    x = uneven_knots(20, seed)
    y = rng.normal(size=20)
    ref = Akima1DInterpolator(x, y, method="makima")
    t = rng.uniform(x[0], x[-1], 400)
    ip = UniInterpolator(x, y, "makima")
    np.testing.assert_allclose(ip(t), ref(t), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(ip.derivative(t), ref.derivative()(t), rtol=1e-10, atol=1e-10)


def test_makima_constant_signal_has_zero_slopes():
    ip = UniInterpolator(np.arange(6.0), np.full(6, 2.5), "makima")
    np.testing.assert_array_equal(ip.get_slopes(), np.zeros(6))
    np.testing.assert_array_equal(ip(np.array([0.3, 4.9])), [2.5, 2.5])


def test_linear_matches_numpy_interp():
    rng = np.random.default_rng(3)
    x = uneven_knots(30, 3)
    y = rng.normal(size=30)
    t = rng.uniform(x[0], x[-1], 300)
    np.testing.assert_allclose(UniInterpolator(x, y, "linear")(t), np.interp(t, x, y), rtol=1e-13, atol=1e-13)


@pytest.mark.parametrize("method", ["pchip", "makima"])
def test_hermite_methods_on_two_knots_are_the_straight_line(method):
    ip = UniInterpolator(np.array([1.0, 3.0]), np.array([2.0, 6.0]), method)
    np.testing.assert_array_equal(ip.get_slopes(), [2.0, 2.0])
    np.testing.assert_allclose(ip(np.array([0.0, 1.5, 2.0, 4.0])), [0.0, 3.0, 4.0, 8.0], rtol=1e-15)


@pytest.mark.parametrize("d", [0, 1, 2, 3, 4])
def test_floater_hormann_reproduces_polynomials_up_to_its_order(d):
    rng = np.random.default_rng(10 + d)
    x = uneven_knots(14, d, lo=-2.0, hi=3.0)
    coef = rng.normal(size=d + 1)
    ip = UniInterpolator(x, P.polyval(x, coef), "floater_hormann", d=d)
    t = rng.uniform(x[0], x[-1], 200)
    np.testing.assert_allclose(ip(t), P.polyval(t, coef), rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(ip.derivative(t), P.polyval(t, P.polyder(coef)), rtol=1e-6, atol=1e-6)


def test_floater_hormann_order_zero_is_berruts_interpolant():
    # r(t) = sum (-1)^j y_j / (t - x_j) / sum (-1)^j / (t - x_j)
    rng = np.random.default_rng(8)
    x = uneven_knots(9, 8)
    y = rng.normal(size=9)
    t = rng.uniform(x[0], x[-1], 100)
    a = (-1.0) ** np.arange(9) / (t[:, None] - x[None, :])
    np.testing.assert_allclose(UniInterpolator(x, y, "fh", d=0)(t), a @ y / a.sum(axis=1), rtol=1e-12)


def test_floater_hormann_does_not_reproduce_beyond_its_order():
    x = uneven_knots(14, 5, lo=-2.0, hi=3.0)
    t = np.linspace(-1.9, 2.9, 50)
    ip = UniInterpolator(x, x**3, "fh", d=1)
    assert np.max(np.abs(ip(t) - t**3)) > 1e-4


def test_floater_hormann_order_is_capped_by_knots():
    x = np.array([0.0, 1.0, 2.5, 3.0])
    ip = UniInterpolator(x, x**3, "fh", d=10)
    assert ip.__reduce__()[1][4] == 3
    t = np.array([0.3, 1.7, 2.9])
    np.testing.assert_allclose(ip(t), t**3, rtol=1e-12)


@pytest.mark.parametrize("robust", [False, True], ids=["lagrange", "robust"])
@pytest.mark.parametrize("order", ["sorted", "shuffled"])
def test_sprague_reproduces_a_quintic(robust, order):
    rng = np.random.default_rng(7)
    x = uneven_knots(11, 7, lo=-1.0, hi=2.0)
    coef = rng.normal(size=6)
    t = np.sort(rng.uniform(x[0], x[-1], 300))
    t[0], t[-1] = x[0], x[-1]
    if order == "shuffled":
        t = rng.permutation(t)
    ip = UniInterpolator(x, P.polyval(x, coef), "sprague", robust=robust)
    np.testing.assert_allclose(ip(t), P.polyval(t, coef), rtol=1e-10, atol=1e-10)
    inner = t[(t > x[0] + 2 * fd_step(x)) & (t < x[-1] - 2 * fd_step(x))]
    np.testing.assert_allclose(ip.derivative(inner), P.polyval(inner, P.polyder(coef)), rtol=1e-6, atol=1e-6)


def test_sprague_uses_six_neighbouring_knots():
    # A kink far from the target leaves the local quintic untouched.
    x = np.arange(12.0)
    y = x**2
    y[11] = 1000.0
    ip = UniInterpolator(x, y, "sprague")
    np.testing.assert_allclose(ip(np.array([2.5, 4.25])), [6.25, 4.25**2], rtol=1e-13)


def test_sprague_with_six_knots_is_one_quintic():
    x = np.array([0.0, 0.5, 1.5, 2.0, 3.5, 4.0])
    coef = [1.0, -2.0, 0.5, 0.25, -0.125, 0.0625]
    ip = UniInterpolator(x, P.polyval(x, coef), "sprague")
    t = np.linspace(0.0, 4.0, 41)
    np.testing.assert_allclose(ip(t), P.polyval(t, coef), rtol=1e-11, atol=1e-11)


# ---- values at the knots and past them ----


@pytest.mark.parametrize("method", METHODS)
def test_knots_are_reproduced(method):
    rng = np.random.default_rng(4)
    x = uneven_knots(9, 4)
    y = rng.normal(size=9)
    ip = UniInterpolator(x, y, method)
    np.testing.assert_allclose(ip(x), y, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(ip(x[::-1].copy()), y[::-1], rtol=1e-13, atol=1e-13)


@pytest.mark.parametrize("method", ["linear", "sprague", "fh"])
def test_linear_extension_follows_end_secants(method):
    x = np.array([0.0, 1.0, 2.0, 4.0, 5.0, 7.0])
    y = np.array([1.0, 3.0, 2.0, 0.0, 4.0, 5.0])
    ip = UniInterpolator(x, y, method, extrap="linear")
    np.testing.assert_allclose(ip(np.array([-2.0, 10.0])), [1.0 - 2.0 * 2.0, 5.0 + 3.0 * 0.5], rtol=1e-14)


@pytest.mark.parametrize("method, ref", [("pchip", PchipInterpolator), ("makima", None)])
def test_linear_extension_of_hermite_methods_follows_end_slopes(method, ref):
    x = np.array([0.0, 1.0, 2.0, 4.0, 5.0, 7.0])
    y = np.array([1.0, 3.0, 2.0, 0.0, 4.0, 5.0])
    ip = UniInterpolator(x, y, method, extrap="linear")
    if ref is None:
        ref = lambda x, y: Akima1DInterpolator(x, y, method="makima")  # noqa: E731
    slope = ref(x, y).derivative()(x[[0, -1]])
    t = np.array([-2.0, 10.0])
    np.testing.assert_allclose(ip(t), [1.0 - 2.0 * slope[0], 5.0 + 3.0 * slope[1]], rtol=1e-13)
    np.testing.assert_allclose(ip.derivative(t), slope, rtol=1e-13)
    # not the end secants
    assert not np.allclose(ip(t), [1.0 - 2.0 * 2.0, 5.0 + 3.0 * 0.5])


@pytest.mark.parametrize("method", METHODS)
def test_clamp_holds_end_values(method):
    x = np.arange(7.0)
    y = np.array([2.0, 1.0, 3.0, 0.0, 1.0, 4.0, 6.0])
    ip = UniInterpolator(x, y, method, extrap="clamp")
    np.testing.assert_array_equal(ip(np.array([-5.0, -1e-9, 6.5, 1e9])), [2.0, 2.0, 6.0, 6.0])


def test_clamp_derivative_of_piecewise_methods_is_the_end_slope():
    x = np.arange(7.0)
    y = np.array([2.0, 1.0, 3.0, 0.0, 1.0, 4.0, 6.0])
    t = np.array([-3.0, 9.0])
    lin = UniInterpolator(x, y, "linear", extrap="clamp")
    np.testing.assert_array_equal(lin.derivative(t), [-1.0, 2.0])
    pchip = UniInterpolator(x, y, "pchip", extrap="clamp")
    np.testing.assert_array_equal(pchip.derivative(t), pchip.get_slopes()[[0, -1]])
    # finite-difference methods differentiate the clamped values
    np.testing.assert_array_equal(UniInterpolator(x, y, "fh", extrap="clamp").derivative(t), [0.0, 0.0])


@pytest.mark.parametrize("method", METHODS)
def test_nan_target_gives_nan(method):
    ip = UniInterpolator(np.arange(7.0), np.arange(7.0) ** 2, method)
    t = np.array([1.5, np.nan, 2.5])
    for out in (ip(t), ip.derivative(t), ip(t, sorted_hint=True)):
        assert np.isnan(out[1]) and np.isfinite(out[[0, 2]]).all()


@pytest.mark.parametrize("method", METHODS)
def test_error_mode_accepts_end_knots(method):
    x = uneven_knots(8, 2)
    y = np.sin(x / 50.0)
    ip = UniInterpolator(x, y, method, extrap="error")
    if method == "linear":
        end_slopes = np.array([(y[1] - y[0]) / (x[1] - x[0]), (y[-1] - y[-2]) / (x[-1] - x[-2])])
    else:
        end_slopes = ip.get_slopes()[[0, -1]] if method in ("pchip", "makima") else None
    for order in ([0, 1], [1, 0]):  # sorted, then unsorted
        t = x[[0, -1]][order]
        np.testing.assert_array_equal(ip(t), y[[0, -1]][order])
        if end_slopes is not None:
            np.testing.assert_array_equal(ip.derivative(t), end_slopes[order])


@pytest.mark.parametrize("method, d", [("sprague", 3), ("fh", 3), ("fh", 5)])
def test_error_mode_derivative_near_end_knots_is_finite_and_sound(method, d):
    # Within one finite-difference step of an end knot one shifted point lies
    # past the data; the derivative there comes from the inner side.
    x = uneven_knots(12, 9, lo=1.0, hi=4.0)
    coef = np.array([0.5, -1.0, 0.75, 0.3, -0.2, 0.05])[: (6 if method == "sprague" else d + 1)]
    h = fd_step(x)
    t = np.array([x[0], x[0] + 0.25 * h, x[0] + 0.999 * h, x[0] + 1.5 * h, 2.0, x[-1] - 0.5 * h, x[-1]])
    strict = UniInterpolator(x, P.polyval(x, coef), method, d=d, extrap="error")
    got = strict.derivative(t)
    assert np.isfinite(got).all()
    np.testing.assert_allclose(got, P.polyval(t, P.polyder(coef)), rtol=1e-6, atol=1e-6)
    # targets a full step inside keep the central difference of the other modes
    free = UniInterpolator(x, P.polyval(x, coef), method, d=d, extrap="linear")
    np.testing.assert_array_equal(got[3:5], free.derivative(t[3:5]))


@pytest.mark.parametrize("extrap", ["linear", "clamp", "error"])
@pytest.mark.parametrize("method", ["sprague", "fh"])
def test_in_range_derivative_does_not_depend_on_extrapolation(method, extrap):
    # The central difference at an end knot straddles the extension; inside
    # the knots the derivative is that of the interpolant in every mode.
    x = np.arange(10.0)
    h = fd_step(x)
    t = np.array([0.0, 0.5 * h, 1e-3, 4.5, 9.0 - 1e-3, 9.0 - 0.5 * h, 9.0])
    ip = UniInterpolator(x, 2.0 * x + 1.0, method, extrap=extrap)
    np.testing.assert_allclose(ip.derivative(t), 2.0, rtol=1e-7)
    strict = UniInterpolator(x, 2.0 * x + 1.0, method, extrap="error")
    np.testing.assert_array_equal(ip.derivative(t), strict.derivative(t))


@pytest.mark.parametrize("d", [150, 300, 399])
def test_floater_hormann_high_order_weights_keep_their_scale(d):
    # The weights are products of d reciprocal distances: for unit spacing
    # they leave the double range unless formed with a shared scale.
    x = np.arange(400.0)
    t = np.array([0.25, 100.5, 199.5, 398.75])
    np.testing.assert_array_equal(UniInterpolator(x, np.ones(400), "fh", d=d)(t), 1.0)
    # y = 2 keeps the numerator exactly twice the denominator, which the
    # cancelling sums of a high order would blur for other constants.
    tiny = UniInterpolator(x * 1e-3, np.full(400, 2.0), "fh", d=d)  # reciprocals overflow instead
    np.testing.assert_array_equal(tiny(t * 1e-3), 2.0)


def test_error_mode_derivative_on_a_range_shorter_than_the_step():
    x = np.linspace(0.0, 1e-7, 8)
    ip = UniInterpolator(x, 3.0 * x, "fh", d=2, extrap="error")
    np.testing.assert_allclose(ip.derivative(np.array([0.0, 5e-8, 1e-7])), [3.0, 3.0, 3.0], rtol=1e-6)


# ---- derivatives, hints, shapes ----


@pytest.mark.parametrize("method", METHODS)
def test_derivative_entry_points_agree(method):
    x = uneven_knots(10, 1)
    ip = UniInterpolator(x, np.cos(x / 40.0), method)
    t = np.linspace(x[0] - 5, x[-1] + 5, 37)
    d1 = ip.derivative(t)
    np.testing.assert_array_equal(ip(t, deriv=1), d1)
    np.testing.assert_array_equal(ip(t, deriv=2), d1)
    np.testing.assert_array_equal(ip(t, 0), ip.eval(t))


def test_sorted_hint_false_on_sorted_targets_changes_nothing():
    x = uneven_knots(30, 5)
    ip = UniInterpolator(x, np.sin(x / 30.0), "pchip")
    t = np.linspace(x[0], x[-1], 101)
    np.testing.assert_array_equal(ip(t, sorted_hint=False), ip(t))
    np.testing.assert_array_equal(ip(t, 0, None), ip(t))


def test_sorted_hint_on_descending_targets_stays_on_the_walked_interval():
    # Values on a forward walk: the second target stays on [2, 3], the
    # interval reached for the first, and is read off that line.
    x = np.array([0.0, 1.0, 2.0, 3.0, 4.0])
    ip = UniInterpolator(x, x**2, "linear")
    np.testing.assert_array_equal(ip(np.array([2.5, 0.5]), sorted_hint=True), [6.5, 4.0 + (0.5 - 2.0) * 5.0])
    np.testing.assert_array_equal(ip(np.array([2.5, 0.5])), [6.5, 0.5])


def test_sorted_hint_on_descending_targets_keeps_the_sprague_window():
    # The knot count only grows on sorted targets: the second target is read
    # off the quintic through the last six knots, reached for the first.
    x = np.arange(10.0)
    y = np.exp(x / 2.0)
    ip = UniInterpolator(x, y, "sprague")
    t = np.array([7.5, 1.5])
    last_six = np.polynomial.Polynomial.fit(x[4:], y[4:], 5)
    first_six = np.polynomial.Polynomial.fit(x[:6], y[:6], 5)
    np.testing.assert_allclose(ip(t, sorted_hint=True), [last_six(7.5), last_six(1.5)], rtol=1e-9)
    np.testing.assert_allclose(ip(t), [last_six(7.5), first_six(1.5)], rtol=1e-9)


@pytest.mark.parametrize("method", ["linear", "pchip", "makima"])
def test_derivatives_on_sorted_targets_equal_those_found_by_bisection(method):
    # Sorted targets walk on from the previous interval; the slope at an inner
    # knot must still be that of the interval the knot starts, as bisection gives.
    rng = np.random.default_rng(31)
    x = uneven_knots(40, 31)
    ip = UniInterpolator(x, np.sin(x / 15.0) + 0.2 * rng.normal(size=40), method)
    t = np.sort(np.concatenate([x, x[5:9], rng.uniform(x[0] - 5.0, x[-1] + 5.0, 9000)]))
    walked = ip(t, 1)  # over 8192 targets: chunks, each walking from the first interval
    np.testing.assert_array_equal(walked, ip(t, 1, sorted_hint=False))
    np.testing.assert_array_equal(ip(x[:-1], 1), ip(x[:-1][::-1].copy(), 1)[::-1])
    if method == "linear":
        y = ip.get_y()
        np.testing.assert_array_equal(ip(x[1:-1], 1), (y[2:] - y[1:-1]) / (x[2:] - x[1:-1]))


@pytest.mark.parametrize(
    "y, shape",
    [
        (np.arange(6.0), (4,)),
        (np.arange(6.0)[None, :], (1, 4)),
        (np.arange(18.0).reshape(3, 6), (3, 4)),
        (np.zeros((0, 6)), (0, 4)),
    ],
    ids=["1d", "one-row", "three-rows", "no-signals"],
)
def test_result_shapes(y, shape):
    ip = UniInterpolator(np.arange(6.0), y, "makima")
    t = np.array([0.5, 1.5, 2.5, 7.0])
    assert ip(t).shape == shape
    assert ip.derivative(t).shape == shape
    assert ip(np.array([])).shape == shape[:-1] + (0,)


def test_several_signals_equal_separate_interpolators():
    rng = np.random.default_rng(11)
    x = uneven_knots(40, 11)
    ys = rng.normal(size=(5, 40))
    t = rng.uniform(x[0] - 10, x[-1] + 10, 300)
    for method in METHODS:
        both = UniInterpolator(x, ys, method)
        for deriv in (0, 1):
            rows = np.array([UniInterpolator(x, y, method)(t, deriv) for y in ys])
            np.testing.assert_array_equal(both(t, deriv), rows)


@pytest.mark.parametrize(
    "make",
    [
        lambda y: np.asfortranarray(np.vstack([y, 2 * y, -y])),
        lambda y: np.vstack([y, 2 * y, -y]).T.copy().T,
        lambda y: np.concatenate([y, y])[::-1][len(y) :],
        lambda y: np.repeat(y, 2)[::2],
        lambda y: np.frombuffer(b"\0" + y.tobytes(), dtype=np.float64, offset=1),
    ],
    ids=["column-major", "transposed-view", "reversed-view", "strided-view", "unaligned"],
)
def test_signal_layout_does_not_matter(make):
    x = np.linspace(0.0, 5.0, 9)
    y = np.exp(-x)
    given = make(y)
    a = UniInterpolator(x, given, "pchip")
    b = UniInterpolator(x, np.ascontiguousarray(given), "pchip")
    t = np.linspace(-1.0, 6.0, 29)
    np.testing.assert_array_equal(a(t), b(t))
    np.testing.assert_array_equal(a.get_y(), given)


def test_knots_layout_does_not_matter():
    x = np.linspace(0.0, 8.0, 17)
    ip = UniInterpolator(x[::2], np.sqrt(x[::2]), "linear")
    np.testing.assert_array_equal(ip.get_x(), x[::2])


# ---- getters and pickling ----


def test_getters_return_copies_in_the_given_shape():
    x = np.linspace(0.0, 1.0, 6)
    y2 = np.vstack([x, x**2])
    ip = UniInterpolator(x, y2, "pchip")
    np.testing.assert_array_equal(ip.get_x(), x)
    np.testing.assert_array_equal(ip.get_y(), y2)
    np.testing.assert_array_equal(ip.get_y(1), x**2)
    np.testing.assert_array_equal(ip.get_y(None), y2)
    assert ip.get_slopes().shape == (2, 6)
    np.testing.assert_array_equal(ip.get_slopes(0), ip.get_slopes()[0])
    g = ip.get_x()
    g[0] = 99.0
    assert ip.get_x()[0] == 0.0
    one = UniInterpolator(x, x**2, "makima")
    assert one.get_y().shape == (6,) and one.get_slopes().shape == (6,)


@pytest.mark.parametrize("method", ["linear", "sprague", "fh", "floater_hormann"])
def test_methods_without_slopes_return_none(method):
    ip = UniInterpolator(np.arange(6.0), np.arange(6.0), method)
    assert ip.get_slopes() is None
    assert ip.get_slopes(99) is None


@pytest.mark.parametrize(
    "kwargs, reduced",
    [
        (dict(method="FH", d=50), ("fh", False, 9, "linear")),
        (dict(method="Makima", extrap="CLAMP"), ("makima", False, 3, "clamp")),
        (dict(method="sprague", robust=True, extrap="Error"), ("sprague", True, 3, "error")),
        (dict(method="floater_hormann", d=0), ("floater_hormann", False, 0, "linear")),
        (dict(), ("pchip", False, 3, "linear")),
    ],
    ids=["fh-capped", "makima-clamp", "sprague-robust", "fh-order-0", "defaults"],
)
@pytest.mark.parametrize("matrix", [False, True], ids=["1d", "2d"])
def test_pickle_round_trip(kwargs, reduced, matrix):
    x = np.linspace(400.0, 700.0, 10)
    y = np.vstack([np.sin(x / 37.0), np.cos(x / 53.0)]) if matrix else np.sin(x / 37.0)
    ip = UniInterpolator(x, y, **kwargs)
    cls, args = ip.__reduce__()
    assert cls is UniInterpolator
    assert args[2:] == reduced
    np.testing.assert_array_equal(args[1], y)
    back = pickle.loads(pickle.dumps(ip))
    assert type(back) is UniInterpolator
    t = np.linspace(410.0, 690.0, 57)
    for deriv in (0, 1):
        np.testing.assert_array_equal(back(t, deriv), ip(t, deriv))
    assert back.__reduce__()[1][2:] == reduced


# ---- parallel paths ----


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("order", ["sorted", "shuffled"])
def test_chunked_evaluation_equals_serial(method, order):
    rng = np.random.default_rng(21)
    x = uneven_knots(60, 21)
    ip = UniInterpolator(x, np.sin(x / 25.0) + 0.1 * rng.normal(size=60), method)
    t = np.linspace(x[0] - 3.0, x[-1] + 3.0, 10000)
    if order == "shuffled":
        t = rng.permutation(t)
    for deriv in (0, 1):
        whole = ip(t, deriv)  # one signal from 8192 targets: chunks on the pool
        halves = np.concatenate([ip(t[:5000], deriv), ip(t[5000:], deriv)])  # serial
        np.testing.assert_array_equal(whole, halves)
    big = np.linspace(x[0], x[-1], 50001)
    np.testing.assert_array_equal(ip(big), np.concatenate([ip(big[i : i + 4000]) for i in range(0, 50001, 4000)]))


# A fresh process pinned to one core: the pool sizes itself when it starts.
ONE_CORE_SCRIPT = """
import os, pickle, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
sys.path.insert(0, sys.argv[1])
import test_interpolate as t
pickle.dump(t.false_sorted_hint_results(), sys.stdout.buffer)
"""


def false_sorted_hint_results():
    """Long runs of shuffled targets evaluated as if they were sorted."""
    x = uneven_knots(60, 4)
    t = np.random.default_rng(4).permutation(np.linspace(x[0] - 2.0, x[-1] + 2.0, 50000))
    y = np.sin(x / 25.0)
    return {m: UniInterpolator(x, y, m)(t, sorted_hint=True) for m in METHODS}


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs CPU affinity control and two cores")
def test_false_sorted_hint_results_do_not_depend_on_worker_count():
    proc = subprocess.run([sys.executable, "-c", ONE_CORE_SCRIPT, os.path.dirname(__file__)],
                          capture_output=True, check=True, env=dict(os.environ))
    one_core = pickle.loads(proc.stdout)
    for name, values in false_sorted_hint_results().items():
        assert values.tobytes() == one_core[name].tobytes(), name


def test_concurrent_calls_on_one_object_agree():
    x = uneven_knots(200, 30)
    ip = UniInterpolator(x, np.vstack([np.sin(x / 20.0), np.cos(x / 20.0)]), "makima")
    t = np.linspace(x[0], x[-1], 20000)
    expected = ip(t)
    results = [None] * 6

    def work(i):
        results[i] = ip(t)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for r in results:
        np.testing.assert_array_equal(r, expected)


# ---- names and messages ----


@pytest.mark.parametrize("method", ["Makima", "PCHIP", "Linear", "SPRAGUE", "Fh", "Floater_Hormann"])
def test_names_in_any_letter_case(method):
    ip = UniInterpolator(np.arange(7.0), np.arange(7.0), method, extrap="CLAMP")
    assert ip.__reduce__()[1][2] == method.lower()
    assert ip.__reduce__()[1][5] == "clamp"


@pytest.mark.parametrize("name", ["cubic", "ÇUBIC", "ΟΔΟΣ ΣΑΣ", "İNTERP", "Σ"])
def test_unknown_method_names_the_lower_cased_text(name):
    with pytest.raises(ValueError) as e:
        UniInterpolator(np.arange(7.0), np.arange(7.0), name)
    assert str(e.value) == "Unknown method: " + name.lower()


def test_unicode_lower_casing_reaches_ascii_names():
    # The Kelvin sign lower-cases to the letter k.
    ip = UniInterpolator(np.arange(7.0), np.arange(7.0), "MA\u212aIMA")
    assert ip.__reduce__()[1][2] == "makima"


X6 = np.arange(6.0)
CONSTRUCTOR_ERRORS = [
    ("bad-extrap", (X6, X6), dict(extrap="nearest"), "extrap must be 'linear', 'clamp', or 'error'"),
    ("extrap-before-x", (np.array([1.0]), np.array([1.0])), dict(extrap="zero"),
     "extrap must be 'linear', 'clamp', or 'error'"),
    ("one-knot", (np.array([1.0]), np.array([1.0])), {}, "x must have at least 2 points"),
    ("no-knots", (np.array([]), np.array([])), {}, "x must have at least 2 points"),
    ("repeated-knot", (np.array([0.0, 1.0, 1.0, 2.0]), np.zeros(4)), {}, "x must be strictly increasing"),
    ("decreasing", (np.array([0.0, 2.0, 1.0]), np.zeros(3)), {}, "x must be strictly increasing"),
    ("nan-knot", (np.array([0.0, np.nan, 2.0]), np.zeros(3)), {}, "x must be strictly increasing"),
    ("y-length", (X6, np.zeros(5)), {}, "y length (5) must match x length (6)"),
    ("y-length-before-extrap", (X6, np.zeros(7)), dict(extrap="bad"), "y length (7) must match x length (6)"),
    ("y-row-length", (X6, np.zeros((2, 4))), {}, "y row length (4) must match x length (6)"),
    ("y-list", (X6, list(X6)), {}, "y must be a 1D or 2D numpy array"),
    ("y-int32", (X6, np.arange(6, dtype=np.int32)), {}, "y must be a 1D or 2D numpy array"),
    ("y-3d", (X6, np.zeros((1, 1, 6))), {}, "y must be a 1D or 2D numpy array"),
    ("y-none", (X6, None), {}, "y must be a 1D or 2D numpy array"),
    ("sprague-5", (X6[:5], X6[:5]), dict(method="sprague"), "Sprague requires at least 6 points"),
    ("unknown-method", (X6, X6), dict(method="cubic"), "Unknown method: cubic"),
]


@pytest.mark.parametrize("args, kwargs, message", [c[1:] for c in CONSTRUCTOR_ERRORS],
                         ids=[c[0] for c in CONSTRUCTOR_ERRORS])
def test_constructor_errors(args, kwargs, message):
    with pytest.raises(ValueError) as e:
        UniInterpolator(*args, **kwargs)
    assert str(e.value) == message


def test_sprague_with_six_knots_is_accepted():
    UniInterpolator(X6, X6, "sprague")


def outside(index, value, lo, hi):
    return (f"extrap='error': target point {index} is {value}, outside the knot range [{lo}, {hi}]. "
            "Use extrap='linear' or 'clamp' to extend past the data, or restrict the query grid.")


EVAL_ERRORS = [
    ("above", np.array([0.0, 250.0, 500.0]), [10.0, 500.5], outside(1, "500.5", "0", "500")),
    ("next-float-above", np.array([0.0, 250.0, 500.0]), [500.0, 0.0, np.nextafter(500.0, 1e9)],
     outside(2, "500.00000000000006", "0", "500")),
    ("nan", np.array([0.0, 250.0, 500.0]), [1.0, np.nan, 1e9], outside(1, "NaN", "0", "500")),
    ("tiny-below", np.array([0.0, 250.0, 500.0]), [-1e-7], outside(0, "-0.0000001", "0", "500")),
    ("minus-inf", np.array([0.0, 250.0, 500.0]), [5.0, -np.inf], outside(1, "-inf", "0", "500")),
    ("plus-inf", np.array([0.0, 250.0, 500.0]), [np.inf], outside(0, "inf", "0", "500")),
    ("wide-range", np.array([-1.25, 1e20]), [2e20], outside(0, "200000000000000000000", "-1.25",
                                                         "100000000000000000000")),
    ("huge-knot", np.array([0.0, 1.0000000000000002e22]), [3.0000000000000004e22],
     outside(0, "30000000000000004000000", "0", "10000000000000002000000")),
]


@pytest.mark.parametrize("x, targets, message", [c[1:] for c in EVAL_ERRORS], ids=[c[0] for c in EVAL_ERRORS])
@pytest.mark.parametrize("method", ["linear", "pchip"])
def test_error_mode_refuses_targets_past_the_knots(x, targets, message, method):
    ip = UniInterpolator(x, x * 2.0, method, extrap="error")
    t = np.array(targets)
    for call in (ip, ip.eval, ip.derivative, lambda t: ip(t, sorted_hint=True)):
        with pytest.raises(ValueError) as e:
            call(t)
        assert str(e.value) == message


def test_target_contiguity_and_alignment():
    ip = UniInterpolator(X6, X6 * 2.0, "linear")
    unaligned = np.frombuffer(bytearray(8 * 4 + 1), dtype=np.float64, offset=1, count=4)
    for t in (np.arange(10.0)[::2], np.arange(4.0)[::-1], unaligned):
        for call in (ip, ip.eval, ip.derivative):
            with pytest.raises(ValueError, match=r"^target_x must be contiguous$"):
                call(t)
    assert ip(np.arange(10.0)[::2][:0]).shape == (0,)


def test_signal_index_out_of_range():
    ip = UniInterpolator(X6, X6, "pchip")
    for getter in (ip.get_y, ip.get_slopes):
        with pytest.raises(ValueError, match=r"^signal index out of range$"):
            getter(99)
        with pytest.raises(ValueError, match=r"^signal index out of range$"):
            getter(1)


def needs(function, argument, what):
    return f"{function}(): argument '{argument}' must be {what}"


F64_1D = "a 1-D numpy.ndarray of dtype float64"
NEGATIVE = "can't convert negative int to unsigned"
CONVERSION_ERRORS = [
    ("x-list", lambda: UniInterpolator(list(X6), X6), TypeError, needs("UniInterpolator", "x", F64_1D)),
    ("x-none", lambda: UniInterpolator(None, X6), TypeError, needs("UniInterpolator", "x", F64_1D)),
    ("x-int", lambda: UniInterpolator(np.arange(6), X6), TypeError, needs("UniInterpolator", "x", F64_1D)),
    ("x-2d", lambda: UniInterpolator(X6[None, :], X6), TypeError, needs("UniInterpolator", "x", F64_1D)),
    ("method-int", lambda: UniInterpolator(X6, X6, 3), TypeError, needs("UniInterpolator", "method", "a str")),
    ("robust-int", lambda: UniInterpolator(X6, X6, robust=1), TypeError,
     needs("UniInterpolator", "robust", "a bool")),
    ("d-float", lambda: UniInterpolator(X6, X6, d=2.0), TypeError, needs("UniInterpolator", "d", "an int")),
    ("d-negative", lambda: UniInterpolator(X6, X6, d=-1), OverflowError, NEGATIVE),
    ("extrap-none", lambda: UniInterpolator(X6, X6, extrap=None), TypeError,
     needs("UniInterpolator", "extrap", "a str")),
    ("target-list", lambda: UniInterpolator(X6, X6)([1.0, 2.0]), TypeError, needs("__call__", "target_x", F64_1D)),
    ("target-int32", lambda: UniInterpolator(X6, X6).derivative(np.arange(3, dtype=np.int32)), TypeError,
     needs("derivative", "target_x", F64_1D)),
    ("target-2d", lambda: UniInterpolator(X6, X6).eval(np.zeros((2, 2))), TypeError,
     needs("eval", "target_x", F64_1D)),
    ("deriv-float", lambda: UniInterpolator(X6, X6)(X6, 1.0), TypeError, needs("__call__", "deriv", "an int")),
    ("deriv-negative", lambda: UniInterpolator(X6, X6)(X6, -1), OverflowError, NEGATIVE),
    ("hint-int", lambda: UniInterpolator(X6, X6)(X6, 0, 1), TypeError, needs("__call__", "sorted_hint", "a bool")),
    ("target-before-deriv", lambda: UniInterpolator(X6, X6)([1.0], -1), TypeError,
     needs("__call__", "target_x", F64_1D)),
    ("deriv-before-layout", lambda: UniInterpolator(X6, X6)(X6[::2], -1), OverflowError, NEGATIVE),
    ("signal-str", lambda: UniInterpolator(X6, X6).get_y("0"), TypeError, needs("get_y", "signal", "an int")),
    ("signal-negative", lambda: UniInterpolator(X6, X6).get_slopes(-1), OverflowError, NEGATIVE),
]


@pytest.mark.parametrize("call, exc, message", [c[1:] for c in CONVERSION_ERRORS],
                         ids=[c[0] for c in CONVERSION_ERRORS])
def test_argument_conversion_errors(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert str(e.value) == message


def test_numpy_bool_is_a_bool():
    ip = UniInterpolator(X6, X6, "sprague", robust=np.bool_(True))
    assert ip.__reduce__()[1][3] is True
    np.testing.assert_array_equal(ip(np.array([2.0, 1.0]), 0, np.False_), [2.0, 1.0])
