// The coherent block solver against closed forms: Fresnel coefficients of one
// interface, the empty block, total internal reflection, and agreement of the
// two-polarisation and single-polarisation forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <ostream>
#include <vector>

#include "smatrix/block/coherent_block.hpp"
#include "smatrix/optics/kernels.hpp"

using namespace orvenna;
using core::cplx;
namespace cb = smatrix::block;
namespace optics = smatrix::optics;

namespace {

struct Stack {
    std::vector<cplx> n, inv;
    std::vector<double> d, rv;
    std::vector<std::int32_t> rt;
    explicit Stack(std::vector<cplx> idx, std::vector<double> thick = {})
        : n(std::move(idx)), d(std::move(thick)), rv(n.size(), 0.0), rt(n.size(), 0) {
        for (auto x : n) inv.push_back(1.0 / x);
        d.resize(n.size(), 0.0);
    }
    cb::DualBlockResult dual(std::size_t a, std::size_t b, double lam, cplx s) const {
        return cb::solve_block_dual({a, b, n, inv, d, rt, rv, lam, s});
    }
};

}  // namespace

TEST(CoherentBlock, SingleInterfaceMatchesFresnel) {
    const Stack st(std::vector<cplx>{{1.0, 0.0}, {1.5, 0.0}});
    const auto res = st.dual(0, 1, 550.0, {0.0, 0.0});
    for (const auto* pol : {&res.s, &res.p}) {
        EXPECT_NEAR(pol->r.real(), -0.2, 1e-15);
        EXPECT_NEAR(pol->R + pol->Tf, 1.0, 1e-15);
        EXPECT_NEAR(pol->Tf, pol->Tb, 1e-15);
    }
    // Oblique incidence at 45 degrees: r_s and r_p from Snell's law.
    const double s = std::sin(M_PI / 4);
    const auto obl = st.dual(0, 1, 550.0, {s, 0.0});
    const double ci = std::cos(M_PI / 4), ct = std::sqrt(1.0 - s * s / 2.25);
    const double rs = (ci - 1.5 * ct) / (ci + 1.5 * ct);
    const double rp = (1.0 / ci - 1.5 / ct) / (1.0 / ci + 1.5 / ct);
    EXPECT_NEAR(obl.s.r.real(), rs, 1e-15);
    EXPECT_NEAR(obl.p.r.real(), rp, 1e-15);
    EXPECT_NEAR(obl.p.R, obl.s.R * obl.s.R, 1e-15);
}

TEST(CoherentBlock, EmptyBlockIsIdentity) {
    const Stack st(std::vector<cplx>{{1.0, 0.0}, {1.5, 0.0}, {1.2, 0.0}});
    const auto res = st.dual(1, 1, 500.0, {0.3, 0.0});
    for (const auto* pol : {&res.s, &res.p}) {
        EXPECT_EQ(pol->r, cplx(0.0, 0.0));
        EXPECT_EQ(pol->tf, cplx(1.0, 0.0));
        EXPECT_EQ(pol->tb, cplx(1.0, 0.0));
        EXPECT_EQ(pol->Tf, 1.0);
        EXPECT_EQ(pol->Tb, 1.0);
    }
    // An evanescent entrance medium carries no power.
    const auto ev = st.dual(0, 0, 500.0, {1.3, 0.0});
    EXPECT_EQ(ev.s.Tf, 0.0);
    EXPECT_EQ(ev.p.Tb, 0.0);
    // An admittance of exactly 1e-15 is not above the propagation threshold.
    const Stack faint(std::vector<cplx>{{1e-15, 0.0}, {1.5, 0.0}});
    const auto fa = faint.dual(0, 0, 500.0, {0.0, 0.0});
    EXPECT_EQ(fa.s.Tf, 0.0);
    EXPECT_EQ(fa.p.Tb, 0.0);
}

TEST(CoherentBlock, TotalInternalReflection) {
    const Stack st({{1.5, 0.0}, {1.38, 0.0}, {1.0, 0.0}}, {0.0, 80.0, 0.0});
    const auto res = st.dual(0, 2, 600.0, {1.5 * std::sin(1.0), 0.0});
    const cplx c = optics::cos_theta(cplx{1.5 * std::sin(1.0), 0.0}, cplx{1.0, 0.0});
    EXPECT_EQ(c.real(), 0.0);
    EXPECT_GT(c.imag(), 0.0);
    for (const auto* pol : {&res.s, &res.p}) {
        EXPECT_NEAR(pol->R, 1.0, 1e-14);
        EXPECT_EQ(pol->Tf, 0.0);
    }
}

