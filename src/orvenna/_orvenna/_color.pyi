"""Register the colorimetry submodule (`orvenna._orvenna._color`)."""

from collections.abc import Sequence

import numpy
import numpy.typing

__all__: list[str] = ['REF_WHITE_D65', 'REF_WHITE_D50', 'sRGB_to_XYZ', 'XYZ_to_sRGB', 'XYZ_to_Lab', 'Lab_to_XYZ', 'sRGB_to_Lab', 'Lab_to_sRGB', 'sRGB_to_LCHab', 'LCHab_to_sRGB', 'sRGB_to_Luv', 'Luv_to_sRGB', 'sRGB_to_xyY', 'xyY_to_sRGB', 'clip_absolute', 'set_strict_ieee', 'XYZ_to_xyY', 'xyY_to_XYZ', 'Lab_to_LCHab', 'LCHab_to_Lab', 'XYZ_to_Luv', 'Luv_to_XYZ', 'XYZ_to_Oklab', 'Oklab_to_XYZ', 'sRGB_to_Oklab', 'Oklab_to_sRGB', 'white_point_uv1960', 'XYZ_to_UVW', 'UVW_to_XYZ', 'XYZ_to_UCS', 'UCS_to_XYZ', 'XYZ_to_UCS_uv', 'Luv_uv_to_xy', 'UCS_uv_to_xy', 'chromatic_adaptation_VonKries', 'calc_transform_matrix', 'delta_E_CIE2000', 'delta_E_CIE1976', 'delta_E_CIE1994', 'delta_E_CMC', 'delta_E_DIN99', 'spectral_to_sRGB', 'parse_cie_tables', 'cie_xyz_triplet', 'PhotometryEngine']

REF_WHITE_D65: numpy.ndarray = ...

REF_WHITE_D50: numpy.ndarray = ...

