"""
Register the interpolation submodule (`orvenna._orvenna._interpolate`).
"""

import numpy
import numpy.typing

__all__: list[str] = ['UniInterpolator']

class UniInterpolator:
    """
    UniInterpolator(x, y, method="pchip", robust=False, d=3, extrap="linear")

    Interpolator of one or several signals sampled on one grid of knots, evaluated with its
    first derivative at any targets. Immutable once built; picklable. Units are the caller's.

    Parameters
    ----------
    x : numpy.ndarray of float64, shape (n,)
        The knots, strictly increasing, n >= 2 (copied).
    y : numpy.ndarray of float64, shape (n,) or (S, n)
        One signal, or S signals as rows, sampled at the knots (copied). A 2-D `y` makes every
        result 2-D, one row per signal, even when S == 1.
    method : str
        "linear", "pchip" (default), "makima", "sprague" (n >= 6), or "fh" or
        "floater_hormann" (Floater-Hormann rational interpolation), in any letter case.
    robust : bool
        With "sprague" on unsorted targets, use the barycentric form (default False); no other
        effect.
    d : int
        Floater-Hormann order (default 3), capped at n - 1.
    extrap : str
        Beyond the knots: "linear" (default) continues the end behaviour, "clamp" holds the
        end values, "error" refuses such targets (and NaN) when evaluating.

    Raises
    ------
    TypeError
        `x` is not a 1-D float64 array, `method` or `extrap` not a str, `robust` not a bool, or
        `d` not an int.
    OverflowError
        `d` negative or beyond 64 bits.
    ValueError
        `y` is not a 1-D or 2-D float64 array, or its (row) length is not len(x); `x` has fewer
        than 2 knots or is not strictly increasing; an unknown method or extrapolation; sprague
        with fewer than 6 knots.
    """

    def __init__(self, x: numpy.typing.NDArray[numpy.float64], y: numpy.typing.NDArray[numpy.float64], method: str = "pchip", robust: bool = False, d: int = 3, extrap: str = "linear") -> None:
        """
        Build the interpolator from copies of `x` and `y` (see the class documentation).
        """

    def __call__(self, target_x: numpy.typing.NDArray[numpy.float64], deriv: int = 0, sorted_hint: bool | None = None) -> numpy.typing.NDArray[numpy.float64]:
        """
        Evaluate the signals, or their first derivative, at `target_x`.

        Parameters
        ----------
        target_x : numpy.ndarray of float64, shape (N,)
            Target points, contiguous, in any order.
        deriv : int
            0 (default) for values, any other value for the first derivative dy/dx.
        sorted_hint : bool or None
            Whether `target_x` is ascending; None (default) checks. True lets the evaluation walk the
            knots forward, so give it for ascending targets only.

        Returns
        -------
        numpy.ndarray of float64, shape (N,) or (S, N)
            (N,) for a 1-D `y`, (S, N) for a 2-D one, a new array.

        Raises
        ------
        TypeError
            `target_x` is not a 1-D float64 NumPy array, `deriv` not an int, or `sorted_hint`
            neither None nor a bool.
        OverflowError
            `deriv` negative or beyond 64 bits.
        ValueError
            `target_x` is not contiguous, or with extrap="error" a target is NaN or outside the knots.
        """

    def eval(self, target_x: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
        """
        Values at `target_x`: the call with deriv=0 and no hint.

        Parameters
        ----------
        target_x : numpy.ndarray of float64, shape (N,)
            Target points, contiguous, in any order.

        Returns
        -------
        numpy.ndarray of float64, shape (N,) or (S, N)
            (N,) for a 1-D `y`, (S, N) for a 2-D one, a new array.

        Raises
        ------
        TypeError
            `target_x` is not a 1-D float64 NumPy array.
        ValueError
            `target_x` is not contiguous, or with extrap="error" a target is NaN or outside the knots.
        """

    def derivative(self, target_x: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
        """
        First derivative dy/dx at `target_x`: the call with deriv=1 and no hint.

        Parameters
        ----------
        target_x : numpy.ndarray of float64, shape (N,)
            Target points, contiguous, in any order.

        Returns
        -------
        numpy.ndarray of float64, shape (N,) or (S, N)
            (N,) for a 1-D `y`, (S, N) for a 2-D one, a new array.

        Raises
        ------
        TypeError
            `target_x` is not a 1-D float64 NumPy array.
        ValueError
            `target_x` is not contiguous, or with extrap="error" a target is NaN or outside the knots.
        """

    def get_x(self) -> numpy.typing.NDArray[numpy.float64]:
        """The knots, a new float64 array of shape (n,)."""

    def get_y(self, signal: int | None = None) -> numpy.typing.NDArray[numpy.float64]:
        """
        The signals at the knots, a new float64 array.

        Parameters
        ----------
        signal : int or None
            Index of one signal; None (default) for all.

        Returns
        -------
        numpy.ndarray of float64, shape (n,) or (S, n)
            One signal as (n,); all of them as (S, n) for a 2-D `y`, as (n,) for a 1-D one.

        Raises
        ------
        TypeError
            `signal` is neither None nor an int.
        OverflowError
            `signal` negative or beyond 64 bits.
        ValueError
            `signal` >= S ("signal index out of range").
        """

    def get_slopes(self, signal: int | None = None) -> numpy.typing.NDArray[numpy.float64] | None:
        """
        The Hermite slopes dy/dx at the knots ("pchip" and "makima"), a new float64 array.

        Parameters
        ----------
        signal : int or None
            Index of one signal; None (default) for all.

        Returns
        -------
        numpy.ndarray of float64, shape (n,) or (S, n), or None
            Shaped as get_y shapes the signals; None for the other methods, whatever `signal` is.

        Raises
        ------
        TypeError
            `signal` is neither None nor an int.
        OverflowError
            `signal` negative or beyond 64 bits.
        ValueError
            `signal` >= S for a method with slopes ("signal index out of range").
        """

    def __reduce__(self) -> tuple[type[UniInterpolator], tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], str, bool, int, str]]:
        """
        Pickle support: (UniInterpolator, (x, y, method, robust, d, extrap)), with the lower-case
        method and extrap names and the effective order d = min(d, n - 1).
        """
