"""Speed of the dispersion models.

1. Kramers-Kronig: tauc_lorentz_nk, cody_lorentz_nk and ubf_nk on 1000
   wavelengths (one 32768-point r2c/c2r transform pair, 16384 grid eps2
   values and the closed-form end pieces per call), milliseconds per call on
   all cores; target <= 2 ms. Broad models, and models with narrow peaks
   beside the gap (each narrow feature adds a fine window: 4097 eps2 values
   and a 14400-point transform pair; eps2 living below 1.5 eV adds the
   logarithmic low band: 8193 values and a 17280-point pair). Beside them, for scale, NumPy's FFT
   route of the grid transform and the references the accuracy tests use: the
   Jellison-Modine closed form in NumPy for the same Tauc-Lorentz call, and
   the graded Gauss-Legendre principal-value quadrature for the others.
   Many narrow oscillators: a Tauc-Lorentz material of 100 and of 1000
   oscillators of width C = 8e-5 eV spread over 1-6 eV above a gap of 0.8 eV,
   on 500 wavelengths over the visible and infrared; the work grows linearly
   with the oscillators (target: the 1000-oscillator call within 12 times the
   100-oscillator one).
   One core, side by side: `bench_materials.py --kk-one-core [PACKAGE_ROOT ...]`
   times the Kramers-Kronig cases of kk_cases() alone, in fresh processes
   pinned to the idlest CPU (the models run serially below 4096
   wavelengths, and the pool then has one worker), CPU time per call, best
   of KK_CALLS calls in each process; ROUNDS processes per build, the builds
   alternating, and prints the best over the rounds and, for each package
   root given (a directory holding another build's `orvenna`), the ratio of
   this build to it (target <= 1.15 against the build before the fine
   windows). Measured on the shared 8-core machine, against c3ee986 (before
   the fine windows) and 3c8685a (the build before the closed-form ends were
   formed only where the targets read, the low band built only where eps2
   lives in it and the circular products shortened), CPU ms per call:
   TL broad 0.72 / 1.16 / 1.80 (0.62x, 0.40x), TL broad on 10 wavelengths
   0.47 / 1.07 / 1.57 (the fixed cost), TL broad with a 0.5 eV gap 0.87 /
   1.19 / 1.82, TL sharp at the gap 1.48 / 1.56 / 2.40 (0.95x), 100 narrow
   TL oscillators 8.2 / 10.1 / 9.4, CL broad 1.18 / 1.59 / 2.00, CL narrow
   peak 1.25 / 1.64 / 2.06, CL sharp at the gap 1.69 / 1.69 / 3.67 (1.00x),
   UBF broad 1.18 / 1.58 / 1.99, UBF sharp 1.73 / 1.65 / 2.61 (1.05x).
   With windows for tall features from a larger width on and features nested
   in the nested windows that span them, against c3ee986 and 2bb7b69 (the
   build before), CPU ms per call: TL broad 0.73 / 1.18 / 0.73, TL broad on
   10 wavelengths 0.48 / 1.09 / 0.48, TL broad with a 0.5 eV gap 0.87 /
   1.21 / 0.87, TL sharp at the gap 1.65 / 1.57 / 1.49 (1.05x), 100 narrow
   TL oscillators 8.2 / 10.1 / 8.0, CL broad 1.36 / 1.61 / 1.18, CL narrow
   peak 1.42 / 1.65 / 1.25, CL sharp at the gap 1.88 / 1.69 / 1.70 (1.11x),
   UBF broad 1.33 / 1.61 / 1.17, UBF sharp 1.88 / 1.67 / 1.74 (1.13x); the
   results of these cases are those of 2bb7b69 bit for bit, and one process
   pinned to one CPU, the cases in turn, times 2bb7b69 and this build alike
   (CL broad 1.38 / 1.41, UBF broad 1.36 / 1.32).
   With a shared window over a band edge whose polynomial the grid cannot
   follow, and each edge's polynomial ending inside the shared core over it,
   against c3ee986 and 62f9d75 (the build before), CPU ms per call, this
   build passed as a root beside them: TL sharp at the gap 1.51 / 1.62 /
   1.52, CL broad 1.21 / 1.68 / 1.24, CL narrow peak 1.30 / 1.75 / 1.34, CL
   sharp at the gap 1.74 / 1.78 / 1.75 (0.98x), UBF broad 1.22 / 1.61 / 1.19,
   UBF sharp 1.79 / 1.70 / 1.80 (1.05x); no case gets a window more, and
   their results are those of 62f9d75 bit for bit.
   Many oscillators: `bench_materials.py --kk-oscillators [PACKAGE_ROOT ...]`
   times each model with 16, 32, 64 and 128 oscillators, narrow (0.01-0.1 eV),
   broad (0.5-2.5 eV) or mixed (each one or the other), centred at 1.5-8 eV above a gap of 1 eV, amplitudes
   5-60 (oscillator_table), on 1000 wavelengths, in the same alternating
   one-core processes (best of OSCILLATOR_CALLS calls), and prints CPU ms per
   call, microseconds per oscillator and this build's time over each root's:
   the work per oscillator must not grow with their number. A row's feature
   gets a window by its own row's height (not the sum of the rows, which grew
   with their number), each FFT work array comes from the core's allocator,
   and a window's moments and mirrored half are summed in registers;
   against 3c8685a / c3ee986 / 0498cf7 (the build before), CPU ms per call,
   installed wheels: TL 64 broad 5.24 / 4.75 / 4.44 / 10.62, TL 128 broad
   7.11 / 6.83 / 6.93 / 15.44, CL 128 narrow 16.2 / 16.1 / 14.2 / 16.5, CL
   128 broad 9.36 / 8.00 / 8.26 / 15.21, UBF 128 narrow 27.0 / 27.9 / 17.7 /
   109.2, UBF 128 broad 40.4 / 23.9 / 11.8 / 45.1: the broad cases above
   3c8685a pay for windows it lacked (a row's own where that row alone runs
   tall, one over an unresolved band-edge bend, one over the low band's
   taper where eps2 runs above 50, the last two of 4097 evaluations of every
   row); microseconds per oscillator fall from 16 to 128 oscillators in
   every case. The --kk-one-core cases against c3ee986 / 3c8685a / 0498cf7:
   CL sharp at the gap 1.74 / 1.70 / 3.69 / 1.78 (1.03x c3ee986), UBF sharp
   1.74 / 1.69 / 2.55 / 1.77 (1.03x), TL broad 0.63 / 1.19 / 1.80 / 0.75.
   A window over eps2 smooth on the grid's scale (the cover of the low
   band's taper, a row's own over a tall peak a few tenths of an eV wide,
   neither over a band edge) takes a quarter of the fine steps; against
   3c8685a / c3ee986 / 56bf071 (before that change), CPU ms per call,
   installed wheels: UBF 16 broad 4.87 / 4.71 / 2.95 / 6.71, UBF 128 broad
   28.8 / 23.6 / 11.8 / 40.1, TL 64 broad 4.49 / 4.75 / 4.43 / 5.18, TL 128
   broad 6.49 / 6.80 / 6.98 / 7.16, CL 128 broad 9.47 / 7.95 / 8.29 / 9.35.
   UBF broad stays 1.03-1.22x 3c8685a and CL broad 1.10-1.19x: two thirds of
   UBF's time is its rows' eps2 (a logarithm and an exponential per row and
   energy), mostly at the low band's 8193 nodes and the grid's, which
   3c8685a forms too; CL's windows over band-edge bends keep every step. The
   --kk-one-core cases against c3ee986 / 3c8685a / 56bf071 are within 3% of
   56bf071 (CL sharp at the gap 1.75 / 1.69 / 3.68 / 1.69).
   UBF rows on the row before's band edge take its edge factor (no
   logarithm and exponential of their own) and eps2 sums the rows for four
   energies at once, results bit for bit; against 3c8685a / c3ee986 /
   7720c9e (the build before), CPU ms per call, installed wheels: UBF 16
   broad 2.43 / 4.77 / 2.94 / 4.93, 128 broad 10.5 / 23.9 / 11.8 / 29.1,
   128 narrow 9.4 / 27.9 / 17.7 / 26.2, 128 mixed 9.1 / 24.9 / 14.0 / 27.4
   (0.34-0.51x 3c8685a for 16-128 of every width). With an edge of each
   row's own ("UBF edges") every row still forms its factor: 128 broad 27.6
   / 23.8 / 11.9 / 28.8, 16 broad 4.61 / 4.78 / 2.95 / 4.85, 128 mixed 26.8 /
   25.6 / 14.0 / 28.2, 128 narrow 25.0 / 28.3 / 17.7 / 26.4 (0.73-1.16x
   3c8685a, 0.92-0.96x 7720c9e): what stays above 3c8685a is the windows it
   lacked. The --kk-one-core cases against c3ee986 / 3c8685a / 7720c9e: UBF
   broad 1.11 / 1.61 / 1.96 / 1.17, UBF sharp 1.72 / 1.68 / 2.57 / 1.70
   (1.02x c3ee986). The Kramers-Kronig cases' hot loops are sensitive to
   where the linker puts them: code 160 bytes longer ahead of them made CL
   broad 1.27 against 1.18 ms for the same instructions, 256 bytes 1.18.
   Cody-Lorentz eps2 sums the rows for four energies at once where all four
   take the oscillators' sum (two vectors of two, each energy's sum in the
   same order, results bit for bit), and a fine window's moments and the
   narrow peaks' closed-form eps2 sum their four parts two to a vector;
   against 3c8685a / c3ee986 / 7720c9e (the build before), CPU ms per call,
   installed wheels, one CPU: CL 16 broad 2.37 / 2.72 / 2.45 / 2.89, 32
   broad 2.80 / 3.43 / 3.29 / 3.71, 64 broad 4.07 / 5.38 / 5.06 / 5.95, 128
   broad 6.11 / 7.95 / 8.28 / 9.28, 16 narrow 3.07 / 4.68 / 3.12 / 3.72, 128
   narrow 11.75 / 15.77 / 13.94 / 15.97, 16 mixed 2.77 / 4.51 / 2.63 / 3.43,
   128 mixed 7.88 / 12.81 / 10.49 / 11.03: every CL case 0.61-0.87x 3c8685a
   and 0.66-0.83x 7720c9e. The --kk-one-core cases against c3ee986 /
   3c8685a / 7720c9e: CL sharp at the gap 1.58 / 1.68 / 3.64 / 1.69 (0.94x
   c3ee986), CL broad 1.17 / 1.60 / 1.98 / 1.19, CL narrow peak 1.21 / 1.67
   / 2.04 / 1.27; no case above 1.01x 7720c9e.
   UBF eps2's blocks put each row's edge factors straight into their vectors
   (read back as pairs from an array written one double at a time, every
   row's loads had waited on the stores), build their energy vectors from
   the energies, raise a row's four factors to gamma together, and take the
   softplus's asymptotes from |x| = 37 on, where the logarithm and
   exponential give them exactly; results bit for bit. Against 3c8685a /
   c3ee986 / 0ece801 (the build before), CPU ms per call, installed wheels,
   one CPU, with an edge of each row's own ("UBF edges"): 16 broad 3.94 /
   4.72 / 2.93 / 4.43, 32 broad 6.66 / 7.34 / 4.25 / 7.63, 64 broad 12.47 /
   13.32 / 6.84 / 14.39, 128 broad 22.93 / 23.63 / 11.78 / 26.82, 16 mixed
   4.05 / 5.44 / 3.15 / 4.50, 128 mixed 22.42 / 25.26 / 14.03 / 26.03, 128
   narrow 21.13 / 28.10 / 17.61 / 24.41: every case 0.66-0.97x 3c8685a
   (0.94x and 0.97x for 64 and 128 broad, where the rows' logarithm and
   exponential, which 3c8685a forms alike, take most of the time) and
   0.85-0.90x 0ece801; rows on one edge 0.32-0.48x 3c8685a. The
   --kk-one-core cases against c3ee986 / 3c8685a / 0ece801: UBF broad 1.09
   / 1.61 / 1.97 / 1.11, UBF sharp 1.57 / 1.68 / 2.59 / 1.63 (0.93x
   c3ee986).
   Oscillators centred above the grid: `bench_materials.py --kk-far
   [PACKAGE_ROOT ...]` times each model with 1, 16 and 64 oscillators centred
   at 80-300 eV, 1-8 eV wide (far_table), on 1000 wavelengths, in the same
   alternating one-core processes: their tails beyond the grid's end come
   from the model on panels graded about every peak. With the panel ends
   from one sweep that lets marks close together share panels, against
   0498cf7 / 3c8685a (which cut eps2 at 80 eV) / 56bf071 (each mark's own
   ladder of panel ends), CPU ms per call, build tree beside installed
   wheels, load about 60-90 on 8 CPUs: TL 1 0.63 / 0.76 / 1.12 / 0.66, TL 16
   1.10 / 1.16 / 1.47 / 1.98, TL 64 3.10 / 2.80 / 3.55 / 9.01, CL 64 4.47 /
   3.97 / 4.41 / 10.91, UBF 64 12.71 / 11.96 / 12.37 / 20.12: at most 1.12x
   0498cf7 and 1.01x 3c8685a in every case.
2. Closed form: sellmeier_nk, lorentz_nk (two oscillators) and
   fb_interband_nk (two terms) on 1e6
   wavelengths against the same formulas written in NumPy, printed as the
   ratio NumPy time / native time; target >= 5x.
"""

