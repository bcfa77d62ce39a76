// The docstrings of the `_smatrix` engine bindings: Solver, the request
// builders, the stack, guided-mode and needle functions. Python shows each
// after the signature line the binding declares. A piece several docstrings
// share is written once and joined into each at compile time.
#pragma once

#include <string_view>

#include "bindings/common/joined.hpp"

namespace orvenna::bindings::smatrix::doc {

// The solver result dictionary (Solver.solve and core_engine).
inline constexpr std::string_view SOLUTION = R"doc(Returns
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
    everything.)doc";

// The column choice of the guided-mode methods.
inline constexpr std::string_view COLUMN = R"doc(wavelength : float or None
    Wavelength in nm; the nearest grid wavelength is used (ties go to the
    lower index) and everything is computed at that grid wavelength.
wav_index : int or None
    Index of the grid wavelength to use; wins over `wavelength`. With
    neither, the grid must hold exactly one wavelength.)doc";

// Opens with the ValueError entry and stops without a line break, so the piece joined after it
// decides how the entry goes on: LANDSCAPE_3, FIND_EIGENMODES_3 and FIELD_PROFILE_4 add an
// indented sentence to it, while REFINE_MODE_3 goes straight to TypeError. The braces stand for
// values of the raised message: with a grid of three wavelengths and neither argument given, the
// second text reads "grid has 3 wavelengths".
inline constexpr std::string_view COLUMN_ERRORS = R"doc(ValueError
    "wav_index {} out of range." or "specify wavelength or wav_index (grid
    has {} wavelengths)." for the column choice.)doc";

// The stack arrays of the guided-mode module functions.
inline constexpr std::string_view BARE_STACK = R"doc(n_stack : numpy.ndarray of complex128, shape (n_layers,)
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
    0 for s polarisation, any other value p.)doc";

// Starts at TypeError because the three docstrings that end with it (SCAN_LANDSCAPE, NELDER_MEAD,
// FIELD_PROFILE_FN) each write their own ValueError entry just before. Those pieces close with a
// line break, which this text relies on to start on a fresh line. An entry added here appears in
// all three.
inline constexpr std::string_view BARE_STACK_ERRORS = R"doc(TypeError
    A stack array of another dtype or number of dimensions, or not
    C-contiguous; an argument of the wrong type.
OverflowError
    A negative count, or an integer beyond its width.)doc";

// The arguments and result both needle entry points share.
inline constexpr std::string_view NEEDLE_COMMON = R"doc(needle_n_per_wav : numpy.ndarray of complex128, shape (n_wavs,)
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
    multiblock values of a depth whose host row it excludes are NaN.)doc";

// Shared by NEEDLE_GRADIENT and NEEDLE_ENGINE, so a change must hold for both. With 5 wavelengths,
// angle 2 and wavelength 3 land in row 2 * 5 + 3 = 13. For X = 0.3, X* = 0.1, w = 2 and
// dX/d(delta) = -0.01 a power value is 2 * 0.2 * -0.01 = -0.004, and the negative sign means that
// a needle there helps. The phase formula carries the full factor 2, so the same numbers would
// give -0.008: the two kinds are not on one scale.
inline constexpr std::string_view NEEDLE_RESULT = R"doc(Returns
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
    A negative integer, or one beyond its width.)doc";

// ---- Solver ----

inline constexpr const char* SOLVER =
    "Solver(wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, roughness_types=None, "
    "roughness_values=None, coherence_mode=0, angles_in_radians=False)\n\n" R"doc(A multilayer stack fixed on a grid of wavelengths and angles of incidence.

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
    A negative n_layers, or an integer beyond its width.)doc";

// Points to the class docstring instead of repeating it, so that the parameters and errors are
// kept in SOLVER alone. A new constructor argument therefore has to be described there, and also
// in the signature line SOLVER spells out at its top.
inline constexpr const char* SOLVER_INIT =
    "Validate and copy the stack; the parameters, their units and the errors are described on the class.";

