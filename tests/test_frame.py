"""The extension's frame: module layout, registration order, NREQ constants."""

import sys
import types

import pytest

import orvenna
from orvenna import _orvenna

SUBMODULES = ["_color", "_interpolate", "_smatrix", "_structure", "_spectralweave", "_materials"]

NREQ = [
    ("NREQ_P", 1), ("NREQ_P_MB", 2), ("NREQ_P_T", 128), ("NREQ_P_A", 256), ("NREQ_P_PHI", 512),
    ("NREQ_P_MB_T", 1024), ("NREQ_P_MB_A", 2048), ("NREQ_P_TB", 4096), ("NREQ_P_RB", 8192),
    ("NREQ_P_AB", 16384), ("NREQ_P_MB_TB", 32768), ("NREQ_P_MB_RB", 65536), ("NREQ_P_MB_AB", 131072),
    ("NREQ_DPHI", 4), ("NREQ_DGD", 8), ("NREQ_DGDD", 16), ("NREQ_DTOD", 32), ("NREQ_DFOD", 64),
]

# The full registration order of `_smatrix`; names of subsystems not built yet
# are simply absent, the rest must keep this relative order.
SMATRIX_ORDER = [
    "w_function", "redheffer_product_complex_field", "redheffer_product_real", "redheffer_product_cross",
    "solve_coherent_block_fields", "core_engine", "scan_landscape", "find_local_minima", "nelder_mead",
    "field_profile", "needle_engine", "SimCurves", "MeritSpec", "build_needle_targets", "reference_rotation",
    "compile_merit_spec", "rotate_rows", "run_design", "assemble_design", "LayerSpec", "DesignStack",
    "SmatrixContext", "LmConfig", "available_optimizers", "PipelineConfig", "NeedleCycleConfig",
    "NeedlePipeline", "Solver", "solver_rt_request", "solver_ellipsometry_request",
    "solver_absorption_request", "solver_amplitudes_request", "solver_stokes_request",
    "solver_dispersion_request", "solver_energy_conservation",
] + [name for name, _ in NREQ]


def test_root_module_layout():
    assert _orvenna.__all__ == SUBMODULES + ["build_profile"]
    for name in SUBMODULES:
        sub = getattr(_orvenna, name)
        assert isinstance(sub, types.ModuleType)
        assert sub.__name__ == name
        # reached as attributes only, never through sys.modules
        assert name not in sys.modules and f"orvenna._orvenna.{name}" not in sys.modules
    assert orvenna._smatrix is _orvenna._smatrix


def test_build_profile_is_release():
    assert _orvenna.build_profile() == "release"
    assert _orvenna.build_profile.__doc__.startswith("build_profile()")


def test_smatrix_registration_order():
    names = _orvenna._smatrix.__all__
    assert len(names) == len(set(names))
    assert names == [n for n in SMATRIX_ORDER if n in names]
    assert names[-18:] == [name for name, _ in NREQ]
    for name in names:
        assert hasattr(_orvenna._smatrix, name)
    assert len(SMATRIX_ORDER) == 53


def test_smatrix_docstring():
    assert _orvenna._smatrix.__doc__ == "Register the S-matrix engine submodule (`orvenna._orvenna._smatrix`)."


@pytest.mark.parametrize("name,value", NREQ, ids=[n for n, _ in NREQ])
def test_nreq_constant(name, value):
    got = getattr(_orvenna._smatrix, name)
    assert type(got) is int and got == value


def test_nreq_constants_cover_bits_0_to_17_once():
    values = [getattr(_orvenna._smatrix, name) for name, _ in NREQ]
    assert all(v & (v - 1) == 0 for v in values)
    assert sum(values) == (1 << 18) - 1


def test_submodules_are_created_once():
    import importlib

    before = _orvenna._smatrix
    del sys.modules["orvenna._orvenna"]
    try:
        again = importlib.import_module("orvenna._orvenna")
        assert again._smatrix is before
    finally:
        sys.modules["orvenna._orvenna"] = _orvenna


def test_extension_is_stable_abi():
    assert _orvenna.__file__.endswith(".abi3.so")


def test_second_interpreter_is_refused():
    si = pytest.importorskip("_xxsubinterpreters")
    for isolated in (True, False):
        iid = si.create(isolated=isolated)
        try:
            with pytest.raises(si.RunFailedError, match="ImportError"):
                si.run_string(iid, "import orvenna._orvenna")
        finally:
            si.destroy(iid)


def test_core_messages_reach_python_whole():
    # A message is raised unchanged even when it carries a NUL character.
    import numpy as np

    with pytest.raises(ValueError) as info:
        orvenna.UniInterpolator(np.arange(4.0), np.arange(4.0), method="linear\x00Z")
    assert str(info.value) == "Unknown method: linear\x00z"
