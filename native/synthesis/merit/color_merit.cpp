#include "synthesis/merit/color_merit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "color/bradford.hpp"
#include "color/delta_e.hpp"
#include "color/oklab_xyz.hpp"
#include "core/format.hpp"
#include "core/interp.hpp"
#include "core/math.hpp"
#include "core/search.hpp"
#include "synthesis/merit/messages.hpp"

namespace orvenna::synthesis::merit {

namespace fmt = core::fmt;
using core::fail;
using Form = Reference::Form;

namespace {

constexpr double kDeg = 57.29577951308232;      // 180 / pi

// The XYZ difference step is (|c| + 1) 1e-6 in channel c, capped for some
// maps at kColourStep times the size of the colour on which they curve.
// The whiteness, dominant-wavelength and xyY maps see the colour through
// its chromaticity (X / (X + Y + Z), a ratio that does not change with the
// colour's level), Oklab through cube roots of it, the chroma and hue of
// LCh and Luv through the ratio of b* to a* or chromaticities times L*,
// and CIEDE2000 through the sample's hue angle and sqrt(C'1 C'2): they curve
// on the scale of X + Y + Z. The yellowness, 100 (Cx X - Cz Z) / Y, curves
// on the scale of Y. A nearly black colour (X + Y + Z of 1e-6 and below)
// moved by 1e-6 lands on another chromaticity, and its difference says
// nothing of the slope at the sample; a step of 1e-4 of that size keeps
// the difference's second-order error to a few 1e-7 of the slope at any
// level, and above a size of about 1e-2 the cap does not bite. Lab and LCh
// under Channels or DeltaE76, Y, XYZ, sRGB and DIN99 keep the long step:
// near black they are linear in XYZ or nearly so (L*, a*, b* below the knee
// at 0.008856 of the white, sRGB's linear segment), where it costs no
// accuracy and a short one would lose the slope to rounding, as
// L* = 116 f - 16 cancels against the 16 / 116 that f carries at 0. The
// same cancellation bounds the capped maps that carry L*, a* or b* (LCh,
// Luv, CIEDE2000): their slopes are good to about 1e-13 / (X + Y + Z) of
// their size, 1e-5 at 1e-8.
constexpr double kColourStep = 1e-4;

// The size of the colour on which the demand's map curves, or 0 for a map
// that keeps the long step.
double curvature_scale(const ColorDemand& d, const Vec3& xyz) {
    const double sum = std::fabs(xyz[0]) + std::fabs(xyz[1]) + std::fabs(xyz[2]);
    if (d.distance == ColorDistance::DeltaE2000) return sum;
    switch (d.quantity) {
        case ColorQuantity::Yellow:
            return std::fabs(xyz[1]);
        case ColorQuantity::White:
        case ColorQuantity::DomWl:
        case ColorQuantity::XyY:
        case ColorQuantity::Oklab:
        case ColorQuantity::Luv:
            return sum;
        case ColorQuantity::LCh:
            return d.distance == ColorDistance::Channels ? sum : 0.0;
        default:
            return 0.0;
    }
}

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
double sq(double x) { return x * x; }

// The bracket [lo, hi] of `wavelength` in an ascending grid, or nullopt outside it.
std::optional<std::pair<std::size_t, std::size_t>> bracket(std::span<const double> grid, double wavelength) {
    const std::size_t n = grid.size();
    if (n == 0 || wavelength < grid[0] || wavelength > grid[n - 1]) return std::nullopt;
    const std::size_t lo = core::interval_start(grid, wavelength);
    return std::pair{lo, n == 1 ? lo : lo + 1};
}

core::Status check_grid(std::span<const double> grid, std::string_view label) {
    if (grid.empty()) return fail(fmt::format(msg::COLOR_GRID_EMPTY, label));
    for (std::size_t i = 0; i + 1 < grid.size(); ++i)
        if (!(grid[i] < grid[i + 1])) return fail(fmt::format(msg::COLOR_GRID_ORDER, label));
    for (double w : grid)
        if (!std::isfinite(w)) return fail(fmt::format(msg::COLOR_GRID_FINITE, label));
    return {};
}

// The reference form against quantity and distance.
core::Status check_form(ColorQuantity q, Form form, ColorDistance d) {
    using Q = ColorQuantity;
    const bool channels = d == ColorDistance::Channels;
    const std::string_view dn = name(d);
    switch (form) {
        case Form::triple:
            switch (q) {
                case Q::Lab:
                case Q::LCh:
                    return {};
                case Q::XyY:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_XYY_DISTANCE, dn));
                case Q::Oklab:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_OKLAB_DISTANCE, dn));
                case Q::Srgb:
                case Q::Luv:
                case Q::Xyz:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_DISPLAY_DISTANCE, name(q), dn));
                case Q::Din99:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_INDEX_DISTANCE, name(q), dn));
                default:
                    break;
            }
            break;
        case Form::pair:
            switch (q) {
                case Q::DomWl:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_DOMWL_DISTANCE, dn));
                case Q::White:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_INDEX_DISTANCE, name(q), dn));
                case Q::Y:
                case Q::Yellow:
                    break;
                default:
                    return fail(msg::COLOR_PAIR_QUANTITY);
            }
            break;
        case Form::scalar:
            switch (q) {
                case Q::Y:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_Y_DISTANCE, dn));
                case Q::Yellow:
                    return channels ? core::Status{} : fail(fmt::format(msg::COLOR_INDEX_DISTANCE, name(q), dn));
                case Q::DomWl:
                case Q::White:
                    break;
                default:
                    return fail(msg::COLOR_SCALAR_QUANTITY);
            }
            break;
    }
    // The quantity names a form the reference does not have.
    switch (q) {
        case Q::Y:
            return fail(msg::COLOR_Y_SCALAR);
        case Q::Yellow:
            return fail(msg::COLOR_YELLOW_SCALAR);
        case Q::DomWl:
            return fail(msg::COLOR_DOMWL_PAIR);
        default:
            return fail(msg::COLOR_WHITE_PAIR);
    }
}

