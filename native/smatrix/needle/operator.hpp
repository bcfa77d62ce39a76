// The needle operator: how fast the scattering matrix of a coherent block
// changes when a film of vanishing thickness delta (a needle of index n_N)
// starts to grow at a depth z inside one of its films, and the needle
// functions P(z) built from those slopes.
//
// A needle splits its host film in two; the films keep their thicknesses, so
// the stack grows by delta. The slopes are derivatives with respect to delta
// at delta = 0, per nm. A negative P(z) means a thin needle at z lowers the
// weighted squared deviation of its channel from the target.
//
// Conventions are those of the coherent block solver: exp(-i omega t),
// cos(theta_j) = sqrt(1 - (s/n_j)^2) with Im >= 0, eta_s = n cos, eta_p =
// n / cos (cosine floored at 1e-12), scattering matrices written (r, tb, tf,
// rb) with the front on the block's entrance side. Thicknesses, depths and
// wavelengths in nm.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::needle {

using core::cplx;
using core::vec;

// One scattering matrix in the engine's element order (rf, tb, tf, rb); also
// the channel numbering 0..3 of the phase function.
using SMatrix = optics::ComplexMatrix;
inline constexpr SMatrix kIdentity{{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}};
using optics::Pol;

// A phase function of an element this small (|element|^2) is 0.
inline constexpr double kPhaseFloor = 1e-20;

// Each element with its first derivative: r, r', tb, tb', tf, tf', rb, rb'.
struct DualSMatrix {
    cplx r, dr, tb, dtb, tf, dtf, rb, drb;
};

// Partial scattering matrices of one coherent block (rows start_idx..end_idx
// of the stack) at one wavelength, angle and polarisation. Arrays have one
// entry per row of the stack; rows outside the block hold the identity.
//   left[j]:  entrance medium up to the front face of row j, seen from inside
//             row j (without row j's own phase); left[end_idx] is the block.
//   right[j]: back face of row j, seen from inside row j, to the exit medium;
//             right[start_idx] is the block.
// kz has its imaginary part replaced by its absolute value, so that
// exp(i kz d) never grows, for a real s; a complex s (an absorbing ambient)
// keeps the root's own kz, as the block solver's phase factors do, and like
// them a run of films that would grow past e^optics::kMaxGrowth, or would
// grow at all with a rough face, takes the decaying root (optics::FilmRoots).
struct StackFields {
    vec<SMatrix> left;
    vec<SMatrix> right;
    vec<cplx> n;
    vec<cplx> cos_theta;
    vec<cplx> kz;
    vec<double> thickness;
    // 1 for the films that took the decaying root, -cos(theta) (a run of
    // thick or rough films behind an absorbing ambient, as the block solver
    // takes it); cos_theta and kz hold that root.
    vec<std::uint8_t> reversed;
    std::size_t start_idx = 0;
    std::size_t end_idx = 0;
};

// The star product of two dual matrices with its derivative by the product
// and quotient rules.
DualSMatrix star_dual(const DualSMatrix& a, const DualSMatrix& b);

// cos(theta) in a medium of index n for the invariant s = n_0 sin(theta_0):
// sqrt(1 - (s/n)^2) with Im >= 0, exactly 0 when 1 - (s/n)^2 is exactly 0.
cplx cos_theta_in(cplx s, cplx n);

// `entrance_cos`, when given, is cos(theta) of row start_idx in place of the
// one s and n give (the incident medium at a real angle: optics::incident_cos).
StackFields build_stack_fields_range(std::size_t start_idx, std::size_t end_idx, std::span<const cplx> n_slice,
                                     std::span<const double> thicknesses, std::span<const std::int32_t> rough_types,
                                     std::span<const double> rough_vals, double lambda, cplx s, Pol pol,
                                     std::optional<cplx> entrance_cos = std::nullopt);

// The fields of the polarisations wanted (index 0 s, 1 p), built in one pass
// that shares the angles, phases and roughness factors of the rows.
std::array<std::optional<StackFields>, 2> build_stack_fields_both(
    std::size_t start_idx, std::size_t end_idx, std::span<const cplx> n_slice, std::span<const double> thicknesses,
    std::span<const std::int32_t> rough_types, std::span<const double> rough_vals, double lambda, cplx s,
    bool want_s, bool want_p, std::optional<cplx> entrance_cos = std::nullopt);

// Slopes (r', tb', tf', rb') of the block per nm of needle thickness, for a
// needle at local depth z_loc inside host row h. With n_N equal to the host's
// own index they are the derivatives of the block with respect to the host's
// thickness.
using Slopes = std::array<cplx, 4>;
Slopes needle_slopes4_ddz(const StackFields& fields, std::size_t h, Pol pol, cplx s, double z_loc, cplx n_N,
                          double lambda);

