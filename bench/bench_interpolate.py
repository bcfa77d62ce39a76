"""UniInterpolator against SciPy's PCHIP: 1e6 targets on 1000 knots.

Prints the best of several runs of each, side by side, and the speed ratio
(SciPy time / UniInterpolator time), for sorted and shuffled targets, values
and first derivatives.
"""


import numpy as np
from scipy.interpolate import PchipInterpolator

from common import best_time
from orvenna import UniInterpolator

N_KNOTS = 1000
N_TARGETS = 1_000_000
REPEATS = 7


def main():
    rng = np.random.default_rng(0)
    x = np.sort(rng.uniform(380.0, 1100.0, N_KNOTS))
    y = np.sin(x / 37.0) + 0.1 * rng.normal(size=N_KNOTS)
    sorted_t = np.linspace(x[0], x[-1], N_TARGETS)
    shuffled_t = rng.permutation(sorted_t)

    ours = UniInterpolator(x, y, "pchip")
    ref = PchipInterpolator(x, y)
    ref_d = ref.derivative()

    np.testing.assert_allclose(ours(shuffled_t), ref(shuffled_t), rtol=1e-11, atol=1e-11)
    np.testing.assert_allclose(ours.derivative(shuffled_t), ref_d(shuffled_t), rtol=1e-9, atol=1e-9)

    print(f"PCHIP, {N_TARGETS:.0e} targets on {N_KNOTS} knots (best of {REPEATS})")
    print(f"{'case':<22}{'orvenna [ms]':>14}{'scipy [ms]':>14}{'ratio':>10}")
    cases = [
        ("values, sorted", lambda: ours(sorted_t), lambda: ref(sorted_t)),
        ("values, shuffled", lambda: ours(shuffled_t), lambda: ref(shuffled_t)),
        ("derivative, sorted", lambda: ours.derivative(sorted_t), lambda: ref_d(sorted_t)),
        ("derivative, shuffled", lambda: ours.derivative(shuffled_t), lambda: ref_d(shuffled_t)),
    ]
    for name, mine, theirs in cases:
        a, b = best_time(mine, REPEATS), best_time(theirs, REPEATS)
        print(f"{name:<22}{a * 1e3:>14.2f}{b * 1e3:>14.2f}{b / a:>9.1f}x")


if __name__ == "__main__":
    main()