// Dominant (or complementary) wavelength and excitation purity: the ray from
// the white through the sample is cut with the open spectrum locus.
core::Result<std::pair<double, double>> dominant_wavelength(const ColorDemand& d, const Vec3& xyz) {
    const double sum = xyz[0] + xyz[1] + xyz[2];
    if (!finite3(xyz) || !(sum > 0.0)) return fail(msg::COLOR_DOMWL_MAP);
    const Vec3& w = d.white;
    const double ws = w[0] + w[1] + w[2];
    const double xn = w[0] / ws, yn = w[1] / ws;
    const double dx = xyz[0] / sum - xn, dy = xyz[1] / sum - yn;
    if (dx * dx + dy * dy < 1e-18) return std::pair{0.0, 0.0};
    std::optional<std::pair<double, double>> forward, backward;  // (t, wavelength)
    for (std::size_t i = 1; i < d.locus.size(); ++i) {
        const LocusPoint& p = d.locus[i - 1];
        const LocusPoint& q = d.locus[i];
        const double ex = q.x - p.x, ey = q.y - p.y;
        const double cross = dx * ey - dy * ex;
        if (std::fabs(cross) < 1e-300) continue;
        const double wx = p.x - xn, wy = p.y - yn;
        const double t = (wx * ey - wy * ex) / cross;
        const double u = (wx * dy - wy * dx) / cross;
        if (!(u >= 0.0 && u <= 1.0)) continue;
        const double wl = p.wavelength + u * (q.wavelength - p.wavelength);
        if (t > 0.999999999) {
            if (!forward || t < forward->first) forward = std::pair{t, wl};
        } else if (t < -1e-9) {
            if (!backward || std::fabs(t) < std::fabs(backward->first)) backward = std::pair{t, wl};
        }
    }
    if (forward) return std::pair{forward->second, 1.0 / forward->first};
    if (backward) return std::pair{backward->second, -1.0 / std::fabs(backward->first)};
    return fail(msg::COLOR_DOMWL_MISS);
}

