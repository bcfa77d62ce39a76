// The seeded random generator and the draws built on it.
//
// ChaCha with 12 rounds (D. J. Bernstein, "ChaCha, a variant of Salsa20",
// 2008) in its original layout: four constant words, eight key words, a 64-bit
// block counter (words 12, 13) and a 64-bit stream number (words 14, 15). The
// output is the keystream read as little-endian 32-bit words; a 64-bit output
// takes the next two words, the first as its low half.
//
// A 64-bit seed keys the generator through eight steps of PCG32 (O'Neill,
// "PCG: A Family of Simple Fast Space-Efficient Statistically Good Algorithms
// for Random Number Generation", 2014, the XSH RR output), so equal seeds give
// equal streams on every platform.
//
// Gaussian variates come from the 256-layer ziggurat of Marsaglia and Tsang
// ("The Ziggurat Method for Generating Random Variables", J. Stat. Softw. 5,
// 2000) with tail start r = 3.654152885361009: one 64-bit output per attempt,
// one more for a wedge test, two per iteration of the tail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvenna::core::rng {

// ChaCha block function: `rounds` rounds (an even number) over the 16 input
// words, the input added to the result.
void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds, std::array<std::uint32_t, 16>& out);

// Eight PCG32 steps from state = seed, each output stored little-endian: the
// 32-byte key as eight words.
std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed);

class ChaCha12 {
public:
    static constexpr int ROUNDS = 12;

    explicit ChaCha12(const std::array<std::uint32_t, 8>& key, std::uint64_t stream = 0);
    static ChaCha12 from_seed(std::uint64_t seed) { return ChaCha12(pcg32_key(seed)); }

    std::uint32_t next_u32() {
        if (index_ == BUF_WORDS) refill();
        return buf_[index_++];
    }
    std::uint64_t next_u64() {
        const std::uint64_t lo = next_u32();
        const std::uint64_t hi = next_u32();
        return lo | (hi << 32);
    }
    // Keystream bytes produced since construction or the last rekey.
    std::uint64_t bytes_out() const { return blocks_since_key_ * 64 - (BUF_WORDS - index_) * 4; }
    // New key, counter back to 0, buffered output dropped.
    void rekey(const std::array<std::uint32_t, 8>& key);

private:
    static constexpr std::size_t BLOCKS = 4;
    static constexpr std::size_t BUF_WORDS = 16 * BLOCKS;
    void refill();

    std::array<std::uint32_t, 16> state_{};
    std::array<std::uint32_t, BUF_WORDS> buf_{};
    std::size_t index_ = BUF_WORDS;
    std::uint64_t blocks_since_key_ = 0;
};

// A source of 64-bit outputs: a seeded generator owned by the caller, or the
// calling thread's own generator (keyed from the operating system's entropy
// on the thread's first use and re-keyed after every 65536 bytes of output;
// a failing entropy source throws InternalError).
class Source {
public:
    static Source seeded(ChaCha12& gen) { return Source(&gen, false); }
    static Source thread();

    std::uint64_t next_u64() {
        if (reseeding_ && gen_->bytes_out() >= RESEED_BYTES) rekey_from_os(*gen_);
        return gen_->next_u64();
    }

private:
    static constexpr std::uint64_t RESEED_BYTES = 65536;
    Source(ChaCha12* gen, bool reseeding) : gen_(gen), reseeding_(reseeding) {}
    static void rekey_from_os(ChaCha12& gen);

    ChaCha12* gen_;
    bool reseeding_;
};

// [0, 1) with 53 random bits: (u >> 11) * 2^-53.
double unit_f64(std::uint64_t u);
// (0, 1): the top 52 bits as the mantissa of [1, 2), minus 1 - 2^-53.
double open01_f64(std::uint64_t u);
// [0, 1) with 52 random bits: (u >> 12) * 2^-52.
double unit52_f64(std::uint64_t u);

// A standard normal variate.
double standard_normal(Source& src);

// The ziggurat's layer edges x[0..256] (x[1] = r, x[256] = 0) and the
// density exp(-x^2/2) at them.
extern const std::array<double, 257> ZIG_NORM_X;
extern const std::array<double, 257> ZIG_NORM_F;
inline constexpr double ZIG_NORM_R = 3.654152885361009;

}  // namespace orvenna::core::rng
