// Needle operator pieces Python cannot reach: the dual star product, the
// slopes against their general two-product form, the thickness batch against
// the slopes, the cascade step and the internal errors of the needle
// functions.
#include <gtest/gtest.h>

#include <cmath>

#include "core/error.hpp"
#include "smatrix/block/coherent_block.hpp"
#include "smatrix/needle/operator.hpp"
#include "smatrix/needle/thickness.hpp"

using namespace orvenna;
using namespace orvenna::smatrix::needle;
using orvenna::smatrix::optics::Pol;
using core::cplx;

namespace {

// Test stack shared by the operator tests: row 0 is the ambient, rows 1 to 4 are films and row 5
// is the substrate. The four vectors run in parallel, so a row added to one must be added to all
// of them. The outer rows carry thickness 0, and the films mix weakly absorbing, transparent and
// metallic indices so that complex kz and rough interfaces are exercised together.
struct Stack {
    std::vector<cplx> n{{1.0, 0.0}, {2.3, 0.001}, {1.46, 0.0}, {0.15, 3.2}, {2.1, 0.0}, {1.52, 0.0}};
    std::vector<double> d{0.0, 80.0, 120.0, 30.0, 60.0, 0.0};
    // Entry j describes the interface in front of row j: 1.5 at row 2 belongs to the back face of
    // film 1. The types in rt follow the same indexing.
    std::vector<double> rv{0.0, 0.0, 1.5, 0.0, 2.0, 0.7};
    std::vector<std::int32_t> rt{0, 0, 4, 0, 1, 5};
};

// This is exp(i kz d) written out: i(a + ib)d = -bd + i ad. A positive imaginary part of kz
// therefore damps the wave over d.
cplx phase(cplx kz, double d) { return std::exp(cplx{-kz.imag() * d, kz.real() * d}); }

}  // namespace

TEST(NeedleOperator, SlopesEqualTheTwoDualStarProducts) {
    const Stack st;
    for (Pol pol : {Pol::s, Pol::p}) {
        for (double angle : {0.0, 0.7}) {
            const cplx s = st.n[0] * std::sin(angle);
            const double lam = 532.0;
            // Both range ends are inclusive: 0 is the entrance row and 5 the exit row, which
            // leaves hosts 1 to 4 for the loop over h.
            const StackFields f = build_stack_fields_range(0, 5, st.n, st.d, st.rt, st.rv, lam, s, pol);
            // The third index equals that of film 1. For h = 1 the contrast rho is then zero, so
            // the slope comes only from the added path: dr = 0 and dt = i beta.
            for (cplx n_needle : {cplx{1.38, 0.0}, cplx{0.05, 4.0}, cplx{2.3, 0.001}}) {
                for (std::size_t h = 1; h <= 4; ++h) {
                    // The depths cover the top face, an interior point and the bottom face, where
                    // one of the two phases below becomes exactly 1.
                    for (double z : {0.0, 7.25, st.d[h]}) {
                        const auto got = needle_slopes4_ddz(f, h, pol, s, z, n_needle, lam);
                        // The general form, written out from the record.
                        const double k0 = 6.283185307179586 / lam;
                        const cplx cn = cos_theta_in(s, n_needle);
                        const cplx beta = k0 * (n_needle * cn);
                        const cplx eh = smatrix::optics::admittance(f.n[h], f.cos_theta[h], pol);
                        const cplx en = smatrix::optics::admittance(n_needle, cn, pol);
                        // Interface reflection between host and needle, formed from admittances so
                        // that the same lines serve both polarisations.
                        const cplx rho = (eh - en) / (eh + en);
                        const cplx i{0.0, 1.0};
                        // Derivative at zero thickness of the slab reflection rho(1 - E)/(1 -
                        // rho^2 E) with E = exp(2 i beta x). The numerator vanishes at x = 0, so
                        // only its own derivative, -2 i beta rho, survives.
                        const cplx dr = -2.0 * i * beta * rho / (1.0 - rho * rho);
                        // Same limit for the slab transmission (1 - rho^2) exp(i beta x)/(1 -
                        // rho^2 E): i beta from the phase plus 2 i beta rho^2/(1 - rho^2) from the
                        // denominator.
                        const cplx dt = i * beta * (1.0 + rho * rho) / (1.0 - rho * rho);
                        const cplx ea = phase(f.kz[h], z), eb = phase(f.kz[h], f.thickness[h] - z);
                        const SMatrix& l = f.left[h];
                        const SMatrix& r = f.right[h];
                        const cplx zero{};
                        // Everything above the needle, with each value followed by its derivative.
                        // The stretch of host above the needle is crossed once in transmission and
                        // twice in the reflection seen from inside, hence ea and ea * ea.
                        // Derivatives are zero because this part does not change with the needle.
                        const DualSMatrix a{l.rf, zero, l.tb * ea, zero, l.tf * ea, zero, l.rb * ea * ea, zero};
                        // A needle of zero thickness reflects nothing and transmits 1, yet its
                        // slopes are finite. It is symmetric, so both directions share dr and dt.
                        const DualSMatrix nd{zero, dr, 1.0, dt, 1.0, dt, zero, dr};
                        // Mirror image of a: here the front reflection is the one seen from inside
                        // the host, so rf takes the double phase and rb none.
                        const DualSMatrix b{r.rf * eb * eb, zero, r.tb * eb, zero, r.tf * eb, zero, r.rb, zero};
                        const DualSMatrix m = star_dual(star_dual(a, nd), b);
                        const cplx want[4] = {m.dr, m.dtb, m.dtf, m.drb};
                        for (int k = 0; k < 4; ++k) {
                            // The bound is absolute for small slopes and relative for large ones,
                            // so a metal needle with big derivatives is not held to an absolute
                            // 1e-12.
                            EXPECT_NEAR(std::abs(got[k] - want[k]), 0.0, 1e-12 * (1.0 + std::abs(want[k])))
                                << "pol " << (pol == Pol::p) << " h " << h << " z " << z << " k " << k;
                        }
                    }
                }
            }
        }
    }
}

