#include "smatrix/guided/modes.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/pool.hpp"
#include "smatrix/block/coherent_block_batch.hpp"
#include "smatrix/block/stack_functions.hpp"
#include "smatrix/guided/characteristic.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::guided {

namespace {


using core::fmt::format;
using namespace optics;

// Below this many points a scan runs on the calling thread.
constexpr std::size_t kScanSerialBelow = 256;
constexpr double kAmplitudeFloor = 1e-100;
// Im delta of a film beyond which exp(-2 Im delta) is no normal double.
constexpr double kOpaqueFilm = 354.0;

// Per-layer arrays must cover the stack; the stack must have a layer.
core::Status check_stack(std::span<const cplx> index_row, std::span<const double> thicknesses,
                         std::span<const std::int32_t> roughness_types, std::span<const double> roughness_values) {
    const std::size_t n = index_row.size();
    if (n == 0) return core::fail(std::string(msg::EMPTY_STACK));
    if (thicknesses.size() < n) return core::fail(format(msg::STACK_ARRAY_TOO_SHORT, "thicknesses", thicknesses.size(), n));
    if (roughness_types.size() < n)
        return core::fail(format(msg::STACK_ARRAY_TOO_SHORT, "rough_types", roughness_types.size(), n));
    if (roughness_values.size() < n)
        return core::fail(format(msg::STACK_ARRAY_TOO_SHORT, "rough_vals", roughness_values.size(), n));
    return {};
}

core::Status check_scan_size(std::uint64_t points_real, std::uint64_t points_imag, std::uint64_t max_points) {
    const std::pair<const char*, std::uint64_t> axes[] = {{"points_real", points_real}, {"points_imag", points_imag}};
    for (const auto& [name, count] : axes) {
        if (count == 1) return core::fail(format(msg::SINGLE_POINT_AXIS, name));
        if (count > max_points) return core::fail(format(msg::AXIS_TOO_LARGE, name, count, max_points));
    }
    // Both factors are at most 2^28, so the product cannot wrap.
    if (points_real * points_imag > max_points)
        return core::fail(format(msg::SCAN_TOO_LARGE, points_real, points_imag, max_points));
    return {};
}

// min + ((max - min) * i) / (count - 1), in this order; descending when min > max.
vec<double> axis(double lo, double hi, std::size_t count) {
    vec<double> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = lo + ((hi - lo) * static_cast<double>(i)) / static_cast<double>(count - 1);
    return out;
}

double median_of(std::span<const double> values) {
    if (values.empty()) return 0.0;
    if (values.size() == 1) return values[0];
    vec<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t h = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[h] : (sorted[h - 1] + sorted[h]) * 0.5;
}

}  // namespace

core::Result<IndexColumn> index_column(const Solver& solver, std::optional<double> wavelength,
                                       std::optional<std::uint64_t> wav_index) {
    const std::span<const double> grid = solver.wavelengths();
    const std::size_t n_wavs = grid.size();
    std::size_t column = 0;
    if (wav_index) {
        if (*wav_index >= n_wavs) return core::fail(format(msg::WAV_INDEX_OUT_OF_RANGE, *wav_index));
        column = static_cast<std::size_t>(*wav_index);
    } else if (wavelength) {
        // Strictly nearer only: ties keep the lower index, NaN never moves it.
        for (std::size_t k = 0; k < n_wavs; ++k)
            if (std::fabs(grid[k] - *wavelength) < std::fabs(grid[column] - *wavelength)) column = k;
    } else if (n_wavs != 1) {
        return core::fail(format(msg::NEED_COLUMN, n_wavs));
    }
    const std::span<const cplx> row = solver.index_row(column);
    return IndexColumn{grid[column], vec<cplx>(row.begin(), row.end())};
}

core::Result<Landscape> landscape(const Solver& solver, double real_min, double real_max, double imag_min,
                                  double imag_max, std::uint64_t points_real, std::uint64_t points_imag,
                                  Pol pol, std::optional<double> wavelength,
                                  std::optional<std::uint64_t> wav_index, std::uint64_t max_points) {
    auto col = index_column(solver, wavelength, wav_index);
    if (!col) return core::fail(std::move(col.error()));
    return scan_box(col->index_row, solver.thicknesses(), solver.roughness_types(), solver.roughness_values(),
                    col->wavelength, real_min, real_max, imag_min, imag_max, points_real, points_imag, pol,
                    max_points);
}

