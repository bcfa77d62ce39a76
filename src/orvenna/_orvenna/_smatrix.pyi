"""Register the S-matrix engine submodule (`orvenna._orvenna._smatrix`)."""

from collections.abc import Callable, Sequence
from typing import Any

import numpy
import numpy.typing
import orvenna._orvenna._structure
import orvenna.types

__all__: list[str] = ['w_function', 'redheffer_product_complex_field', 'redheffer_product_real', 'redheffer_product_cross', 'solve_coherent_block_fields', 'core_engine', 'scan_landscape', 'find_local_minima', 'nelder_mead', 'field_profile', 'needle_engine', 'SimCurves', 'MeritSpec', 'build_needle_targets', 'reference_rotation', 'compile_merit_spec', 'rotate_rows', 'run_design', 'assemble_design', 'LayerSpec', 'DesignStack', 'SmatrixContext', 'LmConfig', 'available_optimizers', 'PipelineConfig', 'NeedleCycleConfig', 'NeedlePipeline', 'Solver', 'solver_rt_request', 'solver_ellipsometry_request', 'solver_absorption_request', 'solver_amplitudes_request', 'solver_stokes_request', 'solver_dispersion_request', 'solver_energy_conservation', 'NREQ_P', 'NREQ_P_MB', 'NREQ_P_T', 'NREQ_P_A', 'NREQ_P_PHI', 'NREQ_P_MB_T', 'NREQ_P_MB_A', 'NREQ_P_TB', 'NREQ_P_RB', 'NREQ_P_AB', 'NREQ_P_MB_TB', 'NREQ_P_MB_RB', 'NREQ_P_MB_AB', 'NREQ_DPHI', 'NREQ_DGD', 'NREQ_DGDD', 'NREQ_DTOD', 'NREQ_DFOD']

def w_function(q: complex, rough_type: int) -> complex:
    """
    Interface-profile function W(q) of the roughness models, as the solver applies it.

    Parameters
    ----------
    q : complex
        Dimensionless argument: the solver passes 2 sigma kz for reflection and
        sigma (kz_a - kz_b) for transmission (sigma in nm, kz in 1/nm).
    rough_type : int
        1 linear: sin(u)/u with u = 1.73205080757 q (1 when |u| < 1e-9); 2 step:
        cos(q); 3 exponential: 1 / (1 + q^2/2); 4 error function: exp(-q^2/2).
        Every other code, 0 and 5 (Nevot-Croce, which has no one-argument form)
        included, gives 1.

    Returns
    -------
    complex
        W(q).

    Raises
    ------
    TypeError
        `q` not a number, `rough_type` not an int.
    OverflowError
        `rough_type` beyond 32 bits.
    """

def redheffer_product_complex_field(r_a_front: complex, t_a_back: complex, t_a_fwd: complex, r_a_back: complex, r_b_front: complex, t_b_back: complex, t_b_fwd: complex, r_b_back: complex) -> tuple[complex, complex, complex, complex]:
    """
    Star product of two amplitude scattering matrices: one step of the coherent block solver.

    Part a is in front (nearer the incident medium), part b behind it. With
    D = 1 - r_a_back r_b_front (rescaled to modulus 1e-100 when smaller):
    front reflection = r_a_front + t_a_back r_b_front t_a_fwd / D, backward
    transmission = t_a_back t_b_back / D, forward transmission = t_a_fwd t_b_fwd
    / D, back reflection = r_b_back + t_b_back r_a_back t_b_fwd / D.

    Parameters
    ----------
    r_a_front, t_a_back, t_a_fwd, r_a_back : complex
        Part a: front reflection, backward transmission, forward transmission,
        back reflection.
    r_b_front, t_b_back, t_b_fwd, r_b_back : complex
        Part b, in the same order.

    Returns
    -------
    tuple[complex, complex, complex, complex]
        (front reflection, backward transmission, forward transmission, back
        reflection) of a followed by b.

    Raises
    ------
    TypeError
        An argument that does not convert to complex.
    """

def redheffer_product_real(ra_rf: float, ra_tb: float, ra_tf: float, ra_rb: float, rb_rf: float, rb_tb: float, rb_tf: float, rb_rb: float) -> tuple[float, float, float, float]:
    """
    Star product of two power matrices: the incoherent cascade of the solver.

    A matrix is (rf, tb, tf, rb): front reflectance, backward transmittance,
    forward transmittance, back reflectance. Part a is in front (nearer the
    incident medium), part b behind it. With g = 1 / (1 - ra_rb rb_rf), and
    g = 0 when |1 - ra_rb rb_rf| < 2.22e-16:
    rf = ra_rf + ra_tf ra_tb rb_rf g, tb = ra_tb rb_tb g, tf = ra_tf rb_tf g,
    rb = rb_rb + rb_tb ra_rb rb_tf g.

    Parameters
    ----------
    ra_rf, ra_tb, ra_tf, ra_rb : float
        Part a.
    rb_rf, rb_tb, rb_tf, rb_rb : float
        Part b.

    Returns
    -------
    tuple[float, float, float, float]
        (rf, tb, tf, rb) of a followed by b.

    Raises
    ------
    TypeError
        An argument that does not convert to float.
    """

def redheffer_product_cross(a_cf: complex, a_db: complex, a_df: complex, a_cb: complex, b_cf: complex, b_db: complex, b_df: complex, b_cb: complex) -> tuple[complex, complex, complex, complex]:
    """
    Star product of two s/p cross-term matrices, as coherence mode 1 cascades them.

    A matrix is (cf, db, df, cb): c is the reflection cross term r_p conj(r_s)
    and d the transmission cross term, f front or forward, b back or backward,
    in the order of (rf, tb, tf, rb). Part a is in front, part b behind. With
    G = 1 / (1 - a_cb b_cf), and G = 0 when |1 - a_cb b_cf| < 2.22e-16:
    cf = a_cf + a_db b_cf a_df G, db = a_db b_db G, df = a_df b_df G,
    cb = b_cb + b_db a_cb b_df G.

    Parameters
    ----------
    a_cf, a_db, a_df, a_cb : complex
        Part a.
    b_cf, b_db, b_df, b_cb : complex
        Part b.

    Returns
    -------
    tuple[complex, complex, complex, complex]
        (cf, db, df, cb) of a followed by b.

    Raises
    ------
    TypeError
        An argument that does not convert to complex.
    """

def solve_coherent_block_fields(start_idx: int, end_idx: int, n_stack: numpy.typing.NDArray[numpy.complex128], d_stack: numpy.typing.NDArray[numpy.float64], rough_vals: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], lam: float, nsin_fi: complex, pol: int) -> tuple[complex, complex, complex, complex, float, float, float, float]:
    """
    Scattering matrix of one coherent block of a stack at one wavelength, one polarisation.

    Rows start_idx (entrance medium) to end_idx (exit medium) form the block,
    exactly as the solver computes it, roughness included; only the rows between
    them get a phase. start_idx >= end_idx is no interface: (0, 1, 1, 0) with
    Tf = Tb = 1 for a transparent entrance medium.

    Parameters
    ----------
    start_idx, end_idx : int
        Entrance and exit rows of the block in `n_stack`.
    n_stack : numpy.ndarray of complex128, shape (n_layers,)
        n + ik of every row at this wavelength.
    d_stack : numpy.ndarray of float64
        Thickness of every row in nm; rows start_idx + 1 to end_idx - 1 are read.
    rough_vals : numpy.ndarray of float64
        r.m.s. roughness in nm of the interface on the front side of every row
        (entry j: between rows j - 1 and j); entries up to end_idx are read.
    rough_types : numpy.ndarray of int32
        Roughness law of the same interfaces (see `w_function`; 5 Nevot-Croce).
    lam : float
        Wavelength in nm.
    nsin_fi : complex
        The invariant n_0 sin(theta_0) (ambient index times the sine of the
        angle of incidence), or any complex effective index.
    pol : int
        0 for s polarisation, any other value p.

    Returns
    -------
    tuple[complex, complex, complex, complex, float, float, float, float]
        (r, tb, tf, rb, R, Tb, Tf, Rb): the amplitudes front reflection,
        backward and forward transmission and back reflection, then the powers
        R = |r|^2, Tb, Tf (with the ratio of the media's admittances) and
        Rb = |rb|^2.

    Raises
    ------
    ValueError
        start_idx or end_idx outside `n_stack`, or `d_stack`, `rough_vals` or
        `rough_types` too short for the block.
    TypeError
        An argument of the wrong type, an array of another dtype or number of
        dimensions, or an array that is not C-contiguous.
    OverflowError
        An integer beyond 32 bits.
    """

def core_engine(wavls: numpy.typing.NDArray[numpy.float64], sin_theta_arr: numpy.typing.NDArray[numpy.float64], n_layers: int, n_stack_cache: numpy.typing.NDArray[numpy.float64], thicknesses: numpy.typing.NDArray[numpy.float64], incoherent_flags: numpy.typing.NDArray[numpy.int32], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], coherence_mode: int, requested: int) -> orvenna.types.SolveResult:
    """
    Build a solver from wavelength-major (re, im) index pairs and solve it for the request bitmask.

    The flat form of `Solver(...).solve(requested)`: the angles come as sines and
    the indices as the flat cache layout; the stack is built, solved without the
    interpreter lock and discarded. Every argument is required.

    Parameters
    ----------
    wavls : numpy.ndarray of float64, shape (n_wavs,)
        Wavelength grid in nm.
    sin_theta_arr : numpy.ndarray of float64, shape (n_angles,)
        Sines of the angles of incidence in the ambient, used as given.
    n_layers : int
        Number of rows, ambient and substrate included; at least 2.
    n_stack_cache : numpy.ndarray of float64, shape (2 * n_wavs * n_layers,)
        The indices as (re, im) pairs, wavelength-major: entries
        2 (w n_layers + l) and 2 (w n_layers + l) + 1 are Re n and Im n of row l
        at wavelength w.
    thicknesses : numpy.ndarray of float64, shape (n_layers,)
        Thickness of every row in nm.
    incoherent_flags : numpy.ndarray of int32, shape (n_layers,)
        Incoherent flags, as for `Solver`.
    rough_types : numpy.ndarray of int32, shape (n_layers,)
        Roughness laws, as `roughness_types` of `Solver`.
    rough_vals : numpy.ndarray of float64, shape (n_layers,)
        r.m.s. roughness in nm.
    coherence_mode : int
        0, 1 or 2, as for `Solver`.
    requested : int
        Request bitmask, as for `Solver.solve`.

    Returns
    -------
    dict[str, numpy.ndarray]
        One new C-contiguous array of shape (n_angles, n_wavs) per requested
        observable, float64 unless marked complex128: row i belongs to angle i,
        column j to wavelength j. Powers are
        fractions of the incident power, angles and phases radians. Amplitudes,
        their phases, the back-side amplitudes and the dispersion refer to the
        first coherent block (the ambient up to the first incoherent row; the
        whole stack in coherence mode 2). The keys, in this order, with their
        request bits (mask |= 1 << bit):

        Rs, Rp, Ts, Tp (bits 0-3)           reflectance, transmittance, s and p
        R_avg, T_avg (4, 5)                 means of the s and p values
        A_s, A_p, A_avg (6-8)               absorptance 1 - R - T
        Psi_R, Psi_T (9, 10)                ellipsometric angle atan(sqrt(Rp/Rs)),
                                            pi/2 where Rs < 1e-12 (Ts < 1e-20)
        Delta_R, Delta_T (11, 12)           ellipsometric phase in radians, in
                                            (-pi, pi]: Delta_R = arg(-rp_c /
                                            rs_c), Delta_T = arg(tp_c / ts_c);
                                            0 where Rs < 1e-12 (Ts < 1e-20)
        DOP_R, DOP_T (13, 14)               degree of polarisation, at most 1
        Diattenuation_R, Diattenuation_T    (Rp - Rs) / (Rs + Rp), T likewise
          (15, 16)
        S0_R, S1_R, S2_R, S3_R (17-20)      Stokes parameters in reflection:
                                            Rs + Rp, Rp - Rs, -2 Re(cross_R),
                                            -2 Im(cross_R)
        S0_T, S1_T, S2_T, S3_T (21-24)      in transmission: Ts + Tp, Tp - Ts,
                                            2 Re(cross_T) F, 2 Im(cross_T) F,
                                            F the substrate/ambient admittance
                                            ratio (geometric mean of s and p)
                                            that makes them fluxes like Ts, Tp
        Retardance_R, Retardance_T (35, 36) phase of cross_R, cross_T
        phi_rs, phi_rp, phi_ts, phi_tp      phases of rs .. tp in [-pi, pi]
          (25-28)
        phi_rbs, phi_rbp, phi_tbs, phi_tbp  phases of the back-side amplitudes
          (41-44)
        rs_c, rp_c, ts_c, tp_c (29-32)      complex amplitudes (complex128); rp_c
                                            takes the sign that makes it equal
                                            rs_c at normal incidence (air |
                                            glass 1.5: both -0.2, so Delta_R is
                                            pi there; one interface gives
                                            (n1 cos t2 - n2 cos t1) /
                                            (n1 cos t2 + n2 cos t1))
        rbs_c, rbp_c, tbs_c, tbp_c (45-48)  back-side amplitudes: reflection of
                                            light from the exit side, and
                                            transmission back into the ambient
                                            (complex128)
        cross_R, cross_T (33, 34)           s/p cross terms r_p conj(r_s) and
                                            t_p conj(t_s), through the blocks
                                            as `coherence_mode` says
                                            (complex128)
        GD_R_s, GDD_R_s, TOD_R_s, FOD_R_s   dispersion of the phase of rs: its
          (37)                              derivatives with respect to the
                                            angular frequency omega, unwrapped
                                            along the grid and differenced on it
                                            (below): GD in fs, GDD in fs^2, TOD
                                            in fs^3, FOD in fs^4 (zeros on a
                                            grid of one wavelength)
        GD_R_p .. FOD_R_p (38), GD_T_s ..   the same for rp, ts and tp
          FOD_T_s (39), GD_T_p .. FOD_T_p
          (40)

        A dispersion key does not bring the phase key with it; bits above 48
        select nothing, so a mask of only such bits gives an empty dict.

        GD, GDD, TOD and FOD are finite differences on the caller's grid, not
        derivatives of the stack's phase: each differences the one before over
        omega, three-point (second order) between the grid's ends and
        one-sided (first order) at them. Their accuracy depends on the grid
        step, which must resolve the phase's ripple, and the one-sided ends
        reach one value further in with each order: GD's end values converge
        only at first order, while GDD's two outer values at each end, TOD's
        three and FOD's four do not approach the true values as the step
        shrinks. Whatever the step, GDD's end value is about half the GDD one
        step in, and the next one about half its own GDD plus a quarter of the
        GDD one step further in: where the GDD changes little over the last
        steps they are off by about half and a quarter of the GDD there, where
        it changes steeply by more than the GDD itself. On a chirped mirror
        (40 pairs of 2.3 | 1.45 quarter-waves centred from 700 to 900 nm on
        glass 1.52, normal incidence, 760 to 840 nm, GDD of rs up to
        175 fs^2), GDD is off by up to 0.79 fs^2 five or more values from the
        ends of a 2 nm grid and 0.10 fs^2 on a 0.4 nm grid, but by 91 to
        104 fs^2 at the last value and 41 to 44 fs^2 at the one before it on
        both. On the same mirror from 904 nm, where the GDD swings by
        thousands of fs^2 within a nanometre, the first value is off by
        7,543 fs^2 on a 2 nm grid and 3,039 fs^2 on a 0.4 nm grid, where the
        GDD is -2,594 fs^2 (2.9 and 1.2 times the GDD). Extend the grid beyond
        the band of interest and leave those values out.

        Where the reflections between two coherent blocks have no sum (the
        back reflectance of the stack in front times the reflectance of the
        block behind reaches 1 + 1e-12: |r|^2 is no energy ratio in an
        absorbing medium, such as an absorbing ambient at oblique incidence
        or an absorbing row that splits the stack without its loss) and
        light from the ambient reaches them, that polarisation's powers at
        the point are NaN. So is every observable formed from them: the
        means, absorptances, Psi, Delta, degrees of polarisation,
        diattenuations and Stokes parameters, and in every coherence mode
        the cross terms and retardances; the front block's amplitudes, their
        phases and dispersion keep their values. A junction that no light
        reaches (behind total internal reflection, where the row carries an
        evanescent wave) has nothing to sum: a lossless stack then reflects
        everything.

    Raises
    ------
    ValueError
        A negative n_layers, fewer than 2 rows, an empty grid, a cache or
        per-row array of the wrong length, a coherence_mode other than 0, 1 and
        2, or a mask of 0.
    TypeError
        An argument of the wrong type, an array of another dtype or number of
        dimensions, or an array that is not C-contiguous.
    OverflowError
        An integer beyond its width; a negative `requested`.
    """