TEST(NeedleOperator, FieldsReproduceTheBlockSolver) {
    const Stack st;
    std::vector<cplx> inv(st.n.size());
    for (std::size_t j = 0; j < st.n.size(); ++j) inv[j] = 1.0 / st.n[j];
    const cplx s = st.n[0] * std::sin(0.5);
    // One call solves both polarisations, and the loop below picks the matching half for
    // comparison with the separately built fields.
    const auto dual = smatrix::block::solve_block_dual({0, 5, st.n, inv, st.d, st.rt, st.rv, 610.0, s});
    for (Pol pol : {Pol::s, Pol::p}) {
        const auto& blk = pol == Pol::p ? dual.p : dual.s;
        const StackFields f = build_stack_fields_range(0, 5, st.n, st.d, st.rt, st.rv, 610.0, s, pol);
        // left[5] accumulates the whole stack from the front and right[0] from the back, so both
        // must equal the complete block matrix.
        const SMatrix& m = f.left[5];
        const SMatrix& m2 = f.right[0];
        for (auto [x, y] : {std::pair{m.rf, blk.r}, {m.tb, blk.tb}, {m.tf, blk.tf}, {m.rb, blk.rb},
                            {m2.rf, blk.r}, {m2.tf, blk.tf}, {m2.rb, blk.rb}})
            EXPECT_NEAR(std::abs(x - y), 0.0, 1e-13) << (pol == Pol::p);
        const auto ff = block_flux_factors(f, pol);
        // Squared amplitudes become transmittances only after the flux factors: entry 2 belongs to
        // the forward direction and entry 1 to the backward one.
        EXPECT_NEAR(std::norm(m.tf) * ff[2], blk.Tf, 1e-13);
        EXPECT_NEAR(std::norm(m.tb) * ff[1], blk.Tb, 1e-13);
    }
}

