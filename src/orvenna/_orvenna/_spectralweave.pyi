"""
Register the spectral-weaving submodule (`orvenna._orvenna._spectralweave`).
"""

from typing import Any

import numpy
import numpy.typing

__all__: list = ['SpectralDataFrame', 'OpticalCollection', 'OpticalWeaver', 'TargetWeaver', 'calculate_merit']

class SpectralDataFrame:
    """
    One wavelength grid plus the curves sampled on it (see core `SpectralDataFrame`).
    """

    @property
    def uid(self) -> int:
        """Process-unique frame id."""

    @property
    def wavelength(self) -> numpy.typing.NDArray[numpy.float64]:
        """A copy of the wavelength grid (nm)."""

    @property
    def wl_bounds(self) -> tuple[float, float]:
        """`(min, max)` grid endpoints."""

    def keys(self) -> list[tuple[float, str, str]]:
        """All stored keys as `(angle, type, polarisation)` triples."""

    def set_data(self, key: tuple[float, str, str], value: numpy.typing.NDArray[numpy.float64], wavelength: numpy.typing.NDArray[numpy.float64] | None) -> bool:
        """Ingest one curve under `key`; returns whether the key is new."""

    def remove(self, key: tuple[float, str, str]) -> None: ...

    def __getitem__(self, key: tuple[float, str, str]) -> numpy.typing.NDArray[numpy.float64]: ...

    def __contains__(self, key: tuple[float, str, str]) -> bool: ...

    def __len__(self) -> int: ...

    def __repr__(self) -> str: ...

class OpticalCollection:
    """A set of frames indexed by grid, with display-unit settings."""

    def __init__(self) -> None: ...

    def keys(self) -> list[tuple[float, str, str]]:
        """All stored keys as `(angle, type, polarisation)` triples."""

    def frame(self, index: int) -> SpectralDataFrame:
        """Frame by insertion index; raises on out-of-range."""

    @property
    def frames(self) -> list[SpectralDataFrame]:
        """Snapshot list of all frames."""

    @property
    def frame_count(self) -> int:
        """Number of frames (distinct grids) held."""

    def __len__(self) -> int: ...

    def __contains__(self, key: tuple[float, str, str]) -> bool: ...

    def get_converted(self, key: tuple[float, str, str]) -> tuple[list[numpy.typing.NDArray[numpy.float64]], list[numpy.typing.NDArray[numpy.float64]]]: ...

    def frames_for_key(self, key: tuple[float, str, str]) -> list[SpectralDataFrame]:
        """Frames holding fragments of `key`; raises KeyError when unknown."""

    def set_data(self, key: tuple[float, str, str], value: numpy.typing.NDArray[numpy.float64], wavelength: numpy.typing.NDArray[numpy.float64], input_spectral: str | None = None, input_intensity: str | None = None) -> None: ...

    @property
    def display_spectral(self) -> str:
        """Wavelength display unit; its label is "NM"."""

    @display_spectral.setter
    def display_spectral(self, arg: str, /) -> None: ...

    @property
    def display_intensity(self) -> str:
        """Data display unit; its label is "RAW"."""

    @display_intensity.setter
    def display_intensity(self, arg: str, /) -> None: ...