// Ties the count to the result layout: a solver with 3 angles and 5 wavelengths returns arrays of
// shape (3, 5), and this is the 5. If the axis order described in SOLUTION ever changed, this text
// and N_ANGLES would have to change with it.
inline constexpr const char* N_WAVS = "Number of wavelengths of the grid: the second axis of every solve result.";
// The 3 of the (3, 5) example above. The needle results have no separate angle axis: there the
// angles are folded into the rows, as NEEDLE_RESULT explains, so this sentence speaks of solve
// results alone.
inline constexpr const char* N_ANGLES = "Number of angles of incidence: the first axis of every solve result.";

// Its "table below" is the key list inside SOLUTION, so that piece has to follow this one. The
// text ends with a blank line because SOLUTION opens directly with its Returns heading. Masks
// combine by or-ing: 53 (the 's' request) with 448 (absorptance) gives 501, which selects Rs, Ts,
// R_avg, T_avg, A_s, A_p and A_avg, seven keys in table order.
inline constexpr std::string_view SOLVE_1 = R"doc(Solve every (angle, wavelength) point for the observables of the request bitmask.

The work runs on the worker pool without the interpreter lock.

Parameters
----------
requested : int
    Request bitmask: the masks of the `solver_*_request` functions or-ed,
    or any bits of the table below set directly.

)doc";
// The two leading line breaks end the last line of SOLUTION, which has none of its own, and leave
// the blank line a section heading needs. The ValueError is for a mask of exactly 0: a mask such
// as 1 << 49 is not zero and selects nothing, so it gives an empty dict, while 1 << 64 no longer
// fits and is an OverflowError.
inline constexpr std::string_view SOLVE_2 = R"doc(

Raises
------
ValueError
    "empty request mask: select at least one observable" for a mask of 0.
TypeError
    `requested` is not an int.
OverflowError
    `requested` is negative or beyond 64 bits.)doc";
// The pieces are string views and the result is one C string, the form in which nanobind takes a
// docstring. The order is that of the sections: summary and Parameters, then Returns, then Raises.
// CORE_ENGINE joins the same SOLUTION, so the key table of both calls cannot drift apart.
inline constexpr const char* SOLVE = common::joined<SOLVE_1, SOLUTION, SOLVE_2>;

// ---- request builders and the energy check ----

inline constexpr const char* RT_REQUEST =
    R"doc(Mask of Rs/Ts ('s'), Rp/Tp ('p') or both ('u'), with R_avg and T_avg.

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
    `pol` is not a str.)doc";

// The smaller mask is bits 0, 1, 4, 9, 11 and 13: 1 + 2 + 16 + 512 + 2048 + 8192 = 10771.
// Transmission adds bits 2, 3, 5, 10, 12 and 14, which sum to 21548, and 10771 + 21548 = 32319.
// The numbers are written out by hand, so they must be worked out again whenever a bit or the
// selection changes.
inline constexpr const char* ELLIPSOMETRY_REQUEST =
    R"doc(Mask of the ellipsometric observables, in reflection or in reflection and transmission.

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
    `transmission` is not a bool.)doc";

// 64 + 128 + 256 = 448. None of bits 0 to 5 is in it, so the reflectances and transmittances
// behind the absorptances are not among the returned keys; or-ing it with the 'u' mask 63 gives
// 511 and returns all nine.
inline constexpr const char* ABSORPTION_REQUEST =
    R"doc(Mask of A_s, A_p and A_avg.

Returns
-------
int
    448 (bits 6, 7 and 8).)doc";

// Four adjacent bits, so the value is 2^33 - 2^29 = 8589934592 - 536870912 = 8053063680. It needs
// more than 32 bits, and code that stored it in a 32-bit integer would lose bit 32, the tp_c key.
// For the observables without a builder the bit comes from the table in SOLUTION: 1 << 45, for
// example, asks for rbs_c.
inline constexpr const char* AMPLITUDES_REQUEST =
    R"doc(Mask of the complex amplitudes rs, rp, ts, tp.

Returns
-------
int
    8053063680 (bits 29 to 32: the keys rs_c, rp_c, ts_c, tp_c). The phases,
    cross terms, retardance, diattenuation and back-side amplitudes have no
    builder: set their bits yourself.)doc";

