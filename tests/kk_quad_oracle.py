"""eps1 of the Kramers-Kronig models by QUADPACK: an oracle independent of the implementation.

eps1(E) = eps_inf + (2/pi) P-integral over x > 0 of x eps2(x) / (x^2 - E^2) dx.

The pole at x = E is taken by scipy's `quad` with the Cauchy weight 1/(x - E)
(QAWC) on the panel that holds E, applied to x eps2(x) / (x + E); every other
panel is a plain adaptive integral. Panels end at 0, at the upper cut
X_TOP (beyond it `quad` integrates to infinity) and on either side of every
feature of eps2 (a band edge, a peak of width C, an Urbach tail, a softplus
edge) at distances width * 2^k, so a feature of any width starts panels of
its own scale. The eps2 functions follow the models' formulas term by term.
"""

import math
import warnings

from scipy import integrate

X_TOP = 1000.0  # eV
QUAD = dict(limit=4000, epsabs=1e-13, epsrel=1e-12)


def tauc_lorentz_eps2(eg, osc):
    rows = [(a * e0 * c, e0 * e0, c * c) for a, e0, c in osc]

    def eps2(x):
        if x <= eg:
            return 0.0
        g, h = (x - eg) ** 2, x * x
        s = 0.0
        for num, e02, c2 in rows:
            t = h - e02
            s += g * num / (x * (t * t + h * c2))
        return s

    return eps2


def cody_lorentz_eps2(eg, et, eu, osc):
    def lorentz(x):
        v = (x - eg) ** 2
        s = 0.0
        for e0, a, gam, ep in osc:
            t, xg = x * x - e0 * e0, x * gam
            s += xg * (a * (v / (v + ep * ep))) / (t * t + xg * xg)
        return s

    s_t = lorentz(et) if et > eg else 0.0

    def eps2(x):
        if x >= et:
            return 0.0 if x <= eg else lorentz(x)
        if x <= 1e-9:
            return 0.0
        return math.exp((x - et) / eu) * (et / x) * s_t

    return eps2


def ubf_eps2(osc):
    def eps2(x):
        if x < 1e-9:
            return 0.0
        s = 0.0
        for eg, ec, st, a, gam, expo in osc:
            u = (x - eg) * st
            b = u if u > 50 else 0.0 if u < -50 else math.log(math.exp(u) + 1.0)
            xg, t = x * gam, x * x - ec * ec
            s += ec * xg / (t * t + xg * xg) * (a / x) * b**expo
        return s

    return eps2


def breakpoints(features):
    """Panel ends: 0, X_TOP, and width * 2^k on either side of every (energy, width) feature."""
    pts = {0.0, X_TOP}
    for at, width in features:
        if not 0.0 < at < X_TOP:
            continue
        pts.add(at)
        step = width / 4
        while step < X_TOP:
            pts.update((at - step, at + step))
            step *= 2
    return sorted(p for p in pts if 0.0 <= p <= X_TOP)


def eps1(eps2, e, eps_inf, features):
    """eps1 at energy `e` (eV) of the scalar function `eps2` with the given (energy, width) features,
    and QUADPACK's bound on its error (the sum of the panels' estimates).

    The tolerances ask for more than double precision can give on some
    panels; QUADPACK then says so, and the error estimates it returns tell
    how far it got.
    """
    pts = breakpoints(features)
    # A panel end very close to E would leave a panel beside the pole whose
    # integrand runs up to 1/(distance): the Cauchy panel takes it in instead.
    i = next(k for k, p in enumerate(pts) if p >= e)
    below, above = e - pts[i - 1], pts[i] - e
    if above < 1e-3 * below:
        del pts[i]
    elif below < 1e-3 * above:
        del pts[i - 1]
    total = bound = 0.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", integrate.IntegrationWarning)
        for a, b in zip(pts[:-1], pts[1:]):
            if a < e < b:
                v, err = integrate.quad(lambda x: x * eps2(x) / (x + e), a, b, weight="cauchy", wvar=e, **QUAD)
            else:
                v, err = integrate.quad(lambda x: x * eps2(x) / ((x - e) * (x + e)), a, b, **QUAD)
            total, bound = total + v, bound + err
        v, err = integrate.quad(lambda x: x * eps2(x) / ((x - e) * (x + e)), X_TOP, math.inf, **QUAD)
    total, bound = total + v, bound + err
    return eps_inf + 2.0 / math.pi * total, 2.0 / math.pi * bound