def scan_landscape(n_stack: numpy.typing.NDArray[numpy.complex128], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], lam: float, pol: int, real_min: float, real_max: float, imag_min: float, imag_max: float, points_real: int, points_imag: int) -> tuple[list[float], list[float], numpy.typing.NDArray[numpy.float64]]:
    """
    Scan 1/|r|^2 over a box of complex effective indices at one wavelength.

    The whole stack is one coherent block and r its reflection amplitude at the
    complex invariant n_eff = x + iy; guided modes are poles of r, minima of the
    scan. The points are computed on the worker pool without the interpreter
    lock.

    Parameters
    ----------
    n_stack : numpy.ndarray of complex128, shape (n_layers,)
        n + ik of every row at the wavelength `lam`, ambient first, substrate
        last.
    thicknesses : numpy.ndarray of float64
        Thickness of every row in nm (the ambient's and substrate's are not
        used); at least n_layers values.
    rough_types : numpy.ndarray of int32
        Roughness law of the interface on the front side of every row (see
        `w_function`; 5 Nevot-Croce, anything else smooth); at least n_layers.
    rough_vals : numpy.ndarray of float64
        r.m.s. roughness of the same interfaces in nm; at least n_layers.
    lam : float
        Wavelength in nm.
    pol : int
        0 for s polarisation, any other value p.
    real_min, real_max, imag_min, imag_max : float
        The box: real_vals run from real_min to real_max, imag_vals from
        imag_min to imag_max (descending when the minimum is the larger).
    points_real, points_imag : int
        Points per axis, 0 or at least 2; at most 2**28 points in all.

    Returns
    -------
    tuple[list[float], list[float], numpy.ndarray]
        (real_vals, imag_vals, values): the two axes and a float64 array of
        shape (points_imag, points_real) whose row iy and column ix hold the
        value at real_vals[ix] + 1j * imag_vals[iy]. A value is 1e30 where r is
        not finite or |r| < 1e-15.

    Raises
    ------
    ValueError
        An empty `n_stack`, a per-row array shorter than it, an axis of one
        point, or too many points.
    TypeError
        A stack array of another dtype or number of dimensions, or not
        C-contiguous; an argument of the wrong type.
    OverflowError
        A negative count, or an integer beyond its width.
    """

def find_local_minima(landscape: numpy.typing.NDArray[numpy.float64], real_vals: Sequence[float], imag_vals: Sequence[float], median_factor: float) -> list[tuple[float, float]]:
    """
    Strict local minima of a landscape below median_factor times its median.

    A point is reported when it is below the threshold and every neighbour is
    strictly greater. The first and last columns are never reported; the first
    and last rows are (a lossless mode lies on y = 0).

    Parameters
    ----------
    landscape : numpy.ndarray of float64, shape (n_imag, n_real)
        Rows along the imaginary axis, columns along the real axis, as
        `scan_landscape` returns it; any memory layout.
    real_vals : sequence of float
        The real coordinate of every column (at least n_real values).
    imag_vals : sequence of float
        The imaginary coordinate of every row (at least n_imag values).
    median_factor : float
        Threshold as a fraction of the median of all values.

    Returns
    -------
    list[tuple[float, float]]
        (x, y) of every minimum, by increasing row, then column.

    Raises
    ------
    ValueError
        An axis list shorter than the grid, or a NaN in `landscape`.
    TypeError
        A landscape of another dtype or number of dimensions, a string or a
        non-sequence for an axis, or a median_factor that is not a number.
    """

def nelder_mead(n_stack: numpy.typing.NDArray[numpy.complex128], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], lam: float, pol: int, x0: tuple[float, float], step: float, tol: float, max_iter: int) -> tuple[float, float, float]:
    """
    Nelder-Mead refinement of one effective-index guess towards a guided mode at one wavelength.

    Minimises 1/|r|^2 over n_eff = x + iy (the value of `scan_landscape`), with
    every point kept within |x|, |y| <= 3 max|n|. Ctrl-C stops it with
    KeyboardInterrupt.

    Parameters
    ----------
    n_stack : numpy.ndarray of complex128, shape (n_layers,)
        n + ik of every row at the wavelength `lam`, ambient first, substrate
        last.
    thicknesses : numpy.ndarray of float64
        Thickness of every row in nm (the ambient's and substrate's are not
        used); at least n_layers values.
    rough_types : numpy.ndarray of int32
        Roughness law of the interface on the front side of every row (see
        `w_function`; 5 Nevot-Croce, anything else smooth); at least n_layers.
    rough_vals : numpy.ndarray of float64
        r.m.s. roughness of the same interfaces in nm; at least n_layers.
    lam : float
        Wavelength in nm.
    pol : int
        0 for s polarisation, any other value p.
    x0 : tuple[float, float]
        Start (x, y); a non-finite coordinate starts from 0.
    step : float
        Size of the start simplex along the real axis (a tenth of it along the
        imaginary axis).
    tol : float
        Stop when the perimeter of the simplex is below tol.
    max_iter : int
        Largest number of iterations; at least one is made.

    Returns
    -------
    tuple[float, float, float]
        (x, y, value) of the best point; value is 1e30 where r was not finite or
        vanished everywhere it was evaluated.

    Raises
    ------
    ValueError
        An empty `n_stack`, or a per-row array shorter than it.
    TypeError
        A stack array of another dtype or number of dimensions, or not
        C-contiguous; an argument of the wrong type.
    OverflowError
        A negative count, or an integer beyond its width.
    """

def field_profile(n_stack: numpy.typing.NDArray[numpy.complex128], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], lam: float, n_eff: complex, pol: int, points_per_layer: int) -> tuple[list[float], list[float], list[float], list[float], list[complex]]:
    """
    Tangential electric field modulus through the films (s: |E|, p: the in-plane |E_x|) for one effective index at one wavelength.

    Parameters
    ----------
    n_stack : numpy.ndarray of complex128, shape (n_layers,)
        n + ik of every row at the wavelength `lam`, ambient first, substrate
        last.
    thicknesses : numpy.ndarray of float64
        Thickness of every row in nm (the ambient's and substrate's are not
        used); at least n_layers values.
    rough_types : numpy.ndarray of int32
        Roughness law of the interface on the front side of every row (see
        `w_function`; 5 Nevot-Croce, anything else smooth); at least n_layers.
    rough_vals : numpy.ndarray of float64
        r.m.s. roughness of the same interfaces in nm; at least n_layers.
    lam : float
        Wavelength in nm.
    pol : int
        0 for s polarisation, any other value p.
    n_eff : complex
        The invariant n_0 sin(theta_0): a guided mode's effective index, or the
        ambient index times the sine of the angle of incidence.
    points_per_layer : int
        Samples per film, less one.

    Returns
    -------
    tuple[list[float], list[float], list[float], list[float], list[complex]]
        (z, field, film_top, film_bottom, film_index): z holds the sample depths
        in nm from the top of the first sampled film and field the modulus of
        the tangential electric field at them (for s the whole field |E|; for p
        |E_x| in the plane of the films, without the normal component E_z, so
        not |E|), points_per_layer + 1 samples per film with both boundaries
        (the last sample of a film and the first of the next share their
        depth); film_top and film_bottom give every sampled film's depths in nm
        and film_index its n + ik. Only films thicker than 1e-12 nm are
        sampled, never the ambient or the substrate. The field is normalised to
        a peak of 1: it is that of a wave of unit amplitude incident from the
        ambient divided by its largest sample (a field of zeros stays zeros), so
        its values are relative, not the field of unit incidence.

    Raises
    ------
    ValueError
        "field profile needs at least 2 layers", a per-row array shorter than
        `n_stack`, or more than 2**23 samples in all.
    TypeError
        A stack array of another dtype or number of dimensions, or not
        C-contiguous; an argument of the wrong type.
    OverflowError
        A negative count, or an integer beyond its width.
    """

