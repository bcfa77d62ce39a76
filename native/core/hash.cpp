#include "core/hash.hpp"

#include <atomic>
#include <bit>
#include <random>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/alloc.hpp"

namespace orvenna::core::hash {

Hash128 grid_hash(std::span<const double> grid) {
    XXH128_hash_t h;
    if constexpr (std::endian::native == std::endian::little) {
        h = XXH3_128bits(grid.data(), grid.size_bytes());
    } else {
        vec<std::uint64_t> le(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) le[i] = std::byteswap(std::bit_cast<std::uint64_t>(grid[i]));
        h = XXH3_128bits(le.data(), le.size() * sizeof(std::uint64_t));
    }
    return {h.low64, h.high64};
}

std::uint64_t random_seed() {
    // One process-wide SplitMix64 sequence over an entropy-seeded start: each
    // call advances it atomically, so every map gets its own key.
    static std::atomic<std::uint64_t> state = [] {
        std::random_device rd;
        return (std::uint64_t{rd()} << 32) ^ rd();
    }();
    std::uint64_t z = state.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t keyed(const void* bytes, std::size_t size, std::uint64_t seed) noexcept {
    return XXH3_64bits_withSeed(bytes, size, seed);
}

}  // namespace orvenna::core::hash
