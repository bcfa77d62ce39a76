// The batch block solver against the one-point pass: every lane gives the
// one-point pass's bits, for either polarisation or both, with shared and
// unshared layers, on every instruction set this processor offers.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "smatrix/block/coherent_block.hpp"
#include "smatrix/block/coherent_block_batch.hpp"
#include "smatrix/optics/kernels.hpp"

using namespace orvenna;
using core::cplx;
namespace cb = smatrix::block;
namespace optics = smatrix::optics;

namespace {

constexpr std::size_t W = cb::kBatch;

struct Stack {
    std::vector<cplx> n, inv;
    std::vector<double> d, rv;
    std::vector<std::int32_t> rt;
    std::vector<std::size_t> ends;  // exits of the coherent blocks
};

// Two materials and two thicknesses repeating, a third material once, rough
// interfaces of every code (some repeating a smooth pair), a lossy film, an
// evanescent one, a thickness below the phase threshold and an incoherent
// split in the middle.
Stack mixed_stack() {
    Stack st;
    const cplx h{2.3, 0.001}, l{1.46, 0.0}, m{1.8, 0.02};
    st.n = {{1.0, 0.0}, h, l, h, l, m, h, l, {0.5, 0.0}, h, l, h, {1.52, 0.0}};
    st.d = {0.0, 59.8, 94.2, 59.8, 94.2, 120.0, 59.8, 94.2, 40.0, 1e-13, 94.2, 59.8, 0.0};
    st.rt = {0, 0, 0, 0, 4, 1, 0, 2, 3, 5, 0, 6, 0};
    st.rv = {0.0, 0.0, 0.0, 0.0, 1.5, 0.7, 0.0, 2.0, 0.4, 1.1, 0.0, 0.3, 0.0};
    for (auto x : st.n) st.inv.push_back(optics::reciprocal(x));
    st.ends = {6, 12};
    return st;
}
// Each layer's first layer of the same index (the ambient its own).
std::vector<std::size_t> same_as(const Stack& st) {
    std::vector<std::size_t> same(st.n.size());
    for (std::size_t j = 0; j < st.n.size(); ++j) {
        same[j] = j;
        for (std::size_t i = 1; i < j; ++i)
            if (st.n[i] == st.n[j]) {
                same[j] = i;
                break;
            }
    }
    return same;
}

bool same_bits(const cb::BlockResult& a, const cb::BlockResult& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Lane l: its own wavelength and invariant (a lossy ambient for some lanes
// gives a complex s); results of block start..end for each lane.
struct Lanes {
    cb::BatchInput in{};
    std::vector<double> sin_a;
};

Lanes lanes_for(const Stack& st, double n0_loss) {
    Lanes ln;
    ln.in.thicknesses = st.d;
    ln.in.roughness_types = st.rt;
    ln.in.roughness_values = st.rv;
    for (std::size_t l = 0; l < W; ++l) {
        ln.in.index_row[l] = st.n.data();
        ln.in.inv_index_row[l] = st.inv.data();
        ln.in.lam[l] = 400.0 + 61.0 * double(l);
        const double sa = std::sin(0.17 * double(l));  // up to about 68 degrees
        const cplx n0{st.n[0].real(), n0_loss};
        ln.in.s[l] = {n0.real() * sa, n0.imag() * sa};
        ln.in.entrance_cos[l] = optics::incident_cos(st.n[0], st.inv[0], sa, std::cos(0.17 * double(l)));
    }
    return ln;
}

void expect_lanes_match_one_point_pass(const Stack& st, double n0_loss, cb::Pols pols) {
    const cb::SharePlan share = cb::plan_sharing(same_as(st), st.d, st.rt);
    const Lanes ln = lanes_for(st, n0_loss);
    cb::BatchSolver solver(share, pols);
    solver.begin_batch(ln.in);
    std::size_t start = 0;
    for (const std::size_t end : st.ends) {
        cb::BlockResult bs[W]{}, bp[W]{};
        solver.solve_block(start, end, bs, bp);
        for (std::size_t l = 0; l < W; ++l) {
            cb::BlockInput one{start, end, st.n, st.inv, st.d, st.rt, st.rv, ln.in.lam[l], ln.in.s[l]};
            if (start == 0) one.entrance_cos = ln.in.entrance_cos[l];
            if (pols == cb::Pols::both) {
                const auto d = cb::solve_block_dual(one);
                EXPECT_TRUE(same_bits(bs[l], d.s)) << "s, lane " << l << ", block end " << end;
                EXPECT_TRUE(same_bits(bp[l], d.p)) << "p, lane " << l << ", block end " << end;
            } else {
                const bool s = pols == cb::Pols::s;
                const auto one_pol = cb::solve_block(one, s ? optics::Pol::s : optics::Pol::p);
                EXPECT_TRUE(same_bits(s ? bs[l] : bp[l], one_pol)) << "lane " << l << ", block end " << end;
            }
        }
        start = end;
    }
}

}  // namespace

TEST(CoherentBlockBatch, SharePlanGivesSlotsToRepeatsOnly) {
    const Stack st = mixed_stack();
    const cb::SharePlan p = cb::plan_sharing(same_as(st), st.d, st.rt);
    EXPECT_EQ(p.material[0], -1);  // the ambient never shares
    EXPECT_GE(p.material[1], 0);
    EXPECT_EQ(p.material[1], p.material[3]);
    EXPECT_EQ(p.material[5], -1);  // used once
    EXPECT_GE(p.interface[2], 0);
    EXPECT_EQ(p.interface[2], p.interface[10]);  // h | l, smooth both times
    EXPECT_EQ(p.interface[4], -1);               // rough
    EXPECT_EQ(p.phase[1], p.phase[3]);
    EXPECT_EQ(p.phase[9], -1);  // below the phase threshold: no phase at all
    EXPECT_EQ(p.material_layer[p.material[1]], 1u);
}

TEST(CoherentBlockBatch, LanesGiveTheOnePointPassBitsOnEveryTarget) {
    const Stack st = mixed_stack();
    std::vector<std::string> seen;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        seen.emplace_back(cb::batch_target_name());
        for (const double loss : {0.0, 0.05})
            for (const cb::Pols pols : {cb::Pols::both, cb::Pols::s, cb::Pols::p})
                expect_lanes_match_one_point_pass(st, loss, pols);
    }
    hwy::SetSupportedTargetsForTest(0);
    ASSERT_FALSE(seen.empty());
    std::string names;
    for (const auto& s : seen) names += s + " ";
    RecordProperty("targets", names);
    std::printf("batch solver targets checked: %s\n", names.c_str());
    // Each forced target was the one that ran.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
}