// Each lane of a batch is the slope of a needle of the row's own index at its
// top face at that lane's point, bit for bit: lanes at different wavelengths
// and angles, under air or a lossy ambient, with dispersion (indices that
// differ lane by lane), rough interfaces, an absorbing and a metal film, two
// vanishing rows (no phase in the block, a phase in their own slopes), rows
// in any order and repeated; then one batch reused on a shorter stack.
// Lanes 1, 4 and 7 have an absorbing ambient: there film 1 (2.3 + 0.001i)
// grows at lane 1's angle and takes the decaying root, in the stack as it is
// for its rough back face, and as a smooth film 30 mm thick for its thickness (e^200).
class ThicknessBatchTest : public ::testing::TestWithParam<bool> {};

TEST_P(ThicknessBatchTest, IsTheTopFaceSlope) {
    Stack st;
    // The extra row goes in at index 3 of all four arrays. The metal moves to row 4, the 2.1 film
    // to row 5 and the substrate to row 6, and the indices used below count from there.
    st.n.insert(st.n.begin() + 3, cplx{1.9, 0.0});
    st.d.insert(st.d.begin() + 3, 1e-13);
    st.rv.insert(st.rv.begin() + 3, 0.4);
    st.rt.insert(st.rt.begin() + 3, 3);
    st.d[5] = 0.0;
    if (GetParam()) {
        // Thicknesses are in nanometres, so 3e7 is the 30 mm film. Clearing the type at row 2
        // makes its back face smooth, leaving thickness as the only reason for the root choice.
        st.d[1] = 3e7;
        st.rt[2] = 0;
    }
    // Declared outside the loop on purpose: the second, shorter case runs on storage already used
    // by the first, so leftovers from it would show up as mismatches.
    ThicknessBatch batch;
    struct Case {
        std::size_t end;
        std::vector<std::size_t> rows;
    };
    // The second case ends at row 4, which makes the metal the exit medium and rows 1 to 3 the
    // films.
    for (const Case& c : {Case{6, {5, 1, 3, 3, 2, 4}}, Case{4, {2, 1, 3}}}) {
        // The batch input keeps raw pointers into these vectors, so they must stay alive and must
        // not be resized until run has returned.
        std::vector<std::vector<cplx>> rows(kThicknessBatch, st.n);
        ThicknessBatchInput in{};
        in.thicknesses = st.d;
        in.rough_types = st.rt;
        in.rough_vals = st.rv;
        for (std::size_t l = 0; l < kThicknessBatch; ++l) {
            if (l % 3 == 1) rows[l][0] = {1.33, 0.02};
            if (l >= 4) rows[l][2] += cplx{0.01 * l, 0.0};
            const double angle = 0.15 * l;
            in.index_row[l] = rows[l].data();
            in.lam[l] = 420.0 + 37.5 * l;
            in.s[l] = rows[l][0] * std::sin(angle);
            // The same entrance cosine is handed to the batch and to the reference fields. The
            // comparisons are exact, so recomputing it differently on one side could break them in
            // the last bit.
            in.entrance_cos[l] = smatrix::optics::incident_cos(rows[l][0], std::sin(angle), std::cos(angle));
        }
        const auto& got = batch.run(in, c.end, c.rows);
        for (std::size_t l = 0; l < kThicknessBatch; ++l) {
            const auto fields = build_stack_fields_both(0, c.end, rows[l], st.d, st.rt, st.rv, in.lam[l], in.s[l],
                                                        true, true, in.entrance_cos[l]);
            for (int i = 0; i < 2; ++i) {
                const Pol pol = i == 0 ? Pol::s : Pol::p;
                const StackFields& f = *fields[i];
                EXPECT_EQ(got[l].r[i], f.left[c.end].rf) << l;
                EXPECT_EQ(got[l].tf[i], f.left[c.end].tf) << l;
                EXPECT_EQ(got[l].flux_tf[i], block_flux_factors(f, pol)[2]) << l;
                ASSERT_EQ(got[l].rows.size(), c.rows.size());
                for (std::size_t k = 0; k < c.rows.size(); ++k) {
                    const std::size_t h = c.rows[k];
                    // A needle of the row's own material at z = 0 amounts to thickening that row,
                    // so its slope is the thickness derivative. Entries 0 and 2 are the reflection
                    // and forward transmission slopes.
                    const Slopes want = needle_slopes4_ddz(f, h, pol, in.s[l], 0.0, rows[l][h], in.lam[l]);
                    EXPECT_EQ(got[l].rows[k].dr[i], want[0]) << "lane " << l << " row " << h << " pol " << i;
                    EXPECT_EQ(got[l].rows[k].dtf[i], want[2]) << "lane " << l << " row " << h << " pol " << i;
                }
            }
        }
    }
    ThicknessBatchInput in{};
    in.index_row.fill(st.n.data());
    in.thicknesses = st.d;
    in.rough_types = st.rt;
    in.rough_vals = st.rv;
    in.lam.fill(500.0);
    // With end = 6, row 6 is the exit medium and has no thickness to differentiate, so the request
    // must be refused.
    const std::size_t outside[] = {6};
    EXPECT_THROW(batch.run(in, 6, outside), core::InternalError);
}

