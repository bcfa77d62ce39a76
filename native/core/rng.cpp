/*
 * Produces random words with the ChaCha block function and shapes them into doubles. A key comes
 * either from a 64-bit seed, which repeats the same words on each run, or from the operating
 * system. ChaCha12 keeps key, block counter and stream number in one sixteen-word state, and
 * refill turns that state into a buffer of output. The free functions at the end map 64-bit draws
 * to uniform or normal values, so changing how many draws they take shifts every later value of a
 * seeded stream.
 */
#include "core/rng.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/error.hpp"

namespace orvenna::core::rng {

namespace {

constexpr std::array<std::uint32_t, 4> SIGMA = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};  // "expand 32-byte k"

inline void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d = std::rotl(d ^ a, 16);
    c += d;
    b = std::rotl(b ^ c, 12);
    a += b;
    d = std::rotl(d ^ a, 8);
    c += d;
    b = std::rotl(b ^ c, 7);
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from what it has: after 20 of the 32 bytes, the next call asks for 12 at offset 20.
std::array<std::uint32_t, 8> os_key() {
    std::array<std::uint32_t, 8> key{};
    auto* p = reinterpret_cast<unsigned char*>(key.data());
    std::size_t got = 0;
    while (got < sizeof key) {
        const ssize_t n = getrandom(p + got, sizeof key - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            internal_error(std::string("the operating system's entropy source failed: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return key;
}

}  // namespace

void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds, std::array<std::uint32_t, 16>& out) {
    std::array<std::uint32_t, 16> x = input;
    // Each pass does two rounds, so an odd count is rounded up.
    for (int i = 0; i < rounds; i += 2) {
        // column round
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        // diagonal round
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
    // Adding the input back keeps the block from being run backwards to the state, since the
    // rounds alone are invertible.
    for (std::size_t i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

std::array<std::uint32_t, 8> pcg32_key(std::uint64_t seed) {
    constexpr std::uint64_t MUL = 6364136223846793005ull;
    constexpr std::uint64_t INC = 11634580027462260723ull;
    std::array<std::uint32_t, 8> key{};
    std::uint64_t state = seed;
    for (auto& word : key) {
        // The state advances before each output, so seed 0 still starts from a nonzero state.
        state = state * MUL + INC;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        word = std::rotr(xorshifted, static_cast<int>(state >> 59));
    }
    // Each output is stored little-endian and the key is read back as
    // little-endian words, so the words are the outputs themselves.
    return key;
}

ChaCha12::ChaCha12(const std::array<std::uint32_t, 8>& key, std::uint64_t stream) {
    std::copy(SIGMA.begin(), SIGMA.end(), state_.begin());
    std::copy(key.begin(), key.end(), state_.begin() + 4);
    state_[12] = state_[13] = 0;
    // The stream's low half goes first: stream 0x100000002 gives words 2 and 1.
    state_[14] = static_cast<std::uint32_t>(stream);
    state_[15] = static_cast<std::uint32_t>(stream >> 32);
}

// The stream words stay as they were, while the counter restarts and the buffer's old words are
// given up.
void ChaCha12::rekey(const std::array<std::uint32_t, 8>& key) {
    std::copy(key.begin(), key.end(), state_.begin() + 4);
    state_[12] = state_[13] = 0;
    index_ = BUF_WORDS;
    blocks_since_key_ = 0;
}

void ChaCha12::refill() {
    std::array<std::uint32_t, 16> block;
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        chacha_block(state_, ROUNDS, block);
        std::copy(block.begin(), block.end(), buf_.begin() + 16 * b);
        // Words 12 and 13 form one 64-bit counter; when the low word wraps to 0, the carry goes
        // into the high one.
        if (++state_[12] == 0) ++state_[13];
    }
    index_ = 0;
    blocks_since_key_ += BLOCKS;
}

Source Source::thread() {
    thread_local std::optional<ChaCha12> gen;
    if (!gen) gen.emplace(os_key());
    return Source(&*gen, true);
}

void Source::rekey_from_os(ChaCha12& gen) { gen.rekey(os_key()); }

double unit_f64(std::uint64_t u) { return static_cast<double>(u >> 11) * 0x1p-53; }

// Results run from 2^-53 to 1 - 2^-53, so a logarithm of one is always finite.
double open01_f64(std::uint64_t u) {
    const double one_two = std::bit_cast<double>((u >> 12) | 0x3FF0000000000000ull);
    return one_two - (1.0 - 0x1p-53);
}

double unit52_f64(std::uint64_t u) { return static_cast<double>(u >> 12) * 0x1p-52; }

double standard_normal(Source& src) {
    const auto& X = ZIG_NORM_X;
    const auto& F = ZIG_NORM_F;
    for (;;) {
        const std::uint64_t bits = src.next_u64();
        const std::size_t i = bits & 0xff;
        // The top 52 bits as the mantissa of [2, 4), shifted to [-1, 1).
        const double u = std::bit_cast<double>((bits >> 12) | 0x4000000000000000ull) - 3.0;
        const double x = u * X[i];
        // Index i reaches 255, so the tables need an entry at 256.
        if (std::fabs(x) < X[i + 1]) return x;
        if (i == 0) {
            // The tail beyond r (Marsaglia's method): x = -ln(U1) / r,
            // y = -ln(U2), accepted when 2y > x^2.
            double tx = 1.0, ty = 0.0;
            while (-2.0 * ty < tx * tx) {
                tx = std::log(open01_f64(src.next_u64())) / ZIG_NORM_R;
                ty = std::log(open01_f64(src.next_u64()));
            }
            // tx is negative here, so both branches land beyond ZIG_NORM_R, on the side u chose.
            return u < 0.0 ? tx - ZIG_NORM_R : ZIG_NORM_R - tx;
        }
        // Picks a uniform height between the layer's two edges and keeps x if it falls under the
        // curve; otherwise everything is drawn afresh.
        if (F[i + 1] + (F[i] - F[i + 1]) * unit_f64(src.next_u64()) < std::exp(-x * x / 2.0)) return x;
    }
}

}  // namespace orvenna::core::rng
