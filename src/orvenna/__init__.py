"""orvenna: evaluation and design of optical interference coatings.

The numeric core is the native extension ``orvenna._orvenna``; its submodules
are attributes of it (``_smatrix``, ``_materials``, ``_interpolate``, ...).
"""

import sys as _sys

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

# The submodules are attributes of the extension; registered under their full
# names they can also be imported by them (`from orvenna._orvenna._smatrix
# import Solver`), as the type stubs lay them out.
for _name in ("_color", "_interpolate", "_materials", "_smatrix", "_spectralweave", "_structure"):
    _sys.modules.setdefault(f"{_orvenna.__name__}.{_name}", getattr(_orvenna, _name))
del _name, _sys

Solver = _smatrix.Solver
UniInterpolator = _interpolate.UniInterpolator

__version__ = "0.1.0"
