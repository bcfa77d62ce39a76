"""orvenna: evaluation and design of optical interference coatings.

The numeric core is the native extension ``orvenna._orvenna``; its submodules
are attributes of it (``_smatrix``, ``_materials``, ``_interpolate``, ...).
"""

from . import _orvenna as _orvenna
from ._orvenna import (
    _color as _color,
    _interpolate as _interpolate,
    _materials as _materials,
    _smatrix as _smatrix,
    _spectralweave as _spectralweave,
    _structure as _structure,
    build_profile as build_profile,
)

Solver = _smatrix.Solver
UniInterpolator = _interpolate.UniInterpolator

__version__ = "0.1.0"