core::Result<Refined> refine_mode(const Solver& solver, Pol pol, std::optional<double> wavelength,
                                  std::optional<std::uint64_t> wav_index, double x0, double y0, double step,
                                  double tol, std::uint64_t max_iter) {
    auto col = index_column(solver, wavelength, wav_index);
    if (!col) return core::fail(std::move(col.error()));
    return nelder_refine(col->index_row, solver.thicknesses(), solver.roughness_types(), solver.roughness_values(),
                         col->wavelength, x0, y0, step, tol, max_iter, pol);
}

core::Result<FieldProfile> field_profile(const Solver& solver, cplx s, Pol pol,
                                         std::optional<double> wavelength, std::optional<std::uint64_t> wav_index,
                                         std::uint64_t points_per_layer) {
    auto col = index_column(solver, wavelength, wav_index);
    if (!col) return core::fail(std::move(col.error()));
    return field_prof(col->index_row, solver.thicknesses(), solver.roughness_types(), solver.roughness_values(),
                      col->wavelength, s, pol, points_per_layer);
}

core::Result<Landscape> scan_box(std::span<const cplx> index_row, std::span<const double> thicknesses,
                                 std::span<const std::int32_t> roughness_types,
                                 std::span<const double> roughness_values, double lam, double real_min,
                                 double real_max, double imag_min, double imag_max, std::uint64_t points_real,
                                 std::uint64_t points_imag, Pol pol, std::uint64_t max_points) {
    if (auto ok = check_scan_size(points_real, points_imag, max_points); !ok)
        return core::fail(std::move(ok.error()));
    if (auto ok = check_stack(index_row, thicknesses, roughness_types, roughness_values); !ok)
        return core::fail(std::move(ok.error()));
    const vec<cplx> inv = reciprocals(index_row);
    const auto nx = static_cast<std::size_t>(points_real), ny = static_cast<std::size_t>(points_imag);
    Landscape out;
    out.real_vals = axis(real_min, real_max, nx);
    out.imag_vals = axis(imag_min, imag_max, ny);
    // The points in batches side by side, each starting at a multiple of the
    // batch; every point's value is scan_value's.
    const auto same = block::same_materials(index_row.size(), 1, [&](std::size_t) { return index_row.data(); });
    const block::SharePlan share = block::plan_sharing(same, thicknesses, roughness_types);
    const std::size_t n_points = nx * ny, B = block::kBatch;
    out.values.resize(n_points);
    // A fine grid on a thick stack takes seconds: each chunk asks the
    // caller's interrupt poll before every batch, and the scan fails once it
    // says stop.
    core::interrupt::parallel_chunks((n_points + B - 1) / B, kScanSerialBelow / B, [&](std::size_t b0, std::size_t b1) {
        cplx s[block::kBatch];
        block::BlockResult res[block::kBatch];
        for (std::size_t b = b0; b < b1; ++b) {
            if (core::interrupt::requested()) return;
            const std::size_t k0 = b * B, n = std::min(B, n_points - k0);
            for (std::size_t i = 0; i < n; ++i)
                s[i] = {out.real_vals[(k0 + i) % nx], out.imag_vals[(k0 + i) / nx]};
            block::solve_block_at_invariants(share, 0, index_row.size() - 1, index_row, inv, thicknesses,
                                             roughness_types, roughness_values, lam, {s, n}, pol, res);
            for (std::size_t i = 0; i < n; ++i) out.values[k0 + i] = scan_value_of(res[i].r);
        }
    });
    if (core::interrupt::stopped()) return core::fail(core::interrupt::kInterrupted);
    return out;
}

core::Result<vec<cplx>> find_minima(std::span<const double> values, std::size_t nx, std::size_t ny,
                                    std::span<const double> real_vals, std::span<const double> imag_vals,
                                    double median_factor) {
    ORVENNA_INVARIANT(values.size() == nx * ny, "find_minima: values do not hold ny rows of nx entries");
    if (real_vals.size() < nx)
        return core::fail(format(msg::AXIS_LIST_TOO_SHORT, "real_vals", real_vals.size(), nx, "columns"));
    if (imag_vals.size() < ny)
        return core::fail(format(msg::AXIS_LIST_TOO_SHORT, "imag_vals", imag_vals.size(), ny, "rows"));
    if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
        return core::fail(std::string(msg::LANDSCAPE_NAN));

    const double threshold = median_factor * median_of(values);
    vec<cplx> minima;
    if (nx < 3 || ny == 0) return minima;
    for (std::size_t r = 0; r < ny; ++r) {
        const std::size_t r0 = r == 0 ? 0 : r - 1, r1 = std::min(r + 1, ny - 1);
        for (std::size_t c = 1; c + 1 < nx; ++c) {
            const double v = values[r * nx + c];
            if (!(v < threshold)) continue;
            bool minimum = true;
            for (std::size_t rr = r0; rr <= r1 && minimum; ++rr)
                for (std::size_t cc = c - 1; cc <= c + 1; ++cc)
                    if ((rr != r || cc != c) && !(values[rr * nx + cc] > v)) {
                        minimum = false;
                        break;
                    }
            if (minimum) minima.emplace_back(real_vals[c], imag_vals[r]);
        }
    }
    return minima;
}