INSTANTIATE_TEST_SUITE_P(NeedleOperator, ThicknessBatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "ThickSmoothFilm" : "RoughFilm"; });

TEST(NeedleOperator, DualStarProductDerivative) {
    // d/dx of A(x) * B(x) against a central difference of the value.
    auto at = [](double x) {
        // Values and their hand-derived slopes alternate: 0.2 + x is followed by 1, and 0.1x in an
        // imaginary part by 0.1i. Changing a value means changing the entry after it.
        const DualSMatrix a{{0.2 + x, -0.1}, {1.0, 0.0}, {0.8, 0.1 * x}, {0.0, 0.1}, {0.7, -x}, {0.0, -1.0},
                            {-0.3 * x, 0.4}, {-0.3, 0.0}};
        const DualSMatrix b{{0.5, 0.2 * x}, {0.0, 0.2}, {0.6 + x, 0.0}, {1.0, 0.0}, {0.9, x * x}, {0.0, 2.0 * x},
                            {0.1, 0.3}, {0.0, 0.0}};
        return star_dual(a, b);
    };
    // With h = 1e-6 the truncation error is of order h^2 = 1e-12 and rounding about 1e-16/h =
    // 1e-10, both well under the 1e-8 bound.
    const double x = 0.3, h = 1e-6;
    const DualSMatrix m = at(x), up = at(x + h), dn = at(x - h);
    EXPECT_NEAR(std::abs(m.dr - (up.r - dn.r) / (2 * h)), 0.0, 1e-8);
    EXPECT_NEAR(std::abs(m.dtb - (up.tb - dn.tb) / (2 * h)), 0.0, 1e-8);
    EXPECT_NEAR(std::abs(m.dtf - (up.tf - dn.tf) / (2 * h)), 0.0, 1e-8);
    EXPECT_NEAR(std::abs(m.drb - (up.rb - dn.rb) / (2 * h)), 0.0, 1e-8);
}

TEST(NeedleOperator, CascadeStepGuardAndRows) {
    CascadeState st;
    st = cascade_step(st, {0.3, 0.6, 0.6, 0.4}, true);
    ASSERT_EQ(st.rows.size(), 4u);
    // A pure attenuator in the order r, tb, tf, rb. The front reflectance stays 0.3, while the
    // rear one crosses it twice: 0.5 * 0.4 * 0.5 = 0.1. Passing false leaves the four recorded
    // rows as they are.
    st = cascade_step(st, {0.0, 0.5, 0.5, 0.0}, false);
    EXPECT_EQ(st.rows.size(), 4u);
    EXPECT_DOUBLE_EQ(st.powers[0], 0.3);
    EXPECT_DOUBLE_EQ(st.powers[3], 0.4 * 0.25);
    // Two perfect mirrors facing each other: g = 0, nothing is transmitted.
    CascadeState mirror;
    // The multiple-reflection denominator is 1 - 1 * 1 = 0. The exact zeros expected below rule
    // out an infinity or NaN from dividing by it.
    mirror.powers = {1.0, 0.0, 0.0, 1.0};
    const CascadeState out = cascade_step(mirror, {1.0, 0.0, 0.0, 1.0}, true);
    EXPECT_EQ(out.powers[1], 0.0);
    EXPECT_EQ(out.powers[2], 0.0);
    EXPECT_EQ(out.rows[0][0], 0.0);
}