import os

# NumPy's elementwise code uses no BLAS; idle OpenBLAS threads spinning
# beside the worker pool would only blur the comparison.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import json  # noqa: E402
import pathlib  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

from common import best_time, idlest_cpu  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import kramers_kronig_reference as ref  # noqa: E402
from orvenna._orvenna import _materials as m  # noqa: E402

HC = 1239.8419843320028
REPEATS = 15

SILICA = (0.6961663, 0.0684043**2, 0.4079426, 0.1162414**2, 0.8974794, 9.896161**2)
LORENTZ = np.array([[3.0, 0.1, 1.0], [5.0, 0.2, 2.0]])
FB_IB = np.array([[2.0, 0.1, 7.0, 13.0], [4.0, 0.05, 9.0, 21.0]])


def sellmeier_numpy(wl, b1, c1, b2, c2, b3, c3):
    lam = wl * 0.001
    L = lam * lam
    n = np.sqrt(b1 * L / (L - c1) + 1.0 + b2 * L / (L - c2) + b3 * L / (L - c3))
    return n.astype(np.complex128)


def lorentz_numpy(wl, osc, eps_inf):
    e = HC / wl
    eps = np.full(wl.shape, eps_inf, dtype=np.complex128)
    for e0, gamma, f in osc:
        eps += f * e0 * e0 / (e0 * e0 - e * e - 1j * gamma * e)
    return np.sqrt(eps)