TEST(CoherentBlock, SpecialisedFormsMatchDualAndThinLayerIsSkipped) {
    Stack st({{1.0, 0.0}, {2.3, 0.05}, {1.46, 0.0}, {1.52, 0.0}}, {0.0, 61.3, 1e-13, 0.0});
    st.rt[2] = 4;
    st.rv[2] = 2.0;
    const cplx s{0.5, 0.0};
    const auto dual = st.dual(0, 3, 633.0, s);
    const cb::BlockInput in{0, 3, st.n, st.inv, st.d, st.rt, st.rv, 633.0, s};
    const auto bs = cb::solve_block(in, optics::Pol::s);
    const auto bp = cb::solve_block(in, optics::Pol::p);
    for (const auto& [one, two] : {std::pair{&bs, &dual.s}, std::pair{&bp, &dual.p}}) {
        EXPECT_EQ(one->r, two->r);
        EXPECT_EQ(one->tb, two->tb);
        EXPECT_EQ(one->tf, two->tf);
        EXPECT_EQ(one->rb, two->rb);
        EXPECT_EQ(one->R, two->R);
        EXPECT_EQ(one->Tb, two->Tb);
        EXPECT_EQ(one->Tf, two->Tf);
        EXPECT_EQ(one->Rb, two->Rb);
    }
    // The 1e-13 nm layer adds no phase: removing the smooth interfaces around
    // it changes nothing when it has the index of its neighbour.
    Stack thin({{1.0, 0.0}, {1.46, 0.0}, {1.46, 0.0}, {1.52, 0.0}}, {0.0, 100.0, 1e-13, 0.0});
    Stack plain({{1.0, 0.0}, {1.46, 0.0}, {1.52, 0.0}}, {0.0, 100.0, 0.0});
    const auto a = thin.dual(0, 3, 500.0, s), b = plain.dual(0, 2, 500.0, s);
    EXPECT_NEAR(std::abs(a.s.r - b.s.r), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(a.p.tf - b.p.tf), 0.0, 1e-15);
    // Roughness code 1 at q = 0 is exactly 1; unknown codes are smooth.
    EXPECT_EQ(optics::roughness_w(1, {0.0, 0.0}), cplx(1.0, 0.0));
    EXPECT_EQ(optics::roughness_w(6, {0.3, 0.1}), cplx(1.0, 0.0));
}

// The root a medium bounding a block takes: with q = n cos(theta), the wave
// carrying power away (Re q >= 0) where Re(q^2) >= 0, else the one decaying
// away (Im q >= 0). A real invariant keeps the Im cos >= 0 root bit for bit.
TEST(CoherentBlock, BoundingMediaTakeTheOutgoingRoot) {
    struct Case {
        const char* name;
        cplx s, n;
    };
    const double s1 = std::sin(0.5);
    const Case cases[] = {
        {"lossless exit, lossy ambient", cplx{1.5, 0.001} * s1, {1.5, 0.0}},
        {"weakly lossy exit, lossy ambient", cplx{2.0, 0.3} * s1, {1.5, 1e-6}},
        {"metal exit, lossy ambient", cplx{1.5, 0.01} * s1, {0.15, 3.2}},
        {"evanescent exit, lossy ambient", cplx{1.5, 0.01} * 0.9, {1.0, 0.0}},
        {"lossy film, complex invariant", {1.2, 0.01}, {2.35, 0.015}},
    };
    for (const Case& c : cases) {
        const cplx q2 = c.n * c.n - c.s * c.s;
        const cplx q = c.n * optics::outgoing_cos(c.s, c.n, optics::reciprocal(c.n));
        EXPECT_NEAR(std::norm(q - std::sqrt(q2)) * std::norm(q + std::sqrt(q2)), 0.0, 1e-24) << c.name;
        if (q2.real() >= 0.0) {
            EXPECT_GE(q.real(), 0.0) << c.name;
        } else {
            EXPECT_GE(q.imag(), 0.0) << c.name;
        }
    }
    for (const cplx n : {cplx{1.5, 0.0}, cplx{0.15, 3.2}, cplx{1.0, 0.0}, cplx{1.8, -0.01}}) {
        const cplx inv = optics::reciprocal(n);
        for (const double s : {0.0, 0.4, 1.3}) {
            const cplx a = optics::outgoing_cos({s, 0.0}, n, inv), b = optics::cos_theta({s, 0.0}, inv);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << n << " " << s;
        }
    }
}

// The guided-mode tools keep Im cos >= 0 at both ends; a plane wave's block
// takes the outgoing root there. They differ where that root runs backwards.
TEST(CoherentBlock, BoundingRootIsTheCallersChoice) {
    const Stack st(std::vector<cplx>{{1.5, 0.001}, {2.1, 0.0}, {1.5, 0.0}}, {0.0, 80.0, 0.0});
    const cplx s = cplx{1.5, 0.001} * std::sin(0.5);
    cb::BlockInput in{0, 2, st.n, st.inv, st.d, st.rt, st.rv, 600.0, s};
    const auto outgoing = cb::solve_block(in, optics::Pol::s);
    in.bounding = optics::BoundingRoot::as_interior;
    const auto interior = cb::solve_block(in, optics::Pol::s);
    EXPECT_LT(outgoing.R, 0.2);
    EXPECT_GT(outgoing.Tf, 0.8);
    EXPECT_EQ(interior.Tf, 0.0);  // the backward wave carries no power out
}
