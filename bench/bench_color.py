"""Colour conversions and CIEDE2000 against colour-science on 1e6 rows.

Prints the best of several runs of each, side by side, and the speed ratio
(colour-science time / orvenna time): XYZ to Lab, Lab to sRGB and CIEDE2000 on
all cores (the differences use the worker pool from 50000 pairs on; the
conversions run on the calling thread).
"""

import warnings

import numpy as np

from common import best_time, require_release_build
from orvenna import _orvenna

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # colour warns at import that matplotlib is missing
    import colour

N_ROWS = 1_000_000
REPEATS = 5


def main():
    require_release_build()
    c = _orvenna._color
    rng = np.random.default_rng(0)
    xyz = rng.uniform(0.0, 1.0, (N_ROWS, 3))
    lab1 = rng.uniform([0, -100, -100], [100, 100, 100], (N_ROWS, 3))
    lab2 = rng.uniform([0, -100, -100], [100, 100, 100], (N_ROWS, 3))
    d65_xy = colour.XYZ_to_xy(np.array(c.REF_WHITE_D65))

    cases = [
        ("XYZ -> Lab", lambda: c.XYZ_to_Lab(xyz), lambda: colour.XYZ_to_Lab(xyz, d65_xy)),
        ("Lab -> sRGB", lambda: c.Lab_to_sRGB(lab1),
         lambda: np.clip(colour.XYZ_to_sRGB(np.clip(colour.Lab_to_XYZ(lab1, d65_xy), None, None)), 0, 1)),
        ("CIEDE2000", lambda: c.delta_E_CIE2000(lab1, lab2), lambda: colour.difference.delta_E_CIE2000(lab1, lab2)),
    ]
    # Same results first: a fast wrong answer is no answer.
    np.testing.assert_allclose(cases[0][1](), cases[0][2](), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(cases[2][1](), cases[2][2](), rtol=1e-11, atol=1e-11)

    print(f"colour, {N_ROWS:.0e} rows (best of {REPEATS})")
    print(f"{'case':<14}{'orvenna [ms]':>14}{'colour [ms]':>14}{'ratio':>10}")
    for name, mine, theirs in cases:
        a, b = best_time(mine, REPEATS), best_time(theirs, REPEATS)
        print(f"{name:<14}{a * 1e3:>14.2f}{b * 1e3:>14.2f}{b / a:>9.1f}x")


if __name__ == "__main__":
    main()