// The three channels of a triple quantity.
Vec3 channels_of(const ColorDemand& d, const Vec3& xyz) {
    const Vec3& w = d.white;
    const auto lab = [&] { return color::xyz_to_lab(xyz, w); };
    const auto to_d65 = [&] {
        Vec3 out{};
        color::bradford::adapt(std::span<const Vec3>(&xyz, 1), w, color::D65_WHITE, false, std::span<Vec3>(&out, 1));
        return out;
    };
    const auto uv = [](const Vec3& c) {
        const double den = c[0] + 15.0 * c[1] + 3.0 * c[2];
        return den > 1e-12 ? std::pair{4.0 * c[0] / den, 9.0 * c[1] / den} : std::pair{0.0, 0.0};
    };
    switch (d.quantity) {
        case ColorQuantity::Lab:
            return lab();
        case ColorQuantity::XyY: {
            const double s = xyz[0] + xyz[1] + xyz[2];
            return s <= 1e-12 ? Vec3{0.0, 0.0, 0.0} : Vec3{xyz[0] / s, xyz[1] / s, xyz[1]};
        }
        case ColorQuantity::LCh: {
            const Vec3 l = lab();
            double h = std::atan2(l[2], l[1]) * kDeg;
            if (h < 0.0) h += 360.0;
            return {l[0], std::hypot(l[1], l[2]), h};
        }
        case ColorQuantity::Oklab:
            return color::oklab_xyz::xyz_to_oklab(to_d65());
        case ColorQuantity::Srgb: {
            const Vec3 a = to_d65();
            const double r = 3.2406 * a[0] - 1.5372 * a[1] - 0.4986 * a[2];
            const double g = -0.9689 * a[0] + 1.8758 * a[1] + 0.0415 * a[2];
            const double b = 0.0557 * a[0] - 0.2040 * a[1] + 1.0570 * a[2];
            return {color::srgb_encode(r), color::srgb_encode(g), color::srgb_encode(b)};
        }
        case ColorQuantity::Luv: {
            const double L = lab()[0];
            const auto [u, v] = uv(xyz);
            const auto [un, vn] = uv(w);
            return {L, 13.0 * L * (u - un), 13.0 * L * (v - vn)};
        }
        case ColorQuantity::Xyz:
            return xyz;
        case ColorQuantity::Din99: {
            const Vec3 l = lab();
            const double L99 = 105.509 * std::log(1.0 + 0.0158 * l[0]);
            const double e = l[1] * 0.9612616959383189 + l[2] * 0.27563735581699916;
            const double f = 0.7 * (l[2] * 0.9612616959383189 - l[1] * 0.27563735581699916);
            const double G = std::sqrt(e * e + f * f);
            double C99 = 0.0, h = 0.0;
            if (!(G < 1e-12)) {
                C99 = std::log(1.0 + 0.045 * G) / 0.045;
                h = std::atan2(f, e);
            }
            return {L99, C99 * std::cos(h), C99 * std::sin(h)};
        }
        default:
            return {};
    }
}

}  // namespace

std::optional<ColorQuantity> parse_quantity(std::string_view text) {
    for (std::size_t i = 0; i < kQuantityTexts.size(); ++i)
        if (kQuantityTexts[i] == text) return static_cast<ColorQuantity>(i);
    return std::nullopt;
}

std::optional<ColorDistance> parse_distance(std::string_view text) {
    for (std::size_t i = 0; i < kDistanceNames.size(); ++i)
        if (kDistanceNames[i] == text) return static_cast<ColorDistance>(i);
    return std::nullopt;
}

std::optional<double> resample(std::span<const double> grid, std::span<const double> values, double wavelength) {
    const auto b = bracket(grid, wavelength);
    if (!b) return std::nullopt;
    return core::lerp_fraction(grid[b->first], grid[b->second], values[b->first], values[b->second], wavelength);
}

