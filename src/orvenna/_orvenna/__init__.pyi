"""Native core of orvenna: optical interference coatings."""

from . import _color as _color
from . import _interpolate as _interpolate
from . import _materials as _materials
from . import _smatrix as _smatrix
from . import _spectralweave as _spectralweave
from . import _structure as _structure

__all__: list[str] = ['_color', '_interpolate', '_smatrix', '_structure', '_spectralweave', '_materials', 'build_profile']

class InternalError(BaseException):
    """A violated internal invariant of the native core; not a user error."""

def build_profile() -> str:
    """
    Name of the build profile the extension was compiled with: "release" for an optimised
    build, "debug" otherwise. It exists so that a benchmark can refuse to run against an
    unoptimised build.

    Returns
    -------
    str
        "release" or "debug".
    """
