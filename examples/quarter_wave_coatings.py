"""Two classic coatings solved with orvenna: a quarter-wave mirror and a
single-layer antireflection coating, both on glass and designed for 550 nm.

Prints R and T at a few wavelengths and writes quarter_wave_reflectance.png (reflectance
against wavelength at normal and 45 degree incidence) next to this script.
"""

from pathlib import Path

import numpy as np
import numpy.typing as npt

import orvenna
from orvenna import _smatrix as _sm
from orvenna.types import SolveResult

DESIGN = 550.0  # nm
N_AIR, N_GLASS = 1.0, 1.52
N_HIGH, N_LOW, N_MGF2 = 2.30, 1.46, 1.38  # TiO2-like, SiO2, MgF2
PAIRS = 8

Array = npt.NDArray[np.float64]
Stack = tuple[npt.NDArray[np.complex128], Array]  # indices, thicknesses (nm)
REQUEST = _sm.solver_rt_request("u") | _sm.solver_absorption_request()


def quarter_wave(n: float) -> float:
    return DESIGN / (4 * n)


def mirror() -> Stack:
    """(HL)^8 H on glass: 17 quarter-wave films."""
    films = [N_HIGH, N_LOW] * PAIRS + [N_HIGH]
    n = np.array([N_AIR] + films + [N_GLASS], dtype=complex)
    d = np.array([0.0] + [quarter_wave(x) for x in films] + [0.0])
    return n, d


def antireflection() -> Stack:
    """One quarter-wave MgF2 film."""
    n = np.array([N_AIR, N_MGF2, N_GLASS], dtype=complex)
    d = np.array([0.0, quarter_wave(N_MGF2), 0.0])
    return n, d


def solve(stack: Stack, wavelengths: Array, angles: Array) -> SolveResult:
    n, d = stack
    solver = orvenna.Solver(wavelengths, angles, n, len(n), thicknesses=d)
    return solver.solve(REQUEST)


def print_table(name: str, stack: Stack, wavelengths: Array) -> None:
    res = solve(stack, wavelengths, np.array([0.0]))
    print(f"\n{name} at normal incidence")
    print(f"{'wavelength':>12s}{'R':>10s}{'T':>10s}{'R + T':>10s}")
    for k, lam in enumerate(wavelengths):
        r, t = res["R_avg"][0, k], res["T_avg"][0, k]
        print(f"{lam:9.0f} nm{r:10.4f}{t:10.4f}{r + t:10.6f}")


def plot(path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    wavelengths = np.linspace(380.0, 800.0, 841)
    angles = np.array([0.0, 45.0])
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2), constrained_layout=True)
    for ax, (name, stack, scale) in zip(axes, [("Quarter-wave mirror (HL)$^8$H", mirror(), 1.0),
                                               ("Quarter-wave MgF$_2$ antireflection", antireflection(), 100.0)]):
        res = solve(stack, wavelengths, angles)
        for a, ang in enumerate(angles):
            for key, values, style in (("Rs", res["Rs"], "--"), ("Rp", res["Rp"], ":"), ("R_avg", res["R_avg"], "-")):
                if ang == 0.0 and key != "R_avg":
                    continue  # s and p coincide at normal incidence
                label = f"{key} at {ang:.0f}\u00b0"
                ax.plot(wavelengths, scale * values[a], style, label=label, color=f"C{a}")
        ax.axvline(DESIGN, color="0.7", lw=0.8)
        ax.set_title(name)
        ax.set_xlabel("wavelength (nm)")
        ax.set_ylabel("reflectance" + (" (%)" if scale != 1.0 else ""))
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    fig.suptitle("Reflectance of two quarter-wave coatings on glass (n = 1.52), design wavelength 550 nm")
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main() -> None:
    print(f"orvenna {orvenna.__version__} ({orvenna.build_profile()} build)")
    table = np.array([450.0, 500.0, 550.0, 600.0, 650.0])
    print_table(f"quarter-wave mirror (HL)^{PAIRS}H, n_H = {N_HIGH}, n_L = {N_LOW}", mirror(), table)
    y = (N_HIGH / N_LOW) ** (2 * PAIRS) * N_HIGH**2 / N_GLASS
    print(f"  closed form at 550 nm: R = {((N_AIR - y) / (N_AIR + y)) ** 2:.4f}")
    print_table(f"MgF2 antireflection layer, {quarter_wave(N_MGF2):.2f} nm", antireflection(), table)
    bare = ((N_AIR - N_GLASS) / (N_AIR + N_GLASS)) ** 2
    print(f"  bare glass reflects R = {bare:.4f} per surface")
    path = Path(__file__).resolve().with_name("quarter_wave_reflectance.png")
    plot(path)
    print(f"\nplot written to {path}")


if __name__ == "__main__":
    main()
