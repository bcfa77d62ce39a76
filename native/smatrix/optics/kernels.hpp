// The optics of the S-matrix engine in one place: its conventions, guards
// and constants, and the kernels every part of the engine builds on
// (admittances, interface coefficients, roughness factors, phase factors,
// the Redheffer star products of amplitudes and of intensities, the
// thick-layer loss and the derivative over a non-uniform grid).
//
// Conventions: time dependence exp(-i omega t); cos(theta_j) =
// sqrt(1 - (s/n_j)^2) with Im >= 0 in every interior layer (the media
// bounding a block: outgoing_cos; a run of thick films behind an absorbing
// ambient: the decaying root, FilmRoots), s = n_0 sin(theta_0) the invariant;
// admittances eta_s = n cos(theta), eta_p = n / cos(theta) (the p cosine
// floored at 1e-12 in modulus); r = (eta_a - eta_b)/(eta_a + eta_b). Every
// scattering matrix is written (rf, tb, tf, rb) with the front on the
// entrance side; in a star product part a is the front part and part b the
// one behind. Thicknesses and wavelengths in nm.
//
// The complex arithmetic is written out (the library operator* re-checks NaN
// results through a slow call) on a lane type Cx<V>: V = double for one
// value, a pair of doubles for the s and p polarisations side by side, eight
// doubles for eight points side by side (the batch block solver). Every lane
// performs the same correctly rounded operations as the scalar form, so a
// two-polarisation pass gives bit for bit the values of two single passes and
// a batch the values of its points solved one by one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "core/alloc.hpp"
#include "core/math.hpp"

