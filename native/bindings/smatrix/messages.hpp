// Every text the `_smatrix` engine bindings put into a message of their own, in
// one place: the names an argument error begins with and the descriptions of
// what an argument must be. The engine's own messages live with the engine
// (smatrix/messages.hpp) and reach Python unchanged.
#pragma once

namespace orvenna::bindings::smatrix::msg {

// The class and its methods, as argument errors name them ("<name>(): argument ...").
inline constexpr const char* SOLVER = "Solver";
inline constexpr const char* SOLVE = "solve";
inline constexpr const char* LANDSCAPE = "landscape";
inline constexpr const char* REFINE_MODE = "refine_mode";
inline constexpr const char* FIND_EIGENMODES = "find_eigenmodes";
inline constexpr const char* FIELD_PROFILE = "field_profile";  // the method and the module function
inline constexpr const char* NEEDLE_GRADIENT = "needle_gradient";

// Module functions, as argument errors name them.
inline constexpr const char* W_FUNCTION = "w_function";
inline constexpr const char* REDHEFFER_PRODUCT_REAL = "redheffer_product_real";
inline constexpr const char* REDHEFFER_PRODUCT_CROSS = "redheffer_product_cross";
inline constexpr const char* REDHEFFER_PRODUCT_COMPLEX_FIELD = "redheffer_product_complex_field";
inline constexpr const char* SOLVE_COHERENT_BLOCK_FIELDS = "solve_coherent_block_fields";
inline constexpr const char* CORE_ENGINE = "core_engine";
inline constexpr const char* SCAN_LANDSCAPE = "scan_landscape";
inline constexpr const char* FIND_LOCAL_MINIMA = "find_local_minima";
inline constexpr const char* NELDER_MEAD = "nelder_mead";
inline constexpr const char* NEEDLE_ENGINE = "needle_engine";
inline constexpr const char* RT_REQUEST = "solver_rt_request";
inline constexpr const char* ELLIPSOMETRY_REQUEST = "solver_ellipsometry_request";
inline constexpr const char* STOKES_REQUEST = "solver_stokes_request";
inline constexpr const char* DISPERSION_REQUEST = "solver_dispersion_request";
inline constexpr const char* ENERGY_CONSERVATION = "solver_energy_conservation";

// What an argument must be ("... must be <text>").
inline constexpr const char* EXPECT_STR = "a str";
inline constexpr const char* EXPECT_POINTS_TUPLE = "a tuple of two ints";
inline constexpr const char* EXPECT_CONTIGUOUS = "a contiguous array";
inline constexpr const char* EXPECT_CONTIGUOUS_ALIGNED = "a contiguous, aligned array";
// `indices` of Solver given as an array of another number of dimensions: the
// one flat layout taken (its dimension count, then its shape).
inline constexpr const char* EXPECT_FLAT_INDICES =
    "a 1-D numpy.ndarray of dtype complex128, not a {}-D array of shape {}: n_layers values (one per layer) or "
    "n_layers \u00d7 n_wavs values, layer-major (every wavelength of layer 0, then of layer 1, ...); pass an "
    "(n_layers, n_wavs) table such as SolverArrays.indices as table.ravel()";

}  // namespace orvenna::bindings::smatrix::msg
