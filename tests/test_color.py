"""Colorimetry (`_color`): conversions, adaptation, colour differences, CIE tables,
spectra to sRGB and photometry, against published data and colour-science."""

import json
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

from orvenna import _orvenna
from signatures import untyped_signature

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # colour warns at import that matplotlib is missing
    import colour

c = _orvenna._color

D65 = (0.9504559270516716, 1.0, 1.0890577507598784)
D50 = (0.9642956764295677, 1.0, 0.8251046025104605)
ALMOST_ONE = 0.9999999999999999  # 1.055 - 0.055 in float64: an encoded linear 1

N3 = "Expected an (N, 3) float64 array"
N2 = "Expected an (N, 2) float64 array"
CONTIG3 = "Input array must be C-contiguous. (Call np.ascontiguousarray() first)"
CONTIG = "Input array must be C-contiguous."


def rows(*r):
    return np.array(r, dtype=float)


# ---------------------------------------------------------------- the module

ORDER = [
    "REF_WHITE_D65", "REF_WHITE_D50", "sRGB_to_XYZ", "XYZ_to_sRGB", "XYZ_to_Lab", "Lab_to_XYZ", "sRGB_to_Lab",
    "Lab_to_sRGB", "sRGB_to_LCHab", "LCHab_to_sRGB", "sRGB_to_Luv", "Luv_to_sRGB", "sRGB_to_xyY", "xyY_to_sRGB",
    "clip_absolute", "set_strict_ieee", "XYZ_to_xyY", "xyY_to_XYZ", "Lab_to_LCHab", "LCHab_to_Lab", "XYZ_to_Luv",
    "Luv_to_XYZ", "XYZ_to_Oklab", "Oklab_to_XYZ", "sRGB_to_Oklab", "Oklab_to_sRGB", "white_point_uv1960",
    "XYZ_to_UVW", "UVW_to_XYZ", "XYZ_to_UCS", "UCS_to_XYZ", "XYZ_to_UCS_uv", "Luv_uv_to_xy", "UCS_uv_to_xy",
    "chromatic_adaptation_VonKries", "calc_transform_matrix", "delta_E_CIE2000", "delta_E_CIE1976",
    "delta_E_CIE1994", "delta_E_CMC", "delta_E_DIN99", "spectral_to_sRGB", "parse_cie_tables", "cie_xyz_triplet",
    "PhotometryEngine",
]

SIGNATURES = {
    "sRGB_to_XYZ": "sRGB_to_XYZ(rgb, clip=True)",
    "XYZ_to_Lab": "XYZ_to_Lab(xyz, illuminant=None)",
    "Oklab_to_XYZ": "Oklab_to_XYZ(lab)",
    "white_point_uv1960": "white_point_uv1960(illuminant)",
    "Luv_uv_to_xy": "Luv_uv_to_xy(uvp)",
    "chromatic_adaptation_VonKries": "chromatic_adaptation_VonKries(xyz, src_white, dst_white, clip_negative=True)",
    "delta_E_CIE2000": "delta_E_CIE2000(lab1, lab2, k_L=1.0, k_C=1.0, k_H=1.0, textiles=False)",
    "delta_E_CMC": "delta_E_CMC(lab1, lab2, pl=2.0, pc=1.0)",
    "spectral_to_sRGB": "spectral_to_sRGB(spd, cmfs, illum, interval, apply_adaptation=True)",
    "set_strict_ieee": "set_strict_ieee(enabled=True)",
    "cie_xyz_triplet": "cie_xyz_triplet(text)",
}


def test_registration_order_and_module_doc():
    assert c.__all__ == ORDER
    assert c.__doc__ == "Register the colorimetry submodule (`orvenna._orvenna._color`)."


@pytest.mark.parametrize("name", sorted(SIGNATURES), ids=sorted(SIGNATURES))
def test_docstring_begins_with_signature(name):
    first, _, rest = getattr(c, name).__doc__.partition("\n")
    assert untyped_signature(first) == SIGNATURES[name]
    assert rest.startswith("\n")


def test_every_function_documents_its_signature():
    for name in ORDER[2:-1]:
        assert getattr(c, name).__doc__.startswith(name + "(")
    assert c.PhotometryEngine.__doc__.startswith(
        "PhotometryEngine(v_photopic, v_scotopic, km_p=683.002, km_s=1700.05)\n\n"
        "Photometry engine holding V-lambda and V-prime curves plus efficacy constants.")
    first, _, rest = c.PhotometryEngine.calculate_flux.__doc__.partition("\n")
    assert untyped_signature(first) == 'calculate_flux($self, spd, vision="photopic", m=1.0, interval=1.0)'
    first, _, rest = c.PhotometryEngine.calculate_sp_ratio.__doc__.partition("\n")
    assert untyped_signature(first) == "calculate_sp_ratio($self, spd, interval)"
    assert rest.split("\n\n")[0] == "\nScotopic-to-photopic flux ratio of an SPD (0.0 when photopic flux vanishes)."
    assert "transpose" in c.calc_transform_matrix.__doc__


def test_reference_whites_are_plain_arrays_that_change_nothing():
    for arr, want in ((c.REF_WHITE_D65, D65), (c.REF_WHITE_D50, D50)):
        assert arr.dtype == np.float64 and arr.shape == (3,) and arr.flags.writeable
        assert tuple(arr) == want
    xyz = rows((0.3, 0.4, 0.5))
    before = c.XYZ_to_Lab(xyz)
    saved = c.REF_WHITE_D65.copy()
    try:
        c.REF_WHITE_D65[:] = 0.5
        assert np.array_equal(c.XYZ_to_Lab(xyz), before)
    finally:
        c.REF_WHITE_D65[:] = saved


# ---------------------------------------------------------- array conventions

WIDE = np.arange(24.0).reshape(4, 6) / 24


@pytest.mark.parametrize("arr, message", [
    (np.zeros((0, 4)), N3),
    (np.zeros((2, 4)), N3),
    (WIDE[:2, :3], CONTIG3),
    (np.asfortranarray(np.ones((2, 3))), CONTIG3),
    (np.ones((3, 3))[::-1], CONTIG3),
    (np.ones((6, 3))[::2], CONTIG3),
    (np.ones((3, 4)).T, CONTIG3),
    (np.ones((3, 4)), N3),
], ids=["0x4", "2x4", "two-rows-of-wide", "fortran", "reversed", "every-second", "transpose-3xN", "3x4"])
def test_row_arrays_refused(arr, message):
    with pytest.raises(ValueError) as e:
        c.XYZ_to_Lab(arr)
    assert str(e.value) == message


@pytest.mark.parametrize("arr", [
    np.zeros((0, 3)), WIDE[:1, :3], np.asfortranarray(np.ones((1, 3))), np.ones((2, 3))[:, :][::1],
], ids=["empty", "one-row-of-wide", "fortran-one-row", "plain"])
def test_row_arrays_accepted(arr):
    out = c.XYZ_to_Lab(arr)
    assert out.shape == arr.shape and out.flags.c_contiguous and out.dtype == np.float64
    assert np.array_equal(out, c.XYZ_to_Lab(np.ascontiguousarray(arr)))


@pytest.mark.parametrize("arg", [
    np.ones((2, 3), np.float32), np.ones(3), [[0.1, 0.2, 0.3]], None,
], ids=["float32", "1-D", "list", "None"])
def test_row_arrays_of_wrong_type_raise_type_error(arg):
    with pytest.raises(TypeError, match="xyz"):
        c.XYZ_to_Lab(arg)