// Reflection is bits 17 to 20, 2^21 - 2^17 = 1966080. Transmission is the same pattern four bits
// higher, 16 * 1966080 = 31457280. The two sets share no bit, so or-ing them equals adding them:
// 33423360. With both flags False the mask would be 0, which `Solver.solve` refuses as well; here
// the error names the flags instead.
inline constexpr const char* STOKES_REQUEST =
    R"doc(Mask of the Stokes parameters in reflection and/or transmission.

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
    A flag that is not a bool.)doc";

// One bit stands for a whole channel and brings four keys, so reflection with s alone is 1 << 37 =
// 137438953472 and returns GD_R_s to FOD_R_s, while all four bits return sixteen keys. The
// selection is every chosen side with every chosen polarisation: R_s together with T_p but without
// R_p and T_s cannot come from one call, and needs the masks of two calls or-ed.
inline constexpr const char* DISPERSION_REQUEST =
    R"doc(Mask of the group delay and its derivatives of the selected sides and polarisations.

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
    A flag that is not a bool.)doc";

// Example: Rs = 0.2, Ts = 0.7, Rp = 0.1 and Tp = 0.85 leave 0.1 and 0.05, so the point gets 0.1.
// The absolute value means that a stack which gains energy shows up as well as one that absorbs.
// Because a NaN gives way to the other polarisation, a finite result does not prove that both
// polarisations were finite.
inline constexpr const char* ENERGY_CONSERVATION =
    R"doc(Per point, the larger of |1 - Rs - Ts| and |1 - Rp - Tp|.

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
    Another dtype, or an array that is not contiguous.)doc";

// ---- stack functions ----

inline constexpr const char* W_FUNCTION =
    R"doc(Interface-profile function W(q) of the roughness models, as the solver applies it.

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
    `rough_type` beyond 32 bits.)doc";

// Parameters, Returns and Raises of a star product of two four-entry
// matrices: the names of part a and of part b, their Python type, and the
// result tuple.
#define ORVENNA_STAR_PRODUCT_SECTIONS(a_names, b_names, kind, result) \
    "Parameters\n"                                                     \
    "----------\n" a_names " : " kind "\n"                             \
    "    Part a.\n" b_names " : " kind "\n"                            \
    "    Part b.\n"                                                    \
    "\n"                                                               \
    "Returns\n"                                                        \
    "-------\n"                                                        \
    "tuple[" kind ", " kind ", " kind ", " kind "]\n"                  \
    "    " result " of a followed by b.\n"                             \
    "\n"                                                               \
    "Raises\n"                                                         \
    "------\n"                                                         \
    "TypeError\n"                                                      \
    "    An argument that does not convert to " kind "."

inline constexpr const char* REDHEFFER_PRODUCT_REAL =
    R"doc(Star product of two power matrices: the incoherent cascade of the solver.

A matrix is (rf, tb, tf, rb): front reflectance, backward transmittance,
forward transmittance, back reflectance. Part a is in front (nearer the
incident medium), part b behind it. With g = 1 / (1 - ra_rb rb_rf), and
g = 0 when |1 - ra_rb rb_rf| < 2.22e-16:
rf = ra_rf + ra_tf ra_tb rb_rf g, tb = ra_tb rb_tb g, tf = ra_tf rb_tf g,
rb = rb_rb + rb_tb ra_rb rb_tf g.

)doc" ORVENNA_STAR_PRODUCT_SECTIONS("ra_rf, ra_tb, ra_tf, ra_rb", "rb_rf, rb_tb, rb_tf, rb_rb", "float",
                                         "(rf, tb, tf, rb)");

// The same recurrence as for the powers, but on complex numbers, so the round-trip product may be
// negative or complex: a_cb = 0.5i and b_cf = 0.5i multiply to -0.25 and give G = 1 / 1.25 = 0.8,
// below 1, which positive powers cannot do. The threshold therefore tests the modulus of the
// denominator. This is the last use of the section macro, which is undefined right after it so
// that it does not leak to including files.
inline constexpr const char* REDHEFFER_PRODUCT_CROSS =
    R"doc(Star product of two s/p cross-term matrices, as coherence mode 1 cascades them.

