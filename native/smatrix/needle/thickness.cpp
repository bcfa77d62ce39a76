#include "smatrix/needle/thickness.hpp"

#include <cmath>

#include "core/error.hpp"
#include "smatrix/needle/by_index.hpp"
#include "smatrix/needle/operator.hpp"

namespace orvenna::smatrix::needle {

using namespace optics;

namespace {

using Lanes = ThicknessPass::Lanes;
using Matrix = ThicknessPass::Matrix;

[[gnu::always_inline]] inline Lanes both(cplx z) { return lift<v2d>(cc(z)); }
[[gnu::always_inline]] inline Lanes negate(Lanes z) { return {-z.re, -z.im}; }
[[gnu::always_inline]] inline cplx lane(Lanes z, int i) { return {z.re[i], z.im[i]}; }

// A then B, in the needle operator's product order.
[[gnu::always_inline]] inline Matrix star(const Matrix& a, const Matrix& b) {
    return optics::star<kNeedleOrder>(a, b, AmplitudeFactor{});
}

// Only rf and tf of an interface followed by a partial matrix `b`: what the
// slopes read of the matrices behind a row. The same operations as those two
// elements of star() above; rf and tf of the result depend on nothing else.
using FrontPair = ThicknessPass::FrontPair;
[[gnu::always_inline]] inline FrontPair star_front(const Matrix& a, const FrontPair& b) {
    static_assert(kNeedleOrder.rf == Terms::tb_first);
    const Lanes g = AmplitudeFactor{}(mul(a.rb, b.rf));
    return {a.rf + mul(mul(mul(a.tb, b.rf), a.tf), g), mul(mul(a.tf, b.tf), g)};
}
// layer_then() on those two elements.
[[gnu::always_inline]] inline FrontPair phase_then(const FrontPair& m, Lanes e) {
    return {mul(m.rf, mul(e, e)), mul(m.tf, e)};
}

// 1/D and d(1/D) = -dD / D^2 with the star product's guard, lane by lane as
// the needle operator forms them: where the guard replaces D, dD is scaled by
// the same ratio.
[[gnu::always_inline]] inline void guarded(Lanes d, Lanes dd, Lanes& inv, Lanes& d_inv) {
    if (const auto small = norm2(d) < kDenFloor * kDenFloor; any(small)) {
        for (int i = 0; i < 2; ++i) {
            const cplx di = lane(d, i);
            if (norm2(di) >= kDenFloor * kDenFloor) continue;
            const cplx ddi = mul(lane(dd, i), mul(guard_denominator(di), reciprocal(di)));
            dd.re[i] = ddi.real();
            dd.im[i] = ddi.imag();
        }
    }
    inv = inverse_denominator(d);
    d_inv = negate(mul(dd, mul(inv, inv)));
}

}  // namespace

const ThicknessSlopes& ThicknessPass::run(std::size_t start_idx, std::size_t end_idx, std::span<const cplx> n_slice,
                                          std::span<const double> thicknesses,
                                          std::span<const std::int32_t> rough_types, std::span<const double> rough_vals,
                                          double lambda, cplx s, std::optional<cplx> entrance_cos,
                                          std::span<const std::size_t> rows) {
    ORVENNA_INVARIANT(start_idx < end_idx && end_idx < n_slice.size(),
                      "thickness slopes: the block's rows must satisfy start_idx < end_idx < n_layers");
    ORVENNA_INVARIANT(end_idx < rough_vals.size() && end_idx < rough_types.size(),
                      "thickness slopes: roughness arrays shorter than the block");
    ORVENNA_INVARIANT(end_idx <= thicknesses.size(), "thickness slopes: thicknesses shorter than the block");
    const std::size_t n = end_idx + 1;
    row_.resize(n);
    ifc_.resize(n);
    left_.resize(n);
    below_.resize(n);

    // Angles, admittances and wave-vector components as the stack fields take
    // them (the entrance row's own cosine kept out of the cache).
    const double k0 = kTwoPi / lambda;
    struct Wave {
        cplx eta_s, eta_p, kz_raw;
    };
    ByIndex<Wave> waves;
    auto wave_of = [&](cplx n_j, cplx c) {
        const cplx nc = mul(n_j, c);
        return Wave{nc, admittance(n_j, c, Pol::p), {k0 * nc.real(), k0 * nc.imag()}};
    };
    for (std::size_t j = start_idx; j <= end_idx; ++j) {
        const Wave w = j == start_idx && entrance_cos
                           ? wave_of(n_slice[j], *entrance_cos)
                           : waves.get(n_slice[j], [&] { return wave_of(n_slice[j], cos_theta_in(s, n_slice[j])); });
        RowData& r = row_[j];
        r.eta = {v2d{w.eta_s.real(), w.eta_p.real()}, v2d{w.eta_s.imag(), w.eta_p.imag()}};
        r.kz_raw = w.kz_raw;
        r.kz = {w.kz_raw.real(), std::fabs(w.kz_raw.imag())};
        r.rough = {};
        r.has_phase = false;
        if (j == start_idx) continue;
        // Codes other than 1 to 5 leave the interface smooth.
        if (rough_types[j] >= 1 && rough_types[j] <= 5)
            r.rough = rough_factors(rough_types[j], rough_vals[j], row_[j - 1].kz_raw, r.kz_raw);
        if (j < end_idx) {
            r.phase = propagation_factor(r.kz, thicknesses[j]);
            r.has_phase = optics::has_phase(thicknesses[j]);
        }
    }

    for (std::size_t i = start_idx; i < end_idx; ++i)
        ifc_[i] = interface_matrix<v2d>(row_[i].eta, row_[i + 1].eta, row_[i + 1].rough);
    // Two independent chains of star products, advanced side by side so that
    // the processor overlaps them: forward, left[j] (entrance up to the front
    // face of row j, seen from inside it); backward, below[j] (row j's whole
    // phase, then its back face to the exit medium).
    Matrix fwd = identity<Lanes>();
    FrontPair bwd{constant<Lanes>(0.0), constant<Lanes>(1.0)};
    for (std::size_t i = start_idx, j = end_idx; i < end_idx; ++i, --j) {
        if (i > start_idx && row_[i].has_phase) fwd = then_layer(fwd, both(row_[i].phase));
        fwd = star(fwd, ifc_[i]);
        left_[i + 1] = fwd;
        if (j < end_idx) {
            // The block skips the phase of a vanishing row; its slope does not.
            below_[j] = phase_then(bwd, both(row_[j].phase));
            if (row_[j].has_phase) bwd = below_[j];
        }
        bwd = star_front(ifc_[j - 1], bwd);
    }

    const Matrix& block = left_[end_idx];
    for (int i = 0; i < 2; ++i) {
        out_.r[i] = lane(block.rf, i);
        out_.tf[i] = lane(block.tf, i);
        const double e_in = clip_admittance(row_[start_idx].eta.re[i]);
        const double e_out = clip_admittance(row_[end_idx].eta.re[i]);
        out_.flux_tf[i] = e_in > kNoPropagation ? e_out / e_in : 0.0;
    }

    out_.rows.resize(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::size_t h = rows[k];
        ORVENNA_INVARIANT(h > start_idx && h < end_idx, "thickness slopes: row outside the block's interior");
        const Matrix& above = left_[h];
        const FrontPair& below = below_[h];
        // The needle of the host's own index: dt = i kz_h, dr = 0.
        const cplx kz = row_[h].kz_raw;
        const Lanes dt = both({-kz.imag(), kz.real()});
        const Lanes n_dtb = mul(above.tb, dt);
        const Lanes n_dtf = mul(above.tf, dt);
        const Lanes rb_dt = mul(dt, above.rb);
        const Lanes n_drb = rb_dt + rb_dt;

        const Lanes d = constant<Lanes>(1.0) - mul(above.rb, below.rf);
        Lanes inv_d, d_inv_d;
        guarded(d, negate(mul(n_drb, below.rf)), inv_d, d_inv_d);

        const Lanes r_num = mul(mul(above.tb, below.rf), above.tf);
        const Lanes dr_num = mul(mul(n_dtb, below.rf), above.tf) + mul(mul(above.tb, below.rf), n_dtf);
        const Lanes tf_num = mul(above.tf, below.tf);
        const Lanes dr = mul(dr_num, inv_d) + mul(r_num, d_inv_d);
        const Lanes dtf = mul(mul(n_dtf, below.tf), inv_d) + mul(tf_num, d_inv_d);
        ThicknessSlopes::Row& o = out_.rows[k];
        for (int i = 0; i < 2; ++i) {
            o.dr[i] = lane(dr, i);
            o.dtf[i] = lane(dtf, i);
        }
    }
    return out_;
}

}  // namespace orvenna::smatrix::needle