@pytest.mark.parametrize("fn", [c.UCS_uv_to_xy, c.Luv_uv_to_xy], ids=["UCS_uv_to_xy", "Luv_uv_to_xy"])
def test_pair_arrays(fn):
    with pytest.raises(ValueError) as e:
        fn(np.ones((2, 3)))
    assert str(e.value) == N2
    with pytest.raises(ValueError) as e:
        fn(np.ones((4, 2))[::2])
    assert str(e.value) == CONTIG
    assert fn(np.zeros((0, 2))).shape == (0, 2)


def test_illuminant_forms():
    xyz = rows((0.2, 0.3, 0.4), (0.9, 0.8, 0.1))
    base = c.XYZ_to_Lab(xyz)
    for same in (c.XYZ_to_Lab(xyz, None), c.XYZ_to_Lab(xyz, illuminant=c.REF_WHITE_D65), c.XYZ_to_Lab(xyz, D65),
                 c.XYZ_to_Lab(xyz, list(D65))):
        assert np.array_equal(same, base)
    assert not np.array_equal(c.XYZ_to_Lab(xyz, D50), base)
    with pytest.raises(ValueError):
        c.XYZ_to_Lab(xyz, (0.95, 1.0))
    for bad in ("abc", 3.0, (0.9, "1", 1.0)):
        with pytest.raises(TypeError, match="illuminant"):
            c.XYZ_to_Lab(xyz, bad)
    with pytest.raises(TypeError, match="illuminant"):
        c.white_point_uv1960(None)
    with pytest.raises(TypeError, match="src_white"):
        c.chromatic_adaptation_VonKries(xyz, None, D50)
    with pytest.raises(TypeError, match="clip"):
        c.XYZ_to_sRGB(xyz, clip=1)


# ------------------------------------------------------------- conversions

def test_conversion_edge_values():
    assert c.XYZ_to_Lab(rows(D65)).tolist() == [[100.0, 0.0, 0.0]]
    assert c.Lab_to_XYZ(rows((0, 0, 0))).tolist() == [[0.0, 0.0, 0.0]]
    assert np.isfinite(c.XYZ_to_Lab(rows((-0.1, -0.2, -0.05)))).all()
    lch = c.Lab_to_LCHab(rows((50, 1, -1e-20), (50, 0, -0.0), (50, -3, -4)))
    assert lch[0, 2] == 360.0
    assert lch[1, 2] == 0.0 and np.signbit(lch[1, 2])
    assert 0 <= lch[2, 2] < 360 and lch[2, 1] == 5.0
    assert c.XYZ_to_xyY(rows((0, 0, 0), (0, 0.5, -0.5))).tolist() == [[0.0] * 3] * 2
    assert c.xyY_to_XYZ(rows((0.3, 0.0, 0.7))).tolist() == [[0.0] * 3]
    assert c.XYZ_to_Luv(rows((0, 0, 0))).tolist() == [[0.0] * 3]
    assert c.Luv_to_XYZ(rows((0, 0, 0))).tolist() == [[0.0] * 3]
    # v' at or below the guard: X = Z = 0, Y from the lightness.
    u, v = 0.19783000664283681, 0.46831999493879106
    out = c.Luv_to_XYZ(rows((50, 0, -13 * 50 * v)))
    assert out[0, 0] == 0 and out[0, 2] == 0 and out[0, 1] > 0


def test_uvw_of_black_and_negative_luminance():
    uw, vw = c.white_point_uv1960(D65)
    out = c.XYZ_to_UVW(rows((0, 0, 0)))
    assert out[0, 2] == -17.0
    np.testing.assert_allclose(out[0, :2], [221 * uw, 221 * vw], rtol=1e-15)
    np.testing.assert_allclose(c.UVW_to_XYZ(out), [[0, 0, 0]], atol=1e-15)
    assert np.isnan(c.XYZ_to_UVW(rows((0.1, -0.1, 0.1)))[0, 2])


def test_white_point_uv1960():
    assert c.white_point_uv1960(D65) == (0.19783000664283681, 0.6666666666666666 * 0.46831999493879106)
    assert c.white_point_uv1960((0, 0, 0)) == (0.0, 0.0)
    assert type(c.white_point_uv1960(np.array(D50))) is tuple


def test_chromaticity_denominators():
    assert c.UCS_uv_to_xy(np.array([[0.0, 0.5], [0.5, 0.75]])).tolist() == [[0.0, 0.0], [-1.5, -1.5]]
    assert c.Luv_uv_to_xy(np.array([[0.0, 0.75]])).tolist() == [[0.0, 0.0]]


# A NaN or an infinity in any channel must leave its row visibly not finite: the
# guards stand in for near-zero denominators and lightness only, never for a bad
# reading. The base rows are ordinary colours, black, and rows whose denominator
# or lightness sits at a guard (sum 0, y = 0, L = 0, W* = 0, den = 0).
BASE3 = [(0.3, 0.35, 0.4), (0, 0, 0), (0.2, 0, 0.5), (50, 20, -10), (0, 0.5, -0.5), (0.3, 1e-13, 0.7)]
BASE2 = [(0.2, 0.45), (0, 0.5), (0.0, 0.75), (0.5, 0.75)]
CHANNELS = {"XYZ": "XYZ", "sRGB": "RGB", "rgb": "RGB", "Lab": "Lab", "LCHab": "LCh", "Luv": "Luv", "xyY": "xyY",
            "Oklab": "Lab", "UVW": "UVW", "UCS": "UVW"}
# The sRGB clamp takes an infinity to 0 or 1 like any other value outside [0, 1],
# so the clamping conversions are held to NaN only; unclamped, infinities too.
NON_FINITE_CONVERSIONS = [
    (name, getattr(c, name), CHANNELS[name.split("_to_")[0]], name.endswith("sRGB") or name.startswith("sRGB"))
    for name in ("XYZ_to_Lab", "Lab_to_XYZ", "Lab_to_LCHab", "LCHab_to_Lab", "XYZ_to_Luv", "Luv_to_XYZ",
                 "XYZ_to_xyY", "xyY_to_XYZ", "XYZ_to_UVW", "UVW_to_XYZ", "XYZ_to_UCS", "UCS_to_XYZ", "XYZ_to_UCS_uv",
                 "XYZ_to_Oklab", "Oklab_to_XYZ", "sRGB_to_XYZ", "XYZ_to_sRGB", "sRGB_to_Lab", "Lab_to_sRGB",
                 "sRGB_to_LCHab", "LCHab_to_sRGB", "sRGB_to_Luv", "Luv_to_sRGB", "sRGB_to_xyY", "xyY_to_sRGB",
                 "sRGB_to_Oklab", "Oklab_to_sRGB")
] + [
    ("sRGB_to_XYZ(clip=False)", lambda a: c.sRGB_to_XYZ(a, clip=False), "RGB", False),
    ("XYZ_to_sRGB(clip=False)", lambda a: c.XYZ_to_sRGB(a, clip=False), "XYZ", False),
    ("XYZ_to_Luv(D50)", lambda a: c.XYZ_to_Luv(a, D50), "XYZ", False),
    ("Luv_to_XYZ(D50)", lambda a: c.Luv_to_XYZ(a, D50), "Luv", False),
    ("Luv_uv_to_xy", c.Luv_uv_to_xy, "uv", False),
    ("UCS_uv_to_xy", c.UCS_uv_to_xy, "uv", False),
]