def fb_interband_numpy(wl, n_inf, ib):
    e = HC / wl
    n = np.full(wl.shape, n_inf)
    k = np.zeros(wl.shape)
    for eg, a, b, c in ib:
        q = 0.5 * np.sqrt(4.0 * c - b * b)
        d = e * e - b * e + c
        b0 = a / q * (c + eg * b - b * b / 2.0 - eg * eg)
        c0 = a / q * (b / 2.0 * (eg * eg + c) - 2.0 * eg * c)
        n += (c0 + e * b0) / d
        k += np.where(e >= eg, a * (e - eg) ** 2 / d, 0.0)
    return n + 1j * k


def kk_numpy_reference(g, toeplitz, hankel):
    """The grid convolution of the transform through NumPy's FFT (for scale only)."""
    n = 2 * g.size
    spec = np.fft.rfft(g, n)
    return np.fft.irfft(spec * toeplitz + np.conj(spec) * hankel, n)[: g.size]


# ---- one core, side by side with other builds ----

KK_ONE_CORE_FLAG = "--kk-one-core"
KK_OSCILLATORS_FLAG = "--kk-oscillators"
KK_CHILD_FLAG = "--kk-one-core-child"
KK_CALLS = 40
ROUNDS = 7


def kk_cases():
    """(name, call) of the Kramers-Kronig cases timed on one core."""
    wl = np.linspace(300.0, 1500.0, 1000)
    vis_ir = np.geomspace(200.0, 2000.0, 1000)
    many = np.column_stack([np.random.default_rng(1).uniform(1.0, 50.0, 100), np.linspace(1.0, 6.0, 100),
                            np.full(100, 8e-5)])
    return [
        ("TL broad, 1000 wl", lambda: m.tauc_lorentz_nk(wl, 3.0, np.array([[100.0, 4.0, 2.0]]), 1.0)),
        ("TL broad, 10 wl", lambda: m.tauc_lorentz_nk(wl[:10], 3.0, np.array([[100.0, 4.0, 2.0]]), 1.0)),
        ("TL broad, small gap", lambda: m.tauc_lorentz_nk(vis_ir, 0.5, np.array([[180.0, 2.0, 1.9]]), 1.0)),
        ("TL sharp at gap", lambda: m.tauc_lorentz_nk(wl, 1.394, np.array([[242.1, 1.4186, 0.0143]]), 1.0)),
        ("TL 100 narrow", lambda: m.tauc_lorentz_nk(vis_ir[:500], 0.8, many, 1.5)),
        ("CL broad", lambda: m.cody_lorentz_nk(wl, 3.0, 3.5, 0.1, np.array([[4.0, 10.0, 1.0, 1.0]]), 1.0)),
        ("CL narrow peak", lambda: m.cody_lorentz_nk(wl, 1.7, 1.8, 0.05, np.array([[3.0, 40.0, 0.01, 0.5]]), 1.5)),
        ("CL sharp at gap", lambda: m.cody_lorentz_nk(wl, 1.7, 1.8, 0.03, np.array([[1.75, 40.0, 0.01, 0.5],
                                                                                  [5.0, 20.0, 2.0, 1.0]]), 1.5)),
        ("UBF broad", lambda: m.ubf_nk(wl, np.array([[3.0, 4.0, 2.0, 10.0, 1.0, 1.0]]), 1.0)),
        ("UBF sharp", lambda: m.ubf_nk(wl, np.array([[2.0, 2.2, 30.0, 30.0, 0.02, 2.0], [3.0, 5.0, 5.0, 10.0, 2.0, 0.5]]),
                                       1.5)),
    ]


