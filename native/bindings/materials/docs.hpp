// The docstrings of `_materials`. A dispersion model's docstring is assembled
// from its summary, its parameters after the wavelengths and its failures
// beyond argument conversion; a mixing rule's likewise, with the length of
// its result. Pieces several models share are joined in at compile time.
#pragma once

#include <string>
#include <string_view>

#include "bindings/common/joined.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::materials::doc {

// Builds the help texts of the dispersion models and mixing rules by filling one template per
// family. A constant Model or Mix holds the parts that differ, and model_doc or mix_doc formats
// them around the fixed sections, with these conversion errors placed ahead of the entry's own
// failures. The templates supply the headings and blank lines, so parameter and failure texts end
// each line with a newline while summaries end without one. Two functions that do not fit a
// template have complete literals at the end.
inline constexpr std::string_view CONVERSION_ERRORS =
    "TypeError\n"
    "    An array that is not a NumPy array of the stated dtype and number of dimensions (a list is\n"
    "    not converted), a number that float() does not accept, or a non-empty array that is not\n"
    "    contiguous (C or Fortran order) or not aligned (\"array must be contiguous\").\n";

// The sections below end their lines with newlines; a docstring does not.
inline std::string without_final_newline(std::string doc) {
    while (!doc.empty() && doc.back() == '\n') doc.pop_back();
    // Every trailing newline is gone by now, not just one: "a\n\n" becomes "a", and a text of
    // newlines alone becomes empty. Spaces at the end stay.
    return doc;
}

// ---- dispersion models ----

// A dispersion model's summary, its parameters after the wavelengths, and its
// failures beyond argument conversion.
struct Model {
    std::string_view summary;
    // Has to end with a newline: the template adds one more before "Returns", which makes the
    // blank line between the sections.
    std::string_view params;
    // Left empty when only argument conversion can fail; the Raises section then ends with
    // CONVERSION_ERRORS, whose last newline is stripped.
    std::string_view failures = {};
};

// The placeholders are filled in the order summary, parameters, conversion errors, failures. The
// text is a new string at each call, so a pointer into it lasts no longer than that string.
inline std::string model_doc(const Model& d) {
    return without_final_newline(core::fmt::format(
        "{}\n\nParameters\n----------\nwavelength_nm : numpy.ndarray of float64, shape (N,)\n    Wavelengths in nm.\n"
        "{}\nReturns\n-------\nnumpy.ndarray of complex128, shape (N,)\n    n + ik at each wavelength, a new array.\n\n"
        "Raises\n------\n{}{}",
        d.summary, d.params, CONVERSION_ERRORS, d.failures));
}

inline constexpr std::string_view URBACH_PARAMS =
    "alpha0 : float\n"
    "    Absorption coefficient of the Urbach tail at the gap, per metre.\n"
    "eu : float\n"
    "    Urbach energy, eV.\n"
    "lambda_g : float\n"
    "    Gap wavelength, nm. Longer wavelengths get k = lambda alpha0 exp((E - Eg)/eu) / (4 pi),\n"
    "    with lambda in m, E = hc/lambda and Eg = hc/lambda_g in eV; lambda <= lambda_g gets k = 0.\n";

// Coefficients are in micrometres although the wavelengths are given in nm: C = 0.01 um^2 puts the
// resonance at 1000 sqrt(0.01) = 100 nm.
inline constexpr std::string_view SELLMEIER_PARAMS =
    "b1, c1, b2, c2, b3, c3 : float\n"
    "    The terms of n^2 = 1 + sum(B lambda^2 / (lambda^2 - C)) with lambda in um: B dimensionless,\n"
    "    C in um^2 (a resonance at 1000 sqrt(C) nm). b3 = 0 drops the third term and c3 with it.\n";
// An example of the short side: with the single term B = 1, C = 0.01, a wavelength of 90 nm gives
// n^2 = 1 + 0.0081 / (0.0081 - 0.01) = -3.26, which has no real root.
inline constexpr std::string_view SELLMEIER_FAILURES =
    "ValueError\n"
    "    n is not finite at some wavelength (on a pole, or on the short side of a resonance where\n"
    "    n^2 < 0); the message names the wavelength and the poles.\n";

// The units matter by powers of a million: b = 0.01 um^2 adds 0.01 / 0.25 = 0.04 to n at 500 nm.
inline constexpr std::string_view CAUCHY_PARAMS =
    "a, b, c : float\n"
    "    Coefficients of n = a + b / lambda^2 + c / lambda^4 with lambda in um: a dimensionless, b in\n"
    "    um^2, c in um^4.\n";