@pytest.mark.parametrize(("fn", "channel", "values"), [
    pytest.param(fn, ch, (np.nan,) if clamped else (np.nan, np.inf, -np.inf), id=f"{name}-{label}")
    for name, fn, labels, clamped in NON_FINITE_CONVERSIONS for ch, label in enumerate(labels)
])
def test_non_finite_channel_gives_non_finite_row(fn, channel, values):
    bases = BASE2 if fn in (c.Luv_uv_to_xy, c.UCS_uv_to_xy) else BASE3
    for base in bases:
        good = rows(base)
        for value in values:
            bad = good.copy()
            bad[0, channel] = value
            out = fn(np.vstack([bad, good]))
            assert not np.isfinite(out[0]).all(), (base, value, out[0])
            # the neighbouring row is converted as if alone
            assert np.array_equal(out[1], fn(good)[0], equal_nan=True)


def test_guards_still_replace_near_zero_denominators():
    """The fallbacks of finite rows are untouched: black, a zero sum, y = 0, L = 0, W* = 0, den = 0."""
    assert c.XYZ_to_xyY(rows((0, 0, 0), (0, 0.5, -0.5), (1e-13, 0, 0))).tolist() == [[0.0] * 3] * 3
    assert c.xyY_to_XYZ(rows((0.3, 0.0, 0.7), (0.3, 1e-12, 5.0))).tolist() == [[0.0] * 3] * 2
    assert c.XYZ_to_UCS_uv(rows((0, 0, 0), (3, -0.2, 0))).tolist() == [[0.0, 0.0]] * 2
    assert c.Luv_to_XYZ(rows((0, 5, 7))).tolist() == [[0.0] * 3]
    assert c.XYZ_to_Luv(rows((0, 0, 0), (-3, 0, 1))).tolist() == [[0.0, -0.0, -0.0]] * 2
    uvw = c.UVW_to_XYZ(rows((5, 7, 0)))
    np.testing.assert_array_equal(uvw, c.UVW_to_XYZ(rows((0, 0, 0))))


# A finite row whose sum or denominator overflows to infinity is still a finite
# row: its chromaticity is the ratio's 0, never the NaN of a row holding an
# infinity. (The guards ask a row whether it is finite only when its sum is not.)
BIG = 1e307  # X + 15Y + 3Z = 1.9e308 overflows, and in XYZ_to_UVW's percent 100 X + 1500 Y + 300 Z
D65_UV1976 = (4 * D65[0] / (D65[0] + 15 * D65[1] + 3 * D65[2]), 9 * D65[1] / (D65[0] + 15 * D65[1] + 3 * D65[2]))
D65_UV1960 = (D65_UV1976[0], D65_UV1976[1] * 2 / 3)


@pytest.mark.parametrize("fn, row, expected", [
    (c.XYZ_to_xyY, (1e308, 1e308, 1e308), lambda out: out == [0.0, 0.0, 1e308]),
    (c.XYZ_to_UCS_uv, (BIG, BIG, BIG), lambda out: out == [0.0, 0.0]),
    (c.XYZ_to_Luv, (BIG, BIG, BIG),
     lambda out: np.allclose(out[1:], [-13 * out[0] * D65_UV1976[0], -13 * out[0] * D65_UV1976[1]], rtol=1e-15)),
    (c.XYZ_to_UVW, (BIG / 100, BIG / 100, BIG / 100),
     lambda out: np.allclose(out[:2], [-13 * out[2] * D65_UV1960[0], -13 * out[2] * D65_UV1960[1]], rtol=1e-15)),
], ids=["XYZ_to_xyY", "XYZ_to_UCS_uv", "XYZ_to_Luv", "XYZ_to_UVW"])
def test_finite_row_whose_sum_overflows_keeps_a_finite_chromaticity(fn, row, expected):
    out = fn(rows(row))[0]
    assert np.isfinite(out).all() and expected(out.tolist()), out


def test_srgb_encoding_and_clipping():
    assert c.sRGB_to_XYZ(rows((1, 1, 1))).tolist() == [[0.4124 + 0.3576 + 0.1805, 0.2126 + 0.7152 + 0.0722,
                                                         0.0193 + 0.1192 + 0.9505]]
    white = c.XYZ_to_sRGB(rows(D65))[0]
    assert 0.999 < white[0] < 1 and white[1] == ALMOST_ONE and white[2] == ALMOST_ONE
    # XYZ whose linear RGB is (-0.1, 2, 0.5), by the inverse four-decimal matrix
    lin = np.array([-0.1, 2.0, 0.5])
    xyz = np.linalg.solve(np.array([[3.2406, -1.5372, -0.4986], [-0.9689, 1.8758, 0.0415],
                                    [0.0557, -0.2040, 1.0570]]), lin)[None]
    raw = c.XYZ_to_sRGB(xyz, clip=False)[0]
    np.testing.assert_allclose(raw[0], 12.92 * -0.1, rtol=1e-12)
    assert raw[1] > 1
    clipped = c.XYZ_to_sRGB(xyz)[0]
    assert clipped[0] == 0.0 and clipped[1] == ALMOST_ONE
    assert c.clip_absolute(rows((-1, 0.5, 2))).tolist() == [[0.0, 0.5, 1.0]]
    assert np.isnan(c.clip_absolute(rows((np.nan, 0, 0)))[0, 0])
    for fn in (c.sRGB_to_Lab, c.Lab_to_sRGB, c.XYZ_to_sRGB, c.sRGB_to_Oklab, c.Oklab_to_sRGB, c.LCHab_to_sRGB,
               c.Luv_to_sRGB, c.xyY_to_sRGB):
        assert np.isnan(fn(rows((np.nan, 0.5, 0.5)))).any(), fn.__name__


def test_srgb_pipelines_clip_and_round_trip():
    rgb = np.random.default_rng(5).uniform(0, 1, (200, 3))
    for fwd, inv in ((c.sRGB_to_Lab, c.Lab_to_sRGB), (c.sRGB_to_LCHab, c.LCHab_to_sRGB),
                     (c.sRGB_to_Luv, c.Luv_to_sRGB), (c.sRGB_to_xyY, c.xyY_to_sRGB)):
        # the four-decimal matrices are inverses of each other to 1e-4
        np.testing.assert_allclose(inv(fwd(rgb)), rgb, atol=5e-4, err_msg=fwd.__name__)
    np.testing.assert_allclose(c.Oklab_to_sRGB(c.sRGB_to_Oklab(rgb)), rgb, atol=1e-9)
    assert np.array_equal(c.sRGB_to_Lab(rows((1.5, -0.2, 0.5))), c.sRGB_to_Lab(rows((1.0, 0.0, 0.5))))


def test_srgb_primaries_follow_iec_61966_2_1():
    """IEC 61966-2-1: primaries R (0.64, 0.33), G (0.30, 0.60), B (0.15, 0.06), white D65
    (0.3127, 0.3290), with the standard's XYZ of each primary (four decimals)."""
    xyz = c.sRGB_to_XYZ(np.eye(3))
    np.testing.assert_array_equal(xyz, [[0.4124, 0.2126, 0.0193], [0.3576, 0.7152, 0.1192],
                                        [0.1805, 0.0722, 0.9505]])
    xyy = c.sRGB_to_xyY(np.vstack([np.eye(3), np.ones(3)]))
    # the standard's matrix is rounded to four decimals, so the chromaticities hold to 1e-4
    np.testing.assert_allclose(xyy[:, :2], [[0.64, 0.33], [0.30, 0.60], [0.15, 0.06], [0.3127, 0.3290]],
                               atol=1e-4)