A matrix is (cf, db, df, cb): c is the reflection cross term r_p conj(r_s)
and d the transmission cross term, f front or forward, b back or backward,
in the order of (rf, tb, tf, rb). Part a is in front, part b behind. With
G = 1 / (1 - a_cb b_cf), and G = 0 when |1 - a_cb b_cf| < 2.22e-16:
cf = a_cf + a_db b_cf a_df G, db = a_db b_db G, df = a_df b_df G,
cb = b_cb + b_db a_cb b_df G.

)doc" ORVENNA_STAR_PRODUCT_SECTIONS("a_cf, a_db, a_df, a_cb", "b_cf, b_db, b_df, b_cb", "complex",
                                         "(cf, db, df, cb)");
#undef ORVENNA_STAR_PRODUCT_SECTIONS

// Writes its sections out instead of using the macro, because its parameters are described one by
// one. Example with air to glass 1.5 as part a (-0.2, 1.2, 0.8, 0.2) and r_b_front = 0.5: D = 1 -
// 0.1 = 0.9 and the front reflection is -0.2 + 1.2 * 0.5 * 0.8 / 0.9 = 0.333. A small D is
// rescaled here, not replaced by zero as in the two products above, so a resonance keeps a huge
// amplitude and its direction instead of losing the term.
inline constexpr const char* REDHEFFER_PRODUCT_COMPLEX_FIELD =
    R"doc(Star product of two amplitude scattering matrices: one step of the coherent block solver.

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
    An argument that does not convert to complex.)doc";

// The bounds of the arrays differ. For a block from row 2 to row 5 the thicknesses of rows 3 and 4
// are read, so `d_stack` needs 5 entries, while the interfaces are entries 3, 4 and 5, so the
// roughness arrays need 6. The transmitted powers need the admittance ratio because the two media
// differ: air to glass 1.5 at normal incidence has tf = 0.8 and Tf = 0.64 * 1.5 = 0.96, which with
// R = 0.04 makes 1. R and Rb compare waves within one medium and need no ratio.
inline constexpr const char* SOLVE_COHERENT_BLOCK_FIELDS =
    R"doc(Scattering matrix of one coherent block of a stack at one wavelength, one polarisation.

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
    An integer beyond 32 bits.)doc";

// ---- flat-array solve ----

inline constexpr std::string_view CORE_ENGINE_1 = R"doc(Build a solver from wavelength-major (re, im) index pairs and solve it for the request bitmask.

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

)doc";
// The errors differ from those of the `Solver` constructor in one point: a negative n_layers is a
// ValueError here but an OverflowError there, while a negative `requested` is an OverflowError in
// both forms. Code that catches by type must not treat the two entry points as the same. The
// leading line breaks close SOLUTION, which ends without one.
inline constexpr std::string_view CORE_ENGINE_2 = R"doc(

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
    An integer beyond its width; a negative `requested`.)doc";
// Keeps the same section order as SOLVE around the shared SOLUTION. The index layouts of the two
// calls are transposed, so a cache cannot be handed to `Solver` as it is: with 4 rows, row 1 at
// wavelength 2 is entries 2 * (2 * 4 + 1) = 18 and 19 here, whereas the `Solver` layout with 3
// wavelengths has it as the single complex entry 1 * 3 + 2 = 5.
inline constexpr const char* CORE_ENGINE = common::joined<CORE_ENGINE_1, SOLUTION, CORE_ENGINE_2>;

// ---- guided modes: module functions ----

inline constexpr std::string_view SCAN_LANDSCAPE_1 =
    R"doc(Scan 1/|r|^2 over a box of complex effective indices at one wavelength.

The whole stack is one coherent block and r its reflection amplitude at the
complex invariant n_eff = x + iy; guided modes are poles of r, minima of the
scan. The points are computed on the worker pool without the interpreter
lock.

