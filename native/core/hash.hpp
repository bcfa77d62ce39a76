// Hashing: XXH3-128 of float64 grids (their identity in caches and indexes)
// and keyed 64-bit hashing for hash maps whose keys are drawn at random per map.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace orvenna::core::hash {

// A 128-bit digest; equal only when both halves are equal.
struct Hash128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const Hash128&, const Hash128&) = default;
};

// XXH3-128 (seed 0, default secret) of the grid's raw bytes: each value as its
// 8 little-endian bytes, in order. The empty grid hashes zero bytes.
Hash128 grid_hash(std::span<const double> grid);

// Same length and identical bytes (so 0.0 != -0.0 and NaN payloads count).
inline bool same_bits(std::span<const double> a, std::span<const double> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// The same two over a long grid, in pieces of kPollPiece values with the
// caller's interrupt poll asked before each (without a poll they are the ones
// above); nullopt once it says stop.
inline constexpr std::size_t kPollPiece = std::size_t{1} << 20;
std::optional<Hash128> grid_hash_polled(std::span<const double> grid);
std::optional<bool> same_bits_polled(std::span<const double> a, std::span<const double> b);

// A fresh random key for one hash map, from a sequence the operating system's
// entropy seeds once per process.
std::uint64_t random_seed();

// XXH3-64 of `bytes` with `seed`; chained calls hash several parts.
std::uint64_t keyed(const void* bytes, std::size_t size, std::uint64_t seed) noexcept;
inline std::uint64_t keyed(std::string_view s, std::uint64_t seed) noexcept { return keyed(s.data(), s.size(), seed); }

// Hasher of a Hash128 map key, keyed at random per map.
struct Hash128Hasher {
    std::uint64_t seed = random_seed();
    std::size_t operator()(const Hash128& h) const noexcept { return keyed(&h, sizeof h, seed); }
};

}  // namespace orvenna::core::hash
