#include "smatrix/needle/operator.hpp"

#include <cmath>

#include "core/error.hpp"
#include "core/math.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::needle {

using namespace optics;

namespace {

// The last few values computed from a row's index. Rows of one material share
// everything that depends on the index alone (cos(theta), admittances, kz, the
// needle's matrix in that host), so a design of a few materials computes each
// once; a NaN index never matches and is computed every time.
template <class V>
class ByIndex {
public:
    template <class F>
    const V& get(cplx n, F&& compute) {
        for (std::size_t i = 0; i < count_; ++i)
            if (keys_[i] == n) return values_[i];
        const std::size_t slot = count_ < kSlots ? count_++ : (next_++ % kSlots);
        keys_[slot] = n;
        values_[slot] = compute();
        return values_[slot];
    }

private:
    static constexpr std::size_t kSlots = 4;
    cplx keys_[kSlots];
    V values_[kSlots];
    std::size_t count_ = 0, next_ = 0;
};

// 1/D of a star-product denominator with the engine's guard, and the
// derivative of 1/D, -dD / D^2; where the guard replaces D, dD is scaled by
// the same ratio.
struct Denominator {
    cplx inv;
    cplx d_inv;
};

[[gnu::always_inline]] inline Denominator guarded(cplx d, cplx dd) {
    if (norm2(d) < kDenFloor * kDenFloor) dd = mul(dd, mul(guard_denominator(d), reciprocal(d)));
    const cplx inv = inverse_denominator(d);
    return {inv, -mul(dd, mul(inv, inv))};
}

// A then B, in the needle operator's product order.
[[gnu::always_inline]] inline SMatrix star(const SMatrix& a, const SMatrix& b) {
    return optics::star<kNeedleOrder>(a, b, AmplitudeFactor{});
}

const SMatrix& block_of(const StackFields& fields, std::size_t end_idx) {
    ORVENNA_INVARIANT(end_idx < fields.left.size(), "needle function: end_idx outside the stack fields");
    return fields.left[end_idx];
}

// What the needle contributes whatever its depth and host.
struct NeedleWave {
    cplx beta;  // k0 n_N cos(theta_N), no absolute value taken
    cplx eta;   // the needle's admittance
};

NeedleWave needle_wave(cplx s, cplx n_N, double lambda, Pol pol) {
    const double k0 = kTwoPi / lambda;
    const cplx cos_n = cos_theta_in(s, n_N);
    const cplx nc = mul(n_N, cos_n);
    return {{k0 * nc.real(), k0 * nc.imag()}, admittance(n_N, cos_n, pol)};
}

// The needle in a host that took the decaying root takes the other root too
// (-cos(theta_N)): a needle of the host's own index must match it.
NeedleWave in_host(const StackFields& fields, std::size_t h, const NeedleWave& wave) {
    if (h < fields.reversed.size() && fields.reversed[h]) return {-wave.beta, -wave.eta};
    return wave;
}

// The host's phase factors above and below a needle at local depth z_loc;
// taken whatever the size of z_loc.
DepthPhase depth_phase(const StackFields& fields, std::size_t h, double z_loc) {
    return {propagation_factor(fields.kz[h], z_loc), propagation_factor(fields.kz[h], fields.thickness[h] - z_loc)};
}

void check_host(const StackFields& fields, std::size_t h) {
    ORVENNA_INVARIANT(h < fields.left.size() && h < fields.right.size() && h < fields.n.size() &&
                          h < fields.cos_theta.size() && h < fields.kz.size() && h < fields.thickness.size(),
                      "needle slopes: host row outside the stack fields");
}

// The needle as a dual matrix in host row h: a film of index n_N embedded in
// the host medium, differentiated at zero thickness. rho and 1 - rho^2 are
// not guarded: an index-matched singularity passes through as inf or NaN.
DualSMatrix needle_matrix(const StackFields& fields, std::size_t h, Pol pol, const NeedleWave& wave) {
    const cplx eta_h = admittance(fields.n[h], fields.cos_theta[h], pol);
    const cplx rho = mul(eta_h - wave.eta, inverse(eta_h + wave.eta));
    const cplx rho2 = mul(rho, rho);
    const cplx inv_den = inverse(cplx{1.0, 0.0} - rho2);
    const cplx i_beta{-wave.beta.imag(), wave.beta.real()};
    const cplx dr = mul(mul(-2.0 * i_beta, rho), inv_den);
    const cplx dt = mul(mul(i_beta, cplx{1.0, 0.0} + rho2), inv_den);
    return {{0.0, 0.0}, dr, {1.0, 0.0}, dt, {1.0, 0.0}, dt, {0.0, 0.0}, dr};
}

// (left[h], host over z_loc) * needle * (host over the rest, right[h]), with
// the two host phase factors of the depth.
[[gnu::always_inline]] inline Slopes slopes_with(const StackFields& fields, std::size_t h, const DepthPhase& e,
                                                 const DualSMatrix& needle) {
    const SMatrix above = then_layer(fields.left[h], e.above);
    const SMatrix below = layer_then(fields.right[h], e.below);
    // star_dual(star_dual(above, needle), below) with the terms dropped that
    // are exact zeros: `above` and `below` carry no derivative, the needle's
    // values are the identity (so the first denominator is exactly 1), and
    // only the derivatives of the result are wanted. Every remaining term is
    // formed in the same order as in star_dual.
    const cplx dr = needle.dr, dt = needle.dtb;
    const cplx rb_dr = mul(above.rb, dr);  // -dD of the first product
    const cplx n_dr = mul(mul(above.tb, dr), above.tf);
    const cplx n_dtb = mul(above.tb, dt) + mul(above.tb, rb_dr);
    const cplx n_dtf = mul(above.tf, dt) + mul(above.tf, rb_dr);
    const cplx n_drb = dr + (mul(dt, above.rb) + mul(above.rb, dt)) + mul(above.rb, rb_dr);

    const cplx d = cplx{1.0, 0.0} - mul(above.rb, below.rf);
    const Denominator den = guarded(d, -mul(n_drb, below.rf));
    const cplx inv_d = den.inv, d_inv_d = den.d_inv;

    const cplx r_num = mul(mul(above.tb, below.rf), above.tf);
    const cplx dr_num = mul(mul(n_dtb, below.rf), above.tf) + mul(mul(above.tb, below.rf), n_dtf);
    const cplx tb_num = mul(above.tb, below.tb);
    const cplx tf_num = mul(above.tf, below.tf);
    const cplx rb_num = mul(mul(below.tf, above.rb), below.tb);
    return {n_dr + mul(dr_num, inv_d) + mul(r_num, d_inv_d),
            mul(mul(n_dtb, below.tb), inv_d) + mul(tb_num, d_inv_d),
            mul(mul(n_dtf, below.tf), inv_d) + mul(tf_num, d_inv_d),
            mul(mul(mul(below.tf, n_drb), below.tb), inv_d) + mul(rb_num, d_inv_d)};
}

}  // namespace

