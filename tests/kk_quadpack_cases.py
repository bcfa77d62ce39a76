"""Cody-Lorentz and UBF cases whose eps1 is checked against scipy's QUADPACK,
with the QUADPACK values frozen in tests/data/kk_quadpack_cases.json.

The integrals take seconds per case, so they are computed once: running this
file as a script recomputes every case and rewrites the data file. The tests
read the frozen values (`reference(case_id)`) and the energies they were
computed at.

eps1(E) = eps_inf + (2/pi) P-integral over x > 0 of x eps2(x) / (x^2 - E^2);
near E the principal value is taken with the Cauchy weight 1/(x - E) on
eps2(x) / 2, the rest of x / (x^2 - E^2) = (1/(x - E) + 1/(x + E)) / 2 being
regular. The eps2 functions are those of kramers_kronig_reference.
"""

import functools
import json
import pathlib

import numpy as np

import kramers_kronig_reference as ref

DATA = pathlib.Path(__file__).resolve().parent / "data" / "kk_quadpack_cases.json"
EPS_INF = 1.5
WIDE = np.geomspace(0.0101, 79.9, 61)

# (id, model, model arguments, breaks, energies): the energies are a coarse
# grid over the whole range plus a comb on either side of every break.
def _energies(stride, offsets, breaks):
    return np.concatenate([WIDE[::stride], [b + d for b in breaks for d in offsets]])


_BROAD = (-2e-3, 5e-4, 4e-3)
_SHARP = (-0.02, -4e-3, -1e-3, 3e-3, 7e-3, 0.015)
CASES = [
    # broad features, and narrow peaks (0.1 and 0.08 eV) beside a broad one
    ("cl-urbach", "cody_lorentz", (1.7, 1.8, 0.05, [[3.6, 60.0, 2.4, 1.0]]), (1.7, 1.8), 3, _BROAD),
    ("cl-two-oscillators", "cody_lorentz", (2.2, 2.5, 0.1, [[4.0, 30.0, 1.0, 0.5], [7.0, 20.0, 3.0, 1.5]]),
     (2.2, 2.5), 3, _BROAD),
    ("cl-transition-below-gap", "cody_lorentz", (2.0, 1.5, 0.1, [[4.0, 10.0, 1.0, 1.0]]), (2.0,), 3, _BROAD),
    ("ubf", "ubf", ([[2.0, 3.5, 10.0, 20.0, 1.5, 1.0]],), (), 3, _BROAD),
    ("ubf-two-edges", "ubf", ([[1.2, 2.5, 4.0, 5.0, 2.0, 2.0], [4.0, 6.0, 20.0, 8.0, 3.0, 0.5]],), (), 3, _BROAD),
    ("cl-sharp", "cody_lorentz", (1.7, 1.8, 0.05, [[3.6, 60.0, 0.1, 1.0], [6.0, 30.0, 2.0, 1.0]]), (1.7, 1.8, 3.6),
     3, _BROAD),
    ("ubf-sharp", "ubf", ([[1.2, 2.5, 4.0, 5.0, 0.08, 2.0], [4.0, 6.0, 20.0, 8.0, 3.0, 0.5]],), (2.5,), 3, _BROAD),
    # peaks of 0.01 to 0.03 eV at the band edge
    ("cl-sharp-at-gap", "cody_lorentz", (1.7, 1.8, 0.05, [[1.75, 40.0, 0.01, 0.5]]), (1.7, 1.75, 1.8), 4, _SHARP),
    ("cl-sharp-and-broad", "cody_lorentz", (2.0, 2.1, 0.03, [[2.3, 60.0, 0.02, 0.2], [5.0, 20.0, 2.0, 1.0]]),
     (2.0, 2.1, 2.3), 4, _SHARP),
    ("cl-broad", "cody_lorentz", (1.2, 1.4, 0.08, [[3.0, 30.0, 1.5, 1.0]]), (1.2, 1.4), 4, _SHARP),
    ("ubf-sharp-at-edge", "ubf", ([[1.5, 1.6, 20.0, 10.0, 0.01, 1.0]],), (1.5, 1.6), 4, _SHARP),
    ("ubf-sharp-and-broad", "ubf", ([[2.0, 2.2, 8.0, 30.0, 0.02, 2.0], [3.0, 5.0, 5.0, 10.0, 2.0, 0.5]],),
     (2.0, 2.2), 4, _SHARP),
    ("ubf-broad", "ubf", ([[1.2, 2.5, 4.0, 5.0, 2.0, 2.0]],), (), 4, _SHARP),
]
BY_ID = {c[0]: c for c in CASES}


def case(case_id):
    """(model, args, energies in eV) of a case."""
    _, model, args, breaks, stride, offsets = BY_ID[case_id]
    return model, args, _energies(stride, offsets, breaks)


def eps2_of(model, args):
    if model == "cody_lorentz":
        eg, et, eu, osc = args
        return lambda x: ref.cody_lorentz_eps2(x, eg, et, eu, osc)
    return lambda x: ref.ubf_eps2(x, args[0])


def quad_eps1(eps2, e, eps_inf, breaks):
    """eps1 at energy e by QUADPACK, the pole by the Cauchy weight.

    Kept apart from kk_quad_oracle.eps1: the frozen values come from these panels and
    tolerances, which that rule reproduces to about 1e-14, not digit for digit.
    """
    from scipy import integrate

    f = lambda x: float(eps2(np.array([x]))[0])  # noqa: E731
    lo, hi = e / 2, 2 * e
    edges = sorted({0.0, lo, hi, 400.0, *(b for b in breaks if 0 < b < 400 and abs(b - e) > 1e-9)})
    opts = dict(limit=800, epsabs=1e-11, epsrel=1e-11)
    total = 0.0
    for a, b in zip(edges[:-1], edges[1:]):
        inner = [p for p in breaks if a < p < b] or None
        if a < e < b:
            total += integrate.quad(lambda x: f(x) / 2, a, b, weight="cauchy", wvar=e, **opts)[0]
            total += integrate.quad(lambda x: f(x) / (2 * (x + e)), a, b, points=inner, **opts)[0]
        else:
            total += integrate.quad(lambda x: f(x) * x / (x * x - e * e), a, b, points=inner, **opts)[0]
    total += integrate.quad(lambda x: f(x) * x / (x * x - e * e), 400.0, np.inf, **opts)[0]
    return eps_inf + 2 / np.pi * total


@functools.cache
def _frozen():
    return json.loads(DATA.read_text())


def reference(case_id):
    """The frozen QUADPACK eps1 of a case at its energies."""
    frozen = _frozen()[case_id]
    _, _, energies = case(case_id)
    # NumPy's logarithms and powers may differ in the last bit between CPUs (its SIMD paths), so the energies
    # are matched to rounding, not bit for bit: a changed case moves them far more.
    assert len(frozen["energies"]) == energies.size and np.allclose(frozen["energies"], energies, rtol=1e-13, atol=0), (
        f"{case_id}: the case changed; rerun {__file__}")
    return np.array(frozen["eps1"])


def main():
    out = {}
    for case_id, model, args, breaks, _, _ in CASES:
        _, _, energies = case(case_id)
        eps2 = eps2_of(model, args)
        out[case_id] = {"energies": energies.tolist(),
                        "eps1": [quad_eps1(eps2, e, EPS_INF, breaks) for e in energies]}
        print(case_id, len(energies))
    DATA.write_text(json.dumps(out, indent=0) + "\n")


if __name__ == "__main__":
    main()