def needle_engine(wavls: numpy.typing.NDArray[numpy.float64], sin_theta_arr: numpy.typing.NDArray[numpy.float64], n_layers: int, n_stack_cache: numpy.typing.NDArray[numpy.float64], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], needle_n_per_wav: numpy.typing.NDArray[numpy.complex128], z_grid: numpy.typing.NDArray[numpy.float64], requested: int, incoherent_flags: numpy.typing.NDArray[numpy.int32] | None = None, targets_r: numpy.typing.NDArray[numpy.float64] | None = None, weights_r: numpy.typing.NDArray[numpy.float64] | None = None, targets_t: numpy.typing.NDArray[numpy.float64] | None = None, weights_t: numpy.typing.NDArray[numpy.float64] | None = None, targets_a: numpy.typing.NDArray[numpy.float64] | None = None, weights_a: numpy.typing.NDArray[numpy.float64] | None = None, targets_phi: numpy.typing.NDArray[numpy.float64] | None = None, weights_phi: numpy.typing.NDArray[numpy.float64] | None = None, targets_tb: numpy.typing.NDArray[numpy.float64] | None = None, weights_tb: numpy.typing.NDArray[numpy.float64] | None = None, targets_rb: numpy.typing.NDArray[numpy.float64] | None = None, weights_rb: numpy.typing.NDArray[numpy.float64] | None = None, targets_ab: numpy.typing.NDArray[numpy.float64] | None = None, weights_ab: numpy.typing.NDArray[numpy.float64] | None = None, grads_r: numpy.typing.NDArray[numpy.float64] | None = None, grads_t: numpy.typing.NDArray[numpy.float64] | None = None, start_idx: int = 0, end_idx: int | None = None, channel: int = 0, calc_s: bool = True, calc_p: bool = True, host_mask: numpy.typing.NDArray[numpy.bool_] | None = None) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """
    Needle functions of a stack given as flat arrays on a grid of depths.

    The flat form of `Solver.needle_gradient`: the grid and the stack come as
    arrays (the indices in the layout of `core_engine`), and without
    `incoherent_flags` no multiblock quantity can be requested. The work runs on
    the worker pool without the interpreter lock.

    Parameters
    ----------
    wavls : numpy.ndarray of float64, shape (n_wavs,)
        Wavelength grid in nm.
    sin_theta_arr : numpy.ndarray of float64, shape (n_angles,)
        Sines of the angles of incidence in the ambient.
    n_layers : int
        Number of rows, ambient and substrate included.
    n_stack_cache : numpy.ndarray of float64, shape (2 * n_wavs * n_layers,)
        The indices as (re, im) pairs, wavelength-major (as for `core_engine`).
    thicknesses : numpy.ndarray of float64, shape (n_layers,)
        Thickness of every row in nm.
    rough_types : numpy.ndarray of int32, shape (n_layers,)
        Roughness laws of the interfaces (see `Solver`).
    rough_vals : numpy.ndarray of float64, shape (n_layers,)
        r.m.s. roughness in nm.
    needle_n_per_wav : numpy.ndarray of complex128, shape (n_wavs,)
        n + ik of the needle material at each wavelength.
    z_grid : numpy.ndarray of float64, shape (n_z,)
        Needle depths in nm, absolute: from the front face of row start_idx + 1
        for the coherent quantities, from the front face of row 1 (the first
        film) for the multiblock ones. Each must be finite and lie within 1e-9 nm
        of the depth span of the films concerned.
    requested : int
        NREQ mask: the `NREQ_*` constants of the quantities to compute, or-ed.
    incoherent_flags : numpy.ndarray of int32, shape (n_layers,), optional
        Per-row incoherent flags, read by the multiblock quantities only (a flag
        of 1 is an absorbing thick row, another non-zero value only splits).
    targets_r, weights_r, targets_t, weights_t, targets_a, weights_a : numpy.ndarray of float64, optional
        Target and weight of the reflectance, transmittance and absorptance
        quantities per (angle, wavelength) point: one value for every point, or
        n_angles * n_wavs values, angle-major. An absent target is 0, an absent
        weight 1.
    targets_phi, weights_phi : numpy.ndarray of float64, optional
        The same for the phase quantity (targets in radians).
    targets_tb, weights_tb, targets_rb, weights_rb, targets_ab, weights_ab : numpy.ndarray of float64, optional
        The same for the back-side transmittance, reflectance and absorptance.
    grads_r, grads_t : numpy.ndarray of float64, optional
        Colour-merit deposits per point (the derivative of a colour merit with
        respect to the point's R or T), added into "P" and "P_T"; non-zero
        deposits need NREQ_P (NREQ_P_T) in `requested`.
    start_idx : int
        Entrance row of the coherent block whose films host the needles.
    end_idx : int or None
        Exit row of that block; None is n_layers - 1. The block must hold at
        least one film.
    channel : int
        Scattering-matrix element of the phase and dispersion quantities: 0 r,
        1 tb, 2 tf, 3 rb.
    calc_s, calc_p : bool
        Compute the s and the p branch.
    host_mask : numpy.ndarray of bool, shape (n_layers,), optional
        Rows allowed to host a needle in the multiblock quantities; the
        multiblock values of a depth whose host row it excludes are NaN.

    Returns
    -------
    dict[str, numpy.ndarray]
        One new float64 array of shape (n_angles * n_wavs, n_z) per key: row
        a * n_wavs + w belongs to angle a and wavelength w, column j to
        z_grid[j]. Keys are a quantity name, "_" and the branch, "s" before "p"
        (only the branches computed), in this order:

        P, P_T, P_A (NREQ_P, NREQ_P_T, NREQ_P_A)  coherent block: reflectance,
                                  transmittance, absorptance
        P_PHI (NREQ_P_PHI)        coherent block: phase of element `channel`
        Pmb, Pmb_T, Pmb_A (NREQ_P_MB, NREQ_P_MB_T, NREQ_P_MB_A)  whole stack
                                  through its incoherent cascade
        P_TB, P_RB, P_AB (NREQ_P_TB, NREQ_P_RB, NREQ_P_AB)  coherent block,
                                  back side
        Pmb_TB, Pmb_RB, Pmb_AB (NREQ_P_MB_TB, NREQ_P_MB_RB, NREQ_P_MB_AB)
                                  whole stack, back side
        dphi, dgd, dgdd, dtod, dfod (NREQ_DPHI .. NREQ_DFOD)  every order up to
                                  the highest requested, all s keys, then all p

        A P value is the needle function per nm of needle thickness:
        w (X - X*) dX/d(delta) for a power X with target X* and weight w (half
        the derivative of w (X - X*)^2), 2 w wrap(phi - X*) dphi/d(delta) for the
        phase; negative where a thin needle lowers the deviation. The "P" and
        "P_T" values include the colour deposits. "dphi" is the needle
        derivative of the phase of element `channel` in rad/nm; "dgd", "dgdd",
        "dtod" and "dfod" are its derivatives with respect to the angular
        frequency, in fs/nm, fs^2/nm, fs^3/nm and fs^4/nm. A multiblock value
        is NaN where the cascade's powers are (see `Solver.solve`).

    Raises
    ------
    ValueError
        The engine's message: an empty mask ("empty request mask"), a block
        without a film, an empty grid, needle indices not one per wavelength, a
        per-row array whose length is not n_layers, a depth outside the eligible
        span or not finite, a per-point array of another length than 1 or
        n_angles * n_wavs, a multiblock quantity without `incoherent_flags`, and
        the other checks of the needle gradient.
    TypeError
        An argument of the wrong type, dtype or number of dimensions, or an
        array that is not contiguous and aligned (C or Fortran order).
    OverflowError
        A negative integer, or one beyond its width.
    """

class SimCurves:
    """
    SimCurves(angles, wavelengths, total_d=0.0, n_front=1.0, n_back=1.0)

    Simulated curves on a grid of angles (degrees) and wavelengths (nm), one row per curve id, angle-major (angle i, wavelength j at i * n_wavs + j). Absorptance rows are never stored: they derive as 1 - R - T.

    Parameters
    ----------
    angles : float64 array, shape (n_angles,)
        Angles of incidence in degrees; at least one.
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm, finite and in ascending order (a repeated wavelength passes).
    total_d : float
        Total film thickness in nm (read by differential-phase demands).
    n_front, n_back : float
        Indices of the incidence and exit media (read by differential-phase demands).

    Both arrays are copied. A new object has no rows; fill them with set_curve and set_complex, or take a filled one from SmatrixContext.simulate.

    Raises
    ------
    TypeError
        An argument of the wrong type; an array not one-dimensional, float64 and C-contiguous.
    ValueError
        An empty angle array; a non-finite wavelength, or wavelengths that step down (naming the first pair out of order).
    """

    def __init__(self, angles: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], total_d: float = 0.0, n_front: float = 1.0, n_back: float = 1.0) -> None: ...

    def set_curve(self, curve_id: str, values: numpy.typing.NDArray[numpy.float64]) -> None:
        """
        Store the intensity row of a curve (n_angles * n_wavs float64 values).

        Parameters
        ----------
        curve_id : str
            "Rs", "Rp", "Ru", "Ts", "Tp", "Tu" (light from the ambient side) or "RBs", "RBp", "RBu", "TBs", "TBp", "TBu" (light from the substrate side); case-sensitive.
        values : float64 array, shape (n_angles * n_wavs,)
            Angle-major values (fractions, 0..1), copied; they replace an earlier row of the same id.

        Raises
        ------
        TypeError
            A wrong type, dtype or layout.
        ValueError
            An unknown id, an absorptance id (As, Ap, Au, ABs, ABp, ABu: derived, never stored) or a length other than the grid-point count.
        """

    def set_complex(self, curve_id: str, values: numpy.typing.NDArray[numpy.complex128]) -> None:
        """
        Store the complex amplitude row of an s/p reflection or transmission curve, for phase demands.

        Parameters
        ----------
        curve_id : str
            One of "Rs", "Rp", "Ts", "Tp", "RBs", "RBp", "TBs", "TBp".
        values : complex128 array, shape (n_angles * n_wavs,)
            Angle-major complex amplitudes, copied; they replace an earlier complex row of the same id (the intensity row is independent).

        Raises
        ------
        TypeError
            A wrong type, dtype or layout.
        ValueError
            An unknown id, a length other than the grid-point count (checked first), or an unpolarised or absorptance id.
        """

class MeritSpec:
    """
    MeritSpec()

    Flat optimization targets (see `MeritSpec` in the core).

    A merit function as data: key groups (an angle of incidence in degrees and a curve id), target frames attached to them and colour demands. Usually made from a target-set document by compile_merit_spec; add_key and add_target build one by hand. The object only grows, so key indices stay valid. SmatrixContext, NeedlePipeline and run_design copy it: later changes do not reach them.
    """

    def __init__(self) -> None:
        """An empty merit definition: no key groups, frames or colour demands."""

    def add_key(self, angle: float, curve_id: str) -> int:
        """
        Register a key group (angle in degrees, curve id); returns its index.

        Parameters
        ----------
        angle : float
            Angle of incidence in degrees; matched against the simulated angles.
        curve_id : str
            One of the 18 ids Rs, Rp, Ru, Ts, Tp, Tu, As, Ap, Au and their back-side forms RBs .. ABu; case-sensitive.

        Returns
        -------
        int
            The new group's index, counted from 0 (the same pair twice gives two groups).

        Raises
        ------
        TypeError
            A wrong type.
        ValueError
            An unknown curve id.
        """

    def add_target(self, key_idx: int, wavelengths: numpy.typing.NDArray[numpy.float64], normalized: numpy.typing.NDArray[numpy.float64], tolerances: numpy.typing.NDArray[numpy.float64], kind: str, transform: str, norm_factor: float, band: numpy.typing.NDArray[numpy.float64] | None = None, phase: bool = False, differential_passes: float | None = None, weight: float = 1.0, count_norm: float | None = None, integral: bool = False) -> None:
        """
        Attach a target frame to a key group. kind is 'e', 'a', 'b', 'r' or 'c'; transform 'linear', 'log', 'phase' or 'complex'.

        Parameters
        ----------
        key_idx : int
            Index returned by add_key (unsigned 32-bit).
        wavelengths, normalized, tolerances : float64 arrays, shape (n,)
            The frame's wavelengths (nm), normalised target values and tolerances, of equal length; copied. Wavelengths finite and in ascending order, values finite, tolerances >= 0.
        kind : str
            'e' exact; 'a' (above) costs only where the simulated curve lies below the target, which it must stay above; 'b' (below) only where it lies above, the target being its upper bound; 'r', 'c' use the band.
        transform : str
            'linear', 'log', 'phase' or 'complex'.
        norm_factor : float
            Normalisation factor of the targets, finite and non-zero; 1 for the 'phase' transform.
        band : float64 array, shape (n,), or None
            Band values of the frame, none NaN; None or empty for none.
        phase : bool
            A phase demand (s/p R/T curve ids only).
        differential_passes : float or None
            Passes of a differential-phase demand (>= 0; needs phase).
        weight : float
            Weight of the frame (finite, >= 0).
        count_norm : float or None
            Count normalisation (finite, > 0; not on an integral frame).
        integral : bool
            Score the frame's mean as one residual.

        Raises
        ------
        TypeError
            A wrong type, dtype or layout.
        OverflowError
            A negative key_idx or one beyond 32 bits.
        ValueError
            An unknown kind or transform, mismatched lengths, key_idx not registered, a refused combination, a zero or non-finite norm_factor, or a non-finite wavelength or value, wavelengths that step down, a negative or NaN tolerance, a NaN band value (naming its point); the merit definition is then unchanged.
        """

    def merit(self, sim: SimCurves, missing_penalty: float) -> float:
        """
        Sum of squared residuals, plus missing_penalty for each key group whose curve sim lacks. Runs without the interpreter lock.

        Parameters
        ----------
        sim : SimCurves
            The simulated curves.
        missing_penalty : float
            Added once per key group whose curve sim cannot provide (taken as given, any value).

        Returns
        -------
        float
            The merit; 0.0 for a merit definition without key groups.
        """

    def residuals(self, sim: SimCurves) -> numpy.typing.NDArray[numpy.float64]:
        """
        The residual vector, key group by key group.

        Returns
        -------
        float64 array, shape (n_residuals(),)
            Within a group its frames' residuals in the order they were added, then its colour demands; inactive components are 0.

        Raises
        ------
        ValueError
            A key group whose curve sim lacks ("missing curve for demand ...").
        """

    def n_residuals(self) -> int:
        """
        One residual per frame point (one per integral frame) plus one per colour demand.
        """

def build_needle_targets(spec: MeritSpec, angles: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], sim: SimCurves | None = None) -> dict[str, Any]:
    """
    Fold a MeritSpec into per-point (angle-major) targets and weights of r, t, a, rb, tb, ab, the phase channels phi0..phi3 and the colour gradient buckets grads_r and grads_t. With sim, inequality, band and integral demands are linearised around it. Pass grads_r and grads_t straight to the needle gradient of the solver, and make one phase call per channel in use.

    Parameters
    ----------
    spec : MeritSpec
    angles : float64 array, shape (n_angles,)
        Angles of incidence in degrees.
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm, finite and in ascending order (a repeated wavelength passes).
    sim : SimCurves or None
        Simulation to linearise around. Runs without the interpreter lock.

    Returns
    -------
    dict
        Always twelve keys; every array is float64 of shape (n_angles * n_wavs,), angle-major, all zeros where no demand applies:
        "r", "t", "a" - {"targets", "weights"} of front reflectance, transmittance, absorptance;
        "rb", "tb", "ab" - the same for light from the substrate side;
        "grads_r", "grads_t" - colour-merit gradient per point of R and T (weights folded in);
        "phi0" .. "phi3" - {"targets", "weights", "gain_shift": float} of the phase channels: front reflection (Rs/Rp), back transmission (TBs/TBp), front transmission (Ts/Tp), back reflection (RBs/RBp).

    Raises
    ------
    TypeError
        A wrong type, dtype or layout.
    ValueError
        The fold's messages.
    """

def reference_rotation(wavelengths: numpy.typing.NDArray[numpy.float64], angle_deg: float, n_inc: float = 1.0, total_d: float = 0.0, passes: float = 1.0) -> numpy.typing.NDArray[numpy.complex128]:
    """
    exp(-i 2 pi passes n_inc total_d cos(angle) / lambda) per wavelength: the phase of an equivalent medium that differential-phase demands are referenced to.

    Parameters
    ----------
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths (lambda) in nm.
    angle_deg : float
        Angle of incidence in degrees.
    n_inc : float
        Index of the equivalent medium.
    total_d : float
        Thickness in nm (0 gives factors of exactly 1).
    passes : float
        Number of passes.

    Returns
    -------
    complex128 array, shape (n_wavs,)
        One unit-modulus factor per wavelength.
    """