TEST(NeedleOperator, PartitionFollowsTheFlags) {
    // The 7 on the ambient row must not split anything. Rows 2 and 4 are the only cuts, and a
    // block's end is the flagged row itself.
    const std::int32_t flags[] = {7, 0, 1, 0, 2, 0, 1};
    const BlockPartition p = partition_blocks(flags);
    ASSERT_EQ(p.blocks.size(), 3u);
    EXPECT_EQ(p.blocks[0].start, 0u);
    EXPECT_EQ(p.blocks[0].end, 2u);
    EXPECT_TRUE(p.links[0].thick);
    EXPECT_EQ(p.blocks[1].end, 4u);
    EXPECT_FALSE(p.links[1].thick);  // flag 2 splits without loss
    EXPECT_EQ(p.blocks[2].end, 6u);
    EXPECT_FALSE(p.links[2].thick);  // the substrate's flag is never read
}

TEST(NeedleOperator, InternalErrors) {
    const Stack st;
    // Rows 1 and 2 are entrance and exit here with nothing between them, which gives a valid
    // record without a host.
    const StackFields f = build_stack_fields_range(1, 2, st.n, st.d, st.rt, st.rv, 500.0, 0.0, Pol::s);
    const double z[] = {1.0};
    try {
        p_coherent_from_fields(f, Pol::s, Channel::R, 0, st.d, 1, 2, z, 0.0, 500.0, 1.38, 0.0, 1.0);
        FAIL();
    } catch (const core::InternalError& e) {
        EXPECT_STREQ(e.what(), "block has no host layer");
    }
    // With no depths to evaluate the result is empty, even though the same block throws when given
    // one.
    EXPECT_TRUE(p_coherent_from_fields(f, Pol::s, Channel::R, 0, st.d, 1, 2, {}, 0.0, 500.0, 1.38, 0.0, 1.0).empty());
    EXPECT_THROW(build_stack_fields_range(2, 2, st.n, st.d, st.rt, st.rv, 500.0, 0.0, Pol::s), core::InternalError);
    EXPECT_THROW(build_stack_fields_range(0, 6, st.n, st.d, st.rt, st.rv, 500.0, 0.0, Pol::s), core::InternalError);
    EXPECT_THROW(needle_slopes4_ddz(f, 6, Pol::s, 0.0, 0.0, 1.38, 500.0), core::InternalError);
    // This record does have hosts, so the throw below cannot come from the missing-host check and
    // must come from the index 4 given with Phi.
    const StackFields g = build_stack_fields_range(0, 5, st.n, st.d, st.rt, st.rv, 500.0, 0.0, Pol::s);
    EXPECT_THROW(p_coherent_from_fields(g, Pol::s, Channel::Phi, 4, st.d, 0, 5, z, 0.0, 500.0, 1.38, 0.0, 1.0),
                 core::InternalError);
    EXPECT_THROW(locate_hosts_multiblock({st.d.data(), 2}, std::vector<std::int32_t>{0, 0}, z, std::nullopt),
                 core::InternalError);
}

TEST(NeedleOperator, HostRule) {
    // Film 1 spans 0 to 10 and film 3 spans 10 to 15. Depths outside the stack are not clamped: 20
    // gives row 3 with local depth 20 - 10 = 10, and -1 stays -1 in row 1.
    const std::vector<double> d{0.0, 10.0, 0.0, 5.0, 0.0};
    EXPECT_EQ(locate_host(d, 0, 4, 0.0).row, 1u);
    EXPECT_EQ(locate_host(d, 0, 4, 10.0).row, 3u);  // boundary: the film below; zero-thickness film skipped
    EXPECT_EQ(locate_host(d, 0, 4, 10.0).local, 0.0);
    EXPECT_EQ(locate_host(d, 0, 4, 20.0).row, 3u);
    EXPECT_EQ(locate_host(d, 0, 4, 20.0).local, 10.0);
    EXPECT_EQ(locate_host(d, 0, 4, -1.0).local, -1.0);
    EXPECT_EQ(locate_host(d, 0, 4, std::nan("")).row, 3u);
}