DualSMatrix star_dual(const DualSMatrix& a, const DualSMatrix& b) {
    const Denominator den = guarded(cplx{1.0, 0.0} - mul(a.rb, b.r), -(mul(a.drb, b.r) + mul(a.rb, b.dr)));
    const cplx inv_d = den.inv, d_inv_d = den.d_inv;

    DualSMatrix m;
    const cplx r_num = mul(mul(a.tb, b.r), a.tf);
    const cplx dr_num = mul(mul(a.dtb, b.r), a.tf) + mul(mul(a.tb, b.dr), a.tf) + mul(mul(a.tb, b.r), a.dtf);
    m.r = a.r + mul(r_num, inv_d);
    m.dr = a.dr + mul(dr_num, inv_d) + mul(r_num, d_inv_d);

    const cplx tb_num = mul(a.tb, b.tb);
    const cplx dtb_num = mul(a.dtb, b.tb) + mul(a.tb, b.dtb);
    m.tb = mul(tb_num, inv_d);
    m.dtb = mul(dtb_num, inv_d) + mul(tb_num, d_inv_d);

    const cplx tf_num = mul(a.tf, b.tf);
    const cplx dtf_num = mul(a.dtf, b.tf) + mul(a.tf, b.dtf);
    m.tf = mul(tf_num, inv_d);
    m.dtf = mul(dtf_num, inv_d) + mul(tf_num, d_inv_d);

    const cplx rb_num = mul(mul(b.tf, a.rb), b.tb);
    const cplx drb_num = mul(mul(b.dtf, a.rb), b.tb) + mul(mul(b.tf, a.drb), b.tb) + mul(mul(b.tf, a.rb), b.dtb);
    m.rb = b.rb + mul(rb_num, inv_d);
    m.drb = b.drb + mul(drb_num, inv_d) + mul(rb_num, d_inv_d);
    return m;
}

cplx cos_theta_in(cplx s, cplx n) { return cos_theta(s, reciprocal(n)); }