// Breaks off in mid-sentence after "with". Whatever is joined next must define E, because the two
// models using these rows define it differently.
inline constexpr std::string_view LORENTZ_ROWS =
    "osc : numpy.ndarray of float64, shape (M, 3)\n"
    "    One oscillator per row (E0, Gamma, f): resonance energy E0 and broadening Gamma in eV,\n"
    "    strength f dimensionless; each adds f E0^2 / (E0^2 - E^2 - i Gamma E) to eps, with\n";
// No offset is needed on this E: at infinite wavelength E is 0 and a term with nonzero E0 tends to
// f.
inline constexpr std::string_view LORENTZ_ENERGY =
    "    E = 1239.8419843320028 / lambda_nm in eV. Further columns are ignored; no rows, no term.\n";
inline constexpr std::string_view EPS_INF =
    "eps_inf : float\n"
    "    High-frequency permittivity, the constant term of eps.\n";
// An empty table is not a failure, since it adds no term; the column count matters only once there
// is a row.
inline constexpr std::string_view COLUMNS_FAILURE =
    "orvenna._orvenna.InternalError\n"
    "    A table with rows but fewer columns than the model reads.\n";

// The models whose eps1 comes from a Kramers-Kronig transform.
inline constexpr std::string_view KK_NOTE =
    "eps2 has a closed form; eps1 follows from it by a Kramers-Kronig transform (FFT) on a grid\n"
    "of photon energies from 0.01 to 80 eV, so a wavelength must lie between 15.5 nm and\n"
    "123,984 nm (124 um): hc/80 eV and hc/0.01 eV.";
// For example, 10 nm is about 124 eV, above the grid, and 200,000 nm is about 0.006 eV, below it.
// The limits repeat those in KK_NOTE, so the two texts change together.
inline constexpr std::string_view KK_FAILURES =
    "ValueError\n"
    "    A wavelength whose photon energy lies outside the transform grid (\"target energies [...] eV\n"
    "    exceed KK grid [0.0100, 80.0000] eV\").\n";
inline constexpr std::string_view KK_COLUMNS_FAILURES = common::joined<KK_FAILURES, COLUMNS_FAILURE>;

inline constexpr Model CAUCHY_NK{"Cauchy n(lam) = A + B/lam_um^2 + C/lam_um^4, k = 0.", CAUCHY_PARAMS};
inline constexpr Model CAUCHY_URBACH_NK{"Cauchy n plus Urbach absorption tail k (alpha0, Eu, lambda_g).",
                                        common::joined<CAUCHY_PARAMS, URBACH_PARAMS>};
inline constexpr Model SELLMEIER_NK{"Up-to-three-term Sellmeier n (B3 = 0 drops the third term), k = 0.",
                                    SELLMEIER_PARAMS, SELLMEIER_FAILURES};
inline constexpr Model SELLMEIER_URBACH_NK{"Sellmeier n plus Urbach absorption tail k.",
                                           common::joined<SELLMEIER_PARAMS, URBACH_PARAMS>, SELLMEIER_FAILURES};
// With no rows only the constant term is left, so eps_inf = 2.25 gives n = 1.5 at every
// wavelength.
inline constexpr Model LORENTZ_NK{"Lorentz oscillators: osc rows are (E0, Gamma, f) in eV; returns sqrt(eps).",
                                  common::joined<LORENTZ_ROWS, LORENTZ_ENERGY, EPS_INF>, COLUMNS_FAILURE};
// Has its own wording instead of DRUDE_TERM because the damping parameter is called gamma here and
// eps is given whole, not as a term added to others.
inline constexpr Model DRUDE_NK{
    "Drude free-carrier model (omega_p, gamma, eps_inf).",
    "omega_p : float\n"
    "    Plasma energy, eV.\n"
    "gamma : float\n"
    "    Damping energy, eV. eps = eps_inf - omega_p^2 / (E^2 + i gamma E) with the photon energy\n"
    "    E = 1239.8419843320028 / lambda_nm + 1e-12 in eV; n + ik = sqrt(eps).\n"
    "eps_inf : float\n"
    "    High-frequency permittivity.\n"};