def compile_merit_spec(request_json: str) -> MeritSpec:
    """
    Compile a target-set JSON document ({"spectral": [...], "angular": [...], "color": [...], "cache_size": 128, "tolerance_floor": 1e-12}) into a MeritSpec. Each angle of an angular target is a key group of its own, so an angular target gives one frame per angle ("integral" then averages that angle's single point). Colour yellowness defaults yi_cx = 1.3013, yi_cz = 1.1498 are the ASTM E313 coefficients for illuminant D65 with the CIE 1964 10-degree observer; the built-in observer "1931_2deg" is the CIE 1931 2-degree one, whose D65 pair in E313 is yi_cx = 1.2985, yi_cz = 1.1335 (give them to match it).

    A colour target's "illuminant" is the name "D65" or an inline table {"wavelengths": [...], "values": [...]}, and its "observer" the name "1931_2deg" or an inline table {"wavelengths": [...], "xyz": [[x, y, z], ...]} (one triple of colour-matching function values per wavelength); wavelengths in nm, and each table may also be given as the array of its two lists.

    Every target angle lies within [-90, 90] degrees, and "tolerance_floor" is finite and > 0.

    A spectral or angular target's "normalization_mode" (default "auto") says how its values are scaled before they are scored; four texts are read, compared exactly (case included): "linear" divides the values by the magnitude of their mean (by half their range where that magnitude is at most 1e-9 times the range), "log" scores log10 of each value (floored at 1e-12) divided by the mean magnitude of those logarithms, and "phase" and "complex" keep the values. Any other text, such as the default "auto" (or "Linear"), lets the target store choose: "log" when every value is > 0 and the largest is at least 100 times the smallest, "linear" otherwise. A target with "phase" true, or on "PDts" or "PDtp", is scored as "phase" whatever the text. The needle synthesis (run_design, NeedlePipeline) takes only "linear" targets besides phase ones, and refuses the others.

    Fields of the entries (an unknown field is refused with the same list):
    spectral: "wavelengths", "values", "tolerances", "angle", "polarization", "spectral", "kind", "normalization_mode", "band", "phase", "weight", "normalize_count", "integral".
    angular: "wavelength", "angles", "values", "tolerances", "polarization", "spectral", "kind", "normalization_mode", "band", "phase", "weight", "normalize_count", "integral".
    color: "curve", "angle", "illuminant", "observer", "quantity", "reference", "distance", "wavelength_range", "weight", "yi_cx", "yi_cz", "kind", "transform", "integral", "count_norm", "phase", "band".

    Raises
    ------
    TypeError
        request_json not a str.
    ValueError
        Unreadable JSON or a document that does not fit the format ("compile_merit_spec: invalid request: ..."), or a compilation error.
    """

def rotate_rows(rows: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], rot: Sequence[complex] | numpy.typing.NDArray[numpy.complex128]) -> list[complex]:
    """
    Multiply entry k of rows by rot[k % len(rot)]: rows read as consecutive rows of len(rot) values, wavelength fastest.

    rows and rot are lists, tuples or one-dimensional C-contiguous NumPy arrays of numbers complex() accepts (not a str); rot typically comes from reference_rotation. Returns a new list of len(rows) complex numbers.

    Raises
    ------
    TypeError
        A str, a non-sequence, a non-contiguous array or an element that is not a number.
    ValueError
        An empty rot, or len(rows) not a multiple of len(rot).
    """

def run_design(ambient_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], ambient_name: str, substrate_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], substrate_name: str, films: Sequence[orvenna.types.Film], groups: dict[str, orvenna._orvenna._structure.Group], seeds: Sequence[tuple[str, str, Sequence[complex] | numpy.typing.NDArray[numpy.complex128]]], wavelengths: numpy.typing.NDArray[numpy.float64], angles_deg: numpy.typing.NDArray[numpy.float64], spec: MeritSpec, pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, lm: LmConfig | None = None, callback: Callable[[int, orvenna.types.Phase], object] | None = None) -> orvenna.types.RunReport:
    """
    Assembles the design from evaluated arrays (film dicts with their own n + ik, groups by material name, (host, material, nk) needle seeds) and runs the needle synthesis to a termination reason; returns the run report. callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends the run with "USER_ABORT" and becomes a RuntimeWarning.

    Parameters
    ----------
    ambient_nk, substrate_nk : sequence of complex
        n + ik of the ambient and the substrate, one value per wavelength (a list, tuple or array; not a str), finite. An absorbing ambient is made transparent.
    ambient_name, substrate_name : str
        Their material names.
    films : sequence of mappings
        The films, ambient side first, each with the keys "name" (str, unique; the film's material), "nk" (complex128 array, shape (n_wavs,)), "d_nm" (float, thickness in nm), "coherent" (bool), "roughness" (float, nm), "rough_type" (int), "inhomogen" (bool), "inh_delta" (float), "interface" (bool), "interface_thickness" (float, nm), "optimize" (bool), "needle" (bool) and optionally "gradient": None or {"material_a" (str, the film's own name), "material_b" (str), "nk_b" (sequence of (n, k) tuples, one per wavelength), "mode", "sublayers" (int or None), "ema"}. Every n + ik must be finite.
    groups : dict of str to Group
        Groups by film name, copied.
    seeds : sequence of (host, material, nk) tuples
        Needle seeds: needles into films named host are layers of material with n + ik nk (one value per wavelength); the last seed of a host wins.
    wavelengths : float64 array, shape (n_wavs,)
        The grid in nm, C-contiguous.
    angles_deg : float64 array, shape (n_angles,)
        Angles of incidence in degrees, C-contiguous, within [-90, 90]. The wavelengths must be finite and in ascending order.
    spec : MeritSpec
        The merit definition, copied (held for reading until the call returns).
    pipeline_config, needle_config, lm : PipelineConfig, NeedleCycleConfig, LmConfig or None
        Settings; None for the defaults.
    callback : callable or None
        callback(macro_cycle: int, phase_dict: dict).

    Everything is copied before the run, which runs without the interpreter lock. The assembly's warnings are emitted after the run, labelled "run_design", followed by one for each seed whose host no film can ever carry, each target with some of its wavelengths outside the grid (those points are scored against the simulated value at the nearer end of the grid), each colour target whose tables or wavelength_range reach beyond the grid (those wavelengths drop out of its integral while its white keeps them, so even a flat spectrum scores as coloured) and each start film above clamp_max_nm (the run cuts it to the ceiling and counts it in the clamp report's "spans_capped").

    Run report keys
    ---------------
    "termination" : str
        LAYER_BUDGET_REACHED, THICKNESS_BUDGET_REACHED, STAGNATION_PLATEAU, STAGNATION_OSCILLATION, STAGNATION_DIVERGENCE, MAX_ITERATIONS_REACHED, MERIT_TARGET_REACHED or USER_ABORT.
    "final_mf" : float
        Merit of the returned stack: the best design the run held (each needle cycle's start and insertion, the design after clean-up and after inflation, and the design after the closing refinement, which wins ties and is returned when no other fits the layer and thickness budgets), each taken as returned: its neighbouring films of one material merged and every layer brought inside [clamp_min_nm, clamp_max_nm], or removed, by the final clamping pass under thin_layer_policy, and scored so.
    "final_layer_count" : int
        Layers (spans) of the returned stack; a graded layer counts once.
    "final_total_thickness_nm" : float
        Sum of the returned stack's film-row thicknesses, nm.
    "stagnation_detail" : str or None
        The stagnation detector's summary on a STAGNATION_ stop.
    "phases" : list of dict
        One phase dictionary per recorded macro-cycle, in order.
    "clamp_report" : dict, only when something was removed or capped
        What the closing steps removed or capped on the way to the returned stack.
    "stack" : DesignStack
        A new object holding the returned stack. "termination" and "phases" describe the run as it went.

    Phase dictionary (also the callback's second argument, a fresh copy)
        "macro_cycle" (int, from 1), "mf_after_needle" (float), "mf_after_cleanup" and "mf_after_inflate" (float, or None when the step did not run), "mf_end" (float), "layer_count" (int, spans), "total_thickness_nm" (float, nm), "needle_results" (list), "cleanup" and "inflate" (dict or None), "clamp_report" (dict, only when something was removed or capped).
    Needle result: "cycle" (int), "merit_before", "merit_after" (float), "best_p" (float or None: the most negative needle-function value), "predicted_improvement" (float or None), "layer_count" (int, film rows), "insertion": None or {"film_idx" (int, host film row from 0), "depth_into_layer_nm" (float, nm), "material" (str, the seed's)}.
    Clean-up: "merit_before", "merit_after" (float), "layers_before", "layers_after" (int, film rows), "layers_removed_thin", "layers_merged" (int).
    Inflation: "merit_before", "merit_after" (float), "total_thickness_before", "total_thickness_after" (float, nm), "layer_count" (int, film rows), "addon_qwot" (float), "reference_wavelength" (float, nm).
    Clamp report: "spans_removed" (list of str, "<material> (<thickness> nm)"), "spans_capped" (int), "rows_removed" (int).

    The callback is called as callback(macro_cycle, phase_dict) on the calling thread with the interpreter lock held; its return value is ignored. An exception it raises (a non-callable included) ends the run with USER_ABORT after the closing steps and is then emitted as a RuntimeWarning carrying the exception's type, text and traceback; a KeyboardInterrupt or SystemExit raised in it ends the run and is raised again. Ctrl-C during the run raises KeyboardInterrupt within about 0.1 s.

    Raises
    ------
    TypeError
        A wrong type or array layout (films, gradients, seeds included).
    KeyError
        A film mapping without a required key.
    ValueError
        A seed tuple not of length 3, seeds none of whose hosts names a film, a non-finite wavelength or wavelengths that step down (a repeated wavelength passes), an angle outside [-90, 90] deg, a target or colour target at an angle not in angles_deg, a target none of whose wavelengths lies on the grid, a colour target whose integral cannot be formed on the grid, and every error of the assembly, the fold, the settings and the run (no warning is emitted then).
    KeyboardInterrupt
        Ctrl-C during the run, or raised in the callback (as is SystemExit).

    Notes
    -----
    Limits of the needle method as built, measured on classic problems:

    - No needle enters where the needle function is positive at every depth. One L film refined to its single-layer optimum (90.38 nm on a 420-680 nm antireflection problem) admits no needle: the run stalls and ends as "STAGNATION_DIVERGENCE" after five equal cycles. Starts of a few hundred nm, or of two films, escape.
    - Needles are inserted inside films, never on the boundaries between films.
    - A minimum film thickness (clamp_min_nm) above about 2 nm stalls the cycles. The policy that holds thin films at the floor, thin_layer_policy="clamp_up_always", is refused unless needles_per_cycle=0.
    - The defaults suit the visible: infrared problems need a larger clamp_max_nm (1000 nm by default) and larger budgets (max_total_thickness_nm, max_film_layers, max_macro_cycles).
    - A small layer budget (max_film_layers) stops the run at the first insertion that reaches it: on a 420-680 nm antireflection problem budgets of 4, 6 and 8 films end at merits 146, 44 and 7.3 with 3, 5 and 7 films, where least squares from random starts over 4, 6 and 8 films reach 1.1, 0.57 and 9.9.
    - Inflation (enable_inflate=True, off by default) helps hard problems with one film inflated per macro-cycle (inflate_max_layers=1): it took an edge filter from merit 688 to 0.00032 and a beamsplitter from 14,080 to 0.00024. With every film inflated (inflate_max_layers=None, the default) the edge filter ends worse than without inflation, at 962, and the beamsplitter at 0.45.
    """

def assemble_design(ambient_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], ambient_name: str, substrate_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], substrate_name: str, films: Sequence[orvenna.types.Film], groups: dict[str, orvenna._orvenna._structure.Group], seeds: Sequence[tuple[str, str, Sequence[complex] | numpy.typing.NDArray[numpy.complex128]]], wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[DesignStack, dict[str, LayerSpec]]:
    """
    The design stack run_design would start from, and the contrast map: host material name -> the seed LayerSpec its films receive.

    Parameters
    ----------
    ambient_nk, substrate_nk : sequence of complex
        n + ik of the ambient and the substrate, one value per wavelength (a list, tuple or array; not a str), finite. An absorbing ambient is made transparent.
    ambient_name, substrate_name : str
        Their material names.
    films : sequence of mappings
        The films, ambient side first, each with the keys "name" (str, unique; the film's material), "nk" (complex128 array, shape (n_wavs,)), "d_nm" (float, thickness in nm), "coherent" (bool), "roughness" (float, nm), "rough_type" (int), "inhomogen" (bool), "inh_delta" (float), "interface" (bool), "interface_thickness" (float, nm), "optimize" (bool), "needle" (bool) and optionally "gradient": None or {"material_a" (str, the film's own name), "material_b" (str), "nk_b" (sequence of (n, k) tuples, one per wavelength), "mode", "sublayers" (int or None), "ema"}. Every n + ik must be finite.
    groups : dict of str to Group
        Groups by film name, copied.
    seeds : sequence of (host, material, nk) tuples
        Needle seeds: needles into films named host are layers of material with n + ik nk (one value per wavelength); the last seed of a host wins.
    wavelengths : float64 array, shape (n_wavs,)
        The grid in nm, C-contiguous.

    Returns
    -------
    tuple of DesignStack and dict of str to LayerSpec
        The new stack, and per host a seed LayerSpec (thickness 0.0, optimize and needle set). The assembly's warnings are emitted labelled "assemble_design".

    Raises
    ------
    TypeError
        A wrong type or array layout.
    KeyError
        A film mapping without a required key.
    ValueError
        A seed tuple not of length 3, a seed or film whose length differs from the grid, and the assembly's other errors.
    """

