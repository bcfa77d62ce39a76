"""Functions a process pool's workers run, importable by a spawned worker."""

import os

import numpy as np

from orvenna import _materials, _orvenna


def shape_mistake():
    """A raw mixing function given a host array shorter than the inclusion's:
    it raises orvenna._orvenna.InternalError, which derives from BaseException."""
    return _materials.ema_bruggeman(np.ones(3, complex), np.ones(2, complex), 0.5)


def caught_shape_mistake(_item=None):
    """The same mistake caught in the worker, as the README says to: the text
    goes back to the parent."""
    try:
        return shape_mistake()
    except _orvenna.InternalError as e:
        return f"InternalError: {e}"


def pid():
    return os.getpid()