inline constexpr std::string_view DRUDE_TERM =
    "omega_p : float\n"
    "    Plasma energy of the Drude term, eV.\n"
    "gamma_d : float\n"
    "    Damping energy of the Drude term, eV. The term adds -omega_p^2 / (E^2 + i gamma_d E) to eps,\n"
    "    with the photon energy E = 1239.8419843320028 / lambda_nm + 1e-12 in eV: the 1e-12 eV offset\n"
    "    keeps the term finite at infinite wavelength.\n";
// Completes the sentence LORENTZ_ROWS leaves open, and tells the reader that the oscillators share
// the shifted energy of the Drude term.
inline constexpr std::string_view DRUDE_LORENTZ_ENERGY =
    "    the Drude term's E = 1239.8419843320028 / lambda_nm + 1e-12 in eV, offset included;\n"
    "    n + ik = sqrt(eps). Further columns are ignored; no rows, no term.\n";
// Here eps_inf comes before the oscillator table, whereas LORENTZ_NK lists it after; the shared
// pieces are the same but their order is not.
inline constexpr Model DRUDE_LORENTZ_NK{
    "Combined Drude term plus Lorentz oscillators.",
    common::joined<DRUDE_TERM, EPS_INF, LORENTZ_ROWS, DRUDE_LORENTZ_ENERGY>, COLUMNS_FAILURE};

// Ends with a blank line so that KK_NOTE becomes a second paragraph of the summary.
inline constexpr std::string_view CODY_LORENTZ_SUMMARY =
    "Cody-Lorentz model with FFT Kramers-Kronig eps1 (may raise on bad params).\n\n";
inline constexpr Model CODY_LORENTZ_NK{
    common::joined<CODY_LORENTZ_SUMMARY, KK_NOTE>,
    "eg : float\n"
    "    Band gap, eV.\n"
    "et : float\n"
    "    Transition energy between the Urbach tail (below) and the band edge (above), eV.\n"
    "eu : float\n"
    "    Urbach energy of the tail, eV.\n"
    "osc : numpy.ndarray of float64, shape (M, 4)\n"
    "    One oscillator per row (E0, A, Gamma, Ep): E0, Gamma and Ep in eV, A the amplitude.\n"
    "eps_inf : float\n"
    "    Constant added to eps1.\n",
    KK_COLUMNS_FAILURES};

// n and k come straight from the sums, so unlike in the Lorentz and Drude models no permittivity
// is formed and eps_inf has no counterpart but n_inf.
inline constexpr Model FB_INTERBAND_NK{
    "Forouhi-Bloomer interband terms over n_inf.",
    "n_inf : float\n"
    "    Refractive index at infinite photon energy.\n"
    "ib : numpy.ndarray of float64, shape (M, 4)\n"
    "    One interband term per row (Eg, A, B, C): Eg and B in eV, C in eV^2, A dimensionless;\n"
    "    k is nonzero above Eg only. n and k are summed directly (no square root).\n",
    COLUMNS_FAILURE};
// The failures are written out because fe is a vector, checked by its length, and COLUMNS_FAILURE
// speaks only of tables with rows.
inline constexpr Model FB_METAL_NK{
    "Forouhi-Bloomer metal: free-electron term plus interband terms.",
    "n_inf : float\n"
    "    Refractive index at infinite photon energy.\n"
    "fe : numpy.ndarray of float64, shape (3,)\n"
    "    The free-electron term (A_fe, B_fe, C_fe), a Forouhi-Bloomer term with Eg = 0 (B_fe\n"
    "    in eV, C_fe in eV^2), added only when A_fe > 0. Further values are ignored.\n"
    "ib : numpy.ndarray of float64, shape (M, 4)\n"
    "    Interband terms, rows (Eg, A, B, C) as in fb_interband_nk.\n",
    "orvenna._orvenna.InternalError\n"
    "    `fe` with fewer than 3 values, or `ib` with rows but fewer than 4 columns.\n"};

inline constexpr std::string_view UBF_SUMMARY =
    "UBF monolog-Lorentz model with FFT-KK eps1 (may raise on bad params).\n\n";
// The steepness is the inverse of a width: an Urbach width of 0.05 eV is passed as s = 20 per eV.
// Passing the width itself would give a far softer edge.
inline constexpr Model UBF_NK{
    common::joined<UBF_SUMMARY, KK_NOTE>,
    "osc : numpy.ndarray of float64, shape (M, 6)\n"
    "    One oscillator per row (Eg, Ec, s, A, Gamma, gamma): band edge Eg, centre Ec and width\n"
    "    Gamma in eV, edge steepness s = 1/Eu in 1/eV (the UBF material model takes the Urbach\n"
    "    width Eu itself), amplitude A, and the exponent gamma of the softplus edge. Further\n"
    "    columns are ignored.\n"
    "eps_inf : float\n"
    "    Constant added to eps1.\n",
    KK_COLUMNS_FAILURES};