def oscillator_table(n, width, model):
    """`n` oscillators of the given width class over 1.5-8 eV above a gap of 1 eV, amplitudes 5-60, as
    the model's oscillator table: narrow 0.01-0.1 eV, broad 0.5-2.5 eV, mixed each one or the other at
    random (the same draw for every n). UBF rows share one band edge (Eg 1 eV, s 10/eV); "UBF edges"
    gives each row its own Eg (0.8-1.2 eV), so that every row forms its own edge factor."""
    rng = np.random.default_rng(7)
    if width == "mixed":
        narrow, broad = rng.uniform(*OSCILLATOR_WIDTHS["narrow"], n), rng.uniform(*OSCILLATOR_WIDTHS["broad"], n)
        e0, c, a = rng.uniform(1.5, 8.0, n), np.where(rng.random(n) < 0.5, narrow, broad), rng.uniform(5.0, 60.0, n)
    else:
        lo, hi = OSCILLATOR_WIDTHS[width]
        e0, c, a = rng.uniform(1.5, 8.0, n), rng.uniform(lo, hi, n), rng.uniform(5.0, 60.0, n)
    if model == "TL":
        return np.column_stack([a, e0, c])
    if model == "CL":
        return np.column_stack([e0, a, c, np.ones(n)])
    eg = np.random.default_rng(3).uniform(0.8, 1.2, n) if model == "UBF edges" else np.ones(n)
    return np.column_stack([eg, e0, np.full(n, 10.0), a, c, np.ones(n)])


