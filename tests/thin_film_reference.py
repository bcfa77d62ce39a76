"""Reflectance and transmittance of thin-film stacks from Abeles characteristic
matrices (H. A. Macleod, "Thin-Film Optical Filters", ch. 2), written
independently of the library as the oracle of the structure and program tests."""

import numpy as np


def characteristic_matrix_rt(n_rows, d_rows, wl, theta_deg):
    """Abeles characteristic matrices of the interior rows between a
    transparent ambient (row 0) and a substrate (last row), per wavelength;
    returns (Rs, Rp, Ts, Tp) for one angle."""
    n0 = n_rows[0]
    s0 = n0 * np.sin(np.deg2rad(theta_deg))
    out = []
    for pol in "sp":
        def eta(n):
            c = np.sqrt(1 - (s0 / n) ** 2 + 0j)
            c = np.where((n * c).imag < 0, -c, c)
            return (n * c if pol == "s" else n / c), c
        eta0, _ = eta(n0)
        eta_sub, _ = eta(n_rows[-1])
        m11 = np.ones_like(wl, dtype=complex)
        m12 = np.zeros_like(m11)
        m21 = np.zeros_like(m11)
        m22 = np.ones_like(m11)
        for n, d in zip(n_rows[1:-1], d_rows[1:-1]):
            e, c = eta(n)
            delta = 2 * np.pi * n * c * d / wl
            # n + ik (absorption for k > 0): the matrix of the e^{-i omega t} convention.
            a11, a12, a21, a22 = np.cos(delta), -1j * np.sin(delta) / e, -1j * e * np.sin(delta), np.cos(delta)
            m11, m12, m21, m22 = m11 * a11 + m12 * a21, m11 * a12 + m12 * a22, m21 * a11 + m22 * a21, m21 * a12 + m22 * a22
        b = m11 + m12 * eta_sub
        cc = m21 + m22 * eta_sub
        r = (eta0 * b - cc) / (eta0 * b + cc)
        t = 2 * eta0 / (eta0 * b + cc)
        out += [np.abs(r) ** 2, (eta_sub.real / eta0.real) * np.abs(t) ** 2]
    rs, ts, rp, tp = out
    return rs, rp, ts, tp