core::Result<XyzWorkspace> xyz_workspace(std::span<const double> spectrum, std::span<const double> grid,
                                         std::span<const Vec3> cmf_xyz, std::span<const double> cmf_wavelengths,
                                         std::span<const double> illuminant_values,
                                         std::span<const double> illuminant_wavelengths,
                                         std::optional<WavelengthRange> range) {
    if (spectrum.empty() || spectrum.size() != grid.size()) return fail(msg::COLOR_SPECTRUM_LENGTH);
    for (double v : spectrum)
        if (!std::isfinite(v)) return fail(msg::COLOR_SPECTRUM_FINITE);
    XyzWorkspace ws;
    ws.indices.reserve(grid.size());
    ws.illuminant.reserve(grid.size());
    ws.cmf.reserve(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double wl = grid[i];
        if (range && !(wl >= range->lo && wl <= range->hi)) continue;
        const auto s = resample(illuminant_wavelengths, illuminant_values, wl);
        const auto b = bracket(cmf_wavelengths, wl);
        if (!s || !b) continue;
        const auto [lo, hi] = *b;
        Vec3 c;
        for (int j = 0; j < 3; ++j)
            c[j] = core::lerp_fraction(cmf_wavelengths[lo], cmf_wavelengths[hi], cmf_xyz[lo][j], cmf_xyz[hi][j], wl);
        ws.indices.push_back(i);
        ws.illuminant.push_back(*s);
        ws.cmf.push_back(c);
    }
    const std::size_t m = ws.indices.size();
    if (m == 1) return fail(msg::COLOR_SINGLE_POINT);
    if (m == 0) {
        if (range) return fail(fmt::format(msg::COLOR_NO_RANGE_OVERLAP, range->lo, range->hi));
        return fail(msg::COLOR_NO_OVERLAP);
    }
    ws.weights.resize(m);
    for (std::size_t j = 0; j + 1 < m; ++j) ws.weights[j] = grid[ws.indices[j + 1]] - grid[ws.indices[j]];
    ws.weights[m - 1] = grid[ws.indices[m - 1]] - grid[ws.indices[m - 2]];
    for (double d : ws.weights)
        if (!(d > 0.0)) return fail(msg::COLOR_SIM_GRID_ORDER);
    double K = 0.0;
    for (std::size_t j = 0; j < m; ++j) K += ws.illuminant[j] * ws.cmf[j][1] * ws.weights[j];
    if (!(K > 1e-300)) return fail(msg::COLOR_K_NORM);
    ws.k = 1.0 / K;
    Vec3 xyz{0.0, 0.0, 0.0};
    for (std::size_t j = 0; j < m; ++j) {
        const double t = ws.weights[j] * ws.k * spectrum[ws.indices[j]] * ws.illuminant[j];
        for (int c = 0; c < 3; ++c) xyz[c] += ws.cmf[j][c] * t;
    }
    ws.xyz = xyz;
    return ws;
}

core::Result<Vec3> xyz_of_spectrum(std::span<const double> spectrum, std::span<const double> grid,
                                   std::span<const Vec3> cmf_xyz, std::span<const double> cmf_wavelengths,
                                   std::span<const double> illuminant_values,
                                   std::span<const double> illuminant_wavelengths,
                                   std::optional<WavelengthRange> range) {
    auto ws = xyz_workspace(spectrum, grid, cmf_xyz, cmf_wavelengths, illuminant_values, illuminant_wavelengths,
                            range);
    if (!ws) return fail(std::move(ws.error()));
    return ws->xyz;
}

