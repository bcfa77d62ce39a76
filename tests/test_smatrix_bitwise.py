"""Bitwise record of the S-matrix engine's outputs.

`tests/data/smatrix_bitwise.npz` holds the outputs of every entry point of the
engine on a few stacks (coherent and incoherent blocks, all three coherence
modes, roughness codes 0-5, absorbing films and substrates, oblique and
grazing angles, every observable, the needle gradient with every quantity,
the field profile and the guided-mode functions), and the needle targets a
merit definition folds into. A refactor of the engine
must reproduce them bit for bit; a deliberate change of results regenerates
the file with `.venv/bin/python tests/test_smatrix_bitwise.py` (PYTHONPATH pointing at
the build) and says why in its commit.
"""

import json
import pathlib

import numpy as np
import pytest

from orvenna import _orvenna

sm = _orvenna._smatrix
DATA = pathlib.Path(__file__).parent / "data" / "smatrix_bitwise.npz"
ALL_OBSERVABLES = (1 << 49) - 1
ALL_NEEDLE = (1 << 18) - 1


def _stack(seed, n_films, absorbing_substrate=False):
    rng = np.random.default_rng(seed)
    films = rng.uniform(1.35, 2.4, n_films) + 1j * rng.uniform(0.0, 0.02, n_films) * (rng.random(n_films) < 0.5)
    sub = 1.52 + (0.3j if absorbing_substrate else 0.0)
    n = np.concatenate([[1.0 + 0j], films, [sub]]).astype(complex)
    d = np.concatenate([[0.0], rng.uniform(20.0, 250.0, n_films), [0.0]])
    return n, d


def _rough(n_layers, seed):
    rng = np.random.default_rng(seed)
    types = (np.arange(n_layers) % 7).astype(np.int32)  # codes 0-6: 6 is not a model
    vals = rng.uniform(0.0, 3.0, n_layers)
    vals[::4] = 0.0
    return types, vals


WLS = np.array([380.0, 455.5, 550.0, 633.0, 812.25])
ANGLES = np.array([0.0, 23.0, 61.5, 89.9])


def _solver_cases():
    n, d = _stack(1, 9, absorbing_substrate=True)
    rt, rv = _rough(len(n), 2)
    yield "coherent_rough", dict(indices=n, thicknesses=d, roughness_types=rt, roughness_values=rv)
    n2, d2 = _stack(3, 8)
    d2[3] = 2.0e5  # a thick slab
    d2[6] = 5.0e4
    flags = np.zeros(len(n2), np.int32)
    flags[3] = 1
    flags[6] = 2
    rt2, rv2 = _rough(len(n2), 4)
    for mode in (0, 1, 2):
        yield f"incoherent_mode{mode}", dict(indices=n2, thicknesses=d2, incoherent_flags=flags, roughness_types=rt2,
                                             roughness_values=rv2, coherence_mode=mode)
    # Per-wavelength indices (layer-major), a gain film and a metal.
    n3, d3 = _stack(5, 4)
    full = np.repeat(n3[:, None], len(WLS), axis=1)
    full[2] = 0.2 + 3.5j + 0.01 * np.arange(len(WLS))
    full[3] = 1.8 - 0.01j
    yield "dispersive_metal_gain", dict(indices=np.ascontiguousarray(full.ravel()), thicknesses=d3)