inline constexpr std::string_view TAUC_LORENTZ_SUMMARY =
    "Tauc-Lorentz model with FFT-KK eps1 (may raise on bad params).\n\n";
// Since eps2 vanishes at and below the gap, eg = 1.6 leaves no absorption from about 775 nm
// upwards.
inline constexpr Model TAUC_LORENTZ_NK{
    common::joined<TAUC_LORENTZ_SUMMARY, KK_NOTE>,
    "eg : float\n"
    "    Band gap, eV; eps2 = 0 at and below it.\n"
    "osc : numpy.ndarray of float64, shape (M, 3)\n"
    "    One oscillator per row (A, E0, C), all in eV. Further columns are ignored.\n"
    "eps_inf : float\n"
    "    Constant added to eps1.\n",
    KK_COLUMNS_FAILURES};

// The wavelength array still sets the length of the result and still passes the conversion checks,
// although its values play no part.
inline constexpr Model KONSTANT_NK{
    "Wavelength-independent n + ik.",
    "n, k : float\n"
    "    The refractive index and extinction coefficient at every wavelength (the wavelength\n"
    "    values themselves are not read).\n"};
// With a grid of 400 and 500 nm and n of 1.5 and 1.7, 450 nm gives 1.6 and 300 nm gives 1.5;
// n_factor = 2 then doubles either result. Mismatched sizes and a bad order raise different
// exception types, which is why both are listed.
inline constexpr Model TABLE_NK{
    "Linear table lookup of (n, k) over a wavelength grid, clamped ends, optional scale factors.",
    "grid_wl : numpy.ndarray of float64, shape (M,)\n"
    "    The table's wavelengths in nm, strictly increasing, at least 2. Wavelengths outside the\n"
    "    grid take the end values (no extrapolation).\n"
    "n_vals : numpy.ndarray of float64, shape (M,)\n"
    "    n at each grid wavelength.\n"
    "k_vals : numpy.ndarray of float64, shape (M,), or None\n"
    "    k at each grid wavelength; None (the default) gives k = 0 exactly.\n"
    "n_factor, k_factor : float\n"
    "    Factors applied to the looked-up n and k (default 1.0; k_factor unused without k_vals).\n",
    "orvenna._orvenna.InternalError\n"
    "    A grid of fewer than 2 points, or `n_vals` or `k_vals` of another length than the grid.\n"
    "ValueError\n"
    "    A grid that is not strictly increasing (descending, a repeated wavelength, or unordered\n"
    "    or NaN), with the order found and the first pair out of order.\n"};

// ---- mixing rules ----

// A mixing rule's summary, its parameters after (n_i, n_h, f), the length of
// its result, and its failures beyond argument conversion.
struct Mix {
    std::string_view summary;
    // May be empty for a rule that takes only n_i, n_h and f; the template's own newline still
    // leaves the blank line before "Returns".
    std::string_view params;
    // A phrase, not a line: it is set after "array of" and the template adds the full stop and the
    // newlines.
    std::string_view length;
    std::string_view failures = {};
};

// Takes five pieces, the length going in ahead of the conversion errors. The exact end values at f
// = 0 and f = 1 are promised here for every rule, so a new rule has to keep them.
inline std::string mix_doc(const Mix& d) {
    return without_final_newline(core::fmt::format(
        "{}\n\nParameters\n----------\nn_i : numpy.ndarray of complex128, shape (N,)\n"
        "    Refractive index n + ik of the inclusion material at each wavelength.\n"
        "n_h : numpy.ndarray of complex128, shape (N,)\n"
        "    Refractive index n + ik of the host material at the same wavelengths.\n"
        "f : float\n    Volume fraction of the inclusion, from 0 to 1 (not range-checked): 0 gives the host's\n"
        "    permittivity and 1 the inclusion's, exactly.\n{}\n"
        "Returns\n-------\nnumpy.ndarray of complex128\n"
        "    The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new\n"
        "    array of {}.\n\nRaises\n------\n{}{}",
        d.summary, d.params, d.length, CONVERSION_ERRORS, d.failures));
}

// For example, five values of n_i with three of n_h give three results and no error.
inline constexpr std::string_view SHORTER_LENGTH = "the shorter length of n_i and n_h (values beyond it are ignored)";

