"""Curve stores keyed by optical condition: frames of one wavelength grid,
collections, the weaver that spreads and re-assembles curves, the target
store and merit scoring.

Re-exports the classes and functions of the native submodule
``orvenna._orvenna._spectralweave``.
"""

from ._orvenna import _spectralweave

__all__ = list(_spectralweave.__all__)
globals().update({name: getattr(_spectralweave, name) for name in __all__})
