// Colour merit: a simulated front R or T spectrum, seen under an illuminant
// by an observer, integrated to CIE XYZ (perfect reflector at Y = 1),
// mapped to a colour quantity and compared with a reference. The objective J
// is a weighted squared distance; its square root is the residual the merit
// definition appends, and dJ/dR per spectral point (differences in X, Y, Z
// chained through the integration weights) feeds the needle pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "color/common.hpp"
#include "core/alloc.hpp"
#include "core/result.hpp"

namespace orvenna::synthesis::merit {

using color::Vec3;

enum class ColorQuantity : std::uint8_t { Lab, XyY, LCh, Oklab, Y, DomWl, Srgb, Luv, Xyz, Din99, White, Yellow };
// The document texts and the display names (they differ for sRGB and XYZ).
inline constexpr std::array<std::string_view, 12> kQuantityTexts = {
    "Lab", "XyY", "LCh", "Oklab", "Y", "DomWl", "sRGB", "Luv", "XYZ", "Din99", "White", "Yellow"};
inline constexpr std::array<std::string_view, 12> kQuantityNames = {
    "Lab", "XyY", "LCh", "Oklab", "Y", "DomWl", "Srgb", "Luv", "Xyz", "Din99", "White", "Yellow"};

enum class ColorDistance : std::uint8_t { DeltaE2000, DeltaE76, Channels };
inline constexpr std::array<std::string_view, 3> kDistanceNames = {"DeltaE2000", "DeltaE76", "Channels"};

inline std::string_view name(ColorQuantity q) { return kQuantityNames[static_cast<std::size_t>(q)]; }
inline std::string_view name(ColorDistance d) { return kDistanceNames[static_cast<std::size_t>(d)]; }
std::optional<ColorQuantity> parse_quantity(std::string_view text);
std::optional<ColorDistance> parse_distance(std::string_view text);

struct Reference {
    enum class Form : std::uint8_t { triple = 0, pair = 1, scalar = 2 };
    Form form = Form::triple;
    std::array<double, 3> v{};
};

struct WavelengthRange {
    double lo = 0.0, hi = 0.0;  // nm, inclusive
};

struct LocusPoint {
    double x, y, wavelength;
};

struct ColorDemand {
    std::optional<WavelengthRange> wavelength_range;
    Reference reference;
    core::vec<Vec3> cmf_xyz;
    core::vec<double> cmf_wavelengths;
    core::vec<double> illuminant_values;
    core::vec<double> illuminant_wavelengths;
    core::vec<LocusPoint> locus;  // DomWl only: chromaticity of every chromatic CMF row, table order
    Vec3 white{};                 // the perfect reflector under these tables
    double yi_cx = 1.3013, yi_cz = 1.1498;
    Vec3 scales{1.0, 1.0, 1.0};
    double weight = 1.0;
    std::uint32_t key_idx = 0xFFFFFFFFu;
    ColorDistance distance = ColorDistance::Channels;
    ColorQuantity quantity = ColorQuantity::Lab;

    // Checks the reference form against quantity and distance, the tables,
    // weight, coefficients and range, then builds the locus and the white.
    static core::Result<ColorDemand> create(core::vec<Vec3> cmf_xyz, core::vec<double> cmf_wavelengths,
                                            core::vec<double> illuminant_values,
                                            core::vec<double> illuminant_wavelengths, ColorQuantity quantity,
                                            Reference reference, ColorDistance distance, double weight,
                                            double yi_cx, double yi_cz,
                                            std::optional<WavelengthRange> wavelength_range);
};

// One spectrum integrated: the simulated-grid positions used and, per
// position, its width (nm), illuminant power and CMF triple.
struct XyzWorkspace {
    core::vec<std::size_t> indices;
    core::vec<double> weights;
    core::vec<double> illuminant;
    core::vec<Vec3> cmf;
    Vec3 xyz{};
    double k = 0.0;
};

// Linear interpolation inside [grid[0], grid[last]]; nullopt outside.
std::optional<double> resample(std::span<const double> grid, std::span<const double> values, double wavelength);

core::Result<XyzWorkspace> xyz_workspace(std::span<const double> spectrum, std::span<const double> grid,
                                         std::span<const Vec3> cmf_xyz, std::span<const double> cmf_wavelengths,
                                         std::span<const double> illuminant_values,
                                         std::span<const double> illuminant_wavelengths,
                                         std::optional<WavelengthRange> range);
core::Result<Vec3> xyz_of_spectrum(std::span<const double> spectrum, std::span<const double> grid,
                                   std::span<const Vec3> cmf_xyz, std::span<const double> cmf_wavelengths,
                                   std::span<const double> illuminant_values,
                                   std::span<const double> illuminant_wavelengths,
                                   std::optional<WavelengthRange> range);

core::Result<double> objective_of_xyz(const ColorDemand& demand, const Vec3& xyz);

// (simulated-grid position, dJ/dR there), grid order.
using ColorSlopes = core::vec<std::pair<std::size_t, double>>;

// The residual sqrt(J) of the demand on `spectrum`; when `sensitivities` is
// given it receives dJ/dR per point used (no slope is taken otherwise).
core::Result<double> eval_color_covered(const ColorDemand& demand, std::span<const double> spectrum,
                                        std::span<const double> grid, ColorSlopes* sensitivities = nullptr);

}  // namespace orvenna::synthesis::merit