std::array<std::optional<StackFields>, 2> build_stack_fields_both(
    std::size_t start_idx, std::size_t end_idx, std::span<const cplx> n_slice, std::span<const double> thicknesses,
    std::span<const std::int32_t> rough_types, std::span<const double> rough_vals, double lambda, cplx s,
    bool want_s, bool want_p, std::optional<cplx> entrance_cos) {
    const std::size_t n_rows = n_slice.size();
    ORVENNA_INVARIANT(start_idx < end_idx && end_idx < n_rows,
                      "stack fields: the block's rows must satisfy start_idx < end_idx < n_layers");
    ORVENNA_INVARIANT(end_idx < rough_vals.size() && end_idx < rough_types.size(),
                      "stack fields: roughness arrays shorter than the block");
    ORVENNA_INVARIANT(end_idx <= thicknesses.size(), "stack fields: thicknesses shorter than the block");

    // What the polarisations share: angles, wave-vector components, the
    // phase of every interior row and the roughness of every interface.
    const double k0 = kTwoPi / lambda;
    const bool complex_s = s.imag() != 0.0;
    StackFields shared;
    shared.start_idx = start_idx;
    shared.end_idx = end_idx;
    shared.n.assign(n_slice.begin(), n_slice.end());
    shared.thickness.assign(thicknesses.begin(), thicknesses.end());
    shared.cos_theta.resize(n_rows);
    shared.kz.resize(n_rows);
    struct RowWave {
        cplx cos, eta_s, eta_p, kz_raw;
    };
    ByIndex<RowWave> waves;
    vec<cplx> kz_raw(n_rows), eta_s(n_rows), eta_p(n_rows);
    auto wave_of = [&](cplx n, cplx c) {
        const cplx nc = mul(n, c);
        return RowWave{c, nc, admittance(n, c, Pol::p), {k0 * nc.real(), k0 * nc.imag()}};
    };
    for (std::size_t j = 0; j < n_rows; ++j) {
        // The bounding rows' own cosines stay out of the cache: the entrance
        // row's given one, else the outgoing root of both bounding rows, as
        // the block solver takes them; other rows of the same index take
        // theirs from s.
        const bool bounding = j == end_idx || (j == start_idx && !entrance_cos);
        const RowWave w =
            j == start_idx && entrance_cos ? wave_of(n_slice[j], *entrance_cos)
            : bounding ? wave_of(n_slice[j], outgoing_cos(s, n_slice[j], reciprocal(n_slice[j])))
                       : waves.get(n_slice[j], [&] { return wave_of(n_slice[j], cos_theta_in(s, n_slice[j])); });
        shared.cos_theta[j] = w.cos;
        eta_s[j] = w.eta_s;
        eta_p[j] = w.eta_p;
        kz_raw[j] = w.kz_raw;
        // A complex s (an absorbing ambient) keeps the root's own exp(i kz d),
        // as the block solver's phase factors do.
        shared.kz[j] = complex_s ? kz_raw[j] : cplx{kz_raw[j].real(), std::fabs(kz_raw[j].imag())};
    }
    // A run of films whose wave would grow across it past the switch, or at
    // all with a rough face, takes the decaying root, -cos(theta), as the
    // block solver's films do.
    shared.reversed.assign(n_rows, 0);
    if (complex_s) {
        const FilmRoots roots(complex_s, shared.thickness, start_idx, end_idx, RoughInterfaces{rough_types, rough_vals});
        bool reverse = false;
        for (std::size_t j = start_idx + 1; j < end_idx; ++j) {
            if (!roots.next(n_slice.data(), k0, j, eta_s[j].imag(), reverse)) continue;
            shared.reversed[j] = 1;
            shared.cos_theta[j] = -shared.cos_theta[j];
            eta_s[j] = -eta_s[j];
            eta_p[j] = -eta_p[j];
            kz_raw[j] = -kz_raw[j];
            shared.kz[j] = kz_raw[j];
        }
    }
    vec<RoughFactors> rough(end_idx + 1);
    vec<cplx> phase(end_idx + 1, cplx{1.0, 0.0});
    vec<char> has_phase(end_idx + 1, 0);
    for (std::size_t j = start_idx + 1; j <= end_idx; ++j) {
        // Codes other than 1 to 5 leave the interface smooth.
        if (rough_types[j] >= 1 && rough_types[j] <= 5)
            rough[j] = rough_factors(rough_types[j], rough_vals[j], kz_raw[j - 1], kz_raw[j]);
        if (j < end_idx && optics::has_phase(shared.thickness[j])) {
            phase[j] = propagation_factor(shared.kz[j], film_thickness(shared.thickness[j]));
            has_phase[j] = 1;
        }
    }

    std::array<std::optional<StackFields>, 2> out;
    const bool want[2] = {want_s, want_p};
    for (int pi = 0; pi < 2; ++pi) {
        if (!want[pi]) continue;
        const bool last = pi == 1 || !want_p;
        StackFields f = last ? std::move(shared) : shared;
        const vec<cplx>& eta = pi == 1 ? eta_p : eta_s;
        // The interface i|i+1 is kept in right[i] until the backward sweep
        // replaces it with the partial matrix of that row.
        f.left.assign(n_rows, kIdentity);
        f.right.assign(n_rows, kIdentity);
        SMatrix acc = kIdentity;
        for (std::size_t i = start_idx; i < end_idx; ++i) {
            if (i > start_idx && has_phase[i]) acc = then_layer(acc, phase[i]);
            f.right[i] = interface_matrix(eta[i], eta[i + 1], rough[i + 1]);
            acc = star(acc, f.right[i]);
            f.left[i + 1] = acc;
        }
        acc = kIdentity;
        for (std::size_t j = end_idx; j > start_idx; --j) {
            if (j < end_idx && has_phase[j]) acc = layer_then(acc, phase[j]);
            acc = star(f.right[j - 1], acc);
            f.right[j - 1] = acc;
        }
        out[pi] = std::move(f);
    }
    return out;
}

