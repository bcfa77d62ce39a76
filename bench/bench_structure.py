"""Speed of the analysis road from a `Structure` to the solver.

1. Expansion: 200 films (every third inhomogeneous, every fifth graded, every
   film with an interface and roughness) with every error channel of every
   group switched on, on 2001 wavelengths, nominal (`solver_inputs`) and
   seeded (`error_inputs`), printed as ns per row x wavelength. Targets: the
   time linear in rows x wavelengths (half the films or half the grid costs
   about half), seeded within 1.5x of nominal.
2. The whole road, `solver_inputs` + `solve_arrays_fn` for 10 angles, against
   the solve of the same rows alone; target: the expansion at most a third of
   the road's time.
"""

import numpy as np

from common import best_time, require_release_build
from orvenna import _smatrix as sm
from orvenna import _structure as st

N_FILMS = 200
N_WAVS = 2001
ANGLES = np.linspace(0.0, 60.0, 10)

MATERIALS = {
    "Air": {"model": "Konstant", "params": {"n": 1.0}},
    "Glass": {"model": "Sellmeier", "params": {"B1": 1.03961212, "C1": 0.00600069867, "B2": 0.231792344,
                                               "C2": 0.0200179144, "B3": 1.01046945, "C3": 103.560653}},
    "H": {"model": "Cauchy", "params": {"A": 2.2, "B": 0.02, "C": 0.001}},
    "L": {"model": "Konstant", "params": {"n": 1.46, "k": 1e-4}},
}
GRADIENT = {"material_a": "L", "material_b": "H", "ema": "Bruggeman",
            "mode": {"FixedSpan": {"f_start": 0.1, "f_end": 0.9}}}


def structure(n_films, n_wavs):
    wl = np.linspace(400.0, 900.0, n_wavs)
    provider = st.DictProvider(MATERIALS, wl)
    layers = [st.Layer(0.0, "Air", layer_type=0)]
    for i in range(n_films):
        material = "H" if i % 2 == 0 else "L"
        kw = dict(interface=True, interface_thickness=1.0, roughness=0.5)
        if i % 5 == 0:
            kw["gradient"] = GRADIENT
        elif i % 3 == 0:
            kw.update(inhomogen=True, inh_delta=0.05)
        layers.append(st.Layer(550.0 / (4 * (2.2 if material == "H" else 1.46)), material, **kw))
    layers.append(st.Layer(0.0, "Glass", layer_type=2))
    # Every channel on with the combined law, at the scale of real coating runs
    # (about 1 % relative and a few tenths of a nanometre absolute).
    law = {"abs_mean_delta_g": 0.0, "abs_std_dev": 0.2, "rel_mean_delta_g": 0.0, "rel_std_dev": 0.01,
           "abs_mean_delta_h": 0.0, "abs_variance": 0.1, "rel_mean_delta_h": 0.0, "rel_variance": 0.005}
    groups = {}
    for name in ("H", "L"):
        g = st.Group(name)
        g.error_mask = [1, 1, 1, 1, 1, 1]
        for channel in ("thickness", "n", "k", "inh_delta", "roughness", "interface"):
            g.set_error_type(channel, 2)
            g.set_error_params(channel, law)
        groups[name] = g
    return st.Structure(layers, groups, provider), wl


def per_row_wavelength(seconds, sa, n_wavs):
    return seconds * 1e9 / (sa.n_rows * n_wavs)


def main():
    require_release_build()
    s, wl = structure(N_FILMS, N_WAVS)
    sa = s.solver_inputs()
    nominal = best_time(s.solver_inputs)
    seeded = best_time(lambda: s.error_inputs(7))
    drawn = s.error_inputs(7)
    print(f"expansion of {N_FILMS} films ({sa.n_rows} rows nominal, {drawn.n_rows} seeded) on {N_WAVS} "
          "wavelengths, validation included:")
    print(f"  nominal  {per_row_wavelength(nominal, sa, N_WAVS):7.2f} ns per row x wavelength")
    print(f"  seeded   {per_row_wavelength(seeded, drawn, N_WAVS):7.2f} ns per row x wavelength"
          f"  ({seeded / nominal:.2f}x nominal; target <= 1.5x)")
    for films, wavs in ((N_FILMS // 2, N_WAVS), (N_FILMS, N_WAVS // 2 + 1)):
        s2, _ = structure(films, wavs)
        sa2 = s2.solver_inputs()
        t = best_time(s2.solver_inputs)
        print(f"  {films} films, {wavs} wavelengths: {per_row_wavelength(t, sa2, wavs):7.2f} ns per row x "
              f"wavelength (linear: about the same figure)")

    mask = sm.solver_rt_request("u")
    solve_only = best_time(lambda: st.solve_arrays_fn(sa, wl, ANGLES, mask))
    road = best_time(lambda: st.solve_arrays_fn(s.solver_inputs(), wl, ANGLES, mask))
    print(f"road (solver_inputs + solve_arrays_fn, {len(ANGLES)} angles): {road * 1e3:.1f} ms; solve alone "
          f"{solve_only * 1e3:.1f} ms; expansion share {(road - solve_only) / road:.2f} (target <= 0.33)")


if __name__ == "__main__":
    main()
