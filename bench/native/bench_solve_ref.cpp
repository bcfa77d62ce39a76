// Native half of bench/bench_solve.py: a plain reference kernel of the solve's
// recursion, to measure how close the solver runs to what the compiler makes
// of straightforward vector code. Both polarisations of one coherent stack,
// points in blocks of 16 in structure-of-arrays form, every loop over the
// points of a block written so that the compiler vectorises it (no
// intrinsics); the layer cosine as the principal square root, the admittances
// n cos and n / cos, the interface coefficients, the phase factor with the C
// library's exp, sin and cos lane by lane, and the amplitude star product.
// Nothing is shared between layers. Compiled with the project's flags (no
// contraction into fused multiply-adds) and the host's instruction set.
//
// Input on stdin (whitespace separated): n_layers, n_wavs, n_angles, then per
// layer re, im and thickness (nm), the wavelengths (nm), the angles (deg).
// Output: one JSON line with the best time of `repeats` solves, R_s and T_p
// of the first angle at every wavelength (for an agreement check) and the
// instruction set orvenna's batch solver dispatches to on this host.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "smatrix/block/coherent_block_batch.hpp"

namespace {

constexpr int B = 16;

struct Cv {  // a complex value per point of a block
    double re[B], im[B];
};

struct Stack {
    std::vector<double> n_re, n_im, d, wl, ang;
};

// cos(theta) = sqrt(1 - (s/n)^2), principal root with Im >= 0, per point.
inline void layer_cos(const double* s, double nr, double ni, Cv& c) {
    const double q = 1.0 / (nr * nr + ni * ni);
    const double ir = nr * q, ii = -ni * q;
    for (int i = 0; i < B; ++i) {
        const double xr = s[i] * ir, xi = s[i] * ii;
        const double a = 1.0 - (xr * xr - xi * xi), b = 0.0 - 2.0 * xr * xi;
        const double m = std::sqrt(a * a + b * b);
        const double t = std::sqrt((m + std::fabs(a)) * 0.5);
        const double u = std::fabs(b) / (2.0 * t);
        double cr = a >= 0.0 ? t : u;
        double ci = a >= 0.0 ? b / (2.0 * t) : std::copysign(t, b);
        if (t == 0.0) cr = ci = 0.0;
        const bool flip = ci < 0.0;
        c.re[i] = flip ? -cr : cr;
        c.im[i] = flip ? -ci : ci;
    }
}

struct Pol {  // the block's amplitudes so far, one polarisation
    Cv rf, tb, tf, rb;
};

inline void identity(Pol& p) {
    for (int i = 0; i < B; ++i) {
        p.rf.re[i] = p.rf.im[i] = p.rb.re[i] = p.rb.im[i] = 0.0;
        p.tb.re[i] = p.tf.re[i] = 1.0;
        p.tb.im[i] = p.tf.im[i] = 0.0;
    }
}

// The interface ea | eb joined behind the block, then the layer's phase e.
inline void step(Pol& a, const Cv& ea, const Cv& eb, const Cv* e) {
    for (int i = 0; i < B; ++i) {
        const double sr = ea.re[i] + eb.re[i], si = ea.im[i] + eb.im[i];
        const double q = 1.0 / (sr * sr + si * si);
        const double isr = sr * q, isi = -si * q;
        const double dr = ea.re[i] - eb.re[i], di = ea.im[i] - eb.im[i];
        const double rfr = dr * isr - di * isi, rfi = dr * isi + di * isr;
        const double tfr = 2.0 * (ea.re[i] * isr - ea.im[i] * isi), tfi = 2.0 * (ea.re[i] * isi + ea.im[i] * isr);
        const double tbr = 2.0 * (eb.re[i] * isr - eb.im[i] * isi), tbi = 2.0 * (eb.re[i] * isi + eb.im[i] * isr);
        const double rbr = -rfr, rbi = -rfi;
        // g = 1 / (1 - a.rb b.rf)
        const double pr = a.rb.re[i] * rfr - a.rb.im[i] * rfi, pi = a.rb.re[i] * rfi + a.rb.im[i] * rfr;
        const double Dr = 1.0 - pr, Di = 0.0 - pi;
        const double qd = 1.0 / (Dr * Dr + Di * Di);
        const double gr = Dr * qd, gi = -Di * qd;
        // rf += a.tb b.rf a.tf g
        const double x1r = a.tb.re[i] * rfr - a.tb.im[i] * rfi, x1i = a.tb.re[i] * rfi + a.tb.im[i] * rfr;
        const double x2r = x1r * a.tf.re[i] - x1i * a.tf.im[i], x2i = x1r * a.tf.im[i] + x1i * a.tf.re[i];
        const double nrf_r = a.rf.re[i] + (x2r * gr - x2i * gi), nrf_i = a.rf.im[i] + (x2r * gi + x2i * gr);
        // tb = a.tb b.tb g, tf = a.tf b.tf g
        const double y1r = a.tb.re[i] * tbr - a.tb.im[i] * tbi, y1i = a.tb.re[i] * tbi + a.tb.im[i] * tbr;
        const double ntb_r = y1r * gr - y1i * gi, ntb_i = y1r * gi + y1i * gr;
        const double z1r = a.tf.re[i] * tfr - a.tf.im[i] * tfi, z1i = a.tf.re[i] * tfi + a.tf.im[i] * tfr;
        const double ntf_r = z1r * gr - z1i * gi, ntf_i = z1r * gi + z1i * gr;
        // rb = b.rb + b.tb a.rb b.tf g
        const double w1r = tbr * a.rb.re[i] - tbi * a.rb.im[i], w1i = tbr * a.rb.im[i] + tbi * a.rb.re[i];
        const double w2r = w1r * tfr - w1i * tfi, w2i = w1r * tfi + w1i * tfr;
        double nrb_r = rbr + (w2r * gr - w2i * gi), nrb_i = rbi + (w2r * gi + w2i * gr);
        double ntf2_r = ntf_r, ntf2_i = ntf_i, ntb2_r = ntb_r, ntb2_i = ntb_i;
        if (e) {
            const double er = e->re[i], ei = e->im[i];
            const double e2r = er * er - ei * ei, e2i = 2.0 * er * ei;
            ntf2_r = ntf_r * er - ntf_i * ei;
            ntf2_i = ntf_r * ei + ntf_i * er;
            ntb2_r = ntb_r * er - ntb_i * ei;
            ntb2_i = ntb_r * ei + ntb_i * er;
            const double t_r = nrb_r * e2r - nrb_i * e2i, t_i = nrb_r * e2i + nrb_i * e2r;
            nrb_r = t_r;
            nrb_i = t_i;
        }
        a.rf.re[i] = nrf_r;
        a.rf.im[i] = nrf_i;
        a.tb.re[i] = ntb2_r;
        a.tb.im[i] = ntb2_i;
        a.tf.re[i] = ntf2_r;
        a.tf.im[i] = ntf2_i;
        a.rb.re[i] = nrb_r;
        a.rb.im[i] = nrb_i;
    }
}

// One block of 16 points (one angle, consecutive wavelengths): R_s and T_p.
void solve_block(const Stack& st, double sin_a, const double* lam, double* Rs, double* Tp) {
    const std::size_t L = st.n_re.size();
    double s[B], k0[B];
    for (int i = 0; i < B; ++i) {
        s[i] = st.n_re[0] * sin_a;
        k0[i] = 6.283185307179586 / lam[i];
    }
    Cv c, ea_s, ea_p, eb_s, eb_p, e, first_s, first_p;
    auto admittances = [&](std::size_t j, Cv& es, Cv& ep) {
        layer_cos(s, st.n_re[j], st.n_im[j], c);
        const double nr = st.n_re[j], ni = st.n_im[j];
        for (int i = 0; i < B; ++i) {
            es.re[i] = nr * c.re[i] - ni * c.im[i];
            es.im[i] = nr * c.im[i] + ni * c.re[i];
            const double q = 1.0 / (c.re[i] * c.re[i] + c.im[i] * c.im[i]);
            const double icr = c.re[i] * q, ici = -c.im[i] * q;
            ep.re[i] = nr * icr - ni * ici;
            ep.im[i] = nr * ici + ni * icr;
        }
    };
    admittances(0, ea_s, ea_p);
    first_s = ea_s;
    first_p = ea_p;
    Pol ps, pp;
    identity(ps);
    identity(pp);
    for (std::size_t j = 1; j < L; ++j) {
        admittances(j, eb_s, eb_p);
        const bool phase = j + 1 < L;
        if (phase) {
            const double d = st.d[j];
            for (int i = 0; i < B; ++i) {  // the C library's functions, lane by lane
                const double dr = k0[i] * d * eb_s.re[i], di = k0[i] * d * eb_s.im[i];
                const double amp = di == 0.0 ? 1.0 : std::exp(-std::fabs(di));
                e.re[i] = amp * std::cos(dr);
                e.im[i] = amp * std::sin(dr);
            }
        }
        step(ps, ea_s, eb_s, phase ? &e : nullptr);
        step(pp, ea_p, eb_p, phase ? &e : nullptr);
        ea_s = eb_s;
        ea_p = eb_p;
    }
    for (int i = 0; i < B; ++i) {
        Rs[i] = ps.rf.re[i] * ps.rf.re[i] + ps.rf.im[i] * ps.rf.im[i];
        const double t2 = pp.tf.re[i] * pp.tf.re[i] + pp.tf.im[i] * pp.tf.im[i];
        Tp[i] = first_p.re[i] > 1e-15 ? t2 * ea_p.re[i] / first_p.re[i] : 0.0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::stoi(argv[1]) : 5;
    std::size_t L, nw, na;
    std::cin >> L >> nw >> na;
    Stack st;
    st.n_re.resize(L);
    st.n_im.resize(L);
    st.d.resize(L);
    for (std::size_t j = 0; j < L; ++j) std::cin >> st.n_re[j] >> st.n_im[j] >> st.d[j];
    st.wl.resize(nw);
    st.ang.resize(na);
    for (auto& w : st.wl) std::cin >> w;
    for (auto& a : st.ang) std::cin >> a;
    const std::size_t nw_pad = (nw + B - 1) / B * B;
    std::vector<double> lam(nw_pad, st.wl.back()), Rs(na * nw_pad), Tp(na * nw_pad);
    std::copy(st.wl.begin(), st.wl.end(), lam.begin());
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < repeats + 1; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t a = 0; a < na; ++a) {
            const double sin_a = std::sin(st.ang[a] * 0.017453292519943295);
            for (std::size_t k = 0; k < nw_pad; k += B)
                solve_block(st, sin_a, lam.data() + k, Rs.data() + a * nw_pad + k, Tp.data() + a * nw_pad + k);
        }
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r > 0) best = std::min(best, dt);  // the first run warms up
    }
    std::printf("{\"seconds\": %.9g, \"Rs\": [", best);
    for (std::size_t k = 0; k < nw; ++k) std::printf("%s%.17g", k ? ", " : "", Rs[k]);
    std::printf("], \"Tp\": [");
    for (std::size_t k = 0; k < nw; ++k) std::printf("%s%.17g", k ? ", " : "", Tp[k]);
    std::printf("], \"orvenna_target\": \"%s\"}\n", orvenna::smatrix::block::batch_target_name());
    return 0;
}