StackFields build_stack_fields_range(std::size_t start_idx, std::size_t end_idx, std::span<const cplx> n_slice,
                                     std::span<const double> thicknesses, std::span<const std::int32_t> rough_types,
                                     std::span<const double> rough_vals, double lambda, cplx s, Pol pol,
                                     std::optional<cplx> entrance_cos) {
    return std::move(*build_stack_fields_both(start_idx, end_idx, n_slice, thicknesses, rough_types, rough_vals,
                                              lambda, s, pol == Pol::s, pol == Pol::p,
                                              entrance_cos)[pol == Pol::p ? 1 : 0]);
}

Slopes needle_slopes4_ddz(const StackFields& fields, std::size_t h, Pol pol, cplx s, double z_loc, cplx n_N,
                          double lambda) {
    check_host(fields, h);
    return slopes_with(fields, h, depth_phase(fields, h, z_loc),
                       needle_matrix(fields, h, pol, in_host(fields, h, needle_wave(s, n_N, lambda, pol))));
}

vec<DepthPhase> depth_phases(const StackFields& fields, std::span<const Host> hosts) {
    vec<DepthPhase> out(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        check_host(fields, hosts[i].row);
        out[i] = depth_phase(fields, hosts[i].row, hosts[i].local);
    }
    return out;
}

vec<Slopes> needle_slopes_at(const StackFields& fields, Pol pol, std::span<const Host> hosts,
                             std::span<const DepthPhase> phases, cplx s, double lambda, cplx n_N) {
    ORVENNA_INVARIANT(phases.size() == hosts.size(), "needle slopes: one phase pair per depth");
    vec<Slopes> out(hosts.size());
    const NeedleWave wave = needle_wave(s, n_N, lambda, pol);
    ByIndex<DualSMatrix> needles, reversed_needles;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::size_t h = hosts[i].row;
        check_host(fields, h);
        const bool rev = h < fields.reversed.size() && fields.reversed[h];
        const DualSMatrix& needle = (rev ? reversed_needles : needles).get(fields.n[h], [&] {
            return needle_matrix(fields, h, pol, in_host(fields, h, wave));
        });
        out[i] = slopes_with(fields, h, phases[i], needle);
    }
    return out;
}