class LayerSpec:
    """
    LayerSpec(material, nk, thickness, coherent=True, rough_type=0, rough_val=0.0, optimize=True, needle=True)

    One row of a design stack: a material name, its n + ik on the simulation grid, a thickness in nm and the row's flags. Immutable.

    Parameters
    ----------
    material : str
        Material name.
    nk : complex128 array, shape (n_wavs,)
        n + ik on the grid, one finite value per wavelength, at least one; C-contiguous and aligned; copied.
    thickness : float
        Thickness in nm, finite and >= 0.
    coherent : bool
        Solve the row coherently.
    rough_type : int
        Roughness law code (signed 32-bit, not validated here).
    rough_val : float
        Roughness in nm, read with rough_type.
    optimize : bool
        The thickness takes part in refinement.
    needle : bool
        The row may host needles.

    LayerSpec(**d) rebuilds a row from a layer dictionary d of DesignStack.films().

    Raises
    ------
    TypeError
        A wrong type, or an nk of another dtype, dimension or layout.
    OverflowError
        A rough_type beyond 32 bits.
    ValueError
        An empty nk, a negative or non-finite thickness, or an nk value with a NaN or infinite part (naming its point).
    """

    def __init__(self, material: str, nk: numpy.typing.NDArray[numpy.complex128], thickness: float, coherent: bool = True, rough_type: int = 0, rough_val: float = 0.0, optimize: bool = True, needle: bool = True) -> None: ...

    @property
    def material(self) -> str:
        """Material name."""

    @property
    def thickness(self) -> float:
        """Thickness in nm."""

    @property
    def nk(self) -> numpy.typing.NDArray[numpy.complex128]:
        """
        n + ik on the grid: a new complex128 array of shape (n_wavs,) on every access.
        """

    @property
    def coherent(self) -> bool:
        """Whether the row is solved coherently."""

    @property
    def rough_type(self) -> int:
        """Roughness law code."""

    @property
    def rough_val(self) -> float:
        """Roughness in nm."""

    @property
    def optimize(self) -> bool:
        """Whether the thickness takes part in refinement."""

    @property
    def needle(self) -> bool:
        """Whether the row may host needles."""

    def __repr__(self) -> str:
        """
        LayerSpec(material="name", d=<thickness, 3 decimals>nm, optimize=true|false, needle=true|false).
        """

class DesignStack:
    """
    DesignStack(ambient, substrate, films)

    A fixed ambient, films (film 0 next to the ambient) and a fixed substrate, all LayerSpec rows on one grid, with the span partition of the films. Changed in place by its editing methods and by SmatrixContext refinements.

    Parameters
    ----------
    ambient, substrate : LayerSpec
        The half-spaces; every row must have as many nk values as the ambient.
    films : list or tuple of LayerSpec
        The films, ambient side first; may be empty. Each becomes a span of its own.

    An absorbing ambient is made transparent (imaginary parts set to 0) with one Python warning labelled "DesignStack". The rows are copied.

    Raises
    ------
    TypeError
        A row that is not a LayerSpec, or films not a list or tuple.
    ValueError
        A substrate or film whose nk length differs from the ambient's.
    """

    def __init__(self, ambient: LayerSpec, substrate: LayerSpec, films: Sequence[LayerSpec]) -> None: ...

    def film_count(self) -> int:
        """Number of films (ambient and substrate excluded)."""

    def total_thickness(self) -> float:
        """Sum of the film thicknesses, nm."""

    def films(self) -> list[orvenna.types.DesignFilm]:
        """
        One layer dictionary per film, film 0 first.

        Each dictionary has the keys of LayerSpec's parameters, in this order: "material" (str), "thickness" (float, nm), "nk" (new complex128 array, shape (n_wavs,)), "coherent" (bool), "rough_type" (int), "rough_val" (float, nm), "optimize" (bool), "needle" (bool).
        """

    def to_dict(self) -> dict[str, Any]:
        """
        The stack as {"ambient", "substrate", "films", "num_wavs"}.

        "ambient" and "substrate" are layer dictionaries (see films()), "films" the list films() returns and "num_wavs" the grid size (int).
        """

    def set_thickness(self, film_idx: int, thickness: float) -> None:
        """
        Sets one film's thickness (nm).

        film_idx counts films from 0 (next to the ambient). The thickness must be finite and >= 0, as for a LayerSpec.

        Raises
        ------
        OverflowError
            A negative film_idx.
        ValueError
            film_idx not below film_count(), or a negative or non-finite thickness.
        """

    def insert_needle_seed(self, film_idx: int, depth_into_layer_nm: float, seed: LayerSpec) -> None:
        """
        Splits a film at the depth and inserts the seed row between its two parts.

        The host keeps depth_into_layer_nm (nm), the seed follows with its own thickness and flags, then the rest of the host (host thickness - depth). The film count grows by two; the depth is not validated.

        Raises
        ------
        TypeError
            seed not a LayerSpec.
        OverflowError
            A negative film_idx.
        ValueError
            film_idx out of range, or a host in a multi-row (graded or sub-layered) span.
        """

    def merge_adjacent(self) -> int:
        """
        Joins runs of consecutive films of one material and equal n + ik; returns the number of rows removed.

        Each run becomes its first film with the summed thickness.
        """

    def remove_film(self, film_idx: int) -> LayerSpec:
        """
        Removes a film and returns it.

        Raises
        ------
        OverflowError
            A negative film_idx.
        ValueError
            film_idx not below film_count().
        """

    def clamp_all(self, min_nm: float, max_nm: float) -> tuple[int, int]:
        """
        Removes spans thinner than min_nm and caps spans thicker than max_nm; returns (rows_removed, spans_capped).

        Bounds in nm. A multi-row span above max_nm is scaled down when its rows may be rescaled.

        Raises
        ------
        ValueError
            Unless 0 <= min_nm < max_nm; or a multi-row span above max_nm that may not be rescaled (nothing is changed then).
        """

    def __repr__(self) -> str:
        """
        DesignStack(films=<film count>, total=<total thickness, 2 decimals>nm).
        """

    @staticmethod
    def from_design(ambient: LayerSpec, substrate: LayerSpec, films: Sequence[orvenna._orvenna._structure.Layer], nk: dict[str, numpy.typing.NDArray[numpy.complex128]], groups: dict[str, orvenna._orvenna._structure.Group], wavelengths: numpy.typing.NDArray[numpy.float64], background: Sequence[str] | None = None) -> DesignStack:
        """
        Expands design layers (by material name) with their groups into a stack; graded films keep their profile when optimised or named in background, and are made homogeneous otherwise.

        Parameters
        ----------
        ambient, substrate : LayerSpec
            Boundary rows, one nk value per wavelength.
        films : sequence of Layer
            The design films, ambient side first.
        nk : dict of str to complex128 array, shape (n_wavs,)
            n + ik per material name, finite.
        groups : dict of str to Group
            Groups per material name.
        wavelengths : float64 array, shape (n_wavs,)
            The grid in nm.
        background : sequence of str or None
            Materials whose films are pinned (optimize and needle cleared) and keep their profile.

        Each graded film made homogeneous, and an absorbing ambient, gives one Python warning (no label).

        Raises
        ------
        TypeError
            A wrong type (a str as background included).
        ValueError
            An n + ik value with a NaN or infinite part; the expansion's messages, e.g. a boundary row whose length differs from the grid.
        """

    @staticmethod
    def design_from_config(request_json: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[DesignStack, dict[str, LayerSpec]]:
        """
        Builds a stack from a JSON design request (structure rows, material library, contrast table and film flags) on the grid; returns it with the contrast map, host material code -> seed LayerSpec.

        wavelengths is the float64 grid in nm. Each seed LayerSpec is named "<host>_seed", carries the contrast material's n + ik, thickness 0 and the optimize and needle flags set. Warnings are labelled "design_from_config".

        Raises
        ------
        TypeError
            A wrong type.
        ValueError
            An unreadable request ("design_from_config: invalid request: ...") or a construction error.
        """

class SmatrixContext:
    """
    SmatrixContext(spec, angles_deg, wavelengths, clamp_min=2.0, clamp_max=1000.0, lm=None, thin_layer_policy="remove")

    The pipeline's numeric machinery, usable on any DesignStack: simulates a stack on a fixed grid of angles (degrees) and wavelengths (nm), scores it against a merit definition, and refines its optimisable thicknesses in place within [clamp_min, clamp_max].

    Parameters
    ----------
    spec : MeritSpec
        The merit definition, copied (later changes are not seen).
    angles_deg : float64 array, shape (n_angles,)
        Angles of incidence in degrees, C-contiguous, non-empty, within [-90, 90].
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm, C-contiguous, non-empty, finite and in ascending order; a stack must have one nk value per wavelength.
    clamp_min, clamp_max : float
        Thickness bounds of the refinement in nm, 0 <= clamp_min < clamp_max.
    lm : LmConfig or None
        Least-squares settings; None for LmConfig().
    thin_layer_policy : str
        What clamping after a refinement does with a span thinner than clamp_min: "remove" and "clamp_up_final" remove it, "clamp_up_always" raises it to clamp_min.

    Raises
    ------
    TypeError
        A wrong type, or an array not one-dimensional, float64 and C-contiguous.
    ValueError
        An empty grid, bounds outside 0 <= clamp_min < clamp_max, an unknown policy, a non-finite wavelength or wavelengths that step down (a repeated wavelength passes), an angle outside [-90, 90] deg, a target or colour target at an angle not in angles_deg, a target none of whose wavelengths lies on the grid, a colour target whose integral cannot be formed on the grid.

    Warns
    -----
    UserWarning
        "SmatrixContext: warning: ..." for each target with some of its wavelengths outside the grid (those points are scored against the simulated value at the nearer end of the grid), each colour target whose tables or wavelength_range reach beyond the grid (those wavelengths drop out of its integral while its white keeps them, so even a flat spectrum scores as coloured).
    """

    def __init__(self, spec: MeritSpec, angles_deg: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], clamp_min: float = 2.0, clamp_max: float = 1000.0, lm: LmConfig | None = None, thin_layer_policy: str = "remove") -> None: ...

    def simulate(self, stack: DesignStack) -> SimCurves:
        """
        The stack's Rs, Rp, Ru, Ts, Tp, Tu on every angle and wavelength (angle-major rows).

        Returns a new SimCurves on the context's grid (rows of n_angles * n_wavs values) with the stack's total thickness (nm) and boundary indices. The stack is only read; runs without the interpreter lock.

        Raises
        ------
        TypeError
            stack not a DesignStack.
        ValueError
            The simulation's messages.
        """

    def evaluate_merit(self, stack: DesignStack) -> float:
        """
        Sum of squared residuals over the key groups; 1e6 for each group whose curve the simulation does not provide.

        The stack is only read; runs without the interpreter lock.

        Raises
        ------
        TypeError
            stack not a DesignStack.
        ValueError
            The simulation's messages.
        """

    def optimize_thicknesses(self, stack: DesignStack) -> float:
        """
        Refines the stack's optimisable thicknesses in place, clamps it under the thin-layer policy and returns its merit.

        The free parameters are the optimize-flagged films, bounded by [clamp_min, clamp_max] nm; with none the stack is only evaluated. Runs without the interpreter lock.

        Raises
        ------
        TypeError
            stack not a DesignStack.
        ValueError
            The refinement's messages (the stack keeps what was already changed).
        RuntimeError
            The context or the stack in use by another call.
        KeyboardInterrupt
            Ctrl-C during the refinement, answered within about 0.1 s; the stack is left unchanged. _thread.interrupt_main() is answered only once the refinement has finished, with its result already in the stack.
        """

    def optimize_thicknesses_report(self, stack: DesignStack) -> tuple[float, orvenna.types.RefinementReport | None]:
        """
        As optimize_thicknesses, with the least-squares report ("iterations", "evals", "cost", "termination", "gain_ratio", "analytic_jacobians", "backend"), or None when no thickness was free. Zero analytic Jacobians means the run was differenced throughout, by configuration (jacobian="fd") or because the merit has rows the analytic chain cannot express (colour and phase demands).

        Report keys
        -----------
        "iterations" : int
            Iterations of the least-squares run.
        "evals" : int
            Residual evaluations, Jacobian probes included.
        "cost" : float
            Sum of squared residuals at the optimum.
        "termination" : str
            "Gradient", "Step", "Cost", "MaxIterations" or "Stalled". "Cost": an accepted step and its model both reduced the cost by less than ftol (relative). The builtin backend reports such a stop as "Stalled" where the cost still slopes (a free thickness x with |dS/dx| max(x, 1 nm) / S above 1000 sqrt(ftol)): there the damping, not an optimum, made the step small, as with a lone colour row.
        "gain_ratio" : float
            Gain ratio of the last accepted step; NaN when none was accepted.
        "analytic_jacobians" : int
            Jacobians taken from the analytic chain.
        "backend" : str
            "builtin" or "trf".
        """

class LmConfig:
    """
    LmConfig(max_iterations=200, max_evals=100000, ftol=1e-12, xtol=1e-12, gtol=1e-10, lambda_init=1e-3, lambda_up=5.0, lambda_down=3.0, damping="gain_ratio", gtol_scale_invariant=True, jacobian="analytic", optimizer="builtin")

    Settings of the bounded least-squares refinement of film thicknesses.

    Parameters
    ----------
    max_iterations : int
        Iteration budget of one refinement (> 0).
    max_evals : int
        Budget of residual evaluations (> 0).
    ftol, xtol, gtol : float
        Tolerances of the cost-reduction, step-size and gradient tests (finite, > 0).
    lambda_init : float
        Initial damping parameter (finite, > 0).
    lambda_up : float
        Damping increase; also drives the retry after a failed step (finite, > 0).
    lambda_down : float
        Damping decrease, fixed ladder only (finite, > 0).
    damping : str
        "gain_ratio" (damping follows the gain ratio) or "fixed" (fixed ladder).
    gtol_scale_invariant : bool
        Make the gradient test scale-invariant.
    jacobian : str
        "analytic" or "fd" (central differences, one-sided at a bound).
    optimizer : str
        A backend of available_optimizers(): "builtin" (bounded Levenberg-Marquardt) or "trf" (trust-region reflective; ignores damping and the lambda settings).

    Immutable; no attributes besides repr().

    Raises
    ------
    TypeError
        A wrong type (a float or str for a count, a non-bool flag).
    OverflowError
        A negative count, or one beyond 64 bits.
    ValueError
        A value outside the ranges above, an unknown text, or a recognised backend this build does not provide.
    """

    def __init__(self, max_iterations: int = 200, max_evals: int = 100000, ftol: float = 1e-12, xtol: float = 1e-12, gtol: float = 1e-10, lambda_init: float = 1e-3, lambda_up: float = 5.0, lambda_down: float = 3.0, damping: str = "gain_ratio", gtol_scale_invariant: bool = True, jacobian: str = "analytic", optimizer: str = "builtin") -> None: ...

    def __repr__(self) -> str:
        """
        LmConfig(max_iterations=..., ftol=..., damping=..., jacobian=..., optimizer="...").
        """