core::Result<ColorDemand> ColorDemand::create(core::vec<Vec3> cmf_xyz, core::vec<double> cmf_wavelengths,
                                              core::vec<double> illuminant_values,
                                              core::vec<double> illuminant_wavelengths, ColorQuantity quantity,
                                              Reference reference, ColorDistance distance, double weight,
                                              double yi_cx, double yi_cz,
                                              std::optional<WavelengthRange> wavelength_range) {
    if (auto s = check_form(quantity, reference.form, distance); !s) return fail(std::move(s.error()));
    if (auto s = check_grid(cmf_wavelengths, "CMF"); !s) return fail(std::move(s.error()));
    if (auto s = check_grid(illuminant_wavelengths, "illuminant"); !s) return fail(std::move(s.error()));
    if (cmf_xyz.size() != cmf_wavelengths.size() || illuminant_values.size() != illuminant_wavelengths.size())
        return fail(msg::COLOR_TABLE_LENGTH);
    for (const Vec3& c : cmf_xyz)
        if (!finite3(c)) return fail(msg::COLOR_TABLE_FINITE);
    for (double v : illuminant_values)
        if (!std::isfinite(v)) return fail(msg::COLOR_TABLE_FINITE);
    if (!std::isfinite(weight) || weight < 0.0) return fail(fmt::format(msg::COLOR_WEIGHT, weight));
    if (reference.form == Form::triple && !finite3(reference.v)) return fail(msg::COLOR_REFERENCE_FINITE);
    if (!std::isfinite(yi_cx) || !std::isfinite(yi_cz)) return fail(msg::COLOR_E313_FINITE);
    if (wavelength_range) {
        if (!std::isfinite(wavelength_range->lo) || !std::isfinite(wavelength_range->hi))
            return fail(msg::COLOR_RANGE_FINITE);
        if (!(wavelength_range->lo < wavelength_range->hi))
            return fail(fmt::format(msg::COLOR_RANGE_ORDER, wavelength_range->lo, wavelength_range->hi));
    }
    ColorDemand d;
    if (quantity == ColorQuantity::DomWl) {
        for (std::size_t i = 0; i < cmf_xyz.size(); ++i) {
            const Vec3& c = cmf_xyz[i];
            const double s = c[0] + c[1] + c[2];
            if (s > 0.0) d.locus.push_back({c[0] / s, c[1] / s, cmf_wavelengths[i]});
        }
        if (d.locus.size() < 2) return fail(msg::COLOR_LOCUS);
    }
    const core::vec<double> ones(illuminant_wavelengths.size(), 1.0);
    auto white = xyz_of_spectrum(ones, illuminant_wavelengths, cmf_xyz, cmf_wavelengths, illuminant_values,
                                 illuminant_wavelengths, std::nullopt);
    if (!white) return fail(std::move(white.error()));
    if (!finite3(*white)) return fail(msg::COLOR_WHITE);
    d.wavelength_range = wavelength_range;
    d.reference = reference;
    d.cmf_xyz = std::move(cmf_xyz);
    d.cmf_wavelengths = std::move(cmf_wavelengths);
    d.illuminant_values = std::move(illuminant_values);
    d.illuminant_wavelengths = std::move(illuminant_wavelengths);
    d.white = *white;
    d.yi_cx = yi_cx;
    d.yi_cz = yi_cz;
    d.weight = weight;
    d.distance = distance;
    d.quantity = quantity;
    return d;
}

core::Result<double> objective_of_xyz(const ColorDemand& d, const Vec3& xyz) {
    const auto& r = d.reference.v;
    const Vec3& s = d.scales;
    const double w = d.weight;
    const double X = xyz[0], Y = xyz[1], Z = xyz[2];
    switch (d.quantity) {
        case ColorQuantity::Y:
            return w * sq((Y - r[0]) / s[0]);
        case ColorQuantity::Yellow: {
            if (!(Y > 1e-12) || !finite3(xyz)) return fail(msg::COLOR_YELLOW_MAP);
            const double yi = (d.yi_cx * X - d.yi_cz * Z) * 100.0 / Y;
            return w * sq((yi - r[0]) / s[0]);
        }
        case ColorQuantity::White: {
            if (!(Y > 0.0) || !finite3(xyz)) return fail(msg::COLOR_WHITE_MAP);
            const double sum = X + Y + Z, x = X / sum, y = Y / sum;
            const Vec3& wh = d.white;
            const double ws = wh[0] + wh[1] + wh[2], xn = wh[0] / ws, yn = wh[1] / ws;
            const double W = 100.0 * Y + 800.0 * (xn - x) + 1700.0 * (yn - y);
            const double T = 1000.0 * (xn - x) - 650.0 * (yn - y);
            return w * (sq((W - r[0]) / s[0]) + sq((T - r[1]) / s[1]));
        }
        case ColorQuantity::DomWl: {
            auto dp = dominant_wavelength(d, xyz);
            if (!dp) return fail(std::move(dp.error()));
            return w * (sq((dp->first - r[0]) / s[0]) + sq((dp->second - r[1]) / s[1]));
        }
        default:
            break;
    }
    if (!finite3(xyz) || !finite3(d.white)) return fail(msg::COLOR_TRIPLE_MAP);
    const Vec3 c = channels_of(d, xyz);
    if (d.distance == ColorDistance::Channels) {
        double d2 = c[2] - r[2];
        if (d.quantity == ColorQuantity::LCh) d2 -= std::round(d2 / 360.0) * 360.0;
        return w * (sq((c[0] - r[0]) / s[0]) + sq((c[1] - r[1]) / s[1]) + sq(d2 / s[2]));
    }
    const bool lch = d.quantity == ColorQuantity::LCh;
    const Vec3 sample = lch ? color::xyz_to_lab(xyz, d.white) : c;
    const Vec3 ref = lch ? Vec3{r[0], r[1] * std::cos(r[2] * core::kDegToRad), r[1] * std::sin(r[2] * core::kDegToRad)}
                         : Vec3{r[0], r[1], r[2]};
    const double dE = d.distance == ColorDistance::DeltaE76
                          ? color::delta_e_76::delta_e_76_single(ref, sample)
                          : color::delta_e_2000::single(ref, sample, {1.0, 1.0, 1.0});
    return w * dE * dE;
}