def test_oklab_reproduces_ottossons_table():
    """B. Ottosson, "A perceptual color space for image processing" (2020): XYZ to Oklab
    for the D65 white and the three unit XYZ vectors, printed to three decimals."""
    xyz = rows((0.950, 1.000, 1.089), (1, 0, 0), (0, 1, 0), (0, 0, 1))
    want = [[1.000, 0.000, 0.000], [0.450, 1.236, -0.019], [0.922, -0.671, 0.263], [0.153, -1.415, -0.449]]
    np.testing.assert_allclose(c.XYZ_to_Oklab(xyz), want, atol=5e-4 + 1e-9)
    white = c.XYZ_to_Oklab(rows(D65))[0]
    assert 0.999 < white[0] < 1 and white[1] < 0 and white[2] < 0
    assert c.XYZ_to_Oklab(rows((0, 0, 0))).tolist() == [[0.0] * 3]
    some = np.random.default_rng(2).uniform(-0.2, 1.2, (100, 3))
    np.testing.assert_allclose(c.Oklab_to_XYZ(c.XYZ_to_Oklab(some)), some, atol=1e-9)
    via_srgb = c.sRGB_to_Oklab(c.XYZ_to_sRGB(rows((0.3, 0.4, 0.5))))
    assert not np.array_equal(via_srgb, c.XYZ_to_Oklab(rows((0.3, 0.4, 0.5))))


@pytest.mark.parametrize("n", [49999, 50000, 200003], ids=["below-threshold", "at-threshold", "large-odd"])
@pytest.mark.parametrize("white", [None, D50], ids=["D65", "D50"])
def test_xyz_to_lab_batch_equals_its_rows_bitwise(n, white):
    """A large batch is spread over the worker pool; every row must still be the one-row result, bit for bit.

    The oracle converts the same rows in slices of 1000, which always run on the calling thread.
    """
    xyz = np.random.default_rng(n).uniform(-0.05, 1.2, (n, 3))
    xyz[::97] *= 1e-3  # the linear branch of the lightness function below 216/24389
    xyz[5::101] = D65 if white is None else D50
    whole = c.XYZ_to_Lab(xyz, white)
    pieces = np.concatenate([c.XYZ_to_Lab(xyz[i:i + 1000], white) for i in range(0, n, 1000)])
    assert whole.shape == (n, 3) and whole.flags.c_contiguous
    assert np.array_equal(whole.view(np.uint64), pieces.view(np.uint64))


# colour-science takes whites as xy chromaticities, U*V*W* luminance on a 0-100 scale.
XY50 = colour.XYZ_to_xy(np.array(D50))
SHARED = [
    ("XYZ_to_Lab", lambda x: c.XYZ_to_Lab(x, D50), lambda x: colour.XYZ_to_Lab(x, XY50)),
    ("Lab_to_XYZ", lambda x: c.Lab_to_XYZ(x * 60, D50), lambda x: colour.Lab_to_XYZ(x * 60, XY50)),
    ("Lab_to_LCHab", lambda x: c.Lab_to_LCHab(x * 60), lambda x: colour.Lab_to_LCHab(x * 60)),
    ("LCHab_to_Lab", lambda x: c.LCHab_to_Lab(x * 300), lambda x: colour.LCHab_to_Lab(x * 300)),
    ("XYZ_to_Luv", lambda x: c.XYZ_to_Luv(x, D50), lambda x: colour.XYZ_to_Luv(x, XY50)),
    ("Luv_to_XYZ", lambda x: c.Luv_to_XYZ(colour.XYZ_to_Luv(x, XY50), D50), lambda x: x),
    ("XYZ_to_UVW", lambda x: c.XYZ_to_UVW(x, D50), lambda x: colour.XYZ_to_UVW(100 * x, XY50)),
    ("UVW_to_XYZ", lambda x: c.UVW_to_XYZ(colour.XYZ_to_UVW(100 * x, XY50), D50), lambda x: x),
    ("XYZ_to_UCS", c.XYZ_to_UCS, colour.XYZ_to_UCS),
    ("UCS_to_XYZ", c.UCS_to_XYZ, colour.UCS_to_XYZ),
    ("XYZ_to_UCS_uv", c.XYZ_to_UCS_uv, lambda x: colour.UCS_to_uv(colour.XYZ_to_UCS(x))),
    ("UCS_uv_to_xy", lambda x: c.UCS_uv_to_xy(x[:, :2] * 0.4), lambda x: colour.UCS_uv_to_xy(x[:, :2] * 0.4)),
    ("Luv_uv_to_xy", lambda x: c.Luv_uv_to_xy(x[:, :2] * 0.5), lambda x: colour.Luv_uv_to_xy(x[:, :2] * 0.5)),
    ("XYZ_to_xyY", c.XYZ_to_xyY, colour.XYZ_to_xyY),
    ("xyY_to_XYZ", c.xyY_to_XYZ, colour.xyY_to_XYZ),
    ("XYZ_to_Oklab", c.XYZ_to_Oklab, colour.XYZ_to_Oklab),
    ("Oklab_to_XYZ", lambda x: c.Oklab_to_XYZ(colour.XYZ_to_Oklab(x)), lambda x: x),
    ("sRGB_to_XYZ", c.sRGB_to_XYZ, colour.sRGB_to_XYZ),
    ("XYZ_to_sRGB", lambda x: c.XYZ_to_sRGB(x, clip=False), colour.XYZ_to_sRGB),
    ("Bradford", lambda x: c.chromatic_adaptation_VonKries(x, D65, D50, clip_negative=False),
     lambda x: colour.adaptation.chromatic_adaptation_VonKries(x, np.array(D65), np.array(D50), "Bradford")),
]


@pytest.mark.parametrize("ours, theirs", [s[1:] for s in SHARED], ids=[s[0] for s in SHARED])
def test_conversions_agree_with_colour_science(ours, theirs):
    x = np.random.default_rng(11).uniform(0.01, 1.0, (500, 3))
    np.testing.assert_allclose(ours(x), theirs(x), rtol=1e-12, atol=1e-12)


# ------------------------------------------------------------- adaptation

def test_adaptation_with_agreeing_whites_copies_rows():
    xyz = rows((0.5, -1e-6, -2e-6), (0.2, 0.3, -0.5))
    assert c.chromatic_adaptation_VonKries(xyz, D65, D65).tolist() == [[0.5, -1e-6, 0.0], [0.2, 0.3, 0.0]]
    assert np.array_equal(c.chromatic_adaptation_VonKries(xyz, D65, D65, clip_negative=False), xyz)
    near = tuple(w * (1 + 9e-6) for w in D65)
    assert np.array_equal(c.chromatic_adaptation_VonKries(xyz, near, D65, False), xyz)
    far = tuple(w * (1 + 2e-5) for w in D65)
    assert not np.array_equal(c.chromatic_adaptation_VonKries(xyz, far, D65, False), xyz)
    assert c.chromatic_adaptation_VonKries(np.zeros((0, 3)), D65, D50).shape == (0, 3)


def test_adapting_the_source_white_gives_the_destination_white():
    out = c.chromatic_adaptation_VonKries(rows(D65, D50), D65, D50)
    np.testing.assert_allclose(out[0], D50, rtol=1e-12)
    zero = c.chromatic_adaptation_VonKries(rows((0.1, 0.2, 0.3)), (0, 0, 0), D50, False)
    assert np.isfinite(zero).all() and np.abs(zero).max() > 1e9


def test_bradford_matrix_matches_the_published_d65_to_d50_matrix():
    """B. Lindbloom's Bradford D65 -> D50 matrix (column convention, seven decimals), with
    his whites D65 (0.95047, 1, 1.08883) and D50 (0.96422, 1, 0.82521)."""
    published = [[1.0478112, 0.0228866, -0.0501270],
                 [0.0295424, 0.9904844, -0.0170491],
                 [-0.0092345, 0.0150436, 0.7521316]]
    M = c.calc_transform_matrix((0.95047, 1.0, 1.08883), (0.96422, 1.0, 0.82521))
    np.testing.assert_allclose(M.T, published, atol=5e-8 * 10)


