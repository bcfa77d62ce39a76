// Every message the dispersion models and mixing rules produce, in one place.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::materials::msg {

// Sellmeier domain check.
inline constexpr const char* SELLMEIER_POLE = "C{}={} um^2 (resonance at {} nm)";
// Chosen by an exact comparison of lambda^2 with a C, ahead of the other two reasons. Like them it
// is a sentence fragment, without capital or full stop, because it continues SELLMEIER_DOMAIN
// after the wavelength.
inline constexpr const char* SELLMEIER_ON_POLE = "sits exactly on a pole (lambda^2 == C), so n^2 is infinite";
inline constexpr const char* SELLMEIER_SHORT_SIDE =
    "is on the short side of a resonance, where n^2 < 0 and sqrt gives NaN";
// The fallback reason, for an n that is infinite although lambda^2 equals none of the C values in
// use.
inline constexpr const char* SELLMEIER_NON_FINITE = "makes n^2 non-finite";
// Takes the SELLMEIER_POLE entries, joined by commas, and becomes the last fragment of
// SELLMEIER_DOMAIN.
inline constexpr const char* SELLMEIER_POLES = "its poles are {}";
// Stands in for SELLMEIER_POLES when the pole list is empty.
inline constexpr const char* SELLMEIER_NO_POLES =
    "none of its C coefficients are positive, so it has no real resonance";
// Filled in this order: wavelength, its square, one of the three reasons, then the pole text.
// Reordering the placeholders means reordering the arguments in sellmeier_domain_check.
inline constexpr const char* SELLMEIER_DOMAIN =
    "Sellmeier: wavelength {} nm (lambda^2 = {} um^2) {}, and {}. Restrict the grid to one side of the nearest "
    "resonance, or use coefficients fitted for this range -- a non-finite index propagates as NaN through every "
    "layer of the stack with nothing left to say where it started.";
// Takes the coefficient's name and value. It replaces SELLMEIER_DOMAIN when no choice of
// wavelength could help, so it gives no advice about the grid.
inline constexpr const char* SELLMEIER_COEFFICIENT =
    "Sellmeier: coefficient {}={} is not a finite number, so n is not finite at any wavelength. Give finite "
    "coefficients -- a non-finite index propagates as NaN through every layer of the stack with nothing left to "
    "say where it started.";

// Kramers-Kronig models.
inline constexpr const char* KK_RANGE = "target energies [{}, {}] eV exceed KK grid [{}, {}] eV";
inline constexpr const char* KK_GRID_SIZE = "kk_fft expects GRID_N samples";
inline constexpr const char* KK_PLAN = "kk_fft: the FFT plan could not be built";

// Tables.
inline constexpr const char* TABLE_TOO_SHORT = "table_nk needs at least 2 grid points, got {}";
inline constexpr const char* TABLE_N_MISMATCH = "grid/n length mismatch ({} vs {})";
inline constexpr const char* TABLE_K_MISMATCH = "grid/k length mismatch ({} vs {})";
// Filled with core::grid_order_refusal's text.
inline constexpr const char* TABLE_NOT_INCREASING = "table_nk: {}";

// Preconditions of the parameter tables and mixing rules (internal errors).
inline constexpr const char* TABLE_COLUMNS = "{}: {} rows need at least {} columns, got {}";
inline constexpr const char* FE_SHORT = "fb_metal_nk: fe needs at least 3 values, got {}";
// The limit of 4096 is written into the text here and in EPS_CONTIGUOUS, not filled in, so both
// must follow if the checks' threshold changes.
inline constexpr const char* WAVELENGTHS_CONTIGUOUS = "wavelength view of 4096 or more values must be contiguous";
inline constexpr const char* EPS_CONTIGUOUS =
    "eps_to_nk: a permittivity view of 4096 or more values must be contiguous";
inline constexpr const char* BRUGGEMAN_HOST_SHORT =
    "bruggeman: host array ({} values) is shorter than the inclusion array ({} values)";

}  // namespace orvenna::materials::msg
