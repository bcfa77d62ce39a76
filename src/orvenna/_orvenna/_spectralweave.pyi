"""
Register the spectral-weaving submodule (`orvenna._orvenna._spectralweave`).
"""

from typing import Any

import numpy
import numpy.typing

__all__: list[str] = ['SpectralDataFrame', 'OpticalCollection', 'OpticalWeaver', 'TargetWeaver', 'calculate_merit']

class SpectralDataFrame:
    """
    One wavelength grid plus the curves sampled on it (see core `SpectralDataFrame`).

    Frames have no constructor (calling the class raises TypeError); they come from
    the stores' frame(), frames and frames_for_key(), and share the stored frame:
    set_data() and remove() on a frame change the store's frame, but not the store's
    key index, so a curve added or removed here is not seen (or still listed) by the
    store's keys(), `in`, get_converted(), frames_for_key() and weaving.

    A key is a tuple (angle, type, polarisation): the angle of incidence in degrees,
    taken exactly as given (0.0 and -0.0 are different keys), and two case-sensitive
    texts. A key that is not such a tuple raises TypeError, a tuple of another length
    ValueError.
    """

    @property
    def uid(self) -> int:
        """Process-unique frame id."""

    @property
    def wavelength(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        A copy of the wavelength grid (nm): float64, shape (n_points,), strictly increasing.
        """

    @property
    def wl_bounds(self) -> tuple[float, float]:
        """`(min, max)` grid endpoints: the first and last grid values (nm)."""

    def keys(self) -> list[tuple[float, str, str]]:
        """
        All stored keys as `(angle, type, polarisation)` triples.

        Returns
        -------
        list[tuple[float, str, str]]
            A new list, in no defined order; the angle in degrees.
        """

    def set_data(self, key: tuple[float, str, str], value: numpy.typing.NDArray[numpy.float64], wavelength: numpy.typing.NDArray[numpy.float64] | None) -> bool:
        """
        Ingest one curve under `key`; returns whether the key is new.

        The values are copied and stored unchanged; only this frame changes (see the
        class docstring).

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).
        value : numpy.ndarray of float64, shape (n_points,)
            One value per grid point, C-contiguous.
        wavelength : numpy.ndarray of float64, shape (n_points,), or None
            None skips the grid check; an array (nm) must equal the frame's grid bitwise.

        Returns
        -------
        bool
            True when the key was new in the frame, False when its curve was replaced.

        Raises
        ------
        ValueError
            "SpectralDataFrame(uid={}): wavelength grid conflict." when `wavelength`
            differs from the grid; "SpectralDataFrame(uid={}): {} value(s) for a
            {}-point grid." when `value` has another length; a key of other than 3 items.
        TypeError
            A malformed key; an array of another dtype or dimension count, or not
            C-contiguous.
        """

    def remove(self, key: tuple[float, str, str]) -> None:
        """
        Drop the key's curve from this frame (the store's key index keeps the key).

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).

        Raises
        ------
        ValueError
            "Key not found" when the frame holds no curve for the key.
        TypeError
            A malformed key.
        """

    def __getitem__(self, key: tuple[float, str, str]) -> numpy.typing.NDArray[numpy.float64]:
        """
        A copy of the key's curve: float64, shape (n_points,), one value per grid point.

        Raises KeyError "Key not found" when the frame holds no curve for the key.
        """

    def __contains__(self, key: tuple[float, str, str]) -> bool:
        """
        Whether the frame holds a curve for the key; a malformed key raises rather than
        answering False.
        """

    def __len__(self) -> int:
        """The number of curves stored in the frame."""

    def __repr__(self) -> str:
        """
        "SpectralDataFrame(uid=..., keys=..., wl_points=..., range=[min, max])" with the
        bounds in nm to two decimals.
        """

class OpticalCollection:
    """
    A set of frames indexed by grid, with display-unit settings.

    Each curve is stored under a key, a tuple (angle, type, polarisation): the angle
    of incidence in degrees, taken exactly as given (0.0 and -0.0 are different
    keys), and two case-sensitive texts. Curves on the same wavelength grid (nm,
    compared bitwise) share one frame; a key stored on several grids has a fragment
    in each of their frames. Frames and keys are only ever added. len() counts the
    keys and `key in store` asks the key index.
    """

    def __init__(self) -> None:
        """An empty collection with the display units "NM" and "RAW"."""

    def keys(self) -> list[tuple[float, str, str]]:
        """
        All stored keys as `(angle, type, polarisation)` triples.

        Returns
        -------
        list[tuple[float, str, str]]
            A new list, in no defined order; the angle in degrees.
        """

    def frame(self, index: int) -> SpectralDataFrame:
        """
        Frame by insertion index; raises on out-of-range.

        Parameters
        ----------
        index : int
            Position in the order frames were added, from 0 to frame_count - 1.

        Returns
        -------
        SpectralDataFrame
            The stored frame itself (shared, not a copy).

        Raises
        ------
        ValueError
            "Index out of range" when `index` is not below frame_count.
        OverflowError
            A negative index.
        TypeError
            An index that is not an int.
        """

    @property
    def frames(self) -> list[SpectralDataFrame]:
        """
        Snapshot list of all frames.

        A new list of the stored frames (shared, not copies), in the order they were added.
        """

    @property
    def frame_count(self) -> int:
        """Number of frames (distinct grids) held."""

    def __len__(self) -> int:
        """The number of keys in the store (not the number of frames)."""

    def __contains__(self, key: tuple[float, str, str]) -> bool:
        """
        Whether the store has recorded the key (a tuple (angle in degrees, type,
        polarisation)); a malformed key raises rather than answering False.
        """

    def get_converted(self, key: tuple[float, str, str]) -> tuple[list[numpy.typing.NDArray[numpy.float64]], list[numpy.typing.NDArray[numpy.float64]]]:
        """
        The key's curve in each frame recorded for it, with the frames' grids.

        The display units ("NM", "RAW") leave the numbers as stored: wavelengths in nm,
        values in the units they were ingested in.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).

        Returns
        -------
        tuple[list[numpy.ndarray], list[numpy.ndarray]]
            (values, grids): index-aligned lists of new float64 arrays, one entry per
            frame in the order the frames were recorded for the key; a frame that no
            longer holds the key gives an empty values array beside its full grid.

        Raises
        ------
        KeyError
            "Key not found" when the store has no record of the key.
        TypeError, ValueError
            A malformed key.
        """

    def frames_for_key(self, key: tuple[float, str, str]) -> list[SpectralDataFrame]:
        """
        Frames holding fragments of `key`; raises KeyError when unknown.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).

        Returns
        -------
        list[SpectralDataFrame]
            The stored frames (shared), in the order they were recorded for the key.

        Raises
        ------
        KeyError
            "Key not found" when the store has no record of the key.
        TypeError, ValueError
            A malformed key.
        """

    def set_data(self, key: tuple[float, str, str], value: numpy.typing.NDArray[numpy.float64], wavelength: numpy.typing.NDArray[numpy.float64], input_spectral: str | None = None, input_intensity: str | None = None) -> None:
        """
        Store one curve on its wavelength grid, in the frame of that grid.

        A grid equal (bitwise) to a stored frame's grid adds the curve to that frame,
        replacing the key's curve there; any other grid creates a new frame. On an
        OpticalWeaver a new frame advances `generation` by one.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation), kept exactly as given.
        value : numpy.ndarray of float64, shape (n_points,)
            The curve, one value per grid point; copied, stored unchanged.
        wavelength : numpy.ndarray of float64, shape (n_points,)
            The grid in nm, non-empty and strictly increasing.
        input_spectral, input_intensity : str or None
            Accepted for the caller's records and not used.

        Raises
        ------
        ValueError
            "SpectralDataFrame: wavelength array must be non-empty.",
            "SpectralDataFrame: wavelength array must be strictly monotonically
            increasing." (nothing stored), or "SpectralDataFrame(uid={}): {} value(s)
            for a {}-point grid." (a frame created for the call stays, empty); a key of
            other than 3 items.
        TypeError
            A malformed key; an array of another dtype or dimension count, or not
            C-contiguous; `input_spectral` or `input_intensity` neither None nor a str.
        """

    @property
    def display_spectral(self) -> str:
        """Wavelength display unit; its label is "NM"."""

    @display_spectral.setter
    def display_spectral(self, arg: str, /) -> None:
        """
        Set the wavelength display unit; raises on unknown labels.

        Only "NM" is accepted; any other str raises ValueError "Invalid spectral unit"
        and a value that is not a str TypeError.
        """

    @property
    def display_intensity(self) -> str:
        """Data display unit; its label is "RAW"."""

    @display_intensity.setter
    def display_intensity(self, arg: str, /) -> None:
        """
        Set the data display unit; raises on unknown labels.

        Only "RAW" is accepted; any other str raises ValueError "Invalid intensity unit"
        and a value that is not a str TypeError.
        """

class OpticalWeaver:
    """
    Top-level weaving store: ingest curves, re-assemble continuous spectra.

    An OpticalCollection (same members, same keys (angle in degrees, type,
    polarisation)) that also weaves a key's fragments from all its frames into one
    curve (get_weaved) and distributes long curves onto the frames it already holds
    (unweave, unweave_collection), by exact wavelength match, never by
    interpolation. The distribution plan of each supplied grid is cached.
    """

    def __init__(self, cache_size: int = 128) -> None:
        """
        An empty weaver.

        Parameters
        ----------
        cache_size : int
            Number of distribution plans kept (least recently used dropped first); 0
            keeps one. A negative value raises OverflowError, a non-int TypeError.
        """

    def keys(self) -> list[tuple[float, str, str]]:
        """
        All stored keys as `(angle, type, polarisation)` triples.

        Returns
        -------
        list[tuple[float, str, str]]
            A new list, in no defined order; the angle in degrees.
        """

    def frame(self, index: int) -> SpectralDataFrame:
        """
        Frame by insertion index; raises on out-of-range.

        Parameters
        ----------
        index : int
            Position in the order frames were added, from 0 to frame_count - 1.

        Returns
        -------
        SpectralDataFrame
            The stored frame itself (shared, not a copy).

        Raises
        ------
        ValueError
            "Index out of range" when `index` is not below frame_count.
        OverflowError
            A negative index.
        TypeError
            An index that is not an int.
        """

    @property
    def frames(self) -> list[SpectralDataFrame]:
        """
        Snapshot list of all frames.

        A new list of the stored frames (shared, not copies), in the order they were added.
        """

    @property
    def frame_count(self) -> int:
        """Number of frames (distinct grids) held."""

    def __len__(self) -> int:
        """The number of keys in the store (not the number of frames)."""

    def __contains__(self, key: tuple[float, str, str]) -> bool:
        """
        Whether the store has recorded the key (a tuple (angle in degrees, type,
        polarisation)); a malformed key raises rather than answering False.
        """

    def get_converted(self, key: tuple[float, str, str]) -> tuple[list[numpy.typing.NDArray[numpy.float64]], list[numpy.typing.NDArray[numpy.float64]]]:
        """
        The key's curve in each frame recorded for it, with the frames' grids.

        The display units ("NM", "RAW") leave the numbers as stored: wavelengths in nm,
        values in the units they were ingested in.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).

        Returns
        -------
        tuple[list[numpy.ndarray], list[numpy.ndarray]]
            (values, grids): index-aligned lists of new float64 arrays, one entry per
            frame in the order the frames were recorded for the key; a frame that no
            longer holds the key gives an empty values array beside its full grid.

        Raises
        ------
        KeyError
            "Key not found" when the store has no record of the key.
        TypeError, ValueError
            A malformed key.
        """

    def frames_for_key(self, key: tuple[float, str, str]) -> list[SpectralDataFrame]:
        """
        Frames holding fragments of `key`; raises KeyError when unknown.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).

        Returns
        -------
        list[SpectralDataFrame]
            The stored frames (shared), in the order they were recorded for the key.

        Raises
        ------
        KeyError
            "Key not found" when the store has no record of the key.
        TypeError, ValueError
            A malformed key.
        """

    def set_data(self, key: tuple[float, str, str], value: numpy.typing.NDArray[numpy.float64], wavelength: numpy.typing.NDArray[numpy.float64], input_spectral: str | None = None, input_intensity: str | None = None) -> None:
        """
        Store one curve on its wavelength grid, in the frame of that grid.

        A grid equal (bitwise) to a stored frame's grid adds the curve to that frame,
        replacing the key's curve there; any other grid creates a new frame. On an
        OpticalWeaver a new frame advances `generation` by one.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation), kept exactly as given.
        value : numpy.ndarray of float64, shape (n_points,)
            The curve, one value per grid point; copied, stored unchanged.
        wavelength : numpy.ndarray of float64, shape (n_points,)
            The grid in nm, non-empty and strictly increasing.
        input_spectral, input_intensity : str or None
            Accepted for the caller's records and not used.

        Raises
        ------
        ValueError
            "SpectralDataFrame: wavelength array must be non-empty.",
            "SpectralDataFrame: wavelength array must be strictly monotonically
            increasing." (nothing stored), or "SpectralDataFrame(uid={}): {} value(s)
            for a {}-point grid." (a frame created for the call stays, empty); a key of
            other than 3 items.
        TypeError
            A malformed key; an array of another dtype or dimension count, or not
            C-contiguous; `input_spectral` or `input_intensity` neither None nor a str.
        """

    @property
    def display_spectral(self) -> str:
        """Wavelength display unit; its label is "NM"."""

    @display_spectral.setter
    def display_spectral(self, arg: str, /) -> None:
        """
        Set the wavelength display unit; raises on unknown labels.

        Only "NM" is accepted; any other str raises ValueError "Invalid spectral unit"
        and a value that is not a str TypeError.
        """

    @property
    def display_intensity(self) -> str:
        """Data display unit; its label is "RAW"."""

    @display_intensity.setter
    def display_intensity(self, arg: str, /) -> None:
        """
        Set the data display unit; raises on unknown labels.

        Only "RAW" is accepted; any other str raises ValueError "Invalid intensity unit"
        and a value that is not a str TypeError.
        """

    @property
    def generation(self) -> int:
        """
        Structural-change counter for staleness checks.

        Starts at 0 and rises by one whenever a frame is added; never decreases.
        """

    def get_weaved(self, key: tuple[float, str, str]) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]:
        """
        The key's fragments from all its frames, joined into one curve.

        Fragments are ordered by their frame's first wavelength and appended whole:
        nothing is merged or de-duplicated, so frames whose ranges overlap give a grid
        that steps back where the next fragment starts.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).

        Returns
        -------
        tuple[numpy.ndarray, numpy.ndarray]
            (wavelengths in nm, values): new float64 arrays of equal length; both empty
            when no recorded frame still holds the key.

        Raises
        ------
        ValueError
            "Key not found." when the store has no record of the key; a key of other
            than 3 items.
        TypeError
            A malformed key.
        """

    def get_weaved_collections(self) -> list[tuple[numpy.typing.NDArray[numpy.float64], dict[tuple[float, str, str], numpy.typing.NDArray[numpy.float64]]]]:
        """
        Every key woven (as get_weaved) and grouped by woven grid.

        Returns
        -------
        list[tuple[numpy.ndarray, dict]]
            One (wavelengths, curves) pair per distinct woven grid: the grid in nm as a
            new float64 array, and a dict mapping each key tuple woven onto that grid to
            its values (a new float64 array of the grid's length). Keys whose frames no
            longer hold them are left out. The order of the list and of each dict is
            not defined.
        """

    def unweave(self, key: tuple[float, str, str], full_wavelength: numpy.typing.NDArray[numpy.float64], full_data: numpy.typing.NDArray[numpy.float64]) -> int:
        """
        Distribute one long curve across frames; returns fragments written.

        Each existing frame whose points all appear in `full_wavelength` receives the
        values at those points under `key` (matched exactly, a supplied point being less
        than 1e-12 nm above the frame's point); frames the grid does not reach are left
        alone. No frame is ever created.

        Parameters
        ----------
        key : tuple[float, str, str]
            (angle in degrees, curve type, polarisation).
        full_wavelength : numpy.ndarray of float64, shape (n,)
            The supplied grid in nm, increasing; take it from get_weaved().
        full_data : numpy.ndarray of float64, shape (n,)
            One value per supplied wavelength.

        Returns
        -------
        int
            The number of frames written (0 when the grid overlaps no frame).

        Raises
        ------
        ValueError
            "unweave: the supplied grid carries {} of the {} wavelengths in the frame
            spanning [{}, {}] nm. ..." when the grid covers a frame only in part;
            "unweave: the curve for key ({}, {}, {}) has {} value(s) for a {}-point grid;
            ..." when the lengths differ; nothing is stored then. A key of other than 3
            items.
        TypeError
            A malformed key; an array of another dtype or dimension count, or not
            C-contiguous.
        """

    def unweave_collection(self, common_wavelength: numpy.typing.NDArray[numpy.float64], data_batch: dict[tuple[float, str, str], numpy.typing.NDArray[numpy.float64]]) -> int:
        """
        Distribute many curves sharing one grid; returns fragments written.

        unweave() for every entry of `data_batch` on the one grid `common_wavelength`;
        every entry is converted and checked before anything is stored.

        Parameters
        ----------
        common_wavelength : numpy.ndarray of float64, shape (n,)
            The supplied grid in nm, increasing.
        data_batch : dict[tuple[float, str, str], numpy.ndarray]
            Key (angle in degrees, curve type, polarisation) to its float64 values,
            shape (n,); of two equal keys the later in dict order wins.

        Returns
        -------
        int
            The number of frames written, summed over the keys (0 for an empty dict).

        Raises
        ------
        ValueError
            The partial-cover and length messages of unweave(); a key of other than 3
            items.
        TypeError
            `data_batch` not a dict; a malformed key; an array of another dtype or
            dimension count, or not C-contiguous.
        """

    def invalidate_cache(self) -> None:
        """
        Drop cached distribution plans.

        The next unweave on each grid recomputes its plan; `generation` is unchanged.
        """

class TargetWeaver:
    """
    Optimization target store plus merit evaluation.

    Each target gets a frame of its own, keyed (angle in degrees, polarization,
    spectral); calculate_merit() scores an OpticalWeaver of simulated curves against
    the stored entries, and export_entries() lists them.
    """

    def __init__(self, cache_size: int = 128, tolerance_floor: float = 1e-12) -> None:
        """
        An empty target store.

        Parameters
        ----------
        cache_size : int
            Plan-cache size of the underlying weaver, as for OpticalWeaver. A negative
            value raises OverflowError, a non-int TypeError.
        tolerance_floor : float
            Lower bound applied to every stored tolerance (a NaN tolerance becomes the
            floor); any value is taken.
        """

    def add_spectral_target(self, wavelengths: numpy.typing.NDArray[numpy.float64], values: numpy.typing.NDArray[numpy.float64], tolerances: numpy.typing.NDArray[numpy.float64], angle: float, polarization: str, spectral: str, kind: str, norm_mode: str, band: numpy.typing.NDArray[numpy.float64] | None = None, weight: float = 1.0, normalize_count: bool = False, integral: bool = False) -> None:
        """
        Store one target curve on its own wavelength grid (nm), keyed (angle, polarization, spectral).

        Values are normalised by `norm_mode`; a simulated curve scored against this
        target must be stored under the same key (angle, polarization, spectral).

        Parameters
        ----------
        wavelengths : numpy.ndarray of float64, shape (n,)
            The target's grid in nm, non-empty, finite and strictly increasing.
        values : numpy.ndarray of float64, shape (n,)
            Target values in the curve's own units (radians for 'phase').
        tolerances : numpy.ndarray of float64, shape (>= n,)
            Per-point tolerances in normalised units, raised to tolerance_floor.
        angle : float
            Angle of incidence in degrees; finite.
        polarization, spectral : str
            The key's two texts (curve type and polarisation).
        kind : str
            'e' exact, 'a' the curve must lie above, 'b' below, 'r' and 'c' within a band.
        norm_mode : str
            'linear', 'log', 'phase', 'complex', or any other text to choose linear or log.
        band : numpy.ndarray of float64, shape (n,), optional
            Per-point half-widths for 'r'/'c', in raw (un-normalised) units; >= 0.
        weight : float
            Scales the target's merit sum; finite and >= 0.
        normalize_count : bool
            Divides the merit sum by the number of points.
        integral : bool
            Constrains the mean of the scaled differences with a single residual;
            refuses normalize_count.

        Raises
        ------
        ValueError
            "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')"; "weight must be finite
            and >= 0 (got {})"; "integral targets reject normalize_count (the mean
            already is one)"; "band length must match values length"; tolerances
            shorter than values; "values must be finite (got {} at point {})";
            "tolerances must be >= 0 (got {} at point {})" (NaN included; 0 means
            tolerance_floor); "wavelengths must be finite (got {} at point {})";
            "angle must be finite (got {})"; "band must be >= 0 (got {} at point {})"
            (NaN included); the grid and length messages of SpectralDataFrame.
            None of these stores an entry.
        TypeError
            An argument of the wrong type; an array of another dtype or dimension
            count, not C-contiguous or not aligned.
        """

    def add_angular_target(self, wavelength: float, angles: numpy.typing.NDArray[numpy.float64], values: numpy.typing.NDArray[numpy.float64], tolerances: numpy.typing.NDArray[numpy.float64], polarization: str, spectral: str, kind: str, norm_mode: str, band: numpy.typing.NDArray[numpy.float64] | None = None, weight: float = 1.0, normalize_count: bool = False, integral: bool = False) -> None:
        """
        Store one target over angles at a single wavelength (nm): one single-point entry per angle,
        all normalised over the whole curve.

        Parameters
        ----------
        wavelength : float
            The wavelength in nm; finite.
        angles : numpy.ndarray of float64, shape (m,)
            Angles of incidence in degrees, finite, one key each; an equal angle
            replaces the earlier entry.
        values : numpy.ndarray of float64, shape (>= m,)
            One target value per angle; values beyond the angles count only in the
            normalisation.
        tolerances : numpy.ndarray of float64, shape (>= m,)
            One tolerance per angle, in normalised units, raised to tolerance_floor.
        polarization, spectral : str
            The keys' two texts (curve type and polarisation).
        kind, norm_mode : str
            As for add_spectral_target().
        band : numpy.ndarray of float64, same length as values, optional
            Per-angle half-widths for 'r'/'c', in raw (un-normalised) units; >= 0.
        weight : float
            Scales each entry's merit; finite and >= 0.
        normalize_count : bool
            Divides each entry's merit by the number of angles of the target.
        integral : bool
            Constrains the mean of the scaled differences with a single residual;
            refuses normalize_count.

        Raises
        ------
        ValueError
            The option, band, value and tolerance messages of add_spectral_target()
            (over every value and tolerance given); values or tolerances shorter
            than angles; "wavelength must be finite (got {})"; "angles must be finite
            (got {} at point {})". None of these stores an entry.
        TypeError
            An argument of the wrong type; an array of another dtype or dimension
            count, not C-contiguous or not aligned.
        """

    def export_entries(self) -> list[dict[str, Any]]:
        """
        One dictionary per stored (frame, key), frames in creation order.

        Returns
        -------
        list[dict[str, Any]]
            Each dict has the keys
            "uid" (int): the frame's uid;
            "angle" (float): the key's angle in degrees;
            "polarization", "spectral" (str): the key's two texts as given;
            "wavelengths" (float64 array, shape (n,)): the frame's grid in nm;
            "targets" (float64 array, shape (n,)): the normalised target values;
            "tolerances" (float64 array): the floored tolerances, as many as given;
            "band" (float64 array, shape (n,)): the normalised band, 0 where none;
            "kind" (str): 'e', 'a', 'b', 'r' or 'c';
            "mode" (str): 'linear', 'log', 'phase' or 'complex';
            "norm_factor" (float): the normalisation factor;
            "weight" (float): the weight;
            "count_norm" (float or None): the count divisor, None when not asked for;
            "integral" (bool): the integral flag.
        """

def calculate_merit(sim_weaver: OpticalWeaver, target_weaver: TargetWeaver, missing_penalty: float = 1000000.0) -> float:
    """
    Merit of simulated weaves vs targets (exact/above/below residuals).

    For each target key the simulated curve stored under the identical key is woven
    and read on each target frame's grid (exactly where the grids agree, else
    linearly interpolated, the end values beyond its range); the squared residuals,
    (difference / tolerance)^2 by kind and normalisation, times the weight and over
    the count divisor, are summed. Nothing is changed in either store. The sum
    runs over the target keys in ascending order (the angle by IEEE 754 totalOrder,
    -0.0 before 0.0, then polarization and spectral byte by byte) and over each
    key's target frames in the order they were added, so the same stores give the
    same bits in every process.

    Parameters
    ----------
    sim_weaver : OpticalWeaver
        The simulated curves.
    target_weaver : TargetWeaver
        The targets.
    missing_penalty : float
        Added once for each target key the simulated store lacks (or weaves to an
        empty curve); any float.

    Returns
    -------
    float
        The total merit (dimensionless); 0.0 for an empty target store. NaN or
        infinite inputs propagate.

    Raises
    ------
    TypeError
        A store of another class, or a `missing_penalty` float() cannot convert.
    """
