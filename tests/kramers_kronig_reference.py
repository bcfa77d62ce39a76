"""Independent references for eps1 of the Kramers-Kronig models.

eps1(E) = eps_inf + (2/pi) P-integral over x > 0 of x eps2(x) / (x^2 - E^2)
        = eps_inf + (1/pi) [P-integral eps2(x) / (x - E) + integral eps2(x) / (x + E)].

`tauc_lorentz_eps1` is the closed form of Jellison & Modine; `principal_value_eps1`
is a quadrature written here for any eps2: the pole is taken out by subtraction,

    P-integral_0^X f(x) / (x - E) dx = integral_0^X (f(x) - f(E)) / (x - E) dx + f(E) ln((X - E) / E),

and the regular integrand is summed by 24-point Gauss-Legendre panels that
halve in width towards every place where eps2 changes on a short scale (a band
gap, a narrow peak of width C, an Urbach tail), so each feature is resolved
however narrow it is. Above X = 2000 eV the integral is taken in t = X / x.
"""

import numpy as np

X_TOP = 2000.0  # eV

_NODES, _WEIGHTS = np.polynomial.legendre.leggauss(24)


def tauc_lorentz_eps1(e, a, e0, c, eg):
    """eps1 - eps_inf of one Tauc-Lorentz oscillator.

    Jellison & Modine, Appl. Phys. Lett. 69, 371 (1996), with the erratum of 69, 2137.
    """
    alpha = np.sqrt(4 * e0**2 - c**2)
    gamma2 = e0**2 - c**2 / 2  # gamma enters only squared (negative for C > sqrt(2) E0)
    zeta4 = (e**2 - gamma2) ** 2 + alpha**2 * c**2 / 4
    a_ln = (eg**2 - e0**2) * e**2 + eg**2 * c**2 - e0**2 * (e0**2 + 3 * eg**2)
    a_atan = (e**2 - e0**2) * (e0**2 + eg**2) + eg**2 * c**2
    pi = np.pi
    return (
        a * c * a_ln / (2 * pi * zeta4 * alpha * e0)
        * np.log((e0**2 + eg**2 + alpha * eg) / (e0**2 + eg**2 - alpha * eg))
        - a * a_atan / (pi * zeta4 * e0) * (pi - np.arctan((2 * eg + alpha) / c) + np.arctan((alpha - 2 * eg) / c))
        + 2 * a * e0 * eg / (pi * zeta4 * alpha) * (e**2 - gamma2)
        * (pi + 2 * np.arctan(2 * (gamma2 - eg**2) / (alpha * c)))
        - a * e0 * c * (e**2 + eg**2) / (pi * zeta4 * e) * np.log(np.abs(e - eg) / (e + eg))
        + 2 * a * e0 * c * eg / (pi * zeta4)
        * np.log(np.abs(e - eg) * (e + eg) / np.sqrt((e0**2 - eg**2) ** 2 + eg**2 * c**2))
    )


def tauc_lorentz_eps2(x, eg, osc):
    x = np.asarray(x, dtype=float)
    out = np.zeros_like(x)
    above = x > eg
    for a, e0, c in osc:
        xa = x[above]
        out[above] += a * e0 * c * (xa - eg) ** 2 / (xa * ((xa**2 - e0**2) ** 2 + c**2 * xa**2))
    return out


def cody_lorentz_eps2(x, eg, et, eu, osc):
    x = np.asarray(x, dtype=float)

    def lorentz(y):
        v = (y - eg) ** 2
        return sum(y * gam * (a * v / (v + ep**2)) / ((y**2 - e0**2) ** 2 + (y * gam) ** 2) for e0, a, gam, ep in osc)

    s = lorentz(et) if et > eg else 0.0
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
        tail = np.exp(np.minimum(x - et, 0.0) / eu) * (et / x) * s
        return np.where(x >= et, np.where(x <= eg, 0.0, lorentz(x)), np.where(x > 1e-9, tail, 0.0))


def ubf_eps2(x, osc):
    x = np.asarray(x, dtype=float)
    out = np.zeros_like(x)
    for eg, ec, s, a, gam, expo in osc:
        b = np.logaddexp(0.0, (x - eg) * s) ** expo
        out = out + ec * x * gam / ((x**2 - ec**2) ** 2 + (x * gam) ** 2) * (a / x) * b
    return out


def _breakpoints(features):
    """Panel ends: 0, X and, around each feature (energy, scale), ends at scale * 2^k on either side."""
    pts = [0.0, X_TOP, *(0.01 * 2.0**k for k in range(18))]
    for at, scale in features:
        if not 0.0 <= at <= X_TOP:
            continue
        pts.append(at)
        step = scale / 8
        while step < X_TOP:
            pts.extend((at - step, at + step))
            step *= 1.5
    pts = np.unique(np.clip(pts, 0.0, X_TOP))
    return pts[np.concatenate([[True], np.diff(pts) > 1e-13])]


def principal_value_eps1(eps2, energies, eps_inf, features):
    """eps1 at `energies` from `eps2` (a vectorised callable) by the subtracted quadrature above.

    `features` lists (energy, scale) pairs: where eps2 bends or peaks and over what width (eV).
    """
    e = np.asarray(energies, dtype=float)[:, None]
    ends = _breakpoints(features)
    lo, hi = ends[:-1, None], ends[1:, None]
    half = (hi - lo) / 2
    x = (lo + half * (_NODES + 1)).ravel()
    w = (half * _WEIGHTS).ravel()
    fx = eps2(x)
    fe = eps2(e[:, 0])[:, None]
    near = np.sum(w * (fx - fe) / (x - e), axis=1) + fe[:, 0] * np.log((X_TOP - e[:, 0]) / e[:, 0])
    mirror = np.sum(w * fx / (x + e), axis=1)
    # Above X: x = X / t, dx = X / t^2 dt, t in (0, 1].
    t = (_NODES + 1) / 2
    xt = X_TOP / t
    tail = np.sum(_WEIGHTS / 2 * eps2(xt) * 2 * xt / (xt**2 - e**2) * X_TOP / t**2, axis=1)
    return eps_inf + (near + mirror + tail) / np.pi
