/*
 * Maps a trial point x + iy to 1/|r|^2 of the whole stack, small where the reflection is large.
 * The bounded entry rejects points outside the box before paying for a block solve, and the
 * reflection is then reduced to one number. Degenerate cases share one large finite value, so a
 * minimiser is pushed away from them.
 */
#include "smatrix/guided/characteristic.hpp"

#include <cmath>

#include "smatrix/block/coherent_block.hpp"

namespace orvenna::smatrix::guided {

// Needs a non-empty index_row: size() - 1 would wrap on an empty one.
double scan_value(std::span<const cplx> index_row, std::span<const cplx> inv_row, std::span<const double> thicknesses,
                  std::span<const std::int32_t> roughness_types, std::span<const double> roughness_values, double x,
                  double y, double lam, Pol pol) {
    // r(s) on the sheet where every layer, the half-spaces too, takes Im cos >= 0.
    block::BlockInput in{0, index_row.size() - 1, index_row, inv_row, thicknesses, roughness_types,
                         roughness_values, lam, {x, y}};
    in.bounding = optics::BoundingRoot::as_interior;
    return scan_value_of(block::solve_block(in, pol).r);
}

double scan_value_of(cplx r) {
    const double re = r.real(), im = r.imag();
    if (!std::isfinite(re) || !std::isfinite(im)) return kDegenerate;
    const double a = std::hypot(re, im);
    if (a < 1e-15) return kDegenerate;
    // r = 0.5i gives 4; the 1e-15 floor above keeps results to about 1e30.
    return (1.0 / a) * (1.0 / a);
}

double box_bound(std::span<const cplx> index_row) {
    double m = 0.0;
    for (const cplx n : index_row) {
        const double a = std::hypot(n.real(), n.imag());
        if (a > m) m = a;  // false for NaN
    }
    return 3.0 * m;
}

double char_func_xy(std::span<const cplx> index_row, std::span<const cplx> inv_row,
                    std::span<const double> thicknesses, std::span<const std::int32_t> roughness_types,
                    std::span<const double> roughness_values, double x, double y, double lam, Pol pol) {
    const double m = box_bound(index_row);
    // The finiteness tests are needed because a NaN coordinate would pass both box comparisons.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > m || std::fabs(y) > m) return kDegenerate;
    return scan_value(index_row, inv_row, thicknesses, roughness_types, roughness_values, x, y, lam, pol);
}

}  // namespace orvenna::smatrix::guided
