"""orvenna: evaluation and design of optical interference coatings.

The numeric core is the native extension ``orvenna._orvenna``; its submodules
are attributes of it (``_smatrix``, ``_materials``, ``_interpolate``, ...).
"""

from . import _orvenna
from ._orvenna import (
    _color,
    _interpolate,
    _materials,
    _smatrix,
    _spectralweave,
    _structure,
    build_profile,
)

Solver = _smatrix.Solver
UniInterpolator = _interpolate.UniInterpolator

__version__ = "0.1.0"