namespace orvenna::smatrix::optics {

using core::cplx;

// Forced inline: called, the per-layer kernels pass the block state through
// memory at every interface.
#define ORVENNA_OPTICS_HOT inline __attribute__((always_inline))

// ---- constants ----

using core::kTwoPi;
// omega = 2 pi c / lambda in rad/fs for lambda in nm.
inline constexpr double kOmegaPerInvNm = 1883.6515673088534;
// The p admittance floors |cos(theta)| here so grazing incidence stays finite.
inline constexpr double kPCosFloor = 1e-12;
// An interface whose admittance sum is smaller than this takes (1e-100, 1e-100).
inline constexpr double kSumFloor = 1e-100;
// A star-product denominator smaller than this is rescaled to this modulus
// (plus kDenOffset on its real part) instead of inverted as it is.
inline constexpr double kDenFloor = 1e-100;
inline constexpr double kDenOffset = 1e-300;
// An intensity or cross-term cascade whose denominator is below this carries
// no multiple reflections (factor 0).
inline constexpr double kCascadeGuard = 2.22e-16;
// Only interior layers thicker than this (nm) get a phase.
inline constexpr double kThinLayer = 1e-12;
// Below this |cos(theta_0)| the incident medium's cosine is taken from the
// angle when it is known: sqrt(1 - sin^2) loses about 1e-16/cos^2 of it.
inline constexpr double kGrazingCos = 0.1;
// A real admittance below this carries no power.
inline constexpr double kNoPropagation = 1e-15;

enum class Pol : std::uint8_t { s, p };

// ---- complex arithmetic on std::complex ----

inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double mul(double a, double b) { return a * b; }
// A complex value scaled by a real one, part by part.
inline cplx mul(cplx a, double b) { return {a.real() * b, a.imag() * b}; }
inline double norm2(cplx a) { return a.real() * a.real() + a.imag() * a.imag(); }
// 1/a as conj(a) times the reciprocal of |a|^2.
inline cplx inverse(cplx a) {
    const double q = 1.0 / norm2(a);
    return {a.real() * q, -a.imag() * q};
}
// 1/n as conj(n)/|n|/|n|; hypot keeps |n|^2 from overflowing or underflowing.
inline cplx reciprocal(cplx n) {
    const double h = std::hypot(n.real(), n.imag());
    return {(n.real() / h) / h, (-n.imag() / h) / h};
}
core::vec<cplx> reciprocals(std::span<const cplx> n);

// Re(conj(a) b) and Im(conj(a) b).
inline double re_conj_mul(cplx a, cplx b) { return a.real() * b.real() + a.imag() * b.imag(); }
inline double im_conj_mul(cplx a, cplx b) { return a.real() * b.imag() - a.imag() * b.real(); }

// ---- the lane type ----

using core::v2d;
// Eight points side by side: the batch solver's lanes. A generic vector, so
// each instruction set the batch solver is compiled for splits it into its
// own registers, lane by lane the same operations.
typedef double v8d __attribute__((vector_size(64)));

template <class V>
struct Cx {
    V re, im;
};

template <class V>
ORVENNA_OPTICS_HOT Cx<V> operator+(Cx<V> a, Cx<V> b) {
    return {a.re + b.re, a.im + b.im};
}
template <class V>
ORVENNA_OPTICS_HOT Cx<V> operator-(Cx<V> a, Cx<V> b) {
    return {a.re - b.re, a.im - b.im};
}
template <class V>
ORVENNA_OPTICS_HOT Cx<V> operator*(Cx<V> a, Cx<V> b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <class V>
ORVENNA_OPTICS_HOT Cx<V> mul(Cx<V> a, Cx<V> b) {
    return a * b;
}
template <class V>
ORVENNA_OPTICS_HOT V norm2(Cx<V> a) {
    return a.re * a.re + a.im * a.im;
}
template <class V>
ORVENNA_OPTICS_HOT Cx<V> inverse(Cx<V> a) {
    const V q = 1.0 / norm2(a);
    return {a.re * q, -a.im * q};
}

inline Cx<double> cc(cplx z) { return {z.real(), z.imag()}; }
inline cplx to_cplx(Cx<double> z) { return {z.re, z.im}; }

// Lane access: one lane for double, two for v2d, eight for v8d.
inline bool any(bool m) { return m; }
inline bool any(decltype(v2d{} < v2d{}) m) { return m[0] || m[1]; }
// Halves folded together by bitwise or, without a branch per lane.
ORVENNA_OPTICS_HOT bool any(decltype(v8d{} < v8d{}) m) {
    const auto h4 = __builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7);
    const auto h2 = __builtin_shufflevector(h4, h4, 0, 1) | __builtin_shufflevector(h4, h4, 2, 3);
    return (h2[0] | h2[1]) != 0;
}
inline int lanes(double) { return 1; }
inline int lanes(v2d) { return 2; }
ORVENNA_OPTICS_HOT int lanes(v8d) { return 8; }
inline double get(double x, int) { return x; }
inline double get(v2d x, int i) { return x[i]; }
ORVENNA_OPTICS_HOT double get(v8d x, int i) { return x[i]; }
inline void set(double& x, int, double v) { x = v; }
inline void set(v2d& x, int i, double v) { x[i] = v; }
ORVENNA_OPTICS_HOT void set(v8d& x, int i, double v) { x[i] = v; }

// x in every lane of V, bit for bit (a negative zero stays negative).
template <class V, std::size_t... I>
ORVENNA_OPTICS_HOT V splat_lanes(double x, std::index_sequence<I...>) {
    return V{((void)I, x)...};
}
template <class V>
ORVENNA_OPTICS_HOT V splat(double x) {
    if constexpr (std::is_same_v<V, double>) {
        return x;
    } else {
        return splat_lanes<V>(x, std::make_index_sequence<sizeof(V) / sizeof(double)>{});
    }
}

// A value shared by every lane.
template <class V>
ORVENNA_OPTICS_HOT Cx<V> lift(Cx<double> z) {
    return {splat<V>(z.re), splat<V>(z.im)};
}

// v + 0i in every lane of T (double, cplx or Cx<V>).
template <class T>
ORVENNA_OPTICS_HOT T constant(double v) {
    if constexpr (std::is_same_v<T, double>) {
        return v;
    } else if constexpr (std::is_same_v<T, cplx>) {
        return {v, 0.0};
    } else {
        using V = decltype(T{}.re);
        return {splat<V>(v), splat<V>(0.0)};
    }
}

// ---- angles and admittances ----

// Principal square root from the modulus (non-negative real part). A
// non-negative real argument takes the real root directly.
ORVENNA_OPTICS_HOT Cx<double> principal_sqrt(Cx<double> w) {
    const double a = w.re, b = w.im;
    if (b == 0.0 && a >= 0.0) return {std::sqrt(a), b};
    const double m = std::sqrt(a * a + b * b);
    if (a >= 0.0) {
        const double t = std::sqrt((m + a) * 0.5);
        return {t, b / (2.0 * t)};
    }
    const double t = std::sqrt((m - a) * 0.5);
    return {std::fabs(b) / (2.0 * t), std::copysign(t, b)};
}

// cos(theta) in a layer: sqrt(1 - (s * inv_n)^2), principal root, negated when
// its imaginary part is negative; exactly 0 when 1 - (s/n)^2 is exactly 0.
ORVENNA_OPTICS_HOT Cx<double> cos_theta(Cx<double> s, Cx<double> inv_n) {
    const Cx<double> x = s * inv_n;
    Cx<double> c = principal_sqrt(Cx<double>{1.0, 0.0} - x * x);
    if (c.im < 0.0) c = {-c.re, -c.im};
    return c;
}
inline cplx cos_theta(cplx s, cplx inv_n) { return to_cplx(cos_theta(cc(s), cc(inv_n))); }

// The root the two half-spaces bounding a block take (its entrance and exit
// rows), where the invariant s is complex. With q = n cos(theta):
//   outgoing:    the wave leaving the block through the medium: Re q >= 0
//                where Re(q^2) >= 0 (it carries power away), otherwise
//                Im q >= 0 (it decays away); on the entrance side this is
//                the incident wave, the reflected one leaving;
//   as_interior: Im cos(theta) >= 0, the root of every interior layer: the
//                sheet of r(s) on which the guided-mode tools look for poles.
// A real s gives the same root either way (outgoing_cos leaves it alone).
enum class BoundingRoot : std::uint8_t { outgoing, as_interior };

// cos(theta) of a bounding medium for the wave leaving the block through it
// (BoundingRoot::outgoing). An absorbing ambient makes s complex, and then
// Im cos(theta) >= 0 can be the wave running back towards the stack: a
// lossless or weakly lossy exit below its critical angle has q^2 just below
// the positive real axis, and its upper root has Re q < 0. A real s keeps
// cos_theta's root unchanged.
ORVENNA_OPTICS_HOT Cx<double> outgoing_cos(Cx<double> s, Cx<double> n, Cx<double> inv_n) {
    Cx<double> c = cos_theta(s, inv_n);
    if (s.im == 0.0) return c;
    const Cx<double> q = n * c;
    // Re(q^2) >= 0 exactly when |Re q| >= |Im q|.
    const bool flip = std::fabs(q.re) >= std::fabs(q.im) ? q.re < 0.0 : q.im < 0.0;
    if (flip) c = {-c.re, -c.im};
    return c;
}
inline cplx outgoing_cos(cplx s, cplx n, cplx inv_n) { return to_cplx(outgoing_cos(cc(s), cc(n), cc(inv_n))); }

// The cosine of a bounding medium by the rule the caller asks for.
inline cplx bounding_cos(BoundingRoot root, cplx s, cplx n, cplx inv_n) {
    return root == BoundingRoot::outgoing ? outgoing_cos(s, n, inv_n) : cos_theta(s, inv_n);
}

// cos(theta_0) of the incident medium for a real angle of incidence, from its
// sine and, when the caller knows the angle, its cosine (NaN otherwise). A
// real angle has a real cosine whatever n_0: near grazing incidence it is the
// angle's own cosine (1 - sin^2 cancels there); in a lossy medium it is the
// real root of 1 - sin^2, since s (1/n_0) carries rounding noise into the
// imaginary part that the Im >= 0 rule would turn into a reversed incident
// wave. A lossless n_0 otherwise takes the cosine every layer takes.
inline cplx incident_cos(cplx n0, cplx inv_n0, double sin_angle, double cos_angle) {
    if (std::fabs(cos_angle) < kGrazingCos) return {std::fabs(cos_angle), 0.0};
    if (n0.imag() != 0.0) return to_cplx(principal_sqrt({1.0 - sin_angle * sin_angle, 0.0}));
    return cos_theta(cplx{n0.real() * sin_angle, n0.imag() * sin_angle}, inv_n0);
}
// The same for a caller without 1/n_0 at hand; a caller that knows only the
// sine passes kAngleUnknown as the cosine.
inline constexpr double kAngleUnknown = std::numeric_limits<double>::quiet_NaN();
inline cplx incident_cos(cplx n0, double sin_angle, double cos_angle) {
    return incident_cos(n0, reciprocal(n0), sin_angle, cos_angle);
}

// eta_p = n / cos(theta), the cosine floored at kPCosFloor in modulus.
ORVENNA_OPTICS_HOT Cx<double> admittance_p(Cx<double> n, Cx<double> cos) {
    const Cx<double> cg = norm2(cos) < kPCosFloor * kPCosFloor ? Cx<double>{kPCosFloor, 0.0} : cos;
    return n * inverse(cg);
}
inline cplx admittance(cplx n, cplx cos, Pol pol) {
    return pol == Pol::s ? mul(n, cos) : to_cplx(admittance_p(cc(n), cc(cos)));
}

// A real admittance that carries no power counts as 0.
inline double clip_admittance(double e) { return e < kNoPropagation ? 0.0 : e; }

// ---- phase ----

// Whether a layer between two interfaces gets a phase: thicker than
// kThinLayer, or a thickness that describes no film (NaN, infinite or
// negative: it must spoil the points it touches, not pass as a vanishing
// layer).
inline bool has_phase(double d) { return !(d >= 0.0 && d <= kThinLayer); }

// A layer's thickness as its phase factor takes it: a negative thickness
// becomes NaN, so its phase spoils the points as a NaN thickness does
// (a negative zero is a zero).
inline double film_thickness(double d) { return d < 0.0 ? std::numeric_limits<double>::quiet_NaN() : d; }

// Phase factor of a layer of phase thickness delta = k0 d n cos(theta). For a
// real invariant s: exp(-|Im delta|) (cos Re delta + i sin Re delta), never
// amplifying. For a complex s (a guided mode's effective index) the layer's
// own exp(i delta): a lossy film can then have Im delta < 0 with the cosine
// root its admittances use, and only the propagation of that same root makes
// the poles of a lossy waveguide true poles (a run of films whose wave would
// grow past e^kMaxGrowth takes the other root, see FilmRoots). exp(-0)
// is exactly 1, so a lossless layer skips it.
ORVENNA_OPTICS_HOT Cx<double> layer_phase(double delta_re, double delta_im, bool complex_s = false) {
    const double c = std::cos(delta_re), s = std::sin(delta_re);
    if (delta_im == 0.0) return {c, s};
    const double a = std::exp(complex_s ? -delta_im : -std::fabs(delta_im));
    return {a * c, a * s};
}
inline cplx layer_phase(cplx delta, bool complex_s = false) {
    return to_cplx(layer_phase(delta.real(), delta.imag(), complex_s));
}

// ---- roughness ----

// The interface-profile models, by the codes callers pass. Any other code
// (0 included) leaves an interface smooth.
enum class RoughnessCode : std::int32_t {
    smooth = 0,
    linear = 1,       // W(q) = sin(sqrt(3) q) / (sqrt(3) q)
    step = 2,         // W(q) = cos(q)
    exponential = 3,  // W(q) = 1 / (1 + q^2/2)
    gaussian = 4,     // W(q) = exp(-q^2/2)
    nevot_croce = 5,  // exp(-2 sigma^2 kz_a kz_b); no single-argument W
};
inline bool is_rough(std::int32_t code) { return code >= 1 && code <= 5; }

// W(q) of codes 1..4; 1 + 0i for every other code (5 included).
cplx roughness_w(std::int32_t code, cplx q);

// Roughness factors of the interface a|b from the code and sigma of layer b,
// with the normal wave-vector components kz_a and kz_b: front reflection wf,
// back reflection wb, transmission wt. A smooth interface is inactive: its
// coefficients are not multiplied at all.
struct RoughFactors {
    cplx wf{1.0, 0.0}, wb{1.0, 0.0}, wt{1.0, 0.0};
    bool active = false;
};
RoughFactors rough_factors(std::int32_t code, double sigma, cplx kz_a, cplx kz_b);

// ---- the root of a thick film behind an absorbing ambient ----
//
// With a complex s the interior root Im cos(theta) >= 0 can be the wave that
// runs back towards the entrance: q = n cos(theta) with Im q < 0 whenever the
// ambient's loss tilts s^2 further from the real axis than the film's own
// loss tilts n^2. Its exp(i k0 q d) then grows across the film. The block's
// star products carry that growth exactly while it is moderate; past about
// e^176 (less the log of the interface reflectances) |D|^2 of the next
// interface overflows, and past e^355 the square of the phase factor does,
// so an opaque film reflected wrongly and then NaN. A run of films that
// would grow by more than e^kMaxGrowth takes the other root, -cos(theta),
// whose wave decays; the matrix of a film is even in its root, so a smooth
// block keeps its value, and an opaque film reflects as the film taken as
// the exit medium. The media bounding the block keep their own roots.
//
// A rough interface is not even in the root of a film it bounds: its
// factors weigh the two waves on each side by their wave vectors, and the
// other root swaps the film's two waves, so a rough film's matrix changes
// with its root (the opaque limit with the growing root keeps a share of
// the transmission factors that the film taken as exit medium does not
// have). Chosen by thickness, the root would show as a step in R at the
// switch. A run of films with a rough interface at its front or back face
// therefore takes the decaying root whenever its wave would grow at all,
// whatever its thickness: R is continuous in the thickness and, once the
// film is opaque, that of the film taken as exit medium with the same
// roughness. (With a real s the root Im cos >= 0 of a passive film already
// decays, Im q >= 0.) On the sheet of the guided-mode scan
// (BoundingRoot::as_interior) every film keeps Im cos >= 0 below the switch,
// rough or not.
inline constexpr double kMaxGrowth = 150.0;

// Whether a rough code with this sigma changes the waves at an interface:
// its factors are exactly 1 at sigma 0 (and even in sigma), so a zero
// sigma leaves the interface smooth.
inline bool roughens(std::int32_t code, double sigma) { return is_rough(code) && sigma != 0.0; }

// The interfaces of a stack that roughen, by the entries of its roughness
// arrays (entry j: the interface in front of row j), as FilmRoots asks them.
// A block whose bounding media take BoundingRoot::as_interior lies on the
// sheet where the guided-mode tools look for poles: there no interface
// counts as rough (`bounding` is the block's rule).
struct RoughInterfaces {
    std::span<const std::int32_t> types;
    std::span<const double> values;
    BoundingRoot bounding = BoundingRoot::outgoing;
    bool operator()(std::size_t j) const {
        return bounding == BoundingRoot::outgoing && roughens(types[j], values[j]);
    }
};

// The root each film of a block takes, asked row by row from the front by
// every point solved over the block (each point keeps its own `reverse`,
// false before its first film). A run of films, rows of one index (which
// must take one root: two roots of one material meet at an interface whose
// admittances cancel), takes the decaying root when its wave would grow by
// more than e^kMaxGrowth across the run's summed thickness, or would grow
// at all and the interface in front of the run or the one behind it is
// rough: `rough(j)` tells whether the interface in front of row j is (as
// the caller applies roughness). Films too thin for a phase add nothing to
// a run; a thickness that describes no film makes the sum NaN, and NaN
// reverses nothing by thickness.
//
// Made once per block: with a complex s it sums all the block's films and
// notes whether any of its interfaces is rough. Without a rough interface a
// film with k0 (that total) Im(n cos) >= -kMaxGrowth starts or continues no
// reversed run (no run is thicker than all the films together: partial sums
// of non-negative thicknesses round no larger), which spares the run's own
// sum; a total that is not finite rules out nothing. A real s reverses no
// film.
template <class Rough>
class FilmRoots {
  public:
    FilmRoots(bool complex_s, std::span<const double> thicknesses, std::size_t start, std::size_t end, Rough rough)
        : thicknesses_(thicknesses), start_(start), end_(end), rough_(rough), active_(complex_s) {
        if (!active_) return;
        for (std::size_t j = start + 1; j < end; ++j)
            if (has_phase(thicknesses[j])) total_ += film_thickness(thicknesses[j]);
        unbounded_ = !(total_ <= std::numeric_limits<double>::max());
        for (std::size_t j = start + 1; j <= end && !any_rough_; ++j) any_rough_ = rough_(j);
    }

