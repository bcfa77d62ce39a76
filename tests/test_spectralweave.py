"""Spectral weaving: keys, frames, collections, the weaver and its plans, the
target store, merit scoring, the Python surface and concurrent use.

Merit and normalisation are checked against the same formulas written here in
NumPy (`np.interp` onto each target grid); weaving against the samples that
went in."""

import ast
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

from orvenna import _spectralweave as sw
OpticalCollection, OpticalWeaver, SpectralDataFrame = sw.OpticalCollection, sw.OpticalWeaver, sw.SpectralDataFrame
TargetWeaver, calculate_merit = sw.TargetWeaver, sw.calculate_merit

K = (45.0, "R", "s")


def grid(lo, hi, step=1.0):
    return np.arange(lo, hi + step / 2, step)


def store_of(weaver):
    """Every key's woven (wavelengths, values), as bytes for exact comparison."""
    return {k: tuple(a.tobytes() for a in weaver.get_weaved(k)) for k in weaver.keys()}


# ---- the module and its classes ----


def untyped(signature_line):
    """A typed signature line as its text signature: names, order and
    defaults, without annotations ("f($self, a: int = 1) -> None" gives
    "f($self, a=1)")."""
    fn = ast.parse("def " + signature_line.replace("$self", "self") + ": pass").body[0]
    args = fn.args.args
    defaults = [None] * (len(args) - len(fn.args.defaults)) + fn.args.defaults
    parts = [a.arg if d is None else f"{a.arg}={ast.unparse(d)}" for a, d in zip(args, defaults)]
    return f"{fn.name}({', '.join(parts)})".replace("(self", "($self")


def test_registration_order_and_docstrings():
    assert sw.__all__ == ["SpectralDataFrame", "OpticalCollection", "OpticalWeaver", "TargetWeaver", "calculate_merit"]
    assert sw.__doc__ == "Register the spectral-weaving submodule (`orvenna._orvenna._spectralweave`)."
    # each class docstring opens with its summary paragraph
    summaries = {
        SpectralDataFrame: "One wavelength grid plus the curves sampled on it (see core `SpectralDataFrame`).",
        OpticalCollection: "A set of frames indexed by grid, with display-unit settings.",
        OpticalWeaver: "Top-level weaving store: ingest curves, re-assemble continuous spectra.",
        TargetWeaver: "Optimization target store plus merit evaluation.",
    }
    assert {cls: cls.__doc__.split("\n\n", 1)[0] for cls in summaries} == summaries
    assert OpticalWeaver.__text_signature__ == "(cache_size=128)"
    assert TargetWeaver.__text_signature__ == "(cache_size=128, tolerance_floor=1e-12)"
    first, rest = calculate_merit.__doc__.split("\n\n", 1)
    assert untyped(first) == "calculate_merit(sim_weaver, target_weaver, missing_penalty=1000000.0)"
    assert rest.split("\n\n", 1)[0] == "Merit of simulated weaves vs targets (exact/above/below residuals)."


# (class, method, text signature, summary): the docstring's first line is the
# typed signature, the summary paragraph follows after a blank line (no summary
# is fixed where it is empty).
METHOD_DOCS = [
    (OpticalWeaver, "unweave", "unweave($self, key, full_wavelength, full_data)",
     "Distribute one long curve across frames; returns fragments written."),
    (OpticalWeaver, "unweave_collection", "unweave_collection($self, common_wavelength, data_batch)",
     "Distribute many curves sharing one grid; returns fragments written."),
    (OpticalWeaver, "invalidate_cache", "invalidate_cache($self)", "Drop cached distribution plans."),
    (OpticalWeaver, "get_weaved", "get_weaved($self, key)", ""),
    (OpticalCollection, "frame", "frame($self, index)", "Frame by insertion index; raises on out-of-range."),
    (OpticalCollection, "frames_for_key", "frames_for_key($self, key)",
     "Frames holding fragments of `key`; raises KeyError when unknown."),
    (OpticalCollection, "set_data",
     "set_data($self, key, value, wavelength, input_spectral=None, input_intensity=None)", ""),
    (SpectralDataFrame, "set_data", "set_data($self, key, value, wavelength)",
     "Ingest one curve under `key`; returns whether the key is new."),
    (SpectralDataFrame, "keys", "keys($self)", "All stored keys as `(angle, type, polarisation)` triples."),
]


@pytest.mark.parametrize("cls, method, signature, summary", METHOD_DOCS,
                         ids=[f"{c.__name__}.{m}" for c, m, _, _ in METHOD_DOCS])
def test_method_docstrings(cls, method, signature, summary):
    first, _, rest = getattr(cls, method).__doc__.partition("\n\n")
    assert untyped(first) == signature
    if summary:
        assert rest.split("\n\n", 1)[0] == summary


def test_package_module_reexports_the_submodule():
    import orvenna.spectralweave as public

    assert public.__all__ == sw.__all__
    assert all(getattr(public, name) is getattr(sw, name) for name in sw.__all__)


def test_frames_come_only_from_stores():
    with pytest.raises(TypeError):
        SpectralDataFrame()


def test_weaver_can_be_subclassed():
    class Mine(OpticalWeaver):
        pass

    m = Mine(4)
    m.set_data(K, np.ones(3), grid(400, 402))
    assert calculate_merit(m, TargetWeaver()) == 0.0


# ---- frames ----


def test_frame_uids_count_refused_grids_too():
    c = OpticalCollection()
    c.set_data(K, np.ones(2), np.array([1.0, 2.0]))
    with pytest.raises(ValueError):
        c.set_data(K, np.ones(2), np.array([2.0, 1.0]))
    c.set_data(K, np.ones(2), np.array([3.0, 4.0]))
    assert c.frame(1).uid - c.frame(0).uid == 2


@pytest.mark.parametrize(
    "bad, message",
    [
        (np.array([]), "SpectralDataFrame: wavelength array must be non-empty."),
        (np.array([400.0, 400.0]), "SpectralDataFrame: wavelength array must be strictly monotonically increasing."),
        (np.array([400.0, np.nan, 500.0]),
         "SpectralDataFrame: wavelength array must be strictly monotonically increasing."),
        (np.array([np.nan, 400.0]), "SpectralDataFrame: wavelength array must be strictly monotonically increasing."),
    ],
    ids=["empty", "equal-neighbours", "nan-inside", "nan-first"],
)
def test_refused_grid_stores_nothing(bad, message):
    for store in (OpticalCollection(), OpticalWeaver()):
        with pytest.raises(ValueError) as info:
            store.set_data(K, np.ones(bad.size), bad)
        assert str(info.value) == message
        assert (store.frame_count, len(store), K in store) == (0, 0, False)
    assert OpticalWeaver().generation == 0


@pytest.mark.parametrize("point", [550.0, np.nan], ids=["finite", "nan"])
def test_one_point_grid_is_accepted(point):
    c = OpticalCollection()
    c.set_data(K, np.array([0.5]), np.array([point]))
    lo, hi = c.frame(0).wl_bounds
    assert np.array_equal([lo], [point], equal_nan=True) and np.array_equal([hi], [point], equal_nan=True)