def sRGB_to_XYZ(rgb: numpy.typing.NDArray[numpy.float64], clip: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch sRGB (gamma-encoded, N×3) to CIE XYZ. `clip` clamps inputs to [0, 1] first (default true).

    Parameters
    ----------
    rgb : numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows (R, G, B), nominally in [0, 1].
    clip : bool
        Clamp each channel to [0, 1] before decoding (default True). Without it, negative
        values decode through the linear segment.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (D65 white, Y = 1), by the IEC 61966-2-1 matrix.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `rgb` is not a 2-D float64 NumPy array, or `clip` is not a bool.
    ValueError
        `rgb` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def XYZ_to_sRGB(xyz: numpy.typing.NDArray[numpy.float64], clip: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch CIE XYZ to sRGB (gamma-encoded). `clip` clamps linear RGB to [0, 1] first (default true).

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
    clip : bool
        Clamp linear RGB to [0, 1] before encoding (default True). Without it, values out of
        gamut are encoded as they are (negative ones through the linear segment).

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows (R, G, B), nominally in [0, 1].
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array, or `clip` is not a bool.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def XYZ_to_Lab(xyz: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch CIE XYZ to CIELAB. `illuminant` reference white, defaults to D65.

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
    illuminant : sequence of 3 numbers or float64 array, or None
        Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).
        None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931
        2-degree observer.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIELAB rows (L*, a*, b*); L* runs from 0 to 100 for Y from 0 to the white's Y.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array, or `illuminant` is not a sequence of numbers.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)); or `illuminant` does not hold exactly 3 numbers.
    """

def Lab_to_XYZ(lab: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch CIELAB to CIE XYZ. `illuminant` reference white, defaults to D65.

    Parameters
    ----------
    lab : numpy.ndarray of float64, shape (N, 3)
        CIELAB rows (L*, a*, b*); L* runs from 0 to 100 for Y from 0 to the white's Y.
    illuminant : sequence of 3 numbers or float64 array, or None
        Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).
        None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931
        2-degree observer.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `lab` is not a 2-D float64 NumPy array, or `illuminant` is not a sequence of numbers.
    ValueError
        `lab` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)); or `illuminant` does not hold exactly 3 numbers.
    """

def sRGB_to_Lab(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline sRGB to CIELAB (D65) via XYZ.

    Parameters
    ----------
    srgb : numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows (R, G, B); each channel is clamped to [0, 1] first.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIELAB rows (L*, a*, b*) relative to D65.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `srgb` is not a 2-D float64 NumPy array.
    ValueError
        `srgb` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def Lab_to_sRGB(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline CIELAB (D65) to sRGB via XYZ, clipped.

    Parameters
    ----------
    lab : numpy.ndarray of float64, shape (N, 3)
        CIELAB rows (L*, a*, b*) relative to D65.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows, linear RGB clamped to [0, 1] before encoding.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `lab` is not a 2-D float64 NumPy array.
    ValueError
        `lab` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def sRGB_to_LCHab(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline sRGB to cylindrical CIELCh (D65): [L, C, h-deg].

    Parameters
    ----------
    srgb : numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows (R, G, B); each channel is clamped to [0, 1] first.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIELCh rows (L*, C*, h) relative to D65, hue in degrees in [0, 360).
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `srgb` is not a 2-D float64 NumPy array.
    ValueError
        `srgb` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def LCHab_to_sRGB(lch: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline cylindrical CIELCh (D65) to sRGB, clipped.

    Parameters
    ----------
    lch : numpy.ndarray of float64, shape (N, 3)
        CIELCh rows (L*, C*, h) relative to D65, hue in degrees (any value).

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows, linear RGB clamped to [0, 1] before encoding.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `lch` is not a 2-D float64 NumPy array.
    ValueError
        `lch` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def sRGB_to_Luv(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline sRGB to CIELUV (D65) via XYZ.

    Parameters
    ----------
    srgb : numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows (R, G, B); each channel is clamped to [0, 1] first.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIELUV rows (L*, u*, v*) relative to D65.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `srgb` is not a 2-D float64 NumPy array.
    ValueError
        `srgb` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def Luv_to_sRGB(luv: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline CIELUV (D65) to sRGB, clipped.

    Parameters
    ----------
    luv : numpy.ndarray of float64, shape (N, 3)
        CIELUV rows (L*, u*, v*) relative to D65.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows, linear RGB clamped to [0, 1] before encoding.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `luv` is not a 2-D float64 NumPy array.
    ValueError
        `luv` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def sRGB_to_xyY(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline sRGB to xyY chromaticity (D65): [x, y, Y].

    Parameters
    ----------
    srgb : numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows (R, G, B); each channel is clamped to [0, 1] first.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Chromaticity rows (x, y, Y), Y = 1 for sRGB white; black gives (0, 0, 0).
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `srgb` is not a 2-D float64 NumPy array.
    ValueError
        `srgb` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def xyY_to_sRGB(xyy: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Convenience pipeline xyY chromaticity (D65) to sRGB, clipped.

    Parameters
    ----------
    xyy : numpy.ndarray of float64, shape (N, 3)
        Chromaticity rows (x, y, Y), Y = 1 for a perfect white.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows, linear RGB clamped to [0, 1] before encoding.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyy` is not a 2-D float64 NumPy array.
    ValueError
        `xyy` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def clip_absolute(rgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Clamp every channel of an RGB batch into [0, 1] (gamut clip).

    Parameters
    ----------
    rgb : numpy.ndarray of float64, shape (N, 3)
        RGB rows, any scale.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        The rows with values below 0 set to 0 and above 1 set to 1; NaN stays NaN.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `rgb` is not a 2-D float64 NumPy array.
    ValueError
        `rgb` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def set_strict_ieee(enabled: bool = True) -> None:
    """
    Does nothing: kept for interface compatibility. The arithmetic is strict IEEE 754 in any case
    (no fused multiply-adds, no value-changing optimisations).

    Parameters
    ----------
    enabled : bool
        Accepted and ignored (default True).

    Raises
    ------
    TypeError
        `enabled` is not a bool.
    """

def XYZ_to_xyY(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE XYZ to xyY chromaticity: [x, y, Y]. Black maps to zeros.

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Chromaticity rows (x, y, Y); (0, 0, 0) when X + Y + Z <= 1e-12, the Y column included.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def xyY_to_XYZ(xyy: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    xyY chromaticity back to CIE XYZ.

    Parameters
    ----------
    xyy : numpy.ndarray of float64, shape (N, 3)
        Chromaticity rows (x, y, Y).

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows; (0, 0, 0) when y <= 1e-12.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyy` is not a 2-D float64 NumPy array.
    ValueError
        `xyy` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def Lab_to_LCHab(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIELAB to cylindrical CIELCh: [L, C, h] with hue in [0, 360) degrees.

    Parameters
    ----------
    lab : numpy.ndarray of float64, shape (N, 3)
        CIELAB rows (L*, a*, b*); L* runs from 0 to 100 for Y from 0 to the white's Y.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIELCh rows (L*, C*, h): C* = hypot(a*, b*), h in degrees in [0, 360).
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `lab` is not a 2-D float64 NumPy array.
    ValueError
        `lab` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def LCHab_to_Lab(lch: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Cylindrical CIELCh back to CIELAB.

    Parameters
    ----------
    lch : numpy.ndarray of float64, shape (N, 3)
        CIELCh rows (L*, C*, h) with the hue h in degrees.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIELAB rows (L*, a*, b*); L* runs from 0 to 100 for Y from 0 to the white's Y.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `lch` is not a 2-D float64 NumPy array.
    ValueError
        `lch` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def XYZ_to_Luv(xyz: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE XYZ to CIELUV. `illuminant` reference white, defaults to D65.

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
    illuminant : sequence of 3 numbers or float64 array, or None
        Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).
        None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931
        2-degree observer.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIELUV rows (L*, u*, v*).
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array, or `illuminant` is not a sequence of numbers.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)); or `illuminant` does not hold exactly 3 numbers.
    """

def Luv_to_XYZ(luv: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIELUV back to CIE XYZ. `illuminant` reference white, defaults to D65.

    Parameters
    ----------
    luv : numpy.ndarray of float64, shape (N, 3)
        CIELUV rows (L*, u*, v*).
    illuminant : sequence of 3 numbers or float64 array, or None
        Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).
        None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931
        2-degree observer.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `luv` is not a 2-D float64 NumPy array, or `illuminant` is not a sequence of numbers.
    ValueError
        `luv` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)); or `illuminant` does not hold exactly 3 numbers.
    """

def XYZ_to_Oklab(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE XYZ to Oklab (direct cone-response matrices).

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Oklab rows (L, a, b); L is near 1 for the D65 white.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def Oklab_to_XYZ(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Oklab back to CIE XYZ.

    Parameters
    ----------
    lab : numpy.ndarray of float64, shape (N, 3)
        Oklab rows (L, a, b); L is near 1 for the D65 white.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `lab` is not a 2-D float64 NumPy array.
    ValueError
        `lab` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def sRGB_to_Oklab(rgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    sRGB to Oklab via the legacy sRGB matrices.

    Parameters
    ----------
    rgb : numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows (R, G, B); each channel is clamped to [0, 1] first.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Oklab rows (L, a, b), from linear sRGB straight to cone responses (not through XYZ, so
        slightly different from XYZ_to_Oklab of the same colour).
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `rgb` is not a 2-D float64 NumPy array.
    ValueError
        `rgb` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def Oklab_to_sRGB(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Oklab back to sRGB via the legacy sRGB matrices, clipped.

    Parameters
    ----------
    lab : numpy.ndarray of float64, shape (N, 3)
        Oklab rows (L, a, b); L is near 1 for the D65 white.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        Gamma-encoded sRGB rows, linear RGB clamped to [0, 1] before encoding.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `lab` is not a 2-D float64 NumPy array.
    ValueError
        `lab` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def white_point_uv1960(illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64]) -> tuple[float, float]:
    """
    CIE 1960 (u, v) chromaticity of an XYZ illuminant.

    Parameters
    ----------
    illuminant : sequence of 3 numbers or float64 array
        The white (X, Y, Z); required, None is refused.

    Returns
    -------
    tuple of 2 floats
        (u, v) = (4X/d, 6Y/d) with d = X + 15Y + 3Z; (0.0, 0.0) when d <= 1e-12.

    Raises
    ------
    TypeError
        `illuminant` is not a sequence of numbers (None included).
    ValueError
        `illuminant` does not hold exactly 3 numbers.
    """

def XYZ_to_UVW(xyz: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE XYZ to CIE 1964 U*V*W*. `illuminant` reference white, defaults to D65.

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
    illuminant : sequence of 3 numbers or float64 array, or None
        Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).
        None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931
        2-degree observer.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE 1964 rows (U*, V*, W*); W* refers to the luminance on a 0 to 100 scale (100 Y).
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array, or `illuminant` is not a sequence of numbers.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)); or `illuminant` does not hold exactly 3 numbers.
    """

def UVW_to_XYZ(uvw: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1964 U*V*W* back to CIE XYZ. `illuminant` defaults to D65.

    Parameters
    ----------
    uvw : numpy.ndarray of float64, shape (N, 3)
        CIE 1964 rows (U*, V*, W*); W* refers to the luminance on a 0 to 100 scale (100 Y).
    illuminant : sequence of 3 numbers or float64 array, or None
        Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).
        None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931
        2-degree observer.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `uvw` is not a 2-D float64 NumPy array, or `illuminant` is not a sequence of numbers.
    ValueError
        `uvw` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)); or `illuminant` does not hold exactly 3 numbers.
    """

def XYZ_to_UCS(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE XYZ to CIE 1960 UCS.

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE 1960 UCS rows (U, V, W).
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def UCS_to_XYZ(ucs: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1960 UCS back to CIE XYZ.

    Parameters
    ----------
    ucs : numpy.ndarray of float64, shape (N, 3)
        CIE 1960 UCS rows (U, V, W).

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `ucs` is not a 2-D float64 NumPy array.
    ValueError
        `ucs` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def XYZ_to_UCS_uv(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE XYZ to CIE 1960 (u, v) chromaticity pairs.

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.

    Returns
    -------
    numpy.ndarray of float64, shape (N, 2)
        CIE 1960 chromaticity pairs (u, v); (0, 0) when X + 15Y + 3Z <= 1e-12.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 NumPy array.
    ValueError
        `xyz` does not have 3 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def Luv_uv_to_xy(uvp: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1976 (u', v') chromaticity to xy.

    Parameters
    ----------
    uvp : numpy.ndarray of float64, shape (N, 2)
        CIE 1976 chromaticity pairs (u', v').

    Returns
    -------
    numpy.ndarray of float64, shape (N, 2)
        Chromaticity pairs (x, y); (0, 0) where |6u' - 16v' + 12| < 1e-12.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `uvp` is not a 2-D float64 NumPy array.
    ValueError
        `uvp` does not have 2 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def UCS_uv_to_xy(uv: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1960 (u, v) chromaticity to xy.

    Parameters
    ----------
    uv : numpy.ndarray of float64, shape (N, 2)
        CIE 1960 chromaticity pairs (u, v).

    Returns
    -------
    numpy.ndarray of float64, shape (N, 2)
        Chromaticity pairs (x, y); (0, 0) where |2u - 8v + 4| < 1e-12.
        A new C-ordered array, one row per input row.

    Raises
    ------
    TypeError
        `uv` is not a 2-D float64 NumPy array.
    ValueError
        `uv` does not have 2 columns, or is not row-major without gaps (a view is never copied:
        pass numpy.ascontiguousarray(...)).
    """

def chromatic_adaptation_VonKries(xyz: numpy.typing.NDArray[numpy.float64], src_white: Sequence[float] | numpy.typing.NDArray[numpy.float64], dst_white: Sequence[float] | numpy.typing.NDArray[numpy.float64], clip_negative: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Bradford chromatic adaptation between white points. Set `clip_negative` to clamp tiny negatives.

    Parameters
    ----------
    xyz : numpy.ndarray of float64, shape (N, 3)
        CIE XYZ rows seen under `src_white`.
    src_white, dst_white : sequence of 3 numbers or float64 array
        Source and destination whites (X, Y, Z) on the scale of the data; required, None is
        refused. Whites that agree (each component within 1e-5 of the destination's, relative,
        plus 1e-8) leave the rows unadapted.
    clip_negative : bool
        Replace values below -1e-6 by 0 (default True).

    Returns
    -------
    numpy.ndarray of float64, shape (N, 3)
        The adapted XYZ rows, a new C-ordered array.

    Raises
    ------
    TypeError
        `xyz` is not a 2-D float64 array, a white is not a sequence of numbers, or
        `clip_negative` is not a bool.
    ValueError
        `xyz` without 3 columns or not row-major without gaps, or a white of another length than 3.
    """

def calc_transform_matrix(src_white: Sequence[float] | numpy.typing.NDArray[numpy.float64], dst_white: Sequence[float] | numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    3x3 Bradford adaptation matrix between two white points. Returns (3, 3).

    Row-vector convention: adapted rows are `xyz @ M` for an (N, 3) array of XYZ rows. M is the
    transpose of the textbook (column-convention) Bradford matrix, and the engine applies it this
    way throughout. Applying it the textbook way (`M @ column`) raises nothing but gives a
    plausible, wrong colour.

    Parameters
    ----------
    src_white, dst_white : sequence of 3 numbers or float64 array
        Source and destination whites (X, Y, Z); required, None is refused.

    Returns
    -------
    numpy.ndarray of float64, shape (3, 3)
        M, a new C-ordered array.

    Raises
    ------
    TypeError
        A white that is not a sequence of numbers.
    ValueError
        A white of another length than 3.
    """

def delta_E_CIE2000(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], k_L: float = 1.0, k_C: float = 1.0, k_H: float = 1.0, textiles: bool = False) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIEDE2000 colour difference with k_L/k_C/k_H weights (or `textiles` preset). Broadcasts 1-vs-N.

    Parameters
    ----------
    lab1 : numpy.ndarray of float64, shape (N1, 3)
        Reference CIELAB rows (L*, a*, b*).
    lab2 : numpy.ndarray of float64, shape (N2, 3)
        Sample CIELAB rows. The rows pair up one by one (N1 == N2), or one row against every row
        of the other array (N1 == 1 or N2 == 1).
    k_L, k_C, k_H : float
        Parametric weights of the lightness, chroma and hue differences (default 1.0 each).
    textiles : bool
        Use (k_L, k_C, k_H) = (2, 1, 1) instead of the values given (default False).

    Returns
    -------
    numpy.ndarray of float64, shape (M,)
        One colour difference per pair, in pair order: M = N1 = N2, or the other array's count
        when one array has a single row (so 0 when either array is empty).

    Raises
    ------
    TypeError
        An array that is not a 2-D float64 NumPy array, a weight that float() does not accept, or
        a flag that is not a bool.
    ValueError
        An array without 3 columns or not row-major without gaps, or row counts that do not pair
        ("shapes N1 and N2 are not broadcastable").
    """

def delta_E_CIE1976(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1976 colour difference (Euclidean distance in CIELAB). Broadcasts 1-vs-N.

    Parameters
    ----------
    lab1 : numpy.ndarray of float64, shape (N1, 3)
        Reference CIELAB rows (L*, a*, b*).
    lab2 : numpy.ndarray of float64, shape (N2, 3)
        Sample CIELAB rows. The rows pair up one by one (N1 == N2), or one row against every row
        of the other array (N1 == 1 or N2 == 1).

    Returns
    -------
    numpy.ndarray of float64, shape (M,)
        One colour difference per pair, in pair order: M = N1 = N2, or the other array's count
        when one array has a single row (so 0 when either array is empty).

    Raises
    ------
    TypeError
        An array that is not a 2-D float64 NumPy array, a weight that float() does not accept, or
        a flag that is not a bool.
    ValueError
        An array without 3 columns or not row-major without gaps, or row counts that do not pair
        ("shapes N1 and N2 are not broadcastable").
    """

def delta_E_CIE1994(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], textiles: bool = False) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1994 colour difference (lab1 is the reference). `textiles` selects the textile weights. Broadcasts 1-vs-N.

    Parameters
    ----------
    lab1 : numpy.ndarray of float64, shape (N1, 3)
        Reference CIELAB rows (L*, a*, b*).
    lab2 : numpy.ndarray of float64, shape (N2, 3)
        Sample CIELAB rows. The rows pair up one by one (N1 == N2), or one row against every row
        of the other array (N1 == 1 or N2 == 1).
    textiles : bool
        Use (kL, K1, K2) = (2, 0.048, 0.014) instead of (1, 0.045, 0.015) (default False).

    Returns
    -------
    numpy.ndarray of float64, shape (M,)
        One colour difference per pair, in pair order: M = N1 = N2, or the other array's count
        when one array has a single row (so 0 when either array is empty).

    Raises
    ------
    TypeError
        An array that is not a 2-D float64 NumPy array, a weight that float() does not accept, or
        a flag that is not a bool.
    ValueError
        An array without 3 columns or not row-major without gaps, or row counts that do not pair
        ("shapes N1 and N2 are not broadcastable").
    """

def delta_E_CMC(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], pl: float = 2.0, pc: float = 1.0) -> numpy.typing.NDArray[numpy.float64]:
    """
    CMC(l:c) colour difference with lightness/chroma weights `pl`/`pc` (acceptability 2.0/1.0). Broadcasts 1-vs-N.

    Parameters
    ----------
    lab1 : numpy.ndarray of float64, shape (N1, 3)
        Reference CIELAB rows (L*, a*, b*).
    lab2 : numpy.ndarray of float64, shape (N2, 3)
        Sample CIELAB rows. The rows pair up one by one (N1 == N2), or one row against every row
        of the other array (N1 == 1 or N2 == 1).
    pl, pc : float
        The lightness weight l and the chroma weight c (defaults 2.0 and 1.0, the
        acceptability setting; 1.0 and 1.0 for perceptibility).

    Returns
    -------
    numpy.ndarray of float64, shape (M,)
        One colour difference per pair, in pair order: M = N1 = N2, or the other array's count
        when one array has a single row (so 0 when either array is empty).

    Raises
    ------
    TypeError
        An array that is not a 2-D float64 NumPy array, a weight that float() does not accept, or
        a flag that is not a bool.
    ValueError
        An array without 3 columns or not row-major without gaps, or row counts that do not pair
        ("shapes N1 and N2 are not broadcastable").
    """

def delta_E_DIN99(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], textiles: bool = False) -> numpy.typing.NDArray[numpy.float64]:
    """
    DIN99 colour difference. `textiles` selects the textile weights. Broadcasts 1-vs-N.

    Parameters
    ----------
    lab1 : numpy.ndarray of float64, shape (N1, 3)
        Reference CIELAB rows (L*, a*, b*).
    lab2 : numpy.ndarray of float64, shape (N2, 3)
        Sample CIELAB rows. The rows pair up one by one (N1 == N2), or one row against every row
        of the other array (N1 == 1 or N2 == 1).
    textiles : bool
        Use (kE, kCH) = (2, 0.5) instead of (1, 1) (default False).

    Returns
    -------
    numpy.ndarray of float64, shape (M,)
        One colour difference per pair, in pair order: M = N1 = N2, or the other array's count
        when one array has a single row (so 0 when either array is empty).

    Raises
    ------
    TypeError
        An array that is not a 2-D float64 NumPy array, a weight that float() does not accept, or
        a flag that is not a bool.
    ValueError
        An array without 3 columns or not row-major without gaps, or row counts that do not pair
        ("shapes N1 and N2 are not broadcastable").
    """

def spectral_to_sRGB(spd: numpy.typing.NDArray[numpy.float64], cmfs: numpy.typing.NDArray[numpy.float64], illum: numpy.typing.NDArray[numpy.float64], interval: float, apply_adaptation: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Integrate an SPD against CMFs and an illuminant to sRGB in [0, 1]; optionally Bradford-adapt to D65.

    All spectra are sampled on one wavelength grid that the caller keeps. The tristimulus values
    are normalised by the illuminant's Y (unless it is 0), so that a spectrum of ones has Y = 1.

    Parameters
    ----------
    spd : numpy.ndarray of float64, shape (n,)
        Reflectance or transmittance factor per sample, contiguous.
    cmfs : numpy.ndarray of float64, shape (n, 3)
        Colour-matching functions, one row (x-bar, y-bar, z-bar) per sample.
    illum : numpy.ndarray of float64, shape (n,)
        Illuminant spectral power per sample, contiguous.
    interval : float
        Sample spacing of the grid (nm for curves sampled in nm); it cancels out whenever the
        normalisation applies.
    apply_adaptation : bool
        Adapt from the illuminant's white to D65 by Bradford before the sRGB matrix (default True).

    Returns
    -------
    numpy.ndarray of float64, shape (3,)
        Gamma-encoded (R, G, B), each clamped to [0, 1] before encoding.

    Raises
    ------
    TypeError
        An array of another dtype or number of dimensions, `interval` not a number, or
        `apply_adaptation` not a bool.
    ValueError
        `spd` or `illum` not contiguous, `cmfs` without 3 columns or not row-major without gaps,
        or lengths that differ ("SPD length mismatch: ...", "Illuminant length mismatch: ...").
    """

def parse_cie_tables(text: str) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """
    Parse a CIE table document into a dict of float64 arrays keyed by column name. This is the
    single reader of the format.

    Parameters
    ----------
    text : str
        The whole JSON document; its "data" object maps each column name to a column with a
        "values" array of finite numbers, all columns of one length.

    Returns
    -------
    dict[str, numpy.ndarray of float64]
        Column name -> new 1-D array of that column's values, in the table's column order
        (typically "lambda" in nm and the curves sampled on it).

    Raises
    ------
    TypeError
        `text` is not a str.
    ValueError
        The document is not valid JSON, has no or an empty "data" mapping, or a column without
        values, with a value that is not a finite number, or of another length (messages begin
        "CIE table: ").
    """

def cie_xyz_triplet(text: str) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]:
    """
    Return the `(wavelengths, x, y, z)` triplet of a colour-matching-function or chromaticity
    file. Files that hold no single triplet are refused, naming their columns.

    Parameters
    ----------
    text : str
        The whole CIE table document, read as parse_cie_tables reads it.

    Returns
    -------
    tuple of 4 numpy.ndarray of float64, each of shape (n,)
        The "lambda" column (wavelengths in nm) and the x, y and z columns.

    Raises
    ------
    TypeError
        `text` is not a str.
    ValueError
        Any failure of parse_cie_tables; no "lambda" column; no XYZ triplet, or more than one
        (the message lists the columns).
    """

class PhotometryEngine:
    """
    PhotometryEngine(v_photopic, v_scotopic, km_p=683.002, km_s=1700.05)

    Photometry engine holding V-lambda and V-prime curves plus efficacy constants.

    Construct it with the photopic and scotopic luminous-efficiency vectors (and optional
    `km_p`/`km_s` efficacies in lm/W), then integrate spectra to luminous flux.

    Parameters
    ----------
    v_photopic : numpy.ndarray of float64, shape (n,)
        Photopic luminous efficiency V(lambda), contiguous; copied.
    v_scotopic : numpy.ndarray of float64, shape (n,)
        Scotopic luminous efficiency V'(lambda) on the same grid, contiguous; copied.
    km_p, km_s : float
        Maximum photopic and scotopic luminous efficacies in lm/W (defaults 683.002 and 1700.05).

    Raises
    ------
    TypeError
        A curve that is not a 1-D float64 array, or an efficacy that float() does not accept.
    ValueError
        A curve that is not contiguous, or curves of different lengths.
    """

    def __init__(self, v_photopic: numpy.typing.NDArray[numpy.float64], v_scotopic: numpy.typing.NDArray[numpy.float64], km_p: float = 683.002, km_s: float = 1700.05) -> None:
        """
        Copy the two curves and store the efficacies (see the class documentation).
        """

    def calculate_flux(self, spd: numpy.typing.NDArray[numpy.float64], vision: str = "photopic", m: float = 1.0, interval: float = 1.0) -> float:
        """
        Luminous flux of an SPD. `vision` is one of "photopic", "scotopic", "mesopic"; `m` is the
        mesopic adaptation factor (1 = photopic, 0 = scotopic).

        The flux is interval * sum(spd * (a V + b V')) over the samples of the curves' grid, with
        (a, b) = (km_p, 0), (0, km_s) or (m km_p, (1 - m) km_s).

        Parameters
        ----------
        spd : numpy.ndarray of float64, shape (n,)
            Spectral power per sample on the curves' grid (W/nm for a flux in lm), contiguous, of
            the curves' length.
        vision : str
            "photopic" (default), "scotopic" or "mesopic"; ASCII letters in any case.
        m : float
            Mesopic adaptation factor, used by "mesopic" only and not range-checked (default 1.0).
        interval : float
            Sample spacing (nm for curves sampled in nm; default 1.0).

        Returns
        -------
        float
            The luminous flux (lm for an SPD in W/nm and an interval in nm).

        Raises
        ------
        TypeError
            `spd` not a 1-D float64 array, `vision` not a str, or a number float() does not accept.
        ValueError
            An unknown vision ("unknown vision '...'"), `spd` not contiguous, or `spd` of another
            length than the curves ("SPD length mismatch: ...").
        """

    def calculate_sp_ratio(self, spd: numpy.typing.NDArray[numpy.float64], interval: float) -> float:
        """
        Scotopic-to-photopic flux ratio of an SPD (0.0 when photopic flux vanishes).

        Parameters
        ----------
        spd : numpy.ndarray of float64, shape (n,)
            Spectral power per sample on the curves' grid, contiguous, of the curves' length.
        interval : float
            Sample spacing (nm for curves sampled in nm).

        Returns
        -------
        float
            Scotopic flux / photopic flux; 0.0 when the photopic flux is below 1e-12 (negative
            included).

        Raises
        ------
        TypeError
            `spd` not a 1-D float64 array, or `interval` not a number.
        ValueError
            `spd` not contiguous, or of another length than the curves ("SPD length mismatch: ...").
        """