OSCILLATOR_WIDTHS = {"narrow": (0.01, 0.1), "broad": (0.5, 2.5), "mixed": None}
OSCILLATOR_COUNTS = (16, 32, 64, 128)
OSCILLATOR_CALLS = 5


def oscillator_cases():
    """(name, oscillators, call) of the oscillator-count cases: each model with 16-128 narrow, broad or
    mixed oscillators on 1000 wavelengths, UBF also with a band edge of each row's own."""
    wl = np.linspace(300.0, 1500.0, 1000)
    calls = {
        "TL": lambda osc: m.tauc_lorentz_nk(wl, 1.0, osc, 1.0),
        "CL": lambda osc: m.cody_lorentz_nk(wl, 1.0, 1.3, 0.05, osc, 1.0),
        "UBF": lambda osc: m.ubf_nk(wl, osc, 1.0),
        "UBF edges": lambda osc: m.ubf_nk(wl, osc, 1.0),
    }
    out = []
    for model, call in calls.items():
        for width in OSCILLATOR_WIDTHS:
            for n in OSCILLATOR_COUNTS:
                osc = oscillator_table(n, width, model)
                out.append((f"{model} {n} {width}", n, lambda call=call, osc=osc: call(osc)))
    return out


KK_FAR_FLAG = "--kk-far"
FAR_COUNTS = (1, 16, 64)
FAR_CALLS = 15