vec<double> p_coherent_from_slopes(const StackFields& fields, Pol pol, std::size_t end_idx, Channel ch,
                                   std::size_t element_index, std::span<const Slopes> slopes, double level,
                                   double weight) {
    const SMatrix& blk = block_of(fields, end_idx);
    vec<double> out(slopes.size());
    auto fill = [&](auto&& value) {
        for (std::size_t i = 0; i < slopes.size(); ++i) out[i] = value(slopes[i]);
        return out;
    };
    // Front and back read the same intensity forms through their own
    // elements: reflection r with slope row kr, transmission t with flux
    // factor f and slope row kt.
    const auto reflection = [&](cplx r, std::size_t kr) {
        const double pre = 2.0 * weight * (norm2(r) - level);
        return fill([&](const Slopes& d) { return pre * re_conj_mul(r, d[kr]); });
    };
    const auto transmission = [&](cplx t, double f, std::size_t kt) {
        const double pre = 2.0 * weight * f * (f * norm2(t) - level);
        return fill([&](const Slopes& d) { return pre * re_conj_mul(t, d[kt]); });
    };
    const auto absorption = [&](cplx r, std::size_t kr, cplx t, double f, std::size_t kt) {
        const double pre = -2.0 * weight * (1.0 - norm2(r) - f * norm2(t) - level);
        return fill([&](const Slopes& d) { return pre * (re_conj_mul(r, d[kr]) + f * re_conj_mul(t, d[kt])); });
    };
    using C = Channel;
    switch (ch) {
        case C::R:
            return reflection(blk.rf, 0);
        case C::T:
            return transmission(blk.tf, block_flux_factors(fields, pol)[2], 2);
        case C::A:
            return absorption(blk.rf, 0, blk.tf, block_flux_factors(fields, pol)[2], 2);
        case C::TB:
            return transmission(blk.tb, block_flux_factors(fields, pol)[1], 1);
        case C::RB:
            return reflection(blk.rb, 3);
        case C::AB:
            return absorption(blk.rb, 3, blk.tb, block_flux_factors(fields, pol)[1], 1);
        case C::Phi: {
            ORVENNA_INVARIANT(element_index <= 3, "phase needle function: channel outside 0..3");
            const cplx c = element(blk, element_index);
            const double c2 = norm2(c);
            if (c2 <= kPhaseFloor) return vec<double>(slopes.size(), 0.0);
            const double pre = 2.0 * weight * core::wrap_phase(std::atan2(c.imag(), c.real()) - level);
            return fill([&](const Slopes& d) { return pre * im_conj_mul(c, d[element_index]) / c2; });
        }
        case C::GradR:
            return fill([&](const Slopes& d) { return level * re_conj_mul(blk.rf, d[0]); });
        case C::GradT: {
            const double f_tf = block_flux_factors(fields, pol)[2];
            return fill([&](const Slopes& d) { return level * f_tf * re_conj_mul(blk.tf, d[2]); });
        }
    }
    core::internal_error("needle function: unknown channel");
}

std::array<double, 4> block_flux_factors(const StackFields& fields, Pol pol) {
    ORVENNA_INVARIANT(fields.end_idx < fields.n.size() && fields.end_idx < fields.cos_theta.size(),
                      "flux factors: end_idx outside the stack fields");
    double e_in = admittance(fields.n[fields.start_idx], fields.cos_theta[fields.start_idx], pol).real();
    double e_out = admittance(fields.n[fields.end_idx], fields.cos_theta[fields.end_idx], pol).real();
    e_in = clip_admittance(e_in);
    e_out = clip_admittance(e_out);
    const double f_tb = e_out > kNoPropagation ? e_in / e_out : 0.0;
    const double f_tf = e_in > kNoPropagation ? e_out / e_in : 0.0;
    return {1.0, f_tb, f_tf, 1.0};
}

Host locate_host(std::span<const double> thicknesses, std::size_t start_idx, std::size_t end_idx, double z) {
    ORVENNA_INVARIANT(end_idx >= start_idx + 2, "block has no host layer");
    std::size_t h = start_idx + 1;
    double t = 0.0;
    // Written so that a NaN depth walks on to the last film.
    while (h != end_idx - 1) {
        ORVENNA_INVARIANT(h < end_idx && h < thicknesses.size(), "host search ran past the block's last film");
        if (z < t + thicknesses[h]) break;
        t += thicknesses[h];
        ++h;
    }
    return {h, z - t};
}

vec<double> p_coherent_from_fields(const StackFields& fields, Pol pol, Channel ch, std::size_t element_index,
                              std::span<const double> thicknesses, std::size_t start_idx, std::size_t end_idx,
                              std::span<const double> z, cplx s, double lambda, cplx n_N, double level,
                              double weight) {
    const SMatrix& blk = block_of(fields, end_idx);
    if (ch == Channel::Phi) {
        ORVENNA_INVARIANT(element_index <= 3, "phase needle function: channel outside 0..3");
        if (norm2(element(blk, element_index)) <= kPhaseFloor) return vec<double>(z.size(), 0.0);
    }
    if (z.empty()) return {};
    ORVENNA_INVARIANT(end_idx >= start_idx + 2, "block has no host layer");
    vec<Host> hosts(z.size());
    for (std::size_t i = 0; i < z.size(); ++i) hosts[i] = locate_host(thicknesses, start_idx, end_idx, z[i]);
    const vec<Slopes> slopes = needle_slopes_at(fields, pol, hosts, depth_phases(fields, hosts), s, lambda, n_N);
    return p_coherent_from_slopes(fields, pol, end_idx, ch, element_index, slopes, level, weight);
}


}  // namespace orvenna::smatrix::needle