def _needle_target_outputs():
    rng = np.random.default_rng(12)
    angles = np.array([0.0, 20.0, 45.0])
    grid = np.linspace(420.0, 680.0, 14)
    color = dict(illuminant="D65", observer="1931_2deg", distance="Channels")
    spec = sm.compile_merit_spec(json.dumps({"color": [
        dict(curve="Rs", angle=0.0, quantity="Lab", reference=[40, 2, -3], **color),
        dict(curve="Ru", angle=20.0, quantity="XyY", reference=[0.3, 0.32, 20], weight=2.0, **color),
        dict(curve="Tu", angle=45.0, quantity="Lab", reference=[90, 0, 1], **color)]}))
    curves = ("Rs", "Rp", "Ru", "Ts", "Tp", "Tu", "As", "Ap", "Au", "RBs", "RBp", "RBu", "TBs", "TBp", "TBu", "ABs",
              "ABp", "ABu")
    frames = [(c, kind, integral) for c in curves for kind in "eabrc" for integral in (False, True)]
    for i, (curve, kind, integral) in enumerate(frames):
        wl = np.sort(rng.uniform(400.0, 700.0, 5))
        spec.add_target(spec.add_key(float(angles[i % 3]), curve), wl, rng.uniform(0.1, 0.6, 5),
                        rng.uniform(0.02, 0.2, 5), kind, "linear", 1.3 if i % 4 == 0 else 1.0,
                        band=rng.uniform(-0.05, 0.2, 5) if i % 5 else None, weight=float(1 + i % 3),
                        count_norm=3.0 if i % 2 and not integral else None, integral=integral)
    for i, curve in enumerate(("Rs", "Rp", "Ts", "Tp", "RBs", "RBp", "TBs", "TBp")):
        wl = np.sort(rng.uniform(400.0, 700.0, 4))
        spec.add_target(spec.add_key(float(angles[i % 3]), curve), wl, rng.uniform(-3.0, 3.0, 4),
                        rng.uniform(0.1, 0.5, 4), "eabrc"[i % 5], "phase" if i % 2 else "linear", 1.0,
                        band=rng.uniform(0.0, 0.3, 4), phase=True,
                        differential_passes=float(i % 3) if i % 4 else None, integral=i >= 6)

    sim_wl = np.linspace(400.0, 700.0, 31)
    sim = sm.SimCurves(angles, sim_wl, total_d=812.5, n_front=1.0, n_back=1.52)
    npts = len(angles) * len(sim_wl)
    for curve in ("Rs", "Rp", "Ru", "RBs", "RBp", "RBu"):
        sim.set_curve(curve, rng.uniform(0.05, 0.45, npts))
    for curve in ("Ts", "Tp", "Tu", "TBs", "TBp", "TBu"):
        sim.set_curve(curve, rng.uniform(0.5, 0.9, npts))
    for curve in ("Rs", "Rp", "Ts", "Tp", "RBs", "RBp", "TBs", "TBp"):
        sim.set_complex(curve, np.exp(1j * rng.uniform(-np.pi, np.pi, npts)) * rng.uniform(0.2, 1.0, npts))

    out = {}
    for case, s in (("bare", None), ("linearised", sim)):
        for bucket, value in sm.build_needle_targets(spec, angles, grid, s).items():
            for field, array in (value.items() if isinstance(value, dict) else [("grads", value)]):
                out[f"needle_targets/{case}/{bucket}/{field}"] = array
    return out


