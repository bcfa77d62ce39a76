"""Inflation on two hard problems: the final merit of `run_design` without
inflation, with every film inflated each macro-cycle (`enable_inflate=True`
alone), and with one film inflated (`inflate_max_layers=1`).

The problems, on glass (1.52) with H = 2.35 and L = 1.46 (no dispersion), at
0 deg, targets with tolerance 0.01 (linear), every other setting at its
default, H needles into L films and back:

- edge filter: Ts and Tp towards 0 over 420-500 nm and towards 1 over
  560-700 nm (the stop band of a long-wave pass), from H 60 / L 95 / H 60 nm;
- beamsplitter: Rs and Rp towards 0.5 over 450-650 nm, from one H film of
  100 nm.

Prints the merit, film count and wall time of each run.
"""

import os
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from common import require_release_build  # noqa: E402
from orvenna._orvenna import _smatrix as sm  # noqa: E402

N_H, N_L, N_GLASS = 2.35, 1.46, 1.52


def film(name, d, wl):
    n = N_H if name == "H" else N_L
    return dict(name=name, nk=np.full(wl.size, complex(n)), d_nm=d, coherent=True, roughness=0.0, rough_type=0,
                inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True,
                needle=True)


def target(spec, curves, wl, value):
    for curve in curves:
        spec.add_target(spec.add_key(0.0, curve), wl, np.full(wl.size, value), np.full(wl.size, 0.01), "e",
                        "linear", 1.0)


def edge_filter():
    stop, band = np.linspace(420.0, 500.0, 17), np.linspace(560.0, 700.0, 29)
    wl = np.concatenate([stop, band])
    spec = sm.MeritSpec()
    target(spec, ("Ts", "Tp"), stop, 0.0)
    target(spec, ("Ts", "Tp"), band, 1.0)
    return wl, spec, [("H", 60.0), ("L", 95.0), ("H", 60.0)]


def beamsplitter():
    wl = np.linspace(450.0, 650.0, 21)
    spec = sm.MeritSpec()
    target(spec, ("Rs", "Rp"), wl, 0.5)
    return wl, spec, [("H", 100.0)]


def run(problem, **config):
    wl, spec, start = problem()
    films = []
    for i, (name, d) in enumerate(start):
        f = film(name, d, wl)
        # film names are unique: repeated materials get a suffix of their own
        f["name"] = name if all(n != name for n, _ in start[:i]) else f"{name}{i}"
        films.append(f)
    seeds = [(f["name"], "H" if f["name"].startswith("L") else "L",
              [complex(N_H if f["name"].startswith("L") else N_L)] * wl.size) for f in films]
    t0 = time.perf_counter()
    report = sm.run_design([1.0] * wl.size, "air", [N_GLASS] * wl.size, "glass", films, {}, seeds, wl,
                           np.array([0.0]), spec, pipeline_config=sm.PipelineConfig(**config))
    return report["final_mf"], report["final_layer_count"], time.perf_counter() - t0


def main():
    require_release_build()
    settings = [("no inflation", {}), ("every film inflated", dict(enable_inflate=True)),
                ("one film inflated", dict(enable_inflate=True, inflate_max_layers=1))]
    for name, problem in (("edge filter", edge_filter), ("beamsplitter", beamsplitter)):
        for label, config in settings:
            mf, films, secs = run(problem, **config)
            print(f"{name:13s} {label:20s} merit {mf:10.4g}  {films:3d} films  {secs:6.2f} s")


if __name__ == "__main__":
    main()