def available_optimizers() -> list[str]:
    """
    The least-squares backends `LmConfig(optimizer=...)` accepts, in code order.

    A new list of str: "builtin", "trf".
    """

class PipelineConfig:
    """
    PipelineConfig(max_film_layers=40, max_total_thickness_nm=5000.0, max_macro_cycles=50, merit_target=0.0, clamp_min_nm=2.0, clamp_max_nm=1000.0, needles_per_cycle=3, enable_cleanup=True, cleanup_min_nm=None, cleanup_max_removals=None, enable_inflate=False, inflate_addon_qwot=2.0, inflate_reference_wl=550.0, inflate_max_layers=None, stagnation_window=5, stagnation_gradient_tol=1e-4, stagnation_oscillation_ratio=0.75, stagnation_divergence_count=3, thin_layer_policy="remove")

    Settings of the needle-synthesis macro-loop.

    Parameters
    ----------
    max_film_layers : int
        Layer budget: the run stops when the stack has this many layers (spans).
    max_total_thickness_nm : float
        Thickness budget in nm: the run stops when the films' total reaches it; inf for none, NaN refused.
    max_macro_cycles : int
        Number of macro-cycles.
    merit_target : float
        When positive, the run stops once the merit is at or below it.
    clamp_min_nm, clamp_max_nm : float
        Thickness bounds of refinement and clamping in nm (0 <= clamp_min_nm < clamp_max_nm).
    needles_per_cycle : int
        Needles inserted per macro-cycle (replaces NeedleCycleConfig.max_needles in a run).
    enable_cleanup : bool
        Run the clean-up (and a clamp) in every macro-cycle.
    cleanup_min_nm : float or None
        Films thinner than this (nm) are clean-up candidates; None means clamp_min_nm.
    cleanup_max_removals : int or None
        Limit on films one clean-up removes; None for no limit.
    enable_inflate : bool
        Run the inflation (and a clamp) in every macro-cycle.
    inflate_addon_qwot : float
        Quarter-wave optical thicknesses the inflation adds.
    inflate_reference_wl : float
        Reference wavelength of the quarter-wave in nm.
    inflate_max_layers : int or None
        Limit on the films inflated in one pass; None for no limit.
    stagnation_window : int
        Merit samples the stagnation test looks at (>= 2).
    stagnation_gradient_tol : float
        Plateau threshold of the stagnation test.
    stagnation_oscillation_ratio : float
        Oscillation threshold of the stagnation test.
    stagnation_divergence_count : int
        Consecutive merit rises that count as divergence.
    thin_layer_policy : str
        What clamping does with a span thinner than clamp_min_nm. "remove" removes it. "clamp_up_final" removes it too in every clamping inside the run, the closing refinement's included, and raises it to clamp_min_nm only in the final pass, which finds no thin span left unless that refinement had no film to optimise: a film the run leaves below the floor is removed, as with "remove". "clamp_up_always" (needs needles_per_cycle=0) raises it to clamp_min_nm in the clamping passes; the refinements of run_design also take clamp_min_nm as their lower bound and raise such spans, while those of NeedlePipeline.run keep the lower bound 0 and remove them.

    Only thin_layer_policy and NaN thickness bounds and budget are checked here; the rest when a pipeline is built from the settings (NeedlePipeline, run_design), with ValueError.

    Raises
    ------
    TypeError
        A wrong type.
    OverflowError
        A negative count, or one beyond 64 bits.
    ValueError
        An unknown thin_layer_policy, or NaN for max_total_thickness_nm, clamp_min_nm, clamp_max_nm or cleanup_min_nm.
    """

    def __init__(self, max_film_layers: int = 40, max_total_thickness_nm: float = 5000.0, max_macro_cycles: int = 50, merit_target: float = 0.0, clamp_min_nm: float = 2.0, clamp_max_nm: float = 1000.0, needles_per_cycle: int = 3, enable_cleanup: bool = True, cleanup_min_nm: float | None = None, cleanup_max_removals: int | None = None, enable_inflate: bool = False, inflate_addon_qwot: float = 2.0, inflate_reference_wl: float = 550.0, inflate_max_layers: int | None = None, stagnation_window: int = 5, stagnation_gradient_tol: float = 1e-4, stagnation_oscillation_ratio: float = 0.75, stagnation_divergence_count: int = 3, thin_layer_policy: str = "remove") -> None: ...

    def __repr__(self) -> str:
        """
        PipelineConfig(cycles=..., needles_per_cycle=..., cleanup=..., inflate=..., policy=...).
        """

class NeedleCycleConfig:
    """
    NeedleCycleConfig(max_needles=10, convergence_threshold=1e-4, needle_seed_thickness_nm=5.0, scan_step_nm=2.0, refold_per_cycle=True)

    Settings of the needle-insertion loop.

    Parameters
    ----------
    max_needles : int
        Needles per call of the needle loop; a pipeline run replaces it with PipelineConfig.needles_per_cycle.
    convergence_threshold : float
        The loop stops when the best needle's predicted merit improvement falls below it.
    needle_seed_thickness_nm : float
        Thickness of an inserted needle in nm (finite, > 0).
    scan_step_nm : float
        Spacing of the candidate insertion depths inside a host film in nm (finite, > 0).
    refold_per_cycle : bool
        Re-fold the merit targets into needle inputs at every cycle.

    Raises
    ------
    TypeError
        A wrong type.
    OverflowError
        A negative max_needles, or one beyond 64 bits.
    ValueError
        scan_step_nm or needle_seed_thickness_nm not finite and > 0.
    """

    def __init__(self, max_needles: int = 10, convergence_threshold: float = 1e-4, needle_seed_thickness_nm: float = 5.0, scan_step_nm: float = 2.0, refold_per_cycle: bool = True) -> None: ...

    def __repr__(self) -> str:
        """
        NeedleCycleConfig(max_needles=..., seed=...nm, step=...nm, refold=...).
        """

class NeedlePipeline:
    """
    NeedlePipeline(stack, spec, angles_deg, wavelengths, contrast, pipeline_config=None, needle_config=None, lm=None)

    The needle synthesis on its own copy of `stack`: `contrast` maps a host material name to the LayerSpec whose material and n + ik a needle inserts into films of that material. run() may be called repeatedly; each run continues from the stack the previous one returned. Its refinements remove spans thinner than clamp_min_nm and keep 0 as their lower bound whatever thin_layer_policy says (run_design's follow the policy); see PipelineConfig.

    Parameters
    ----------
    stack : DesignStack
        The start design, copied.
    spec : MeritSpec
        The merit definition, copied.
    angles_deg : float64 array, shape (n_angles,)
        Angles of incidence in degrees, C-contiguous, non-empty, within [-90, 90].
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm, C-contiguous, finite and in ascending order, as many as the stack's grid.
    contrast : dict of str to LayerSpec
        Needle seed per host material; only the seed's material and nk (one value per wavelength) are used.
    pipeline_config, needle_config, lm : PipelineConfig, NeedleCycleConfig, LmConfig or None
        Settings; None for the defaults.

    Raises
    ------
    TypeError
        A wrong type or array layout.
    ValueError
        An empty grid, a grid that does not match the stack or a seed, a non-finite wavelength or wavelengths that step down (a repeated wavelength passes), an angle outside [-90, 90] deg, a target or colour target at an angle not in angles_deg, a target none of whose wavelengths lies on the grid, a colour target whose integral cannot be formed on the grid, or settings the pipeline refuses (see PipelineConfig).

    Warns
    -----
    UserWarning
        "NeedlePipeline: warning: ..." for each target with some of its wavelengths outside the grid (those points are scored against the simulated value at the nearer end of the grid), each colour target whose tables or wavelength_range reach beyond the grid (those wavelengths drop out of its integral while its white keeps them, so even a flat spectrum scores as coloured) and each start film above clamp_max_nm.
    """

    def __init__(self, stack: DesignStack, spec: MeritSpec, angles_deg: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], contrast: dict[str, LayerSpec], pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, lm: LmConfig | None = None) -> None: ...

    def run(self, callback: Callable[[int, orvenna.types.Phase], object] | None = None) -> orvenna.types.RunReport:
        """
        Runs the macro-loop to a termination reason and returns the run report. callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends the run with "USER_ABORT" and becomes a RuntimeWarning.

        Runs without the interpreter lock (re-taken for each callback). The macro-cycles of each run count from 1.

        Run report keys
        ---------------
        "termination" : str
            LAYER_BUDGET_REACHED, THICKNESS_BUDGET_REACHED, STAGNATION_PLATEAU, STAGNATION_OSCILLATION, STAGNATION_DIVERGENCE, MAX_ITERATIONS_REACHED, MERIT_TARGET_REACHED or USER_ABORT.
        "final_mf" : float
            Merit of the returned stack: the best design the run held (each needle cycle's start and insertion, the design after clean-up and after inflation, and the design after the closing refinement, which wins ties and is returned when no other fits the layer and thickness budgets), each taken as returned: its neighbouring films of one material merged and every layer brought inside [clamp_min_nm, clamp_max_nm], or removed, by the final clamping pass under thin_layer_policy, and scored so.
        "final_layer_count" : int
            Layers (spans) of the returned stack; a graded layer counts once.
        "final_total_thickness_nm" : float
            Sum of the returned stack's film-row thicknesses, nm.
        "stagnation_detail" : str or None
            The stagnation detector's summary on a STAGNATION_ stop.
        "phases" : list of dict
            One phase dictionary per recorded macro-cycle, in order.
        "clamp_report" : dict, only when something was removed or capped
            What the closing steps removed or capped on the way to the returned stack.
        "stack" : DesignStack
            A new object holding the returned stack. "termination" and "phases" describe the run as it went.

        Phase dictionary (also the callback's second argument, a fresh copy)
            "macro_cycle" (int, from 1), "mf_after_needle" (float), "mf_after_cleanup" and "mf_after_inflate" (float, or None when the step did not run), "mf_end" (float), "layer_count" (int, spans), "total_thickness_nm" (float, nm), "needle_results" (list), "cleanup" and "inflate" (dict or None), "clamp_report" (dict, only when something was removed or capped).
        Needle result: "cycle" (int), "merit_before", "merit_after" (float), "best_p" (float or None: the most negative needle-function value), "predicted_improvement" (float or None), "layer_count" (int, film rows), "insertion": None or {"film_idx" (int, host film row from 0), "depth_into_layer_nm" (float, nm), "material" (str, the seed's)}.
        Clean-up: "merit_before", "merit_after" (float), "layers_before", "layers_after" (int, film rows), "layers_removed_thin", "layers_merged" (int).
        Inflation: "merit_before", "merit_after" (float), "total_thickness_before", "total_thickness_after" (float, nm), "layer_count" (int, film rows), "addon_qwot" (float), "reference_wavelength" (float, nm).
        Clamp report: "spans_removed" (list of str, "<material> (<thickness> nm)"), "spans_capped" (int), "rows_removed" (int).

        The callback is called as callback(macro_cycle, phase_dict) on the calling thread with the interpreter lock held; its return value is ignored. An exception it raises (a non-callable included) ends the run with USER_ABORT after the closing steps and is then emitted as a RuntimeWarning carrying the exception's type, text and traceback; a KeyboardInterrupt or SystemExit raised in it ends the run and is raised again. Ctrl-C during the run raises KeyboardInterrupt within about 0.1 s.

        Raises
        ------
        ValueError
            A step of the loop failed (the pipeline's stack keeps the changes made before).
        RuntimeError
            The pipeline in use by another call.
        KeyboardInterrupt
            Ctrl-C during the run, or raised in the callback (as is SystemExit); the pipeline's stack is left as it was before the run.
        """

    def __repr__(self) -> str:
        """
        NeedlePipeline(DesignStack(films=<film count>, total=<total thickness>nm)).
        """

