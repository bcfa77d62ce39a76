"""Error draws of `Group` and `apply_error` against NumPy's generator, one value per Python call.

1e6 draws of each law (Gaussian, uniform, both). The draw methods take one value at a time, so
the reference is NumPy's `Generator` drawing scalars one call at a time; each of our calls draws
the whole law (two to four variates). Prints ns per call and the ratios ours / NumPy for the
`Group` draw methods and for `apply_error`, which also converts its parameter dictionary on every
call (the target is at most 2). NumPy's vectorised rate is printed for scale.
"""

import time

import numpy as np

from common import require_release_build
from orvenna import _orvenna

N = 1_000_000
LAWS = [("gauss", 0), ("uniform", 1), ("both", 2)]


def per_call(fn, n=N):
    t0 = time.perf_counter()
    fn(n)
    return (time.perf_counter() - t0) / n * 1e9


def main():
    require_release_build()
    st = _orvenna._structure
    g = st.Group("bench")
    gen = np.random.default_rng(0)
    params = g.params_dict("thickness")

    def numpy_scalar(law):
        normal, uniform = gen.normal, gen.uniform
        if law == 0:
            return lambda n: [normal(0.0, 0.01) for _ in range(n)]
        if law == 1:
            return lambda n: [uniform(-0.01, 0.01) for _ in range(n)]
        return lambda n: [normal(0.0, 0.01) + uniform(-0.01, 0.01) for _ in range(n)]

    print(f"error draws, {N:.0e} calls per case (ns per call)")
    print(f"{'law':<10}{'Group':>10}{'seeded':>10}{'apply_error':>13}{'numpy':>10}{'ratio':>8}{'ratio apply':>13}"
          f"{'numpy vec':>11}")
    for name, law in LAWS:
        g.thickness_error_type = law
        draw = g.thickness_error
        ours = per_call(lambda n: [draw(100.0) for _ in range(n)])
        seeded = per_call(lambda n: [draw(100.0, i) for i in range(n)])
        apply = per_call(lambda n: [st.apply_error(100.0, law, params) for _ in range(n)], N // 10)
        theirs = per_call(numpy_scalar(law))
        vec = per_call(lambda n: gen.normal(0.0, 0.01, n) if law != 1 else gen.uniform(-0.01, 0.01, n))
        print(f"{name:<10}{ours:>10.0f}{seeded:>10.0f}{apply:>13.0f}{theirs:>10.0f}{ours / theirs:>7.2f}x"
              f"{apply / theirs:>12.2f}x{vec:>11.1f}")


if __name__ == "__main__":
    main()
