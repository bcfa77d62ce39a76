/*
 * Turns caller arrays into a Solver that the point solve can read row by row. Both factories check
 * sizes through validate, bring the indices into wavelength-major order with a reciprocal beside
 * each one, and hand the buffers to assemble, which fills the members. Errors come back as a
 * failed Result before the index buffers are allocated, so a Solver that reaches a caller has
 * consistent array lengths. The flat (re, im) copy is separate: flat_cache builds it from the
 * stored rows when first asked.
 */
#include "smatrix/solver/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.hpp"
#include "core/math.hpp"
#include "core/pool.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::solver {

namespace {

using core::kDegToRad;
// Below this many index elements the indices are converted serially.
constexpr std::size_t kIndexSerialBelow = 4096;
// Wavelengths per task of the layer-major to wavelength-major conversion: the
// task reads a run of this many values of every layer and writes whole rows.
constexpr std::size_t kWavelengthTile = 64;

// The pool's serial threshold of a conversion of `elements` index elements.
std::size_t serial_below(std::size_t elements) {
    // The largest size_t as threshold keeps any realistic task count serial; 2 lets the pool in as
    // soon as there are two tasks. The choice rests on elements rather than tasks, because a task
    // here can cover many elements: 10 layers by 400 wavelengths is 4000 elements and stays
    // serial, 10 by 410 is 4100 and does not.
    return elements < kIndexSerialBelow ? std::numeric_limits<std::size_t>::max() : 2;
}

// a*b, or nullopt when the product does not fit in 64 bits.
std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b) {
    std::size_t r;
    // The builtin returns true when the product wrapped. Without the test, 2^32 * 2^32 would come
    // out as 0 and match an empty index array.
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace

// Reports the first failing check only, so the order decides which message a caller sees: empty
// grid, layer count, index count, per-layer lengths, then mode. Array contents such as thicknesses
// or angles are not looked at.
core::Status Solver::validate(std::size_t n_wavs, std::size_t n_angles, std::size_t n_layers, std::size_t n_indices,
                              std::size_t n_thicknesses, std::size_t n_incoherent_flags,
                              std::size_t n_roughness_types, std::size_t n_roughness_values,
                              std::int32_t coherence_mode) {
    using core::fmt::format;
    if (n_wavs == 0) return core::fail(msg::EMPTY_WAVELENGTHS);
    if (n_angles == 0) return core::fail(msg::EMPTY_ANGLES);
    if (n_layers < 2) return core::fail(msg::TOO_FEW_LAYERS);
    auto expected = checked_mul(n_layers, n_wavs);
    // An overflowing product counts as a mismatch, so *expected is read only when it exists.
    if (!expected || n_indices != *expected)
        return core::fail(format(msg::INDEX_LENGTH, n_indices, n_layers, n_wavs));
    const std::pair<const char*, std::size_t> per_layer[] = {{"thicknesses", n_thicknesses},
                                                             {"incoherent_flags", n_incoherent_flags},
                                                             {"roughness_types", n_roughness_types},
                                                             {"roughness_values", n_roughness_values}};
    for (const auto& [name, len] : per_layer)
        if (len != n_layers) return core::fail(format(msg::PER_LAYER_LENGTH, name, len, n_layers));
    // The cast folds both bounds into one comparison: -1 becomes 4294967295 and is rejected along
    // with 3 and above. assemble relies on this when it casts the integer to CoherenceMode.
    if (static_cast<std::uint32_t>(coherence_mode) > 2u)
        return core::fail(msg::COHERENCE_MODE);
    return {};
}

// Settles the index layout, converts angles to sines and cosines, fills in absent per-layer
// arrays, validates, and only then builds the index buffers. The input spans need to live only for
// the call, since assemble copies what it keeps.
core::Result<Solver> Solver::from_raw(std::span<const double> wavelengths, std::span<const double> angles,
                                      bool angles_in_radians, std::span<const cplx> indices, std::size_t n_layers,
                                      std::optional<std::span<const double>> thicknesses,
                                      std::optional<std::span<const std::int32_t>> incoherent_flags,
                                      std::optional<std::span<const std::int32_t>> roughness_types,
                                      std::optional<std::span<const double>> roughness_values,
                                      std::int32_t coherence_mode) {
    const std::size_t n_wavs = wavelengths.size();
    if (n_wavs == 0) return core::fail(msg::RAW_EMPTY_WAVELENGTHS);
    if (angles.empty()) return core::fail(msg::RAW_EMPTY_ANGLES);

    // Layer-major block: per-layer values repeat across the grid. The per-layer
    // reading is tried first, so with one wavelength both readings agree.
    const bool per_layer = indices.size() == n_layers;
    const auto full = checked_mul(n_layers, n_wavs);
    // Overflow is an error only for the full layout at this point; a per-layer array goes on, and
    // validate then receives 0 for the product and fails it.
    if (!per_layer && (!full || indices.size() != *full))
        return core::fail(msg::RAW_INDEX_LAYOUT);

    vec<double> sin_theta(angles.size()), cos_theta(angles.size());
    for (std::size_t a = 0; a < angles.size(); ++a) {
        const double rad = angles_in_radians ? angles[a] : angles[a] * kDegToRad;
        sin_theta[a] = std::sin(rad);
        cos_theta[a] = std::cos(rad);
    }

    // These zero arrays back the spans chosen below, so they must stay in scope until assemble has
    // copied from them. An array that is given but empty is not replaced by zeros and fails the
    // length check.
    const vec<double> zeros_d(n_layers, 0.0);
    const vec<std::int32_t> zeros_i(n_layers, 0);
    const auto thick = thicknesses.value_or(std::span<const double>(zeros_d));
    const auto flags = incoherent_flags.value_or(std::span<const std::int32_t>(zeros_i));
    const auto rtypes = roughness_types.value_or(std::span<const std::int32_t>(zeros_i));
    const auto rvals = roughness_values.value_or(std::span<const double>(zeros_d));

    // In the per-layer case the index count passed is the full product, not indices.size(),
    // because one row stands for the whole grid and validate expects n_layers * n_wavs.
    if (auto ok = validate(n_wavs, angles.size(), n_layers, full.value_or(0), thick.size(), flags.size(), rtypes.size(),
                           rvals.size(), coherence_mode);
        !ok)
        return std::unexpected(ok.error());

    if (per_layer) {
        vec<cplx> row(indices.begin(), indices.end());
        // The reciprocals must be taken before row is moved into assemble.
        auto inv = optics::reciprocals(row);
        return assemble(wavelengths, std::move(sin_theta), std::move(cos_theta), std::move(row), std::move(inv),
                        n_layers, thick, flags, rtypes, rvals, coherence_mode);
    }
    // Layer-major to wavelength-major, with the reciprocals, a tile of
    // wavelengths per task (the pages of both arrays are first touched there).
    auto wav_major = core::uninit_vec<cplx>(*full);
    auto inv = core::uninit_vec<cplx>(*full);
    // Rounds up so a partial last tile is kept: 130 wavelengths give 193 / 64 = 3 tiles, the last
    // covering wavelengths 128 and 129.
    const std::size_t n_tiles = (n_wavs + kWavelengthTile - 1) / kWavelengthTile;
    // Tiles cover disjoint wavelength ranges, hence disjoint output rows, so tasks write without
    // locking. Together they set every element, which the uninitialised buffers require.
    core::pool::parallel_for(n_tiles, serial_below(*full), [&](std::size_t t) {
        const std::size_t k0 = t * kWavelengthTile, k1 = std::min(k0 + kWavelengthTile, n_wavs);
        for (std::size_t j = 0; j < n_layers; ++j)
            for (std::size_t k = k0; k < k1; ++k) {
                // With 3 layers and 100 wavelengths, layer 2 at wavelength 5 is read from 2 * 100
                // + 5 = 205 and written to 5 * 3 + 2 = 17.
                const cplx v = indices[j * n_wavs + k];
                wav_major[k * n_layers + j] = v;
                inv[k * n_layers + j] = optics::reciprocal(v);
            }
    });
    return assemble(wavelengths, std::move(sin_theta), std::move(cos_theta), std::move(wav_major), std::move(inv),
                    n_layers, thick, flags, rtypes, rvals, coherence_mode);
}

core::Result<Solver> Solver::from_wav_major_flat(std::span<const double> wavelengths,
                                                 std::span<const double> sin_theta,
                                                 std::span<const double> index_cache, std::size_t n_layers,
                                                 std::span<const double> thicknesses,
                                                 std::span<const std::int32_t> incoherent_flags,
                                                 std::span<const std::int32_t> roughness_types,
                                                 std::span<const double> roughness_values,
                                                 std::int32_t coherence_mode) {
    const std::size_t n_wavs = wavelengths.size();
    auto pairs = checked_mul(n_layers, n_wavs);
    // The doubling is checked as well, and a value here implies that pairs holds one, so *pairs
    // can be read after the length test.
    auto expected = pairs ? checked_mul(*pairs, 2) : std::nullopt;
    if (!expected || index_cache.size() != *expected)
        return core::fail(core::fmt::format(msg::INDEX_CACHE_LENGTH, index_cache.size(), n_layers, n_wavs));
    if (auto ok = validate(n_wavs, sin_theta.size(), n_layers, *pairs, thicknesses.size(), incoherent_flags.size(),
                           roughness_types.size(), roughness_values.size(), coherence_mode);
        !ok)
        return std::unexpected(ok.error());
    auto indices = core::uninit_vec<cplx>(*pairs);
    auto inv = core::uninit_vec<cplx>(*pairs);
    core::pool::parallel_chunks(*pairs, serial_below(*pairs), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            indices[i] = {index_cache[2 * i], index_cache[2 * i + 1]};
            inv[i] = optics::reciprocal(indices[i]);
        }
    });
    // The cosines are NaN, one per sine, to mark them as not given while keeping both arrays the
    // same length.
    return assemble(wavelengths, vec<double>(sin_theta.begin(), sin_theta.end()),
                    vec<double>(sin_theta.size(), std::numeric_limits<double>::quiet_NaN()), std::move(indices),
                    std::move(inv), n_layers, thicknesses, incoherent_flags, roughness_types, roughness_values,
                    coherence_mode);
}

