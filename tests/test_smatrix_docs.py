"""The engine's Python face as a reader meets it: docstrings that name every
key the calls return.

The key tables are checked against what the calls really return, so a new
observable or needle quantity that the docstrings do not mention fails here.
"""

import numpy as np
import pytest

from orvenna._orvenna import _smatrix as sm

def _stack():
    wl = np.linspace(500.0, 600.0, 3)
    idx = np.array([1.0, 2.1 + 0.01j, 1.46, 1.52], dtype=np.complex128)
    th = np.array([0.0, 90.0, 120.0, 0.0])
    return sm.Solver(wl, np.array([0.0, 30.0]), idx, 4, thicknesses=th)


def test_solve_docstrings_name_every_result_key():
    keys = list(_stack().solve((1 << 49) - 1))
    assert len(keys) == 61
    for doc in (sm.Solver.solve.__doc__, sm.core_engine.__doc__):
        missing = [k for k in keys if k not in doc and not k.startswith(("GD_", "GDD_", "TOD_", "FOD_"))]
        assert missing == []
        # the dispersion keys are listed by channel
        for channel in ("R_s", "R_p", "T_s", "T_p"):
            assert f"_{channel}" in doc
        for unit in ("fs", "fs^2", "fs^3", "fs^4", "(n_angles, n_wavs)"):
            assert unit in doc


def test_needle_docstrings_name_every_quantity():
    every = sum(value for name, value in vars(sm).items() if name.startswith("NREQ_"))
    keys = list(_stack().needle_gradient(np.full(3, 1.38 + 0j), np.array([10.0, 100.0]), every,
                                         incoherent_flags=np.zeros(4, np.int32)))
    quantities = {key.rsplit("_", 1)[0] for key in keys}
    assert len(quantities) == 18
    for doc in (sm.Solver.needle_gradient.__doc__, sm.needle_engine.__doc__):
        body = doc.split("\n", 1)[1]
        assert [q for q in sorted(quantities) if q not in body] == []
        assert "(n_angles * n_wavs, n_z)" in body