class OpticalWeaver:
    """
    Top-level weaving store: ingest curves, re-assemble continuous spectra.
    """

    def __init__(self, cache_size: int = 128) -> None: ...

    def keys(self) -> list[tuple[float, str, str]]:
        """All stored keys as `(angle, type, polarisation)` triples."""

    def frame(self, index: int) -> SpectralDataFrame:
        """Frame by insertion index; raises on out-of-range."""

    @property
    def frames(self) -> list[SpectralDataFrame]:
        """Snapshot list of all frames."""

    @property
    def frame_count(self) -> int:
        """Number of frames (distinct grids) held."""

    def __len__(self) -> int: ...

    def __contains__(self, key: tuple[float, str, str]) -> bool: ...

    def get_converted(self, key: tuple[float, str, str]) -> tuple[list[numpy.typing.NDArray[numpy.float64]], list[numpy.typing.NDArray[numpy.float64]]]: ...

    def frames_for_key(self, key: tuple[float, str, str]) -> list[SpectralDataFrame]:
        """Frames holding fragments of `key`; raises KeyError when unknown."""

    def set_data(self, key: tuple[float, str, str], value: numpy.typing.NDArray[numpy.float64], wavelength: numpy.typing.NDArray[numpy.float64], input_spectral: str | None = None, input_intensity: str | None = None) -> None: ...

    @property
    def display_spectral(self) -> str:
        """Wavelength display unit; its label is "NM"."""

    @display_spectral.setter
    def display_spectral(self, arg: str, /) -> None: ...

    @property
    def display_intensity(self) -> str:
        """Data display unit; its label is "RAW"."""

    @display_intensity.setter
    def display_intensity(self, arg: str, /) -> None: ...

    @property
    def generation(self) -> int:
        """Structural-change counter for staleness checks."""

    def get_weaved(self, key: tuple[float, str, str]) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]: ...

    def get_weaved_collections(self) -> list[tuple[numpy.typing.NDArray[numpy.float64], dict[tuple[float, str, str], numpy.typing.NDArray[numpy.float64]]]]: ...

    def unweave(self, key: tuple[float, str, str], full_wavelength: numpy.typing.NDArray[numpy.float64], full_data: numpy.typing.NDArray[numpy.float64]) -> int:
        """Distribute one long curve across frames; returns fragments written."""

    def unweave_collection(self, common_wavelength: numpy.typing.NDArray[numpy.float64], data_batch: dict[tuple[float, str, str], numpy.typing.NDArray[numpy.float64]]) -> int:
        """Distribute many curves sharing one grid; returns fragments written."""

    def invalidate_cache(self) -> None:
        """Drop cached distribution plans."""

class TargetWeaver:
    """Optimization target store plus merit evaluation."""

    def __init__(self, cache_size: int = 128, tolerance_floor: float = 1e-12) -> None: ...

    def add_spectral_target(self, wavelengths: numpy.typing.NDArray[numpy.float64], values: numpy.typing.NDArray[numpy.float64], tolerances: numpy.typing.NDArray[numpy.float64], angle: float, polarization: str, spectral: str, kind: str, norm_mode: str, band: numpy.typing.NDArray[numpy.float64] | None = None, weight: float = 1.0, normalize_count: bool = False, integral: bool = False) -> None:
        """
        Store one target curve on its own wavelength grid (nm), keyed (angle, polarization, spectral).

        kind: 'e' exact, 'a' the curve must lie above, 'b' below, 'r' and 'c' within a band.
        norm_mode: 'linear', 'log', 'phase', 'complex', or any other text to choose linear or log.
        band: optional per-point half-widths for 'r'/'c', in raw (un-normalised) units.
        weight scales the target's merit sum; normalize_count divides it by the number of points;
        integral constrains the mean of the scaled differences with a single residual and
        refuses normalize_count.
        """

    def add_angular_target(self, wavelength: float, angles: numpy.typing.NDArray[numpy.float64], values: numpy.typing.NDArray[numpy.float64], tolerances: numpy.typing.NDArray[numpy.float64], polarization: str, spectral: str, kind: str, norm_mode: str, band: numpy.typing.NDArray[numpy.float64] | None = None, weight: float = 1.0, normalize_count: bool = False, integral: bool = False) -> None:
        """
        Store one target over angles at a single wavelength (nm): one single-point entry per angle,
        all normalised over the whole curve.

        band: optional per-angle half-widths for 'r'/'c', in raw (un-normalised) units.
        weight scales each entry's merit; normalize_count divides each by the number of angles
        of the target; integral constrains the mean of the scaled differences with a single
        residual and refuses normalize_count.
        """

    def export_entries(self) -> list[dict[str, Any]]:
        """One dictionary per stored (frame, key), frames in creation order."""

def calculate_merit(sim_weaver: OpticalWeaver, target_weaver: TargetWeaver, missing_penalty: float = 1000000.0) -> float:
    """Merit of simulated weaves vs targets (exact/above/below residuals)."""
