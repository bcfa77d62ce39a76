"""Speed of the Bruggeman rule on the pool while it answers Ctrl-C.

`ema_bruggeman` (default budget and tolerance) on 4095 (serial), 4096, 1e5
and 1e6 points of absorbing and lossless phases, timed beside `ema_looyenga`
on the same arrays (a closed form on the pool's plain path) and printed as
the ratio Bruggeman time / Looyenga time. Run it on two builds to compare
the parallel path; the ratio is what moves, the Looyenga time is the scale.
"""

import numpy as np

from common import best_time, require_release_build
from orvenna._orvenna import _materials as m

REPEATS = 15


def main():
    require_release_build()
    rng = np.random.default_rng(3)
    print("points    bruggeman ms  looyenga ms  ratio")
    for n in (4095, 4096, 100_000, 1_000_000):
        n_i = rng.uniform(1.3, 2.6, n) + 1j * rng.uniform(0.0, 0.5, n)
        n_h = rng.uniform(1.0, 1.6, n) + 0j
        tb = best_time(lambda: m.ema_bruggeman(n_i, n_h, 0.3), REPEATS)
        tl = best_time(lambda: m.ema_looyenga(n_i, n_h, 0.3), REPEATS)
        print(f"{n:8d}  {tb * 1e3:11.3f}  {tl * 1e3:11.3f}  {tb / tl:6.3f}")


if __name__ == "__main__":
    main()
