"""A broadband antireflection coating designed by needle synthesis.

Target: Rs = Rp = 0 (tolerance 0.01) from 420 to 680 nm (27 points) at normal
incidence, on glass (n = 1.52), with two non-dispersive materials, H (n = 2.35)
and L (n = 1.46). `run_design` inserts thin H films into L films and L films into
H films where the needle function promises the largest merit decrease, refines
all thicknesses, removes films that became too thin, and stops when the merit
stops improving.

A single L film refined to its optimum admits no needle (every inserted H film
would raise the merit), so the synthesis starts from one L film thick enough to
hold needles: 500 nm. The run from a 100 nm film is shown first for contrast.

Prints the merit and layer count of every macro-cycle (from the callback) and
the final design, and writes demo_design.png next to this script: the final
reflectance beside the starting one, and the final layer thicknesses.
"""

import time
from collections.abc import Callable, Sequence
from pathlib import Path
import numpy as np
import numpy.typing as npt

import orvenna
from orvenna import _smatrix as _sm
from orvenna.types import DesignFilm, Film, Phase, RunReport

Array = npt.NDArray[np.float64]
WL = np.linspace(420.0, 680.0, 27)
N_AIR, N_GLASS, N_H, N_L = 1.0, 1.52, 2.35, 1.46
TOL = 0.01


def spec() -> _sm.MeritSpec:
    """Rs and Rp at 0 deg towards 0, tolerance 0.01, linear normalisation."""
    s = _sm.MeritSpec()
    for curve in ("Rs", "Rp"):
        key = s.add_key(0.0, curve)
        s.add_target(key, WL, np.zeros(WL.size), np.full(WL.size, TOL), "e", "linear", 1.0)
    return s


def film(name: str, n: float, thickness: float) -> Film:
    return Film(name=name, nk=np.full(WL.size, complex(n)), d_nm=thickness, coherent=True, roughness=0.0,
                rough_type=0, inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0,
                optimize=True, needle=True)


def design(start_nm: float, callback: Callable[[int, Phase], None] | None = None) -> RunReport:
    seeds = [("L", "H", [complex(N_H)] * WL.size), ("H", "L", [complex(N_L)] * WL.size)]
    return _sm.run_design([complex(N_AIR)] * WL.size, "air", [complex(N_GLASS)] * WL.size, "glass",
                          [film("L", N_L, start_nm)], {}, seeds, WL, np.array([0.0]), spec(), callback=callback)


def reflectance(ns: Sequence[float], ds: Sequence[float], wavelengths: Array) -> Array:
    """Normal-incidence reflectance of air | films | glass."""
    n = np.array([N_AIR, *ns, N_GLASS], dtype=complex)
    d = np.array([0.0, *ds, 0.0])
    solver = orvenna.Solver(wavelengths, np.array([0.0]), n, len(n), thicknesses=d)
    r_avg: Array = solver.solve(_sm.solver_rt_request("u"))["R_avg"][0]
    return r_avg


def on_cycle(k: int, phase: Phase) -> None:
    added = sum(r["insertion"] is not None for r in phase["needle_results"])
    print(f"{k:6d} {phase['mf_after_needle']:14.4f} {phase['mf_end']:12.4f} {phase['layer_count']:7d}"
          f" {added:8d} {phase['total_thickness_nm']:10.1f}")


def plot(path: Path, start_nm: float, films: list[DesignFilm]) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fine = np.linspace(400.0, 700.0, 601)
    ns = [f["nk"][0].real for f in films]
    ds = [f["thickness"] for f in films]
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(12, 4.4), constrained_layout=True,
                                 gridspec_kw={"width_ratios": [3, 2]})
    ax.plot(fine, 100 * reflectance([], [], fine), color="0.6", lw=1, label="bare glass")
    ax.plot(fine, 100 * reflectance([N_L], [start_nm], fine), "--", color="C1",
            label=f"start: one L film of {start_nm:.0f} nm")
    ax.plot(fine, 100 * reflectance(ns, ds, fine), color="C0", lw=2, label=f"design: {len(films)} films")
    ax.axvspan(WL[0], WL[-1], color="C0", alpha=0.06)
    ax.set_xlabel("wavelength (nm)")
    ax.set_ylabel("reflectance at 0\u00b0 (%)")
    ax.set_ylim(0, 8)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=9)
    ax.set_title("Broadband antireflection on glass, 420-680 nm")
    y = np.arange(len(films))
    colors = ["C3" if n == N_H else "C0" for n in ns]
    bx.barh(y, ds, color=colors)
    for i, d in enumerate(ds):
        bx.text(d + 2, i, f"{d:.1f} nm", va="center", fontsize=8)
    bx.set_yticks(y, [f"{i + 1} {'H' if n == N_H else 'L'}" for i, n in enumerate(ns)])
    bx.invert_yaxis()
    bx.set_xlabel("thickness (nm)")
    bx.set_title("final layers, air side first (H red, L blue)")
    bx.set_xlim(0, max(ds) * 1.25)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main() -> None:
    print(f"orvenna {orvenna.__version__} ({orvenna.build_profile()} build)")
    bare = float(np.sum(2 * (reflectance([], [], WL) / TOL) ** 2))
    print(f"merit Rs + Rp of bare glass: {bare:.1f}")

    thin = design(100.0)
    print(f"\nfrom one L film of 100 nm: {thin['termination']} after {len(thin['phases'])} macro-cycles, "
          f"merit {thin['final_mf']:.2f} with {thin['final_layer_count']} film (no needle was inserted)")

    start_nm = 500.0
    print(f"\nfrom one L film of {start_nm:.0f} nm:")
    print(f"{'cycle':>6s} {'after needles':>14s} {'end merit':>12s} {'layers':>7s} {'needles':>8s} {'total nm':>10s}")
    t0 = time.perf_counter()
    report = design(start_nm, callback=on_cycle)
    elapsed = time.perf_counter() - t0
    films = report["stack"].films()
    print(f"stop: {report['termination']} ({report['stagnation_detail']})")
    print(f"final merit {report['final_mf']:.4f} with {report['final_layer_count']} films, "
          f"{report['final_total_thickness_nm']:.1f} nm in total, designed in {elapsed:.2f} s")
    r = reflectance([f["nk"][0].real for f in films], [f["thickness"] for f in films], WL)
    print(f"mean reflectance 420-680 nm: {100 * r.mean():.3f} %, worst {100 * r.max():.3f} %")
    print("\nlayer  material  thickness (nm), air side first")
    for i, f in enumerate(films, 1):
        print(f"{i:5d}  {f['material']:>8s}  {f['thickness']:9.2f}")

    path = Path(__file__).resolve().with_name("demo_design.png")
    plot(path, start_nm, films)
    print(f"\nplot written to {path}")


if __name__ == "__main__":
    main()