class Solver:
    """
    Solver(wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, roughness_types=None, roughness_values=None, coherence_mode=0, angles_in_radians=False)

    A multilayer stack fixed on a grid of wavelengths and angles of incidence.

    The stack is validated and copied once; `solve` then computes any observable
    at every (angle, wavelength) point. Row 0 is the ambient and row
    n_layers - 1 the substrate, both half-spaces. The object never changes, so
    its methods may run concurrently from several threads.

    Parameters
    ----------
    wavelengths : numpy.ndarray of float64, shape (n_wavs,)
        Wavelength grid in nm, at least one value, in any order.
    angles : numpy.ndarray of float64, shape (n_angles,)
        Angles of incidence in the ambient, in degrees (radians with
        `angles_in_radians`), at least one.
    indices : numpy.ndarray of complex128
        n + ik of every row, in one of two layouts: shape (n_layers,), one index
        per row used at every wavelength; or shape (n_layers * n_wavs,),
        layer-major (all wavelengths of row 0, then of row 1, ...), which is a
        C-ordered (n_layers, n_wavs) array flattened with `ravel()`. A length of
        n_layers is read per row first, so with one wavelength both agree.
    n_layers : int
        Number of rows, ambient and substrate included; at least 2.
    thicknesses : numpy.ndarray of float64, shape (n_layers,), optional
        Thickness of every row in nm (the half-spaces' are not used); zeros
        when omitted.
    incoherent_flags : numpy.ndarray of int32, shape (n_layers,), optional
        Non-zero marks a row across which light adds as intensities: the stack
        splits into coherent blocks there. A flag of exactly 1 also applies the
        row's single-pass absorption (the only use of its thickness); another
        non-zero value only splits. Zeros (all coherent) when omitted.
    roughness_types : numpy.ndarray of int32, shape (n_layers,), optional
        Roughness law of the interface on the front side of every row: 1
        linear, 2 step, 3 exponential, 4 error function (see `w_function`), 5
        Nevot-Croce factors; 0 and every other value smooth. Zeros when
        omitted.
    roughness_values : numpy.ndarray of float64, shape (n_layers,), optional
        r.m.s. roughness of those interfaces in nm; zeros when omitted.
    coherence_mode : int
        0 (front_block) and 1 (coherency_matrix) split the stack at incoherent
        rows and cascade the blocks as intensities; they differ only in the s/p
        cross terms (Delta, DOP, S2, S3, Retardance): 0 takes the reflection
        cross term of the first block, 1 cascades the cross terms through every
        block. 2 (fully_coherent) ignores the flags and solves the whole stack
        as one coherent block.
    angles_in_radians : bool
        The angles are in radians when True.

    Raises
    ------
    ValueError
        An empty grid, an `indices` length that fits neither layout, fewer than
        2 rows, a per-row array whose length is not n_layers, or a
        coherence_mode other than 0, 1 and 2.
    TypeError
        An argument of the wrong type, an array of another dtype (nothing is
        cast) or number of dimensions, or an array that is not C-contiguous.
    OverflowError
        A negative n_layers, or an integer beyond its width.
    """

    def __init__(self, wavelengths: numpy.typing.NDArray[numpy.float64], angles: numpy.typing.NDArray[numpy.float64], indices: numpy.typing.NDArray[numpy.complex128], n_layers: int, thicknesses: numpy.typing.NDArray[numpy.float64] | None = None, incoherent_flags: numpy.typing.NDArray[numpy.int32] | None = None, roughness_types: numpy.typing.NDArray[numpy.int32] | None = None, roughness_values: numpy.typing.NDArray[numpy.float64] | None = None, coherence_mode: int = 0, angles_in_radians: bool = False) -> None:
        """
        Validate and copy the stack; the parameters, their units and the errors are described on the class.
        """

    @property
    def n_wavs(self) -> int:
        """
        Number of wavelengths of the grid: the second axis of every solve result.
        """

    @property
    def n_angles(self) -> int:
        """Number of angles of incidence: the first axis of every solve result."""

    def solve(self, requested: int) -> orvenna.types.SolveResult:
        """
        Solve every (angle, wavelength) point for the observables of the request bitmask.

        The work runs on the worker pool without the interpreter lock.

        Parameters
        ----------
        requested : int
            Request bitmask: the masks of the `solver_*_request` functions or-ed,
            or any bits of the table below set directly.

        Returns
        -------
        dict[str, numpy.ndarray]
            One new C-contiguous array of shape (n_angles, n_wavs) per requested
            observable, float64 unless marked complex128: row i belongs to angle i,
            column j to wavelength j. Powers are
            fractions of the incident power, angles and phases radians. Amplitudes,
            their phases, the back-side amplitudes and the dispersion refer to the
            first coherent block (the ambient up to the first incoherent row; the
            whole stack in coherence mode 2). The keys, in this order, with their
            request bits (mask |= 1 << bit):

            Rs, Rp, Ts, Tp (bits 0-3)           reflectance, transmittance, s and p
            R_avg, T_avg (4, 5)                 means of the s and p values
            A_s, A_p, A_avg (6-8)               absorptance 1 - R - T
            Psi_R, Psi_T (9, 10)                ellipsometric angle atan(sqrt(Rp/Rs)),
                                                pi/2 where Rs < 1e-12 (Ts < 1e-20)
            Delta_R, Delta_T (11, 12)           ellipsometric phase in radians, in
                                                (-pi, pi]: Delta_R = arg(-rp_c /
                                                rs_c), Delta_T = arg(tp_c / ts_c);
                                                0 where Rs < 1e-12 (Ts < 1e-20)
            DOP_R, DOP_T (13, 14)               degree of polarisation, at most 1
            Diattenuation_R, Diattenuation_T    (Rp - Rs) / (Rs + Rp), T likewise
              (15, 16)
            S0_R, S1_R, S2_R, S3_R (17-20)      Stokes parameters in reflection:
                                                Rs + Rp, Rp - Rs, -2 Re(cross_R),
                                                -2 Im(cross_R)
            S0_T, S1_T, S2_T, S3_T (21-24)      in transmission: Ts + Tp, Tp - Ts,
                                                2 Re(cross_T) F, 2 Im(cross_T) F,
                                                F the substrate/ambient admittance
                                                ratio (geometric mean of s and p)
                                                that makes them fluxes like Ts, Tp
            Retardance_R, Retardance_T (35, 36) phase of cross_R, cross_T
            phi_rs, phi_rp, phi_ts, phi_tp      phases of rs .. tp in [-pi, pi]
              (25-28)
            phi_rbs, phi_rbp, phi_tbs, phi_tbp  phases of the back-side amplitudes
              (41-44)
            rs_c, rp_c, ts_c, tp_c (29-32)      complex amplitudes (complex128); rp_c
                                                takes the sign that makes it equal
                                                rs_c at normal incidence (air |
                                                glass 1.5: both -0.2, so Delta_R is
                                                pi there; one interface gives
                                                (n1 cos t2 - n2 cos t1) /
                                                (n1 cos t2 + n2 cos t1))
            rbs_c, rbp_c, tbs_c, tbp_c (45-48)  back-side amplitudes: reflection of
                                                light from the exit side, and
                                                transmission back into the ambient
                                                (complex128)
            cross_R, cross_T (33, 34)           s/p cross terms r_p conj(r_s) and
                                                t_p conj(t_s), through the blocks
                                                as `coherence_mode` says
                                                (complex128)
            GD_R_s, GDD_R_s, TOD_R_s, FOD_R_s   dispersion of the phase of rs: its
              (37)                              derivatives with respect to the
                                                angular frequency omega, unwrapped
                                                along the grid and differenced on it
                                                (below): GD in fs, GDD in fs^2, TOD
                                                in fs^3, FOD in fs^4 (zeros on a
                                                grid of one wavelength)
            GD_R_p .. FOD_R_p (38), GD_T_s ..   the same for rp, ts and tp
              FOD_T_s (39), GD_T_p .. FOD_T_p
              (40)

            A dispersion key does not bring the phase key with it; bits above 48
            select nothing, so a mask of only such bits gives an empty dict.

            GD, GDD, TOD and FOD are finite differences on the caller's grid, not
            derivatives of the stack's phase: each differences the one before over
            omega, three-point (second order) between the grid's ends and
            one-sided (first order) at them. Their accuracy depends on the grid
            step, which must resolve the phase's ripple, and the one-sided ends
            reach one value further in with each order: GD's end values converge
            only at first order, while GDD's two outer values at each end, TOD's
            three and FOD's four do not approach the true values as the step
            shrinks. Whatever the step, GDD's end value is about half the GDD one
            step in, and the next one about half its own GDD plus a quarter of the
            GDD one step further in: where the GDD changes little over the last
            steps they are off by about half and a quarter of the GDD there, where
            it changes steeply by more than the GDD itself. On a chirped mirror
            (40 pairs of 2.3 | 1.45 quarter-waves centred from 700 to 900 nm on
            glass 1.52, normal incidence, 760 to 840 nm, GDD of rs up to
            175 fs^2), GDD is off by up to 0.79 fs^2 five or more values from the
            ends of a 2 nm grid and 0.10 fs^2 on a 0.4 nm grid, but by 91 to
            104 fs^2 at the last value and 41 to 44 fs^2 at the one before it on
            both. On the same mirror from 904 nm, where the GDD swings by
            thousands of fs^2 within a nanometre, the first value is off by
            7,543 fs^2 on a 2 nm grid and 3,039 fs^2 on a 0.4 nm grid, where the
            GDD is -2,594 fs^2 (2.9 and 1.2 times the GDD). Extend the grid beyond
            the band of interest and leave those values out.

            Where the reflections between two coherent blocks have no sum (the
            back reflectance of the stack in front times the reflectance of the
            block behind reaches 1 + 1e-12: |r|^2 is no energy ratio in an
            absorbing medium, such as an absorbing ambient at oblique incidence
            or an absorbing row that splits the stack without its loss) and
            light from the ambient reaches them, that polarisation's powers at
            the point are NaN. So is every observable formed from them: the
            means, absorptances, Psi, Delta, degrees of polarisation,
            diattenuations and Stokes parameters, and in every coherence mode
            the cross terms and retardances; the front block's amplitudes, their
            phases and dispersion keep their values. A junction that no light
            reaches (behind total internal reflection, where the row carries an
            evanescent wave) has nothing to sum: a lossless stack then reflects
            everything.

        Raises
        ------
        ValueError
            "empty request mask: select at least one observable" for a mask of 0.
        TypeError
            `requested` is not an int.
        OverflowError
            `requested` is negative or beyond 64 bits.
        """

    def needle_gradient(self, needle_n_per_wav: numpy.typing.NDArray[numpy.complex128], z_grid: numpy.typing.NDArray[numpy.float64], requested: int, incoherent_flags: numpy.typing.NDArray[numpy.int32] | None = None, targets_r: numpy.typing.NDArray[numpy.float64] | None = None, weights_r: numpy.typing.NDArray[numpy.float64] | None = None, targets_t: numpy.typing.NDArray[numpy.float64] | None = None, weights_t: numpy.typing.NDArray[numpy.float64] | None = None, targets_a: numpy.typing.NDArray[numpy.float64] | None = None, weights_a: numpy.typing.NDArray[numpy.float64] | None = None, targets_phi: numpy.typing.NDArray[numpy.float64] | None = None, weights_phi: numpy.typing.NDArray[numpy.float64] | None = None, targets_tb: numpy.typing.NDArray[numpy.float64] | None = None, weights_tb: numpy.typing.NDArray[numpy.float64] | None = None, targets_rb: numpy.typing.NDArray[numpy.float64] | None = None, weights_rb: numpy.typing.NDArray[numpy.float64] | None = None, targets_ab: numpy.typing.NDArray[numpy.float64] | None = None, weights_ab: numpy.typing.NDArray[numpy.float64] | None = None, grads_r: numpy.typing.NDArray[numpy.float64] | None = None, grads_t: numpy.typing.NDArray[numpy.float64] | None = None, start_idx: int = 0, end_idx: int | None = None, channel: int = 0, calc_s: bool = True, calc_p: bool = True, host_mask: numpy.typing.NDArray[numpy.bool_] | None = None, gain_shift_phi: float = 0.0) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
        """
        Needle functions of the stack on the solver's grid and a grid of depths.

        For every (angle, wavelength) point and depth: how fast the deviation of the
        requested quantities from their targets changes when a thin needle of
        `needle_n_per_wav` starts to grow at that depth. Without `incoherent_flags`
        the solver's own flags are used. The work runs on the worker pool without
        the interpreter lock.

        Parameters
        ----------
        needle_n_per_wav : numpy.ndarray of complex128, shape (n_wavs,)
            n + ik of the needle material at each wavelength.
        z_grid : numpy.ndarray of float64, shape (n_z,)
            Needle depths in nm, absolute: from the front face of row start_idx + 1
            for the coherent quantities, from the front face of row 1 (the first
            film) for the multiblock ones. Each must be finite and lie within 1e-9 nm
            of the depth span of the films concerned.
        requested : int
            NREQ mask: the `NREQ_*` constants of the quantities to compute, or-ed.
        incoherent_flags : numpy.ndarray of int32, shape (n_layers,), optional
            Per-row incoherent flags, read by the multiblock quantities only (a flag
            of 1 is an absorbing thick row, another non-zero value only splits).
        targets_r, weights_r, targets_t, weights_t, targets_a, weights_a : numpy.ndarray of float64, optional
            Target and weight of the reflectance, transmittance and absorptance
            quantities per (angle, wavelength) point: one value for every point, or
            n_angles * n_wavs values, angle-major. An absent target is 0, an absent
            weight 1.
        targets_phi, weights_phi : numpy.ndarray of float64, optional
            The same for the phase quantity (targets in radians).
        targets_tb, weights_tb, targets_rb, weights_rb, targets_ab, weights_ab : numpy.ndarray of float64, optional
            The same for the back-side transmittance, reflectance and absorptance.
        grads_r, grads_t : numpy.ndarray of float64, optional
            Colour-merit deposits per point (the derivative of a colour merit with
            respect to the point's R or T), added into "P" and "P_T"; non-zero
            deposits need NREQ_P (NREQ_P_T) in `requested`.
        start_idx : int
            Entrance row of the coherent block whose films host the needles.
        end_idx : int or None
            Exit row of that block; None is n_layers - 1. The block must hold at
            least one film.
        channel : int
            Scattering-matrix element of the phase and dispersion quantities: 0 r,
            1 tb, 2 tf, 3 rb.
        calc_s, calc_p : bool
            Compute the s and the p branch.
        host_mask : numpy.ndarray of bool, shape (n_layers,), optional
            Rows allowed to host a needle in the multiblock quantities; the
            multiblock values of a depth whose host row it excludes are NaN.
        gain_shift_phi : float
            Subtracted from every value of the "P_PHI" keys.

        Returns
        -------
        dict[str, numpy.ndarray]
            One new float64 array of shape (n_angles * n_wavs, n_z) per key: row
            a * n_wavs + w belongs to angle a and wavelength w, column j to
            z_grid[j]. Keys are a quantity name, "_" and the branch, "s" before "p"
            (only the branches computed), in this order:

            P, P_T, P_A (NREQ_P, NREQ_P_T, NREQ_P_A)  coherent block: reflectance,
                                      transmittance, absorptance
            P_PHI (NREQ_P_PHI)        coherent block: phase of element `channel`
            Pmb, Pmb_T, Pmb_A (NREQ_P_MB, NREQ_P_MB_T, NREQ_P_MB_A)  whole stack
                                      through its incoherent cascade
            P_TB, P_RB, P_AB (NREQ_P_TB, NREQ_P_RB, NREQ_P_AB)  coherent block,
                                      back side
            Pmb_TB, Pmb_RB, Pmb_AB (NREQ_P_MB_TB, NREQ_P_MB_RB, NREQ_P_MB_AB)
                                      whole stack, back side
            dphi, dgd, dgdd, dtod, dfod (NREQ_DPHI .. NREQ_DFOD)  every order up to
                                      the highest requested, all s keys, then all p

            A P value is the needle function per nm of needle thickness:
            w (X - X*) dX/d(delta) for a power X with target X* and weight w (half
            the derivative of w (X - X*)^2), 2 w wrap(phi - X*) dphi/d(delta) for the
            phase; negative where a thin needle lowers the deviation. The "P" and
            "P_T" values include the colour deposits. "dphi" is the needle
            derivative of the phase of element `channel` in rad/nm; "dgd", "dgdd",
            "dtod" and "dfod" are its derivatives with respect to the angular
            frequency, in fs/nm, fs^2/nm, fs^3/nm and fs^4/nm. A multiblock value
            is NaN where the cascade's powers are (see `Solver.solve`).

        Raises
        ------
        ValueError
            The engine's message: an empty mask ("empty request mask"), a block
            without a film, an empty grid, needle indices not one per wavelength, a
            per-row array whose length is not n_layers, a depth outside the eligible
            span or not finite, a per-point array of another length than 1 or
            n_angles * n_wavs, a multiblock quantity without `incoherent_flags`, and
            the other checks of the needle gradient.
        TypeError
            An argument of the wrong type, dtype or number of dimensions, or an
            array that is not contiguous and aligned (C or Fortran order).
        OverflowError
            A negative integer, or one beyond its width.
        """

    def landscape(self, real_range: tuple[float, float], imag_range: tuple[float, float], points_real: int, points_imag: int, pol: int, wavelength: float | None = None, wav_index: int | None = None) -> tuple[list[float], list[float], list[float]]:
        """
        Scan `|1/r(n_eff)|^2` over an effective-index box.
        Returns `(real_vals, imag_vals, flat imag-major values)`.

        The whole stack is one coherent block at one grid wavelength, r its
        reflection amplitude at the complex invariant n_eff = x + iy; guided modes
        are poles of r, minima of the scan.

        Parameters
        ----------
        real_range, imag_range : tuple[float, float]
            (minimum, maximum) of the real and imaginary axes.
        points_real, points_imag : int
            Points per axis, 0 or at least 2; at most 2**24 points in all.
        pol : int
            0 for s polarisation, any other value p.
        wavelength : float or None
            Wavelength in nm; the nearest grid wavelength is used (ties go to the
            lower index) and everything is computed at that grid wavelength.
        wav_index : int or None
            Index of the grid wavelength to use; wins over `wavelength`. With
            neither, the grid must hold exactly one wavelength.

        Returns
        -------
        tuple[list[float], list[float], list[float]]
            real_vals, imag_vals and the points_imag * points_real values: the value
            at real_vals[ix] + 1j * imag_vals[iy] is values[iy * points_real + ix];
            1e30 where r is not finite or |r| < 1e-15.

        Raises
        ------
        ValueError
            "wav_index {} out of range." or "specify wavelength or wav_index (grid
            has {} wavelengths)." for the column choice.
            Also for an axis of one point, or too many points.
        TypeError
            A range that is not a tuple of two floats, or an argument of the wrong
            type.
        OverflowError
            A negative count.
        """

    def refine_mode(self, guess: complex, pol: int, wavelength: float | None = None, wav_index: int | None = None, step: float = 1e-3, tol: float = 1e-9, max_iter: int = 200) -> tuple[complex, float]:
        """
        Nelder-Mead refine of one eigenmode guess → `(n_eff, value)`.

        Minimises 1/|r|^2 over n_eff at one grid wavelength (see `nelder_mead`).
        Ctrl-C stops it with KeyboardInterrupt.

        Parameters
        ----------
        guess : complex
            Start effective index.
        pol : int
            0 for s polarisation, any other value p.
        wavelength : float or None
            Wavelength in nm; the nearest grid wavelength is used (ties go to the
            lower index) and everything is computed at that grid wavelength.
        wav_index : int or None
            Index of the grid wavelength to use; wins over `wavelength`. With
            neither, the grid must hold exactly one wavelength.
        step : float
            Size of the start simplex along the real axis.
        tol : float
            Stop when the perimeter of the simplex is below tol.
        max_iter : int
            Largest number of iterations; at least one is made.

        Returns
        -------
        tuple[complex, float]
            The refined n_eff and 1/|r|^2 there (1e30 when degenerate).

        Raises
        ------
        ValueError
            "wav_index {} out of range." or "specify wavelength or wav_index (grid
            has {} wavelengths)." for the column choice.
        TypeError
            An argument of the wrong type (None for step, tol or max_iter included).
        OverflowError
            A negative max_iter.
        """

    def find_eigenmodes(self, real_range: tuple[float, float], imag_range: tuple[float, float], points: tuple[int, int] = ..., median_factor: float = 0.1, refine: bool = True, pol: int = 0, wavelength: float | None = None, wav_index: int | None = None) -> list[complex]:
        """
        Scan, locate minima, optionally refine each → eigenmode list.

        The default points=(200, 200) over an imaginary range symmetric about 0
        finds no mode of a lossless guide: give an odd points_imag (see below).

        Scans the box as `landscape` does, takes the strict local minima below
        median_factor times the median (as `find_local_minima`) and refines each with
        the defaults of `refine_mode`.

        Parameters
        ----------
        real_range, imag_range : tuple[float, float]
            (minimum, maximum) of the real and imaginary axes.
        points : tuple[int, int]
            (points_real, points_imag), (200, 200) by default; each 0 or at least
            2, at most 2**28 points in all. The imaginary rows run from the minimum
            to the maximum of imag_range in equal steps, so an even points_imag over
            a range symmetric about 0 has no row on the real axis, where the modes
            of a lossless guide lie: such a scan finds no mode of it. Use an odd
            points_imag (or a range that starts at 0).
        median_factor : float
            Threshold as a fraction of the median of the scan.
        refine : bool
            Refine every minimum with Nelder-Mead.
        pol : int
            0 for s polarisation, any other value p.
        wavelength : float or None
            Wavelength in nm; the nearest grid wavelength is used (ties go to the
            lower index) and everything is computed at that grid wavelength.
        wav_index : int or None
            Index of the grid wavelength to use; wins over `wavelength`. With
            neither, the grid must hold exactly one wavelength.

        Returns
        -------
        list[complex]
            One effective index per minimum, in scan order (increasing imaginary
            row, then real column); nothing is merged or sorted.

        Raises
        ------
        ValueError
            "wav_index {} out of range." or "specify wavelength or wav_index (grid
            has {} wavelengths)." for the column choice.
            Also for a `points` tuple of another length than 2, an axis of one
            point, or too many points.
        TypeError
            `points` not a tuple, `refine` not a bool, or another argument of the
            wrong type.
        """

    def field_profile(self, n_eff: complex, pol: int, wavelength: float | None = None, wav_index: int | None = None, points_per_layer: int = 50) -> tuple[list[float], list[float], list[float], list[float], list[complex]]:
        """
        `|E(z)|` profile dict parts for one eigenmode.

        The parts come as a tuple of five lists, computed at one grid wavelength.

        Parameters
        ----------
        n_eff : complex
            The invariant n_0 sin(theta_0): a guided mode's effective index, or the
            ambient index times the sine of the angle of incidence.
        pol : int
            0 for s polarisation, any other value p.
        wavelength : float or None
            Wavelength in nm; the nearest grid wavelength is used (ties go to the
            lower index) and everything is computed at that grid wavelength.
        wav_index : int or None
            Index of the grid wavelength to use; wins over `wavelength`. With
            neither, the grid must hold exactly one wavelength.
        points_per_layer : int
            Samples per film, less one.

        Returns
        -------
        tuple[list[float], list[float], list[float], list[float], list[complex]]
            (z, field, film_top, film_bottom, film_index): z holds the sample depths
            in nm from the top of the first sampled film and field the modulus of
            the tangential electric field at them (for s the whole field |E|; for p
            |E_x| in the plane of the films, without the normal component E_z, so
            not |E|), points_per_layer + 1 samples per film with both boundaries
            (the last sample of a film and the first of the next share their
            depth); film_top and film_bottom give every sampled film's depths in nm
            and film_index its n + ik. Only films thicker than 1e-12 nm are
            sampled, never the ambient or the substrate. The field is normalised to
            a peak of 1: it is that of a wave of unit amplitude incident from the
            ambient divided by its largest sample (a field of zeros stays zeros), so
            its values are relative, not the field of unit incidence.

        Raises
        ------
        ValueError
            "wav_index {} out of range." or "specify wavelength or wav_index (grid
            has {} wavelengths)." for the column choice.
            Also for more than 2**23 samples in all.
        TypeError
            An argument of the wrong type.
        OverflowError
            A negative points_per_layer.
        """

