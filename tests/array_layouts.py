"""Arrays in memory layouts NumPy makes only on request, for the tests of how
the bindings read them."""

import numpy as np


def misaligned(a, order="C"):
    """A copy of `a`, C- or Fortran-contiguous, whose data starts one byte past an aligned address."""
    a = np.asarray(a)
    raw = np.zeros(a.nbytes + 16, np.uint8)
    start = (-raw.ctypes.data) % 16 + 1
    out = np.frombuffer(raw.data, dtype=a.dtype, count=a.size, offset=start).reshape(a.shape, order=order)
    out[...] = a
    assert not out.flags.aligned and (out.flags.f_contiguous if order == "F" else out.flags.c_contiguous)
    return out