    // Whether film j (start < j < end, asked in order) of the point whose
    // index row is `row` and whose k0 = 2 pi / lambda (1/nm) is given takes
    // the decaying root; ncos_im is Im(n_j cos(theta_j)) on the root
    // Im cos >= 0.
    ORVENNA_OPTICS_HOT bool next(const cplx* row, double k0, std::size_t j, double ncos_im, bool& reverse) const {
        if (!active_) return false;
        if (!may_reverse(k0, ncos_im)) {
            reverse = false;
        } else if (j == start_ + 1 || !(row[j] == row[j - 1])) {
            double d = 0.0;
            std::size_t k = j;
            for (; k < end_ && row[k] == row[j]; ++k)
                if (has_phase(thicknesses_[k])) d += film_thickness(thicknesses_[k]);
            // k: the first row behind the run (at most end_).
            reverse = (k0 * d) * ncos_im < -kMaxGrowth || (ncos_im < 0.0 && any_rough_ && (rough_(j) || rough_(k)));
        }
        return reverse;
    }

    // Whether a film with this k0 and Im(n cos) can take the decaying root at
    // all, lane by lane (V: double, or points side by side).
    template <class V>
    ORVENNA_OPTICS_HOT bool may_reverse(V k0, V ncos_im) const {
        return active_ &&
               (unbounded_ || any((k0 * total_) * ncos_im < -kMaxGrowth) || (any_rough_ && any(ncos_im < 0.0)));
    }