def far_table(n, model):
    """`n` oscillators centred at 80-300 eV, above the grid's end, 1-8 eV wide, amplitudes 5-60, above a
    gap of 2 eV, as the model's oscillator table (the same draw for every n)."""
    rng = np.random.default_rng(3)
    a, e0, c = rng.uniform(5.0, 60.0, n), rng.uniform(80.0, 300.0, n), rng.uniform(1.0, 8.0, n)
    if model == "TL":
        return np.column_stack([a, e0, c])
    if model == "CL":
        return np.column_stack([e0, a, c, np.ones(n)])
    return np.column_stack([np.full(n, 2.0), e0, np.full(n, 10.0), a, c, np.ones(n)])


def far_cases():
    """(name, oscillators, call) of the cases with oscillators centred above the grid: each model with 1, 16
    and 64 of them on 1000 wavelengths, whose tails beyond the grid the rule above it integrates."""
    wl = np.linspace(300.0, 1500.0, 1000)
    calls = {
        "TL": lambda osc: m.tauc_lorentz_nk(wl, 2.0, osc, 1.0),
        "CL": lambda osc: m.cody_lorentz_nk(wl, 2.0, 2.3, 0.05, osc, 1.0),
        "UBF": lambda osc: m.ubf_nk(wl, osc, 1.0),
    }
    return [(f"{model} {n} far", n, lambda call=call, osc=far_table(n, model): call(osc))
            for model, call in calls.items() for n in FAR_COUNTS]


def kk_child(which):
    """Best CPU time per call (s) of every case of the set `which`, as JSON."""
    if which == KK_ONE_CORE_FLAG:
        cases, calls = [(name, call) for name, call in kk_cases()], KK_CALLS
    elif which == KK_FAR_FLAG:
        cases, calls = [(name, call) for name, _, call in far_cases()], FAR_CALLS
    else:
        cases, calls = [(name, call) for name, _, call in oscillator_cases()], OSCILLATOR_CALLS
    print(json.dumps({name: best_time(call, calls, clock=time.process_time) for name, call in cases}))