core::Result<double> eval_color_covered(const ColorDemand& d, std::span<const double> spectrum,
                                        std::span<const double> grid, ColorSlopes* sensitivities) {
    auto ws = xyz_workspace(spectrum, grid, d.cmf_xyz, d.cmf_wavelengths, d.illuminant_values,
                            d.illuminant_wavelengths, d.wavelength_range);
    if (!ws) return fail(std::move(ws.error()));
    auto J = objective_of_xyz(d, ws->xyz);
    if (!J) return J;
    if (!std::isfinite(*J)) return fail(msg::COLOR_OBJECTIVE);
    // The residual alone needs no slope, nor the steps around the sample that
    // could fail where the sample itself does not.
    if (!sensitivities) return std::sqrt(*J);
    // dJ/dX, dJ/dY, dJ/dZ by central differences, with the step above (where
    // the size is 0 or subnormal the step stays uncapped). The whiteness,
    // yellowness and dominant-wavelength maps need Y (or X + Y + Z) above 0,
    // and a colour whose Y is small beside its step lies closer to that edge
    // than one step: where the step down leaves the map's domain, the
    // one-sided three-point difference upwards takes its place.
    auto objective_moved = [&](int c, double delta) {
        Vec3 moved = ws->xyz;
        moved[c] += delta;
        return objective_of_xyz(d, moved);
    };
    const double scale = kColourStep * curvature_scale(d, ws->xyz);
    Vec3 g{};
    for (int c = 0; c < 3; ++c) {
        double h = (std::fabs(ws->xyz[c]) + 1.0) * 1e-6;
        if (scale >= std::numeric_limits<double>::min()) h = std::min(h, scale);
        auto jp = objective_moved(c, h);
        if (!jp) return jp;
        if (auto jm = objective_moved(c, -h); jm && std::isfinite(*jm)) {
            if (!std::isfinite(*jp)) return fail(msg::COLOR_FD_OBJECTIVE);
            g[c] = (*jp - *jm) / (2.0 * h);
            continue;
        }
        auto jpp = objective_moved(c, 2.0 * h);
        if (!jpp) return jpp;
        if (!std::isfinite(*jp) || !std::isfinite(*jpp)) return fail(msg::COLOR_FD_OBJECTIVE);
        g[c] = core::one_sided_difference(*J, *jp, *jpp, h);
    }
    sensitivities->clear();
    sensitivities->reserve(ws->indices.size());
    for (std::size_t j = 0; j < ws->indices.size(); ++j) {
        const Vec3& c = ws->cmf[j];
        sensitivities->emplace_back(ws->indices[j], ws->illuminant[j] * ws->k * ws->weights[j] *
                                                        (g[0] * c[0] + g[1] * c[1] + g[2] * c[2]));
    }
    return std::sqrt(*J);
}

}  // namespace orvenna::synthesis::merit
