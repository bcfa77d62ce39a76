"""Register the colorimetry submodule (`orvenna._orvenna._color`)."""

from collections.abc import Sequence

import numpy
import numpy.typing

__all__: list = ['REF_WHITE_D65', 'REF_WHITE_D50', 'sRGB_to_XYZ', 'XYZ_to_sRGB', 'XYZ_to_Lab', 'Lab_to_XYZ', 'sRGB_to_Lab', 'Lab_to_sRGB', 'sRGB_to_LCHab', 'LCHab_to_sRGB', 'sRGB_to_Luv', 'Luv_to_sRGB', 'sRGB_to_xyY', 'xyY_to_sRGB', 'clip_absolute', 'set_strict_ieee', 'XYZ_to_xyY', 'xyY_to_XYZ', 'Lab_to_LCHab', 'LCHab_to_Lab', 'XYZ_to_Luv', 'Luv_to_XYZ', 'XYZ_to_Oklab', 'Oklab_to_XYZ', 'sRGB_to_Oklab', 'Oklab_to_sRGB', 'white_point_uv1960', 'XYZ_to_UVW', 'UVW_to_XYZ', 'XYZ_to_UCS', 'UCS_to_XYZ', 'XYZ_to_UCS_uv', 'Luv_uv_to_xy', 'UCS_uv_to_xy', 'chromatic_adaptation_VonKries', 'calc_transform_matrix', 'delta_E_CIE2000', 'delta_E_CIE1976', 'delta_E_CIE1994', 'delta_E_CMC', 'delta_E_DIN99', 'spectral_to_sRGB', 'parse_cie_tables', 'cie_xyz_triplet', 'PhotometryEngine']

REF_WHITE_D65: numpy.ndarray = ...

REF_WHITE_D50: numpy.ndarray = ...