def one_core_rounds(which, package_roots):
    """Best CPU time per call of every case of `which`, for this build and each package root: rounds of
    fresh one-core processes, the builds alternating."""
    envs = [dict(os.environ, OMP_NUM_THREADS="1")]
    envs += [dict(os.environ, OMP_NUM_THREADS="1", PYTHONPATH=os.pathsep.join([root, os.environ.get("PYTHONPATH", "")]))
             for root in package_roots]
    best = [{} for _ in envs]
    for _ in range(ROUNDS):
        for env, b in zip(envs, best):
            cpu = idlest_cpu(os.sched_getaffinity(0), 0.1)
            child = subprocess.run([sys.executable, __file__, KK_CHILD_FLAG, which], capture_output=True, text=True,
                                   check=True, env=env, preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
            for name, t in json.loads(child.stdout).items():
                b[name] = min(b.get(name, float("inf")), t)
    return best


def kk_one_core(package_roots):
    """Rounds of fresh one-core processes, this build and each package root alternating."""
    labels = ["this build", *package_roots]
    best = one_core_rounds(KK_ONE_CORE_FLAG, package_roots)
    print(f"Kramers-Kronig models on one core, CPU ms per call (best of {KK_CALLS} calls x {ROUNDS} processes)")
    head = "".join(f"{label[-24:]:>26s}" for label in labels)
    ratios = "".join(f"{'ratio to ' + str(k):>14s}" for k in range(1, len(labels)))
    print(f"  {'case':24s}{head}{ratios}")
    for name, _ in kk_cases():
        times = [b[name] for b in best]
        row = "".join(f"{t * 1e3:26.3f}" for t in times)
        row += "".join(f"{times[0] / t:14.2f}" for t in times[1:])
        print(f"  {name:24s}{row}")
    for k, label in enumerate(labels[1:], 1):
        print(f"  ratio to {k}: this build / {label}")


def kk_oscillators(package_roots, which=KK_OSCILLATORS_FLAG):
    """The oscillator-count cases (or, with KK_FAR_FLAG, those centred above the grid) on one core, side by
    side with each package root: CPU ms per call, microseconds per oscillator, and this build's time over
    each root's."""
    labels = ["this build", *package_roots]
    best = one_core_rounds(which, package_roots)
    far = which == KK_FAR_FLAG
    print(f"Kramers-Kronig models with {'oscillators centred at 80-300 eV' if far else 'many oscillators'} on one "
          f"core, 1000 wavelengths (best of {FAR_CALLS if far else OSCILLATOR_CALLS} calls x {ROUNDS} processes)")
    head = "".join(f"{f'ms ({k})':>10s}{f'us/osc ({k})':>14s}" for k in range(len(labels)))
    ratios = "".join(f"{f'0/{k}':>8s}" for k in range(1, len(labels)))
    print(f"  {'case':24s}{head}{ratios}")
    for name, n, _ in far_cases() if far else oscillator_cases():
        times = [b[name] for b in best]
        row = "".join(f"{t * 1e3:10.2f}{t * 1e6 / n:14.1f}" for t in times)
        row += "".join(f"{times[0] / t:8.2f}" for t in times[1:])
        print(f"  {name:24s}{row}")
    for k, label in enumerate(labels):
        print(f"  ({k}): {label}")
    if far:
        print("  0/k: this build's time over build k's (target <= 1.2 against builds that cut eps2 at the grid's end)")
        return
    print("  0/k: this build's time over build k's (target <= 1 against the build before the height-set windows); "
          "us/osc should not grow from 16 to 128 oscillators")


def main():
    if len(sys.argv) > 2 and sys.argv[1] == KK_CHILD_FLAG:
        kk_child(sys.argv[2])
        return
    if len(sys.argv) > 1 and sys.argv[1] == KK_ONE_CORE_FLAG:
        kk_one_core(sys.argv[2:])
        return
    if len(sys.argv) > 1 and sys.argv[1] == KK_OSCILLATORS_FLAG:
        kk_oscillators(sys.argv[2:])
        return
    if len(sys.argv) > 1 and sys.argv[1] == KK_FAR_FLAG:
        kk_oscillators(sys.argv[2:], KK_FAR_FLAG)
        return
    wl = np.linspace(300.0, 1500.0, 1000)
    kk_calls = {
        "tauc_lorentz_nk": lambda: m.tauc_lorentz_nk(wl, 3.0, np.array([[100.0, 4.0, 2.0]]), 1.0),
        "cody_lorentz_nk": lambda: m.cody_lorentz_nk(wl, 3.0, 3.5, 0.1, np.array([[4.0, 10.0, 1.0, 1.0]]), 1.0),
        "ubf_nk": lambda: m.ubf_nk(wl, np.array([[3.0, 4.0, 2.0, 10.0, 1.0, 1.0]]), 1.0),
    }
    # Narrow peaks (C = 0.0143, 0.01 and 0.02 eV) within 0.05 eV of the gap.
    tl_sharp = (1.394, np.array([[242.1, 1.4186, 0.0143]]))
    cl_sharp = (1.7, 1.8, 0.03, np.array([[1.75, 40.0, 0.01, 0.5], [5.0, 20.0, 2.0, 1.0]]))
    ubf_sharp = np.array([[2.0, 2.2, 30.0, 30.0, 0.02, 2.0], [3.0, 5.0, 5.0, 10.0, 2.0, 0.5]])
    kk_calls.update({
        "tauc_lorentz_nk sharp": lambda: m.tauc_lorentz_nk(wl, *tl_sharp, 1.0),
        "cody_lorentz_nk sharp": lambda: m.cody_lorentz_nk(wl, *cl_sharp, 1.5),
        "ubf_nk sharp": lambda: m.ubf_nk(wl, ubf_sharp, 1.5),
    })
    print("Kramers-Kronig models, 1000 wavelengths (target <= 2 ms per call)")
    for name, call in kk_calls.items():
        t = best_time(call, REPEATS)
        print(f"  {name:22s} {t * 1e3:7.3f} ms   {'ok' if t <= 2e-3 else 'SLOW'}")
    ir = np.linspace(400.0, 12000.0, 500)
    rng = np.random.default_rng(1)
    many = np.column_stack([rng.uniform(1.0, 50.0, 1000), rng.uniform(1.0, 6.0, 1000), np.full(1000, 8e-5)])
    t_many = {n: best_time(lambda: m.tauc_lorentz_nk(ir, 0.8, many[:n], 1.5), 5) for n in (100, 1000)}
    ratio = t_many[1000] / t_many[100]
    print(f"  tauc_lorentz_nk, narrow oscillators on 500 wavelengths: 100 {t_many[100] * 1e3:7.2f} ms, "
          f"1000 {t_many[1000] * 1e3:7.2f} ms, ratio {ratio:4.1f}   {'ok' if ratio <= 12 else 'SLOW'}")
    e = HC / wl
    (a, e0, c), eg = tl_sharp[1][0], tl_sharp[0]
    t_jm = best_time(lambda: ref.tauc_lorentz_eps1(e, a, e0, c, eg), REPEATS)
    print(f"  (Jellison-Modine closed form in NumPy, same Tauc-Lorentz call: {t_jm * 1e3:.3f} ms)")
    features = [(2.0, 0.01), (2.2, 0.01), (3.0, 0.05), (5.0, 1.0)]
    t_pv = best_time(lambda: ref.principal_value_eps1(lambda x: ref.ubf_eps2(x, ubf_sharp), e, 1.5, features), 3)
    print(f"  (graded Gauss-Legendre quadrature in NumPy, same UBF call: {t_pv * 1e3:.1f} ms)")
    rng = np.random.default_rng(1)
    g, toeplitz, hankel = rng.random(16384), rng.random(16385), rng.random(16385)
    t_np = best_time(lambda: kk_numpy_reference(g, toeplitz, hankel), REPEATS)
    print(f"  (NumPy FFT of the same 32768-point transform alone: {t_np * 1e3:.3f} ms)")

    big = np.linspace(250.0, 2500.0, 1_000_000)
    print("Closed-form models, 1e6 wavelengths (target >= 5x NumPy)")
    pairs = {
        "sellmeier_nk": (lambda: m.sellmeier_nk(big, *SILICA), lambda: sellmeier_numpy(big, *SILICA)),
        "lorentz_nk": (lambda: m.lorentz_nk(big, LORENTZ, 2.0), lambda: lorentz_numpy(big, LORENTZ, 2.0)),
        "fb_interband_nk": (lambda: m.fb_interband_nk(big, 1.6, FB_IB), lambda: fb_interband_numpy(big, 1.6, FB_IB)),
    }
    for name, (native, reference) in pairs.items():
        np.testing.assert_allclose(native(), reference(), rtol=1e-12)
        t_native = best_time(native, 7)
        t_ref = best_time(reference, 7)
        ratio = t_ref / t_native
        print(f"  {name:18s} native {t_native * 1e3:8.3f} ms   numpy {t_ref * 1e3:8.3f} ms   "
              f"ratio {ratio:5.1f}x   {'ok' if ratio >= 5 else 'SLOW'}")


if __name__ == "__main__":
    main()
