"""Curve stores keyed by optical condition: frames of one wavelength grid,
collections, the weaver that spreads and re-assembles curves, the target
store and merit scoring.

Re-exports the classes and functions of the native submodule
``orvenna._orvenna._spectralweave``. Each name is bound on its own line, so a
type checker sees it with its stub; ``tests/test_public_modules.py`` fails
when the extension gains a name that ``__all__`` lacks.
"""

from ._orvenna import _spectralweave

OpticalCollection = _spectralweave.OpticalCollection
OpticalWeaver = _spectralweave.OpticalWeaver
SpectralDataFrame = _spectralweave.SpectralDataFrame
TargetWeaver = _spectralweave.TargetWeaver
calculate_merit = _spectralweave.calculate_merit

# In the extension's order.
__all__ = [
    "SpectralDataFrame",
    "OpticalCollection",
    "OpticalWeaver",
    "TargetWeaver",
    "calculate_merit",
]