core::Result<Refined> nelder_refine(std::span<const cplx> index_row, std::span<const double> thicknesses,
                                    std::span<const std::int32_t> roughness_types,
                                    std::span<const double> roughness_values, double lam, double x0, double y0,
                                    double step, double tol, std::uint64_t max_iter, Pol pol) {
    if (auto ok = check_stack(index_row, thicknesses, roughness_types, roughness_values); !ok)
        return core::fail(std::move(ok.error()));
    const vec<cplx> inv = reciprocals(index_row);
    const auto f = [&](double x, double y) {
        return char_func_xy(index_row, inv, thicknesses, roughness_types, roughness_values, x, y, lam, pol);
    };
    const Refined r = nelder_mead(f, x0, y0, step, tol, max_iter, box_bound(index_row));
    if (r.interrupted) return core::fail(core::interrupt::kInterrupted);
    return r;
}

core::Result<FieldProfile> field_prof(std::span<const cplx> index_row, std::span<const double> thicknesses,
                                      std::span<const std::int32_t> roughness_types,
                                      std::span<const double> roughness_values, double lam, cplx s,
                                      Pol pol, std::uint64_t points_per_layer) {
    const std::size_t n = index_row.size();
    if (n < 2) return core::fail(std::string(msg::PROFILE_LAYERS));
    if (auto ok = check_stack(index_row, thicknesses, roughness_types, roughness_values); !ok)
        return core::fail(std::move(ok.error()));
    // Only films thicker than 1e-12 nm are sampled: without one the lists are empty at any count.
    const auto n_films = static_cast<std::uint64_t>(std::count_if(
        thicknesses.begin() + 1, thicknesses.begin() + static_cast<std::ptrdiff_t>(n - 1),
        [](double d) { return d > kThinLayer; }));
    std::uint64_t samples = 0;
    if (n_films > 0 && (points_per_layer >= kMaxProfileSamples ||
                        __builtin_mul_overflow(n_films, points_per_layer + 1, &samples) ||
                        samples > kMaxProfileSamples))
        return core::fail(format(msg::PROFILE_TOO_LARGE, points_per_layer, n_films, kMaxProfileSamples));

    // A profile at the sample limit, or a stack of millions of layers, takes
    // a second: the caller's poll is asked every few thousand layers in each
    // pass over them and every few thousand samples, and the profile fails
    // once it says stop. The samples are counted film by film (`polls`) and,
    // in a film of thousands, one by one.
    core::interrupt::PollCounter polls;
    const double k0 = kTwoPi / lam;
    vec<LayerData> layers(n);
    vec<cplx> eta(n), kz(n), p(n, cplx{1.0, 0.0}), p2(n, cplx{1.0, 0.0});
    vec<cplx> delta(n);
    const bool complex_s = s.imag() != 0.0;
    // The rough interfaces as the profile applies them (a positive sigma).
    const FilmRoots roots(complex_s, thicknesses, 0, n - 1, [&](std::size_t j) {
        return roughness_values[j] > 0.0 && is_rough(roughness_types[j]);
    });
    bool reverse = false;  // the run of films of row j takes the decaying root
    for (std::size_t j = 0; j < n; ++j) {
        if (core::interrupt::requested_at(j)) return core::fail(core::interrupt::kInterrupted);
        const cplx nj = index_row[j];
        // The ambient and the substrate carry the waves leaving the films.
        const bool half_space = j == 0 || j + 1 == n;
        cplx cos = half_space ? outgoing_cos(s, nj, reciprocal(nj)) : cos_theta(s, reciprocal(nj));
        // A run of films whose wave would grow across it past the switch, or
        // at all with a rough face, takes the decaying root, as the block
        // solver's films do.
        if (!half_space && roots.next(index_row.data(), k0, j, mul(nj, cos).imag(), reverse)) cos = -cos;
        layers[j] = {nj, cos, thicknesses[j]};
        const cplx n_cos = mul(nj, cos);
        eta[j] = admittance(nj, cos, pol);
        kz[j] = {k0 * n_cos.real(), k0 * n_cos.imag()};
        if (j >= 1 && j + 1 < n && has_phase(layers[j].d)) {
            const double kd = k0 * film_thickness(layers[j].d);
            delta[j] = {kd * n_cos.real(), kd * n_cos.imag()};
            p[j] = layer_phase(delta[j], s.imag() != 0.0);
            p2[j] = mul(p[j], p[j]);
        }
    }
    // Interface j|j+1. Roughness only for a positive sigma (the block solver
    // also applies a zero, negative or NaN sigma): the recorded profiles keep it.
    vec<ComplexMatrix> iface(n - 1);
    for (std::size_t j = 0; j + 1 < n; ++j) {
        if (core::interrupt::requested_at(j)) return core::fail(core::interrupt::kInterrupted);
        const std::int32_t tau = roughness_types[j + 1];
        const double sigma = roughness_values[j + 1];
        const RoughFactors w = sigma > 0.0 && tau != 0 ? rough_factors(tau, sigma, kz[j], kz[j + 1]) : RoughFactors{};
        iface[j] = interface_matrix(eta[j], eta[j + 1], w);
    }

    // Downward: above[j] is the stack from the ambient to the top of layer j.
    vec<ComplexMatrix> above(n);
    ComplexMatrix m = identity<cplx>();
    for (std::size_t j = 1; j < n; ++j) {
        if (core::interrupt::requested_at(j)) return core::fail(core::interrupt::kInterrupted);
        if (j - 1 >= 1) m = then_layer(m, p[j - 1]);
        m = block::redheffer_product_complex_field(m, iface[j - 1]);
        above[j] = m;
    }
    // Upward: below[j] is the reflection of everything under layer j, at its bottom.
    vec<cplx> below(n);
    cplx r{0.0, 0.0};
    below[n - 1] = r;
    for (std::size_t k = n - 1; k-- > 0;) {
        if (core::interrupt::requested_at(k)) return core::fail(core::interrupt::kInterrupted);
        if (k + 1 <= n - 2) r = mul(r, p2[k + 1]);
        r = star<kAmplitudeOrder>(iface[k], ComplexMatrix{r, {}, {}, {}}, ModulusAmplitudeFactor{}).rf;
        below[k] = r;
    }

    FieldProfile out;
    const double per = static_cast<double>(points_per_layer);
    double z_top = 0.0;
    for (std::size_t j = 1; j + 1 < n; ++j) {
        if (core::interrupt::requested_at(j)) return core::fail(core::interrupt::kInterrupted);
        const double d = layers[j].d;
        if (!(d > kThinLayer)) continue;
        if (polls.requested(points_per_layer + 1)) return core::fail(core::interrupt::kInterrupted);
        cplx den = cplx{1.0, 0.0} - mul(mul(above[j].rb, p2[j]), below[j]);
        if (std::hypot(den.real(), den.imag()) < kAmplitudeFloor) den = {kAmplitudeFloor, kAmplitudeFloor};
        const cplx a = mul(above[j].tf, reciprocal(den));
        const cplx b = mul(mul(p2[j], below[j]), a);
        // Inside the film the same rule as its phase factor.
        const double dr = delta[j].real(), di = s.imag() != 0.0 ? delta[j].imag() : std::fabs(delta[j].imag());
        // A film whose wave falls by more than e^-354 across it has a P^2
        // below the normal doubles, and b exp(-i delta f) would multiply a
        // vanishing b by an overflowing exponential: there the wave reflected
        // at the back face is taken as a P^2 below exp(-i delta f), that is
        // below[j] a exp(i delta (2 - f)).
        const bool opaque = di > kOpaqueFilm;
        const cplx back = mul(below[j], a);
        for (std::uint64_t i = 0; i <= points_per_layer; ++i) {
            if (core::interrupt::requested_at(i)) return core::fail(core::interrupt::kInterrupted);
            const double z_loc = static_cast<double>(i) * (d / per);
            const double f = z_loc / d;
            const cplx up = opaque ? mul(back, std::exp(cplx{-di * (2.0 - f), dr * (2.0 - f)}))
                                   : mul(b, std::exp(cplx{di * f, -dr * f}));
            const cplx e = mul(a, std::exp(cplx{-di * f, dr * f})) + up;
            out.z.push_back(z_top + z_loc);
            out.field.push_back(std::hypot(e.real(), e.imag()));
        }
        out.film_top.push_back(z_top);
        out.film_bottom.push_back(z_top + d);
        out.film_index.push_back(layers[j].n);
        z_top += d;
    }
    double peak = 0.0;
    for (const double v : out.field)
        if (v > peak) peak = v;  // false for NaN
    if (peak > 0.0)
        for (double& v : out.field) v /= peak;
    return out;
}

}  // namespace orvenna::smatrix::guided