Parameters
----------
)doc";
// Continues the parameter list after BARE_STACK, hence the single leading line break. Both ends of
// an axis are included, so 3 points from 1.4 to 1.6 are 1.4, 1.5 and 1.6, and a single point could
// not hold both ends. At |r| = 1e-15 the value 1/|r|^2 is itself 1e30, so the substitute is the
// ceiling of the regular values and a degenerate point cannot pass for a mode. 2**28 float64
// values take 2 GiB.
inline constexpr std::string_view SCAN_LANDSCAPE_2 =
    R"doc(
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
)doc";
// BARE_STACK has to sit between the two pieces: the first ends with the underline of Parameters
// and the second goes on with the box. BARE_STACK_ERRORS comes last because SCAN_LANDSCAPE_2
// already holds the ValueError entry and closes with a line break.
inline constexpr const char* SCAN_LANDSCAPE = common::joined<SCAN_LANDSCAPE_1, BARE_STACK, SCAN_LANDSCAPE_2,
    BARE_STACK_ERRORS>;

// The array is indexed row first but the result is x first: a minimum at landscape[iy, ix] comes
// back as (real_vals[ix], imag_vals[iy]). With a median of 100 and a factor of 0.5 a point must
// lie below 50. Two equal lowest neighbours are both left out, since neither is strictly smaller,
// so a mode that falls evenly between two grid points can be missed. A NaN is refused because it
// has no place in the ordering that the median and the comparisons need.
inline constexpr const char* FIND_LOCAL_MINIMA =
    R"doc(Strict local minima of a landscape below median_factor times its median.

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
    non-sequence for an axis, or a median_factor that is not a number.)doc";

// The bound scales with the stack: a largest |n| of 2.3 keeps |x| and |y| at or below 6.9, which
// stops the simplex from running off to where no index of the stack could support a mode. The
// search is local, so it goes to a minimum near its start and not to the best one of the box; a
// scan is what supplies good starts.
inline constexpr std::string_view NELDER_MEAD_1 = R"doc(Nelder-Mead refinement of one effective-index guess towards a guided mode at one wavelength.

Minimises 1/|r|^2 over n_eff = x + iy (the value of `scan_landscape`), with
every point kept within |x|, |y| <= 3 max|n|. Ctrl-C stops it with
KeyboardInterrupt.

Parameters
----------
)doc";
// The tolerance is in units of effective index, not of the minimised value. With step = 0.01 the
// start simplex spans 0.01 in x and 0.001 in y, so its perimeter is at least 0.02, and a tol above
// the perimeter ends the search after hardly any refinement. The returned 1e30 is the marker of
// `scan_landscape` for a degenerate point: a caller should test for it before taking (x, y) as a
// mode.
inline constexpr std::string_view NELDER_MEAD_2 = R"doc(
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
)doc";
// Same pattern as SCAN_LANDSCAPE: the stack arrays come first among the parameters, then the
// arguments of the search, and the shared TypeError and OverflowError entries complete the Raises
// section that NELDER_MEAD_2 leaves open.
inline constexpr const char* NELDER_MEAD = common::joined<NELDER_MEAD_1, BARE_STACK, NELDER_MEAD_2, BARE_STACK_ERRORS>;

// Shared by the module function and the `Solver` method, and begins with the type line, so the
// piece before it must end with the underline of Returns. Example: films of 100 and 50 nm with
// points_per_layer = 2 give z = 0, 50, 100, 100, 125, 150, film_top = 0, 100 and film_bottom =
// 100, 150. The depth 100 appears twice, so z is not strictly increasing, which some interpolation
// routines demand. A skipped film has no entry in the film lists, so their positions need not
// match the stack rows.
inline constexpr std::string_view PROFILE_RESULT = R"doc(tuple[list[float], list[float], list[float], list[float], list[complex]]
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
    its values are relative, not the field of unit incidence.)doc";

// The summary says what the field is for each polarisation, because for p it is not the full
// modulus: the in-plane part is continuous across an interface, whereas the normal part left out
// jumps with the permittivity. A change to that choice has to be made here and in PROFILE_RESULT.
// The piece ends under the Parameters heading, where BARE_STACK takes over.
inline constexpr std::string_view FIELD_PROFILE_FN_1 = R"doc(Tangential electric field modulus through the films (s: |E|, p: the in-plane |E_x|) for one effective index at one wavelength.