def solver_rt_request(pol: str) -> int:
    """
    Mask of Rs/Ts ('s'), Rp/Tp ('p') or both ('u'), with R_avg and T_avg.

    Parameters
    ----------
    pol : str
        's' gives 53 (Rs, Ts, R_avg, T_avg), 'p' gives 58 (Rp, Tp, R_avg,
        T_avg), 'u' gives 63 (all six).

    Returns
    -------
    int
        The request bitmask for `Solver.solve`; masks combine with |.

    Raises
    ------
    ValueError
        "pol must be 's', 'p', or 'u'" for any other text (case matters).
    TypeError
        `pol` is not a str.
    """

def solver_ellipsometry_request(transmission: bool) -> int:
    """
    Mask of the ellipsometric observables, in reflection or in reflection and transmission.

    Parameters
    ----------
    transmission : bool
        False gives 10771 (Rs, Rp, R_avg, Psi_R, Delta_R, DOP_R); True gives
        32319 (Rs, Rp, Ts, Tp, R_avg, T_avg, Psi_R, Psi_T, Delta_R, Delta_T,
        DOP_R, DOP_T).

    Returns
    -------
    int
        The request bitmask.

    Raises
    ------
    TypeError
        `transmission` is not a bool.
    """

def solver_absorption_request() -> int:
    """
    Mask of A_s, A_p and A_avg.

    Returns
    -------
    int
        448 (bits 6, 7 and 8).
    """

def solver_amplitudes_request() -> int:
    """
    Mask of the complex amplitudes rs, rp, ts, tp.

    Returns
    -------
    int
        8053063680 (bits 29 to 32: the keys rs_c, rp_c, ts_c, tp_c). The phases,
        cross terms, retardance, diattenuation and back-side amplitudes have no
        builder: set their bits yourself.
    """

def solver_stokes_request(reflection: bool, transmission: bool) -> int:
    """
    Mask of the Stokes parameters in reflection and/or transmission.

    Parameters
    ----------
    reflection : bool
        Include S0_R .. S3_R (1966080).
    transmission : bool
        Include S0_T .. S3_T (31457280); both give 33423360.

    Returns
    -------
    int
        The request bitmask.

    Raises
    ------
    ValueError
        "select reflection and/or transmission" when both are False.
    TypeError
        A flag that is not a bool.
    """

def solver_dispersion_request(reflection: bool, transmission: bool, s_pol: bool, p_pol: bool) -> int:
    """
    Mask of the group delay and its derivatives of the selected sides and polarisations.

    Each selected channel (R_s, R_p, T_s, T_p) gives the keys GD_, GDD_, TOD_ and
    FOD_ followed by the channel: the group delay in fs and its derivatives with
    respect to angular frequency in fs^2, fs^3 and fs^4, taken as finite
    differences on the solver's wavelength grid (first order at its ends), so
    their accuracy depends on its step (the keys of `Solver.solve` say how).

    Parameters
    ----------
    reflection, transmission : bool
        The sides: the phase of r, of t.
    s_pol, p_pol : bool
        The polarisations.

    Returns
    -------
    int
        The union of bit 37 (R_s), 38 (R_p), 39 (T_s) and 40 (T_p) over the
        selection; all four give 2061584302080.

    Raises
    ------
    ValueError
        "select at least one channel for dispersion" when no side or no
        polarisation is selected.
    TypeError
        A flag that is not a bool.
    """

def solver_energy_conservation(rs: numpy.typing.NDArray[numpy.float64], rp: numpy.typing.NDArray[numpy.float64], ts: numpy.typing.NDArray[numpy.float64], tp: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Per point, the larger of |1 - Rs - Ts| and |1 - Rp - Tp|.

    A check of energy conservation: 0 for a lossless stack, otherwise the larger
    of |A_s| and |A_p|. A NaN on one side gives the other side's value.

    Parameters
    ----------
    rs, rp, ts, tp : numpy.ndarray of float64
        Reflectances and transmittances of one shape, (n,) or
        (n_angles, n_wavs) as `Solver.solve` returns them; C or Fortran order.

    Returns
    -------
    numpy.ndarray of float64
        A new array of that shape.

    Raises
    ------
    ValueError
        `rs` not one- or two-dimensional, another shape for rp, ts or tp, or
        empty arrays.
    TypeError
        Another dtype, or an array that is not contiguous.
    """

NREQ_P: int = 1

NREQ_P_MB: int = 2

NREQ_P_T: int = 128

NREQ_P_A: int = 256

NREQ_P_PHI: int = 512

NREQ_P_MB_T: int = 1024

NREQ_P_MB_A: int = 2048

NREQ_P_TB: int = 4096

NREQ_P_RB: int = 8192

NREQ_P_AB: int = 16384

NREQ_P_MB_TB: int = 32768

NREQ_P_MB_RB: int = 65536

NREQ_P_MB_AB: int = 131072

NREQ_DPHI: int = 4

NREQ_DGD: int = 8

NREQ_DGDD: int = 16

NREQ_DTOD: int = 32

NREQ_DFOD: int = 64