def outputs():
    out = {}
    for name, kw in _solver_cases():
        n = kw.pop("indices")
        n_layers = len(kw["thicknesses"])
        solver = sm.Solver(WLS, ANGLES, n, n_layers, **kw)
        for key, value in solver.solve(ALL_OBSERVABLES).items():
            out[f"solve/{name}/{key}"] = value
        kw["indices"] = n
    # Requests of one polarisation take the single-polarisation passes.
    n, d = _stack(1, 9, absorbing_substrate=True)
    rt, rv = _rough(len(n), 2)
    solver = sm.Solver(WLS, ANGLES, n, len(n), thicknesses=d, roughness_types=rt, roughness_values=rv)
    for pol in "sp":
        for key, value in solver.solve(sm.solver_rt_request(pol)).items():
            out[f"solve/pol_{pol}/{key}"] = value
    # The flat-cache entry point.
    cache = np.column_stack([np.tile(n.real, len(WLS)), np.tile(n.imag, len(WLS))]).ravel()
    sin_t = np.sin(np.radians(ANGLES))
    for key, value in sm.core_engine(WLS, sin_t, len(n), cache, d, np.zeros(len(n), np.int32), rt, rv, 0,
                                     ALL_OBSERVABLES).items():
        out[f"core_engine/{key}"] = value

    # Stack functions.
    qs = [0.0 + 0j, 0.3 + 0.1j, 2.0 - 0.5j, 1e-12 + 0j]
    out["w_function"] = np.array([sm.w_function(q, code) for q in qs for code in range(7)])
    a = (0.3 + 0.1j, 0.8 - 0.2j, 0.7 + 0.05j, -0.2 + 0.4j)
    b = (0.5 - 0.3j, 0.6 + 0.1j, 0.65 - 0.1j, 0.1 + 0.2j)
    out["redheffer_complex_field"] = np.array(sm.redheffer_product_complex_field(*a, *b))
    out["redheffer_cross"] = np.array(sm.redheffer_product_cross(*a, *b))
    out["redheffer_real"] = np.array(sm.redheffer_product_real(0.3, 0.6, 0.65, 0.2, 0.4, 0.5, 0.55, 0.1))
    out["redheffer_complex_field_singular"] = np.array(
        sm.redheffer_product_complex_field(0, 1, 1, 1.0 + 0j, 1.0 + 0j, 1, 1, 0))
    for pol in (0, 1):
        for s in (0.0, 0.7 + 0.0j, 1.2 + 0.01j):
            out[f"block/{pol}/{s}"] = np.array(
                sm.solve_coherent_block_fields(0, len(n) - 1, n, d, rv, rt, 512.0, s, pol), dtype=complex)
            out[f"block_inner/{pol}/{s}"] = np.array(
                sm.solve_coherent_block_fields(2, 7, n, d, rv, rt, 512.0, s, pol), dtype=complex)

    # Guided modes: a slab waveguide with a rough, lossy cladding.
    slab_n = np.array([1.0, 1.98 + 1e-4j, 1.46 + 0j], complex)
    slab_d = np.array([0.0, 400.0, 0.0])
    slab_rt = np.array([0, 4, 2], np.int32)
    slab_rv = np.array([0.0, 1.5, 0.8])
    for pol in (0, 1):
        xs, ys, vals = sm.scan_landscape(slab_n, slab_d, slab_rt, slab_rv, 633.0, pol, 1.4, 1.99, -0.01, 0.01, 61, 5)
        out[f"scan/{pol}"] = np.concatenate([xs, ys, vals.ravel()])
        out[f"minima/{pol}"] = np.array(sm.find_local_minima(vals, xs, ys, 0.5), dtype=float).ravel()
        out[f"nelder/{pol}"] = np.array(sm.nelder_mead(slab_n, slab_d, slab_rt, slab_rv, 633.0, pol, (1.8, 0.0),
                                                       1e-3, 1e-12, 300))
        prof = sm.field_profile(slab_n, slab_d, slab_rt, slab_rv, 633.0, 1.85 + 1e-5j, pol, 40)
        out[f"profile/{pol}"] = np.concatenate([np.asarray(p, complex) for p in prof])
    slab = sm.Solver(np.array([600.0, 633.0]), np.array([0.0]), slab_n, 3, thicknesses=slab_d,
                     roughness_types=slab_rt, roughness_values=slab_rv)
    for pol in (0, 1):
        ls = slab.landscape((1.4, 1.99), (-0.01, 0.01), 31, 3, pol, wavelength=630.0)
        out[f"solver_landscape/{pol}"] = np.concatenate([np.asarray(p, float) for p in ls])
        out[f"solver_refine/{pol}"] = np.array(slab.refine_mode(1.8 + 0.001j, pol, wav_index=1), dtype=complex)
        out[f"solver_modes/{pol}"] = np.array(
            slab.find_eigenmodes((1.4, 1.99), (-0.01, 0.01), points=(61, 5), pol=pol, wav_index=1), dtype=complex)
        prof = slab.field_profile(1.85 + 1e-5j, pol, wav_index=0, points_per_layer=25)
        out[f"solver_profile/{pol}"] = np.concatenate([np.asarray(p, complex) for p in prof])
    # A multilayer with every roughness code for the field profile.
    prof = sm.field_profile(n, d, rt, rv, 512.0, 0.6 + 0j, 1, 10)
    out["profile/multilayer"] = np.concatenate([np.asarray(p, complex) for p in prof])

    # Needle gradient: every coherent quantity on one block, every multiblock
    # quantity on a stack with an incoherent slab.
    n, d = _stack(7, 7)
    rt, rv = _rough(len(n), 8)
    solver = sm.Solver(WLS, ANGLES[:3], n, len(n), thicknesses=d, roughness_types=rt, roughness_values=rv)
    span = float(np.sum(d[1:-1]))
    z = np.linspace(0.0, span, 23)
    npts = len(WLS) * 3
    rng = np.random.default_rng(9)
    lists = {name: rng.uniform(0.0, 1.0, npts) for name in
             ("targets_r", "weights_r", "targets_t", "targets_a", "weights_a", "targets_tb", "weights_rb",
              "targets_ab", "weights_ab")}
    lists["targets_phi"] = rng.uniform(-3.0, 3.0, npts)
    lists["weights_t"] = np.array([2.0])
    lists["grads_r"] = rng.uniform(-1.0, 1.0, npts)
    lists["grads_t"] = rng.uniform(-1.0, 1.0, npts)
    coherent_mask = ALL_NEEDLE & ~(sm.NREQ_P_MB | sm.NREQ_P_MB_T | sm.NREQ_P_MB_A | sm.NREQ_P_MB_TB
                                   | sm.NREQ_P_MB_RB | sm.NREQ_P_MB_AB)
    for channel in range(4):
        res = solver.needle_gradient(np.linspace(1.38, 1.45, len(WLS)) + 0.001j, z, coherent_mask, channel=channel,
                                     gain_shift_phi=0.25 * channel, **lists)
        for key, value in res.items():
            out[f"needle/{channel}/{key}"] = value
    res = solver.needle_gradient(np.full(len(WLS), 2.1 + 0j), np.linspace(0.0, float(np.sum(d[3:6])), 9),
                                 sm.NREQ_P | sm.NREQ_P_RB, start_idx=2,
                                 end_idx=6, calc_s=False)
    for key, value in res.items():
        out[f"needle/sub_block/{key}"] = value

    n2, d2 = _stack(10, 7)
    d2[4] = 3.0e4
    flags = np.zeros(len(n2), np.int32)
    flags[4] = 1
    rt2, rv2 = _rough(len(n2), 11)
    mb = sm.Solver(WLS, ANGLES[:3], n2, len(n2), thicknesses=d2, incoherent_flags=flags, roughness_types=rt2,
                   roughness_values=rv2)
    depths = np.cumsum(d2[1:-1])
    z2 = np.concatenate([np.linspace(0.0, depths[2] - 1.0, 7), np.linspace(depths[3] + 1.0, depths[-1], 9)])
    mask = np.ones(len(n2), bool)
    mask[2] = False
    mb_mask = (sm.NREQ_P_MB | sm.NREQ_P_MB_T | sm.NREQ_P_MB_A | sm.NREQ_P_MB_TB | sm.NREQ_P_MB_RB
               | sm.NREQ_P_MB_AB)
    res = mb.needle_gradient(np.full(len(WLS), 1.45 + 0j), z2, mb_mask, host_mask=mask, **{
        k: v for k, v in lists.items() if not k.startswith("grads")})
    for key, value in res.items():
        out[f"needle_mb/{key}"] = value
    cache = np.column_stack([np.tile(n2.real, len(WLS)), np.tile(n2.imag, len(WLS))]).ravel()
    res = sm.needle_engine(WLS, np.sin(np.radians(ANGLES[:3])), len(n2), cache, d2, rt2, rv2,
                           np.full(len(WLS), 1.45 + 0j), z2, mb_mask | sm.NREQ_P, incoherent_flags=flags,
                           targets_r=lists["targets_r"])
    for key, value in res.items():
        out[f"needle_engine/{key}"] = value

    # Needle targets folded from a merit definition: every residual kind on
    # point and integral frames of front and back R, T and A, phase frames of
    # the four channels with differential passes, and colour demands on Rs, Ru
    # and Tu; without a simulation and linearised around one on another grid.
    out.update(_needle_target_outputs())
    return {k: np.asarray(v) for k, v in out.items()}


def _bits(a):
    a = np.ascontiguousarray(a)
    return a.view(np.uint8) if a.dtype != object else a


@pytest.fixture(scope="module")
def recorded():
    with np.load(DATA) as f:
        return {k: f[k] for k in f.files}


@pytest.fixture(scope="module")
def current():
    return outputs()


def test_engine_outputs_keep_their_recorded_keys(recorded, current):
    assert sorted(current) == sorted(recorded)


def test_engine_outputs_are_bitwise_the_recorded_ones(recorded, current):
    differ = [k for k in recorded if k in current and (
        current[k].dtype != recorded[k].dtype or current[k].shape != recorded[k].shape
        or not np.array_equal(_bits(current[k]), _bits(recorded[k])))]
    assert differ == []


if __name__ == "__main__":
    DATA.parent.mkdir(exist_ok=True)
    np.savez_compressed(DATA, **outputs())
    print(f"wrote {DATA}")
