// Linear Bradford chromatic adaptation (Lam 1985; CIE 159:2004 uses its
// linearised form): XYZ to the sharpened cone space of the Bradford matrix,
// a von Kries gain per cone from the two whites, and back.
#pragma once

#include <span>

#include "color/common.hpp"

namespace orvenna::color::bradford {

// Adapts every row of `xyz` from `src_white` to `dst_white` into `out`, which
// must have the same length. Whites that agree within 1e-5 relative plus 1e-8
// absolute (per component, relative to the destination) copy the rows. With
// `clip_negative` each value below -1e-6 becomes 0.
void adapt(std::span<const Vec3> xyz, const Vec3& src_white, const Vec3& dst_white, bool clip_negative,
           std::span<Vec3> out);

// The same adaptation as a matrix in row-vector convention: adapted rows are
// xyz·M, M being the transpose of the column-convention matrix
// MB^-1·diag(k)·MB. No whites shortcut, no clipping.
Mat3 transform_matrix(const Vec3& src_white, const Vec3& dst_white);

}  // namespace orvenna::color::bradford