def test_transform_matrix_is_in_row_vector_convention():
    M = c.calc_transform_matrix(c.REF_WHITE_D65, c.REF_WHITE_D50)
    assert M.shape == (3, 3) and M.flags.c_contiguous
    assert abs(M[0, 0] - 1.05) < 0.01 and abs(M[2, 2] - 0.75) < 0.01
    xyz = np.random.default_rng(3).uniform(0, 1, (50, 3))
    adapted = c.chromatic_adaptation_VonKries(xyz, D65, D50, clip_negative=False)
    np.testing.assert_allclose(xyz @ M, adapted, rtol=1e-13, atol=1e-15)
    assert not np.allclose((M @ xyz.T).T, adapted, atol=1e-4)
    eye = c.calc_transform_matrix(D65, D65)
    np.testing.assert_allclose(eye, np.eye(3), atol=1e-15)


# ----------------------------------------------------------- colour differences

# G. Sharma, W. Wu, E. N. Dalal, "The CIEDE2000 color-difference formula: implementation
# notes, supplementary test data, and mathematical observations", Color Res. Appl. 30(1),
# 21-30 (2005), Table 1: (L1, a1, b1, L2, a2, b2, ΔE00).
SHARMA = [
    (50.0000, 2.6772, -79.7751, 50.0000, 0.0000, -82.7485, 2.0425),
    (50.0000, 3.1571, -77.2803, 50.0000, 0.0000, -82.7485, 2.8615),
    (50.0000, 2.8361, -74.0200, 50.0000, 0.0000, -82.7485, 3.4412),
    (50.0000, -1.3802, -84.2814, 50.0000, 0.0000, -82.7485, 1.0000),
    (50.0000, -1.1848, -84.8006, 50.0000, 0.0000, -82.7485, 1.0000),
    (50.0000, -0.9009, -85.5211, 50.0000, 0.0000, -82.7485, 1.0000),
    (50.0000, 0.0000, 0.0000, 50.0000, -1.0000, 2.0000, 2.3669),
    (50.0000, -1.0000, 2.0000, 50.0000, 0.0000, 0.0000, 2.3669),
    (50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0009, 7.1792),
    (50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0010, 7.1792),
    (50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0011, 7.2195),
    (50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0012, 7.2195),
    (50.0000, -0.0010, 2.4900, 50.0000, 0.0009, -2.4900, 4.8045),
    (50.0000, -0.0010, 2.4900, 50.0000, 0.0010, -2.4900, 4.8045),
    (50.0000, -0.0010, 2.4900, 50.0000, 0.0011, -2.4900, 4.7461),
    (50.0000, 2.5000, 0.0000, 50.0000, 0.0000, -2.5000, 4.3065),
    (50.0000, 2.5000, 0.0000, 73.0000, 25.0000, -18.0000, 27.1492),
    (50.0000, 2.5000, 0.0000, 61.0000, -5.0000, 29.0000, 22.8977),
    (50.0000, 2.5000, 0.0000, 56.0000, -27.0000, -3.0000, 31.9030),
    (50.0000, 2.5000, 0.0000, 58.0000, 24.0000, 15.0000, 19.4535),
    (50.0000, 2.5000, 0.0000, 50.0000, 3.1736, 0.5854, 1.0000),
    (50.0000, 2.5000, 0.0000, 50.0000, 3.2972, 0.0000, 1.0000),
    (50.0000, 2.5000, 0.0000, 50.0000, 1.8634, 0.5757, 1.0000),
    (50.0000, 2.5000, 0.0000, 50.0000, 3.2592, 0.3350, 1.0000),
    (60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387, 1.2644),
    (63.0109, -31.0961, -5.8663, 62.8187, -29.7946, -4.0864, 1.2630),
    (61.2901, 3.7196, -5.3901, 61.4292, 2.2480, -4.9620, 1.8731),
    (35.0831, -44.1164, 3.7933, 35.0232, -40.0716, 1.5901, 1.8645),
    (22.7233, 20.0904, -46.6940, 23.0331, 14.9730, -42.5619, 2.0373),
    (36.4612, 47.8580, 18.3852, 36.2715, 50.5065, 21.2231, 1.4146),
    (90.8027, -2.0831, 1.4410, 91.1528, -1.6435, 0.0447, 1.4441),
    (90.9257, -0.5406, -0.9208, 88.6381, -0.8985, -0.7239, 1.5381),
    (6.7747, -0.2908, -2.4247, 5.8714, -0.0985, -2.2286, 0.6377),
    (2.0776, 0.0795, -1.1350, 0.9033, -0.0636, -0.5514, 0.9082),
]


def test_ciede2000_reproduces_sharma_wu_dalal():
    """All 34 pairs of Sharma, Wu and Dalal (2005), printed to four decimals, both ways round."""
    t = np.array(SHARMA)
    lab1, lab2, want = np.ascontiguousarray(t[:, :3]), np.ascontiguousarray(t[:, 3:6]), t[:, 6]
    np.testing.assert_allclose(c.delta_E_CIE2000(lab1, lab2), want, atol=1e-4)
    np.testing.assert_allclose(c.delta_E_CIE2000(lab2, lab1), want, atol=1e-4)


# Worked examples printed in colour-science's documentation for one pair of Lab colours.
DOC_A, DOC_B = rows((100.0, 21.57210357, 272.22819350)), rows((100.0, 426.67945353, 72.39590835))
WORKED = [
    ("CIE1976", lambda a, b: c.delta_E_CIE1976(a, b), 451.7133019),
    ("CIE1994", lambda a, b: c.delta_E_CIE1994(a, b), 83.7792255),
    ("CIE1994-textiles", lambda a, b: c.delta_E_CIE1994(a, b, textiles=True), 88.3355530),
    ("CMC", lambda a, b: c.delta_E_CMC(a, b), 172.7047712),
    ("DIN99", lambda a, b: c.delta_E_DIN99(a, b), 66.1119282),
    ("CIE2000", lambda a, b: c.delta_E_CIE2000(a, b), 94.0356490),
]


@pytest.mark.parametrize("fn, want", [w[1:] for w in WORKED], ids=[w[0] for w in WORKED])
def test_published_worked_examples(fn, want):
    np.testing.assert_allclose(fn(DOC_A, DOC_B), [want], atol=1e-7)


def test_hand_worked_differences():
    # a 3-4-12 box: sqrt(9 + 16 + 144) = 13
    assert c.delta_E_CIE1976(rows((50, 10, 10)), rows((53, 14, 22))).tolist() == [13.0]
    # CIE 1994 with a chroma-5 reference: only the chroma term, divided by S_C = 1 + 0.045·5
    grey, coloured = rows((50, 0, 0)), rows((50, 3, 4))
    np.testing.assert_allclose(c.delta_E_CIE1994(coloured, grey), [5 / 1.225], rtol=1e-15)
    np.testing.assert_allclose(c.delta_E_CIE1994(grey, coloured), [5.0], rtol=1e-15)


DIFFS = {"CIE1976": c.delta_E_CIE1976, "CIE1994": c.delta_E_CIE1994, "CMC": c.delta_E_CMC,
         "CIE2000": c.delta_E_CIE2000, "DIN99": c.delta_E_DIN99}