def test_frame_set_data_grid_check_and_length():
    c = OpticalCollection()
    wl = grid(400, 404)
    c.set_data(K, np.ones(5), wl)
    f = c.frame(0)
    uid = f.uid
    other = (0.0, "T", "p")
    assert f.set_data(other, np.arange(5.0), None) is True
    assert f.set_data(other, np.arange(5.0) * 2, wl.copy()) is False
    np.testing.assert_array_equal(f[other], np.arange(5.0) * 2)
    nudged = wl.copy()
    nudged[-1] = np.nextafter(nudged[-1], np.inf)
    cases = [
        (lambda: f.set_data(other, np.ones(5), nudged), f"SpectralDataFrame(uid={uid}): wavelength grid conflict."),
        (lambda: f.set_data(other, np.ones(4), wl[:4]), f"SpectralDataFrame(uid={uid}): wavelength grid conflict."),
        (lambda: f.set_data(other, np.ones(4), None), f"SpectralDataFrame(uid={uid}): 4 value(s) for a 5-point grid."),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message
    np.testing.assert_array_equal(f[other], np.arange(5.0) * 2)


def test_keys_compare_angle_bits_and_exact_text():
    c = OpticalCollection()
    wl = grid(400, 402)
    c.set_data((0.0, "R", "s"), np.ones(3), wl)
    f = c.frame(0)
    assert (-0.0, "R", "s") not in f and (0.0, "r", "s") not in f and (0.0, "R", "S") not in f
    assert f.set_data((-0.0, "R", "s"), np.zeros(3), None) is True
    assert len(f) == 2
    nan_a, nan_b = float("nan"), float(np.float64("nan"))
    f.set_data((nan_a, "R", "s"), np.full(3, 7.0), None)
    np.testing.assert_array_equal(f[(nan_b, "R", "s")], np.full(3, 7.0))  # same bits


def test_frame_objects_share_the_store_but_not_its_key_index():
    c = OpticalCollection()
    wl = grid(400, 410)
    c.set_data(K, np.arange(11.0), wl)
    got = c.frame(0)[K]
    got[0] = 99.0  # a copy
    assert c.frame(0)[K][0] == 0.0
    extra = (10.0, "A", "u")
    c.frame(0).set_data(extra, np.ones(11), None)
    assert extra in c.frame(0) and extra not in c and extra not in [tuple(k) for k in c.keys()]
    with pytest.raises(KeyError, match="Key not found"):
        c.get_converted(extra)
    c.frame(0).remove(K)
    assert K in c and len(c) == 1  # still listed
    values, grids = c.get_converted(K)
    assert values[0].size == 0 and np.array_equal(grids[0], wl)
    with pytest.raises(ValueError, match="^Key not found$"):
        c.frame(0).remove(K)
    with pytest.raises(KeyError, match="Key not found"):
        c.frame(0)[K]


def test_frame_repr():
    c = OpticalCollection()
    wl = np.linspace(400.0, 700.0, 301)
    c.set_data(K, np.ones(301), wl)
    c.set_data((0.0, "T", "p"), np.ones(301), wl)
    uid = c.frame(0).uid
    assert repr(c.frame(0)) == f"SpectralDataFrame(uid={uid}, keys=2, wl_points=301, range=[400.00, 700.00])"
    assert c.frame(0).keys() and all(isinstance(k, tuple) for k in c.frame(0).keys())


# ---- collections ----


def test_collection_ingest_by_grid():
    c = OpticalCollection()
    a, b = grid(400, 500), grid(600, 700)
    c.set_data(K, np.zeros(101), a)
    assert c.set_data(K, np.ones(101), a.copy()) is None
    assert c.frame_count == 1 and len(c) == 1
    c.set_data(K, np.full(101, 2.0), b)
    assert [f.uid for f in c.frames_for_key(K)] == [f.uid for f in c.frames]
    values, grids = c.get_converted(K)
    np.testing.assert_array_equal(values[0], np.ones(101))
    np.testing.assert_array_equal(values[1], np.full(101, 2.0))
    np.testing.assert_array_equal(grids[1], b)
    ulp = a.copy()
    ulp[50] = np.nextafter(ulp[50], 0)
    zeros = np.array([0.0, 1.0]), np.array([-0.0, 1.0])
    c.set_data(K, np.zeros(101), ulp)
    c.set_data(K, np.zeros(2), zeros[0])
    c.set_data(K, np.zeros(2), zeros[1])
    assert c.frame_count == 5


def test_collection_length_refusal_keeps_the_new_frame():
    c = OpticalWeaver()
    with pytest.raises(ValueError, match=r"^SpectralDataFrame\(uid=\d+\): 3 value\(s\) for a 4-point grid\.$"):
        c.set_data(K, np.ones(3), grid(400, 403))
    assert c.frame_count == 1 and len(c) == 0 and len(c.frame(0)) == 0
    assert c.generation == 1  # the frame stays, so cached plans must learn of it


def test_frame_left_by_a_refused_curve_joins_cached_plans():
    w = OpticalWeaver()
    full = grid(400, 700)
    w.set_data(K, np.zeros(101), grid(400, 500))
    assert w.unweave(K, full, np.ones(full.size)) == 1  # plan cached
    with pytest.raises(ValueError):
        w.set_data(K, np.ones(3), grid(600, 700))  # the frame is made, the curve refused
    w.set_data(K, np.zeros(101), grid(600, 700))  # into that existing frame
    assert w.unweave(K, full, np.ones(full.size)) == 2


@pytest.mark.parametrize(
    "prop, value, error",
    [
        ("display_spectral", "NM", None),
        ("display_spectral", "RAW", "Invalid spectral unit"),
        ("display_spectral", "nm", "Invalid spectral unit"),
        ("display_intensity", "RAW", None),
        ("display_intensity", "NM", "Invalid intensity unit"),
        ("display_intensity", "", "Invalid intensity unit"),
    ],
)
def test_display_units(prop, value, error):
    c = OpticalWeaver()
    before = getattr(c, prop)
    assert (c.display_spectral, c.display_intensity) == ("NM", "RAW")
    if error:
        with pytest.raises(ValueError, match=f"^{error}$"):
            setattr(c, prop, value)
    else:
        setattr(c, prop, value)
    assert getattr(c, prop) == before
    with pytest.raises(TypeError):
        setattr(c, prop, 1)


def test_frame_index_and_cache_size_conversion():
    c = OpticalCollection()
    c.set_data(K, np.ones(2), np.array([1.0, 2.0]))
    assert c.frame(0).uid == c.frames[0].uid
    with pytest.raises(ValueError, match="^Index out of range$"):
        c.frame(1)
    with pytest.raises(OverflowError):
        c.frame(-1)
    with pytest.raises(OverflowError):
        OpticalWeaver(-1)
    with pytest.raises(OverflowError):
        TargetWeaver(cache_size=2**64)
    OpticalWeaver(0)
    OpticalWeaver(2**64 - 1).set_data(K, np.ones(2), np.array([1.0, 2.0]))


WL3 = np.array([1.0, 2.0, 3.0])
BAD_ARGS = [
    ("key-list", lambda c: c.set_data([45.0, "R", "s"], WL3, WL3), TypeError),
    ("key-two-items", lambda c: c.set_data((45.0, "R"), WL3, WL3), ValueError),
    ("key-four-items", lambda c: c.set_data((45.0, "R", "s", "x"), WL3, WL3), ValueError),
    ("key-angle-str", lambda c: c.set_data(("45", "R", "s"), WL3, WL3), TypeError),
    ("key-type-int", lambda c: c.set_data((45.0, 1, "s"), WL3, WL3), TypeError),
    ("contains-malformed", lambda c: (1.0, "R") in c, ValueError),
    ("float32", lambda c: c.set_data(K, WL3.astype(np.float32), WL3), TypeError),
    ("two-dim", lambda c: c.set_data(K, WL3[None, :], WL3), TypeError),
    ("strided", lambda c: c.set_data(K, np.arange(6.0)[::2], WL3), TypeError),
    ("list-values", lambda c: c.set_data(K, [1.0, 2.0, 3.0], WL3), TypeError),
    ("grid-none", lambda c: c.set_data(K, WL3, None), TypeError),
    ("input-spectral-int", lambda c: c.set_data(K, WL3, WL3, input_spectral=1), TypeError),
    ("batch-not-dict", lambda c: c.unweave_collection(WL3, [(K, WL3)]), TypeError),
    ("batch-bad-value", lambda c: c.unweave_collection(WL3, {K: WL3, (1.0, "T", "p"): "x"}), TypeError),
    ("batch-bad-key", lambda c: c.unweave_collection(WL3, {K: WL3, (1.0, "T"): WL3}), ValueError),
]


@pytest.mark.parametrize("call, error", [c[1:] for c in BAD_ARGS], ids=[c[0] for c in BAD_ARGS])
def test_conversion_refusals_store_nothing(call, error):
    c = OpticalWeaver()
    c.set_data(K, np.zeros(3), WL3)
    before = store_of(c)
    with pytest.raises(error):
        call(c)
    assert store_of(c) == before and c.frame_count == 1


def test_key_angle_takes_python_float_conversion():
    c = OpticalCollection()
    c.set_data((np.float64(30), "R", "s"), WL3, WL3)
    c.set_data((30, "R", "s"), WL3, WL3, input_spectral="nm", input_intensity="%")
    assert c.keys() == [(30.0, "R", "s")] and type(c.keys()[0][0]) is float


# ---- weaving and unweaving ----


def frames_layout(weaver, full, layout, rng):
    """Frames over `full`: contiguous runs of it, or every other point of each run."""
    cuts = np.sort(rng.choice(np.arange(5, full.size - 5), 6, replace=False))
    for j, part in enumerate(np.split(full, cuts)):
        fgrid = part if layout == "runs" else np.ascontiguousarray(part[::2])
        weaver.set_data((0.0, "seed", str(j)), np.zeros(fgrid.size), fgrid)


@pytest.mark.parametrize("layout", ["runs", "every-other-point"])
@pytest.mark.parametrize("batch", [False, True], ids=["unweave", "unweave_collection"])
def test_unweave_then_weave_returns_the_samples(layout, batch):
    rng = np.random.default_rng(7)
    full = grid(400.0, 700.0, 0.5)
    w = OpticalWeaver()
    frames_layout(w, full, layout, rng)
    curves = {(float(a), "R", "s"): rng.normal(size=full.size) for a in (0.0, 10.0, 20.0)}
    if batch:
        assert w.unweave_collection(full, curves) == 3 * w.frame_count
    else:
        for k, v in curves.items():
            assert w.unweave(k, full, v) == w.frame_count
    carried = np.concatenate([f.wavelength for f in w.frames])
    for k, v in curves.items():
        x, y = w.get_weaved(k)
        np.testing.assert_array_equal(x, carried)
        np.testing.assert_array_equal(y, v[np.searchsorted(full, carried)])
        values, grids = w.get_converted(k)
        for vals, g in zip(values, grids):
            np.testing.assert_array_equal(vals, v[np.searchsorted(full, g)])
    if layout == "runs":
        x, y = w.get_weaved((10.0, "R", "s"))
        assert x.tobytes() == full.tobytes() and y.tobytes() == curves[(10.0, "R", "s")].tobytes()


def test_indices_plan_takes_every_listed_point():
    w = OpticalWeaver()
    w.set_data(K, np.zeros(3), np.array([400.0, 500.0, 600.0]))
    assert w.unweave(K, grid(400, 600, 50), np.array([1.0, 2.0, 3.0, 4.0, 5.0])) == 1
    np.testing.assert_array_equal(w.get_weaved(K)[1], [1.0, 3.0, 5.0])


PARTIAL = (
    "unweave: the supplied grid carries {} of the {} wavelengths in the frame spanning [{}, {}] nm. A target curve "
    "is distributed by exact wavelength match (1e-12), not by interpolation, so it must contain every point of each "
    "frame it overlaps -- take the grid from get_weaved() rather than building a fresh linspace over the same range."
)


def test_match_tolerance_is_one_sided():
    w = OpticalWeaver()
    w.set_data(K, np.zeros(2), np.array([400.0, 500.0]))
    assert w.unweave(K, np.array([400.0, 500.0 + 5e-13]), np.array([1.0, 2.0])) == 1
    np.testing.assert_array_equal(w.get_weaved(K)[1], [1.0, 2.0])
    with pytest.raises(ValueError) as info:
        w.unweave(K, np.array([400.0, 500.0 - 5e-13]), np.array([3.0, 4.0]))
    assert str(info.value) == PARTIAL.format(1, 2, 400, 500)
    np.testing.assert_array_equal(w.get_weaved(K)[1], [1.0, 2.0])


@pytest.mark.parametrize("batch", [False, True], ids=["unweave", "unweave_collection"])
def test_unweave_refusals_store_nothing(batch):
    w = OpticalWeaver()
    w.set_data(K, np.zeros(101), grid(400, 500))
    w.set_data(K, np.zeros(6), grid(600, 605))
    w.set_data(K, np.zeros(2), np.array([700.5, 701.5]))  # no exact points: skipped
    before = store_of(w)
    key = (12.5, "T", "p")

    def run(g, v, v_other=None):
        if batch:
            return w.unweave_collection(g, {key: v, K: v if v_other is None else v_other})
        return w.unweave(key, g, v)

    full = grid(400, 800)
    assert run(full, np.ones(full.size)) == (4 if batch else 2)
    store = store_of(w)
    with pytest.raises(ValueError) as info:
        run(grid(400, 602), np.ones(203))
    assert str(info.value) == PARTIAL.format(3, 6, 600, 605)
    with pytest.raises(ValueError) as info:
        run(full, np.ones(full.size - 1), np.ones(full.size))
    assert str(info.value) == (
        f"unweave: the curve for key (12.5, T, p) has {full.size - 1} value(s) for a {full.size}-point grid; "
        "a target curve must carry one value per wavelength."
    )
    assert store_of(w) == store != before
    assert run(grid(900, 910), np.ones(11)) == 0  # overlaps no frame
    if not batch:
        with pytest.raises(ValueError, match=r"has 10 value\(s\) for a 11-point grid"):
            run(grid(900, 910), np.ones(10))  # refused even with an empty plan
    assert store_of(w) == store


@pytest.mark.parametrize("seed", range(6))
def test_unweave_matches_a_searchsorted_model(seed):
    # A frame point w takes the first supplied point not below it when that
    # lies less than 1e-12 nm above; a frame nudged above its supplied points
    # is skipped, and a partly carried frame refuses the whole call.
    rng = np.random.default_rng(seed)
    supplied = np.cumsum(rng.uniform(0.01, 2.0, 400)) + 300.0
    w = OpticalWeaver()
    # nudges per frame: none, all just below, all just above, mixed (odd seeds only)
    kinds = [[0.0], [-4e-13], [4e-13], [0.0, 4e-13, -4e-13]][: 4 if seed % 2 else 3]
    for i in range(8):
        start = rng.integers(0, supplied.size - 24)
        idx = np.arange(start, start + rng.integers(1, 12) * (2 if i % 2 else 1), 2 if i % 2 else 1)
        nudge = rng.choice(kinds[i % len(kinds)], idx.size)
        fgrid = supplied[idx] + nudge
        w.set_data((0.0, "seed", str(i)), np.zeros(fgrid.size), fgrid)
    frames = [f.wavelength for f in w.frames]
    values = rng.normal(size=supplied.size)
    carried, partial = [], None
    for f in frames:
        jf = np.searchsorted(supplied, f)
        ok = (jf < supplied.size) & (supplied[np.minimum(jf, supplied.size - 1)] - f < 1e-12)
        if ok.any() and not ok.all() and partial is None:
            partial = (int(ok.sum()), f.size)
        if ok.all():
            carried.append((f, values[jf]))
    if partial:
        with pytest.raises(ValueError, match=re.escape(f"carries {partial[0]} of the {partial[1]} wavelengths")):
            w.unweave(K, supplied, values)
        assert K not in w
        return
    assert w.unweave(K, supplied, values) == len(carried)
    if carried:
        got = dict(zip((f.tobytes() for f in w.get_converted(K)[1]), w.get_converted(K)[0]))
        for f, v in carried:
            np.testing.assert_array_equal(got[f.tobytes()], v)


def test_empty_batch_is_zero_even_for_an_empty_grid():
    w = OpticalWeaver()
    w.set_data(K, np.zeros(2), np.array([1.0, 2.0]))
    assert w.unweave_collection(np.array([]), {}) == 0
    assert w.unweave(K, np.array([]), np.array([])) == 0


def test_decreasing_grid_is_handled_without_reading_outside():
    w = OpticalWeaver()
    w.set_data(K, np.zeros(3), np.array([400.0, 500.0, 600.0]))
    for g in (np.array([700.0, 600.0, 500.0, 400.0]), np.array([450.0, 300.0])):
        try:
            w.unweave(K, g, np.ones(g.size))
        except ValueError as e:
            assert str(e).startswith("unweave: the supplied grid carries")


@pytest.mark.parametrize("n_frames", [3, 15, 16, 17, 40], ids=lambda n: f"{n}-frames")
def test_a_key_lists_each_frame_once_in_the_order_first_stored(n_frames):
    """Frames are listed under a key in the order the key was first stored in them, and a frame that lists it
    already is not listed again, on either side of the count from which a key's frames are indexed: stored
    frame by frame, stored again, and spread by unweave over all of them (some already holding the key)."""
    w = OpticalWeaver()
    grids = [np.array([400.0 + 2 * i, 400.5 + 2 * i]) for i in range(n_frames)]
    order = list(range(n_frames))[::-1][: n_frames // 2] + list(range(n_frames // 2 + n_frames % 2))
    other = (0.0, "T", "p")
    for i in order:
        w.set_data(K, np.full(2, float(i)), grids[i])
    for i in order[::3]:
        w.set_data(K, np.full(2, -1.0), grids[i])  # stored again: listed once
        w.set_data(other, np.full(2, -2.0), grids[i])
    frames = {f.uid: i for i, f in enumerate(w.frames)}
    assert [frames[f.uid] for f in w.frames_for_key(K)] == list(range(n_frames))  # frames are made in store order
    full = np.concatenate(grids)
    assert w.unweave(other, full, np.arange(full.size, dtype=float)) == n_frames
    assert w.unweave(other, full, np.zeros(full.size)) == n_frames
    # Stored first in every third frame made, then in the plan's order (the frames') in the others.
    expected = list(range(0, n_frames, 3)) + [j for j in range(n_frames) if j % 3]
    assert [frames[f.uid] for f in w.frames_for_key(other)] == expected


def test_weave_orders_fragments_and_keeps_overlaps():
    w = OpticalWeaver()
    b, a = grid(450, 550), grid(400, 500)
    w.set_data(K, np.full(101, 2.0), b)
    w.set_data(K, np.full(101, 1.0), a)
    x, y = w.get_weaved(K)
    np.testing.assert_array_equal(x, np.concatenate([a, b]))
    np.testing.assert_array_equal(y, np.repeat([1.0, 2.0], 101))
    with pytest.raises(ValueError, match=r"^Key not found\.$"):
        w.get_weaved((1.0, "R", "s"))
    for f in w.frames_for_key(K):
        f.remove(K)
    x, y = w.get_weaved(K)
    assert x.size == 0 and y.size == 0 and x.dtype == np.float64


def test_weave_sorts_negative_zero_before_zero():
    w = OpticalWeaver()
    w.set_data(K, np.array([2.0]), np.array([0.0]))
    w.set_data(K, np.array([1.0]), np.array([-0.0]))
    x, y = w.get_weaved(K)
    assert np.signbit(x).tolist() == [True, False] and y.tolist() == [1.0, 2.0]


def test_plans_follow_new_frames_and_generation():
    w = OpticalWeaver(cache_size=0)
    full = grid(400, 700)
    w.set_data(K, np.zeros(101), grid(400, 500))
    assert w.generation == 1
    assert w.unweave(K, full, np.ones(full.size)) == 1
    w.set_data(K, np.zeros(101), grid(400, 500))  # existing frame: no structural change
    assert w.generation == 1
    w.set_data((0.0, "T", "s"), np.zeros(101), grid(600, 700))
    assert w.generation == 2
    assert w.unweave(K, full, np.ones(full.size)) == 2  # the stale plan is recomputed
    other = grid(400, 500)
    for _ in range(3):  # capacity 1: two grids alternately, each recomputed
        assert w.unweave(K, other, np.ones(101)) == 1
        assert w.unweave(K, full, np.ones(full.size)) == 2
    w.invalidate_cache()
    assert w.generation == 2 and w.unweave(K, full, np.ones(full.size)) == 2


def test_plan_sees_frames_appended_after_it_was_cached():
    w = OpticalWeaver()
    full = grid(400, 700)
    w.set_data(K, np.zeros(101), grid(400, 500))
    w.unweave(K, full, np.arange(full.size, dtype=float))
    for lo in range(501, 700, 50):
        w.set_data(K, np.zeros(10), grid(lo, lo + 9))
        assert w.unweave(K, full, np.arange(full.size, dtype=float)) == w.frame_count


def test_weaved_collections_group_by_woven_grid():
    w = OpticalWeaver()
    full = grid(400, 600)
    w.set_data(K, np.zeros(101), grid(400, 500))
    w.set_data(K, np.zeros(100), grid(501, 600))
    batch = {(float(a), "R", "p"): np.full(full.size, float(a)) for a in range(4)}
    w.unweave_collection(full, batch)
    gone = (0.0, "R", "p")
    for f in w.frames_for_key(gone):
        f.remove(gone)
    w.set_data((1.0, "X", "x"), np.ones(3), WL3)
    groups = w.get_weaved_collections()
    assert len(groups) == 2
    (g_full, curves), = [g for g in groups if g[0].size == full.size]
    np.testing.assert_array_equal(g_full, full)
    assert set(curves) == {K} | set(batch) - {gone}
    for k in set(batch) - {gone}:
        np.testing.assert_array_equal(curves[k], batch[k])


@pytest.mark.parametrize("n_keys", [100, 200], ids=["serial", "parallel"])
def test_unweave_collection_matches_one_by_one(n_keys):
    # 50 frames: 50 x 100 pairs run on the calling thread, 50 x 200 on the pool.
    rng = np.random.default_rng(n_keys)
    full = grid(300.0, 800.0, 0.5)
    stores = OpticalWeaver(), OpticalWeaver()
    for s in stores:
        for part in np.array_split(full, 50):
            s.set_data(K, np.zeros(part.size), part)
    batch = {(float(i), "R", "s"): rng.normal(size=full.size) for i in range(n_keys)}
    assert stores[0].unweave_collection(full, batch) == 50 * n_keys
    for k, v in batch.items():
        stores[1].unweave(k, full, v)
    assert store_of(stores[0]) == store_of(stores[1])


def test_batch_with_equal_keys_keeps_the_later_value():
    w = OpticalWeaver()
    w.set_data(K, np.zeros(3), WL3)
    nan1, nan2 = float("nan"), float("nan")
    assert w.unweave_collection(WL3, {(nan1, "R", "s"): np.ones(3), (nan2, "R", "s"): np.full(3, 2.0)}) == 1
    np.testing.assert_array_equal(w.get_weaved((nan1, "R", "s"))[1], np.full(3, 2.0))


# ---- the target store ----


def entry_of(tw):
    (e,) = tw.export_entries()
    return e


def test_export_entries_docstring_names_every_exported_key():
    tw = TargetWeaver()
    tw.add_spectral_target(grid(400, 402), np.ones(3), np.full(3, 0.1), 0.0, "R", "s", "e", "linear")
    returns = TargetWeaver.export_entries.__doc__.split("Returns", 1)[1]
    documented = re.findall(r'"(\w+)"(?=,| \()', returns)
    assert sorted(documented) == sorted(entry_of(tw))


def spectral(tw, values, mode="linear", kind="e", tolerances=None, wl=None, **kw):
    values = np.asarray(values, float)
    wl = grid(400, 399 + values.size) if wl is None else wl
    tol = np.full(values.size, 0.1) if tolerances is None else np.asarray(tolerances, float)
    tw.add_spectral_target(wl, values, tol, 0.0, "R", "s", kind, mode, **kw)


@pytest.mark.parametrize(
    "values, mode, factor, stored_mode",
    [
        ([1, 2, 3], "linear", 0.5, "linear"),
        ([-1, 1], "linear", 1.0, "linear"),
        ([0, 0], "linear", 1.0, "linear"),
        ([4, 4], "linear", 0.25, "linear"),
        ([0.001, 1], "auto", 1 / 1.5, "log"),
        ([0.001, 1], "Linear", 1 / 1.5, "log"),
        ([1, 50], "auto", 1 / 25.5, "linear"),
        ([0, 1000], "auto", 1 / 500, "linear"),
        ([0.001, 1], "log", 1 / 1.5, "log"),
        ([5, -7], "phase", 1.0, "phase"),
        ([5, -7], "complex", 1.0, "complex"),
    ],
    ids=lambda v: str(v),
)
def test_normalisation_rules(values, mode, factor, stored_mode):
    tw = TargetWeaver()
    spectral(tw, values, mode)
    e = entry_of(tw)
    assert e["mode"] == stored_mode
    assert e["norm_factor"] == pytest.approx(factor, rel=1e-15)


def test_stored_targets_bands_and_tolerances():
    tw = TargetWeaver()
    spectral(tw, [2.0, 4.0], "linear", kind="r", tolerances=[0.0, -0.0, 5.0], band=np.array([1.0, -0.0]))
    e = entry_of(tw)
    np.testing.assert_allclose(e["targets"], [2 / 3, 4 / 3], rtol=1e-15)
    np.testing.assert_allclose(e["band"], [1 / 3, 0.0], rtol=1e-15)
    np.testing.assert_array_equal(e["tolerances"], [1e-12, 1e-12, 5.0])  # floored, the caller's length
    tw = TargetWeaver(tolerance_floor=0.5)
    spectral(tw, [10.0, 1000.0], "log", band=np.array([90.0, 0.0]))
    e = entry_of(tw)
    factor = 1 / np.mean([1.0, 3.0])
    assert e["norm_factor"] == factor
    np.testing.assert_allclose(e["targets"], factor * np.array([1.0, 3.0]), rtol=1e-15)
    np.testing.assert_allclose(e["band"], [factor * 1.0, 0.0], rtol=1e-15)
    np.testing.assert_array_equal(e["tolerances"], [0.5, 0.5])


def test_export_entry_layout():
    tw = TargetWeaver()
    wl = grid(400, 402)
    tw.add_spectral_target(wl, np.ones(3), np.full(3, 0.1), 12.0, "Rp", "spec", "c", "complex", weight=-0.0,
                           normalize_count=True)
    e = entry_of(tw)
    assert list(e) == ["uid", "angle", "polarization", "spectral", "wavelengths", "targets", "tolerances", "band",
                       "kind", "mode", "norm_factor", "weight", "count_norm", "integral"]
    assert (e["angle"], e["polarization"], e["spectral"], e["kind"], e["mode"]) == (12.0, "Rp", "spec", "c", "complex")
    assert e["count_norm"] == 3.0 and e["integral"] is False and np.signbit(e["weight"])
    np.testing.assert_array_equal(e["wavelengths"], wl)
    np.testing.assert_array_equal(e["band"], np.zeros(3))


def test_two_targets_on_one_grid_get_two_frames():
    tw = TargetWeaver()
    spectral(tw, [1.0, 2.0])
    spectral(tw, [3.0, 4.0])
    uids = [e["uid"] for e in tw.export_entries()]
    assert len(uids) == 2 and uids[0] < uids[1]
    assert [e["targets"][0] for e in tw.export_entries()] == pytest.approx([1 / 1.5, 3 / 3.5], rel=1e-15)


def test_angular_target_shares_one_frame():
    tw = TargetWeaver()
    tw.add_angular_target(550.0, np.array([0.0, 30.0, 60.0]), np.array([1.0, 2.0, 3.0, 9.0]), np.full(3, 0.1),
                          "R", "s", "e", "linear", normalize_count=True)
    entries = sorted(tw.export_entries(), key=lambda e: e["angle"])
    assert [e["angle"] for e in entries] == [0.0, 30.0, 60.0]
    assert len({e["uid"] for e in entries}) == 1
    for e, v in zip(entries, [1.0, 2.0, 3.0]):
        assert (e["count_norm"], e["norm_factor"]) == (3.0, 1 / 3.75)  # factor over all four values
        np.testing.assert_array_equal(e["wavelengths"], [550.0])
        assert e["targets"][0] == pytest.approx(v / 3.75, rel=1e-15)
    tw.add_angular_target(600.0, np.array([]), np.array([]), np.array([]), "R", "s", "e", "linear")
    assert len(tw.export_entries()) == 3


ONE = np.ones(3)
TARGET_REFUSALS = [
    ("kind-two-letters", dict(kind="ab"), ValueError, "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')"),
    ("kind-unknown", dict(kind="x"), ValueError, "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')"),
    ("weight-negative", dict(weight=-1.0), ValueError, "weight must be finite and >= 0 (got -1)"),
    ("weight-nan", dict(weight=float("nan")), ValueError, "weight must be finite and >= 0 (got NaN)"),
    ("weight-inf", dict(weight=float("inf")), ValueError, "weight must be finite and >= 0 (got inf)"),
    ("count-and-integral", dict(normalize_count=True, integral=True), ValueError,
     "integral targets reject normalize_count (the mean already is one)"),
    ("band-length", dict(band=np.ones(2)), ValueError, "band length must match values length"),
    ("tolerances-short", dict(tolerances=np.ones(2)), ValueError,
     "tolerances length (2) must be at least values length (3)"),
    # Stored, a NaN or negative tolerance would become the floor: the strictest point of all.
    ("tolerance-nan", dict(tolerances=np.array([1.0, np.nan, 1.0])), ValueError,
     "tolerances must be >= 0 (got NaN at point 1)"),
    ("tolerance-negative", dict(tolerances=np.array([1.0, 1.0, 1.0, -0.5])), ValueError,
     "tolerances must be >= 0 (got -0.5 at point 3)"),
    ("value-nan", dict(values=np.array([np.nan, 1.0, 1.0])), ValueError, "values must be finite (got NaN at point 0)"),
    ("strided", dict(values=np.ones(6)[::2]), TypeError, None),
    ("misaligned", dict(values=np.frombuffer(b"\0" + bytes(24), np.float64, 3, 1)), TypeError, None),
    ("int-values", dict(values=np.ones(3, int)), TypeError, None),
    ("flag-not-bool", dict(integral=1), TypeError, None),
    ("empty-grid", dict(wavelengths=np.array([]), values=np.array([]), tolerances=np.array([])), ValueError,
     "SpectralDataFrame: wavelength array must be non-empty."),
]


@pytest.mark.parametrize("change, error, message", [c[1:] for c in TARGET_REFUSALS], ids=[c[0] for c in TARGET_REFUSALS])
def test_spectral_target_refusals_store_nothing(change, error, message):
    tw = TargetWeaver()
    args = dict(wavelengths=grid(400, 402), values=ONE, tolerances=ONE, angle=0.0, polarization="R", spectral="s",
                kind="e", norm_mode="linear") | change
    with pytest.raises(error) as info:
        tw.add_spectral_target(**args)
    if message:
        assert str(info.value) == message
    assert tw.export_entries() == []


def test_spectral_target_of_the_wrong_length_keeps_an_empty_frame():
    tw = TargetWeaver()
    with pytest.raises(ValueError, match=r"^SpectralDataFrame\(uid=\d+\): 4 value\(s\) for a 5-point grid\.$"):
        tw.add_spectral_target(grid(400, 404), np.ones(4), np.ones(4), 0.0, "R", "s", "e", "linear")
    assert tw.export_entries() == []
    assert calculate_merit(OpticalWeaver(), tw) == 0.0


@pytest.mark.parametrize(
    "angles, values, tolerances, message",
    [
        (3, 2, 3, "values length (2) must be at least angles length (3)"),
        (3, 3, 2, "tolerances length (2) must be at least angles length (3)"),
        # A value beyond the angles still enters the normalisation.
        (3, [1.0, 1.0, 1.0, np.inf], 3, "values must be finite (got inf at point 3)"),
        (3, 3, [1.0, -1.0, 1.0], "tolerances must be >= 0 (got -1 at point 1)"),
    ],
    ids=["values-short", "tolerances-short", "value-beyond-the-angles", "tolerance-negative"],
)
def test_angular_target_refusals(angles, values, tolerances, message):
    tw = TargetWeaver()
    values, tolerances = (np.ones(x) if isinstance(x, int) else np.array(x) for x in (values, tolerances))
    with pytest.raises(ValueError) as info:
        tw.add_angular_target(550.0, np.arange(float(angles)), values, tolerances, "R", "s", "e", "linear")
    assert str(info.value) == message
    assert tw.export_entries() == []


# ---- merit against the same formulas in NumPy ----

KINDS = "eabrc"
MODES = ["linear", "log", "phase", "complex"]


def ref_norm(values, mode):
    v = np.asarray(values, float)
    lo, hi = v.min(), v.max()
    if mode in ("phase", "complex"):
        return mode, 1.0
    if mode == "log" or (mode != "linear" and lo > 0 and hi / lo >= 100):
        u = np.abs(np.log10(np.maximum(v, 1e-12)))
        m, s = u.mean(), max(u.max() - u.min(), 1e-300)
        return "log", (1 / max(m, 1e-300) if m > 1e-9 * s else 1.0)
    g, r = abs(v.sum() / v.size), hi - lo
    scale = g if g > 1e-9 * r else r / 2
    return "linear", (1 / scale if scale > 0 else 1.0)


def ref_residual(kind, d, tol, b):
    ad = np.abs(d)
    if kind == "e":
        return (d / tol) ** 2
    if kind == "a":
        return np.where(d < 0, (d / tol) ** 2, 0.0)
    if kind == "b":
        return np.where(d > 0, (d / tol) ** 2, 0.0)
    if kind == "r":
        h = np.where(b > 0, b, tol)
        return np.where(ad <= h, 0.0, ((ad - h) / tol) ** 2)
    with np.errstate(divide="ignore", invalid="ignore"):
        inside = np.where(b > 0, (d / np.where(b > 0, b, 1.0)) ** 2, 0.0)
    return np.where(b <= 0, (d / tol) ** 2, np.where(ad <= b, inside, ((ad - b) / tol) ** 2 + 1))


def ref_merit(sim, targets, penalty=1e6):
    """sim: key -> (x, y); targets: list of dicts with the add_spectral_target arguments."""
    total, missing = 0.0, set()
    for t in targets:
        key = (t["angle"], t["polarization"], t["spectral"])
        if key not in sim:
            missing.add(key)
            continue
        x, y = sim[key]
        w = t["wavelengths"]
        if x[-1] < w[0] or x[0] > w[-1]:
            continue
        s = np.interp(w, x, y)
        mode, f = ref_norm(t["values"], t["norm_mode"])
        v = np.asarray(t["values"])
        tol = np.maximum(t["tolerances"], 1e-12)
        band = np.maximum(t.get("band", np.zeros(v.size)), 0)
        if mode == "log":
            tv = f * np.log10(np.maximum(v, 1e-12))
            vv = np.maximum(v, 1e-12)
            b = np.where(band > 0, f * np.abs(np.log10(vv + band) - np.log10(vv)), 0.0)
            d = np.log10(np.maximum(s, 1e-12)) * f - tv
        elif mode == "phase":
            d = s - v
            d = d - 2 * np.pi * np.trunc(d / (2 * np.pi) + np.copysign(0.5, d))
            b = f * band
        else:
            d = s * f - f * v
            b = f * band
        weight = t.get("weight", 1.0)
        if t.get("integral"):
            r = ref_residual(t["kind"], d.mean(), max(tol.mean(), 1e-300), b.mean())
            total += weight * float(r)
        else:
            cn = v.size if t.get("normalize_count") else 1.0
            total += ref_residual(t["kind"], d, tol, b).sum() * weight / cn
    return total + penalty * len(missing)


def random_targets(rng, sim_grid, n, shift):
    out = []
    for i in range(n):
        lo = rng.integers(0, sim_grid.size - 40)
        w = sim_grid[lo:lo + rng.integers(5, 40)] + shift
        mode = MODES[i % 4]
        kind = KINDS[i % 5]
        values = rng.uniform(0.01, 2.0, w.size) * (10 ** rng.uniform(-3, 0, w.size) if mode == "log" else 1)
        flags = rng.integers(0, 3)
        t = dict(wavelengths=w, values=values, tolerances=rng.uniform(0.01, 0.2, w.size), angle=float(i % 3),
                 polarization="R" if i % 2 else "T", spectral="s", kind=kind, norm_mode=mode,
                 weight=float(rng.uniform(0, 3)), normalize_count=flags == 1, integral=flags == 2)
        if kind in "rc" and i % 3:
            # Zero where a draw falls below it: a negative band is refused, a zero band means none.
            t["band"] = np.maximum(rng.uniform(-0.05, 0.3, w.size), 0.0)
        out.append(t)
    return out


@pytest.mark.parametrize("shift", [0.0, 0.37], ids=["exact-grid", "shifted-grid"])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_merit_equals_numpy_reference(seed, shift):
    rng = np.random.default_rng(seed)
    sim_grid = grid(400.0, 600.0, 0.5)
    sim = OpticalWeaver()
    for cut in np.array_split(sim_grid, 4):
        sim.set_data((0.0, "seed", ""), np.zeros(cut.size), cut)
    curves = {}
    for a in (0.0, 1.0):  # angle 2.0 stays missing: one penalty per missing key
        for pol in ("R", "T"):
            y = rng.uniform(0.0, 1.5, sim_grid.size)
            sim.unweave((a, pol, "s"), sim_grid, y)
            curves[(a, pol, "s")] = (sim_grid, y)
    targets = random_targets(rng, sim_grid, 40, shift)
    tw = TargetWeaver()
    for t in targets:
        tw.add_spectral_target(**t)
    assert calculate_merit(sim, tw) == pytest.approx(ref_merit(curves, targets), rel=1e-11)
    assert calculate_merit(sim, tw, missing_penalty=0.0) == pytest.approx(ref_merit(curves, targets, 0.0), rel=1e-11)


def flat_case(kind, offset, tolerance=0.1, band=None, **kw):
    """Merit of a simulated curve `offset` above a target of 0.5 on 10 shared points."""
    wl = grid(400, 409)
    sim, tw = OpticalWeaver(), TargetWeaver()
    sim.set_data(K, np.full(10, 0.5 + offset), wl)
    extra = {} if band is None else {"band": np.full(10, band)}
    tw.add_spectral_target(wl, np.full(10, 0.5), np.full(10, tolerance), *K, kind, "complex", **extra, **kw)
    return calculate_merit(sim, tw)


@pytest.mark.parametrize(
    "kind, offset, kw, expected",
    [
        ("e", 0.05, {}, 2.5),
        ("e", 0.05, {"normalize_count": True}, 0.25),
        ("e", 0.05, {"integral": True}, 0.25),
        ("a", 0.1, {}, 0.0),
        ("a", -0.1, {}, 10.0),
        ("b", -0.1, {}, 0.0),
        ("b", 0.1, {}, 10.0),
        ("r", 0.15, {"band": 0.2}, 0.0),
        ("r", 0.3, {"band": 0.2}, 10.0),
        ("r", 0.15, {}, 2.5),
        ("c", 0.1, {"band": 0.2}, 2.5),
        ("c", 0.3, {"band": 0.2}, 20.0),
        ("e", 0.05, {"weight": 2.0}, 5.0),
    ],
    ids=lambda v: str(v),
)
def test_merit_hand_values(kind, offset, kw, expected):
    assert flat_case(kind, offset, **kw) == pytest.approx(expected, rel=1e-12)


def test_merit_paths_missing_keys_and_overlap():
    wl = grid(450, 550)
    sim, tw = OpticalWeaver(), TargetWeaver()
    assert calculate_merit(sim, tw) == 0.0
    sim.set_data(K, np.linspace(0.0, 1.0, 101), grid(400, 500))
    tw.add_spectral_target(wl, np.ones(101), np.ones(101), *K, "e", "complex")
    tw.add_spectral_target(grid(600, 700), np.ones(101), np.ones(101), *K, "e", "complex")  # no overlap: free
    expected = np.sum((np.interp(wl, grid(400, 500), np.linspace(0, 1, 101)) - 1) ** 2)
    assert calculate_merit(sim, tw) == pytest.approx(expected, rel=1e-12)
    tw.add_spectral_target(wl, np.ones(101), np.ones(101), 1.0, "R", "s", "e", "linear")
    tw.add_spectral_target(wl, np.ones(101), np.ones(101), 1.0, "R", "s", "e", "linear")
    assert calculate_merit(sim, tw, missing_penalty=-3.5) == pytest.approx(expected - 3.5, rel=1e-12)
    assert calculate_merit(sim, tw) == pytest.approx(expected + 1e6, rel=1e-12)


def test_merit_phase_log_and_near_zero_step():
    sim, tw = OpticalWeaver(), TargetWeaver()
    sim.set_data(K, np.array([3.2]), np.array([500.0]))
    tw.add_spectral_target(np.array([500.0]), np.array([-3.0]), np.array([1.0]), *K, "e", "phase")
    assert calculate_merit(sim, tw) == pytest.approx((6.2 - 2 * np.pi) ** 2, rel=1e-12)

    sim, tw = OpticalWeaver(), TargetWeaver()
    sim.set_data(K, np.array([0.0]), np.array([500.0]))
    tw.add_spectral_target(np.array([500.0]), np.array([1.0]), np.array([1.0]), *K, "e", "log")
    assert calculate_merit(sim, tw) == pytest.approx(144.0, rel=1e-12)  # log10(1e-12) = -12, factor 1

    sim, tw = OpticalWeaver(), TargetWeaver()
    two_ulps = 4.440892098500626e-16
    sim.set_data(K, np.array([1.0, 5.0]), np.array([1.0 - two_ulps, 1.0 + two_ulps]))
    tw.add_spectral_target(np.array([1.0]), np.array([0.0]), np.array([1.0]), *K, "e", "complex")
    assert calculate_merit(sim, tw) == 1.0  # the left value, no division by the tiny step


# Sixteen targets among 64 simulated keys (both signed zero angles among them),
# weights over six decades so that the order of the sum shows in its last bits.
MERIT_ORDER_CASE = """
import sys
import numpy as np
from orvenna import _spectralweave as sw
rng = np.random.default_rng(7)
wl = np.linspace(400.0, 800.0, 201)
keys = [(a, t, p) for a in (-0.0, 0.0, 5.0, 45.0) for t in ("R", "T", "Rb", "Tb") for p in ("s", "p", "u", "")]
curves = {k: rng.uniform(0.0, 1.0, wl.size) for k in keys}
targets = [(keys[5 * i % 64], rng.uniform(0.0, 1.0, wl.size), rng.uniform(0.01, 0.1, wl.size),
            10.0 ** rng.uniform(-3.0, 3.0)) for i in range(16)]
if __name__ == "__main__":
    for _ in range(int(sys.argv[1])):  # fresh stores: every key map draws a new hash seed
        sim, tw = sw.OpticalWeaver(), sw.TargetWeaver()
        for k in keys:
            sim.set_data(k, curves[k], wl)
        for k, v, tol, w in targets:
            tw.add_spectral_target(wl, v, tol, *k, "e", "complex", weight=w)
        print(sw.calculate_merit(sim, tw).hex())
"""


def key_order(key):
    """Angle by IEEE 754 totalOrder (-0.0 before 0.0), then the two texts byte by byte."""
    bits = int(np.array(key[0]).view(np.int64))
    return (bits ^ ((bits >> 63) & 0x7FFFFFFFFFFFFFFF), key[1].encode(), key[2].encode())


def test_merit_sums_in_key_order_whatever_the_hash_seeds():
    """Every process and every store gives the bits of the sum taken key by key in
    key order, each entry's squared residuals added point by point (np.cumsum)."""
    case = {}
    exec(MERIT_ORDER_CASE, case)
    total = 0.0
    for key, v, tol, w in sorted(case["targets"], key=lambda t: key_order(t[0])):
        r = (case["curves"][key] - v) / tol  # "complex" mode: factor 1
        total += float(np.cumsum(r * r)[-1]) * w / 1.0  # no count divisor
    runs = [subprocess.run([sys.executable, "-c", MERIT_ORDER_CASE, "8"], capture_output=True, text=True, check=True)
            for _ in range(4)]
    merits = [line for run in runs for line in run.stdout.split()]
    assert merits == [total.hex()] * 32


def test_merit_argument_types():
    with pytest.raises(TypeError):
        calculate_merit(TargetWeaver(), TargetWeaver())
    with pytest.raises(TypeError):
        calculate_merit(OpticalWeaver(), OpticalWeaver())
    with pytest.raises(TypeError):
        calculate_merit(OpticalWeaver(), TargetWeaver(), "x")


# ---- several Python threads on one store ----


def test_threads_on_one_weaver_give_the_serial_result():
    full = grid(300.0, 900.0, 0.5)
    rng = np.random.default_rng(11)
    curves = {(float(i), "R", "s"): rng.normal(size=full.size) for i in range(64)}
    parts = np.array_split(full, 30)

    def build(threaded):
        w = OpticalWeaver(cache_size=2)
        jobs = [lambda p=p: w.set_data(K, np.zeros(p.size), p) for p in parts]
        items = list(curves.items())
        jobs += [lambda k=k, v=v: w.unweave(k, full, v) for k, v in items[:32]]
        jobs += [lambda: w.unweave_collection(full, dict(items[32:]))]
        jobs += [lambda: w.get_weaved_collections(), lambda: w.get_weaved(K), lambda: w.invalidate_cache()]
        if not threaded:
            for j in jobs:
                j()
            return w
        errors = []

        def run(chunk):
            try:
                for j in chunk:
                    j()
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

        frames, rest = jobs[:len(parts)], jobs[len(parts):]
        for batch in (frames, rest):
            threads = [threading.Thread(target=run, args=(batch[i::6],)) for i in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        assert errors == []
        return w

    serial, threaded = build(False), build(True)
    assert store_of(threaded) == store_of(serial)
    assert threaded.generation == serial.generation == len(parts)


def test_threads_storing_large_batches_of_shared_keys_beside_readers():
    # Batches large enough that the keys new to a frame of many curves go into
    # its map while staged, hidden until stored: four threads store batches
    # whose keys overlap, while a fifth reads the frames. A reader never sees
    # a hidden key, and each frame ends holding every key once, with the
    # curve of one of the batches that carry it.
    grids = [400.0 + 0.001 * (2 * i + np.arange(2)) for i in range(2000)]
    full = np.concatenate(grids)
    w = OpticalWeaver()
    for i, g in enumerate(grids):
        w.set_data(K, np.zeros(2), g)
    w.unweave_collection(full, {(float(k), "T", "p"): np.full(full.size, -1.0) for k in range(20)})
    batches = [{(float(k), "R", "p"): np.full(full.size, 1000.0 * j + k) for k in range(100 * j, 100 * j + 300)}
               for j in range(4)]
    errors, writing = [], [True]

    def store(batch):
        try:
            w.unweave_collection(full, batch)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def read():
        try:
            while writing[0]:
                for f in w.frames[::97]:
                    # Keys are only added meanwhile.
                    before = len(f)
                    keys = f.keys()
                    assert before <= len(keys) <= len(f)
                    for k in keys:
                        assert f[k].size == 2
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    reader = threading.Thread(target=read)
    reader.start()
    threads = [threading.Thread(target=store, args=(b,)) for b in batches]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    writing[0] = False
    reader.join()
    assert errors == []
    stored = sorted({k for b in batches for k in b})
    frames = w.frames
    uids = sorted(f.uid for f in frames)
    assert all(len(f) == 21 + len(stored) for f in frames)
    for f in frames[::41]:
        for key in stored:
            k = int(key[0])
            assert f[key][0] in {1000.0 * j + k for j in range(4) if key in batches[j]}
    for key in stored:
        assert sorted(f.uid for f in w.frames_for_key(key)) == uids


def test_threads_add_targets_while_scoring():
    wl = grid(400, 500)
    sim, tw = OpticalWeaver(), TargetWeaver()
    sim.set_data(K, np.full(wl.size, 0.6), wl)
    errors = []

    def add():
        try:
            for _ in range(50):
                tw.add_spectral_target(wl, np.full(wl.size, 0.5), np.full(wl.size, 0.1), *K, "e", "complex")
                tw.add_angular_target(450.0, np.array([45.0]), np.array([0.5]), np.array([0.1]), "R", "s", "e",
                                      "complex")
        except Exception as e:  # pragma: no cover
            errors.append(e)

    def score():
        try:
            for _ in range(50):
                m = calculate_merit(sim, tw)
                assert abs(m - round(m)) < 1e-9  # whole entries only, each costing 1 per point
        except Exception as e:  # pragma: no cover
            errors.append(e)

    threads = [threading.Thread(target=f) for f in (add, add, score, score)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(tw.export_entries()) == 200
    assert calculate_merit(sim, tw) == pytest.approx(100 * 101 + 100, rel=1e-12)
