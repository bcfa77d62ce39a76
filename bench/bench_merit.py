"""`MeritSpec.merit` against the same merit written in NumPy, in one process.

The case: simulated curves on 10 angles x 1000 wavelengths (400-900 nm), a
`MeritSpec` compiled from a target set of six spectral targets (Rs, Rp, Ts,
Tp at three angles; half of them on the simulated grid, half shifted by half a
step so they interpolate) and one colour target (CIELAB of Ru at 0 degrees, CIE
1931 2-degree observer and D65, given inline so both sides read the same
tables). The NumPy side interpolates with np.interp, integrates the colour
with the same rectangle rule and converts to Lab with the CIE formulas.
Both run on one core (the merit is serial). Printed: both best times and
their ratio (target: at least 5x).

Then `compile_merit_spec` of target sets of 2,000 to 128,000 spectral targets
(one key, grids of 3 points in 7 shapes), against `validate_targets` of the
same text, which reads it and checks every target once. Each size is four
times the last, so the growth column reads 4 for a pass over the targets and
16 for a pass per target."""

import json
import warnings

import numpy as np

from common import best_time, require_release_build

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import colour  # only for the CIE tables

from orvenna._orvenna import _smatrix as sm

N_ANG, N_WL = 10, 1000
ANGLES = np.linspace(0.0, 60.0, N_ANG)
WL = np.linspace(400.0, 900.0, N_WL)
STEP = WL[1] - WL[0]

TARGETS = [  # (family, polarisation, angle, shifted)
    ("R", "s", 0.0, False), ("R", "p", 0.0, True), ("T", "s", 20.0, False),
    ("T", "p", 20.0, True), ("R", "s", 60.0, False), ("T", "s", 60.0, True),
]


def tables():
    cmfs = colour.MSDS_CMFS["CIE 1931 2 Degree Standard Observer"]
    d65 = colour.SDS_ILLUMINANTS["D65"]
    return cmfs.wavelengths, cmfs.values, d65.wavelengths, d65.values


def setup(rng):
    doc = {"spectral": [], "color": []}
    for fam, pol, angle, shifted in TARGETS:
        wl = WL[100:900] + (STEP / 2 if shifted else 0.0)
        doc["spectral"].append(dict(wavelengths=list(wl), values=list(rng.uniform(0.2, 0.8, wl.size)),
                                    tolerances=list(rng.uniform(0.01, 0.05, wl.size)), angle=angle,
                                    polarization=pol, spectral=fam, normalization_mode="linear"))
    cw, cv, iw, iv = tables()
    doc["color"].append(dict(curve="Ru", angle=0.0, quantity="Lab", reference=[60.0, 5.0, -10.0],
                             distance="Channels", illuminant=dict(wavelengths=list(iw), values=list(iv)),
                             observer=dict(wavelengths=list(cw), xyz=cv.tolist())))
    curves = {name: rng.uniform(0.0, 1.0, (N_ANG, N_WL)) for name in ("Rs", "Rp", "Ru", "Ts", "Tp")}
    return doc, curves


def white_of(c):
    """The perfect reflector under the target's tables (fixed per target, so outside the timing)."""
    cw, cx = np.asarray(c["observer"]["wavelengths"]), np.asarray(c["observer"]["xyz"])
    iw, iv = np.asarray(c["illuminant"]["wavelengths"]), np.asarray(c["illuminant"]["values"])
    on_ill = (iw >= cw[0]) & (iw <= cw[-1])
    lam_w = iw[on_ill]
    xb = np.stack([np.interp(lam_w, cw, cx[:, j]) for j in range(3)], axis=1)
    ww = np.diff(lam_w, append=lam_w[-1] + (lam_w[-1] - lam_w[-2]))
    kw = 1.0 / np.sum(iv[on_ill] * xb[:, 1] * ww)
    return (xb * (ww * kw * iv[on_ill])[:, None]).sum(axis=0)