Parameters
----------
)doc";
// One argument serves two uses. Light from air at 30 degrees has n_eff = 1 * 0.5 = 0.5, a real
// value, while a lossy or leaky mode has a complex one, which is why the type is complex. The
// polarisation and wavelength are not listed here because BARE_STACK has already described them.
inline constexpr std::string_view FIELD_PROFILE_FN_2 = R"doc(
n_eff : complex
    The invariant n_0 sin(theta_0): a guided mode's effective index, or the
    ambient index times the sine of the angle of incidence.
points_per_layer : int
    Samples per film, less one.

Returns
-------
)doc";
// The limit of 2**23 = 8388608 counts samples over all films, not points per layer: with 100 films
// the largest points_per_layer is 83885, since each film takes one sample more, 83886 * 100 =
// 8388600. The ValueError entry closes with a line break so that BARE_STACK_ERRORS can follow on
// its own line.
inline constexpr std::string_view FIELD_PROFILE_FN_3 = R"doc(

Raises
------
ValueError
    "field profile needs at least 2 layers", a per-row array shorter than
    `n_stack`, or more than 2**23 samples in all.
)doc";
// Six pieces alternate between own and shared text: summary, stack arrays, further arguments,
// result, ValueError and the common errors. The own pieces carry the line breaks at the joints,
// because the shared ones neither start nor end with one; moving a piece therefore means checking
// the blank lines on both sides.
inline constexpr const char* FIELD_PROFILE_FN = common::joined<FIELD_PROFILE_FN_1, BARE_STACK, FIELD_PROFILE_FN_2,
    PROFILE_RESULT, FIELD_PROFILE_FN_3, BARE_STACK_ERRORS>;

// ---- guided modes: Solver methods (each opens with its fixed summary) ----

inline constexpr std::string_view LANDSCAPE_1 =
    R"doc(Scan `|1/r(n_eff)|^2` over an effective-index box.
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
)doc";
// The values are a flat list here, not the two-dimensional array of `scan_landscape`: with
// points_real = 4, the value at ix = 1 and iy = 2 is values[2 * 4 + 1] = values[9]. They are
// Python floats, which in CPython on a 64-bit platform take about 32 bytes each with their list
// slot, so the 2**24 points allowed here already come to roughly 512 MiB. The piece stops under
// the Raises heading for COLUMN_ERRORS.
inline constexpr std::string_view LANDSCAPE_2 =
    R"doc(

Returns
-------
tuple[list[float], list[float], list[float]]
    real_vals, imag_vals and the points_imag * points_real values: the value
    at real_vals[ix] + 1j * imag_vals[iy] is values[iy * points_real + ix];
    1e30 where r is not finite or |r| < 1e-15.

Raises
------
)doc";
// Starts with an indented sentence because it goes on inside the ValueError entry that
// COLUMN_ERRORS has just opened. A line at the left margin here would look like the name of an
// exception, and the sentence would lose the entry it belongs to.
inline constexpr std::string_view LANDSCAPE_3 =
    R"doc(
    Also for an axis of one point, or too many points.
TypeError
    A range that is not a tuple of two floats, or an argument of the wrong
    type.
OverflowError
    A negative count.)doc";
// COLUMN and COLUMN_ERRORS are the two shared halves of the wavelength choice: one closes the
// Parameters section, the other opens Raises. The methods work on a solver that holds a whole
// grid, whereas the module functions get one column and its `lam`, which is why these use COLUMN
// where the others use BARE_STACK.
inline constexpr const char* LANDSCAPE = common::joined<LANDSCAPE_1, COLUMN, LANDSCAPE_2, COLUMN_ERRORS, LANDSCAPE_3>;

inline constexpr std::string_view REFINE_MODE_1 = "Nelder-Mead refine of one eigenmode guess \u2192 `(n_eff, value)`."
    R"doc(

Minimises 1/|r|^2 over n_eff at one grid wavelength (see `nelder_mead`).
Ctrl-C stops it with KeyboardInterrupt.

Parameters
----------
guess : complex
    Start effective index.