Solver Solver::assemble(std::span<const double> wavelengths, vec<double> sin_theta, vec<double> cos_theta,
                        vec<cplx> indices, vec<cplx> inv_indices, std::size_t n_layers,
                        std::span<const double> thicknesses, std::span<const std::int32_t> incoherent_flags,
                        std::span<const std::int32_t> roughness_types, std::span<const double> roughness_values,
                        std::int32_t coherence_mode) {
    Solver s;
    // Must be read before indices is moved below. A single wavelength also gets stride 0, which is
    // harmless because its only row starts at 0.
    s.row_stride_ = indices.size() == n_layers ? 0 : n_layers;
    s.inv_indices_ = std::move(inv_indices);
    s.wavelengths_.assign(wavelengths.begin(), wavelengths.end());
    s.sin_theta_ = std::move(sin_theta);
    s.cos_theta_ = std::move(cos_theta);
    s.indices_ = std::move(indices);
    s.thicknesses_.assign(thicknesses.begin(), thicknesses.end());
    s.incoherent_flags_.assign(incoherent_flags.begin(), incoherent_flags.end());
    s.roughness_types_.assign(roughness_types.begin(), roughness_types.end());
    s.roughness_values_.assign(roughness_values.begin(), roughness_values.end());
    s.n_layers_ = n_layers;
    s.coherence_mode_ = static_cast<CoherenceMode>(coherence_mode);
    return s;
}

// Can fill the cache from a const method because the Solver holds only a pointer to it. The
// returned span points into that heap object, so it survives a move of the Solver and ends with
// whichever Solver owns the cache.
std::span<const double> Solver::flat_cache() const {
    FlatCache& cache = *flat_cache_;
    // Concurrent callers wait here until the first has finished. If the allocation throws, the
    // flag stays unset and a later call tries again.
    std::call_once(cache.once, [&] {
        auto flat = core::uninit_vec<double>(2 * n_wavs() * n_layers_);
        for (std::size_t k = 0; k < n_wavs(); ++k) {
            // index_row applies the stride, so a stack stored as one row is written out again for
            // every wavelength.
            const auto row = index_row(k);
            double* dst = flat.data() + 2 * k * n_layers_;
            for (std::size_t j = 0; j < n_layers_; ++j) {
                dst[2 * j] = row[j].real();
                dst[2 * j + 1] = row[j].imag();
            }
        }
        cache.values = std::move(flat);
    });
    return cache.values;
}

}  // namespace orvenna::smatrix::solver