@pytest.mark.parametrize("name", list(DIFFS), ids=list(DIFFS))
def test_differences_agree_with_colour_science(name):
    rng = np.random.default_rng(7)
    a = rng.uniform([0, -120, -120], [100, 120, 120], (2000, 3))
    b = rng.uniform([0, -120, -120], [100, 120, 120], (2000, 3))
    theirs = getattr(colour.difference, f"delta_E_{name}")
    np.testing.assert_allclose(DIFFS[name](a, b), theirs(a, b), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(DIFFS[name](a[:1], b), theirs(np.broadcast_to(a[0], b.shape), b), rtol=1e-12)


@pytest.mark.parametrize("name", list(DIFFS), ids=list(DIFFS))
def test_pairing_and_broadcasting(name):
    f = DIFFS[name]
    a = np.random.default_rng(1).uniform([0, -50, -50], [100, 50, 50], (5, 3))
    assert f(np.zeros((0, 3)), np.zeros((0, 3))).shape == (0,)
    assert f(a[:1], np.zeros((0, 3))).shape == (0,)
    assert f(np.zeros((0, 3)), a[:1]).shape == (0,)
    with pytest.raises(ValueError) as e:
        f(np.zeros((0, 3)), a)
    assert str(e.value) == "shapes 0 and 5 are not broadcastable"
    with pytest.raises(ValueError) as e:
        f(a, a[:2])
    assert str(e.value) == "shapes 5 and 2 are not broadcastable"
    one_vs_n = f(a[:1], a)
    assert one_vs_n.shape == (5,) and one_vs_n[0] == 0.0
    assert np.array_equal(f(a[2:3], a), [f(a[2:3], a[j:j + 1])[0] for j in range(5)])
    assert np.array_equal(f(a, a), np.zeros(5))
    with pytest.raises(ValueError) as e:
        f(a, np.ones((5, 2)))
    assert str(e.value) == N3
    with pytest.raises(TypeError, match="lab2"):
        f(a, a.astype(np.float32))


def test_reference_side_matters_for_cie1994_and_cmc():
    a, b = rows((50, 40, 10)), rows((60, 10, 30))
    for f in (c.delta_E_CIE1994, c.delta_E_CMC):
        assert f(a, b)[0] != f(b, a)[0]
    for f in (c.delta_E_CIE1976, c.delta_E_CIE2000, c.delta_E_DIN99):
        np.testing.assert_allclose(f(a, b), f(b, a), rtol=1e-14)


def test_cmc_lightness_weight_switches_at_16():
    # grey pairs one unit apart in L*: ΔE = 1 / (l·S_L), S_L = 0.511 below L1 = 16
    at16 = c.delta_E_CMC(rows((16, 0, 0)), rows((17, 0, 0)))[0]
    below = c.delta_E_CMC(rows((np.nextafter(16, 0), 0, 0)), rows((17, 0, 0)))[0]
    np.testing.assert_allclose(at16, 1 / (2 * (0.040975 * 16 / (1 + 0.01765 * 16))), rtol=1e-15)
    np.testing.assert_allclose(below, (17 - np.nextafter(16, 0)) / (2 * 0.511), rtol=1e-15)


def test_ciede2000_weights_and_achromatic_pairs():
    a, b = rows((50, 20, -10)), rows((60, 15, -5))
    tex = c.delta_E_CIE2000(a, b, textiles=True)
    assert np.array_equal(tex, c.delta_E_CIE2000(a, b, k_L=5, k_C=3, k_H=7, textiles=True))
    assert np.array_equal(tex, c.delta_E_CIE2000(a, b, k_L=2.0))
    assert not np.array_equal(tex, c.delta_E_CIE2000(a, b))
    assert c.delta_E_CIE2000(rows((50, 0, 0)), rows((50, 0, 0))).tolist() == [0.0]
    with pytest.raises(TypeError, match="k_L"):
        c.delta_E_CIE2000(a, b, k_L="x")
    with pytest.raises(TypeError, match="textiles"):
        c.delta_E_CIE2000(a, b, textiles=1)


def test_din99_weights():
    assert c.delta_E_DIN99(rows((50, 0, 0)), rows((50, 0, 0))).tolist() == [0.0]
    a, b = rows((40, 0, 0)), rows((60, 0, 0))
    np.testing.assert_allclose(c.delta_E_DIN99(a, b, textiles=True), 2 * c.delta_E_DIN99(a, b), rtol=1e-15)


@pytest.mark.parametrize("name", list(DIFFS), ids=list(DIFFS))
@pytest.mark.parametrize("n", [49_999, 50_000, 120_001], ids=["serial", "threshold", "parallel"])
def test_serial_and_parallel_batches_agree_bitwise(name, n):
    rng = np.random.default_rng(n)
    a = rng.uniform([0, -100, -100], [100, 100, 100], (n, 3))
    b = rng.uniform([0, -100, -100], [100, 100, 100], (n, 3))
    f = DIFFS[name]
    whole = f(a, b)
    pieces = np.concatenate([f(a[i:i + 7000], b[i:i + 7000]) for i in range(0, n, 7000)])
    assert np.array_equal(whole, pieces)
    one = f(a[:1], b)
    assert np.array_equal(one[:7000], f(a[:1], b[:7000]))


# ------------------------------------------------------------------ CIE tables

def doc(data):
    return json.dumps({"data": data})


def col(*values):
    return {"values": list(values)}


def test_parse_cie_tables_orders_columns_by_name():
    out = c.parse_cie_tables('{"data": {"z": {"values": [3, 4]}, "lambda": {"values": [400, 410.5]},'
                             ' "a": {"values": [1e-3, -2]}}, "meta": 1}')
    assert list(out) == ["a", "lambda", "z"]
    assert out["lambda"].dtype == np.float64 and out["lambda"].tolist() == [400.0, 410.5]
    assert out["a"].tolist() == [1e-3, -2.0]


@pytest.mark.parametrize("text, message", [
    ("[1, 2]", "CIE table: missing 'data' mapping (not a CIE table document)."),
    ('{"meta": {}}', "CIE table: missing 'data' mapping (not a CIE table document)."),
    ('{"data": [1]}', "CIE table: missing 'data' mapping (not a CIE table document)."),
    ('{"data": null}', "CIE table: missing 'data' mapping (not a CIE table document)."),
    ('{"data": {}}', "CIE table: 'data' mapping is empty."),
    (doc({"x": []}), "CIE table: column 'x' has no 'values' array."),
    (doc({"x": {"values": 3}}), "CIE table: column 'x' has no 'values' array."),
    (doc({"x": col()}), "CIE table: column 'x' has no rows."),
    (doc({"x": col(1, "2")}), "CIE table: column 'x' row 1 is not a number."),
    (doc({"a": col(1, 2, 3), "b": col(1, 2, 3, 4)}), "CIE table: column 'b' has 4 rows, expected 3."),
], ids=["array", "no-data", "data-array", "data-null", "empty", "column-array", "values-number", "no-rows",
        "string-row", "row-count"])
def test_parse_cie_tables_refusals(text, message):
    for fn in (c.parse_cie_tables, c.cie_xyz_triplet):
        with pytest.raises(ValueError) as e:
            fn(text)
        assert str(e.value) == message


def test_parse_cie_tables_invalid_json_and_type():
    # the strict reader refuses a number beyond the float64 range, so no column value is infinite
    for text in ('{"data": ', '{"data": {"x": {"values": [1, 1e999]}}}'):
        with pytest.raises(ValueError, match=r"^CIE table: invalid JSON: .+ at line 1 column \d+$"):
            c.parse_cie_tables(text)
    with pytest.raises(TypeError, match="text"):
        c.parse_cie_tables(b"{}")


L3 = col(400, 410, 420)


@pytest.mark.parametrize("data, message", [
    ({"lambda": L3, "x": L3, "y": L3, "z": L3}, "CIE table: no XYZ triplet found (columns: lambda, x, y, z)."),
    ({"x(lambda)": L3, "y(lambda)": L3, "z(lambda)": L3}, "CIE table: no 'lambda' column for the XYZ triplet."),
    ({"lambda": L3, "x(lambda)": L3, "y(lambda)": L3, "z(lambda)": L3, "x_bar(lambda)": L3, "y_bar(lambda)": L3,
      "z_bar(lambda)": L3}, "CIE table: ambiguous XYZ triplets ((bare), bar) \u2014 qualify explicitly."),
    ({"lambda": L3, "X bar(lambda)": L3, "ybar(lambda)": L3, "z_bar(lambda)": L3, "x_10(lambda)": L3,
      "Y_10(lambda)": L3, "z, 10(lambda)": L3, "x_2(lambda)": L3},
     "CIE table: ambiguous XYZ triplets (10, 2, bar) \u2014 qualify explicitly."),
], ids=["no-candidate", "no-lambda", "bare-and-bar", "three-families"])
def test_cie_xyz_triplet_refusals(data, message):
    with pytest.raises(ValueError) as e:
        c.cie_xyz_triplet(doc(data))
    assert str(e.value) == message


def test_cie_xyz_triplet_finds_one_family():
    data = {"lambda": L3, "x(lambda)": col(1, 2, 3), "y(lambda)": col(4, 5, 6), "z(lambda)": col(7, 8, 9),
            "x_10(lambda)": col(0, 0, 0), "(lambda)": L3, "a(lambda)": L3}
    wl, x, y, z = c.cie_xyz_triplet(doc(data))
    assert [wl.tolist(), x.tolist(), y.tolist(), z.tolist()] == [[400, 410, 420], [1, 2, 3], [4, 5, 6], [7, 8, 9]]
    _, x, _, _ = c.cie_xyz_triplet(doc({"lambda": L3, "X Bar(lambda)": col(1, 1, 1), "Y_BAR(lambda)": L3,
                                        "\u017dbar(lambda)": L3, "zbar(lambda)": L3}))
    assert x.tolist() == [1, 1, 1]


def test_embedded_tables_are_what_the_generator_writes():
    """The generator rebuilds the embedded CIE 1931 observer and D65 documents from their named
    source; the committed file must be exactly its output."""
    script = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "gen_cie_tables.py"
    run = subprocess.run([sys.executable, str(script), "--check"], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr


# ------------------------------------------------------------ spectra to sRGB

@pytest.fixture(scope="module")
def cie_5nm():
    """The CIE 1931 observer and D65 on one 5 nm grid, 380-780 nm, from colour-science."""
    shape = colour.SpectralShape(380, 780, 5)
    cmfs = colour.MSDS_CMFS["CIE 1931 2 Degree Standard Observer"].copy().align(shape)
    d65 = colour.SDS_ILLUMINANTS["D65"].copy().align(shape)
    return cmfs, d65


def test_perfect_reflector_is_white(cie_5nm):
    cmfs, d65 = cie_5nm
    ones = np.ones(len(d65.values))
    for adapt in (True, False):
        rgb = c.spectral_to_sRGB(ones, np.ascontiguousarray(cmfs.values), d65.values, 5.0, adapt)
        assert rgb.shape == (3,) and rgb.dtype == np.float64
        assert (rgb > 0.99).all() and (rgb <= ALMOST_ONE).all()


def test_spectral_integration_agrees_with_colour_science(cie_5nm):
    cmfs, d65 = cie_5nm
    wl = cmfs.wavelengths
    refl = 0.5 + 0.4 * np.sin(wl / 37.0)
    xyz = colour.sd_to_XYZ(colour.SpectralDistribution(refl, wl), cmfs, d65, method="Integration") / 100
    ours = c.spectral_to_sRGB(refl, np.ascontiguousarray(cmfs.values), d65.values, 5.0, apply_adaptation=False)
    np.testing.assert_allclose(ours, c.XYZ_to_sRGB(xyz[None])[0], rtol=1e-12, atol=1e-14)
    adapted = c.spectral_to_sRGB(refl, np.ascontiguousarray(cmfs.values), d65.values, 5.0)
    white = colour.sd_to_XYZ(colour.SpectralDistribution(np.ones_like(wl), wl), cmfs, d65, method="Integration")
    want = c.XYZ_to_sRGB(c.chromatic_adaptation_VonKries(xyz[None], white / white[1], D65))[0]
    np.testing.assert_allclose(adapted, want, rtol=1e-12, atol=1e-14)
    # the normalisation takes the interval out of the result
    assert np.array_equal(c.spectral_to_sRGB(refl, np.ascontiguousarray(cmfs.values), d65.values, 10.0), adapted)


def test_spectral_edge_cases(cie_5nm):
    cmfs, _ = cie_5nm
    m = np.ascontiguousarray(cmfs.values)
    n = len(m)
    # an illuminant with no luminance: k = 1 and the white stays un-normalised (all zero)
    assert c.spectral_to_sRGB(np.ones(n), m, np.zeros(n), 5.0).tolist() == [0.0, 0.0, 0.0]
    assert c.spectral_to_sRGB(np.zeros(0), np.zeros((0, 3)), np.zeros(0), 1.0, False).tolist() == [0.0] * 3
    # a monochromatic red line: negative linear channels clamp to 0, the brightest encodes to 1 - 2^-53
    spd = np.zeros(n)
    spd[(620 - 380) // 5] = 1000.0
    rgb = c.spectral_to_sRGB(spd, m, np.ones(n), 5.0, False)
    assert rgb[0] == ALMOST_ONE and rgb[2] == 0.0


def test_spectral_length_mismatch_is_a_value_error(cie_5nm):
    cmfs, d65 = cie_5nm
    m = np.ascontiguousarray(cmfs.values)
    n = len(m)
    with pytest.raises(ValueError) as e:
        c.spectral_to_sRGB(np.ones(n - 1), m, d65.values[:-1], 5.0)
    assert str(e.value) == f"SPD length mismatch: spd has {n - 1} samples but cmfs has {n} rows"
    with pytest.raises(ValueError) as e:
        c.spectral_to_sRGB(np.ones(n), m, d65.values[:-1], 5.0)
    assert str(e.value) == f"Illuminant length mismatch: illum has {n - 1} samples but spd has {n}"


def test_spectral_argument_checks(cie_5nm):
    cmfs, d65 = cie_5nm
    m = np.ascontiguousarray(cmfs.values)
    n = len(m)
    with pytest.raises(ValueError) as e:
        c.spectral_to_sRGB(np.ones(2 * n)[::2], m, d65.values, 5.0)
    assert str(e.value) == CONTIG
    with pytest.raises(ValueError) as e:
        c.spectral_to_sRGB(np.ones(n), np.asfortranarray(m), d65.values, 5.0)
    assert str(e.value) == CONTIG3
    with pytest.raises(ValueError) as e:
        c.spectral_to_sRGB(np.ones(n), m, np.ones(2 * n)[::2], 5.0)
    assert str(e.value) == CONTIG
    assert c.spectral_to_sRGB(np.ones(2)[::2], m[:1], np.ones(1), 1.0).shape == (3,)
    with pytest.raises(TypeError, match="interval"):
        c.spectral_to_sRGB(np.ones(n), m, d65.values, "5")
    with pytest.raises(TypeError, match="apply_adaptation"):
        c.spectral_to_sRGB(np.ones(n), m, d65.values, 5.0, None)


# ----------------------------------------------------------------- photometry

@pytest.fixture(scope="module")
def lefs():
    """CIE 1924 photopic V(λ) and CIE 1951 scotopic V'(λ), 1 nm over 380-780 nm."""
    vp = colour.colorimetry.SDS_LEFS_PHOTOPIC["CIE 1924 Photopic Standard Observer"]
    vs = colour.colorimetry.SDS_LEFS_SCOTOPIC["CIE 1951 Scotopic Standard Observer"]
    keep = (vp.wavelengths >= 380) & (vp.wavelengths <= 780)
    vp = colour.SpectralDistribution(vp.values[keep], vp.wavelengths[keep])
    assert np.array_equal(vp.wavelengths, vs.wavelengths)
    return vp, vs


def test_efficacy_at_the_peaks(lefs):
    vp, vs = lefs
    eng = c.PhotometryEngine(vp.values, vs.values)
    line = lambda nm: np.where(vp.wavelengths == nm, 1.0, 0.0)
    assert eng.calculate_flux(line(555)) == 683.002
    assert eng.calculate_flux(line(507), "scotopic") == 1700.05
    assert eng.calculate_sp_ratio(line(555), 1.0) == pytest.approx(1700.05 * vs[555] / 683.002)


def test_flux_agrees_with_colour_science(lefs):
    vp, vs = lefs
    wl = vp.wavelengths
    spd = np.sin(np.pi * (wl - 380) / 400) ** 2  # zero at both ends, where trapezoids equal the plain sum
    sd = colour.SpectralDistribution(spd, wl)
    eng = c.PhotometryEngine(vp.values, vs.values)
    assert eng.calculate_flux(spd) == pytest.approx(colour.luminous_flux(sd, vp, K_m=683.002), rel=1e-12)
    assert eng.calculate_flux(spd, "scotopic") == pytest.approx(colour.luminous_flux(sd, vs, K_m=1700.05),
                                                                rel=1e-12)


def test_vision_weights(lefs):
    vp, vs = lefs
    eng = c.PhotometryEngine(vp.values, vs.values, km_p=600.0, km_s=1500.0)
    spd = np.linspace(0.1, 1.0, len(vp.values))
    photopic, scotopic = eng.calculate_flux(spd), eng.calculate_flux(spd, vision="SCOTOPIC")
    assert eng.calculate_flux(spd, "Mesopic", m=1.0) == photopic
    assert eng.calculate_flux(spd, "MESOPIC", m=0.0) == scotopic
    assert eng.calculate_flux(spd, "mesopic", m=2.0) == pytest.approx(2 * photopic - scotopic, rel=1e-12)
    assert eng.calculate_flux(spd, interval=2.0) == pytest.approx(2 * photopic, rel=1e-15)
    assert eng.calculate_flux(spd, "photopic", 0.3) == photopic
    for bad, shown in ((" photopic", " photopic"), ("Photopic\u00e9", "photopic\u00e9"), ("PHOTO", "photo")):
        with pytest.raises(ValueError) as e:
            eng.calculate_flux(np.ones(3)[::-1], bad)  # the vision is checked before the spectrum
        assert str(e.value) == f"unknown vision '{shown}'"


def test_spectrum_length_and_ratio(lefs):
    vp, vs = lefs
    eng = c.PhotometryEngine(vp.values[:10], vs.values[:10])
    spd = np.arange(1.0, 11.0)
    assert eng.calculate_flux(spd) == pytest.approx(683.002 * float(np.dot(spd, vp.values[:10])), rel=1e-14)
    assert c.PhotometryEngine(np.zeros(0), np.zeros(0)).calculate_flux(np.zeros(0)) == 0.0
    assert eng.calculate_sp_ratio(np.zeros(10), 1.0) == 0.0
    assert eng.calculate_sp_ratio(-np.ones(10), 1.0) == 0.0
    ratio = eng.calculate_sp_ratio(spd, 1.0)
    assert ratio == pytest.approx(eng.calculate_flux(spd, "scotopic") / eng.calculate_flux(spd), rel=1e-14)


SPECTRUM_LENGTH = "SPD length mismatch: spd has {} samples but v_photopic and v_scotopic have 10"


@pytest.mark.parametrize("n", [0, 4, 9, 11, 15], ids=["empty", "shorter", "one-short", "one-long", "longer"])
@pytest.mark.parametrize("call", [
    lambda eng, spd: eng.calculate_flux(spd),
    lambda eng, spd: eng.calculate_flux(spd, "scotopic"),
    lambda eng, spd: eng.calculate_flux(spd, "mesopic", 0.5, 5.0),
    lambda eng, spd: eng.calculate_sp_ratio(spd, 1.0),
], ids=["photopic", "scotopic", "mesopic", "sp_ratio"])
def test_spectrum_of_another_length_than_the_curves_is_refused(lefs, call, n):
    """A spectrum sampled on another grid than the curves is refused, never cut to the shorter one."""
    vp, vs = lefs
    eng = c.PhotometryEngine(vp.values[:10], vs.values[:10])
    with pytest.raises(ValueError) as e:
        call(eng, np.ones(n))
    assert str(e.value) == SPECTRUM_LENGTH.format(n)


def test_spectrum_checks_run_in_order(lefs):
    """The vision is checked first, then the layout, then the length."""
    vp, vs = lefs
    eng = c.PhotometryEngine(vp.values[:10], vs.values[:10])
    with pytest.raises(ValueError, match="unknown vision 'x'"):
        eng.calculate_flux(np.ones(22)[::2], "x")
    for call in (lambda s: eng.calculate_flux(s), lambda s: eng.calculate_sp_ratio(s, 1.0)):
        with pytest.raises(ValueError) as e:
            call(np.ones(22)[::2])
        assert str(e.value) == CONTIG


def test_engine_keeps_its_own_curves_and_refuses_bad_ones():
    vp, vs = np.array([0.5, 1.0, 0.5]), np.array([1.0, 0.5, 0.1])
    eng = c.PhotometryEngine(vp, vs)
    before = eng.calculate_flux(np.ones(3))
    vp[:] = 0.0
    assert eng.calculate_flux(np.ones(3)) == before
    with pytest.raises(ValueError) as e:
        c.PhotometryEngine(np.ones(3), np.ones(4))
    assert str(e.value) == ("Photopic and scotopic curve lengths must match: v_photopic has 3 samples, "
                            "v_scotopic has 4")
    with pytest.raises(ValueError) as e:
        c.PhotometryEngine(np.ones(6)[::2], np.ones(3))
    assert str(e.value) == CONTIG
    with pytest.raises(ValueError) as e:
        eng.calculate_sp_ratio(np.ones(6)[::2], 1.0)
    assert str(e.value) == CONTIG
    with pytest.raises(TypeError, match="km_p"):
        c.PhotometryEngine(np.ones(3), np.ones(3), km_p="a")
    with pytest.raises(TypeError, match="vision"):
        eng.calculate_flux(np.ones(3), 1)
    assert c.PhotometryEngine(np.ones(1), np.ones(1), -1.0, float("nan")).calculate_flux(np.ones(1)) == -1.0


def test_set_strict_ieee_does_nothing():
    lab = rows((50, 10, -10))
    before = c.Lab_to_sRGB(lab)
    assert c.set_strict_ieee() is None and c.set_strict_ieee(False) is None
    assert np.array_equal(c.Lab_to_sRGB(lab), before)
    with pytest.raises(TypeError, match="enabled"):
        c.set_strict_ieee(1)
