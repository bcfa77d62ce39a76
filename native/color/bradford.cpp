/*
 * Moves XYZ rows from one white to another by scaling three cone responses, either row by row or
 * as a single matrix. Both routes take their per-cone gains from the same helper, so they share
 * its floor for tiny source responses. Only the row route compares the whites first and can clip.
 */
#include "color/bradford.hpp"

#include <cmath>

#include "color/messages.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace orvenna::color::bradford {

namespace {

constexpr Mat3 MB{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
constexpr Mat3 MB_INV{{{0.9869929054667121, -0.1470542564209901, 0.15996265166373122},
                       {0.43230526972339445, 0.5183602715367774, 0.049291228212855594},
                       {-0.008528664575177328, 0.04004282165408486, 0.96848669578755}}};

constexpr double WHITE_RTOL = 1e-5;
constexpr double WHITE_ATOL = 1e-8;
constexpr double CONE_GUARD = 1e-12;
// Values from -1e-6 up to 0 stay slightly negative; only those below the limit become 0.
constexpr double CLIP_BELOW = -1e-6;

// Per-cone gains; a (near-)zero source cone response is floored at +1e-12 so
// a degenerate white gives large but finite gains.
Vec3 gains(const Vec3& src, const Vec3& dst) {
    Vec3 s = mat3_apply(MB, src);
    const Vec3 d = mat3_apply(MB, dst);
    // The floor drops the sign, so -1e-13 also becomes +1e-12; a destination response of 0.9 over
    // it gives a gain of 9e11. The destination is not floored.
    for (double& c : s)
        if (std::abs(c) < CONE_GUARD) c = CONE_GUARD;
    return {d[0] / s[0], d[1] / s[1], d[2] / s[2]};
}

// A NaN difference does not count as disagreement.
bool whites_agree(const Vec3& src, const Vec3& dst) {
    // The tolerance scales with the destination, so swapping the whites can change the answer. For
    // a destination component of 1.0 it is 1.001e-5.
    for (int i = 0; i < 3; ++i)
        if (std::abs(src[i] - dst[i]) > std::abs(dst[i]) * WHITE_RTOL + WHITE_ATOL) return false;
    return true;
}

Vec3 clipped(Vec3 v) {
    for (double& c : v)
        if (c < CLIP_BELOW) c = 0.0;
    return v;
}

}  // namespace

void adapt(std::span<const Vec3> xyz, const Vec3& src_white, const Vec3& dst_white, bool clip_negative,
           std::span<Vec3> out) {
    ORVENNA_INVARIANT(xyz.size() == out.size(), msg::ADAPT_LENGTH);
    // Serial, in pieces between which the caller's interrupt poll is asked.
    if (whites_agree(src_white, dst_white)) {
        // Copying keeps rows free of the rounding a trip through both matrices would add; clipping
        // still applies.
        core::interrupt::in_pieces(0, xyz.size(), core::interrupt::kVisitsPerPoll, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) out[i] = clip_negative ? clipped(xyz[i]) : xyz[i];
        });
        return;
    }
    const Vec3 g = gains(src_white, dst_white);
    core::interrupt::in_pieces(0, xyz.size(), core::interrupt::kVisitsPerPoll, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const Vec3 cone = mat3_apply(MB, xyz[i]);
            const Vec3 adapted = mat3_apply(MB_INV, {g[0] * cone[0], g[1] * cone[1], g[2] * cone[2]});
            out[i] = clip_negative ? clipped(adapted) : adapted;
        }
    });
}

Mat3 transform_matrix(const Vec3& src_white, const Vec3& dst_white) {
    const Vec3 g = gains(src_white, dst_white);
    const Mat3 D{{{g[0], 0.0, 0.0}, {0.0, g[1], 0.0}, {0.0, 0.0, g[2]}}};
    const Mat3 R = mat3_mul(mat3_mul(MB_INV, D), MB);
    Mat3 M{};
    // The Y share of output X, R[0][1], lands in M[1][0], where a row vector's Y picks it up.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i][j] = R[j][i];
    return M;
}

}  // namespace orvenna::color::bradford
