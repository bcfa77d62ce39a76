"""Colour conversions and CIEDE2000 against colour-science on 1e6 rows.

Prints the best of several runs of each, side by side, and the speed ratio
(colour-science time / orvenna time): XYZ to Lab, Lab to sRGB and CIEDE2000 on
all cores (XYZ to Lab and the differences use the worker pool from 50000 rows
or pairs on; Lab to sRGB runs on the calling thread), then XYZ to Lab and
CIEDE2000 once more in a child pinned to one core, which shows what the pool
adds on a machine shared with other work. Targets for XYZ to Lab: at least 3x
on all cores and at least 1x on one core.
"""

import json
import warnings

import numpy as np

from common import best_time, in_one_core_child, require_release_build, run_one_core_child
from orvenna import _orvenna

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # colour warns at import that matplotlib is missing
    import colour

N_ROWS = 1_000_000
REPEATS = 5


def lab_pairs(rng):
    return (rng.uniform([0, -100, -100], [100, 100, 100], (N_ROWS, 3)),
            rng.uniform([0, -100, -100], [100, 100, 100], (N_ROWS, 3)))


def xyz_rows(rng):
    return rng.uniform(0.0, 1.0, (N_ROWS, 3))


def d65_xy():
    return colour.XYZ_to_xy(np.array(_orvenna._color.REF_WHITE_D65))


def one_core_child():
    c = _orvenna._color
    xyz = xyz_rows(np.random.default_rng(2))
    white = d65_xy()
    lab1, lab2 = lab_pairs(np.random.default_rng(1))
    print(json.dumps({
        "XYZ -> Lab": (best_time(lambda: c.XYZ_to_Lab(xyz), REPEATS),
                       best_time(lambda: colour.XYZ_to_Lab(xyz, white), REPEATS)),
        "CIEDE2000": (best_time(lambda: c.delta_E_CIE2000(lab1, lab2), REPEATS),
                      best_time(lambda: colour.difference.delta_E_CIE2000(lab1, lab2), REPEATS)),
    }))


def main():
    require_release_build()
    if in_one_core_child():
        one_core_child()
        return
    c = _orvenna._color
    rng = np.random.default_rng(0)
    xyz = xyz_rows(rng)
    lab1, lab2 = lab_pairs(rng)
    white = d65_xy()

    cases = [
        ("XYZ -> Lab", lambda: c.XYZ_to_Lab(xyz), lambda: colour.XYZ_to_Lab(xyz, white)),
        ("Lab -> sRGB", lambda: c.Lab_to_sRGB(lab1),
         lambda: colour.XYZ_to_sRGB(colour.Lab_to_XYZ(lab1, white))),
        ("CIEDE2000", lambda: c.delta_E_CIE2000(lab1, lab2), lambda: colour.difference.delta_E_CIE2000(lab1, lab2)),
    ]
    # Same results first: a fast wrong answer is no answer.
    np.testing.assert_allclose(cases[0][1](), cases[0][2](), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(cases[2][1](), cases[2][2](), rtol=1e-11, atol=1e-11)

    print(f"colour, {N_ROWS:.0e} rows (best of {REPEATS})")
    print(f"{'case':<24}{'orvenna [ms]':>14}{'colour [ms]':>14}{'ratio':>10}")
    for name, mine, theirs in cases:
        a, b = best_time(mine, REPEATS), best_time(theirs, REPEATS)
        print(f"{name:<24}{a * 1e3:>14.2f}{b * 1e3:>14.2f}{b / a:>9.1f}x")
    for name, (a, b) in run_one_core_child(__file__).items():
        print(f"{name + ', one core':<24}{a * 1e3:>14.2f}{b * 1e3:>14.2f}{b / a:>9.1f}x")


if __name__ == "__main__":
    main()