// (1, e_in/e_out, e_out/e_in, 1): |element|^2 times its factor is R, Tb, Tf, Rb.
std::array<double, 4> block_flux_factors(const StackFields& fields, Pol pol);

// Host row and local depth of depth z inside the films of rows start_idx+1 ..
// end_idx-1: a depth on a boundary belongs to the film below it; depths
// beyond the films land in the first or last film.
struct Host {
    std::size_t row;
    double local;
};
Host locate_host(std::span<const double> thicknesses, std::size_t start_idx, std::size_t end_idx, double z);

// The needle functions of a coherent block by channel (the multiblock family
// takes R .. AB): R, T, A of the front side, TB, RB, AB of the back side
// against a target `level` with a weight; Phi the phase of element
// `element_index` (0 r, 1 tb, 2 tf, 3 rb) against a target phase in radians,
// the difference wrapped to the nearest turn; GradR and GradT the colour
// deposits g/2 dR/d(delta) and g/2 dT/d(delta) (`level` the deposit, weight 1).
enum class Channel : std::uint8_t { R, T, A, TB, RB, AB, Phi, GradR, GradT };

// One value per depth, in depth order. start_idx and end_idx are those the
// fields were built with; depths are measured from the front face of row
// start_idx + 1.
vec<double> p_coherent_from_fields(const StackFields& fields, Pol pol, Channel ch, std::size_t element_index,
                                   std::span<const double> thicknesses, std::size_t start_idx, std::size_t end_idx,
                                   std::span<const double> z, cplx s, double lambda, cplx n_N, double level,
                                   double weight);

// The host's phase factors exp(i kz_h z_loc) and exp(i kz_h (d_h - z_loc))
// at located depths (hosts from `locate_host`); the same for s and p.
struct DepthPhase {
    cplx above;
    cplx below;
};
vec<DepthPhase> depth_phases(const StackFields& fields, std::span<const Host> hosts);

// The slopes at located depths; the needle's own matrix is formed once per
// run of depths in one host.
vec<Slopes> needle_slopes_at(const StackFields& fields, Pol pol, std::span<const Host> hosts,
                             std::span<const DepthPhase> phases, cplx s, double lambda, cplx n_N);

// One coherent needle function from the slopes of its depths, with the block's
// amplitudes from left[end_idx]. `level` is the target (the target phase for
// Phi, the deposit for GradR and GradT); `element_index` is the phase channel.
vec<double> p_coherent_from_slopes(const StackFields& fields, Pol pol, std::size_t end_idx, Channel ch,
                                   std::size_t element_index, std::span<const Slopes> slopes, double level,
                                   double weight);

// ---- multiblock: needles inside one coherent block of a stack with
// incoherent rows, carried through the intensity cascade ----

// R, Tb, Tf, Rb of a block or of a cascade.
using BlockPowers = std::array<double, 4>;

// The cascade so far, with the derivatives of its powers with respect to
// every power of every block already cascaded (four rows per block).
struct CascadeState {
    BlockPowers powers{0.0, 1.0, 1.0, 0.0};
    vec<BlockPowers> rows;
};

struct BlockSpan {
    std::size_t start;
    std::size_t end;
};
// The link behind a block: thick when its end row is flagged exactly 1 and is
// not the substrate.
struct BlockLink {
    bool thick;
    std::size_t row;
};
struct BlockPartition {
    vec<BlockSpan> blocks;
    vec<BlockLink> links;
};

// One located needle depth: its block, host row and local depth, and the
// position of the depth in the depth list it came from.
struct HostRecord {
    std::size_t block;
    std::size_t host;
    double local;
    std::size_t depth_index;
};

BlockPartition partition_blocks(std::span<const std::int32_t> incoherent_flags);

CascadeState cascade_step(const CascadeState& state, const BlockPowers& next, bool add_rows);

// Depths are measured from the front face of row 1 across every row, thick
// incoherent rows included. Depths whose host the mask excludes get no record.
core::Result<vec<HostRecord>> locate_hosts_multiblock(std::span<const double> thicknesses,
                                                      std::span<const std::int32_t> incoherent_flags,
                                                      std::span<const double> z,
                                                      std::optional<std::span<const bool>> host_mask);

// Channels R, T, A, TB, RB and AB of the whole stack; one value per record.
// `cos_theta0` is the incident medium's cosine (optics::incident_cos).
vec<double> p_multiblock_point(std::span<const cplx> n_row, std::span<const double> thicknesses,
                               std::span<const std::int32_t> incoherent_flags,
                               std::span<const std::int32_t> rough_types, std::span<const double> rough_vals,
                               double lambda, double sin_theta0, cplx cos_theta0, cplx n_N, Channel channel,
                               double target, double weight, std::span<const HostRecord> records, Pol pol);

}  // namespace orvenna::smatrix::needle
