"""The thin-film stack model: layers, groups and their error laws, saved states.

Re-exports the classes and functions of the native submodule
``orvenna._orvenna._structure``.
"""

from ._orvenna import _structure

__all__ = list(_structure.__all__)
globals().update({name: getattr(_structure, name) for name in __all__})
