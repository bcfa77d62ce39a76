/*
 * Chains the elementary conversions into whole pipelines that meet in XYZ. Colours coming from
 * sRGB are decoded, multiplied into XYZ and then passed to the target space; the way back takes
 * the inverse steps in the opposite order. LCh goes through Lab, so it shares that pipeline's
 * white and clamping.
 */
#include "color/composites.hpp"

#include <algorithm>

namespace orvenna::color::composites {

namespace {

constexpr Vec2 D65_UV_PRIME{k::D65_U_PRIME, k::D65_V_PRIME};

// Without clip each channel goes to srgb_decode as given, so 1.2 reaches it as 1.2.
Vec3 decode(const Vec3& c, bool clip) {
    if (clip) return srgb_decode_clamped(c);
    return {srgb_decode(c[0]), srgb_decode(c[1]), srgb_decode(c[2])};
}

Vec3 encode(const Vec3& v, bool clip) {
    if (clip) return srgb_encode_clamped(v);
    return {srgb_encode(v[0]), srgb_encode(v[1]), srgb_encode(v[2])};
}

Vec3 linear_to_xyz(const Vec3& rgb) { return mat3_apply(M_RGB_TO_XYZ, srgb_decode_clamped(rgb)); }
Vec3 xyz_to_encoded(const Vec3& xyz) { return srgb_encode_clamped(mat3_apply(M_XYZ_TO_RGB, xyz)); }

template <class F>
void rows(std::span<const Vec3> in, std::span<Vec3> out, F&& f) {
    const std::size_t n = std::min(in.size(), out.size());
    // The result is computed before the store, so in and out may be the same rows. Output rows
    // past n keep their old values: 3 inputs and 5 outputs leave out[3] and out[4] alone.
    for (std::size_t i = 0; i < n; ++i) out[i] = f(in[i]);
}

}  // namespace

Vec3 srgb_to_xyz(const Vec3& rgb, bool clip) { return mat3_apply(M_RGB_TO_XYZ, decode(rgb, clip)); }
Vec3 xyz_to_srgb(const Vec3& xyz, bool clip) { return encode(mat3_apply(M_XYZ_TO_RGB, xyz), clip); }

Vec3 srgb_to_lab(const Vec3& rgb) { return xyz_to_lab(linear_to_xyz(rgb), D65_WHITE); }
Vec3 lab_to_srgb(const Vec3& lab) { return xyz_to_encoded(lab_to_xyz(lab, D65_WHITE)); }
Vec3 srgb_to_lch(const Vec3& rgb) { return lab_to_lch(srgb_to_lab(rgb)); }
Vec3 lch_to_srgb(const Vec3& lch) { return lab_to_srgb(lch_to_lab(lch)); }
Vec3 srgb_to_luv(const Vec3& rgb) { return xyz_to_luv(linear_to_xyz(rgb), 1.0, D65_UV_PRIME); }
Vec3 luv_to_srgb(const Vec3& luv) { return xyz_to_encoded(luv_to_xyz(luv, 1.0, D65_UV_PRIME)); }
Vec3 srgb_to_xyy(const Vec3& rgb) { return xyz_to_xyy(linear_to_xyz(rgb)); }
Vec3 xyy_to_srgb(const Vec3& xyy) { return xyz_to_encoded(xyy_to_xyz(xyy)); }

// The lambda is needed because lab_to_srgb is overloaded and its bare name would not let F be
// deduced.
void lab_to_srgb(std::span<const Vec3> lab, std::span<Vec3> out) {
    rows(lab, out, [](const Vec3& v) { return lab_to_srgb(v); });
}
void srgb_to_lab(std::span<const Vec3> rgb, std::span<Vec3> out) {
    rows(rgb, out, [](const Vec3& v) { return srgb_to_lab(v); });
}

}  // namespace orvenna::color::composites