  private:
    std::span<const double> thicknesses_;
    std::size_t start_, end_;
    Rough rough_;
    bool active_;
    double total_ = 0.0;
    bool unbounded_ = false;
    bool any_rough_ = false;
};

// exp(i kz d) of a wave-vector component kz (1/nm) over a signed distance d:
// the needle operator's form, which multiplies kz by d (layer_phase takes
// k0 d first) and so keeps the needle functions' values. A lossless kz skips
// the exponential of its exact zero.
[[gnu::always_inline]] inline cplx propagation_factor(cplx kz, double d) {
    const double a = kz.imag() == 0.0 && std::isfinite(d) ? 1.0 : std::exp(-(kz.imag() * d));
    const double x = kz.real() * d;
    return {a * std::cos(x), a * std::sin(x)};
}

// ---- scattering matrices and star products ----

template <class T>
struct SMat {
    T rf, tb, tf, rb;
};
using ComplexMatrix = SMat<cplx>;  // amplitudes, or cross terms (cf, db, df, cb)
using RealMatrix = SMat<double>;   // reflectances and transmittances

template <class T>
ORVENNA_OPTICS_HOT SMat<T> identity() {
    return {constant<T>(0.0), constant<T>(1.0), constant<T>(1.0), constant<T>(0.0)};
}

// Element k in the order rf, tb, tf, rb.
template <class T>
T element(const SMat<T>& m, std::size_t k) {
    switch (k) {
        case 0:
            return m.rf;
        case 1:
            return m.tb;
        case 2:
            return m.tf;
        default:
            return m.rb;
    }
}

// The interface of admittances ea | eb as a scattering matrix (r_ab, t_ba,
// t_ab, r_ba), each coefficient multiplied by its roughness factor.
template <class V>
ORVENNA_OPTICS_HOT SMat<Cx<V>> interface_matrix(Cx<V> ea, Cx<V> eb, const RoughFactors& w) {
    Cx<V> sum = ea + eb;
    if (const auto small = norm2(sum) < kSumFloor * kSumFloor; any(small)) {
        for (int i = 0; i < lanes(sum.re); ++i) {
            if (get(norm2(sum), i) < kSumFloor * kSumFloor) {
                set(sum.re, i, kSumFloor);
                set(sum.im, i, kSumFloor);
            }
        }
    }
    const Cx<V> inv_sum = inverse(sum);
    SMat<Cx<V>> f;
    f.rf = (ea - eb) * inv_sum;
    f.tf = Cx<V>{ea.re * 2.0, ea.im * 2.0} * inv_sum;
    f.tb = Cx<V>{eb.re * 2.0, eb.im * 2.0} * inv_sum;
    f.rb = {-f.rf.re, -f.rf.im};
    if (w.active) {
        f.rf = lift<V>(cc(w.wf)) * f.rf;
        f.rb = lift<V>(cc(w.wb)) * f.rb;
        f.tf = lift<V>(cc(w.wt)) * f.tf;
        f.tb = lift<V>(cc(w.wt)) * f.tb;
    }
    return f;
}
inline ComplexMatrix interface_matrix(cplx eta_a, cplx eta_b, const RoughFactors& w) {
    const SMat<Cx<double>> f = interface_matrix<double>(cc(eta_a), cc(eta_b), w);
    return {to_cplx(f.rf), to_cplx(f.tb), to_cplx(f.tf), to_cplx(f.rb)};
}

// The order in which the three-factor numerators of a star product are
// formed. Floating-point products do not associate, so each caller keeps the
// order its recorded results were computed in:
//   rf: tb_first = (a.tb b.rf) a.tf,  tf_first = (a.tf a.tb) b.rf
//   rb: tb_first = (b.tb a.rb) b.tf,  tf_first = (b.tf a.rb) b.tb
enum class Terms : std::uint8_t { tb_first, tf_first };
struct Order {
    Terms rf, rb;
};
// The block solver, the field profile and the stack functions' amplitude
// and cross-term products.
inline constexpr Order kAmplitudeOrder{Terms::tb_first, Terms::tb_first};
// The solver's intensity and coherency-matrix cascades and the stack
// functions' intensity product.
inline constexpr Order kIntensityOrder{Terms::tf_first, Terms::tb_first};
// The needle operator's amplitude products and the needle multiblock cascade.
inline constexpr Order kNeedleOrder{Terms::tb_first, Terms::tf_first};

// The star product a * b. `factor` maps a.rb b.rf to the multiple-reflection
// factor g = 1 / (1 - a.rb b.rf) with its guard.
template <Order O, class T, class Factor>
ORVENNA_OPTICS_HOT SMat<T> star(const SMat<T>& a, const SMat<T>& b, Factor&& factor) {
    const T g = factor(mul(a.rb, b.rf));
    const T rf_num = O.rf == Terms::tb_first ? mul(mul(a.tb, b.rf), a.tf) : mul(mul(a.tf, a.tb), b.rf);
    const T rb_num = O.rb == Terms::tb_first ? mul(mul(b.tb, a.rb), b.tf) : mul(mul(b.tf, a.rb), b.tb);
    return {a.rf + mul(rf_num, g), mul(mul(a.tb, b.tb), g), mul(mul(a.tf, b.tf), g), b.rb + mul(rb_num, g)};
}

// The amplitude denominator's guard: a D with |D| < kDenFloor is rescaled
// to modulus kDenFloor (plus kDenOffset on its real part).
inline cplx guard_denominator(cplx d) {
    if (norm2(d) < kDenFloor * kDenFloor) {
        const double h = std::hypot(d.real(), d.imag()) + kDenOffset;
        d = {d.real() / h * kDenFloor + kDenOffset, d.imag() / h * kDenFloor};
    }
    return d;
}

// 1/D of the amplitude star product: conj(D)/|D|^2, and where the guard
// applies 1/guarded D through the modulus (a guarded D may be as small as
// 1e-300, whose |D|^2 underflows).
template <class V>
ORVENNA_OPTICS_HOT Cx<V> inverse_denominator(Cx<V> d) {
    Cx<V> inv_d = inverse(d);
    if (const auto small = norm2(d) < kDenFloor * kDenFloor; any(small)) {
        for (int i = 0; i < lanes(d.re); ++i) {
            const double re = get(d.re, i), im = get(d.im, i);
            if (re * re + im * im < kDenFloor * kDenFloor) {
                const cplx r = reciprocal(guard_denominator({re, im}));
                set(inv_d.re, i, r.real());
                set(inv_d.im, i, r.imag());
            }
        }
    }
    return inv_d;
}
inline cplx inverse_denominator(cplx d) { return to_cplx(inverse_denominator(cc(d))); }

// The multiple-reflection factors by kind, from p = a.rb b.rf.
struct AmplitudeFactor {
    template <class T>
    ORVENNA_OPTICS_HOT T operator()(T p) const {
        return inverse_denominator(constant<T>(1.0) - p);
    }
};
// Always through the modulus: the stack functions' amplitude product and the
// field profile form 1/D this way.
struct ModulusAmplitudeFactor {
    cplx operator()(cplx p) const { return reciprocal(guard_denominator(cplx{1.0, 0.0} - p)); }
};
struct IntensityFactor {
    double operator()(double p) const {
        const double den = 1.0 - p;
        return std::fabs(den) < kCascadeGuard ? 0.0 : 1.0 / den;
    }
};
// Between the blocks of a stack the multiple reflections are the series
// sum (Rb R)^k, which has a sum only while Rb R < 1. Powers of passive
// blocks keep it there, up to their rounding: a mirror's back reflectance
// deep in its stop band against a totally reflecting block behind it gives
// a product a few 1e-15 above 1. |r|^2 of the inhomogeneous waves behind an
// absorbing ambient (complex invariant) can exceed 1 by far, and then
// 1 / (1 - Rb R) would turn the divergent series into a negative power.
inline constexpr double kCascadeRounding = 1e-12;
inline bool reflections_diverge(double p) { return 1.0 - p <= -kCascadeRounding; }
// The intensity factor of the solver's cascade. A divergent series is
// undefined only where power reaches the junction: the stack in front lets
// some of the incident light through into it (`lit`: its forward
// transmittance is positive). There the factor is NaN, so the powers it
// reaches are NaN. A junction that no power reaches multiplies nothing:
// behind total internal reflection the row that splits the stack carries an
// evanescent wave, against which the block behind reflects |r|^2 > 1 while
// the stack in front transmits exactly 0; the factor is 0 there, as under
// the guard, and as where the product exceeds 1 only by rounding.
struct CascadeFactor {
    bool lit = true;
    double operator()(double p) const {
        if (reflections_diverge(p)) return lit ? std::numeric_limits<double>::quiet_NaN() : 0.0;
        return 1.0 - p < 0.0 ? 0.0 : IntensityFactor{}(p);
    }
};
// Whether the light from the ambient reaches the junction behind a stack of
// forward transmittance tf.
inline bool reaches_junction(double tf) { return tf > 0.0; }
struct CrossFactor {
    cplx operator()(cplx p) const {
        const cplx den = cplx{1.0, 0.0} - p;
        return std::hypot(den.real(), den.imag()) < kCascadeGuard ? cplx{0.0, 0.0} : inverse(den);
    }
};
// The coherency-matrix cascade of the solver divides by the library's
// complex division, which its recorded cross terms keep.
struct CoherencyFactor {
    cplx operator()(cplx p) const {
        const cplx den = 1.0 - p;
        return std::abs(den) < kCascadeGuard ? cplx{0.0, 0.0} : 1.0 / den;
    }
};

// ---- layers between blocks ----

// The matrix followed by a layer of phase factor e, and a layer of phase
// factor e followed by the matrix. A real e (a loss) scales each part.
template <class T, class E>
ORVENNA_OPTICS_HOT SMat<T> then_layer(SMat<T> m, E e) {
    m.tb = mul(m.tb, e);
    m.tf = mul(m.tf, e);
    m.rb = mul(m.rb, mul(e, e));
    return m;
}
template <class T, class E>
ORVENNA_OPTICS_HOT SMat<T> layer_then(SMat<T> m, E e) {
    m.rf = mul(m.rf, mul(e, e));
    m.tb = mul(m.tb, e);
    m.tf = mul(m.tf, e);
    return m;
}

// Single-pass power transmittance exp(-2 Im(k0 d n cos theta)) of a thick
// incoherent layer of index n (1/n = inv_n) and thickness d at wavelength
// lam, for the wave the block in front sends into it (outgoing_cos: the
// same root as that block's exit admittance); a gain medium counts as
// lossless, a thickness that is not finite or negative gives NaN.
inline double thick_layer_loss(cplx s, cplx n, cplx inv_n, double d, double lam) {
    if (!std::isfinite(d) || d < 0.0) return std::nan("");
    const cplx c = outgoing_cos(s, n, inv_n);
    const double u = (kTwoPi * d / lam) * mul(n, c).imag();
    return std::exp(-2.0 * std::fmax(0.0, u));
}

// ---- dispersion ----

// dy/dx of n samples y (stride `stride` apart) over abscissae x, into out
// (same stride): one-sided differences at the ends, the three-point
// second-order difference of a non-uniform grid inside. One sample gives 0.
void derivative_nonuniform(const double* y, std::size_t n, std::size_t stride, const double* x, double* out);

// The same on contiguous samples; x at least as long as y.
core::vec<double> grad_nonuniform(std::span<const double> y, std::span<const double> x);

}  // namespace orvenna::smatrix::optics