// With eps_i = 4, eps_h = 1 and f = 0.5 this gives exp(0.5 ln 4) = 2.
inline constexpr Mix EMA_LICHTENECKER{
    "Lichtenecker logarithmic mixing: eps = exp(f ln eps_i + (1 - f) ln eps_h).", "", SHORTER_LENGTH};
inline constexpr Mix EMA_LOOYENGA{"Looyenga mixing: eps = (f eps_i^(1/3) + (1 - f) eps_h^(1/3))^3.", "",
                                  SHORTER_LENGTH};
// The roles are not interchangeable: at f = 0.5, inclusions of eps 4 in a host of eps 1 give 2,
// while the reverse gives about 2.29.
inline constexpr Mix EMA_MAXWELL_GARNETT{"Maxwell Garnett mixing of spherical inclusions in a host.", "",
                                         SHORTER_LENGTH};
inline constexpr Mix EMA_BRUGGEMAN{
    "Bruggeman symmetric-medium permittivity (Newton-Raphson per point).",
    "max_iter : int\n"
    "    Most Newton steps per point (default 100); a point that has not converged keeps its last\n"
    "    iterate, without a report. 0 returns the start value (eps_i + eps_h) / 2.\n"
    "tol : float\n"
    "    Stop when the modulus of the Newton step falls below tol (default 1e-9); >= 0, and 0\n"
    "    runs all max_iter steps.\n",
    "the length of n_i (of n_h when f == 0 exactly)",
    "OverflowError\n"
    "    `max_iter` negative or beyond 64 bits.\n"
    "ValueError\n"
    "    `tol` negative or NaN.\n"
    "orvenna._orvenna.InternalError\n"
    "    `n_h` shorter than `n_i` while f is neither 0 nor 1.\n"};
inline constexpr Mix EMA_MORI_TANAKA{
    "Mori-Tanaka permittivity for ellipsoidal inclusions (depolarisation l).",
    "l : float\n"
    "    Depolarisation factor of the inclusions (default 1/3, spheres, where the rule equals\n"
    "    Maxwell Garnett up to rounding).\n",
    SHORTER_LENGTH};
// The switch near zero avoids the exponent 1/alpha growing without bound, and the logarithmic rule
// is the limit there. alpha = 1/3 is the Looyenga formula.
inline constexpr Mix EMA_POWER_LAW{
    "Birchak general power-law permittivity with exponent alpha.",
    "alpha : float\n"
    "    Exponent of eps = (f eps_i^alpha + (1 - f) eps_h^alpha)^(1/alpha) (default 0.5); for\n"
    "    |alpha| < 1e-6 the rule is ema_lichtenecker.\n",
    SHORTER_LENGTH};

// Written whole because the function has no fraction argument and names its inputs by position. At
// equal fractions the formula is symmetric, so exchanging the two materials changes the result by
// rounding at most.
inline constexpr const char* EMA_ROUGHNESS =
    "50:50 roughness interface (Looyenga at f = 0.5).\n\n"
    "Parameters\n"
    "----------\n"
    "n_bottom : numpy.ndarray of complex128, shape (N,)\n"
    "    Refractive index n + ik of the material below the interface.\n"
    "n_top : numpy.ndarray of complex128, shape (N,)\n"
    "    Refractive index n + ik of the material above, at the same wavelengths.\n\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of complex128\n"
    "    The permittivity of the interface layer, ema_looyenga(n_bottom, n_top, 0.5), a new array of\n"
    "    the shorter length of the two.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    An argument that is not a 1-D complex128 NumPy array, or a non-empty one that is not\n"
    "    contiguous or not aligned (\"array must be contiguous\").";

// The escapes stand for the root sign and epsilon and keep the source in plain ASCII. As an
// example of the root, eps = 3 + 4i gives n + ik = 2 + 1i.
inline constexpr const char* EPS_TO_NK =
    "\u221a\u03b5 for an array of permittivities (the EMA composition's final step).\n\n"
    "Parameters\n"
    "----------\n"
    "eps : numpy.ndarray of complex128, shape (N,)\n"
    "    Permittivities, for instance the result of a mixing rule.\n\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of complex128, shape (N,)\n"
    "    n + ik, the principal square root (n >= 0), a new array.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `eps` is not a 1-D complex128 NumPy array, or is non-empty and not contiguous or not\n"
    "    aligned (\"array must be contiguous\").";

}  // namespace orvenna::bindings::materials::doc