def numpy_merit(doc, curves, compiled_factors, white):
    total = 0.0
    for t, f in zip(doc["spectral"], compiled_factors):
        a = int(np.argmin(np.abs(ANGLES - t["angle"])))
        row = curves[t["spectral"] + t["polarization"]][a]
        wl = np.asarray(t["wavelengths"])
        d = (np.interp(wl, WL, row) - np.asarray(t["values"])) * f
        total += np.sum((d / np.asarray(t["tolerances"])) ** 2)
    c = doc["color"][0]
    cw, cx = np.asarray(c["observer"]["wavelengths"]), np.asarray(c["observer"]["xyz"])
    iw, iv = np.asarray(c["illuminant"]["wavelengths"]), np.asarray(c["illuminant"]["values"])
    row = curves["Ru"][0]
    keep = (WL >= max(cw[0], iw[0])) & (WL <= min(cw[-1], iw[-1]))
    lam = WL[keep]
    s = np.interp(lam, iw, iv)
    xyz_bar = np.stack([np.interp(lam, cw, cx[:, j]) for j in range(3)], axis=1)
    width = np.diff(lam, append=lam[-1] + (lam[-1] - lam[-2]))
    k = 1.0 / np.sum(s * xyz_bar[:, 1] * width)
    xyz = (xyz_bar * (width * k * row[keep] * s)[:, None]).sum(axis=0)
    t = xyz / white
    f = np.where(t > 216 / 24389, np.cbrt(t), (24389 / 27 * t + 16) / 116)
    lab = np.array([116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])])
    return total + np.sum((lab - c["reference"]) ** 2)


def target_set(n):
    return json.dumps({"spectral": [{"wavelengths": [400.0 + i % 7, 500.0, 600.0], "values": [0.5, 0.4, 0.3],
                                     "tolerances": [0.01] * 3, "angle": 0.0, "polarization": "s", "spectral": "R"}
                                    for i in range(n)]})


def many_targets():
    from orvenna._orvenna import _structure as st

    print("\ncompile_merit_spec of many targets (best of 3)")
    print(f"{'targets':>8}{'compile [ms]':>14}{'/ validate_targets':>20}{'growth':>8}")
    last = None
    for n in (2000, 8000, 32000, 128000):
        text = target_set(n)
        t_check = best_time(lambda: st.validate_targets(text), 3)
        t_compile = best_time(lambda: sm.compile_merit_spec(text), 3)
        growth = "" if last is None else f"{t_compile / last:.1f}"
        print(f"{n:>8}{t_compile * 1e3:>14.1f}{t_compile / t_check:>20.2f}{growth:>8}")
        last = t_compile


def main():
    require_release_build()
    rng = np.random.default_rng(11)
    doc, curves = setup(rng)
    spec = sm.compile_merit_spec(json.dumps(doc))
    sim = sm.SimCurves(ANGLES, WL)
    for name, rows in curves.items():
        sim.set_curve(name, rows.ravel())
    # The compiled linear factors (1 / mean of the values) scale value and target alike.
    factors = [1.0 / np.mean(t["values"]) for t in doc["spectral"]]
    ours = spec.merit(sim, 1e6)
    white = white_of(doc["color"][0])
    ref = numpy_merit(doc, curves, factors, white)
    assert abs(ours - ref) <= 1e-9 * abs(ref), (ours, ref)
    t_ours = best_time(lambda: spec.merit(sim, 1e6), repeats=50)
    t_np = best_time(lambda: numpy_merit(doc, curves, factors, white), repeats=50)
    print(f"MeritSpec.merit (10 angles x 1000 wavelengths, 6 spectral + 1 colour target): "
          f"orvenna {t_ours * 1e6:.1f} us, NumPy {t_np * 1e6:.1f} us, ratio {t_np / t_ours:.1f}x")
    many_targets()


if __name__ == "__main__":
    main()
