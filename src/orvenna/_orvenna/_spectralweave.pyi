"""
Register the spectral-weaving submodule (`orvenna._orvenna._spectralweave`).
"""

__all__: list = ['SpectralDataFrame', 'OpticalCollection', 'OpticalWeaver', 'TargetWeaver', 'calculate_merit']

class SpectralDataFrame:
    """
    One wavelength grid plus the curves sampled on it (see core `SpectralDataFrame`).
    """

    @property
    def uid(self) -> int:
        """Process-unique frame id."""

    @property
    def wavelength(self) -> object:
        """A copy of the wavelength grid (nm)."""

    @property
    def wl_bounds(self) -> tuple:
        """`(min, max)` grid endpoints."""

    def keys(self):
        """All stored keys as `(angle, type, polarisation)` triples."""

    def set_data(self, key, value, wavelength):
        """Ingest one curve under `key`; returns whether the key is new."""

    def remove(self, key): ...

    def __getitem__(self, key): ...

    def __contains__(self, key): ...

    def __len__(self): ...

    def __repr__(self): ...

class OpticalCollection:
    """A set of frames indexed by grid, with display-unit settings."""

    def __init__(self): ...

    def keys(self):
        """All stored keys as `(angle, type, polarisation)` triples."""

    def frame(self, index):
        """Frame by insertion index; raises on out-of-range."""

    @property
    def frames(self) -> list:
        """Snapshot list of all frames."""

    @property
    def frame_count(self) -> int:
        """Number of frames (distinct grids) held."""

    def __len__(self): ...

    def __contains__(self, key): ...

    def get_converted(self, key): ...

    def frames_for_key(self, key):
        """Frames holding fragments of `key`; raises KeyError when unknown."""

    def set_data(self, key, value, wavelength, input_spectral=None, input_intensity=None): ...

    @property
    def display_spectral(self) -> str:
        """Wavelength display unit; its label is "NM"."""

    @display_spectral.setter
    def display_spectral(self, arg: object, /) -> None: ...

    @property
    def display_intensity(self) -> str:
        """Data display unit; its label is "RAW"."""

    @display_intensity.setter
    def display_intensity(self, arg: object, /) -> None: ...

class OpticalWeaver:
    """
    Top-level weaving store: ingest curves, re-assemble continuous spectra.
    """

    def __init__(self, cache_size=128): ...

    def keys(self):
        """All stored keys as `(angle, type, polarisation)` triples."""

    def frame(self, index):
        """Frame by insertion index; raises on out-of-range."""

    @property
    def frames(self) -> list:
        """Snapshot list of all frames."""

    @property
    def frame_count(self) -> int:
        """Number of frames (distinct grids) held."""

    def __len__(self): ...

    def __contains__(self, key): ...

    def get_converted(self, key): ...

    def frames_for_key(self, key):
        """Frames holding fragments of `key`; raises KeyError when unknown."""

    def set_data(self, key, value, wavelength, input_spectral=None, input_intensity=None): ...

    @property
    def display_spectral(self) -> str:
        """Wavelength display unit; its label is "NM"."""

    @display_spectral.setter
    def display_spectral(self, arg: object, /) -> None: ...

    @property
    def display_intensity(self) -> str:
        """Data display unit; its label is "RAW"."""

    @display_intensity.setter
    def display_intensity(self, arg: object, /) -> None: ...

    @property
    def generation(self) -> int:
        """Structural-change counter for staleness checks."""

    def get_weaved(self, key): ...

    def get_weaved_collections(self): ...

    def unweave(self, key, full_wavelength, full_data):
        """Distribute one long curve across frames; returns fragments written."""

    def unweave_collection(self, common_wavelength, data_batch):
        """Distribute many curves sharing one grid; returns fragments written."""

    def invalidate_cache(self):
        """Drop cached distribution plans."""

class TargetWeaver:
    """Optimization target store plus merit evaluation."""

    def __init__(self, cache_size=128, tolerance_floor=1e-12): ...

    def add_spectral_target(self, wavelengths, values, tolerances, angle, polarization, spectral, kind, norm_mode, band=None, weight=1.0, normalize_count=False, integral=False):
        """
        Store one target curve on its own wavelength grid (nm), keyed (angle, polarization, spectral).

        kind: 'e' exact, 'a' the curve must lie above, 'b' below, 'r' and 'c' within a band.
        norm_mode: 'linear', 'log', 'phase', 'complex', or any other text to choose linear or log.
        band: optional per-point half-widths for 'r'/'c', in raw (un-normalised) units.
        weight scales the target's merit sum; normalize_count divides it by the number of points;
        integral constrains the mean of the scaled differences with a single residual and
        refuses normalize_count.
        """

    def add_angular_target(self, wavelength, angles, values, tolerances, polarization, spectral, kind, norm_mode, band=None, weight=1.0, normalize_count=False, integral=False):
        """
        Store one target over angles at a single wavelength (nm): one single-point entry per angle,
        all normalised over the whole curve.

        band: optional per-angle half-widths for 'r'/'c', in raw (un-normalised) units.
        weight scales each entry's merit; normalize_count divides each by the number of angles
        of the target; integral constrains the mean of the scaled differences with a single
        residual and refuses normalize_count.
        """

    def export_entries(self):
        """One dictionary per stored (frame, key), frames in creation order."""

def calculate_merit(sim_weaver, target_weaver, missing_penalty=1000000.0):
    """Merit of simulated weaves vs targets (exact/above/below residuals)."""