pol : int
    0 for s polarisation, any other value p.
)doc";
// The simplex arguments have the meaning they have in `nelder_mead`, but the result is paired
// differently: the coordinates come back as one complex number, so (x, y, value) there is (x + iy,
// value) here. A value of 1e30 again means that no usable point was found, even though an n_eff is
// still returned.
inline constexpr std::string_view REFINE_MODE_2 = R"doc(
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
)doc";
// Goes on at the left margin, unlike the pieces that follow COLUMN_ERRORS in the other methods,
// since the column choice is the one ValueError this method lists. None is named because
// `wavelength` and `wav_index` do accept it: leaving out step, tol or max_iter gives their
// default, passing None does not.
inline constexpr std::string_view REFINE_MODE_3 = R"doc(
TypeError
    An argument of the wrong type (None for step, tol or max_iter included).
OverflowError
    A negative max_iter.)doc";
// COLUMN comes right after `pol`, so the documented arguments run guess, pol, wavelength,
// wav_index and then the simplex settings. If the order in the signature changed, the pieces would
// have to be cut at another place.
inline constexpr const char* REFINE_MODE = common::joined<REFINE_MODE_1, COLUMN, REFINE_MODE_2, COLUMN_ERRORS, REFINE_MODE_3>;

// Example of the row rule: 200 rows over -0.1 to 0.1 are 0.2 / 199 apart, and the two rows nearest
// the real axis lie at about -0.0005 and +0.0005. With 201 rows the step is 0.001 and row 100 is
// exactly on it. The warning stands before the parameters because the default points argument is
// even and the result is then an empty list, not an error. The summary is outside the raw string
// for the sake of its arrow.
inline constexpr std::string_view FIND_EIGENMODES_1 =
    "Scan, locate minima, optionally refine each \u2192 eigenmode list." R"doc(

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
)doc";
// Since nothing is merged, two starting minima that refine to the same mode give two nearly equal
// entries, and the length of the list is not the number of modes. The order is that of the minima
// before refinement, so the refined values themselves need not be ordered. A caller that needs
// distinct modes has to remove duplicates with a tolerance of its own.
inline constexpr std::string_view FIND_EIGENMODES_2 =
    R"doc(

Returns
-------
list[complex]
    One effective index per minimum, in scan order (increasing imaginary
    row, then real column); nothing is merged or sorted.

Raises
------
)doc";
// Extends the ValueError entry of COLUMN_ERRORS, hence the indented first line. The checks on
// `points` split by kind: a tuple of three numbers is a ValueError, a list of two is a TypeError,
// because the argument has to be a tuple before its length counts.
inline constexpr std::string_view FIND_EIGENMODES_3 =
    R"doc(
    Also for a `points` tuple of another length than 2, an axis of one
    point, or too many points.
TypeError
    `points` not a tuple, `refine` not a bool, or another argument of the
    wrong type.)doc";
// The same five-part order as LANDSCAPE, whose scan this method repeats as its first step. The
// limits differ, though: 2**28 points are allowed here and 2**24 there, where the complete scan is
// returned as a list of Python floats and not just the modes found in it.
inline constexpr const char* FIND_EIGENMODES = common::joined<FIND_EIGENMODES_1, COLUMN, FIND_EIGENMODES_2, COLUMN_ERRORS,
    FIND_EIGENMODES_3>;

// The summary is a separate literal so that it stays a single fixed line, and the raw text adds
// the blank line after it. It speaks of |E(z)|, which holds for s; for p the profile is the
// in-plane component, as PROFILE_RESULT spells out further down in the same docstring.
inline constexpr std::string_view FIELD_PROFILE_1 = "`|E(z)|` profile dict parts for one eigenmode."
    R"doc(

The parts come as a tuple of five lists, computed at one grid wavelength.

Parameters
----------
n_eff : complex
    The invariant n_0 sin(theta_0): a guided mode's effective index, or the
    ambient index times the sine of the angle of incidence.
pol : int
    0 for s polarisation, any other value p.
)doc";
// Follows COLUMN in the parameter list and ends under the Returns heading, where PROFILE_RESULT
// starts with its type line. A value of 1 samples just the two boundaries of each film, so a field
// maximum inside a film is missed and the normalisation to the peak uses too small a value.
inline constexpr std::string_view FIELD_PROFILE_2 = R"doc(
points_per_layer : int
    Samples per film, less one.

