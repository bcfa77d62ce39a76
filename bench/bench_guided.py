"""Guided-mode landscape scan against a vectorised NumPy reference.

Both compute 1/|r|^2 of the same multilayer over the same grid of complex
effective indices s; the reference uses characteristic matrices over the whole
grid at once. Prints the times side by side and their ratio.

    PYTHONPATH=build/release/pkg .venv/bin/python bench/bench_guided.py
"""


import numpy as np

from common import best_time
from orvenna import _orvenna

sm = _orvenna._smatrix


def reference_scan(n, d, lam, xs, ys, pol):
    s = xs[None, :] + 1j * ys[:, None]
    k0 = 2 * np.pi / lam

    def layer(nj):
        cos = np.sqrt(1 - (s / nj) ** 2)
        cos = np.where(cos.imag < 0, -cos, cos)
        return cos, (nj * cos if pol == 0 else nj / cos)

    _, eta_sub = layer(n[-1])
    e, h = np.ones_like(s), eta_sub
    for j in range(len(n) - 2, 0, -1):
        cos, eta = layer(n[j])
        delta = k0 * d[j] * n[j] * cos
        c, si = np.cos(delta), np.sin(delta)
        e, h = c * e - 1j * si * h / eta, -1j * eta * si * e + c * h
    _, eta0 = layer(n[0])
    r = (eta0 * e - h) / (eta0 * e + h)
    return 1 / np.abs(r) ** 2


def main():
    if _orvenna.build_profile() != "release":
        raise SystemExit("benchmark needs a release build")
    rng = np.random.default_rng(3)
    for layers, (nx, ny) in [(3, (200, 200)), (22, (200, 200)), (22, (1000, 400))]:
        n = np.concatenate([[1.45], rng.choice([1.46, 2.1, 2.35], layers - 2), [1.52]]).astype(complex)
        d = np.concatenate([[0.0], rng.uniform(50, 300, layers - 2), [0.0]])
        args = (n, d, np.zeros(layers, np.int32), np.zeros(layers), 1000.0, 0, 1.46, 2.3, 0.0, 0.05, nx, ny)
        xs, ys, ours = sm.scan_landscape(*args)
        ref = reference_scan(n, d, 1000.0, np.array(xs), np.array(ys), 0)
        ok = np.isfinite(ref) & (ours < 1e29)
        agree = np.max(np.abs(ours[ok] - ref[ok]) / ref[ok])
        t_ours = best_time(lambda: sm.scan_landscape(*args))
        t_ref = best_time(lambda: reference_scan(n, d, 1000.0, np.array(xs), np.array(ys), 0))
        print(f"{layers:3d} layers {nx}x{ny}: scan_landscape {t_ours * 1e3:8.2f} ms   numpy {t_ref * 1e3:8.2f} ms"
              f"   ratio {t_ref / t_ours:6.1f}x   max rel diff {agree:.1e}")


if __name__ == "__main__":
    main()