def sRGB_to_XYZ(rgb: numpy.typing.NDArray[numpy.float64], clip: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch sRGB (gamma-encoded, N×3) to CIE XYZ. `clip` clamps inputs to [0, 1] first (default true).
    """

def XYZ_to_sRGB(xyz: numpy.typing.NDArray[numpy.float64], clip: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch CIE XYZ to sRGB (gamma-encoded). `clip` clamps linear RGB to [0, 1] first (default true).
    """

def XYZ_to_Lab(xyz: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch CIE XYZ to CIELAB. `illuminant` reference white, defaults to D65.
    """

def Lab_to_XYZ(lab: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    Batch CIELAB to CIE XYZ. `illuminant` reference white, defaults to D65.
    """

def sRGB_to_Lab(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline sRGB to CIELAB (D65) via XYZ."""

def Lab_to_sRGB(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline CIELAB (D65) to sRGB via XYZ, clipped."""

def sRGB_to_LCHab(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline sRGB to cylindrical CIELCh (D65): [L, C, h-deg]."""

def LCHab_to_sRGB(lch: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline cylindrical CIELCh (D65) to sRGB, clipped."""

def sRGB_to_Luv(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline sRGB to CIELUV (D65) via XYZ."""

def Luv_to_sRGB(luv: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline CIELUV (D65) to sRGB, clipped."""

def sRGB_to_xyY(srgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline sRGB to xyY chromaticity (D65): [x, y, Y]."""

def xyY_to_sRGB(xyy: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Convenience pipeline xyY chromaticity (D65) to sRGB, clipped."""

def clip_absolute(rgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Clamp every channel of an RGB batch into [0, 1] (gamut clip)."""

def set_strict_ieee(enabled: bool = True) -> None:
    """
    Does nothing: kept for interface compatibility. The arithmetic is strict IEEE 754 in any case
    (no fused multiply-adds, no value-changing optimisations).
    """

def XYZ_to_xyY(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIE XYZ to xyY chromaticity: [x, y, Y]. Black maps to zeros."""

def xyY_to_XYZ(xyy: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """xyY chromaticity back to CIE XYZ."""

def Lab_to_LCHab(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIELAB to cylindrical CIELCh: [L, C, h] with hue in [0, 360) degrees."""

def LCHab_to_Lab(lch: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Cylindrical CIELCh back to CIELAB."""

def XYZ_to_Luv(xyz: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """CIE XYZ to CIELUV. `illuminant` reference white, defaults to D65."""

def Luv_to_XYZ(luv: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """CIELUV back to CIE XYZ. `illuminant` reference white, defaults to D65."""

def XYZ_to_Oklab(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIE XYZ to Oklab (direct cone-response matrices)."""

def Oklab_to_XYZ(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Oklab back to CIE XYZ."""

def sRGB_to_Oklab(rgb: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """sRGB to Oklab via the legacy sRGB matrices."""

def Oklab_to_sRGB(lab: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """Oklab back to sRGB via the legacy sRGB matrices, clipped."""

def white_point_uv1960(illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64]) -> tuple[float, float]:
    """CIE 1960 (u, v) chromaticity of an XYZ illuminant."""

def XYZ_to_UVW(xyz: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE XYZ to CIE 1964 U*V*W*. `illuminant` reference white, defaults to D65.
    """

def UVW_to_XYZ(uvw: numpy.typing.NDArray[numpy.float64], illuminant: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
    """CIE 1964 U*V*W* back to CIE XYZ. `illuminant` defaults to D65."""

def XYZ_to_UCS(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIE XYZ to CIE 1960 UCS."""

def UCS_to_XYZ(ucs: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIE 1960 UCS back to CIE XYZ."""

def XYZ_to_UCS_uv(xyz: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIE XYZ to CIE 1960 (u, v) chromaticity pairs."""

def Luv_uv_to_xy(uvp: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIE 1976 (u', v') chromaticity to xy."""

def UCS_uv_to_xy(uv: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """CIE 1960 (u, v) chromaticity to xy."""

def chromatic_adaptation_VonKries(xyz: numpy.typing.NDArray[numpy.float64], src_white: Sequence[float] | numpy.typing.NDArray[numpy.float64], dst_white: Sequence[float] | numpy.typing.NDArray[numpy.float64], clip_negative: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Bradford chromatic adaptation between white points. Set `clip_negative` to clamp tiny negatives.
    """

def calc_transform_matrix(src_white: Sequence[float] | numpy.typing.NDArray[numpy.float64], dst_white: Sequence[float] | numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    3x3 Bradford adaptation matrix between two white points. Returns (3, 3).

    Row-vector convention: adapted rows are `xyz @ M` for an (N, 3) array of XYZ rows. M is the
    transpose of the textbook (column-convention) Bradford matrix, and the engine applies it this
    way throughout. Applying it the textbook way (`M @ column`) raises nothing but gives a
    plausible, wrong colour.
    """

def delta_E_CIE2000(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], k_L: float = 1.0, k_C: float = 1.0, k_H: float = 1.0, textiles: bool = False) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIEDE2000 colour difference with k_L/k_C/k_H weights (or `textiles` preset). Broadcasts 1-vs-N.
    """

def delta_E_CIE1976(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1976 colour difference (Euclidean distance in CIELAB). Broadcasts 1-vs-N.
    """

def delta_E_CIE1994(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], textiles: bool = False) -> numpy.typing.NDArray[numpy.float64]:
    """
    CIE 1994 colour difference (lab1 is the reference). `textiles` selects the textile weights. Broadcasts 1-vs-N.
    """

def delta_E_CMC(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], pl: float = 2.0, pc: float = 1.0) -> numpy.typing.NDArray[numpy.float64]:
    """
    CMC(l:c) colour difference with lightness/chroma weights `pl`/`pc` (acceptability 2.0/1.0). Broadcasts 1-vs-N.
    """

def delta_E_DIN99(lab1: numpy.typing.NDArray[numpy.float64], lab2: numpy.typing.NDArray[numpy.float64], textiles: bool = False) -> numpy.typing.NDArray[numpy.float64]:
    """
    DIN99 colour difference. `textiles` selects the textile weights. Broadcasts 1-vs-N.
    """

def spectral_to_sRGB(spd: numpy.typing.NDArray[numpy.float64], cmfs: numpy.typing.NDArray[numpy.float64], illum: numpy.typing.NDArray[numpy.float64], interval: float, apply_adaptation: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Integrate an SPD against CMFs and an illuminant to sRGB in [0, 1]; optionally Bradford-adapt to D65.
    """

def parse_cie_tables(text: str) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
    """
    Parse a CIE table document into a dict of float64 arrays keyed by column name. This is the
    single reader of the format.
    """

def cie_xyz_triplet(text: str) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]:
    """
    Return the `(wavelengths, x, y, z)` triplet of a colour-matching-function or chromaticity
    file. Files that hold no single triplet are refused, naming their columns.
    """

class PhotometryEngine:
    """
    PhotometryEngine(v_photopic, v_scotopic, km_p=683.002, km_s=1700.05)

    Photometry engine holding V-lambda and V-prime curves plus efficacy constants.

    Construct it with the photopic and scotopic luminous-efficiency vectors (and optional
    `km_p`/`km_s` efficacies in lm/W), then integrate spectra to luminous flux.
    """

    def __init__(self, v_photopic: numpy.typing.NDArray[numpy.float64], v_scotopic: numpy.typing.NDArray[numpy.float64], km_p: float = 683.002, km_s: float = 1700.05) -> None: ...

    def calculate_flux(self, spd: numpy.typing.NDArray[numpy.float64], vision: str = "photopic", m: float = 1.0, interval: float = 1.0) -> float:
        """
        Luminous flux of an SPD. `vision` is one of "photopic", "scotopic", "mesopic"; `m` is the
        mesopic adaptation factor (1 = photopic, 0 = scotopic).
        """

    def calculate_sp_ratio(self, spd: numpy.typing.NDArray[numpy.float64], interval: float) -> float:
        """
        Scotopic-to-photopic flux ratio of an SPD (0.0 when photopic flux vanishes).
        """