Returns
-------
)doc";
// Consists of nothing but a heading, because what comes before it and after it is shared:
// PROFILE_RESULT ends without a line break, and COLUMN_ERRORS starts with an exception name that
// must stand at the left margin below the underline.
inline constexpr std::string_view FIELD_PROFILE_3 = R"doc(

Raises
------
)doc";
// The indented sentence belongs to the ValueError entry above it. The sample limit is the one of
// the module function, so a change of the limit touches this text and FIELD_PROFILE_FN_3. The
// OverflowError is for a negative count, which fails during the conversion of the argument and not
// in the sample check.
inline constexpr std::string_view FIELD_PROFILE_4 = R"doc(
    Also for more than 2**23 samples in all.
TypeError
    An argument of the wrong type.
OverflowError
    A negative points_per_layer.)doc";
// Seven pieces, of which COLUMN, PROFILE_RESULT and COLUMN_ERRORS are shared. The result text is
// the same object as in FIELD_PROFILE_FN, so the method and the function are documented with one
// layout of the five lists, and an edit for one of them has to be true of the other.
inline constexpr const char* FIELD_PROFILE = common::joined<FIELD_PROFILE_1, COLUMN, FIELD_PROFILE_2, PROFILE_RESULT,
    FIELD_PROFILE_3, COLUMN_ERRORS, FIELD_PROFILE_4>;

// ---- needle entry points ----

inline constexpr std::string_view NEEDLE_GRADIENT_1 =
    R"doc(Needle functions of the stack on the solver's grid and a grid of depths.

For every (angle, wavelength) point and depth: how fast the deviation of the
requested quantities from their targets changes when a thin needle of
`needle_n_per_wav` starts to grow at that depth. Without `incoherent_flags`
the solver's own flags are used. The work runs on the worker pool without
the interpreter lock.

Parameters
----------
)doc";
// A piece of its own because NEEDLE_ENGINE does not list this argument, so it must not go into
// NEEDLE_COMMON. The shift acts on the finished phase values: a P_PHI value of -0.008 with a shift
// of 0.002 is returned as -0.010, so the sign no longer tells by itself whether a needle helps.
// The trailing blank line leads to the Returns heading.
inline constexpr std::string_view NEEDLE_GRADIENT_2 =
    R"doc(
gain_shift_phi : float
    Subtracted from every value of the "P_PHI" keys.

)doc";
// NEEDLE_COMMON lists the arguments from the needle material to `host_mask`, and the shift then
// closes the list. As the grid and the stack come from the solver, no such arrays appear, in
// contrast to NEEDLE_ENGINE_1.
inline constexpr const char* NEEDLE_GRADIENT = common::joined<NEEDLE_GRADIENT_1, NEEDLE_COMMON, NEEDLE_GRADIENT_2,
    NEEDLE_RESULT>;

// The multiblock quantities need to know where the stack splits. The method can fall back on the
// flags stored in its solver, but here there is no solver to ask, so requesting one of them
// without `incoherent_flags` ends in the ValueError listed in NEEDLE_RESULT. The angles are sines
// and used as such: 30 degrees is passed as 0.5. The stack arrays stand before the shared needle
// arguments.
inline constexpr std::string_view NEEDLE_ENGINE_1 = R"doc(Needle functions of a stack given as flat arrays on a grid of depths.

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
)doc";
// Two line breaks and no words: the first ends the last line of NEEDLE_COMMON, the second makes
// the blank line before the Returns heading of NEEDLE_RESULT. Without this piece the heading would
// run on from the description of `host_mask`, and the section would not be recognised.
inline constexpr std::string_view NEEDLE_ENGINE_2 = R"doc(

)doc";
// Has the same shape as NEEDLE_GRADIENT, with the separator in the place of the shift argument. An
// argument that both entry points gain belongs in NEEDLE_COMMON; one that only this function takes
// belongs in NEEDLE_ENGINE_1 or, if it comes last, in NEEDLE_ENGINE_2.
inline constexpr const char* NEEDLE_ENGINE = common::joined<NEEDLE_ENGINE_1, NEEDLE_COMMON, NEEDLE_ENGINE_2, NEEDLE_RESULT>;

}  // namespace orvenna::bindings::smatrix::doc
