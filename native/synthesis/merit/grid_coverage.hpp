// Where a merit definition meets the grid it is simulated on. The residual
// pass reads every key group at the simulated angle nearest to the key's and
// extends the simulated curves as constants beyond the wavelength grid, so a
// target at an angle that is not simulated, or wavelengths past the grid's
// ends, would be scored against curves it never asked for; a colour integral
// runs over the simulated wavelengths alone, so what its tables cover beyond
// the grid drops out of it. The check refuses targets that would be scored
// wholly at the wrong place, or not at all, and warns about those scored
// partly so.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "synthesis/merit/merit.hpp"

namespace orvenna::synthesis::merit {

// Refuses a wavelength grid holding a non-finite value or one with a step
// down (descending or unordered), naming `field`; a repeated wavelength, an
// empty grid and a one-point grid pass.
core::Status check_wavelength_grid(std::span<const double> wavelengths, std::string_view field);
// Refuses an angle of incidence outside [-90, 90] degrees, NaN included,
// naming `field`: the sine of a larger angle folds it back onto one inside.
core::Status check_angle_grid(std::span<const double> angles_deg, std::string_view field);
// True for an angle of incidence inside [-90, 90] degrees.
inline bool angle_in_range(double angle_deg) { return angle_deg >= -90.0 && angle_deg <= 90.0; }

// Two angles within this many degrees are one simulated angle.
inline constexpr double kAngleMatchDeg = 1e-6;

// "target 2 (Rs at 30 deg, 400 to 700 nm)": target i of `spec` by its
// position, curve, angle and wavelength span.
std::string target_label(const MeritSpec& spec, std::size_t i);
// "color target 0 (Ru at 8 deg, 360 to 830 nm)": the span is where its
// observer and illuminant are tabulated, within its wavelength range.
std::string color_target_label(const MeritSpec& spec, std::size_t i);

// Refuses the first target or colour demand whose angle is none of
// `angles_deg`, then the first target none of whose wavelengths lies inside
// the span of `wavelengths`, then the first colour demand whose integral
// cannot be formed on `wavelengths`; returns one warning per target or
// colour demand with some of its wavelengths outside that span. Both grids
// are non-empty, and the wavelengths pass check_wavelength_grid.
core::Result<std::vector<std::string>> check_grid_coverage(const MeritSpec& spec, std::span<const double> angles_deg,
                                                           std::span<const double> wavelengths);

}  // namespace orvenna::synthesis::merit
