/*
 * Digests grids of doubles with XXH3 and hands out the random keys for hash maps. The polled forms
 * give the same answers as the plain ones but can be stopped, returning nullopt once the interrupt
 * poll says so. The only state kept between calls is the seed sequence in random_seed, shared by
 * all threads.
 */
#include "core/hash.hpp"

#include <atomic>
#include <bit>
#include <memory>
#include <new>
#include <random>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/alloc.hpp"
#include "core/interrupt.hpp"

namespace orvenna::core::hash {

Hash128 grid_hash(std::span<const double> grid) {
    XXH128_hash_t h;
    if constexpr (std::endian::native == std::endian::little) {
        h = XXH3_128bits(grid.data(), grid.size_bytes());
    } else {
        // The digest is defined over little-endian bytes, so a big-endian machine swaps each value
        // first, in a copy as long as the grid.
        vec<std::uint64_t> le(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) le[i] = std::byteswap(std::bit_cast<std::uint64_t>(grid[i]));
        h = XXH3_128bits(le.data(), le.size() * sizeof(std::uint64_t));
    }
    return {h.low64, h.high64};
}

std::optional<Hash128> grid_hash_polled(std::span<const double> grid) {
    if constexpr (std::endian::native != std::endian::little) {
        if (interrupt::requested()) return std::nullopt;
        return grid_hash(grid);
    } else {
        // XXH3's streaming form gives the one-shot digest of the whole input.
        struct FreeState {
            void operator()(XXH3_state_t* s) const noexcept { XXH3_freeState(s); }
        };
        std::unique_ptr<XXH3_state_t, FreeState> state(XXH3_createState());
        if (!state) throw std::bad_alloc();
        XXH3_128bits_reset(state.get());
        const bool whole = interrupt::in_pieces(0, grid.size(), kPollPiece, [&](std::size_t b, std::size_t e) {
            XXH3_128bits_update(state.get(), grid.data() + b, (e - b) * sizeof(double));
        });
        if (!whole) return std::nullopt;
        const XXH128_hash_t h = XXH3_128bits_digest(state.get());
        return Hash128{h.low64, h.high64};
    }
}

std::optional<bool> same_bits_polled(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) return false;
    bool same = true;
    const bool whole = interrupt::in_pieces(0, a.size(), kPollPiece, [&](std::size_t lo, std::size_t hi) {
        // After a piece that differs the later ones are not compared, but the poll is still asked
        // before each, so a stop gives nullopt even then.
        same = same && same_bits(a.subspan(lo, hi - lo), b.subspan(lo, hi - lo));
    });
    if (!whole) return std::nullopt;
    return same;
}

std::uint64_t random_seed() {
    // One process-wide SplitMix64 sequence over an entropy-seeded start: each
    // call advances it atomically, so every map gets its own key.
    static std::atomic<std::uint64_t> state = [] {
        std::random_device rd;
        return (std::uint64_t{rd()} << 32) ^ rd();
    }();
    // fetch_add returns the value before the addition, so the increment is added once more to get
    // this call's own state. Relaxed order is enough, as no other data depends on the counter.
    std::uint64_t z = state.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t keyed(const void* bytes, std::size_t size, std::uint64_t seed) noexcept {
    return XXH3_64bits_withSeed(bytes, size, seed);
}

}  // namespace orvenna::core::hash
